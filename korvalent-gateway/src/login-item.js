'use strict';

// What the two kinds of login item share: the error the install mode
// reports, and running one step of loading the item under the shared
// deadline.

const { runUntil } = require('./run-until');

// Unloading an earlier copy may take at most this, leaving the rest of the
// time to loading the new one.
const UNLOAD_LIMIT_MS = 5_000;

class SupervisorError extends Error {}

function oneLine(text) {
  return String(text || '').trim().split(/\r?\n/).map((l) => l.trim()).filter(Boolean).join(' ');
}

// Runs `command` until `deadline`; when it does not succeed, throws the
// reason as one line (`what` names the step in it).
async function runStep(label, command, args, { what, deadline }) {
  const run = await runUntil(command, args, deadline);
  if (run.status === 0 && !run.error && !run.timedOut) return;
  let reason;
  if (run.error) {
    reason = run.error.code === 'ENOENT' ? `${command} was not found on PATH (spawn ${command} ENOENT)` : run.error.message;
  } else if (run.timedOut) {
    reason = `${what} did not finish in time`;
  } else {
    const how = run.status === null ? `signal ${run.signal}` : `exit status ${run.status}`;
    const output = oneLine(run.stderr) || oneLine(run.stdout);
    reason = `${what} failed with ${how}${output ? `: ${output}` : ''}`;
  }
  throw new SupervisorError(`Could not load the login item ${label}: ${reason}`);
}

// Runs a step whose failure does not matter (unloading a copy that is
// usually not there), for at most UNLOAD_LIMIT_MS.
async function runOptionalStep(command, args, deadline) {
  await runUntil(command, args, Math.min(deadline, Date.now() + UNLOAD_LIMIT_MS));
}

module.exports = { SupervisorError, runStep, runOptionalStep };
