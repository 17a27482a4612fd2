// The setup page, dist-stub/index.html, in real Chromium with a
// scripted window shell. Time is Playwright's fake clock: the page's timers only
// fire when a test moves the clock, so the 1200 ms refresh and the 2200 ms hide
// are checked exactly, without real waiting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchChromium } from './lib/browser.mjs';
import { addFakeShell, fakeShell } from './lib/fake-shell.mjs';
import { serveProjectPages, SETUP_URL } from './lib/pages.mjs';
import { ARTIFACTS_DIR } from './lib/paths.mjs';
import AxeBuilder from '@axe-core/playwright';
import { PAIR_VIEWS, VIEW, STATUS_VIEW, STATUS_MENUS, expectedScreen, INITIAL_SCREEN, FAILURE_SCREEN } from './lib/pair-views.mjs';

const REFRESH_MS = 1200;
const HIDE_MS = 2200;
const T0 = 1_700_000_000_000;

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

// Opens the page with the fake clock paused at T0 (the page loads at T0).
//   shell: install the scripted shell (false: an ordinary browser)
//   views: outcomes queued for desktop_pair_view before the page loads
//   defaults: { command: outcome } answers used when a command's queue is empty
//   early: extra init script (source text) run before the page
async function openSetupPage(t, { shell = true, views = [], defaults = {}, early, colorScheme = 'light', reducedMotion = 'no-preference', viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 460, height: 420 }, colorScheme, reducedMotion });
  t.after(() => context.close());
  const requests = await serveProjectPages(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (shell) {
    await addFakeShell(page);
    await page.addInitScript(
      ([queued, answers]) => {
        if (queued.length) window.__fake.queue('desktop_pair_view', ...queued);
        for (const [name, outcome] of Object.entries(answers)) window.__fake.setDefault(name, outcome);
      },
      [views, defaults],
    );
  }
  if (early) await page.addInitScript({ content: early });
  // Installed a little before T0 so that pausing at T0 is always a step forward,
  // however long the installing took in real time.
  await page.clock.install({ time: T0 - 60_000 });
  await page.clock.pauseAt(T0);
  await page.goto(SETUP_URL);
  t.after(() => assert.deepEqual(errors, [], 'no uncaught page errors'));
  return { page, fake: shell ? fakeShell(page) : null, requests };
}

// What a person sees: texts, the indicator, and each button's label when shown
// (null when hidden). Visibility is read from layout, not from the attribute.
function screen(page) {
  return page.evaluate(() => {
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).display !== 'none';
    const $ = (id) => document.getElementById(id);
    return {
      title: $('title').textContent,
      detail: $('detail').textContent,
      spinner: shown($('spinner')),
      start: shown($('start')) ? $('start').textContent : null,
      cancel: shown($('cancel')) ? $('cancel').textContent : null,
    };
  });
}

const names = async (fake) => (await fake.log()).map((c) => c.name);
const count = async (fake, name) => (await names(fake)).filter((n) => n === name).length;
const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);

test('document: language, charset, viewport, title, labelled product mark, one self-contained file', async (t) => {
  const { page, requests } = await openSetupPage(t, { views: [{ value: VIEW.idle }] });
  const doc = await page.evaluate(() => {
    const mark = document.querySelector('svg');
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      title: document.title,
      markRole: mark?.getAttribute('role'),
      markLabel: mark?.getAttribute('aria-label'),
      markBox: mark?.getAttribute('viewBox'),
      shapes: [...(mark?.children || [])].map((s) => ({
        tag: s.tagName,
        ...Object.fromEntries(
          ['x', 'y', 'width', 'height', 'rx', 'cx', 'cy', 'r', 'fill']
            .filter((a) => s.hasAttribute(a))
            .map((a) => [a, s.getAttribute(a)]),
        ),
      })),
      externalRefs: [...document.querySelectorAll('[src], link[href], [href]')].map((e) => e.outerHTML),
      styleImports: [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => /url\(|@import|@font-face/.test(r.cssText)).length,
      ids: [...document.querySelectorAll('[id]')].map((e) => e.id),
    };
  });
  assert.deepEqual(doc, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    title: 'Korvalent',
    markRole: 'img',
    markLabel: 'Korvalent',
    markBox: '0 0 512 512',
    shapes: [
      { tag: 'rect', x: '128', y: '136', width: '256', height: '56', rx: '28', fill: '#F2A65A' },
      { tag: 'rect', x: '128', y: '228', width: '168', height: '56', rx: '28', fill: '#E8853D' },
      { tag: 'circle', cx: '352', cy: '256', r: '30', fill: '#E8853D' },
      { tag: 'rect', x: '128', y: '320', width: '256', height: '56', rx: '28', fill: '#C95F27' },
    ],
    externalRefs: [],
    styleImports: 0,
    ids: ['spinner', 'title', 'detail', 'update', 'start', 'cancel', 'power', 'quit', 'notice'],
  });
  assert.equal(await page.getByRole('img', { name: 'Korvalent', exact: true }).count(), 1);
  await page.clock.runFor(3 * REFRESH_MS);
  assert.deepEqual(requests, [SETUP_URL], 'the page fetched nothing but itself');
});

