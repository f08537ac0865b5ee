import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, sampleMissing, skipWithoutSample, startBrevora } from '../support/harness.mjs';
import {
  archivedFolders,
  blockFile,
  changeCode,
  CODE_FILE,
  exists,
  FILLERS,
  KNOWN,
  KNOWN_TASKS,
  NO_TASKS,
  notices,
  openRoute,
  prepareChangesProject,
  read,
  unblockFile
} from '../support/changes.mjs';

// 22 changes of the sample, nine fillers, one without tasks, one known.
const CHANGES = 33;

describe('the changes page of the sample project', () => {
  let app;
  let browser;
  let page;
  let head;
  const dialogs = [];

  before(async () => {
    if (sampleMissing) return;
    app = await startBrevora({ project: true });
    head = prepareChangesProject(app.projectPath);
    browser = await openBrowser();
    page = await browser.page();
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void dialog.accept();
    });
    await openRoute(app, page, '/changes');
    await page.locator('[data-change-list]').waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const rows = () => page.locator('[data-change]');
  const row = (id) => page.locator(`[data-change="${id}"]`);

  // The row of a change, going to the page that holds it.
  async function showRow(id) {
    for (const n of ['1', '2']) {
      if ((await row(id).count()) > 0) return row(id);
      await page.locator('.pagination-page', { hasText: n }).click();
    }
    await row(id).waitFor();
    return row(id);
  }

  async function expand(id) {
    const r = await showRow(id);
    if ((await r.getAttribute('class')).includes('border')) return r;
    await r.locator('[data-change-header]').click();
    await r.locator('[data-tab-bar]').waitFor();
    return r;
  }

  async function until(check, what) {
    for (let i = 0; i < 100; i++) {
      if (await check()) return;
      await page.waitForTimeout(100);
    }
    assert.fail(`timed out waiting for ${what}`);
  }

  test('lists the changes with their counts, thirty to a page', async (t) => {
    if (skipWithoutSample(t)) return;
    assert.equal(await page.locator('[data-changes-count]').textContent(), String(CHANGES));
    assert.equal(await rows().count(), 30);
    await page.locator('.pagination-page', { hasText: '2' }).click();
    await page.waitForFunction((n) => document.querySelectorAll('[data-change]').length === n, CHANGES - 30);
    await page.locator('.pagination-page', { hasText: '1' }).click();
    const known = await showRow(KNOWN);
    assert.match(await known.locator('[data-change-meta]').textContent(), /^Just now\s•\s1\/2 tasks$/);
    assert.equal(await known.locator('[data-percent]').textContent(), '50%');
    // A task list without tasks shows no count.
    const notes = await showRow(NO_TASKS);
    assert.equal((await notes.locator('[data-change-meta]').textContent()).trim(), 'Just now');
    assert.equal(await notes.locator('[data-percent]').textContent(), '0%');
    // The starting commit was recorded from HEAD when the list was made.
    assert.equal(read(app.projectPath, `.brevora/changes/${KNOWN}.started`).trim(), head);
  });

  test('reads the proposal, edits it, and keeps the text when the save fails', async (t) => {
    if (skipWithoutSample(t)) return;
    const r = await expand(KNOWN);
    assert.equal(await r.locator('[data-tab="tasks"]').getAttribute('class'), 'tab-btn tab-active');
    await r.locator('[data-tab="proposal"]').click();
    assert.equal(await r.locator('[data-rendered] h1').textContent(), 'Greeting');
    await r.locator('[data-editor-edit]').click();
    const editor = r.locator('textarea[data-editor]');
    await editor.fill('# Greeting\n\nEdited once.\n');
    // A folder where the proposal was makes the write fail.
    blockFile(app.projectPath, `openspec/changes/${KNOWN}/proposal.md`);
    await r.locator('[data-editor-save]').click();
    await until(async () => (await notices(page)).includes('Failed to save proposal'), 'the failure notice');
    assert.equal(await editor.inputValue(), '# Greeting\n\nEdited once.\n');
    unblockFile(app.projectPath, `openspec/changes/${KNOWN}/proposal.md`, '# Greeting\n');
    await r.locator('[data-editor-save]').click();
    await until(async () => (await notices(page)).includes('Proposal saved'), 'the saved notice');
    assert.equal(read(app.projectPath, `openspec/changes/${KNOWN}/proposal.md`), '# Greeting\n\nEdited once.\n');
    await r.locator('[data-rendered]').getByText('Edited once.').waitFor();
  });

  test('edits the design', async (t) => {
    if (skipWithoutSample(t)) return;
    const r = await expand(KNOWN);
    await r.locator('[data-tab="design"]').click();
    await r.locator('[data-editor-edit]').click();
    await r.locator('textarea[data-editor]').fill('# Design\n\nA banner, then a card.\n');
    await r.locator('[data-editor-save]').click();
    await r.locator('[data-rendered]').getByText('A banner, then a card.').waitFor();
    assert.equal(read(app.projectPath, `openspec/changes/${KNOWN}/design.md`), '# Design\n\nA banner, then a card.\n');
  });

  test('edits a delta spec, and warns before saving one that is not in the format', async (t) => {
    if (skipWithoutSample(t)) return;
    const r = await expand(KNOWN);
    await r.locator('[data-tab="specs"]').click();
    assert.equal((await r.locator('[data-tab="specs"] .tab-badge-stats').textContent()).trim(), '+1');
    await r.locator('[data-editor-edit]').click();
    const editor = r.locator('textarea[data-editor]');
    const valid = (await editor.inputValue()).replace('once per session', 'once per day');
    await editor.fill(valid);
    await r.locator('[data-editor-save]').click();
    await r.locator('[data-rendered]').getByText('once per day').waitFor();
    const file = `openspec/changes/${KNOWN}/specs/telemetry/spec.md`;
    assert.equal(read(app.projectPath, file), valid);

    await r.locator('[data-editor-edit]').click();
    await editor.fill('Just some words.\n');
    await r.locator('[data-editor-save]').click();
    const dialog = page.locator('[data-confirm-dialog]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h3').textContent(), 'Spec Format Warning');
    // One error a line, a blank line, then the question.
    const lines = (await dialog.locator('[data-confirm-message]').innerText()).split('\n');
    assert.ok(lines.length >= 3, lines.join('|'));
    assert.deepEqual(lines.slice(-2), ['', 'Save anyway?']);
    // Backing out keeps the editor and its text; confirming saves it anyway.
    await dialog.locator('[data-confirm-cancel]').click();
    assert.equal(await editor.inputValue(), 'Just some words.\n');
    assert.equal(read(app.projectPath, file), valid);
    await r.locator('[data-editor-save]').click();
    await dialog.locator('[data-confirm-ok]').click();
    await until(async () => read(app.projectPath, file) === 'Just some words.\n', 'the forced save');
    // Put the good delta back for the archive below.
    await r.locator('[data-editor-edit]').click();
    await editor.fill(valid);
    await r.locator('[data-editor-save]').click();
    await until(async () => read(app.projectPath, file) === valid, 'the good delta');
  });

  test('ticks, edits and adds tasks, and tasks.md follows', async (t) => {
    if (skipWithoutSample(t)) return;
    const r = await expand(KNOWN);
    await r.locator('[data-tab="tasks"]').click();
    const tasks = r.locator('[data-task]');
    await tasks.first().waitFor();
    assert.deepEqual(await r.locator('[data-task-text]').allTextContents(), ['1.1 Write the greeting', '1.2 Plan the greeting']);
    const file = `openspec/changes/${KNOWN}/tasks.md`;
    await tasks.first().locator('[data-task-box]').click();
    await until(async () => read(app.projectPath, file) === KNOWN_TASKS.replace('- [ ] 1.1', '- [x] 1.1'), 'the tick');
    // The row's count follows the refresh.
    await page.waitForFunction(
      (id) => document.querySelector(`[data-change="${id}"] [data-change-meta]`)?.textContent.includes('2/2'),
      KNOWN
    );
    await r.locator('[data-task-text]').first().dblclick();
    const input = r.locator('[data-task-input]');
    await input.fill('1.1 Write the warm greeting');
    await input.press('Enter');
    await until(async () => read(app.projectPath, file).includes('- [x] 1.1 Write the warm greeting\n'), 'the edit');
    await r.locator('[data-task-add-input]').fill('  1.3 Ship it  ');
    await r.locator('[data-task-add-input]').press('Enter');
    await until(
      async () => read(app.projectPath, file) === '## 1. Work\n- [x] 1.1 Write the warm greeting\n- [x] 1.2 Plan the greeting\n\n- [ ] 1.3 Ship it',
      'the added task'
    );
    // Reset asks first.
    await r.locator('[data-reset-tasks]').click();
    await page.locator('[data-confirm-dialog] [data-confirm-ok]').click();
    await until(async () => !read(app.projectPath, file).includes('[x]'), 'the reset');
  });

  test('drags a task by its grip above another, and its line moves in tasks.md', async (t) => {
    if (skipWithoutSample(t)) return;
    const r = await expand(KNOWN);
    const file = `openspec/changes/${KNOWN}/tasks.md`;
    const moved = '## 1. Work\n- [ ] 1.3 Ship it\n- [ ] 1.1 Write the warm greeting\n- [ ] 1.2 Plan the greeting\n';
    const grip = (n) => r.locator('[data-task]').nth(n).locator('[data-drag-handle]');
    await grip(2).waitFor();
    // One pointer gesture: pressed on the grip, moved in steps (which starts
    // the list's own drag), then resting on the first task until the list has
    // put the dragged row there, and released.
    const from = await grip(2).boundingBox();
    const to = await grip(0).boundingBox();
    const x = from.x + from.width / 2;
    await page.mouse.move(x, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, from.y + from.height / 2 - 4, { steps: 4 });
    await page.mouse.move(x, to.y + to.height / 2, { steps: 20 });
    await page.waitForFunction((id) => {
      const list = document.querySelector(`[data-change="${id}"] [data-task-lines]`);
      return list !== null && list.querySelector('[data-task]') === list.querySelector('.sortable-ghost');
    }, KNOWN);
    await page.mouse.up();
    await until(async () => read(app.projectPath, file) === moved, 'the moved line in tasks.md');
    await page.waitForFunction(
      (id) => document.querySelector(`[data-change="${id}"] [data-task-text]`)?.textContent.trim() === '1.3 Ship it',
      KNOWN
    );
  });

  test('validates a change', async (t) => {
    if (skipWithoutSample(t)) return;
    const r = await showRow(KNOWN);
    await r.locator('[data-validate]').click();
    await until(async () => (await notices(page)).some((n) => n.startsWith('Validation')), 'the validation notice');
    assert.ok((await notices(page)).includes('Validation Passed'), (await notices(page)).join('|'));
  });

  test('previews and archives a change: tasks marked, specs merged, trace blocks written', async (t) => {
    if (skipWithoutSample(t)) return;
    changeCode(app.projectPath);
    const r = await showRow(KNOWN);
    await r.locator('[data-archive]').click();
    const dialog = page.locator('[data-archive-dialog]');
    await dialog.locator('[data-spec-update="telemetry"]').waitFor();
    assert.match(await dialog.locator('[data-spec-update="telemetry"]').textContent(), /1 added/);
    assert.match(await dialog.locator('[data-incomplete-notice]').textContent(), /3 task\(s\) incomplete/);
    await dialog.locator('[data-mark-tasks]').check();
    assert.match(await dialog.locator('[data-incomplete-notice]').textContent(), /Tasks will be marked as complete on archive/);
    await dialog.locator('[data-confirm-archive]').click();
    await row(KNOWN).waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-changes-count]').textContent(), String(CHANGES - 1));

    const folder = archivedFolders(app.projectPath).find((name) => name.endsWith(`-${KNOWN}`));
    assert.match(folder, /^\d{4}-\d{2}-\d{2}-add-e2e-greeting$/);
    assert.ok(!exists(app.projectPath, `openspec/changes/${KNOWN}`));
    assert.ok(!read(app.projectPath, `openspec/changes/archive/${folder}/tasks.md`).includes('[ ]'));
    const spec = read(app.projectPath, 'openspec/specs/telemetry/spec.md');
    assert.match(spec, /### Requirement: Greeting banner/);
    assert.match(spec, /<!-- @trace/);
    assert.ok(spec.includes(CODE_FILE), spec);
  });

  test('archives a change without touching the main specs when told to skip them', async (t) => {
    if (skipWithoutSample(t)) return;
    // The sample's change with a delta spec for cli-init.
    const id = 'add-init-agents-target';
    const before = read(app.projectPath, 'openspec/specs/cli-init/spec.md');
    const r = await showRow(id);
    await r.locator('[data-archive]').click();
    const dialog = page.locator('[data-archive-dialog]');
    await dialog.locator('[data-skip-specs]').check();
    await dialog.locator('[data-confirm-archive]').click();
    await row(id).waitFor({ state: 'detached' });
    assert.equal(dialogs.length, 0, dialogs.join('|'));
    assert.ok(archivedFolders(app.projectPath).some((name) => name.endsWith(`-${id}`)));
    assert.equal(read(app.projectPath, 'openspec/specs/cli-init/spec.md'), before);
  });

  test('deletes a change after confirmation, and keeps it when cancelled', async (t) => {
    if (skipWithoutSample(t)) return;
    const id = FILLERS[0];
    const r = await showRow(id);
    await r.locator('[data-delete]').click();
    const dialog = page.locator('[data-confirm-dialog]');
    assert.equal(await dialog.locator('[data-confirm-message]').textContent(), `Delete "${id}"? This cannot be undone.`);
    await dialog.locator('[data-confirm-cancel]').click();
    assert.ok(exists(app.projectPath, `openspec/changes/${id}`));
    await r.locator('[data-delete]').click();
    await dialog.locator('[data-confirm-ok]').click();
    await row(id).waitFor({ state: 'detached' });
    assert.ok(!exists(app.projectPath, `openspec/changes/${id}`));
    assert.equal(await page.locator('[data-changes-count]').textContent(), String(CHANGES - 3));
    // Thirty changes are one page: the page bar is gone and page 1 shows.
    assert.equal(await page.locator('.pagination').count(), 0);
    assert.equal(await rows().count(), 30);
  });

  test('reads in Traditional Chinese', async (t) => {
    if (skipWithoutSample(t)) return;
    await page.locator('[data-tour="header-locale"]').click();
    try {
      assert.equal(await page.locator('[data-page="changes"] h2').textContent(), '進行中的變更');
      assert.equal(await page.locator('[data-search-input]').getAttribute('placeholder'), '搜尋...');
      const r = rows().first();
      assert.equal((await r.locator('[data-validate]').textContent()).trim(), '驗證');
      assert.equal((await r.locator('[data-archive]').textContent()).trim(), '封存');
      assert.equal(await r.locator('[data-copy-name]').getAttribute('aria-label'), '複製名稱');
      const notes = await showRow(NO_TASKS);
      await notes.locator('[data-change-header]').click();
      await notes.locator('[data-tab="tasks"]').waitFor();
      assert.equal((await notes.locator('[data-tab="tasks"]').textContent()).trim().startsWith('任務'), true);
      assert.equal(await notes.locator('[data-task-add-input]').getAttribute('placeholder'), '新增任務...');
    } finally {
      await page.locator('[data-tour="header-locale"]').click();
    }
  });
});
