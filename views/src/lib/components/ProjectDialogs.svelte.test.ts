import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { notifications } from '$lib/stores/notifications';
import { initSelection } from '$lib/initTools';
import { sortRecentProjects } from '$lib/recentProjects';
import InitOpenspecDialog from './InitOpenspecDialog.svelte';
import MigrateDialog from './MigrateDialog.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

let mounted: ReturnType<typeof mount>[] = [];

afterEach(() => {
  for (const m of mounted) unmount(m);
  mounted = [];
  setBridge(null);
  notifications.set([]);
});

const toolBox = (id: string) => document.querySelector<HTMLInputElement>(`[data-tool="${id}"] input`)!;
const button = (text: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent?.trim() === text)!;

describe('InitOpenspecDialog', () => {
  beforeEach(() => initSelection.set(['claude']));

  function show() {
    const onConfirm = vi.fn();
    const props = $state({ show: true, onConfirm });
    mounted.push(mount(InitOpenspecDialog, { target: document.body, props }));
    flushSync();
    return { props, onConfirm };
  }

  it('lists the seven recommended and fourteen other tools, claude chosen', () => {
    show();
    expect(document.querySelectorAll('[data-tool]')).toHaveLength(21);
    expect(Array.from(document.querySelectorAll<HTMLInputElement>('[data-tool] input')).filter((b) => b.checked).length).toBe(1);
    expect(toolBox('claude').checked).toBe(true);
  });

  it('keeps the order of choosing, disables Initialize without a tool, and keeps the choice when reopened', () => {
    const { props, onConfirm } = show();
    toolBox('claude').click();
    flushSync();
    expect(button('Initialize').disabled).toBe(true);
    toolBox('cursor').click();
    toolBox('claude').click();
    flushSync();
    props.show = false;
    flushSync();
    props.show = true;
    flushSync();
    expect(toolBox('cursor').checked && toolBox('claude').checked).toBe(true);
    button('Initialize').click();
    flushSync();
    expect(onConfirm).toHaveBeenCalledWith(['cursor', 'claude']);
    expect(props.show).toBe(false);
  });

  it('Cancel, Escape and the backdrop close without confirming', () => {
    const { props, onConfirm } = show();
    const closers = [
      () => button('Cancel').click(),
      () => document.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
      () => document.querySelector<HTMLElement>('[role="dialog"]')!.click()
    ];
    for (const close of closers) {
      props.show = true;
      flushSync();
      close();
      flushSync();
      expect(props.show).toBe(false);
    }
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

describe('MigrateDialog', () => {
  function show(bridge: FakeBridge, tools: string[] = []) {
    setBridge(bridge);
    const onComplete = vi.fn();
    const props = $state({ show: true, projectPath: '/p', tools, onComplete });
    mounted.push(mount(MigrateDialog, { target: document.body, props }));
    flushSync();
    return { props, onComplete };
  }

  it('upgrades with the installed tools, closes and reports success', async () => {
    const bridge = new FakeBridge({ migrate_to_opsx: () => null });
    const { props, onComplete } = show(bridge, []);
    button('Upgrade Now').click();
    await vi.waitFor(() => expect(props.show).toBe(false));
    expect(bridge.callsOf('migrate_to_opsx')[0].args).toEqual({ projectPath: '/p', tools: [] });
    expect(onComplete).toHaveBeenCalled();
    expect(get(notifications).map((n) => [n.kind, n.message])).toEqual([['success', 'Upgrade complete']]);
  });

  it('cannot be closed while upgrading and shows the failure text after', async () => {
    let fail: (error: Error) => void = () => {};
    const bridge = new FakeBridge({ migrate_to_opsx: () => new Promise((_, reject) => (fail = reject)) });
    const { props } = show(bridge, ['claude']);
    button('Upgrade Now').click();
    await tick();
    flushSync();
    expect(button('Upgrading...').disabled).toBe(true);
    expect(button('Later').disabled).toBe(true);
    expect(document.querySelector('[data-modal-close]')).toBeNull();
    document.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.querySelector<HTMLElement>('[role="dialog"]')!.click();
    flushSync();
    expect(props.show).toBe(true);
    fail(new Error('Permission denied (os error 13)'));
    await vi.waitFor(() => expect(document.querySelector('[data-migrate-error]')?.textContent).toBe('Permission denied (os error 13)'));
    expect(props.show).toBe(true);
    expect(get(notifications).map((n) => [n.kind, n.message])).toEqual([['error', 'Upgrade failed']]);
    button('Later').click();
    flushSync();
    expect(props.show).toBe(false);
  });
});

describe('sortRecentProjects', () => {
  it('puts a starred project opened a month ago above one opened a minute ago', () => {
    const list = [
      { path: '/new', name: null, starred: false, last_opened_at: '2026-01-10T11:59:00.000Z' },
      { path: '/old-star', name: null, starred: true, last_opened_at: '2025-12-10T12:00:00.000Z' },
      { path: '/older', name: null, starred: false, last_opened_at: '2026-01-01T00:00:00.000Z' },
      { path: '/new-star', name: null, starred: true, last_opened_at: '2026-01-09T00:00:00.000Z' }
    ];
    expect(sortRecentProjects(list).map((p) => p.path)).toEqual(['/new-star', '/old-star', '/new', '/older']);
  });
});
