import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDoorBridge } from './door';

interface Sent {
  url: string;
  key: string | null;
  body: unknown;
}

// A stand-in for the HTTP door's /ipc/ endpoint: each call is answered when
// the test releases it.
function fakeServer() {
  const sent: Sent[] = [];
  const pending: ((r: Response) => void)[] = [];
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    sent.push({ url, key: headers['X-Brevora-Key'] ?? null, body: JSON.parse(init.body as string) });
    return new Promise<Response>((resolve) => pending.push(resolve));
  });
  return {
    sent,
    answer(status: number, body: unknown) {
      pending.shift()!(new Response(body === undefined ? '' : JSON.stringify(body), { status }));
    }
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  sessionStorage.clear();
  delete window.__brevora;
  history.replaceState(null, '', '/specs#key=abc123');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the HTTP door transport', () => {
  it('takes the key from the address, keeps it for the tab and clears the address', async () => {
    const server = fakeServer();
    const bridge = createDoorBridge();
    expect(bridge.door).toBe('http');
    expect(location.hash).toBe('');
    expect(location.pathname).toBe('/specs');
    expect(sessionStorage.getItem('brevora-key')).toBe('abc123');
    const answer = bridge.invoke('ping');
    await flush();
    expect(server.sent[0]).toEqual({ url: '/ipc/ping', key: 'abc123', body: {} });
    server.answer(200, 'pong');
    expect(await answer).toBe('pong');

    // A reload has no fragment; the kept key still serves.
    createDoorBridge().invoke('ping');
    await flush();
    expect(server.sent[1].key).toBe('abc123');
  });

  it('sends commands one at a time in order, services beside them', async () => {
    const server = fakeServer();
    const bridge = createDoorBridge();
    const first = bridge.invoke('list_specs', { projectPath: '/p' });
    const second = bridge.invoke('list_changes', { projectPath: '/p' });
    const service = bridge.invoke('plugin:app|version');
    await flush();
    expect(server.sent.map((s) => s.url)).toEqual(['/ipc/plugin:app|version', '/ipc/list_specs']);
    server.answer(200, '1.1.2');
    expect(await service).toBe('1.1.2');
    server.answer(400, 'Permission denied (os error 13)');
    await expect(first).rejects.toThrow('Permission denied (os error 13)');
    await flush();
    expect(server.sent.map((s) => s.url).at(-1)).toBe('/ipc/list_changes');
    server.answer(200, []);
    expect(await second).toEqual([]);
  });

  it('fails a refused call without a body', async () => {
    const server = fakeServer();
    const bridge = createDoorBridge();
    const call = bridge.invoke('ping');
    await flush();
    server.answer(403, undefined);
    await expect(call).rejects.toThrow('ping refused (403)');
  });
});

describe('the window door transport', () => {
  it('uses the injected key and takes events from evaluated calls', async () => {
    const server = fakeServer();
    window.__brevora = { key: 'injected' };
    const bridge = createDoorBridge();
    expect(bridge.door).toBe('window');
    bridge.invoke('ping');
    await flush();
    expect(server.sent[0].key).toBe('injected');

    const seen: unknown[] = [];
    const stop = await bridge.listen('open-project', (p) => seen.push(p));
    window.__brevora!.emit!('open-project', '/x');
    window.__brevora!.emit!('search-db-ready', 'ready');
    stop();
    window.__brevora!.emit!('open-project', '/y');
    expect(seen).toEqual(['/x']);
  });
});

describe('the HTTP door event stream', () => {
  // Stands in for the browser's EventSource; a test fires its events.
  class FakeSource {
    static CLOSED = 2;
    static opened: FakeSource[] = [];
    readyState = 1;
    onerror: (() => void) | null = null;
    handlers = new Map<string, ((e: { data: string }) => void)[]>();
    constructor(public url: string) {
      FakeSource.opened.push(this);
    }
    addEventListener(name: string, handler: (e: { data: string }) => void) {
      this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
    }
    fire(name: string, data: string) {
      for (const h of this.handlers.get(name) ?? []) h({ data });
    }
  }

  beforeEach(() => {
    FakeSource.opened = [];
    vi.stubGlobal('EventSource', FakeSource);
  });

  it('delivers parsed payloads and opens the stream again once it is closed', async () => {
    vi.useFakeTimers();
    const bridge = createDoorBridge();
    const seen: unknown[] = [];
    await bridge.listen('open-project', (p) => seen.push(p));
    await bridge.listen('openspec-changed', (p) => seen.push(p));
    expect(FakeSource.opened).toHaveLength(1);
    expect(FakeSource.opened[0].url).toBe('/events?key=abc123');
    FakeSource.opened[0].fire('open-project', '"/work/p"');
    FakeSource.opened[0].fire('openspec-changed', 'null');

    // The program restarts: the old stream is closed for good.
    FakeSource.opened[0].readyState = FakeSource.CLOSED;
    FakeSource.opened[0].onerror!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeSource.opened).toHaveLength(2);
    FakeSource.opened[1].fire('open-project', '"/work/q"');
    expect(seen).toEqual(['/work/p', null, '/work/q']);
    vi.useRealTimers();
  });
});
