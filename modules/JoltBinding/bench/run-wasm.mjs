// Runs bench-scenes.js on the npm WASM build: node run-wasm.mjs <jolt-physics package dir> <runs> [case]
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { pathToFileURL, fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [pkg, runs = '5', only] = process.argv.slice(2);
const initJolt = (await import(pathToFileURL(path.join(pkg, 'dist/jolt-physics.wasm-compat.js')))).default;
const context = vm.createContext({ performance });
vm.runInContext(fs.readFileSync(path.join(here, '../tests/scenes/parity-scenes.js'), 'utf8'), context);
vm.runInContext(fs.readFileSync(path.join(here, 'bench-scenes.js'), 'utf8'), context);
for (let i = 0; i < Number(runs); ++i) {
  context.Jolt = await initJolt();
  const run = only ? `[(benchCases.${only} || driftCases.${only})(Jolt, 7)]` : 'benchRun(Jolt, 7)';
  console.log(JSON.stringify(vm.runInContext(run, context)));
}
