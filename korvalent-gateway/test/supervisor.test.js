'use strict';

// Install-supervisor mode of the built gateway as on macOS (a preload says
// so), with a fake `launchctl` first on PATH (the real one exists only on
// macOS).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ENTRY, tempDir, recordingCommand, runGateway: runAnywhere } = require('./helpers');

const AS_MACOS = ['--require', path.join(__dirname, 'as-macos.js')];
const runGateway = (env, options = {}) => runAnywhere(env, { ...options, nodeOptions: AS_MACOS });

const UID = process.getuid();
const DEFAULT_LABEL = 'ai.korvalent.agent-computer';

// A fake launchctl that records its calls, fails `bootstrap` when
// FAKE_LAUNCHCTL_FAIL is set and hangs, holding its output open through a
// child, when FAKE_LAUNCHCTL_HANG is set.
function fakeLaunchctl(t) {
  return recordingCommand(t, 'launchctl', [
    'if [ -n "$FAKE_LAUNCHCTL_HANG" ]; then sleep 120; fi',
    'if [ "$1" = bootout ]; then echo "Boot-out failed: 3: No such process" >&2; exit 3; fi',
    'if [ -n "$FAKE_LAUNCHCTL_FAIL" ] && [ "$1" = bootstrap ]; then',
    '  echo "Bootstrap failed: 5: Input/output error" >&2',
    '  echo "Try re-running the command as root for richer errors." >&2',
    '  exit 5',
    'fi',
    'exit 0',
  ]);
}

function setup(t) {
  const home = tempDir(t, 'gw-home-');
  const stateDir = path.join(home, 'Library', 'Application Support', 'Korvalent', 'gateway');
  const launchctl = fakeLaunchctl(t);
  const env = {
    HOME: home,
    PATH: `${launchctl.bin}:${process.env.PATH}`,
    KORVALENT_GATEWAY_INSTALL_SUPERVISOR: '1',
    KORVALENT_GATEWAY_STATE_DIR: stateDir,
    KORVALENT_GATEWAY_API_URL: 'https://app.korvalent.example/api',
    KORVALENT_GATEWAY_DESKTOP_MANAGED: '1',
  };
  return { home, stateDir, launchctl, env };
}

const unescapeXml = (s) =>
  s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');

// The few plist shapes the gateway writes, read back into a plain object.
function readPlist(file) {
  const xml = fs.readFileSync(file, 'utf8');
  assert.match(xml, /^<\?xml version="1\.0" encoding="UTF-8"\?>\n<!DOCTYPE plist /);
  const body = /<plist version="1\.0">\s*<dict>([\s\S]*)<\/dict>\s*<\/plist>\s*$/.exec(xml);
  assert.ok(body, 'one top-level dict');
  const out = {};
  const item = /<key>([^<]*)<\/key>\s*(<string>([^<]*)<\/string>|<true\/>|<false\/>|<array>([\s\S]*?)<\/array>|<dict>([\s\S]*?)<\/dict>)/g;
  for (const m of body[1].matchAll(item)) {
    const key = unescapeXml(m[1]);
    if (m[3] !== undefined) out[key] = unescapeXml(m[3]);
    else if (m[2] === '<true/>') out[key] = true;
    else if (m[2] === '<false/>') out[key] = false;
    else if (m[4] !== undefined) out[key] = [...m[4].matchAll(/<string>([^<]*)<\/string>/g)].map((s) => unescapeXml(s[1]));
    else {
      out[key] = {};
      for (const e of m[5].matchAll(/<key>([^<]*)<\/key>\s*<string>([^<]*)<\/string>/g)) {
        out[key][unescapeXml(e[1])] = unescapeXml(e[2]);
      }
    }
  }
  return { xml, plist: out };
}

test('installs the login item and loads it with launchctl bootstrap', async (t) => {
  const { home, stateDir, launchctl, env } = setup(t);
  const token = 'kpt_secret_token_that_must_not_be_written';
  const result = await runGateway({ ...env, KORVALENT_GATEWAY_PAIRING_TOKEN: token });

  assert.equal(result.code, 0, result.stderr);
  const plistPath = path.join(home, 'Library', 'LaunchAgents', `${DEFAULT_LABEL}.plist`);
  assert.equal(result.stdout, `Automatic restart installed (${DEFAULT_LABEL} at ${plistPath}).\n`, 'one summary line');

  const { xml, plist } = readPlist(plistPath);
  assert.deepEqual(plist, {
    Label: DEFAULT_LABEL,
    ProgramArguments: [process.execPath, ENTRY],
    EnvironmentVariables: {
      KORVALENT_GATEWAY_STATE_DIR: stateDir,
      KORVALENT_GATEWAY_API_URL: 'https://app.korvalent.example/api',
      KORVALENT_GATEWAY_DESKTOP_MANAGED: '1',
    },
    RunAtLoad: true,
    KeepAlive: true,
    ProcessType: 'Background',
  });
  assert.ok(!xml.includes(token), 'the pairing token stays out of the plist');
  assert.ok(!xml.includes('PAIRING_TOKEN'));

  assert.deepEqual(launchctl.calls(), [
    ['bootout', `gui/${UID}/${DEFAULT_LABEL}`],
    ['bootstrap', `gui/${UID}`, plistPath],
  ]);
  // Install mode neither serves nor touches the state directory.
  assert.equal(fs.existsSync(stateDir), false);
});

