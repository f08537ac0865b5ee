// The transport of both doors: same-origin POST /ipc/<name> carrying the
// launch key. Commands go one at a time in order; shell services ("plugin:")
// skip that queue. Events come from the window's evaluated calls or, behind
// the HTTP door, from the /events stream.

import type { Bridge, Unlisten } from './bridge';

const KEY_HEADER = 'X-Brevora-Key';
const KEY_STORAGE = 'brevora-key';
const RECONNECT_MS = 1000;

type Handler = (payload: unknown) => void;

function storage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

// The HTTP door hands the key in the address fragment "#key=..."; it is kept
// for the tab's life and taken out of the address bar.
function takeKeyFromAddress(): string | null {
  const match = /^#key=([^&]*)/.exec(window.location.hash);
  if (match) {
    const key = decodeURIComponent(match[1]);
    storage()?.setItem(KEY_STORAGE, key);
    const clean = window.location.pathname + window.location.search;
    window.history.replaceState(window.history.state, '', clean);
    return key;
  }
  return storage()?.getItem(KEY_STORAGE) ?? null;
}

async function send<T>(key: string | null, name: string, args: Record<string, unknown> | undefined): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (key) headers[KEY_HEADER] = key;
  const response = await fetch(`/ipc/${name}`, {
    method: 'POST',
    headers,
    body: JSON.stringify(args ?? {}),
    credentials: 'same-origin'
  });
  const text = await response.text();
  let value: unknown = null;
  if (text) {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (response.ok) return value as T;
  if (response.status === 400) throw new Error(typeof value === 'string' ? value : JSON.stringify(value));
  throw new Error(`${name} refused (${response.status})`);
}

export function createDoorBridge(): Bridge {
  const injected = window.__brevora?.key;
  const door = injected ? 'window' : 'http';
  const key = injected ?? takeKeyFromAddress();
  const listeners = new Map<string, Set<Handler>>();
  let queue: Promise<unknown> = Promise.resolve();
  let stream: EventSource | null = null;

  function deliver(name: string, payload: unknown) {
    for (const handler of listeners.get(name) ?? []) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`Handler of ${name} failed:`, error);
      }
    }
  }

  function watchStreamEvent(source: EventSource, name: string) {
    source.addEventListener(name, (event) => {
      const data = (event as MessageEvent).data;
      let payload: unknown = null;
      try {
        payload = data === '' ? null : JSON.parse(data);
      } catch {
        payload = data;
      }
      deliver(name, payload);
    });
  }

  // The stream reconnects by itself after a dropped connection; a refused
  // or closed one (for instance while the program restarts) is opened again.
  function connect() {
    const source = new EventSource(`/events?key=${encodeURIComponent(key ?? '')}`);
    stream = source;
    for (const name of listeners.keys()) watchStreamEvent(source, name);
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED && stream === source) {
        stream = null;
        setTimeout(connect, RECONNECT_MS);
      }
    };
  }

  if (door === 'window') {
    window.__brevora = { ...window.__brevora, emit: deliver };
  }

  return {
    door,
    invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
      if (name.startsWith('plugin:')) return send<T>(key, name, args);
      const result = queue.then(() => send<T>(key, name, args));
      queue = result.catch(() => undefined);
      return result;
    },
    async listen<T>(name: string, handler: (payload: T) => void): Promise<Unlisten> {
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
        if (stream) watchStreamEvent(stream, name);
      }
      const entry = handler as Handler;
      set.add(entry);
      if (door === 'http' && !stream) connect();
      return () => {
        set.delete(entry);
      };
    }
  };
}
