// The order of the recent-projects drawer.

import type { RecentProject } from '$lib/types';

// Starred entries first, then the others; newest opening first in each.
export function sortRecentProjects(list: RecentProject[]): RecentProject[] {
  return [...list].sort((a, b) => {
    if (a.starred !== b.starred) return a.starred ? -1 : 1;
    return a.last_opened_at < b.last_opened_at ? 1 : a.last_opened_at > b.last_opened_at ? -1 : 0;
  });
}
