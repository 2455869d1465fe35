// Test bundle for the key constants: writes what the script sees of OrvelKeyService to the file named by
// TERVALO_TEST_REPORT, then exits.
'use strict';

const fs = require('fs');

const keys = NativeModules.OrvelKeyService;
const report = {
  moduleKind: typeof keys,
  constantNames: keys === undefined ? [] : Object.keys(keys),
  overseasReleaseAk: keys?.overseas?.release?.ak ?? null,
  mainlandDebugSk: keys?.mainland?.debug?.sk ?? null,
  mainland: keys?.mainland ?? null,
  overseas: keys?.overseas ?? null,
};
fs.writeFileSync(process.env.TERVALO_TEST_REPORT, JSON.stringify(report));
process.exit(0);
