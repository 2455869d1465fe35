// Test bundle for the script bridge: runs the scenario named by NativeModules.BridgeProbe.scenario against the
// test module and hands what it saw to BridgeProbe.report, which the C++ test checks.
'use strict';

const fs = require('fs');

const probe = NativeModules.BridgeProbe;
const sleeper = new Int32Array(new SharedArrayBuffer(4));

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: { code: error.code, message: error.message, isError: error instanceof Error } };
  }
}

function thrown(call) {
  try {
    return { returned: call() };
  } catch (error) {
    return { threw: { code: error.code, message: error.message } };
  }
}

function captureConsoleErrors() {
  const lines = [];
  console.error = (...args) => lines.push(args.join(' '));
  return lines;
}

const scenarios = {
  async calls() {
    const r = {};
    r.echo = await probe.echo({ text: 'h\u00e9llo \u2713 \ud83d\ude00', list: [1, 2.5, -3, true, null], big: 2 ** 53, order: { z: 1, a: 2 } });
    r.rejected = await outcome(probe.fail('StartTCPServerFailed', 'show file: C:\\x.mp4in Finder falied'));
    r.nothing = await outcome(probe.nothing());
    r.fireAndForget = probe.fireAndForget('sent and forgotten');
    r.add = probe.add(2, 3);
    r.syncEcho = probe.syncEcho({ nested: { deep: [1, { two: 2 }] } });
    r.constants = { answer: probe.answer, greeting: probe.greeting, nested: probe.nested, kind: typeof probe.scenario };
    r.boom = await outcome(probe.boom());
    r.syncBoom = thrown(() => probe.syncBoom());
    r.missingArgument = await outcome(probe.echo());
    r.extraArgument = await outcome(probe.echo(1, 2));
    r.wrongKind = thrown(() => probe.add('two', 3));
    r.nullForgiven = probe.add(null, 4);
    r.functionArgument = await outcome(probe.echo(() => 1));
    r.bigintArgument = await outcome(probe.echo(10n));
    r.unknownMethod = typeof probe.nope;
    r.unknownModule = typeof NativeModules.Nope;
    r.modules = Object.keys(NativeModules);
    return r;
  },

  async events() {
    const r = { seen: [] };
    const bare = DeviceEventEmitter.addListener('Bare', (...args) => r.seen.push(['Bare', args.length]));
    DeviceEventEmitter.addListener('WithArgument', (argument) => r.seen.push(['WithArgument', argument]));
    const sequence = [];
    DeviceEventEmitter.addListener('Sequence', (argument) => sequence.push(argument.n));
    r.emitted = await probe.emitEvents();
    bare.remove();
    r.afterRemove = await probe.emitEvents();
    // 200 events from another thread, then a settlement from that thread: all in the order made.
    const done = probe.emitFromThread(200);
    r.sequenceBeforeSettlement = await done.then(() => sequence.slice());
    // Settlements made on another thread arrive in the order made there, not in the order of the calls.
    const order = [];
    const first = probe.hold('first').then((v) => order.push(v));
    const second = probe.hold('second').then((v) => order.push(v));
    const released = probe.releaseAll(['second', 'first']).then((v) => order.push(v));
    await Promise.all([first, second, released]);
    r.releaseOrder = order;
    return r;
  },

  async garbage() {
    const errors = captureConsoleErrors();
    const r = {};
    fs.writeSync(3, 'not json at all\n');
    fs.writeSync(3, '\n   \n');
    fs.writeSync(3, '{"type":"call","id":"seven"}\n');
    fs.writeSync(3, '[1,2,3]\n');
    fs.writeSync(3, '{"type":"call","id":900001,"module":"Nope","method":"m","args":[]}\n');
    fs.writeSync(3, '{"type":"call","id":900002,"module":"BridgeProbe","method":"echo","args":{}}\n');
    fs.writeSync(3, '{"type":"call","id":900003,"module":"BridgeProbe","method":"add","args":[1,2]}\n');
    // A stray synchronous answer is waiting now; the next synchronous call must skip it.
    fs.writeSync(3, '{"type":"callSync","id":900004,"module":"BridgeProbe","method":"nope","args":[]}\n');
    r.afterGarbage = await probe.echo('still here');
    r.syncAfterStray = probe.add(1, 1);
    r.voidBadCall = probe.fireAndForget();
    r.afterVoidBadCall = await probe.echo('and here');
    r.errors = errors;
    return r;
  },
};

async function main() {
  const scenario = scenarios[probe.scenario];
  if (scenario === undefined) {
    if (probe.scenario === 'exit') {
      await probe.echo('before exit');
      process.exit(3);
    }
    if (probe.scenario === 'throw') {
      throw new Error('the bundle failed on purpose');
    }
    if (probe.scenario === 'signal') {
      await probe.echo('before the signal');
      process.kill(process.pid, 'SIGKILL');
    }
    if (probe.scenario === 'flush' || probe.scenario === 'deaf') {
      const seen = [];
      DeviceEventEmitter.addListener('Flood', (event) => seen.push(event.n));
      const settled = probe.flood(2000);
      if (probe.scenario === 'deaf') {
        // Reads nothing again and ignores SIGTERM: only SIGKILL ends it.
        process.on('SIGTERM', () => {});
        Atomics.wait(sleeper, 0, 0, 60000);
        return;
      }
      // Not reading while the host queues the flood and starts to stop.
      Atomics.wait(sleeper, 0, 0, 300);
      const value = await settled;
      const inOrder = seen.every((n, i) => n === i);
      fs.writeFileSync(probe.outPath, JSON.stringify({ events: seen.length, inOrder, settlement: value }));
      return;
    }
    if (probe.scenario === 'stuck') {
      // Not awaited: the call is written at once, and the script is busy before any answer comes.
      probe.report({ stuck: true });
      // Ignores the host's end of the channels and SIGTERM (a handler that never gets to run): the host has
      // to kill the process.
      process.on('SIGTERM', () => {});
      const end = Date.now() + 60000;
      while (Date.now() < end) {}
      return;
    }
  }
  let results;
  try {
    results = await scenario();
  } catch (error) {
    results = { fatal: String(error && error.stack) };
  }
  await probe.report(results);
}

main();
