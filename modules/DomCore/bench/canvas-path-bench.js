// One benchmark body shared by the runtime benchmark (dom_core_canvas_path_bench) and headless
// Chromium (canvas-path-bench.mjs): `runCanvasPathBench(kind)` builds and draws one long path on a
// 1024 x 768 canvas made once, and reads one pixel back so the drawing is finished inside the round.
// Kinds: 'stroke-N' strokes an N-segment polyline of width 1 (a wave across the canvas);
// 'path-N' builds the same polyline and draws nothing (the script's share of the stroke);
// 'arcs-N' fills one path of N small full circles (particles).
globalThis.canvasPathBenchSetup = function () {
  const canvas = document.createElement('canvas');
  canvas.width = 1024;
  canvas.height = 768;
  globalThis.canvasPathBench = canvas.getContext('2d');
};
globalThis.runCanvasPathBench = function (kind) {
  const ctx = globalThis.canvasPathBench;
  const [shape, count] = kind.split('-');
  const n = Number(count);
  ctx.clearRect(0, 0, 1024, 768);
  ctx.beginPath();
  if (shape === 'stroke' || shape === 'path') {
    ctx.strokeStyle = '#135';
    ctx.lineWidth = 1;
    ctx.moveTo(12, 384);
    for (let i = 1; i <= n; i++) ctx.lineTo(12 + (1000 * i) / n, 384 + 300 * Math.sin(i * 0.05));
    if (shape === 'stroke') ctx.stroke();
  } else if (shape === 'arcs') {
    ctx.fillStyle = '#531';
    for (let i = 0; i < n; i++) {
      const x = 8 + ((i * 37) % 1008), y = 8 + ((i * 53) % 7520) / 10;
      ctx.moveTo(x + 3, y);
      ctx.arc(x, y, 3, 0, 2 * Math.PI);
    }
    ctx.fill();
  }
  return ctx.getImageData(512, 384, 1, 1).data[3];
};
