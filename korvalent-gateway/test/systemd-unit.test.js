'use strict';

// Install-supervisor mode of the built gateway on Linux: a systemd user
// service. The unit file is checked by systemd's own `systemd-analyze
// verify`, the calls by a recording `systemctl` first on PATH; where this
// machine can run a user service manager, the unit is started for real.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { ENTRY, tempDir, waitFor, lockHeld, recordingCommand, runGateway } = require('./helpers');

const DEFAULT_LABEL = 'ai.korvalent.agent-computer';
const FLOCK = spawnSync('sh', ['-c', 'command -v flock']).stdout.toString().trim();

// A fake systemctl that records its calls. FAKE_SYSTEMCTL_FAIL names a verb
// that fails as systemctl does without a user service manager;
// FAKE_SYSTEMCTL_HANG one that hangs, holding its output open through a
// child.
function fakeSystemctl(t) {
  return recordingCommand(t, 'systemctl', [
    'if [ "$2" = "$FAKE_SYSTEMCTL_HANG" ]; then sleep 120; fi',
    'if [ "$2" = "$FAKE_SYSTEMCTL_FAIL" ]; then',
    '  echo "Failed to connect to bus: No medium found" >&2',
    '  exit 1',
    'fi',
    'exit 0',
  ]);
}

function setup(t, { stateDirName = 'gateway' } = {}) {
  const home = tempDir(t, 'gw-home-');
  const stateDir = path.join(home, '.local', 'share', 'com.korvalent.desktop', stateDirName);
  const systemctl = fakeSystemctl(t);
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: undefined,
    PATH: `${systemctl.bin}:${process.env.PATH}`,
    KORVALENT_GATEWAY_INSTALL_SUPERVISOR: '1',
    KORVALENT_GATEWAY_STATE_DIR: stateDir,
    KORVALENT_GATEWAY_API_URL: 'https://app.korvalent.example/api',
    KORVALENT_GATEWAY_DESKTOP_MANAGED: '1',
  };
  const unitPath = (label = DEFAULT_LABEL, configHome = path.join(home, '.config')) =>
    path.join(configHome, 'systemd', 'user', `${label}.service`);
  return { home, stateDir, systemctl, env, unitPath };
}

// systemd's own reading of the unit: no error and no warning.
function verify(t, unitPath) {
  const runtime = tempDir(t, 'gw-runtime-');
  fs.chmodSync(runtime, 0o700);
  const result = spawnSync('systemd-analyze', ['--user', 'verify', unitPath], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtime },
    encoding: 'utf8',
  });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, '', 'systemd-analyze has nothing to say about it');
}

// The unit's settings as [key, words] pairs per section, the words unquoted
// the way systemd reads them ("%%" a "%", "$$" a "$" in command lines).
function readUnit(file) {
  const sections = {};
  let current;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const header = /^\[(\w+)\]$/.exec(line);
    if (header) {
      current = sections[header[1]] = [];
      continue;
    }
    const eq = line.indexOf('=');
    const key = line.slice(0, eq);
    // A command line may begin with a prefix ("-": its failure is ignored).
    const words = [...line.slice(eq + 1).matchAll(/(-?)"((?:[^"\\]|\\.)*)"|(\S+)/g)].map((m) =>
      m[2] === undefined ? m[3] : m[1] + m[2].replace(/\\(.)/g, '$1').replace(/%%/g, '%').replace(/\$\$/g, '$'));
    current.push([key, words]);
  }
  return sections;
}

