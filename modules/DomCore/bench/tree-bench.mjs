// Runs bench/tree-bench.js in headless Chromium and prints the mean milliseconds per round of
// each kind (20 rounds after 3 warm-up rounds), for comparison with dom_core_tree_bench.
// Usage: node tree-bench.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const body = readFileSync(join(here, 'tree-bench.js'), 'utf8');
const page = `<!doctype html><body><script>${body}
const out = {};
for (const kind of ['build', 'walk', 'textContent']) {
  for (let i = 0; i < 3; i++) runTreeBench(kind);
  const start = performance.now();
  for (let i = 0; i < 20; i++) runTreeBench(kind);
  out[kind] = ((performance.now() - start) / 20).toFixed(2);
}
const pre = document.createElement('pre'); pre.id = 'out'; pre.textContent = JSON.stringify(out);
document.documentElement.replaceChildren(pre);
</script>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-dom-bench-'));
try {
  const file = join(profile, 'bench.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
  console.log(version, /<pre id="out">([^<]*)<\/pre>/.exec(dom)[1].replace(/&quot;/g, '"'), 'ms per round');
} finally {
  rmSync(profile, { recursive: true, force: true });
}
