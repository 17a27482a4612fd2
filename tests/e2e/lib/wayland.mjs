// A Wayland session of the run's own: a headless Weston (no X server; as
// root, as CI runs; it offers no seat), pictures of its screen, and the
// windows it has as its protocol log tells them (title and app_id of each).
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

const run = promisify(execFile);
// CTest's SKIP_RETURN_CODE for this group.
export const SKIP_STATUS = 77;
const SOCKET = 'wayland-korvalent';
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 10_000;
const TOOL_TIMEOUT_MS = 20_000;

function exited(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) done();
    else child.once('exit', () => done());
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if (await Promise.race([exited(child).then(() => true), sleep(STOP_TIMEOUT_MS, false)])) return;
  child.kill('SIGKILL');
  await exited(child);
}

// Weston on a socket in a runtime folder of its own; answers { weston,
// display } (display: the socket's full path, for WAYLAND_DISPLAY) once the
// socket is there, or { why } when it cannot start.
async function startWeston(env, runtime, logPath) {
  const log = openSync(logPath, 'w');
  const weston = spawn(
    'weston',
    // Pixman draws the screen, so the screenshooter has pictures to take
    // (--debug lets it, and the protocol log, in).
    ['--backend=headless-backend.so', '--use-pixman', `--socket=${SOCKET}`, '--idle-time=0', '--debug'],
    { env: { ...env, XDG_RUNTIME_DIR: runtime }, stdio: ['ignore', log, log] },
  );
  const failed = new Promise((done) => weston.once('error', (error) => done(error.message)));
  const display = join(runtime, SOCKET);
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (existsSync(display)) return { weston, display };
    const why = await Promise.race([failed, exited(weston).then(() => `it ended (${weston.exitCode ?? weston.signalCode})`), sleep(100, null)]);
    if (why) return { why: `${why}; see ${logPath}` };
  }
  await stopChild(weston);
  return { why: `no socket within ${START_TIMEOUT_MS / 1000} s; see ${logPath}` };
}

// Runs the driver `script` again inside a headless Weston with a private
// session bus, with `--in-wayland-session` added and WAYLAND_DISPLAY set (no
// DISPLAY), and answers its exit status; SKIP_STATUS, with a line saying
// why, when Weston cannot start. weston.log and session.log (the bus's own
// chatter) go to the artifacts folder.
export async function inWaylandSession(script, argv, artifacts) {
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'XAUTHORITY', 'WAYLAND_DISPLAY', 'GDK_BACKEND', 'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS']) delete env[name];
  mkdirSync(artifacts, { recursive: true });
  const runtime = mkdtempSync(join(tmpdir(), 'korvalent-weston-'));
  const started = await startWeston(env, runtime, join(artifacts, 'weston.log'));
  if (!started.weston) {
    rmSync(runtime, { recursive: true, force: true });
    process.stdout.write(`# SKIP: Weston could not start a headless session: ${started.why}\n`);
    return SKIP_STATUS;
  }
  const sessionLog = openSync(join(artifacts, 'session.log'), 'w');
  const child = spawn(
    'dbus-run-session',
    ['--', process.execPath, ...process.execArgv, script, ...argv, '--in-wayland-session'],
    { env: { ...env, WAYLAND_DISPLAY: started.display }, stdio: ['ignore', 'inherit', sessionLog], detached: true },
  );
  // The inner driver ends what it started when told to stop.
  const forward = () => process.kill(-child.pid, 'SIGTERM');
  process.on('SIGTERM', forward);
  process.on('SIGINT', forward);
  const status = await new Promise((done) => child.on('exit', (code, signal) => done(signal ? 1 : code)));
  process.off('SIGTERM', forward);
  process.off('SIGINT', forward);
  await stopChild(started.weston);
  rmSync(runtime, { recursive: true, force: true });
  return status;
}

// Weston's protocol log from now on, written to `path` as it comes
// (weston-debug proto); stop it with stopRecording.
export function recordProtocol(path) {
  return spawn('weston-debug', ['proto'], { stdio: ['ignore', openSync(path, 'w'), 'ignore'] });
}

export const stopRecording = stopChild;

// The toplevel windows open now, by the protocol log at `path`: [{ client,
// title, appId }]. A window that hides is destroyed on Wayland, so open
// means shown.
export function toplevels(path) {
  const windows = new Map();
  const request = /client (\S+) rq (xdg_surface|xdg_toplevel)@(\d+)\.(\w+)\((.*)\)$/;
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const match = request.exec(line);
    if (!match) continue;
    const [, client, kind, id, method, args] = match;
    if (kind === 'xdg_surface') {
      const created = method === 'get_toplevel' && /new id xdg_toplevel@(\d+)/.exec(args);
      if (created) windows.set(`${client} ${created[1]}`, { client, title: null, appId: null });
      continue;
    }
    const key = `${client} ${id}`;
    const window = windows.get(key);
    if (!window) continue;
    if (method === 'destroy') windows.delete(key);
    else if (method === 'set_title') window.title = JSON.parse(args);
    else if (method === 'set_app_id') window.appId = JSON.parse(args);
  }
  return [...windows.values()];
}

// A picture of the whole screen (weston-screenshooter) saved as `path`.
export async function screenshot(path) {
  const folder = mkdtempSync(join(tmpdir(), 'korvalent-shot-'));
  try {
    await run('weston-screenshooter', [], { cwd: folder, timeout: TOOL_TIMEOUT_MS });
    const [picture] = readdirSync(folder).filter((name) => name.endsWith('.png'));
    if (!picture) throw new Error('weston-screenshooter saved no picture');
    copyFileSync(join(folder, picture), path);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// GTK's and GLib's CRITICAL lines in `text`, but for GDK's complaints that
// the compositor offers no seat: a headless Weston has none, so they are the
// test compositor's, not the app's.
export function criticals(text) {
  return text
    .split('\n')
    .filter((line) => /-CRITICAL \*\*/.test(line))
    .filter((line) => !/: gdk_seat_\w+: assertion 'GDK_IS_SEAT \(seat\)' failed$/.test(line));
}
