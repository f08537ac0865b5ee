// The window's notification stack. Messages are plain text.

import { writable } from 'svelte/store';

export type NotificationKind = 'success' | 'error';

export interface Notification {
  id: number;
  kind: NotificationKind;
  message: string;
}

export const NOTIFICATION_MS = 4000;

export const notifications = writable<Notification[]>([]);

let nextId = 1;

export function dismiss(id: number): void {
  notifications.update((list) => list.filter((n) => n.id !== id));
}

// Answers the notification's id.
export function notify(message: string, kind: NotificationKind): number {
  const id = nextId++;
  notifications.update((list) => [{ id, kind, message }, ...list]);
  setTimeout(() => dismiss(id), NOTIFICATION_MS);
  return id;
}

export const toast = {
  success: (message: string) => notify(message, 'success'),
  error: (message: string) => notify(message, 'error')
};
