'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');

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

// Starts the built gateway as the shell does: `node dist/index.js` with its
// configuration in the environment.
function startGateway(t, env, { entry = ENTRY } = {}) {
  const child = spawn(process.execPath, [entry], {
    env: baseEnv({ KORVALENT_GATEWAY_DESKTOP_MANAGED: '1', ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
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

// Runs the built program to its end (supervisor mode).
function runGateway(env, { entry = ENTRY } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [entry], {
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
  startGateway,
  runGateway,
  freePort,
  filesUnder,
  approvePairing,
};
