#!/usr/bin/env node
// A long run of the real app, paired with the real gateway against the
// devserver, inside a virtual display of its own; run by scripts/soak.
//
//   node --experimental-websocket tests/e2e/soak.mjs --app build/korvalent-desktop --minutes 30 --artifacts DIR
//
// The app starts fresh and is paired through its own page (WebKit's remote
// inspector, lib/page_bridge.mjs) with a devserver pairing token. Then, for the
// given time: the devserver is stopped and started again on the same port and
// data file every few minutes, and each time the menu-bar item must say
// "Connecting…" and then "Connected" again; the window is shown and closed
// (hidden) through the page's own window commands; the menu-bar item is read
// throughout, and the page's gateway status asked while the window is shown.
// Open descriptors, threads and PSS of the app, the gateway and WebKit's
// helper processes are taken after pairing and settling and again at the end,
// each time with the window shown. Exit status 0 = the run held; otherwise
// one line says what broke.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { readTray, visibleWindows } from './lib/desktop.mjs';
import { callBridge, openBridge } from './lib/page_bridge.mjs';
import { childProcesses, descriptorKinds, processFigures } from './lib/process_figures.mjs';
import {
  GATEWAY_ENTRY,
  alive,
  freePort,
  pairingToken,
  recordedGateway,
  running,
  startApp,
  startDevServer,
  stop,
  stopRun,
} from './lib/processes.mjs';
import { cleanEnvironment, inVirtualDisplay, otherCopies } from './lib/session.mjs';
import { GiveUp, setRunBudget, waitFor } from './lib/wait.mjs';

const SELF = fileURLToPath(import.meta.url);
const BUNDLE_ID = 'com.korvalent.desktop';
const SECOND = 1_000;
const MINUTE = 60 * SECOND;
// The gateway reports every second, as in the other end-to-end runs: more
// traffic per minute, and its back-off (30 heartbeats at most) stays short
// enough to come back between two restarts.
const HEARTBEAT_MS = '1000';
// What the run does, and when.
const TICK_MS = 5 * SECOND;
const FIRST_RESTART_MS = 1 * MINUTE;
const RESTART_EVERY_MS = 3 * MINUTE;
const WINDOW_EVERY_MS = 1 * MINUTE;
const WINDOW_SHOWN_MS = 20 * SECOND;
const SETTLE_MS = 20 * SECOND;
// How long the app may take to see each change.
const CONNECTING_WITHIN_MS = 60 * SECOND;
const CONNECTED_WITHIN_MS = 2 * MINUTE;
const WINDOW_WITHIN_MS = 20 * SECOND;
const GATEWAY_GONE_MS = 30 * SECOND;
// Start-up, pairing, settling, a restart begun near the end and the end's
// settling, on top of the run itself.
const SETUP_BUDGET_MS = 10 * MINUTE;
const ARTIFACTS = ['app.log', 'devserver.log', 'soak.json'];

const started = Date.now();

function clock() {
  const seconds = Math.round((Date.now() - started) / SECOND);
  return `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}

function log(line) {
  process.stdout.write(`${line}\n`);
}

function note(line) {
  log(`# ${clock()} ${line}`);
}

// The window host and WebKit's helper processes, by what they do (names are
// cut to 15 characters).
function helperRole(name) {
  if (name.startsWith('korvalent-windo')) return 'window host';
  if (name.startsWith('WebKitWebProces')) return 'WebKit web process';
  if (name.startsWith('WebKitNetworkPr')) return 'WebKit network process';
  if (name.startsWith('WebKit')) return name;
  return null;
}

// The app's process tree below `pid` without the gateway's branch.
function descendants(pid, skip) {
  return childProcesses(pid)
    .filter((child) => child !== skip)
    .flatMap((child) => [child, ...descendants(child, skip)]);
}

// Descriptors, threads and PSS of the app, its gateway, its window host and
// WebKit's helpers;
// what the app's and the gateway's descriptors are, for a look when they grow.
function measure(appPid, gatewayPid) {
  const rows = [
    { role: 'app', ...processFigures(appPid), descriptorKinds: descriptorKinds(appPid) },
    { role: 'gateway', ...processFigures(gatewayPid), descriptorKinds: descriptorKinds(gatewayPid) },
  ];
  for (const pid of descendants(appPid, gatewayPid)) {
    try {
      const figures = processFigures(pid);
      const role = helperRole(figures.name);
      if (role) rows.push({ role, ...figures });
    } catch {
      // a short-lived command of the app, ended meanwhile
    }
  }
  return rows;
}

