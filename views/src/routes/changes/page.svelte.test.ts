import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { notifications } from '$lib/stores/notifications';
import { changes, currentProject, searchResults } from '$lib/stores/project';
import type { ArchivePreview, ChangeInfo } from '$lib/types';
import ChangesPage from './+page.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const ROOT = '/p/openspec/changes';
const change = (id: string, extra: Partial<ChangeInfo> = {}): ChangeInfo => ({
  id,
  path: `${ROOT}/${id}`,
  name: id,
  modified: null,
  has_proposal: true,
  has_tasks: false,
  tasks_total: 0,
  tasks_done: 0,
  ...extra
});
const preview = (id: string, incomplete: number): ArchivePreview => ({
  change_id: id,
  spec_updates: [],
  incomplete_tasks: incomplete,
  warnings: [],
  has_delta_specs: false
});

let mounted: ReturnType<typeof mount> | null = null;
let bridge: FakeBridge;
const previews = new Map<string, (value: ArchivePreview) => void>();

async function settle() {
  for (let i = 0; i < 8; i++) {
    await tick();
    await Promise.resolve();
  }
  flushSync();
}

const row = (id: string) => document.querySelector(`[data-change="${id}"]`)!;
const click = (selector: string, within: ParentNode = document) => {
  within.querySelector<HTMLElement>(selector)!.click();
  flushSync();
};

beforeEach(() => {
  previews.clear();
  notifications.set([]);
  bridge = new FakeBridge({
    preview_archive: ({ changeId }) => new Promise((resolve) => previews.set(changeId as string, resolve)),
    validate_change_cmd: ({ changeId }) =>
      changeId === 'bad' ? { is_valid: false, errors: ['a', 'b'], warnings: [] } : { is_valid: true, errors: [], warnings: ['w'] },
    read_file: () => '',
    get_change_deltas: () => []
  });
  setBridge(bridge);
  currentProject.set({ path: '/p', name: 'p', has_openspec: true, specs_count: 0, changes_count: 3, archived_count: 0, frontmatter_updated: false });
  changes.set([change('a', { has_tasks: true, tasks_total: 0 }), change('b'), change('bad', { has_tasks: true, tasks_total: 4, tasks_done: 3 })]);
  searchResults.set([]);
  mounted = mount(ChangesPage, { target: document.body });
  flushSync();
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
  currentProject.set(null);
  changes.set([]);
  notifications.set([]);
});

describe('the changes page', () => {
  it('shows no task count for a task list without tasks, and "3/4 tasks" otherwise', () => {
    expect(row('a').querySelector('[data-change-meta]')!.textContent!.trim()).toBe('Unknown');
    expect(row('bad').querySelector('[data-change-meta]')!.textContent).toMatch(/^Unknown\s•\s3\/4 tasks$/);
    expect(row('bad').querySelector('[data-percent]')!.textContent).toBe('75%');
  });

  it('drops a preview that answers after the dialog moved on to another change', async () => {
    click('[data-archive]', row('a'));
    await settle();
    click('[data-archive-dialog] .btn-outline');
    click('[data-archive]', row('b'));
    await settle();
    previews.get('b')!(preview('b', 0));
    await settle();
    previews.get('a')!(preview('a', 5));
    await settle();
    expect(document.querySelector('[data-archive-dialog]')).not.toBeNull();
    expect(document.querySelector('[data-incomplete-notice]')).toBeNull();
    expect(document.querySelector('[data-no-delta-specs]')).not.toBeNull();
  });

  it('reports a validation by its error count, warnings alone passing', async () => {
    click('[data-validate]', row('bad'));
    await settle();
    click('[data-validate]', row('b'));
    await settle();
    expect(get(notifications).map((n) => `${n.kind}: ${n.message}`)).toEqual([
      'success: Validation Passed',
      'error: Validation Failed（2 Errors）'
    ]);
  });

  it('a click on a row button never toggles the row', async () => {
    click('[data-validate]', row('b'));
    await settle();
    expect(row('b').querySelector('[data-tab-bar]')).toBeNull();
    click('[data-change-header]', row('b'));
    await settle();
    expect(row('b').querySelector('[data-tab="tasks"].tab-active')).not.toBeNull();
  });
});
