import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { recordAnswers, startOnPage, until } from '../support/pages.mjs';
import { markUpgraded, writeTodos } from '../support/project.mjs';
import { writeChange } from '../support/changes.mjs';

const memo = (id, text, order, completed = false) => ({ id, text, completed, created_at: 1_700_000_000, order });
const CHANGE = 'aa-keyboard-order';
const TASKS = '## Work\n- [ ] one\n\n<!-- a note -->\n- [ ] two\n- [ ] three\n';

// A project of the case's own in place of the copy the program was given:
// no specs, one change, four memos.
function ownProject(app) {
  for (const name of ['openspec', '.brevora']) rmSync(join(app.projectPath, name), { recursive: true, force: true });
  mkdirSync(join(app.projectPath, 'openspec/specs'), { recursive: true });
  mkdirSync(join(app.projectPath, 'openspec/changes/archive'), { recursive: true });
  markUpgraded(app.projectPath);
  writeTodos(app.projectPath, [memo('p', '1. Plan', 0), memo('a', '1.1. A', 1), memo('b', '1.2. B', 2), memo('d', 'Done', 3, true)]);
  writeChange(app.projectPath, CHANGE, { 'proposal.md': '# Keyboard order\n', 'tasks.md': TASKS });
}

describe('reordering from the keyboard', () => {
  let suite;

  afterEach(async () => {
    await suite?.stop();
    suite = null;
  });

  async function start(route) {
    suite = await startOnPage(route, ownProject);
    const calls = recordAnswers(suite.page);
    if (route === '/todos') await suite.page.locator('[data-memo]').first().waitFor();
    return { app: suite.app, page: suite.page, calls };
  }

  // The focused element's accessible label and, for a memo grip, its row.
  const focused = (page) =>
    page.evaluate(() => {
      const element = document.activeElement;
      return { label: element?.getAttribute('aria-label') ?? null, memo: element?.closest('[data-memo]')?.getAttribute('data-memo') ?? null };
    });

  test('a memo moves with Alt+Down and Alt+Up on its grip, and todos.json follows', async () => {
    const { app, page, calls } = await start('/todos');
    const file = join(app.projectPath, '.brevora/todos.json');
    const stored = () =>
      JSON.parse(readFileSync(file, 'utf8'))
        .todos.slice()
        .sort((x, y) => x.order - y.order)
        .map((m) => m.text)
        .join('|');
    // Answered calls of `name` sent after the first `since` calls.
    const answered = (name, since) => calls.slice(since).filter((c) => c.name === name && c.answered).length;

    // From the add field, Tab passes the main item's row without stopping on
    // its grip and reaches the first grip that moves.
    await page.locator('[data-memo-input]').focus();
    for (let i = 0; i < 8 && !(await focused(page)).label?.startsWith('Move'); i++) await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { label: 'Move 1.1. A', memo: 'a' });

    // Past the next row, renumbered as a drop there would be; the grip has
    // the focus once the save has answered.
    let since = calls.length;
    await page.keyboard.press('Alt+ArrowDown');
    await until(() => answered('save_todos', since) === 1, 'the move saved');
    assert.equal(stored(), '1. Plan|1.1. B|1.2. A|Done');
    await until(async () => (await focused(page)).label === 'Move 1.2. A', 'the moved memo\'s grip has the focus');
    assert.deepEqual(await focused(page), { label: 'Move 1.2. A', memo: 'a' });

    // Past a done memo: refused, the list read again, the file untouched.
    const before = readFileSync(file, 'utf8');
    since = calls.length;
    await page.keyboard.press('Alt+ArrowDown');
    await until(() => answered('get_todos', since) > 0, 'the list read again');
    assert.equal(calls.slice(since).filter((c) => c.name === 'save_todos').length, 0);
    assert.equal(readFileSync(file, 'utf8'), before);
    assert.deepEqual(await page.locator('[data-memo-text]').allTextContents(), ['1. Plan', '1.1. B', '1.2. A', 'Done']);
    await until(async () => (await focused(page)).label === 'Move 1.2. A', 'the grip has the focus after the reload');
    assert.deepEqual(await focused(page), { label: 'Move 1.2. A', memo: 'a' });

    since = calls.length;
    await page.keyboard.press('Alt+ArrowUp');
    await until(() => answered('save_todos', since) === 1, 'the move back saved');
    assert.equal(stored(), '1. Plan|1.1. A|1.2. B|Done');
    await until(async () => (await focused(page)).label === 'Move 1.1. A', 'the grip has the focus after the move back');
    assert.deepEqual(await focused(page), { label: 'Move 1.1. A', memo: 'a' });
  });

  test('a task moves past the shown rows with Alt+Down, and tasks.md follows', async () => {
    const { app, page, calls } = await start('/changes');
    const file = join(app.projectPath, 'openspec/changes', CHANGE, 'tasks.md');
    const row = page.locator(`[data-change="${CHANGE}"]`);
    await row.locator('[data-change-header]').click();
    const grip = row.getByRole('button', { name: 'Move one' });
    await grip.focus();
    const isTasks = (c) => c.body.includes(`${CHANGE}/tasks.md`);
    // Waits until the task list written after the first `since` calls has
    // been saved and the change read again (its delta specs come last).
    async function savedAndReread(since, what) {
      await until(() => {
        const sent = calls.slice(since);
        const write = sent.findIndex((c) => c.name === 'write_file' && isTasks(c));
        return write >= 0 && sent[write].answered && sent.slice(write + 1).some((c) => c.name === 'get_change_deltas' && c.answered);
      }, what);
    }
    const writes = (since) => calls.slice(since).filter((c) => c.name === 'write_file' && isTasks(c)).length;
    const shown = () => row.locator('[data-task-text]').allTextContents().then((l) => l.map((s) => s.trim()));

    // The blank and passing lines between are passed along, never traded
    // alone; the change is read again after the save, and the grip keeps the
    // focus.
    let since = calls.length;
    await page.keyboard.press('Alt+ArrowDown');
    await savedAndReread(since, 'the first move saved and read again');
    assert.equal(readFileSync(file, 'utf8'), '## Work\n\n<!-- a note -->\n- [ ] two\n- [ ] one\n- [ ] three\n');
    await until(async () => (await focused(page)).label === 'Move one', 'the grip has the focus after the first move');

    since = calls.length;
    await page.keyboard.press('Alt+ArrowDown');
    await savedAndReread(since, 'the second move saved and read again');
    assert.equal(readFileSync(file, 'utf8'), '## Work\n\n<!-- a note -->\n- [ ] two\n- [ ] three\n- [ ] one\n');
    await until(async () => (await focused(page)).label === 'Move one', 'the grip has the focus after the second move');

    // The last shown row goes no lower: the key writes nothing, the next
    // move up is the only write after it.
    since = calls.length;
    await page.keyboard.press('Alt+ArrowDown');
    await page.keyboard.press('Alt+ArrowUp');
    await savedAndReread(since, 'the move up saved and read again');
    assert.equal(writes(since), 1);
    assert.equal(readFileSync(file, 'utf8'), '## Work\n\n<!-- a note -->\n- [ ] two\n- [ ] one\n- [ ] three\n');
    assert.deepEqual(await shown(), ['two', 'one', 'three']);
    await until(async () => (await focused(page)).label === 'Move one', 'the grip has the focus after the move up');
  });
});
