'use strict';

const path = require('node:path');

class ConfigError extends Error {}

function text(env, name) {
  const value = env[name];
  if (typeof value !== 'string') return '';
  return value.trim();
}

// The workspace API base URL, trimmed of whitespace and every trailing "/",
// the way the shell normalises it.
function apiUrlFrom(env) {
  const raw = text(env, 'KORVALENT_GATEWAY_API_URL').replace(/\/+$/, '');
  if (!raw) throw new ConfigError('KORVALENT_GATEWAY_API_URL is required.');
  let url;
  try {
    url = new URL(raw);
  } catch {
    throw new ConfigError('KORVALENT_GATEWAY_API_URL is not a valid URL.');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new ConfigError('KORVALENT_GATEWAY_API_URL must be an http or https URL.');
  }
  if (url.search || url.hash || url.username || url.password) {
    throw new ConfigError('KORVALENT_GATEWAY_API_URL must be a plain base URL (no query, fragment or credentials).');
  }
  return raw;
}

function stateDirFrom(env) {
  const dir = text(env, 'KORVALENT_GATEWAY_STATE_DIR');
  if (!dir) throw new ConfigError('KORVALENT_GATEWAY_STATE_DIR is required.');
  return path.resolve(dir);
}

function millisFrom(env, name, fallback, min, max) {
  const raw = text(env, name);
  if (!raw) return fallback;
  if (!/^\d+$/.test(raw) || Number(raw) < min || Number(raw) > max) {
    throw new ConfigError(`${name} must be a whole number of milliseconds from ${min} to ${max}.`);
  }
  return Number(raw);
}

function serveConfig(env) {
  return {
    stateDir: stateDirFrom(env),
    apiUrl: apiUrlFrom(env),
    pairingToken: text(env, 'KORVALENT_GATEWAY_PAIRING_TOKEN') || null,
    displayName: text(env, 'KORVALENT_GATEWAY_DISPLAY_NAME') || null,
    desktopManaged: text(env, 'KORVALENT_GATEWAY_DESKTOP_MANAGED') === '1',
    // Well inside the shell's 60-second freshness window for "online".
    heartbeatMs: millisFrom(env, 'KORVALENT_GATEWAY_HEARTBEAT_MS', 10_000, 50, 50_000),
    requestTimeoutMs: millisFrom(env, 'KORVALENT_GATEWAY_REQUEST_TIMEOUT_MS', 8_000, 50, 60_000),
  };
}

const DEFAULT_LABEL = 'ai.korvalent.agent-computer';

function loginItemLabelFrom(env) {
  const label = text(env, 'KORVALENT_LAUNCHD_LABEL') || DEFAULT_LABEL;
  // The label names a file (and a systemd unit): keep it a plain name.
  if (!/^[A-Za-z0-9._-]+$/.test(label) || label === '.' || label === '..') {
    throw new ConfigError('KORVALENT_LAUNCHD_LABEL may hold only letters, digits, ".", "_" and "-".');
  }
  return label;
}

// An absolute directory from the environment, or '' (a relative one would
// put the login item wherever the program happens to run).
function absoluteDir(env, name) {
  const value = typeof env[name] === 'string' ? env[name] : '';
  return path.isAbsolute(value) ? value : '';
}

// Where each kind of login item lives is for that kind to check: launchd's
// under HOME, systemd's under XDG_CONFIG_HOME (default HOME/.config).
function supervisorConfig(env) {
  const home = absoluteDir(env, 'HOME');
  const stateDir = stateDirFrom(env);
  const apiUrl = apiUrlFrom(env);
  return {
    home,
    configHome: absoluteDir(env, 'XDG_CONFIG_HOME') || (home && path.join(home, '.config')),
    label: loginItemLabelFrom(env),
    stateDir,
    // What the login item's gateway is started with: never a pairing token.
    environment: {
      KORVALENT_GATEWAY_STATE_DIR: stateDir,
      KORVALENT_GATEWAY_API_URL: apiUrl,
      KORVALENT_GATEWAY_DESKTOP_MANAGED: text(env, 'KORVALENT_GATEWAY_DESKTOP_MANAGED') || '1',
    },
  };
}

module.exports = { ConfigError, serveConfig, supervisorConfig, DEFAULT_LABEL };
