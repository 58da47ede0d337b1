// Records what cases.js answers in headless Chromium 156 (WebGPU on SwiftShader) for the four
// creation calls into chromium.json, each in a browser of its own (the case may end the GPU
// process); the load average at each start is kept beside its answer. Run once by hand:
// `node record-chromium.mjs [limit ms] [kind,...]` (named kinds replace theirs in the file); CI
// reads the file.
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFromPage } from '../chromium-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const limit = Number(process.argv[2] || 240000);
const kinds = process.argv[3] ? process.argv[3].split(',') : ['computeSync', 'computeAsync', 'renderSync', 'renderAsync', 'renderSyncDraw', 'renderAsyncDraw'];
const file = join(here, 'chromium.json');
const result = process.argv[3] && existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
for (const kind of kinds) {
  const url = pathToFileURL(join(here, 'recording.html')).href + '?' + encodeURIComponent(kind + ',' + limit);
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const [text] = await readFromPage(url, ['window.webgpuResult'], limit + 60000);
  result[kind] = text && text.startsWith('{') ? { ...JSON.parse(text), load } : text;
  console.log(kind, JSON.stringify(result[kind]));
}
writeFileSync(file + '.tmp', JSON.stringify(result, null, 1) + '\n');
renameSync(file + '.tmp', file);
process.exit(0);
