// Test bundle for "OrvelFFmpeg": fetches a video's information as the app's script does and reports what
// it saw to TestReport.
'use strict';

const { TestReport, OrvelFFmpeg } = NativeModules;
const { parameters } = TestReport;

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: { code: error.code, message: error.message } };
  }
}

(async () => {
  const r = {};
  r.info = await outcome(OrvelFFmpeg.fetchVideoInfo({
    videoPath: parameters.video, thumbnailName: 'shot.jpg', thumbnailWidth: 160, thumbnailQuality: 80,
  }));
  r.keys = r.info.resolved ? Object.keys(r.info.resolved) : [];
  r.missingVideo = await outcome(OrvelFFmpeg.fetchVideoInfo({
    videoPath: parameters.video + '.none', thumbnailName: 'none.jpg', thumbnailWidth: '160',
  }));
  await TestReport.report(r);
})().catch((error) => TestReport.report({ fatal: String(error && error.stack) }));
