// Test bundle of the media modules in the real app: before and after the service is started, fetches a
// video's information, starts the crash library, shares a list and a video over HTTP for curl and ffprobe,
// and sends a datagram. Prints one JSON line per outcome; the parameters come from TERVALO_MEDIA_TEST.
'use strict';
const { execFileSync } = require('child_process');
const { OrvelApplicationService: A, OrvelFFmpeg: F, OrvelKestrin: K, OrvelHttpServer: H } = NativeModules;
const p = JSON.parse(process.env.TERVALO_MEDIA_TEST || '{}');
const out = (line) => process.stdout.write(JSON.stringify(line) + '\n');

async function settle(step, promise) {
  try {
    const value = await promise;
    out({ step, value: value === undefined ? null : value });
  } catch (e) {
    out({ step, code: e.code, message: e.message });
  }
}

function run(step, program, args) {
  try {
    out({ step, value: execFileSync(program, args, { encoding: 'utf8', timeout: 30000 }) });
  } catch (e) {
    out({ step, code: 'exec', message: e.message });
  }
}

async function main() {
  const fetch = () => F.fetchVideoInfo({ videoPath: p.video, thumbnailName: '7.jpg', thumbnailWidth: 160 });
  await settle('noConnection.fetchVideoInfo', fetch());
  await settle('noConnection.writeTreLog', K.writeTreLog(2, 'App', 'early'));
  await settle('noConnection.getTcpServerIsRunning', H.getTcpServerIsRunning());

  const connected = new Promise((resolve) => {
    const listener = DeviceEventEmitter.addListener('ApplicationAppServiceLoaded', () => {
      listener.remove();
      resolve();
    });
  });
  await settle('launchAppService', A.launchAppService());
  await connected;

  await settle('fetchVideoInfo', fetch());
  await settle('initKestrine', K.initKestrine(7, false, 'device', 'user', '2.4.0', '10.0', 'app'));
  await settle('writeTreLog', K.writeTreLog(2, 'App', 'shared a list'));

  await settle('loadTCPServerVideoListInfo', H.loadTCPServerVideoListInfo({
    number: 1,
    items: [{ index: 0, length: 2, poster: 'clip', posterpath: '7.jpg', posterpathreal: p.poster,
      size: 1048576, video: 'clip', videopath: '7.mp4', videopathreal: p.video }],
  }));
  await settle('startTCPServerWithIPAddress', H.startTCPServerWithIPAddress('127.0.0.1', p.port));
  const base = `http://127.0.0.1:${p.port}`;
  run('curl.list', 'curl', ['-s', `${base}/list`]);
  run('ffprobe.video', 'ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'stream=width,height', '-of', 'csv=p=0', `${base}/video/7.mp4`]);
  await settle('closeTCPServer', H.closeTCPServer());

  await settle('startUDPBroadcastSocket', H.startUDPBroadcastSocket(p.listenerPort));
  await settle('sendBroadcast', H.sendBroadcast(['127.0.0.1'], `tervalo:${p.port}`));
  await settle('closeSocketUDP', H.closeSocketUDP(0));
  out({ step: 'done' });
}

main().catch((e) => out({ step: 'failed', message: String(e && e.stack) }));
