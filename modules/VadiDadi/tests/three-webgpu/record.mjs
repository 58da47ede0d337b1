// Records scene.js drawn by three's WebGPURenderer in headless Chromium 156 (WebGPU on SwiftShader)
// into chromium.json. Run once by hand (`node record.mjs [three build directory]`, default the
// setup cache's); CI reads the file and starts no browser.
import { readFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordScene } from '../../../WebGpuBinding/tests/oracle/chromium-pipe.mjs';
import { classicModules } from './classic-modules.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.argv[2] ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'three-npm/build');
const three = classicModules(['three.core', 'three.nodes', 'three.webgpu'].map((name) =>
  [name, readFileSync(join(build, name + '.js'), 'utf8')]));
await recordScene(here, [['three.js', three], ['scene.js', readFileSync(join(here, 'scene.js'), 'utf8')]],
  "threeWebGpuScene(globalThis.classicModules['three.webgpu'], canvas, 60)");
