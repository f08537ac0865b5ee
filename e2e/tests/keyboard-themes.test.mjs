import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { openBrowser, skipWithoutSample, startBrevora } from '../support/harness.mjs';
import { startOnPage } from '../support/pages.mjs';
import { markUpgraded, writeTodos } from '../support/project.mjs';
import { THEMES, holdStill, measureFocusRing, measureReadability, textLimit } from '../support/contrast.mjs';

const path = (page) => new URL(page.url()).pathname;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const inDialog = (page) => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));

// A browser whose stored tour state starts as `viewed` (kept across reloads).
async function browserWithTour(viewed) {
  const browser = await openBrowser({ tourSeen: false });
  await browser.context.addInitScript((ids) => {
    if (!localStorage.getItem('brevora-tour-state')) localStorage.setItem('brevora-tour-state', JSON.stringify({ viewedStepIds: ids }));
  }, viewed);
  return browser;
}

const HEADER_STEPS = ['header-open-project', 'header-recent-projects', 'header-theme', 'header-locale'];

describe('the upgrade dialog, shown as the project opens', () => {
  // However the dialog closes, the navigation tour then runs and stays.
  const closings = {
    Escape: async (page) => {
      assert.ok(await inDialog(page), 'the dialog has the focus without a click');
      await page.keyboard.press('Control+2');
      await pause(300);
      assert.equal(path(page), '/', 'Ctrl+2 under the dialog keeps the route');
      await page.keyboard.press('Escape');
    },
    '✕': (page) => page.locator('[role="dialog"] [data-modal-close]').click(),
    backdrop: (page) => page.locator('[role="dialog"]').click({ position: { x: 5, y: 5 } }),
    Later: (page) => page.getByRole('button', { name: 'Later' }).click()
  };

  for (const [way, close] of Object.entries(closings)) {
    test(`closed with ${way}: the navigation tour runs`, async (t) => {
      if (skipWithoutSample(t)) return;
      // The first-argument project opens once a run: a program for each case.
      const app = await startBrevora({ project: true });
      const browser = await browserWithTour(HEADER_STEPS);
      try {
        const page = await browser.page();
        await page.goto(app.url);
        const dialog = page.getByRole('dialog', { name: 'Upgrade to OPSX Format' });
        await dialog.waitFor();
        await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'));
        await close(page);
        await dialog.waitFor({ state: 'detached' });
        const progress = page.locator('.driver-popover-progress-text');
        await progress.waitFor();
        assert.equal(await progress.textContent(), '1 of 5');
        await pause(800);
        assert.equal(await page.locator('.driver-popover-title').textContent(), 'Overview', 'the tour stays');
      } finally {
        await browser.close();
        await app.stop();
      }
    });
  }
});

describe('the navigation tour', () => {
  let app;

  before(async () => {
    app = await startBrevora({ project: true });
    markUpgraded(app.projectPath);
  });

  after(async () => {
    await app?.stop();
  });

  test('counts a step as seen once its popover shows, closed at once', async () => {
    const browser = await browserWithTour(HEADER_STEPS);
    try {
      const page = await browser.page();
      await page.goto(app.url);
      await page.locator('.driver-popover-title', { hasText: 'Overview' }).waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.driver-popover').waitFor({ state: 'detached' });
      // Opened again, the project shows the steps not yet seen.
      await page.locator('[data-tour="header-open-project"]').click();
      await page.locator('[data-path-prompt] input').fill(app.projectPath);
      await page.keyboard.press('Enter');
      const progress = page.locator('.driver-popover-progress-text');
      await progress.waitFor();
      assert.equal(await page.locator('.driver-popover-title').textContent(), 'In Progress');
      assert.equal(await progress.textContent(), '1 of 4');
    } finally {
      await browser.close();
    }
  });
});

