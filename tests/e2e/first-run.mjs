#!/usr/bin/env node
// The first run of Korvalent Desktop, end to end, in the real app.
//
//   node tests/e2e/first-run.mjs --app build/korvalent-desktop --artifacts build/artifacts/e2e
//       In a virtual display of its own (xvfb-run, with a private session bus):
//       fresh home and data folders, the devserver on a free port, headless
//       Chromium as the default browser. Presses "Connect this computer", lets the
//       browser approve, and checks the window, its hiding, and the menu-bar
//       item before and after the devserver goes away. Screenshots of each
//       screen and the logs go to the artifacts folder. Exit status 0 = passed.
//
//   node tests/e2e/first-run.mjs --app build/korvalent-desktop --on-this-display [--data DIR] [--fresh]
//       For a person at a real desktop: the devserver in the background on port
//       8787 and the app pointed at it, so "Connect this computer" opens the real
//       default browser. App data is kept in DIR (build/first-run-data) between
//       runs: once paired, later runs stay in the menu bar; --fresh starts over.
//       Ends (and stops the devserver and the gateway) when the app ends.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { click, describePage, readPage, readTray, screenshot, visibleWindows } from './lib/desktop.mjs';
import {
  approveInBrowser,
  BROWSER_ARTIFACTS,
  BUNDLE_ID,
  checkGatewayRegistered,
  CONNECTED_SHOWN,
  INVITATION_SHOWN,
  makeRunFolders,
  PAIR_VIEW,
  runEnvironment,
  showsConnected,
  showsInvitation,
  showsWaiting,
  stopBrowser,
  WAITING_SHOWN,
} from './lib/first_run.mjs';
import { GATEWAY_ENTRY, running, startApp, startDevServer, stop, stopGateway, stopRun } from './lib/processes.mjs';
import { cleanEnvironment, inVirtualDisplay, otherCopies } from './lib/session.mjs';
import { GiveUp, setRunBudget, waitFor } from './lib/wait.mjs';

const SELF = fileURLToPath(import.meta.url);
const HEARTBEAT_MS = '1000';
const DEVSERVER_PORT = 8787;
// Inside CTest's limit, so the run always gets to end what it started.
const RUN_BUDGET_MS = 300_000;

// Everything a run writes into the artifacts folder; earlier copies are removed
// first. The browser stand-in takes the two browser screenshots.
const SCREENS = {
  connect: '01-connect-this-mac.png',
  waiting: '02-waiting-for-your-browser.png',
  browserPairing: '03-browser-pairing-page.png',
  browserConnected: '04-browser-connected.png',
  connected: '05-this-mac-is-connected.png',
  hidden: '06-window-hidden.png',
};
const ARTIFACTS = [
  ...Object.values(SCREENS),
  ...BROWSER_ARTIFACTS,
  'failure.png',
  'app.log',
  'devserver.log',
  'gateways.json',
  'tray-connected.json',
  'tray-connecting.json',
];

function log(line) {
  process.stdout.write(`${line}\n`);
}

