// Prints the size of the embedded views and the time from navigation to the
// first rendered overview in headless Chromium against the served program.
//
//   node bench/views.mjs <asset source .cpp> [runs]
//
// With BREVORA_BENCH_SMOKE=1 each measure runs once, to show that the
// benchmark loads and runs; its figures then mean nothing.

import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { openBrowser, startBrevora } from '../support/harness.mjs';

const [source, runsArg] = process.argv.slice(2);
const runs = process.env.BREVORA_BENCH_SMOKE === '1' ? 1 : Number(runsArg ?? 15);

function tableSize(cpp) {
  const text = readFileSync(cpp, 'utf8');
  const entries = [...text.matchAll(/^\s+\{"[^"]+", kBody\d+, sizeof kBody\d+, (\d+)u\},$/gm)];
  const raw = entries.reduce((n, m) => n + Number(m[1]), 0);
  let compressed = 0;
  for (const body of text.matchAll(/^const unsigned char kBody\d+\[\] = \{\n([\s\S]*?)\n\};$/gm)) {
    compressed += (body[1].match(/,/g) ?? []).length;
  }
  return { files: entries.length, raw, compressed };
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
}

function row(cells, widths) {
  return cells.map((c, i) => String(c).padStart(widths[i])).join('  ');
}

const size = tableSize(source);
console.log('embedded views table');
console.log(row(['files', 'raw bytes', 'compressed bytes', 'ratio'], [6, 12, 18, 7]));
console.log(row([size.files, size.raw, size.compressed, (size.compressed / size.raw).toFixed(3)], [6, 12, 18, 7]));

const app = await startBrevora({ project: true });
const browser = await openBrowser();
const shell = [];
const opened = [];
try {
  for (let i = 0; i < runs; i++) {
    const page = await browser.context.newPage();
    const start = performance.now();
    await page.goto(app.url, { waitUntil: 'commit' });
    await page.locator('[data-page="overview"]').waitFor({ state: 'attached' });
    shell.push(performance.now() - start);
    await page.close();
  }
  // The first-argument project opens once per process, so each run is a new process.
  for (let i = 0; i < Math.min(runs, 5); i++) {
    const fresh = await startBrevora({ project: true });
    const page = await browser.context.newPage();
    const start = performance.now();
    await page.goto(fresh.url, { waitUntil: 'commit' });
    await page.locator('[data-badge="/changes"]').waitFor();
    opened.push(performance.now() - start);
    await page.close();
    await fresh.stop();
  }
} finally {
  await browser.close();
  await app.stop();
}

console.log('\nnavigation to the first rendered overview (headless Chromium, --serve, the sample or a generated project)');
const widths = [34, 5, 10, 10, 10];
console.log(row(['measure', 'runs', 'min ms', 'median ms', 'p90 ms'], widths));
for (const [name, samples] of [
  ['layout and overview drawn', shell],
  ['project opened, counts shown', opened]
]) {
  const sorted = [...samples].sort((a, b) => a - b);
  console.log(row([name, sorted.length, sorted[0].toFixed(1), percentile(sorted, 0.5).toFixed(1), percentile(sorted, 0.9).toFixed(1)], widths));
}
