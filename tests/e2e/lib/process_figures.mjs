// What a running process holds, read from /proc: open descriptors, threads
// and proportional set size (PSS, shared pages split among their users).
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

function field(text, name) {
  const match = new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text);
  if (!match) throw new Error(`no ${name} line`);
  return Number(match[1]);
}

// { pid, name, descriptors, threads, pssKiB } of a running process; throws
// when it has ended meanwhile.
export function processFigures(pid) {
  return {
    pid,
    name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(),
    descriptors: readdirSync(`/proc/${pid}/fd`).length,
    threads: field(readFileSync(`/proc/${pid}/status`, 'utf8'), 'Threads'),
    pssKiB: field(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss'),
  };
}

// The pids of the direct children of `pid` (of all its threads).
export function childProcesses(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) => {
      try {
        return readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
      } catch {
        return []; // the thread ended meanwhile
      }
    });
  } catch {
    return [];
  }
}

// What the open descriptors of `pid` point at, counted by kind: "socket",
// "pipe", "anon_inode:[eventfd]", or the file's path.
export function descriptorKinds(pid) {
  const kinds = {};
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue; // closed meanwhile
    }
    const kind = target.replace(/^(socket|pipe):\[\d+\]$/, '$1');
    kinds[kind] = (kinds[kind] ?? 0) + 1;
  }
  return kinds;
}
