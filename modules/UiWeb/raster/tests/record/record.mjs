// Records how headless Chromium draws the fixture fonts' colour glyphs and plain outlines on a
// canvas (fillText, read back with getImageData) into ../expected/chromium-glyphs.json.
// Usage: node record.mjs <fixture font directory>   (the directory the build writes the fonts to)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = resolve(process.argv[2] ?? '');
const ids = JSON.parse(readFileSync(join(fixtures, 'glyph-ids.json'), 'utf8'));

// Each case: font file, glyph name, size (px); the glyph's origin on the canvas is (16, 80).
const cases = [];
for (const name of ['solid', 'layers', 'transform', 'translate', 'scale', 'rotate', 'skew', 'colrglyph',
                    'linear_pad', 'linear_repeat', 'linear_reflect', 'radial_pad', 'radial_repeat',
                    'radial_reflect', 'sweep_pad', 'comp_src_over', 'comp_multiply', 'comp_screen',
                    'comp_xor', 'comp_src_in', 'comp_difference', 'comp_hsl_hue'])
  cases.push({ font: 'colr1.ttf', family: 'ColrOne', table: 'colr1', name, size: 64 });
for (const name of ['two'])
  cases.push({ font: 'colr0.ttf', family: 'ColrZero', table: 'colr0', name, size: 64 });
for (const name of ['box', 'tri'])
  cases.push({ font: 'plain.ttf', family: 'RasterPlain', table: null, name, size: 40 });

// The fixture fonts map box, tri, wide (glyphs 1 to 3) and then their colour glyphs (from glyph 5,
// after the space) to U+0041 onwards.
function codePoint(c) {
  const id = c.table ? ids[c.table][c.name] : { box: 1, tri: 2 }[c.name];
  return 0x41 + (id <= 3 ? id - 1 : id - 2);
}

const faces = [...new Set(cases.map(c => `${c.family}|${c.font}`))].map(s => s.split('|'));
const html = `<!doctype html><meta charset="utf-8"><style>
${faces.map(([f, file]) => `@font-face { font-family: ${f}; src: url("file://${join(fixtures, file)}"); }`).join('\n')}
</style><pre id="out"></pre><script>
const cases = ${JSON.stringify(cases.map(c => ({ ...c, text: String.fromCodePoint(codePoint(c)) })))};
(async () => {
  await Promise.all(${JSON.stringify(faces.map(f => f[0]))}.map(f => document.fonts.load('64px ' + f)));
  const results = [];
  for (const c of cases) {
    const canvas = document.createElement('canvas');
    canvas.width = 112; canvas.height = 112;
    const ctx = canvas.getContext('2d');
    ctx.font = c.size + 'px ' + c.family;
    ctx.fillStyle = 'rgb(10, 20, 30)';
    ctx.fillText(c.text, 16, 80);
    const all = ctx.getImageData(0, 0, 112, 112).data;
    // Kept: the box of pixels with any alpha, in canvas pixels.
    let x0 = 112, y0 = 112, x1 = 0, y1 = 0;
    for (let y = 0; y < 112; ++y)
      for (let x = 0; x < 112; ++x)
        if (all[(y * 112 + x) * 4 + 3]) { x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x + 1); y1 = Math.max(y1, y + 1); }
    if (x1 <= x0) { x0 = y0 = x1 = y1 = 0; }
    const data = x1 > x0 ? ctx.getImageData(x0, y0, x1 - x0, y1 - y0).data : new Uint8ClampedArray(0);
    let bin = '';
    for (const b of data) bin += String.fromCharCode(b);
    results.push({ font: c.font, name: c.name, size: c.size, originX: 16, originY: 80, left: x0, top: y0,
                   width: x1 - x0, height: y1 - y0, rgba: btoa(bin) });
  }
  document.getElementById('out').textContent = JSON.stringify(results);
})();
</script>`;

const work = mkdtempSync(join(tmpdir(), 'glyph-record-'));
try {
  const page = join(work, 'page.html');
  writeFileSync(page, html);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--allow-file-access-from-files', `--user-data-dir=${join(work, 'profile')}`,
                '--virtual-time-budget=10000', '--dump-dom', `file://${page}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync('chromium', args, { encoding: 'utf8', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
  const text = dom.match(/<pre id="out">([^<]*)<\/pre>/)[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  const version = execFileSync('chromium', ['--version'], { encoding: 'utf8' }).trim();
  const out = { chromium: version, note: 'fillText on a 2D canvas, read with getImageData (unpremultiplied RGBA)',
                cases: JSON.parse(text) };
  writeFileSync(join(here, '..', 'expected', 'chromium-glyphs.json'), JSON.stringify(out, null, 1) + '\n');
  console.log(`recorded ${out.cases.length} cases with ${version}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
