#!/usr/bin/env node
// The first run of Korvalent Desktop in a Wayland session, end to end, in the
// real app: as first-run.mjs walks it on X11, on a headless Weston with no X
// server, a private session bus and fresh home and data folders.
//
//   node tests/e2e/wayland.mjs --app build/korvalent-desktop --artifacts build/artifacts/wayland
//
// The app starts with WAYLAND_DISPLAY alone and no panel on the bus. The
// button is pressed through the accessibility tree (no pointer to move on
// Wayland), the screen is taken by weston-screenshooter, and the windows are
// read from Weston's protocol log: the window's app_id is the desktop
// entry's id. The menu-bar item is read from the bus, then a stand-in panel
// starts and the item must reach it. At the end the app's standard error
// holds no GTK or GLib CRITICAL (GDK's missing-seat complaints are the
// compositor's). Exit status 0 = passed, 77 = Weston could not start.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createWriteStream, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { describePage, press, readPage, readTray } from './lib/desktop.mjs';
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
import { GATEWAY_ENTRY, running, startApp, startDevServer, stop, stopRun } from './lib/processes.mjs';
import { cleanEnvironment, otherCopies } from './lib/session.mjs';
import { GiveUp, setRunBudget, waitFor } from './lib/wait.mjs';
import { criticals, inWaylandSession, recordProtocol, screenshot, stopRecording, toplevels } from './lib/wayland.mjs';

const SELF = fileURLToPath(import.meta.url);
const STATUS_PANEL = fileURLToPath(new URL('../gui/status_panel.py', import.meta.url));
const HEARTBEAT_MS = '1000';
// Inside CTest's limit, so the run always gets to end what it started.
const RUN_BUDGET_MS = 240_000;
const WINDOW_TITLE = 'Korvalent';

const SCREENS = {
  connect: '01-connect-this-computer.png',
  waiting: '02-waiting-for-your-browser.png',
  connected: '05-this-computer-is-connected.png',
  hidden: '06-window-hidden.png',
  status: '07-status-without-a-panel.png',
  panel: '08-panel-shows-the-item.png',
};
const ARTIFACTS = [
  ...Object.values(SCREENS),
  ...BROWSER_ARTIFACTS,
  '03-browser-pairing-page.png',
  '04-browser-connected.png',
  'failure.png',
  'app.log',
  'devserver.log',
  'gateways.json',
  'protocol.log',
  'status-panel.log',
  'tray-connected.json',
  'second-launch.log',
];

function log(line) {
  process.stdout.write(`${line}\n`);
}

// The app's windows titled "Korvalent" that are shown now.
function shownWindows(run) {
  return toplevels(run.protocol).filter((window) => window.title === WINDOW_TITLE);
}

// On Wayland GTK draws the window's title bar itself, and its close button
// is in the accessibility tree beside the page's own.
const TITLE_BAR_BUTTONS = new Set(['Close']);

// The page as readPage reads it, without the title bar's buttons.
async function readOwnPage(pid) {
  const page = await readPage(pid);
  return { ...page, buttons: page.buttons.filter((button) => !TITLE_BAR_BUTTONS.has(button.name)) };
}

async function pageShows(run, what, until, timeoutMs = 30_000) {
  return waitFor(what, async () => (run.appAlive(), readOwnPage(run.desktop.pid)), { until, timeoutMs, describe: describePage });
}

