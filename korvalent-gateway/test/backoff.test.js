'use strict';

// The retry policy on its own: the waits it chooses for given failures,
// random draws and Retry-After values.

const test = require('node:test');
const assert = require('node:assert/strict');
const { retryDelay, parseRetryAfter } = require('../src/backoff');

const HEARTBEAT = 10_000;
const FIVE_MINUTES = 300_000;

test('the wait doubles per failure, half of it random, up to a cap', () => {
  const cases = [
    // failures, random, expected wait
    [1, 0, 10_000], // never sooner than the heartbeat
    [1, 0.999999, 20_000],
    [2, 0, 20_000],
    [2, 0.5, 30_000],
    [3, 0, 40_000],
    [5, 0.999999, 300_000],
    [6, 0, 150_000], // capped: half of the cap at least
    [6, 0.999999, FIVE_MINUTES],
    [500, 0.999999, FIVE_MINUTES],
  ];
  for (const [failures, random, expected] of cases) {
    assert.equal(retryDelay({ failures, heartbeatMs: HEARTBEAT, random: () => random }), expected, `${failures} / ${random}`);
  }
  // Short test intervals keep a short cap: 30 heartbeats.
  assert.equal(retryDelay({ failures: 40, heartbeatMs: 100, random: () => 0.999999 }), 3_000);
  // The largest heartbeat is still a floor.
  assert.equal(retryDelay({ failures: 1, heartbeatMs: 50_000, random: () => 0 }), 50_000);
});

test('gateways failing together spread out', () => {
  const waits = new Set();
  for (let i = 0; i < 50; i += 1) waits.add(retryDelay({ failures: 3, heartbeatMs: HEARTBEAT }));
  assert.ok(waits.size > 40, `50 draws gave only ${waits.size} different waits`);
  for (const wait of waits) assert.ok(wait >= 40_000 && wait <= 80_000, String(wait));
});

test('Retry-After is honoured up to the cap, and never shortens the backoff', () => {
  const at = (retryAfterMs, failures = 1) => retryDelay({ failures, heartbeatMs: HEARTBEAT, retryAfterMs, random: () => 0 });
  assert.equal(at(120_000), 120_000);
  assert.equal(at(86_400_000), FIVE_MINUTES, 'a day is bounded');
  assert.equal(at(0, 3), 40_000, 'an answer "now" keeps the backoff');
  assert.equal(at(null, 3), 40_000);
});

test('Retry-After is read as seconds or an HTTP date', () => {
  const now = Date.parse('2026-01-02T03:04:05Z');
  const cases = [
    ['120', 120_000],
    [' 3 ', 3_000],
    ['0', 0],
    ['Fri, 02 Jan 2026 03:04:35 GMT', 30_000],
    ['Fri, 02 Jan 2026 03:00:00 GMT', 0], // already past
    ['1.5', null],
    ['-5', null],
    ['soon', null],
    ['', null],
    [null, null],
  ];
  for (const [value, expected] of cases) assert.equal(parseRetryAfter(value, now), expected, JSON.stringify(value));
});
