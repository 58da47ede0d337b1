// Records what cases.js answers in headless Chromium 156 (WebGPU on SwiftShader) into
// chromium.json, each case in a browser of its own. Run once by hand (`node record-chromium.mjs`);
// CI reads the file and starts no browser.
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../chromium-pipe.mjs';
import { runEach } from './run-cases.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const at = process.argv.indexOf('--case');
if (at < 0) {
  const forward = process.argv.includes('--deadline') ? ['--deadline', process.argv[process.argv.indexOf('--deadline') + 1]] : [];
  runEach(fileURLToPath(import.meta.url), forward, 'chromium.json', 180000);
  process.exit(0);
}
const url = pathToFileURL(join(here, 'recording.html')).href + '?' + encodeURIComponent(process.argv[at + 1]);
const at2 = process.argv.indexOf('--deadline');
const [text] = await readFromPage(url, ['window.webgpuResult'], (at2 < 0 ? 180000 : Number(process.argv[at2 + 1])) - 10000);
console.log(text);
process.exit(0);