test('before the first answer: "Starting up…", no indicator, no buttons', async (t) => {
  const { page, fake } = await openSetupPage(t); // the first desktop_pair_view never answers
  assert.deepEqual(await screen(page), INITIAL_SCREEN);
  assert.deepEqual(
    await page.evaluate(() => ({
      startLabel: document.getElementById('start').textContent,
      cancelLabel: document.getElementById('cancel').textContent,
    })),
    { startLabel: '', cancelLabel: 'Stop' },
  );
  const log = await fake.log();
  assert.deepEqual(log.map(({ name, argc, args }) => ({ name, argc, args })), [
    { name: 'desktop_pair_view', argc: 2, args: { kind: 'object', keys: [], json: '{}' } },
  ]);
});

test('every view of resolve_pair_view is rendered as the view says', async (t) => {
  const { page, fake } = await openSetupPage(t); // first call left unanswered
  for (const [name, view] of PAIR_VIEWS) {
    await fake.queue('desktop_pair_view', { value: view });
    await page.clock.runFor(REFRESH_MS);
    assert.deepEqual(await screen(page), expectedScreen(view), name);
  }
});

test('texts are plain text, never markup; a missing startLabel gives an empty label', async (t) => {
  const hostile = {
    phase: 'failed',
    title: '<img src="x.png" onerror="window.__pwned = 1">Title',
    detail: '<b>x</b> & <script>window.__pwned = 2</script>',
    canStart: true,
    startLabel: '<i>Go</i>',
    canCancel: true,
    busy: false,
    done: false,
  };
  const { page, fake, requests } = await openSetupPage(t, { views: [{ value: hostile }] });
  assert.deepEqual(await screen(page), {
    title: hostile.title,
    detail: hostile.detail,
    spinner: false,
    start: '<i>Go</i>',
    cancel: 'Stop',
  });
  assert.deepEqual(
    await page.evaluate(() => ({
      elements: ['title', 'detail', 'start'].map((id) => document.getElementById(id).children.length),
      pwned: window.__pwned ?? null,
      visibleDetail: document.getElementById('detail').innerText,
    })),
    { elements: [0, 0, 0], pwned: null, visibleDetail: '<b>x</b> & <script>window.__pwned = 2</script>' },
  );

  const { startLabel, ...unlabelled } = VIEW.cancelled;
  await fake.queue('desktop_pair_view', { value: unlabelled });
  await page.clock.runFor(REFRESH_MS);
  const shown = await screen(page);
  assert.equal(shown.start, '', 'primary button shown with an empty label');
  assert.deepEqual(requests, [SETUP_URL], 'no image or script was fetched');
});

test('refreshes every 1200 ms without waiting for the previous call', async (t) => {
  const { page, fake } = await openSetupPage(t); // no call ever answers
  assert.equal(await count(fake, 'desktop_pair_view'), 1);
  await page.clock.runFor(REFRESH_MS - 1);
  assert.equal(await count(fake, 'desktop_pair_view'), 1);
  await page.clock.runFor(1);
  assert.equal(await count(fake, 'desktop_pair_view'), 2);
  await page.clock.runFor(3 * REFRESH_MS);
  const log = await fake.log();
  assert.deepEqual(log.map((c) => c.at - T0), [0, 1200, 2400, 3600, 4800]);
  assert.ok(log.every((c) => c.name === 'desktop_pair_view' && !c.settled && c.args.json === '{}'));
  assert.deepEqual(await screen(page), INITIAL_SCREEN, 'lost calls change nothing');
});

