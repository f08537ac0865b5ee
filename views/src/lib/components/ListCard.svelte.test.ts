import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import FileText from '@lucide/svelte/icons/file-text';
import { currentProject, showInitModal } from '$lib/stores/project';
import { info } from '$lib/testing/projectBackend';
import ListCard from './ListCard.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const project = (hasOpenspec: boolean) => info('/p', hasOpenspec);
const items = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `i${i}` }));
const row = createRawSnippet((item: () => { id: string }) => ({ render: () => `<div data-row>${item().id}</div>` }));

let mounted: ReturnType<typeof mount> | null = null;

function show(list: { id: string }[], currentPage = 1) {
  const onPageChange = vi.fn();
  const props = $state({
    title: 'Items',
    total: list.length,
    countMark: 'data-items-count' as const,
    listMark: 'data-item-list' as const,
    icon: FileText,
    emptyText: 'Nothing here',
    items: list,
    currentPage,
    onPageChange,
    row
  });
  mounted = mount(ListCard, { target: document.body, props });
  flushSync();
  return { props, onPageChange };
}

const empty = () => document.querySelector('[data-empty]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const rows = () => Array.from(document.querySelectorAll('[data-row]')).map((r) => r.textContent);

beforeEach(() => {
  currentProject.set(project(true));
  showInitModal.set(false);
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  currentProject.set(null);
  showInitModal.set(false);
});

describe('ListCard', () => {
  it.each([
    ['no project', null, 3, 'Open a project to get started.'],
    ['no openspec/ before an empty list', project(false), 0, "This project doesn't have an openspec/ directory. Initialize OpenSpec"],
    ['an empty list', project(true), 0, 'Nothing here']
  ])('shows the first empty state that applies: %s', (_label, open, count, text) => {
    currentProject.set(open);
    show(items(count));
    expect(empty()).toBe(text);
    expect(rows()).toEqual([]);
  });

  it('offers the set-up from the empty state of a folder without openspec/', () => {
    currentProject.set(project(false));
    show([]);
    document.querySelector<HTMLButtonElement>('[data-empty] button')!.click();
    expect(get(showInitModal)).toBe(true);
  });

  it('follows a shrinking list to its last page without reporting a page choice', () => {
    const { props, onPageChange } = show(items(31), 2);
    expect(rows()).toEqual(['i30']);
    props.items = items(30);
    flushSync();
    expect(props.currentPage).toBe(1);
    expect(rows()).toHaveLength(30);
    expect(onPageChange).not.toHaveBeenCalled();
    props.items = items(61);
    flushSync();
    document.querySelector<HTMLButtonElement>('[aria-label="Next"]')!.click();
    flushSync();
    expect(props.currentPage).toBe(2);
    expect(onPageChange).toHaveBeenCalledTimes(1);
  });
});
