'use strict';

// One serving gateway per state directory, decided by the operating system.
//
// The serving gateway holds an exclusive flock on gateway.lock for its whole
// life. The kernel drops the lock when the process ends, however it ends, so
// a dead holder never blocks the next gateway and a pid reused by another
// program never counts. The file holds the holder's pid for the desktop
// shell, which tests the lock itself (a shared non-blocking flock) before it
// believes that pid. The file is never removed: a gateway waiting on one inode
// while another gateway locks a fresh file of the same name would make two.
//
// Node has no flock of its own, so util-linux's flock(1) takes the lock on
// our descriptor, handed to it as an extra stdio slot. A flock belongs to the
// open file description, not to the process that asked for it: the lock
// outlives the helper and stays ours for as long as this process keeps the
// descriptor open (it is close-on-exec, so our own children never hold it).

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const LOCK_FILE = 'gateway.lock';

// flock's exit status when another process holds the lock (its -E option),
// apart from its own error statuses.
const HELD_ELSEWHERE = 75;

class LockError extends Error {}

// The descriptor that holds the lock; kept open until the process ends.
let heldFd = null;

function openLockFile(lockPath) {
  const { O_RDWR, O_CREAT, O_NOFOLLOW, O_NONBLOCK } = fs.constants;
  let fd;
  try {
    // Never through a link, and never blocking on a FIFO planted at the name.
    fd = fs.openSync(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0o600);
  } catch (err) {
    const why = err.code === 'ELOOP' ? 'it is a symbolic link' : err.message;
    throw new LockError(`could not open ${lockPath}: ${why}`);
  }
  try {
    if (!fs.fstatSync(fd).isFile()) throw new LockError(`${lockPath} is not a regular file`);
    // A file made earlier by someone else's umask is narrowed to its owner.
    fs.fchmodSync(fd, 0o600);
  } catch (err) {
    fs.closeSync(fd);
    throw err instanceof LockError ? err : new LockError(`could not use ${lockPath}: ${err.message}`);
  }
  return fd;
}

// The pid the holder wrote, or null (the holder may be between taking the
// lock and writing it).
function readHolder(fd) {
  const buffer = Buffer.alloc(32);
  const length = fs.readSync(fd, buffer, 0, buffer.length, 0);
  const text = buffer.subarray(0, length).toString('latin1').trim();
  return /^[1-9]\d{0,9}$/.test(text) ? Number(text) : null;
}

function oneLine(text) {
  return String(text || '').trim().split(/\s*\n\s*/).filter(Boolean).join(' ');
}

// Takes the lock without waiting. Returns { acquired: true } or
// { acquired: false, holder } (the holder's pid, or null when unknown).
// Throws LockError when the lock cannot be tried at all.
function tryAcquire(stateDir) {
  const lockPath = path.join(stateDir, LOCK_FILE);
  const fd = openLockFile(lockPath);
  const result = spawnSync('flock', ['--exclusive', '--nonblock', '--conflict-exit-code', String(HELD_ELSEWHERE), '3'], {
    stdio: ['ignore', 'ignore', 'pipe', fd],
    encoding: 'utf8',
    timeout: 10_000,
  });
  if (result.status === HELD_ELSEWHERE) {
    let holder = null;
    try { holder = readHolder(fd); } catch { /* the pid is only for the message */ }
    fs.closeSync(fd);
    return { acquired: false, holder };
  }
  if (result.status !== 0) {
    fs.closeSync(fd);
    let why;
    if (result.error) {
      why = result.error.code === 'ENOENT' ? 'flock was not found on PATH (spawn flock ENOENT)' : result.error.message;
    } else {
      const how = result.status === null ? `signal ${result.signal}` : `exit status ${result.status}`;
      const output = oneLine(result.stderr);
      why = `flock failed with ${how}${output ? `: ${output}` : ''}`;
    }
    throw new LockError(`could not lock ${lockPath}: ${why}`);
  }
  try {
    fs.ftruncateSync(fd, 0);
    fs.writeSync(fd, `${process.pid}\n`, 0);
  } catch (err) {
    fs.closeSync(fd);
    throw new LockError(`could not record this gateway in ${lockPath}: ${err.message}`);
  }
  heldFd = fd;
  return { acquired: true };
}

module.exports = { LOCK_FILE, LockError, tryAcquire };
