// The share bundle: finds the videos of a folder, makes their posters, serves them with the service's video
// server and announces it on UDP until it is told to stop. Options come from the environment (scripts/run.sh
// sets them); stdout carries what the user needs, stderr the progress and the videos skipped.
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const AppService = NativeModules.OrvelApplicationService;
const FFmpeg = NativeModules.OrvelFFmpeg;
const Http = NativeModules.OrvelHttpServer;
const Files = NativeModules.RNFSManager;

const VIDEO_EXTENSIONS = new Set(['mp4', 'm4v', 'mkv', 'mov', 'avi', 'webm', 'wmv', 'flv', 'ts', 'm2ts', 'mts',
  'mpg', 'mpeg', '3gp', 'ogv']);
const SUBTITLE_FORMATS = ['srt', 'ass', 'ssa', 'vtt', 'smi', 'sub'];
const MAX_DEPTH = 8;

class Stopped extends Error {}

function env(name, fallback) {
  const value = process.env[name];
  return value === undefined || value === '' ? fallback : value;
}

function positiveNumber(name, fallback) {
  const text = env(name, undefined);
  if (text === undefined) {
    return fallback;
  }
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0) {
    throw new Error(`${name} must be a positive number, not "${text}"`);
  }
  return value;
}

function port(name, fallback) {
  const value = positiveNumber(name, fallback);
  if (value !== undefined && (!Number.isInteger(value) || value > 65535)) {
    throw new Error(`${name} must be a port from 1 to 65535, not "${process.env[name]}"`);
  }
  return value;
}

function readOptions() {
  const folder = env('TERVALO_SHARE_FOLDER', undefined);
  if (folder === undefined) {
    throw new Error('TERVALO_SHARE_FOLDER names no folder');
  }
  return {
    folder: path.resolve(folder),
    port: port('TERVALO_SHARE_PORT', undefined),
    address: env('TERVALO_SHARE_ADDRESS', undefined),
    lan: env('TERVALO_SHARE_LAN', '0') === '1',
    udpPort: port('TERVALO_SHARE_UDP_PORT', 52110),
    announceSeconds: positiveNumber('TERVALO_SHARE_ANNOUNCE_SECONDS', 3),
    jobs: Math.floor(positiveNumber('TERVALO_SHARE_JOBS', Math.max(1, os.cpus().length))),
    stopFile: env('TERVALO_SHARE_STOP_FILE', undefined),
    // Soak runs: the server stopped and started, the list reloaded, each stop and start written down.
    restartSeconds: positiveNumber('TERVALO_SHARE_RESTART_SECONDS', undefined),
    reloadSeconds: positiveNumber('TERVALO_SHARE_RELOAD_SECONDS', undefined),
    timeline: env('TERVALO_SHARE_TIMELINE', undefined),
  };
}

const say = (line) => process.stdout.write(line + '\n');
const warn = (line) => process.stderr.write(line + '\n');
const failure = (e) => (e && e.code ? `${e.code}: ${e.message}` : String(e && e.message ? e.message : e));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function withTimeout(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function connect() {
  const loaded = new Promise((resolve) => {
    const listener = DeviceEventEmitter.addListener('ApplicationAppServiceLoaded', () => {
      listener.remove();
      resolve();
    });
  });
  if (!(await AppService.launchAppService())) {
    throw new Error('the service could not be started');
  }
  await withTimeout(loaded, 20000, 'the service did not connect');
}

async function findVideos(folder) {
  const info = await Files.stat(folder).catch((e) => {
    throw new Error(`${folder}: ${failure(e)}`);
  });
  if (info.type !== Files.RNFSFileTypeDirectory) {
    throw new Error(`${folder} is not a folder`);
  }
  const videos = [];
  const walk = async (dir, depth) => {
    let entries;
    try {
      entries = await Files.readDir(dir);
    } catch (e) {
      warn(`skipped the folder ${dir}: ${failure(e)}`);
      return;
    }
    entries.sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true }));
    for (const entry of entries) {
      if (entry.name.startsWith('.')) {
        continue;
      }
      if (entry.type === Files.RNFSFileTypeDirectory) {
        if (depth < MAX_DEPTH) {
          await walk(entry.path, depth + 1);
        }
        continue;
      }
      const extension = path.extname(entry.name).slice(1).toLowerCase();
      if (VIDEO_EXTENSIONS.has(extension) && entry.size > 0) {
        videos.push({ path: entry.path, name: entry.name, extension });
      }
    }
  };
  await walk(folder, 0);
  return videos;
}

