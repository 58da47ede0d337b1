// Records what immediates.js answers in headless Chromium 156 (WebGPU on SwiftShader) into
// chromium-immediates.json. Run once by hand (`node record-immediates.mjs`); CI reads the file and
// starts no browser.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readScenePage } from '../chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const text = await readScenePage([['immediates.js', readFileSync(join(here, 'immediates.js'), 'utf8')]],
  'webgpuImmediateCases(navigator.gpu)');
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
writeFileSync(join(here, 'chromium-immediates.json'), JSON.stringify(JSON.parse(text), null, 1) + '\n');
console.log(text);
process.exit(0);
