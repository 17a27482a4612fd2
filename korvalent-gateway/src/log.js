'use strict';

// Diagnostics: single lines on standard error. Nothing secret is ever passed
// here (the pairing token and the gateway key stay out of every message).
function log(message) {
  process.stderr.write(`korvalent-gateway: ${String(message).replace(/\s*\n\s*/g, ' ')}\n`);
}

module.exports = { log };
