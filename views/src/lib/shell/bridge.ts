// The one road from the views to the backend. Everything above this folder
// calls `invoke` and `listen` and never learns which door it is behind.

export type Unlisten = () => void;

export interface Bridge {
  // "window" behind the desktop window, "http" behind the loopback door.
  readonly door: 'window' | 'http';
  // Sends one named call and settles with its JSON answer or its error text
  // (as an Error whose message is that text).
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  // Calls the handler with the payload of every event of that name.
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
}

let current: Bridge | null = null;
let factory: (() => Bridge) | null = null;

// Names how the bridge is made the first time a call needs it.
export function setBridgeFactory(make: () => Bridge): void {
  factory = make;
}

// Replaces the bridge (tests install a fake one).
export function setBridge(bridge: Bridge | null): void {
  current = bridge;
}

export function bridge(): Bridge {
  if (!current) {
    if (!factory) throw new Error('No bridge to the backend');
    current = factory();
  }
  return current;
}

// Both settle, never throw: a missing bridge is a failed call.
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(name, args);
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return bridge().listen<T>(event, handler);
}

// The text of a failure, whatever was thrown.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
