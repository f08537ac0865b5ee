// What the overview page works out from the stores.

import type { TodoItem } from '$lib/types';

// A longer context is cut after this many lines until it is expanded.
export const CONTEXT_LINES = 8;
export const MEMO_ITEMS = 5;
export const COPY_FEEDBACK_MS = 2000;

export function contextLines(text: string): { long: boolean; cut: string } {
  const lines = text.split('\n');
  return { long: lines.length > CONTEXT_LINES, cut: lines.slice(0, CONTEXT_LINES).join('\n') };
}

function createdAt(item: TodoItem): number {
  if (typeof item.created_at === 'number') return item.created_at;
  const parsed = Date.parse(item.created_at);
  return Number.isNaN(parsed) ? 0 : parsed;
}

// The newest open memo items.
export function openMemoItems(list: TodoItem[]): TodoItem[] {
  return list
    .filter((item) => !item.completed)
    .sort((a, b) => createdAt(b) - createdAt(a))
    .slice(0, MEMO_ITEMS);
}
