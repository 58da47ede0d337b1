// Records the pixels of the canvas draw-native cases from headless Chromium's Canvas 2D.
// Run with Node 20 from this directory:  node record-draw.mjs
// Reads draw-cases.json and writes draw-expectations.json (RGBA bytes, base64); the tests compare
// against that file and never run the browser.

import { readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { drawInChromium } from '../../record-support/page-pixels.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const drawing = JSON.parse(readFileSync(join(here, 'draw-cases.json'), 'utf8'));

// Runs inside the page: draws every case and returns its getImageData bytes as base64.
function drawAll(drawing) {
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
  for (const k of drawing.cases) {
    const canvas = document.createElement('canvas');
    canvas.width = drawing.width;
    canvas.height = drawing.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    new Function('ctx', 'source', k.chromium)(ctx, source);
    out[k.name] = canvasPixelsBase64(ctx, drawing.width, drawing.height);
  }
  return out;
}

const { version, pixels } = drawInChromium(drawAll, drawing, 'canvas-draw-record-');
const expectations = { browser: version, width: drawing.width, height: drawing.height, cases: {} };
for (const k of drawing.cases) {
  const raw = pixels[k.name];
  if (raw.length !== drawing.width * drawing.height * 4) throw new Error(`Case ${k.name} has ${raw.length} bytes.`);
  expectations.cases[k.name] = raw.toString('base64');
}
writeFileSync(join(here, 'draw-expectations.json'), JSON.stringify(expectations, null, 1) + '\n');
console.log(`Recorded ${drawing.cases.length} cases with ${version}.`);
