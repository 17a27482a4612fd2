// The run's surroundings: an environment without the developer's own steering
// variables, a virtual display with a private session bus, and the other
// copies of the app that would make a new one leave at once.
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// A `ps` that lists only the processes of the caller's HOME (see the script).
const THIS_HOME_ONLY = fileURLToPath(new URL('../../support/this_home_only', import.meta.url));

// Variables of the developer's own session that would steer the app, its
// gateway or the toolkit away from this run's display, bus and folders; and
// a process list of the run's own home, so that the copy under test takes
// neither the developer's running copy nor another test's for its own. Give
// the run a HOME of its own.
export function cleanEnvironment() {
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (/^(KORVALENT_|DESKTOP_UPDATER_|WEBKIT_INSPECTOR_)/.test(name)) delete env[name];
  }
  for (const name of ['DOCKER_HOST', 'NO_AT_BRIDGE', 'AT_SPI_BUS_ADDRESS', 'SSL_CERT_FILE', 'GITHUB_REPOSITORY']) delete env[name];
  env.PATH = `${THIS_HOME_ONLY}:${env.PATH ?? '/usr/bin:/bin'}`;
  return env;
}

// Other running copies of the app under this home, of any build: the app
// leaves at once when it finds one.
export function otherCopies(ownPid, home) {
  return readdirSync('/proc').filter((entry) => {
    if (!/^\d+$/.test(entry) || Number(entry) === ownPid) return false;
    try {
      return (
        basename(readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0]) === 'korvalent-desktop' &&
        readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)
      );
    } catch {
      return false;
    }
  });
}

// Runs the driver `script` again inside a virtual display with a private
// session bus (for the accessibility tree and the menu-bar item), with
// `--in-virtual-display` added, and answers its exit status. The session's own
// chatter (bus activations, toolkit warnings) goes to session.log.
export function inVirtualDisplay(script, argv, artifacts) {
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS']) delete env[name];
  mkdirSync(artifacts, { recursive: true });
  const sessionLog = openSync(join(artifacts, 'session.log'), 'w');
  // xvfb-run -a starts its search at :99 for everyone; starting elsewhere keeps
  // parallel test runs from racing for the same display.
  const firstDisplay = String(100 + (process.pid % 800));
  const child = spawn(
    'xvfb-run',
    ['-a', '-n', firstDisplay, '-s', '-screen 0 1280x1024x24', 'dbus-run-session', '--', process.execPath,
      ...process.execArgv, script, ...argv, '--in-virtual-display'],
    { env, stdio: ['ignore', 'inherit', sessionLog], detached: true },
  );
  // The inner driver ends what it started when told to stop.
  const forward = () => process.kill(-child.pid, 'SIGTERM');
  process.on('SIGTERM', forward);
  process.on('SIGINT', forward);
  return new Promise((done) => child.on('exit', (code, signal) => done(signal ? 1 : code)));
}
