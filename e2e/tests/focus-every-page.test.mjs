import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { recordAnswers, startOnPage, until } from '../support/pages.mjs';
import { writeTodos } from '../support/project.mjs';
import { writeChange } from '../support/changes.mjs';

// A project of its own: three changes (the first with a design and a delta
// spec, each with two tasks), two archived ones, a spec, a context longer
// than the overview shows at first, and three memos.
const DELTA = `# auth Delta Specification

## ADDED Requirements

### Requirement: Sign-in banner

The system SHALL greet the user after signing in.

#### Scenario: First sign-in

- **WHEN** the user signs in
- **THEN** a greeting is shown
`;
const CHANGES = ['focus-alpha', 'focus-beta', 'focus-gamma'];
const ARCHIVED = ['2026-01-01-old-one', '2026-01-02-old-two'];
const CONTEXT = Array.from({ length: 12 }, (_, i) => `  Line ${i + 1} of the context`).join('\n');

function writeProject(projectPath) {
  rmSync(join(projectPath, 'openspec'), { recursive: true, force: true });
  rmSync(join(projectPath, '.brevora'), { recursive: true, force: true });
  mkdirSync(join(projectPath, 'openspec/specs/auth'), { recursive: true });
  mkdirSync(join(projectPath, 'openspec/changes/archive'), { recursive: true });
  writeFileSync(join(projectPath, 'openspec/config.yaml'), `schema: spec-driven\n\ncontext: |\n${CONTEXT}\n`);
  writeFileSync(
    join(projectPath, 'openspec/specs/auth/spec.md'),
    '# auth Specification\n\n## Purpose\n\nSigning in.\n\n## Requirements\n\n### Requirement: Sign-in\n\nThe system SHALL let the user sign in.\n\n#### Scenario: Password\n\n- **WHEN** the password is right\n- **THEN** the user is in\n'
  );
  for (const [i, id] of CHANGES.entries()) {
    writeChange(projectPath, id, {
      'proposal.md': `# ${id}\n\n## Why\n\nA reason.\n\n## What Changes\n\n- One thing.\n`,
      'tasks.md': `## 1. Work\n- [ ] 1.1 First of ${id}\n- [ ] 1.2 Second of ${id}\n`,
      ...(i === 0 ? { 'design.md': '# Design\n\nPlain.\n', 'specs/auth/spec.md': DELTA } : {})
    });
  }
  for (const id of ARCHIVED) {
    writeChange(projectPath, `archive/${id}`, { 'proposal.md': `# ${id}\n\n## Why\n\nDone.\n`, 'tasks.md': '- [x] 1.1 Done\n' });
  }
  // The newer layout, so the upgrade dialog stays closed.
  mkdirSync(join(projectPath, '.claude/skills/openspec-propose'), { recursive: true });
  writeTodos(
    projectPath,
    ['one', 'two', 'three'].map((text, order) => ({ id: `memo-${text}`, text, completed: false, created_at: 1, order }))
  );
}

// What holds the focus, as a person reading the test would name it.
function focusedControl(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return 'the page body';
    const name = active.getAttribute('aria-label') || active.textContent?.trim().slice(0, 40) || '';
    const marks = active.getAttributeNames().filter((n) => n.startsWith('data-') && n !== 'data-tooltip');
    const row = active.closest('[data-change], [data-archived], [data-memo], [data-task]');
    const where = row ? ` in ${row.getAttributeNames().find((n) => /^data-(change|archived|memo|line)$/.test(n))}="${row.getAttribute(row.hasAttribute('data-line') ? 'data-line' : row.getAttributeNames().find((n) => /^data-(change|archived|memo)$/.test(n)))}"` : '';
    return `<${active.tagName.toLowerCase()} ${marks.join(' ')}> "${name}"${where}`;
  });
}

async function go(page, route) {
  if (new URL(page.url()).pathname === route) return;
  await page.locator(`nav a[href="${route}"]`).click();
  await page.waitForFunction((want) => location.pathname === want, route);
}

const change = (id) => `[data-change="${id}"]`;
const task = (n) => `[data-change="focus-alpha"] [data-task]:nth-child(${n + 1} of [data-task])`;
const memo = (id) => `[data-memo="memo-${id}"]`;
const toggle = (row) => `${row} [aria-expanded]`;
// The ids of the change rows, in the list's order.
const changeRows = (page) => page.locator('[data-change-list] > [data-change]').evaluateAll((rows) => rows.map((r) => r.dataset.change));

