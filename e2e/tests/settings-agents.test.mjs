import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startOnPage } from '../support/pages.mjs';

function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

describe('the agents card against the real program', () => {
  let suite;
  let app;
  let page;

  before(async () => {
    suite = await startOnPage('/settings');
    ({ app, page } = suite);
    await page.locator('[data-agents-card]').waitFor();
  });

  after(async () => {
    await suite?.stop();
  });

  const inProject = (path) => existsSync(join(app.projectPath, path));
  const dialog = () => page.locator('[data-agents-dialog]');
  const apply = () => page.locator('[data-agents-apply]');

  test('adds and removes tools through the dialog, and the files follow', async () => {
    await page.locator('[data-agents-card]').getByText('No agents installed').waitFor();
    await page.locator('[data-agents-manage]').click();
    await dialog().waitFor();
    assert.equal((await apply().textContent()).trim(), 'No Changes');
    await dialog().locator('[data-agent="claude"]').click();
    await dialog().locator('[data-agent="cursor"]').click();
    await dialog().locator('[data-agent="cline"]').click();
    await dialog().locator('[data-agent="cline"]').click();
    assert.equal((await apply().textContent()).trim(), 'Apply Changes (+2)');
    await apply().click();
    await page.getByText('Agents updated', { exact: true }).waitFor();
    await page.locator('[data-agent-chip="cursor"]').waitFor();
    assert.equal(await page.locator('[data-agents-count]').textContent(), '(2 installed)');
    assert.ok(inProject('CLAUDE.md') && inProject('.claude/commands/openspec') && inProject('.cursorrules'));

    await page.locator('[data-agents-manage]').click();
    await dialog().waitFor();
    await dialog().locator('[data-agent="cursor"]').click();
    await dialog().locator('[data-agent="github-copilot"]').click();
    assert.equal((await apply().textContent()).trim(), 'Apply Changes (+1 / -1)');
    await apply().click();
    await page.locator('[data-agent-chip="github-copilot"]').waitFor();
    await page.locator('[data-agent-chip="cursor"]').waitFor({ state: 'detached' });
    assert.ok(!inProject('.cursorrules'), 'Cursor\'s files are gone');
    assert.ok(inProject('.github/prompts/openspec-proposal.prompt.md'));
  });

  test('Update Skills writes the skills of the installed tools', async () => {
    const skills = join(app.projectPath, '.claude/skills');
    assert.deepEqual(filesUnder(skills), []);
    await page.locator('[data-agents-refresh]').click();
    await page.getByText('Skills updated', { exact: true }).waitFor();
    assert.ok(filesUnder(skills).length >= 1, 'skill files appear under .claude/skills');
  });
});
