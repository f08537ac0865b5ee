// What the views share about the open project.

import { derived, get, writable } from 'svelte/store';
import type {
  ArchivedInfo,
  ChangeInfo,
  OpenSpecCliStatus,
  ProjectInfo,
  RecentProject,
  SearchResult,
  SpecInfo,
  TodoItem
} from '$lib/types';

export type SearchDbStatus = 'idle' | 'initializing' | 'ready' | 'error';

export const currentProject = writable<ProjectInfo | null>(null);
export const specs = writable<SpecInfo[]>([]);
export const changes = writable<ChangeInfo[]>([]);
export const archived = writable<ArchivedInfo[]>([]);
export const configContext = writable<string>('');
export const isLoading = writable<boolean>(false);
export const recentProjects = writable<RecentProject[]>([]);
export const todos = writable<TodoItem[]>([]);
// The project whose `get_todos` last succeeded; null after a failed load or
// with no project. A memo list is saved only into this project, and only
// while it is the open one, so a list that failed to load is never written
// over and one project's memos never reach another.
export const todosProject = writable<string | null>(null);
export const searchResults = writable<SearchResult[]>([]);
export const isSearching = writable<boolean>(false);
export const searchDbStatus = writable<SearchDbStatus>('idle');
export const openspecCliStatus = writable<OpenSpecCliStatus | null>(null);
export const showInitModal = writable<boolean>(false);
export const showMigrateModal = writable<boolean>(false);
export const migrateTools = writable<string[]>([]);
export const showRecentSidebar = writable<boolean>(false);

// A change untouched for longer than this is stale.
export const STALE_CHANGE_AGE = 604_800_000;

export interface ProjectStats {
  specsCount: number;
  changesCount: number;
  archivedCount: number;
  staleChangesCount: number;
  incompleteTodosCount: number;
}

export function computeStats(
  project: ProjectInfo | null,
  specList: SpecInfo[],
  changeList: ChangeInfo[],
  archivedList: ArchivedInfo[],
  todoList: TodoItem[],
  nowMs: number
): ProjectStats {
  if (!project) {
    return { specsCount: 0, changesCount: 0, archivedCount: 0, staleChangesCount: 0, incompleteTodosCount: 0 };
  }
  return {
    specsCount: specList.length,
    changesCount: changeList.length,
    archivedCount: archivedList.length,
    staleChangesCount: changeList.filter((c) => !!c.modified && nowMs - c.modified * 1000 > STALE_CHANGE_AGE).length,
    incompleteTodosCount: todoList.filter((item) => !item.completed).length
  };
}

export const stats = derived([currentProject, specs, changes, archived, todos], ([p, s, c, a, t]) =>
  computeStats(p, s, c, a, t, Date.now())
);

export function getCurrentProjectPath(): string | null {
  return get(currentProject)?.path ?? null;
}
