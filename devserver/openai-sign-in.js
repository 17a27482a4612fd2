'use strict';

// A stand-in for OpenAI's sign-in service, as the desktop app's Codex sign-in
// (authorization code with PKCE S256) uses it: an authorization page where the
// user approves or denies, and a token endpoint that trades each code once for
// an access token (a JWT with the account claims), a refresh token and
// "expires_in". Strict on purpose: it checks what the app sends.

const crypto = require('node:crypto');
const { decisionPage } = require('./decision-page');
const { escapeHtml, sendHtml, sendJson, sendText, redirect, readBody } = require('./respond');

const OPENAI_DEFAULTS = Object.freeze({
  clientId: 'app_EMoamEEZ73f0CkXaXp7hrann',
  redirectUri: 'http://localhost:1455/auth/callback',
  apiOrigin: 'https://api.openai.com',
  expiresIn: 3600,
});
// The one account that signs in here.
const OPENAI_ACCOUNT = Object.freeze({
  accountId: 'acct_dev_4f1c9a',
  userId: 'user-dev8d2e',
  email: 'dev@korvalent.test',
  sub: 'auth0|dev-user',
});
const CODE_TTL_MS = 10 * 60 * 1000;
const CHALLENGE_PATTERN = /^[A-Za-z0-9_-]{43}$/;
// RFC 7636: 43 to 128 unreserved characters.
const VERIFIER_PATTERN = /^[A-Za-z0-9._~-]{43,128}$/;
const TOKEN_FIELDS = ['grant_type', 'client_id', 'code', 'code_verifier', 'redirect_uri'];

function base64url(data) {
  return Buffer.from(data).toString('base64url');
}

function randomToken(prefix) {
  return prefix + crypto.randomBytes(32).toString('base64url');
}

