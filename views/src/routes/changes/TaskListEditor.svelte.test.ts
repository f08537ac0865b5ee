import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { currentProject } from '$lib/stores/project';
import { ChangeDetail } from './changeDetail.svelte';
import TaskListEditor from './TaskListEditor.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

// The task list on disk: read by every load, replaced by every write.
let tasksOnDisk = '';
let bridge: FakeBridge;
let detail: ChangeDetail;
let mounted: ReturnType<typeof mount> | null = null;

async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

async function open(tasks: string) {
  tasksOnDisk = tasks;
  detail = new ChangeDetail();
  mounted = mount(TaskListEditor, { target: document.body, props: { detail, ask: () => {} } });
  detail.toggle({ id: 'a', path: '/p/openspec/changes/a' });
  await settle();
}

const grip = (text: string) => document.querySelector<HTMLElement>(`[data-drag-handle][aria-label="Move ${text}"]`);

async function press(text: string, key: string) {
  const target = grip(text)!;
  target.focus();
  target.dispatchEvent(new KeyboardEvent('keydown', { key, altKey: true, bubbles: true, cancelable: true }));
  await settle();
}

const writes = () => bridge.callsOf('write_file').map((c) => c.args.content);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge = new FakeBridge({
    read_file: ({ filePath }) => (String(filePath).endsWith('/tasks.md') ? tasksOnDisk : ''),
    write_file: ({ content }) => {
      tasksOnDisk = String(content);
      return null;
    },
    get_change_deltas: () => [],
    list_specs: () => [],
    list_changes: () => [],
    list_archived: () => [],
    read_config_context: () => ''
  });
  setBridge(bridge);
  currentProject.set({ path: '/p', name: 'p', has_openspec: true, specs_count: 0, changes_count: 1, archived_count: 0, frontmatter_updated: false });
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
  currentProject.set(null);
});

describe('moving a task from the keyboard', () => {
  const file = ['## 1. Setup', '- [ ] one', '', '- [ ] two', 'a passing line', '- [x] three'].join('\n');
  const cases: { name: string; text: string; key: string; written: string[] | null; tasks?: string }[] = [
    { name: 'Alt+Down moves past the next shown row, the hidden lines between passed along', text: 'one', key: 'ArrowDown',
      written: ['## 1. Setup', '', '- [ ] two', '- [ ] one', 'a passing line', '- [x] three'] },
    { name: 'Alt+Up moves past the shown row above', text: 'three', key: 'ArrowUp',
      written: ['## 1. Setup', '- [ ] one', '', '- [x] three', '- [ ] two', 'a passing line'] },
    { name: 'a task moves past a heading', text: 'one', key: 'ArrowUp',
      written: ['- [ ] one', '## 1. Setup', '', '- [ ] two', 'a passing line', '- [x] three'] },
    { name: 'the last shown row goes no lower', text: 'three', key: 'ArrowDown', written: null },
    { name: 'a task never trades places with a hidden line alone', text: 'first', key: 'ArrowUp', written: null,
      tasks: '\nnot a task\n- [ ] first\n- [ ] second\n' }
  ];

  for (const c of cases) {
    it(`${c.name}; the moved task's grip keeps the focus through the reload`, async () => {
      await open(c.tasks ?? file);
      await press(c.text, c.key);
      expect(writes()).toEqual(c.written ? [c.written.join('\n')] : []);
      expect(document.activeElement).toBe(grip(c.text));
      // The page reads the change again after the lists were refreshed; the
      // lines are numbered afresh and the rows drawn again.
      detail.reload();
      await settle();
      expect(document.activeElement).toBe(grip(c.text));
    });
  }

  it('names each grip for its task and leaves headings and hidden lines without one', async () => {
    await open('## Work\n- [ ] **Write** `docs`\n\nplain text');
    expect([...document.querySelectorAll('[data-drag-handle]')].map((g) => [g.tagName, g.getAttribute('aria-label')])).toEqual([
      ['BUTTON', 'Move Write docs']
    ]);
  });

  it('lets the focus go once the user moved it elsewhere', async () => {
    await open(file);
    await press('one', 'ArrowDown');
    const box = grip('one')!.closest('[data-task]')!.querySelector<HTMLElement>('[data-task-box]')!;
    box.focus();
    detail.reload();
    await settle();
    expect(document.activeElement).not.toBe(grip('one'));
  });
});
