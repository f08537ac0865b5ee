// A bridge for unit tests: answers calls from handlers given per name,
// records every call and lets a test emit events. Every call is checked
// against the backend's real command table (name and argument keys); a
// mismatch fails the running test even when the caller swallows errors.

import { expect } from 'vitest';
import type { Bridge, Unlisten } from '$lib/shell/bridge';
import { callMismatch } from './backendCommands';

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

export class FakeBridge implements Bridge {
  door: 'window' | 'http' = 'window';
  calls: FakeCall[] = [];
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(public handlers: Record<string, FakeHandler> = {}) {}

  async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
    const call = { name, args: args ?? {} };
    this.calls.push(call);
    expect.soft(callMismatch(call.name, call.args), 'a call the backend would refuse').toBeNull();
    const handler = this.handlers[name];
    if (!handler) throw new Error(`Command ${name} not found`);
    return (await handler(call.args)) as T;
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = handler as (payload: unknown) => void;
    set.add(entry);
    return () => set.delete(entry);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  callsOf(name: string): FakeCall[] {
    return this.calls.filter((c) => c.name === name);
  }
}
