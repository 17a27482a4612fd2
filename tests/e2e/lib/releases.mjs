// Releases as the update tests serve them: the loopback HTTPS folder server
// with its throw-away CA, the manifest that offers an archive, and the
// helpers that unpack and sign one.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { withDeadline } from './wait.mjs';

const RELEASE_SERVER = fileURLToPath(new URL('../../support/https_folder_server.py', import.meta.url));
// What a helper command (tar, minisign) may take, and the release server to
// say where it listens.
const HELPER_TIMEOUT_MS = 60_000;

// The folder server with its throw-away CA; resolves once it listens.
export async function startReleaseServer(root, state, logPath) {
  const child = spawn('/usr/bin/python3', [RELEASE_SERVER, '--root', root, '--state', state], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.ended = new Promise((done) => child.once('exit', (code, signal) => done(signal ? `signal: ${signal}` : `exit status: ${code}`)));
  child.stderr.on('data', (chunk) => writeFileSync(logPath, chunk, { flag: 'a' }));
  let seen = '';
  const listening = new Promise((done, reject) => {
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /listening (https:\/\/\S+)/.exec(seen);
      if (match) done(match[1]);
    });
    child.ended.then((how) => reject(new Error(`the release server ended before listening (${how})`)));
  });
  const origin = await withDeadline(HELPER_TIMEOUT_MS, () => `the release server did not say where it listens within ${HELPER_TIMEOUT_MS / 1000} s (it said: ${JSON.stringify(seen)})`, () => listening)
    .catch((error) => {
      child.kill('SIGKILL');
      throw error;
    });
  return { child, origin, ca: join(state, 'ca.pem') };
}

// A release the server offers: its archive under `name`, and latest.json
// naming it with `version` and `signature` (base64 of the .minisig file).
export function offer(site, origin, { version, archive, name, signature }) {
  copyFileSync(archive, join(site, name));
  const platform = { url: `${origin}/${name}`, signature };
  const arch = process.arch === 'arm64' ? 'aarch64' : 'x86_64';
  const manifest = { version, notes: `Korvalent ${version}`, platforms: { [`linux-${arch}-app`]: platform } };
  writeFileSync(join(site, 'latest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  rmSync(join(site, 'latest.json.status'), { force: true });
}

export function tar(args) {
  execFileSync('tar', args, { timeout: HELPER_TIMEOUT_MS });
}

export function signature(archive, key) {
  execFileSync('minisign', ['-S', '-s', key, '-m', archive, '-x', `${archive}.minisig`], { stdio: 'ignore', input: '', timeout: HELPER_TIMEOUT_MS });
  return readFileSync(`${archive}.minisig`).toString('base64');
}