function progress(done, total, name) {
  if (process.stderr.isTTY) {
    const line = `posters ${done}/${total} ${name}`.slice(0, (process.stderr.columns || 80) - 1);
    process.stderr.write(`\r\x1b[K${line}` + (done === total ? '\n' : ''));
  } else {
    warn(`posters ${done}/${total} ${name}`);
  }
}

// Several videos at once: the service reads them on its own threads.
async function fetchAll(videos, jobs, stopRequested) {
  const thumbnails = `${Files.RNFSDocumentDirectoryPath}/defaultUser/Video/thumbnail`;
  const results = new Array(videos.length);
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < videos.length && !stopRequested()) {
      const index = next++;
      const video = videos[index];
      try {
        // A poster left by an earlier run must not stand in for one this video could not give.
        await Files.unlink(`${thumbnails}/${index}.jpg`).catch(() => {});
        const info = await FFmpeg.fetchVideoInfo({
          videoPath: video.path, thumbnailName: `${index}.jpg`, thumbnailWidth: 320 });
        // The service answers a file it can't read as a video with success and zero sizes.
        if (!(info.videoWidth > 0 && info.videoHeight > 0)) {
          throw new Error('not a video that can be read');
        }
        if (!(await Files.exists(info.thumbnailPath).catch(() => false))) {
          warn(`no poster for ${video.path}: no key frame found`);
        }
        results[index] = info;
      } catch (e) {
        results[index] = null;
        if (process.stderr.isTTY) {
          process.stderr.write('\r\x1b[K');
        }
        warn(`skipped ${video.path}: ${failure(e)}`);
      }
      progress(++done, videos.length, video.name);
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobs, videos.length) }, worker));
  return results;
}

// The served names are "<index>.<extension>": the server picks the first item whose name ends with the
// request's last segment, and names of one shape in index order never shadow one another.
function buildList(videos, infos) {
  const items = [];
  videos.forEach((video, i) => {
    const info = infos[i];
    if (!info) {
      return;
    }
    const index = items.length;
    const title = path.basename(video.name, path.extname(video.name));
    items.push({
      index: String(index),
      length: String(info.videoDuration),
      poster: title,
      posterpath: `${index}.jpg`,
      posterpathreal: info.thumbnailPath,
      size: String(info.videoSize),
      video: title,
      videopath: `${index}.${video.extension}`,
      videopathreal: video.path,
    });
  });
  return { number: String(items.length), items };
}

function lanAddress() {
  for (const addresses of Object.values(os.networkInterfaces())) {
    for (const a of addresses || []) {
      if (a.family === 'IPv4' && !a.internal) {
        return a.address;
      }
    }
  }
  throw new Error('no LAN address: no network interface with an IPv4 address is up');
}

async function choosePort(wanted) {
  if (wanted !== undefined) {
    if (!(await Http.checkTCPPortAvailable(wanted))) {
      throw new Error(`TCP port ${wanted} is taken`);
    }
    return wanted;
  }
  for (let candidate = 8080; candidate < 8180; ++candidate) {
    if (await Http.checkTCPPortAvailable(candidate)) {
      return candidate;
    }
  }
  throw new Error('no free TCP port from 8080 to 8179; choose one with --port');
}

// Benchmarks ask where the time goes: epoch milliseconds at each step, one JSON line on stderr.
const timings = { script: Date.now() };
const reached = (step) => {
  timings[step] = Date.now();
};

