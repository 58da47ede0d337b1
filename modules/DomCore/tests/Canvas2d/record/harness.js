// Shared by the Chromium recorder and the runtime: each case logs script-visible values through
// log(); pixels() and coverage() tag their entries so the comparison can allow for anti-aliasing.
globalThis.__log = [];
globalThis.log = (...values) => { __log.push(values); };
globalThis.canvasOf = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.appendChild(canvas);
  return canvas;
};
// The RGBA bytes at each [x, y] point.
globalThis.pixels = (ctx, ...points) => {
  const out = [];
  for (const [x, y] of points) out.push(...Array.from(ctx.getImageData(x, y, 1, 1).data));
  log('pixels', out);
};
// The summed alpha of a region, divided by 255: the covered area in pixels, with the length of the
// curved outline inside it (the runtime flattens curves to within a quarter pixel).
globalThis.coverage = (ctx, x, y, w, h, curved = 0) => {
  const data = ctx.getImageData(x, y, w, h).data;
  let sum = 0;
  for (let i = 3; i < data.length; i += 4) sum += data[i];
  log('coverage', sum / 255, curved);
};
globalThis.attempt = (label, action) => {
  try {
    const value = action();
    log(label, 'ok', value === undefined ? null : value);
  } catch (error) {
    log(label, 'threw', error.name);
  }
};
globalThis.rounded = (values) => values.map((v) => Math.round(v * 1e6) / 1e6);
globalThis.matrixOf = (ctx) => { const m = ctx.getTransform(); return rounded([m.a, m.b, m.c, m.d, m.e, m.f]); };
