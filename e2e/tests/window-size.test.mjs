import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startBrevora } from '../support/harness.mjs';
import { openAt } from '../support/pages.mjs';
import { markUpgraded } from '../support/project.mjs';

// The window's smallest and first inner sizes.
const SIZES = [
  [800, 600],
  [1200, 800]
];
const LOCALES = [
  ['en', 'Settings'],
  ['zh-TW', '設定']
];
const THEMES = ['light', 'dark', 'high-contrast-dark'];

// Every page as it shows once loaded, and the two pages that open a row in
// place, with the row open.
const VIEWS = [
  { route: '/', ready: '[data-context-card]' },
  { route: '/changes', ready: '[data-change-list]' },
  { route: '/changes', ready: '[data-tab-content]', open: '[data-change-header]' },
  { route: '/specs', ready: '[data-spec-list]' },
  { route: '/specs', ready: '[data-spec-content]', open: '[data-spec-header]' },
  { route: '/archive', ready: '[data-archived-list]' },
  { route: '/todos', ready: '[data-memo]' },
  { route: '/settings', ready: '[data-cli-status]' }
];

const MEMO = 'Read the proposals of the changes that touch the archive and write down what each of them leaves open';

// What breaks the page as it lies now: a sideways scroll of the page area or
// the document; a navigation item, button or badge whose text runs over
// more than one line; a button outside the card that holds it; a text that
// an element cuts off without the ellipsis that marks a shortened text.
function findFaults() {
  const faults = [];
  const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.tagName).trim().replace(/\s+/g, ' ').slice(0, 50);
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const area = document.querySelector('main');
  for (const [what, el] of [
    ['the page area', area],
    ['the document', document.documentElement]
  ]) {
    if (el.scrollWidth > el.clientWidth) faults.push(`${what} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
  }
  // The lines a text node's boxes lie on: one box per line it takes.
  const lines = (el) => {
    let most = 0;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.textContent.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const tops = [];
      for (const box of range.getClientRects()) {
        if (box.width > 0 && !tops.some((top) => Math.abs(top - box.top) < box.height / 2)) tops.push(box.top);
      }
      most = Math.max(most, tops.length);
    }
    return most;
  };
  for (const el of document.querySelectorAll('nav .nav-tab, button, .btn, .badge, .tab-badge')) {
    if (!shown(el)) continue;
    // A list row's toggle holds the row's title, which wraps as a title does.
    const count = el.matches('.row-toggle') ? 1 : lines(el);
    if (count > 1) faults.push(`"${name(el)}" takes ${count} lines`);
    const card = el.closest('.card');
    if (card) {
      const box = el.getBoundingClientRect();
      const frame = card.getBoundingClientRect();
      if (box.left < frame.left - 0.5 || box.right > frame.right + 0.5 || box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5) {
        faults.push(`"${name(el)}" sticks out of its card`);
      }
    }
  }
  for (const el of document.body.querySelectorAll('*')) {
    const style = getComputedStyle(el);
    // The router's announcer for screen readers is clipped to nothing on purpose.
    if (style.overflowX === 'visible' || style.clipPath !== 'none' || el === area || !shown(el)) continue;
    if (el.scrollWidth > el.clientWidth + 1 && style.textOverflow !== 'ellipsis' && style.overflowX !== 'auto' && style.overflowX !== 'scroll') {
      faults.push(`"${name(el)}" is cut off (${el.scrollWidth} > ${el.clientWidth})`);
    }
  }
  return faults;
}

let app;
let browser;
let page;

before(async () => {
  app = await startBrevora({ project: true });
  markUpgraded(app.projectPath);
  browser = await openBrowser({ scrollbars: true });
  page = await browser.page();
  await openAt(page, app, '/todos');
  await page.locator('[data-memo-input]').fill(MEMO);
  await page.locator('[data-memo-input]').press('Enter');
  await page.locator('[data-memo]').waitFor();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

async function go(route) {
  await page.locator(`nav a[href="${route}"]`).click();
  await page.waitForFunction((want) => location.pathname === want, route);
}

test('at the smallest and the first window size, in both languages and three themes, no page breaks', async () => {
  const faults = [];
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    for (const [locale, settings] of LOCALES) {
      if ((await page.locator('nav a[href="/settings"]').textContent()).trim() !== settings) {
        await page.locator('[data-tour="header-locale"]').click();
        await page.locator('nav a[href="/settings"]', { hasText: settings }).waitFor();
      }
      for (const theme of THEMES) {
        await go('/settings');
        await page.locator(`[data-theme-swatch="${theme}"]`).click();
        for (const view of VIEWS) {
          await go(view.route);
          if (view.open) await page.locator(view.open).first().click();
          await page.locator(view.ready).first().waitFor();
          const where = `${width}x${height} ${locale} ${theme} ${view.route}${view.open ? ' (a row open)' : ''}`;
          for (const fault of await page.evaluate(findFaults)) faults.push(`${where}: ${fault}`);
        }
      }
    }
  }
  assert.deepEqual(faults, []);
});
