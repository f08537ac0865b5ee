// What the views do once when they come up: the recent projects, one update
// check however it ends, then the folder given as the program's first
// argument (handed out only on the first request in the process).

import { getInitialProjectPath } from '$lib/api';
import { loadRecentProjects, openFolder } from '$lib/project';
import { checkForUpdates } from '$lib/stores/update';

export async function runStartUp(): Promise<void> {
  await loadRecentProjects();
  await checkForUpdates();
  const path = await getInitialProjectPath();
  if (path) await openFolder(path);
}
