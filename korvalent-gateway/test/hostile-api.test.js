'use strict';

// The built gateway against a workspace API that misbehaves: endless answers,
// answers that never stop failing, and Retry-After values of every size.

const test = require('node:test');
const assert = require('node:assert/strict');
const { tempDir, waitFor, health, startGateway, startScriptedApi, jsonAnswer } = require('./helpers');

const HEARTBEAT_MS = 100;
const gatewayEnv = (stateDir, apiUrl) => ({
  KORVALENT_GATEWAY_STATE_DIR: stateDir,
  KORVALENT_GATEWAY_API_URL: apiUrl,
  KORVALENT_GATEWAY_HEARTBEAT_MS: String(HEARTBEAT_MS),
  KORVALENT_GATEWAY_REQUEST_TIMEOUT_MS: '5000',
});
const gaps = (requests) => requests.slice(1).map((r, i) => r.at - requests[i].at);

test('an endless answer is not read whole', { timeout: 120_000 }, async (t) => {
  const MiB = 1024 * 1024;
  const chunk = Buffer.alloc(MiB, 0x20);
  const cases = [
    ['a declared 200 MB body', { 'content-length': String(200 * MiB) }],
    ['a chunked body without end', {}],
  ];
  for (const [what, headers] of cases) {
    const sent = []; // bytes written to each answer before the gateway hung up
    const api = await startScriptedApi(t, (req, res) => {
      const index = sent.push(0) - 1;
      res.writeHead(200, { 'content-type': 'application/json', ...headers });
      let closed = false;
      res.on('close', () => { closed = true; });
      const pump = () => {
        while (!closed && sent[index] < 200 * MiB) {
          sent[index] += chunk.length;
          if (!res.write(chunk)) return res.once('drain', pump);
        }
        return undefined;
      };
      pump();
    });
    const stateDir = tempDir(t, 'gw-endless-');
    const gateway = startGateway(t, gatewayEnv(stateDir, api.apiUrl));
    // The status still counts: a 200 is online, whatever its body.
    await waitFor(`${what}: online`, () => health(stateDir) === 'online');
    await waitFor(`${what}: three answers`, () => sent.length >= 3);
    const most = Math.max(...sent.slice(0, 2));
    assert.ok(most < 32 * MiB, `${what}: ${most / MiB} MiB went out before the gateway hung up`);
    assert.deepEqual(await gateway.stop(), { code: 0, signal: null }, what);
  }
});

test('an API that keeps failing is asked less and less often, then at the usual pace again', { timeout: 120_000 }, async (t) => {
  const api = await startScriptedApi(t, jsonAnswer(503, { error: 'maintenance' }));
  const stateDir = tempDir(t, 'gw-backoff-');
  const gateway = startGateway(t, gatewayEnv(stateDir, api.apiUrl));
  await waitFor('seven attempts', () => api.requests.length >= 7, { timeoutMs: 60_000 });
  assert.equal(health(stateDir), 'reconnecting');
  // After the k-th failure in a row the wait is at least half of
  // heartbeat × 2^k, and the cap (30 heartbeats) bounds that doubling.
  const floors = [1, 2, 4, 8, 15, 15].map((n) => n * HEARTBEAT_MS);
  gaps(api.requests.slice(0, 7)).forEach((gap, k) => {
    assert.ok(gap >= floors[k], `wait ${k + 1} was ${gap} ms, less than ${floors[k]} ms`);
  });

  api.answer(jsonAnswer(200, { ok: true }));
  await waitFor('online again', () => health(stateDir) === 'online');
  const seen = api.requests.length;
  // Ten more at the heartbeat pace take a second or two; at the capped
  // backoff they would take half a minute.
  await waitFor('the usual pace', () => api.requests.length >= seen + 10, { timeoutMs: 15_000 });
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
});

test('Retry-After is honoured, within a bound', { timeout: 60_000 }, async (t) => {
  const api = await startScriptedApi(t, jsonAnswer(429, { error: 'slow_down' }, { 'retry-after': '2' }));
  const stateDir = tempDir(t, 'gw-retry-after-');
  const gateway = startGateway(t, gatewayEnv(stateDir, api.apiUrl));
  await waitFor('a second attempt', () => api.requests.length >= 2);
  assert.ok(gaps(api.requests)[0] >= 2_000, `asked again after ${gaps(api.requests)[0]} ms`);

  // A day is more than the gateway will wait: it asks again within its cap.
  api.answer(jsonAnswer(503, { error: 'maintenance' }, { 'retry-after': '86400' }));
  const seen = api.requests.length;
  await waitFor('attempts despite a day-long Retry-After', () => api.requests.length >= seen + 3, { timeoutMs: 30_000 });
  assert.equal(health(stateDir), 'reconnecting');
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
});
