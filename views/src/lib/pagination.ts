// Long lists are shown a page at a time; the page bar lists at most seven
// entries.

export const DEFAULT_PAGE_SIZE = 30;
export const PAGE_NUMBER_LIMIT = 7;

export type PageEntry = number | 'ellipsis';

// The items of a 1-based page; empty when the page lies past the end.
export function paginate<T>(items: readonly T[], page: number, pageSize = DEFAULT_PAGE_SIZE): T[] {
  const start = (page - 1) * pageSize;
  if (start < 0) return [];
  return items.slice(start, start + pageSize);
}

export function totalPages(totalItems: number, pageSize = DEFAULT_PAGE_SIZE): number {
  return pageSize > 0 ? Math.ceil(totalItems / pageSize) : 0;
}

// Every page up to the limit; beyond it the first and the last page, a
// window at or around the current page, and ellipses for the gaps.
export function pageNumbers(current: number, total: number, limit = PAGE_NUMBER_LIMIT): PageEntry[] {
  const range = (from: number, to: number) => Array.from({ length: Math.max(0, to - from + 1) }, (_, i) => from + i);
  if (total <= limit) return range(1, total);
  const side = Math.floor((limit - 3) / 2);
  if (current <= side + 2) return [1, ...range(2, limit - 2), 'ellipsis', total];
  if (current >= total - side - 1) return [1, 'ellipsis', ...range(total - (limit - 3), total)];
  return [1, 'ellipsis', ...range(current - side, current + side), 'ellipsis', total];
}

// The page a list of n items can show: a page past the end falls back to the
// last one (or 1 for an empty list).
export function clampPage(page: number, totalItems: number, pageSize = DEFAULT_PAGE_SIZE): number {
  return Math.min(page, Math.max(1, totalPages(totalItems, pageSize)));
}
