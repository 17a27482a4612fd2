'use strict';

// A loopback stand-in for the Korvalent product web app, for development and
// tests: the desktop pairing page and the workspace API the gateway talks to,
// and beside them a stand-in for OpenAI's sign-in service. Node's standard
// library only.
//
//   node devserver/server.js [--port 8787] [--host 127.0.0.1] [--data FILE]
//
// See devserver/README.md for the routes.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const { decisionPage } = require('./decision-page');
const { createOpenAiSignIn } = require('./openai-sign-in');
const { HttpError, escapeHtml, sendText, sendJson, sendHtml, redirect, readJson, readForm } = require('./respond');

const WORKSPACE = Object.freeze({ id: 'ws_dev', label: 'Dev workspace' });
const CALLBACK_PATH = '/desktop-pair/callback';
const PAIRING_TOKEN_TTL_MS = 10 * 60 * 1000;
const GATEWAY_ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;

function nowIso() {
  return new Date().toISOString();
}

function sha256(text) {
  return crypto.createHash('sha256').update(text).digest('hex');
}

// Compares two sha256 hex digests in constant time.
function sameDigest(a, b) {
  const x = Buffer.from(String(a), 'hex');
  const y = Buffer.from(String(b), 'hex');
  return x.length === 32 && y.length === 32 && crypto.timingSafeEqual(x, y);
}

// Only the desktop app's own loopback listener may receive a pairing answer.
function checkCallback(raw) {
  if (typeof raw !== 'string' || raw === '') return null;
  let url;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:') return null;
  if (url.hostname !== '127.0.0.1' && url.hostname !== 'localhost') return null;
  if (url.pathname !== CALLBACK_PATH) return null;
  if (url.username || url.password || url.search || url.hash) return null;
  return url;
}

const CALLBACK_REFUSAL =
  'Refusing to pair: the callback must be http://127.0.0.1 or http://localhost (any port) with the path /desktop-pair/callback.\n';

function pairPage({ name, callback, state }) {
  return decisionPage({
    title: `Connect ${name} — Korvalent`,
    headingHtml: `Connect <span id="computer-name">${escapeHtml(name)}</span>?`,
    paragraphsHtml: [
      `This computer will become an agent computer of the workspace
<span class="ws" id="workspace-label">${escapeHtml(WORKSPACE.label)}</span>
(<code id="workspace-id">${escapeHtml(WORKSPACE.id)}</code>). Agents in this workspace can then run work on it.`,
      'Only approve if you started this from the Korvalent app on this computer.',
    ],
    action: '/desktop/pair',
    fields: [
      ['callback', callback],
      ['state', state],
      ['name', name],
    ],
    refuse: { id: 'decline', value: 'decline', label: 'Decline' },
    approve: { value: 'approve', label: 'Approve' },
  });
}

