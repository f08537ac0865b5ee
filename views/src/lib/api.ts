// One wrapper per backend command the views use, and the roads that open,
// refresh and watch a project.

import { get } from 'svelte/store';
import { tick } from 'svelte';
import { goto } from '$app/navigation';
import { errorText, invoke, listen, type Unlisten } from '$lib/shell';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/notifications';
import { startNavTour } from '$lib/tour';
import {
  archived,
  changes,
  configContext,
  currentProject,
  getCurrentProjectPath,
  isLoading,
  isSearching,
  migrateTools,
  openspecCliStatus,
  recentProjects,
  searchDbStatus,
  searchResults,
  showInitModal,
  showMigrateModal,
  specs,
  todos,
  todosProject
} from '$lib/stores/project';
import type {
  AgentInfo,
  ArchivedInfo,
  ArchiveFullResult,
  ArchivePreview,
  ChangeInfo,
  ChangeValidateResult,
  CliCommandResult,
  CliStatus,
  DeltaSpecInfo,
  DeltaSpecValidationResult,
  OpenSpecCliStatus,
  ProjectInfo,
  RecentProject,
  SearchResult,
  SpecInfo,
  TodoItem,
  TraceInfo
} from '$lib/types';

export const NO_PROJECT = 'No project selected';
export const INDEX_DELAY_MS = 100;
export const REFRESH_DELAY_MS = 300;
const MAX_UNSTARRED_RECENT = 10;

function projectPath(): string {
  const path = getCurrentProjectPath();
  if (path === null) throw new Error(NO_PROJECT);
  return path;
}

// ---- Recent projects

export async function loadRecentProjects(): Promise<void> {
  try {
    recentProjects.set(await invoke<RecentProject[]>('load_recent_projects'));
  } catch (error) {
    console.error('Failed to load recent projects:', error);
    recentProjects.set([]);
  }
}

