'use strict';

// The gateway's side of the workspace API (see README.md, "Workspace API").
//
//   POST {api}/gateways/register         {pairingToken, gatewayId, displayName?}
//        201 -> {gatewayId, gatewayKey, workspaceId, workspaceLabel}
//   POST {api}/gateways/{id}/heartbeat   Authorization: Bearer <gatewayKey>
//        200 -> {gatewayId, ok: true, serverTime}

const { VERSION } = require('./version');

// Every call answers one of:
//   { kind: 'ok', status, body }           2xx
//   { kind: 'refused', status, body }      4xx: the API answered and said no
//   { kind: 'unreachable', reason }        no answer, a timeout or a 5xx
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
    return { kind: 'unreachable', reason: describeFetchError(err) };
  }
  let parsed = null;
  try {
    const text = await res.text();
    parsed = text ? JSON.parse(text) : null;
  } catch {
    parsed = null;
  }
  if (res.status >= 200 && res.status < 300) return { kind: 'ok', status: res.status, body: parsed };
  if (res.status >= 500 || res.status === 408 || res.status === 429) {
    return { kind: 'unreachable', reason: `HTTP ${res.status}` };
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
