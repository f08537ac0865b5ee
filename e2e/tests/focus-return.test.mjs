import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startOnPage, until } from '../support/pages.mjs';
import { writeTodos } from '../support/project.mjs';

const MEMOS = ['first', 'second', 'third'].map((text, order) => ({ id: `m-${text}`, text, completed: false, created_at: 1, order }));

// The marks of the element that holds the focus, as a selector would name
// it, or "body" when the focus has fallen to the page.
function focusedMark(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return 'body';
    const marks = active.getAttributeNames().filter((name) => name.startsWith('data-') && name !== 'data-tooltip');
    const row = active.closest('[data-memo]')?.getAttribute('data-memo');
    return `${marks.map((m) => `[${m}]`).join('')}${row ? ` in ${row}` : ''}`;
  });
}

// Waits until the focus is on `want`, and fails with where it is instead.
async function focusSettlesOn(page, want, what) {
  let last = '';
  try {
    await until(async () => (last = await focusedMark(page)) === want, what, 5000);
  } catch {
    assert.fail(`${what}: the focus is on ${last}, not ${want}`);
  }
}

async function go(page, route) {
  await page.locator(`nav a[href="${route}"]`).click();
  await page.waitForFunction((want) => location.pathname === want, route);
}

describe('the focus comes back after a dialog or an action that takes its control away', () => {
  let session;
  let zip;

  before(async () => {
    session = await startOnPage('/settings', (app) => writeTodos(app.projectPath, MEMOS));
    zip = join(dirname(session.app.home), 'backup.zip');
    writeFileSync(zip, 'not read before the import runs');
  });

  after(async () => {
    await session?.stop();
  });

  // Each case starts with the focus on a control and uses only keys from there.
  const cases = [
    {
      name: 'Escape in the Export path prompt: back on Export',
      route: '/settings',
      from: '[data-backup-export]',
      keys: async (page) => {
        await page.locator('[data-path-prompt] input').waitFor();
        await page.keyboard.press('Escape');
        await page.locator('[data-path-prompt]').waitFor({ state: 'detached' });
      },
      want: '[data-backup-export]'
    },
    {
      name: 'a file chosen in the Import prompt: on the button that took its place',
      route: '/settings',
      from: '[data-backup-import]',
      keys: async (page) => {
        await page.locator('[data-path-prompt] input').fill(zip);
        await page.keyboard.press('Enter');
        await page.locator('[data-backup-chosen]').waitFor();
      },
      want: '[data-backup-execute]'
    },
    {
      name: 'Install of the terminal command: on Uninstall',
      route: '/settings',
      from: '[data-cli-install]',
      keys: (page) => page.locator('[data-cli-uninstall]').waitFor(),
      want: '[data-cli-uninstall]'
    },
    {
      name: 'Uninstall of the terminal command: on Install',
      route: '/settings',
      from: '[data-cli-uninstall]',
      keys: (page) => page.locator('[data-cli-install]').waitFor(),
      want: '[data-cli-install]'
    },
    {
      name: 'a memo deleted: on the delete button of the row after it',
      route: '/todos',
      from: '[data-memo="m-first"] [data-memo-delete]',
      keys: (page) => page.locator('[data-memo="m-first"]').waitFor({ state: 'detached' }),
      want: '[data-memo-delete] in m-second'
    },
    {
      name: 'the last memo deleted: on the add field',
      route: '/todos',
      from: '[data-memo="m-third"] [data-memo-delete]',
      keys: (page) => page.locator('[data-memo="m-third"]').waitFor({ state: 'detached' }),
      want: '[data-memo-input]'
    }
  ];

  for (const { name, route, from, keys, want } of cases) {
    test(name, async () => {
      const { page } = session;
      if (new URL(page.url()).pathname !== route) await go(page, route);
      await page.locator(from).focus();
      await page.keyboard.press('Enter');
      await keys(page);
      await focusSettlesOn(page, want, name);
    });
  }
});
