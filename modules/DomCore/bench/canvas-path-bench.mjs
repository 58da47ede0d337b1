// Runs bench/canvas-path-bench.js in headless Chromium (--disable-gpu: its CPU raster) and prints the
// median and range of milliseconds per round of each kind (9 rounds after one warm-up round), for
// comparison with dom_core_canvas_path_bench.
// Usage: node canvas-path-bench.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const body = readFileSync(join(here, 'canvas-path-bench.js'), 'utf8');
const page = `<!doctype html><body><script>${body}
canvasPathBenchSetup();
const out = {};
for (const kind of ['stroke-10000', 'stroke-100000', 'stroke-200000', 'stroke-1000000', 'path-10000', 'path-1000000', 'arcs-20000', 'arcs-200000']) {
  runCanvasPathBench(kind);
  const times = [];
  for (let i = 0; i < 9; i++) { const start = performance.now(); runCanvasPathBench(kind); times.push(performance.now() - start); }
  times.sort((a, b) => a - b);
  out[kind] = { median: times[4].toFixed(2), min: times[0].toFixed(2), max: times[8].toFixed(2) };
}
const pre = document.createElement('pre'); pre.id = 'out'; pre.textContent = JSON.stringify(out);
document.documentElement.replaceChildren(pre);
</script>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-canvas-path-bench-'));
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
