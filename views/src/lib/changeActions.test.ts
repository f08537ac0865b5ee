import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { FakeBridge } from '$lib/testing/fakeBridge';
import { settle } from '$lib/testing/heldCalls';
import { change, info, startProjectBackend, stopProjectBackend } from '$lib/testing/projectBackend';
import * as store from './stores/project';
import { changeAction, type Ask, type ChangeActionName } from './changeActions';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));
vi.mock('$lib/tour', () => ({ startNavTour: vi.fn() }));

let fake: FakeBridge;

beforeEach(() => {
  fake = startProjectBackend();
  store.currentProject.set(info('/a'));
});

afterEach(stopProjectBackend);

const entry = { id: '2024-01-01-add-x', name: 'add-x' };

// Each action: its command and arguments, and the confirmation and failure
// texts the user reads.
const cases: [ChangeActionName, string, Record<string, unknown>, [string, string, string], string][] = [
  [
    'deleteChange',
    'delete_change',
    { projectPath: '/a', changeId: entry.id },
    ['Delete', `Delete "${entry.id}"? This cannot be undone.`, 'danger'],
    'Failed to delete'
  ],
  [
    'deleteArchived',
    'delete_archived',
    { projectPath: '/a', archivedId: entry.id },
    ['Delete', `Delete "${entry.id}"? This cannot be undone.`, 'danger'],
    'Failed to delete'
  ],
  [
    'unarchive',
    'unarchive_change',
    { projectPath: '/a', archivedId: entry.id },
    [
      'Unarchive',
      `Unarchive "${entry.name}"? This will move it back to active changes and restore the specs that were modified.`,
      'default'
    ],
    'Failed to unarchive'
  ]
];

// An Ask that answers as the user would, and records what it was asked.
function answering(confirmed: boolean) {
  return vi.fn<Ask>((_title, _message, _variant, action) => {
    if (confirmed) action();
  });
}

describe.each(cases)('%s', (name, command, args, question, failed) => {
  it('runs the command once confirmed, the lists reload, then the entry is done', async () => {
    fake.handlers[command] = () => (command === 'unarchive_change' ? 'add-x' : null);
    fake.handlers.list_changes = () => [change('reloaded')];
    const ask = answering(true);
    // What the page would see when told the entry is done.
    const seen: { id: string; changes: string[]; busyId: string | null }[] = [];
    const action = changeAction(name, ask, (id) =>
      seen.push({ id, changes: get(store.changes).map((c) => c.id), busyId: get(action.busyId) })
    );
    action.request(entry);
    await settle();
    expect(ask).toHaveBeenCalledExactlyOnceWith(...question, expect.any(Function));
    expect(fake.callsOf(command).map((c) => c.args)).toEqual([args]);
    expect(seen).toEqual([{ id: entry.id, changes: ['reloaded'], busyId: entry.id }]);
    expect(get(action.busyId)).toBeNull();
  });

  it('sends nothing when the user declines', async () => {
    const done = vi.fn();
    changeAction(name, answering(false), done).request(entry);
    await settle();
    expect(fake.calls).toEqual([]);
    expect(done).not.toHaveBeenCalled();
  });

  it('tells a failing command in an alert, and nothing reloads', async () => {
    fake.handlers[command] = () => {
      throw new Error('Permission denied (os error 13)');
    };
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const done = vi.fn();
    const action = changeAction(name, answering(true), done);
    action.request(entry);
    await settle();
    expect(alert).toHaveBeenCalledExactlyOnceWith(`${failed}: Permission denied (os error 13)`);
    expect(fake.names()).toEqual([command]);
    expect(done).not.toHaveBeenCalled();
    expect(get(action.busyId)).toBeNull();
  });
});
