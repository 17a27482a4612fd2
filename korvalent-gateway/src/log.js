'use strict';

// Diagnostics: single lines on standard error. Nothing secret is ever passed
// here (the pairing token and the gateway key stay out of every message).
function log(message) {
  process.stderr.write(`korvalent-gateway: ${String(message).replace(/\s*\n\s*/g, ' ')}\n`);
}

// A standard stream whose reader went away (EPIPE), whose terminal closed
// (EIO) or whose disk is full reports that as an 'error' event, which would
// end the process. The gateway outlives whoever started it, so a lost log
// line is dropped instead.
function keepStreamFailuresQuiet() {
  for (const stream of [process.stdout, process.stderr]) stream.on('error', () => {});
}

module.exports = { log, keepStreamFailuresQuiet };
