'use strict';

// The files the gateway keeps in its state directory (KORVALENT_GATEWAY_STATE_DIR):
//
//   identity.json     {"gatewayId": "gw_…", "createdAt": "…"}  — made once, kept forever
//   checkpoints.json  {"healthState": "online", "updatedAt": "YYYY-MM-DDTHH:MM:SSZ"}
//   credentials.json  the gateway key the workspace API handed back at registration
//                     (mode 0600); never the pairing token
//   gateway.lock      pid of the gateway process currently serving this directory

const fs = require('node:fs');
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

// The API's own rule for gateway ids.
const GATEWAY_ID = /^[A-Za-z0-9_-]{1,128}$/;

function exists(file) {
  return fs.lstatSync(file, { throwIfNoEntry: false }) !== undefined;
}

function usableId(value) {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

// Returns { gatewayId, how, problem }: the id kept in identity.json
// ('loaded'); else, when that file is missing or damaged, the id of the
// credential the workspace issued to this gateway, written back so the
// credential keeps working ('recovered'); else a new id ('created').
// `problem` tells what was wrong with identity.json (null when nothing was).
// An existing usable id is never replaced and its file is left untouched.
function ensureIdentity(stateDir) {
  const file = path.join(stateDir, IDENTITY_FILE);
  const existing = readJsonObject(file);
  const kept = existing && usableId(existing.gatewayId);
  if (kept) return { gatewayId: kept, how: 'loaded', problem: null };

  const damaged = exists(file);
  const credential = readJsonObject(path.join(stateDir, CREDENTIALS_FILE));
  const credentialId = credential && usableId(credential.gatewayId);
  const recovered = credentialId && GATEWAY_ID.test(credentialId) ? credentialId : null;
  const gatewayId = recovered || newGatewayId();
  writeJsonAtomic(file, { gatewayId, createdAt: utcTimestamp() });
  let problem = null;
  if (damaged) problem = `${IDENTITY_FILE} is damaged`;
  else if (recovered) problem = `${IDENTITY_FILE} is missing`;
  return { gatewayId, how: recovered ? 'recovered' : 'created', problem };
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

// Returns { credential, problem }. The credential is only used when it was
// issued to this gateway id by this API, so a re-pointed or re-created
// gateway does not send a foreign key; `problem` says why a credential file
// that exists is not used (null when there is none, or it is used).
function readCredential(stateDir, { apiUrl, gatewayId }) {
  const file = path.join(stateDir, CREDENTIALS_FILE);
  const value = readJsonObject(file);
  if (!value) {
    return { credential: null, problem: exists(file) ? `${CREDENTIALS_FILE} is damaged` : null };
  }
  if (typeof value.gatewayKey !== 'string' || value.gatewayKey === '') {
    return { credential: null, problem: `${CREDENTIALS_FILE} holds no gateway key` };
  }
  if (value.gatewayId !== gatewayId) {
    return { credential: null, problem: `${CREDENTIALS_FILE} was issued to another gateway id` };
  }
  if (value.apiUrl !== apiUrl) {
    return { credential: null, problem: `${CREDENTIALS_FILE} was issued by another workspace API` };
  }
  return { credential: value, problem: null };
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
