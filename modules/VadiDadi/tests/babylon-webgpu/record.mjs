// Records scene.js drawn by Babylon.js's WebGPU engine in headless Chromium 156 (WebGPU on
// SwiftShader) into chromium.json. Run once by hand (`node record.mjs [babylonjs package
// directory]`, default the setup cache's); CI reads the file and starts no browser.
import { readFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordScene } from '../../../WebGpuBinding/tests/oracle/chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const pkg = process.argv[2] ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'babylonjs-npm');
await recordScene(here, [['babylon.js', readFileSync(join(pkg, 'babylon.js'), 'utf8')],
  ['scene.js', readFileSync(join(here, 'scene.js'), 'utf8')]], 'babylonWebGpuScene(BABYLON, canvas, 60)');
