// One benchmark body for the player (vadi_dadi_canvas_engine_bench) and headless Chromium
// (canvas-engine-bench.mjs), run after pixi.js-legacy and tests/canvas-engines/pixi-bunnymark.js:
// the CPU time of a bunnymark frame with 5,000 sprites on 800 × 600 (update, render and a one-pixel
// read-back that finishes the drawing), and of a PNG toBlob of a 1920 × 1080 canvas. When both are
// measured `canvasEngineBenchResult` holds the JSON of each one's median and range in milliseconds.
var canvasFrames = {};
var BUNNY_COUNT = 5000, BUNNY_BATCH = 5000, BUNNY_WIDTH = 800, BUNNY_HEIGHT = 600;
var canvasEngineBenchResult = '';
function canvasEngineBenchAfterScene() {
  'use strict';
  const summary = (times) => {
    times.sort((a, b) => a - b);
    return {median: +times[times.length >> 1].toFixed(2), min: +times[0].toFixed(2), max: +times[times.length - 1].toFixed(2)};
  };
  const out = {};
  const app = bunnymark.app;
  const ctx = app.view.getContext('2d');
  const frameTimes = [];
  let start = 0;
  let frame = 0;
  app.ticker.add(() => { start = performance.now(); }, null, PIXI.UPDATE_PRIORITY.INTERACTION + 1);
  // After the application's own render (low priority) in the same tick.
  app.ticker.add(() => {
    ctx.getImageData(0, 0, 1, 1);
    if (++frame > 20 && frameTimes.length < 60) frameTimes.push(performance.now() - start);
    if (frameTimes.length === 60 && !out.bunnymark) {
      out.bunnymark = summary(frameTimes);
      app.ticker.stop();
      blobs();
    }
  }, null, PIXI.UPDATE_PRIORITY.UTILITY);
  function blobs() {
    const canvas = document.createElement('canvas');
    canvas.width = 1920;
    canvas.height = 1080;
    const c = canvas.getContext('2d');
    const gradient = c.createLinearGradient(0, 0, 1920, 1080);
    gradient.addColorStop(0, '#204080');
    gradient.addColorStop(1, '#e0a040');
    c.fillStyle = gradient;
    c.fillRect(0, 0, 1920, 1080);
    for (let i = 0; i < 400; ++i) {
      c.fillStyle = `hsla(${(i * 37) % 360}, 70%, 55%, 0.7)`;
      c.beginPath();
      c.arc((i * 97) % 1920, (i * 53) % 1080, 10 + (i % 40), 0, Math.PI * 2);
      c.fill();
    }
    const times = [];
    const round = () => {
      const begin = performance.now();
      canvas.toBlob((blob) => {
        if (!blob) { canvasEngineBenchResult = 'failed: toBlob gave no blob'; return; }
        times.push(performance.now() - begin);
        if (times.length < 12) { round(); return; }
        out.toBlob = summary(times.slice(2));
        out.toBlobBytes = blob.size;
        canvasEngineBenchResult = JSON.stringify(out);
      }, 'image/png');
    };
    round();
  }
}