test('primary button: hidden at the click before begin answers, then the returned view', async (t) => {
  const { page, fake } = await openSetupPage(t, { views: [{ value: VIEW.idle }] });
  assert.equal((await screen(page)).start, 'Connect this computer');

  await click(page, 'start'); // desktop_pair_begin stays pending
  assert.equal((await screen(page)).start, null);
  const log = await fake.log();
  const begin = log.at(-1);
  assert.deepEqual([begin.name, begin.argc, begin.args.json], ['desktop_pair_begin', 2, '{}']);
  assert.equal((await screen(page)).title, 'Connect this computer', 'nothing else changes yet');

  await fake.settle(begin.index, { value: VIEW.waiting });
  assert.deepEqual(await screen(page), expectedScreen(VIEW.waiting));
});

test('secondary button: hidden at the click, then the view desktop_pair_cancel returns', async (t) => {
  const { page, fake } = await openSetupPage(t, { views: [{ value: VIEW.waiting }] });
  assert.equal((await screen(page)).cancel, 'Stop');

  await click(page, 'cancel');
  assert.equal((await screen(page)).cancel, null);
  const cancel = (await fake.log()).at(-1);
  assert.deepEqual([cancel.name, cancel.argc, cancel.args.json], ['desktop_pair_cancel', 2, '{}']);

  await fake.settle(cancel.index, { value: VIEW.cancelled });
  assert.deepEqual(await screen(page), {
    ...expectedScreen(VIEW.cancelled),
    start: 'Try again',
  });
});

test('a failed begin or cancel runs a refresh at once', async (t) => {
  for (const [button, command, shownView] of [
    ['start', 'desktop_pair_begin', VIEW.idle],
    ['cancel', 'desktop_pair_cancel', VIEW.waiting],
  ]) {
    const { page, fake } = await openSetupPage(t, {
      views: [{ value: shownView }],
      defaults: { [command]: { error: 'pairing state lock poisoned' } },
    });
    await fake.queue('desktop_pair_view', { value: VIEW.declined });
    await click(page, button);
    assert.deepEqual(await names(fake), ['desktop_pair_view', command, 'desktop_pair_view'], button);
    assert.deepEqual(await screen(page), expectedScreen(VIEW.declined), button);
  }
});

test('a done view from begin is rendered but does not hide the window', async (t) => {
  const { page, fake } = await openSetupPage(t, {
    views: [{ value: VIEW.idle }],
    defaults: { desktop_pair_begin: { value: VIEW['paired Connected'] } },
  });
  await click(page, 'start');
  assert.deepEqual(await screen(page), expectedScreen(VIEW['paired Connected']));
  await page.clock.runFor(HIDE_MS + 1); // the refreshes meanwhile stay unanswered
  assert.equal(await count(fake, 'desktop_window_hide'), 0);
});

test('three failures in a row show the fixed failure view; a success clears it', async (t) => {
  const fail = { error: 'pairing state lock poisoned' };
  const { page, fake } = await openSetupPage(t, {
    views: [{ value: VIEW.waiting }, fail, { reason: 'lost' }],
  });
  const waiting = expectedScreen(VIEW.waiting);
  assert.deepEqual(await screen(page), waiting);
  await page.clock.runFor(REFRESH_MS); // failure 1
  assert.deepEqual(await screen(page), waiting);
  await page.clock.runFor(REFRESH_MS); // failure 2 (a bare-string rejection)
  assert.deepEqual(await screen(page), waiting);

  await fake.queue('desktop_pair_view', fail, fail, { value: VIEW.starting }, fail);
  await page.clock.runFor(REFRESH_MS); // failure 3
  assert.deepEqual(await screen(page), FAILURE_SCREEN);
  await page.clock.runFor(REFRESH_MS); // failure 4: still the failure view
  assert.deepEqual(await screen(page), FAILURE_SCREEN);
  await page.clock.runFor(REFRESH_MS); // success
  assert.deepEqual(await screen(page), expectedScreen(VIEW.starting));
  await page.clock.runFor(REFRESH_MS); // failure 1 again
  assert.deepEqual(await screen(page), expectedScreen(VIEW.starting));
});

