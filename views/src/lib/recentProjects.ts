// How the recent-projects list orders and names its entries.

import type { RecentProject } from '$lib/types';

// Newest opening first; `last_opened_at` is an ISO time, so text order is
// time order.
export function newestOpenedFirst(a: RecentProject, b: RecentProject): number {
  return a.last_opened_at < b.last_opened_at ? 1 : a.last_opened_at > b.last_opened_at ? -1 : 0;
}

// Starred entries first, then the others; newest opening first in each.
export function sortRecentProjects(list: RecentProject[]): RecentProject[] {
  return [...list].sort((a, b) => (a.starred !== b.starred ? (a.starred ? -1 : 1) : newestOpenedFirst(a, b)));
}

export function getProjectDisplayName(entry: RecentProject): string {
  if (typeof entry.name === 'string' && entry.name !== '') return entry.name;
  const parts = entry.path.split(/[/\\]/);
  return parts[parts.length - 1] || entry.path;
}
