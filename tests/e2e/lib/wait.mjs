// Polling with deadlines: conditions in a desktop session settle on their own
// schedule, so every wait names what it waited for and what it saw last. Each
// look is raced against the time left too: one that never answers (a hung
// inspector call, a helper that never ends) fails the wait at its deadline.
import { setTimeout as sleep } from 'node:timers/promises';

const POLL_MS = 250;

// The run's overall budget; each wait ends at its own deadline or this one.
let runDeadline = Infinity;

export function setRunBudget(ms) {
  runDeadline = Date.now() + ms;
}

// Thrown by an observer when waiting longer cannot help (the app ended, say).
export class GiveUp extends Error {}

// Thrown by withDeadline when the work did not settle in time.
export class OutOfTime extends Error {}

// Settles as `work(signal)` does, or fails with an OutOfTime worded by
// `late()` once `ms` have passed; `signal` is aborted then, so the work can let
// go of what it holds (a socket, a request).
export async function withDeadline(ms, late, work) {
  const controller = new AbortController();
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => {
      const error = new OutOfTime(late());
      controller.abort(error);
      reject(error);
    }, Math.max(0, ms));
  });
  try {
    return await Promise.race([work(controller.signal), expired]);
  } finally {
    clearTimeout(timer);
  }
}

// Calls `observe(signal)` until `until(value)` holds and returns that value. A
// failure names `what` and the last value seen, worded by `describe`, or the
// last error `observe` threw; a GiveUp ends the wait at once.
export async function waitFor(what, observe, { until = Boolean, timeoutMs, describe = JSON.stringify, pollMs = POLL_MS }) {
  const started = Date.now();
  const deadline = Math.min(started + timeoutMs, runDeadline);
  const seconds = () => Math.round((Date.now() - started) / 1000);
  let last = 'nothing yet';
  for (;;) {
    // Only this wait's own deadline ends it; an observer's own (an inspector
    // step's, say) is one more error to look past.
    let outOfTime = false;
    const late = () => {
      outOfTime = true;
      return 'the look in progress never answered';
    };
    try {
      const value = await withDeadline(deadline - Date.now(), late, observe);
      if (until(value)) return value;
      last = describe(value);
    } catch (error) {
      if (error instanceof GiveUp) throw error;
      if (outOfTime) throw new Error(`timed out after ${seconds()} s waiting for ${what}; last seen: ${last}; ${error.message}`);
      last = `error: ${String(error?.message ?? error).split('\n')[0]}`;
    }
    if (Date.now() >= deadline) throw new Error(`timed out after ${seconds()} s waiting for ${what}; last seen: ${last}`);
    await sleep(Math.min(pollMs, deadline - Date.now()));
  }
}
