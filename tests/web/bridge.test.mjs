// The desktop bridge in real Chromium: src/window/bridge.js filled
// the way request_window fills it, run as an init script before the page.
//
// Chosen convention, tested below: a bridge method whose command takes no
// argument object calls the shell's invoke with the command name alone
// (arguments.length === 1, no second argument); the shell's invoke treats a
// missing argument object as {}. Methods with a parameter pass { key: value }.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './lib/browser.mjs';
import { fillBridge, readBridgeTemplate, escapeForJsString, PLATFORM_TOKEN } from './lib/bridge.mjs';
import { addFakeShell, fakeShell } from './lib/fake-shell.mjs';
import { serveProjectPages, BLANK_URL } from './lib/pages.mjs';

// Method, parameter key (null: none), command, answer outside the desktop app.
const METHODS = [
  ['openExternal', 'target', 'open_external', { value: false }],
  ['markShellReady', null, 'desktop_window_ready', { value: false }],
  ['hideWindow', null, 'desktop_window_hide', { value: false }],
  ['getWindowState', null, 'desktop_window_state', { value: { maximized: false } }],
  ['minimizeWindow', null, 'desktop_window_minimize', { value: false }],
  ['toggleMaximizeWindow', null, 'desktop_window_toggle_maximize', { value: { maximized: false } }],
  ['closeWindow', null, 'desktop_window_close', { value: false }],
  ['startWindowDrag', null, 'desktop_window_start_drag', { value: false }],
  ['openPermissionSettings', 'permission', 'open_permission_settings',
    { error: 'Permission settings are only available in the Korvalent desktop app.' }],
  ['openaiCodexOauthLogin', null, 'openai_codex_oauth_login',
    { error: 'OpenAI provider linking is only available in the Korvalent desktop app.' }],
  ['checkAppUpdate', null, 'desktop_app_update_check', { value: null }],
  ['installAppUpdate', null, 'desktop_app_update_install',
    { error: 'App updates are only available in the Korvalent desktop app.' }],
  ['getGatewayStatus', null, 'desktop_gateway_status', { value: null }],
  ['pairAndStartGateway', 'request', 'desktop_gateway_pair_and_start',
    { error: 'Rorez Iruzadar pairing is only available in the Korvalent desktop app.' }],
];
const METHOD_NAMES = METHODS.map(([m]) => m);
const ARGUMENT_FOR = {
  target: 'https://korvalent.example/docs?a=1&b="2"',
  permission: 'screen-recording',
  request: {
    apiBaseUrl: 'https://api.korvalent.example',
    pairingToken: 'tok-123',
    workspace: { id: 'w1', name: 'Ünïcode “workspace”' },
    everPaired: false,
  },
};

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

