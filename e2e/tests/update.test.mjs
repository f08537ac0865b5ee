import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { builtPort, holdPort, makePackage, prepareUpdateBuild, startUpdateServer } from '../support/updateServer.mjs';
import { until } from '../support/pages.mjs';

// The program of build-update/, whose update endpoint is the loopback
// server below; a copy runs from a temporary folder, so the install
// replaces the copy and never a build output.
describe('the update card against a loopback update server', () => {
  let folder;
  let program;
  let server;
  let app;
  let browser;
  let page;
  let harness;
  let pkg;
  let release;
  const marker = () => join(folder, 'restarted.txt');

  before(async () => {
    // Another program holds the port that the build has built in: the rig
    // builds in a free one instead.
    const taken = builtPort();
    release = await holdPort(taken);
    const settings = prepareUpdateBuild();
    assert.notEqual(settings.port, taken);
    folder = mkdtempSync(join(tmpdir(), 'brevora-update-e2e-'));
    program = join(folder, 'brevora');
    copyFileSync(settings.program, program);
    // The "new version" records how the restart started it, then ends.
    pkg = makePackage(settings, folder, `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker()}'\n`);
    server = await startUpdateServer(settings, pkg);
    process.env.BREVORA_PROGRAM = program;
    harness = await import('../support/harness.mjs');
    app = await harness.startBrevora({ project: false });
    browser = await harness.openBrowser();
    page = await browser.page();
    await page.goto(app.url);
    await page.locator('nav a[href="/settings"]').click();
    await page.locator('[data-update-card]').waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await server?.stop();
    await release?.();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const card = () => page.locator('[data-update-card]');

  test('up to date, an offered update, its download, and the restart into it', async () => {
    await card().locator('[data-update-version]', { hasText: 'Current version: 1.1.2' }).waitFor();
    await card().locator('[data-update-check]').click();
    await page.getByText("You're up to date", { exact: true }).waitFor();
    assert.equal(await card().getAttribute('data-update-status'), 'idle');

    server.offer('9.9.9');
    await card().locator('[data-update-check]').click();
    await card().getByText('New version available: 9.9.9').waitFor();
    await page.locator('header').getByText('Update available').waitFor();

    await card().locator('[data-update-download]').click();
    await page.locator('[data-update-card][data-update-status="downloading"]').waitFor();
    const percent = Math.round((server.half * 100) / pkg.bytes.length);
    await card().getByText(`Downloading... ${percent}%`).waitFor();
    assert.ok(await card().locator('[data-update-progress]').isVisible());
    assert.ok(readFileSync(program).length > pkg.bytes.length, 'nothing is installed before the download ends');

    // The card turns "ready" on the finished message or, when that is lost
    // on the event stream, on the install call's answer; the installation
    // itself ends with that answer.
    server.releaseDownload();
    await page.locator('[data-update-card][data-update-status="ready"]').waitFor();
    await card().getByText('Update ready. Restart to install.').waitFor();
    await until(() => /^#!\/bin\/sh\n/.test(readFileSync(program, 'latin1')), 'the package\'s program replaced the copy');

    await card().locator('[data-update-restart]').click();
    const args = await until(() => existsSync(marker()) && readFileSync(marker(), 'utf8'), 'the restart runs the installed program');
    assert.deepEqual(args.trim().split('\n').slice(0, 1), ['--serve']);
  });
});
