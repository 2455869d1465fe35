// Script side of the bridge benchmark. Under the app's host (mode "host") it calls the native module
// "BenchEcho"; under the bare echo (mode "bare") it speaks JSON lines to a plain C++ echo over fds 3 and 4.
// Prints one JSON line of results.
'use strict';
const fs = require('fs');
const net = require('net');

const mode = process.env.BRIDGE_BENCH_MODE;
const calls = Number(process.env.BRIDGE_BENCH_CALLS || 20000);
const events = Number(process.env.BRIDGE_BENCH_EVENTS || 20000);

function median(values) {
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.floor(sorted.length / 2)];
}

function nowNs() {
  return process.hrtime.bigint();
}

async function measureCalls(call) {
  const latencies = new Array(calls);
  const start = nowNs();
  for (let i = 0; i < calls; ++i) {
    const t0 = nowNs();
    await call(i);
    latencies[i] = Number(nowNs() - t0);
  }
  const seconds = Number(nowNs() - start) / 1e9;
  return { callsPerSecond: calls / seconds, medianCallUs: median(latencies) / 1000 };
}

// One event at a time, so the figure is the way from native code to the listener and not a queue's wait.
// Each event carries the native side's CLOCK_MONOTONIC time of sending, the clock process.hrtime reads.
async function measureEvents(subscribe, request) {
  const latencies = new Array(events);
  let next = null;
  subscribe((sentNs) => {
    const now = nowNs();
    const resolve = next;
    next = null;
    resolve(Number(now - BigInt(sentNs)));
  });
  const start = nowNs();
  for (let i = 0; i < events; ++i) {
    latencies[i] = await new Promise((resolve) => {
      next = resolve;
      request();
    });
  }
  const seconds = Number(nowNs() - start) / 1e9;
  return { eventsPerSecond: events / seconds, medianEventUs: median(latencies) / 1000 };
}

async function host() {
  const echo = NativeModules.BenchEcho;
  const callFigures = await measureCalls((i) => echo.echo(i));
  const eventFigures = await measureEvents(
    (onEvent) => DeviceEventEmitter.addListener('BenchEvent', (sent) => onEvent(sent)),
    () => echo.emit(1));
  return { ...callFigures, ...eventFigures };
}

async function bare() {
  const input = new net.Socket({ fd: 4, readable: true, writable: false });
  let pending = null;
  let onEvent = null;
  let buffered = '';
  input.setEncoding('utf8');
  input.on('data', (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf('\n')) >= 0;) {
      const line = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (line.type === 'event') {
        onEvent(line.args[0]);
      } else {
        const resolve = pending;
        pending = null;
        resolve(line.value);
      }
    }
  });
  const send = (line) => fs.writeSync(3, JSON.stringify(line) + '\n');
  const callFigures = await measureCalls((i) => new Promise((resolve) => {
    pending = resolve;
    send({ type: 'call', id: i, module: 'BenchEcho', method: 'echo', args: [i] });
  }));
  const eventFigures = await measureEvents((listener) => { onEvent = listener; },
    () => send({ type: 'emit', count: 1 }));
  input.destroy();
  return { ...callFigures, ...eventFigures };
}

(mode === 'bare' ? bare() : host()).then((figures) => {
  process.stdout.write(JSON.stringify(figures) + '\n');
  process.exit(0);
});
