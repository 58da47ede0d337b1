// Records the navigation scenes against the npm WASM build of recast-navigation 0.43.1 under
// Node 20 into expected.json. Run once after changing scenes.js:
//   node modules/RecastBinding/tests/scenes/record.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const cacheRoot = process.env.TOVARIN_DEPS_DIR || join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'tovarin-deps');
const deps = readFileSync(join(cacheRoot, 'current'), 'utf8').trim();
const modules = join(deps, 'recast-navigation-npm', 'node_modules', '@recast-navigation');
const core = await import(pathToFileURL(join(modules, 'core', 'dist', 'index.mjs')));
const generators = await import(pathToFileURL(join(modules, 'generators', 'dist', 'index.mjs')));
await core.init();

vm.runInThisContext(readFileSync(join(here, 'scenes.js'), 'utf8'), { filename: 'scenes.js' });
const R = { core, generators };
const results = {};
for (const name of globalThis.RecastScenes.names) results[name] = globalThis.RecastScenes.run(name, R);
writeFileSync(join(here, 'expected.json'),
  JSON.stringify({ recordedWith: 'recast-navigation@0.43.1 (npm WASM build), Node ' + process.version, scenes: results }) + '\n');
console.log('recorded', Object.keys(results).join(', '));
