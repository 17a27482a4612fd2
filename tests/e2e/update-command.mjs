#!/usr/bin/env node
// `korvalent-desktop --update` end to end, from a terminal with no display
// and no session bus: real installed copies of the releases
// tests/e2e/make_releases.sh made, real minisign signatures, and releases
// served by the loopback HTTPS folder server.
//
//   node tests/e2e/update-command.mjs --releases DIR --artifacts DIR
//
// A copy of 1.0.0 checks (--update --check) and finds 1.0.1; a tampered
// archive is refused and the copy stays as it was; 1.0.1 installs through a
// pseudo-terminal (the progress redrawn in place after carriage returns) and
// through a pipe into a second copy (plain progress lines); the updated copy
// then says it is up to date. Exit status 0 = passed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { offer, startReleaseServer, tar } from './lib/releases.mjs';
import { stop } from './lib/processes.mjs';
import { cleanEnvironment } from './lib/session.mjs';

const BUNDLE = 'Korvalent.app';
const EXECUTABLE = 'korvalent-desktop';
const ARCHIVE = 'Korvalent.app.tar.gz';
// What one run of the command may take: a download and an unpack of a release.
const COMMAND_TIMEOUT_MS = 180_000;

function log(line) {
  process.stdout.write(`${line}\n`);
}

