'use strict';

// The devserver's stand-in for OpenAI's sign-in: what the desktop app's Codex
// sign-in relies on, and what it refuses.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startDevServer } = require('../server');
const { OPENAI_DEFAULTS, OPENAI_ACCOUNT } = require('../openai-sign-in');

const VERIFIER = crypto.randomBytes(32).toString('base64url');
const CHALLENGE = crypto.createHash('sha256').update(VERIFIER).digest('base64url');
// A state with characters that need encoding both in HTML and in a query.
const STATE = 'St4te_-+/=&"<x>';

let dev;
test.before(async () => {
  dev = await startDevServer({ port: 0 });
});
test.after(() => dev.close());

function authorizeParams(overrides = {}) {
  return {
    response_type: 'code',
    client_id: OPENAI_DEFAULTS.clientId,
    redirect_uri: OPENAI_DEFAULTS.redirectUri,
    scope: 'openid profile email offline_access',
    code_challenge: CHALLENGE,
    code_challenge_method: 'S256',
    state: STATE,
    ...overrides,
  };
}

function decide(params, decision) {
  return fetch(`${dev.url}/oauth/authorize`, {
    method: 'POST',
    body: new URLSearchParams({ ...params, decision }),
    redirect: 'manual',
  });
}

async function approvedCode(params = authorizeParams()) {
  const res = await decide(params, 'approve');
  assert.equal(res.status, 302);
  return new URL(res.headers.get('location')).searchParams.get('code');
}

