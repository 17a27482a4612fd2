'use strict';

// One serving gateway per state directory, told from outside: the processes
// that keep running, their exit statuses, and the lock as the desktop shell
// tests it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir, waitFor, lockHeld, startGateway } = require('./helpers');

const SERVING = /^korvalent-gateway: serving$/m;
// Nothing answers on port 1: the API does not matter here.
const env = (stateDir, extra = {}) => ({
  KORVALENT_GATEWAY_STATE_DIR: stateDir,
  KORVALENT_GATEWAY_API_URL: 'http://127.0.0.1:1/api',
  KORVALENT_GATEWAY_HEARTBEAT_MS: '100',
  ...extra,
});
const lockFile = (stateDir) => path.join(stateDir, 'gateway.lock');
const running = (gateway) => gateway.child.exitCode === null && gateway.child.signalCode === null;

test('a second copy for a served directory leaves at once; a killed holder blocks nobody', { timeout: 60_000 }, async (t) => {
  const stateDir = path.join(tempDir(t, 'gw-lock-'), 'gateway');
  assert.equal(fs.existsSync(stateDir), false);

  const first = startGateway(t, env(stateDir));
  await waitFor('the first gateway to serve', () => SERVING.test(first.stderr));
  assert.equal(fs.readFileSync(lockFile(stateDir), 'utf8'), `${first.child.pid}\n`);
  assert.equal(fs.statSync(lockFile(stateDir)).mode & 0o777, 0o600);
  assert.equal(lockHeld(stateDir), true);

  const second = startGateway(t, env(stateDir));
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  assert.equal(
    second.stderr,
    `korvalent-gateway: process ${first.child.pid} already serves ${stateDir}; leaving\n`,
  );
  assert.equal(fs.readFileSync(lockFile(stateDir), 'utf8'), `${first.child.pid}\n`, 'the record is the holder\'s');
  assert.ok(running(first));

  // However the holder dies, the lock goes with it.
  first.child.kill('SIGKILL');
  await first.exited;
  assert.equal(lockHeld(stateDir), false, 'released with the process');
  assert.equal(fs.readFileSync(lockFile(stateDir), 'utf8'), `${first.child.pid}\n`, 'a stale pid, which the lock disowns');

  const third = startGateway(t, env(stateDir));
  await waitFor('the next gateway to serve', () => SERVING.test(third.stderr));
  assert.equal(fs.readFileSync(lockFile(stateDir), 'utf8'), `${third.child.pid}\n`);
  assert.deepEqual(await third.stop(), { code: 0, signal: null });
  assert.equal(lockHeld(stateDir), false);
});

test('of two copies started at the same instant exactly one keeps running', { timeout: 120_000 }, async (t) => {
  const stateDir = tempDir(t, 'gw-race-');
  for (let round = 0; round < 8; round += 1) {
    const pair = [startGateway(t, env(stateDir)), startGateway(t, env(stateDir))];
    const left = await Promise.race(pair.map((g, i) => g.exited.then((status) => ({ i, status }))));
    assert.deepEqual(left.status, { code: 0, signal: null }, `round ${round}: the loser leaves cleanly`);
    const stays = pair[1 - left.i];
    await waitFor(`round ${round}: the other one to serve`, () => SERVING.test(stays.stderr));
    assert.ok(running(stays), `round ${round}`);
    assert.equal(fs.readFileSync(lockFile(stateDir), 'utf8'), `${stays.child.pid}\n`);
    stays.child.kill('SIGKILL');
    await stays.exited;
  }
});

test('gateway.lock is never followed through a link, waited on, or left readable by others', { timeout: 60_000 }, async (t) => {
  const root = tempDir(t, 'gw-lockfile-');
  const userFile = path.join(root, 'notes.txt');
  fs.writeFileSync(userFile, 'my own notes\n');
  const emptyBin = tempDir(t, 'gw-nobin-');
  const cases = [
    ['a link to a user file', (lock) => fs.symlinkSync(userFile, lock), {}, /could not open .*gateway\.lock: it is a symbolic link/],
    ['a FIFO', (lock) => require('node:child_process').execFileSync('mkfifo', [lock]), {}, /gateway\.lock is not a regular file/],
    ['a directory', (lock) => fs.mkdirSync(lock), {}, /could not open .*gateway\.lock: .*EISDIR/],
    ['no flock on PATH', () => {}, { PATH: emptyBin }, /could not lock .*gateway\.lock: flock was not found on PATH/],
  ];
  for (const [what, plant, extra, reason] of cases) {
    const stateDir = fs.mkdtempSync(path.join(root, 'gateway-'));
    plant(lockFile(stateDir));
    const gateway = startGateway(t, env(stateDir, extra));
    assert.deepEqual(await gateway.exited, { code: 1, signal: null }, what);
    assert.match(gateway.stderr, reason, what);
    assert.equal(gateway.stderr.trim().split('\n').length, 1, `${what}: one line`);
    assert.ok(!fs.existsSync(path.join(stateDir, 'identity.json')), `${what}: nothing served`);
  }
  assert.equal(fs.readFileSync(userFile, 'utf8'), 'my own notes\n');

  // A lock file someone made readable to all is narrowed to its owner.
  const stateDir = fs.mkdtempSync(path.join(root, 'gateway-'));
  fs.writeFileSync(lockFile(stateDir), 'junk that is not a pid', { mode: 0o644 });
  const gateway = startGateway(t, env(stateDir));
  await waitFor('serving', () => SERVING.test(gateway.stderr));
  assert.equal(fs.statSync(lockFile(stateDir)).mode & 0o777, 0o600);
  assert.equal(fs.readFileSync(lockFile(stateDir), 'utf8'), `${gateway.child.pid}\n`);
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
});
