// Commands whose answers wait until the test gives them, in any order, so a
// test can answer a late read after the page has moved on.

export interface Held {
  name: string;
  key: string;
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export class HeldCalls {
  private held: Held[] = [];

  // A handler's answer for the call of `name` known by `key` (a path, say).
  hold(name: string, key: string): Promise<unknown> {
    return new Promise((resolve, reject) => this.held.push({ name, key, resolve, reject }));
  }

  // Takes the pending call of `name` whose key ends with `key`; throws when
  // there is none.
  take(name: string, key: string): Held {
    const index = this.held.findIndex((h) => h.name === name && h.key.endsWith(key));
    if (index < 0) {
      throw new Error(`no pending ${name} ${key}; pending: ${this.held.map((h) => `${h.name} ${h.key}`).join(', ')}`);
    }
    return this.held.splice(index, 1)[0];
  }

  async answer(name: string, key: string, value: unknown): Promise<void> {
    this.take(name, key).resolve(value);
    await settle();
  }

  async fail(name: string, key: string, text: string): Promise<void> {
    this.take(name, key).reject(new Error(text));
    await settle();
  }
}
