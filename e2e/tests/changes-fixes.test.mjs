// What the list pages, the overview and the tour must keep doing once a
// project with many long files is open: pinned headers stay whole, row icons
// keep their size, the tool warning reads in every theme, and the tour waits
// for the upgrade dialog.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, sampleMissing, skipWithoutSample, startBrevora } from '../support/harness.mjs';
import { KNOWN, openRoute, prepareChangesProject, writeChange } from '../support/changes.mjs';
import { addUnderFirstRequirement, fakeOpenspec } from '../support/project.mjs';

const THEMES = [
  'light',
  'dark',
  'nord-light',
  'nord-dark',
  'rose-pine-dawn',
  'rose-pine-moon',
  'monokai-light',
  'monokai-dark',
  'gruvbox-light',
  'gruvbox-dark',
  'high-contrast-light',
  'high-contrast-dark'
];

const LONG = `The quokkamarker ${'runs far past the width of any window, '.repeat(12)}end.`;

// Is the element's top edge at or below the top edge of the page's scrolling
// area, and are its chevron's 16 pixels all there?
async function pinnedWhole(page, header) {
  return header.evaluate((node) => {
    const area = document.querySelector('main.app-page').getBoundingClientRect();
    const box = node.getBoundingClientRect();
    const chevron = node.querySelector('svg').getBoundingClientRect();
    return { offset: Math.round(box.top - area.top), chevronTop: Math.round(chevron.top - area.top) };
  });
}

