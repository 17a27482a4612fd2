// The drivers' waits on what is outside them end at their deadlines: a look
// that never answers, an inspector that never lists, never names the page's
// target or never answers a call. Each fails naming the step and what it
// last saw, against a stand-in inspector on a loopback port.
//
//   node --experimental-websocket --test tests/e2e/lib/deadlines.test.mjs
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { after, test } from 'node:test';

import { callBridge } from './page_bridge.mjs';
import { waitFor } from './wait.mjs';

// A hang would otherwise hold the run: each test fails after this.
const GUARD = { timeout: 15_000 };
const SHORT = { stepMs: 300, callMs: 300 };

const LISTING = "<html><a href='/socket/1/2/WebPage'>korvalent://app/index.html</a></html>";

function frame(text) {
  const payload = Buffer.from(text);
  const head = payload.length < 126 ? Buffer.from([0x81, payload.length]) : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([head, payload]);
}

// The client's masked text frames in `bytes`, and what is left of them.
function unframe(bytes) {
  const messages = [];
  for (;;) {
    if (bytes.length < 2) return { messages, rest: bytes };
    let length = bytes[1] & 0x7f;
    let at = 2;
    if (length === 126) {
      if (bytes.length < 4) return { messages, rest: bytes };
      length = bytes.readUInt16BE(2);
      at = 4;
    }
    if (bytes.length < at + 4 + length) return { messages, rest: bytes };
    const mask = bytes.subarray(at, at + 4);
    const payload = Buffer.from(bytes.subarray(at + 4, at + 4 + length)).map((byte, i) => byte ^ mask[i % 4]);
    if ((bytes[0] & 0x0f) === 1) messages.push(payload.toString());
    bytes = bytes.subarray(at + 4 + length);
  }
}

// A stand-in for WebKit's inspector server that behaves as `how` says:
// 'silent' (the listing never answers), 'no target' (the socket opens and
// nothing comes), 'no answer' (the target appears, calls are never
// answered), 'target goes' (the target goes while a call waits) or 'answers'.
async function standIn(how) {
  const sockets = new Set();
  const server = createServer((request, response) => {
    if (how !== 'silent') response.end(LISTING);
  });
  server.on('connection', (socket) => sockets.add(socket));
  server.on('upgrade', (request, socket) => {
    const accept = createHash('sha1').update(`${request.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    if (how === 'no target') return;
    socket.write(frame(JSON.stringify({ method: 'Target.targetCreated', params: { targetInfo: { targetId: 'page-1', type: 'page' } } })));
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      const { messages, rest } = unframe(Buffer.concat([pending, chunk]));
      pending = rest;
      for (const text of messages) {
        const { id } = JSON.parse(text);
        if (how === 'target goes') {
          socket.write(frame(JSON.stringify({ method: 'Target.targetDestroyed', params: { targetId: 'page-1' } })));
        } else if (how === 'answers') {
          const inner = { id, result: { result: { type: 'string', value: 'shown' }, wasThrown: false } };
          socket.write(frame(JSON.stringify({ method: 'Target.dispatchMessageFromTarget', params: { targetId: 'page-1', message: JSON.stringify(inner) } })));
        }
      }
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  after(() => {
    for (const socket of sockets) socket.destroy();
    server.close();
  });
  return server.address().port;
}

test('a bridge call fails at each inspector step that never answers, naming the method and the step', GUARD, async () => {
  const rows = [
    { how: 'silent', says: /^getWindowState: the inspector's listing on port \d+ gave no answer within 0\.3 s$/ },
    { how: 'no target', says: /^getWindowState: the page's inspector target did not appear within 0\.3 s \(last message: nothing\)$/ },
    { how: 'no answer', says: /^getWindowState: no answer to Runtime\.evaluate within 0\.3 s$/ },
    { how: 'target goes', says: /^getWindowState: Runtime\.evaluate: the page went away$/ },
  ];
  for (const { how, says } of rows) {
    const port = await standIn(how);
    await assert.rejects(callBridge(port, 'getWindowState', undefined, SHORT), (error) => {
      assert.match(error.message, says, how);
      return true;
    });
  }
});

test('a bridge call that is answered gives the page\'s value', GUARD, async () => {
  const port = await standIn('answers');
  assert.equal(await callBridge(port, 'getWindowState', undefined, SHORT), 'shown');
});

test('a wait whose look never answers fails at its deadline, naming the step and the last value seen', GUARD, async () => {
  let looks = 0;
  const observe = () => (++looks === 1 ? Promise.resolve('hidden') : new Promise(() => {}));
  await assert.rejects(
    waitFor('the window to show', observe, { until: (state) => state === 'shown', timeoutMs: 500, pollMs: 10 }),
    /^Error: timed out after \d+ s waiting for the window to show; last seen: "hidden"; the look in progress never answered$/,
  );
});

test('a wait looks past an inspector step\'s own deadline and tries again', GUARD, async () => {
  const port = await standIn('no target');
  await assert.rejects(
    waitFor('the page\'s bridge', () => callBridge(port, 'getWindowState', undefined, { stepMs: 100 }), { timeoutMs: 1_000, pollMs: 10 }),
    /^Error: timed out after \d+ s waiting for the page's bridge; last seen: error: getWindowState: the page's inspector target did not appear within 0\.1 s/,
  );
});
