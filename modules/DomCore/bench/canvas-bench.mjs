// Runs bench/canvas-bench.js in headless Chromium (--disable-gpu: its CPU raster) and prints the
// median and range of milliseconds per round of each kind (15 rounds after 3 warm-up rounds), for
// comparison with dom_core_canvas_bench.
// Usage: node canvas-bench.mjs [kind...]   (Node 20, chromium on PATH or CHROMIUM=/path; no kind: all)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const body = readFileSync(join(here, 'canvas-bench.js'), 'utf8');
const page = `<!doctype html><body><script>${body}
canvasBenchSetup();
const out = {};
const only = ${JSON.stringify(process.argv.slice(2))};
for (const kind of ['fillText', 'fillTextNew', 'strokeText', 'strokeTextNew', 'measureText', 'measureTextNew',
  'mixedFillText', 'mixedFillTextNew', 'mixedStrokeText', 'mixedStrokeTextNew', 'mixedMeasureText',
  'mixedMeasureTextNew', 'tiltedStrokeTextNew', 'drawImageRotated', 'patternFill', 'imageData', 'putImageData']) {
  if (only.length > 0 && !only.includes(kind)) continue;
  for (let i = 0; i < 3; i++) runCanvasBench(kind);
  const times = [];
  for (let i = 0; i < 15; i++) { const start = performance.now(); runCanvasBench(kind); times.push(performance.now() - start); }
  times.sort((a, b) => a - b);
  out[kind] = { median: times[7].toFixed(2), min: times[0].toFixed(2), max: times[14].toFixed(2) };
}
const pre = document.createElement('pre'); pre.id = 'out'; pre.textContent = JSON.stringify(out);
document.documentElement.replaceChildren(pre);
</script>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-canvas-bench-'));
try {
  const file = join(profile, 'bench.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const html = execFileSync(chromium, args, { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(html);
  console.log(match ? match[1].replace(/&quot;/g, '"') : 'Chromium gave no figures');
} finally {
  rmSync(profile, { recursive: true, force: true });
}
