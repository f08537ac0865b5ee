// Set-up of the project copy and the program's search path for the page
// suites, done between starting the program and loading the page (the
// first-argument project opens only when the page asks for it).

import { chmodSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

// A skill folder of the newer layout, so the upgrade dialog stays closed.
export function markUpgraded(projectPath) {
  mkdirSync(join(projectPath, '.claude/skills/openspec-propose'), { recursive: true });
}

// An `openspec` on the program's search path that reports the given version.
export function fakeOpenspec(app, version) {
  const file = join(dirname(app.home), 'bin', 'openspec');
  writeFileSync(file, `#!/bin/sh\necho "${version}"\n`);
  chmodSync(file, 0o755);
}

export function setAge(path, days) {
  const when = new Date(Date.now() - days * 86_400_000 - 3_600_000);
  utimesSync(path, when, when);
}

export function writeTodos(projectPath, todos) {
  mkdirSync(join(projectPath, '.brevora'), { recursive: true });
  writeFileSync(join(projectPath, '.brevora/todos.json'), JSON.stringify({ todos }));
}

export function specFile(projectPath, capability) {
  return join(projectPath, 'openspec/specs', capability, 'spec.md');
}

// Puts a block of text right under the first requirement heading of a spec.
export function addUnderFirstRequirement(projectPath, capability, block) {
  const file = specFile(projectPath, capability);
  const lines = readFileSync(file, 'utf8').split('\n');
  const at = lines.findIndex((line) => line.startsWith('### Requirement:'));
  lines.splice(at + 1, 0, block);
  writeFileSync(file, lines.join('\n'));
}

export function writeSpec(projectPath, capability, text) {
  const file = specFile(projectPath, capability);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

// Every request the page sends to a command, by name.
export function recordCalls(page) {
  const calls = [];
  page.on('request', (request) => {
    const match = /\/ipc\/([^/?]+)$/.exec(new URL(request.url()).pathname);
    if (match) calls.push({ name: match[1], at: Date.now(), body: request.postData() });
  });
  return calls;
}
