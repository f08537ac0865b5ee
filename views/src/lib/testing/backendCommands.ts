// The backend's real command table, for checking what the views send: each
// command's payload keys and whether the call needs them. Read from the
// program build/tests/shell/brevora_command_table of the C++ tree (or the one
// in BREVORA_COMMAND_TABLE), so the C++ tree must be built first.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export interface BackendArg {
  key: string;
  required: boolean;
}

let table: Record<string, BackendArg[]> | null = null;

export function backendCommands(): Record<string, BackendArg[]> {
  if (table) return table;
  const here = dirname(fileURLToPath(import.meta.url));
  const program = process.env.BREVORA_COMMAND_TABLE ?? resolve(here, '../../../../build/tests/shell/brevora_command_table');
  if (!existsSync(program)) {
    throw new Error(`${program} is missing: build the C++ tree first (make build), the views' tests check their calls against it`);
  }
  table = JSON.parse(execFileSync(program, { encoding: 'utf8' })) as Record<string, BackendArg[]>;
  return table;
}

// What is wrong with a call of `name` with `args` by the backend's table, or
// null. Shell services ("plugin:...") have their own allow-list.
export function callMismatch(name: string, args: Record<string, unknown>): string | null {
  if (name.startsWith('plugin:')) return null;
  const row = backendCommands()[name];
  if (!row) return `the views send ${name}, which the backend does not have`;
  const keys = new Set(row.map((a) => a.key));
  const unknown = Object.keys(args).filter((k) => !keys.has(k));
  const missing = row.filter((a) => a.required && (args[a.key] === undefined || args[a.key] === null)).map((a) => a.key);
  if (!unknown.length && !missing.length) return null;
  return `${name}: ${unknown.length ? `keys the backend does not read: ${unknown.join(', ')}` : ''}${
    unknown.length && missing.length ? '; ' : ''
  }${missing.length ? `keys it needs: ${missing.join(', ')}` : ''}`;
}
