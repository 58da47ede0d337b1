// Records what headless Chromium does when a canvas is exported with toDataURL: the data URL's type
// for each requested type, which JPEG qualities encode like the default, how the encoded size moves
// with the quality, and the pixels a JPEG and a PNG decode back to. Run with Node 20 from this
// directory:  node record-export.mjs
// Writes export-expectations.json; the export tests compare against it and never run the browser.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const browser = process.env.CHROMIUM ?? '/usr/bin/chromium';

// Runs inside the page; writes its findings as JSON into #out when every image has decoded.
async function recordAll() {
  const canvasOf = (w, h, fill) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    const data = new ImageData(w, h);
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x) fill(data.data, (y * w + x) * 4, x, y);
    ctx.putImageData(data, 0, 0);
    return canvas;
  };
  // A noisy opaque picture: JPEG sizes react to the quality.
  const noisy = canvasOf(64, 64, (d, i, x, y) => {
    d[i] = (x * 37 + y * 11) % 256;
    d[i + 1] = (x * y * 7 + 13) % 256;
    d[i + 2] = ((x ^ y) * 29) % 256;
    d[i + 3] = 255;
  });
  const prefix = (url) => url.slice(0, url.indexOf(',') + 1);
  const out = { types: [], qualities: [], sizes: [], jpegOnBlack: [], png: [] };

  for (const type of [null, 'image/png', 'image/jpeg', 'IMAGE/JPEG', 'image/jpg', 'image/bogus', 'image/webp']) {
    out.types.push({ type, prefix: prefix(type === null ? noisy.toDataURL() : noisy.toDataURL(type)) });
  }
  const zero = document.createElement('canvas');
  zero.width = 0;
  zero.height = 7;
  out.zeroArea = zero.toDataURL();

  const byDefault = noisy.toDataURL('image/jpeg');
  for (const q of [0.92, 2, -0.5, 1.5, 'NaN', 1, 0.5, 0]) {
    const value = q === 'NaN' ? NaN : q;
    out.qualities.push({ quality: q, sameAsDefault: noisy.toDataURL('image/jpeg', value) === byDefault });
  }
  for (const q of [0.1, 0.5, 0.8, 1]) out.sizes.push({ quality: q, length: noisy.toDataURL('image/jpeg', q).length });

  const decode = (url) =>
    new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const ctx = c.getContext('2d', { willReadFrequently: true });
        ctx.drawImage(img, 0, 0);
        resolve(Array.from(ctx.getImageData(0, 0, img.width, img.height).data));
      };
      img.onerror = () => reject(new Error('decode failed'));
      img.src = url;
    });

  // Flat 8 × 8 blocks, so the JPEG's own error stays small; quality 1.
  for (const texel of [[255, 0, 0, 128], [0, 0, 0, 0], [40, 200, 90, 255], [255, 255, 255, 64]]) {
    const c = canvasOf(8, 8, (d, i) => d.set(texel, i));
    const pixels = await decode(c.toDataURL('image/jpeg', 1));
    out.jpegOnBlack.push({ texel, decoded: pixels.slice(4 * 27, 4 * 27 + 4) });
  }
  for (const texel of [[12, 34, 56, 255], [0, 0, 0, 0], [200, 100, 50, 0], [200, 100, 50, 3], [200, 100, 50, 128]]) {
    const c = canvasOf(2, 2, (d, i) => d.set(texel, i));
    const pixels = await decode(c.toDataURL());
    out.png.push({ texel, decoded: pixels.slice(0, 4) });
  }
  document.getElementById('out').textContent = JSON.stringify(out);
}

const page = `<!doctype html><html><body><pre id="out"></pre><script>
${recordAll.toString()}
recordAll().catch((e) => { document.getElementById('out').textContent = 'ERROR ' + e; });
</script></body></html>`;

const work = mkdtempSync(join(tmpdir(), 'export-record-'));
try {
  const file = join(work, 'export.html');
  writeFileSync(file, page);
  const flags = [
    '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--virtual-time-budget=10000', `--user-data-dir=${join(work, 'profile')}`,
  ];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const version = execFileSync(browser, ['--version'], { encoding: 'utf8' }).trim();
  const dom = execFileSync(browser, [...flags, '--dump-dom', `file://${file}`], {
    encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const match = dom.match(/<pre id="out">([^<]*)<\/pre>/);
  if (!match || match[1] === '' || match[1].startsWith('ERROR')) throw new Error(`The page recorded nothing: ${match?.[1]}`);
  const text = match[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  const facts = JSON.parse(text);
  writeFileSync(join(here, 'export-expectations.json'), JSON.stringify({ browser: version, ...facts }, null, 1) + '\n');
  console.log(`Recorded the export facts with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
