import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { HeldCalls, settle } from '$lib/testing/heldCalls';
import { notifications } from '$lib/stores/notifications';
import { currentProject } from '$lib/stores/project';
import type { ChangeInfo } from '$lib/types';
import { ChangeDetail } from './changeDetail.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const ROOT = '/p/openspec/changes';
const change = (id: string): ChangeInfo => ({
  id,
  path: `${ROOT}/${id}`,
  name: id,
  modified: null,
  has_proposal: true,
  has_tasks: true,
  tasks_total: 1,
  tasks_done: 0
});

// A backend that answers file reads and writes only when the test says so,
// in any order; the lists answer at once.
let held: HeldCalls;
let bridge: FakeBridge;
const take = (name: string, key: string) => held.take(name, key);
const answer = (name: string, key: string, value: unknown) => held.answer(name, key, value);
const fail = (name: string, key: string, text: string) => held.fail(name, key, text);

// Answers the reads of one load of a change, in the page's order.
async function answerLoad(id: string, tasks: string) {
  await answer('read_file', `${id}/proposal.md`, `# ${id}`);
  await answer('read_file', `${id}/design.md`, '');
  await answer('read_file', `${id}/tasks.md`, tasks);
  await answer('get_change_deltas', `${id}`, []);
}

const messages = () => get(notifications).map((n) => `${n.kind}: ${n.message}`);

beforeEach(() => {
  vi.useFakeTimers();
  held = new HeldCalls();
  notifications.set([]);
  bridge = new FakeBridge({
    read_file: ({ filePath }) => held.hold('read_file', filePath as string),
    write_file: ({ filePath }) => held.hold('write_file', filePath as string),
    get_change_deltas: ({ changePath }) => held.hold('get_change_deltas', changePath as string),
    list_specs: () => [],
    list_changes: () => [],
    list_archived: () => [],
    read_config_context: () => ''
  });
  setBridge(bridge);
  currentProject.set({ path: '/p', name: 'p', has_openspec: true, specs_count: 0, changes_count: 2, archived_count: 0, frontmatter_updated: false });
});

afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
  currentProject.set(null);
  notifications.set([]);
});

describe('the selected change', () => {
  it('drops answers that arrive after another change was selected', async () => {
    const detail = new ChangeDetail();
    detail.toggle(change('a'));
    await settle();
    detail.toggle(change('b'));
    await settle();
    await answerLoad('b', '- [ ] b task');
    // a's proposal answers last and is not applied to b.
    await answer('read_file', 'a/proposal.md', '# a');
    expect(detail.selectedId).toBe('b');
    expect(detail.proposal).toBe('# b');
    expect(detail.taskLines.map((l) => l.text)).toEqual(['b task']);
    expect(bridge.callsOf('read_file').map((c) => c.args.filePath)).not.toContain(`${ROOT}/a/design.md`);
  });

  it('a reload sent before the latest task change does not overwrite it', async () => {
    const detail = new ChangeDetail();
    detail.toggle(change('a'));
    await settle();
    await answerLoad('a', '- [ ] one\n- [ ] two');
    detail.reload();
    await settle();
    await answer('read_file', 'a/proposal.md', '# a');
    await answer('read_file', 'a/design.md', '');
    // The task list is read; meanwhile the user ticks a task.
    detail.tick(0);
    await answer('read_file', 'a/tasks.md', '- [ ] one\n- [ ] two');
    expect(detail.taskLines.map((l) => l.done)).toEqual([true, false]);
    // The tick's own write goes out whole, and the next reload applies again.
    expect(take('write_file', 'a/tasks.md')).toBeTruthy();
    detail.reload();
    await settle();
    await answerLoad('a', '- [x] one\n- [x] two');
    expect(detail.taskLines.map((l) => l.done)).toEqual([true, true]);
  });

  it('commits an edit only while its line is still a task, and keeps the field through a reload', async () => {
    const detail = new ChangeDetail();
    detail.toggle(change('a'));
    await settle();
    await answerLoad('a', '- [ ] one\n- [ ] two');
    detail.startEdit(detail.taskLines[1]);
    detail.reload();
    await settle();
    await answerLoad('a', '- [ ] one\n- [ ] two, changed on disk');
    expect(detail.editingTask?.id).toBe(1);
    detail.editingTask!.text = 'Write docs';
    detail.reload();
    await settle();
    await answerLoad('a', '- [ ] one\n## now a heading');
    expect(detail.editingTask).toBeNull();
    detail.commitEdit();
    expect(bridge.callsOf('write_file')).toHaveLength(0);
  });

  it('writes every task change whole, with unique ids for lines added in the same millisecond', async () => {
    vi.setSystemTime(5_000_000);
    const detail = new ChangeDetail();
    detail.toggle(change('a'));
    await settle();
    await answerLoad('a', '## Work\r\n- [ ] one\r\n');
    expect(detail.add('  first  ')).toBe(true);
    expect(detail.add('second')).toBe(true);
    expect(detail.add('   ')).toBe(false);
    const ids = detail.taskLines.map((l) => l.id);
    expect(new Set(ids).size).toBe(ids.length);
    detail.remove(1);
    detail.markAll(true);
    const writes = bridge.callsOf('write_file').map((c) => c.args.content);
    expect(writes).toEqual([
      '## Work\r\n- [ ] one\r\n\n- [ ] first',
      '## Work\r\n- [ ] one\r\n\n- [ ] first\n- [ ] second',
      '## Work\r\n\n- [ ] first\n- [ ] second',
      '## Work\r\n\n- [x] first\n- [x] second'
    ]);
    // Each write is followed by a refresh of the lists.
    for (let i = 0; i < writes.length; i++) await answer('write_file', 'a/tasks.md', null);
    expect(bridge.callsOf('list_changes')).toHaveLength(4);
  });
});

