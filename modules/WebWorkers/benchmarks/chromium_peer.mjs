// Chromium's figures for benchmarks/round-trips.js: the same page script in headless Chromium
// (driven by tests/record/chromium.mjs), five runs of each kind; prints the median and range per
// run of 10,000 round trips. Usage: node chromium_peer.mjs   (CHROMIUM=/path to override)
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageResults } from '../tests/record/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const script = readFileSync(join(here, 'round-trips.js'), 'utf8');
const page = `<!doctype html><script>${script}
const makeWorker = (source) => new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
globalThis.__results = (async () => {
  const out = {};
  for (const kind of ['object', 'transfer']) {
    const runs = [];
    for (let i = 0; i < 5; i++) runs.push(await roundTrips(makeWorker, kind, 10000));
    out[kind] = runs;
  }
  return JSON.stringify(out);
})();
</script>`;
const summary = (runs) => {
  const sorted = [...runs].sort((a, b) => a - b);
  return `median ${sorted[2].toFixed(0)} ms, range ${sorted[0].toFixed(0)}-${sorted[4].toFixed(0)} ms per 10,000 round trips`;
};
const results = JSON.parse(await pageResults(page));
console.log(`chromium, 1 KB object: ${summary(results.object)}`);
console.log(`chromium, transferred 1 MB buffer: ${summary(results.transfer)}`);
