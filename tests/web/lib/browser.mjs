// Launches Debian's Chromium through playwright-core (no downloaded browser builds).
import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';

export { chromium };
export const CHROMIUM_PATH = process.env.KORVALENT_CHROMIUM || '/usr/bin/chromium';
// Without the background-networking switches Chromium keeps dialling Google's
// hosts, which a closed test machine refuses.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchChromium() {
  if (!existsSync(CHROMIUM_PATH)) {
    throw new Error(`Chromium not found at ${CHROMIUM_PATH} (install Debian's "chromium" package)`);
  }
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS,
  });
}
