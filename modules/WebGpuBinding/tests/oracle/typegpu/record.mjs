// Records what compute.js reads back in Node with Dawn for Node (npm webgpu) on the software
// Vulkan driver, with the typegpu bundle tools/setup.sh makes. Run once, by hand:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node record.mjs "$(cat ~/.cache/tovarin-deps/current)" node.json
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync, writeFileSync } from 'node:fs';
import vm from 'node:vm';

const [deps, out] = process.argv.slice(2);
if (!deps || !out) {
  console.error('usage: node record.mjs <dependency directory> <output file>');
  process.exit(2);
}
const { create, globals } = await import(pathToFileURL(join(deps, 'webgpu-node-npm', 'index.js')).href);
Object.assign(globalThis, globals);
vm.runInThisContext(readFileSync(join(deps, 'typegpu-bundle', 'typegpu.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'compute.js'), 'utf8'));
const result = await globalThis.typegpuCompute(create([]), globalThis.TypeGPU);
writeFileSync(out, JSON.stringify(result, null, 1) + '\n');
process.exit(0);