function mib(kib) {
  return (kib / 1024).toFixed(1);
}

function change(from, to, format = String) {
  if (from === undefined) return `– → ${format(to)}`;
  if (to === undefined) return `${format(from)} → –`;
  return `${format(from)} → ${format(to)}`;
}

// The start and end figures side by side, as a Markdown table.
function figuresTable(start, end) {
  const roles = [...new Set([...start, ...end].map((row) => row.role))];
  const lines = ['| process | pid | open descriptors | threads | PSS (MiB) |', '|---|---|---|---|---|'];
  for (const role of roles) {
    const a = start.find((row) => row.role === role) ?? {};
    const b = end.find((row) => row.role === role) ?? {};
    const pid = a.pid === b.pid ? String(a.pid) : change(a.pid, b.pid);
    lines.push(`| ${role} | ${pid} | ${change(a.descriptors, b.descriptors)} | ${change(a.threads, b.threads)} | ${change(a.pssKiB, b.pssKiB, mib)} |`);
  }
  return lines.join('\n');
}

function printFigures(when, rows) {
  log(`# figures ${when}:`);
  for (const row of rows) {
    log(`#   ${row.role.padEnd(22)} pid ${String(row.pid).padEnd(7)} ${String(row.descriptors).padStart(4)} descriptors ${String(row.threads).padStart(3)} threads ${mib(row.pssKiB).padStart(7)} MiB PSS`);
  }
}

function range(values, unit) {
  if (values.length === 0) return 'none';
  return `${Math.min(...values)}–${Math.max(...values)} ${unit}`;
}

