//# case image-data-non-finite-arguments
const ctx = canvasOf(8, 8).getContext('2d');
ctx.fillStyle = 'rgb(200, 10, 20)';
ctx.fillRect(0, 0, 8, 8);
const patch = ctx.createImageData(2, 2);
for (let i = 0; i < patch.data.length; i++) patch.data[i] = 255;
for (const bad of [NaN, Infinity, -Infinity]) {
  attempt('getImageData x ' + bad, () => ctx.getImageData(bad, 0, 2, 2).width);
  attempt('getImageData width ' + bad, () => ctx.getImageData(0, 0, bad, 2).width);
  attempt('createImageData ' + bad, () => ctx.createImageData(bad, 2).width);
  attempt('putImageData x ' + bad, () => ctx.putImageData(patch, bad, 0));
  attempt('putImageData dirty ' + bad, () => ctx.putImageData(patch, 0, 0, 0, 0, bad, 1));
}
attempt('getImageData large', () => ctx.getImageData(1e10, 0, 1, 1).width);
attempt('putImageData fraction', () => ctx.putImageData(patch, 2.7, -0.5));
pixels(ctx, [0, 0], [2, 0], [3, 0]);
//# case line-width-beyond-the-coordinate-budget
const ctx = canvasOf(20, 20).getContext('2d');
ctx.strokeStyle = 'rgb(0, 0, 200)';
ctx.lineWidth = 1e9;
ctx.beginPath();
ctx.moveTo(6, 10);
ctx.lineTo(12, 10);
attempt('stroke', () => ctx.stroke());
pixels(ctx, [8, 1], [8, 18], [3, 10], [15, 10]);
//# case many-circles-in-one-fill
const ctx = canvasOf(64, 48).getContext('2d');
ctx.fillStyle = 'rgb(160, 40, 0)';
ctx.beginPath();
for (let i = 0; i < 20000; i++) {
  const x = 4 + ((i * 37) % 56), y = 4 + ((i * 53) % 400) / 10;
  ctx.moveTo(x + 1.5, y);
  ctx.arc(x, y, 1.5, 0, 2 * Math.PI);
}
attempt('fill', () => ctx.fill());
coverage(ctx, 0, 0, 64, 48, 0);
pixels(ctx, [30, 24], [1, 1], [62, 46]);
//# case arc-of-huge-radius
const ctx = canvasOf(20, 20).getContext('2d');
ctx.fillStyle = 'rgb(0, 120, 0)';
ctx.beginPath();
ctx.arc(0, 0, 1e300, 0, 2 * Math.PI);
attempt('fill', () => ctx.fill());
ctx.beginPath();
ctx.arc(10, 10, 1e300, 0, Math.PI);
ctx.strokeStyle = 'rgb(0, 0, 200)';
attempt('stroke', () => ctx.stroke());
pixels(ctx, [5, 5], [15, 15], [1, 18]);
//# case lines-beyond-single-precision
const ctx = canvasOf(20, 20).getContext('2d');
ctx.fillStyle = 'rgb(0, 120, 0)';
ctx.strokeStyle = 'rgb(0, 0, 200)';
ctx.lineWidth = 3;
ctx.beginPath();
ctx.moveTo(2, 2);
ctx.lineTo(18, 2);
ctx.lineTo(1e39, 12);
ctx.closePath();
attempt('fill', () => ctx.fill());
ctx.beginPath();
ctx.moveTo(2, 13);
ctx.lineTo(18, 13);
ctx.lineTo(10, 19);
ctx.closePath();
ctx.moveTo(1, 1);
ctx.lineTo(1, 8);
attempt('fill', () => ctx.fill());
attempt('stroke', () => ctx.stroke());
pixels(ctx, [10, 3], [17, 5], [10, 15], [10, 13], [1, 4], [3, 8]);
//# case strokes-through-points-beyond-single-precision
// Each polyline's call with a coordinate beyond single precision is left out of the path and the
// rest stroked; the pixels sample the kept segments and where a clamped far segment would lie.
const F = 1e39;
const strokes = [
  ['middle', (c) => { c.moveTo(2, 4); c.lineTo(12, 4); c.lineTo(F, 10); c.lineTo(12, 14); c.lineTo(20, 14); }],
  ['middle, negative y', (c) => { c.moveTo(2, 4); c.lineTo(12, 4); c.lineTo(7, -F); c.lineTo(12, 14); c.lineTo(20, 14); }],
  ['start', (c) => { c.moveTo(F, 4); c.lineTo(12, 4); c.lineTo(12, 14); c.lineTo(20, 14); }],
  ['end', (c) => { c.moveTo(2, 4); c.lineTo(12, 4); c.lineTo(12, 14); c.lineTo(F, 14); }],
  ['closed', (c) => { c.moveTo(4, 4); c.lineTo(20, 4); c.lineTo(20, 20); c.lineTo(-F, 12); c.lineTo(4, 20); c.closePath(); }],
  ['moved far, then lines', (c) => { c.moveTo(F, F); c.lineTo(4, 4); c.lineTo(20, 4); c.lineTo(20, 20); }],
  ['a subpath of one far line', (c) => { c.moveTo(2, 2); c.lineTo(F, 2); c.moveTo(4, 12); c.lineTo(20, 12); }],
];
for (const [join, curved] of [['miter', 0], ['round', 10]]) {
  for (const [name, build] of strokes) {
    const ctx = canvasOf(24, 24).getContext('2d');
    ctx.strokeStyle = 'rgb(0, 0, 200)';
    ctx.lineWidth = 2;
    ctx.lineJoin = join;
    ctx.lineCap = join === 'round' ? 'round' : 'butt';
    ctx.beginPath();
    build(ctx);
    log(name, join);
    attempt('stroke', () => ctx.stroke());
    coverage(ctx, 0, 0, 24, 24, curved);
    pixels(ctx, [7, 4], [12, 9], [17, 9], [16, 14], [12, 20], [4, 12], [1, 12], [20, 12], [12, 12]);
  }
}
//# case strokes-through-points-beyond-single-precision-transformed
// The check is on the call's own (user-space) numbers; a finite point that the transform carries
// beyond single precision turns the whole device path non-finite and nothing is drawn.
const F = 1e39;
const cases = [
  ['scaled', (c) => { c.translate(2, 2); c.scale(2, 2); c.lineWidth = 1;
    c.moveTo(0, 1); c.lineTo(5, 1); c.lineTo(F, 5); c.lineTo(5, 6); c.lineTo(9, 6); }],
  ['far in user space, near on the canvas', (c) => { c.setTransform(1e-30, 0, 0, 1, 0, 0); c.lineWidth = 2;
    c.moveTo(2e30, 4); c.lineTo(F, 9); c.lineTo(1.2e31, 4); }],
  ['near in user space, far on the canvas', (c) => { c.setTransform(1e30, 0, 0, 1, 0, 0); c.lineWidth = 2;
    c.moveTo(2e-30, 4); c.lineTo(12e-30, 4); c.lineTo(1e10, 9); c.lineTo(12e-30, 14); }],
];
for (const [name, build] of cases) {
  const ctx = canvasOf(24, 24).getContext('2d');
  ctx.strokeStyle = 'rgb(0, 0, 200)';
  ctx.beginPath();
  build(ctx);
  log(name);
  attempt('stroke', () => ctx.stroke());
  coverage(ctx, 0, 0, 24, 24, 0);
  pixels(ctx, [7, 4], [12, 9], [17, 9], [16, 14]);
}
//# case paths-through-device-points-beyond-the-coordinate-budget
// Points far past the canvas but within single precision are drawn where the path crosses the
// canvas, and the canvas stays readable after each draw.
const far = [
  ['stroke to 1e8, butt', (c) => { c.lineWidth = 3; c.moveTo(0, 10); c.lineTo(1e8, 10); c.stroke(); }],
  ['stroke to 1e8, round', (c) => { c.lineWidth = 3; c.lineCap = 'round'; c.moveTo(4, 10); c.lineTo(1e8, 10); c.stroke(); }],
  ['fill of a vertex at 1e9, nonzero', (c) => { c.moveTo(2, 2); c.lineTo(1e9, 12); c.lineTo(2, 22); c.closePath();
    c.rect(6, 8, 6, 6); c.fill(); }],
  ['fill of a vertex at 1e9, evenodd', (c) => { c.moveTo(2, 2); c.lineTo(1e9, 12); c.lineTo(2, 22); c.closePath();
    c.rect(6, 8, 6, 6); c.fill('evenodd'); }],
  ['fill of vertices far on every side', (c) => { c.moveTo(-1e9, -1e9); c.lineTo(1e9, -3e8); c.lineTo(12, 1e9);
    c.closePath(); c.fill(); }],
  ['Path2D filled and stroked', (c) => { const p = new Path2D(); p.moveTo(4, 4); p.lineTo(4e8, 4); p.lineTo(4, 8e8);
    p.closePath(); c.fill(p); c.lineWidth = 2; c.strokeStyle = 'rgb(200, 0, 0)'; c.stroke(p); }],
  ['curve through 1e8', (c) => { c.lineWidth = 2; c.moveTo(2, 4); c.quadraticCurveTo(1e8, 12, 2, 20); c.stroke(); }],
  ['clip of a vertex at 1e9', (c) => { c.moveTo(2, 2); c.lineTo(1e9, 12); c.lineTo(2, 22); c.closePath(); c.clip();
    c.fillRect(0, 0, 24, 24); }],
];
for (const [name, draw] of far) {
  const ctx = canvasOf(24, 24).getContext('2d');
  ctx.fillStyle = 'rgb(0, 120, 0)';
  ctx.strokeStyle = 'rgb(0, 0, 200)';
  ctx.beginPath();
  log(name);
  attempt('draw', () => draw(ctx));
  attempt('read', () => ctx.getImageData(0, 0, 24, 24).width);
  coverage(ctx, 0, 0, 24, 24, 0);
  pixels(ctx, [1, 10], [6, 10], [12, 10], [22, 10], [9, 11], [12, 3], [20, 20], [3, 21], [22, 4]);
}
//# case hit-tests-of-points-beyond-the-coordinate-budget
const ctx = canvasOf(24, 24).getContext('2d');
ctx.beginPath();
ctx.moveTo(2, 2);
ctx.lineTo(1e9, 12);
ctx.lineTo(2, 22);
ctx.closePath();
ctx.lineWidth = 2;
for (const [x, y] of [[10, 12], [1e6, 12], [1e6, 20], [2, 12], [1, 12], [5e8, 12], [-5, 12]]) {
  log('in path', x, y, ctx.isPointInPath(x, y), ctx.isPointInPath(x, y, 'evenodd'));
  log('in stroke', x, y, ctx.isPointInStroke(x, y));
}
const path = new Path2D();
path.moveTo(0, 10);
path.lineTo(1e8, 10);
for (const [x, y] of [[10, 10], [5e7, 10.5], [5e7, 12], [-1, 10]])
  log('Path2D in stroke', x, y, ctx.isPointInStroke(path, x, y));
