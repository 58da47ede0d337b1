// Records what overrides.js answers in headless Chromium 156 (WebGPU on SwiftShader) into
// chromium-overrides.json. Run once by hand (`node record-overrides-chromium.mjs`); CI reads the
// file and starts no browser.
import { writeFileSync, renameSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [text] = await readFromPage(pathToFileURL(join(here, 'overrides.html')).href, ['window.webgpuResult']);
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
writeFileSync(join(here, 'chromium-overrides.json.tmp'), text + '\n');
renameSync(join(here, 'chromium-overrides.json.tmp'), join(here, 'chromium-overrides.json'));
console.log(text);
process.exit(0);
