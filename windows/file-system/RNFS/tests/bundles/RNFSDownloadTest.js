// Test bundle for downloads: fetches RNFSProbe.url into RNFSProbe.root, stops a download of
// RNFSProbe.stallUrl once its first chunk is in, and reports the events and settlements it saw to RNFSProbe.report.
'use strict';

const probe = NativeModules.RNFSProbe;
const fs = NativeModules.RNFSManager;
const seen = [];

for (const name of ['DownloadBegin', 'DownloadProgress']) {
  DeviceEventEmitter.addListener(name, (event) => seen.push({ name, event }));
}

function settled(promise, into) {
  promise.then((value) => into.push({ resolved: value }), (error) => into.push({ rejected: { code: error.code, message: error.message } }));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function run() {
  const r = {};
  const whole = [];
  const returned = fs.downloadFile({
    toFile: `${probe.root}\\whole.bin`, fromUrl: probe.url, jobId: 1, headers: { 'X-Token': 'from-script' },
    progressDivider: 25, progressInterval: 0,
  });
  settled(returned, whole);
  r.pendingAtReturn = whole.length === 0 && seen.length === 0;
  while (whole.length === 0) {
    await sleep(5);
  }
  r.whole = whole[0];
  r.wholeEvents = seen.filter((s) => s.event.jobId === 1).map((s) => [s.name, s.event.bytesWritten ?? s.event.statusCode]);

  const stopped = [];
  settled(fs.downloadFile({ toFile: `${probe.root}/stopped.bin`, fromUrl: probe.stallUrl, jobId: 2 }), stopped);
  while (!seen.some((s) => s.event.jobId === 2 && s.name === 'DownloadProgress')) {
    await sleep(5);
  }
  r.stopReturned = fs.stopDownload(2);
  await probe.release();
  await sleep(300);
  r.stopped = stopped;
  r.stoppedEvents = seen.filter((s) => s.event.jobId === 2).map((s) => s.name);

  const bad = [];
  settled(fs.downloadFile({ toFile: `${probe.root}/bad.bin`, fromUrl: 'nowhere', jobId: 3 }), bad);
  while (bad.length === 0) {
    await sleep(5);
  }
  r.bad = bad[0];
  return r;
}

run().then((r) => probe.report(r), (error) => probe.report({ fatal: String(error && error.stack) }));
