// Records how headless Chromium draws text with the system's DejaVu, Liberation and Noto files seen
// through a private fontconfig configuration:
//   - the paragraphs of text-cases.json as DOM text, black on white, one per band of the page
//     (a screenshot at device pixel ratio 1, ../expected/chromium-paragraphs.png);
//   - canvas fillText/strokeText with each case's textAlign and textBaseline, colour (black when
//     none is named) and dashes, read back with getImageData (alpha only,
//     ../expected/chromium-canvas-text.json), under the system's own
//     fontconfig settings (slight hinting, fractional advances), which canvas text in the product
//     meets; the cases name their families, which resolve to the same files.
//
//   node record-text.mjs
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const expected = join(here, '..', 'expected');
const caseSet = JSON.parse(readFileSync(join(here, 'text-cases.json'), 'utf8'));
const esc = s => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const width = 480;
const height = caseSet.paragraphs.length * caseSet.paragraphHeight;

const paragraphs = caseSet.paragraphs.map((p, i) => {
  const style = `position:absolute; left:${caseSet.left}px; top:${i * caseSet.paragraphHeight}px; width:${p.width}px;
    white-space:normal; text-align:${p.align}; line-height:normal; color:#000; font-kerning:normal; margin:0`;
  const spans = p.spans.map(s => `<span style="font-family:'${s.family}'; font-size:${s.size}px">${esc(s.text)}</span>`);
  return `<div style="${style.replace(/\s+/g, ' ')}">${spans.join('')}</div>`;
});
const paragraphPage = `<!doctype html><meta charset="utf-8"><body style="margin:0;background:#fff">${paragraphs.join('\n')}</body>`;

const c = caseSet.canvas;
const canvasPage = `<!doctype html><meta charset="utf-8"><body><pre id="out"></pre><script>
(async () => {
  const cases = ${JSON.stringify(c.cases)};
  await Promise.all(cases.map(k => document.fonts.load(k.size + "px '" + k.family + "'")));
  const results = [];
  for (const k of cases) {
    const canvas = document.createElement('canvas');
    canvas.width = ${c.width}; canvas.height = ${c.height};
    const ctx = canvas.getContext('2d');
    ctx.font = k.size + "px '" + k.family + "'";
    ctx.textAlign = k.align;
    ctx.textBaseline = k.baseline;
    ctx.fillStyle = k.colour || '#000';
    ctx.strokeStyle = k.colour || '#000';
    if (k.dash) ctx.setLineDash(k.dash);
    if (k.dashOffset) ctx.lineDashOffset = k.dashOffset;
    const args = k.maxWidth ? [k.text, ${c.x}, ${c.y}, k.maxWidth] : [k.text, ${c.x}, ${c.y}];
    if (k.op === 'fill') ctx.fillText(...args);
    else { ctx.lineWidth = k.lineWidth; ctx.strokeText(...args); }
    const data = ctx.getImageData(0, 0, ${c.width}, ${c.height}).data;
    let bin = '';
    for (let i = 3; i < data.length; i += 4) bin += String.fromCharCode(data[i]);
    results.push({ name: k.name, alpha: btoa(bin) });
  }
  document.getElementById('out').textContent = JSON.stringify(results);
})();
</script></body>`;

const work = mkdtempSync(join(tmpdir(), 'text-raster-record-'));
try {
  const fontDir = join(work, 'fonts');
  mkdirSync(fontDir);
  for (const f of caseSet.fonts) symlinkSync(f, join(fontDir, basename(f)));
  const conf = join(work, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<dir>${fontDir}</dir><cachedir>${join(work, 'cache')}</cachedir></fontconfig>`);
  const env = { ...process.env, FONTCONFIG_FILE: conf };
  const base = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) base.unshift('--no-sandbox');

  const paragraphPath = join(work, 'paragraphs.html');
  writeFileSync(paragraphPath, paragraphPage);
  const shot = join(work, 'paragraphs.png');
  let run = spawnSync('chromium', [...base, `--user-data-dir=${join(work, 'profile-1')}`, '--hide-scrollbars',
    '--force-device-scale-factor=1', `--window-size=${width},${height}`, `--screenshot=${shot}`,
    `file://${paragraphPath}`], { env, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`Chromium failed: ${run.stderr}`);
  copyFileSync(shot, join(expected, 'chromium-paragraphs.png'));

  const canvasPath = join(work, 'canvas.html');
  writeFileSync(canvasPath, canvasPage);
  run = spawnSync('chromium', [...base, `--user-data-dir=${join(work, 'profile-2')}`, '--virtual-time-budget=10000',
    '--dump-dom', `file://${canvasPath}`], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(run.stdout ?? '');
  if (!match || !match[1]) throw new Error(`Chromium drew no canvas text: ${run.stderr}`);
  const canvas = JSON.parse(match[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&'));

  const version = spawnSync('chromium', ['--version'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  writeFileSync(join(expected, 'chromium-text-raster.json'), JSON.stringify({
    chromium: version,
    fonts: caseSet.fonts,
    page: { width, height, left: caseSet.left, paragraphHeight: caseSet.paragraphHeight,
            image: 'chromium-paragraphs.png' },
    paragraphs: caseSet.paragraphs,
    canvas: { ...c, cases: c.cases.map((k, i) => ({ ...k, alpha: canvas[i].alpha })) },
  }, null, 1) + '\n');
  console.log(`Recorded ${caseSet.paragraphs.length} paragraphs and ${c.cases.length} canvas texts with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
