// The memo list's changes. Each one replaces the whole list and saves it
// whole; none runs unless the open project's list has loaded (see
// `todosProject`), so a save never replaces memos that could not be read.

import { get, derived } from 'svelte/store';
import { saveTodos } from '$lib/api';
import { t } from '$lib/i18n';
import { errorText } from '$lib/shell';
import { notifications, toast } from '$lib/stores/notifications';
import { currentProject, todos, todosProject } from '$lib/stores/project';
import type { TodoItem } from '$lib/types';

// True while changes to the shown list may be saved.
export const memosEditable = derived(
  [currentProject, todosProject],
  ([project, loaded]) => project !== null && loaded === project.path
);

// Items with equal `order` keep the order in which the store holds them.
export function sortedTodos(list: TodoItem[]): TodoItem[] {
  return list
    .map((item, index) => ({ item, index }))
    .sort((a, b) => (a.item.order ?? 0) - (b.item.order ?? 0) || a.index - b.index)
    .map(({ item }) => item);
}

// One notification stands for a run of failed saves: none is added while
// the last one still shows.
let saveFailureNotice: number | null = null;

function reportSaveFailure(error: unknown): void {
  if (saveFailureNotice !== null && get(notifications).some((n) => n.id === saveFailureNotice)) return;
  saveFailureNotice = toast.error(get(t)('todo.saveFailed', { error: errorText(error) }));
}

// A failed save keeps the change in the store; the next save that succeeds
// writes the whole list, this change included.
function commit(list: TodoItem[]): Promise<void> | null {
  if (!get(memosEditable)) return null;
  todos.set(list);
  return saveTodos(list).catch((error: unknown) => {
    reportSaveFailure(error);
    throw error;
  });
}

// Add, tick, edit and delete start their save and do not wait for it.
function commitAndForget(list: TodoItem[]): void {
  commit(list)?.catch(() => {});
}

export function addTodo(text: string): void {
  const trimmed = text.trim();
  if (trimmed === '') return;
  const item: TodoItem = {
    id: crypto.randomUUID(),
    text: trimmed,
    completed: false,
    created_at: Math.floor(Date.now() / 1000),
    order: 0
  };
  commitAndForget([item, ...get(todos).map((memo) => ({ ...memo, order: (memo.order ?? 0) + 1 }))]);
}

export function toggleTodo(id: string): void {
  commitAndForget(get(todos).map((memo) => (memo.id === id ? { ...memo, completed: !memo.completed } : memo)));
}

export function deleteTodo(id: string): void {
  commitAndForget(get(todos).filter((memo) => memo.id !== id));
}

export function updateTodoText(id: string, text: string): void {
  const trimmed = text.trim();
  if (trimmed === '') return;
  commitAndForget(get(todos).map((memo) => (memo.id === id ? { ...memo, text: trimmed } : memo)));
}

// `list` is in display order; each item's `order` becomes its position.
export async function reorderTodos(list: TodoItem[]): Promise<void> {
  await commit(list.map((memo, position) => ({ ...memo, order: position })));
}