// The walk, one step after another; each gets the run and says what it saw.
const STEPS = [
  async function theWindowShowsItsInvitationUnderTheAppId(run) {
    const [window] = await waitFor(`the "${WINDOW_TITLE}" window to show`, async () => (run.appAlive(), shownWindows(run)), {
      until: (windows) => windows.length > 0,
      timeoutMs: 60_000,
    });
    assert.equal(window.appId, BUNDLE_ID, 'the window is known by the desktop entry\'s id (its Wayland app_id)');
    await pageShows(run, INVITATION_SHOWN, showsInvitation);
    await screenshot(run.shot(SCREENS.connect));
    log(`ok - the window shows "${PAIR_VIEW.idle}", app_id ${window.appId} (${SCREENS.connect})`);
  },

  async function pressingTheButtonStartsPairing(run) {
    await press(run.desktop.pid, PAIR_VIEW.idle);
    await pageShows(run, WAITING_SHOWN, showsWaiting);
    await screenshot(run.shot(SCREENS.waiting));
    log(`ok - pressing the button starts pairing: "${PAIR_VIEW.waiting}" (${SCREENS.waiting})`);
  },

  async function theBrowserApproves(run) {
    await approveInBrowser({ artifacts: run.artifacts, control: run.folders.control, devserverUrl: run.devserver.url });
    log(`ok - the browser approved and got "${PAIR_VIEW.done}"`);
  },

  async function theWindowSaysConnected(run) {
    await pageShows(run, CONNECTED_SHOWN, showsConnected, 90_000);
    // The window hides itself 2200 ms after this view; a slow session may miss the picture, not the check.
    await screenshot(run.shot(SCREENS.connected)).catch((error) => log(`# no ${SCREENS.connected}: ${String(error.message).split('\n')[0]}`));
    const gatewayId = await checkGatewayRegistered({ artifacts: run.artifacts, appStateDir: run.appStateDir, devserverUrl: run.devserver.url });
    log(`ok - the window shows "${PAIR_VIEW.done}"; gateway ${gatewayId} is registered and reporting (${SCREENS.connected})`);
  },

  async function theWindowHides(run) {
    await waitFor('the window to hide', async () => (run.appAlive(), shownWindows(run)), {
      until: (windows) => windows.length === 0,
      timeoutMs: 20_000,
    });
    await screenshot(run.shot(SCREENS.hidden));
    log(`ok - the window hid itself (${SCREENS.hidden})`);
  },

  async function theMenuBarItemIsOnTheBus(run) {
    // Its menu and its title are two properties, which may be read between their updates.
    const connected = await waitFor('the menu-bar status "Connected"', async () => (run.appAlive(), readTray(run.desktop.pid)), {
      until: (tray) => tray?.lines[0] === 'Connected' && tray.title === 'Korvalent — Connected',
      timeoutMs: 30_000,
    });
    writeFileSync(run.shot('tray-connected.json'), `${JSON.stringify(connected, null, 2)}\n`);
    run.menuLines = connected.lines;
    assert.equal(connected.title, 'Korvalent — Connected');
    assert.deepEqual(connected.lines.slice(0, 4), ['Connected', 'Serving Dev workspace', '---', 'Disconnect this computer']);
    log('ok - the menu-bar item says "Connected", serving Dev workspace (tray-connected.json)');
  },

  async function aSecondLaunchShowsTheStatusWithoutAPanel(run) {
    const second = startApp(run.app, { ...run.env, XDG_ACTIVATION_TOKEN: 'korvalent-second-launch' }, run.shot('second-launch.log'));
    const left = await waitFor('the second launch to leave', async () => second.exitCode ?? second.signalCode, {
      until: (code) => code !== null,
      timeoutMs: 30_000,
    });
    assert.equal(left, 0, 'the second launch hands over to the running copy and leaves with status 0 (second-launch.log)');
    const [window] = await waitFor(`the "${WINDOW_TITLE}" window to come back`, async () => (run.appAlive(), shownWindows(run)), {
      until: (windows) => windows.length > 0,
      timeoutMs: 30_000,
    });
    assert.equal(window.appId, BUNDLE_ID);
    // The power control and Quit, with the menu's own words.
    const quit = run.menuLines.find((line) => line.startsWith('Quit'));
    const status = await pageShows(run, 'the menu\'s own lines and buttons', (page) =>
      ['Disconnect this computer', quit].every((name) => page.buttons.some((b) => b.name === name)),
    );
    const texts = [...status.headings, ...status.paragraphs];
    for (const line of ['Connected', 'Serving Dev workspace'])
      assert.ok(texts.includes(line), `the status view shows "${line}": ${describePage(status)}`);
    await screenshot(run.shot(SCREENS.status));
    log(`ok - a second launch brings back the status and its controls without a panel (${SCREENS.status})`);
  },

  async function aPanelThatAppearsShowsTheItem(run) {
    run.panel = spawn('/usr/bin/python3', [STATUS_PANEL], { env: run.env, stdio: ['ignore', 'ignore', 'pipe'] });
    run.panel.stderr.pipe(createWriteStream(run.shot('status-panel.log')));
    // The panel's windows take the icon's name into their titles once they draw it.
    const drawn = await waitFor('the stand-in panel to draw the menu-bar icon', async () => (run.appAlive(), toplevels(run.protocol)), {
      until: (windows) => windows.some((w) => /^Korvalent light panel: \S/.test(w.title ?? '')),
      timeoutMs: 30_000,
      describe: (windows) => JSON.stringify(windows.map((w) => w.title)),
    });
    await screenshot(run.shot(SCREENS.panel));
    log(`ok - a panel that starts later gets the item and draws its icon: ${drawn.find((w) => w.title.startsWith('Korvalent light panel')).title} (${SCREENS.panel})`);
  },
];

