'use strict';

// Install-supervisor mode: write this user's login item that starts the
// gateway at login and keeps it running, then load it: a launchd property
// list on macOS (launch-agent.js), a systemd user service elsewhere
// (systemd-unit.js).

const launchAgent = require('./launch-agent');
const systemdUnit = require('./systemd-unit');

// The desktop shell waits 25 seconds for this mode; all of its steps
// together stay well inside that, whatever the service manager does.
const INSTALL_BUDGET_MS = 20_000;

function installSupervisor(config, { entryScript }) {
  const item = process.platform === 'darwin' ? launchAgent : systemdUnit;
  return item.install(config, {
    programArguments: [process.execPath, entryScript],
    deadline: Date.now() + INSTALL_BUDGET_MS,
  });
}

module.exports = { installSupervisor };
