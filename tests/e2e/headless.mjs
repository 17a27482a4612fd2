#!/usr/bin/env node
// A computer nobody sits at, end to end, with no display at all: paired from
// a terminal while a browser "on another device" approves, seen, switched off
// and on, and paired again through the forwarded port.
//
//   node tests/e2e/headless.mjs --app build/korvalent-desktop --artifacts build/artifacts/headless
//
// The command runs on a terminal of its own (pty_session.py). Headless
// Chromium approves the devserver's pairing page; its redirect to 127.0.0.1
// is blocked, as it would go nowhere on another device, and the address it
// ended on is pasted into the command's terminal. The real gateway then
// serves under Node.js, `--status` says "Connected", and the login item (the
// systemd user service; systemctl is a recording stand-in) is installed.
// Exit status 0 = passed; the terminal transcripts go to the artifacts folder.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { CHROMIUM_ARGS, CHROMIUM_PATH, chromium } from '../web/lib/browser.mjs';
import { BUNDLE_ID, makeRunFolders, runEnvironment } from './lib/first_run.mjs';
import { GATEWAY_ENTRY, startDevServer, stop, stopGateway } from './lib/processes.mjs';
import { cleanEnvironment } from './lib/session.mjs';
import { setRunBudget, waitFor, withDeadline } from './lib/wait.mjs';

const PTY = fileURLToPath(new URL('./pty_session.py', import.meta.url));
const RUN_BUDGET_MS = 240_000;
const ARTIFACTS = ['pair-pasted.log', 'pair-forwarded.log', 'pair-ctrl-c.log', 'pair-no-terminal.log', 'devserver.log',
  'systemctl.log'];

function log(line) {
  process.stdout.write(`${line}\n`);
}

// The commands this run started, ended at its end whatever happened.
const started = [];

// A command on a terminal of its own; its transcript grows in `transcript`.
function onTerminal(app, args, env) {
  const child = spawn('python3', [PTY, app, ...args], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  child.ended = new Promise((done) => child.on('exit', (code) => done(code)));
  started.push(child);
  const session = { child, transcript: '' };
  child.stdout.on('data', (chunk) => {
    session.transcript += chunk.toString('utf8');
  });
  session.type = (text) => child.stdin.write(text);
  return session;
}

// The exit status of a command, once it ended; it has a minute.
function exitStatus(child, said) {
  return withDeadline(60_000, () => `the command did not end; it said: ${said()}`, () => child.ended);
}

// The pairing link and the listener's port, once the command printed them
// and the ways back after them (its last line ends with "Ctrl-C stops.").
async function printedLink(session) {
  return waitFor('the pairing link', async () => {
    const match = /\n {2}(http\S+\/desktop\/pair\?\S+)\r?\n[^]*Ctrl-C stops\.\r?\n/.exec(session.transcript);
    if (!match) return null;
    const address = new URL(match[1]);
    const port = Number(new URL(address.searchParams.get('callback')).port);
    return { address: match[1], port };
  }, { timeoutMs: 30_000 });
}

// The devserver's pairing page approved in headless Chromium; answers the
// address the browser ended on. With `elsewhere`, the browser is on another
// device: its redirect to this computer's listener goes nowhere. A route sees
// only the first address of a redirect chain, so the approval's own answer
// is taken in hand and its redirect is refused, as that device would.
async function approve(browser, address, { elsewhere }) {
  const context = await browser.newContext();
  let endedOn = null;
  if (elsewhere) {
    await context.route((url) => url.pathname === '/desktop/pair', async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      const answer = await route.fetch({ maxRedirects: 0 });
      endedOn = answer.headers().location ?? null;
      return route.abort('connectionrefused');
    });
  }
  const page = await context.newPage();
  await page.goto(address);
  await page.click('#approve');
  if (elsewhere) {
    await waitFor('the redirect back to this computer', async () => endedOn, { timeoutMs: 30_000 });
  } else {
    await page.waitForURL((url) => url.pathname === '/desktop-pair/callback', { waitUntil: 'load' });
    assert.equal(await page.locator('h1').innerText(), 'This computer is connected');
  }
  await context.close();
  return endedOn;
}

function run(app, args, env) {
  return spawnSync(app, args, { env, encoding: 'utf8', timeout: 60_000 });
}

