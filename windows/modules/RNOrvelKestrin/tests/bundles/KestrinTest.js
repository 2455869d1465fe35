// Test bundle for "OrvelKestrin": starts the crash library and writes log lines as the app's script does,
// and reports each outcome to TestReport.
'use strict';

const { TestReport, OrvelKestrin } = NativeModules;

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: { code: error.code, message: error.message } };
  }
}

(async () => {
  const r = {};
  r.init = await outcome(OrvelKestrin.initKestrine(7, true, 'device-1', 'user-1', '2.4.0', '10.0.19045', 'main'));
  r.again = await outcome(OrvelKestrin.initKestrine(8, false, 'device-2', 'user-2', '2.5.0', '10.0', 'other'));
  r.log = await outcome(OrvelKestrin.writeTreLog(4, 'Player', 'could not open\tC:\\v\\a.mp4'));
  await TestReport.report(r);
})().catch((error) => TestReport.report({ fatal: String(error && error.stack) }));
