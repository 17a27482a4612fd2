'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const http = require('node:http');
const { spawn, spawnSync } = require('node:child_process');

const ENTRY = path.resolve(__dirname, '..', 'dist', 'index.js');
const DEVSERVER = path.resolve(__dirname, '..', '..', 'devserver', 'server.js');

// The environment of the test run, without any KORVALENT_ variable that
// might leak in from a developer's shell, plus `extra` (a key set to
// undefined is removed).
function baseEnv(extra = {}) {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith('KORVALENT_')) env[key] = value;
  }
  for (const [key, value] of Object.entries(extra)) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  return env;
}

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Polls `check` until it returns a truthy value; fails after a generous
// deadline with `what` and the last value seen.
async function waitFor(what, check, { timeoutMs = 20_000, intervalMs = 20 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}; last seen: ${JSON.stringify(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function health(stateDir) {
  const checkpoint = readJson(path.join(stateDir, 'checkpoints.json'));
  return checkpoint && checkpoint.healthState;
}

// Whether a gateway holds the lock of `stateDir`, asked the way the desktop
// shell asks: a shared lock that cannot be had while a gateway holds its
// exclusive one.
function lockHeld(stateDir) {
  const result = spawnSync('flock', ['--shared', '--nonblock', path.join(stateDir, 'gateway.lock'), 'true']);
  if (result.error) throw result.error;
  return result.status !== 0;
}

// Starts the built gateway as the shell does: `node dist/index.js` with its
// configuration in the environment.
// `stdio` replaces the captured output streams (the collected text then
// stays empty).
function startGateway(t, env, { entry = ENTRY, stdio = ['ignore', 'pipe', 'pipe'] } = {}) {
  const child = spawn(process.execPath, [entry], {
    env: baseEnv({ KORVALENT_GATEWAY_DESKTOP_MANAGED: '1', ...env }),
    stdio,
  });
  let stdout = '';
  let stderr = '';
  if (child.stdout) child.stdout.on('data', (chunk) => { stdout += chunk; });
  if (child.stderr) child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  const gateway = {
    child,
    exited,
    get stdout() { return stdout; },
    get stderr() { return stderr; },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await exited;
    }
  });
  return gateway;
}

// Runs the built program to its end (supervisor mode). `nodeOptions` go to
// Node before the entry script (for example a preload).
function runGateway(env, { entry = ENTRY, nodeOptions = [] } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...nodeOptions, entry], {
      env: baseEnv(env),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// A free loopback port (nothing listens on it once this returns).
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A workspace API whose answer the test sets and changes, noting the time
// and route of every request. `answer(req, res)` writes the response.
async function startScriptedApi(t, answer) {
  const requests = [];
  let current = answer;
  const server = http.createServer((req, res) => {
    requests.push({ at: Date.now(), method: req.method, url: req.url });
    req.resume();
    current(req, res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { server.close(resolve); server.closeAllConnections(); }));
  return {
    apiUrl: `http://127.0.0.1:${server.address().port}/api`,
    requests,
    answer(next) { current = next; },
  };
}

// An answer for startScriptedApi: a JSON body with a status and headers.
function jsonAnswer(status, body, headers = {}) {
  return (req, res) => {
    res.writeHead(status, { 'content-type': 'application/json', ...headers });
    res.end(JSON.stringify(body));
  };
}

// A fake system command `name` in a folder of its own (for the front of
// PATH): a shell script that records each call as one line of arguments
// (tab separated) and then runs `body` (lines of sh). `calls()` reads the
// record back as arrays of arguments.
function recordingCommand(t, name, body) {
  const bin = tempDir(t, 'gw-bin-');
  const record = path.join(bin, 'calls.log');
  fs.writeFileSync(
    path.join(bin, name),
    ['#!/bin/sh', `( IFS="$(printf '\\t')"; printf '%s\\n' "$*" ) >> "${record}"`, ...body, ''].join('\n'),
    { mode: 0o755 },
  );
  return {
    bin,
    calls: () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').trim().split('\n').map((l) => l.split('\t')) : []),
  };
}

// Every file under `dir` (temporary files included), as [path, Buffer].
function filesUnder(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(full));
    else if (entry.isFile()) out.push([full, fs.readFileSync(full)]);
  }
  return out;
}

// Goes through the devserver's pairing page as the browser would and returns
// the pairing token from the redirect to the desktop's callback.
async function approvePairing(dev, name = 'Test Mac') {
  const res = await fetch(`${dev.url}/desktop/pair`, {
    method: 'POST',
    body: new URLSearchParams({
      callback: 'http://127.0.0.1:1/desktop-pair/callback',
      state: 'test-state',
      name,
      decision: 'approve',
    }),
    redirect: 'manual',
  });
  if (res.status !== 302) throw new Error(`pairing page answered ${res.status}`);
  return new URL(res.headers.get('location')).searchParams.get('pairing_token');
}

module.exports = {
  ENTRY,
  DEVSERVER,
  baseEnv,
  tempDir,
  waitFor,
  readJson,
  health,
  lockHeld,
  startGateway,
  runGateway,
  freePort,
  startScriptedApi,
  jsonAnswer,
  recordingCommand,
  filesUnder,
  approvePairing,
};
