import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sampleMissing, skipWithoutSample } from '../support/harness.mjs';
import { startOnPage } from '../support/pages.mjs';

// A change of the sample whose MODIFIED block leaves out a scenario that the
// main spec's block has, and one whose merge applies every text as written.
const DROPS = 'add-skill-cli-auto-approval';
const DROPS_WARNING =
  'command-generation: MODIFIED "ToolCommandAdapter interface" drops scenario(s) that the main spec has: "Trae adapter formatting"';
const CLEAN = 'add-init-agents-target';

describe('the archive preview of a change whose merge would lose text', () => {
  let run;
  let page;

  before(async () => {
    if (sampleMissing) return;
    run = await startOnPage('/changes');
    page = run.page;
    await page.locator('[data-change-list]').waitFor();
  });

  after(async () => {
    await run?.stop();
  });

  async function openPreview(id) {
    await page.locator(`[data-change="${id}"] [data-archive]`).click();
    const dialog = page.locator('[data-archive-dialog]');
    await dialog.locator('[data-spec-updates]').waitFor();
    return dialog;
  }

  async function cancel(dialog) {
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  }

  test('lists the dropped scenario under Validation Warnings, and archives nothing when cancelled', async (t) => {
    if (skipWithoutSample(t)) return;
    const spec = join(run.app.projectPath, 'openspec/specs/command-generation/spec.md');
    const before = readFileSync(spec, 'utf8');
    const dialog = await openPreview(DROPS);
    const box = dialog.locator('[data-validation-warnings]');
    assert.match(await box.textContent(), /Validation Warnings/);
    assert.deepEqual(await box.locator('li').allTextContents(), [DROPS_WARNING]);
    await cancel(dialog);
    await page.locator(`[data-change="${DROPS}"]`).waitFor();
    assert.equal(readFileSync(spec, 'utf8'), before);
  });

  test('shows no warnings for a change whose merge applies every text', async (t) => {
    if (skipWithoutSample(t)) return;
    const dialog = await openPreview(CLEAN);
    await dialog.locator('[data-spec-update="cli-init"]').waitFor();
    assert.equal(await dialog.locator('[data-validation-warnings]').count(), 0);
    await cancel(dialog);
  });
});
