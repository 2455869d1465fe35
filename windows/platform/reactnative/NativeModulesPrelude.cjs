'use strict';
// Runs a script bundle with the host's native modules: NativeModules.<Name>.<method>(...) and
// DeviceEventEmitter, over the host's newline-delimited JSON channels (docs/script-bridge.md).
// Usage: node NativeModulesPrelude.cjs <bundle>

const fs = require('fs');
const net = require('net');
const path = require('path');
const vm = require('vm');
const { createRequire } = require('module');

const CALLS_FD = 3; // script -> host: calls
const REPLIES_FD = 4; // host -> script: settlements, events, errors
const SYNC_FD = 5; // host -> script: the hello, then one answer per synchronous call
const MAX_LINE_BYTES = 64 * 1024 * 1024;

const sleeper = new Int32Array(new SharedArrayBuffer(4));

function hostGone() {
  // The host closed the channels: it is ending, so the script ends too.
  process.exit(0);
}

function writeLine(text) {
  const data = Buffer.from(text + '\n', 'utf8');
  let offset = 0;
  while (offset < data.length) {
    try {
      offset += fs.writeSync(CALLS_FD, data, offset, data.length - offset);
    } catch (error) {
      if (error.code === 'EAGAIN' || error.code === 'EINTR') {
        Atomics.wait(sleeper, 0, 0, 1);
        continue;
      }
      if (error.code === 'EPIPE' || error.code === 'ECONNRESET' || error.code === 'EBADF') {
        hostGone();
      }
      throw error;
    }
  }
}

// The synchronous channel is read only while the script waits, so it never holds more than one answer
// beyond what has been taken; a partial line is kept for the next read.
let syncPending = Buffer.alloc(0);
const syncChunk = Buffer.alloc(65536);
function readSyncLine() {
  for (;;) {
    const newline = syncPending.indexOf(0x0a);
    if (newline >= 0) {
      const line = syncPending.subarray(0, newline).toString('utf8');
      syncPending = syncPending.subarray(newline + 1);
      return JSON.parse(line);
    }
    let count;
    try {
      count = fs.readSync(SYNC_FD, syncChunk, 0, syncChunk.length, null);
    } catch (error) {
      if (error.code === 'EAGAIN' || error.code === 'EINTR') {
        Atomics.wait(sleeper, 0, 0, 1);
        continue;
      }
      hostGone();
    }
    if (count === 0) {
      hostGone();
    }
    syncPending = Buffer.concat([syncPending, syncChunk.subarray(0, count)]);
  }
}

function nativeError(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
}

// Arguments cross as JSON; what JSON cannot carry is refused here, before anything is sent.
function encodeCall(type, id, moduleName, methodName, args) {
  for (let i = 0; i < args.length; i++) {
    if (typeof args[i] === 'function') {
      throw nativeError('EINVALIDARG', `${moduleName}.${methodName}: argument ${i + 1} is a function; callbacks are not supported`);
    }
  }
  let text;
  try {
    text = JSON.stringify({ type, id, module: moduleName, method: methodName, args });
  } catch (error) {
    throw nativeError('EINVALIDARG', `${moduleName}.${methodName}: the arguments cannot be sent: ${error.message}`);
  }
  if (Buffer.byteLength(text, 'utf8') > MAX_LINE_BYTES) {
    throw nativeError('EINVALIDARG', `${moduleName}.${methodName}: the arguments are larger than ${MAX_LINE_BYTES} bytes`);
  }
  return text;
}

let nextId = 1;
const pending = new Map();