describe('the editors', () => {
  it('a failed proposal save keeps the editor with its text; a good one closes it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const detail = new ChangeDetail();
    detail.toggle(change('a'));
    await settle();
    await answerLoad('a', '');
    detail.openEditor('proposal');
    detail.proposalEdit = '# a, edited';
    const first = detail.saveDocument('proposal');
    await fail('write_file', 'a/proposal.md', 'Permission denied (os error 13)');
    await first;
    expect(detail.proposalEdit).toBe('# a, edited');
    expect(detail.proposal).toBe('# a');
    expect(messages()).toEqual(['error: Failed to save proposal']);
    expect(error).toHaveBeenCalledWith('Failed to save proposal:', expect.any(Error));
    const second = detail.saveDocument('proposal');
    await answer('write_file', 'a/proposal.md', null);
    await second;
    expect(detail.proposalEdit).toBeNull();
    expect(detail.proposal).toBe('# a, edited');
    expect(messages()[0]).toBe('success: Proposal saved');
  });

  it('a reload whose design read was sent before a save does not put the old text back', async () => {
    const detail = new ChangeDetail();
    detail.toggle(change('a'));
    await settle();
    await answerLoad('a', '');
    detail.reload();
    await settle();
    await answer('read_file', 'a/proposal.md', '# a');
    // The design is being read again while the user saves a new one.
    detail.openEditor('design');
    detail.designEdit = '# Design, edited';
    const save = detail.saveDocument('design');
    await answer('write_file', 'a/design.md', null);
    await save;
    await answer('read_file', 'a/design.md', '# Design, as it was');
    await answer('read_file', 'a/tasks.md', '');
    expect(detail.design).toBe('# Design, edited');
    // A reload sent after the save applies what it reads.
    detail.reload();
    await settle();
    await answer('read_file', 'a/proposal.md', '# a');
    await answer('read_file', 'a/design.md', '# Design, edited again elsewhere');
    expect(detail.design).toBe('# Design, edited again elsewhere');
  });

  it('a spec written but not read again says "saved" and only logs the read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const detail = new ChangeDetail();
    detail.toggle(change('a'));
    await settle();
    await answer('read_file', 'a/proposal.md', '');
    await answer('read_file', 'a/design.md', '');
    await answer('read_file', 'a/tasks.md', '');
    const delta = { capability: 'auth', path: `${ROOT}/a/specs/auth`, content: '## ADDED Requirements', plan: { added: [], modified: [], removed: [], renamed: [] } };
    await answer('get_change_deltas', 'a', [delta]);
    detail.openSpecEditor();
    detail.specEdit!.text = 'changed';
    const saving = detail.saveSpec();
    await answer('write_file', 'a/specs/auth/spec.md', null);
    await fail('get_change_deltas', 'a', 'gone');
    await saving;
    expect(messages()).toEqual(['success: Spec saved']);
    expect(error).toHaveBeenCalledWith('Failed to reload delta specs:', expect.any(Error));
    expect(detail.specEdit).toBeNull();
  });
});
