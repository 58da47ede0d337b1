// Records the pixels of the canvas draw-native cases from headless Chromium's Canvas 2D.
// Run with Node 20 from this directory:  node record-draw.mjs
// Reads draw-cases.json and writes draw-expectations.json (RGBA bytes, base64); the tests compare
// against that file and never run the browser.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const browser = process.env.CHROMIUM ?? '/usr/bin/chromium';
const spec = JSON.parse(readFileSync(join(here, 'draw-cases.json'), 'utf8'));

// Runs inside the page: draws every case and returns its getImageData bytes as base64.
function drawAll(spec) {
  // The 4 x 4 source pattern; the tests put the same bytes into their source canvas.
  const source = () => {
    const data = new Uint8ClampedArray(64);
    for (let y = 0; y < 4; ++y)
      for (let x = 0; x < 4; ++x) {
        const i = (y * 4 + x) * 4;
        data[i] = x * 60 + 20;
        data[i + 1] = y * 70 + 10;
        data[i + 2] = (x + y) * 30 + 50;
        data[i + 3] = (x + y) % 2 ? 160 : 255;
      }
    const canvas = document.createElement('canvas');
    canvas.width = 4;
    canvas.height = 4;
    canvas.getContext('2d').putImageData(new ImageData(data, 4, 4), 0, 0);
    return canvas;
  };
  const out = {};
  for (const k of spec.cases) {
    const canvas = document.createElement('canvas');
    canvas.width = spec.width;
    canvas.height = spec.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    new Function('ctx', 'source', k.chromium)(ctx, source);
    const bytes = ctx.getImageData(0, 0, spec.width, spec.height).data;
    let binary = '';
    for (let i = 0; i < bytes.length; ++i) binary += String.fromCharCode(bytes[i]);
    out[k.name] = btoa(binary);
  }
  return out;
}

const page = `<!doctype html><html><body><pre id="out"></pre><script>
${drawAll.toString()}
document.getElementById('out').textContent = JSON.stringify(drawAll(${JSON.stringify(spec)}));
</script></body></html>`;

const work = mkdtempSync(join(tmpdir(), 'canvas-draw-record-'));
try {
  const file = join(work, 'cases.html');
  writeFileSync(file, page);
  const flags = [
    '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(work, 'profile')}`,
  ];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const version = execFileSync(browser, ['--version'], { encoding: 'utf8' }).trim();
  const dom = execFileSync(browser, [...flags, '--dump-dom', `file://${file}`], {
    encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const match = dom.match(/<pre id="out">([^<]*)<\/pre>/);
  if (!match) throw new Error('The page produced no pixels.');
  const pixels = JSON.parse(match[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
  const expectations = { browser: version, width: spec.width, height: spec.height, cases: {} };
  for (const k of spec.cases) {
    const raw = Buffer.from(pixels[k.name], 'base64');
    if (raw.length !== spec.width * spec.height * 4) throw new Error(`Case ${k.name} has ${raw.length} bytes.`);
    expectations.cases[k.name] = raw.toString('base64');
  }
  writeFileSync(join(here, 'draw-expectations.json'), JSON.stringify(expectations, null, 1) + '\n');
  console.log(`Recorded ${spec.cases.length} cases with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
