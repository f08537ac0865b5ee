import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startBrevora } from '../support/harness.mjs';

// Background, accent and input field colours of each theme; an attribute
// that names no theme shows the dark palette.
const PALETTES = {
  light: ['#f5f5f7', '#e94560', '#ffffff'],
  dark: ['#21252b', '#61afef', '#ffffff'],
  'nord-light': ['#eceff4', '#5e81ac', '#ffffff'],
  'nord-dark': ['#2e3440', '#88c0d0', '#ffffff'],
  'rose-pine-dawn': ['#faf4ed', '#907aa9', '#ffffff'],
  'rose-pine-moon': ['#232136', '#c4a7e7', '#ffffff'],
  'monokai-light': ['#fafafa', '#f92672', '#ffffff'],
  'monokai-dark': ['#272822', '#f92672', '#ffffff'],
  'gruvbox-light': ['#fbf1c7', '#b57614', '#ffffff'],
  'gruvbox-dark': ['#282828', '#d79921', '#ffffff'],
  'high-contrast-light': ['#ffffff', '#0000ee', '#ffffff'],
  'high-contrast-dark': ['#000000', '#00ffff', '#000000'],
  purple: ['#21252b', '#61afef', '#ffffff']
};

let app;
let browser;

before(async () => {
  app = await startBrevora({ project: false });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test('every theme paints its palette, and the first paint follows the stored choice', async () => {
  const page = await browser.page();
  await page.goto(app.url);
  await page.locator('nav').waitFor();
  for (const [id, want] of Object.entries(PALETTES)) {
    const got = await page.evaluate((theme) => {
      document.documentElement.setAttribute('data-theme', theme);
      const hex = (rgb) =>
        '#' + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
      const probe = document.createElement('input');
      probe.className = 'input';
      document.body.append(probe);
      const colours = [
        hex(getComputedStyle(document.body).backgroundColor),
        getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim().toLowerCase(),
        hex(getComputedStyle(probe).backgroundColor)
      ];
      probe.remove();
      return colours;
    }, id);
    assert.deepEqual(got, want, id);
  }

  // A stored text that is no theme: the shell copies it, the layout then writes "light".
  await page.evaluate(() => localStorage.setItem('theme-preference', 'purple'));
  await page.reload();
  await page.locator('nav').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await page.evaluate(() => localStorage.getItem('theme-preference')), 'purple');
});