function sendRecentProjects(projects: RecentProject[]): void {
  invoke('save_recent_projects', { projects }).catch((error) => {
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
    await invoke('update_recent_project', { path, name: fields.name ?? null, starred: fields.starred ?? null });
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

export function getProjectDisplayName(entry: RecentProject): string {
  if (typeof entry.name === 'string' && entry.name !== '') return entry.name;
  const parts = entry.path.split(/[/\\]/);
  return parts[parts.length - 1] || entry.path;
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
  kept.sort((a, b) => (a.last_opened_at < b.last_opened_at ? 1 : a.last_opened_at > b.last_opened_at ? -1 : 0));
  recentProjects.set(kept);
}

// ---- Project contents

export async function openProject(path: string): Promise<void> {
  isLoading.set(true);
  searchDbStatus.set('idle');
  let project: ProjectInfo;
  try {
    project = await invoke<ProjectInfo>('get_project_info', { path });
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
    invoke('init_search_db', { projectPath: path }).catch((error) => {
      console.warn('Failed to initialize search database:', error);
      searchDbStatus.set('error');
    });
  }
  saveRecentProjects();
}

export async function refreshProject(path?: string): Promise<void> {
  const projectPath = path ?? getCurrentProjectPath();
  if (!projectPath) return;
  isLoading.set(true);
  try {
    const args = { projectPath };
    const [specList, changeList, archivedList, context] = await Promise.all([
      invoke<SpecInfo[]>('list_specs', args),
      invoke<ChangeInfo[]>('list_changes', args),
      invoke<ArchivedInfo[]>('list_archived', args),
      invoke<string>('read_config_context', args).catch(() => '')
    ]);
    specs.set(specList);
    changes.set(changeList);
    archived.set(archivedList);
    configContext.set(context);
  } catch {
    // a failed refresh leaves the lists as they were
  }
  isLoading.set(false);
}

export async function saveConfigContext(context: string): Promise<void> {
  await invoke('write_config_context', { projectPath: projectPath(), context });
  configContext.set(context);
}

export function readFile(filePath: string): Promise<string> {
  return invoke<string>('read_file', { filePath });
}

export function writeFile(filePath: string, content: string): Promise<void> {
  return invoke('write_file', { filePath, content });
}

export function getChangeDeltas(changePath: string): Promise<DeltaSpecInfo[]> {
  return invoke<DeltaSpecInfo[]>('get_change_deltas', { changePath });
}

export function getTracesForSpec(specPath: string): Promise<TraceInfo[]> {
  return invoke<TraceInfo[]>('get_spec_traces', { specPath });
}

export function validateDeltaSpecContent(content: string): Promise<DeltaSpecValidationResult> {
  return invoke<DeltaSpecValidationResult>('validate_delta_spec_content', { content });
}

export async function searchContent(query: string, scope?: string | null): Promise<SearchResult[]> {
  const path = getCurrentProjectPath();
  if (path === null) return [];
  isSearching.set(true);
  try {
    const hits = await invoke<SearchResult[]>('search_content', { projectPath: path, query, scope: scope ?? null });
    searchResults.set(hits);
    return hits;
  } finally {
    isSearching.set(false);
  }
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
    const list = await invoke<TodoItem[]>('get_todos', { projectPath: path });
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

export async function saveTodos(list: TodoItem[]): Promise<void> {
  await invoke('save_todos', { projectPath: projectPath(), todos: list });
}

// ---- Changes and archive

export async function previewArchive(changeId: string): Promise<ArchivePreview> {
  return invoke<ArchivePreview>('preview_archive', { projectPath: projectPath(), changeId });
}

export async function archiveChange(
  changeId: string,
  skipSpecs = false,
  markTasksComplete = false
): Promise<ArchiveFullResult> {
  const path = projectPath();
  const result = await invoke<ArchiveFullResult>('archive_change_full', {
    projectPath: path,
    changeId,
    skipSpecs,
    markTasksComplete
  });
  await refreshProject(path);
  return result;
}

export async function validateChange(changeId: string): Promise<ChangeValidateResult> {
  return invoke<ChangeValidateResult>('validate_change_cmd', { projectPath: projectPath(), changeId });
}

export async function deleteChange(changeId: string): Promise<void> {
  const path = projectPath();
  await invoke('delete_change', { projectPath: path, changeId });
  await refreshProject(path);
}

export async function canUnarchive(archivedId: string): Promise<boolean> {
  const path = getCurrentProjectPath();
  if (path === null) return false;
  return invoke<boolean>('can_unarchive', { projectPath: path, archivedId });
}

export async function unarchiveChange(archivedId: string): Promise<string> {
  const path = projectPath();
  const changeId = await invoke<string>('unarchive_change', { projectPath: path, archivedId });
  await refreshProject(path);
  return changeId;
}

export async function deleteArchived(archivedId: string): Promise<void> {
  const path = projectPath();
  await invoke('delete_archived', { projectPath: path, archivedId });
  await refreshProject(path);
}

// ---- Set-up, agents and terminal command

// The project had no openspec/ when it was opened, so nothing watched it;
// the new folder is watched from here on.
export async function initOpenspec(tools: string[] = ['claude']): Promise<void> {
  const path = projectPath();
  await invoke('init_openspec', { projectPath: path, tools });
  await openProject(path);
  await startWatching(path);
}

export async function listInstalledAgents(): Promise<AgentInfo[]> {
  return invoke<AgentInfo[]>('list_installed_agents', { projectPath: projectPath() });
}

export async function addAgents(agents: string[]): Promise<void> {
  await invoke('add_agents', { projectPath: projectPath(), agents });
}

export async function removeAgents(agents: string[]): Promise<void> {
  await invoke('remove_agents', { projectPath: projectPath(), agents });
}

export function getCliStatus(): Promise<CliStatus> {
  return invoke<CliStatus>('get_cli_status');
}

export function installCliCommand(): Promise<CliCommandResult> {
  return invoke<CliCommandResult>('install_cli_command');
}

export function uninstallCliCommand(): Promise<CliCommandResult> {
  return invoke<CliCommandResult>('uninstall_cli_command');
}

export async function checkLegacyOpenspec(path: string): Promise<void> {
  try {
    const legacy = await invoke<boolean>('detect_legacy_openspec', { projectPath: path });
    if (!legacy) return;
    const agents = await invoke<AgentInfo[]>('list_installed_agents', { projectPath: path });
    migrateTools.set(agents.filter((a) => a.installed).map((a) => a.id));
    showMigrateModal.set(true);
  } catch (error) {
    console.warn('Failed to check migration status:', error);
  }
}

export async function checkOpenspecCli(): Promise<void> {
  try {
    openspecCliStatus.set(await invoke<OpenSpecCliStatus>('detect_openspec_cli'));
  } catch (error) {
    console.warn('Failed to check openspec CLI:', error);
    openspecCliStatus.set(null);
  }
}

export function openInitModal(): void {
  showInitModal.set(true);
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
  await invoke('start_file_watcher', { projectPath: path });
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
  await invoke('stop_file_watcher');
}

// ---- The opening sequence and the events that start it

// Opens a folder the one way every caller shares; stops at the first step
// that fails, with that failure.
export async function openProjectSequence(path: string, options: { navigate?: boolean } = {}): Promise<void> {
  await openProject(path);
  await startWatching(path);
  if (options.navigate ?? true) await goto('/');
  if (get(currentProject)?.has_openspec === false) openInitModal();
}

export function listenOpenProject(): Promise<Unlisten> {
  return listen<string>('open-project', (path) => {
    if (typeof path === 'string' && path !== '') {
      openProjectSequence(path).catch((error) => console.error(errorText(error)));
    }
  });
}

export function listenSearchDbReady(): Promise<Unlisten> {
  return listen<string>('search-db-ready', (status) => {
    searchDbStatus.set(status === 'ready' ? 'ready' : 'error');
  });
}

export async function getInitialProjectPath(): Promise<string | null> {
  return invoke<string | null>('get_initial_project_path_cmd');
}

export async function openUrl(url: string): Promise<void> {
  await invoke('open_url', { url });
}

// ---- Backup and skills

export function getDefaultExportFilename(path: string): Promise<string> {
  return invoke<string>('get_default_export_filename', { projectPath: path });
}

export async function exportOpenspec(path: string, targetPath: string): Promise<void> {
  await invoke('export_openspec', { projectPath: path, targetPath });
}

// A successful import reopens the project where the user stands: the folder
// may have come into being, and the watcher follows the new one.
export async function importOpenspec(path: string, zipPath: string): Promise<void> {
  await invoke('import_openspec', { projectPath: path, zipPath });
  await openProjectSequence(path, { navigate: false }).catch((error) => console.error('Failed to open project:', error));
}

export async function refreshOpenspecSkills(path: string, tools: string[]): Promise<void> {
  await invoke('refresh_openspec_skills', { projectPath: path, tools });
}
