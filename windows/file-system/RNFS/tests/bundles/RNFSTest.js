// Test bundle for the file-system module: runs the scenario named by NativeModules.RNFSProbe.scenario
// against RNFSManager in the folder RNFSProbe.root and hands what it saw to RNFSProbe.report.
'use strict';

const probe = NativeModules.RNFSProbe;
const fs = NativeModules.RNFSManager;
const root = probe.root;

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const text = (base64) => Buffer.from(base64, 'base64').toString('utf8');

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: { code: error.code, message: error.message } };
  }
}

const scenarios = {
  async main() {
    const r = {};
    r.constants = {};
    for (const key of ['RNFSCachesDirectoryPath', 'RNFSRoamingDirectoryPath', 'RNFSDocumentDirectoryPath',
      'RNFSTemporaryDirectoryPath', 'RNFSFileTypeRegular', 'RNFSFileTypeDirectory', 'RNFSExternalDirectoryPaths']) {
      r.constants[key] = fs[key];
    }

    const file = `${root}/note.txt`;
    await fs.writeFile(file, b64('hello, world'), {});
    await fs.appendFile(file, b64('!\n'));
    await fs.write(file, b64('H'), 0);
    r.readFile = text(await fs.readFile(file));
    r.read = text(await fs.read(file, 5, 7));
    r.missing = await outcome(fs.readFile(`${root}\\missing.txt`));

    r.hash = {};
    for (const algorithm of ['md5', 'sha1', 'sha256', 'sha384', 'sha512']) {
      r.hash[algorithm] = await fs.hash(`${root}/fixture.bin`, algorithm);
    }
    r.badAlgorithm = await outcome(fs.hash(file, 'MD5'));

    r.touched = await fs.touch(file, 1700000000.9, 1600000000.2);
    r.stat = await fs.stat(file);

    await fs.mkdir(`${root}\\tree\\a\\b`, {});
    await fs.writeFile(`${root}/tree/a/b/leaf.txt`, b64('leaf'), {});
    await fs.copyFile(file, `${root}/tree/copy.txt`, {});
    r.moved = await fs.moveFile(`${root}/tree/copy.txt`, `${root}/tree/a/moved.txt`, {});
    r.readDir = (await fs.readDir(`${root}/tree/a`)).map((e) => [e.name, e.type, e.size]).sort();
    await fs.unlink(`${root}/tree`);
    r.existsAfterUnlink = await fs.exists(`${root}/tree`);
    r.existsFile = await fs.exists(file);

    r.fsInfo = await fs.getFSInfo();
    return r;
  },

  async exists() {
    const r = {};
    r.file = await fs.exists(`${root}/note.txt`);
    r.folder = await fs.exists(root);
    r.missing = await fs.exists(`${root}/missing`);
    return r;
  },
};

async function main() {
  let results;
  try {
    results = await scenarios[probe.scenario]();
  } catch (error) {
    results = { fatal: String(error && error.stack) };
  }
  await probe.report(results);
}

main();
