// Test bundle of the file-system module in the real app: prints one JSON line per outcome. The test's
// files are in TERVALO_TEST_DIR; the last line is {"step":"done"}.
'use strict';
const A = NativeModules.OrvelApplicationService;
const fs = NativeModules.RNFSManager;
const root = process.env.TERVALO_TEST_DIR || '/nonexistent';
const out = (line) => process.stdout.write(JSON.stringify(line) + '\n');

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const text = (base64) => Buffer.from(base64, 'base64').toString('utf8');

async function step(name, call) {
  try {
    const value = await call();
    out({ step: name, value: value === undefined ? null : value });
  } catch (e) {
    out({ step: name, code: e.code, message: e.message });
  }
}

function loaded() {
  return new Promise((resolve) => {
    const listener = DeviceEventEmitter.addListener('ApplicationAppServiceLoaded', () => {
      listener.remove();
      resolve();
    });
  });
}

async function main() {
  const constants = {};
  for (const key of ['RNFSMainBundlePath', 'RNFSCachesDirectoryPath', 'RNFSRoamingDirectoryPath',
    'RNFSDocumentDirectoryPath', 'RNFSTemporaryDirectoryPath', 'RNFSFileTypeRegular', 'RNFSFileTypeDirectory',
    'RNFSExternalDirectoryPath', 'RNFSExternalDirectoryPaths', 'RNFSPicturesDirectoryPath']) {
    constants[key] = fs[key];
  }
  out({ step: 'constants', value: constants });

  const file = `${root}/note.txt`;
  await step('writeFile', () => fs.writeFile(file, b64('hello, world'), {}));
  await step('appendFile', () => fs.appendFile(file, b64('!\n')));
  await step('write', () => fs.write(file, b64('H'), 0));
  await step('readFile', async () => text(await fs.readFile(file)));
  await step('read', async () => text(await fs.read(file, 5, 7)));
  await step('readFile.missing', () => fs.readFile(`${root}\\missing.txt`));
  for (const algorithm of ['md5', 'sha1', 'sha256', 'sha384', 'sha512']) {
    await step(`hash.${algorithm}`, () => fs.hash(`${root}/fixture.bin`, algorithm));
  }
  await step('hash.MD5', () => fs.hash(file, 'MD5'));
  await step('touch', () => fs.touch(file, 1700000000.9, 1600000000.2));
  await step('stat', () => fs.stat(file));
  await step('mkdir', () => fs.mkdir(`${root}\\tree\\a\\b`, {}));
  await step('writeFile.leaf', () => fs.writeFile(`${root}/tree/a/b/leaf.txt`, b64('leaf'), {}));
  await step('copyFile', () => fs.copyFile(file, `${root}/tree/copy.txt`, {}));
  await step('moveFile', () => fs.moveFile(`${root}/tree/copy.txt`, `${root}/tree/a/moved.txt`, {}));
  await step('readDir', async () => (await fs.readDir(`${root}/tree/a`)).map((e) => [e.name, e.type, e.size]).sort());
  await step('unlink', () => fs.unlink(`${root}/tree`));
  await step('getFSInfo', () => fs.getFSInfo());

  // Locally first, then through the service once it has connected (it reports files only).
  await step('exists.local.folder', () => fs.exists(root));
  const connected = loaded();
  await step('launchAppService', () => A.launchAppService());
  await connected;
  await step('exists.service.file', () => fs.exists(file));
  await step('exists.service.folder', () => fs.exists(root));
  await step('exists.service.missing', () => fs.exists(`${root}/missing`));
  await step('exists.service.unlinked', () => fs.exists(`${root}/tree`));
  out({ step: 'done' });
}

main().catch((e) => out({ step: 'failed', message: String(e && e.stack) }));
