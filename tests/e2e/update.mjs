#!/usr/bin/env node
// A real self-update, end to end, in the real app inside a virtual display of
// its own.
//
//   node --experimental-websocket tests/e2e/update.mjs --releases DIR --artifacts DIR
//
// DIR is what tests/e2e/make_releases.sh made: 1.0.0/ and 1.0.1/ (each
// Korvalent.app.tar.gz and its .minisig, by scripts/package) and key/ (the
// throw-away key both are signed with).
//
// 1.0.0 is unpacked into ~/Applications of a home of its own and started against
// the devserver; the page pairs it through its own bridge (reached through
// WebKit's remote inspector), so the real gateway runs. Releases are served by
// a loopback HTTPS server with a throw-away CA. Through the page bridge: the
// good 1.0.1 installs, the gateway is stopped before the swap and runs again
// after the restart, and the same process now runs the new executable at the
// same path; before that a tampered archive and one that cannot be installed
// fail as they should, the latter once more with the computer turned off from
// the menu, which stays off. The update loop's first run meets the tampered one too and
// says so in the menu bar. Then once more, with the good release, through the
// loop of a second fresh copy. Exit status 0 = passed.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';

import { clickTray, readTray } from './lib/desktop.mjs';
import { callBridge } from './lib/page_bridge.mjs';
import { alive, freePort, pairingToken, recordedGateway, running, startApp, startDevServer, stop, stopGateway } from './lib/processes.mjs';
import { cleanEnvironment, inVirtualDisplay } from './lib/session.mjs';
import { offer, signature, startReleaseServer, tar } from './lib/releases.mjs';
import { setRunBudget, waitFor } from './lib/wait.mjs';

const SELF = fileURLToPath(import.meta.url);
const BUNDLE_ID = 'com.korvalent.desktop';
const BUNDLE = 'Korvalent.app';
const EXECUTABLE = 'korvalent-desktop';
const ARCHIVE = 'Korvalent.app.tar.gz';
// The releases' loops first run a few seconds after start
// (make_releases.sh); the run itself takes a while.
const RUN_BUDGET_MS = 720_000;
const TERM_LINE = 'korvalent-gateway: stopping (SIGTERM)';
const TURNED_OFF = 'Turned off — your agents aren\'t using this computer';
// A failed install's resume starts a gateway within a second or two; the
// owner's choice is watched for well past that.
const STAYS_OFF_MS = 10_000;
// Every line the menu-bar item can show about an update run.
const UPDATE_LINES = ['Updating…', 'Update didn\'t finish', 'Can\'t update itself here', 'Updates aren\'t set up in this build'];

function log(line) {
  process.stdout.write(`${line}\n`);
}

