// Records navigator.gpu.wgslLanguageFeatures of headless Chromium 156 (WebGPU on SwiftShader),
// sorted, into chromium-wgsl-features.json. Run once by hand (`node record-wgsl-features.mjs`); CI
// reads the file and starts no browser.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'webgpu-wgsl-'));
writeFileSync(join(work, 'wgsl.html'), '<!doctype html><script>window.webgpuResult = navigator.gpu ? ' +
  'JSON.stringify(Array.from(navigator.gpu.wgslLanguageFeatures).sort()) : "no navigator.gpu";</script>');
const [text] = await readFromPage(pathToFileURL(join(work, 'wgsl.html')).href, ['window.webgpuResult']);
rmSync(work, { recursive: true, force: true });
if (!text || !text.startsWith('[')) { console.error('the page gave no result: ' + text); process.exit(1); }
writeFileSync(join(here, 'chromium-wgsl-features.json'), text + '\n');
console.log(text);
process.exit(0);
