// Records what cases.js answers in headless Chromium (WebGPU on SwiftShader) into chromium.json.
// Run once by hand (`node record.mjs`); CI reads the file and starts no browser.
import { writeFileSync, renameSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [text] = await readFromPage(pathToFileURL(join(here, 'recording.html')).href, ['window.webgpuResult']);
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
writeFileSync(join(here, 'chromium.json.tmp'), text + '\n');
renameSync(join(here, 'chromium.json.tmp'), join(here, 'chromium.json'));
console.log(text);
process.exit(0);