async function waylandRun({ app, artifacts }) {
  setRunBudget(RUN_BUDGET_MS);
  assert.ok(existsSync(app), `no app at ${app} (build it first: scripts/build)`);
  assert.ok(existsSync(GATEWAY_ENTRY), `no gateway build at ${GATEWAY_ENTRY} (npm run build --prefix korvalent-gateway)`);
  assert.ok(process.env.WAYLAND_DISPLAY && !process.env.DISPLAY, 'a Wayland session without an X display');
  const folders = makeRunFolders(artifacts, ARTIFACTS);
  const run = {
    app,
    artifacts,
    folders,
    appStateDir: join(folders.data, BUNDLE_ID),
    protocol: join(artifacts, 'protocol.log'),
    shot: (name) => join(artifacts, name),
  };
  const recorder = recordProtocol(run.protocol);
  let passed = false;
  const cleanup = async () => {
    if (run.panel) await stop(run.panel);
    const { summary, app: ended } = await stopRun({ appStateDir: run.appStateDir, desktop: run.desktop, devserver: run.devserver });
    if (passed && ended && ended.ended !== 'exit status: 0') {
      passed = false;
      log(`not ok - SIGTERM did not end the app cleanly: app ${ended.ended}`);
    }
    stopBrowser(folders.control);
    await stopRecording(recorder);
    log(`# stopped: ${summary}`);
    if (passed) rmSync(folders.root, { recursive: true, force: true });
    else log(`# run folders kept for a look: ${folders.root}`);
  };
  const onSignal = () => cleanup().finally(() => process.exit(1));
  process.once('SIGTERM', onSignal);
  process.once('SIGINT', onSignal);

  try {
    run.devserver = await startDevServer(run.shot('devserver.log'));
    log(`# devserver at ${run.devserver.url}; Wayland display ${process.env.WAYLAND_DISPLAY}`);
    run.env = runEnvironment(cleanEnvironment(), folders, run.devserver.url, HEARTBEAT_MS);
    run.desktop = startApp(app, run.env, run.shot('app.log'));
    run.appAlive = () => {
      if (running(run.desktop)) return;
      const others = otherCopies(run.desktop.pid, run.env.HOME);
      const why = others.length ? ` (another korvalent-desktop runs: pid ${others.join(', ')}; the app leaves for it)` : '';
      throw new GiveUp(`the app ended (${run.desktop.exitCode ?? run.desktop.signalCode})${why}; see app.log`);
    };
    for (const step of STEPS) await step(run);

    const found = criticals(readFileSync(run.shot('app.log'), 'utf8'));
    assert.deepEqual(found, [], 'the app\'s standard error holds no GTK or GLib CRITICAL');
    log('ok - the app\'s standard error holds no GTK or GLib CRITICAL (app.log)');
    passed = true;
  } catch (error) {
    log(`not ok - ${String(error?.message ?? error)}`);
    if (running(run.desktop)) await screenshot(run.shot('failure.png')).catch(() => {});
  } finally {
    process.off('SIGTERM', onSignal);
    process.off('SIGINT', onSignal);
    await cleanup();
  }
  log(`# screenshots and logs: ${artifacts}`);
  return passed ? 0 : 1;
}

async function main() {
  const argv = process.argv.slice(2);
  const { values } = parseArgs({
    args: argv,
    options: {
      app: { type: 'string', default: 'build/korvalent-desktop' },
      artifacts: { type: 'string', default: 'build/artifacts/wayland' },
      'in-wayland-session': { type: 'boolean', default: false },
    },
  });
  const options = { app: resolve(values.app), artifacts: resolve(values.artifacts) };
  if (!values['in-wayland-session']) return inWaylandSession(SELF, argv, options.artifacts);
  return waylandRun(options);
}

process.exitCode = await main().catch((error) => {
  log(`error: ${String(error?.message ?? error)}`);
  return 1;
});
