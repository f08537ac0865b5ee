import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { locale } from '$lib/i18n';
import { setBridge } from '$lib/shell/bridge';
import { dismiss, notifications } from '$lib/stores/notifications';
import { FakeBridge } from '$lib/testing/fakeBridge';
import type { ProjectInfo, TodoItem } from '$lib/types';
import { loadTodos } from './project';
import { currentProject, todos, todosProject } from './stores/project';
import { addTodo, deleteTodo, memosEditable, reorderTodos, sortedTodos, toggleTodo, updateTodoText } from './memos';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

function project(path: string): ProjectInfo {
  return { path, name: path, has_openspec: true, specs_count: 0, changes_count: 0, archived_count: 0, frontmatter_updated: false };
}

function memo(id: string, text: string, order: number, completed = false): TodoItem {
  return { id, text, completed, created_at: 1, order };
}

let fake: FakeBridge;
let stored: Record<string, TodoItem[] | Error>;

beforeEach(() => {
  stored = { '/a': [memo('a1', 'one', 0), memo('a2', 'two', 1)], '/b': [memo('b1', 'bee', 0)] };
  fake = new FakeBridge({
    get_todos: ({ projectPath }) => {
      const list = stored[projectPath as string];
      if (list instanceof Error) throw list;
      return list ?? [];
    },
    save_todos: () => null
  });
  setBridge(fake);
  currentProject.set(null);
  todos.set([]);
  todosProject.set(null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => setBridge(null));

async function open(path: string) {
  currentProject.set(project(path));
  await loadTodos();
}

const saves = () => fake.callsOf('save_todos').map((c) => ({ path: c.args.projectPath, texts: (c.args.todos as TodoItem[]).map((t) => t.text) }));

describe('memo changes', () => {
  it('add, tick, edit and delete each save the whole list of the open project', async () => {
    await open('/a');
    vi.spyOn(crypto, 'randomUUID').mockReturnValue('00000000-0000-4000-8000-000000000000');
    addTodo('  new  ');
    addTodo('   ');
    expect(get(todos).map((t) => [t.text, t.order])).toEqual([['new', 0], ['one', 1], ['two', 2]]);
    expect(get(todos)[0]).toMatchObject({ id: '00000000-0000-4000-8000-000000000000', completed: false });
    toggleTodo('a1');
    updateTodoText('a2', '  renamed ');
    updateTodoText('a2', '   ');
    deleteTodo('a1');
    expect(saves()).toEqual([
      { path: '/a', texts: ['new', 'one', 'two'] },
      { path: '/a', texts: ['new', 'one', 'two'] },
      { path: '/a', texts: ['new', 'one', 'renamed'] },
      { path: '/a', texts: ['new', 'renamed'] }
    ]);
    expect(get(todos).find((t) => t.id === 'a1')).toBeUndefined();
  });

  it('reorders by display position', async () => {
    await open('/a');
    await reorderTodos([get(todos)[1], get(todos)[0]]);
    expect(get(todos).map((t) => [t.id, t.order])).toEqual([['a2', 0], ['a1', 1]]);
    expect(saves()).toHaveLength(1);
  });

  it('never saves over a list that failed to load', async () => {
    stored['/a'] = new Error('EOF while parsing a value at line 3 column 1');
    await open('/a');
    expect(get(memosEditable)).toBe(false);
    addTodo('would replace the unreadable file');
    toggleTodo('a1');
    await reorderTodos([memo('x', 'x', 0)]);
    expect(get(todos)).toEqual([]);
    expect(saves()).toEqual([]);
  });

  it('never writes one project\'s list into another', async () => {
    await open('/a');
    let answer: (list: TodoItem[]) => void = () => {};
    fake.handlers.get_todos = () => new Promise((resolve) => (answer = resolve));
    currentProject.set(project('/b'));
    const loading = loadTodos();
    // /b is open, its list not yet in: the memos of /a stay unsaved.
    addTodo('typed while /b loads');
    deleteTodo('a1');
    expect(saves()).toEqual([]);
    answer([memo('b1', 'bee', 0)]);
    await loading;
    addTodo('for b');
    expect(saves()).toEqual([{ path: '/b', texts: ['for b', 'bee'] }]);
  });
});

describe('a failed save', () => {
  afterEach(() => {
    notifications.set([]);
    locale.set('en');
  });

  const DISK_FULL = 'No space left on device (os error 28)';
  const errors = () => get(notifications).filter((n) => n.kind === 'error').map((n) => n.message);

  it.each([
    ['en', `Failed to save memos: ${DISK_FULL}`],
    ['zh-TW', `儲存備忘錄失敗: ${DISK_FULL}`]
  ])('shows one notification (%s) while it lasts; the store keeps every change for the next save', async (id, message) => {
    locale.set(id);
    await open('/a');
    let failing = true;
    fake.handlers.save_todos = () => {
      if (failing) throw new Error(DISK_FULL);
      return null;
    };
    addTodo('kept');
    toggleTodo('a1');
    await expect(reorderTodos(sortedTodos(get(todos)).reverse())).rejects.toThrow(DISK_FULL);
    expect(errors()).toEqual([message]);
    expect(get(todos).map((t) => [t.text, t.completed, t.order])).toEqual([['two', false, 0], ['one', true, 1], ['kept', false, 2]]);

    // Once the notification has gone, the next failure shows a new one.
    dismiss(get(notifications)[0].id);
    await expect(reorderTodos(sortedTodos(get(todos)))).rejects.toThrow(DISK_FULL);
    expect(errors()).toEqual([message]);

    failing = false;
    deleteTodo('a2');
    await reorderTodos(sortedTodos(get(todos)));
    expect(saves().at(-2)).toEqual({ path: '/a', texts: ['one', 'kept'] });
    const written = fake.callsOf('save_todos').at(-1)!.args.todos as TodoItem[];
    expect(written.map((t) => [t.text, t.completed])).toEqual([['one', true], ['kept', false]]);
    expect(errors()).toEqual([message]);
  });
});

describe('sortedTodos', () => {
  it('sorts by order and keeps the stored order of equal ones', () => {
    const list = [memo('1', 'x', 0), memo('2', 'y', 0), memo('3', 'z', -1), { ...memo('4', 'w', 0), order: undefined as unknown as number }];
    expect(sortedTodos(list).map((t) => t.id)).toEqual(['3', '1', '2', '4']);
  });
});
