// Starts the real program behind its HTTP door, with a temporary HOME and a
// copy of the sample project, and drives headless Chromium against it.

import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, chmodSync, cpSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const SAMPLE = process.env.BREVORA_SAMPLE || resolve(root, '../shared/fixtures/openspec-sample');
// Why the cases on a copy of the sample cannot run, or null when they can.
export const sampleMissing = existsSync(join(SAMPLE, 'openspec'))
  ? null
  : `needs the OpenSpec sample, missing at ${SAMPLE} (set BREVORA_SAMPLE to another copy)`;

// Skips the case `t` (a node:test context) with `reason`, and records it for
// the closing list of skipped tests of scripts/test.
export function skipCase(t, reason) {
  if (process.env.BREVORA_SKIP_LOG) appendFileSync(process.env.BREVORA_SKIP_LOG, `e2e: ${t.fullName ?? t.name}: ${reason}\n`);
  t.skip(reason);
}

// For a case on a copy of the sample: skips it when the sample is absent and
// answers true (the case returns at once).
export function skipWithoutSample(t) {
  if (!sampleMissing) return false;
  skipCase(t, sampleMissing);
  return true;
}

// Waits until `check()` answers true (it may be async), polling; fails with
// `what` after `ms`.
export async function waitUntil(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
const PROGRAM = process.env.BREVORA_PROGRAM ?? join(root, 'build/src/brevora');
// The program that serves a stand-in page named by BREVORA_TEST_PAGE
// (tests/support/test_program_main.cpp).
export const TEST_PROGRAM = join(root, 'build/tests/support/brevora_test_program');
const CHROMIUM = process.env.BREVORA_CHROMIUM ?? '/usr/bin/chromium';
const GENERATOR = process.env.BREVORA_GENERATOR ?? join(root, 'build/tests/support/brevora_generate_project');

// Flags of a machine without a network beyond loopback.
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

// Every step of the guided tour counted as seen, so no overlay covers the page.
export const ALL_TOUR_STEPS = [
  'header-open-project',
  'header-recent-projects',
  'header-theme',
  'header-locale',
  'nav-overview',
  'nav-changes',
  'nav-specs',
  'nav-archive',
  'nav-todos'
];

// Programs still running when this process ends (a crashed case) end with it.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

function waitForAddress(child) {
  return new Promise((resolvePromise, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address printed: ${out}`)), 15000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /(http:\/\/127\.0\.0\.1:(\d+)\/)#key=([0-9a-f]+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolvePromise({ origin: match[1].slice(0, -1), port: Number(match[2]), key: match[3] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`brevora exited with ${code}: ${out}`));
    });
  });
}

// Options: project (copy the sample and pass it as first argument; default
// true; without the sample the project is a generated one, for the cases
// that do not read the sample's own contents); env (more environment for the
// program); program (another executable, such as TEST_PROGRAM).
export async function startBrevora({ project = true, env: extraEnv = {}, program = PROGRAM } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'brevora-e2e-'));
  const home = join(scratch, 'home');
  const bin = join(scratch, 'bin');
  mkdirSync(home);
  mkdirSync(bin);
  const opened = join(scratch, 'opened.txt');
  // Records what the program hands to the desktop's opener instead of opening it.
  for (const name of ['xdg-open', 'open', 'gio']) {
    const file = join(bin, name);
    writeFileSync(file, `#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' "$last" >> '${opened}'\n`);
    chmodSync(file, 0o755);
  }
  const args = ['--serve', '--port', '0'];
  let projectPath = null;
  if (project) {
    projectPath = join(scratch, 'openspec-sample');
    if (sampleMissing) execFileSync(GENERATOR, ['small', projectPath]);
    else {
      cpSync(SAMPLE, projectPath, { recursive: true });
      // The copy is the case's to change, however the sample's modes are set.
      execFileSync('chmod', ['-R', 'u+w', projectPath]);
    }
    args.push(projectPath);
  }
  const env = {
    ...process.env,
    HOME: home,
    PATH: `${bin}:${process.env.PATH}`,
    TZ: 'UTC',
    LC_ALL: 'C.UTF-8',
    // A socket of its own, so that programs started side by side stay apart.
    BREVORA_IPC_SOCKET: join(scratch, 'ipc.sock'),
    ...extraEnv
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.on('data', () => {});
  running.add(child);
  child.once('exit', () => running.delete(child));
  const address = await waitForAddress(child);
  return {
    ...address,
    url: `${address.origin}/#key=${address.key}`,
    home,
    projectPath,
    openedUrls: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(scratch, { recursive: true, force: true });
    }
  };
}

// A fresh browser profile each time; `tourSeen` stores the whole tour as seen;
// `scrollbars` draws scrollbars that take room, as the window's do, instead
// of the headless browser's hidden ones.
export async function openBrowser({ tourSeen = true, scrollbars = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'brevora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    ignoreDefaultArgs: ['--enable-automation', ...(scrollbars ? ['--hide-scrollbars'] : [])]
  });
  if (tourSeen) {
    await context.addInitScript((ids) => {
      localStorage.setItem('brevora-tour-state', JSON.stringify({ viewedStepIds: ids }));
    }, ALL_TOUR_STEPS);
  }
  return {
    context,
    async page() {
      return context.pages()[0] ?? context.newPage();
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    }
  };
}