test('two failures then a success never show the failure view', async (t) => {
  const fail = { error: 'pairing state lock poisoned' };
  const { page, fake } = await openSetupPage(t, {
    views: [{ value: VIEW.idle }, fail, fail, { value: VIEW.waiting }, fail, fail, { value: VIEW.idle }],
  });
  const seen = [await screen(page)];
  for (let i = 0; i < 6; i += 1) {
    await page.clock.runFor(REFRESH_MS);
    seen.push(await screen(page));
  }
  assert.equal(await count(fake, 'desktop_pair_view'), 7);
  assert.ok(seen.every((s) => s.title !== FAILURE_SCREEN.title), 'failure view never shown');
  assert.deepEqual(seen.map((s) => s.title), [
    'Connect this computer', 'Connect this computer', 'Connect this computer',
    'Waiting for your browser…', 'Waiting for your browser…', 'Waiting for your browser…',
    'Connect this computer',
  ]);
});

test('a done view hides the window once, 2200 ms later, and never again on this load', async (t) => {
  const connected = VIEW['paired Connected'];
  const { page, fake } = await openSetupPage(t, {
    views: [{ value: connected }],
    defaults: { desktop_pair_view: { value: connected } },
  });
  assert.deepEqual(await screen(page), expectedScreen(connected));
  await page.clock.runFor(HIDE_MS - 1);
  assert.equal(await count(fake, 'desktop_window_hide'), 0);
  await page.clock.runFor(1);
  const hides = (await fake.log()).filter((c) => c.name === 'desktop_window_hide');
  assert.deepEqual(hides.map((c) => [c.at - T0, c.argc, c.args.json]), [[HIDE_MS, 2, '{}']]);

  // The hide fails; done keeps coming, also after other states: no second hide.
  await fake.settle(hides[0].index, { error: 'Failed to hide window: gone' });
  await fake.queue('desktop_pair_view', { value: VIEW['paired Offline'] });
  await page.clock.runFor(10 * REFRESH_MS);
  assert.ok((await count(fake, 'desktop_pair_view')) >= 10);
  assert.equal(await count(fake, 'desktop_window_hide'), 1);
  assert.deepEqual(await screen(page), expectedScreen(connected), 'the page stays as it was');
});

test('no other resting state hides the window', async (t) => {
  const notDone = PAIR_VIEWS.map(([, v]) => v).filter((v) => !v.done);
  const { page, fake } = await openSetupPage(t, { views: notDone.map((v) => ({ value: v })) });
  await page.clock.runFor(notDone.length * REFRESH_MS + HIDE_MS);
  assert.equal(await count(fake, 'desktop_window_hide'), 0);
});

test('outside the desktop app: initial state for two refresh periods, then the failure view', async (t) => {
  for (const early of [undefined, 'window.__KORVALENT_SHELL__ = { invoke: "not a function" };']) {
    const { page } = await openSetupPage(t, { shell: false, early });
    assert.deepEqual(await screen(page), INITIAL_SCREEN);
    await page.clock.runFor(2 * REFRESH_MS - 1);
    assert.deepEqual(await screen(page), INITIAL_SCREEN);
    await page.clock.runFor(1);
    assert.deepEqual(await screen(page), FAILURE_SCREEN);
    await page.clock.runFor(5 * REFRESH_MS);
    assert.deepEqual(await screen(page), FAILURE_SCREEN);
  }
});

test('a synchronous throw from invoke counts as a failed call', async (t) => {
  const { page } = await openSetupPage(t, {
    defaults: { desktop_pair_view: { throws: 'bridge gone' } },
  });
  await page.clock.runFor(2 * REFRESH_MS);
  assert.deepEqual(await screen(page), FAILURE_SCREEN);
});

// Colours of both schemes, sizes and spacing, read from the laid-out page.
const COLOURS = {
  light: { bg: 'rgb(255, 255, 255)', text: 'rgb(17, 17, 19)', muted: 'rgb(107, 107, 112)', border: 'rgb(226, 226, 228)', primaryBg: 'rgb(17, 17, 19)', primaryText: 'rgb(255, 255, 255)' },
  dark: { bg: 'rgb(15, 15, 16)', text: 'rgb(245, 245, 246)', muted: 'rgb(154, 154, 160)', border: 'rgb(42, 42, 45)', primaryBg: 'rgb(245, 245, 246)', primaryText: 'rgb(17, 17, 19)' },
};
const BOTH_BUTTONS = { ...VIEW.waiting, canStart: true };

