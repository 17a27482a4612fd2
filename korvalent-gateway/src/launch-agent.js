'use strict';

// The login item on macOS: a per-user launchd property list, loaded with
// launchctl.

const fs = require('node:fs');
const path = require('node:path');
const { writeFileAtomic } = require('./files');
const { SupervisorError, runStep, runOptionalStep } = require('./login-item');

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

async function install(config, { programArguments, deadline }) {
  const { home, label, environment } = config;
  if (!home) throw new SupervisorError("Could not resolve this user's home directory.");
  const agentsDir = path.join(home, 'Library', 'LaunchAgents');
  const plistPath = path.join(agentsDir, `${label}.plist`);
  const plist = launchAgentPlist({ label, programArguments, environment });

  try {
    fs.mkdirSync(agentsDir, { recursive: true });
    writeFileAtomic(plistPath, plist, 0o644);
  } catch (err) {
    throw new SupervisorError(`Could not write the login item at ${plistPath}: ${err.message}`);
  }

  const domain = `gui/${process.getuid()}`;
  // Unload an earlier copy of the item first (re-pairing installs it again);
  // "not loaded" is the usual answer and is fine.
  await runOptionalStep('launchctl', ['bootout', `${domain}/${label}`], deadline);
  await runStep(label, 'launchctl', ['bootstrap', domain, plistPath], { what: 'launchctl bootstrap', deadline });
  return `Automatic restart installed (${label} at ${plistPath}).`;
}

module.exports = { install };
