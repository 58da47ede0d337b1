// Records the scenes' results from the npm WASM build into parity-expected.json (run once; CI
// compares against the file). Usage: node record-parity.mjs <path of the unpacked jolt-physics package>
// [--limits] [scene ...]: with scene names, only those are recorded and the file's other recordings
// kept; with --limits, the scenes of limit-scenes.js go to limit-expected.json.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { pathToFileURL, fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pkg = process.argv[2];
if (!pkg) throw new Error('usage: node record-parity.mjs <jolt-physics package directory>');
const initJolt = (await import(pathToFileURL(path.join(pkg, 'dist/jolt-physics.wasm-compat.js')))).default;
const limits = process.argv[3] === '--limits';
const set = limits ? { file: 'limit-scenes.js', names: 'limitSceneNames', scenes: 'limitScenes', out: 'limit-expected.json' }
  : { file: 'parity-scenes.js', names: 'paritySceneNames', scenes: 'parityScenes', out: 'parity-expected.json' };
const context = vm.createContext({});
vm.runInContext(fs.readFileSync(path.join(here, set.file), 'utf8'), context);
const expectedPath = path.join(here, set.out);
const only = process.argv.slice(limits ? 4 : 3);
const out = { package: JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version, scenes: {} };
if (only.length > 0 && fs.existsSync(expectedPath)) out.scenes = JSON.parse(fs.readFileSync(expectedPath, 'utf8')).scenes;
for (const name of only.length > 0 ? only : vm.runInContext(set.names, context)) {
  const Jolt = await initJolt(); // a fresh module per scene, as each native scene gets a fresh realm
  context.Jolt = Jolt;
  out.scenes[name] = vm.runInContext(`${set.scenes}.${name}(Jolt)`, context);
}
fs.writeFileSync(expectedPath, JSON.stringify(out, null, 1) + '\n');
console.log('recorded', (only.length > 0 ? only : Object.keys(out.scenes)).join(', '));
