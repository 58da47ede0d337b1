// Runs the cases of bench/page-bench.js in headless Chromium, as dom_core_page_bench runs them in
// the runtime: one JSON line of figures ([{name, value}] in milliseconds) per run.
// Usage: node page-bench.mjs [runs] [case...]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const runs = Math.max(1, Number(process.argv[2] || 1));
const names = process.argv.length > 3 ? JSON.stringify(process.argv.slice(3)) : 'null';
const scripts = ['style-menu.js', 'selector-bench.js', 'markup-bench.js', 'page-bench.js']
  .map((name) => readFileSync(join(here, name), 'utf8')).join('\n;\n');
// The figures leave through the dumped document; the script text must not close its element.
const page = `<!doctype html><html><head></head><body><script>${scripts.replace(/<\/script/g, '<\\/script')}
const lines = [];
for (let run = 0; run < ${runs}; run++) lines.push(JSON.stringify(runPageBench(${names})));
const pre = document.createElement('pre'); pre.id = 'out'; pre.textContent = lines.join('\\n');
document.documentElement.replaceChildren(pre);
</script></body></html>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-page-bench-'));
try {
  const file = join(profile, 'bench.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--window-size=1280,720', '--virtual-time-budget=600000',
    `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
  const out = /<pre id="out">([^<]*)<\/pre>/.exec(dom);
  if (!out) throw new Error('no figures in the dumped page');
  console.log(out[1].replace(/&quot;/g, '"'));
} finally {
  rmSync(profile, { recursive: true, force: true });
}
