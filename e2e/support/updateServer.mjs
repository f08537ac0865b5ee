// The update server of the update card's suite: the manifest and a signed
// package over loopback HTTPS, with the test CA and minisign key that the
// build of build-update/ trusts (support/update-build.sh makes them).

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createPlainServer } from 'node:net';
import { createServer } from 'node:https';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const settingsFile = join(root, 'build-update/update-e2e/settings.json');

// Builds what is missing and answers {port, program, keys}.
export function prepareUpdateBuild() {
  execFileSync('bash', [join(root, 'e2e/support/update-build.sh')], { stdio: ['ignore', 'inherit', 'inherit'] });
  return JSON.parse(readFileSync(settingsFile, 'utf8'));
}

// The port that the last build has built in (the rig's old fixed port before
// the first build).
export function builtPort() {
  return existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, 'utf8')).port : 47392;
}

// Listens on 127.0.0.1:`port` as another program would; answers its stop
// function (nothing to stop when something else listens there already).
export async function holdPort(port) {
  const server = createPlainServer();
  const held = await new Promise((resolvePromise) => {
    server.once('error', () => resolvePromise(false));
    server.listen(port, '127.0.0.1', () => resolvePromise(true));
  });
  return () => (held ? new Promise((r) => server.close(r)) : Promise.resolve());
}

// A gzip-compressed tar holding `brevora` (the given script) and a filler
// of random bytes, so that the download comes in several chunks; and its
// minisign signature.
export function makePackage(settings, folder, script) {
  const content = join(folder, 'package');
  mkdirSync(content, { recursive: true });
  writeFileSync(join(content, 'brevora'), script);
  chmodSync(join(content, 'brevora'), 0o755);
  writeFileSync(join(content, 'filler.bin'), randomBytes(96 * 1024));
  const archive = join(folder, 'brevora.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', content, 'brevora', 'filler.bin']);
  execFileSync('minisign', ['-S', '-q', '-s', join(settings.keys, 'minisign.key'), '-m', archive, '-x', `${archive}.minisig`, '-t', 'brevora e2e release']);
  return { bytes: readFileSync(archive), signature: readFileSync(`${archive}.minisig`, 'utf8') };
}

// Serves /latest.json (the version set with `offer`) and /brevora.tar.gz.
// The package's first half goes out at once; the rest waits for
// `releaseDownload`, so that a test sees the download in progress.
export async function startUpdateServer(settings, pkg) {
  let version = '1.1.2';
  let release;
  const held = new Promise((r) => (release = r));
  const base = `https://127.0.0.1:${settings.port}`;
  const server = createServer(
    { key: readFileSync(join(settings.keys, 'server.key')), cert: readFileSync(join(settings.keys, 'server.pem')) },
    async (request, response) => {
      if (request.url === '/latest.json') {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(
          JSON.stringify({
            version,
            notes: 'End-to-end release',
            pub_date: '2026-12-01T10:00:00Z',
            platforms: { 'linux-x86_64': { url: `${base}/brevora.tar.gz`, signature: pkg.signature } }
          })
        );
      } else if (request.url === '/brevora.tar.gz') {
        const half = Math.floor(pkg.bytes.length / 2);
        response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': pkg.bytes.length });
        response.write(pkg.bytes.subarray(0, half));
        await held;
        response.end(pkg.bytes.subarray(half));
      } else {
        response.writeHead(404);
        response.end();
      }
    }
  );
  await new Promise((resolvePromise, reject) => {
    server.once('error', (error) =>
      reject(new Error(`the update server cannot listen on 127.0.0.1:${settings.port}, which support/update-build.sh found free; run the suite again to pick another port: ${error.message}`))
    );
    server.listen(settings.port, '127.0.0.1', resolvePromise);
  });
  return {
    offer(next) {
      version = next;
    },
    releaseDownload: () => release(),
    half: Math.floor(pkg.bytes.length / 2),
    stop: () => new Promise((r) => server.close(r))
  };
}

