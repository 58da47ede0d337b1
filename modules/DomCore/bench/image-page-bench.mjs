// The page of bench/image-page-bench.js in headless Chromium, in a fresh page per run; prints the
// median and range beside dom_core_image_page_bench.   node image-page-bench.mjs [runs] [images]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { evaluateInChromium } from '../../AudioEngine/tests/record/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] || 5), images = Number(process.argv[3] || 2000);
const script = readFileSync(join(here, 'image-page-bench.js'), 'utf8');
const times = [];
const work = mkdtempSync(join(tmpdir(), 'image-page-bench-'));
for (let i = 0; i < runs; ++i) {
  const page = join(work, `page-${i}.html`);
  writeFileSync(page, `<!doctype html><body><script>${script}
window.__done = imagePageBench(${images}).then(String);</script>`);
  times.push(Number(await evaluateInChromium(page, join(work, `profile-${i}`))));
}
// Chromium's helpers may still be writing their profiles for a moment after the browser is killed.
await new Promise(resolve => setTimeout(resolve, 1000));
rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
times.sort((a, b) => a - b);
console.log(`chromium: ${images} images, ${runs} runs: median ${times[runs >> 1].toFixed(1)} ms ` +
            `(${times[0].toFixed(1)} to ${times[runs - 1].toFixed(1)})`);
