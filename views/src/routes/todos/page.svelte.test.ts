import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { currentProject, todos, todosProject } from '$lib/stores/project';
import Page from './+page.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

let mounted: ReturnType<typeof mount> | null = null;
let fake: FakeBridge;

function show(getTodos: () => unknown) {
  fake = new FakeBridge({ get_todos: getTodos, save_todos: () => null });
  setBridge(fake);
  currentProject.set({ path: '/p', name: 'p', has_openspec: true, specs_count: 0, changes_count: 0, archived_count: 0, frontmatter_updated: false });
  mounted = mount(Page, { target: document.body });
}

const controls = () =>
  [...document.querySelectorAll<HTMLInputElement | HTMLButtonElement>('[data-memo-input], [data-memo-check], [data-memo-edit-button], [data-memo-delete]')];

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
  currentProject.set(null);
  todos.set([]);
  todosProject.set(null);
});

describe('the memo page', () => {
  it('offers no change while the list has not loaded', async () => {
    show(() => {
      throw new Error('trailing characters at line 2 column 1');
    });
    await vi.waitFor(() => expect(fake.callsOf('get_todos')).toHaveLength(1));
    flushSync();
    expect(controls().length).toBeGreaterThan(0);
    expect(controls().every((c) => c.disabled)).toBe(true);
  });

  it('shows the loaded list sorted by order, with the counts and rendered text', async () => {
    show(() => [
      { id: 'b', text: '**second**', completed: true, created_at: 1, order: 1 },
      { id: 'a', text: '1. First', completed: false, created_at: 1, order: 0 }
    ]);
    await vi.waitFor(() => expect(document.querySelectorAll('[data-memo]')).toHaveLength(2));
    flushSync();
    expect([...document.querySelectorAll('[data-memo]')].map((r) => r.getAttribute('data-memo'))).toEqual(['a', 'b']);
    expect(document.querySelector('[data-memo="b"] strong')?.textContent).toBe('second');
    expect(document.querySelector('[data-memo="a"]')?.hasAttribute('data-main-item')).toBe(true);
    expect(document.querySelector('[data-memo-count]')?.textContent).toBe('1/2');
    expect(controls().every((c) => !c.disabled)).toBe(true);
  });
});
