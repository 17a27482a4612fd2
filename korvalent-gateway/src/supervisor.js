'use strict';

// Install-supervisor mode: write the per-user launchd login item that starts
// this gateway at login and keeps it running, then load it.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { writeFileAtomic } = require('./files');

class SupervisorError extends Error {}

function xmlEscape(value) {
  const s = String(value);
  // XML 1.0 cannot carry most control characters at all, escaped or not.
  if (/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/.test(s)) {
    throw new SupervisorError('A login item value holds a control character that a property list cannot carry.');
  }
  return s
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

// The property list. The pairing token is deliberately absent: a gateway
// started at login authenticates with the credential kept in its state dir.
function launchAgentPlist({ label, programArguments, environment }) {
  const str = (v) => `<string>${xmlEscape(v)}</string>`;
  const lines = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
    '<plist version="1.0">',
    '<dict>',
    '  <key>Label</key>',
    `  ${str(label)}`,
    '  <key>ProgramArguments</key>',
    '  <array>',
    ...programArguments.map((arg) => `    ${str(arg)}`),
    '  </array>',
    '  <key>EnvironmentVariables</key>',
    '  <dict>',
    ...Object.entries(environment).flatMap(([key, value]) => [
      `    <key>${xmlEscape(key)}</key>`,
      `    ${str(value)}`,
    ]),
    '  </dict>',
    '  <key>RunAtLoad</key>',
    '  <true/>',
    '  <key>KeepAlive</key>',
    '  <true/>',
    '  <key>ProcessType</key>',
    '  <string>Background</string>',
    '</dict>',
    '</plist>',
    '',
  ];
  return lines.join('\n');
}

function oneLine(text) {
  return String(text || '').trim().split(/\r?\n/).map((l) => l.trim()).filter(Boolean).join(' ');
}

function runLaunchctl(args) {
  return spawnSync('launchctl', args, { encoding: 'utf8', timeout: 15_000, stdio: ['ignore', 'pipe', 'pipe'] });
}

function installSupervisor(config, { entryScript }) {
  const { home, label, stateDir, apiUrl, desktopManaged } = config;
  const agentsDir = path.join(home, 'Library', 'LaunchAgents');
  const plistPath = path.join(agentsDir, `${label}.plist`);
  const plist = launchAgentPlist({
    label,
    programArguments: [process.execPath, entryScript],
    environment: {
      KORVALENT_GATEWAY_STATE_DIR: stateDir,
      KORVALENT_GATEWAY_API_URL: apiUrl,
      KORVALENT_GATEWAY_DESKTOP_MANAGED: desktopManaged,
    },
  });

  try {
    fs.mkdirSync(agentsDir, { recursive: true });
    writeFileAtomic(plistPath, plist, 0o644);
  } catch (err) {
    throw new SupervisorError(`Could not write the login item at ${plistPath}: ${err.message}`);
  }

  const uid = process.getuid();
  // Unload an earlier copy of the item first (re-pairing installs it again);
  // "not loaded" is the usual answer and is fine.
  runLaunchctl(['bootout', `gui/${uid}/${label}`]);

  const result = runLaunchctl(['bootstrap', `gui/${uid}`, plistPath]);
  if (result.error) {
    const reason = result.error.code === 'ENOENT'
      ? 'launchctl was not found on PATH (spawn launchctl ENOENT)'
      : result.error.message;
    throw new SupervisorError(`Could not load the login item ${label}: ${reason}`);
  }
  if (result.status !== 0) {
    const how = result.status === null ? `signal ${result.signal}` : `exit status ${result.status}`;
    const output = oneLine(result.stderr) || oneLine(result.stdout);
    throw new SupervisorError(
      `Could not load the login item ${label}: launchctl bootstrap failed with ${how}${output ? `: ${output}` : ''}`,
    );
  }
  return `Automatic restart installed (${label} at ${plistPath}).`;
}

module.exports = { installSupervisor, launchAgentPlist, xmlEscape, SupervisorError };
