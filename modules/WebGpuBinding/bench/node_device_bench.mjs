// Dawn for Node's peer of the device benchmark: the same runs, timed the same way.
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node node_device_bench.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" [alive] [churn]
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const [pkg, aliveArg, churnArg] = process.argv.slice(2);
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
vm.runInThisContext(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'devices.js'), 'utf8'));
const alive = Number(aliveArg || 64);
const churn = Number(churnArg || 300);
const gpu = create([]); // kept: the instance must outlive the devices
const aliveMs = await globalThis.deviceBenchRun(gpu, alive, false);
const churnMs = await globalThis.deviceBenchRun(gpu, churn, true);
console.log(`node alive=${alive} ${aliveMs.toFixed(0)}ms churn=${churn} ${churnMs.toFixed(0)}ms`);
void gpu;
process.exit(0);
