// The app's own page, reached the way a developer's inspector reaches it:
// WebKit serves its remote inspector when the app is started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> (WebKit reads it, not the app).
// Expressions run in the main window's page, so `window.korvalentDesktop` is
// the bridge the page itself has. Needs Node's WebSocket
// (node --experimental-websocket on Node 20).
//
// Every step that waits on the inspector has a deadline of its own: the
// listing, the socket, the page's target, and each call. One that passes fails
// the step with its name and closes the session.
import { withDeadline } from './wait.mjs';

const LIMITS = {
  // The listing, the socket's opening and the page's target.
  stepMs: 20_000,
  // One call in the page, bridge commands included (an update's install
  // answers after its download).
  callMs: 120_000,
};

const seconds = (ms) => `${Math.round(ms / 100) / 10} s`;

// The inspector's socket address of the app's page, once the page exists.
async function pageSocket(port, { stepMs }) {
  const listing = await withDeadline(stepMs, () => `the inspector's listing on port ${port} gave no answer within ${seconds(stepMs)}`,
    async (signal) => (await fetch(`http://127.0.0.1:${port}/`, { signal })).text());
  const match = /'\/socket\/(\d+)\/(\d+)\/WebPage'/.exec(listing);
  if (!match || !listing.includes('korvalent://')) throw new Error('the app has no page to inspect yet');
  return `ws://127.0.0.1:${port}/socket/${match[1]}/${match[2]}/WebPage`;
}

// One inspector session on the page: commands go to the page's target inside
// Target.sendMessageToTarget, answers come back in dispatchMessageFromTarget.
// A call still waiting when the session ends, or when the target it went to
// goes, fails at once: its answer can no longer come.
async function openSession(port, limits = {}) {
  const { stepMs, callMs } = { ...LIMITS, ...limits };
  const socket = new WebSocket(await pageSocket(port, { stepMs }));
  const pending = new Map();
  let nextId = 1;
  let target = null;
  let ended = null;
  let seen = 'nothing';
  let targetKnown;
  const targetAppeared = new Promise((resolve, reject) => {
    targetKnown = { resolve, reject };
  });
  targetAppeared.catch(() => {});
  const failPending = (why, only = null) => {
    for (const [id, waiting] of pending) {
      if (only === null || waiting.target === only) {
        pending.delete(id);
        waiting.reject(new Error(`${waiting.method}: ${why}`));
      }
    }
  };
  const end = (why) => {
    if (ended) return;
    ended = why;
    targetKnown.reject(new Error(`the inspector session ended before the page's target appeared (${why}; last message: ${seen})`));
    failPending(why);
  };
  socket.addEventListener('error', () => end('the inspector socket failed'));
  socket.addEventListener('close', () => end('the inspector session closed'));
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    seen = message.method ?? `answer ${message.id}`;
    const params = message.params ?? {};
    if (message.method === 'Target.targetCreated') {
      const info = params.targetInfo;
      // A provisional target is a navigation's, not yet the page's.
      if (info.type === 'page' && !info.isProvisional) {
        target = info.targetId;
        targetKnown.resolve();
      }
    } else if (message.method === 'Target.didCommitProvisionalTarget') {
      failPending('the page was replaced by a navigation', params.oldTargetId);
      target = params.newTargetId;
      targetKnown.resolve();
    } else if (message.method === 'Target.targetDestroyed') {
      failPending('the page went away', params.targetId);
      if (params.targetId === target) target = null;
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(params.message);
      const waiting = pending.get(inner.id);
      if (!waiting) return;
      pending.delete(inner.id);
      if (inner.error) waiting.reject(new Error(inner.error.message));
      else waiting.resolve(inner.result);
    }
  });
  const close = () => {
    end('closed by the driver');
    socket.close();
  };
  try {
    await withDeadline(stepMs, () => `the page's inspector target did not appear within ${seconds(stepMs)} (last message: ${seen})`, () => targetAppeared);
  } catch (error) {
    close();
    throw error;
  }
  const send = (method, params) => {
    if (ended) return Promise.reject(new Error(`${method}: ${ended}`));
    if (target === null) return Promise.reject(new Error(`${method}: the page has no inspector target`));
    const id = nextId++;
    const answer = new Promise((resolve, reject) => pending.set(id, { resolve, reject, method, target }));
    socket.send(JSON.stringify({
      id,
      method: 'Target.sendMessageToTarget',
      params: { targetId: target, message: JSON.stringify({ id, method, params }) },
    }));
    return withDeadline(callMs, () => `no answer to ${method} within ${seconds(callMs)}`, () => answer).catch((error) => {
      pending.delete(id);
      throw error;
    });
  };
  return { send, close };
}

// Runs `expression` (which may give a promise) in the page of an open
// session and answers its value; a rejection or a thrown error comes back as an
// Error with its message.
async function evaluateIn(session, expression) {
  let { result, wasThrown } = await session.send('Runtime.evaluate', { expression, returnByValue: false });
  if (!wasThrown && result.type === 'object' && result.className === 'Promise') {
    ({ result, wasThrown } = await session.send('Runtime.awaitPromise', {
      promiseObjectId: result.objectId,
      returnByValue: true,
    }));
  } else if (!wasThrown && result.objectId) {
    ({ result } = await session.send('Runtime.callFunctionOn', {
      objectId: result.objectId,
      functionDeclaration: 'function () { return this; }',
      returnByValue: true,
    }));
  }
  if (wasThrown) throw new Error(result.description ?? String(result.value));
  return result.value;
}

// Runs `expression` in the page in a session of its own.
export async function evaluateInPage(port, expression, limits = {}) {
  const session = await openSession(port, limits);
  try {
    return await evaluateIn(session, expression);
  } finally {
    session.close();
  }
}

function bridgeCall(method, arg) {
  const args = arg === undefined ? '' : JSON.stringify(arg);
  return `window.korvalentDesktop.${method}(${args})`;
}

// Names the bridge method in any failure of its answer.
async function naming(method, answer) {
  try {
    return await answer;
  } catch (error) {
    error.message = `${method}: ${error.message}`;
    throw error;
  }
}

// Calls a method of the page's desktop bridge and answers what it resolves to.
export function callBridge(port, method, arg, limits = {}) {
  return naming(method, evaluateInPage(port, bridgeCall(method, arg), limits));
}

// One session for many bridge calls: { call(method, arg), close() }. Long runs
// use it because WebKit's inspector server keeps its end of every connection a
// client has closed (in CLOSE_WAIT, among the app's descriptors).
export async function openBridge(port, limits = {}) {
  const session = await openSession(port, limits);
  return {
    call: (method, arg) => naming(method, evaluateIn(session, bridgeCall(method, arg))),
    close: () => session.close(),
  };
}
