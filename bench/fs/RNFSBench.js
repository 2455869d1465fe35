// Bench bundle: readFile and writeFile of large files through the script bridge, timed in the script, with
// the script process's own peak memory. The folder and sizes come from NativeModules.RNFSBenchProbe.
'use strict';

const probe = NativeModules.RNFSBenchProbe;
const fs = NativeModules.RNFSManager;

async function timed(call) {
  const start = performance.now();
  try {
    const value = await call();
    return { ms: performance.now() - start, length: typeof value === 'string' ? value.length : 0 };
  } catch (error) {
    return { ms: performance.now() - start, rejected: `${error.code}: ${error.message}` };
  }
}

async function main() {
  const r = {};
  const mib = 1024 * 1024;
  r.readFile = await timed(() => fs.readFile(probe.file));
  // The whole file in one call, then in pieces that fit one bridge line.
  const whole = Buffer.alloc(probe.size, 0x5a).toString('base64');
  r.writeFileWhole = await timed(() => fs.writeFile(`${probe.folder}/whole.bin`, whole, {}));
  const piece = Buffer.alloc(probe.piece, 0x5a).toString('base64');
  r.writeFilePieces = await timed(async () => {
    await fs.writeFile(`${probe.folder}/pieces.bin`, piece, {});
    for (let written = probe.piece; written < probe.size; written += probe.piece) {
      await fs.appendFile(`${probe.folder}/pieces.bin`, piece);
    }
  });
  r.scriptMaxRssKb = process.resourceUsage().maxRSS;
  r.mib = mib;
  await probe.report(r);
}

main().catch((error) => probe.report({ fatal: String(error && error.stack) }));