describe('list pages with long files', () => {
  let app;
  let browser;
  let page;

  before(async () => {
    if (sampleMissing) return;
    app = await startBrevora({ project: true });
    prepareChangesProject(app.projectPath);
    addUnderFirstRequirement(app.projectPath, 'telemetry', LONG);
    writeChange(app.projectPath, KNOWN, { 'proposal.md': `# Greeting\n\n${LONG}\n\n${'Another paragraph.\n\n'.repeat(80)}` });
    fakeOpenspec(app, 'openspec 0.9.2');
    browser = await openBrowser();
    page = await browser.page();
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(app, page, '/specs');
    await page.locator('[data-spec-list]').waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('an open spec keeps its whole header pinned while it scrolls, and the header still closes it', async (t) => {
    if (skipWithoutSample(t)) return;
    const row = page.locator('[data-spec="cli-init"]');
    if ((await row.count()) === 0) await page.locator('.pagination-page', { hasText: '2' }).click();
    await row.locator('[data-spec-header]').click();
    await row.locator('[data-spec-content] h2').first().waitFor();
    await page.locator('main.app-page').evaluate((main) => {
      const viewer = document.querySelector('[data-spec-viewer]');
      main.scrollTop = viewer.offsetTop + 600;
    });
    const header = row.locator('[data-spec-header]');
    const pinned = await pinnedWhole(page, header);
    assert.equal(pinned.offset, 0, JSON.stringify(pinned));
    assert.ok(pinned.chevronTop > 0, JSON.stringify(pinned));
    await header.click();
    await row.locator('[data-spec-viewer]').waitFor({ state: 'detached' });
  });

  test('row chevrons keep 16 pixels beside long hit lines', async (t) => {
    if (skipWithoutSample(t)) return;
    await page.locator('main.app-page').evaluate((main) => (main.scrollTop = 0));
    await page.locator('[data-search-input]').fill('quokkamarker');
    const row = page.locator('[data-spec="telemetry"]');
    await row.locator('[data-snippet]').waitFor();
    const size = await row.locator('[data-spec-header] svg').first().evaluate((svg) => svg.getBoundingClientRect().width);
    assert.equal(size, 16);
    await page.locator('[data-search-clear]').click();

    await page.locator('a.nav-tab[href="/changes"]').click();
    await page.locator('[data-change-list]').waitFor();
    await page.locator('[data-search-input]').fill('quokkamarker');
    const change = page.locator(`[data-change="${KNOWN}"]`);
    await change.locator('[data-snippet]').waitFor();
    const chevron = await change.locator('[data-change-header] svg').first().evaluate((svg) => svg.getBoundingClientRect().width);
    assert.equal(chevron, 16);
  });

  test('an open change keeps its header and tabs pinned while its proposal scrolls', async (t) => {
    if (skipWithoutSample(t)) return;
    const change = page.locator(`[data-change="${KNOWN}"]`);
    await change.locator('[data-change-header]').click();
    await change.locator('[data-tab="proposal"]').click();
    await change.locator('[data-rendered] p').first().waitFor();
    await page.locator('main.app-page').evaluate((main) => (main.scrollTop += 1500));
    const pinned = await pinnedWhole(page, change.locator('[data-change-sticky]'));
    assert.equal(pinned.offset, 0, JSON.stringify(pinned));
    const tabs = await change.locator('[data-tab-bar]').evaluate((bar) => {
      const area = document.querySelector('main.app-page').getBoundingClientRect();
      return bar.getBoundingClientRect().top - area.top;
    });
    assert.ok(tabs > 0 && tabs < 120, String(tabs));
    await page.locator('[data-search-clear]').click();
  });

  test("the overview's install command reads at 4.5:1 or better in every theme", async (t) => {
    if (skipWithoutSample(t)) return;
    await page.locator('a.nav-tab[href="/"]').click();
    const chip = page.locator('[data-cli-warning] .cli-cmd');
    await chip.waitFor();
    for (const theme of THEMES) {
      const ratio = await chip.evaluate((node, id) => {
        document.documentElement.setAttribute('data-theme', id);
        const parse = (text) => {
          const srgb = /color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)/.exec(text);
          if (srgb) return [+srgb[1] * 255, +srgb[2] * 255, +srgb[3] * 255, srgb[4] === undefined ? 1 : +srgb[4]];
          const rgb = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(text);
          if (rgb) return [+rgb[1], +rgb[2], +rgb[3], rgb[4] === undefined ? 1 : +rgb[4]];
          throw new Error(`unread colour ${text}`);
        };
        // The chip's own fill over every fill below it, down to an opaque one.
        const layers = [];
        for (let el = node; el; el = el.parentElement) {
          const fill = parse(getComputedStyle(el).backgroundColor);
          if (fill[3] > 0) layers.push(fill);
          if (fill[3] === 1) break;
        }
        let back = [255, 255, 255];
        for (const [r, g, b, a] of layers.reverse()) back = [r * a + back[0] * (1 - a), g * a + back[1] * (1 - a), b * a + back[2] * (1 - a)];
        const text = parse(getComputedStyle(node).color);
        const lum = ([r, g, b]) => {
          const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
          return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
        };
        const [hi, lo] = [lum(text), lum(back)].sort((a, b) => b - a);
        return (hi + 0.05) / (lo + 0.05);
      }, theme);
      assert.ok(ratio >= 4.5, `${theme}: ${ratio.toFixed(2)}`);
    }
  });
});

describe('the tour and the upgrade dialog', () => {
  let app;
  let browser;

  before(async () => {
    if (sampleMissing) return;
    // The sample is in the older layout, so opening it offers the upgrade.
    app = await startBrevora({ project: true });
    browser = await openBrowser({ tourSeen: false });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('the tour waits until the upgrade dialog is closed', async (t) => {
    if (skipWithoutSample(t)) return;
    const page = await browser.page();
    // The index starts after the opening has asked for the tour.
    const asked = page.waitForRequest((r) => r.url().endsWith('/ipc/init_search_db'));
    await page.goto(app.url);
    const later = page.getByRole('button', { name: 'Later' });
    await later.waitFor();
    await asked;
    assert.equal(await page.locator('.driver-popover').count(), 0);
    await later.click();
    await page.locator('.driver-popover').waitFor();
    assert.equal(await page.locator('.driver-popover-title').textContent(), 'Overview');
    assert.equal(await page.locator('.driver-popover-progress-text').textContent(), '1 of 5');
    assert.equal(await later.count(), 0);
  });
});
