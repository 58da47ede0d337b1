// Times in headless Chromium the work of ui_text_bench: 10,000 canvas measureText calls on one
// text and on distinct texts, the layout of a 10 KB mixed-script paragraph at three widths, and long
// Latin paragraphs (40 KB, 80 KB, 1 MiB) at 800 px.
//
//   node bench.mjs
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const family = "'DejaVu Sans', 'Noto Sans Thai', 'Noto Sans Arabic', 'Noto Sans Hebrew', 'Noto Sans CJK JP'";
const page = `<!doctype html><meta charset="utf-8"><body><div id="p" style="font: 16px ${family}"></div><pre id="out"></pre>
<script>
const ctx = document.createElement('canvas').getContext('2d');
ctx.font = "16px ${family}";
const time = f => { const t = performance.now(); f(); return performance.now() - t; };
ctx.measureText('warm up');
const repeated = time(() => { for (let i = 0; i < 10000; i++) ctx.measureText('Score: 12345'); });
const texts = []; for (let i = 0; i < 10000; i++) texts.push('Item ' + (i * 7919) + ' of the list');
const distinct = time(() => { for (const t of texts) ctx.measureText(t); });
const unit = 'The quick brown fox jumps over the lazy dog. ภาษาไทย שלום مرحبا 日本語のテキスト. ';
let text = ''; while (new TextEncoder().encode(text).length < 10240) text += unit;
const p = document.getElementById('p');
p.textContent = text;
const paragraph = time(() => { for (const w of [200, 400, 800]) { p.style.width = w + 'px'; p.offsetHeight; } });
const long = {};
for (const size of [40 << 10, 80 << 10, 1 << 20]) {
  const words = 'The quick brown fox jumps over the lazy dog. ';
  const body = words.repeat(Math.ceil(size / words.length)).slice(0, size);
  const q = document.createElement('div');
  q.style.cssText = 'font: 16px ' + "${family}" + '; width: 800px';
  document.body.appendChild(q);
  long[size] = time(() => { q.textContent = body; q.offsetHeight; });
  q.remove();
}
document.getElementById('out').textContent = JSON.stringify({ repeated, distinct, paragraph, long });
</script>`;
const work = mkdtempSync(join(tmpdir(), 'text-bench-'));
try {
  writeFileSync(join(work, 'page.html'), page);
  const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, 'profile')}`,
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--virtual-time-budget=10000', '--dump-dom', `file://${join(work, 'page.html')}`];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const run = spawnSync('chromium', flags, { encoding: 'utf8', maxBuffer: 64 << 20 });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(run.stdout ?? '');
  console.log(match ? match[1] : run.stderr);
} finally {
  rmSync(work, { recursive: true, force: true });
}
