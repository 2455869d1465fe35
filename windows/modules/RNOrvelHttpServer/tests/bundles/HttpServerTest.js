// Test bundle for "OrvelHttpServer": shares videos over the real service as the app's script does, fetches
// them with real clients (curl, ffprobe), drives the UDP socket, and reports what it saw to TestReport.
'use strict';

const { execFileSync } = require('child_process');

const { TestReport, OrvelHttpServer: server } = NativeModules;
const { scenario, parameters: p } = TestReport;

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: { code: error.code, message: error.message } };
  }
}

function run(program, args) {
  try {
    return execFileSync(program, args, { encoding: 'utf8', timeout: 30000 });
  } catch (error) {
    return `failed: ${error.message}`;
  }
}

const scenarios = {
  async http() {
    const r = {};
    const base = `http://127.0.0.1:${p.port}`;
    r.freeBefore = await outcome(server.checkTCPPortAvailable(p.port));
    r.load = await outcome(server.loadTCPServerVideoListInfo({
      number: 2,
      items: [
        { index: 0, length: 1.5, poster: null, posterpath: '7.jpg', posterpathreal: p.poster, size: 1048576,
          video: { a: 1 }, videopath: '7.mp4', videopathreal: p.video, extra: 'ignored' },
        { videopathreal: 'C:\\v\\b.mp4', videopath: '8.mp4', video: 'caf\u00e9 "8"', size: 'C:\\v\\b.mp4',
          posterpathreal: true, posterpath: [1], poster: NaN, length: 1e15, index: 1e-5 },
      ],
    }));
    r.formats = await outcome(server.loadTCPServerSubtitleFileFormats(['.srt']));
    r.start = await outcome(server.startTCPServerWithIPAddress('127.0.0.1', p.port));
    r.running = await outcome(server.getTcpServerIsRunning());
    r.freeWhileRunning = await outcome(server.checkTCPPortAvailable(p.port));
    r.list = run('curl', ['-s', `${base}/list`]);
    r.poster = run('curl', ['-s', `${base}/post/7.jpg`]);
    r.subtitles = run('curl', ['-s', `${base}/subtitle_list/7.mp4`]);
    r.probe = run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height',
      '-of', 'csv=p=0', `${base}/video/7.mp4`]);
    r.close = await outcome(server.closeTCPServer());
    r.closeAgain = await outcome(server.closeTCPServer());
    // The service's accept loop ends just after the stop answers.
    for (let tries = 0; tries < 100; ++tries) {
      r.runningAfter = await outcome(server.getTcpServerIsRunning());
      if (r.runningAfter.resolved === false) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    r.emptyAddress = await outcome(server.startTCPServerWithIPAddress('', p.port));
    return r;
  },

  async udp() {
    const r = {};
    r.numBefore = await outcome(server.getSocketUDPNum());
    r.busy = await outcome(server.checkUDPPortAvailable(p.listenerPort));
    r.free = await outcome(server.checkUDPPortAvailable(p.freePort));
    r.start = await outcome(server.startUDPBroadcastSocket(p.listenerPort));
    r.running = await outcome(server.getSocketUDPIsRunning());
    r.num = await outcome(server.getSocketUDPNum());
    r.addresses = await outcome(server.getSocketUDPBroadcastAddresses());
    r.send = await outcome(server.sendBroadcast(['127.0.0.1'], 'tervalo:8080'));
    r.close = await outcome(server.closeSocketUDP(0));
    r.closeAgain = await outcome(server.closeSocketUDP(0));
    r.sendAfterClose = await outcome(server.sendBroadcast(['127.0.0.1'], 'late'));
    r.runningAfter = await outcome(server.getSocketUDPIsRunning());
    r.refusedPort = await outcome(server.startUDPBroadcastSocket(0));
    return r;
  },
};

scenarios[scenario]()
  .then((r) => TestReport.report(r))
  .catch((error) => TestReport.report({ fatal: String(error && error.stack) }));