async function soak({ app, minutes, artifacts }) {
  const runMs = minutes * MINUTE;
  setRunBudget(runMs + SETUP_BUDGET_MS);
  assert.ok(existsSync(app), `no app at ${app} (build it first: scripts/build)`);
  assert.ok(existsSync(GATEWAY_ENTRY), `no gateway build at ${GATEWAY_ENTRY} (npm run build --prefix korvalent-gateway)`);
  mkdirSync(artifacts, { recursive: true });
  for (const name of ARTIFACTS) rmSync(join(artifacts, name), { force: true });
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'korvalent-soak-')));
  const dirs = Object.fromEntries(['home', 'data', 'runtime'].map((name) => [name, join(root, name)]));
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const appStateDir = join(dirs.data, BUNDLE_ID);

  // One port and one data file for every devserver of the run: the paired
  // gateway keeps its address and its key.
  const devserverPort = await freePort();
  const startDevserver = () =>
    startDevServer(join(artifacts, 'devserver.log'), { port: devserverPort, dataFile: join(root, 'devserver.json'), append: true });
  const record = { minutes, restarts: [], windowCycles: 0, trayReads: {}, pageStatusCalls: 0, gatewayRestarts: [] };
  let devserver;
  let desktop;
  let closeBridge = () => {};
  let passed = false;

  const cleanup = async () => {
    closeBridge();
    const { summary, app } = await stopRun({ appStateDir, desktop, devserver });
    note(`stopped: ${summary}`);
    if (passed && app?.ended !== 'exit status: 0') {
      passed = false;
      log(`soak failed at the end: SIGTERM did not end the app cleanly (${app?.ended})`);
    }
    if (passed) rmSync(root, { recursive: true, force: true });
    else log(`# run folders kept for a look: ${root}`);
  };
  const onSignal = () => cleanup().finally(() => process.exit(1));
  process.once('SIGTERM', onSignal);
  process.once('SIGINT', onSignal);

  try {
    devserver = await startDevserver();
    const inspector = await freePort();
    const env = {
      ...cleanEnvironment(),
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: join(dirs.home, '.config'),
      XDG_RUNTIME_DIR: dirs.runtime,
      GDK_BACKEND: 'x11',
      KORVALENT_DESKTOP_APP_URL: devserver.url,
      KORVALENT_GATEWAY_HEARTBEAT_MS: HEARTBEAT_MS,
      // Nothing leaves this machine: the update check asks no one.
      DESKTOP_UPDATER_ENDPOINTS: 'http://127.0.0.1:9/latest.json',
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspector}`,
    };
    desktop = startApp(app, env, join(artifacts, 'app.log'));
    const pid = desktop.pid;
    note(`devserver at ${devserver.url}, app pid ${pid}`);

    let gateway = null;
    let gatewayGoneSince = null;
    let helpers = [];
    let devserverExpected = true;
    // Every wait and tick first checks that nothing it relies on has died.
    const watch = () => {
      if (!running(desktop)) {
        const others = otherCopies(pid, dirs.home);
        const why = others.length ? ` (another korvalent-desktop runs: pid ${others.join(', ')}; the app leaves for it)` : '';
        throw new GiveUp(`the app (pid ${pid}) ended: ${desktop.exitCode ?? desktop.signalCode}${why}; see app.log`);
      }
      if (devserverExpected && !running(devserver.child)) throw new GiveUp(`the devserver (pid ${devserver.child.pid}) ended on its own; see devserver.log`);
      for (const helper of helpers) {
        if (!alive(helper.pid)) throw new GiveUp(`the ${helper.role} (pid ${helper.pid}) ended`);
      }
      if (gateway === null) return;
      const now = recordedGateway(appStateDir);
      if (now === gateway) {
        gatewayGoneSince = null;
      } else if (now !== null) {
        note(`the gateway was restarted: pid ${gateway} → ${now}`);
        record.gatewayRestarts.push({ at: clock(), from: gateway, to: now });
        gateway = now;
        gatewayGoneSince = null;
      } else {
        gatewayGoneSince ??= Date.now();
        if (Date.now() - gatewayGoneSince > GATEWAY_GONE_MS) {
          throw new GiveUp(`the gateway (pid ${gateway}) ended and none ran again within ${GATEWAY_GONE_MS / SECOND} s; see app.log`);
        }
      }
    };
    const trayStatus = async () => {
      watch();
      const status = (await readTray(pid))?.lines[0] ?? 'no menu-bar item';
      record.trayReads[status] = (record.trayReads[status] ?? 0) + 1;
      return status;
    };
    const awaitStatus = (status, what, timeoutMs) =>
      waitFor(what, trayStatus, { until: (seen) => seen === status, timeoutMs, pollMs: 2 * SECOND });

    // Paired through the page, as the page itself would after the browser's approval.
    await waitFor('the page\'s bridge', () => (watch(), callBridge(inspector, 'getWindowState')), { timeoutMs: 60 * SECOND });
    const session = await openBridge(inspector);
    closeBridge = session.close;
    const bridge = session.call;
    const paired = await bridge('pairAndStartGateway', {
      apiBaseUrl: `${devserver.url}/api`,
      pairingToken: await pairingToken(devserver.url),
      workspaceId: 'ws_dev',
      workspaceLabel: 'Dev workspace',
    });
    assert.equal(paired.started, true, `the gateway started: ${JSON.stringify(paired)}`);
    await awaitStatus('Connected', 'the menu-bar status "Connected" after pairing', CONNECTED_WITHIN_MS);
    gateway = recordedGateway(appStateDir);
    assert.ok(gateway, 'a gateway runs after pairing');
    note(`paired and "Connected"; gateway pid ${gateway}`);

    let windowShown = false;
    let closeWith = 'closeWindow';
    let gatewayId = null;
    const showWindow = async () => {
      await bridge('markShellReady');
      await waitFor('the window to show', async () => (watch(), visibleWindows()), { until: (ids) => ids.length === 1, timeoutMs: WINDOW_WITHIN_MS });
      windowShown = true;
    };
    // Closed as its close button does, or hidden as the page hides it, in turn.
    const hideWindow = async () => {
      await bridge(closeWith);
      await waitFor(`the window to go (${closeWith})`, async () => (watch(), visibleWindows()), { until: (ids) => ids.length === 0, timeoutMs: WINDOW_WITHIN_MS });
      closeWith = closeWith === 'closeWindow' ? 'hideWindow' : 'closeWindow';
      windowShown = false;
      record.windowCycles += 1;
    };
    const pageStatus = async () => {
      const status = await bridge('getGatewayStatus');
      record.pageStatusCalls += 1;
      gatewayId ??= status?.gatewayId;
      if (status?.running !== true || !status.gatewayId || status.gatewayId !== gatewayId) {
        throw new GiveUp(`the page's gateway status is wrong: ${JSON.stringify(status)} (gateway ${gatewayId} runs)`);
      }
    };
    const settledFigures = async (when) => {
      if (!windowShown) await showWindow();
      await pageStatus();
      await sleep(SETTLE_MS);
      watch();
      const rows = measure(pid, gateway);
      printFigures(when, rows);
      return rows;
    };

    const first = await settledFigures('at start (paired, window shown, settled)');
    helpers = first.filter((row) => row.role.startsWith('WebKit'));
    record.start = first;

    const loopStart = Date.now();
    const end = loopStart + runMs;
    let nextRestart = loopStart + FIRST_RESTART_MS;
    let nextWindow = loopStart + WINDOW_EVERY_MS;
    // The shown window from the start figures goes first.
    let hideAt = loopStart + WINDOW_SHOWN_MS;
    while (Date.now() < end) {
      const tick = Date.now();
      await trayStatus();
      if (tick >= nextRestart) {
        const n = record.restarts.length + 1;
        devserverExpected = false;
        await stop(devserver.child);
        const stoppedAt = Date.now();
        await awaitStatus('Connecting…', `the menu-bar status "Connecting…" with the devserver stopped (restart ${n})`, CONNECTING_WITHIN_MS);
        const connecting = Math.round((Date.now() - stoppedAt) / SECOND);
        devserver = await startDevserver();
        devserverExpected = true;
        const startedAt = Date.now();
        await awaitStatus('Connected', `the menu-bar status "Connected" after devserver restart ${n}`, CONNECTED_WITHIN_MS);
        const connected = Math.round((Date.now() - startedAt) / SECOND);
        // The app's descriptors after each restart show when growth happens.
        const appDescriptors = processFigures(pid).descriptors;
        record.restarts.push({ at: clock(), connectingAfterS: connecting, connectedAfterS: connected, appDescriptors });
        note(`devserver restart ${n}: "Connecting…" ${connecting} s after the stop, "Connected" ${connected} s after the start; the app has ${appDescriptors} descriptors`);
        nextRestart += RESTART_EVERY_MS;
      }
      if (windowShown && Date.now() >= hideAt) {
        await hideWindow();
      } else if (!windowShown && Date.now() >= nextWindow) {
        await showWindow();
        hideAt = Date.now() + WINDOW_SHOWN_MS;
        nextWindow += WINDOW_EVERY_MS;
      }
      if (windowShown) await pageStatus();
      await sleep(Math.max(0, tick + TICK_MS - Date.now()));
    }
    // The end figures in the same state as the start ones: connected, window shown.
    await awaitStatus('Connected', 'the menu-bar status "Connected" at the end', CONNECTED_WITHIN_MS);
    const last = await settledFigures('at the end (window shown, settled)');
    record.end = last;

    log(`# ${minutes} min: ${record.restarts.length} devserver restarts, "Connected" again after ${range(record.restarts.map((r) => r.connectedAfterS), 's')}; `
      + `${record.windowCycles} window shows and closes; ${Object.values(record.trayReads).reduce((a, b) => a + b, 0)} menu-bar reads `
      + `(${Object.entries(record.trayReads).map(([status, count]) => `${status} ${count}`).join(', ')}); ${record.pageStatusCalls} page status calls; `
      + `gateway restarts: ${record.gatewayRestarts.length ? record.gatewayRestarts.map((r) => `${r.from} → ${r.to} at ${r.at}`).join(', ') : 'none'}`);
    log('');
    log(figuresTable(first, last));
    log('');
    passed = true;
  } catch (error) {
    const message = error instanceof GiveUp || error instanceof assert.AssertionError ? error.message : String(error?.stack ?? error);
    log(`soak failed at ${clock()}: ${message.split('\n')[0]}`);
    if (!(error instanceof GiveUp)) log(message);
  } finally {
    process.off('SIGTERM', onSignal);
    process.off('SIGINT', onSignal);
    writeFileSync(join(artifacts, 'soak.json'), `${JSON.stringify(record, null, 2)}\n`);
    await cleanup();
  }
  log(`# logs: ${artifacts}`);
  if (passed) log('soak held');
  return passed ? 0 : 1;
}

async function main() {
  const argv = process.argv.slice(2);
  const { values } = parseArgs({
    args: argv,
    options: {
      app: { type: 'string', default: 'build/korvalent-desktop' },
      minutes: { type: 'string', default: '30' },
      artifacts: { type: 'string', default: 'build/artifacts/soak' },
      'in-virtual-display': { type: 'boolean', default: false },
    },
  });
  const minutes = Number(values.minutes);
  if (!(minutes > 0)) throw new Error(`the run time must be a positive number of minutes, not "${values.minutes}"`);
  const options = { app: resolve(values.app), minutes, artifacts: resolve(values.artifacts) };
  if (!values['in-virtual-display']) return inVirtualDisplay(SELF, argv, options.artifacts);
  return soak(options);
}

process.exitCode = await main().catch((error) => {
  log(`error: ${String(error?.message ?? error)}`);
  return 1;
});
