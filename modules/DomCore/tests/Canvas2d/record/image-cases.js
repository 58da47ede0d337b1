// Smoothed, scaled drawImage as Chromium's CPU raster filters it: a 16 x 16 source of hard-edged
// coloured cells drawn larger, smaller, through the nine-argument form and rotated, under each
// imageSmoothingQuality, with pixels sampled well inside the destination (minified draws apart).
// Recorded by record.mjs into expectations/canvas2d-images.json.
//# case image-smoothing-scales
const source = canvasOf(16, 16);
const s = source.getContext('2d');
for (let y = 0; y < 16; y++) {
  for (let x = 0; x < 16; x++) {
    s.fillStyle = `rgb(${(x * 37 + y * 11) % 256}, ${(x * 5 + y * 53) % 256}, ${((x ^ y) * 29) % 256})`;
    s.fillRect(x, y, 1, 1);
  }
}
const ctx = canvasOf(160, 120).getContext('2d');
const grid = (x0, y0, w, h, step) => {
  const points = [];
  for (let y = y0 + 1; y < y0 + h - 1; y += step) for (let x = x0 + 1; x < x0 + w - 1; x += step) points.push([x, y]);
  return points;
};
for (const quality of ['low', 'medium', 'high']) {
  ctx.clearRect(0, 0, 160, 120);
  ctx.imageSmoothingQuality = quality;
  ctx.drawImage(source, 0, 0, 40, 40);
  pixels(ctx, ...grid(0, 0, 40, 40, 3));
  ctx.drawImage(source, 50, 0, 7, 6);
  minified(ctx, ...grid(50, 0, 7, 6, 1));
  ctx.drawImage(source, 70, 0, 11, 11);
  minified(ctx, ...grid(70, 0, 11, 11, 1));
  ctx.drawImage(source, 3, 2, 9, 10, 90, 0, 27, 20);
  pixels(ctx, ...grid(90, 0, 27, 20, 2));
  ctx.save();
  ctx.translate(60, 80);
  ctx.rotate(0.3);
  ctx.drawImage(source, -12, -12, 24, 24);
  ctx.restore();
  pixels(ctx, ...grid(52, 72, 16, 16, 2));
}
//# case image-nearest-ties
// Unsmoothed draws whose pixel centres fall exactly between two source texels: a striped source
// halved at a half-pixel offset, through the nine-argument form and under a scaling transform.
const source = canvasOf(16, 16);
const s = source.getContext('2d');
for (let y = 0; y < 16; y++) {
  for (let x = 0; x < 16; x++) {
    s.fillStyle = `rgb(${x % 2 ? 250 : 10}, ${y % 2 ? 240 : 20}, ${(x * 16 + y * 7) % 256})`;
    s.fillRect(x, y, 1, 1);
  }
}
const ctx = canvasOf(80, 40).getContext('2d');
ctx.imageSmoothingEnabled = false;
const all = (x0, y0, w, h) => {
  const points = [];
  for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) points.push([x, y]);
  return points;
};
ctx.drawImage(source, 2.5, 3.5, 8, 8);
pixels(ctx, ...all(3, 4, 7, 7));
ctx.drawImage(source, 2, 2, 12, 12, 20.5, 0.5, 6, 6);
pixels(ctx, ...all(21, 1, 5, 5));
ctx.setTransform(0.5, 0, 0, 0.5, 40.25, 20.25);
ctx.drawImage(source, 0.5, 0.5);
ctx.resetTransform();
pixels(ctx, ...all(41, 21, 7, 7));