// The token request as the app sends it: these fields, in this order.
function tokenRequest(fields) {
  return fetch(`${dev.url}/oauth/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
  });
}

function exchangeFields(code, overrides = {}) {
  return {
    grant_type: 'authorization_code',
    client_id: OPENAI_DEFAULTS.clientId,
    code,
    code_verifier: VERIFIER,
    redirect_uri: OPENAI_DEFAULTS.redirectUri,
    ...overrides,
  };
}

function jwtPayload(token) {
  const parts = token.split('.');
  assert.equal(parts.length, 3);
  assert.doesNotMatch(parts[1], /=/, 'unpadded base64url');
  return JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
}

test('the authorization page offers approve and deny and carries the request on, escaped', async () => {
  const res = await fetch(`${dev.url}/oauth/authorize?${new URLSearchParams(authorizeParams())}`);
  assert.equal(res.status, 200);
  const html = await res.text();
  assert.match(html, /<button[^>]*id="approve"[^>]*>Approve<\/button>/);
  assert.match(html, /<button[^>]*id="deny"[^>]*>Deny<\/button>/);
  assert.ok(html.includes(OPENAI_ACCOUNT.email));
  assert.ok(html.includes('name="state" value="St4te_-+/=&amp;&quot;&lt;x&gt;"'));
  assert.ok(!html.includes('<script'));
});

test('an authorization request the app would not send is refused, on the page and on the form', async () => {
  const cases = [
    { response_type: 'token' },
    { client_id: 'app_someone_else' },
    { redirect_uri: 'http://localhost:1455/other' },
    { redirect_uri: 'http://127.0.0.1:1455/auth/callback' },
    { code_challenge_method: 'plain' },
    { code_challenge: VERIFIER.slice(0, 42) },
    { code_challenge: `${CHALLENGE.slice(0, 42)}=` },
    { state: '' },
  ];
  for (const overrides of cases) {
    const params = authorizeParams(overrides);
    const page = await fetch(`${dev.url}/oauth/authorize?${new URLSearchParams(params)}`);
    assert.equal(page.status, 400, JSON.stringify(overrides));
    assert.match(await page.text(), /^Refusing to sign in: /);
    const res = await decide(params, 'approve');
    assert.equal(res.status, 400, JSON.stringify(overrides));
    assert.equal(res.headers.get('location'), null);
  }
});

test('approve sends the browser back with a code and the state; the code buys tokens once', async () => {
  const res = await decide(authorizeParams(), 'approve');
  assert.equal(res.status, 302);
  const location = new URL(res.headers.get('location'));
  assert.equal(`${location.origin}${location.pathname}`, OPENAI_DEFAULTS.redirectUri);
  assert.deepEqual([...location.searchParams.keys()], ['code', 'state']);
  assert.equal(location.searchParams.get('state'), STATE);
  const code = location.searchParams.get('code');

  const first = await tokenRequest(exchangeFields(code));
  assert.equal(first.status, 200);
  const body = await first.json();
  assert.equal(body.expires_in, 3600);
  assert.match(body.refresh_token, /^rt_.{40,}/);
  const claims = jwtPayload(body.access_token);
  assert.deepEqual(claims['https://api.openai.com/auth'], {
    chatgpt_account_id: OPENAI_ACCOUNT.accountId,
    chatgpt_account_user_id: `${OPENAI_ACCOUNT.userId}__${OPENAI_ACCOUNT.accountId}`,
    chatgpt_user_id: OPENAI_ACCOUNT.userId,
    user_id: OPENAI_ACCOUNT.userId,
    chatgpt_plan_type: 'plus',
  });
  assert.deepEqual(claims['https://api.openai.com/profile'], { email: OPENAI_ACCOUNT.email, email_verified: true });
  assert.equal(claims.exp - claims.iat, 3600);

  const again = await tokenRequest(exchangeFields(code));
  assert.equal(again.status, 400);
  assert.equal((await again.json()).error, 'invalid_grant');
});

test('deny sends the browser back with access_denied and the state, without a code', async () => {
  const res = await decide(authorizeParams(), 'deny');
  assert.equal(res.status, 302);
  const q = new URL(res.headers.get('location')).searchParams;
  assert.equal(q.get('error'), 'access_denied');
  assert.equal(q.get('state'), STATE);
  assert.equal(q.get('code'), null);
});

test('a token request that does not match its authorization is refused and spends the code', async () => {
  const cases = [
    [{ code_verifier: crypto.randomBytes(32).toString('base64url') }, 'invalid_grant'],
    [{ code_verifier: CHALLENGE }, 'invalid_grant'],
    [{ client_id: 'app_someone_else' }, 'invalid_client'],
    [{ redirect_uri: 'http://localhost:1455/other' }, 'invalid_grant'],
    [{ grant_type: 'refresh_token' }, 'unsupported_grant_type'],
    [{ code: 'ac_never_issued' }, 'invalid_grant'],
  ];
  for (const [overrides, error] of cases) {
    const code = await approvedCode();
    const res = await tokenRequest(exchangeFields(code, overrides));
    assert.equal(res.status, 400, JSON.stringify(overrides));
    assert.equal((await res.json()).error, error, JSON.stringify(overrides));
    // Whatever went wrong, the code is gone (an unknown one was never there).
    const retry = await tokenRequest(exchangeFields(code));
    assert.equal(retry.status, overrides.code || overrides.grant_type ? 200 : 400, JSON.stringify(overrides));
  }
});

test('the form must be exactly the five fields in order, sent as a form', async () => {
  const code = await approvedCode();
  const fields = exchangeFields(code);
  const { grant_type: grantType, ...rest } = fields;
  const swapped = await tokenRequest({ ...rest, grant_type: grantType });
  assert.equal(swapped.status, 400);
  assert.equal((await swapped.json()).error, 'invalid_request');
  const extra = await tokenRequest({ ...fields, scope: 'openid' });
  assert.equal(extra.status, 400);
  const json = await fetch(`${dev.url}/oauth/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(fields),
  });
  assert.equal(json.status, 400);
  assert.equal((await json.json()).error, 'invalid_request');
  // None of these spent the code.
  assert.equal((await tokenRequest(fields)).status, 200);
});

test('a failure can be ordered for the next token request: that status with an empty body, once', async () => {
  const order = await fetch(`${dev.url}/oauth/fail-next-token`, { method: 'POST', body: new URLSearchParams({ status: '500' }) });
  assert.equal(order.status, 200);
  const failed = await tokenRequest(exchangeFields(await approvedCode()));
  assert.equal(failed.status, 500);
  assert.equal(await failed.text(), '');
  assert.equal((await tokenRequest(exchangeFields(await approvedCode()))).status, 200);
  const bad = await fetch(`${dev.url}/oauth/fail-next-token`, { method: 'POST', body: new URLSearchParams({ status: '200' }) });
  assert.equal(bad.status, 400);
});
