// Records what burst.js answers for 500 devices asked for at once in headless Chromium 156 (WebGPU
// on SwiftShader) into chromium.json, with the browser's resident memory once they are answered.
// Run once by hand (`node record-chromium.mjs`); CI reads the file and starts no browser.
import { writeFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../chromium-pipe.mjs';

const directory = dirname(fileURLToPath(import.meta.url));
const [text, memory] = await readFromPage(pathToFileURL(join(directory, 'recording.html')).href,
  ['window.webgpuResult', { memory: true }], 600000);
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
const result = { ...JSON.parse(text), residentMiB: JSON.parse(memory) };
writeFileSync(join(directory, 'chromium.json.tmp'), JSON.stringify(result, null, 1) + '\n');
renameSync(join(directory, 'chromium.json.tmp'), join(directory, 'chromium.json'));
console.log(JSON.stringify(result));
process.exit(0);
