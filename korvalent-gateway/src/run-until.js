'use strict';

// Runs a system command with its output captured and a hard deadline. At the
// deadline the command's whole process group is killed and the run counts as
// timed out, even when something it started still holds its output open.

const { spawn } = require('node:child_process');

// Resolves { status, signal, stdout, stderr, error, timedOut }; `deadline` is
// a Date.now() value.
function runUntil(command, args, deadline) {
  return new Promise((resolve) => {
    let stdout = '';
    let stderr = '';
    let timer = null;
    let settled = false;
    const finish = (outcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve({ status: null, signal: null, error: null, timedOut: false, ...outcome, stdout, stderr });
    };
    // A group of its own, so that the deadline reaches its children too.
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    child.stdout.setEncoding('utf8').on('data', (text) => { stdout += text; });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
    child.on('error', (error) => finish({ error }));
    child.on('close', (status, signal) => finish({ status, signal }));
    timer = setTimeout(() => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
      child.stdout.destroy();
      child.stderr.destroy();
      finish({ timedOut: true });
    }, Math.max(0, deadline - Date.now()));
  });
}

module.exports = { runUntil };
