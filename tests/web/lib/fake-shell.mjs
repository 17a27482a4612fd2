// A scripted stand-in for the window shell's page-side object,
// window.__KORVALENT_SHELL__ = { invoke(name, args) }, installed as an init script
// so it exists at document start, before the bridge and the page's own script.
//
// Each call is recorded (name, argument count, argument object) and answered from
// a per-command queue of outcomes, then from a per-command default; with neither
// the call stays pending until the test settles it. Outcomes:
//   { value }          resolve with value
//   { error: text }    reject with new Error(text)
//   { reason: any }    reject with the value itself (e.g. a bare string)
//   { throws: text }   throw new Error(text) synchronously from invoke
function installFakeShell() {
  const calls = [];
  const queues = Object.create(null);
  const defaults = Object.create(null);

  function settle(call, outcome) {
    if (call.settled) return;
    call.settled = true;
    if ('value' in outcome) call.resolve(outcome.value);
    else if ('error' in outcome) call.reject(new Error(outcome.error));
    else call.reject(outcome.reason);
  }

  function describeArgs(args) {
    if (args === undefined) return { kind: 'undefined' };
    if (args === null || typeof args !== 'object') return { kind: typeof args, value: args };
    return { kind: 'object', keys: Object.keys(args), json: JSON.stringify(args) };
  }

  Object.defineProperty(window, '__fake', {
    value: {
      calls,
      queue(name, ...outcomes) {
        (queues[name] = queues[name] || []).push(...outcomes);
      },
      setDefault(name, outcome) {
        if (outcome === undefined) delete defaults[name];
        else defaults[name] = outcome;
      },
      settle(index, outcome) {
        settle(calls[index], outcome);
      },
      log() {
        return calls.map((c, index) => ({
          index,
          name: c.name,
          argc: c.argc,
          args: c.args,
          settled: c.settled,
          at: c.at,
        }));
      },
    },
    enumerable: false,
  });

  window.__KORVALENT_SHELL__ = {
    invoke(name, args) {
      const call = {
        name,
        argc: arguments.length,
        args: describeArgs(args),
        settled: false,
        at: Date.now(),
      };
      const promise = new Promise((resolve, reject) => {
        call.resolve = resolve;
        call.reject = reject;
      });
      calls.push(call);
      const queued = queues[name] && queues[name].length ? queues[name].shift() : undefined;
      const outcome = queued || defaults[name];
      if (outcome && 'throws' in outcome) {
        call.settled = true;
        throw new Error(outcome.throws);
      }
      if (outcome) settle(call, outcome);
      return promise;
    },
  };
}

export async function addFakeShell(target) {
  await target.addInitScript(installFakeShell);
}

// Test-side handle on the fake inside one page.
export function fakeShell(page) {
  return {
    log: () => page.evaluate(() => window.__fake.log()),
    names: async () => (await page.evaluate(() => window.__fake.log())).map((c) => c.name),
    queue: (name, ...outcomes) => page.evaluate(([n, o]) => window.__fake.queue(n, ...o), [name, outcomes]),
    setDefault: (name, outcome) => page.evaluate(([n, o]) => window.__fake.setDefault(n, o), [name, outcome]),
    settle: (index, outcome) => page.evaluate(([i, o]) => window.__fake.settle(i, o), [index, outcome]),
  };
}
