'use strict';

// Serve mode of the built gateway (dist/index.js) against the real devserver.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { startDevServer, createDevServer } = require('../../devserver/server');
const {
  tempDir,
  waitFor,
  readJson,
  health,
  lockHeld,
  startGateway,
  freePort,
  startScriptedApi,
  jsonAnswer,
  filesUnder,
  approvePairing,
} = require('./helpers');

const FAST = { KORVALENT_GATEWAY_HEARTBEAT_MS: '100', KORVALENT_GATEWAY_REQUEST_TIMEOUT_MS: '2000' };
const SERVING = /^korvalent-gateway: serving$/m;
const UPDATED_AT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/;

function gatewayEnv(stateDir, apiUrl, extra = {}) {
  return { ...FAST, KORVALENT_GATEWAY_STATE_DIR: stateDir, KORVALENT_GATEWAY_API_URL: apiUrl, ...extra };
}

function assertSecretAbsent(secret, stateDir, gateways) {
  for (const [file, bytes] of filesUnder(stateDir)) {
    assert.ok(!bytes.includes(secret), `${path.basename(file)} must not hold the pairing token`);
  }
  for (const g of gateways) {
    assert.ok(!g.stdout.includes(secret), 'stdout must not show the pairing token');
    assert.ok(!g.stderr.includes(secret), 'stderr must not show the pairing token');
  }
}

async function known(dev, gatewayId) {
  const res = await fetch(`${dev.apiUrl}/gateways`);
  const { gateways } = await res.json();
  return gateways.find((g) => g.gatewayId === gatewayId) || null;
}

test('identity.json is written before the gateway talks to the network', async (t) => {
  const stateDir = path.join(tempDir(t, 'gw-first-'), 'gateway');
  // A listener that notes what the state directory held when the first
  // connection arrived, and answers nothing.
  const seen = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    seen.push(fs.existsSync(path.join(stateDir, 'identity.json')));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    for (const s of sockets) s.destroy();
    server.close();
  });

  const gateway = startGateway(
    t,
    gatewayEnv(stateDir, `http://127.0.0.1:${server.address().port}/api`, {
      KORVALENT_GATEWAY_PAIRING_TOKEN: 'kpt_never_accepted_here',
      KORVALENT_GATEWAY_REQUEST_TIMEOUT_MS: '200',
    }),
  );
  await waitFor('a connection to the API', () => seen.length > 0);
  assert.equal(seen[0], true, 'identity.json existed before the first connection');

  const identity = readJson(path.join(stateDir, 'identity.json'));
  assert.match(identity.gatewayId, /^gw_[0-9a-f]{32}$/);
  // An API that never answers is unreachable: reconnecting, not offline.
  await waitFor('reconnecting', () => health(stateDir) === 'reconnecting');
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
});

