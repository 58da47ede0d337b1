// Records the navigation scenes against the npm WASM build of recast-navigation 0.43.1 under
// Node 20 into expected.json. Run once after changing scenes.js:
//   node modules/RecastBinding/tests/scenes/record.mjs
// With --limits, the recordable scenes of limit-scenes.js go to limit-expected.json, each in a
// fresh Node process (a scene may leave the WASM module aborted).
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

const R = { core, generators };
if (process.argv[2] === '--limits') {
  vm.runInThisContext(readFileSync(join(here, 'limit-scenes.js'), 'utf8'), { filename: 'limit-scenes.js' });
  const set = globalThis.RecastLimitScenes;
  if (process.argv[3]) { // one scene, in this process
    console.log(JSON.stringify(set.run(process.argv[3], R)));
    process.exit(0);
  }
  const { execFileSync } = await import('node:child_process');
  const scenes = {};
  for (const name of set.names.filter((n) => !set.unrecordable.includes(n))) {
    const output = execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--limits', name], { encoding: 'utf8' });
    scenes[name] = JSON.parse(output.trim().split('\n').pop());
  }
  writeFileSync(join(here, 'limit-expected.json'),
    JSON.stringify({ recordedWith: 'recast-navigation@0.43.1 (npm WASM build), Node ' + process.version, scenes }, null, 1) + '\n');
  console.log('recorded', Object.keys(scenes).join(', '));
  process.exit(0);
}
vm.runInThisContext(readFileSync(join(here, 'scenes.js'), 'utf8'), { filename: 'scenes.js' });
const results = {};
for (const name of globalThis.RecastScenes.names) results[name] = globalThis.RecastScenes.run(name, R);
writeFileSync(join(here, 'expected.json'),
  JSON.stringify({ recordedWith: 'recast-navigation@0.43.1 (npm WASM build), Node ' + process.version, scenes: results }) + '\n');
console.log('recorded', Object.keys(results).join(', '));