// The control `target` names: a selector, or a button of the context card
// by its name.
function control(page, target) {
  return typeof target === 'string' ? page.locator(target) : page.locator('[data-context-card]').getByRole('button', target);
}

// Presses `key` on the control `target`, reached by the focus alone.
async function press(page, target, key = 'Enter') {
  await control(page, target).focus();
  await page.keyboard.press(key);
}

// The page's calls to the backend, recorded from the suite's start.
let calls = [];

// Waits until the task list's save sent since call `since` has answered and
// the list has been read again after it, so that the next case meets the
// rows that the save's reload drew.
async function untilTasksSaved(since) {
  const isTasks = (c) => c.body.includes('tasks.md');
  await until(() => {
    const sent = calls.slice(since);
    const saved = sent.findIndex((c) => c.name === 'write_file' && isTasks(c) && c.answered);
    return saved >= 0 && sent.slice(saved + 1).some((c) => c.name === 'read_file' && isTasks(c) && c.answered);
  }, 'the task list saved and read again', 30000);
}

describe('the focus stays on the control or goes to the one in its place after an action on every page', () => {
  let session;

  before(async () => {
    session = await startOnPage('/', (app) => writeProject(app.projectPath));
    calls = recordAnswers(session.page);
  });

  after(async () => {
    await session?.stop();
  });

  // The buttons of a row's header in the accessibility tree, each as
  // `name` or `name [expanded]`, in order.
  async function headerButtons(page, row) {
    const tree = await page.locator(`${row} :is([data-change-header], [data-archived-header], [data-spec-header])`).ariaSnapshot();
    return tree
      .split('\n')
      .map((line) => /^\s*- button "([^"]*)"( \[expanded\])?/.exec(line))
      .filter(Boolean)
      .map((match) => `${match[1]}${match[2] ? ' [expanded]' : ''}`);
  }

  test("a list row's toggle and each of its actions are buttons of their own, with their names", async () => {
    const { page } = session;
    await go(page, '/changes');
    await page.locator(change('focus-beta')).waitFor();
    assert.deepEqual(await headerButtons(page, change('focus-beta')), ['focus-beta', 'Copy name', 'Validate', 'Archive', 'Delete']);
    const header = page.locator(`${change('focus-beta')} [data-change-header]`);
    assert.equal(await header.getAttribute('role'), null);
    assert.equal(await page.locator(toggle(change('focus-beta'))).evaluate((e) => e.tagName), 'BUTTON');
    // A click on the header beside the title still opens the row; one on a
    // control beside it does not.
    await page.locator(`${change('focus-beta')} [data-change-meta]`).click();
    await page.locator(`${change('focus-beta')} [data-tab-bar]`).waitFor();
    assert.deepEqual(await headerButtons(page, change('focus-beta')), ['focus-beta [expanded]', 'Copy name', 'Validate', 'Archive', 'Delete']);
    await page.locator(`${change('focus-beta')} [data-copy-name]`).click();
    await page.locator(`${change('focus-beta')} [data-tab-bar]`).waitFor();
    await page.locator(toggle(change('focus-beta'))).click();
    await page.locator(`${change('focus-beta')} [data-tab-bar]`).waitFor({ state: 'detached' });

    await go(page, '/archive');
    const archivedRow = `[data-archived="${ARCHIVED[0]}"]`;
    await page.locator(archivedRow).waitFor();
    await page.locator(`${archivedRow} [data-unarchive]`).waitFor();
    assert.deepEqual(await headerButtons(page, archivedRow), [`${ARCHIVED[0]} 1/1`, 'Unarchive', 'Delete']);
    await go(page, '/specs');
    await page.locator('[data-spec="auth"]').waitFor();
    assert.deepEqual(await headerButtons(page, '[data-spec="auth"]'), ['auth']);
  });

  // In order: each case starts where the one before it left the page. `act`
  // does the action from the keyboard and waits until its result shows;
  // `want` (or what `act` answers, where it depends on the list's order) is
  // the control that must then hold the focus.
  const cases = [
    {
      name: 'overview: Show more gives way to Show less',
      route: '/',
      act: async (page) => {
        await press(page, { name: 'Show more', exact: true });
        await page.getByText('Line 12 of the context').waitFor();
      },
      want: { name: 'Show less', exact: true }
    },
    {
      name: 'overview: Show less gives way to Show more',
      route: '/',
      act: async (page) => {
        await press(page, { name: 'Show less', exact: true });
        await control(page, { name: 'Show more', exact: true }).waitFor();
      },
      want: { name: 'Show more', exact: true }
    },
    {
      name: "overview: Edit gives way to the context's editor",
      route: '/',
      act: async (page) => {
        await press(page, { name: 'Edit', exact: true });
        await page.locator('[data-context-editor]').waitFor();
      },
      want: '[data-context-editor]'
    },
    {
      name: 'overview: Cancel gives way to Edit',
      route: '/',
      act: async (page) => {
        await press(page, { name: 'Cancel', exact: true });
        await control(page, { name: 'Edit', exact: true }).waitFor();
      },
      want: { name: 'Edit', exact: true }
    },
    {
      name: 'overview: Save gives way to Edit',
      route: '/',
      act: async (page) => {
        await press(page, { name: 'Edit', exact: true });
        await page.locator('[data-context-editor]').fill('Short context');
        await press(page, { name: 'Save', exact: true });
        await page.getByText('Saved!').waitFor();
        await control(page, { name: 'Edit', exact: true }).waitFor();
      },
      want: { name: 'Edit', exact: true }
    },
    {
      name: "header: the project name's field, after Enter, gives way to the name",
      route: '/',
      act: async (page) => {
        await press(page, '.project-name-button');
        await page.locator('[data-project-name-field]').fill('Focus project');
        await page.keyboard.press('Enter');
        await page.locator('[data-project-name]', { hasText: 'Focus project' }).waitFor();
      },
      want: '.project-name-button'
    },
    {
      name: 'header: the theme button keeps the focus',
      route: '/',
      act: async (page) => {
        const before = await page.evaluate(() => document.documentElement.dataset.theme);
        await press(page, '[data-tour="header-theme"]');
        await page.waitForFunction((was) => document.documentElement.dataset.theme !== was, before);
      },
      want: '[data-tour="header-theme"]'
    },
    {
      name: 'changes: Enter on a row opens it, and its toggle keeps the focus',
      route: '/changes',
      act: async (page) => {
        await press(page, toggle(change('focus-alpha')));
        await page.locator(`${change('focus-alpha')} [data-task-box]`).first().waitFor();
      },
      want: toggle(change('focus-alpha'))
    },
    {
      name: 'changes: Validate is given the focus back once "Validation Passed" shows',
      route: '/changes',
      act: async (page) => {
        await press(page, `${change('focus-alpha')} [data-validate]`);
        await page.getByText('Validation Passed').first().waitFor();
        await page.locator(`${change('focus-alpha')} [data-validate]:not([disabled])`).waitFor();
      },
      want: `${change('focus-alpha')} [data-validate]`
    },
    {
      name: "changes: a task's box keeps the focus",
      route: '/changes',
      act: async (page) => {
        const since = calls.length;
        await press(page, `${task(0)} [data-task-box]`, 'Space');
        await untilTasksSaved(since);
        await page.locator(`${task(0)} [data-task-box].checked`).waitFor();
        // The row's count follows the save's refresh.
        await page.locator(`${change('focus-alpha')} [data-change-meta]`, { hasText: '1/2 tasks' }).waitFor();
      },
      want: `${task(0)} [data-task-box]`
    },
    {
      name: "changes: Enter in a task's field gives way to the task's text",
      route: '/changes',
      act: async (page) => {
        await press(page, `${task(1)} [data-task-text]`);
        await page.locator('[data-task-input]').fill('Second, renamed');
        const since = calls.length;
        await page.keyboard.press('Enter');
        await untilTasksSaved(since);
        await page.locator(`${task(1)} [data-task-text]`, { hasText: 'Second, renamed' }).waitFor();
      },
      want: `${task(1)} [data-task-text]`
    },
    {
      name: "changes: Escape in a task's field gives way to the task's text",
      route: '/changes',
      act: async (page) => {
        await press(page, `${task(0)} [data-task-text]`);
        await page.locator('[data-task-input]').waitFor();
        await page.keyboard.press('Escape');
        await page.locator('[data-task-input]').waitFor({ state: 'detached' });
      },
      want: `${task(0)} [data-task-text]`
    },
    {
      name: "changes: a task's grip moved with Alt+Down keeps the focus",
      route: '/changes',
      act: async (page) => {
        const since = calls.length;
        await press(page, `${task(0)} [data-drag-handle]`, 'Alt+ArrowDown');
        await untilTasksSaved(since);
        await page.locator(task(1), { hasText: 'First of focus-alpha' }).waitFor();
      },
      want: `${task(1)} [data-drag-handle]`
    },
    {
      name: "changes: a task's Delete goes to the Delete of the task after it",
      route: '/changes',
      act: async (page) => {
        const since = calls.length;
        await press(page, `${task(0)} [data-task-delete]`);
        await untilTasksSaved(since);
        await page.locator(`${change('focus-alpha')} [data-task]`, { hasText: 'Second, renamed' }).waitFor({ state: 'detached' });
      },
      want: `${task(0)} [data-task-delete]`
    },
    {
      name: "changes: the last task's Delete goes to the Tasks tab that heads the list",
      route: '/changes',
      act: async (page) => {
        const since = calls.length;
        await press(page, `${task(0)} [data-task-delete]`);
        await untilTasksSaved(since);
        await page.waitForFunction(() => !document.querySelector('[data-change="focus-alpha"] [data-task]'));
      },
      want: `${change('focus-alpha')} [data-tab="tasks"]`
    },
    {
      name: 'changes: a tab keeps the focus',
      route: '/changes',
      act: async (page) => {
        await press(page, `${change('focus-alpha')} [data-tab="proposal"]`);
        await page.locator(`${change('focus-alpha')} [data-rendered]`).waitFor();
      },
      want: `${change('focus-alpha')} [data-tab="proposal"]`
    },
    {
      name: "changes: the document's Edit gives way to its editor",
      route: '/changes',
      act: async (page) => {
        await press(page, '[data-editor-edit]');
        await page.locator('[data-editor]').waitFor();
      },
      want: '[data-editor]'
    },
    {
      name: "changes: the document's Cancel gives way to Edit",
      route: '/changes',
      act: async (page) => {
        await press(page, '[data-editor-cancel]');
        await page.locator('[data-editor-edit]').waitFor();
      },
      want: '[data-editor-edit]'
    },
    {
      name: "changes: the document's Save gives way to Edit",
      route: '/changes',
      act: async (page) => {
        await press(page, '[data-editor-edit]');
        await page.locator('[data-editor]').fill('# focus-alpha\n\n## Why\n\nA better reason.\n');
        await press(page, '[data-editor-save]');
        await page.getByText('Proposal saved').waitFor();
        await page.locator('[data-editor-edit]').waitFor();
      },
      want: '[data-editor-edit]'
    },
    {
      name: 'changes: Clear gives way to the search field',
      route: '/changes',
      act: async (page) => {
        await page.locator('[data-page="changes"] [data-search-input]').fill('beta');
        await press(page, '[data-page="changes"] [data-search-clear]');
        await page.locator('[data-page="changes"] [data-search-clear]').waitFor({ state: 'detached' });
      },
      want: '[data-page="changes"] [data-search-input]'
    },
    {
      name: "changes: Confirm Archive goes to the Archive button of the row now in the archived one's place",
      route: '/changes',
      act: async (page) => {
        const rows = await changeRows(page);
        await press(page, `${change('focus-alpha')} [data-archive]`);
        await page.locator('[data-archive-dialog] [data-confirm-archive]:not([disabled])').waitFor();
        await press(page, '[data-archive-dialog] [data-confirm-archive]');
        await page.locator(change('focus-alpha')).waitFor({ state: 'detached' });
        const at = rows.indexOf('focus-alpha');
        return `${change(rows[at + 1] ?? rows[at - 1])} [data-archive]`;
      }
    },
    {
      name: 'changes: a confirmed Delete of the last row goes to the Delete of the row before it',
      route: '/changes',
      act: async (page) => {
        const rows = await changeRows(page);
        await press(page, `${change(rows[1])} [data-delete]`);
        await press(page, '[data-confirm-dialog] [data-confirm-ok]');
        await page.locator(change(rows[1])).waitFor({ state: 'detached' });
        return `${change(rows[0])} [data-delete]`;
      }
    },
    {
      name: "changes: a confirmed Delete of the only row goes to the list's heading",
      route: '/changes',
      act: async (page) => {
        const [only] = await changeRows(page);
        await press(page, `${change(only)} [data-delete]`);
        await press(page, '[data-confirm-dialog] [data-confirm-ok]');
        await page.locator(change(only)).waitFor({ state: 'detached' });
      },
      want: '[data-page="changes"] [data-list-heading]'
    },
    {
      name: 'specs: Enter on a row opens it, and its toggle keeps the focus',
      route: '/specs',
      act: async (page) => {
        await press(page, toggle('[data-spec="auth"]'));
        await page.locator('[data-spec-content]').waitFor();
      },
      want: toggle('[data-spec="auth"]')
    },
    {
      name: 'archive: a confirmed Delete goes to the Delete of the row in its place',
      route: '/archive',
      act: async (page) => {
        const first = await page.locator('[data-archived]').first().getAttribute('data-archived');
        await press(page, `[data-archived="${first}"] [data-delete]`);
        await press(page, '[data-confirm-dialog] [data-confirm-ok]');
        await page.locator(`[data-archived="${first}"]`).waitFor({ state: 'detached' });
      },
      want: '[data-archived]:first-child [data-delete]'
    },
    {
      name: "memo: the add button's memo gives the focus to the add field",
      route: '/todos',
      act: async (page) => {
        await page.locator('[data-memo-input]').fill('four');
        await press(page, '[data-memo-add]');
        await page.locator('[data-memo-text]', { hasText: 'four' }).waitFor();
      },
      want: '[data-memo-input]'
    },
    {
      name: "memo: a memo's box keeps the focus",
      route: '/todos',
      act: async (page) => {
        await press(page, `${memo('two')} [data-memo-check]`, 'Space');
        await page.locator(`${memo('two')} [data-memo-check]:checked`).waitFor();
      },
      want: `${memo('two')} [data-memo-check]`
    },
    {
      name: "memo: Enter in a memo's edit field gives way to its Edit button",
      route: '/todos',
      act: async (page) => {
        await press(page, `${memo('one')} [data-memo-edit-button]`);
        await page.locator('[data-memo-edit]').fill('one, renamed');
        await page.keyboard.press('Enter');
        await page.locator(`${memo('one')} [data-memo-text]`, { hasText: 'one, renamed' }).waitFor();
      },
      want: `${memo('one')} [data-memo-edit-button]`
    },
    {
      name: "memo: Escape in a memo's edit field gives way to its Edit button",
      route: '/todos',
      act: async (page) => {
        await press(page, `${memo('three')} [data-memo-edit-button]`);
        await page.locator('[data-memo-edit]').waitFor();
        await page.keyboard.press('Escape');
        await page.locator('[data-memo-edit]').waitFor({ state: 'detached' });
      },
      want: `${memo('three')} [data-memo-edit-button]`
    },
    {
      name: 'settings: a theme swatch keeps the focus',
      route: '/settings',
      act: async (page) => {
        await press(page, '[data-theme-swatch="nord-dark"]');
        await page.waitForFunction(() => document.documentElement.dataset.theme === 'nord-dark');
      },
      want: '[data-theme-swatch="nord-dark"]'
    },
    {
      name: 'settings: Check for updates is given the focus back once the check has answered',
      route: '/settings',
      act: async (page) => {
        await press(page, '[data-update-check]');
        await page.locator('[data-update-card]:not([data-update-status="checking"]) [data-update-check]').waitFor();
      },
      want: '[data-update-check]'
    }
  ];

  for (const { name, route, act, want } of cases) {
    test(name, async () => {
      const { page } = session;
      await go(page, route);
      const target = (await act(page)) ?? want;
      let last = '';
      try {
        const holds = () => control(page, target).evaluateAll((found) => found.some((e) => e === document.activeElement));
        await until(async () => (await holds()) || ((last = await focusedControl(page)), false), name, 5000);
      } catch {
        assert.fail(`${name}: the focus is on ${last}, not on ${JSON.stringify(target)}`);
      }
    });
  }
});
