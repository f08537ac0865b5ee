// One wrapper per backend command the views use. A wrapper that acts on the
// open project takes its path from the store and fails with NO_PROJECT
// without one; a wrapper that changes the project reloads its lists. The
// wrappers the project flow uses while it opens, lists and watches a folder
// take that folder's path, which need not be the open project's any more.

import { invoke } from '$lib/shell';
import { openFolder, refreshProject } from '$lib/project';
import { configContext, getCurrentProjectPath, isSearching, searchResults } from '$lib/stores/project';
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

function projectPath(): string {
  const path = getCurrentProjectPath();
  if (path === null) throw new Error(NO_PROJECT);
  return path;
}

// ---- Opening and watching a folder

export function getProjectInfo(path: string): Promise<ProjectInfo> {
  return invoke<ProjectInfo>('get_project_info', { path });
}

export async function initSearchDb(path: string): Promise<void> {
  await invoke('init_search_db', { projectPath: path });
}

export function detectLegacyOpenspec(path: string): Promise<boolean> {
  return invoke<boolean>('detect_legacy_openspec', { projectPath: path });
}

export function detectOpenspecCli(): Promise<OpenSpecCliStatus> {
  return invoke<OpenSpecCliStatus>('detect_openspec_cli');
}

export async function startFileWatcher(path: string): Promise<void> {
  await invoke('start_file_watcher', { projectPath: path });
}

export async function stopFileWatcher(): Promise<void> {
  await invoke('stop_file_watcher');
}

// ---- The lists of a project

export function listSpecs(path: string): Promise<SpecInfo[]> {
  return invoke<SpecInfo[]>('list_specs', { projectPath: path });
}

export function listChanges(path: string): Promise<ChangeInfo[]> {
  return invoke<ChangeInfo[]>('list_changes', { projectPath: path });
}

export function listArchived(path: string): Promise<ArchivedInfo[]> {
  return invoke<ArchivedInfo[]>('list_archived', { projectPath: path });
}

export function readConfigContext(path: string): Promise<string> {
  return invoke<string>('read_config_context', { projectPath: path });
}

export function getTodos(path: string): Promise<TodoItem[]> {
  return invoke<TodoItem[]>('get_todos', { projectPath: path });
}

// ---- Project contents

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
  await openFolder(path, { navigate: false });
}

// The upgrade of a folder's legacy OpenSpec set-up that the project flow
// offers when it opens one.
export async function migrateToOpsx(path: string, tools: string[]): Promise<void> {
  await invoke('migrate_to_opsx', { projectPath: path, tools });
}

// The agents of `path`, or of the open project without one.
export async function listInstalledAgents(path?: string): Promise<AgentInfo[]> {
  return invoke<AgentInfo[]>('list_installed_agents', { projectPath: path ?? projectPath() });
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

// ---- Recent projects

export function readRecentProjects(): Promise<RecentProject[]> {
  return invoke<RecentProject[]>('load_recent_projects');
}

export async function writeRecentProjects(projects: RecentProject[]): Promise<void> {
  await invoke('save_recent_projects', { projects });
}

// A null field is left as it is; an empty name clears the custom one.
export async function updateRecentEntry(path: string, name: string | null, starred: boolean | null): Promise<void> {
  await invoke('update_recent_project', { path, name, starred });
}

// ---- Start-up and links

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
  await openFolder(path, { navigate: false }).catch((error) => console.error('Failed to open project:', error));
}

export async function refreshOpenspecSkills(path: string, tools: string[]): Promise<void> {
  await invoke('refresh_openspec_skills', { projectPath: path, tools });
}