function sha256(path) {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

// The command with its output on a pipe (not a terminal), or on a
// pseudo-terminal of its own (util-linux `script`, which passes its exit
// status on). Both outputs go to the artifacts.
function run(exe, args, env, { terminal, artifact }) {
  const [program, argv] = terminal
    ? ['script', ['-q', '-e', '-c', [exe, ...args].join(' '), '/dev/null']]
    : [exe, args];
  const ran = spawnSync(program, argv, { env, encoding: 'utf8', timeout: COMMAND_TIMEOUT_MS, stdio: ['ignore', 'pipe', 'pipe'] });
  if (ran.error) throw new Error(`${exe} ${args.join(' ')}: ${ran.error.message}`);
  writeFileSync(artifact, `exit ${ran.status ?? ran.signal}\n--- stdout\n${ran.stdout}--- stderr\n${ran.stderr}`);
  return { status: ran.status, out: ran.stdout, err: ran.stderr };
}

function staged(apps) {
  return readdirSync(apps).filter((name) => name !== BUNDLE);
}

async function updateCommand({ releases, artifacts }) {
  mkdirSync(artifacts, { recursive: true });
  const old = join(releases, '1.0.0');
  const next = join(releases, '1.0.1');
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'korvalent-update-command-')));
  const dirs = Object.fromEntries(['home', 'data', 'runtime', 'site', 'server', 'scratch', 'piped'].map((name) => [name, join(root, name)]));
  dirs.apps = join(dirs.home, 'Applications');
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  let releaseServer;
  let passed = false;
  try {
    releaseServer = await startReleaseServer(dirs.site, dirs.server, join(artifacts, 'release-server.log'));
    // A computer reached over SSH: no display, no session bus.
    const env = {
      ...cleanEnvironment(),
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_RUNTIME_DIR: dirs.runtime,
      DESKTOP_UPDATER_ENDPOINTS: `${releaseServer.origin}/latest.json`,
      SSL_CERT_FILE: releaseServer.ca,
    };
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete env[name];
    tar(['xzf', join(old, ARCHIVE), '-C', dirs.apps]);
    tar(['xzf', join(old, ARCHIVE), '-C', dirs.piped]);
    tar(['xzf', join(next, ARCHIVE), '-C', dirs.scratch]);
    const exe = join(dirs.apps, BUNDLE, EXECUTABLE);
    const oldHash = sha256(exe);
    const nextHash = sha256(join(dirs.scratch, BUNDLE, EXECUTABLE));
    const good = { version: '1.0.1', archive: join(next, ARCHIVE), name: ARCHIVE, signature: readFileSync(join(next, `${ARCHIVE}.minisig`)).toString('base64') };
    offer(dirs.site, releaseServer.origin, good);

    const checked = run(exe, ['--update', '--check'], env, { artifact: join(artifacts, 'check.txt') });
    assert.deepEqual(checked, { status: 0, out: 'A newer Korvalent is ready. Version 1.0.1 (this copy is 1.0.0); --update installs it.\n', err: '' });
    assert.equal(sha256(exe), oldHash, 'a check replaced nothing');
    log('ok - --update --check finds 1.0.1 and changes nothing');

    // The signature of 1.0.1 over other bytes.
    const tampered = join(dirs.scratch, 'tampered.tar.gz');
    const bytes = readFileSync(join(next, ARCHIVE));
    bytes[bytes.length >> 1] ^= 0xff;
    writeFileSync(tampered, bytes);
    offer(dirs.site, releaseServer.origin, { ...good, version: '1.0.2', archive: tampered, name: 'tampered.tar.gz' });
    const refused = run(exe, ['--update'], env, { artifact: join(artifacts, 'tampered.txt') });
    assert.equal(refused.status, 1, JSON.stringify(refused));
    assert.match(refused.err, /^Korvalent update did not complete: Could not download the update: Signature verification failed\n$/);
    assert.equal(sha256(exe), oldHash, 'the copy stays as it was');
    assert.deepEqual(staged(dirs.apps), [], 'nothing is left beside the bundle');
    log('ok - a tampered release is refused in one line and the copy stays as it was');

    offer(dirs.site, releaseServer.origin, good);
    const onTerminal = run(exe, ['--update'], env, { terminal: true, artifact: join(artifacts, 'update-terminal.txt') });
    assert.equal(onTerminal.status, 0, JSON.stringify(onTerminal));
    // The pseudo-terminal ends lines with \r\n; the progress is one line
    // redrawn after bare carriage returns, then the result.
    const lines = onTerminal.out.split('\r\n').filter(Boolean);
    assert.equal(lines.length, 2, JSON.stringify(onTerminal.out));
    const redraws = lines[0].split('\r').filter(Boolean).map((text) => text.trimEnd());
    assert.ok(redraws.length >= 2, `the progress was redrawn: ${JSON.stringify(lines[0])}`);
    for (const text of redraws) assert.match(text, /^Downloading the update: \d{1,3}% of \d+\.\d MB$/);
    assert.match(redraws.at(-1), /: 100% of /);
    assert.equal(lines[1], 'Updated Korvalent from 1.0.0 to 1.0.1.');
    assert.equal(sha256(exe), nextHash, 'the bundle holds 1.0.1');
    assert.equal(run(exe, ['--version'], env, { artifact: join(artifacts, 'version.txt') }).out, 'Korvalent 1.0.1\n');
    assert.deepEqual(staged(dirs.apps), [], 'nothing is left beside the bundle');
    log('ok - 1.0.1 installs from a terminal, its progress on one line redrawn in place');

    const piped = run(join(dirs.piped, BUNDLE, EXECUTABLE), ['--update'], env, { artifact: join(artifacts, 'update-piped.txt') });
    assert.equal(piped.status, 0, JSON.stringify(piped));
    assert.ok(!piped.out.includes('\r'), JSON.stringify(piped.out));
    const plain = piped.out.split('\n').filter(Boolean);
    assert.equal(plain.at(-1), 'Updated Korvalent from 1.0.0 to 1.0.1.');
    const progress = plain.slice(0, -1);
    assert.match(progress[0], /^Downloading the update: 0% of \d+\.\d MB$/);
    assert.match(progress.at(-1), /^Downloading the update: 100% of \d+\.\d MB$/);
    assert.ok(progress.length <= 11, `one line a tenth at most: ${JSON.stringify(progress)}`);
    log('ok - 1.0.1 installs through a pipe, with plain progress lines');

    const again = run(exe, ['--update'], env, { artifact: join(artifacts, 'up-to-date.txt') });
    assert.deepEqual(again, { status: 0, out: 'Korvalent is already up to date.\n', err: '' });
    log('ok - the updated copy is up to date');
    passed = true;
  } finally {
    if (releaseServer) await stop(releaseServer.child);
    if (existsSync(join(dirs.server, 'requests.jsonl'))) writeFileSync(join(artifacts, 'release-requests.jsonl'), readFileSync(join(dirs.server, 'requests.jsonl')));
    if (passed) rmSync(root, { recursive: true, force: true });
    else log(`# kept ${root}`);
  }
}

const { values } = parseArgs({ options: { releases: { type: 'string' }, artifacts: { type: 'string' } } });
if (!values.releases || !values.artifacts) {
  process.stderr.write('usage: update-command.mjs --releases DIR --artifacts DIR\n');
  process.exit(2);
}
updateCommand({ releases: resolve(values.releases), artifacts: resolve(values.artifacts) }).then(
  () => log('# passed'),
  (error) => {
    log(`not ok - ${error.stack ?? error}`);
    process.exitCode = 1;
  },
);
