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
// pixels() for a minified image, compared more loosely: Chromium's mipmap levels are not quite ours.
globalThis.minified = (ctx, ...points) => {
  const out = [];
  for (const [x, y] of points) out.push(...Array.from(ctx.getImageData(x, y, 1, 1).data));
  log('minified', out);
};
// A text measurement rounded to a thousandth of a pixel, compared within a tolerance.
globalThis.metrics = (label, values) => log('metrics', label, values.map((v) => Math.round(v * 1000) / 1000));
// The box of the pixels at least half covered in a region, [left, top, right, bottom] exclusive,
// or null when there are none: where drawn text landed, compared within a pixel.
globalThis.inkExtent = (ctx, x, y, w, h) => {
  const data = ctx.getImageData(x, y, w, h).data;
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (let j = 0; j < h; j++) {
    for (let i = 0; i < w; i++) {
      if (data[(j * w + i) * 4 + 3] < 128) continue;
      left = Math.min(left, i); right = Math.max(right, i + 1); top = Math.min(top, j); bottom = Math.max(bottom, j + 1);
    }
  }
  log('extent', left === Infinity ? null : [left + x, top + y, right + x, bottom + y]);
};