function sha256(path) {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

function termLines(appLog) {
  if (!existsSync(appLog)) return 0;
  return readFileSync(appLog, 'utf8').split('\n').filter((line) => line === TERM_LINE).length;
}

// Watches, every 25 ms, whether the gateway runs and which file the bundle's
// executable is, until the bundle holds `expectedHash`; answers whether the
// gateway had ended before the swap was first seen.
async function watchSwap(bundle, gatewayPid, expectedHash, timeoutMs = 120_000) {
  const exe = join(bundle, EXECUTABLE);
  const before = statSync(exe).ino;
  let gatewayEndedFirst = false;
  await waitFor('the new bundle to take the old one\'s place', async () => {
    const swapped = existsSync(exe) && statSync(exe).ino !== before;
    if (!swapped && !alive(gatewayPid)) gatewayEndedFirst = true;
    return swapped && sha256(exe) === expectedHash;
  }, { timeoutMs, pollMs: 25 });
  return gatewayEndedFirst;
}

async function update({ releases, artifacts }) {
  setRunBudget(RUN_BUDGET_MS);
  mkdirSync(artifacts, { recursive: true });
  const old = join(releases, '1.0.0');
  const next = join(releases, '1.0.1');
  const key = join(releases, 'key', 'minisign.key');
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'korvalent-update-')));
  const dirs = Object.fromEntries(['home', 'data', 'runtime', 'apps-loop', 'site', 'server', 'scratch'].map((name) => [name, join(root, name)]));
  // Where a user unpacks a release.
  dirs.apps = join(dirs.home, 'Applications');
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const appStateDir = join(dirs.data, BUNDLE_ID);
  const appLog = join(artifacts, 'app.log');
  const started = [];
  let devserver;
  let releaseServer;
  let passed = false;
  try {
    devserver = await startDevServer(join(artifacts, 'devserver.log'));
    releaseServer = await startReleaseServer(dirs.site, dirs.server, join(artifacts, 'release-server.log'));
    writeFileSync(join(dirs.site, 'latest.json.status'), '204');
    const inspector = await freePort();
    // The releases carry their public key from scripts/package; only the
    // manifest address (the release server's port) is given at run time.
    const env = {
      ...cleanEnvironment(),
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_RUNTIME_DIR: dirs.runtime,
      GDK_BACKEND: 'x11',
      KORVALENT_DESKTOP_APP_URL: devserver.url,
      KORVALENT_GATEWAY_HEARTBEAT_MS: '1000',
      DESKTOP_UPDATER_ENDPOINTS: `${releaseServer.origin}/latest.json`,
      SSL_CERT_FILE: releaseServer.ca,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspector}`,
    };
    tar(['xzf', join(old, ARCHIVE), '-C', dirs.apps]);
    tar(['xzf', join(next, ARCHIVE), '-C', dirs.scratch]);
    const nextHash = sha256(join(dirs.scratch, BUNDLE, EXECUTABLE));
    const bundle = join(dirs.apps, BUNDLE);
    const good = { version: '1.0.1', archive: join(next, ARCHIVE), name: ARCHIVE, signature: readFileSync(join(next, `${ARCHIVE}.minisig`)).toString('base64') };

    // 1.0.0, paired through its own page, with the real gateway. Its update
    // loop's first run finds nothing to install; only after it are releases
    // offered, so from then on only the page asks.
    const desktop = startApp(join(bundle, EXECUTABLE), env, appLog);
    started.push(desktop);
    const bridge = (method, arg) => callBridge(inspector, method, arg);
    await waitFor('the page\'s bridge', () => bridge('getWindowState'), { timeoutMs: 60_000 });
    const current = await bridge('checkAppUpdate');
    assert.equal(current.current_version, '1.0.0');
    assert.equal(current.state, 'up_to_date', JSON.stringify(current));
    const token = await pairingToken(devserver.url);
    const result = await bridge('pairAndStartGateway', {
      apiBaseUrl: `${devserver.url}/api`, pairingToken: token, workspaceId: 'ws_dev', workspaceLabel: 'Dev workspace',
    });
    assert.equal(result.started, true, `the gateway started: ${JSON.stringify(result)}`);
    await waitFor('the menu-bar status "Connected"', () => readTray(desktop.pid), { until: (tray) => tray?.lines[0] === 'Connected', timeoutMs: 60_000 });
    const firstGateway = recordedGateway(appStateDir);
    assert.ok(firstGateway, 'the gateway runs');
    // The installed copy is in the application menu, and once paired it starts at login.
    for (const entry of [join(dirs.data, 'applications', `${BUNDLE_ID}.desktop`), join(dirs.home, '.config', 'autostart', `${BUNDLE_ID}.desktop`)]) {
      const text = await waitFor(`the desktop entry ${entry}`, async () => (existsSync(entry) ? readFileSync(entry, 'utf8') : null), { timeoutMs: 30_000 });
      assert.match(text, new RegExp(`^Exec="${bundle}/${EXECUTABLE}"$`, 'm'), text);
      assert.match(text, new RegExp(`^Icon=${bundle}/korvalent.png$`, 'm'), text);
    }
    await waitFor('the update loop\'s first run beside the page\'s check', async () => requests(dirs.server), {
      until: (seen) => seen.filter((entry) => entry.headers['user-agent'] === 'korvalent-desktop-updater/1.0.0').length >= 2,
      describe: (seen) => JSON.stringify(seen.map((entry) => `${entry.path} ${entry.headers['user-agent']}`)),
      timeoutMs: 60_000,
    });
    log('ok - 1.0.0 runs from the Applications folder, paired and connected');

    // A tampered archive never gets as far as the gateway.
    const tampered = join(dirs.scratch, 'tampered.tar.gz');
    const bytes = readFileSync(join(next, ARCHIVE));
    bytes[bytes.length >> 1] ^= 0xff;
    writeFileSync(tampered, bytes);
    const tamperedOffer = { version: '1.0.2', archive: tampered, name: 'tampered.tar.gz', signature: good.signature };
    offer(dirs.site, releaseServer.origin, tamperedOffer);
    const refused = await bridge('installAppUpdate');
    writeFileSync(join(artifacts, 'install-tampered.json'), `${JSON.stringify(refused, null, 2)}\n`);
    assert.equal(refused.state, 'failed', JSON.stringify(refused));
    assert.match(refused.detail, /^Could not download the update: /);
    assert.equal(refused.version, '1.0.2');
    assert.equal(recordedGateway(appStateDir), firstGateway, 'the gateway was never stopped');
    assert.equal(termLines(appLog), 0);
    assert.ok(running(desktop) && runsFile(desktop.pid, join(bundle, EXECUTABLE)), 'the app keeps running');
    log(`ok - a tampered 1.0.2 fails: "${refused.detail}"; the gateway was never stopped`);

    // An archive with no app in it is refused by the install; the gateway comes back.
    const stray = join(dirs.scratch, 'stray');
    mkdirSync(join(stray, 'Other'), { recursive: true });
    writeFileSync(join(stray, 'Other', 'readme.txt'), 'not an app\n');
    const uninstallable = join(dirs.scratch, 'uninstallable.tar.gz');
    tar(['czf', uninstallable, '-C', stray, 'Other']);
    offer(dirs.site, releaseServer.origin, { version: '1.0.2', archive: uninstallable, name: 'uninstallable.tar.gz', signature: signature(uninstallable, key) });
    const failed = await bridge('installAppUpdate');
    writeFileSync(join(artifacts, 'install-uninstallable.json'), `${JSON.stringify(failed, null, 2)}\n`);
    assert.equal(failed.state, 'failed', JSON.stringify(failed));
    assert.match(failed.detail, /^Could not install the update: /);
    assert.ok(termLines(appLog) >= 1, 'the gateway was stopped for the install');
    const resumed = await waitFor('the gateway to run again', async () => recordedGateway(appStateDir), { until: (pid) => pid && pid !== firstGateway, timeoutMs: 60_000 });
    assert.ok(running(desktop) && runsFile(desktop.pid, join(bundle, EXECUTABLE)), 'the app keeps running');
    assert.deepEqual(readdirSync(dirs.apps), [BUNDLE], 'nothing is left beside the bundle');
    log(`ok - an archive without the app fails: "${failed.detail}"; the gateway runs again (pid ${resumed})`);

    // The owner turns the computer off from the menu; the same failed install
    // then leaves it off: no gateway, the marker kept, no login item.
    const marker = join(appStateDir, 'turned-off.marker');
    const loginItem = join(dirs.home, '.config', 'systemd', 'user', 'ai.korvalent.agent-computer.service');
    await clickTray(desktop.pid, 'Disconnect this computer');
    await waitFor('the menu-bar status "Turned off"', () => readTray(desktop.pid), { until: (tray) => tray?.lines[0] === TURNED_OFF, timeoutMs: 60_000 });
    assert.ok(existsSync(marker) && !recordedGateway(appStateDir) && !existsSync(loginItem), 'the computer is off');
    const offFailed = await bridge('installAppUpdate');
    writeFileSync(join(artifacts, 'install-uninstallable-turned-off.json'), `${JSON.stringify(offFailed, null, 2)}\n`);
    assert.equal(offFailed.state, 'failed', JSON.stringify(offFailed));
    assert.match(offFailed.detail, /^Could not install the update: /);
    const untilOff = Date.now() + STAYS_OFF_MS;
    while (Date.now() < untilOff) {
      assert.ok(existsSync(marker), 'the owner\'s turned-off marker is kept');
      assert.equal(recordedGateway(appStateDir), null, 'no gateway was started');
      assert.ok(!existsSync(loginItem), 'no login item was installed');
      await sleep(250);
    }
    const offTray = await readTray(desktop.pid);
    assert.equal(offTray?.lines[0], TURNED_OFF, JSON.stringify(offTray));
    log(`ok - turned off from the menu, a failed install leaves it off: "${offFailed.detail}"`);

    // Back on from the menu for the rest of the run.
    await clickTray(desktop.pid, 'Reconnect this computer');
    const serving = await waitFor('the gateway to run again', async () => recordedGateway(appStateDir), { until: (pid) => pid && pid !== resumed, timeoutMs: 60_000 });
    await waitFor('the menu-bar status "Connected"', () => readTray(desktop.pid), { until: (tray) => tray?.lines[0] === 'Connected', timeoutMs: 60_000 });

    // The good release, through the page.
    offer(dirs.site, releaseServer.origin, good);
    const look = await bridge('checkAppUpdate');
    assert.equal(look.state, 'available', JSON.stringify(look));
    assert.equal(look.version, '1.0.1');
    const termsBefore = termLines(appLog);
    const swap = watchSwap(bundle, serving, nextHash);
    // The answer may or may not reach the page before the restart.
    bridge('installAppUpdate').catch(() => {});
    assert.ok(await swap, 'the gateway had ended before the new bundle took the old one\'s place');
    assert.equal(termLines(appLog), termsBefore + 1, 'the gateway got TERM');
    const restartedAt = requestCount(dirs.server);
    const afterPage = await afterRestart({ desktop, bundle, nextHash, appStateDir, stoppedGateway: serving, apps: dirs.apps, artifacts, name: 'page' });

    // A paired app starts again in the menu bar only, with no page to ask; its
    // update loop asks the release server as 1.0.1 and finds nothing newer.
    await loopAsked(dirs.server, '1.0.1', restartedAt);
    await sleep(5_000);
    assert.ok(!downloadedSince(dirs.server, restartedAt), 'the up-to-date 1.0.1 downloaded nothing');
    const quiet = await readTray(desktop.pid);
    assert.ok(!quiet.lines.some((line) => UPDATE_LINES.includes(line)), `no update line: ${JSON.stringify(quiet.lines)}`);
    assert.equal(recordedGateway(appStateDir), afterPage);
    log('ok - the restarted app asks for updates as 1.0.1 and finds itself up to date');

    // Once more through the loop, with the good release, in a second fresh
    // copy of 1.0.0 on the same data (it starts already paired).
    // A copy installed elsewhere never takes over another copy's gateway, so
    // the first copy's one ends with it.
    await stop(desktop);
    await stopGateway(appStateDir);
    tar(['xzf', join(old, ARCHIVE), '-C', dirs['apps-loop']]);
    const loopBundle = join(dirs['apps-loop'], BUNDLE);
    const loopLog = join(artifacts, 'app-loop.log');
    const looped = startApp(join(loopBundle, EXECUTABLE), env, loopLog);
    started.push(looped);
    const loopGateway = await waitFor('the gateway of the loop run', async () => recordedGateway(appStateDir), { timeoutMs: 60_000 });
    await waitFor('the menu-bar status "Connected"', () => readTray(looped.pid), { until: (item) => item?.lines[0] === 'Connected', timeoutMs: 60_000 });
    const loopTerms = termLines(loopLog);
    assert.ok(await watchSwap(loopBundle, loopGateway, nextHash, 180_000), 'the loop stopped the gateway before the swap');
    // Offered before the restarted copy's first check, a few seconds away.
    offer(dirs.site, releaseServer.origin, tamperedOffer);
    const loopRestartedAt = requestCount(dirs.server);
    const afterLoop = await afterRestart({ desktop: looped, bundle: loopBundle, nextHash, appStateDir, stoppedGateway: loopGateway, apps: dirs['apps-loop'], artifacts, name: 'loop' });
    assert.equal(termLines(loopLog), loopTerms + 1, 'the gateway got TERM');

    // The restarted copy's own loop meets the tampered 1.0.2: the menu bar says
    // so, nothing was stopped, and 1.0.1 keeps running.
    const tray = await waitFor('the menu-bar line "Update didn\'t finish"', () => readTray(looped.pid), { until: (item) => item?.lines.includes('Update didn\'t finish'), timeoutMs: 180_000 });
    writeFileSync(join(artifacts, 'tray-update-did-not-finish.json'), `${JSON.stringify(tray, null, 2)}\n`);
    assert.match(readFileSync(loopLog, 'utf8'), /^Korvalent update did not complete: Could not download the update: /m);
    await loopAsked(dirs.server, '1.0.1', loopRestartedAt);
    assert.equal(recordedGateway(appStateDir), afterLoop, 'the loop never stopped the gateway');
    assert.ok(running(looped) && runsFile(looped.pid, join(loopBundle, EXECUTABLE)), '1.0.1 keeps running');
    assert.deepEqual(readdirSync(dirs['apps-loop']), [BUNDLE], 'nothing is left beside the bundle');
    log(`ok - the loop's run on a tampered 1.0.2 leaves the menu bar at ${JSON.stringify(tray.lines)}; 1.0.1 keeps running`);
    passed = true;
  } catch (error) {
    log(`not ok - ${String(error?.stack ?? error)}`);
  } finally {
    if (existsSync(join(dirs.server, 'requests.jsonl'))) copyFileSync(join(dirs.server, 'requests.jsonl'), join(artifacts, 'release-requests.jsonl'));
    await stopGateway(appStateDir);
    for (const child of started) await stop(child);
    if (devserver) await stop(devserver.child);
    if (releaseServer) await stop(releaseServer.child);
    if (passed) rmSync(root, { recursive: true, force: true });
    else log(`# run folders kept for a look: ${root}`);
  }
  return passed ? 0 : 1;
}

