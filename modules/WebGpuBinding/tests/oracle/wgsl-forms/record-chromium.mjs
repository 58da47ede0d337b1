// Records what forms.js answers in headless Chromium 156 (WebGPU on SwiftShader): for the depth-3
// forms of forms.json into chromium.json, or with --syntax for the cases of syntax.js into
// chromium-syntax.json. Run once by hand (`node record-chromium.mjs [--syntax]`); CI reads the
// files and starts no browser.
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordedModules } from './recorded-modules.mjs';
import { readScenePage } from '../chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const syntax = process.argv.includes('--syntax');
const modules = recordedModules(here, syntax);
const text = await readScenePage([['forms.js', readFileSync(join(here, 'forms.js'), 'utf8')],
  ['data.js', 'var wgslForms = ' + JSON.stringify(modules) + ';']], 'webgpuWgslForms(navigator.gpu, wgslForms)');
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
const file = syntax ? 'chromium-syntax.json' : 'chromium.json';
writeFileSync(join(here, file + '.tmp'), JSON.stringify(JSON.parse(text), null, 1) + '\n');
renameSync(join(here, file + '.tmp'), join(here, file));
console.log(text);
process.exit(0);
