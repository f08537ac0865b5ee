import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { recordCalls } from '../support/project.mjs';
import { answerPrompt, startOnPage } from '../support/pages.mjs';


describe('the settings page against the real program', () => {
  let suite;
  let app;
  let page;

  before(async () => {
    suite = await startOnPage('/settings');
    ({ app, page } = suite);
  });

  after(async () => {
    await suite?.stop();
  });

  test('a theme chosen on the page applies at once and survives a reload', async () => {
    await page.locator('[data-theme-swatch="nord-dark"]').click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'nord-dark');
    assert.equal(await page.locator('[data-theme-label]').textContent(), 'Nord Dark');
    await page.reload();
    await page.locator('[data-page="settings"]').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'nord-dark');
    assert.match(await page.locator('[data-theme-swatch="nord-dark"]').getAttribute('class'), /swatch-active/);
    // The label stays English in Chinese; the card heading does not.
    await page.locator('[data-tour="header-locale"]').click();
    await page.getByText('外觀').waitFor();
    assert.equal(await page.locator('[data-theme-label]').textContent(), 'Nord Dark');
    await page.locator('[data-tour="header-locale"]').click();
    await page.locator('[data-theme-swatch="light"]').click();
    // The reload dropped the project (the first argument is handed out once): open it again.
    await page.locator('[data-tour="header-open-project"]').click();
    const watching = page.waitForResponse((r) => r.url().endsWith('/ipc/start_file_watcher'));
    await answerPrompt(page, app.projectPath);
    await watching;
    await page.locator('nav a[href="/settings"]').click();
    await page.locator('[data-agents-card]').waitFor();
  });

  test('the terminal command installs into the home folder, shows its state and uninstalls', async () => {
    const launcher = join(app.home, '.local/bin/brevora');
    const card = page.locator('[data-cli-card]');
    await card.locator('[data-cli-status]', { hasText: 'Not installed' }).waitFor();
    await card.locator('[data-cli-install]').click();
    await card.locator('[data-cli-status]', { hasText: 'Installed' }).waitFor();
    await page.getByText('CLI installed', { exact: true }).waitFor();
    assert.ok(existsSync(launcher), 'the launcher is written');
    assert.match(readFileSync(launcher, 'utf8'), /^#!/);
    await card.locator('[data-cli-uninstall]').click();
    await card.locator('[data-cli-status]', { hasText: 'Not installed' }).waitFor();
    await page.getByText('CLI uninstalled', { exact: true }).waitFor();
    assert.ok(!existsSync(launcher), 'the launcher is removed');
  });

  test('export, change, import back: a backup appears, the content returns and the project reopens', async () => {
    const spec = join(app.projectPath, 'openspec/specs', readdirSync(join(app.projectPath, 'openspec/specs'))[0], 'spec.md');
    const original = readFileSync(spec, 'utf8');

    // The prompt offers the default name in the home folder; a relative
    // answer is taken there too, not in the program's working folder.
    await page.locator('[data-backup-export]').click();
    await page.locator('[data-path-prompt] input').waitFor();
    const offered = await page.locator('[data-path-prompt] input').inputValue();
    assert.equal(dirname(offered), app.home);
    assert.match(basename(offered), /^openspec-sample-openspec-\d{4}-\d\d-\d\d\.zip$/);
    await answerPrompt(page, 'saved.zip');
    await page.getByText('Export completed', { exact: true }).waitFor();
    assert.ok(existsSync(join(app.home, 'saved.zip')));

    writeFileSync(spec, 'changed after the export\n');
    const calls = recordCalls(page);
    await page.locator('[data-backup-import]').click();
    await page.locator('[data-path-prompt]', { hasText: 'Select ZIP file' }).waitFor();
    await answerPrompt(page, join(app.home, 'saved.zip'));
    assert.equal(await page.locator('[data-backup-chosen]').textContent(), 'Selected: saved.zip');
    await page.locator('[data-backup-execute]').click();
    const dialog = page.locator('[data-confirm-dialog]');
    await dialog.getByText('This will replace the current openspec directory.', { exact: false }).waitFor();
    await dialog.locator('[data-confirm-ok]').click();
    await page.getByText('Import completed', { exact: true }).waitFor();

    assert.equal(readFileSync(spec, 'utf8'), original);
    const backups = readdirSync(join(app.home, '.brevora/backups'));
    assert.equal(backups.length, 1);
    assert.match(backups[0], /^openspec-sample-openspec-backup-\d{4}-\d\d-\d\d-\d{6}\.zip$/);
    await page.locator('[data-backup-export]').waitFor();
    const names = calls.map((c) => c.name);
    const imported = names.indexOf('import_openspec');
    assert.ok(imported >= 0);
    assert.deepEqual(
      ['get_project_info', 'start_file_watcher'].map((n) => names.indexOf(n, imported) > imported),
      [true, true],
      `the project is opened and watched again: ${names.join(' ')}`
    );
    assert.equal(new URL(page.url()).pathname, '/settings');
  });

  test('a file that is not a ZIP archive is refused and nothing changes', async () => {
    const bogus = join(app.home, 'notes.zip');
    writeFileSync(bogus, 'just some text, not an archive\n');
    const before = readdirSync(join(app.projectPath, 'openspec')).sort();
    const backups = readdirSync(join(app.home, '.brevora/backups')).length;

    await page.locator('[data-backup-import]').click();
    await answerPrompt(page, 'notes.zip');
    await page.locator('[data-backup-execute]').click();
    await page.locator('[data-confirm-dialog] [data-confirm-ok]').click();
    await page.getByText(/^Import failed: Failed to read ZIP file: /).waitFor();

    assert.deepEqual(readdirSync(join(app.projectPath, 'openspec')).sort(), before);
    assert.equal(readdirSync(join(app.home, '.brevora/backups')).length, backups);
    // The choice stays, so the import can be confirmed again.
    assert.equal(await page.locator('[data-backup-chosen]').textContent(), 'Selected: notes.zip');
    await page.locator('[data-backup-cancel]').click();
    await page.locator('[data-backup-export]').waitFor();
  });

  test('a double click on the header background maximizes the window', async () => {
    const calls = recordCalls(page);
    const header = page.locator('header.app-header');
    const box = await header.boundingBox();
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForResponse((r) => r.url().endsWith('/ipc/plugin:window%7Ctoggle_maximize') || r.url().endsWith('/ipc/plugin:window|toggle_maximize'));
    const names = calls.map((c) => decodeURIComponent(c.name));
    assert.equal(names.filter((n) => n === 'plugin:window|toggle_maximize').length, 1);
    assert.equal(names.filter((n) => n === 'plugin:window|start_dragging').length, 1, 'only the first press drags');
  });
});