async function main() {
  const options = readOptions();
  let stopping = false;
  let fatal;
  let stopped;
  const stopRequested = new Promise((resolve) => { stopped = resolve; });
  const stop = () => {
    if (!stopping) {
      stopping = true;
      stopped();
    }
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  if (options.stopFile) {
    // Its writer closing (the user's Ctrl+C or the end of input, or the launcher gone) stops sharing.
    // Read through the event loop, not a pool thread: a blocked pool read would keep the process from exiting.
    let input;
    try {
      const fd = fs.openSync(options.stopFile, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
      // A pipe whose writer left before we opened it never reports its end to a poll, only to a read.
      try {
        if (fs.readSync(fd, Buffer.alloc(1)) === 0) {
          stop();
        }
      } catch (e) {
        if (e.code !== 'EAGAIN') {
          throw e;
        }
      }
      input = new net.Socket({ fd, readable: true, writable: false });
    } catch (e) {
      throw new Error(`can't read ${options.stopFile}: ${e.message}`);
    }
    input.on('data', () => {});
    input.on('end', stop);
    input.on('error', (e) => {
      warn(`can't read ${options.stopFile}: ${e.message}`);
      stop();
    });
    input.unref();
  }

  // A stop asked for while setting up ends the work there; the service ends with the app.
  const check = () => {
    if (stopping) {
      throw new Stopped();
    }
  };
  await connect();
  reached('connected');
  check();
  const videos = await findVideos(options.folder);
  reached('found');
  if (videos.length === 0) {
    throw new Error(`${options.folder} holds no videos`);
  }
  const infos = await fetchAll(videos, options.jobs, () => stopping);
  reached('posters');
  check();
  const list = buildList(videos, infos);
  if (list.items.length === 0) {
    throw new Error(`none of the ${videos.length} videos of ${options.folder} could be read`);
  }
  const address = options.address || (options.lan ? lanAddress() : '127.0.0.1');
  const tcpPort = await choosePort(options.port);
  check();
  const mark = (what) => options.timeline && fs.appendFileSync(options.timeline, `${what} ${Date.now() / 1000}\n`);
  // Everything the service holds for the share; done again when a new service has replaced one that went away.
  const serve = async () => {
    await Http.loadTCPServerVideoListInfo(list);
    await Http.loadTCPServerSubtitleFileFormats(SUBTITLE_FORMATS);
    reached('listed');
    if (!(await Http.startTCPServerWithIPAddress(address, tcpPort))) {
      throw new Error(`the video server could not listen on ${address}:${tcpPort}`);
    }
    mark('start');
    return Http.startUDPBroadcastSocket(options.udpPort);
  };
  let socket = await serve();
  reached('serving');
  if (env('TERVALO_SHARE_TIMINGS', '0') === '1') {
    warn(JSON.stringify({ timings }));
  }
  const base = `http://${address.includes(':') ? `[${address}]` : address}:${tcpPort}`;
  say(`Sharing ${list.items.length} of ${videos.length} videos of ${options.folder}`);
  say(`List:        ${base}/list`);
  say(`First video: ${base}/video/${list.items[0].videopath}`);

  const targets = options.lan ? await Http.getSocketUDPBroadcastAddresses() : ['127.0.0.1'];
  const announcement = JSON.stringify({ name: 'Tervalo', os: os.hostname(), address, port: tcpPort,
    list: `${base}/list` });
  say(`Announcing to ${targets.join(', ')} on UDP port ${options.udpPort} every ${options.announceSeconds} s`);
  say('Ready; Ctrl+C or the end of input stops.');

  const timers = [];
  const every = (seconds, work) => {
    let busy = false;
    timers.push(setInterval(async () => {
      if (busy || stopping) {
        return;
      }
      busy = true;
      try {
        await work();
      } catch (e) {
        warn(failure(e));
      } finally {
        busy = false;
      }
    }, seconds * 1000));
  };
  const announce = async () => {
    try {
      if (!(await Http.sendBroadcast(targets, announcement))) {
        warn('the announcement was not sent');
      }
    } catch (e) {
      // A bad reply: the service has gone away. A new one takes the share up again.
      if (e.code !== 'UDPSocketSendMsgFailed') {
        throw e;
      }
      if (relaunched) {
        return;
      }
      relaunched = true;
      warn('the service went away; starting it again');
      try {
        await connect();
        socket = await serve();
        warn('the service is back');
      } catch (again) {
        // The new service could not take the share up either.
        fatal = new Error(`the service went away and the share could not move to a new one (${failure(again)})`);
        stop();
      }
    }
  };
  let relaunched = false;
  await announce().catch((e) => warn(failure(e)));
  every(options.announceSeconds, announce);
  if (options.restartSeconds) {
    every(options.restartSeconds, async () => {
      mark('stop');
      await Http.closeTCPServer();
      if (!(await Http.startTCPServerWithIPAddress(address, tcpPort))) {
        throw new Error(`the video server could not listen again on ${address}:${tcpPort}`);
      }
      mark('start');
    });
  }
  if (options.reloadSeconds) {
    every(options.reloadSeconds, () => Http.loadTCPServerVideoListInfo(list));
  }

  await stopRequested;
  timers.forEach(clearInterval);
  await Http.closeTCPServer().catch((e) => warn(failure(e)));
  await Http.closeSocketUDP(socket).catch((e) => warn(failure(e)));
  if (fatal) {
    throw fatal;
  }
  say('Stopped.');
}

// The app ends 3 for any failure of its script, so the launcher may ask for the script's own status in a file.
function finish(status) {
  const file = env('TERVALO_SHARE_STATUS_FILE', undefined);
  if (file) {
    try {
      fs.writeFileSync(file, `${status}\n`);
    } catch (e) {
      warn(`can't write ${file}: ${e.message}`);
    }
  }
  process.exit(status);
}

main().then(
  () => finish(0),
  (e) => {
    if (e instanceof Stopped) {
      say('Stopped.');
      finish(0);
      return;
    }
    warn(`tervalo share: ${failure(e)}`);
    finish(1);
  });