function promiseMethod(moduleName, methodName) {
  return function (...args) {
    const id = nextId++;
    let text;
    try {
      text = encodeCall('call', id, moduleName, methodName, args);
    } catch (error) {
      return Promise.reject(error);
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        writeLine(text);
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  };
}

function voidMethod(moduleName, methodName) {
  return function (...args) {
    writeLine(encodeCall('call', nextId++, moduleName, methodName, args));
  };
}

function syncMethod(moduleName, methodName) {
  return function (...args) {
    const id = nextId++;
    writeLine(encodeCall('callSync', id, moduleName, methodName, args));
    for (;;) {
      const answer = readSyncLine();
      if (answer.id !== id) {
        console.error(`[NativeModules] dropped an answer for call ${answer.id} while waiting for ${id}`);
        continue;
      }
      if (answer.type === 'result') {
        return answer.value;
      }
      throw nativeError(answer.code, answer.message);
    }
  };
}

// DeviceEventEmitter as a React Native bundle sees it.
class EventEmitter {
  constructor() {
    this.listeners = new Map();
  }
  addListener(eventType, listener, context) {
    if (typeof listener !== 'function') {
      throw new TypeError('addListener: the listener must be a function');
    }
    const entry = { listener, context };
    if (!this.listeners.has(eventType)) {
      this.listeners.set(eventType, []);
    }
    this.listeners.get(eventType).push(entry);
    return {
      remove: () => {
        const list = this.listeners.get(eventType);
        const index = list ? list.indexOf(entry) : -1;
        if (index >= 0) {
          list.splice(index, 1);
        }
      },
    };
  }
  removeAllListeners(eventType) {
    if (eventType === undefined) {
      this.listeners.clear();
    } else {
      this.listeners.delete(eventType);
    }
  }
  listenerCount(eventType) {
    const list = this.listeners.get(eventType);
    return list ? list.length : 0;
  }
  emit(eventType, ...args) {
    const list = this.listeners.get(eventType);
    if (!list) {
      return;
    }
    for (const { listener, context } of [...list]) {
      listener.apply(context, args);
    }
  }
}

const DeviceEventEmitter = new EventEmitter();
const emitters = { RCTDeviceEventEmitter: DeviceEventEmitter };

function handleReply(message) {
  switch (message.type) {
    case 'resolve':
    case 'reject': {
      const call = pending.get(message.id);
      if (!call) {
        // A call the prelude did not make, or one that returns nothing: only its failure comes back.
        if (message.type === 'reject') {
          console.error(`[NativeModules] ${message.code}: ${message.message}`);
        }
        return;
      }
      pending.delete(message.id);
      if (message.type === 'resolve') {
        call.resolve(message.value);
      } else {
        call.reject(nativeError(message.code, message.message));
      }
      return;
    }
    case 'event': {
      const emitter = emitters[message.emitter];
      if (!emitter) {
        console.error(`[NativeModules] event ${message.name} for the unknown emitter ${message.emitter}`);
        return;
      }
      emitter.emit(message.name, ...(message.args || []));
      return;
    }
    case 'error':
      console.error(`[NativeModules] ${message.code}: ${message.message}`);
      return;
    default:
      console.error(`[NativeModules] unknown message from the host: ${message.type}`);
  }
}

// One reply per turn of the event loop, so that the continuations of a settled promise run before the next
// reply is handled: the script sees settlements and events in the order the host made them.
const replyQueue = [];
let replyHead = 0;
let replyScheduled = false;
function pumpReplies() {
  replyScheduled = false;
  if (replyHead >= replyQueue.length) {
    return;
  }
  const line = replyQueue[replyHead];
  replyQueue[replyHead++] = undefined;
  if (replyHead > 1024 && replyHead * 2 > replyQueue.length) {
    replyQueue.splice(0, replyHead);
    replyHead = 0;
  }
  // The next turn is booked first: a listener that throws does not stop the replies after it.
  scheduleReplies();
  let message;
  try {
    message = JSON.parse(line);
  } catch (error) {
    console.error(`[NativeModules] unreadable message from the host: ${error.message}`);
    return;
  }
  handleReply(message);
}

function scheduleReplies() {
  if (!replyScheduled && replyHead < replyQueue.length) {
    replyScheduled = true;
    setImmediate(pumpReplies);
  }
}

// The host closed the reply channel: what it sent before is still handled, each line with its continuations
// (a macrotask later), and the script ends after the last.
function repliesEnded() {
  setImmediate(() => {
    if (replyHead < replyQueue.length) {
      repliesEnded();
    } else {
      hostGone();
    }
  });
}

function listenForReplies() {
  const replies = new net.Socket({ fd: REPLIES_FD, readable: true, writable: false });
  replies.setEncoding('utf8');
  // Fragments of a line that spans chunks, joined once its newline arrives.
  let parts = [];
  replies.on('data', (chunk) => {
    let start = 0;
    for (let newline = chunk.indexOf('\n'); newline >= 0; newline = chunk.indexOf('\n', start)) {
      parts.push(chunk.slice(start, newline));
      const line = parts.join('');
      parts = [];
      if (line.length > 0) {
        replyQueue.push(line);
      }
      start = newline + 1;
    }
    if (start < chunk.length) {
      parts.push(chunk.slice(start));
    }
    // With nothing waiting, the first line is handled in this turn; the rest follow one per turn as ever.
    if (replyScheduled) {
      scheduleReplies();
    } else {
      pumpReplies();
    }
  });
  replies.on('end', repliesEnded);
  replies.on('error', repliesEnded);
}

function buildNativeModules(hello) {
  const modules = {};
  for (const description of hello.modules) {
    const module = Object.assign({}, description.constants);
    for (const { name, kind } of description.methods) {
      if (kind === 'promise') {
        module[name] = promiseMethod(description.name, name);
      } else if (kind === 'sync') {
        module[name] = syncMethod(description.name, name);
      } else {
        module[name] = voidMethod(description.name, name);
      }
    }
    modules[description.name] = module;
  }
  return modules;
}

function runBundle(bundlePath) {
  const source = fs.readFileSync(bundlePath, 'utf8');
  // The bundle runs as a script of its own file, with require for Node's standard library.
  const body = vm.compileFunction(source, ['exports', 'require', 'module', '__filename', '__dirname'], {
    filename: bundlePath,
  });
  const module = { exports: {} };
  body.call(module.exports, module.exports, createRequire(bundlePath), module, bundlePath, path.dirname(bundlePath));
}

function main() {
  const bundlePath = process.argv[2];
  if (!bundlePath) {
    console.error('usage: node NativeModulesPrelude.cjs <bundle>');
    process.exit(2);
  }
  const hello = readSyncLine();
  if (!hello || hello.type !== 'hello' || !Array.isArray(hello.modules)) {
    console.error('[NativeModules] the host did not describe its modules');
    process.exit(2);
  }
  globalThis.NativeModules = buildNativeModules(hello);
  globalThis.DeviceEventEmitter = DeviceEventEmitter;
  listenForReplies();
  runBundle(path.resolve(bundlePath));
}

main();
