'use strict';

// Korvalent agent gateway. Two modes, chosen by the environment:
//   serve (default)                          see serve.js
//   KORVALENT_GATEWAY_INSTALL_SUPERVISOR=1   see supervisor.js

const path = require('node:path');
const { serveConfig, supervisorConfig } = require('./config');
const { serve, handleStopSignals } = require('./serve');
const { installSupervisor } = require('./supervisor');
const { keepStreamFailuresQuiet } = require('./log');

function oneLine(message) {
  return String(message).replace(/\s*\n\s*/g, ' ');
}

// Ends by running out of work rather than process.exit(), so that output to
// a pipe is flushed before the process goes.
function fail(message, code = 1) {
  process.stderr.write(`korvalent-gateway: ${oneLine(message)}\n`);
  process.exitCode = code;
}

function main() {
  keepStreamFailuresQuiet();
  const env = process.env;
  if ((env.KORVALENT_GATEWAY_INSTALL_SUPERVISOR || '').trim() === '1') {
    // The shell shows the failure line to the user as it stands: no prefix.
    const refuse = (err) => {
      process.stderr.write(`${oneLine(err.message)}\n`);
      process.exitCode = 1;
    };
    let config;
    try {
      config = supervisorConfig(env);
    } catch (err) {
      refuse(err);
      return;
    }
    installSupervisor(config, { entryScript: path.resolve(process.argv[1]) }).then((summary) => {
      process.stdout.write(`${summary}\n`);
      process.exitCode = 0;
    }, refuse);
    return;
  }

  handleStopSignals();
  let config;
  try {
    config = serveConfig(env);
  } catch (err) {
    fail(err.message, 2);
    return;
  }
  // Nothing started from here needs the token; keep it out of inherited environments.
  delete process.env.KORVALENT_GATEWAY_PAIRING_TOKEN;
  serve(config).catch((err) => fail(`stopped: ${err.message}`));
}

main();
