import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startBrevora } from '../support/harness.mjs';

let app;
let browser;

before(async () => {
  app = await startBrevora({ project: false });
  browser = await openBrowser({ tourSeen: false });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// A step is stored as seen once the overlay has drawn it.
function drawn(page, id) {
  return page.waitForFunction((step) => (localStorage.getItem('brevora-tour-state') ?? '').includes(`"${step}"`), id);
}

test('the header tour shows each step once and holds the shortcuts meanwhile', async () => {
  const page = await browser.page();
  await page.goto(app.url);
  const progress = page.locator('.driver-popover-progress-text');
  await progress.waitFor();
  assert.equal(await progress.textContent(), '1 of 4');
  assert.equal(await page.locator('.driver-popover-title').textContent(), 'Open Project');
  await drawn(page, 'header-open-project');

  // Held: by the time the next step, asked for afterwards, shows, the page is still the overview.
  await page.keyboard.press('Control+2');
  await page.locator('.driver-popover-next-btn').click();
  await page.waitForFunction(() => document.querySelector('.driver-popover-progress-text')?.textContent === '2 of 4');
  assert.equal(new URL(page.url()).pathname, '/');
  await drawn(page, 'header-recent-projects');
  await page.keyboard.press('Escape');
  await page.locator('.driver-popover').waitFor({ state: 'detached' });

  await page.reload();
  await page.waitForFunction(() => document.querySelector('.driver-popover-progress-text')?.textContent === '1 of 2');
  assert.equal(await page.locator('.driver-popover-title').textContent(), 'Theme');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+2');
  await page.waitForFunction(() => location.pathname === '/specs');
});
