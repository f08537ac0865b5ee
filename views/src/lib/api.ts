// One wrapper per backend command the views use. A wrapper that acts on the
// open project takes its path from the store and fails with NO_PROJECT
// without one; a wrapper that changes the project reloads its lists.

import { invoke } from '$lib/shell';
import { openFolder, refreshProject } from '$lib/project';
import { configContext, getCurrentProjectPath, isSearching, searchResults } from '$lib/stores/project';
import type {
  AgentInfo,
  ArchiveFullResult,
  ArchivePreview,
  ChangeValidateResult,
  CliCommandResult,
  CliStatus,
  DeltaSpecInfo,
  DeltaSpecValidationResult,
  SearchResult,
  TodoItem,
  TraceInfo
} from '$lib/types';

export const NO_PROJECT = 'No project selected';

function projectPath(): string {
  const path = getCurrentProjectPath();
  if (path === null) throw new Error(NO_PROJECT);
  return path;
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
