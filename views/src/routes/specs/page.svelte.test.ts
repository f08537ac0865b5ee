import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { currentProject, searchResults, specs } from '$lib/stores/project';
import type { SpecInfo } from '$lib/types';
import SpecsPage from './+page.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const ROOT = '/p/openspec/specs';
const spec = (i: number): SpecInfo => ({ id: `s${i}`, path: `${ROOT}/s${i}`, name: `s${i}`, modified: null });

let mounted: ReturnType<typeof mount> | null = null;
let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = new FakeBridge({
    search_content: () => [
      { file_path: `${ROOT}/s30/spec.md`, file_name: 'spec.md', category: 'spec', line_number: 4, line_content: 'a <mark>hit</mark>', context_before: [], context_after: [] }
    ],
    read_file: ({ filePath }) => {
      if (filePath === `${ROOT}/s1/spec.md`) throw new Error('No such file or directory (os error 2)');
      return '# Title\n\nBody';
    },
    get_spec_traces: () => []
  });
  setBridge(bridge);
  currentProject.set({ path: '/p', name: 'p', has_openspec: true, specs_count: 31, changes_count: 0, archived_count: 0, frontmatter_updated: false });
  specs.set(Array.from({ length: 31 }, (_, i) => spec(i)));
  searchResults.set([]);
  mounted = mount(SpecsPage, { target: document.body });
  flushSync();
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  vi.useRealTimers();
  setBridge(null);
  currentProject.set(null);
  specs.set([]);
  searchResults.set([]);
});

const rows = () => Array.from(document.querySelectorAll('[data-spec]')).map((r) => r.getAttribute('data-spec'));
const goToPage = (n: number) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('.pagination-page')).find((b) => b.textContent === String(n))!.click();

async function settle() {
  for (let i = 0; i < 5; i++) {
    await tick();
    await Promise.resolve();
  }
  flushSync();
}

function type(text: string) {
  const input = document.querySelector<HTMLInputElement>('[data-search-input]')!;
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('the specs page', () => {
  it('pages 31 specs as 30 and 1, and typing goes back to page 1', () => {
    expect(rows()).toHaveLength(30);
    goToPage(2);
    flushSync();
    expect(rows()).toEqual(['s30']);
    type('s3');
    expect(document.querySelector('.pagination-page.active')).toBeNull(); // s3 and s30: one page
    expect(rows()).toEqual(['s3', 's30']);
  });

  it('searches once, 300 ms after the last keystroke, and lists hits under their spec', async () => {
    type('h');
    vi.advanceTimersByTime(200);
    type('hi');
    vi.advanceTimersByTime(299);
    expect(bridge.callsOf('search_content')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(bridge.callsOf('search_content').map((c) => c.args)).toEqual([{ projectPath: '/p', query: 'hi', scope: 'spec' }]);
    expect(rows()).toEqual(['s30']);
    const snippet = document.querySelector('[data-spec="s30"] [data-snippet]')!;
    expect(snippet.textContent).toContain('spec.md:4');
    expect(snippet.querySelectorAll('mark')).toHaveLength(2);
  });

  it('a blank query starts no search', () => {
    type('   ');
    vi.advanceTimersByTime(1000);
    expect(bridge.callsOf('search_content')).toHaveLength(0);
    expect(rows()).toHaveLength(30);
  });

  it('opens a spec, shows "No content available" when its file fails, and closes on a page change', async () => {
    const header = (id: string) => document.querySelector<HTMLElement>(`[data-spec="${id}"] [data-spec-header]`)!;
    header('s0').click();
    await settle();
    expect(document.querySelector('[data-spec="s0"] [data-spec-content] h1')?.textContent).toBe('Title');
    header('s1').click();
    await settle();
    expect(document.querySelector('[data-spec="s0"] [data-spec-viewer]')).toBeNull();
    expect(document.querySelector('[data-spec="s1"] [data-spec-viewer]')?.textContent?.trim()).toBe('No content available');
    goToPage(2);
    flushSync();
    goToPage(1);
    flushSync();
    expect(document.querySelector('[data-spec-viewer]')).toBeNull();
  });

  it('follows the list back to its last page when specs are removed, keeping the open spec', async () => {
    goToPage(2);
    flushSync();
    document.querySelector<HTMLElement>('[data-spec="s30"] [data-spec-header]')!.click();
    await settle();
    // 30 specs left: one page, no page bar, and the open spec still open.
    specs.set(Array.from({ length: 31 }, (_, i) => spec(i)).filter((s) => s.id !== 's0'));
    flushSync();
    expect(rows()).toHaveLength(30);
    expect(document.querySelector('.pagination')).toBeNull();
    expect(document.querySelector('[data-spec="s30"] [data-spec-viewer]')).not.toBeNull();
  });

  it('reads Modified: Unknown for a spec without a time', () => {
    expect(document.querySelector('[data-spec="s0"] [data-modified]')?.textContent).toBe('Modified: Unknown');
  });
});
