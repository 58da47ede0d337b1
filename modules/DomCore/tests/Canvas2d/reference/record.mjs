// Records the reference pixels of the paint operation cases from headless Chromium's software
// Canvas 2D. Run with Node 20 from this directory:  node record.mjs
// Reads cases.json, writes chromium-expectations.json (pixels deflated and base64-encoded). The tests
// compare against that file and never run the browser.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const browser = process.env.CHROMIUM ?? '/usr/bin/chromium';
const cases = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8')).cases;

// Runs inside the page: replays every case's calls and returns its getImageData bytes as base64.
function drawAll(cases) {
  const css = (c) => `rgba(${c[0]},${c[1]},${c[2]},${c[3] / 255})`;
  const pattern = (w, h) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x) {
        const i = (y * w + x) * 4;
        data[i] = (x * 37 + 11) % 256;
        data[i + 1] = (y * 53 + 7) % 256;
        data[i + 2] = ((x + y) * 17) % 256;
        data[i + 3] = ((x >> 2) + (y >> 2)) % 2 === 0 ? 255 : 96;
      }
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d').putImageData(new ImageData(data, w, h), 0, 0);
    return canvas;
  };
  const value = (ctx, v) => {
    if (Array.isArray(v)) return css(v);
    if (v && typeof v === 'object' && (v.linear || v.radial)) {
      const g = v.linear ? ctx.createLinearGradient(...v.linear) : ctx.createRadialGradient(...v.radial);
      for (const s of v.stops) g.addColorStop(s[0], css(s.slice(1)));
      return g;
    }
    if (v && typeof v === 'object' && v.pattern) return pattern(v.pattern[0], v.pattern[1]);
    return v;
  };
  const out = {};
  for (const k of cases) {
    const canvas = document.createElement('canvas');
    canvas.width = k.width;
    canvas.height = k.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    for (const op of k.ops) {
      if (op[0] === 'set') ctx[op[1]] = value(ctx, op[2]);
      else if (op[1] === 'setLineDash') ctx.setLineDash(op[2]);
      else ctx[op[1]](...op.slice(2).map((a) => value(ctx, a)));
    }
    const bytes = ctx.getImageData(0, 0, k.width, k.height).data;
    let binary = '';
    for (let i = 0; i < bytes.length; ++i) binary += String.fromCharCode(bytes[i]);
    out[k.name] = btoa(binary);
  }
  return out;
}

const page = `<!doctype html><html><body><pre id="out"></pre><script>
${drawAll.toString()}
document.getElementById('out').textContent = JSON.stringify(drawAll(${JSON.stringify(cases)}));
</script></body></html>`;

const work = mkdtempSync(join(tmpdir(), 'canvas-paint-record-'));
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
    encoding: 'utf8', maxBuffer: 256 * 1024 * 1024, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const match = dom.match(/<pre id="out">([^<]*)<\/pre>/);
  if (!match) throw new Error('The page produced no pixels.');
  const text = match[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  const pixels = JSON.parse(text);
  const expectations = { browser: version, cases: {} };
  for (const k of cases) {
    const raw = Buffer.from(pixels[k.name], 'base64');
    if (raw.length !== k.width * k.height * 4) throw new Error(`Case ${k.name} has ${raw.length} bytes.`);
    expectations.cases[k.name] = { width: k.width, height: k.height, rgbaDeflate: deflateSync(raw).toString('base64') };
  }
  writeFileSync(join(here, 'chromium-expectations.json'), JSON.stringify(expectations, null, 1) + '\n');
  console.log(`Recorded ${cases.length} cases with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