// Every file under `dir` with its modification time, but for those under
// `except` (the gateway's own folder, which it rewrites as it reports in).
function fileTimes(dir, except) {
  const times = {};
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    const path = join(entry.parentPath ?? entry.path, entry.name);
    if (entry.isFile() && !path.startsWith(`${except}/`)) times[path] = statSync(path).mtimeMs;
  }
  return times;
}

// The files the gateway keeps in its folder, not the passing ones it writes
// them through.
function gatewayFiles(gatewayDir) {
  return readdirSync(gatewayDir).filter((name) => !name.endsWith('.tmp')).sort();
}

// The gateways of this run: processes of the gateway's entry script that
// serve this run's state folder (other runs may have theirs).
function gatewayProcesses(appStateDir) {
  const ours = `KORVALENT_GATEWAY_STATE_DIR=${join(appStateDir, 'gateway')}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(GATEWAY_ENTRY)
        && readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(ours);
    } catch {
      return false;
    }
  }).sort();
}

// The files under `dirs` that hold `secret`, leaving out those under `except`.
function filesHolding(secret, dirs, except) {
  return dirs.flatMap((dir) => Object.keys(fileTimes(dir, except))).filter((path) => readFileSync(path).includes(secret));
}

async function statusConnected(app, env) {
  return waitFor('--status to say "Connected"', async () => {
    const status = run(app, ['--status'], env);
    return status.status === 0 && status.stdout.startsWith('Connected\n') ? status : null;
  }, { timeoutMs: 60_000, pollMs: 1000 });
}

async function main() {
  const { values } = parseArgs({ options: { app: { type: 'string' }, artifacts: { type: 'string' } } });
  setRunBudget(RUN_BUDGET_MS);
  assert.ok(existsSync(values.app), `no app at ${values.app} (build it first: scripts/build)`);
  assert.ok(existsSync(GATEWAY_ENTRY), `no gateway build at ${GATEWAY_ENTRY} (npm run build --prefix korvalent-gateway)`);
  const artifacts = values.artifacts;
  const folders = makeRunFolders(artifacts, ARTIFACTS);
  const appStateDir = join(folders.data, BUNDLE_ID);
  // The service manager and the session manager of a machine the test must
  // not change: systemctl records its calls, loginctl says lingering is off.
  const systemctlLog = join(artifacts, 'systemctl.log');
  writeFileSync(join(folders.bin, 'systemctl'), `#!/bin/sh\necho "$*" >> '${systemctlLog}'\n`);
  writeFileSync(join(folders.bin, 'loginctl'), '#!/bin/sh\necho no\n');
  for (const name of ['systemctl', 'loginctl']) chmodSync(join(folders.bin, name), 0o755);

  const devserver = await startDevServer(join(artifacts, 'devserver.log'));
  const base = cleanEnvironment();
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete base[name];
  const env = runEnvironment(base, folders, devserver.url, '1000');
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  try {
    log('pairing: the browser is on another device, its address pasted');
    const pasted = onTerminal(values.app, ['--pair'], env);
    const link = await printedLink(pasted);
    assert.match(pasted.transcript, new RegExp(`\\n {2}ssh -L ${link.port}:127\\.0\\.0\\.1:${link.port} \\S+@\\S+\\r?\\n`));
    const endedOn = await approve(browser, link.address, { elsewhere: true });
    const token = new URL(endedOn).searchParams.get('pairing_token');
    assert.ok(token, `the browser ended on ${endedOn}`);
    pasted.type(`${endedOn}\n`);
    const pastedStatus = await exitStatus(pasted.child, () => pasted.transcript);
    writeFileSync(join(artifacts, 'pair-pasted.log'), pasted.transcript);
    assert.equal(pastedStatus, 0, pasted.transcript);
    assert.ok(!pasted.transcript.includes(token), 'the token never shows on the terminal');
    assert.match(pasted.transcript, /loginctl enable-linger \S+/);

    const unit = join(folders.home, '.config', 'systemd', 'user', 'ai.korvalent.agent-computer.service');
    assert.ok(existsSync(unit), 'the login item is installed');
    assert.ok(readFileSync(systemctlLog, 'utf8').includes('--user'), 'the user service manager was told');
    assert.ok(!readFileSync(unit, 'utf8').includes(token), 'the login item holds no token');

    const connected = await statusConnected(values.app, env);
    assert.ok(!connected.stdout.includes(token) && !connected.stderr.includes(token));

    log('--status writes nothing and starts nothing');
    const gatewayDir = join(appStateDir, 'gateway');
    const times = fileTimes(folders.root, gatewayDir);
    const kept = gatewayFiles(gatewayDir);
    const gateways = gatewayProcesses(appStateDir);
    assert.equal(gateways.length, 1, 'one gateway serves');
    const json = run(values.app, ['--status', '--json'], env);
    assert.equal(json.status, 0, json.stderr);
    assert.equal(JSON.parse(json.stdout).statusLine, 'Connected');
    assert.deepEqual(fileTimes(folders.root, gatewayDir), times, 'no file written');
    assert.deepEqual(gatewayFiles(gatewayDir), kept, "no file added to the gateway's folder");
    assert.deepEqual(gatewayProcesses(appStateDir), gateways, 'no gateway started or stopped');
    assert.ok(!readFileSync(`/proc/${gateways[0]}/cmdline`, 'utf8').includes(token), 'no command line holds the token');
    assert.deepEqual(filesHolding(token, [folders.root, artifacts], gatewayDir), [],
      "only the gateway's own files hold the token");

    log('disconnect, then reconnect');
    const off = run(values.app, ['--disconnect'], env);
    assert.equal(off.status, 0, off.stderr);
    assert.equal(off.stdout, "Turned off — your agents aren't using this computer\n");
    const offStatus = run(values.app, ['--status'], env);
    assert.equal(offStatus.status, 1);
    assert.ok(offStatus.stdout.startsWith("Turned off — your agents aren't using this computer\n"), offStatus.stdout);
    const on = run(values.app, ['--reconnect'], env);
    assert.equal(on.status, 0, on.stderr);
    await statusConnected(values.app, env);

    log('pairing again: the browser comes back through the forwarded port');
    const forwarded = onTerminal(values.app, ['--pair', '--no-browser'], env);
    const again = await printedLink(forwarded);
    await approve(browser, again.address, { elsewhere: false });
    const forwardedStatus = await exitStatus(forwarded.child, () => forwarded.transcript);
    writeFileSync(join(artifacts, 'pair-forwarded.log'), forwarded.transcript);
    assert.equal(forwardedStatus, 0, forwarded.transcript);

    log('Ctrl-C ends an attempt with nothing stored');
    const context = readFileSync(join(appStateDir, 'pairing-context.json'), 'utf8');
    const interrupted = onTerminal(values.app, ['--pair'], env);
    await printedLink(interrupted);
    interrupted.type('\x03');
    const interruptedStatus = await exitStatus(interrupted.child, () => interrupted.transcript);
    writeFileSync(join(artifacts, 'pair-ctrl-c.log'), interrupted.transcript);
    assert.equal(interruptedStatus, 1, interrupted.transcript);
    assert.match(interrupted.transcript, /Stopped\. Nothing was connected\./);
    assert.equal(readFileSync(join(appStateDir, 'pairing-context.json'), 'utf8'), context);

    log('standard input that is no terminal leaves only the forwarded port');
    const piped = spawn(values.app, ['--pair'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    piped.ended = new Promise((done) => piped.on('exit', (code) => done(code)));
    started.push(piped);
    let said = '';
    piped.stdout.on('data', (chunk) => { said += chunk; });
    piped.stderr.on('data', (chunk) => { said += chunk; });
    await waitFor('the pairing link', async () => said.includes('Ctrl-C stops.\n'), { timeoutMs: 30_000 });
    assert.match(said, /^Pasted addresses can't be read here \(standard input is no terminal\)/);
    piped.kill('SIGINT');
    assert.equal(await exitStatus(piped, () => said), 1);
    writeFileSync(join(artifacts, 'pair-no-terminal.log'), said);
    log('passed');
  } finally {
    for (const child of started) await stop(child);
    await browser.close().catch(() => {});
    log(await stopGateway(appStateDir));
    await stop(devserver.child);
  }
}

process.exitCode = await main().then(() => 0, (error) => {
  log(`error: ${error?.stack ?? error}`);
  return 1;
});