test('installs a systemd user service, enables it and starts it without waiting', async (t) => {
  const { home, stateDir, systemctl, env, unitPath } = setup(t);
  const token = 'kpt_secret_token_that_must_not_be_written';
  const result = await runGateway({ ...env, KORVALENT_GATEWAY_PAIRING_TOKEN: token });

  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, `Automatic restart installed (${DEFAULT_LABEL}.service at ${unitPath()}).\n`);
  verify(t, unitPath());
  assert.deepEqual(readUnit(unitPath()), {
    Unit: [['Description', ['Korvalent', 'agent', 'gateway']]],
    Service: [
      ['Type', ['simple']],
      ['ExecStartPre', ['-' + FLOCK, '--shared', path.join(stateDir, 'gateway.lock'), 'true']],
      ['ExecStart', [process.execPath, ENTRY]],
      ['Environment', [`KORVALENT_GATEWAY_STATE_DIR=${stateDir}`]],
      ['Environment', ['KORVALENT_GATEWAY_API_URL=https://app.korvalent.example/api']],
      ['Environment', ['KORVALENT_GATEWAY_DESKTOP_MANAGED=1']],
      ['Restart', ['always']],
      ['RestartSec', ['10']],
      ['TimeoutStartSec', ['infinity']],
    ],
    Install: [['WantedBy', ['default.target']]],
  });
  assert.ok(!fs.readFileSync(unitPath(), 'utf8').includes(token), 'the pairing token stays out of the unit');
  assert.deepEqual(systemctl.calls(), [
    ['--user', 'daemon-reload'],
    ['--user', 'enable', `${DEFAULT_LABEL}.service`],
    ['--user', 'restart', '--no-block', `${DEFAULT_LABEL}.service`],
  ]);
  assert.equal(fs.existsSync(stateDir), false, 'install mode does not touch the state directory');
  assert.equal(fs.existsSync(path.join(home, 'Library')), false, 'no launchd property list on Linux');
});

test('the unit goes under XDG_CONFIG_HOME, named from the label, whatever the paths hold', async (t) => {
  const { home, env, systemctl, unitPath } = setup(t);
  const configHome = path.join(home, 'my config');
  const odd = path.join(home, 'Tom "T" O\'Neil\\ 100% $HOME');
  const entry = path.join(odd, 'gateway', 'dist', 'index.js');
  fs.mkdirSync(path.dirname(entry), { recursive: true });
  fs.copyFileSync(ENTRY, entry);
  const cases = [
    [{ XDG_CONFIG_HOME: configHome, KORVALENT_LAUNCHD_LABEL: '  com.example.test ' }, unitPath('com.example.test', configHome)],
    [{ XDG_CONFIG_HOME: 'relative/config' }, unitPath()],
    [{ XDG_CONFIG_HOME: '', KORVALENT_GATEWAY_STATE_DIR: path.join(odd, 'state') }, unitPath()],
  ];
  for (const [change, expected] of cases) {
    const result = await runGateway({ ...env, ...change }, { entry });
    assert.equal(result.code, 0, result.stderr);
    assert.match(result.stdout, new RegExp(`at ${expected.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\)\\.\\n$`));
    verify(t, expected);
    const service = Object.fromEntries(readUnit(expected).Service.filter(([key]) => key !== 'Environment'));
    assert.deepEqual(service.ExecStart, [process.execPath, entry]);
    const stateDir = change.KORVALENT_GATEWAY_STATE_DIR || env.KORVALENT_GATEWAY_STATE_DIR;
    assert.equal(service.ExecStartPre[2], path.join(stateDir, 'gateway.lock'));
    assert.equal(systemctl.calls().at(-1).at(-1), path.basename(expected));
  }
});

test('no user service manager, or no systemctl: exit 1 with the reason on one line', async (t) => {
  const { env, unitPath } = setup(t);
  const flockOnly = tempDir(t, 'gw-flock-only-');
  fs.symlinkSync(FLOCK, path.join(flockOnly, 'flock'));
  const cases = [
    [{ FAKE_SYSTEMCTL_FAIL: 'daemon-reload' },
      /^Could not load the login item ai\.korvalent\.agent-computer\.service: the user service manager did not answer: systemctl --user daemon-reload failed with exit status 1: Failed to connect to bus: No medium found\n$/],
    [{ FAKE_SYSTEMCTL_FAIL: 'enable' },
      /^Could not load the login item ai\.korvalent\.agent-computer\.service: systemctl --user enable failed with exit status 1: Failed to connect to bus: No medium found\n$/],
    [{ PATH: flockOnly }, /: systemctl was not found on PATH \(spawn systemctl ENOENT\)\n$/],
  ];
  // This machine's own systemctl, where no user service manager answers it.
  const real = spawnSync('systemctl', ['--user', 'is-system-running'], { env: { ...process.env, XDG_RUNTIME_DIR: '' } });
  if (!real.error && real.status !== 0) {
    cases.push([{ PATH: process.env.PATH, XDG_RUNTIME_DIR: undefined, DBUS_SESSION_BUS_ADDRESS: undefined },
      /: the user service manager did not answer: systemctl --user daemon-reload failed with exit status \d+: .+\n$/]);
  }
  for (const [change, reason] of cases) {
    const result = await runGateway({ ...env, ...change });
    assert.equal(result.code, 1, JSON.stringify(change));
    assert.equal(result.stdout, '');
    assert.match(result.stderr, reason);
    assert.ok(fs.existsSync(unitPath()), 'the unit itself was written');
  }
});

