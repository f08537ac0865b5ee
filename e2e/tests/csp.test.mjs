import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TEST_PROGRAM, openBrowser, startBrevora } from '../support/harness.mjs';

// Markup that slipped into a page: none of it may run under the policy.
const HOSTILE_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>untouched</title></head>
<body>
<p id="static">static text</p>
<script>document.title = 'inline script ran';</script>
<img src="data:," onload="document.title = 'handler ran'">
<a id="link" href="javascript:document.title='link ran'">link</a>
<object data="data:text/html,<script>parent.document.title='object ran'</script>"></object>
</body></html>
`;

let browser;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'brevora-csp-'));
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

function policyViolations(page) {
  const seen = [];
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) seen.push(message.text());
  });
  return seen;
}

test('the pages carry the policy and every script of the views runs under it', async () => {
  const app = await startBrevora({ project: false });
  try {
    const page = await browser.page();
    const violations = policyViolations(page);
    const response = await page.goto(app.url);
    const policy = response.headers()['content-security-policy'];
    assert.match(policy, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+; object-src 'none'; /);
    for (const directive of ["base-uri 'none'", "frame-ancestors 'none'", "form-action 'none'", "connect-src 'self'",
      "style-src 'self' 'unsafe-inline'", "img-src 'self' data: http: https:"]) {
      assert.ok(policy.includes(directive), directive);
    }
    // The theme script (inline) ran and the views mounted.
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.waitForFunction(() => document.body.innerText.trim().length > 0);
    const specs = await page.request.get(new URL('/specs', app.origin).href);
    assert.equal(specs.headers()['content-security-policy'], policy);
    assert.deepEqual(violations, []);
  } finally {
    await app.stop();
  }
});

test('a script the policy does not list does not run', async () => {
  const file = join(scratch, 'hostile.html');
  writeFileSync(file, HOSTILE_PAGE);
  const app = await startBrevora({ project: false, program: TEST_PROGRAM, env: { BREVORA_TEST_PAGE: file } });
  try {
    const page = await browser.page();
    const violations = policyViolations(page);
    await page.goto(app.url);
    await page.locator('#static').waitFor();
    // The policy's report of the refused javascript: address comes after the
    // click; by then the title would have changed had the script run.
    await page.evaluate(() =>
      document.addEventListener('securitypolicyviolation', (e) => (window.linkViolation = [e.effectiveDirective, e.blockedURI]), {
        once: true
      })
    );
    await page.locator('#link').click();
    const report = await page.waitForFunction(() => window.linkViolation);
    assert.deepEqual(await report.jsonValue(), ['script-src-elem', 'inline']);
    assert.equal(await page.evaluate(() => document.title), 'untouched');
    assert.ok(violations.some((text) => text.includes('inline script')), violations.join('\n'));
  } finally {
    await app.stop();
  }
});
