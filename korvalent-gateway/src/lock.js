'use strict';

// One serving gateway per state directory.
//
// The shell starts a gateway and then installs a launchd login item with
// RunAtLoad, so launchd starts a second copy at once. Both share one state
// directory and one identity; only one may talk to the API and write
// checkpoints. The other waits as a standby and takes over when the holder's
// process is gone (for example when the shell's child is stopped, or crashes).

const fs = require('node:fs');
const path = require('node:path');
const { tempPathBeside } = require('./files');

const LOCK_FILE = 'gateway.lock';

function processAlive(pid) {
  if (!Number.isInteger(pid) || pid <= 0) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function readHolder(lockPath) {
  try {
    const text = fs.readFileSync(lockPath, 'utf8').trim();
    return /^\d+$/.test(text) ? Number(text) : null;
  } catch {
    return null;
  }
}

// Creates the lock file with our pid in one step: a complete temporary file is
// hard-linked to the lock name, which fails if the name already exists.
function createLock(lockPath) {
  const tmp = tempPathBeside(lockPath);
  fs.writeFileSync(tmp, String(process.pid), { flag: 'wx', mode: 0o644 });
  try {
    fs.linkSync(tmp, lockPath);
    return true;
  } catch (err) {
    if (err.code === 'EEXIST') return false;
    if (err.code === 'EPERM' || err.code === 'ENOTSUP' || err.code === 'EXDEV') {
      // File systems without hard links: exclusive create instead.
      try {
        fs.writeFileSync(lockPath, String(process.pid), { flag: 'wx', mode: 0o644 });
        return true;
      } catch (inner) {
        if (inner.code === 'EEXIST') return false;
        throw inner;
      }
    }
    throw err;
  } finally {
    try { fs.unlinkSync(tmp); } catch { /* gone already */ }
  }
}

// Returns { acquired: true } or { acquired: false, holder: pid }.
function tryAcquire(stateDir) {
  const lockPath = path.join(stateDir, LOCK_FILE);
  for (let attempt = 0; attempt < 3; attempt += 1) {
    if (createLock(lockPath)) return { acquired: true };
    const holder = readHolder(lockPath);
    if (holder === process.pid) return { acquired: true };
    if (holder !== null && processAlive(holder)) return { acquired: false, holder };
    // Stale (holder gone, or unreadable leftovers): clear it and try again.
    try { fs.unlinkSync(lockPath); } catch { /* someone else cleared it */ }
  }
  return { acquired: false, holder: readHolder(lockPath) };
}

function release(stateDir) {
  const lockPath = path.join(stateDir, LOCK_FILE);
  if (readHolder(lockPath) === process.pid) {
    try { fs.unlinkSync(lockPath); } catch { /* nothing to release */ }
  }
}

module.exports = { LOCK_FILE, tryAcquire, release, processAlive };
