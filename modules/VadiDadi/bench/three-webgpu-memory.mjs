// Resident memory over the 400-mesh three.js WebGPURenderer scene (three-webgpu-memory.js): in
// this runtime (vadi_dadi_three_webgpu_memory_bench of BUILD, default ./build) and in headless
// Chromium 156 (WebGPU on SwiftShader, its browser, GPU and renderer processes together), after
// every `step` frames. Prints both columns and each one's growth from the first step to the last
// and over the second half. Not a test: `node three-webgpu-memory.mjs [frames] [step]`.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../../WebGpuBinding/tests/oracle/chromium-pipe.mjs';
import { classicModules } from '../tests/three-webgpu/classic-modules.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const frames = Number(process.argv[2] || 2000);
const step = Number(process.argv[3] || 100);
const build = resolve(process.env.BUILD || 'build');
const threeBuild = process.env.THREE_DIR ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'three-npm/build');

const ours = execFileSync(join(build, 'modules/VadiDadi/vadi_dadi_three_webgpu_memory_bench'),
  [threeBuild, String(frames), String(step)],
  { encoding: 'utf8', maxBuffer: 1 << 28, env: { ...process.env, VK_ICD_FILENAMES: '/usr/share/vulkan/icd.d/lvp_icd.json' } })
  .split('\n').filter((line) => line.startsWith('{"frame"')).map((line) => JSON.parse(line));

const work = mkdtempSync(join(tmpdir(), 'three-memory-'));
writeFileSync(join(work, 'three.js'), classicModules(['three.core', 'three.nodes', 'three.webgpu'].map((name) =>
  [name, readFileSync(join(threeBuild, name + '.js'), 'utf8')])));
writeFileSync(join(work, 'memory.js'), readFileSync(join(here, 'three-webgpu-memory.js'), 'utf8'));
writeFileSync(join(work, 'page.html'), `<!doctype html><meta charset="utf-8"><body style="margin:0">
<script src="three.js"></script><script src="memory.js"></script><script>
const canvas = document.body.appendChild(document.createElement('canvas'));
canvas.width = 640; canvas.height = 360;
window.ready = threeWebGpuMemoryStart(globalThis.classicModules['three.webgpu'], canvas).catch((e) => 'failed: ' + e);
</script>`);
const steps = ['window.ready', { memory: true }];
for (let frame = step; frame <= frames; frame += step) steps.push(`threeWebGpuMemoryTo(${frame})`, { memory: true });
const values = await readFromPage(pathToFileURL(join(work, 'page.html')).href, steps, 1800000);
rmSync(work, { recursive: true, force: true });
if (values[0] !== 'ready') { console.error('Chromium: ' + values[0]); process.exit(1); }
const chromium = values.filter((_, i) => i % 2 === 1).map((text) => JSON.parse(text));

const mib = (value) => value.toFixed(0).padStart(8);
console.log('frame      ours MiB  live objects  V8 MiB   Chromium MiB (gpu + renderer)');
ours.forEach((row, i) => {
  const c = chromium[i] || {};
  console.log(String(row.frame).padStart(5) + mib(row.rssMiB).padStart(14) + String(row.liveObjects).padStart(14) +
    mib(row.heapMiB) + mib(c.total || 0).padStart(15) + `  (${(c['gpu-process'] || 0).toFixed(0)} + ${(c.renderer || 0).toFixed(0)})`);
});
const growth = (series) => {
  const half = series[Math.floor(series.length / 2)];
  return `${(series[series.length - 1] - series[0]).toFixed(0)} MiB, ${(series[series.length - 1] - half).toFixed(0)} MiB over the second half`;
};
console.log('growth, ours:     ' + growth(ours.map((r) => r.rssMiB)));
console.log('growth, Chromium: ' + growth(chromium.map((r) => r.total)));
process.exit(0);