// A fresh page on an ordinary blank document. `before` are init scripts (functions
// or source text) that run before the bridge; the bridge runs unless bridge: false.
async function openPage(t, { shell = false, before: early = [], bridge = true, platform = 'linux' } = {}) {
  const context = await browser.newContext();
  t.after(() => context.close());
  await serveProjectPages(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (shell) await addFakeShell(page);
  for (const script of early) {
    await page.addInitScript(typeof script === 'string' ? { content: script } : script);
  }
  if (bridge) await page.addInitScript({ content: fillBridge(platform) });
  await page.goto(BLANK_URL);
  t.after(() => assert.deepEqual(errors, [], 'no uncaught page errors'));
  return page;
}

// Calls one bridge method in the page and reports how its promise settled.
function callMethod(page, method, arg, { withArg = arg !== undefined } = {}) {
  return page.evaluate(
    async ([m, a, withA]) => {
      const result = withA ? window.korvalentDesktop[m](a) : window.korvalentDesktop[m]();
      const isPromise = result instanceof Promise;
      try {
        return { isPromise, status: 'resolved', value: await result };
      } catch (e) {
        return {
          isPromise,
          status: 'rejected',
          isError: e instanceof Error,
          message: e instanceof Error ? e.message : e,
        };
      }
    },
    [method, arg, withArg],
  );
}

test('template: exactly one platform token, inside a double-quoted string literal', () => {
  const template = readBridgeTemplate();
  assert.equal(template.split(PLATFORM_TOKEN).length, 2);
  assert.match(template, /platform:\s*"__KORVALENT_PLATFORM__"/);
  assert.ok(!fillBridge('linux').includes(PLATFORM_TOKEN));
});

test('platform text is filled in; desktop is true', async (t) => {
  const page = await openPage(t);
  assert.deepEqual(
    await page.evaluate(() => ({ desktop: window.korvalentDesktop.desktop, platform: window.korvalentDesktop.platform })),
    { desktop: true, platform: 'linux' },
  );
});

test('platform text with quotes, backslashes, newlines and line separators survives the escaping', async (t) => {
  const tricky = 'mac"os\\ \n\r\t </script> \u2028\u2029 \u0001 $& $1 é🙂';
  assert.equal(escapeForJsString('macos'), 'macos');
  const page = await openPage(t, { platform: tricky });
  assert.equal(await page.evaluate(() => window.korvalentDesktop.platform), tricky);
});

test('the bridge object has the two data members and the fourteen methods', async (t) => {
  const page = await openPage(t);
  const shape = await page.evaluate(() =>
    Object.keys(window.korvalentDesktop).map((k) => [k, typeof window.korvalentDesktop[k]]),
  );
  assert.deepEqual(shape, [
    ['desktop', 'boolean'],
    ['platform', 'string'],
    ...METHOD_NAMES.map((m) => [m, 'function']),
  ]);
});

test('ordinary browser: every method answers as the table says', async (t) => {
  const page = await openPage(t);
  for (const [method, key, , expected] of METHODS) {
    const outcome = await callMethod(page, method, key ? ARGUMENT_FOR[key] : undefined);
    assert.equal(outcome.isPromise, true, `${method} returns a promise`);
    if ('value' in expected) {
      assert.deepEqual(outcome, { isPromise: true, status: 'resolved', value: expected.value }, method);
    } else {
      assert.deepEqual(
        outcome,
        { isPromise: true, status: 'rejected', isError: true, message: expected.error },
        method,
      );
    }
  }
});

test('a shell object without an invoke function counts as absent', async (t) => {
  for (const shell of ['{}', '{ invoke: "not a function" }', 'null', '42']) {
    const page = await openPage(t, { before: [`window.__KORVALENT_SHELL__ = ${shell};`] });
    assert.deepEqual(await callMethod(page, 'getWindowState'), {
      isPromise: true, status: 'resolved', value: { maximized: false },
    }, shell);
    assert.deepEqual(await callMethod(page, 'installAppUpdate'), {
      isPromise: true, status: 'rejected', isError: true,
      message: 'App updates are only available in the Korvalent desktop app.',
    }, shell);
  }
});

test('members the page put there first are kept; same-named ones are replaced', async (t) => {
  const page = await openPage(t, {
    before: [
      () => {
        window.__original = { extra: 'kept', helper() { return 7; }, platform: 'old', openExternal: 'old', desktop: false };
        window.korvalentDesktop = window.__original;
      },
    ],
  });
  const seen = await page.evaluate(() => ({
    same: window.korvalentDesktop === window.__original,
    extra: window.korvalentDesktop.extra,
    helper: window.korvalentDesktop.helper(),
    platform: window.korvalentDesktop.platform,
    desktop: window.korvalentDesktop.desktop,
    openExternal: typeof window.korvalentDesktop.openExternal,
  }));
  assert.deepEqual(seen, {
    same: true, extra: 'kept', helper: 7, platform: 'linux', desktop: true, openExternal: 'function',
  });
});

test('window.tavixDesktop is the same object as window.korvalentDesktop', async (t) => {
  const page = await openPage(t, { before: ['window.tavixDesktop = { stale: true };'] });
  assert.deepEqual(
    await page.evaluate(() => ({
      same: window.tavixDesktop === window.korvalentDesktop,
      stale: 'stale' in window.korvalentDesktop,
    })),
    { same: true, stale: false },
  );
});

test('running the script creates no global besides korvalentDesktop and tavixDesktop', async (t) => {
  const page = await openPage(t, { bridge: false });
  const added = await page.evaluate((source) => {
    const before = new Set(Object.getOwnPropertyNames(globalThis));
    (0, eval)(source);
    return Object.getOwnPropertyNames(globalThis).filter((n) => !before.has(n)).sort();
  }, fillBridge('linux'));
  assert.deepEqual(added, ['korvalentDesktop', 'tavixDesktop']);
});

test('running the script again (window refresh) keeps the same object and the page\'s members', async (t) => {
  const page = await openPage(t);
  const seen = await page.evaluate((source) => {
    const first = window.korvalentDesktop;
    first.extra = 'mine';
    (0, eval)(source);
    return {
      same: window.korvalentDesktop === first && window.tavixDesktop === first,
      extra: first.extra,
      platform: first.platform,
    };
  }, fillBridge('linux'));
  assert.deepEqual(seen, { same: true, extra: 'mine', platform: 'linux' });
});

test('with the shell present each method sends its command and argument object', async (t) => {
  const page = await openPage(t, { shell: true });
  const fake = fakeShell(page);
  for (const [, , command] of METHODS) await fake.setDefault(command, { value: { answered: command } });

  for (const [method, key] of METHODS) {
    // No-argument methods are also called with a stray argument: it is not sent.
    const arg = key ? ARGUMENT_FOR[key] : 'ignored';
    const outcome = await callMethod(page, method, arg);
    const expectedCommand = METHODS.find(([m]) => m === method)[2];
    assert.deepEqual(outcome, { isPromise: true, status: 'resolved', value: { answered: expectedCommand } }, method);
  }

  const log = await fake.log();
  assert.equal(log.length, METHODS.length);
  METHODS.forEach(([method, key, command], i) => {
    const call = log[i];
    assert.equal(call.name, command, method);
    if (key) {
      assert.equal(call.argc, 2, `${method} passes an argument object`);
      assert.deepEqual(call.args.keys, [key], `${method} argument keys`);
      assert.deepEqual(JSON.parse(call.args.json), { [key]: ARGUMENT_FOR[key] }, `${method} argument object`);
    } else {
      assert.equal(call.argc, 1, `${method} calls invoke with the command name only`);
      assert.deepEqual(call.args, { kind: 'undefined' }, method);
    }
  });
});

test('a method with a parameter called without one sends { key: undefined } (the shell rejects it)', async (t) => {
  const page = await openPage(t, { shell: true });
  const fake = fakeShell(page);
  await fake.setDefault('open_external', { error: 'invalid args `target` for command `open_external`' });
  assert.deepEqual(await callMethod(page, 'openExternal', undefined, { withArg: false }), {
    isPromise: true, status: 'rejected', isError: true,
    message: 'invalid args `target` for command `open_external`',
  });
  const [call] = await fake.log();
  assert.equal(call.argc, 2);
  assert.deepEqual(call.args.keys, ['target']);
});

test('a rejection from the shell passes through with its text, Error or bare string', async (t) => {
  const page = await openPage(t, { shell: true });
  const fake = fakeShell(page);
  const text = 'Failed to open external URL: No application knows how to open "x"';
  await fake.queue('open_external', { error: text }, { reason: text });
  await fake.queue('desktop_app_update_install', { error: 'Update failed.' });
  await fake.queue('desktop_window_state', { throws: 'shell exploded' });

  assert.deepEqual(await callMethod(page, 'openExternal', 'https://x.example'), {
    isPromise: true, status: 'rejected', isError: true, message: text,
  });
  assert.deepEqual(await callMethod(page, 'openExternal', 'https://x.example'), {
    isPromise: true, status: 'rejected', isError: false, message: text,
  });
  assert.deepEqual(await callMethod(page, 'installAppUpdate'), {
    isPromise: true, status: 'rejected', isError: true, message: 'Update failed.',
  });
  // Even a synchronous throw from invoke comes back as a rejected promise.
  assert.deepEqual(await callMethod(page, 'getWindowState'), {
    isPromise: true, status: 'rejected', isError: true, message: 'shell exploded',
  });
});

test('the shell is looked up at each call: one that appears or disappears later is honoured', async (t) => {
  const page = await openPage(t);
  assert.deepEqual(await callMethod(page, 'hideWindow'), { isPromise: true, status: 'resolved', value: false });

  await page.evaluate(() => {
    window.__late = [];
    window.__KORVALENT_SHELL__ = {
      invoke(name, args) {
        window.__late.push([name, arguments.length, args === undefined ? 'no args' : args]);
        return Promise.resolve(true);
      },
    };
  });
  assert.deepEqual(await callMethod(page, 'hideWindow'), { isPromise: true, status: 'resolved', value: true });
  assert.deepEqual(await callMethod(page, 'openExternal', 'https://a.example'), {
    isPromise: true, status: 'resolved', value: true,
  });
  assert.deepEqual(await page.evaluate(() => window.__late), [
    ['desktop_window_hide', 1, 'no args'],
    ['open_external', 2, { target: 'https://a.example' }],
  ]);

  await page.evaluate(() => {
    delete window.__KORVALENT_SHELL__;
  });
  assert.deepEqual(await callMethod(page, 'hideWindow'), { isPromise: true, status: 'resolved', value: false });
});
