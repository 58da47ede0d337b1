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
  runEach(fileURLToPath(import.meta.url), [], 'chromium.json', 180000);
  process.exit(0);
}
const url = pathToFileURL(join(here, 'recording.html')).href + '?' + encodeURIComponent(process.argv[at + 1]);
const [text] = await readFromPage(url, ['window.webgpuResult'], 170000);
console.log(text);
process.exit(0);
