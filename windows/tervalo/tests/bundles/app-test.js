// Test bundle of the app's process tests: prints one JSON line per outcome and per event. The scenario
// comes from TERVALO_TEST_SCENARIO, the test's files from TERVALO_TEST_DIR.
'use strict';
const path = require('path');
const A = NativeModules.OrvelApplicationService;
const dir = process.env.TERVALO_TEST_DIR || '/nonexistent';
const out = (line) => process.stdout.write(JSON.stringify(line) + '\n');

async function settle(step, promise) {
  try {
    const value = await promise;
    out({ step, value: value === undefined ? null : value });
  } catch (e) {
    out({ step, code: e.code, message: e.message });
  }
}

for (const name of ['ApplicationEnterFullScreen', 'ApplicationExistFullScreen', 'ApplicationAppServiceLoaded']) {
  DeviceEventEmitter.addListener(name, (...args) => out({ event: name, args }));
}

function loaded() {
  return new Promise((resolve) => {
    const listener = DeviceEventEmitter.addListener('ApplicationAppServiceLoaded', () => {
      listener.remove();
      resolve();
    });
  });
}

async function methods() {
  const clip = path.join(dir, 'clip.mp4');
  const missing = path.join(dir, 'missing.mp4');
  // Before the service runs, every call takes its no-connection outcome.
  await settle('noConnection.showFileInFinder', A.showFileInFinder(clip));
  await settle('noConnection.previewFile', A.previewFile(clip));
  await settle('noConnection.relaunchNewVersion', A.relaunchNewVersion(clip));
  await settle('noConnection.getCompatibleUpgradeJSONFileVideoPathList',
    A.getCompatibleUpgradeJSONFileVideoPathList(path.join(dir, 'upgrade.json')));
  await settle('noConnection.openURL', A.openURL('https://example.invalid/'));
  await settle('closeWindow', A.closeWindow());
  await settle('minimizeWindow', A.minimizeWindow());
  out({ step: 'existFile', value: A.existFile(clip) });
  await settle('getCurrentUserName', A.getCurrentUserName());

  const connected = loaded();
  await settle('launchAppService', A.launchAppService());
  await connected;
  await settle('openURL', A.openURL('https://example.invalid/a?b=1'));
  await settle('showFileInFinder', A.showFileInFinder(clip));
  await settle('showFileInFinder.missing', A.showFileInFinder(missing));
  await settle('previewFile', A.previewFile(clip));
  await settle('previewFile.missing', A.previewFile(missing));
  await settle('getCompatibleUpgradeJSONFileVideoPathList',
    A.getCompatibleUpgradeJSONFileVideoPathList(path.join(dir, 'upgrade.json')));
  await settle('getCompatibleUpgradeJSONFileVideoPathList.missing',
    A.getCompatibleUpgradeJSONFileVideoPathList(path.join(dir, 'upgrade.json')));
  await Promise.all([
    settle('inFlight.1', A.openURL('https://example.invalid/1')),
    settle('inFlight.2', A.getCompatibleUpgradeJSONFileVideoPathList(path.join(dir, 'none.json'))),
  ]);
  await settle('relaunchNewVersion.missing', A.relaunchNewVersion(missing));
  // Success ends the app; the line shows the promise resolved first.
  await settle('relaunchNewVersion', A.relaunchNewVersion(clip));
}

async function noContract() {
  await settle('launchAppService', A.launchAppService());
  out({ step: 'done' });
}

const scenario = process.env.TERVALO_TEST_SCENARIO || 'window';
out({ modules: Object.keys(NativeModules), scenario });
if (scenario === 'methods') {
  methods().catch((e) => out({ step: 'failed', message: String(e) }));
} else if (scenario === 'nocontract') {
  noContract();
} else if (scenario === 'exit0') {
  process.exit(0);
} else if (scenario === 'exit5') {
  process.exit(5);
} else if (scenario === 'throws') {
  throw new Error('the bundle failed on purpose');
} else if (scenario === 'rejects') {
  Promise.reject(new Error('the bundle rejected on purpose'));
} else if (scenario === 'killed') {
  process.kill(process.pid, 'SIGKILL');
} else {
  // The window scenario only listens; the test drives the window and closes the app.
  setInterval(() => {}, 1 << 30);
}
