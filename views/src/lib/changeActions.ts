// The delete and unarchive actions of the change and archive lists. Each asks
// the user first, runs on one entry at a time and tells a failure in an
// alert. The command wrappers reload the project's lists after a success;
// `done` is then told the entry's id, and after a failure nothing is.

import { get, writable, type Readable } from 'svelte/store';
import { deleteArchived, deleteChange, unarchiveChange } from '$lib/api';
import { t } from '$lib/i18n';
import { errorText } from '$lib/shell';

export type Ask = (title: string, message: string, variant: 'default' | 'danger', action: () => void) => void;

export interface Entry {
  id: string;
  name: string;
}

export interface ChangeAction {
  // The id of the entry the action runs on, or null.
  busyId: Readable<string | null>;
  // Asks, and runs on `entry` once the user confirms; does nothing while the
  // action runs.
  request(entry: Entry): void;
}

interface ActionKind {
  command: (id: string) => Promise<unknown>;
  title: string;
  confirm: string;
  failed: string;
  variant: 'default' | 'danger';
  // What the confirmation calls the entry.
  shownName: (entry: Entry) => string;
}

const KINDS = {
  deleteChange: {
    command: deleteChange,
    title: 'changes.delete',
    confirm: 'changes.deleteConfirm',
    failed: 'changes.deleteFailed',
    variant: 'danger',
    shownName: (entry) => entry.id
  },
  deleteArchived: {
    command: deleteArchived,
    title: 'archived.delete',
    confirm: 'archived.deleteConfirm',
    failed: 'archived.deleteFailed',
    variant: 'danger',
    shownName: (entry) => entry.id
  },
  unarchive: {
    command: unarchiveChange,
    title: 'archived.unarchive',
    confirm: 'archived.unarchiveConfirm',
    failed: 'archived.unarchiveFailed',
    variant: 'default',
    shownName: (entry) => entry.name
  }
} satisfies Record<string, ActionKind>;

export type ChangeActionName = keyof typeof KINDS;

export function changeAction(name: ChangeActionName, ask: Ask, done: (id: string) => void): ChangeAction {
  const kind: ActionKind = KINDS[name];
  const busyId = writable<string | null>(null);

  async function run(id: string) {
    if (get(busyId) !== null) return;
    busyId.set(id);
    try {
      await kind.command(id);
      done(id);
    } catch (error) {
      window.alert(`${get(t)(kind.failed)}: ${errorText(error)}`);
    } finally {
      busyId.set(null);
    }
  }

  return {
    busyId,
    request(entry) {
      if (get(busyId) !== null) return;
      const tr = get(t);
      ask(tr(kind.title), tr(kind.confirm, { name: kind.shownName(entry) }), kind.variant, () => void run(entry.id));
    }
  };
}