function signJwt(payload, secret) {
  const head = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = base64url(JSON.stringify(payload));
  const signature = crypto.createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${signature}`;
}

function s256(verifier) {
  return crypto.createHash('sha256').update(verifier, 'ascii').digest('base64url');
}

// What is wrong with an authorization request, or null.
function authorizeRefusal(params, options) {
  if (params.get('response_type') !== 'code') return 'response_type must be "code"';
  if (params.get('client_id') !== options.clientId) return 'unknown client_id';
  if (params.get('redirect_uri') !== options.redirectUri) return `redirect_uri must be ${options.redirectUri}`;
  if (params.get('code_challenge_method') !== 'S256') return 'code_challenge_method must be "S256"';
  if (!CHALLENGE_PATTERN.test(params.get('code_challenge') || '')) return 'code_challenge must be 43 base64url characters';
  if (!params.get('state')) return 'state is missing';
  return null;
}

function authorizePage(params) {
  const kept = ['response_type', 'client_id', 'redirect_uri', 'scope', 'code_challenge', 'code_challenge_method', 'state'];
  return decisionPage({
    title: 'Sign in with OpenAI — devserver',
    headingHtml: 'Sign in with OpenAI',
    paragraphsHtml: [
      `Korvalent wants to use your ChatGPT account <b id="email">${escapeHtml(OPENAI_ACCOUNT.email)}</b>
(<code id="account-id">${escapeHtml(OPENAI_ACCOUNT.accountId)}</code>) as a provider.`,
      "This is the devserver's stand-in for OpenAI's sign-in; no real account is involved.",
    ],
    action: '/oauth/authorize',
    fields: kept.map((key) => [key, params.get(key) || '']),
    refuse: { id: 'deny', value: 'deny', label: 'Deny' },
    approve: { value: 'approve', label: 'Approve' },
  });
}

function tokenError(res, error, description) {
  return sendJson(res, 400, { error, error_description: description });
}

function createOpenAiSignIn(overrides = {}) {
  const options = { ...OPENAI_DEFAULTS, ...overrides };
  const secret = crypto.randomBytes(32);
  const codes = new Map(); // code -> { clientId, redirectUri, challenge, expiresAt }
  let nextTokenFailure = null;

  function accessToken(now) {
    return signJwt(
      {
        iss: 'devserver',
        aud: [`${options.apiOrigin}/v1`],
        sub: OPENAI_ACCOUNT.sub,
        client_id: options.clientId,
        iat: now,
        exp: now + options.expiresIn,
        [`${options.apiOrigin}/auth`]: {
          chatgpt_account_id: OPENAI_ACCOUNT.accountId,
          chatgpt_account_user_id: `${OPENAI_ACCOUNT.userId}__${OPENAI_ACCOUNT.accountId}`,
          chatgpt_user_id: OPENAI_ACCOUNT.userId,
          user_id: OPENAI_ACCOUNT.userId,
          chatgpt_plan_type: 'plus',
        },
        [`${options.apiOrigin}/profile`]: { email: OPENAI_ACCOUNT.email, email_verified: true },
      },
      secret,
    );
  }

  function idToken(now) {
    return signJwt({ iss: 'devserver', aud: options.clientId, sub: OPENAI_ACCOUNT.sub, email: OPENAI_ACCOUNT.email, iat: now, exp: now + options.expiresIn }, secret);
  }

  async function authorize(req, res, url) {
    let params = url.searchParams;
    let decision = null;
    if (req.method === 'POST') {
      params = new URLSearchParams(await readBody(req));
      decision = params.get('decision');
    } else if (req.method !== 'GET') {
      return sendText(res, 405, 'Use GET or POST.\n');
    }
    // Checked again on the form: it is as untrusted as the query.
    const refusal = authorizeRefusal(params, options);
    if (refusal) return sendText(res, 400, `Refusing to sign in: ${refusal}.\n`);
    if (decision === null) return sendHtml(res, 200, authorizePage(params));
    const answer = new URLSearchParams();
    if (decision === 'approve') {
      const code = randomToken('ac_');
      codes.set(code, {
        clientId: params.get('client_id'),
        redirectUri: params.get('redirect_uri'),
        challenge: params.get('code_challenge'),
        expiresAt: Date.now() + CODE_TTL_MS,
      });
      answer.set('code', code);
    } else if (decision === 'deny') {
      answer.set('error', 'access_denied');
      answer.set('error_description', 'The user denied access.');
    } else {
      return sendText(res, 400, 'Choose Approve or Deny.\n');
    }
    answer.set('state', params.get('state'));
    return redirect(res, `${options.redirectUri}?${answer}`);
  }

  async function token(req, res) {
    if (req.method !== 'POST') return sendJson(res, 405, { error: 'invalid_request', error_description: 'Use POST.' });
    const body = await readBody(req);
    if (nextTokenFailure !== null) {
      const status = nextTokenFailure;
      nextTokenFailure = null;
      res.writeHead(status, { 'content-length': 0, 'cache-control': 'no-store' });
      return res.end();
    }
    if (!/^application\/x-www-form-urlencoded\b/.test(req.headers['content-type'] || '')) {
      return tokenError(res, 'invalid_request', 'The body must be application/x-www-form-urlencoded.');
    }
    const form = new URLSearchParams(body);
    const names = [...form.keys()];
    if (names.join('&') !== TOKEN_FIELDS.join('&')) {
      return tokenError(res, 'invalid_request', `Expected exactly the fields ${TOKEN_FIELDS.join(', ')}, in that order.`);
    }
    if (form.get('grant_type') !== 'authorization_code') {
      return tokenError(res, 'unsupported_grant_type', 'Only authorization_code is supported.');
    }
    // A code is spent by its first use, whatever the outcome.
    const grant = codes.get(form.get('code'));
    codes.delete(form.get('code'));
    if (!grant || grant.expiresAt < Date.now()) {
      return tokenError(res, 'invalid_grant', 'The authorization code is unknown, used or expired.');
    }
    if (form.get('client_id') !== grant.clientId) return tokenError(res, 'invalid_client', 'client_id does not match.');
    if (form.get('redirect_uri') !== grant.redirectUri) return tokenError(res, 'invalid_grant', 'redirect_uri does not match.');
    const verifier = form.get('code_verifier');
    if (!VERIFIER_PATTERN.test(verifier) || s256(verifier) !== grant.challenge) {
      return tokenError(res, 'invalid_grant', 'code_verifier does not match the code_challenge.');
    }
    const now = Math.floor(Date.now() / 1000);
    return sendJson(res, 200, {
      id_token: idToken(now),
      access_token: accessToken(now),
      refresh_token: randomToken('rt_'),
      token_type: 'Bearer',
      expires_in: options.expiresIn,
      scope: 'openid profile email offline_access',
    });
  }

  // For tests: the next token request answers `status` with an empty body.
  async function failNext(req, res) {
    if (req.method !== 'POST') return sendText(res, 405, 'Use POST.\n');
    const status = Number(new URLSearchParams(await readBody(req)).get('status'));
    if (!Number.isInteger(status) || status < 400 || status > 599) return sendText(res, 400, 'status must be 400–599.\n');
    nextTokenFailure = status;
    return sendText(res, 200, `The next token request answers ${status}.\n`);
  }

  const routes = { '/oauth/authorize': authorize, '/oauth/token': token, '/oauth/fail-next-token': failNext };
  return {
    // Handles the request when it is one of the sign-in routes; false otherwise.
    handles: (url) => Object.hasOwn(routes, url.pathname),
    handle: (req, res, url) => routes[url.pathname](req, res, url),
  };
}

module.exports = { createOpenAiSignIn, OPENAI_DEFAULTS, OPENAI_ACCOUNT };
