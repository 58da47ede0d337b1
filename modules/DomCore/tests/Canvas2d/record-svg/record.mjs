// Records how headless Chromium draws the SVG replay's scenes: each case of cases.json is an SVG
// document (drawn through an <img> of its data URL onto a 2D canvas) beside the command stream that
// says the same scene. Run with Node 20 from this directory:  node record.mjs
// Writes chromium-expectations.json (canvas pixels, deflated and base64-encoded); the tests compare
// the replayed streams against it and never run the browser.

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const cases = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8')).cases;

// Runs in the page: every scene as straight RGBA bytes, base64-encoded.
async function drawAll(scenes) {
  const out = {};
  for (const scene of scenes) {
    const image = new Image();
    image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(scene.svg);
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = scene.width;
    canvas.height = scene.height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(image, 0, 0);
    const bytes = context.getImageData(0, 0, scene.width, scene.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);
    out[scene.name] = btoa(text);
  }
  return out;
}

const chromium = startChromium('tovarin-svg-record-');
try {
  const { sessionId } = await chromium.openPage('');
  const scenes = cases.map(({ name, width, height, svg }) => ({ name, width, height, svg }));
  const pixels = await chromium.evaluate(sessionId, `(${drawAll.toString()})(${JSON.stringify(scenes)})`);
  const recorded = {};
  for (const { name, width, height } of cases) {
    const raw = Buffer.from(pixels[name], 'base64');
    if (raw.length !== width * height * 4) throw new Error(`${name}: ${raw.length} bytes`);
    recorded[name] = { width, height, pixels: deflateSync(raw).toString('base64') };
  }
  writeFileSync(join(here, 'chromium-expectations.json'),
    JSON.stringify({ chromium: chromium.version, cases: recorded }, null, 1) + '\n');
  console.log(`recorded ${cases.length} scenes with ${chromium.version}`);
} finally {
  await chromium.close();
}
