// Runs bench/canvas-long-text-bench.js in headless Chromium (--disable-gpu: its CPU raster) and prints
// the median and range of milliseconds of each kind at each length (5 rounds after one warm-up), for
// comparison with dom_core_canvas_long_text_bench.
// Usage: node canvas-long-text-bench.mjs [kind units]...   (Node 20, chromium on PATH or
// CHROMIUM=/path; no arguments: every kind at 30,000 and 300,000 code units)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const body = readFileSync(join(here, 'canvas-long-text-bench.js'), 'utf8');
const args = process.argv.slice(2);
const runs = [];
for (let i = 0; i + 1 < args.length; i += 2) runs.push([args[i], Number(args[i + 1])]);
if (runs.length === 0) {
  for (const kind of ['measureTextMixed', 'fillTextMixed', 'measureText', 'fillText', 'strokeText', 'fillTextMaxWidth'])
    for (const units of [30000, 300000]) runs.push([kind, units]);
}
const page = `<!doctype html><body><script>${body}
longTextSetup();
const out = [];
for (const [kind, units] of ${JSON.stringify(runs)}) {
  const times = [];
  let answer;
  for (let i = 0; i < 6; i++) {
    const start = performance.now();
    try { answer = String(runLongTextBench(kind, units)); } catch (e) { answer = e.name; }
    if (i > 0) times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  out.push(kind + ' ' + units + ' units: median ' + times[2].toFixed(2) + ' ms (' + times[0].toFixed(2) + ' to ' +
           times[4].toFixed(2) + ') ' + answer);
}
const pre = document.createElement('pre'); pre.id = 'out'; pre.textContent = out.join('\\n');
document.documentElement.replaceChildren(pre);
</script>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-canvas-long-text-bench-'));
try {
  const file = join(profile, 'bench.html');
  writeFileSync(file, page);
  const flags = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const html = execFileSync(chromium, flags, { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(html);
  console.log(match ? match[1] : 'Chromium gave no figures');
} finally {
  rmSync(profile, { recursive: true, force: true });
}
