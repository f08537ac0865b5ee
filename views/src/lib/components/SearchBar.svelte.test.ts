import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { currentProject, searchDbStatus, searchResults } from '$lib/stores/project';
import SearchBar from './SearchBar.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

let mounted: ReturnType<typeof mount> | null = null;
let bridge: FakeBridge;

function show(showIndexing = false) {
  const onInput = vi.fn();
  const props = $state({ query: '', placeholder: 'Search...', scope: 'change', showIndexing, onInput });
  mounted = mount(SearchBar, { target: document.body, props });
  flushSync();
  return { props, onInput };
}

function type(text: string) {
  const input = document.querySelector<HTMLInputElement>('[data-search-input]')!;
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = new FakeBridge({ search_content: () => [] });
  setBridge(bridge);
  currentProject.set({ path: '/p', name: 'p', has_openspec: true, specs_count: 0, changes_count: 0, archived_count: 0, frontmatter_updated: false });
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  vi.useRealTimers();
  setBridge(null);
  currentProject.set(null);
  searchDbStatus.set('idle');
  searchResults.set([]);
});

describe('SearchBar', () => {
  it('"Clear" empties the field and leaves the pending search to run', () => {
    const { props, onInput } = show();
    type('ab');
    expect(onInput).toHaveBeenCalledTimes(1);
    document.querySelector<HTMLButtonElement>('[data-search-clear]')!.click();
    flushSync();
    expect(props.query).toBe('');
    expect(document.querySelector('[data-search-clear]')).toBeNull();
    vi.advanceTimersByTime(300);
    expect(bridge.callsOf('search_content').map((c) => c.args)).toEqual([{ projectPath: '/p', query: 'ab', scope: 'change' }]);
  });

  it.each([
    [true, 'initializing', true],
    [true, 'ready', false],
    [false, 'initializing', false]
  ] as const)('with showIndexing %s and the index %s, says it is building: %s', (showIndexing, status, shown) => {
    searchDbStatus.set(status);
    show(showIndexing);
    expect(document.querySelector('[data-index-building]')?.textContent?.trim() ?? null).toBe(shown ? 'Building search index...' : null);
  });
});
