'use strict';

// The devserver's pairing page: what the desktop app's browser round trip
// relies on.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startDevServer } = require('../server');

const CALLBACK = 'http://127.0.0.1:49152/desktop-pair/callback';
// A state value with characters that need encoding both in HTML and in a query.
const STATE = 'St4te_-+/=&"<x>';

let dev;
test.before(async () => {
  dev = await startDevServer({ port: 0 });
});
test.after(() => dev.close());

function pairPageUrl(params) {
  return `${dev.url}/desktop/pair?${new URLSearchParams(params)}`;
}

function decide(fields) {
  return fetch(`${dev.url}/desktop/pair`, {
    method: 'POST',
    body: new URLSearchParams(fields),
    redirect: 'manual',
  });
}

function register(pairingToken, gatewayId) {
  return fetch(`${dev.apiUrl}/gateways/register`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ pairingToken, gatewayId, displayName: 'Test Mac' }),
  });
}

test('the pairing page shows the name escaped, the workspace and both buttons', async () => {
  const name = `<script>alert("hi")</script> & Bob's Mac`;
  const res = await fetch(pairPageUrl({ callback: CALLBACK, state: STATE, name }));
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/html/);
  const html = await res.text();
  assert.ok(!html.includes('<script'), 'no script tag, not even the injected one');
  assert.ok(
    html.includes('&lt;script&gt;alert(&quot;hi&quot;)&lt;/script&gt; &amp; Bob&#39;s Mac'),
    'the name appears escaped',
  );
  assert.ok(html.includes('Dev workspace'));
  assert.ok(html.includes('ws_dev'));
  assert.match(html, /<button[^>]*id="approve"[^>]*>Approve<\/button>/);
  assert.match(html, /<button[^>]*id="decline"[^>]*>Decline<\/button>/);
  // The state travels on in the form, escaped.
  assert.ok(html.includes('value="St4te_-+/=&amp;&quot;&lt;x&gt;"'));
  // Self-contained: nothing loaded from elsewhere.
  assert.ok(!/\b(src|href)=/i.test(html));
});

test('a blank name shows "This computer"', async () => {
  const html = await (await fetch(pairPageUrl({ callback: CALLBACK, state: STATE, name: '  ' }))).text();
  assert.ok(html.includes('This computer'));
});

test('approve redirects to the callback with a token the register endpoint accepts once', async () => {
  const res = await decide({ callback: CALLBACK, state: STATE, name: 'Test Mac', decision: 'approve' });
  assert.equal(res.status, 302);
  const location = new URL(res.headers.get('location'));
  assert.equal(`${location.origin}${location.pathname}`, CALLBACK);
  const q = location.searchParams;
  assert.equal(q.get('state'), STATE);
  assert.equal(q.get('workspace_id'), 'ws_dev');
  assert.equal(q.get('workspace_label'), 'Dev workspace');
  assert.equal(q.get('error'), null);
  const token = q.get('pairing_token');
  assert.ok(token && token.length >= 32, 'a long random token');

  const first = await register(token, 'gw_pairing_test');
  assert.equal(first.status, 201);
  const body = await first.json();
  assert.equal(body.gatewayId, 'gw_pairing_test');
  assert.equal(body.workspaceId, 'ws_dev');
  assert.equal(typeof body.gatewayKey, 'string');

  const again = await register(token, 'gw_pairing_test_2');
  assert.equal(again.status, 401);
  assert.equal((await again.json()).error, 'invalid_pairing_token');
});

test('every approval issues a different token', async () => {
  const tokens = new Set();
  for (let i = 0; i < 3; i += 1) {
    const res = await decide({ callback: CALLBACK, state: STATE, decision: 'approve' });
    tokens.add(new URL(res.headers.get('location')).searchParams.get('pairing_token'));
  }
  assert.equal(tokens.size, 3);
});

test('a localhost callback on any port is accepted', async () => {
  const callback = 'http://localhost:5173/desktop-pair/callback';
  assert.equal((await fetch(pairPageUrl({ callback, state: 's', name: 'n' }))).status, 200);
  const res = await decide({ callback, state: 's', decision: 'approve' });
  assert.equal(res.status, 302);
  assert.ok(res.headers.get('location').startsWith('http://localhost:5173/desktop-pair/callback?'));
});

test('decline redirects to the callback with access_denied and no token', async () => {
  const res = await decide({ callback: CALLBACK, state: STATE, name: 'Test Mac', decision: 'decline' });
  assert.equal(res.status, 302);
  const location = new URL(res.headers.get('location'));
  assert.equal(`${location.origin}${location.pathname}`, CALLBACK);
  assert.equal(location.searchParams.get('state'), STATE);
  assert.equal(location.searchParams.get('error'), 'access_denied');
  assert.equal(location.searchParams.get('pairing_token'), null);
});

test('a foreign callback address is refused, on the page and on the action', async () => {
  const foreign = [
    'https://127.0.0.1:49152/desktop-pair/callback',
    'http://evil.example/desktop-pair/callback',
    'http://127.0.0.1.evil.example/desktop-pair/callback',
    'http://evil.example@127.0.0.1:49152/desktop-pair/callback',
    'http://10.0.0.1:49152/desktop-pair/callback',
    'http://[::1]:49152/desktop-pair/callback',
    'http://127.0.0.1:49152/desktop-pair/callback/../other',
    'http://127.0.0.1:49152/other',
    'http://127.0.0.1:49152/desktop-pair/callback?next=http://evil.example',
    'javascript:alert(1)//127.0.0.1/desktop-pair/callback',
    '/desktop-pair/callback',
    '',
  ];
  for (const callback of foreign) {
    const page = await fetch(pairPageUrl({ callback, state: STATE, name: 'Mac' }), { redirect: 'manual' });
    assert.equal(page.status, 400, `page for ${callback}`);
    assert.match(page.headers.get('content-type'), /^text\/plain/);
    assert.match(await page.text(), /Refusing to pair/);

    for (const decision of ['approve', 'decline']) {
      const res = await decide({ callback, state: STATE, decision });
      assert.equal(res.status, 400, `${decision} for ${callback}`);
      assert.equal(res.headers.get('location'), null);
    }
  }
  // No callback at all.
  assert.equal((await fetch(`${dev.url}/desktop/pair?state=x`)).status, 400);
});

test('a request without state is refused', async () => {
  assert.equal((await fetch(pairPageUrl({ callback: CALLBACK, name: 'Mac' }))).status, 400);
  const res = await decide({ callback: CALLBACK, decision: 'approve' });
  assert.equal(res.status, 400);
  assert.equal(res.headers.get('location'), null);
});
