// The Chromium side of the glyph raster benchmark (run by hand, not by CI): headless Chromium's
// software canvas draws the same texts as ui_raster_bench — a 100-character line of DejaVu Sans at
// 16 px with fillText, repeated (its caches warm) and a new text every call, and glyphs a second for
// outline (DejaVu Sans) and colour bitmap (Noto Color Emoji) glyphs at 16 and 64 px — and prints
// the times. Every batch ends with a pixel read so the drawing really happened.
//
//   node chromium_canvas_bench.mjs
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const page = `<!doctype html><meta charset="utf-8"><body><pre id="out"></pre><script>
const canvas = new OffscreenCanvas(2400, 200);
const ctx = canvas.getContext('2d');
const line = 'The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly at dawn, again!!';
function time(calls, draw) {
  ctx.getImageData(0, 0, 1, 1);
  const start = performance.now();
  for (let i = 0; i < calls; i++) draw(i);
  ctx.getImageData(0, 0, 1, 1);
  return (performance.now() - start) / calls;
}
function glyphsPerSecond(font, glyphs, size) {
  ctx.font = size + 'px "' + font + '"';
  const text = glyphs.join('');
  const calls = 200;
  const ms = time(calls, (i) => { ctx.clearRect(0, 0, 2400, 200); ctx.fillText(text, 0, size + (i % 7)); });
  return Math.round(glyphs.length / (ms / 1000));
}
document.fonts.load('16px "DejaVu Sans"').then(() => {
  ctx.font = '16px "DejaVu Sans"';
  const repeated = time(2000, () => ctx.fillText(line, 0, 40));
  const fresh = time(2000, (i) => ctx.fillText(line.slice(0, 90) + String(i).padStart(10, '0'), 0, 40));
  const latin = [...'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'];
  const emoji = [...'😀😁😂🤣😃😄😅😆😉😊😋😎😍😘🥰😗😙😚🙂🤗🤩🤔🤨😐😑😶🙄😏😣😥'];
  const result = {
    fillTextRepeatedMs: repeated, fillTextNewTextMs: fresh,
    outline16: glyphsPerSecond('DejaVu Sans', latin, 16), outline64: glyphsPerSecond('DejaVu Sans', latin, 64),
    bitmap16: glyphsPerSecond('Noto Color Emoji', emoji, 16), bitmap64: glyphsPerSecond('Noto Color Emoji', emoji, 64),
  };
  document.getElementById('out').textContent = JSON.stringify(result);
});
</script>`;

const work = mkdtempSync(join(tmpdir(), 'chromium-canvas-bench-'));
try {
  const path = join(work, 'page.html');
  writeFileSync(path, page);
  const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, 'profile')}`,
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--virtual-time-budget=60000', '--dump-dom', `file://${path}`];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const run = spawnSync('chromium', flags, { encoding: 'utf8', maxBuffer: 16 << 20 });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(run.stdout ?? '');
  if (!match || !match[1]) throw new Error(`Chromium gave no result: ${run.stderr}`);
  const version = spawnSync('chromium', ['--version'], { encoding: 'utf8' }).stdout.trim();
  console.log(version);
  console.log(JSON.stringify(JSON.parse(match[1].replace(/&quot;/g, '"')), null, 1));
} finally {
  rmSync(work, { recursive: true, force: true });
}
