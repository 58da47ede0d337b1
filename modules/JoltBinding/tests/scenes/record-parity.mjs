// Records the scenes' results from the npm WASM build into parity-expected.json (run once; CI
// compares against the file). Usage: node record-parity.mjs <path of the unpacked jolt-physics package>
// [--limits | --misuse] [scene ...]: with scene names, only those are recorded and the file's other
// recordings kept; with --limits, the scenes of limit-scenes.js go to limit-expected.json, and with
// --misuse those of misuse-scenes.js to misuse-expected.json, each in a worker that is ended when
// it gives no answer within 20 s (the package's build never returns from some misuse): such a
// scene is recorded as {"noAnswerWithinSeconds": 20}. With --lifetime (run under node
// --expose-gc), the phased scenes of lifetime-scenes.js go to lifetime-expected.json, with full
// collections between their phases.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { pathToFileURL, fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const kLimitSeconds = 20;

async function runScene(pkg, file, scenes, name) {
  const initJolt = (await import(pathToFileURL(path.join(pkg, 'dist/jolt-physics.wasm-compat.js')))).default;
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(here, file), 'utf8'), context);
  context.Jolt = await initJolt(); // a fresh module per scene, as each native scene gets a fresh realm
  return vm.runInContext(`${scenes}[${JSON.stringify(name)}](Jolt)`, context);
}

// A phased scene in one module, collecting the heap fully between its phases: the last phase's answer.
async function runPhasedScene(pkg, name) {
  if (typeof globalThis.gc !== 'function') throw new Error('--lifetime needs node --expose-gc');
  const initJolt = (await import(pathToFileURL(path.join(pkg, 'dist/jolt-physics.wasm-compat.js')))).default;
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(here, 'lifetime-scenes.js'), 'utf8'), context);
  context.Jolt = await initJolt();
  context.kept = {};
  const phases = vm.runInContext(`lifetimeScenes[${JSON.stringify(name)}].length`, context);
  let answer;
  for (let phase = 0; phase < phases; ++phase) {
    if (phase > 0) { globalThis.gc(); globalThis.gc(); }
    answer = vm.runInContext(`lifetimeScenes[${JSON.stringify(name)}][${phase}](Jolt, kept)`, context);
  }
  return answer;
}

if (!isMainThread) {
  const { pkg, file, scenes, name } = workerData;
  parentPort.postMessage(await runScene(pkg, file, scenes, name));
} else {
  const pkg = process.argv[2];
  if (!pkg) throw new Error('usage: node record-parity.mjs <jolt-physics package directory>');
  if (process.argv[3] === '--lifetime') {
    const context = vm.createContext({});
    vm.runInContext(fs.readFileSync(path.join(here, 'lifetime-scenes.js'), 'utf8'), context);
    const out = { package: JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version, scenes: {} };
    for (const name of vm.runInContext('lifetimeSceneNames', context)) out.scenes[name] = await runPhasedScene(pkg, name);
    fs.writeFileSync(path.join(here, 'lifetime-expected.json'), JSON.stringify(out, null, 1) + '\n');
    console.log('recorded', Object.keys(out.scenes).join(', '));
    process.exit(0);
  }
  const limits = process.argv[3] === '--limits' || process.argv[3] === '--misuse';
  const set = process.argv[3] === '--misuse'
    ? { file: 'misuse-scenes.js', names: 'misuseSceneNames', scenes: 'misuseScenes', out: 'misuse-expected.json' }
    : limits ? { file: 'limit-scenes.js', names: 'limitSceneNames', scenes: 'limitScenes', out: 'limit-expected.json' }
    : { file: 'parity-scenes.js', names: 'paritySceneNames', scenes: 'parityScenes', out: 'parity-expected.json' };
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(here, set.file), 'utf8'), context);
  const expectedPath = path.join(here, set.out);
  const only = process.argv.slice(limits ? 4 : 3);
  const out = { package: JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version, scenes: {} };
  if (only.length > 0 && fs.existsSync(expectedPath)) out.scenes = JSON.parse(fs.readFileSync(expectedPath, 'utf8')).scenes;
  for (const name of only.length > 0 ? only : vm.runInContext(set.names, context)) {
    if (!limits) {
      out.scenes[name] = await runScene(pkg, set.file, set.scenes, name);
      continue;
    }
    const worker = new Worker(fileURLToPath(import.meta.url), { workerData: { pkg, file: set.file, scenes: set.scenes, name } });
    out.scenes[name] = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => { worker.terminate(); resolve({ noAnswerWithinSeconds: kLimitSeconds }); }, kLimitSeconds * 1000);
      worker.once('message', (result) => { clearTimeout(timer); worker.terminate(); resolve(result); });
      worker.once('error', (error) => { clearTimeout(timer); reject(error); });
    });
  }
  fs.writeFileSync(expectedPath, JSON.stringify(out, null, 1) + '\n');
  console.log('recorded', (only.length > 0 ? only : Object.keys(out.scenes)).join(', '));
}
