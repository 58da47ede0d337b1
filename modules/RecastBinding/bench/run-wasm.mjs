// Runs bench-scenes.js on the npm WASM build: node run-wasm.mjs <@recast-navigation dir> <runs>
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { pathToFileURL, fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [modules, runs = '5'] = process.argv.slice(2);
const core = await import(pathToFileURL(path.join(modules, 'core', 'dist', 'index.mjs')));
const generators = await import(pathToFileURL(path.join(modules, 'generators', 'dist', 'index.mjs')));
await core.init();
const context = vm.createContext({ performance, R: { core, generators } });
vm.runInContext(fs.readFileSync(path.join(here, '../tests/scenes/scenes.js'), 'utf8'), context);
vm.runInContext(fs.readFileSync(path.join(here, 'bench-scenes.js'), 'utf8'), context);
for (let i = 0; i < Number(runs); ++i) console.log(JSON.stringify(vm.runInContext('benchRun(R)', context)));