function measure(page) {
  return page.evaluate(() => {
    const $ = (sel) => document.querySelector(sel);
    const box = (sel) => $(sel).getBoundingClientRect();
    const cs = (sel) => getComputedStyle($(sel));
    const mark = box('svg');
    // The indicator turns (a transform), so its box is taken from its centre and
    // its untransformed size.
    const spinnerEl = $('#spinner');
    const turning = box('#spinner');
    const centreY = (turning.top + turning.bottom) / 2;
    const spinner = {
      width: spinnerEl.offsetWidth,
      height: spinnerEl.offsetHeight,
      top: centreY - spinnerEl.offsetHeight / 2,
      bottom: centreY + spinnerEl.offsetHeight / 2,
    };
    const title = box('#title');
    const detail = box('#detail');
    const start = box('#start');
    const cancel = box('#cancel');
    const column = box('main');
    return {
      colours: {
        bg: cs('body').backgroundColor,
        text: cs('#title').color,
        muted: cs('#detail').color,
        border: cs('#cancel').borderTopColor,
        primaryBg: cs('#start').backgroundColor,
        primaryText: cs('#start').color,
        cancelText: cs('#cancel').color,
        cancelBg: cs('#cancel').backgroundColor,
        spinnerRing: cs('#spinner').borderRightColor,
        spinnerTop: cs('#spinner').borderTopColor,
      },
      mark: { w: mark.width, h: mark.height, centre: Math.round(mark.left + mark.width / 2) },
      viewportCentre: document.documentElement.clientWidth / 2,
      spinner: {
        w: spinner.width, h: spinner.height, border: cs('#spinner').borderTopWidth,
        radius: cs('#spinner').borderTopLeftRadius,
        animation: [cs('#spinner').animationDuration, cs('#spinner').animationTimingFunction, cs('#spinner').animationIterationCount],
      },
      gaps: {
        markToSpinner: spinner.top - mark.bottom,
        spinnerToTitle: title.top - spinner.bottom,
        titleToDetail: detail.top - title.bottom,
        detailToStart: start.top - detail.bottom,
        startToCancel: cancel.top - start.bottom,
      },
      title: [cs('#title').fontSize, cs('#title').fontWeight, cs('#title').lineHeight],
      detail: [cs('#detail').fontSize, cs('#detail').lineHeight],
      buttons: ['#start', '#cancel'].map((sel) => ({
        h: box(sel).height,
        font: [cs(sel).fontSize, cs(sel).fontWeight],
        padding: [cs(sel).paddingLeft, cs(sel).paddingRight],
        radius: cs(sel).borderTopLeftRadius,
        cursor: cs(sel).cursor,
        centre: Math.round(box(sel).left + box(sel).width / 2),
      })),
      cancelBorder: cs('#cancel').borderTopWidth,
      column: { w: column.width, textAlign: cs('main').textAlign },
      body: {
        padding: [cs('body').paddingTop, cs('body').paddingRight, cs('body').paddingBottom, cs('body').paddingLeft],
        userSelect: cs('body').userSelect,
        cursor: cs('body').cursor,
        fillsHeight: Math.round(box('body').height) === window.innerHeight,
        columnCentredVertically: Math.abs((column.top + column.bottom) / 2 - window.innerHeight / 2) <= 1,
        scrolls: document.documentElement.scrollHeight > window.innerHeight,
      },
    };
  });
}

for (const scheme of ['light', 'dark']) {
  test(`visual design in the ${scheme} scheme`, async (t) => {
    const { page } = await openSetupPage(t, { colorScheme: scheme, views: [{ value: BOTH_BUTTONS }] });
    const m = await measure(page);
    const c = COLOURS[scheme];
    assert.deepEqual(m.colours, {
      bg: c.bg, text: c.text, muted: c.muted, border: c.border, primaryBg: c.primaryBg, primaryText: c.primaryText,
      cancelText: c.muted, cancelBg: 'rgba(0, 0, 0, 0)', spinnerRing: c.border, spinnerTop: c.muted,
    });
    assert.deepEqual(m.mark, { w: 46, h: 46, centre: m.viewportCentre });
    assert.deepEqual(m.spinner, { w: 15, h: 15, border: '2px', radius: '50%', animation: ['0.8s', 'linear', 'infinite'] });
    assert.deepEqual(m.gaps, { markToSpinner: 20, spinnerToTitle: 14, titleToDetail: 8, detailToStart: 22, startToCancel: 9 });
    assert.deepEqual(m.title, ['17px', '640', '21.25px']); // line height 1.25
    assert.deepEqual(m.detail, ['13px', '20.15px']); // line height 1.55
    for (const b of m.buttons) {
      assert.deepEqual(b, {
        h: 32, font: ['13px', '550'], padding: ['18px', '18px'], radius: '8px', cursor: 'pointer', centre: m.viewportCentre,
      });
    }
    assert.equal(m.cancelBorder, '1px');
    assert.equal(m.column.textAlign, 'center');
    assert.deepEqual(m.body, {
      padding: ['28px', '26px', '28px', '26px'], userSelect: 'none', cursor: 'default',
      fillsHeight: true, columnCentredVertically: true, scrolls: false,
    });
  });
}

