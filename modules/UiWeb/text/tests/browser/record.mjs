// Records how headless Chromium measures and breaks the text of cases.json: canvas measureText for
// runs, and for paragraphs the line of every character (Range.getClientRects) with the rectangles of
// each line. Chromium sees only the fonts the cases list, through a private fontconfig
// configuration, as the runtime's test sees them through a registered-fonts-only context.
//
//   node record.mjs
//
// Writes chromium-text.json next to this script; the runtime test compares against it.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const caseSet = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));
const esc = s => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
const fam = f => f.split(',').map(x => `'${x.trim()}'`).join(', ');

const paragraphs = caseSet.paragraphs.map((p, i) => {
  const style = `width:${p.width}px; font-family:${fam(p.family)}; font-size:${p.size}px; white-space:${p.whiteSpace};
    text-align:${p.align ?? "start"}; word-break:${p.wordBreak ?? "normal"};
    overflow-wrap:${p.overflowWrap ?? "normal"}; line-height:normal; font-kerning:normal; unicode-bidi:plaintext`;
  let body = esc(p.text);
  if (p.atom) {
    const cps = [...p.text];
    const before = cps.slice(0, p.atom.at).join(''), after = cps.slice(p.atom.at).join('');
    body = `${esc(before)}<span class="atom" style="display:inline-block;width:${p.atom.width}px;height:${p.atom.height}px"></span>${esc(after)}`;
  }
  return `<div id="p${i}" style="${style.replace(/\s+/g, ' ')}">${body}</div>`;
});

const page = `<!doctype html><meta charset="utf-8"><body style="margin:0">${paragraphs.join('\n')}
<pre id="out"></pre>
<script>
(async () => {
  await document.fonts.ready;
  const runs = ${JSON.stringify(caseSet.runs)};
  const ctx = document.createElement('canvas').getContext('2d');
  const families = f => f.split(',').map(x => "'" + x.trim() + "'").join(', ');
  const runResults = runs.map(r => {
    ctx.font = (r.style ?? 'normal') + ' ' + (r.weight ?? 400) + ' ' + r.size + 'px ' + families(r.family);
    ctx.letterSpacing = (r.letterSpacing ?? 0) + 'px';
    const m = ctx.measureText(r.text);
    return { width: m.width, emAscent: m.emHeightAscent, emDescent: m.emHeightDescent };
  });
  const paraResults = [...document.querySelectorAll('div[id^=p]')].map(div => {
    const box = div.getBoundingClientRect();
    const texts = [...div.childNodes].filter(n => n.nodeType === 3);
    const tops = [];
    const units = [];
    let offset = 0;
    for (const t of texts) {
      for (let i = 0; i < t.length; i++) {
        const r = document.createRange();
        r.setStart(t, i);
        r.setEnd(t, i + 1);
        const rects = [...r.getClientRects()];
        units.push(rects.length ? Math.round(rects[0].top - box.top) : null);
      }
      offset += t.length;
    }
    const lines = [];
    for (const t of texts) {
      const r = document.createRange();
      r.selectNodeContents(t);
      for (const rect of r.getClientRects())
        lines.push({ x: rect.left - box.left, y: rect.top - box.top, width: rect.width, height: rect.height });
    }
    const atom = div.querySelector('.atom');
    const a = atom ? atom.getBoundingClientRect() : null;
    return { height: box.height, unitTops: units, rects: lines,
      atomRect: a ? { x: a.left - box.left, y: a.top - box.top } : null };
  });
  document.getElementById('out').textContent = JSON.stringify({ runs: runResults, paragraphs: paraResults });
})();
</script>`;

const work = mkdtempSync(join(tmpdir(), 'text-record-'));
try {
  const fontDir = join(work, 'fonts');
  mkdirSync(fontDir);
  for (const f of caseSet.fonts) symlinkSync(f, join(fontDir, basename(f)));
  const conf = join(work, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<dir>${fontDir}</dir><cachedir>${join(work, 'cache')}</cachedir></fontconfig>`);
  const pagePath = join(work, 'page.html');
  writeFileSync(pagePath, page);
  const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, 'profile')}`,
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--virtual-time-budget=10000', '--dump-dom', `file://${pagePath}`];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const run = spawnSync('chromium', flags, { env: { ...process.env, FONTCONFIG_FILE: conf }, encoding: 'utf8',
    maxBuffer: 64 << 20 });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(run.stdout ?? '');
  if (!match || !match[1]) throw new Error(`Chromium gave no measurements: ${run.stderr}`);
  const out = JSON.parse(match[1].replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"'));
  const version = spawnSync('chromium', ['--version'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  writeFileSync(join(here, 'chromium-text.json'), JSON.stringify({
    browser: version,
    fonts: caseSet.fonts,
    runs: caseSet.runs.map((r, i) => ({ ...r, ...out.runs[i] })),
    paragraphs: caseSet.paragraphs.map((p, i) => ({ ...p, ...out.paragraphs[i] })),
  }, null, 1) + '\n');
  console.log(`Recorded ${caseSet.runs.length} runs and ${caseSet.paragraphs.length} paragraphs with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
