import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { HeldCalls, settle } from '$lib/testing/heldCalls';
import { ChangeLoader } from './changeLoader.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const ROOT = '/p/openspec/changes/archive';
const item = (id: string) => ({ id, path: `${ROOT}/${id}` });

let held: HeldCalls;
let bridge: FakeBridge;

beforeEach(() => {
  held = new HeldCalls();
  bridge = new FakeBridge({
    read_file: ({ filePath }) => held.hold('read_file', filePath as string),
    get_change_deltas: ({ changePath }) => held.hold('get_change_deltas', changePath as string)
  });
  setBridge(bridge);
});

afterEach(() => {
  setBridge(null);
  vi.restoreAllMocks();
});

describe('the expanded change', () => {
  it('loads until the three files have settled; an unreadable one reads as empty, silently', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const loader = new ChangeLoader('proposal');
    loader.toggle(item('a'));
    await settle();
    await held.fail('read_file', 'a/proposal.md', 'No such file or directory (os error 2)');
    await held.answer('read_file', 'a/design.md', '# Design');
    expect(loader.filesLoading).toBe(true);
    await held.fail('read_file', 'a/tasks.md', 'No such file or directory (os error 2)');
    expect(loader.filesLoading).toBe(false);
    expect([loader.proposal, loader.design, loader.tasks]).toEqual(['', '# Design', '']);
    expect(error).not.toHaveBeenCalled();
    expect(loader.deltasLoading).toBe(true);
    await held.fail('get_change_deltas', 'a', 'gone');
    expect(loader.deltasLoading).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to load delta specs:', expect.any(Error));
  });

  it('opens every change on its first tab and drops the answers of the one before', async () => {
    const loader = new ChangeLoader('proposal');
    loader.toggle(item('a'));
    await settle();
    loader.activeTab = 'specs';
    loader.toggle(item('b'));
    expect(loader.activeTab).toBe('proposal');
    await settle();
    await held.answer('read_file', 'a/proposal.md', '# a');
    await held.answer('read_file', 'b/proposal.md', '# b');
    expect(loader.proposal).toBe('# b');
    // a's reads stopped at its first answer.
    expect(bridge.callsOf('read_file').map((c) => c.args.filePath)).not.toContain(`${ROOT}/a/design.md`);
    loader.toggle(item('b'));
    expect([loader.selectedId, loader.proposal, loader.activeTab, loader.filesLoading]).toEqual([null, '', 'proposal', false]);
  });
});