describe('every dialog from the keyboard', () => {
  let session;

  before(async () => {
    session = await startOnPage('/changes');
  });

  after(async () => {
    await session?.stop();
  });

  // Each opens a dialog with a click, answering its opener; then only keys are used.
  const clicked = async (locator) => {
    const handle = await locator.elementHandle();
    await locator.click();
    return handle;
  };
  const dialogs = [
    ['the delete confirmation', '/changes', (page) => clicked(page.locator('[data-change] [data-delete]').first()), '[data-confirm-dialog]'],
    ['the archive preview', '/changes', (page) => clicked(page.locator('[data-change] [data-archive]').first()), '[data-archive-dialog]'],
    ['the agents dialog', '/settings', (page) => clicked(page.locator('[data-agents-manage]')), '[data-agents-dialog]'],
    ['the path prompt', '/settings', (page) => clicked(page.locator('[data-tour="header-open-project"]')), '[data-path-prompt]']
  ];

  for (const [name, route, open, selector] of dialogs) {
    test(`${name} takes the focus, holds Ctrl+2, closes with Escape and gives the focus back`, async () => {
      const { page } = session;
      if (path(page) !== route) {
        await page.locator(`nav a[href="${route}"]`).click();
        await page.waitForFunction((want) => location.pathname === want, route);
      }
      const opener = await open(page);
      const dialog = page.locator(selector);
      await dialog.waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'));
      await page.keyboard.press('Control+2');
      await pause(300);
      assert.equal(path(page), route, 'the route stays');
      assert.equal(await dialog.count(), 1, 'the dialog stays');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      if (name !== 'the path prompt') {
        assert.ok(await opener.evaluate((el) => document.activeElement === el), 'the focus is back on the opener');
      }
    });
  }

  test('the initialisation dialog takes the focus and closes with Escape', async () => {
    const { app, page } = session;
    const folder = join(dirname(app.home), 'plain-folder');
    mkdirSync(folder, { recursive: true });
    await page.locator('[data-tour="header-open-project"]').click();
    await page.locator('[data-path-prompt] input').fill(folder);
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Initialize OpenSpec' });
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'));
    await page.keyboard.press('Control+2');
    await pause(300);
    assert.equal(path(page), '/');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});

describe('readable in every theme', () => {
  let session;

  before(async () => {
    session = await startOnPage('/', (app) => {
      writeTodos(app.projectPath, [
        { id: 'a', text: 'An open memo', completed: false, created_at: 1 },
        { id: 'b', text: 'A done memo', completed: true, created_at: 2 }
      ]);
    });
    await holdStill(session.page);
  });

  after(async () => {
    await session?.stop();
  });

  async function go(page, route) {
    if (path(page) === route) return;
    await page.locator(`nav a[href="${route}"]`).click();
    await page.waitForFunction((want) => location.pathname === want, route);
  }

  // Each view: how to reach it from wherever the page is, and how to leave it.
  const views = [
    ['overview', (page) => go(page, '/')],
    ['the context editor', async (page) => {
      await page.locator('[data-context-card] .btn').first().click();
      await page.locator('[data-context-editor]').waitFor();
    }],
    ['an open change', async (page) => {
      await go(page, '/changes');
      const row = page.locator('[data-change]').first();
      if (!(await row.locator('[data-tab-bar]').count())) await row.locator('[data-change-header] [aria-expanded]').click();
      await row.locator('[data-task-box]').first().waitFor();
    }],
    ['the delete confirmation', (page) => page.locator('[data-change] [data-delete]').first().click(), '[data-confirm-dialog]'],
    ['the archive preview', (page) => page.locator('[data-change] [data-archive]').first().click(), '[data-archive-dialog] [data-confirm-archive]:not([disabled])'],
    ['specs', (page) => go(page, '/specs')],
    ['archive', (page) => go(page, '/archive')],
    ['memo', async (page) => {
      await go(page, '/todos');
      await page.getByText('An open memo').waitFor();
    }],
    ['settings', async (page) => {
      await go(page, '/settings');
      await page.getByText('Not installed').waitFor();
    }],
    ['the agents dialog', (page) => page.locator('[data-agents-manage]').click(), '[data-agents-dialog] input[type="checkbox"]']
  ];

  test('every badge, button, tab, check box, task box, field and placeholder reads in all twelve themes', async (t) => {
    if (skipWithoutSample(t)) return;
    const { page } = session;
    const short = [];
    for (const [name, reach, dialog] of views) {
      await reach(page);
      if (dialog) await page.locator(dialog).first().waitFor();
      for (const theme of THEMES) {
        await page.evaluate((id) => document.documentElement.setAttribute('data-theme', id), theme);
        for (const item of await measureReadability(page)) {
          const limit = item.kind === 'edge' ? 3 : textLimit(theme);
          if (item.ratio < limit) short.push(`${theme} ${name}: ${item.kind} ${item.what} ${item.ratio}:1`);
        }
      }
      if (dialog) {
        await page.keyboard.press('Escape');
        await page.locator(dialog).first().waitFor({ state: 'detached' });
      }
    }
    assert.deepEqual([...new Set(short)], []);
  });

  test('the focused control shows a ring of 3:1 in every theme, in the page and in a dialog', async () => {
    const { page } = session;
    const short = [];
    await go(page, '/changes');
    for (const theme of THEMES) {
      await page.evaluate((id) => document.documentElement.setAttribute('data-theme', id), theme);
      await page.locator('nav a[href="/changes"]').focus();
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press('Tab');
        const ring = await measureFocusRing(page);
        // A text field shows its focus by its accent edge and caret instead.
        if (ring && !ring.what.startsWith('input[data-search') && (!ring.visible || !ring.ring || ring.ratio < 3)) {
          short.push(`${theme} page: ${JSON.stringify(ring)}`);
        }
      }
      await page.locator('[data-change] [data-delete]').first().click();
      const dialog = page.locator('[data-confirm-dialog]');
      await dialog.waitFor();
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press('Tab');
        const ring = await measureFocusRing(page);
        if (!ring || !ring.visible || !ring.ring || ring.ratio < 3) short.push(`${theme} dialog: ${JSON.stringify(ring)}`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    assert.deepEqual(short, []);
  });
});
