import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { openBrowser, skipWithoutSample, startBrevora } from '../support/harness.mjs';
import { startOnPage } from '../support/pages.mjs';
import { markUpgraded } from '../support/project.mjs';

async function waitFor(check, what) {
  for (let i = 0; i < 100; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function openThroughPrompt(page, path) {
  await page.locator('[data-tour="header-open-project"]').click();
  const prompt = page.locator('[data-path-prompt]');
  await prompt.locator('input').fill(path);
  await prompt.getByRole('button', { name: 'Confirm' }).click();
}

describe('the initialisation dialog', () => {
  let app;
  let browser;

  before(async () => {
    app = await startBrevora({ project: false });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('creates the layout in a folder without openspec/', async (t) => {
    const folder = join(dirname(app.home), 'fresh-project');
    mkdirSync(folder);
    const page = await browser.page();
    await page.goto(app.url);
    await openThroughPrompt(page, folder);
    const dialog = page.getByRole('dialog', { name: 'Initialize OpenSpec' });
    await dialog.waitFor();
    assert.equal(await page.locator('[data-tool]').count(), 21);
    assert.ok(await dialog.locator('[data-tool="claude"] input').isChecked());
    await dialog.locator('[data-tool="cursor"]').click();
    await dialog.getByRole('button', { name: 'Initialize' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The project opens again once the initialisation has answered.
    await page.locator('[data-context-card]').waitFor();
    assert.ok(existsSync(join(folder, 'openspec/config.yaml')));
    assert.ok(existsSync(join(folder, 'openspec/specs')));
    assert.ok(existsSync(join(folder, 'openspec/changes/archive')));
    assert.ok(existsSync(join(folder, 'CLAUDE.md')), 'the chosen tools get their files');
    assert.ok(existsSync(join(folder, '.cursorrules')) || existsSync(join(folder, '.cursor')), 'the second chosen tool too');
    // Opened again, the project now has its layout.
    assert.equal(await page.getByText('No openspec/').count(), 0);
  });

  test('holds the keyboard: Tab and Shift+Tab go round it and never reach the page behind', async () => {
    const folder = join(dirname(app.home), 'plain-folder');
    mkdirSync(folder);
    const page = await browser.page();
    await page.goto(app.url);
    await openThroughPrompt(page, folder);
    const dialog = page.getByRole('dialog', { name: 'Initialize OpenSpec' });
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'));
    const visited = new Set();
    const presses = [...Array(30).fill('Tab'), ...Array(5).fill('Shift+Tab')];
    for (const [index, key] of presses.entries()) {
      await page.keyboard.press(key);
      const where = await page.evaluate(() => {
        const active = document.activeElement;
        const name = active?.closest('[data-tool]')?.getAttribute('data-tool') ?? active?.getAttribute('aria-label') ?? active?.textContent?.trim();
        return { inside: !!active?.closest('[role="dialog"]'), name: `${active?.tagName} ${name}` };
      });
      assert.ok(where.inside, `press ${index + 1} (${key}) left the dialog for ${where.name}`);
      visited.add(where.name);
    }
    // Thirty presses go round every control at least once.
    for (const control of ['BUTTON Close', 'INPUT cursor', 'BUTTON Initialize']) {
      assert.ok(visited.has(control), `${control} not among ${[...visited].join(', ')}`);
    }
  });
});

describe('the upgrade dialog on the older layout', () => {
  let app;
  let browser;

  before(async () => {
    app = await startBrevora({ project: true });
    // Claude Code's command files of the older layout, no skills yet.
    const commands = join(app.projectPath, '.claude/commands/openspec');
    mkdirSync(commands, { recursive: true });
    writeFileSync(join(commands, 'proposal.md'), '# proposal\n');
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('upgrades the installed tools', async (t) => {
    if (skipWithoutSample(t)) return;
    const page = await browser.page();
    await page.goto(app.url);
    const dialog = page.getByRole('dialog', { name: 'Upgrade to OPSX Format' });
    await dialog.waitFor();
    await dialog.getByText('Keep existing specs and changes data').waitFor();
    await dialog.getByRole('button', { name: 'Upgrade Now' }).click();
    await page.getByText('Upgrade complete').waitFor();
    await dialog.waitFor({ state: 'detached' });
    const skills = readdirSync(join(app.projectPath, '.claude/skills'));
    assert.ok(skills.some((name) => name.startsWith('openspec-')), skills.join(', '));
    assert.ok(!existsSync(join(app.projectPath, '.claude/commands/openspec')));
    assert.ok(existsSync(join(app.projectPath, 'openspec/specs/cli-init/spec.md')), 'specs stay');
  });
});

describe('the recent-projects drawer', () => {
  let app;
  let browser;
  let other;
  let plain;

  before(async () => {
    app = await startBrevora({ project: false });
    other = join(dirname(app.home), 'other-project');
    plain = join(dirname(app.home), 'plain-folder');
    mkdirSync(join(other, 'openspec/specs'), { recursive: true });
    mkdirSync(join(other, 'openspec/changes/archive'), { recursive: true });
    writeFileSync(join(other, 'openspec/config.yaml'), 'schema: spec-driven\n');
    markUpgraded(other);
    mkdirSync(plain);
    mkdirSync(join(app.home, '.brevora'));
    writeFileSync(
      join(app.home, '.brevora/recent_projects.json'),
      JSON.stringify({
        version: 1,
        projects: [
          { path: plain, name: null, starred: false, last_opened_at: '2026-01-02T00:00:00.000Z' },
          { path: other, name: 'Other', starred: false, last_opened_at: '2026-01-01T00:00:00.000Z' }
        ]
      })
    );
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const stored = () => JSON.parse(readFileSync(join(app.home, '.brevora/recent_projects.json'), 'utf8')).projects;

  test('stars, removes and opens entries', async (t) => {
    const page = await browser.page();
    await page.goto(app.url);
    await page.locator('[data-page="overview"]').getByRole('button', { name: 'Open Recent' }).click();
    const drawer = page.locator('[data-recent-drawer]');
    const order = () => drawer.locator('[data-recent-path]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-recent-path')));
    await drawer.getByText('Other', { exact: true }).waitFor();
    assert.deepEqual(await order(), [plain, other]);

    const otherRow = drawer.locator(`[data-recent-path="${other}"]`);
    await otherRow.hover();
    await otherRow.getByRole('button', { name: 'Star' }).click();
    await otherRow.getByRole('button', { name: 'Unstar' }).waitFor();
    await page.waitForFunction((first) => document.querySelector('[data-recent-path]')?.getAttribute('data-recent-path') === first, other);
    assert.equal(stored().find((p) => p.path === other).starred, true);

    const plainRow = drawer.locator(`[data-recent-path="${plain}"]`);
    await plainRow.hover();
    await plainRow.getByRole('button', { name: 'Remove' }).click();
    await plainRow.waitFor({ state: 'detached' });
    await waitFor(() => !stored().some((p) => p.path === plain), 'the removal to be saved');

    await otherRow.click();
    await drawer.waitFor({ state: 'detached' });
    await page.locator('[data-project-name]').waitFor();
    await page.locator('[data-context-card]').waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
  });
});

describe('a notification shown while a dialog is open', () => {
  let session;

  before(async () => {
    session = await startOnPage('/changes');
  });

  after(async () => {
    await session?.stop();
  });

  test('lies below the dialog', async () => {
    const { page } = session;
    const row = page.locator('[data-change]').first();
    await row.locator('[data-validate]').click();
    await page.locator('.notification').first().waitFor();
    await row.locator('[data-archive]').click();
    const dialog = page.locator('[data-archive-dialog]');
    const cancel = dialog.getByRole('button', { name: 'Cancel' });
    await cancel.waitFor();
    // What the pointer meets at the notification's centre.
    const met = await page.evaluate(() => {
      const note = document.querySelector('.notification');
      if (!note) return null;
      const box = note.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return top.closest('.notification') ? 'the notification' : top.closest('[data-archive-dialog]') ? 'the dialog' : top.tagName;
    });
    assert.ok(met, 'the notification was still shown');
    assert.equal(met, 'the dialog');
    await cancel.click();
    await dialog.waitFor({ state: 'detached' });
  });
});
