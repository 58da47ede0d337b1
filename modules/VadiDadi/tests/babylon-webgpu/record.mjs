// Records scene.js drawn by Babylon.js's WebGPU engine in headless Chromium 156 (WebGPU on
// SwiftShader) into chromium.json. Run once by hand (`node record.mjs [babylonjs package
// directory]`, default the setup cache's); CI reads the file and starts no browser.
import { readFileSync, writeFileSync, renameSync, mkdtempSync, rmSync, copyFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../../../WebGpuBinding/tests/oracle/chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const pkg = process.argv[2] ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'babylonjs-npm');
const work = mkdtempSync(join(tmpdir(), 'babylon-webgpu-'));
const page = join(work, 'recording.html');
copyFileSync(join(pkg, 'babylon.js'), join(work, 'babylon.js'));
copyFileSync(join(here, 'scene.js'), join(work, 'scene.js'));
writeFileSync(page, `<!doctype html><meta charset="utf-8"><body style="margin:0">
<script src="babylon.js"></script><script src="scene.js"></script><script>
const canvas = document.body.appendChild(document.createElement('canvas'));
canvas.width = 64; canvas.height = 64;
window.webgpuResult = babylonWebGpuScene(BABYLON, canvas, 60)
  .then((result) => JSON.stringify(result), (e) => 'failed: ' + e);
</script>`);
const [text] = await readFromPage(pathToFileURL(page).href, ['window.webgpuResult'], 120000);
rmSync(work, { recursive: true, force: true });
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
writeFileSync(join(here, 'chromium.json.tmp'), text + '\n');
renameSync(join(here, 'chromium.json.tmp'), join(here, 'chromium.json'));
console.log('recorded', JSON.parse(text).pixels.length / 4, 'pixels');
process.exit(0);
