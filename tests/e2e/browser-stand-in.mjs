// The default browser of an end-to-end run, started by the run's `xdg-open`:
// headless Chromium opens the address (the devserver's pairing page, or its
// OpenAI sign-in page), waits until the driver lets it approve, approves, and
// stays until the app's loopback reply page shows.
//
//   node browser-stand-in.mjs --artifacts DIR [--control DIR] [--callback-path PATH]
//       [--page-shot NAME] [--reply-shot NAME] ADDRESS
//
// Screenshots go to the artifacts folder (by default 03-browser-pairing-page.png
// and 04-browser-connected.png); the outcome goes to <artifacts>/browser.json
// as {address, approvalPage, finalUrl, heading, body} or {address, error}. With
// --control the driver lets it approve by creating <control>/approve; without,
// it approves at once. The reply page is the one at --callback-path (by
// default the pairing callback, /desktop-pair/callback).
import { existsSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

// playwright-core is installed once, for the page tests beside this folder.
import { CHROMIUM_ARGS, CHROMIUM_PATH, chromium } from '../web/lib/browser.mjs';

const APPROVAL_WAIT_MS = 120_000;
const STEP_TIMEOUT_MS = 60_000;

async function waitForApproval(file) {
  const deadline = Date.now() + APPROVAL_WAIT_MS;
  while (!existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`the driver did not let the browser approve within ${APPROVAL_WAIT_MS} ms`);
    await sleep(100);
  }
}

async function approve(context, address, { artifacts, control, callbackPath, pageShot, replyShot }) {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  await page.goto(address);
  await page.locator('#approve').waitFor();
  const approvalPage = await page.locator('body').innerText();
  await page.screenshot({ path: join(artifacts, pageShot) });

  if (control) await waitForApproval(join(control, 'approve'));
  await page.click('#approve');
  await page.waitForURL((url) => url.pathname === callbackPath, { waitUntil: 'load' });
  await page.locator('h1').waitFor();
  const outcome = {
    address,
    approvalPage,
    // Read inside the page: its script may have rewritten the address after load.
    finalUrl: await page.evaluate(() => location.href),
    heading: await page.locator('h1').innerText(),
    body: await page.locator('p').innerText(),
  };
  await page.screenshot({ path: join(artifacts, replyShot) });
  return outcome;
}

async function main() {
  const { values, positionals } = parseArgs({
    options: {
      artifacts: { type: 'string' },
      control: { type: 'string' },
      'callback-path': { type: 'string', default: '/desktop-pair/callback' },
      'page-shot': { type: 'string', default: '03-browser-pairing-page.png' },
      'reply-shot': { type: 'string', default: '04-browser-connected.png' },
    },
    allowPositionals: true,
  });
  const [address] = positionals;
  const profile = mkdtempSync(join(tmpdir(), 'korvalent-e2e-browser-'));
  let outcome;
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 900, height: 640 },
    });
    outcome = await approve(context, address, {
      artifacts: values.artifacts,
      control: values.control,
      callbackPath: values['callback-path'],
      pageShot: values['page-shot'],
      replyShot: values['reply-shot'],
    });
  } catch (error) {
    outcome = { address, error: String(error?.message ?? error).split('\n')[0] };
    const page = context?.pages()[0];
    if (page) await page.screenshot({ path: join(values.artifacts, 'browser-failure.png') }).catch(() => {});
  } finally {
    await context?.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  }
  // Whole or not at all: the driver reads it as soon as it exists.
  const result = join(values.artifacts, 'browser.json');
  writeFileSync(`${result}.tmp`, `${JSON.stringify(outcome, null, 2)}\n`);
  renameSync(`${result}.tmp`, result);
}

await main();
