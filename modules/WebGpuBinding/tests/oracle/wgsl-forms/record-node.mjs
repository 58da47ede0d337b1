// Records what forms.js answers in Node with Dawn for Node (npm webgpu, fetched by tools/setup.sh)
// on the software Vulkan driver: for the depth-3 forms of forms.json into node.json, or with
// --syntax for the cases of syntax.js into node-syntax.json, each module in a process of its own.
// Run once, by hand:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node record-node.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" [--syntax]
import { spawnSync } from 'node:child_process';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import vm from 'node:vm';
import { recordedModules } from './recorded-modules.mjs';

const [pkg] = process.argv.slice(2);
if (!pkg) {
  console.error('usage: node record-node.mjs <webgpu package directory> [--syntax]');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const syntax = process.argv.includes('--syntax');
const modules = recordedModules(here, syntax);
const at = process.argv.indexOf('--one');
if (at < 0) {
  const result = {};
  for (const name of Object.keys(modules)) {
    const run = spawnSync(process.execPath, [fileURLToPath(import.meta.url), ...process.argv.slice(2), '--one', name],
      { encoding: 'utf8', timeout: 60000, killSignal: 'SIGKILL' });
    const lines = (run.stdout || '').trim().split('\n');
    result[name] = run.status === 0 ? JSON.parse(lines[lines.length - 1])[name] : `exit ${run.status ?? run.signal}`;
    console.log(name, result[name]);
  }
  // The syntax cases' sources are kept beside their answers, for the runtime's tests to read.
  const file = syntax ? 'node-syntax.json' : 'node.json';
  const kept = syntax ? Object.fromEntries(Object.entries(result).map(([n, a]) => [n, { source: modules[n].source, answer: a }]))
    : result;
  writeFileSync(join(here, file + '.tmp'), JSON.stringify(kept, null, 1) + '\n');
  renameSync(join(here, file + '.tmp'), join(here, file));
  process.exit(0);
}
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
vm.runInThisContext(readFileSync(join(here, 'forms.js'), 'utf8'));
const name = process.argv[at + 1];
// The instance is held to the end: Dawn for Node aborts when it is collected under a device.
const gpu = create([]);
console.log(JSON.stringify(await globalThis.webgpuWgslForms(gpu, { [name]: modules[name] })));
process.exit(0);
