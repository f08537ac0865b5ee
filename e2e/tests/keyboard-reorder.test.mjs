import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { skipWithoutSample } from '../support/harness.mjs';
import { startOnPage, until } from '../support/pages.mjs';
import { writeTodos } from '../support/project.mjs';
import { writeChange } from '../support/changes.mjs';

const memo = (id, text, order, completed = false) => ({ id, text, completed, created_at: 1_700_000_000, order });
const CHANGE = 'aa-keyboard-order';
const TASKS = '## Work\n- [ ] one\n\n<!-- a note -->\n- [ ] two\n- [ ] three\n';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

describe('reordering from the keyboard', () => {
  let suite;
  let app;
  let page;

  before(async () => {
    suite = await startOnPage('/todos', (app) => {
      writeTodos(app.projectPath, [memo('p', '1. Plan', 0), memo('a', '1.1. A', 1), memo('b', '1.2. B', 2), memo('d', 'Done', 3, true)]);
      writeChange(app.projectPath, CHANGE, { 'proposal.md': '# Keyboard order\n', 'tasks.md': TASKS });
    });
    ({ app, page } = suite);
    await page.locator('[data-memo]').first().waitFor();
  });

  after(async () => {
    await suite?.stop();
  });

  // The focused element's accessible label and, for a memo grip, its row.
  const focused = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      return { label: element?.getAttribute('aria-label') ?? null, memo: element?.closest('[data-memo]')?.getAttribute('data-memo') ?? null };
    });

  test('a memo moves with Alt+Down and Alt+Up on its grip, and todos.json follows', async (t) => {
    if (skipWithoutSample(t)) return;
    const file = join(app.projectPath, '.brevora/todos.json');
    const stored = () =>
      JSON.parse(readFileSync(file, 'utf8'))
        .todos.slice()
        .sort((x, y) => x.order - y.order)
        .map((m) => m.text)
        .join('|');

    // From the add field, Tab passes the main item's row without stopping on
    // its grip and reaches the first grip that moves.
    await page.locator('[data-memo-input]').focus();
    for (let i = 0; i < 8 && !(await focused()).label?.startsWith('Move'); i++) await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { label: 'Move 1.1. A', memo: 'a' });

    // Past the next row, renumbered as a drop there would be.
    await page.keyboard.press('Alt+ArrowDown');
    await until(() => stored() === '1. Plan|1.1. B|1.2. A|Done', 'the moved memo saved');
    assert.deepEqual(await focused(), { label: 'Move 1.2. A', memo: 'a' });

    // Past a done memo: refused, the list reloaded, the file untouched.
    const before = readFileSync(file, 'utf8');
    await page.keyboard.press('Alt+ArrowDown');
    await pause(500);
    assert.equal(readFileSync(file, 'utf8'), before);
    assert.deepEqual(await page.locator('[data-memo-text]').allTextContents(), ['1. Plan', '1.1. B', '1.2. A', 'Done']);
    assert.deepEqual(await focused(), { label: 'Move 1.2. A', memo: 'a' });

    await page.keyboard.press('Alt+ArrowUp');
    await until(() => stored() === '1. Plan|1.1. A|1.2. B|Done', 'the memo moved back');
    assert.deepEqual(await focused(), { label: 'Move 1.1. A', memo: 'a' });
  });

  test('a task moves past the shown rows with Alt+Down, and tasks.md follows', async (t) => {
    if (skipWithoutSample(t)) return;
    const file = join(app.projectPath, 'openspec/changes', CHANGE, 'tasks.md');
    await page.locator('nav a[href="/changes"]').click();
    const row = page.locator(`[data-change="${CHANGE}"]`);
    await row.locator('[data-change-header]').click();
    const grip = row.getByRole('button', { name: 'Move one' });
    await grip.focus();

    // The blank and passing lines between are passed along, never traded alone.
    await page.keyboard.press('Alt+ArrowDown');
    await until(() => readFileSync(file, 'utf8') === '## Work\n\n<!-- a note -->\n- [ ] two\n- [ ] one\n- [ ] three\n', 'the first move');
    // The change is read again after the save; the grip keeps the focus.
    await pause(500);
    assert.equal((await focused()).label, 'Move one');

    await page.keyboard.press('Alt+ArrowDown');
    await until(() => readFileSync(file, 'utf8') === '## Work\n\n<!-- a note -->\n- [ ] two\n- [ ] three\n- [ ] one\n', 'the second move');
    await pause(500);
    assert.equal((await focused()).label, 'Move one');

    // The last shown row goes no lower.
    const last = readFileSync(file, 'utf8');
    await page.keyboard.press('Alt+ArrowDown');
    await pause(500);
    assert.equal(readFileSync(file, 'utf8'), last);
    assert.equal((await focused()).label, 'Move one');
    assert.deepEqual(await row.locator('[data-task-text]').allTextContents().then((l) => l.map((s) => s.trim())), ['two', 'three', 'one']);
  });
});
