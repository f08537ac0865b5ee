import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startBrevora } from '../support/harness.mjs';
import { holdStill } from '../support/contrast.mjs';
import { readPng } from '../support/png.mjs';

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

test("the ring of the tour's close control stays inside the popover's rounded corner", async () => {
  const fresh = await openBrowser({ tourSeen: false });
  try {
    const page = await fresh.page();
    await page.goto(app.url);
    await page.locator('.driver-popover-title').waitFor();
    await holdStill(page);
    const onClose = () =>
      page.evaluate(() => document.activeElement?.matches('.driver-popover-close-btn:focus-visible') ?? false);
    for (let i = 0; i < 6 && !(await onClose()); i++) await page.keyboard.press('Tab');
    assert.ok(await onClose(), 'Tab reaches the close control and shows its ring');
    const box = await page.locator('.driver-popover').evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, radius: parseFloat(getComputedStyle(el).borderTopRightRadius) };
    });
    // The popover's top right corner and a margin around it, where the ring lies.
    const clip = { x: Math.floor(box.right - 48), y: Math.floor(box.top - 8), width: 56, height: 48 };
    const ringed = readPng(await page.screenshot({ clip }));
    await page.keyboard.press('Tab');
    assert.equal(await onClose(), false, 'the next Tab leaves the close control');
    const plain = readPng(await page.screenshot({ clip }));
    const inside = (x, y) => {
      if (x < box.left || x > box.right || y < box.top) return false;
      const cx = box.right - box.radius;
      const cy = box.top + box.radius;
      return x <= cx || y >= cy || Math.hypot(x - cx, y - cy) <= box.radius;
    };
    let ring = 0;
    const outside = [];
    for (let y = 0; y < clip.height; y++) {
      for (let x = 0; x < clip.width; x++) {
        const a = ringed.at(x, y);
        const b = plain.at(x, y);
        if (Math.max(...a.map((v, i) => Math.abs(v - b[i]))) < 32) continue;
        ring++;
        const [px, py] = [clip.x + x + 0.5, clip.y + y + 0.5];
        if (!inside(px, py)) outside.push(`${px - box.right},${py - box.top}`);
      }
    }
    assert.ok(ring > 0, 'the ring is drawn');
    assert.deepEqual(outside, [], 'ring pixels outside the popover (from its top right corner)');
  } finally {
    await fresh.close();
  }
});
