// The app's own page, reached the way a developer's inspector reaches it:
// WebKit serves its remote inspector when the app is started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> (WebKit reads it, not the app).
// Expressions run in the main window's page, so `window.korvalentDesktop` is
// the bridge the page itself has. Needs Node's WebSocket
// (node --experimental-websocket on Node 20).
const CALL_TIMEOUT_MS = 120_000;

// The inspector's socket address of the app's page, once the page exists.
async function pageSocket(port) {
  const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  const match = /'\/socket\/(\d+)\/(\d+)\/WebPage'/.exec(listing);
  if (!match || !listing.includes('korvalent://')) throw new Error('the app has no page to inspect yet');
  return `ws://127.0.0.1:${port}/socket/${match[1]}/${match[2]}/WebPage`;
}

// One inspector session on the page: commands go to the page's target inside
// Target.sendMessageToTarget, answers come back in dispatchMessageFromTarget.
async function openSession(port) {
  const socket = new WebSocket(await pageSocket(port));
  const pending = new Map();
  let nextId = 1;
  let target;
  const targetKnown = new Promise((resolve, reject) => {
    socket.addEventListener('error', () => reject(new Error('the inspector socket failed')));
    // A call still waiting when the socket goes never gets its answer.
    socket.addEventListener('close', () => {
      for (const waiting of pending.values()) waiting.reject(new Error('the inspector session closed'));
      pending.clear();
    });
    socket.addEventListener('message', (event) => {
      const message = JSON.parse(event.data);
      if (message.method === 'Target.targetCreated') {
        target = message.params.targetInfo.targetId;
        resolve();
      } else if (message.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(message.params.message);
        const waiting = pending.get(inner.id);
        if (!waiting) return;
        pending.delete(inner.id);
        if (inner.error) waiting.reject(new Error(inner.error.message));
        else waiting.resolve(inner.result);
      }
    });
  });
  await targetKnown;
  const send = (method, params) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      socket.send(
        JSON.stringify({
          id,
          method: 'Target.sendMessageToTarget',
          params: { targetId: target, message: JSON.stringify({ id, method, params }) },
        }),
      );
    });
  return { send, close: () => socket.close() };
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
export async function evaluateInPage(port, expression) {
  const session = await openSession(port);
  const timer = setTimeout(() => session.close(), CALL_TIMEOUT_MS);
  try {
    return await evaluateIn(session, expression);
  } finally {
    clearTimeout(timer);
    session.close();
  }
}

function bridgeCall(method, arg) {
  const args = arg === undefined ? '' : JSON.stringify(arg);
  return `window.korvalentDesktop.${method}(${args})`;
}

// Calls a method of the page's desktop bridge and answers what it resolves to.
export function callBridge(port, method, arg) {
  return evaluateInPage(port, bridgeCall(method, arg));
}

// One session for many bridge calls: { call(method, arg), close() }. Long runs
// use it because WebKit's inspector server keeps its end of every connection a
// client has closed (in CLOSE_WAIT, among the app's descriptors).
export async function openBridge(port) {
  const session = await openSession(port);
  const call = async (method, arg) => {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no answer to ${method} within ${CALL_TIMEOUT_MS / 1000} s`)), CALL_TIMEOUT_MS);
    });
    try {
      return await Promise.race([evaluateIn(session, bridgeCall(method, arg)), late]);
    } finally {
      clearTimeout(timer);
    }
  };
  return { call, close: () => session.close() };
}
