// Records the pixels of the canvas raster operation cases (raster-cases.json) from headless
// Chromium's Canvas 2D. Run with Node 20 from this directory:  node record-raster.mjs
// Writes raster-expectations.json (getImageData bytes, deflated and base64-encoded); the raster tests
// compare against it and never run the browser.

import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordPixelExpectations } from '../../record-support/page-pixels.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const cases = JSON.parse(readFileSync(join(here, 'raster-cases.json'), 'utf8')).cases;

// Runs inside the page.
function drawAll(cases) {
  // The shared pattern: varied colours, alpha 255 in a checkerboard of 3 × 3 cells, else 90 or 0.
  const pattern = (w, h) => {
    const data = new ImageData(w, h);
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x) {
        const i = (y * w + x) * 4;
        data.data[i] = (x * 41 + 17) % 256;
        data.data[i + 1] = (y * 59 + 3) % 256;
        data.data[i + 2] = ((x + 2 * y) * 23) % 256;
        const cell = (Math.floor(x / 3) + Math.floor(y / 3)) % 3;
        data.data[i + 3] = cell === 0 ? 255 : cell === 1 ? 90 : 0;
      }
    return data;
  };
  const css = (c) => `rgba(${c[0]},${c[1]},${c[2]},${c[3] / 255})`;
  const out = {};
  for (const k of cases) {
    const canvas = document.createElement('canvas');
    canvas.width = k.width;
    canvas.height = k.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (k.background) ctx.putImageData(pattern(k.width, k.height), 0, 0);
    for (const op of k.ops) {
      if (op.kind === 'fillRect') {
        ctx.fillStyle = css(op.color);
        ctx.fillRect(...op.rect);
      } else if (op.kind === 'strokeRect') {
        ctx.strokeStyle = css(op.color);
        ctx.lineWidth = op.lineWidth;
        ctx.strokeRect(...op.rect);
      } else if (op.kind === 'clearRect') {
        ctx.clearRect(...op.rect);
      } else if (op.kind === 'putImageData') {
        ctx.putImageData(pattern(...op.size), ...op.at);
      } else if (op.kind === 'drawImage') {
        const source = document.createElement('canvas');
        source.width = op.size[0];
        source.height = op.size[1];
        source.getContext('2d').putImageData(pattern(...op.size), 0, 0);
        ctx.drawImage(source, ...op.at);
      }
    }
    out[k.name] = canvasPixelsBase64(ctx, k.width, k.height);
  }
  return out;
}

recordPixelExpectations(drawAll, cases, 'canvas-raster-record-', join(here, 'raster-expectations.json'));
