'use strict';

// The devserver's workspace API (the gateway's other side) and its command line.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startDevServer } = require('../server');

function post(url, body, headers = {}) {
  return fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

async function registerNew(dev, gatewayId) {
  const res = await post(`${dev.apiUrl}/gateways/register`, {
    pairingToken: dev.issuePairingToken(),
    gatewayId,
    displayName: 'Studio Mac',
  });
  assert.equal(res.status, 201);
  return res.json();
}

function heartbeat(dev, gatewayId, key) {
  return post(
    `${dev.apiUrl}/gateways/${encodeURIComponent(gatewayId)}/heartbeat`,
    { healthState: 'online', version: 'test' },
    key ? { authorization: `Bearer ${key}` } : {},
  );
}

test('register, heartbeat, list, forget', async (t) => {
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());

  const { gatewayKey } = await registerNew(dev, 'gw_api_1');

  assert.equal((await heartbeat(dev, 'gw_api_1', gatewayKey)).status, 200);
  assert.equal((await heartbeat(dev, 'gw_api_1', 'gwk_wrong')).status, 401);
  assert.equal((await heartbeat(dev, 'gw_api_1', null)).status, 401);
  assert.equal((await heartbeat(dev, 'gw_unknown', gatewayKey)).status, 404);

  const list = await (await fetch(`${dev.apiUrl}/gateways`)).json();
  assert.equal(list.gateways.length, 1);
  const [g] = list.gateways;
  assert.equal(g.gatewayId, 'gw_api_1');
  assert.equal(g.displayName, 'Studio Mac');
  assert.equal(g.workspaceId, 'ws_dev');
  assert.equal(g.heartbeats, 1);
  assert.ok(!Number.isNaN(Date.parse(g.lastSeen)));
  assert.ok(!JSON.stringify(list).includes(gatewayKey), 'the key is never listed');
  assert.ok(!('gatewayKeySha256' in g));

  const del = await fetch(`${dev.apiUrl}/gateways/gw_api_1`, { method: 'DELETE' });
  assert.equal(del.status, 204);
  assert.equal((await heartbeat(dev, 'gw_api_1', gatewayKey)).status, 404);
  assert.equal((await fetch(`${dev.apiUrl}/gateways/gw_api_1`, { method: 'DELETE' })).status, 404);
});

test('registration refuses bad input and unknown tokens', async (t) => {
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());
  const url = `${dev.apiUrl}/gateways/register`;

  assert.equal((await post(url, { pairingToken: 'kpt_made_up', gatewayId: 'gw_x' })).status, 401);
  assert.equal((await post(url, { gatewayId: 'gw_x' })).status, 401);
  assert.equal((await post(url, { pairingToken: dev.issuePairingToken(), gatewayId: 'bad id/..' })).status, 400);
  assert.equal((await post(url, '{not json')).status, 400);
  assert.equal((await post(url, '[1,2]')).status, 400);
  assert.deepEqual((await (await fetch(`${dev.apiUrl}/gateways`)).json()).gateways, []);
});

test('re-registering a known gateway replaces its key', async (t) => {
  const dev = await startDevServer({ port: 0 });
  t.after(() => dev.close());
  const first = await registerNew(dev, 'gw_again');
  const second = await registerNew(dev, 'gw_again');
  assert.notEqual(first.gatewayKey, second.gatewayKey);
  assert.equal((await heartbeat(dev, 'gw_again', first.gatewayKey)).status, 401);
  assert.equal((await heartbeat(dev, 'gw_again', second.gatewayKey)).status, 200);
});

test('--data keeps known gateways across restarts, without keys in clear', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devserver-data-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const dataFile = path.join(dir, 'devserver.json');

  const dev1 = await startDevServer({ port: 0, dataFile });
  const { gatewayKey } = await registerNew(dev1, 'gw_kept');
  await dev1.close();
  assert.ok(!fs.readFileSync(dataFile, 'utf8').includes(gatewayKey));

  const dev2 = await startDevServer({ port: 0, dataFile });
  t.after(() => dev2.close());
  assert.equal((await heartbeat(dev2, 'gw_kept', gatewayKey)).status, 200);
});

test('node devserver/server.js prints its address and serves', async (t) => {
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGTERM'));
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`devserver exited with ${code}`)));
  });
  const match = /^devserver listening on (http:\/\/127\.0\.0\.1:(\d+))$/.exec(line);
  assert.ok(match, line);
  const res = await fetch(`${match[1]}/api/health`);
  assert.equal(res.status, 200);
  assert.equal((await res.json()).ok, true);
});

test('bad command-line options are refused', async () => {
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--port', 'abc'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (c) => { err += c; });
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 2);
  assert.match(err, /invalid port/);
});