test("a systemctl that hangs: the install still ends within the shell's 25 seconds", { timeout: 60_000 }, async (t) => {
  const { env, systemctl } = setup(t);
  const started = Date.now();
  const result = await runGateway({ ...env, FAKE_SYSTEMCTL_HANG: 'daemon-reload' });
  const took = Date.now() - started;
  assert.ok(took < 25_000, `took ${took} ms`);
  assert.equal(result.code, 1);
  assert.match(result.stderr, /: the user service manager did not answer: systemctl --user daemon-reload did not finish in time\n$/);
  assert.deepEqual(systemctl.calls(), [['--user', 'daemon-reload']]);
});

// A user service manager of the test's own, or the reason there cannot be one.
async function startUserManager(t, root) {
  const runtime = path.join(root, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, HOME: root, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: path.join(root, 'config') };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const binary = ['/lib/systemd/systemd', '/usr/lib/systemd/systemd'].find((p) => fs.existsSync(p));
  if (!binary) return { skip: 'systemd is not installed' };
  const manager = spawn(binary, ['--user'], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) => manager.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    if (manager.exitCode === null && manager.signalCode === null) {
      manager.kill('SIGTERM');
      await exited;
    }
  });
  const up = await Promise.race([
    exited.then(({ code, signal }) => ({ skip: `systemd --user cannot run on this machine (it ended with ${signal || `exit status ${code}`}; this system was not booted with systemd)` })),
    waitFor('the user service manager', () => {
      const answer = spawnSync('systemctl', ['--user', 'is-system-running'], { env, encoding: 'utf8' });
      return ['running', 'degraded'].includes(answer.stdout.trim());
    }, { timeoutMs: 15_000 }).then(() => ({ env }), (err) => ({ skip: `systemd --user did not answer: ${err.message}` })),
  ]);
  return up;
}

test('under a real user service manager the unit serves, and comes back when its gateway dies', { timeout: 120_000 }, async (t) => {
  const root = tempDir(t, 'gw-user-manager-');
  const manager = await startUserManager(t, root);
  if (manager.skip) {
    t.skip(manager.skip);
    return;
  }
  const stateDir = path.join(root, 'state');
  const result = await runGateway({
    ...manager.env,
    KORVALENT_GATEWAY_INSTALL_SUPERVISOR: '1',
    KORVALENT_GATEWAY_STATE_DIR: stateDir,
    KORVALENT_GATEWAY_API_URL: 'http://127.0.0.1:1/api',
  });
  assert.equal(result.code, 0, result.stderr);
  const holder = () => {
    if (!fs.existsSync(path.join(stateDir, 'gateway.lock')) || !lockHeld(stateDir)) return null;
    return Number(fs.readFileSync(path.join(stateDir, 'gateway.lock'), 'utf8'));
  };
  const first = await waitFor('the unit\'s gateway to serve', holder, { timeoutMs: 30_000 });
  process.kill(first, 'SIGKILL');
  const second = await waitFor('the unit to start it again', () => { const pid = holder(); return pid !== first && pid; }, { timeoutMs: 60_000 });
  assert.notEqual(second, first);
  spawnSync('systemctl', ['--user', 'disable', '--now', `${DEFAULT_LABEL}.service`], { env: manager.env });
  assert.equal(lockHeld(stateDir), false, 'stopped with the unit');
});
