'use strict';

// Small file helpers. Every file the gateway owns is replaced whole: the new
// content goes to a temporary file beside the target, which is then renamed
// over it, so a reader (the desktop shell) never sees half a file.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

function tempPathBeside(target) {
  const dir = path.dirname(target);
  const base = path.basename(target);
  return path.join(dir, `.${base}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`);
}

// Writes `text` to `target` atomically. `mode` applies to the new file (the
// process umask may only narrow it further).
function writeFileAtomic(target, text, mode = 0o644) {
  const tmp = tempPathBeside(target);
  let fd;
  try {
    fd = fs.openSync(tmp, 'wx', mode);
    fs.writeFileSync(fd, text, 'utf8');
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    fs.renameSync(tmp, target);
  } catch (err) {
    if (fd !== undefined) {
      try { fs.closeSync(fd); } catch { /* already failing */ }
    }
    try { fs.unlinkSync(tmp); } catch { /* may not exist */ }
    throw err;
  }
}

function processAlive(pid) {
  // Only a positive process id names one process (0 and -1 name groups).
  if (!Number.isInteger(pid) || pid <= 0 || pid > 2 ** 31 - 1) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

// Removes temporary files that a process killed mid-write left behind
// (their writer, named in the file name, no longer runs).
function removeStaleTempFiles(dir) {
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names) {
    const m = /^\..+\.(\d+)\.[0-9a-f]{8}\.tmp$/.exec(name);
    if (m && Number(m[1]) !== process.pid && !processAlive(Number(m[1]))) {
      try { fs.unlinkSync(path.join(dir, name)); } catch { /* gone already */ }
    }
  }
}

function writeJsonAtomic(target, value, mode) {
  writeFileAtomic(target, JSON.stringify(value, null, 2) + '\n', mode);
}

// State files are a few hundred bytes; a larger one is damaged.
const MAX_STATE_FILE_BYTES = 256 * 1024;

// Reads a JSON object; anything missing, unreadable, not a plain file, larger
// than the limit, or not an object reads as null, like the shell's own
// readers. Never through a link, and never blocking on a FIFO.
function readJsonObject(file) {
  const { O_RDONLY, O_NOFOLLOW, O_NONBLOCK } = fs.constants;
  let text;
  let fd;
  try {
    fd = fs.openSync(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    const stat = fs.fstatSync(fd);
    if (!stat.isFile() || stat.size > MAX_STATE_FILE_BYTES) return null;
    text = fs.readFileSync(fd, 'utf8');
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function ensurePrivateDir(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
}

module.exports = {
  writeFileAtomic,
  writeJsonAtomic,
  readJsonObject,
  ensurePrivateDir,
  tempPathBeside,
  removeStaleTempFiles,
};
