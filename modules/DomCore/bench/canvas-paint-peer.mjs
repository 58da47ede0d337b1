// Chromium's figures for dom_core_canvas_paint_bench's pattern fillRect and multiply drawImage:
// the same sizes on headless Chromium's software canvas, five runs each, median and range in
// milliseconds per operation. Run by hand with Node 20:  node canvas-paint-peer.mjs
import { startChromium } from '../tests/record-support/devtools-pipe.mjs';

const page = `(() => {
  const made = (w, h) => { const c = document.createElement('canvas'); c.width = w; c.height = h; return c; };
  const tile = made(8, 8);
  const t = tile.getContext('2d');
  for (let i = 0; i < 64; i++) { t.fillStyle = 'rgb(' + (i * 28 % 256) + ',' + (i * 12 % 256) + ',' + (i * 4 % 256) + ')'; t.fillRect(i % 8, i >> 3, 1, 1); }
  const sprite = made(64, 64);
  sprite.getContext('2d').fillStyle = 'rgb(200, 120, 40)';
  sprite.getContext('2d').fillRect(0, 0, 64, 64);
  const time = (count, setup, op) => {
    const runs = [];
    for (let run = 0; run < 5; run++) {
      const ctx = setup();
      ctx.getImageData(0, 0, 1, 1);
      const start = performance.now();
      for (let i = 0; i < count; i++) op(ctx, i);
      ctx.getImageData(0, 0, 1, 1); // waits for the raster
      runs.push((performance.now() - start) / count);
    }
    runs.sort((a, b) => a - b);
    return { median: runs[2], low: runs[0], high: runs[4] };
  };
  const big = made(1280, 720).getContext('2d', { willReadFrequently: false });
  const pattern = big.createPattern(tile, 'repeat');
  const scene = made(800, 600).getContext('2d');
  return JSON.stringify({
    patternFillRect: time(50, () => big, (ctx) => { ctx.fillStyle = pattern; ctx.fillRect(0, 0, 1280, 720); }),
    multiplyImageDraw: time(500, () => { scene.globalCompositeOperation = 'multiply'; return scene; },
      (ctx, i) => ctx.drawImage(sprite, 100 + (i & 1), 100)),
  });
})()`;

const { version, evaluate, close, openPage } = startChromium('tovarin-canvas-paint-peer-');
try {
  const { sessionId } = await openPage('');
  console.log(version);
  console.log(await evaluate(sessionId, page));
} finally {
  await close();
}
