// The open project: the one way a folder is opened, the lists, memos and
// search index that follow it, the watcher that keeps the lists current, and
// the recent-projects list.

import { get } from 'svelte/store';
import { tick } from 'svelte';
import { goto } from '$app/navigation';
import { errorText, listen, openDialog, type Unlisten } from '$lib/shell';
import {
  detectLegacyOpenspec,
  detectOpenspecCli,
  getProjectInfo,
  getTodos,
  initSearchDb,
  listArchived,
  listChanges,
  listInstalledAgents,
  listSpecs,
  readConfigContext,
  readRecentProjects,
  startFileWatcher,
  stopFileWatcher,
  updateRecentEntry,
  writeRecentProjects
} from '$lib/api';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/notifications';
import { startNavTour } from '$lib/tour';
import { newestOpenedFirst } from '$lib/recentProjects';
import {
  archived,
  changes,
  configContext,
  currentProject,
  getCurrentProjectPath,
  isLoading,
  migrateTools,
  openspecCliStatus,
  recentProjects,
  searchDbStatus,
  showInitModal,
  showMigrateModal,
  specs,
  todos,
  todosProject
} from '$lib/stores/project';
import type { ProjectInfo, RecentProject } from '$lib/types';

export const INDEX_DELAY_MS = 100;
export const REFRESH_DELAY_MS = 300;
const MAX_UNSTARRED_RECENT = 10;

// ---- Opening a folder

// Opens a folder the one way every caller shares: its contents, then the
// watcher, then the overview, then the set-up offer for a folder without
// openspec/. Stops at the first step that fails, with that failure.
export async function openFolder(path: string, options: { navigate?: boolean } = {}): Promise<void> {
  await openProject(path);
  await startWatching(path);
  if (options.navigate ?? true) await goto('/');
  if (get(currentProject)?.has_openspec === false) openInitModal();
}

// The "Open Project" buttons: a dismissed dialog opens nothing, and a
// failure is logged, not thrown.
export async function chooseFolder(): Promise<void> {
  try {
    const path = await openDialog({ directory: true, multiple: false, title: 'Select Project Directory' });
    if (path) await openFolder(path);
  } catch (error) {
    console.error('Failed to open project:', error);
  }
}

export async function openProject(path: string): Promise<void> {
  isLoading.set(true);
  searchDbStatus.set('idle');
  let project: ProjectInfo;
  try {
    project = await getProjectInfo(path);
  } catch (error) {
    isLoading.set(false);
    throw error;
  }
  currentProject.set(project);
  touchRecentProject(path);
  if (project.frontmatter_updated) toast.success(get(t)('project.frontmatterUpdated'));

  if (project.has_openspec) {
    await Promise.all([refreshProject(path), loadTodos(), checkLegacyOpenspec(path), checkOpenspecCli()]);
    setTimeout(() => startIndex(path), INDEX_DELAY_MS);
    await tick();
    startNavTour();
  } else {
    specs.set([]);
    changes.set([]);
    archived.set([]);
    // The memos, the overview's list and the Memo badge are this project's.
    await loadTodos();
  }
  isLoading.set(false);
}

// The index of a project that is no longer open by the time the timer fires
// is not started; the recent-projects list is saved either way.
function startIndex(path: string): void {
  if (getCurrentProjectPath() === path) {
    searchDbStatus.set('initializing');
    initSearchDb(path).catch((error) => {
      console.warn('Failed to initialize search database:', error);
      searchDbStatus.set('error');
    });
  }
  saveRecentProjects();
}

export function openInitModal(): void {
  showInitModal.set(true);
}

async function checkLegacyOpenspec(path: string): Promise<void> {
  try {
    const legacy = await detectLegacyOpenspec(path);
    if (!legacy) return;
    const agents = await listInstalledAgents(path);
    migrateTools.set(agents.filter((a) => a.installed).map((a) => a.id));
    showMigrateModal.set(true);
  } catch (error) {
    console.warn('Failed to check migration status:', error);
  }
}

async function checkOpenspecCli(): Promise<void> {
  try {
    openspecCliStatus.set(await detectOpenspecCli());
  } catch (error) {
    console.warn('Failed to check openspec CLI:', error);
    openspecCliStatus.set(null);
  }
}

// ---- The project's lists and memos

