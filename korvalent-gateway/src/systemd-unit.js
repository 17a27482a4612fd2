'use strict';

// The login item on Linux: a systemd user service, enabled for this user's
// login with `systemctl --user`.
//
// Its gateway may find another gateway serving the same state directory (the
// desktop app's own child). That copy leaves at once, so the unit first waits
// for the gateway lock to be free: without a process that polls, the unit's
// gateway starts the moment the other one ends, however it ends. Should it
// still lose a race for the lock, it exits 0 and the unit starts it again.

const fs = require('node:fs');
const path = require('node:path');
const { writeFileAtomic } = require('./files');
const { SupervisorError, runStep } = require('./login-item');

// Quoted for a unit file: C-style escapes inside double quotes, "%" doubled
// (specifiers), and in command lines "$" doubled (variable expansion).
function unitQuote(value, { command = false } = {}) {
  const s = String(value);
  if (/[\u0000-\u001F\u007F]/.test(s)) {
    throw new SupervisorError('A login item value holds a control character that a systemd unit cannot carry.');
  }
  let quoted = s.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/%/g, '%%');
  if (command) quoted = quoted.replace(/\$/g, '$$$$');
  return `"${quoted}"`;
}

function commandLine(args) {
  return args.map((arg) => unitQuote(arg, { command: true })).join(' ');
}

// The unit. The pairing token is deliberately absent: a gateway started at
// login authenticates with the credential kept in its state dir.
function systemdUnit({ programArguments, environment, lockWait }) {
  return [
    '[Unit]',
    'Description=Korvalent agent gateway',
    '',
    '[Service]',
    'Type=simple',
    `ExecStartPre=-${commandLine(lockWait)}`,
    `ExecStart=${commandLine(programArguments)}`,
    ...Object.entries(environment).map(([key, value]) => `Environment=${unitQuote(`${key}=${value}`)}`),
    'Restart=always',
    'RestartSec=10',
    // Waiting for the lock may take as long as the other gateway serves.
    'TimeoutStartSec=infinity',
    '',
    '[Install]',
    'WantedBy=default.target',
    '',
  ].join('\n');
}

// The absolute path of `name` on PATH, or null.
function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!path.isAbsolute(dir)) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch { /* not here */ }
  }
  return null;
}

async function install(config, { programArguments, deadline }) {
  const { configHome, label, stateDir, environment } = config;
  if (!configHome) throw new SupervisorError("Could not resolve this user's home directory.");
  const unitName = `${label}.service`;
  const unitDir = path.join(configHome, 'systemd', 'user');
  const unitPath = path.join(unitDir, unitName);
  const flock = onPath('flock');
  if (!flock) throw new SupervisorError(`Could not write the login item ${unitName}: flock was not found on PATH`);
  const unit = systemdUnit({
    programArguments,
    environment,
    lockWait: [flock, '--shared', path.join(stateDir, 'gateway.lock'), 'true'],
  });

  try {
    fs.mkdirSync(unitDir, { recursive: true });
    writeFileAtomic(unitPath, unit, 0o644);
  } catch (err) {
    throw new SupervisorError(`Could not write the login item at ${unitPath}: ${err.message}`);
  }

  // The first call is also the question whether a user service manager
  // answers at all.
  await runStep(unitName, 'systemctl', ['--user', 'daemon-reload'], {
    what: 'the user service manager did not answer: systemctl --user daemon-reload',
    deadline,
  });
  await runStep(unitName, 'systemctl', ['--user', 'enable', unitName], { what: 'systemctl --user enable', deadline });
  // Replaces a copy started from an earlier unit. Not waited for: its start
  // waits for the lock while the app's own gateway serves.
  await runStep(unitName, 'systemctl', ['--user', 'restart', '--no-block', unitName], {
    what: 'systemctl --user restart',
    deadline,
  });
  return `Automatic restart installed (${unitName} at ${unitPath}).`;
}

module.exports = { install };