ctx.scale(1e4, 1);
log('transformed in path', ctx.isPointInPath(10, 12), ctx.isPointInPath(0.001, 12));
//# case dashes-along-a-line-of-a-billion-pixels
// Chromium bounds the dashing of a very long line; what it draws of it is recorded.
const ctx = canvasOf(64, 24).getContext('2d');
ctx.strokeStyle = 'rgb(0, 0, 200)';
ctx.lineWidth = 2;
ctx.setLineDash([4, 4]);
const start = performance.now();
for (const [y, from, to] of [[4, 0, 1e9], [10, -1e9, 1e9]]) {
  ctx.beginPath();
  ctx.moveTo(from, y);
  ctx.lineTo(to, y);
  attempt('stroke ' + y, () => ctx.stroke());
}
ctx.beginPath();
ctx.moveTo(0, 21);
ctx.lineTo(1e5, 21);
attempt('stroke a hundred thousand', () => ctx.stroke());
log('within 5 s', performance.now() - start < 5000);
attempt('read', () => ctx.getImageData(0, 0, 64, 24).width);
coverage(ctx, 0, 0, 64, 8, 0);
coverage(ctx, 0, 8, 64, 6, 0);
coverage(ctx, 0, 19, 64, 5, 0);
pixels(ctx, [1, 4], [5, 4], [9, 4], [1, 10], [5, 10], [1, 21], [5, 21], [61, 21]);
//# case path-calls-beyond-single-precision
// Every path call with a number beyond single precision is left out, as a non-finite one is, on
// the context and on a Path2D; a fill through a far point fills the rest.
const F = 1e39;
const calls = [
  ['quadraticCurveTo', (p) => p.quadraticCurveTo(F, 10, 12, 14)],
  ['bezierCurveTo', (p) => p.bezierCurveTo(13, 5, 14, 14, F, 14)],
  ['arc centre', (p) => p.arc(F, 10, 2, 0, 1)],
  ['arc radius', (p) => p.arc(14, 10, F, 0, 1)],
  ['arc angle', (p) => p.arc(14, 10, 2, 0, F)],
  ['arc negative radius', (p) => p.arc(14, 10, -F, 0, 1)],
  ['arcTo radius', (p) => p.arcTo(16, 4, 12, 14, F)],
  ['ellipse rotation', (p) => p.ellipse(14, 10, 2, 2, F, 0, 1)],
  ['rect width', (p) => p.rect(1, 1, F, 1)],
  ['roundRect radius', (p) => p.roundRect(1, 1, 2, 2, F)],
  ['roundRect negative radius', (p) => p.roundRect(1, 1, 2, 2, -F)],
];
for (const onPath2d of [false, true]) {
  for (const [name, call] of calls) {
    const ctx = canvasOf(24, 24).getContext('2d');
    ctx.strokeStyle = 'rgb(0, 0, 200)';
    ctx.lineWidth = 2;
    const p = onPath2d ? new Path2D() : ctx;
    if (!onPath2d) ctx.beginPath();
    p.moveTo(2, 4);
    p.lineTo(12, 4);
    attempt(name + (onPath2d ? ' on a Path2D' : ''), () => call(p));
    p.lineTo(12, 14);
    p.lineTo(20, 14);
    attempt('stroke', () => (onPath2d ? ctx.stroke(p) : ctx.stroke()));
    coverage(ctx, 0, 0, 24, 24, 0);
    pixels(ctx, [7, 4], [12, 9], [16, 14], [2, 2], [17, 9]);
  }
}
const ctx = canvasOf(24, 24).getContext('2d');
ctx.fillStyle = 'rgb(0, 120, 0)';
ctx.beginPath();
ctx.moveTo(4, 4); ctx.lineTo(20, 4); ctx.lineTo(F, 12); ctx.lineTo(20, 20); ctx.lineTo(4, 20); ctx.closePath();
attempt('fill', () => ctx.fill());
coverage(ctx, 0, 0, 24, 24, 0);
pixels(ctx, [12, 12], [21, 12], [2, 12]);
//# case a-million-unbalanced-saves
const ctx = canvasOf(8, 8).getContext('2d');
const start = performance.now();
attempt('save', () => { for (let i = 0; i < 1000000; i++) { ctx.lineWidth = i + 1; ctx.save(); } });
ctx.lineWidth = 0.5;
const seen = [];
attempt('restore', () => {
  for (let i = 0; i < 1000001; i++) {
    ctx.restore();
    if (i % 100000 === 0 || i > 999997) seen.push(ctx.lineWidth);
  }
});
log('line widths on the way down', seen);
log('within 20 s', performance.now() - start < 20000);
ctx.fillStyle = 'rgb(200, 0, 0)';
ctx.fillRect(0, 0, 2, 2);
pixels(ctx, [0, 0], [5, 0]);
//# case text-font-above-4096-pixels
const ctx = canvasOf(120, 120).getContext('2d');
ctx.fillStyle = 'rgb(0, 0, 160)';
for (const size of [4097, 6000, 20000]) {
  ctx.font = size + 'px "DejaVu Sans"';
  metrics(size + ' width', [ctx.measureText('I').width, ctx.measureText('Hg').width]);
}
ctx.font = '6000px "DejaVu Sans"';
const start = performance.now();
attempt('fill', () => ctx.fillText('I', -600, 100));
inkExtent(ctx, 0, 0, 120, 120);
ctx.clearRect(0, 0, 120, 120);
ctx.font = '20000px "DejaVu Sans"';
attempt('fill huge', () => ctx.fillText('o', -9000, 9000));
attempt('stroke huge', () => ctx.strokeText('o', -9000, 9000));
coverage(ctx, 0, 0, 120, 120, 0);
log('within 5 s', performance.now() - start < 5000);
//# case text-of-a-million-characters
const ctx = canvasOf(200, 60).getContext('2d');
ctx.font = '16px "DejaVu Sans"';
const text = 'Mississippi '.repeat(83334).slice(0, 1000000);
const start = performance.now();
attempt('fill', () => ctx.fillText(text, 4, 20));
inkExtent(ctx, 0, 0, 200, 30);
attempt('measure', () => Math.round(ctx.measureText(text).width));
ctx.textAlign = 'right';
attempt('fill right', () => ctx.fillText(text, 196, 50));
inkExtent(ctx, 0, 30, 200, 30);
log('within 10 s', performance.now() - start < 10000);
//# case dashed-stroke-of-a-hundred-thousand-characters
const ctx = canvasOf(200, 40).getContext('2d');
ctx.font = '24px "DejaVu Sans"';
ctx.setLineDash([3, 2]);
ctx.lineWidth = 3;
ctx.strokeStyle = 'rgb(120, 0, 0)';
const text = 'OXO '.repeat(25000);
const start = performance.now();
attempt('stroke', () => ctx.strokeText(text, 3, 28));
inkExtent(ctx, 0, 0, 200, 40);
log('within 10 s', performance.now() - start < 10000);
//# case letter-spacing-of-a-billion-pixels
const ctx = canvasOf(120, 90).getContext('2d');
ctx.font = '20px "DejaVu Sans"';
ctx.letterSpacing = '1e9px';
log(ctx.letterSpacing);
metrics('width', [ctx.measureText('AB').width, ctx.measureText('A').width]);
attempt('fill', () => ctx.fillText('AB', 10, 25));
inkExtent(ctx, 0, 0, 120, 30);
ctx.textAlign = 'center';
attempt('fill centred', () => ctx.fillText('W', 60, 55));
inkExtent(ctx, 0, 30, 120, 30);
ctx.textAlign = 'left';
ctx.setLineDash([2, 2]);
ctx.lineWidth = 3;
attempt('stroke', () => ctx.strokeText('HH', 10, 85));
inkExtent(ctx, 0, 60, 120, 30);
//# case blurs-far-wider-than-the-canvas
// A blur spreads into what lies past the canvas and back; Chromium draws any blur wider than
// a few hundred pixels as the widest it draws.
for (const [radius, w, h, rect] of [['40px', 64, 48, [8, 8, 48, 32]], ['300px', 600, 400, [0, 0, 600, 400]],
  ['10000px', 600, 400, [0, 0, 600, 400]], ['1e6px', 600, 400, [100, 50, 400, 300]], ['10000px', 64, 48, [8, 8, 48, 32]]]) {
  const ctx = canvasOf(w, h).getContext('2d');
  ctx.filter = 'blur(' + radius + ')';
  ctx.fillStyle = 'rgb(250, 0, 0)';
  attempt('fill ' + radius, () => ctx.fillRect(...rect));
  // What reaches the canvas, by region: the colour of a faint texel is only as exact as its
  // premultiplied byte, so the amounts are compared, not single texels.
  coverage(ctx, 0, 0, w, h);
  coverage(ctx, 0, 0, w / 4, h / 4);
  coverage(ctx, w * 3 / 8, h * 3 / 8, w / 4, h / 4);
}
//# case text-of-many-glyphs-squeezed-into-max-width
// 72,000 glyphs condensed into 200 px (every glyph lands inside the canvas), and 50,400 condensed to
// just under 1/2048 of their width: Chromium draws neither. Condensed to just over it, they are drawn
// (the ink of glyphs condensed this far is not compared: Chromium's is far fainter).
const ctx = canvasOf(220, 60).getContext('2d');
ctx.font = '16px "DejaVu Sans"';
attempt('fill', () => ctx.fillText('lorem ipsum dolor '.repeat(4000), 10, 20, 200));
inkExtent(ctx, 0, 0, 220, 30);
coverage(ctx, 0, 0, 220, 30);
const text = 'lorem ipsum dolor '.repeat(2800);
const width = ctx.measureText(text).width;
attempt('fill near the limit', () => ctx.fillText(text, 10, 50, width / 2048 * 0.995));
inkExtent(ctx, 0, 30, 220, 30);
coverage(ctx, 0, 30, 220, 30);
ctx.clearRect(0, 0, 220, 60);
attempt('fill above the limit', () => ctx.fillText(text, 10, 20, width / 2048 * 1.01));
//# case condensed-line-of-many-colour-glyphs
// 30,000 code units of words and emoji condensed into 1,000 px and 100 px: some 3,700 colour glyphs
// land inside the canvas, each a fraction of a pixel wide, and are drawn among the words' glyphs.
const ctx = canvasOf(1024, 60).getContext('2d');
ctx.font = '16px "DejaVu Sans"';
const piece = 'Hello world \u{1F600}\u{1F680} ';
const text = piece.repeat(Math.ceil(30000 / piece.length)).slice(0, 30000).replace(/[\uD800-\uDBFF]$/, ' ');
// Whether any pixel of a region holds the emoji's warm colours (the words are black).
const warm = (x, y, w, h) => {
  const data = ctx.getImageData(x, y, w, h).data;
  let found = false;
  for (let i = 0; i < data.length; i += 4) found ||= data[i + 3] > 0 && data[i] > data[i + 2] + 40;
  log('warm', found);
};
attempt('fill', () => ctx.fillText(text, 4, 24, 1000));
warm(0, 0, 1024, 30);
attempt('fill narrow', () => ctx.fillText(text, 4, 54, 100));
warm(0, 30, 1024, 30);
attempt('read', () => ctx.getImageData(0, 0, 1024, 60).data.length);
