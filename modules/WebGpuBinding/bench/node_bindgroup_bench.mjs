// Dawn for Node's peer of the bind-group benchmark: the same frames, timed the same way (median and
// range of the script time of each frame after two warm-up frames).
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node node_bindgroup_bench.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" [draws] [frames]
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const [pkg, drawsArg, framesArg] = process.argv.slice(2);
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
vm.runInThisContext(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'bindgroups.js'), 'utf8'));
const draws = Number(drawsArg || 5000);
const frames = Number(framesArg || 12);
const gpu = create([]); // kept: the instance must outlive the frames
const frame = await globalThis.bindGroupBenchSetup(gpu);
const times = [];
for (let i = 0; i < frames + 2; ++i) {
  const { ms, done } = frame(draws);
  await done;
  if (i >= 2) times.push(ms);
}
times.sort((a, b) => a - b);
console.log(`node draws=${draws} median=${times[times.length >> 1].toFixed(1)}ms range=${times[0].toFixed(1)}-` +
  `${times[times.length - 1].toFixed(1)}ms frames=${frames}`);
void gpu;
process.exit(0);
