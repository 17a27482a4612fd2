'use strict';

// A damaged identity.json next to a good credential: the gateway keeps the
// id the workspace knows, or says in its log why it cannot.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startDevServer } = require('../../devserver/server');
const { tempDir, waitFor, readJson, health, startGateway, approvePairing } = require('./helpers');

const FAST = { KORVALENT_GATEWAY_HEARTBEAT_MS: '100', KORVALENT_GATEWAY_REQUEST_TIMEOUT_MS: '2000' };

// A state directory paired with the devserver and left by its gateway.
async function pairedStateDir(t, dev) {
  const stateDir = tempDir(t, 'gw-identity-');
  const token = await approvePairing(dev);
  const env = { ...FAST, KORVALENT_GATEWAY_STATE_DIR: stateDir, KORVALENT_GATEWAY_API_URL: dev.apiUrl };
  const gateway = startGateway(t, { ...env, KORVALENT_GATEWAY_PAIRING_TOKEN: token });
  await waitFor('online', () => health(stateDir) === 'online');
  await gateway.stop();
  fs.unlinkSync(path.join(stateDir, 'checkpoints.json'));
  return { stateDir, env, gatewayId: readJson(path.join(stateDir, 'identity.json')).gatewayId };
}

test('a damaged identity.json is rebuilt from the credential the workspace issued', { timeout: 120_000 }, async (t) => {
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());
  const damages = [
    ['cut short', (file) => fs.writeFileSync(file, '{"gatewayId": "gw_')],
    ['emptied', (file) => fs.writeFileSync(file, '')],
    ['a number for an id', (file) => fs.writeFileSync(file, '{"gatewayId": 42}')],
    ['a FIFO', (file) => execFileSync('mkfifo', [file])],
    ['a link to /dev/zero', (file) => fs.symlinkSync('/dev/zero', file)],
    ['5 MB of spaces', (file) => fs.writeFileSync(file, Buffer.alloc(5 * 1024 * 1024, 0x20))],
    ['gone', () => {}],
  ];
  for (const [what, damage] of damages) {
    const { stateDir, env, gatewayId } = await pairedStateDir(t, dev);
    const file = path.join(stateDir, 'identity.json');
    fs.unlinkSync(file);
    damage(file);
    const gateway = startGateway(t, env);
    await waitFor(`${what}: online`, () => health(stateDir) === 'online', { timeoutMs: 10_000 });
    assert.equal(readJson(file).gatewayId, gatewayId, what);
    assert.ok(fs.lstatSync(file).isFile(), `${what}: a plain file again`);
    assert.match(
      gateway.stderr,
      new RegExp(`identity\\.json is ${what === 'gone' ? 'missing' : 'damaged'}; recovered gateway id ${gatewayId} from credentials\\.json`),
      what,
    );
    assert.deepEqual(await gateway.stop(), { code: 0, signal: null }, what);
  }
});

test('a credential the gateway cannot use is named in the log beside "offline"', { timeout: 60_000 }, async (t) => {
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());
  const cases = [
    ['credentials.json was issued to another gateway id', (stateDir) => {
      fs.writeFileSync(path.join(stateDir, 'identity.json'), JSON.stringify({ gatewayId: 'gw_someone_else' }));
    }],
    ['credentials.json is damaged', (stateDir) => {
      fs.writeFileSync(path.join(stateDir, 'credentials.json'), '{"gatewayKey": "gwk_');
    }],
  ];
  for (const [reason, damage] of cases) {
    const { stateDir, env } = await pairedStateDir(t, dev);
    damage(stateDir);
    const gateway = startGateway(t, env);
    await waitFor(`${reason}: offline`, () => health(stateDir) === 'offline');
    assert.match(gateway.stderr, new RegExp(`no usable gateway credential: ${reason.replace(/\./g, '\\.')}`));
    assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  }
});
