// Writes the views' build output as a C++ source holding the embedded asset
// table: one Brotli-compressed body per file, identical files sharing one.
// Beside it go the content-security-policy hash sources of every script file
// and of every inline script of the pages, so the policy can name exactly
// the scripts the build made.
//
//   node scripts/embed.mjs <build folder> <output .cpp>

import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';

const [buildDir, outFile] = process.argv.slice(2);
if (!buildDir || !outFile) {
  console.error('usage: embed.mjs <build folder> <output .cpp>');
  process.exit(2);
}

function filesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path));
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

function cBytes(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 20) {
    lines.push('  ' + Array.from(bytes.subarray(i, i + 20), (b) => `${b},`).join(''));
  }
  return lines.join('\n');
}

const files = filesUnder(buildDir).sort();
if (files.length === 0) {
  console.error(`embed.mjs: no files in ${buildDir}`);
  process.exit(1);
}

function hashSource(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// The text of each <script> element without a src, as the browser hashes it.
function inlineScripts(html) {
  const out = [];
  for (const match of html.matchAll(/<script(\s[^>]*)?>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\ssrc\s*=/i.test(match[1] ?? '')) continue;
    out.push(match[2]);
  }
  return out;
}

const bodies = new Map(); // content digest -> { index, compressed }
const entries = [];
const scriptDigests = new Set();
const inlineDigests = new Set();
for (const file of files) {
  const raw = readFileSync(file);
  if (file.endsWith('.js')) scriptDigests.add(hashSource(raw));
  if (file.endsWith('.html')) {
    for (const script of inlineScripts(raw.toString('utf8'))) inlineDigests.add(hashSource(Buffer.from(script, 'utf8')));
  }
  const digest = createHash('sha256').update(raw).digest('hex');
  let body = bodies.get(digest);
  if (!body) {
    const compressed = brotliCompressSync(raw, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: raw.length
      }
    });
    body = { index: bodies.size, compressed };
    bodies.set(digest, body);
  }
  const key = '/' + relative(buildDir, file).split(sep).join('/');
  entries.push({ key, body, size: raw.length });
}

let source = '// Generated from the views\' build output; do not edit.\n\n';
source += '#include "shell/asset_table.h"\n\nnamespace brevora::shell {\n\nnamespace {\n\n';
for (const body of bodies.values()) {
  source += `const unsigned char kBody${body.index}[] = {\n${cBytes(body.compressed)}\n};\n\n`;
}
source += '}  // namespace\n\nconst EmbeddedAsset kEmbeddedAssets[] = {\n';
for (const e of entries) {
  source += `    {${JSON.stringify(e.key)}, kBody${e.body.index}, sizeof kBody${e.body.index}, ${e.size}u},\n`;
}
source += `};\n\nconst std::size_t kEmbeddedAssetCount = ${entries.length};\n\n`;
const list = (name, items) =>
  `const char* const ${name}[] = {\n${[...items].map((d) => `    ${JSON.stringify(d)},\n`).join('')}    nullptr};\n`;
source += list('kScriptDigests', scriptDigests);
source += list('kInlineScriptDigests', inlineDigests);
source += '\n}  // namespace brevora::shell\n';

mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, source);
const compressed = [...bodies.values()].reduce((n, b) => n + b.compressed.length, 0);
const raw = entries.reduce((n, e) => n + e.size, 0);
console.log(
  `embedded ${entries.length} assets: ${raw} bytes, ${compressed} compressed; ` +
    `${scriptDigests.size} script and ${inlineDigests.size} inline script digests`
);
