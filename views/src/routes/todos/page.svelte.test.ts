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

describe('moving a memo from the keyboard', () => {
  type Stored = { id: string; text: string; completed: boolean; created_at: number; order: number };
  const memo = (id: string, text: string, completed = false): Stored => ({ id, text, completed, created_at: 1, order: 0 });
  const stored = (list: Stored[]) => list.map((m, order) => ({ ...m, order }));

  async function showList(list: Stored[]) {
    show(() => stored(list));
    await vi.waitFor(() => expect(document.querySelectorAll('[data-memo]')).toHaveLength(list.length));
    flushSync();
  }

  const grip = (id: string) => document.querySelector<HTMLElement>(`[data-memo="${id}"] [data-memo-grip]`)!;

  async function press(id: string, key: string, modifiers: KeyboardEventInit = { altKey: true }) {
    grip(id).focus();
    grip(id).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers }));
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }

  const savedTexts = () => fake.callsOf('save_todos').map((c) => (c.args.todos as Stored[]).map((m) => `${m.order}:${m.text}`));

  const cases: { name: string; list: Stored[]; id: string; key: string; saved: string[][]; reloads?: boolean }[] = [
    { name: 'Alt+Down moves past the next row', list: [memo('a', 'one'), memo('b', 'two'), memo('c', 'three')], id: 'a', key: 'ArrowDown',
      saved: [['0:two', '1:one', '2:three']] },
    { name: 'Alt+Up moves past the row above', list: [memo('a', 'one'), memo('b', 'two'), memo('c', 'three')], id: 'c', key: 'ArrowUp',
      saved: [['0:one', '1:three', '2:two']] },
    { name: 'a sub-item renumbers its group, as a drop would', list: [memo('m', '1. Main'), memo('x', '1.1. x'), memo('y', '1.2. y')], id: 'x', key: 'ArrowDown',
      saved: [['0:1. Main', '1:1.1. y', '2:1.2. x']] },
    { name: 'a memo passes a main item', list: [memo('m', '1. Main'), memo('n', '2. Next'), memo('x', '1.1. x')], id: 'x', key: 'ArrowUp',
      saved: [['0:1. Main', '1:1.1. x', '2:2. Next']] },
    { name: 'the first row goes no higher', list: [memo('a', 'one'), memo('b', 'two')], id: 'a', key: 'ArrowUp', saved: [] },
    { name: 'the last row goes no lower', list: [memo('a', 'one'), memo('b', 'two')], id: 'b', key: 'ArrowDown', saved: [] },
    { name: 'a move past a done memo is refused and the list reloads', list: [memo('a', 'one'), memo('b', 'two', true)], id: 'a', key: 'ArrowDown',
      saved: [], reloads: true }
  ];

  for (const c of cases) {
    it(`${c.name}, the moved memo's grip keeping the focus`, async () => {
      await showList(c.list);
      await press(c.id, c.key);
      expect(savedTexts()).toEqual(c.saved);
      expect(fake.callsOf('get_todos')).toHaveLength(c.reloads ? 2 : 1);
      expect(document.activeElement).toBe(grip(c.id));
    });
  }

  it('moves on Alt+Up and Alt+Down alone, not on a plain arrow or one with a further modifier', async () => {
    await showList([memo('a', 'one'), memo('b', 'two')]);
    await press('a', 'ArrowDown', {});
    await press('a', 'ArrowDown', { altKey: true, shiftKey: true });
    await press('a', 'ArrowDown', { altKey: true, ctrlKey: true });
    await press('a', 'ArrowRight');
    expect(savedTexts()).toEqual([]);
    await press('a', 'ArrowDown');
    expect(savedTexts()).toEqual([['0:two', '1:one']]);
  });

  it('offers a grip button named for the memo to every memo but main items', async () => {
    await showList([memo('m', '1. Main'), memo('x', '1.1. **Buy** `milk`')]);
    const movable = grip('x');
    expect(movable.tagName).toBe('BUTTON');
    expect(movable.getAttribute('aria-label')).toBe('Move 1.1. Buy milk');
    expect(movable.tabIndex).toBe(0);
    const main = grip('m');
    expect(main.tagName).toBe('SPAN');
    expect(main.tabIndex).toBe(-1);
    expect(main.getAttribute('aria-hidden')).toBe('true');
  });
});
