import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { openBrowser, sampleMissing, startBrevora, waitUntil } from '../support/harness.mjs';
import { answerPrompt } from '../support/pages.mjs';
import { markUpgraded } from '../support/project.mjs';

describe('the root layout against the real program', () => {
  let app;
  let browser;

  before(async () => {
    app = await startBrevora({ project: true });
    // The sample is in the older layout; its upgrade dialog would cover the page.
    markUpgraded(app.projectPath);
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('the first-argument project opens at start and the tabs show its counts', async () => {
    // The sample has 22 changes; in a generated project every folder is one.
    const changes = sampleMissing
      ? String(readdirSync(join(app.projectPath, 'openspec/changes')).filter((n) => n !== 'archive').length)
      : '22';
    const page = await browser.page();
    await page.goto(app.url);
    await page.locator('[data-project-name]').waitFor();
    assert.equal(await page.locator('[data-project-name]').textContent(), 'openspec-sample');
    assert.equal(await page.locator('[data-badge="/changes"]').textContent(), changes);
    assert.equal(await page.title(), 'Brevora - openspec-sample');
    assert.equal(new URL(page.url()).hash, '', 'the key leaves the address bar');
    // A reload does not open the project again, so no project is shown.
    await page.reload();
    await page.getByText('No project selected').waitFor();
  });

  test('Ctrl+1/2/3 switch pages and the plain keys do not', async () => {
    const page = await browser.page();
    await page.goto(app.url);
    await page.locator('nav').waitFor();
    const cases = [
      ['Control+1', '/changes'],
      ['Control+2', '/specs'],
      ['Control+3', '/archive'],
      ['2', '/archive'],
      ['Control+4', '/archive']
    ];
    for (const [keys, path] of cases) {
      await page.keyboard.press(keys);
      await page.waitForFunction((want) => location.pathname === want, path, { timeout: 3000 });
      assert.equal(new URL(page.url()).pathname, path, keys);
    }
  });

  test('the language and the theme survive a reload', async () => {
    const page = await browser.page();
    await page.goto(app.url);
    await page.locator('[data-tour="header-locale"]').click();
    await page.getByText('設定').waitFor();
    const before = await page.evaluate(() => document.documentElement.dataset.theme);
    await page.locator('[data-tour="header-theme"]').click();
    const after = await page.evaluate(() => document.documentElement.dataset.theme);
    assert.notEqual(after, before);
    await page.reload();
    await page.getByText('設定').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), after);
    assert.equal((await page.locator('[data-tour="header-locale"]').textContent()).trim(), '中');
    await page.locator('[data-tour="header-locale"]').click();
    await page.getByText('Settings').waitFor();
  });

  test('an unknown address shows the 404 page inside the layout', async () => {
    const page = await browser.page();
    await page.goto(`${app.origin}/no/such/page`);
    await page.getByRole('heading', { name: '404' }).waitFor();
    await page.getByText('Not Found').waitFor();
    assert.ok(await page.locator('nav').isVisible());
  });

  test('the open button asks for a path in the page and opens it', async (t) => {
    const page = await browser.page();
    await page.goto(`${app.origin}/specs`);
    await page.locator('[data-tour="header-open-project"]').click();
    const prompt = page.locator('[data-path-prompt]');
    await prompt.getByText('Select Project Directory').waitFor();
    await prompt.locator('input').fill(app.projectPath);
    await prompt.getByRole('button', { name: 'Confirm' }).click();
    await page.locator('[data-badge="/changes"]').waitFor();
    await page.waitForFunction(() => location.pathname === '/');
  });

  test('an external link goes to open_url and the page stays', async (t) => {
    const page = await browser.page();
    await page.goto(app.url);
    await page.locator('nav').waitFor();
    const before = page.url();
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.href = 'HTTPS://example.com/docs';
      link.textContent = 'outside';
      link.id = 'outside-link';
      document.querySelector('main').append(link);
    });
    await page.locator('#outside-link').click();
    await waitUntil(() => app.openedUrls().length > 0, 'open_url to reach the opener');
    assert.deepEqual(app.openedUrls(), ['HTTPS://example.com/docs']);
    assert.equal(page.url(), before);
  });

  test('every navigation opens the page at the top of the page area', async () => {
    const page = await browser.page();
    await page.goto(app.url);
    await page.locator('nav a[href="/settings"]').click();
    await page.waitForFunction(() => location.pathname === '/settings');
    await page.locator('[data-tour="header-open-project"]').click();
    await answerPrompt(page, app.projectPath);
    // Opening a project ends on the overview; a tab clicked before that would be left again.
    await page.waitForFunction(() => location.pathname === '/');
    await page.locator('[data-badge="/changes"]').waitFor();
    // Every page stays taller than the area, whatever the project holds, so
    // a scroll position left over from the page before would show.
    await page.evaluate(() => {
      const spacer = document.createElement('div');
      spacer.style.height = '4000px';
      document.querySelector('main').append(spacer);
    });
    const LISTS = { '/changes': '[data-change-list]', '/specs': '[data-spec-list]' };
    const cases = [
      ['a tab', '/specs', () => page.locator('nav a[href="/changes"]').click(), '/changes'],
      ['a shortcut', '/changes', () => page.keyboard.press('Control+2'), '/specs'],
      ['going back', '/specs', () => page.goBack(), '/changes']
    ];
    await page.locator('nav a[href="/specs"]').click();
    for (const [how, from, go, to] of cases) {
      await page.locator(LISTS[from]).waitFor();
      await page.evaluate(() => (document.querySelector('main').scrollTop = 600));
      assert.ok((await page.evaluate(() => document.querySelector('main').scrollTop)) > 0, `${from} scrolls`);
      await go();
      await page.waitForFunction((want) => location.pathname === want, to);
      await page.locator(LISTS[to]).waitFor();
      assert.equal(await page.evaluate(() => document.querySelector('main').scrollTop), 0, how);
    }
  });
});

describe('a page opened without the key', () => {
  let app;
  let browser;

  before(async () => {
    app = await startBrevora({ project: true });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('gets no answer from the bridge', async () => {
    const page = await browser.page();
    // The first-argument project stays unopened for such a page: its ask is refused.
    const asked = page.waitForResponse((r) => r.url().endsWith('/ipc/get_initial_project_path_cmd'));
    await page.goto(`${app.origin}/`);
    await page.locator('nav').waitFor();
    assert.equal((await asked).status(), 403);
    const status = await page.evaluate(async () => (await fetch('/ipc/ping', { method: 'POST', body: '{}' })).status);
    assert.equal(status, 403);
    await page.getByText('No project selected').waitFor();
    // With the key the same call is answered.
    const keyed = await fetch(`${app.origin}/ipc/ping`, { method: 'POST', headers: { 'X-Brevora-Key': app.key }, body: '{}' });
    assert.equal(await keyed.json(), 'pong');
  });
});