test('hidden elements take no space; the column is at most 360 px wide', async (t) => {
  const { page } = await openSetupPage(t, {
    viewport: { width: 900, height: 600 },
    views: [{ value: VIEW.cancelled }],
  });
  const gaps = () => page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    return {
      markToTitle: box('#title').top - box('svg').bottom,
      detailToStart: box('#start').top - box('#detail').bottom,
      detailToCancel: box('#cancel').top - box('#detail').bottom,
      column: box('main').width,
    };
  });
  const first = await gaps();
  assert.equal(first.markToTitle, 20, 'no indicator: the headline sits 20 px under the mark');
  assert.equal(first.detailToStart, 22);
  assert.equal(first.column, 360);

  // Only the secondary button: it takes the primary's place, 22 px below the text.
  await page.evaluate(() => {
    document.getElementById('start').hidden = true;
    document.getElementById('cancel').hidden = false;
  });
  assert.equal((await gaps()).detailToCancel, 22);
});

test('screenshots in light and dark colour schemes (tests/web/artifacts)', async (t) => {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const shots = [
    ['idle', VIEW.idle],
    ['waiting', VIEW.waiting],
    ['connected', VIEW['paired Connected']],
    ['no-docker', VIEW['paired ConnectedNoDocker']],
  ];
  for (const scheme of ['light', 'dark']) {
    for (const [name, view] of shots) {
      const { page } = await openSetupPage(t, { colorScheme: scheme, views: [{ value: view }] });
      await page.emulateMedia({ colorScheme: scheme });
      const file = path.join(ARTIFACTS_DIR, `setup-${name}-${scheme}.png`);
      const png = await page.screenshot({ path: file, animations: 'disabled' });
      assert.ok(png.length > 1000, file);
    }
  }
  // The failure view, as outside the app.
  for (const scheme of ['light', 'dark']) {
    const { page } = await openSetupPage(t, { shell: false, colorScheme: scheme });
    await page.clock.runFor(2 * REFRESH_MS);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, `setup-failure-${scheme}.png`), animations: 'disabled' });
  }
});

// The status view: the lines and the two controls, read from layout (null
// when hidden).
function statusScreen(page) {
  return page.evaluate(() => {
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).display !== 'none';
    const $ = (id) => document.getElementById(id);
    const label = (id) => (shown($(id)) ? $(id).textContent : null);
    return {
      title: $('title').textContent,
      detail: $('detail').textContent,
      update: label('update'),
      power: label('power'),
      quit: label('quit'),
      setup: ['spinner', 'start', 'cancel'].filter((id) => shown($(id))),
    };
  });
}

test("the status view shows the menu's own lines and controls, and never hides the window", async (t) => {
  for (const [name, items, expected] of STATUS_MENUS) {
    const { page, fake } = await openSetupPage(t, {
      defaults: { desktop_pair_view: { value: STATUS_VIEW }, desktop_menu_view: { value: { items } } },
    });
    assert.deepEqual(await statusScreen(page), { ...expected, setup: [] }, name);
    const menuCall = (await fake.log()).find((c) => c.name === 'desktop_menu_view');
    assert.equal(menuCall.args.json, '{}', name);
    await page.clock.runFor(HIDE_MS + REFRESH_MS);
    assert.equal(await count(fake, 'desktop_window_hide'), 0, name);
  }
});