export async function refreshProject(path?: string): Promise<void> {
  const projectPath = path ?? getCurrentProjectPath();
  if (!projectPath) return;
  isLoading.set(true);
  try {
    const [specList, changeList, archivedList, context] = await Promise.all([
      listSpecs(projectPath),
      listChanges(projectPath),
      listArchived(projectPath),
      readConfigContext(projectPath).catch(() => '')
    ]);
    specs.set(specList);
    changes.set(changeList);
    archived.set(archivedList);
    configContext.set(context);
  } catch (error) {
    // The lists stay as they were.
    console.error('Failed to refresh project:', error);
  }
  isLoading.set(false);
}

// An answer that comes back after another project was opened is dropped:
// that project loads its own list.
export async function loadTodos(): Promise<void> {
  const path = getCurrentProjectPath();
  if (path === null) {
    todos.set([]);
    todosProject.set(null);
    return;
  }
  try {
    const list = await getTodos(path);
    if (getCurrentProjectPath() !== path) return;
    todos.set(list);
    todosProject.set(path);
  } catch (error) {
    console.error('Failed to load todos:', error);
    if (getCurrentProjectPath() !== path) return;
    todos.set([]);
    todosProject.set(null);
  }
}

// ---- Watching

let changedSubscription: Unlisten | null = null;
let refreshTimer: ReturnType<typeof setTimeout> | null = null;

function cancelRefresh(): void {
  if (refreshTimer !== null) clearTimeout(refreshTimer);
  refreshTimer = null;
}

export async function startWatching(path: string): Promise<void> {
  changedSubscription?.();
  changedSubscription = null;
  await startFileWatcher(path);
  changedSubscription = await listen('openspec-changed', () => {
    cancelRefresh();
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      void refreshProject();
    }, REFRESH_DELAY_MS);
  });
}

export async function stopWatching(): Promise<void> {
  changedSubscription?.();
  changedSubscription = null;
  cancelRefresh();
  await stopFileWatcher();
}

// ---- The events that open a folder or report the index

export function listenOpenProject(): Promise<Unlisten> {
  return listen<string>('open-project', (path) => {
    if (typeof path === 'string' && path !== '') {
      openFolder(path).catch((error) => console.error(errorText(error)));
    }
  });
}

export function listenSearchDbReady(): Promise<Unlisten> {
  return listen<string>('search-db-ready', (status) => {
    searchDbStatus.set(status === 'ready' ? 'ready' : 'error');
  });
}

// ---- Recent projects

export async function loadRecentProjects(): Promise<void> {
  try {
    recentProjects.set(await readRecentProjects());
  } catch (error) {
    console.error('Failed to load recent projects:', error);
    recentProjects.set([]);
  }
}

function sendRecentProjects(projects: RecentProject[]): void {
  writeRecentProjects(projects).catch((error) => {
    console.error('Failed to save recent projects:', error);
  });
}

export function saveRecentProjects(): void {
  sendRecentProjects(get(recentProjects));
}

export function removeRecentProject(path: string): void {
  const list = get(recentProjects).filter((entry) => entry.path !== path);
  recentProjects.set(list);
  sendRecentProjects(list);
}

export async function updateRecentProject(
  path: string,
  fields: { name?: string | null; starred?: boolean | null }
): Promise<void> {
  try {
    await updateRecentEntry(path, fields.name ?? null, fields.starred ?? null);
  } catch (error) {
    console.error('Failed to update recent project:', error);
    throw error;
  }
  await loadRecentProjects();
}

export function toggleRecentProjectStar(path: string): Promise<void> {
  const entry = get(recentProjects).find((p) => p.path === path);
  return updateRecentProject(path, { name: null, starred: !(entry?.starred ?? false) });
}

// In memory only: the opened project first, at most ten unstarred entries,
// newest first.
export function touchRecentProject(path: string): void {
  const list = get(recentProjects);
  const old = list.find((p) => p.path === path);
  const entry: RecentProject = {
    path,
    name: old?.name ?? null,
    starred: old?.starred ?? false,
    last_opened_at: new Date().toISOString()
  };
  let unstarred = 0;
  const kept = [entry, ...list.filter((p) => p.path !== path)].filter(
    (p) => p.starred || ++unstarred <= MAX_UNSTARRED_RECENT
  );
  kept.sort(newestOpenedFirst);
  recentProjects.set(kept);
}
