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

function launchdLabelFrom(env) {
  const label = text(env, 'KORVALENT_LAUNCHD_LABEL') || DEFAULT_LABEL;
  // The label names a file in ~/Library/LaunchAgents: keep it a plain name.
  if (!/^[A-Za-z0-9._-]+$/.test(label) || label === '.' || label === '..') {
    throw new ConfigError('KORVALENT_LAUNCHD_LABEL may hold only letters, digits, ".", "_" and "-".');
  }
  return label;
}

function supervisorConfig(env) {
  const home = typeof env.HOME === 'string' ? env.HOME : '';
  if (home.trim() === '') throw new ConfigError("Could not resolve this user's home directory.");
  return {
    home,
    label: launchdLabelFrom(env),
    stateDir: stateDirFrom(env),
    apiUrl: apiUrlFrom(env),
    desktopManaged: text(env, 'KORVALENT_GATEWAY_DESKTOP_MANAGED') || '1',
  };
}

module.exports = { ConfigError, serveConfig, supervisorConfig, DEFAULT_LABEL };
