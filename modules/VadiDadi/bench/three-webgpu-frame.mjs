// The acceptance test's three.js WebGPURenderer scene, frame by frame (three-webgpu-frame.js), in
// this runtime with the command tape on and off (vadi_dadi_three_webgpu_bench of BUILD, default
// ./build) and in headless Chromium 156 (WebGPU on SwiftShader); prints medians and ranges side
// by side. Not a test: `node three-webgpu-frame.mjs [frames] [canvas size]`.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readScenePage } from '../../WebGpuBinding/tests/oracle/chromium-pipe.mjs';
import { classicModules } from '../tests/three-webgpu/classic-modules.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const frames = Number(process.argv[2] || 200);
const size = Number(process.argv[3] || 256);
const build = resolve(process.env.BUILD || 'build');
const threeBuild = process.env.THREE_DIR ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'three-npm/build');
const three = classicModules(['three.core', 'three.nodes', 'three.webgpu'].map((name) =>
  [name, readFileSync(join(threeBuild, name + '.js'), 'utf8')]));
const scripts = [['three.js', three], ['scene.js', readFileSync(join(here, '../tests/three-webgpu/scene.js'), 'utf8')],
  ['three-webgpu-frame.js', readFileSync(join(here, 'three-webgpu-frame.js'), 'utf8')]];

const ours = execFileSync(join(build, 'modules/VadiDadi/vadi_dadi_three_webgpu_bench'), [threeBuild, String(frames), String(size)],
  { encoding: 'utf8', maxBuffer: 1 << 28, env: { ...process.env, VK_ICD_FILENAMES: '/usr/share/vulkan/icd.d/lvp_icd.json' } })
  .split('\n').filter((line) => line.startsWith('{"tape"')).map((line) => JSON.parse(line));
const chromium = await readScenePage(scripts,
  `threeWebGpuFrames(globalThis.classicModules['three.webgpu'], canvas, ${frames}, 20)`, size);
if (!chromium || !chromium.startsWith('{')) { console.error('Chromium gave no result: ' + chromium); process.exit(1); }

const columns = {
  'tape on': ours.filter((r) => r.tape).map((r) => r.result),
  'tape off': ours.filter((r) => !r.tape).map((r) => r.result),
  'Chromium 156': [JSON.parse(chromium)],
};
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const cell = (runs, key) => {
  const values = runs.flatMap((r) => r[key]);
  return `${median(values).toFixed(2)} ms [${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)}]`;
};
console.log(`three.js WebGPURenderer, ${size} × ${size}, ${frames} frames a run (${ours.length / 2} runs each for the tape)`);
console.log(''.padEnd(24) + Object.keys(columns).map((name) => name.padStart(28)).join(''));
for (const [key, title] of [['render', 'render() call'], ['frame', 'until queue work done']]) {
  console.log(title.padEnd(24) + Object.values(columns).map((runs) => cell(runs, key).padStart(28)).join(''));
}
console.log('draws a frame'.padEnd(24) + Object.values(columns).map((runs) => String(runs[0].draws).padStart(28)).join(''));
process.exit(0);
