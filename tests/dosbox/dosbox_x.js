// DOSBox-X, headless, as the DOS tests run it: the WebAssembly build of the
// npm package `emulators` in Node. Usage: node dosbox_x.js DIR PREFIX
//
// Every file of DIR but DOSBOX.CNF becomes a file of drive C; DOSBOX.CNF is
// the configuration, whose [autoexec] mounts the drive and calls T.BAT. The
// run ends when the batch has written DONE.TXT, its last line; then every
// file of the drive is written back into DIR. PREFIX is the folder npm
// installed the package into.
//
// Exit status: 0 done, 2 the emulator aborted (worth one more try), 3 no
// DONE.TXT within the time allowed, 4 the package cannot be loaded.
'use strict';

const fs = require('fs');
const path = require('path');

const [directory, prefix] = process.argv.slice(2);
const seconds_allowed = 100;

function load_emulators() {
  try {
    require(path.join(prefix, 'node_modules', 'emulators'));
  } catch (error) {
    process.stderr.write(`emulators cannot be loaded: ${error.message}\n`);
    process.exit(4);
  }
  global.emulators.pathPrefix = path.join(prefix, 'node_modules', 'emulators', 'dist') + '/';
  return global.emulators;
}

// Each file its own copy: a small Buffer shares Node's 8 KB pool, and the
// emulator would take the whole pool for the file.
function drive_files() {
  return fs
    .readdirSync(directory)
    .filter((name) => name !== 'DOSBOX.CNF' && fs.statSync(path.join(directory, name)).isFile())
    .map((name) => ({
      path: name,
      contents: new Uint8Array(fs.readFileSync(path.join(directory, name))),
    }));
}

function file_names(tree) {
  return (tree.nodes || []).filter((node) => node.nodes === null).map((node) => node.name);
}

async function main() {
  const emulators = load_emulators();
  const configuration = fs.readFileSync(path.join(directory, 'DOSBOX.CNF'), 'latin1');
  // The emulator reports a fault of its own as an uncaught error.
  process.on('uncaughtException', (error) => {
    process.stderr.write(`the emulator aborted: ${error.message}\n`);
    process.exit(2);
  });
  const ci = await emulators.dosboxXNode([
    { dosboxConf: configuration, jsdosConf: { version: '8' } },
    ...drive_files(),
  ]);
  let shell = '';
  ci.events().onStdout((text) => {
    shell += text;
  });
  const started = Date.now();
  let names = [];
  while (!names.includes('DONE.TXT')) {
    if (Date.now() - started > seconds_allowed * 1000) {
      fs.writeFileSync(path.join(directory, 'dosbox-x.log'), shell);
      process.stderr.write(`no DONE.TXT within ${seconds_allowed} s\n`);
      process.exit(3);
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
    names = file_names(await ci.fsTree());
  }
  for (const name of names) {
    fs.writeFileSync(path.join(directory, name), await ci.fsReadFile(name));
  }
  fs.writeFileSync(path.join(directory, 'dosbox-x.log'), shell);
  process.exit(0);
}

main().catch((error) => {
  process.stderr.write(`the emulator aborted: ${error.message}\n`);
  process.exit(2);
});