test('pair, serve, restart, lose the API, find it again, be forgotten', async (t) => {
  const root = tempDir(t, 'gw-life-');
  const stateDir = path.join(root, 'gateway');
  const dataFile = path.join(root, 'devserver.json');
  let dev = await startDevServer({ port: 0, dataFile });
  t.after(() => dev.close());
  const port = dev.port;

  const token = await approvePairing(dev);
  const runs = [];

  // First run: registers with the pairing token, then reports in.
  const first = startGateway(
    t,
    gatewayEnv(stateDir, `${dev.apiUrl}/`, {
      KORVALENT_GATEWAY_PAIRING_TOKEN: `  ${token}  `,
      KORVALENT_GATEWAY_DISPLAY_NAME: 'Studio Mac',
    }),
  );
  runs.push(first);
  await waitFor('online', () => health(stateDir) === 'online');
  const { gatewayId } = readJson(path.join(stateDir, 'identity.json'));
  const checkpoint = readJson(path.join(stateDir, 'checkpoints.json'));
  assert.match(checkpoint.updatedAt, UPDATED_AT);
  const record = await waitFor('the devserver to see heartbeats', async () => {
    const g = await known(dev, gatewayId);
    return g && g.heartbeats >= 2 ? g : null;
  });
  assert.equal(record.displayName, 'Studio Mac');
  assert.equal(record.workspaceId, 'ws_dev');

  // The credential from the API is kept privately; the token is spent.
  const credentialFile = path.join(stateDir, 'credentials.json');
  assert.equal(fs.statSync(credentialFile).mode & 0o777, 0o600);
  const again = await fetch(`${dev.apiUrl}/gateways/register`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ pairingToken: token, gatewayId: 'gw_thief' }),
  });
  assert.equal(again.status, 401, 'the token was accepted once');

  // The shell's updatedAt keeps moving while online.
  const firstUpdate = checkpoint.updatedAt;
  await waitFor('a later checkpoint', () => {
    const c = readJson(path.join(stateDir, 'checkpoints.json'));
    return c && c.healthState === 'online' && c.updatedAt !== firstUpdate;
  });

  assert.deepEqual(await first.stop(), { code: 0, signal: null }, 'TERM ends it cleanly');

  // Second run, as the login item would start it: no token, same identity.
  const beats = (await known(dev, gatewayId)).heartbeats;
  const second = startGateway(t, gatewayEnv(stateDir, dev.apiUrl));
  runs.push(second);
  await waitFor('new heartbeats after the restart', async () => (await known(dev, gatewayId)).heartbeats > beats + 1);
  assert.equal(readJson(path.join(stateDir, 'identity.json')).gatewayId, gatewayId, 'identity kept');
  assert.equal(health(stateDir), 'online');

  // The API goes away: reconnecting.
  await dev.close();
  await waitFor('reconnecting', () => health(stateDir) === 'reconnecting');
  assert.equal(second.child.exitCode, null, 'still running');

  // It comes back (same address, same records): online again.
  dev = await startDevServer({ port, dataFile });
  await waitFor('online again', () => health(stateDir) === 'online');

  // The workspace forgets this gateway: offline.
  assert.equal(dev.forget(gatewayId), true);
  await waitFor('offline', () => health(stateDir) === 'offline');
  assert.equal(second.child.exitCode, null, 'an offline gateway keeps running');

  assert.deepEqual(await second.stop(), { code: 0, signal: null });
  assert.equal(readJson(path.join(stateDir, 'identity.json')).gatewayId, gatewayId);
  assert.equal(lockHeld(stateDir), false, 'the lock is released');
  assertSecretAbsent(token, stateDir, runs);
});

test('a refused pairing token leaves the gateway offline, and unwritten', async (t) => {
  const stateDir = tempDir(t, 'gw-refused-');
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());
  const token = 'kpt_made_up_by_someone_else_0123456789';

  const gateway = startGateway(t, gatewayEnv(stateDir, dev.apiUrl, { KORVALENT_GATEWAY_PAIRING_TOKEN: token }));
  await waitFor('offline', () => health(stateDir) === 'offline');
  assert.match(gateway.stderr, /refused the pairing token \(HTTP 401\)/);
  assert.ok(!fs.existsSync(path.join(stateDir, 'credentials.json')));
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  assertSecretAbsent(token, stateDir, [gateway]);
});

test('a token is kept in memory until the API can be reached', async (t) => {
  const stateDir = tempDir(t, 'gw-late-');
  const dev = createDevServer();
  const token = dev.issuePairingToken();
  const port = await freePort();

  const gateway = startGateway(t, gatewayEnv(stateDir, `http://127.0.0.1:${port}/api`, {
    KORVALENT_GATEWAY_PAIRING_TOKEN: token,
  }));
  await waitFor('reconnecting', () => health(stateDir) === 'reconnecting');

  await new Promise((resolve) => dev.server.listen(port, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { dev.server.close(resolve); dev.server.closeAllConnections(); }));
  await waitFor('online', () => health(stateDir) === 'online');
  assert.equal(dev.gateways().length, 1);
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  assertSecretAbsent(token, stateDir, [gateway]);
});

test('a second gateway for a served directory leaves; the next one serves the same identity', async (t) => {
  const stateDir = tempDir(t, 'gw-second-');
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());
  const token = await approvePairing(dev);

  const first = startGateway(t, gatewayEnv(stateDir, dev.apiUrl, { KORVALENT_GATEWAY_PAIRING_TOKEN: token }));
  await waitFor('online', () => health(stateDir) === 'online');

  // Like a login item's copy started while the shell's child runs.
  const second = startGateway(t, gatewayEnv(stateDir, dev.apiUrl));
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  assert.doesNotMatch(second.stderr, SERVING);

  await first.stop();
  const third = startGateway(t, gatewayEnv(stateDir, dev.apiUrl));
  await waitFor('the next gateway to serve', () => SERVING.test(third.stderr));
  await fs.promises.unlink(path.join(stateDir, 'checkpoints.json'));
  await waitFor('online from the next gateway', () => health(stateDir) === 'online');
  assert.equal(dev.gateways().length, 1, 'one identity, one gateway');
  assert.deepEqual(await third.stop(), { code: 0, signal: null });
});

