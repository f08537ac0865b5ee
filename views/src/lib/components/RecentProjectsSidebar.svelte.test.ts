import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { currentProject, recentProjects } from '$lib/stores/project';
import RecentProjectsSidebar from './RecentProjectsSidebar.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

// jsdom has no Web Animations; the drawer's transitions end at once here.
if (!Element.prototype.animate) {
  Element.prototype.animate = function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, finished: Promise.resolve() };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
}

let mounted: ReturnType<typeof mount> | null = null;
let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge({
    get_project_info: ({ path }) => ({ path, name: 'p', has_openspec: false, specs_count: 0, changes_count: 0, archived_count: 0, frontmatter_updated: false }),
    get_todos: () => [],
    start_file_watcher: () => null,
    update_recent_project: () => null,
    save_recent_projects: () => null,
    load_recent_projects: () => []
  });
  setBridge(fake);
  recentProjects.set([{ path: '/work/p', name: null, starred: false, last_opened_at: '2026-01-01T00:00:00.000Z' }]);
  mounted = mount(RecentProjectsSidebar, { target: document.body, props: { show: true } });
  flushSync();
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
  recentProjects.set([]);
  currentProject.set(null);
});

const row = () => document.querySelector<HTMLElement>('[data-recent-path="/work/p"]')!;

function press(target: HTMLElement, key: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

describe('a recent-projects row', () => {
  it.each([
    ['Enter', 'Enter'],
    ['Space', ' ']
  ])('%s on the focused row opens its project and takes the key from the page', async (_name, key) => {
    row().focus();
    const event = press(row(), key);
    expect(event.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(fake.callsOf('get_project_info').map((c) => c.args.path)).toEqual(['/work/p']));
  });

  it.each([
    ['another key on the row', () => press(row(), 'a')],
    ['Enter on its star', () => press(row().querySelector<HTMLElement>('.drawer-star')!, 'Enter')],
    ['Space on its remove button', () => press(row().querySelector<HTMLElement>('.drawer-remove')!, ' ')]
  ])('%s opens nothing', async (_name, act) => {
    expect(act().defaultPrevented).toBe(false);
    // A press that does open comes after; had the first one opened, its call
    // would stand before this one's.
    press(row(), 'Enter');
    await vi.waitFor(() => expect(fake.names()).toContain('start_file_watcher'));
    expect(fake.callsOf('get_project_info')).toHaveLength(1);
  });

  it('names its close button in the current language', () => {
    expect(document.querySelector('[data-drawer-close]')!.getAttribute('aria-label')).toBe('Close');
  });
});

describe('the focus in the drawer after a row changes', () => {
  const paths = ['/work/a', '/work/b', '/work/c'];
  const control = (path: string, kind: string) =>
    document.querySelector<HTMLElement>(`[data-recent-path="${path}"] .drawer-${kind}`)!;

  beforeEach(() => {
    recentProjects.set(paths.map((path, i) => ({ path, name: null, starred: false, last_opened_at: `2026-01-0${3 - i}T00:00:00.000Z` })));
    flushSync();
  });

  it.each([
    ['a row removed: on the Remove of the row after it', '/work/b', 'remove', '[data-recent-path="/work/c"] .drawer-remove'],
    ['the last row removed: on the Remove of the row before it', '/work/c', 'remove', '[data-recent-path="/work/b"] .drawer-remove'],
    ['a row starred, moved to the top: on its star', '/work/c', 'star', '[data-recent-path="/work/c"] .drawer-star']
  ])('%s', async (_name, path, kind, want) => {
    control(path, kind).focus();
    control(path, kind).click();
    flushSync();
    await vi.waitFor(() => expect(document.activeElement).toBe(document.querySelector(want)));
  });
});
