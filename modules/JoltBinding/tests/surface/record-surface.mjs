// Records the npm build's script surface into surface-expected.json (run once under Node 20; CI
// compares the native module against the file). Usage:
//   node record-surface.mjs <path of the unpacked jolt-physics package>
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { pathToFileURL, fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pkg = process.argv[2];
if (!pkg) throw new Error('usage: node record-surface.mjs <jolt-physics package directory>');
const initJolt = (await import(pathToFileURL(path.join(pkg, 'dist/jolt-physics.wasm-compat.js')))).default;
const Jolt = await initJolt();
const context = vm.createContext({ Map });
vm.runInContext(fs.readFileSync(path.join(here, 'surface-walk.js'), 'utf8'), context);
context.Jolt = Jolt;
const surface = vm.runInContext('joltSurface(Jolt)', context);
const out = { package: JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version,
              node: process.version, ...surface };
fs.writeFileSync(path.join(here, 'surface-expected.json'), JSON.stringify(out, null, 0).replace(/\},"/g, '},\n"') + '\n');
console.log('recorded', Object.keys(surface.classes).length, 'classes,', Object.keys(surface.constants).length, 'constants');
