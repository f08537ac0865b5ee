import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { notifications } from '$lib/stores/notifications';
import { updateState } from '$lib/stores/update';
import UpdateCard from './UpdateCard.svelte';

let mounted: ReturnType<typeof mount> | null = null;
let fake: FakeBridge;

// What the shell's updater answers to the next checks, in turn.
function answers(...list: (null | 'offer' | Error)[]) {
  fake.handlers['plugin:updater|check'] = () => {
    const next = list.shift() ?? null;
    if (next instanceof Error) throw next;
    return next === 'offer' ? { id: 1, version: '2.0.0', currentVersion: '1.1.2', date: null, body: null } : null;
  };
}

async function press(selector: string) {
  document.querySelector<HTMLButtonElement>(selector)!.click();
  await vi.waitFor(() => expect(get(updateState).status).not.toBe('checking'));
  flushSync();
}

const toasts = () => get(notifications).map((n) => `${n.kind}: ${n.message}`);

beforeEach(() => {
  fake = new FakeBridge();
  setBridge(fake);
  updateState.set({ status: 'idle', version: null, progress: 0, error: null });
  notifications.set([]);
  mounted = mount(UpdateCard, { target: document.body, props: { version: '1.1.2' } });
  flushSync();
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
});

describe('the update card', () => {
  it('says "You\'re up to date" only after a check from the idle card', async () => {
    expect(document.querySelector('[data-update-version]')?.textContent).toBe('Current version: 1.1.2');
    answers(null, new Error('Could not resolve host'), null);
    await press('[data-update-check]');
    expect(toasts()).toEqual(["success: You're up to date"]);

    await press('[data-update-check]');
    expect(document.querySelector('[data-update-error]')?.textContent).toBe('Update check failed');
    expect(document.querySelector('[data-update-error-text]')?.textContent).toBe('Could not resolve host');
    expect(toasts()).toHaveLength(1);

    // From the error card a check that finds nothing returns to idle silently.
    await press('[data-update-check]');
    expect(get(updateState).status).toBe('idle');
    expect(toasts()).toHaveLength(1);
  });

  it('shows a found update with its version and no notification', async () => {
    answers('offer');
    await press('[data-update-check]');
    expect(document.querySelector('[data-update-offer]')?.textContent).toBe('New version available: 2.0.0');
    expect(toasts()).toEqual([]);
  });

  it('draws the progress while downloading and the restart when ready', () => {
    updateState.set({ status: 'downloading', version: '2.0.0', progress: 33, error: null });
    flushSync();
    expect(document.querySelector('[data-update-downloading]')?.textContent).toBe('Downloading... 33%');
    expect(document.querySelector<HTMLElement>('[data-update-progress] > div')?.style.width).toBe('33%');
    updateState.set({ status: 'ready', version: '2.0.0', progress: 100, error: null });
    flushSync();
    fake.handlers['plugin:process|restart'] = () => null;
    document.querySelector<HTMLButtonElement>('[data-update-restart]')!.click();
    expect(fake.names()).toEqual(['plugin:process|restart']);
  });
});
