// Steps the page suites share: loading the page with the first-argument
// project opened, and answering the in-page path prompt that stands in for
// the native dialogs behind the HTTP door.

import { markUpgraded } from './project.mjs';

// The program with a copy of the sample (upgraded, so no dialog covers the
// page), `prepare` run on it before the page loads, and a browser on
// `route`. The harness is loaded here, so a suite may pick the program
// (BREVORA_PROGRAM) before it calls this.
export async function startOnPage(route, prepare = () => {}) {
  const { openBrowser, startBrevora } = await import('./harness.mjs');
  const app = await startBrevora({ project: true });
  markUpgraded(app.projectPath);
  await prepare(app);
  const browser = await openBrowser();
  const page = await browser.page();
  await openAt(page, app, route);
  return {
    app,
    page,
    async stop() {
      await browser.close();
      await app.stop();
    }
  };
}

// Loads the page and waits until the opening sequence has ended (it goes to
// the overview last), then follows the navigation link to `route`.
export async function openAt(page, app, route) {
  const watching = page.waitForResponse((r) => r.url().endsWith('/ipc/start_file_watcher'));
  await page.goto(app.url);
  await watching;
  await page.locator('[data-project-name]').waitFor();
  await page.waitForFunction(() => location.pathname === '/');
  await page.locator(`nav a[href="${route}"]`).click();
  await page.waitForFunction((want) => location.pathname === want, route);
}

export async function answerPrompt(page, path) {
  const prompt = page.locator('[data-path-prompt]');
  await prompt.locator('input').fill(path);
  await prompt.getByRole('button', { name: 'Confirm' }).click();
}

// Waits until `check` answers a truthy value (a file on disk following the
// page, for instance) and answers it; fails with `what` after `limitMs`.
export async function until(check, what, limitMs = 10000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page's calls to the backend in the order sent, each with `answered`
// set once its answer has come.
export function recordAnswers(page) {
  const calls = [];
  const byRequest = new Map();
  page.on('request', (request) => {
    const match = /\/ipc\/([^/?]+)$/.exec(new URL(request.url()).pathname);
    if (!match) return;
    const call = { name: match[1], body: request.postData() ?? '', answered: false };
    byRequest.set(request, call);
    calls.push(call);
  });
  page.on('requestfinished', (request) => {
    const call = byRequest.get(request);
    if (call) call.answered = true;
  });
  return calls;
}
