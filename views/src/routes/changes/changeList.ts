// The changes page's list: which changes a query keeps, which hits a row
// lists, and a change's progress.

import { filterByQuery, hitFolders, hitsInside } from '$lib/searchHits';
import type { ChangeInfo, SearchResult } from '$lib/types';

// A change matches by its name, or by a hit in a file right in its folder;
// a hit in one of its delta specs alone does not keep it.
export function filterChanges(changes: ChangeInfo[], query: string, results: SearchResult[]): ChangeInfo[] {
  const folders = hitFolders(results, 'change');
  return filterByQuery(changes, query, (change) => folders.has(change.path));
}

export function changeHits(change: ChangeInfo, results: SearchResult[]): SearchResult[] {
  return hitsInside(change.path, results, 'change');
}

export function progressPercent(change: Pick<ChangeInfo, 'tasks_total' | 'tasks_done'>): number {
  if (change.tasks_total === 0) return 0;
  return Math.round((change.tasks_done / change.tasks_total) * 100);
}

// "2/5 tasks" when the change has a task list with tasks; nothing otherwise.
export function taskCount(change: Pick<ChangeInfo, 'has_tasks' | 'tasks_total' | 'tasks_done'>): string | null {
  if (!change.has_tasks || change.tasks_total === 0) return null;
  return `${change.tasks_done}/${change.tasks_total}`;
}
