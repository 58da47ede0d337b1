// Renders the text runs of cases.json in headless Chromium (software raster, the same font files
// through a private fontconfig configuration), black on white, one run per row at a fixed pen
// position, and stores the screenshot beside this script with the facts the comparison needs.
//
//   node record.mjs
//
// Writes chromium-text-rows.png (device pixel ratio 1), chromium-text-rows-2x.png (ratio 2) and
// chromium-text-rows.json; the compositor's text raster test compares its run rasters with them.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const caseSet = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));
const esc = s => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const lineHeight = r => Math.round(r.size * 1.25);
const width = 900;
const height = caseSet.paragraphTop + caseSet.paragraphs.length * caseSet.paragraphHeight;

const rows = caseSet.runs.map((r, i) => {
  const style = `position:absolute; left:${caseSet.left}px; top:${i * caseSet.rowHeight}px; white-space:pre;
    font-family:'${r.family}'; font-size:${r.size}px; font-weight:${r.weight ?? 400}; font-style:${r.style ?? 'normal'};
    line-height:${lineHeight(r)}px; color:#000; font-kerning:normal`;
  return `<div style="${style.replace(/\s+/g, ' ')}">${esc(r.text)}</div>`;
});
const paragraphs = caseSet.paragraphs.map((p, i) => {
  const style = `position:absolute; left:${caseSet.left}px; top:${caseSet.paragraphTop + i * caseSet.paragraphHeight}px;
    width:${p.width}px; white-space:normal; font-family:'${p.family}'; font-size:${p.size}px;
    line-height:${p.lineHeight}px; color:#000; font-kerning:normal`;
  return `<div style="${style.replace(/\s+/g, ' ')}">${esc(p.text)}</div>`;
});
const page = `<!doctype html><meta charset="utf-8"><body style="margin:0;background:#fff">${rows.join('\n')}
${paragraphs.join('\n')}</body>`;

const work = mkdtempSync(join(tmpdir(), 'compositor-text-record-'));
try {
  const fontDir = join(work, 'fonts');
  mkdirSync(fontDir);
  for (const f of caseSet.fonts) symlinkSync(f, join(fontDir, basename(f)));
  const conf = join(work, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<dir>${fontDir}</dir><cachedir>${join(work, 'cache')}</cachedir></fontconfig>`);
  const pagePath = join(work, 'page.html');
  writeFileSync(pagePath, page);
  for (const [ratio, name] of [[1, 'chromium-text-rows.png'], [2, 'chromium-text-rows-2x.png']]) {
    const shot = join(work, `shot-${ratio}.png`);
    const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, `profile-${ratio}`)}`,
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      '--hide-scrollbars', `--force-device-scale-factor=${ratio}`, `--window-size=${width},${height}`,
      `--screenshot=${shot}`, `file://${pagePath}`];
    if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
    const run = spawnSync('chromium', flags, { env: { ...process.env, FONTCONFIG_FILE: conf }, encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`Chromium failed: ${run.stderr}`);
    copyFileSync(shot, join(here, name));
  }
  const version = spawnSync('chromium', ['--version'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  writeFileSync(join(here, 'chromium-text-rows.json'), JSON.stringify({
    browser: version,
    width, height,
    rowHeight: caseSet.rowHeight,
    left: caseSet.left,
    fonts: caseSet.fonts,
    runs: caseSet.runs.map(r => ({ ...r, lineHeight: lineHeight(r) })),
    paragraphTop: caseSet.paragraphTop,
    paragraphHeight: caseSet.paragraphHeight,
    paragraphs: caseSet.paragraphs,
  }, null, 1) + '\n');
  console.log(`Recorded ${caseSet.runs.length} runs with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
