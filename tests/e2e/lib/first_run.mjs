// What every first-run driver shares, whatever the display: the setup
// page's texts, the run's folders with the default browser in them (the
// stand-in that approves in Chromium), and the browser's approval itself.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { waitFor } from './wait.mjs';

const STAND_IN = fileURLToPath(new URL('../browser-stand-in.mjs', import.meta.url));
export const BUNDLE_ID = 'com.korvalent.desktop';

export const PAIR_VIEW = {
  idle: 'Connect this computer',
  waiting: 'Waiting for your browser…',
  done: 'This computer is connected',
};
export const IDLE_DETAIL = "Your agents will be able to run work here. You'll sign in in your own browser.";
// Both runs pair with no panel on the session bus (the panel, where a run has
// one, comes later): the connected page says how to come back, not "menu bar".
export const DONE_DETAIL = "It's ready to use. To see its status again, open Korvalent from your applications.";

// The page's accessibility tree follows a new view a moment late, so a look
// in between may see the new heading beside the old buttons: a view counts as
// shown once all of it is.
// The invitation: its heading, what it is for, and its button.
export function showsInvitation(page) {
  return (
    page.headings.includes(PAIR_VIEW.idle) &&
    page.paragraphs.includes(IDLE_DETAIL) &&
    page.buttons.some((b) => b.name === PAIR_VIEW.idle)
  );
}
// Waiting for the browser: its heading, and "Stop" its only button.
export function showsWaiting(page) {
  return page.headings.includes(PAIR_VIEW.waiting) && page.buttons.map((b) => b.name).join('\n') === 'Stop';
}
// Connected: its heading, how to come back without a panel, and no buttons.
export function showsConnected(page) {
  return page.headings.includes(PAIR_VIEW.done) && page.paragraphs.includes(DONE_DETAIL) && page.buttons.length === 0;
}
export const INVITATION_SHOWN = `the page to show "${PAIR_VIEW.idle}", what it is for, and its button`;
export const WAITING_SHOWN = `the page to show "${PAIR_VIEW.waiting}", offering only "Stop"`;
export const CONNECTED_SHOWN = `the page to show "${PAIR_VIEW.done}", how to come back, and no buttons`;

// What the browser stand-in and the default browser leave in the artifacts folder.
export const BROWSER_ARTIFACTS = ['browser-failure.png', 'browser.json', 'browser.log', 'xdg-open.log'];

function shellQuote(text) {
  return `'${String(text).replaceAll("'", "'\\''")}'`;
}

// The default browser of the run: records the address and hands it to the
// stand-in, returning at once as a real xdg-open does (the app waits for it).
function writeXdgOpen(bin, artifacts, control) {
  const script = join(bin, 'xdg-open');
  const standIn = [process.execPath, STAND_IN, '--artifacts', artifacts, '--control', control].map(shellQuote).join(' ');
  writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >> ${shellQuote(join(artifacts, 'xdg-open.log'))}
setsid ${standIn} "$1" >> ${shellQuote(join(artifacts, 'browser.log'))} 2>&1 < /dev/null &
echo $! > ${shellQuote(join(control, 'browser.pid'))}
`,
  );
  chmodSync(script, 0o755);
}

// Fresh run folders (home, data, runtime, bin with the default browser,
// control) in a temporary root; the artifacts named in `artifactNames` are
// removed from an earlier run first.
export function makeRunFolders(artifacts, artifactNames) {
  mkdirSync(artifacts, { recursive: true });
  for (const name of artifactNames) rmSync(join(artifacts, name), { force: true });
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'korvalent-e2e-')));
  const folders = {
    root,
    home: join(root, 'home'),
    data: join(root, 'data'),
    runtime: join(root, 'runtime'),
    bin: join(root, 'bin'),
    control: join(root, 'control'),
  };
  for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeXdgOpen(folders.bin, artifacts, folders.control);
  return folders;
}

// The app's environment in the run's folders, pointed at the devserver.
export function runEnvironment(base, folders, devserverUrl, heartbeatMs) {
  return {
    ...base,
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    // The login item the app has installed goes here, never to the real one.
    XDG_CONFIG_HOME: join(folders.home, '.config'),
    XDG_RUNTIME_DIR: folders.runtime,
    PATH: `${folders.bin}:${base.PATH}`,
    KORVALENT_DESKTOP_APP_URL: devserverUrl,
    KORVALENT_GATEWAY_HEARTBEAT_MS: heartbeatMs,
  };
}

// Ends the browser stand-in's whole process group (it started it with setsid).
export function stopBrowser(control) {
  try {
    const pid = Number.parseInt(readFileSync(join(control, 'browser.pid'), 'utf8'), 10);
    if (pid > 0) process.kill(-pid, 'SIGTERM');
  } catch {
    // never started, or already gone
  }
}

// After the click on "Connect this computer": the app opened the devserver's
// pairing page once, with its loopback callback; the browser approves and
// gets the app's loopback reply, which keeps the token out of the address bar.
export async function approveInBrowser({ artifacts, control, devserverUrl }) {
  const opened = await waitFor('the browser to be opened', async () => readFileSync(join(artifacts, 'xdg-open.log'), 'utf8'), {
    timeoutMs: 30_000,
  });
  const addresses = opened.split('\n').filter(Boolean);
  assert.equal(addresses.length, 1, `xdg-open ran ${addresses.length} times: ${opened}`);
  const address = new URL(addresses[0]);
  assert.equal(`${address.origin}${address.pathname}`, `${devserverUrl}/desktop/pair`, 'the pairing page of the devserver');
  assert.match(address.searchParams.get('callback') ?? '', /^http:\/\/127\.0\.0\.1:\d+\/desktop-pair\/callback$/);

  writeFileSync(join(control, 'approve'), '');
  const browser = await waitFor('the browser to come back from pairing', async () => JSON.parse(readFileSync(join(artifacts, 'browser.json'), 'utf8')), {
    timeoutMs: 90_000,
  });
  assert.equal(browser.error, undefined, `the browser stand-in failed: ${browser.error}`);
  assert.equal(browser.heading, PAIR_VIEW.done, 'the loopback reply page');
  assert.equal(browser.body, 'You can close this tab and go back to Korvalent.');
  const replyUrl = new URL(browser.finalUrl);
  assert.equal(replyUrl.pathname, '/desktop-pair/callback');
  assert.equal(replyUrl.search, '', 'the reply page takes the pairing token out of the address bar');
}

// The gateway the app started is the one registered with the devserver's
// workspace, and it reports in; its record goes to gateways.json.
export async function checkGatewayRegistered({ artifacts, appStateDir, devserverUrl }) {
  const { gateways } = await (await fetch(`${devserverUrl}/api/gateways`)).json();
  writeFileSync(join(artifacts, 'gateways.json'), `${JSON.stringify(gateways, null, 2)}\n`);
  assert.equal(gateways.length, 1, 'one gateway registered with the workspace');
  const identity = JSON.parse(readFileSync(join(appStateDir, 'gateway', 'identity.json'), 'utf8'));
  assert.equal(gateways[0].gatewayId, identity.gatewayId, 'the registered gateway is the one in the app state folder');
  assert.equal(gateways[0].workspaceId, 'ws_dev');
  assert.ok(gateways[0].heartbeats > 0, 'the gateway reports in');
  return identity.gatewayId;
}
