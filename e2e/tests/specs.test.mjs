import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, sampleMissing, skipWithoutSample, startBrevora } from '../support/harness.mjs';
import { addUnderFirstRequirement, markUpgraded, recordCalls, setAge, specFile, writeSpec } from '../support/project.mjs';


const TRACE = `<!-- @trace
source: add-linked-files
updated: 2025-03-07
code:
  - src/a.ts
  - src/b/c.ts
tests:
  - tests/a.test.ts
-->`;

async function openSpecsPage(app, browser) {
  const page = await browser.page();
  const calls = recordCalls(page);
  // The opening ends by going to the overview once the watcher runs, so it
  // starts on another page and is over once the overview shows.
  await page.goto(`${app.origin}/archive#key=${app.key}`);
  await page.waitForFunction(() => location.pathname === '/');
  await page.locator('[data-counters]').waitFor();
  await page.locator('a.nav-tab[href="/specs"]').click();
  await page.locator('[data-spec-list]').waitFor();
  return { page, calls };
}

// The row of a spec, going to the second page when it is not on the first.
async function showRow(page, id) {
  const row = page.locator(`[data-spec="${id}"]`);
  if ((await row.count()) === 0) {
    await page.locator('.pagination-page', { hasText: '2' }).click();
    await row.waitFor();
  }
  return row;
}

