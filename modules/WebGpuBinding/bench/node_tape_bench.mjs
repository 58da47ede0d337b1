// Dawn for Node's peer of the tape benchmark: the same frame script, timed the same way.
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node node_tape_bench.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" [frames]
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const [pkg, framesArg] = process.argv.slice(2);
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
vm.runInThisContext(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'frame.js'), 'utf8'));
const gpu = create([]); // kept: the instance must outlive the frames
const frame = await globalThis.tapeBenchSetup(gpu);
const frames = Number(framesArg || 40);
for (const draws of [2000, 10000]) {
  const times = [];
  for (let f = 0; f < frames; ++f) {
    const start = process.hrtime.bigint();
    await frame(draws);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  const kept = times.slice(5).sort((a, b) => a - b); // the first frames warm up the compilers
  console.log(`node draws=${draws} median=${kept[kept.length >> 1].toFixed(2)}ms range=${kept[0].toFixed(2)}-${kept[kept.length - 1].toFixed(2)}ms`);
}
void gpu;
process.exit(0);