test('the status view follows the menu at every refresh and gives way to the setup flow', async (t) => {
  const [[, connected, connectedScreen], [, turnedOff, turnedOffScreen]] = STATUS_MENUS;
  const { page, fake } = await openSetupPage(t, {
    defaults: { desktop_pair_view: { value: STATUS_VIEW }, desktop_menu_view: { value: { items: connected } } },
  });
  assert.deepEqual(await statusScreen(page), { ...connectedScreen, setup: [] });
  // Turned off from the menu, the view says so at the next refresh.
  await fake.setDefault('desktop_menu_view', { value: { items: turnedOff } });
  await page.clock.runFor(REFRESH_MS);
  assert.deepEqual(await statusScreen(page), { ...turnedOffScreen, setup: [] });

  // The window was asked for again for the setup flow.
  await fake.setDefault('desktop_pair_view', { value: VIEW['paired Offline'] });
  await page.clock.runFor(REFRESH_MS);
  assert.deepEqual(await screen(page), expectedScreen(VIEW['paired Offline']));
  const left = await statusScreen(page);
  assert.deepEqual([left.update, left.power, left.quit], [null, null, null]);
});

test('an answer without a menu counts as a failed refresh', async (t) => {
  const { page, fake } = await openSetupPage(t, {
    defaults: { desktop_pair_view: { value: STATUS_VIEW }, desktop_menu_view: { value: { lines: [] } } },
  });
  await page.clock.runFor(2 * REFRESH_MS);
  assert.deepEqual(await screen(page), FAILURE_SCREEN);
  assert.equal(await count(fake, 'desktop_menu_view'), 3);
});

test("the status view's buttons act as the menu's items: power then a refresh, quit", async (t) => {
  const [[, items]] = STATUS_MENUS;
  const { page, fake } = await openSetupPage(t, {
    defaults: {
      desktop_pair_view: { value: STATUS_VIEW },
      desktop_menu_view: { value: { items } },
      desktop_menu_click: { value: true },
    },
  });
  const sent = [['power', { item: 'korvalent_power', action: 'off' }], ['quit', { item: 'korvalent_quit' }]];
  for (const [button, args] of sent) {
    const before = (await fake.log()).length;
    await click(page, button);
    const clicked = (await fake.log()).slice(before);
    assert.deepEqual(clicked[0] && [clicked[0].name, clicked[0].args.json], ['desktop_menu_click', JSON.stringify(args)], button);
    assert.notEqual((await statusScreen(page))[button], null, `${button} stays where it is`);
  }
  // The power click's answer brings a refresh at once; quit's does not.
  const after = await names(fake);
  assert.deepEqual(after.slice(-4), ['desktop_menu_click', 'desktop_pair_view', 'desktop_menu_view', 'desktop_menu_click']);
});

test('a power click the app refuses says why in one line, until the next click does something', async (t) => {
  const [[, connected], [, turnedOff]] = STATUS_MENUS;
  const refused = "Nothing was done: this computer's status changed before the click arrived.";
  const { page, fake } = await openSetupPage(t, {
    defaults: {
      desktop_pair_view: { value: STATUS_VIEW },
      desktop_menu_view: { value: { items: turnedOff } },
      desktop_menu_click: { error: refused },
    },
  });
  const notice = () => page.evaluate(() => {
    const el = document.getElementById('notice');
    return el.getClientRects().length > 0 ? el.textContent : null;
  });
  assert.equal(await notice(), null);
  await click(page, 'power');
  const sent = (await fake.log()).filter((c) => c.name === 'desktop_menu_click').map((c) => c.args.json);
  assert.deepEqual(sent, [JSON.stringify({ item: 'korvalent_power', action: 'on' })]);
  assert.equal(await notice(), refused);
  // The refresh shows the state as it is now; the line stays beside it.
  await fake.setDefault('desktop_menu_view', { value: { items: connected } });
  await page.clock.runFor(REFRESH_MS);
  assert.equal((await statusScreen(page)).power, 'Disconnect this computer');
  assert.equal(await notice(), refused);

  await fake.setDefault('desktop_menu_click', { value: true });
  await click(page, 'power');
  assert.equal((await fake.log()).filter((c) => c.name === 'desktop_menu_click').at(-1).args.json,
    JSON.stringify({ item: 'korvalent_power', action: 'off' }));
  assert.equal(await notice(), null);
});

