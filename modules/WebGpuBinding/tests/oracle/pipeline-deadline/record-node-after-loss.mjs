// Records what calls on a lost device answer in Dawn for Node (npm webgpu, fetched by
// tools/setup.sh) into node-after-loss.json: the device is lost by destroy(), then cases.js's
// webgpuAfterLossAnswers runs. Run once by hand:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node record-node-after-loss.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm"
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const { create, globals } = await import(pathToFileURL(join(process.argv[2], 'index.js')).href);
Object.assign(globalThis, globals);
globalThis.requestAnimationFrame = (f) => setTimeout(f, 16);
vm.runInThisContext(readFileSync(join(here, 'cases.js'), 'utf8'));
const gpu = create([]);
const device = await (await gpu.requestAdapter()).requestDevice();
device.destroy();
const info = await device.lost;
const answers = await globalThis.webgpuAfterLossAnswers(device);
console.log(info.reason, JSON.stringify(answers));
writeFileSync(join(here, 'node-after-loss.json.tmp'), JSON.stringify(answers) + '\n');
renameSync(join(here, 'node-after-loss.json.tmp'), join(here, 'node-after-loss.json'));
process.exit(0);