function createDevServer({ dataFile = null, log = () => {}, openai = {} } = {}) {
  const openaiSignIn = createOpenAiSignIn(openai);
  const pairingTokens = new Map(); // sha256(token) -> { expiresAt, name }
  const gateways = new Map(); // gatewayId -> record (key kept as its sha256)

  if (dataFile) {
    try {
      const saved = JSON.parse(fs.readFileSync(dataFile, 'utf8'));
      for (const g of (saved && saved.gateways) || []) {
        if (g && typeof g.gatewayId === 'string') gateways.set(g.gatewayId, g);
      }
    } catch (err) {
      if (err.code !== 'ENOENT') log(`devserver: ignoring unreadable data file ${dataFile}: ${err.message}`);
    }
  }

  function persist() {
    if (!dataFile) return;
    const tmp = `${dataFile}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify({ gateways: [...gateways.values()] }, null, 2), { mode: 0o600 });
    fs.renameSync(tmp, dataFile);
  }

  function publicGateway(g) {
    const { gatewayKeySha256, ...rest } = g;
    return rest;
  }

  function issuePairingToken(name = '') {
    const token = 'kpt_' + crypto.randomBytes(32).toString('base64url');
    pairingTokens.set(sha256(token), { expiresAt: Date.now() + PAIRING_TOKEN_TTL_MS, name });
    return token;
  }

  // A pairing token is good for one registration.
  function spendPairingToken(token) {
    const digest = sha256(token);
    const entry = pairingTokens.get(digest);
    if (!entry) return null;
    pairingTokens.delete(digest);
    return entry.expiresAt >= Date.now() ? entry : null;
  }

  function forget(gatewayId) {
    const existed = gateways.delete(gatewayId);
    if (existed) persist();
    return existed;
  }

  async function handleApi(req, res, url) {
    const parts = url.pathname.split('/').filter(Boolean).slice(1); // drop "api"

    if (req.method === 'GET' && parts.length === 1 && parts[0] === 'health') {
      return sendJson(res, 200, { ok: true, serverTime: nowIso() });
    }

    if (parts[0] !== 'gateways') throw new HttpError(404, 'not_found');

    if (parts.length === 1) {
      if (req.method !== 'GET') throw new HttpError(405, 'method_not_allowed');
      return sendJson(res, 200, { gateways: [...gateways.values()].map(publicGateway) });
    }

    if (parts.length === 2 && parts[1] === 'register') {
      if (req.method !== 'POST') throw new HttpError(405, 'method_not_allowed');
      const body = await readJson(req);
      const { pairingToken, gatewayId, displayName } = body;
      if (typeof gatewayId !== 'string' || !GATEWAY_ID_PATTERN.test(gatewayId)) {
        throw new HttpError(400, 'invalid_gateway_id');
      }
      if (displayName !== undefined && displayName !== null && typeof displayName !== 'string') {
        throw new HttpError(400, 'invalid_display_name');
      }
      if (typeof pairingToken !== 'string' || pairingToken === '' || !spendPairingToken(pairingToken)) {
        throw new HttpError(401, 'invalid_pairing_token', 'the pairing token is unknown, used or expired');
      }
      const gatewayKey = 'gwk_' + crypto.randomBytes(32).toString('base64url');
      const previous = gateways.get(gatewayId);
      const now = nowIso();
      gateways.set(gatewayId, {
        gatewayId,
        displayName: (displayName || '').trim() || (previous && previous.displayName) || null,
        workspaceId: WORKSPACE.id,
        registeredAt: now,
        lastSeen: now,
        healthState: null,
        heartbeats: 0,
        gatewayKeySha256: sha256(gatewayKey),
      });
      persist();
      log(`devserver: registered gateway ${gatewayId}`);
      return sendJson(res, 201, {
        gatewayId,
        gatewayKey,
        workspaceId: WORKSPACE.id,
        workspaceLabel: WORKSPACE.label,
      });
    }

    let gatewayId;
    try {
      gatewayId = decodeURIComponent(parts[1]);
    } catch {
      throw new HttpError(400, 'invalid_gateway_id');
    }
    if (parts.length === 2) {
      const g = gateways.get(gatewayId);
      if (req.method === 'GET') {
        if (!g) throw new HttpError(404, 'unknown_gateway');
        return sendJson(res, 200, publicGateway(g));
      }
      if (req.method === 'DELETE') {
        if (!forget(gatewayId)) throw new HttpError(404, 'unknown_gateway');
        res.writeHead(204);
        return res.end();
      }
      throw new HttpError(405, 'method_not_allowed');
    }

    if (parts.length === 3 && parts[2] === 'heartbeat') {
      if (req.method !== 'POST') throw new HttpError(405, 'method_not_allowed');
      const body = await readJson(req);
      const g = gateways.get(gatewayId);
      if (!g) throw new HttpError(404, 'unknown_gateway');
      const auth = req.headers.authorization || '';
      const key = auth.startsWith('Bearer ') ? auth.slice('Bearer '.length).trim() : '';
      if (!key || !sameDigest(sha256(key), g.gatewayKeySha256)) {
        throw new HttpError(401, 'invalid_gateway_key');
      }
      g.lastSeen = nowIso();
      g.heartbeats += 1;
      g.healthState = typeof body.healthState === 'string' ? body.healthState : null;
      g.version = typeof body.version === 'string' ? body.version : null;
      persist();
      return sendJson(res, 200, { ok: true, gatewayId, serverTime: g.lastSeen });
    }

    throw new HttpError(404, 'not_found');
  }

  async function handlePair(req, res, url) {
    if (req.method === 'GET') {
      const callback = url.searchParams.get('callback');
      const state = url.searchParams.get('state') || '';
      const name = (url.searchParams.get('name') || '').trim() || 'This computer';
      if (!checkCallback(callback)) return sendText(res, 400, CALLBACK_REFUSAL);
      if (state === '') return sendText(res, 400, 'Refusing to pair: the request carries no state.\n');
      return sendHtml(res, 200, pairPage({ name, callback, state }));
    }
    if (req.method === 'POST') {
      const form = await readForm(req);
      const callback = checkCallback(form.get('callback'));
      const state = form.get('state') || '';
      const decision = form.get('decision');
      // Checked again here: the form is as untrusted as the page's query.
      if (!callback) return sendText(res, 400, CALLBACK_REFUSAL);
      if (state === '') return sendText(res, 400, 'Refusing to pair: the request carries no state.\n');
      let params;
      if (decision === 'approve') {
        params = new URLSearchParams({
          state,
          pairing_token: issuePairingToken(form.get('name') || ''),
          workspace_id: WORKSPACE.id,
          workspace_label: WORKSPACE.label,
        });
      } else if (decision === 'decline') {
        params = new URLSearchParams({ state, error: 'access_denied' });
      } else {
        return sendText(res, 400, 'Choose Approve or Decline.\n');
      }
      return redirect(res, `${callback.origin}${CALLBACK_PATH}?${params}`);
    }
    throw new HttpError(405, 'method_not_allowed');
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://devserver.invalid');
    try {
      if (url.pathname === '/api' || url.pathname.startsWith('/api/')) return await handleApi(req, res, url);
      if (url.pathname === '/desktop/pair') return await handlePair(req, res, url);
      if (openaiSignIn.handles(url)) return await openaiSignIn.handle(req, res, url);
      if (url.pathname === '/' && req.method === 'GET') {
        return sendText(
          res,
          200,
          'Korvalent devserver: pairing page at /desktop/pair, workspace API under /api, OpenAI sign-in under /oauth.\n',
        );
      }
      throw new HttpError(404, 'not_found');
    } catch (err) {
      if (res.headersSent) {
        res.destroy();
        return undefined;
      }
      if (err instanceof HttpError) {
        if (url.pathname.startsWith('/api')) return sendJson(res, err.status, { error: err.code, message: err.message });
        return sendText(res, err.status, `${err.message}\n`);
      }
      log(`devserver: ${req.method} ${url.pathname} failed: ${err.stack || err}`);
      return sendJson(res, 500, { error: 'internal_error' });
    }
  }

  const server = http.createServer((req, res) => {
    handle(req, res);
  });

  return { server, issuePairingToken, forget, gateways: () => [...gateways.values()].map(publicGateway) };
}

// Starts the devserver in this process. Port 0 picks a free port.
async function startDevServer({ port = 8787, host = '127.0.0.1', dataFile = null, log, openai } = {}) {
  const dev = createDevServer({ dataFile, log, openai });
  await new Promise((resolve, reject) => {
    dev.server.once('error', reject);
    dev.server.listen(port, host, () => {
      dev.server.off('error', reject);
      resolve();
    });
  });
  const address = dev.server.address();
  const hostPart = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  const url = `http://${hostPart}:${address.port}`;
  return {
    url,
    apiUrl: `${url}/api`,
    port: address.port,
    server: dev.server,
    issuePairingToken: dev.issuePairingToken,
    forget: dev.forget,
    gateways: dev.gateways,
    close() {
      return new Promise((resolve) => {
        dev.server.close(() => resolve());
        dev.server.closeAllConnections();
      });
    },
  };
}

function parseArgs(argv) {
  const options = { port: 8787, host: '127.0.0.1', dataFile: null };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      i += 1;
      return argv[i];
    };
    if (arg === '--port') {
      const text = value();
      if (!/^\d+$/.test(text) || Number(text) > 65535) throw new Error(`invalid port: ${text}`);
      options.port = Number(text);
    } else if (arg === '--host') {
      options.host = value();
    } else if (arg === '--data') {
      options.dataFile = path.resolve(value());
    } else if (arg === '--help' || arg === '-h') {
      options.help = true;
    } else {
      throw new Error(`unknown option: ${arg}`);
    }
  }
  return options;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`devserver: ${err.message}\nusage: node devserver/server.js [--port N] [--host ADDR] [--data FILE]\n`);
    process.exit(2);
  }
  if (options.help) {
    process.stdout.write('usage: node devserver/server.js [--port N] [--host ADDR] [--data FILE]\n');
    return;
  }
  let dev;
  try {
    dev = await startDevServer({ ...options, log: (line) => process.stderr.write(`${line}\n`) });
  } catch (err) {
    process.stderr.write(`devserver: could not listen on ${options.host}:${options.port}: ${err.message}\n`);
    process.exit(1);
  }
  process.stdout.write(`devserver listening on ${dev.url}\n`);
  const stop = () => dev.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (require.main === module) main();

module.exports = { startDevServer, createDevServer, checkCallback, escapeHtml, WORKSPACE };
