import { describe, expect, it } from 'vitest';
import type { SearchResult, SpecInfo, TraceInfo } from '$lib/types';
import { buildPathTree, filterSpecs, linkedPaths, pathRows, specHits } from './specList';

const spec = (name: string): SpecInfo => ({ id: name, path: `/p/openspec/specs/${name}`, name, modified: 1 });
const hit = (file_path: string, category = 'spec'): SearchResult => ({
  file_path,
  file_name: file_path.split('/').pop()!,
  category,
  line_number: 1,
  line_content: 'x',
  context_before: [],
  context_after: []
});

describe('filterSpecs and specHits', () => {
  const specs = [spec('auth'), spec('auth-extra'), spec('user-auth'), spec('billing')];
  const results = [hit('/p/openspec/specs/auth-extra/spec.md'), hit('/p/openspec/changes/billing/spec.md', 'change')];

  it.each([
    ['', ['auth', 'auth-extra', 'user-auth', 'billing']],
    ['   ', ['auth', 'auth-extra', 'user-auth', 'billing']],
    ['Auth', ['auth', 'auth-extra', 'user-auth']],
    ['auth ', ['auth-extra']],
    ['zzz', ['auth-extra']],
    ['bill', ['auth-extra', 'billing']]
  ])('the query %j keeps %j', (query, want) => {
    expect(filterSpecs(specs, query, results).map((s) => s.id)).toEqual(want);
  });

  it('lists a hit only under the spec whose folder holds it', () => {
    expect(specHits(spec('auth'), results)).toEqual([]);
    expect(specHits(spec('auth-extra'), results)).toHaveLength(1);
    expect(specHits(spec('billing'), results)).toEqual([]);
  });
});

describe('linked file trees', () => {
  const traces: TraceInfo[] = [
    { requirement: 'A', traces: [{ source: 'c1', updated: '', code: ['src/b/c.ts', 'src/a.ts'], tests: ['tests/a.test.ts'] }] },
    { requirement: 'B', traces: [{ source: 'c2', updated: '', code: ['src/a.ts'], tests: [] }] }
  ];

  it('gathers each path once, sorted', () => {
    expect(linkedPaths(traces)).toEqual({ code: ['src/a.ts', 'src/b/c.ts'], tests: ['tests/a.test.ts'] });
    expect(linkedPaths([])).toEqual({ code: [], tests: [] });
  });

  it('draws the tree depth first with folders and files', () => {
    const rows = pathRows(buildPathTree(['src/a.ts', 'src/b/c.ts']));
    expect(rows).toEqual([
      { name: 'src', depth: 0, isFile: false },
      { name: 'a.ts', depth: 1, isFile: true },
      { name: 'b', depth: 1, isFile: false },
      { name: 'c.ts', depth: 2, isFile: true }
    ]);
  });

  it('keeps the kind a node was created with', () => {
    // "docs" is a file first, then a folder of another path.
    const rows = pathRows(buildPathTree(['docs', 'docs/x.md']));
    expect(rows).toEqual([
      { name: 'docs', depth: 0, isFile: true },
      { name: 'x.md', depth: 1, isFile: true }
    ]);
  });
});
