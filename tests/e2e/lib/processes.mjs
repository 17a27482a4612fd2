// The processes of a run: the devserver, the app, and the gateway the app
// starts. Each is ended by its own id, and the gateway only when its pid file
// still names a gateway.
import { spawn } from 'node:child_process';
import { createWriteStream, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const REPO = fileURLToPath(new URL('../../..', import.meta.url));
export const DEVSERVER = join(REPO, 'devserver', 'server.js');
export const GATEWAY_ENTRY = join(REPO, 'korvalent-gateway', 'dist', 'index.js');
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 10_000;

// A child's exit as one promise, whenever it is asked for.
function track(child) {
  child.ended = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve(signal ? `signal: ${signal}` : `exit status: ${code}`));
  });
  return child;
}

export function running(child) {
  return child && child.exitCode === null && child.signalCode === null;
}

// Ends `child` with SIGTERM (SIGKILL after a while); answers how it ended and
// whether SIGTERM was enough.
export async function stop(child) {
  if (!running(child)) return { ended: await child.ended, graceful: true };
  child.kill('SIGTERM');
  const ended = await Promise.race([child.ended, sleep(STOP_TIMEOUT_MS, null)]);
  if (ended) return { ended, graceful: true };
  child.kill('SIGKILL');
  return { ended: await child.ended, graceful: false };
}

// A loopback port nobody listens on right now.
export async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// `node devserver/server.js --port 0` with its output in `logPath` (added to
// what is there with `append`); resolves once it has said where it listens.
export async function startDevServer(logPath, { port = 0, dataFile = null, append = false } = {}) {
  const args = [DEVSERVER, '--port', String(port), ...(dataFile ? ['--data', dataFile] : [])];
  const child = track(spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] }));
  const log = createWriteStream(logPath, { flags: append ? 'a' : 'w' });
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  const url = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`the devserver did not start within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /devserver listening on (http:\/\/\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.ended.then((how) => {
      clearTimeout(timer);
      reject(new Error(`the devserver ended before listening (${how}); see ${logPath}`));
    });
  });
  return { child, url };
}

// A pairing token from the devserver's own pairing page, as the browser would get it.
export async function pairingToken(origin) {
  const callback = 'http://127.0.0.1:9/desktop-pair/callback';
  const answer = await fetch(`${origin}/desktop/pair`, {
    method: 'POST',
    redirect: 'manual',
    body: new URLSearchParams({ callback, state: 'e2e', name: 'e2e', decision: 'approve' }),
  });
  const token = new URL(answer.headers.get('location')).searchParams.get('pairing_token');
  if (!token) throw new Error(`the devserver gave no pairing token (${answer.status})`);
  return token;
}

// The app with its standard output and error in `logPath` (or on this
// terminal when logPath is null).
export function startApp(appPath, env, logPath) {
  if (!logPath) return track(spawn(appPath, [], { env, stdio: 'inherit' }));
  const child = track(spawn(appPath, [], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
  const log = createWriteStream(logPath);
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  return child;
}

// Zombies count as ended: nothing is left of them to stop.
export function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

function environment(pid) {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  } catch {
    return [];
  }
}

// The pid `gateway.pid` in the app's state folder holds; null without one.
export function recordedGatewayPid(appStateDir) {
  try {
    return Number.parseInt(readFileSync(join(appStateDir, 'gateway.pid'), 'utf8').trim(), 10);
  } catch {
    return null;
  }
}

// The gateway `gateway.pid` names, while it runs; null otherwise.
export function recordedGateway(appStateDir) {
  const pid = recordedGatewayPid(appStateDir);
  return pid > 0 && alive(pid) ? pid : null;
}

// Ends the gateway named by `gateway.pid` in the app's state folder, if it
// still runs; answers what it did, for the log.
export async function stopGateway(appStateDir) {
  const ours = `KORVALENT_GATEWAY_STATE_DIR=${join(appStateDir, 'gateway')}`;
  const pid = recordedGatewayPid(appStateDir);
  if (pid === null) return 'no gateway.pid';
  // A recycled pid belongs to someone else: only this run's gateway is ended.
  if (!(pid > 0) || !alive(pid) || !environment(pid).includes(ours)) return `gateway ${pid} not running`;
  process.kill(pid, 'SIGTERM');
  const deadline = Date.now() + STOP_TIMEOUT_MS;
  while (alive(pid) && Date.now() < deadline) await sleep(100);
  if (!alive(pid)) return `gateway ${pid} ended`;
  process.kill(pid, 'SIGKILL');
  return `gateway ${pid} killed after ignoring SIGTERM`;
}

// Ends a run's gateway, app and devserver (each when there is one); answers a
// summary for the log and how the app ended ({ ended, graceful }, or null).
export async function stopRun({ appStateDir, desktop, devserver }) {
  const ends = [await stopGateway(appStateDir)];
  let app = null;
  if (desktop) {
    app = await stop(desktop);
    ends.push(`app ${app.ended}${app.graceful ? '' : ' (needed SIGKILL)'}`);
  }
  if (devserver) await stop(devserver.child);
  return { summary: ends.join('; '), app };
}
