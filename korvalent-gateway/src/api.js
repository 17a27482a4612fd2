'use strict';

// The gateway's side of the workspace API (see README.md, "Workspace API").
//
//   POST {api}/gateways/register         {pairingToken, gatewayId, displayName?}
//        201 -> {gatewayId, gatewayKey, workspaceId, workspaceLabel}
//   POST {api}/gateways/{id}/heartbeat   Authorization: Bearer <gatewayKey>
//        200 -> {gatewayId, ok: true, serverTime}

const { VERSION } = require('./version');
const { parseRetryAfter } = require('./backoff');

// The API's answers are small JSON objects; anything longer is not read
// further (it reads as no body) rather than held in memory whole.
const MAX_ANSWER_BYTES = 64 * 1024;

// The body as text, or null when it is longer than `limit` or breaks off.
async function readLimited(res, limit) {
  if (!res.body) return '';
  if (Number(res.headers.get('content-length')) > limit) {
    await res.body.cancel().catch(() => {});
    return null;
  }
  const reader = res.body.getReader();
  const chunks = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > limit) {
        await reader.cancel().catch(() => {});
        return null;
      }
      chunks.push(value);
    }
  } catch {
    return null;
  }
  return Buffer.concat(chunks).toString('utf8');
}

function parseJson(text) {
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

// Every call answers one of:
//   { kind: 'ok', status, body }                 2xx
//   { kind: 'refused', status, body }            4xx: the API answered and said no
//   { kind: 'unreachable', reason, retryAfterMs } no answer, a timeout, a 5xx, 408 or 429;
//                                                retryAfterMs from a Retry-After header, else null
async function call(apiUrl, method, route, { body, gatewayKey, timeoutMs }) {
  const headers = { accept: 'application/json', 'user-agent': `korvalent-gateway/${VERSION}` };
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (gatewayKey) headers.authorization = `Bearer ${gatewayKey}`;
  let res;
  try {
    res = await fetch(apiUrl + route, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
      redirect: 'error',
    });
  } catch (err) {
    return { kind: 'unreachable', reason: describeFetchError(err), retryAfterMs: null };
  }
  const parsed = parseJson(await readLimited(res, MAX_ANSWER_BYTES));
  if (res.status >= 200 && res.status < 300) return { kind: 'ok', status: res.status, body: parsed };
  if (res.status >= 500 || res.status === 408 || res.status === 429) {
    const retryAfterMs = parseRetryAfter(res.headers.get('retry-after'), Date.now());
    return { kind: 'unreachable', reason: `HTTP ${res.status}`, retryAfterMs };
  }
  return { kind: 'refused', status: res.status, body: parsed };
}

function describeFetchError(err) {
  if (err && (err.name === 'TimeoutError' || err.name === 'AbortError')) return 'timed out';
  const cause = err && err.cause;
  if (cause && cause.code) return cause.code;
  if (cause && cause.message) return cause.message;
  return (err && err.message) || String(err);
}

function register(apiUrl, { pairingToken, gatewayId, displayName, timeoutMs }) {
  const body = { pairingToken, gatewayId };
  if (displayName) body.displayName = displayName;
  return call(apiUrl, 'POST', '/gateways/register', { body, timeoutMs });
}

function heartbeat(apiUrl, { gatewayId, gatewayKey, healthState, timeoutMs }) {
  return call(apiUrl, 'POST', `/gateways/${encodeURIComponent(gatewayId)}/heartbeat`, {
    body: { healthState, version: VERSION, pid: process.pid },
    gatewayKey,
    timeoutMs,
  });
}

module.exports = { register, heartbeat };