async function firstRun({ app, artifacts }) {
  setRunBudget(RUN_BUDGET_MS);
  assert.ok(existsSync(app), `no app at ${app} (build it first: scripts/build)`);
  assert.ok(existsSync(GATEWAY_ENTRY), `no gateway build at ${GATEWAY_ENTRY} (npm run build --prefix korvalent-gateway)`);
  const folders = makeRunFolders(artifacts, ARTIFACTS);
  const appStateDir = join(folders.data, BUNDLE_ID);
  const shot = (name) => join(artifacts, name);
  let devserver;
  let desktop;
  let passed = false;
  const cleanup = async () => {
    const { summary, app } = await stopRun({ appStateDir, desktop, devserver });
    if (app) {
      // A clean end releases the single-instance lock; a signal's default action does not.
      const lockLeft = existsSync(join(appStateDir, 'desktop-shell.pid'));
      if (passed && (app.ended !== 'exit status: 0' || lockLeft)) {
        passed = false;
        log(`not ok - SIGTERM did not end the app cleanly: app ${app.ended}${app.graceful ? '' : ' (needed SIGKILL)'}${lockLeft ? ', desktop-shell.pid left behind' : ''}`);
      }
    }
    stopBrowser(folders.control);
    log(`# stopped: ${summary}`);
    if (passed) rmSync(folders.root, { recursive: true, force: true });
    else log(`# run folders kept for a look: ${folders.root}`);
  };
  const onSignal = () => cleanup().finally(() => process.exit(1));
  process.once('SIGTERM', onSignal);
  process.once('SIGINT', onSignal);

  try {
    devserver = await startDevServer(shot('devserver.log'));
    log(`# devserver at ${devserver.url}`);
    const env = { ...runEnvironment(cleanEnvironment(), folders, devserver.url, HEARTBEAT_MS), GDK_BACKEND: 'x11' };
    desktop = startApp(app, env, shot('app.log'));
    const pid = desktop.pid;
    const appAlive = () => {
      if (running(desktop)) return;
      const others = otherCopies(pid, env.HOME);
      const why = others.length ? ` (another korvalent-desktop runs: pid ${others.join(', ')}; the app leaves for it)` : '';
      throw new GiveUp(`the app ended (${desktop.exitCode ?? desktop.signalCode})${why}; see app.log`);
    };

    // 1. The first launch shows the window with the invitation.
    const [windowId] = await waitFor('the "Korvalent" window to show', async () => (appAlive(), visibleWindows()), {
      until: (ids) => ids.length > 0,
      timeoutMs: 60_000,
    });
    const connect = await waitFor(INVITATION_SHOWN, async () => (appAlive(), readPage(pid)), {
      until: showsInvitation,
      timeoutMs: 30_000,
      describe: describePage,
    });
    await screenshot(windowId, shot(SCREENS.connect));
    log(`ok - the window shows "${PAIR_VIEW.idle}" (${SCREENS.connect})`);

    // 2. A click on the button opens the pairing page in the browser and the app waits for it.
    await click(connect.buttons.find((b) => b.name === PAIR_VIEW.idle));
    await waitFor(WAITING_SHOWN, async () => (appAlive(), readPage(pid)), {
      until: showsWaiting,
      timeoutMs: 30_000,
      describe: describePage,
    });
    await screenshot(windowId, shot(SCREENS.waiting));
    log(`ok - the click starts pairing: "${PAIR_VIEW.waiting}" (${SCREENS.waiting})`);

    await approveInBrowser({ artifacts, control: folders.control, devserverUrl: devserver.url });
    log(`ok - the browser approved and got "${PAIR_VIEW.done}" (${SCREENS.browserPairing}, ${SCREENS.browserConnected})`);

    // 4. The gateway reports in and the window says so.
    await waitFor(CONNECTED_SHOWN, async () => (appAlive(), readPage(pid)), {
      until: showsConnected,
      timeoutMs: 90_000,
      describe: describePage,
    });
    // The window hides itself 2200 ms after this view; a slow session may miss the picture, not the check.
    await screenshot(windowId, shot(SCREENS.connected)).catch((error) =>
      log(`# no ${SCREENS.connected}: ${String(error.message).split('\n')[0]}`),
    );
    log(`ok - the window shows "${PAIR_VIEW.done}" (${SCREENS.connected})`);

    const gatewayId = await checkGatewayRegistered({ artifacts, appStateDir, devserverUrl: devserver.url });
    log(`ok - gateway ${gatewayId} is registered and reporting (gateways.json)`);

    // 5. A clean success hides the window.
    await waitFor('the window to hide', async () => (appAlive(), visibleWindows()), {
      until: (ids) => ids.length === 0,
      timeoutMs: 20_000,
    });
    await screenshot('root', shot(SCREENS.hidden));
    log(`ok - the window hid itself (${SCREENS.hidden})`);

    // 6. The menu-bar item tells the same story. Its menu and its title are
    // two properties on the bus, which a panel may read between their updates.
    const connected = await waitFor('the menu-bar status "Connected"', async () => (appAlive(), readTray(pid)), {
      until: (tray) => tray?.lines[0] === 'Connected' && tray.title === 'Korvalent — Connected',
      timeoutMs: 30_000,
    });
    writeFileSync(shot('tray-connected.json'), `${JSON.stringify(connected, null, 2)}\n`);
    assert.equal(connected.title, 'Korvalent — Connected');
    assert.deepEqual(connected.lines.slice(0, 4), ['Connected', 'Serving Dev workspace', '---', 'Disconnect this computer']);
    assert.equal(connected.lines.at(-1), 'Quit — your agents lose this computer');
    log('ok - the menu-bar item says "Connected", serving Dev workspace (tray-connected.json)');

    // 7. Without the workspace the gateway cannot report in, and the menu bar follows.
    await stop(devserver.child);
    const connecting = await waitFor('the menu-bar status "Connecting…"', async () => (appAlive(), readTray(pid)), {
      until: (tray) => tray?.lines[0] === 'Connecting…' && tray.title === 'Korvalent — Connecting…',
      timeoutMs: 60_000,
    });
    writeFileSync(shot('tray-connecting.json'), `${JSON.stringify(connecting, null, 2)}\n`);
    assert.equal(connecting.title, 'Korvalent — Connecting…');
    log('ok - with the devserver gone the menu-bar item says "Connecting…" (tray-connecting.json)');
    passed = true;
  } catch (error) {
    log(`not ok - ${String(error?.message ?? error)}`);
    if (running(desktop)) await screenshot('root', shot('failure.png')).catch(() => {});
  } finally {
    process.off('SIGTERM', onSignal);
    process.off('SIGINT', onSignal);
    await cleanup();
  }
  log(`# screenshots and logs: ${artifacts}`);
  for (const name of Object.values(SCREENS)) if (existsSync(shot(name))) log(`#   ${shot(name)}`);
  return passed ? 0 : 1;
}

