// The project of the changes and archive suites: the sample copy with enough
// extra changes that the list has two pages, one change whose files the
// suites know by heart, a code file, all committed to git before the page
// opens the project (its starting-commit markers are taken from HEAD then).

import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

export const KNOWN = 'add-e2e-greeting';
export const NO_TASKS = 'zz-filler-notes';
export const FILLERS = Array.from({ length: 9 }, (_, i) => `zz-filler-${String(i + 1).padStart(2, '0')}`);
export const CODE_FILE = 'src/greeting.ts';

export const KNOWN_TASKS = '## 1. Work\n- [ ] 1.1 Write the greeting\n- [x] 1.2 Plan the greeting\n';
export const KNOWN_DELTA = `# telemetry Delta Specification

## ADDED Requirements

### Requirement: Greeting banner

The system SHALL greet the user once per session.

#### Scenario: First start

- **WHEN** the program starts
- **THEN** a greeting is shown
`;

export function changeFolder(projectPath, id) {
  return join(projectPath, 'openspec/changes', id);
}

export function writeChange(projectPath, id, files) {
  for (const [name, text] of Object.entries(files)) {
    const file = join(changeFolder(projectPath, id), name);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
  }
}

function git(projectPath, ...args) {
  return execFileSync('git', args, {
    cwd: projectPath,
    encoding: 'utf8',
    env: {
      ...process.env,
      GIT_AUTHOR_NAME: 'e2e',
      GIT_AUTHOR_EMAIL: 'e2e@example.invalid',
      GIT_COMMITTER_NAME: 'e2e',
      GIT_COMMITTER_EMAIL: 'e2e@example.invalid',
      GIT_CONFIG_NOSYSTEM: '1'
    }
  }).trim();
}

// Call between starting the program and loading the page.
export function prepareChangesProject(projectPath) {
  // The newer layout, so the upgrade dialog stays closed.
  mkdirSync(join(projectPath, '.claude/skills/openspec-propose'), { recursive: true });
  for (const id of FILLERS) {
    writeChange(projectPath, id, { 'proposal.md': `# ${id}\n\nA filler change.\n`, 'tasks.md': '- [ ] filler task\n' });
  }
  writeChange(projectPath, NO_TASKS, { 'proposal.md': '# Notes only\n', 'tasks.md': '# Tasks\n\nNothing to tick yet.\n' });
  writeChange(projectPath, KNOWN, {
    'proposal.md': '# Greeting\n\n## Why\n\nUsers like a greeting.\n',
    'design.md': '# Design\n\nA banner at the top.\n',
    'tasks.md': KNOWN_TASKS,
    'specs/telemetry/spec.md': KNOWN_DELTA
  });
  mkdirSync(join(projectPath, 'src'), { recursive: true });
  writeFileSync(join(projectPath, CODE_FILE), "export const greeting = 'hello';\n");
  git(projectPath, 'init', '-q');
  git(projectPath, 'add', '-A');
  git(projectPath, 'commit', '-q', '-m', 'start');
  return git(projectPath, 'rev-parse', 'HEAD');
}

// A code change after the starting commit, so an archive writes trace blocks.
export function changeCode(projectPath) {
  appendFileSync(join(projectPath, CODE_FILE), "export const farewell = 'bye';\n");
}

export function read(projectPath, relative) {
  return readFileSync(join(projectPath, relative), 'utf8');
}

export function archivedFolders(projectPath) {
  return readdirSync(join(projectPath, 'openspec/changes/archive'));
}

export function exists(projectPath, relative) {
  return existsSync(join(projectPath, relative));
}

// A folder where a file is expected makes the next write of that file fail.
export function blockFile(projectPath, relative) {
  const file = join(projectPath, relative);
  rmSync(file, { force: true });
  mkdirSync(file);
}

export function unblockFile(projectPath, relative, text) {
  const file = join(projectPath, relative);
  rmSync(file, { recursive: true, force: true });
  writeFileSync(file, text);
}

// Loads the page, waits until the first-argument project has opened and
// goes to a route through its tab.
export async function openRoute(app, page, route) {
  const watching = page.waitForResponse((r) => r.url().endsWith('/ipc/start_file_watcher'));
  await page.goto(app.url);
  await watching;
  await page.locator('[data-counters]').waitFor();
  await page.locator(`a.nav-tab[href="${route}"]`).click();
}

// The text of the notifications shown, newest first.
export async function notices(page) {
  return page.locator('.notification-text').allTextContents();
}
