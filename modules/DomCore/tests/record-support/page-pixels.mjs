// Runs a drawing function in a page of headless Chromium (--dump-dom, a fresh profile) and
// returns what it drew: `draw(argument)` runs in the page and answers an object of case names to
// Base64 RGBA bytes, which it may produce with the page's `canvasPixelsBase64(ctx, width, height)`;
// the page also has `cssRgba(colour)` and `patternCanvas(w, h)`.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

// In the page: a canvas's getImageData bytes as Base64.
function canvasPixelsBase64(ctx, width, height) {
  const bytes = ctx.getImageData(0, 0, width, height).data;
  let binary = '';
  for (let i = 0; i < bytes.length; ++i) binary += String.fromCharCode(bytes[i]);
  return btoa(binary);
}

// In the page: a straight RGBA8 colour [r, g, b, a] as CSS.
function cssRgba(c) {
  return `rgba(${c[0]},${c[1]},${c[2]},${c[3] / 255})`;
}

// In the page: the recorders' w x h source picture (colour ramps, checkered alpha) on a canvas;
// the tests build the same pixels.
function patternCanvas(w, h) {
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
}

export function drawInChromium(draw, argument, profilePrefix) {
  const browser = process.env.CHROMIUM ?? '/usr/bin/chromium';
  const page = `<!doctype html><html><body><pre id="out"></pre><script>
${canvasPixelsBase64.toString()}
${cssRgba.toString()}
${patternCanvas.toString()}
${draw.toString()}
document.getElementById('out').textContent = JSON.stringify(${draw.name}(${JSON.stringify(argument)}));
</script></body></html>`;
  const work = mkdtempSync(join(tmpdir(), profilePrefix));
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
    if (!match || match[1] === '') throw new Error('The page produced no pixels.');
    const drawn = JSON.parse(match[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
    const pixels = {};
    for (const [name, base64] of Object.entries(drawn)) pixels[name] = Buffer.from(base64, 'base64');
    return { version, pixels };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// Records `draw` over `cases` (each with `name`, `width`, `height`) in Chromium and writes the
// expectation file the tests read: each case's RGBA bytes deflated and Base64-encoded.
export function recordPixelExpectations(draw, cases, profilePrefix, path) {
  const { version, pixels } = drawInChromium(draw, cases, profilePrefix);
  const expectations = { browser: version, cases: {} };
  for (const k of cases) {
    const raw = pixels[k.name];
    if (raw.length !== k.width * k.height * 4) throw new Error(`Case ${k.name} has ${raw.length} bytes.`);
    expectations.cases[k.name] = { width: k.width, height: k.height, rgbaDeflate: deflateSync(raw).toString('base64') };
  }
  writeFileSync(path, JSON.stringify(expectations, null, 1) + '\n');
  console.log(`Recorded ${cases.length} cases with ${version}.`);
}
