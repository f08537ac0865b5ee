// The specs page's list: which specs a query keeps, which search hits belong
// to a spec, and the path trees of its linked files.

import type { SearchResult, SpecInfo, TraceInfo } from '$lib/types';
import { filterByQuery, hitFolders, hitsInside } from '$lib/searchHits';

export { SEARCH_DELAY_MS, SNIPPET_LINES } from '$lib/searchHits';

// A blank query keeps every spec; otherwise a spec stays when its name holds
// the query as typed, in any case, or when a spec hit lies in its folder.
export function filterSpecs(specs: SpecInfo[], query: string, results: SearchResult[]): SpecInfo[] {
  const folders = hitFolders(results, 'spec');
  return filterByQuery(specs, query, (spec) => folders.has(spec.path));
}

export function specHits(spec: SpecInfo, results: SearchResult[]): SearchResult[] {
  return hitsInside(spec.path, results, 'spec');
}

// Every code path and every test path of the traces, each once, sorted.
export function linkedPaths(traces: TraceInfo[]): { code: string[]; tests: string[] } {
  const code = new Set<string>();
  const tests = new Set<string>();
  for (const info of traces) {
    for (const block of info.traces) {
      for (const path of block.code) code.add(path);
      for (const path of block.tests) tests.add(path);
    }
  }
  return { code: [...code].sort(), tests: [...tests].sort() };
}

export interface PathNode {
  name: string;
  children: Map<string, PathNode>;
  isFile: boolean;
}

export function buildPathTree(paths: string[]): PathNode {
  const root: PathNode = { name: '', children: new Map(), isFile: false };
  for (const path of paths) {
    const segments = path.split('/');
    let node = root;
    segments.forEach((segment, index) => {
      let child = node.children.get(segment);
      if (!child) {
        child = { name: segment, children: new Map(), isFile: index === segments.length - 1 };
        node.children.set(segment, child);
      }
      node = child;
    });
  }
  return root;
}

export interface PathRow {
  name: string;
  depth: number;
  isFile: boolean;
}

// The tree's rows depth first, children in creation order; the root is not a row.
export function pathRows(root: PathNode): PathRow[] {
  const rows: PathRow[] = [];
  const walk = (node: PathNode, depth: number) => {
    for (const child of node.children.values()) {
      rows.push({ name: child.name, depth, isFile: child.isFile });
      walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}
