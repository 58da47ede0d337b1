// Chromium's peer of the tape benchmark (WebGPU on SwiftShader): the same frame.js, timed in the
// page. Run by hand: node chromium_tape_bench.mjs [frames]
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../tests/oracle/chromium-pipe.mjs';

const frames = Number(process.argv[2] || 40);
const page = pathToFileURL(join(dirname(fileURLToPath(import.meta.url)), 'chromium.html')).href + `?frames=${frames}`;
const [text] = await readFromPage(page, ['window.benchResult'], 240000);
console.log(text);
process.exit(text && !text.startsWith('failed') ? 0 : 1);
