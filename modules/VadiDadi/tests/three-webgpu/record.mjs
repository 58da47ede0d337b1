// Records scene.js drawn by three's WebGPURenderer in headless Chromium 156 (WebGPU on SwiftShader)
// into chromium.json. Run once by hand (`node record.mjs [three build directory]`, default the
// setup cache's); CI reads the file and starts no browser.
import { readFileSync, writeFileSync, renameSync, mkdtempSync, rmSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../../../WebGpuBinding/tests/oracle/chromium-pipe.mjs';
import { classicModules } from './classic-modules.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.argv[2] ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'three-npm/build');
const three = classicModules(['three.core', 'three.nodes', 'three.webgpu'].map((name) =>
  [name, readFileSync(join(build, name + '.js'), 'utf8')]));
const work = mkdtempSync(join(tmpdir(), 'three-webgpu-'));
const page = join(work, 'recording.html');
writeFileSync(join(work, 'three.js'), three);
writeFileSync(join(work, 'scene.js'), readFileSync(join(here, 'scene.js'), 'utf8'));
writeFileSync(page, `<!doctype html><meta charset="utf-8"><body style="margin:0">
<script src="three.js"></script><script src="scene.js"></script><script>
const canvas = document.body.appendChild(document.createElement('canvas'));
canvas.width = 64; canvas.height = 64;
window.webgpuResult = threeWebGpuScene(globalThis.classicModules['three.webgpu'], canvas, 60)
  .then((result) => JSON.stringify(result), (e) => 'failed: ' + e);
</script>`);
const [text] = await readFromPage(pathToFileURL(page).href, ['window.webgpuResult'], 120000);
rmSync(work, { recursive: true, force: true });
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
writeFileSync(join(here, 'chromium.json.tmp'), text + '\n');
renameSync(join(here, 'chromium.json.tmp'), join(here, 'chromium.json'));
console.log('recorded', JSON.parse(text).pixels.length / 4, 'pixels');
process.exit(0);
