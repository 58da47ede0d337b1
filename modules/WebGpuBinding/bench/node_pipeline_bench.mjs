// Dawn for Node's peer of the pipeline benchmark: the same script, timed and measured the same way
// (wall time of each run; resident memory before the first run and after each).
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node node_pipeline_bench.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" [pipelines] [rounds]
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const [pkg, countArg, roundsArg] = process.argv.slice(2);
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
vm.runInThisContext(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'pipelines.js'), 'utf8'));
const count = Number(countArg || 1000);
const rounds = Number(roundsArg || 3);
const gpu = create([]); // kept: the instance must outlive the runs
const device = await globalThis.pipelineBenchSetup(gpu);
const rss = () => process.memoryUsage().rss / 1048576;
const before = rss();
let seed = 1;
for (const perPipeline of [true, false]) {
  const times = [];
  let after = before;
  for (let r = 0; r < rounds; ++r) {
    const start = process.hrtime.bigint();
    const answer = await globalThis.pipelineBenchRun(device, count, perPipeline, seed++);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (answer !== 'ok') { console.error(answer); process.exit(1); }
    after = rss();
  }
  times.sort((a, b) => a - b);
  console.log(`node pipelines=${count} ${perPipeline ? 'module each' : 'one module '} median=${times[times.length >> 1].toFixed(0)}ms ` +
    `range=${times[0].toFixed(0)}-${times[times.length - 1].toFixed(0)}ms rounds=${rounds} rss=${before.toFixed(0)}->${after.toFixed(0)}MB`);
}
void gpu;
process.exit(0);