// What the release server was asked, in order: one object per request.
function requests(serverState) {
  try {
    return readFileSync(join(serverState, 'requests.jsonl'), 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

function requestCount(serverState) {
  return requests(serverState).length;
}

// Waits for a manifest request after the first `since` ones from an app that
// calls itself `version`.
async function loopAsked(serverState, version, since) {
  const agent = `korvalent-desktop-updater/${version}`;
  await waitFor(`a manifest request from ${agent}`, async () => requests(serverState).slice(since), {
    until: (seen) => seen.some((entry) => entry.path.startsWith('/latest.json') && entry.headers['user-agent'] === agent),
    describe: (seen) => JSON.stringify(seen.map((entry) => `${entry.path} ${entry.headers['user-agent']}`)),
    timeoutMs: 150_000,
    pollMs: 1_000,
  });
}

function downloadedSince(serverState, since) {
  return requests(serverState).slice(since).some((entry) => !entry.path.startsWith('/latest.json'));
}

// The same process runs the new executable at the same path, its gateway runs
// again, and the menu bar says "Connected".
async function afterRestart({ desktop, bundle, nextHash, appStateDir, stoppedGateway, apps, artifacts, name }) {
  const exe = join(bundle, EXECUTABLE);
  // The same file, not only the same name: the old one had that name too.
  await waitFor('the app to run the new executable', async () => runsFile(desktop.pid, exe), { timeoutMs: 60_000 });
  assert.equal(realpathSync(`/proc/${desktop.pid}/exe`), exe);
  assert.equal(sha256(exe), nextHash);
  const gateway = await waitFor('the gateway to run again after the restart', async () => recordedGateway(appStateDir), { until: (pid) => pid && pid !== stoppedGateway, timeoutMs: 60_000 });
  const tray = await waitFor('the menu-bar status "Connected"', () => readTray(desktop.pid), { until: (item) => item?.lines[0] === 'Connected', timeoutMs: 90_000 });
  writeFileSync(join(artifacts, `tray-after-${name}-update.json`), `${JSON.stringify(tray, null, 2)}\n`);
  assert.deepEqual(readdirSync(apps), [BUNDLE], 'nothing is left beside the bundle');
  log(`ok - through the ${name}: the app (pid ${desktop.pid}) runs 1.0.1 from ${exe}, gateway ${gateway} runs, the menu bar says "Connected"`);
  return gateway;
}

function runsFile(pid, path) {
  const running = statSync(`/proc/${pid}/exe`);
  const file = statSync(path);
  return running.ino === file.ino && running.dev === file.dev;
}

async function main() {
  const argv = process.argv.slice(2);
  const { values } = parseArgs({
    args: argv,
    options: {
      releases: { type: 'string' },
      artifacts: { type: 'string', default: 'build/artifacts/update' },
      'in-virtual-display': { type: 'boolean', default: false },
    },
  });
  if (!values.releases) throw new Error('--releases DIR is required (made by tests/e2e/make_releases.sh)');
  const options = { releases: resolve(values.releases), artifacts: resolve(values.artifacts) };
  if (!values['in-virtual-display']) return inVirtualDisplay(SELF, argv, options.artifacts);
  return update(options);
}

process.exitCode = await main().catch((error) => {
  log(`error: ${String(error?.message ?? error)}`);
  return 1;
});
