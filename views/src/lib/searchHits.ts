// How the list pages match search hits to their items: a hit belongs to the
// item whose folder holds its file.

import type { SearchResult } from '$lib/types';

export const SEARCH_DELAY_MS = 300;
export const SNIPPET_LINES = 3;

export function folderOf(filePath: string): string {
  const cut = filePath.lastIndexOf('/');
  return cut < 0 ? '' : filePath.slice(0, cut);
}

// The hits of a category anywhere below the folder.
export function hitsInside(folder: string, results: readonly SearchResult[], category: string): SearchResult[] {
  const prefix = `${folder}/`;
  return results.filter((r) => r.category === category && r.file_path.startsWith(prefix));
}

// The folders that hold a hit of a category directly.
export function hitFolders(results: readonly SearchResult[], category: string): Set<string> {
  return new Set(results.filter((r) => r.category === category).map((r) => folderOf(r.file_path)));
}

// A blank query keeps every item; otherwise an item stays when its name
// holds the query as typed, in any case, or when `matches` says a hit
// belongs to it.
export function filterByQuery<T extends { name: string }>(
  items: T[],
  query: string,
  matches: (item: T) => boolean
): T[] {
  if (query.trim() === '') return items;
  const q = query.toLowerCase();
  return items.filter((item) => item.name.toLowerCase().includes(q) || matches(item));
}

// Runs the page's search once typing has paused; a blank query runs none.
export function delayedSearch(run: (query: string) => Promise<unknown>, delay = SEARCH_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    cancel,
    input(query: string) {
      cancel();
      if (query.trim() === '') return;
      timer = setTimeout(() => {
        timer = null;
        run(query).catch(() => {});
      }, delay);
    }
  };
}