test('a gateway the API never knew is offline; leftovers of a killed writer are swept', async (t) => {
  const stateDir = tempDir(t, 'gw-unknown-');
  // A half-written file from a process that no longer runs.
  const leftover = path.join(stateDir, '.checkpoints.json.999999999.deadbeef.tmp');
  fs.writeFileSync(leftover, '{"healthState":"onl');
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());
  const gateway = startGateway(t, gatewayEnv(stateDir, dev.apiUrl));
  await waitFor('offline', () => health(stateDir) === 'offline');
  assert.equal(fs.existsSync(leftover), false);
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  assert.deepEqual(fs.readdirSync(stateDir).sort(), ['checkpoints.json', 'gateway.lock', 'identity.json']);
});

test('an API answering 5xx counts as unreachable', async (t) => {
  const stateDir = tempDir(t, 'gw-5xx-');
  const http = require('node:http');
  const server = http.createServer((req, res) => {
    res.writeHead(503, { 'content-type': 'application/json' });
    res.end('{"error":"maintenance"}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { server.close(resolve); server.closeAllConnections(); }));
  const gateway = startGateway(t, gatewayEnv(stateDir, `http://127.0.0.1:${server.address().port}/api`));
  await waitFor('reconnecting', () => health(stateDir) === 'reconnecting');
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
});

test('standard streams that fail never end the gateway', async (t) => {
  const unknown = jsonAnswer(404, { error: 'unknown_gateway' });
  const down = jsonAnswer(503, { error: 'maintenance' });
  const cases = [
    ['its reader went away (EPIPE)', 'pipe', (gateway) => gateway.child.stderr.destroy()],
    ['the disk is full (ENOSPC)', fs.openSync('/dev/full', 'w'), () => {}],
  ];
  for (const [what, stream, breakStream] of cases) {
    const stateDir = tempDir(t, 'gw-streams-');
    const api = await startScriptedApi(t, unknown);
    const gateway = startGateway(t, gatewayEnv(stateDir, api.apiUrl), { stdio: ['ignore', stream, stream] });
    await waitFor(`${what}: offline`, () => health(stateDir) === 'offline');
    breakStream(gateway);
    // Each change of health writes a log line, which now fails.
    api.answer(down);
    await waitFor(`${what}: reconnecting`, () => health(stateDir) === 'reconnecting');
    api.answer(unknown);
    await waitFor(`${what}: offline again`, () => health(stateDir) === 'offline');
    assert.deepEqual(await gateway.stop(), { code: 0, signal: null }, what);
  }
});

test('missing or bad configuration ends serve mode with a reason', async (t) => {
  const stateDir = tempDir(t, 'gw-config-');
  const cases = [
    [{ KORVALENT_GATEWAY_API_URL: 'http://127.0.0.1:1/api' }, /KORVALENT_GATEWAY_STATE_DIR is required/],
    [{ KORVALENT_GATEWAY_STATE_DIR: stateDir }, /KORVALENT_GATEWAY_API_URL is required/],
    [{ KORVALENT_GATEWAY_STATE_DIR: stateDir, KORVALENT_GATEWAY_API_URL: 'ftp://x/api' }, /http or https/],
    [
      { KORVALENT_GATEWAY_STATE_DIR: stateDir, KORVALENT_GATEWAY_API_URL: 'http://127.0.0.1:1/api', KORVALENT_GATEWAY_HEARTBEAT_MS: 'soon' },
      /KORVALENT_GATEWAY_HEARTBEAT_MS/,
    ],
  ];
  for (const [env, reason] of cases) {
    const gateway = startGateway(t, env);
    const { code } = await gateway.exited;
    assert.equal(code, 2, JSON.stringify(env));
    assert.match(gateway.stderr, reason);
    assert.equal(gateway.stderr.trim().split('\n').length, 1, 'one line');
  }
  assert.deepEqual(fs.readdirSync(stateDir), [], 'nothing written on a configuration error');

  // A state directory that cannot be made ends it too, with the reason.
  const file = path.join(stateDir, 'a-file');
  fs.writeFileSync(file, '');
  const gateway = startGateway(t, { KORVALENT_GATEWAY_STATE_DIR: path.join(file, 'gateway'), KORVALENT_GATEWAY_API_URL: 'http://127.0.0.1:1/api' });
  assert.equal((await gateway.exited).code, 1);
  assert.match(gateway.stderr, /ENOTDIR/);
});
