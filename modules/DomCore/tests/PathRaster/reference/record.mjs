// Records the reference pixels of the rasteriser's drawing cases from headless Chromium's software
// Canvas 2D. Run with Node 20 from this directory:  node record.mjs
// Reads cases.json, writes chromium-expectations.json (pixels deflated and base64-encoded). The
// tests compare against that file and never run the browser.

import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordPixelExpectations } from '../../record-support/page-pixels.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const cases = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8')).cases;

// Runs inside the page: draws every case and returns its getImageData bytes as base64.
function drawAll(cases) {
  const css = cssRgba;
  const pattern = patternCanvas;
  const buildPath = (ctx, path) => {
    ctx.beginPath();
    for (const c of path) {
      if (c[0] === 'M') ctx.moveTo(c[1], c[2]);
      else if (c[0] === 'L') ctx.lineTo(c[1], c[2]);
      else if (c[0] === 'Q') ctx.quadraticCurveTo(c[1], c[2], c[3], c[4]);
      else if (c[0] === 'C') ctx.bezierCurveTo(c[1], c[2], c[3], c[4], c[5], c[6]);
      else if (c[0] === 'A') ctx.arc(c[1], c[2], c[3], c[4], c[5], c[6]);
      else if (c[0] === 'Z') ctx.closePath();
    }
  };
  const out = {};
  for (const k of cases) {
    const canvas = document.createElement('canvas');
    canvas.width = k.width;
    canvas.height = k.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (k.background) {
      ctx.fillStyle = css(k.background);
      ctx.fillRect(0, 0, k.width, k.height);
    }
    for (const op of k.ops) {
      ctx.save();
      if (op.transform) ctx.setTransform(...op.transform);
      ctx.globalCompositeOperation = op.op ?? 'source-over';
      if (op.shadow) {
        ctx.shadowColor = css(op.shadow.color);
        ctx.shadowBlur = op.shadow.blur;
        ctx.shadowOffsetX = op.shadow.x;
        ctx.shadowOffsetY = op.shadow.y;
      }
      let style = op.color ? css(op.color) : 'black';
      if (op.gradient) {
        const g = op.gradient;
        style = g.type === 'linear' ? ctx.createLinearGradient(...g.coords) : ctx.createRadialGradient(...g.coords);
        for (const s of g.stops) style.addColorStop(s[0], css(s.slice(1)));
      }
      if (op.kind === 'fill') {
        buildPath(ctx, op.path);
        ctx.fillStyle = style;
        ctx.fill(op.rule);
      } else if (op.kind === 'stroke') {
        buildPath(ctx, op.path);
        ctx.strokeStyle = style;
        ctx.lineWidth = op.width;
        ctx.lineCap = op.cap;
        ctx.lineJoin = op.join;
        ctx.miterLimit = op.miterLimit;
        ctx.setLineDash(op.dash);
        ctx.lineDashOffset = op.dashOffset;
        ctx.stroke();
      } else if (op.kind === 'image') {
        const img = pattern(op.iw, op.ih);
        ctx.imageSmoothingEnabled = op.smoothing;
        ctx.imageSmoothingQuality = 'low';
        if (op.transform) ctx.drawImage(img, 0, 0, op.iw, op.ih, 0, 0, op.iw, op.ih);
        else ctx.drawImage(img, op.dx, op.dy, op.dw, op.dh);
      }
      ctx.restore();
    }
    out[k.name] = canvasPixelsBase64(ctx, k.width, k.height);
  }
  return out;
}

recordPixelExpectations(drawAll, cases, 'raster-record-', join(here, 'chromium-expectations.json'));
