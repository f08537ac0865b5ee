import { describe, expect, it } from 'vitest';
import type { ChangeInfo, SearchResult } from '$lib/types';
import { changeHits, filterChanges, progressPercent, taskCount } from './changeList';

const ROOT = '/p/openspec/changes';
const change = (id: string, tasks: Partial<ChangeInfo> = {}): ChangeInfo => ({
  id,
  path: `${ROOT}/${id}`,
  name: id,
  modified: null,
  has_proposal: true,
  has_tasks: false,
  tasks_total: 0,
  tasks_done: 0,
  ...tasks
});
const hit = (file: string): SearchResult => ({
  file_path: `${ROOT}/${file}`,
  file_name: file.split('/').pop()!,
  category: 'change',
  line_number: 3,
  line_content: 'x',
  context_before: [],
  context_after: []
});

describe('a change row', () => {
  it.each([
    [{ has_tasks: true, tasks_total: 5, tasks_done: 2 }, '2/5', 40],
    [{ has_tasks: true, tasks_total: 0, tasks_done: 0 }, null, 0],
    [{ has_tasks: false, tasks_total: 0, tasks_done: 0 }, null, 0],
    [{ has_tasks: true, tasks_total: 8, tasks_done: 1 }, '1/8', 13],
    [{ has_tasks: true, tasks_total: 3, tasks_done: 3 }, '3/3', 100]
  ])('%o reads %s and %i %', (tasks, count, percent) => {
    expect(taskCount(change('c', tasks))).toBe(count);
    expect(progressPercent(change('c', tasks))).toBe(percent);
  });
});

describe('the changes filter', () => {
  const list = [change('add-auth'), change('add-auth-next'), change('other')];

  it.each([
    ['AUTH keeps add-auth by name before the search answers', 'AUTH', [], ['add-auth', 'add-auth-next']],
    ['a proposal hit keeps its change', 'zzz', [hit('other/proposal.md')], ['other']],
    ['a delta-spec hit alone keeps nothing', 'zzz', [hit('other/specs/cli/spec.md')], []],
    ['the longer of two like names', 'zzz', [hit('add-auth-next/proposal.md')], ['add-auth-next']]
  ])('%s', (_name, query, hits, want) => {
    expect(filterChanges(list, query as string, hits as SearchResult[]).map((c) => c.id)).toEqual(want);
  });

  it('lists a delta-spec hit under its change, and a hit only under the change it lies in', () => {
    const hits = [hit('add-auth-next/proposal.md'), hit('add-auth-next/specs/cli/spec.md')];
    expect(changeHits(list[0], hits)).toEqual([]);
    expect(changeHits(list[1], hits)).toHaveLength(2);
  });
});
