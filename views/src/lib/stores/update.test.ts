import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';

type Progress = { event: string; data?: Record<string, number | null> };

// A shell whose updater offers version 2.0.0 and, when asked to install,
// sends the given progress messages and then settles as told.
function updater(fake: FakeBridge, messages: Progress[], fail?: string) {
  fake.handlers['plugin:updater|check'] = () => ({ id: 7, version: '2.0.0', currentVersion: '1.1.2', date: null, body: null });
  fake.handlers['plugin:updater|download_and_install'] = ({ id }) => {
    for (const m of messages) fake.emit('updater-progress', { id, ...m });
    fake.emit('updater-progress', { id: 99, event: 'Progress', data: { chunkLength: 1_000_000 } });
    if (fail) throw new Error(fail);
    return null;
  };
}

async function load() {
  vi.resetModules();
  const bridge = await import('$lib/shell/bridge');
  bridge.setBridge(fake);
  return import('./update');
}

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
});

afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
});

describe('checkForUpdates', () => {
  it('offers a found update', async () => {
    updater(fake, []);
    const u = await load();
    expect(await u.checkForUpdates()).toBe(true);
    expect(get(u.updateState)).toEqual({ status: 'available', version: '2.0.0', progress: 0, error: null });
    expect(get(u.hasUpdate)).toBe(true);
  });

  it('returns to idle when nothing is offered, also after an error', async () => {
    const u = await load();
    fake.handlers['plugin:updater|check'] = () => {
      throw new Error('network unreachable');
    };
    expect(await u.checkForUpdates()).toBe(false);
    expect(get(u.updateState)).toMatchObject({ status: 'error', error: 'network unreachable' });
    fake.handlers['plugin:updater|check'] = () => null;
    expect(await u.checkForUpdates()).toBe(false);
    expect(get(u.updateState)).toMatchObject({ status: 'idle', error: null });
  });

  it('reports a refused service as an error', async () => {
    const u = await load();
    expect(await u.checkForUpdates()).toBe(false);
    expect(get(u.updateState)).toMatchObject({ status: 'error', error: 'Command plugin:updater|check not found' });
  });
});

describe('downloadAndInstallUpdate', () => {
  it('does nothing unless an update is available', async () => {
    updater(fake, [{ event: 'Finished' }]);
    const u = await load();
    await u.downloadAndInstallUpdate();
    expect(fake.names()).toEqual([]);
    expect(get(u.updateState).status).toBe('idle');
  });

  it('shows rounded progress of its own download only', async () => {
    const seen: number[] = [];
    updater(fake, [
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Finished' }
    ]);
    const u = await load();
    await u.checkForUpdates();
    const stop = u.updateState.subscribe((s) => s.status === 'downloading' && seen.push(s.progress));
    await u.downloadAndInstallUpdate();
    stop();
    expect(seen).toEqual([0, 33, 67, 100]);
    expect(get(u.updateState)).toMatchObject({ status: 'ready', progress: 100 });
    expect(fake.callsOf('plugin:updater|download_and_install')[0].args).toEqual({ id: 7 });
  });

  it('stays at 0 % without a total length until finished', async () => {
    const seen: number[] = [];
    updater(fake, [
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Finished' }
    ]);
    const u = await load();
    await u.checkForUpdates();
    const stop = u.updateState.subscribe((s) => seen.push(s.progress));
    await u.downloadAndInstallUpdate();
    stop();
    expect(new Set(seen)).toEqual(new Set([0, 100]));
  });

  it('ends in error when the installation fails after the download', async () => {
    updater(fake, [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }], 'signature mismatch');
    const u = await load();
    await u.checkForUpdates();
    await u.downloadAndInstallUpdate();
    expect(get(u.updateState)).toMatchObject({ status: 'error', error: 'signature mismatch' });
  });
});

describe('a download whose finished message never comes', () => {
  // The call answers as given, its progress messages stop short of the
  // finished one, and a stray finished message follows its answer; the
  // periodic check then finds a newer version.
  it.each([
    ['answers success', undefined, { status: 'ready', progress: 100, error: null }],
    ['fails', 'disk full', { status: 'error', progress: 50, error: 'disk full' }]
  ])('is settled by the call that %s, and the periodic check goes on', async (_, fail, settled) => {
    vi.useFakeTimers();
    updater(fake, [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 50 } }], fail);
    const install = fake.handlers['plugin:updater|download_and_install'];
    let late = () => {};
    fake.handlers['plugin:updater|download_and_install'] = (args) => {
      late = () => fake.emit('updater-progress', { id: args.id, event: 'Finished' });
      return install(args);
    };
    const u = await load();
    await u.checkForUpdates();
    const stop = u.startPeriodicUpdateCheck();
    await u.downloadAndInstallUpdate();
    expect(get(u.updateState)).toEqual({ version: '2.0.0', ...settled });
    late();
    expect(get(u.updateState)).toEqual({ version: '2.0.0', ...settled });

    fake.handlers['plugin:updater|check'] = () => ({ id: 8, version: '2.0.1', currentVersion: '1.1.2', date: null, body: null });
    await vi.advanceTimersByTimeAsync(u.UPDATE_CHECK_INTERVAL);
    expect(get(u.updateState)).toMatchObject({ status: 'available', version: '2.0.1' });
    stop();
  });
});

describe('startPeriodicUpdateCheck', () => {
  it('checks silently every six hours and offers what it finds, even over "ready"', async () => {
    vi.useFakeTimers();
    updater(fake, [{ event: 'Finished' }]);
    const u = await load();
    await u.checkForUpdates();
    await u.downloadAndInstallUpdate();
    expect(get(u.updateState).status).toBe('ready');
    fake.calls = [];

    const stop = u.startPeriodicUpdateCheck();
    await vi.advanceTimersByTimeAsync(u.UPDATE_CHECK_INTERVAL - 1);
    expect(fake.names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.names()).toEqual(['plugin:updater|check']);
    expect(get(u.updateState).status).toBe('available');

    fake.handlers['plugin:updater|check'] = () => {
      throw new Error('offline');
    };
    await vi.advanceTimersByTimeAsync(u.UPDATE_CHECK_INTERVAL);
    expect(get(u.updateState)).toMatchObject({ status: 'available', error: null });

    stop();
    await vi.advanceTimersByTimeAsync(u.UPDATE_CHECK_INTERVAL * 2);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(2);
  });

  it('leaves a download in progress alone', async () => {
    vi.useFakeTimers();
    let finish: () => void = () => {};
    updater(fake, [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 50 } }]);
    const install = fake.handlers['plugin:updater|download_and_install'];
    fake.handlers['plugin:updater|download_and_install'] = async (args) => {
      install(args);
      await new Promise<void>((resolve) => (finish = resolve));
      fake.emit('updater-progress', { id: args.id, event: 'Finished' });
      return null;
    };
    const u = await load();
    await u.checkForUpdates();
    const stop = u.startPeriodicUpdateCheck();
    const download = u.downloadAndInstallUpdate();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(u.updateState)).toMatchObject({ status: 'downloading', progress: 50 });

    // A check that comes due during the download changes nothing.
    fake.handlers['plugin:updater|check'] = () => ({ id: 8, version: '2.0.1', currentVersion: '1.1.2', date: null, body: null });
    await vi.advanceTimersByTimeAsync(u.UPDATE_CHECK_INTERVAL);
    expect(get(u.updateState)).toMatchObject({ status: 'downloading', version: '2.0.0', progress: 50 });
    finish();
    await download;
    expect(get(u.updateState)).toMatchObject({ status: 'ready', version: '2.0.0' });
    stop();
  });
});
