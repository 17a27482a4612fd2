'use strict';

// Serve mode: keep this computer registered with the workspace and report in.

const api = require('./api');
const lock = require('./lock');
const { log } = require('./log');
const { retryDelay } = require('./backoff');
const { ensurePrivateDir, removeStaleTempFiles } = require('./files');
const {
  ensureIdentity,
  writeCheckpoint,
  readCredential,
  writeCredential,
  utcTimestamp,
} = require('./state');

// A heartbeat refused with one of these means the API no longer knows this
// gateway (or no longer accepts its key): it is offline until paired again.
const NOT_KNOWN = new Set([401, 403, 404, 410]);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Installed first thing in serve mode, so that a TERM at any moment ends the
// process cleanly (exit 0) rather than by the signal's default action. The
// kernel releases the gateway lock as the process ends.
function handleStopSignals() {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.on(signal, () => {
      log(`stopping (${signal})`);
      process.exit(0);
    });
  }
}

async function serve(config) {
  const { stateDir, apiUrl, displayName, heartbeatMs, requestTimeoutMs } = config;
  // Held only in memory: the token is spent by one registration and is never
  // written to a file or a log line.
  let pairingToken = config.pairingToken;

  // The lock first: a second copy for this directory leaves before it
  // touches any file, so it can never rewrite the serving gateway's identity.
  ensurePrivateDir(stateDir);
  const attempt = lock.tryAcquire(stateDir);
  if (!attempt.acquired) {
    const holder = attempt.holder ? `process ${attempt.holder}` : 'another process';
    log(`${holder} already serves ${stateDir}; leaving`);
    return;
  }
  removeStaleTempFiles(stateDir);

  // Identity before any network talk: the shell takes a non-empty state
  // directory to mean "this computer was paired at least once".
  const identity = ensureIdentity(stateDir);
  const { gatewayId } = identity;
  if (identity.problem) {
    log(identity.how === 'recovered'
      ? `${identity.problem}; recovered gateway id ${gatewayId} from credentials.json`
      : `${identity.problem} and no credential names this gateway; made a new gateway id`);
  }
  log(`${identity.how} identity ${gatewayId}; workspace API ${apiUrl}`);
  log('serving');

  const stored = readCredential(stateDir, { apiUrl, gatewayId });
  let credential = stored.credential;
  // Without a credential the workspace will not know this gateway: say why
  // in the log, beside the "offline" that follows.
  if (stored.problem) log(`no usable gateway credential: ${stored.problem}`);
  let health = null;

  function report(healthState, detail) {
    if (healthState !== health) {
      log(`health ${healthState}${detail ? ` (${detail})` : ''}`);
      health = healthState;
    }
    try {
      writeCheckpoint(stateDir, healthState, detail ? { gatewayId, detail } : { gatewayId });
    } catch (err) {
      log(`could not write checkpoints.json: ${err.message}`);
    }
  }

  async function registerWithToken() {
    const result = await api.register(apiUrl, {
      pairingToken,
      gatewayId,
      displayName,
      timeoutMs: requestTimeoutMs,
    });
    if (result.kind === 'unreachable') return result;
    // Answered either way: a token is good for one registration at most.
    pairingToken = null;
    if (result.kind === 'refused') {
      log(`the workspace refused the pairing token (HTTP ${result.status})`);
      return result;
    }
    const body = result.body || {};
    if (typeof body.gatewayKey === 'string' && body.gatewayKey !== '') {
      credential = {
        apiUrl,
        gatewayId,
        gatewayKey: body.gatewayKey,
        workspaceId: typeof body.workspaceId === 'string' ? body.workspaceId : null,
        workspaceLabel: typeof body.workspaceLabel === 'string' ? body.workspaceLabel : null,
        registeredAt: utcTimestamp(),
      };
      try {
        writeCredential(stateDir, credential);
      } catch (err) {
        log(`could not keep the gateway credential: ${err.message}`);
      }
    }
    log(`registered with workspace ${body.workspaceId || '(unnamed)'}`);
    return result;
  }

  // Answers the API call's result when the API could not be reached, so the
  // loop can back off; null otherwise.
  async function tick() {
    if (pairingToken) {
      const registration = await registerWithToken();
      if (registration.kind === 'unreachable') {
        report('reconnecting', registration.reason);
        return registration;
      }
    }
    const result = await api.heartbeat(apiUrl, {
      gatewayId,
      gatewayKey: credential && credential.gatewayKey,
      healthState: health || 'online',
      timeoutMs: requestTimeoutMs,
    });
    if (result.kind === 'ok') report('online');
    else if (result.kind === 'unreachable') report('reconnecting', result.reason);
    else if (NOT_KNOWN.has(result.status)) report('offline', `HTTP ${result.status}`);
    else report('degraded', `HTTP ${result.status}`);
    return result.kind === 'unreachable' ? result : null;
  }

  let failures = 0;
  for (;;) {
    let unreachable = null;
    try {
      unreachable = await tick();
    } catch (err) {
      log(`heartbeat failed: ${err.message}`);
    }
    failures = unreachable ? failures + 1 : 0;
    await sleep(
      unreachable
        ? retryDelay({ failures, heartbeatMs, retryAfterMs: unreachable.retryAfterMs })
        : heartbeatMs,
    );
  }
}

module.exports = { serve, handleStopSignals };
