// Records the reference pixels of the paint operation cases from headless Chromium's software
// Canvas 2D. Run with Node 20 from this directory:  node record.mjs
// Reads cases.json, writes chromium-expectations.json (pixels deflated and base64-encoded). The tests
// compare against that file and never run the browser.

import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordPixelExpectations } from '../../record-support/page-pixels.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const cases = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8')).cases;

// Runs inside the page: replays every case's calls and returns its getImageData bytes as base64.
function drawAll(cases) {
  const css = cssRgba;
  const pattern = patternCanvas;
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
    out[k.name] = canvasPixelsBase64(ctx, k.width, k.height);
  }
  return out;
}

recordPixelExpectations(drawAll, cases, 'canvas-paint-record-', join(here, 'chromium-expectations.json'));