test('the label comes from KORVALENT_LAUNCHD_LABEL, trimmed, with the default for blank', async (t) => {
  for (const [value, label] of [
    ['  com.example.korvalent-test  ', 'com.example.korvalent-test'],
    ['   ', DEFAULT_LABEL],
    ['', DEFAULT_LABEL],
  ]) {
    const { home, launchctl, env } = setup(t);
    const result = await runGateway({ ...env, KORVALENT_LAUNCHD_LABEL: value });
    assert.equal(result.code, 0, result.stderr);
    const plistPath = path.join(home, 'Library', 'LaunchAgents', `${label}.plist`);
    assert.equal(readPlist(plistPath).plist.Label, label);
    assert.deepEqual(launchctl.calls().at(-1), ['bootstrap', `gui/${UID}`, plistPath]);
  }
});

test('values are escaped for XML', async (t) => {
  const { home, env } = setup(t);
  const stateDir = path.join(home, `Tom & Jerry's <"Macs">`, 'gateway');
  const apiUrl = 'http://127.0.0.1:8787/api?x=1&y=<2>';
  // Query strings are refused as an API base; keep the escaping test to the path.
  const result = await runGateway({ ...env, KORVALENT_GATEWAY_STATE_DIR: stateDir, KORVALENT_GATEWAY_API_URL: apiUrl });
  assert.notEqual(result.code, 0);

  const ok = await runGateway({ ...env, KORVALENT_GATEWAY_STATE_DIR: stateDir });
  assert.equal(ok.code, 0, ok.stderr);
  const { xml, plist } = readPlist(path.join(home, 'Library', 'LaunchAgents', `${DEFAULT_LABEL}.plist`));
  assert.equal(plist.EnvironmentVariables.KORVALENT_GATEWAY_STATE_DIR, stateDir);
  assert.ok(xml.includes('Tom &amp; Jerry&apos;s &lt;&quot;Macs&quot;&gt;'));
});

test('launchctl missing: non-zero exit with the reason on one line', async (t) => {
  const { home, env } = setup(t);
  const emptyBin = tempDir(t, 'gw-nobin-');
  const result = await runGateway({ ...env, PATH: emptyBin });
  assert.notEqual(result.code, 0);
  assert.equal(result.stdout, '');
  assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
  assert.match(result.stderr, /launchctl was not found on PATH \(spawn launchctl ENOENT\)/);
  // The property list itself was written.
  assert.ok(fs.existsSync(path.join(home, 'Library', 'LaunchAgents', `${DEFAULT_LABEL}.plist`)));
});

test('launchctl failing: non-zero exit with its message on one line', async (t) => {
  const { env, launchctl } = setup(t);
  const result = await runGateway({ ...env, FAKE_LAUNCHCTL_FAIL: '1' });
  assert.notEqual(result.code, 0);
  assert.equal(result.stdout, '');
  assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
  assert.match(result.stderr, /launchctl bootstrap failed with exit status 5: Bootstrap failed: 5: Input\/output error Try re-running/);
  assert.equal(launchctl.calls().at(-1)[0], 'bootstrap');
});

test("a launchctl that hangs: the install still ends within the shell's 25 seconds", { timeout: 60_000 }, async (t) => {
  const { env, launchctl } = setup(t);
  const started = Date.now();
  const result = await runGateway({ ...env, FAKE_LAUNCHCTL_HANG: '1' });
  const took = Date.now() - started;
  assert.ok(took < 25_000, `took ${took} ms`);
  assert.equal(result.code, 1);
  assert.equal(result.stderr, `Could not load the login item ${DEFAULT_LABEL}: launchctl bootstrap did not finish in time\n`);
  assert.deepEqual(launchctl.calls().map((c) => c[0]), ['bootout', 'bootstrap'], 'the unload did not eat the load\'s time');
});

test('refuses without HOME, without a state directory, or with a path-like label', async (t) => {
  const { env, launchctl } = setup(t);
  const cases = [
    [{ HOME: undefined }, /Could not resolve this user's home directory\./],
    [{ HOME: '  ' }, /Could not resolve this user's home directory\./],
    [{ KORVALENT_GATEWAY_STATE_DIR: undefined }, /KORVALENT_GATEWAY_STATE_DIR is required/],
    [{ KORVALENT_GATEWAY_API_URL: undefined }, /KORVALENT_GATEWAY_API_URL is required/],
    [{ KORVALENT_LAUNCHD_LABEL: '../../evil' }, /KORVALENT_LAUNCHD_LABEL may hold only/],
  ];
  for (const [change, reason] of cases) {
    const result = await runGateway({ ...env, ...change });
    assert.notEqual(result.code, 0, JSON.stringify(change));
    assert.match(result.stderr, reason);
    assert.equal(result.stderr.trim().split('\n').length, 1);
    assert.equal(result.stdout, '');
  }
  assert.deepEqual(launchctl.calls(), [], 'launchctl never ran');
});

test('the built file runs on its own, away from node_modules', async (t) => {
  const bundle = fs.readFileSync(ENTRY, 'utf8');
  const required = [...bundle.matchAll(/\brequire\(["']([^"']+)["']\)/g)].map((m) => m[1]);
  assert.ok(required.length > 0);
  for (const name of required) assert.match(name, /^node:/, `only Node built-ins are required (${name})`);

  const shipped = path.join(tempDir(t, 'gw-shipped-'), 'gateway', 'dist', 'index.js');
  fs.mkdirSync(path.dirname(shipped), { recursive: true });
  fs.copyFileSync(ENTRY, shipped);
  const { home, env } = setup(t);
  const result = await runGateway(env, { entry: shipped });
  assert.equal(result.code, 0, result.stderr);
  const { plist } = readPlist(path.join(home, 'Library', 'LaunchAgents', `${DEFAULT_LABEL}.plist`));
  assert.deepEqual(plist.ProgramArguments, [process.execPath, shipped]);
});
