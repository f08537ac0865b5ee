import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { writeTodos } from '../support/project.mjs';
import { startOnPage, until } from '../support/pages.mjs';

const memo = (id, text, order, completed = false) => ({ id, text, completed, created_at: 1_700_000_000, order });

describe('the memo page against the real program', () => {
  let suite;
  let app;
  let page;

  // The memos as the file holds them, in display order.
  const stored = () =>
    JSON.parse(readFileSync(join(app.projectPath, '.brevora/todos.json'), 'utf8'))
      .todos.map((m, i) => ({ ...m, i }))
      .sort((a, b) => a.order - b.order || a.i - b.i);
  const storedTexts = () => stored().map((m) => m.text);
  const shownTexts = () => page.locator('[data-memo-text]').allTextContents();
  const row = (text) => page.locator('[data-memo]', { has: page.locator('[data-memo-text]', { hasText: text }) });

  // The rows' memo ids in the list's order as drawn, the floating copy of a
  // dragged row left out.
  const drawnOrder = () =>
    page.locator('[data-memo]').evaluateAll((rows) => rows.filter((r) => !r.classList.contains('memo-floating')).map((r) => r.getAttribute('data-memo')));

  // The list library animates its rows and places the dragged one on its
  // own timer: the drag starts once no row is moving, the pointer follows
  // the target row until the dragged one stands where the target stood, and
  // only then is the button released.
  async function drag(fromText, toText) {
    const from = await row(fromText).getAttribute('data-memo');
    const toId = await row(toText).getAttribute('data-memo');
    const to = (await drawnOrder()).indexOf(toId);
    const target = page.locator(`[data-memo="${toId}"]:not(.memo-floating)`);
    await until(
      () => page.locator('[data-memo]').evaluateAll((rows) => rows.every((r) => !r.style.transform || r.style.transform === 'none')),
      'the rows stand still'
    );
    const grip = await row(fromText).locator('[data-memo-grip]').boundingBox();
    const x = grip.x + grip.width / 2;
    await page.mouse.move(x, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, grip.y + grip.height / 2 - 4, { steps: 4 });
    const box = await target.boundingBox();
    await page.mouse.move(x, box.y + box.height / 2, { steps: 20 });
    await until(async () => {
      if ((await drawnOrder()).indexOf(from) === to) return true;
      const now = await target.boundingBox();
      if (now) await page.mouse.move(x, now.y + now.height / 2, { steps: 2 });
      return false;
    }, `the dragged row stands at the place of ${toText}`).catch(async (error) => {
      throw new Error(`${error.message} (drawn: ${(await drawnOrder()).join(',')})`);
    });
    await page.mouse.up();
  }

  // Each case on a project of its own.
  beforeEach(async () => {
    suite = await startOnPage('/todos', (app) =>
      writeTodos(app.projectPath, [memo('p', '1. Plan', 0), memo('a', '1.1. A', 1), memo('b', '1.2. B', 2), memo('c', '1.3. C', 3)])
    );
    ({ app, page } = suite);
    await page.locator('[data-memo]').first().waitFor();
  });

  afterEach(async () => {
    await suite?.stop();
    suite = null;
  });

  test('adds, ticks, edits, reorders by dragging and deletes, and the file follows', async () => {
    assert.deepEqual(await shownTexts(), ['1. Plan', '1.1. A', '1.2. B', '1.3. C']);
    assert.equal(await page.locator('[data-memo-count]').textContent(), '0/4');

    await page.locator('[data-memo-input]').fill('  a **new** note  ');
    await page.locator('[data-memo-input]').press('Enter');
    await until(() => storedTexts()[0] === 'a **new** note', 'the added memo is saved first');
    assert.equal(await row('a new note').locator('strong').textContent(), 'new');
    assert.equal(await page.locator('[data-memo-input]').inputValue(), '');

    await row('1.2. B').locator('[data-memo-check]').check();
    await until(() => stored().find((m) => m.id === 'b').completed, 'the tick is saved');
    assert.equal(await page.locator('[data-memo-count]').textContent(), '1/5');

    await row('a new note').locator('[data-memo-edit-button]').click();
    const field = page.locator('[data-memo-edit]');
    assert.equal(await field.inputValue(), 'a **new** note');
    await field.fill('edited note');
    await field.press('Enter');
    await until(() => storedTexts()[0] === 'edited note', 'the edit is saved');

    // A sub-item dropped right under its heading is numbered first.
    await drag('1.3. C', '1.1. A');
    await until(() => storedTexts().join('|') === 'edited note|1. Plan|1.1. C|1.2. A|1.3. B', 'the renumbered order is saved');
    assert.deepEqual(await shownTexts(), ['edited note', '1. Plan', '1.1. C', '1.2. A', '1.3. B']);

    // An open memo dropped onto a ticked one is refused: the list is read
    // again, nothing is saved.
    const before = readFileSync(join(app.projectPath, '.brevora/todos.json'), 'utf8');
    const reloaded = page.waitForResponse((r) => r.url().endsWith('/ipc/get_todos'));
    await drag('1.2. A', '1.3. B');
    await reloaded;
    await until(async () => (await shownTexts()).join('|') === 'edited note|1. Plan|1.1. C|1.2. A|1.3. B', 'the stored order is shown');
    assert.equal(readFileSync(join(app.projectPath, '.brevora/todos.json'), 'utf8'), before);
    // After the reload the focus is on the dragged memo's grip, not on the page body.
    await until(
      () => page.evaluate(() => document.activeElement?.closest('[data-memo]')?.querySelector('[data-memo-text]')?.textContent === '1.2. A' && document.activeElement.hasAttribute('data-memo-grip')),
      'the dragged memo\'s grip has the focus'
    );

    // A heading has no drag.
    assert.notEqual(await row('1. Plan').getAttribute('data-main-item'), null);

    await row('edited note').locator('[data-memo-delete]').click();
    await until(() => !storedTexts().includes('edited note'), 'the deletion is saved');
    assert.deepEqual(await shownTexts(), ['1. Plan', '1.1. C', '1.2. A', '1.3. B']);
  });

  test('a save that cannot reach the disk is reported once, and the next one writes the whole list', async () => {
    let answered = 0;
    page.on('response', (response) => {
      if (response.url().endsWith('/ipc/save_todos')) answered++;
    });
    // The page reads the list again as it comes; commands run one at a time
    // in order, so once a save sent after that read has answered, the read
    // has too, and the folder below cannot fail it.
    await row('1.3. C').locator('[data-memo-check]').check();
    await until(() => answered === 1, 'the first save answered');
    // A folder where the file goes: the atomic replace cannot put the file there.
    const file = join(app.projectPath, '.brevora/todos.json');
    rmSync(file);
    mkdirSync(file);

    await page.locator('[data-memo-input]').fill('first unsaved');
    await page.locator('[data-memo-input]').press('Enter');
    await row('1.1. A').locator('[data-memo-check]').check();
    await until(() => answered === 3, 'both failing saves answered');
    const errors = page.locator('.notification.error');
    assert.equal(await errors.count(), 1);
    assert.match(await errors.locator('.notification-text').textContent(), /^Failed to save memos: \S/);
    assert.deepEqual(await shownTexts(), ['first unsaved', '1. Plan', '1.1. A', '1.2. B', '1.3. C']);

    rmdirSync(file);
    await row('first unsaved').locator('[data-memo-check]').check();
    await until(() => answered === 4, 'the save after the folder went answered');
    assert.deepEqual(
      stored().map((m) => [m.text, m.completed]),
      [['first unsaved', true], ['1. Plan', false], ['1.1. A', true], ['1.2. B', false], ['1.3. C', true]]
    );
  });
});