describe('the specs page of the sample project', () => {
  let app;
  let browser;
  let page;
  let calls;

  before(async () => {
    if (sampleMissing) return;
    app = await startBrevora({ project: true });
    markUpgraded(app.projectPath);
    addUnderFirstRequirement(app.projectPath, 'cli-init', TRACE);
    // Two specs with a word no spec name holds, one of them three days old.
    addUnderFirstRequirement(app.projectPath, 'telemetry', 'The quokkamarker shows here.');
    addUnderFirstRequirement(app.projectPath, 'cli-view', 'Another quokkamarker line.');
    setAge(specFile(app.projectPath, 'telemetry'), 3);
    browser = await openBrowser();
    ({ page, calls } = await openSpecsPage(app, browser));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const rows = () => page.locator('[data-spec]');

  test('lists the 36 specs thirty to a page', async (t) => {
    if (skipWithoutSample(t)) return;
    assert.equal(await page.locator('[data-specs-count]').textContent(), '36');
    assert.equal(await rows().count(), 30);
    await page.locator('.pagination-page', { hasText: '2' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-spec]').length === 6);
    assert.equal(await page.locator('.pagination-page.active').textContent(), '2');
    assert.ok(await page.getByRole('button', { name: 'Next' }).isDisabled());
    // The oldest spec comes last.
    assert.equal(await rows().last().getAttribute('data-spec'), 'telemetry');
    assert.equal((await rows().last().locator('[data-modified]').textContent()).trim(), 'Modified: 3 days ago');
    // In Chinese the same row reads in Chinese.
    await page.locator('[data-tour="header-locale"]').click();
    assert.equal((await rows().last().locator('[data-modified]').textContent()).trim(), '修改時間: 3 天前');
    assert.equal(await page.locator('[data-search-input]').getAttribute('placeholder'), '搜尋規格...');
    await page.locator('[data-tour="header-locale"]').click();
    await page.getByRole('button', { name: 'Previous' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-spec]').length === 30);
  });

  test('opens a spec with its rendered Markdown and its linked files', async (t) => {
    if (skipWithoutSample(t)) return;
    const row = await showRow(page, 'cli-init');
    await row.locator('[data-spec-header]').click();
    const viewer = row.locator('[data-spec-viewer]');
    await viewer.locator('[data-spec-content] h2').first().waitFor();
    assert.ok((await viewer.locator('[data-spec-content] h3').count()) > 0);
    // The trace block is a comment and never shows as text.
    assert.equal(await viewer.getByText('@trace').count(), 0);
    const linked = viewer.locator('[data-linked-files]');
    assert.equal(await linked.locator('[data-linked-title]').textContent(), 'Linked Files (3)');
    await linked.getByRole('button', { name: 'Expand' }).click();
    const drawn = await linked.locator('[data-depth]').evaluateAll((nodes) =>
      nodes.map((n) => `${n.getAttribute('data-depth')}:${n.textContent.trim()}`)
    );
    assert.deepEqual(drawn, ['0:src', '1:a.ts', '1:b', '2:c.ts', '0:tests', '1:a.test.ts']);
    assert.equal(await linked.locator('[data-depth="2"]').evaluate((n) => n.style.paddingLeft), '32px');
    // A second press closes it.
    await row.locator('[data-spec-header]').click();
    await viewer.waitFor({ state: 'detached' });
  });

  test('searches 300 ms after typing and shows highlighted hits', async (t) => {
    if (skipWithoutSample(t)) return;
    await page.locator('[data-index-building]').waitFor({ state: 'detached' });
    const before = calls.filter((c) => c.name === 'search_content').length;
    const input = page.locator('[data-search-input]');
    await input.pressSequentially('quokka', { delay: 60 });
    const typed = Date.now();
    await page.waitForFunction(() => document.querySelectorAll('[data-spec]').length === 2);
    const searches = calls.filter((c) => c.name === 'search_content').slice(before);
    assert.equal(searches.length, 1, 'one search for the whole word');
    assert.ok(searches[0].at - typed >= 200, 'the search waits for the pause');
    assert.deepEqual(JSON.parse(searches[0].body), { projectPath: app.projectPath, query: 'quokka', scope: 'spec' });
    const names = await rows().evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-spec')).sort());
    assert.deepEqual(names, ['cli-view', 'telemetry']);
    const snippet = page.locator('[data-spec="telemetry"] [data-snippet]').first();
    assert.match(await snippet.textContent(), /spec\.md:\d+/);
    assert.match(await snippet.locator('mark').first().textContent(), /quokka/i);
    await page.getByRole('button', { name: 'Clear' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-spec]').length === 30);
  });
});

describe('a spec holding hostile HTML', () => {
  let app;
  let browser;

  before(async () => {
    if (sampleMissing) return;
    app = await startBrevora({ project: true });
    markUpgraded(app.projectPath);
    writeSpec(
      app.projectPath,
      'zz-hostile',
      [
        '# Hostile',
        '',
        '<script>window.__ran = "script"</script>',
        '<img src="missing.png" onerror="window.__ran = \'onerror\'">',
        '<svg onload="window.__ran = \'svg\'"><a xlink:href="javascript:window.__ran=\'xlink\'"><text>svg link</text></a></svg>',
        '<iframe srcdoc="<script>parent.__ran = \'iframe\'</script>"></iframe>',
        '[script link](javascript:window.__ran=1) [entity link](&#106;avascript:window.__ran=2) [data link](data:text/html,hi)',
        '',
        '<a href="https://example.com/safe">safe link</a>',
        '<details><summary>More</summary>kept</details>',
        // Unclosed markup that changes meaning when parsed again; it swallows
        // the rest of the file, so it comes last.
        '',
        '<noscript><p title="</noscript><img src=x onerror=window.__ran=\'noscript\'>">',
        '',
        '<math><mtext><table><mglyph><style><img src=x onerror="window.__ran=\'math\'">',
        '',
        '<form><math><mtext></form><form><mglyph><style></math><img src onerror="window.__ran=\'form\'">',
        ''
      ].join('\n')
    );
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('renders inert', async (t) => {
    if (skipWithoutSample(t)) return;
    const { page } = await openSpecsPage(app, browser);
    const row = await showRow(page, 'zz-hostile');
    await row.locator('[data-spec-header]').click();
    const content = row.locator('[data-spec-content]');
    await content.getByText('safe link').waitFor();
    // Every image has loaded or failed, so any error handler would have run.
    await page.waitForFunction(() => [...document.querySelectorAll('[data-spec-content] img')].every((i) => i.complete));
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    assert.equal(await content.locator('script, iframe, [onerror], [onload]').count(), 0);
    const hrefs = await content.locator('a').evaluateAll((links) =>
      links.map((a) => a.getAttribute('href') ?? a.getAttribute('xlink:href'))
    );
    assert.deepEqual(hrefs.filter((h) => h !== null), ['https://example.com/safe']);
    await content.getByText('More').waitFor();
  });
});
