import { describe, expect, it } from 'vitest';
import { translator } from '$lib/i18n';
import type { ArchivedInfo, SearchResult } from '$lib/types';
import { filterArchived, formatArchivedDate, unarchivablePasses } from './archiveList';

const ROOT = '/p/openspec/changes/archive';
const item = (id: string): ArchivedInfo => ({ id, path: `${ROOT}/${id}`, name: id, archived_at: null, has_tasks: false, tasks_total: 0, tasks_done: 0 });
const hit = (file: string): SearchResult => ({
  file_path: `${ROOT}/${file}`,
  file_name: file.split('/').pop()!,
  category: 'archived',
  line_number: 1,
  line_content: 'x',
  context_before: [],
  context_after: []
});

describe('the archive list', () => {
  const items = [item('2025-01-02-auth'), item('2025-01-02-auth-next'), item('2024-12-30-other')];

  it.each([
    ['the date part of a folder name', '2025-01', [], ['2025-01-02-auth', '2025-01-02-auth-next']],
    ['a hit in a delta spec', 'zzz', [hit('2024-12-30-other/specs/cli/spec.md')], ['2024-12-30-other']],
    ['a hit in the longer of two like names', 'zzz', [hit('2025-01-02-auth-next/proposal.md')], ['2025-01-02-auth-next']],
    ['a blank query', '  ', [], items.map((i) => i.id)]
  ])('keeps by %s', (_name, query, hits, want) => {
    expect(filterArchived(items, query as string, hits as SearchResult[]).map((i) => i.id)).toEqual(want);
  });

  it.each([
    ['en', null, 'Unknown'],
    ['en', Date.UTC(2025, 0, 15, 12) / 1000, 'Jan 15, 2025'],
    ['zh-TW', Date.UTC(2025, 0, 15, 12) / 1000, '2025年1月15日']
  ])('dates in %s: %s gives %s', (locale, seconds, want) => {
    expect(formatArchivedDate(seconds as number | null, locale as string, translator(locale as string))).toBe(want);
  });
});

describe('the unarchivable passes', () => {
  it('applies only the pass started last, whichever answers first', async () => {
    const pending: { id: string; resolve: (v: boolean) => void }[] = [];
    const applied: Record<string, boolean>[] = [];
    const run = unarchivablePasses(
      (id) => new Promise((resolve) => pending.push({ id, resolve })),
      (map) => applied.push(map)
    );
    const first = run([item('a'), item('b')]);
    const second = run([item('b')]);
    // The newer pass answers first; the older one's answers come later.
    pending.find((p) => p.id === 'b' && pending.indexOf(p) === 1)!.resolve(true);
    await second;
    pending[0].resolve(false);
    await first;
    expect(applied).toEqual([{ b: true }]);
  });
});
