// Polling with deadlines: conditions in a desktop session settle on their own
// schedule, so every wait names what it waited for and what it saw last.
import { setTimeout as sleep } from 'node:timers/promises';

const POLL_MS = 250;

// The run's overall budget; each wait ends at its own deadline or this one.
let runDeadline = Infinity;

export function setRunBudget(ms) {
  runDeadline = Date.now() + ms;
}

// Thrown by an observer when waiting longer cannot help (the app ended, say).
export class GiveUp extends Error {}

// Calls `observe` until `until(value)` holds and returns that value. A failure
// names `what` and the last value seen, worded by `describe`, or the last
// error `observe` threw; a GiveUp ends the wait at once.
export async function waitFor(what, observe, { until = Boolean, timeoutMs, describe = JSON.stringify, pollMs = POLL_MS }) {
  const started = Date.now();
  const deadline = Math.min(started + timeoutMs, runDeadline);
  let last = 'nothing yet';
  for (;;) {
    try {
      const value = await observe();
      if (until(value)) return value;
      last = describe(value);
    } catch (error) {
      if (error instanceof GiveUp) throw error;
      last = `error: ${String(error?.message ?? error).split('\n')[0]}`;
    }
    if (Date.now() >= deadline) {
      throw new Error(`timed out after ${Math.round((Date.now() - started) / 1000)} s waiting for ${what}; last seen: ${last}`);
    }
    await sleep(pollMs);
  }
}
