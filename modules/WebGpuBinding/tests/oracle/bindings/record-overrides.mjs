// Records what overrides.js answers in Node with Dawn for Node (npm webgpu, fetched by
// tools/setup.sh) on the software Vulkan driver into node-overrides.json. Run once, by hand:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node record-overrides.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm"
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync, writeFileSync } from 'node:fs';
import vm from 'node:vm';

const [pkg] = process.argv.slice(2);
if (!pkg) {
  console.error('usage: node record-overrides.mjs <webgpu package directory>');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
const gpu = create([]);
vm.runInThisContext(readFileSync(join(here, 'overrides.js'), 'utf8'));
const result = await globalThis.webgpuOverrideCases(gpu);
writeFileSync(join(here, 'node-overrides.json'), JSON.stringify(result, null, 1) + '\n');
console.log(JSON.stringify(result));
process.exit(0);