// For a person at a real desktop: devserver, app, their own browser. The app
// data and the devserver's records live in `data` between runs, so the first
// run pairs and later runs start paired and stay in the menu bar; --fresh
// starts over. The devserver keeps one port so the recorded workspace address
// stays valid.
async function onThisDisplay({ app, data, fresh }) {
  assert.ok(existsSync(app), `no app at ${app} (build it first: scripts/build)`);
  if (fresh) rmSync(data, { recursive: true, force: true });
  mkdirSync(data, { recursive: true, mode: 0o700 });
  const gatewayState = join(data, BUNDLE_ID, 'gateway');
  const paired = existsSync(gatewayState) && readdirSync(gatewayState).length > 0;
  const devserverLog = join(data, 'devserver.log');
  const devserver = await startDevServer(devserverLog, { port: DEVSERVER_PORT, dataFile: join(data, 'devserver.json') });
  log(`Devserver at ${devserver.url} (log: ${devserverLog}).`);
  if (paired) {
    log(`App data in ${data} is already paired: Korvalent stays in the menu bar. Use --fresh for a new first run.`);
  } else {
    log(`Fresh app data in ${data}: press "Connect this computer" and approve in your browser.`);
  }
  log('Quit Korvalent from its menu-bar item, or press Ctrl-C here, to end.');
  const env = { ...cleanEnvironment(), XDG_DATA_HOME: data, KORVALENT_DESKTOP_APP_URL: devserver.url };
  const desktop = startApp(app, env, null);
  const quit = () => desktop.kill('SIGTERM');
  process.on('SIGINT', quit);
  process.on('SIGTERM', quit);
  const ended = await desktop.ended;
  // The gateway would outlive the app, but not usefully without its devserver;
  // the next run's launch plan starts it again.
  log(`Korvalent ended (${ended}); ${await stopGateway(join(data, BUNDLE_ID))}; stopping the devserver.`);
  await stop(devserver.child);
  return ended === 'exit status: 0' ? 0 : 1;
}

async function main() {
  const argv = process.argv.slice(2);
  const { values } = parseArgs({
    args: argv,
    options: {
      app: { type: 'string', default: 'build/korvalent-desktop' },
      artifacts: { type: 'string', default: 'build/artifacts/e2e' },
      'on-this-display': { type: 'boolean', default: false },
      data: { type: 'string', default: 'build/first-run-data' },
      fresh: { type: 'boolean', default: false },
      'in-virtual-display': { type: 'boolean', default: false },
    },
  });
  const options = {
    app: resolve(values.app),
    artifacts: resolve(values.artifacts),
    data: resolve(values.data),
    fresh: values.fresh,
  };
  if (values['on-this-display']) return onThisDisplay(options);
  if (!values['in-virtual-display']) return inVirtualDisplay(SELF, argv, options.artifacts);
  return firstRun(options);
}

process.exitCode = await main().catch((error) => {
  log(`error: ${String(error?.message ?? error)}`);
  return 1;
});
