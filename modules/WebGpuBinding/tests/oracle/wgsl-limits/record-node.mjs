// Records what cases.js answers in Node with Dawn for Node (npm webgpu, fetched by tools/setup.sh)
// on the software Vulkan driver into node.json, each case in a process of its own. Run once, by hand:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node record-node.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm"
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { runEach } from './run-cases.mjs';

const [pkg] = process.argv.slice(2);
if (!pkg) {
  console.error('usage: node record-node.mjs <webgpu package directory>');
  process.exit(2);
}
const at = process.argv.indexOf('--case');
if (at < 0) {
  runEach(fileURLToPath(import.meta.url), [pkg], 'node.json', 180000);
  process.exit(0);
}
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
const gpu = create([]); // held to the end: collected under a device, it ends the process
const answer = await globalThis.webgpuWgslLimitCase(gpu, globalThis.webgpuWgslLimitSources()[process.argv[at + 1]]);
console.log(answer);
process.exit(0);
