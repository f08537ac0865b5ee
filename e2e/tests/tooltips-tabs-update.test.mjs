import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { skipWithoutSample } from '../support/harness.mjs';
import { startOnPage } from '../support/pages.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function go(page, route) {
  await page.locator(`nav a[href="${route}"]`).click();
  await page.waitForFunction((want) => location.pathname === want, route);
}

describe('tooltips, tabs, the update card and the export dialog', () => {
  let session;

  before(async () => {
    session = await startOnPage('/archive');
    await session.page.setViewportSize({ width: 800, height: 600 });
  });

  after(async () => {
    await session?.stop();
  });

  test('a tooltip shows under its button and goes under the backdrop of the dialog it opens', async (t) => {
    if (skipWithoutSample(t)) return;
    const { page } = session;
    const button = page.locator('[data-archived] [data-delete]').first();
    await button.hover();
    // What the pointer meets just below the button, where its tooltip is drawn.
    const below = () =>
      button.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const met = document.elementFromPoint(box.left + box.width / 2, box.bottom + 12);
        return met === el ? 'the tooltip' : met?.closest('[role="dialog"]') ? 'the dialog' : met?.tagName;
      });
    assert.equal(await button.evaluate((el) => getComputedStyle(el, '::after').content), '"Delete"');
    assert.equal(await below(), 'the tooltip');
    await button.click();
    await page.locator('[data-confirm-dialog]').waitFor();
    assert.equal(await below(), 'the dialog');
    await page.keyboard.press('Escape');
    await page.locator('[data-confirm-dialog]').waitFor({ state: 'detached' });
  });

  test('a tooltip with no room below its button opens above it, inside the window', async (t) => {
    if (skipWithoutSample(t)) return;
    const { page } = session;
    for (const mark of ['data-unarchive', 'data-delete']) {
      const button = page.locator(`[data-archived] [${mark}]`).last();
      // The last row's button down at the window's bottom edge, as far as
      // the list scrolls and the window's height allow.
      await button.evaluate((el) => el.scrollIntoView({ block: 'end' }));
      const room = await button.evaluate((el) => window.innerHeight - el.getBoundingClientRect().bottom);
      if (room > 10) await page.setViewportSize({ width: 800, height: Math.floor(600 - room + 10) });
      await page.mouse.move(0, 0);
      await button.hover();
      const drawn = await button.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const at = (y) => document.elementFromPoint(x, y) === el;
        return { room: window.innerHeight - box.bottom, above: at(box.top - 12), below: box.bottom + 12 < window.innerHeight && at(box.bottom + 12) };
      });
      assert.ok(drawn.room < 24, `the button leaves ${drawn.room} px below it, room for its tooltip`);
      assert.deepEqual({ above: drawn.above, below: drawn.below }, { above: true, below: false }, `the ${mark} tooltip`);
      await page.setViewportSize({ width: 800, height: 600 });
    }
  });

  test('each tab of an open change starts at its top', async (t) => {
    if (skipWithoutSample(t)) return;
    const { page } = session;
    await go(page, '/changes');
    const row = page.locator('[data-change]').first();
    await row.locator('[data-change-header] [aria-expanded]').click();
    await row.locator('[data-task-box]').first().waitFor();
    for (const tab of ['proposal', 'tasks']) {
      // Read far into the open tab, then switch.
      await page.evaluate(() => {
        const area = document.querySelector('main');
        const sticky = document.querySelector('[data-change-sticky].sticky-header');
        area.scrollTop = sticky.parentElement.offsetTop + 400;
      });
      await pause(100);
      await row.locator(`[data-tab="${tab}"]`).click();
      await page.locator(`[data-tab-content="${tab}"]`).waitFor();
      const gap = await page.evaluate(() => {
        const sticky = document.querySelector('[data-change-sticky].sticky-header').getBoundingClientRect();
        const content = document.querySelector('[data-tab-content]').getBoundingClientRect();
        return Math.round(content.top - sticky.bottom);
      });
      assert.ok(gap >= -1 && gap <= 2, `the ${tab} tab begins ${gap} px from the pinned header`);
    }
  });

  test('the update card wraps its error text between words', async () => {
    const { page } = session;
    await go(page, '/settings');
    await page.locator('[data-update-check]').click();
    const text = page.locator('[data-update-error-text]');
    await text.waitFor({ timeout: 30000 });
    const broken = await text.evaluate((el) => {
      const node = el.firstChild;
      const width = el.getBoundingClientRect().width;
      const out = [];
      for (const match of node.textContent.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (tops.size > 1 && range.getBoundingClientRect().width < width) out.push(match[0]);
      }
      return { lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)), out };
    });
    assert.ok(broken.lines > 1, 'the text takes more than one line');
    assert.deepEqual(broken.out, [], 'no word that fits a line is broken');
  });

  test('the export dialog is titled Export', async () => {
    const { page } = session;
    if (new URL(page.url()).pathname !== '/settings') await go(page, '/settings');
    await page.locator('[data-backup-export]').click();
    const prompt = page.locator('[data-path-prompt]');
    await prompt.waitFor();
    assert.equal((await prompt.locator('h2').textContent()).trim(), 'Export');
    await page.keyboard.press('Escape');
    await prompt.waitFor({ state: 'detached' });
  });
});
