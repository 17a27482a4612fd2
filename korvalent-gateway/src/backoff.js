'use strict';

// How long to wait before the next tick after the API could not be reached.
//
// A struggling API is not asked again at the heartbeat pace: the wait doubles
// with each failure in a row, up to a cap, and half of it is random so that
// gateways that failed together do not come back together. A Retry-After the
// API sent is honoured, up to the same cap, so a wrong or hostile header
// cannot park the gateway for days.

const MAX_BACKOFF_MS = 5 * 60_000;
// In heartbeats, for short test intervals; the same 5 minutes at the default.
const MAX_BACKOFF_HEARTBEATS = 30;

function backoffCap(heartbeatMs) {
  return Math.max(heartbeatMs, Math.min(MAX_BACKOFF_MS, heartbeatMs * MAX_BACKOFF_HEARTBEATS));
}

// `failures` counts the failed ticks in a row (1 for the first); `random`
// returns a number in [0, 1).
function retryDelay({ failures, heartbeatMs, retryAfterMs = null, random = Math.random }) {
  const cap = backoffCap(heartbeatMs);
  const full = Math.min(cap, heartbeatMs * 2 ** Math.min(failures, 30));
  const jittered = full / 2 + (full / 2) * random();
  const asked = retryAfterMs === null ? 0 : Math.min(retryAfterMs, cap);
  return Math.round(Math.max(jittered, asked));
}

// Retry-After as milliseconds from `nowMs`: delay-seconds or an HTTP date.
// Null when absent or unreadable; a date in the past is 0.
function parseRetryAfter(value, nowMs) {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (/^\d+$/.test(text)) return Number(text) * 1000;
  if (!/[A-Za-z]/.test(text)) return null;
  const at = Date.parse(text);
  return Number.isNaN(at) ? null : Math.max(0, at - nowMs);
}

module.exports = { retryDelay, parseRetryAfter, backoffCap };
