import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, sampleMissing, skipWithoutSample, startBrevora } from '../support/harness.mjs';
import { archivedFolders, exists, KNOWN, openRoute, prepareChangesProject, read } from '../support/changes.mjs';

const SAMPLE_ARCHIVED = 83;

describe('the archive page of the sample project', () => {
  let app;
  let browser;
  let page;
  const dialogs = [];

  before(async () => {
    if (sampleMissing) return;
    app = await startBrevora({ project: true });
    prepareChangesProject(app.projectPath);
    browser = await openBrowser();
    page = await browser.page();
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void dialog.accept();
    });
    await openRoute(app, page, '/archive');
    await page.locator('[data-archived-list]').waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const rows = () => page.locator('[data-archived]');
  const row = (id) => page.locator(`[data-archived="${id}"]`);
  const count = () => page.locator('[data-archived-count]').textContent();

  test('lists the 83 archived changes thirty to a page', async (t) => {
    if (skipWithoutSample(t)) return;
    assert.equal(await count(), String(SAMPLE_ARCHIVED));
    assert.equal(await rows().count(), 30);
    assert.deepEqual(await page.locator('.pagination-page').allTextContents(), ['1', '2', '3']);
    await page.locator('.pagination-page', { hasText: '3' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-archived]').length === 23);
    await page.locator('.pagination-page', { hasText: '1' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-archived]').length === 30);
    assert.match(await rows().first().locator('[data-archived-at]').textContent(), /^Archived: [A-Z][a-z]{2} \d{1,2}, \d{4}$/);
  });

  test('opens one read-only: its proposal, its task list without controls, its delta specs', async (t) => {
    if (skipWithoutSample(t)) return;
    const first = rows().first();
    const id = await first.getAttribute('data-archived');
    await first.locator('[data-archived-header]').click();
    await first.locator('[data-tab="proposal"].tab-active').waitFor();
    await first.locator('[data-rendered] h2').first().waitFor();
    const proposal = read(app.projectPath, `openspec/changes/archive/${id}/proposal.md`);
    assert.ok(proposal.includes((await first.locator('[data-rendered] h2').first().textContent()).trim()));
    await first.locator('[data-tab="tasks"]').click();
    await first.locator('[data-rendered]').waitFor();
    assert.equal(await first.locator('[data-task-box], [data-task-add-input], button[data-editor-edit]').count(), 0);
    if ((await first.locator('[data-tab="specs"]').count()) > 0) {
      await first.locator('[data-tab="specs"]').click();
      await first.locator('[data-rendered] h2, [data-rendered] h3').first().waitFor();
    }
    await first.locator('[data-archived-header]').click();
    await first.locator('[data-tab-bar]').waitFor({ state: 'detached' });
  });

  test('restores a change archived here, with its specs', async (t) => {
    if (skipWithoutSample(t)) return;
    const spec = 'openspec/specs/telemetry/spec.md';
    const before = read(app.projectPath, spec);
    // Archive the known change through the changes page first.
    await page.locator('a.nav-tab[href="/changes"]').click();
    await page.locator('[data-change-list]').waitFor();
    const change = page.locator(`[data-change="${KNOWN}"]`);
    if ((await change.count()) === 0) await page.locator('.pagination-page', { hasText: '2' }).click();
    await change.locator('[data-archive]').click();
    await page.locator('[data-archive-dialog] [data-spec-update="telemetry"]').waitFor();
    await page.locator('[data-archive-dialog] [data-confirm-archive]').click();
    await change.waitFor({ state: 'detached' });
    assert.notEqual(read(app.projectPath, spec), before);

    await page.locator('a.nav-tab[href="/archive"]').click();
    const folder = archivedFolders(app.projectPath).find((name) => name.endsWith(`-${KNOWN}`));
    const item = row(folder);
    await page.locator('[data-search-input]').fill(KNOWN);
    await item.waitFor();
    assert.equal(await count(), String(SAMPLE_ARCHIVED + 1));
    await item.locator('[data-archived-header]').click();
    await item.locator('[data-unarchive]').click();
    const dialog = page.locator('[data-confirm-dialog]');
    assert.match(await dialog.locator('[data-confirm-message]').textContent(), new RegExp(`^Unarchive "${folder}"\\?`));
    await dialog.locator('[data-confirm-ok]').click();
    await item.waitFor({ state: 'detached' });
    assert.equal(dialogs.length, 0, dialogs.join('|'));
    assert.equal(await count(), String(SAMPLE_ARCHIVED));
    assert.ok(exists(app.projectPath, `openspec/changes/${KNOWN}/proposal.md`));
    assert.equal(read(app.projectPath, spec), before);
    await page.locator('a.nav-tab[href="/changes"]').click();
    await page.locator('[data-change-list]').waitFor();
    const back = page.locator(`[data-change="${KNOWN}"]`);
    if ((await back.count()) === 0) await page.locator('.pagination-page', { hasText: '2' }).click();
    await back.waitFor();
    await page.locator('a.nav-tab[href="/archive"]').click();
    await page.locator('[data-archived-list]').waitFor();
    assert.equal(await page.locator('[data-search-input]').inputValue(), '');
  });

  test('deletes an archived change after confirmation, and keeps it when cancelled', async (t) => {
    if (skipWithoutSample(t)) return;
    const first = rows().first();
    const id = await first.getAttribute('data-archived');
    await first.locator('[data-delete]').click();
    const dialog = page.locator('[data-confirm-dialog]');
    assert.equal(await dialog.locator('[data-confirm-message]').textContent(), `Delete "${id}"? This cannot be undone.`);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // Enter on a button the keyboard reached presses that button: the close
    // button and Cancel delete nothing, and the deletion that follows is the
    // only one asked for.
    const deletions = [];
    const onRequest = (request) => request.url().endsWith('/ipc/delete_archived') && deletions.push(request);
    page.on('request', onRequest);
    for (const presses of [1, 2]) {
      await first.locator('[data-delete]').click();
      await page.waitForFunction(() => document.activeElement?.hasAttribute('data-confirm-dialog'));
      for (let i = 0; i < presses; i++) await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
    }
    await first.locator('[data-delete]').click();
    await page.keyboard.press('Enter');
    await row(id).waitFor({ state: 'detached' });
    page.off('request', onRequest);
    assert.equal(deletions.length, 1);
    assert.ok(!exists(app.projectPath, `openspec/changes/archive/${id}`));
    assert.equal(await count(), String(SAMPLE_ARCHIVED - 1));
  });

  test('searches the archive by the date in folder names', async (t) => {
    if (skipWithoutSample(t)) return;
    const input = page.locator('[data-search-input]');
    await input.fill('2025-01-1');
    await page.waitForFunction(() => document.querySelectorAll('[data-archived]').length > 0);
    const ids = await rows().evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-archived')));
    assert.ok(ids.every((id) => id.includes('2025-01-1')), ids.join(','));
    // "Clear" is disabled while a search runs: it is pressed once this one
    // has answered, not in the moment its timer starts it.
    const answered = page.waitForResponse(
      (r) => r.url().endsWith('/ipc/search_content') && (r.request().postData() ?? '').includes('zzzz-nothing-like-this')
    );
    await input.fill('zzzz-nothing-like-this');
    await answered;
    await page.locator('[data-empty]').getByText('No results found for').waitFor();
    await page.locator('[data-search-clear]').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-archived]').length === 30);
  });

  test('reads in Traditional Chinese', async (t) => {
    if (skipWithoutSample(t)) return;
    await page.locator('[data-tour="header-locale"]').click();
    try {
      assert.equal(await page.locator('[data-page="archive"] h2').textContent(), '已封存的變更');
      assert.match(await rows().first().locator('[data-archived-at]').textContent(), /^封存於: \d{4}年\d{1,2}月\d{1,2}日$/);
      assert.equal(await rows().first().locator('[data-delete]').getAttribute('aria-label'), '刪除');
      assert.equal(await page.locator('[data-search-input]').getAttribute('placeholder'), '搜尋已封存的變更...');
    } finally {
      await page.locator('[data-tour="header-locale"]').click();
    }
  });
});
