// The archive page's list: which items a query keeps, the hits of a row, the
// shown date, and which items can go back to the changes in progress.

import { filterByQuery, hitsInside } from '$lib/searchHits';
import type { Translate } from '$lib/i18n';
import type { ArchivedInfo, SearchResult } from '$lib/types';

// Unlike the changes page, a hit anywhere in the item's folder (its delta
// specs included) keeps it.
export function filterArchived(items: ArchivedInfo[], query: string, results: SearchResult[]): ArchivedInfo[] {
  return filterByQuery(items, query, (item) => archivedHits(item, results).length > 0);
}

export function archivedHits(item: ArchivedInfo, results: SearchResult[]): SearchResult[] {
  return hitsInside(item.path, results, 'archived');
}

// "Jan 15, 2025", or "2025年1月15日" in Chinese, in local time.
export function formatArchivedDate(seconds: number | null | undefined, locale: string, t: Translate): string {
  if (!seconds) return t('time.unknown');
  const tag = locale === 'zh-TW' ? 'zh-TW' : 'en-US';
  return new Date(seconds * 1000).toLocaleDateString(tag, { year: 'numeric', month: 'short', day: 'numeric' });
}

// Asks about every item one after the other; only the pass started last
// hands its answers on, so a pass overtaken by a newer list is dropped.
export function unarchivablePasses(ask: (id: string) => Promise<boolean>, apply: (map: Record<string, boolean>) => void) {
  let latest = 0;
  return async (items: readonly ArchivedInfo[]) => {
    const pass = ++latest;
    const map: Record<string, boolean> = {};
    for (const item of items) {
      try {
        map[item.id] = await ask(item.id);
      } catch {
        map[item.id] = false;
      }
      if (pass !== latest) return;
    }
    if (pass === latest) apply(map);
  };
}
