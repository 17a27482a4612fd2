'use strict';

// The files the gateway keeps in its state directory (KORVALENT_GATEWAY_STATE_DIR):
//
//   identity.json     {"gatewayId": "gw_…", "createdAt": "…"}  — made once, kept forever
//   checkpoints.json  {"healthState": "online", "updatedAt": "YYYY-MM-DDTHH:MM:SSZ"}
//   credentials.json  the gateway key the workspace API handed back at registration
//                     (mode 0600); never the pairing token
//   gateway.lock      pid of the gateway process currently serving this directory

const path = require('node:path');
const crypto = require('node:crypto');
const { writeJsonAtomic, readJsonObject } = require('./files');

const IDENTITY_FILE = 'identity.json';
const CHECKPOINTS_FILE = 'checkpoints.json';
const CREDENTIALS_FILE = 'credentials.json';

const HEALTH_STATES = ['online', 'offline', 'degraded', 'reconnecting'];

// UTC time as the shell reads it: YYYY-MM-DDTHH:MM:SSZ (no fraction).
function utcTimestamp(date = new Date()) {
  return date.toISOString().replace(/\.\d+Z$/, 'Z');
}

function newGatewayId() {
  return 'gw_' + crypto.randomBytes(16).toString('hex');
}

// Returns the gateway id, creating identity.json on the very first run. An
// existing usable id is never replaced and the file is left untouched.
function ensureIdentity(stateDir) {
  const file = path.join(stateDir, IDENTITY_FILE);
  const existing = readJsonObject(file);
  if (existing && typeof existing.gatewayId === 'string' && existing.gatewayId.trim() !== '') {
    return { gatewayId: existing.gatewayId.trim(), created: false };
  }
  const identity = { gatewayId: newGatewayId(), createdAt: utcTimestamp() };
  writeJsonAtomic(file, identity);
  return { gatewayId: identity.gatewayId, created: true };
}

function writeCheckpoint(stateDir, healthState, extra = {}) {
  if (!HEALTH_STATES.includes(healthState)) {
    throw new Error(`unknown health state ${healthState}`);
  }
  writeJsonAtomic(path.join(stateDir, CHECKPOINTS_FILE), {
    healthState,
    updatedAt: utcTimestamp(),
    ...extra,
  });
}

function readCheckpoint(stateDir) {
  return readJsonObject(path.join(stateDir, CHECKPOINTS_FILE));
}

// The credential is only used when it was issued to this gateway id by this
// API, so a re-pointed or re-created gateway does not send a foreign key.
function readCredential(stateDir, { apiUrl, gatewayId }) {
  const value = readJsonObject(path.join(stateDir, CREDENTIALS_FILE));
  if (!value) return null;
  if (value.apiUrl !== apiUrl || value.gatewayId !== gatewayId) return null;
  if (typeof value.gatewayKey !== 'string' || value.gatewayKey === '') return null;
  return value;
}

function writeCredential(stateDir, credential) {
  writeJsonAtomic(path.join(stateDir, CREDENTIALS_FILE), credential, 0o600);
}

module.exports = {
  IDENTITY_FILE,
  CHECKPOINTS_FILE,
  CREDENTIALS_FILE,
  HEALTH_STATES,
  utcTimestamp,
  ensureIdentity,
  writeCheckpoint,
  readCheckpoint,
  readCredential,
  writeCredential,
};