// Every view the page can show after its first answer: the answers that lead
// to it, and what it then shows.
function everyView() {
  const views = PAIR_VIEWS.map(([name, view]) => ({
    name, answers: { desktop_pair_view: { value: view } }, read: screen, shows: expectedScreen(view),
  }));
  views.push({
    name: 'failure view', answers: { desktop_pair_view: { error: 'pairing state lock poisoned' } },
    read: screen, shows: FAILURE_SCREEN,
  });
  for (const [name, items, shows] of STATUS_MENUS) {
    views.push({
      name: `status: ${name}`,
      answers: { desktop_pair_view: { value: STATUS_VIEW }, desktop_menu_view: { value: { items } } },
      read: statusScreen, shows: { ...shows, setup: [] },
    });
  }
  return views;
}

// axe-core's findings on the page as it is now, at WCAG 2.1 A and AA. axe
// waits on timers of its own, so time runs while it checks and stops again
// after. Legacy mode runs it in this page alone, without a blank page of its own.
async function accessibilityViolations(page, label) {
  await page.clock.resume();
  const result = await new AxeBuilder({ page })
    .withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'])
    .setLegacyMode(true)
    .analyze();
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  assert.ok(result.passes.length > 0, `${label}: axe checked something`);
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// One page per scheme, taken from view to view as the app takes it: axe's
// first run in a page costs about three times its later runs.
test('every view, light and dark, has no WCAG 2.1 A or AA violations under axe-core', async (t) => {
  for (const colorScheme of ['light', 'dark']) {
    const { page, fake } = await openSetupPage(t, { colorScheme }); // first call left unanswered
    assert.deepEqual(await screen(page), INITIAL_SCREEN);
    const first = `${colorScheme} before the first answer`;
    assert.deepEqual(await accessibilityViolations(page, first), [], first);
    for (const { name, answers, read, shows } of everyView()) {
      for (const [command, outcome] of Object.entries(answers)) await fake.setDefault(command, outcome);
      await page.clock.runFor(3 * REFRESH_MS); // the failure view needs three failures
      const label = `${colorScheme} ${name}`;
      assert.deepEqual(await read(page), shows, label);
      assert.deepEqual(await accessibilityViolations(page, label), [], label);
    }
  }
});

test('the first run with the keyboard alone: Tab to the button, Enter starts connecting', async (t) => {
  const { page, fake } = await openSetupPage(t, { views: [{ value: VIEW.idle }] });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'start');
  await page.keyboard.press('Enter');
  assert.equal((await fake.log()).at(-1).name, 'desktop_pair_begin');
});

test("the status view's controls are reached with Tab in order and pressed with Enter", async (t) => {
  const [[, items]] = STATUS_MENUS;
  const { page, fake } = await openSetupPage(t, {
    defaults: { desktop_pair_view: { value: STATUS_VIEW }, desktop_menu_view: { value: { items } } },
  });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'power');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'quit');
  await page.keyboard.press('Enter');
  const last = (await fake.log()).at(-1);
  assert.deepEqual([last.name, last.args.json], ['desktop_menu_click', '{"item":"korvalent_quit"}']);
});

test('focus is visible on every button, in light and dark', async (t) => {
  for (const colorScheme of ['light', 'dark']) {
    for (const [view, id] of [[VIEW.idle, 'start'], [VIEW.waiting, 'cancel']]) {
      const { page } = await openSetupPage(t, { colorScheme, views: [{ value: view }] });
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const style = getComputedStyle(document.activeElement);
        return { id: document.activeElement.id, style: style.outlineStyle, width: parseFloat(style.outlineWidth), color: style.outlineColor, background: getComputedStyle(document.body).backgroundColor };
      });
      assert.equal(ring.id, id, `${colorScheme} ${id}`);
      assert.notEqual(ring.style, 'none', `${colorScheme} ${id}`);
      assert.ok(ring.width >= 2, `${colorScheme} ${id}: ${ring.width}px`);
      assert.notEqual(ring.color, ring.background, `${colorScheme} ${id}`);
    }
  }
});

test('the spinner turns, and rests when the system asks for reduced motion', async (t) => {
  for (const [reducedMotion, animation] of [['no-preference', 'spin'], ['reduce', 'none']]) {
    const { page } = await openSetupPage(t, { reducedMotion, views: [{ value: VIEW.waiting }] });
    const shown = await page.evaluate(() => {
      const spinner = document.getElementById('spinner');
      return { visible: spinner.getClientRects().length > 0, animation: getComputedStyle(spinner).animationName };
    });
    assert.deepEqual(shown, { visible: true, animation }, reducedMotion);
  }
});
