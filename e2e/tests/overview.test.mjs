import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openBrowser, sampleMissing, skipWithoutSample, startBrevora } from '../support/harness.mjs';
import { fakeOpenspec, markUpgraded, setAge, writeTodos } from '../support/project.mjs';

describe('the overview page of the sample project', () => {
  let app;
  let browser;
  let page;

  before(async () => {
    if (sampleMissing) return;
    app = await startBrevora({ project: true });
    markUpgraded(app.projectPath);
    fakeOpenspec(app, 'openspec 0.9.2');
    for (const id of ['add-update-workflow', 'schema-alias-support']) setAge(join(app.projectPath, 'openspec/changes', id), 10);
    const now = Date.now();
    writeTodos(app.projectPath, [
      ...Array.from({ length: 6 }, (_, i) => ({ id: `open-${i}`, text: `open **memo** ${i}`, completed: false, created_at: now - i * 1000, order: i })),
      { id: 'done', text: 'finished memo', completed: true, created_at: now + 5000, order: 9 }
    ]);
    browser = await openBrowser();
    page = await browser.page();
    await page.goto(app.url);
    await page.locator('[data-counters]').waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('shows the four counters, the stale ones by their folder age', async (t) => {
    if (skipWithoutSample(t)) return;
    const counter = (name) => page.locator(`[data-counter="${name}"] .stat-value`);
    await page.waitForFunction(() => document.querySelector('[data-counter="specs"] .stat-value')?.textContent === '36');
    assert.equal(await counter('changes').textContent(), '22');
    assert.equal(await counter('archived').textContent(), '83');
    assert.equal(await counter('stale').textContent(), '2');
    assert.equal(await page.locator('[data-counter="specs"]').getAttribute('href'), '/specs');
    assert.equal(await page.locator('[data-counter="stale"]').evaluate((e) => e.tagName), 'DIV');
  });

  test('warns about an OpenSpec CLI older than the minimum', async (t) => {
    if (skipWithoutSample(t)) return;
    const warning = page.locator('[data-cli-warning]');
    await warning.waitFor();
    assert.match(await warning.textContent(), /OpenSpec CLI is outdated/);
    assert.equal(await warning.locator('[data-cli-version]').textContent(), '0.9.2');
    assert.match(await warning.textContent(), /Minimum required:\s*1\.0\.0/);
    assert.match(await warning.textContent(), /npm update -g @fission-ai\/openspec/);
  });

  test('lists the five newest open memos, rendered inline', async (t) => {
    if (skipWithoutSample(t)) return;
    const items = page.locator('[data-memo-item]');
    await items.first().waitFor();
    assert.deepEqual(
      (await items.allTextContents()).map((s) => s.trim()),
      [0, 1, 2, 3, 4].map((i) => `open memo ${i}`)
    );
    assert.equal(await items.first().locator('strong').textContent(), 'memo');
    assert.equal(await page.getByText('finished memo').count(), 0);
  });

  test('edits and saves the project context into config.yaml', async (t) => {
    if (skipWithoutSample(t)) return;
    const card = page.locator('[data-context-card]');
    await card.getByText('Tech stack: TypeScript').waitFor();
    // The sample's context has more than eight lines.
    await card.getByRole('button', { name: 'Show more' }).click();
    await card.getByText('Consider case sensitivity differences').waitFor();
    await card.getByRole('button', { name: 'Show less' }).waitFor();

    await card.getByRole('button', { name: 'Edit' }).click();
    await card.locator('[data-context-editor]').fill('Stack: C++ and Svelte\nTests: **real** files');
    await card.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Saved!').waitFor();
    const yaml = readFileSync(join(app.projectPath, 'openspec/config.yaml'), 'utf8');
    assert.match(yaml, /context: \|\n {2}Stack: C\+\+ and Svelte\n {2}Tests: \*\*real\*\* files\n/);
    assert.match(yaml, /^schema: spec-driven/m);
    assert.equal(await card.locator('.prose strong').textContent(), 'real');
  });
});

describe('the overview page without a project', () => {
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

  test('offers to open a project or a recent one', async (t) => {
    const page = await browser.page();
    await page.goto(app.url);
    const section = page.locator('[data-page="overview"]');
    await section.getByText('Open a project to get started.').waitFor();
    await section.getByRole('button', { name: 'Open Recent' }).click();
    await page.locator('[data-recent-drawer]').getByText('No recent projects').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('[data-recent-drawer]').waitFor({ state: 'detached' });
  });
});
