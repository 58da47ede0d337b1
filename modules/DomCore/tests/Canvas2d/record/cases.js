//# case state-defaults
const canvas = canvasOf(20, 20);
const ctx = canvas.getContext('2d');
log(ctx.fillStyle, ctx.strokeStyle, ctx.globalAlpha, ctx.globalCompositeOperation, ctx.lineWidth, ctx.lineCap,
  ctx.lineJoin, ctx.miterLimit, ctx.lineDashOffset, ctx.getLineDash(), ctx.shadowBlur, ctx.shadowColor,
  ctx.shadowOffsetX, ctx.shadowOffsetY, ctx.font, ctx.textAlign, ctx.textBaseline, ctx.direction,
  ctx.imageSmoothingEnabled, ctx.imageSmoothingQuality, ctx.canvas === canvas, canvas.getContext('2d') === ctx,
  matrixOf(ctx), Object.prototype.toString.call(ctx));
//# case colour-styles
const ctx = canvasOf(4, 4).getContext('2d');
for (const text of ['red', 'RED', '#abc', '#aabbcc80', '#AbCdEf', 'rgba(255,0,0,0.5)', 'rgb(0 128 255 / 30%)',
  'hsl(120, 100%, 50%)', 'transparent', 'rgba(10, 20, 30, 0)', 'rgba(1,2,3,0.999)', 'not a colour', '', 'rgb(300, -5, 20)']) {
  ctx.fillStyle = '#123456';
  ctx.fillStyle = text;
  ctx.shadowColor = text;
  log(text, ctx.fillStyle, ctx.shadowColor);
}
ctx.strokeStyle = 'lime';
ctx.strokeStyle = 42;
log(ctx.strokeStyle);
//# case numeric-setters
const ctx = canvasOf(4, 4).getContext('2d');
const tries = { lineWidth: [3, 0, -1, NaN, Infinity, '2.5'], globalAlpha: [0.25, 2, -0.5, NaN, '0.75'],
  miterLimit: [4, 0, -3, Infinity], shadowBlur: [5, -1, NaN, 0], shadowOffsetX: [3, NaN, -Infinity, -2],
  lineDashOffset: [7, NaN, -1.5] };
for (const [name, values] of Object.entries(tries)) {
  const seen = [];
  for (const value of values) { ctx[name] = value; seen.push(ctx[name]); }
  log(name, seen);
}
//# case keyword-setters
const ctx = canvasOf(4, 4).getContext('2d');
const tries = { lineCap: ['round', 'bogus', 'square', 'BUTT'], lineJoin: ['bevel', 'x', 'round'],
  globalCompositeOperation: ['lighter', 'bogus', 'destination-out', 'source-over'],
  imageSmoothingQuality: ['high', 'x', 'medium'], textAlign: ['center', 'middle', 'end', 'left'],
  textBaseline: ['top', 'center', 'middle', 'bottom', 'hanging'], direction: ['rtl', 'up', 'ltr'] };
for (const [name, values] of Object.entries(tries)) {
  const seen = [];
  for (const value of values) { ctx[name] = value; seen.push(ctx[name]); }
  log(name, seen);
}
ctx.imageSmoothingEnabled = 0;
log(ctx.imageSmoothingEnabled);
//# case line-dash
const ctx = canvasOf(4, 4).getContext('2d');
ctx.setLineDash([5, 10]);
log(ctx.getLineDash());
ctx.setLineDash([5]);
log(ctx.getLineDash());
ctx.setLineDash([1, -1]);
log(ctx.getLineDash());
ctx.setLineDash([2, NaN]);
log(ctx.getLineDash());
ctx.setLineDash([1, 2, 3]);
log(ctx.getLineDash());
const list = ctx.getLineDash();
list.push(9);
log(ctx.getLineDash(), Array.isArray(list));
ctx.setLineDash([]);
log(ctx.getLineDash());
attempt('not a sequence', () => ctx.setLineDash(5));
//# case save-restore
const ctx = canvasOf(4, 4).getContext('2d');
ctx.fillStyle = 'red';
ctx.lineWidth = 4;
ctx.translate(10, 20);
ctx.setLineDash([1, 2]);
ctx.save();
ctx.fillStyle = 'blue';
ctx.lineWidth = 9;
ctx.scale(2, 3);
ctx.setLineDash([7, 7]);
ctx.font = 'bold 20px serif';
ctx.save();
ctx.globalAlpha = 0.5;
ctx.restore();
log(ctx.fillStyle, ctx.lineWidth, ctx.globalAlpha, matrixOf(ctx), ctx.getLineDash(), ctx.font);
ctx.restore();
log(ctx.fillStyle, ctx.lineWidth, matrixOf(ctx), ctx.getLineDash(), ctx.font);
ctx.restore();
ctx.restore();
log(ctx.fillStyle, matrixOf(ctx));
//# case save-restore-unchanged
const ctx = canvasOf(4, 4).getContext('2d');
ctx.globalAlpha = 0.5;
ctx.save();
ctx.globalAlpha = 0.5;
ctx.globalCompositeOperation = 'source-over';
ctx.fillStyle = 'not a colour';
ctx.lineWidth = -1;
ctx.filter = 'none';
ctx.save();
ctx.globalAlpha = 0.25;
ctx.globalAlpha = 0.5;
ctx.lineWidth = 3;
ctx.filter = 'blur(2px)';
ctx.filter = 'none';
ctx.restore();
log(ctx.globalAlpha, ctx.lineWidth, ctx.fillStyle, ctx.globalCompositeOperation, ctx.filter);
ctx.globalAlpha = 0.75;
ctx.globalCompositeOperation = 'lighter';
ctx.lineWidth = 6;
ctx.lineWidth = 7;
ctx.filter = 'blur(1px)';
log(ctx.globalAlpha, ctx.lineWidth, ctx.globalCompositeOperation, ctx.filter);
ctx.restore();
log(ctx.globalAlpha, ctx.lineWidth, ctx.globalCompositeOperation, ctx.filter);
//# case transforms
const ctx = canvasOf(4, 4).getContext('2d');
ctx.translate(5, 6);
log(matrixOf(ctx));
ctx.scale(2, -1);
log(matrixOf(ctx));
ctx.rotate(Math.PI / 2);
log(matrixOf(ctx));
ctx.transform(1, 2, 3, 4, 5, 6);
log(matrixOf(ctx));
ctx.translate(NaN, 1);
log(matrixOf(ctx));
ctx.setTransform(2, 0, 0, 2, 1, 1);
log(matrixOf(ctx));
ctx.setTransform({ a: 3, d: 4, e: 7 });
log(matrixOf(ctx));
ctx.setTransform();
log(matrixOf(ctx));
ctx.setTransform(1, 0, 0, 1, 3, 3);
ctx.resetTransform();
log(matrixOf(ctx));
attempt('scale with one argument', () => ctx.scale(2));
//# case element-dimensions
const canvas = document.createElement('canvas');
log(canvas.width, canvas.height, canvas.getAttribute('width'));
canvas.width = 50;
log(canvas.width, canvas.getAttribute('width'));
canvas.setAttribute('width', 'abc');
log(canvas.width);
canvas.setAttribute('height', ' 20px');
log(canvas.height);
canvas.width = -1;
log(canvas.width, canvas.getAttribute('width'));
canvas.height = 2.9;
log(canvas.height);
canvas.setAttribute('width', '-5');
log(canvas.width);
canvas.removeAttribute('width');
log(canvas.width);
canvas.width = '77';
log(canvas.width, Object.prototype.toString.call(canvas), canvas instanceof HTMLCanvasElement);
//# case context-kinds
const canvas = canvasOf(8, 8);
attempt('no argument', () => canvas.getContext());
log(canvas.getContext('bogus'), canvas.getContext('2D'));
const ctx = canvas.getContext('2d');
log(ctx !== null, canvas.getContext('webgl'), canvas.getContext('webgl2'), canvas.getContext('webgpu'), canvas.getContext('2d') === ctx);
const other = canvasOf(8, 8).getContext('2d', { willReadFrequently: true, alpha: false });
const attributes = other.getContextAttributes();
log(attributes.willReadFrequently, attributes.alpha, attributes.colorSpace);
attempt('construct', () => new CanvasRenderingContext2D());
attempt('foreign receiver', () => CanvasRenderingContext2D.prototype.fillRect.call({}, 0, 0, 1, 1));
attempt('canvas getter', () => Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width').get.call(document.body));
//# case argument-errors
const ctx = canvasOf(8, 8).getContext('2d');
attempt('arc negative radius', () => ctx.arc(0, 0, -1, 0, 1));
attempt('arc NaN', () => ctx.arc(NaN, 0, -1, 0, 1));
attempt('ellipse negative', () => ctx.ellipse(0, 0, 1, -1, 0, 0, 1));
attempt('arcTo negative', () => ctx.arcTo(0, 0, 1, 1, -2));
attempt('radial negative', () => ctx.createRadialGradient(0, 0, -1, 0, 0, 1));
attempt('linear NaN', () => ctx.createLinearGradient(0, NaN, 1, 1));
attempt('linear too few', () => ctx.createLinearGradient(0, 0, 1));
const gradient = ctx.createLinearGradient(0, 0, 1, 1);
attempt('stop offset 2', () => gradient.addColorStop(2, 'red'));
attempt('stop bad colour', () => gradient.addColorStop(0.5, 'nope'));
attempt('stop NaN', () => gradient.addColorStop(NaN, 'red'));
attempt('stop ok', () => gradient.addColorStop(0.5, 'red'));
attempt('getImageData zero', () => ctx.getImageData(0, 0, 0, 1));
attempt('getImageData too few', () => ctx.getImageData(0, 0, 1));
attempt('createImageData zero', () => ctx.createImageData(0, 1));
attempt('createImageData wrong type', () => ctx.createImageData({}));
attempt('putImageData wrong type', () => ctx.putImageData({}, 0, 0));
attempt('putImageData five arguments', () => ctx.putImageData(ctx.createImageData(1, 1), 0, 0, 0, 0));
attempt('drawImage wrong type', () => ctx.drawImage({}, 0, 0));
attempt('drawImage empty canvas', () => { const c = document.createElement('canvas'); c.width = 0; ctx.drawImage(c, 0, 0); });
attempt('drawImage four arguments', () => ctx.drawImage(document.createElement('canvas'), 0, 0, 1));
attempt('roundRect five radii', () => ctx.roundRect(0, 0, 5, 5, [1, 2, 3, 4, 5]));
attempt('roundRect negative radius', () => ctx.roundRect(0, 0, 5, 5, -1));
attempt('roundRect empty radii', () => ctx.roundRect(0, 0, 5, 5, []));
attempt('fill bad rule', () => ctx.fill('bogus'));
attempt('fill Path2D bad rule', () => ctx.fill(new Path2D(), 'bogus'));
attempt('fill not a path', () => ctx.fill({}));
attempt('createPattern bad repetition', () => ctx.createPattern(document.createElement('canvas'), 'diagonal'));
attempt('createPattern ok', () => typeof ctx.createPattern(document.createElement('canvas'), null));
attempt('gradient constructor', () => new CanvasGradient());
attempt('toBlob without callback', () => ctx.canvas.toBlob());
//# case image-data
const a = new ImageData(2, 3);
log(a.width, a.height, a.data.length, a.data instanceof Uint8ClampedArray, a.colorSpace, Object.prototype.toString.call(a));
const bytes = new Uint8ClampedArray(16);
const b = new ImageData(bytes, 2);
log(b.width, b.height, b.data === bytes);
const c = new ImageData(bytes, 1, 4);
log(c.width, c.height);
for (const [label, make] of [
  ['zero width', () => new ImageData(0, 1)], ['zero height', () => new ImageData(1, 0)],
  ['NaN', () => new ImageData(NaN, 1)], ['one argument', () => new ImageData(1)],
  ['data not multiple of 4', () => new ImageData(new Uint8ClampedArray(3), 1)],
  ['data not multiple of width', () => new ImageData(new Uint8ClampedArray(8), 3)],
  ['data height mismatch', () => new ImageData(new Uint8ClampedArray(16), 2, 3)],
  ['empty data', () => new ImageData(new Uint8ClampedArray(0), 1)],
  ['bad colour space', () => new ImageData(1, 1, { colorSpace: 'cmyk' })]]) {
  attempt(label, () => { const d = make(); return [d.width, d.height]; });
}
const ctx = canvasOf(4, 4).getContext('2d');
const made = ctx.createImageData(-2, 3);
log(made.width, made.height, made.data.length);
const copy = ctx.createImageData(a);
log(copy.width, copy.height, copy.data !== a.data);
//# case fonts
const ctx = canvasOf(4, 4).getContext('2d');
for (const text of ['20px Arial', 'bold 12px serif', 'italic 700 12px/30px Georgia, serif', 'bogus', '12pt sans-serif',
  '300 10px monospace', 'small-caps 15px serif', '2em serif', 'oblique 10px serif', '10px']) {
  ctx.font = '10px sans-serif';
  ctx.font = text;
  log(text, ctx.font);
}
const metrics = ctx.measureText('');
log(Object.prototype.toString.call(metrics), metrics.width);
attempt('measureText without text', () => ctx.measureText());
//# case point-in-path
const ctx = canvasOf(40, 40).getContext('2d');
ctx.rect(5, 5, 10, 10);
log(ctx.isPointInPath(10, 10), ctx.isPointInPath(20, 20), ctx.isPointInPath(5, 5), ctx.isPointInPath(NaN, 1));
ctx.beginPath();
ctx.arc(20, 20, 10, 0, Math.PI * 2);
ctx.arc(20, 20, 5, 0, Math.PI * 2);
log(ctx.isPointInPath(20, 20), ctx.isPointInPath(20, 20, 'evenodd'), ctx.isPointInPath(27, 20, 'evenodd'), ctx.isPointInPath(1, 1));
ctx.beginPath();
ctx.translate(10, 0);
ctx.rect(0, 0, 5, 5);
log(ctx.isPointInPath(12, 2), ctx.isPointInPath(2, 2));
const path = new Path2D('M0 0 L10 0 L10 10 Z');
log(ctx.isPointInPath(path, 18, 2), ctx.isPointInPath(path, 12, 8), ctx.isPointInPath(path, 8, 2));
ctx.resetTransform();
ctx.beginPath();
ctx.moveTo(0, 0);
ctx.bezierCurveTo(30, 0, 30, 30, 0, 30);
log(ctx.isPointInPath(15, 15), ctx.isPointInPath(25, 15));
//# case dimension-resets-state
const canvas = canvasOf(10, 10);
const ctx = canvas.getContext('2d');
ctx.fillStyle = 'red';
ctx.translate(3, 3);
ctx.lineWidth = 5;
ctx.save();
ctx.rect(0, 0, 4, 4);
canvas.width = canvas.width;
ctx.restore();
log(ctx.fillStyle, matrixOf(ctx), ctx.lineWidth, ctx.isPointInPath(4, 4));
//# case draw-fill-rect
const ctx = canvasOf(20, 20).getContext('2d');
ctx.fillStyle = 'rgb(200, 10, 30)';
ctx.fillRect(2, 3, 10, 6);
ctx.fillStyle = 'rgba(0, 0, 255, 0.5)';
ctx.fillRect(8, 6, -4, 10);
pixels(ctx, [3, 4], [11, 8], [12, 8], [5, 10], [5, 7], [1, 1], [6, 15]);
//# case draw-global-alpha-and-composite
const ctx = canvasOf(20, 20).getContext('2d');
ctx.fillStyle = '#00ff00';
ctx.fillRect(0, 0, 20, 20);
ctx.globalAlpha = 0.5;
ctx.fillStyle = '#ff0000';
ctx.fillRect(0, 0, 10, 10);
ctx.globalAlpha = 1;
ctx.globalCompositeOperation = 'destination-out';
ctx.fillRect(10, 0, 10, 10);
ctx.globalCompositeOperation = 'lighter';
ctx.fillStyle = 'rgb(100, 0, 0)';
ctx.fillRect(0, 10, 10, 10);
pixels(ctx, [5, 5], [15, 5], [5, 15], [15, 15]);
//# case draw-clear-rect
const ctx = canvasOf(20, 20).getContext('2d');
ctx.fillStyle = 'blue';
ctx.fillRect(0, 0, 20, 20);
ctx.clearRect(2, 2, 4, 4);
ctx.translate(10, 0);
ctx.scale(2, 1);
ctx.clearRect(0, 10, 3, 3);
ctx.setTransform(1, 0, 0, 1, 0, 0);
ctx.rotate(0.1);
ctx.clearRect(2, 14, 3, 3);
pixels(ctx, [3, 3], [7, 7], [12, 11], [15, 11], [17, 11], [2, 16], [18, 18]);
//# case draw-rotated-rect-coverage
const ctx = canvasOf(40, 40).getContext('2d');
ctx.translate(20, 20);
ctx.rotate(Math.PI / 6);
ctx.fillStyle = 'black';
ctx.fillRect(-8, -5, 16, 10);
coverage(ctx, 0, 0, 40, 40);
pixels(ctx, [20, 20], [2, 2]);
//# case draw-stroke-rect
const ctx = canvasOf(30, 30).getContext('2d');
ctx.strokeStyle = 'rgb(0, 0, 0)';
ctx.lineWidth = 2;
ctx.strokeRect(5, 5, 10, 10);
ctx.lineJoin = 'round';
ctx.lineWidth = 4;
ctx.strokeStyle = 'rgb(255, 0, 0)';
ctx.strokeRect(18, 18, 8, 8);
pixels(ctx, [5, 10], [10, 10], [15, 10], [3, 3], [18, 22], [22, 22], [17, 20]);
coverage(ctx, 0, 0, 30, 30);
//# case draw-paths-and-rules
const ctx = canvasOf(40, 40).getContext('2d');
ctx.fillStyle = '#000';
ctx.beginPath();
ctx.arc(20, 20, 15, 0, Math.PI * 2);
ctx.arc(20, 20, 8, 0, Math.PI * 2);
ctx.fill('evenodd');
pixels(ctx, [20, 20], [20, 8], [20, 32], [1, 1]);
coverage(ctx, 0, 0, 40, 40);
//# case draw-curves
const ctx = canvasOf(40, 40).getContext('2d');
ctx.beginPath();
ctx.moveTo(2, 38);
ctx.quadraticCurveTo(20, -10, 38, 38);
ctx.closePath();
ctx.fill();
coverage(ctx, 0, 0, 40, 40);
ctx.clearRect(0, 0, 40, 40);
ctx.beginPath();
ctx.moveTo(2, 20);
ctx.bezierCurveTo(2, 0, 38, 0, 38, 20);
ctx.bezierCurveTo(38, 40, 2, 40, 2, 20);
ctx.fill();
coverage(ctx, 0, 0, 40, 40);
pixels(ctx, [20, 20], [1, 1]);
//# case draw-ellipse-roundrect
const ctx = canvasOf(40, 40).getContext('2d');
ctx.beginPath();
ctx.ellipse(20, 10, 15, 6, Math.PI / 8, 0, Math.PI * 2);
ctx.fill();
coverage(ctx, 0, 0, 40, 20);
ctx.beginPath();
ctx.roundRect(4, 22, 32, 14, [6, 2]);
ctx.fill();
coverage(ctx, 0, 20, 40, 20);
pixels(ctx, [20, 10], [20, 23], [20, 29]);
//# case draw-arc-to
const ctx = canvasOf(40, 40).getContext('2d');
ctx.beginPath();
ctx.moveTo(5, 5);
ctx.arcTo(35, 5, 35, 35, 12);
ctx.lineTo(35, 35);
ctx.lineTo(5, 35);
ctx.closePath();
ctx.fill();
coverage(ctx, 0, 0, 40, 40);
pixels(ctx, [34, 6], [20, 20], [30, 10]);
//# case draw-stroke-styles
const ctx = canvasOf(60, 40).getContext('2d');
ctx.lineWidth = 6;
ctx.lineCap = 'square';
ctx.beginPath();
ctx.moveTo(10, 10);
ctx.lineTo(50, 10);
ctx.stroke();
ctx.lineCap = 'round';
ctx.setLineDash([8, 6]);
ctx.beginPath();
ctx.moveTo(10, 25);
ctx.lineTo(50, 25);
ctx.stroke();
pixels(ctx, [8, 10], [52, 10], [12, 25], [15, 25], [28, 25]);
coverage(ctx, 0, 0, 60, 20);
// Six round caps of radius 3.
coverage(ctx, 0, 20, 60, 20, 6 * Math.PI * 3);
//# case draw-joins
const ctx = canvasOf(90, 40).getContext('2d');
ctx.lineWidth = 8;
for (const [i, join] of [[0, 'miter'], [1, 'round'], [2, 'bevel']].entries()) {
  ctx.lineJoin = join[1];
  ctx.beginPath();
  ctx.moveTo(5 + 30 * join[0], 35);
  ctx.lineTo(15 + 30 * join[0], 8);
  ctx.lineTo(25 + 30 * join[0], 35);
  ctx.stroke();
  // The round join's arc: radius 4 through the turn of about 2.43 radians.
  coverage(ctx, 30 * join[0], 0, 30, 12, join[1] === 'round' ? 4 * 2.43 : 0);
}
//# case draw-clip
const ctx = canvasOf(30, 30).getContext('2d');
ctx.beginPath();
ctx.rect(5, 5, 20, 20);
ctx.clip();
ctx.beginPath();
ctx.rect(0, 0, 15, 15);
ctx.clip();
ctx.fillStyle = 'red';
ctx.fillRect(0, 0, 30, 30);
pixels(ctx, [10, 10], [3, 3], [20, 20], [12, 3], [3, 12]);
ctx.save();
ctx.restore();
//# case draw-clip-restore
const ctx = canvasOf(30, 30).getContext('2d');
ctx.save();
ctx.beginPath();
ctx.arc(15, 15, 5, 0, Math.PI * 2);
ctx.clip();
ctx.fillRect(0, 0, 30, 30);
ctx.restore();
ctx.fillStyle = 'blue';
ctx.fillRect(0, 0, 4, 4);
pixels(ctx, [15, 15], [2, 2], [25, 25]);
coverage(ctx, 5, 5, 20, 20);
//# case draw-gradients
const ctx = canvasOf(40, 20).getContext('2d');
const linear = ctx.createLinearGradient(0, 0, 40, 0);
linear.addColorStop(0, 'rgb(0, 0, 0)');
linear.addColorStop(1, 'rgb(255, 255, 255)');
ctx.fillStyle = linear;
ctx.fillRect(0, 0, 40, 10);
const radial = ctx.createRadialGradient(20, 15, 0, 20, 15, 10);
radial.addColorStop(0, 'red');
radial.addColorStop(0.5, 'red');
radial.addColorStop(0.5, 'blue');
radial.addColorStop(1, 'blue');
ctx.fillStyle = radial;
ctx.fillRect(0, 10, 40, 10);
log(ctx.fillStyle === radial);
pixels(ctx, [2, 5], [20, 5], [38, 5], [20, 15], [27, 15], [39, 19]);
//# case draw-gradient-under-transform
const ctx = canvasOf(40, 40).getContext('2d');
const gradient = ctx.createLinearGradient(0, 0, 20, 0);
gradient.addColorStop(0, '#000');
gradient.addColorStop(1, '#f00');
ctx.fillStyle = gradient;
ctx.scale(2, 2);
ctx.fillRect(0, 0, 20, 20);
pixels(ctx, [1, 5], [20, 5], [39, 30]);
//# case draw-shadow
const ctx = canvasOf(40, 40).getContext('2d');
ctx.shadowColor = 'rgb(0, 0, 255)';
ctx.shadowOffsetX = 10;
ctx.shadowOffsetY = 10;
ctx.fillStyle = 'red';
ctx.fillRect(5, 5, 10, 10);
pixels(ctx, [10, 10], [20, 20], [24, 24], [30, 30]);
//# case draw-image-data-round-trip
const ctx = canvasOf(8, 8).getContext('2d');
const data = ctx.createImageData(3, 2);
for (let i = 0; i < data.data.length; i++) data.data[i] = (i * 37) % 256;
for (let i = 3; i < data.data.length; i += 4) data.data[i] = 255;
ctx.putImageData(data, 2, 3);
log(Array.from(ctx.getImageData(2, 3, 3, 2).data));
ctx.putImageData(data, 0, 0, 1, 0, 1, 2);
log(Array.from(ctx.getImageData(0, 0, 3, 2).data));
ctx.putImageData(data, -1, -1);
log(Array.from(ctx.getImageData(0, 0, 2, 1).data));
const outside = ctx.getImageData(-2, -2, 3, 3);
log(outside.width, outside.height, Array.from(outside.data.slice(32)));
const flipped = ctx.getImageData(5, 5, -3, -3);
log(flipped.width, flipped.height, Array.from(flipped.data.slice(0, 8)));
//# case draw-put-ignores-state
const ctx = canvasOf(8, 8).getContext('2d');
const data = ctx.createImageData(2, 2);
data.data.fill(200);
ctx.globalAlpha = 0.1;
ctx.translate(3, 3);
ctx.rect(0, 0, 1, 1);
ctx.clip();
ctx.putImageData(data, 0, 0);
log(Array.from(ctx.getImageData(0, 0, 2, 2).data));
//# case draw-image-canvas
const source = canvasOf(10, 10);
const sctx = source.getContext('2d');
sctx.fillStyle = 'red';
sctx.fillRect(0, 0, 5, 10);
sctx.fillStyle = 'blue';
sctx.fillRect(5, 0, 5, 10);
const ctx = canvasOf(40, 40).getContext('2d');
ctx.drawImage(source, 1, 1);
ctx.drawImage(source, 20, 0, 20, 10);
ctx.drawImage(source, 5, 0, 5, 10, 0, 20, 10, 10);
ctx.globalAlpha = 0.5;
ctx.drawImage(source, 20, 20);
pixels(ctx, [2, 2], [8, 2], [24, 5], [36, 5], [5, 25], [22, 22], [28, 22], [0, 0]);
//# case draw-image-smoothing-off
const source = canvasOf(2, 1);
const sctx = source.getContext('2d');
sctx.fillStyle = '#000';
sctx.fillRect(0, 0, 1, 1);
sctx.fillStyle = '#fff';
sctx.fillRect(1, 0, 1, 1);
const ctx = canvasOf(20, 10).getContext('2d');
ctx.imageSmoothingEnabled = false;
ctx.drawImage(source, 0, 0, 20, 10);
pixels(ctx, [2, 5], [9, 5], [10, 5], [18, 5]);
//# case draw-path2d
const ctx = canvasOf(40, 40).getContext('2d');
const path = new Path2D('M 5 5 h 20 v 20 h -20 z');
const more = new Path2D();
more.arc(30, 30, 5, 0, Math.PI * 2);
path.addPath(more);
ctx.fillStyle = 'green';
ctx.fill(path);
ctx.translate(0, 0);
const copy = new Path2D(path);
ctx.lineWidth = 2;
ctx.stroke(copy);
pixels(ctx, [15, 15], [30, 30], [5, 15], [2, 2]);
coverage(ctx, 0, 0, 40, 40);
//# case draw-long-path-reused
// A path long enough to go to the natives as a view of its storage, with non-finite points mixed
// in (dropped, their conversions still made in order), stroked, grown and stroked again, filled,
// and built the same way as a Path2D.
const ctx = canvasOf(200, 100).getContext('2d');
const order = [];
const traced = (name, value) => ({ valueOf() { order.push(name); return value; } });
const wave = (target, from, to) => {
  for (let i = from; i < to; i++) {
    const x = 2 + (196 * i) / 3000, y = 50 + 40 * Math.sin(i * 0.004);
    if (i % 97 === 0) target.lineTo(NaN, y);
    else if (i % 89 === 0) target.lineTo(x, -Infinity);
    else if (i % 83 === 0) target.bezierCurveTo(x, y, Infinity, y, x, y);
    else if (i % 79 === 0) target.arc(x, y, NaN, 0, 1);
    else if (i % 73 === 0) target.moveTo(undefined, y);
    else target.lineTo(x, String(y));
  }
};
ctx.beginPath();
ctx.lineTo(traced('x', NaN), traced('y', 50));
ctx.moveTo(traced('mx', 2), traced('my', Infinity));
wave(ctx, 0, 2000);
ctx.lineWidth = 4;
ctx.lineJoin = 'round';
ctx.stroke();
coverage(ctx, 0, 0, 200, 100);
wave(ctx, 2000, 3000);
ctx.strokeStyle = 'rgb(200, 0, 0)';
ctx.stroke();
coverage(ctx, 0, 0, 200, 100);
pixels(ctx, [51, 56], [100, 39], [1, 1]);
ctx.clearRect(0, 0, 200, 100);
ctx.closePath();
ctx.fill();
coverage(ctx, 0, 0, 200, 100);
ctx.clearRect(0, 0, 200, 100);
const path = new Path2D();
wave(path, 0, 3000);
ctx.stroke(path);
coverage(ctx, 0, 0, 200, 100);
log(order);
attempt('lineTo on another object', () => CanvasRenderingContext2D.prototype.lineTo.call(Object.create(ctx), 1, 1));
attempt('arc with a negative radius', () => ctx.arc(NaN, 0, -1, 0, 1));
attempt('arc with a negative radius, finite', () => ctx.arc(0, 0, -1, 0, 1));
//# case draw-transformed-path
const ctx = canvasOf(40, 40).getContext('2d');
ctx.translate(20, 20);
ctx.scale(2, 1);
ctx.beginPath();
ctx.arc(0, 0, 8, 0, Math.PI * 2);
ctx.fill();
ctx.setTransform(1, 0, 0, 1, 0, 0);
log(ctx.isPointInPath(34, 20), ctx.isPointInPath(20, 30));
coverage(ctx, 0, 0, 40, 40);
//# case draw-resize-clears
const canvas = canvasOf(10, 10);
const ctx = canvas.getContext('2d');
ctx.fillRect(0, 0, 10, 10);
canvas.width = 10;
pixels(ctx, [5, 5]);
ctx.fillRect(0, 0, 10, 10);
canvas.height = 4;
log(ctx.getImageData(0, 0, 10, 4).data.length);
pixels(ctx, [5, 2]);
//# case draw-removed-and-returned
const canvas = canvasOf(10, 10);
const ctx = canvas.getContext('2d');
ctx.fillStyle = 'rgb(0, 200, 0)';
ctx.fillRect(0, 0, 10, 10);
canvas.remove();
document.body.appendChild(canvas);
pixels(ctx, [5, 5]);
canvas.remove();
pixels(ctx, [5, 5]);
//# case draw-to-data-url
const canvas = canvasOf(3, 2);
log(canvas.toDataURL().slice(0, 22), canvas.toDataURL('image/jpeg').slice(0, 23), canvas.toDataURL('image/webp').slice(0, 22));
const empty = document.createElement('canvas');
empty.width = 0;
log(empty.toDataURL());
const ctx = canvas.getContext('2d');
ctx.fillRect(0, 0, 3, 2);
log(canvas.toDataURL('IMAGE/JPEG', 2).slice(0, 23));
//# case draw-image-element
const source = canvasOf(4, 2);
const sctx = source.getContext('2d');
sctx.fillStyle = 'rgb(255, 0, 0)';
sctx.fillRect(0, 0, 2, 2);
sctx.fillStyle = 'rgb(0, 0, 255)';
sctx.fillRect(2, 0, 2, 2);
const image = new Image();
const ctx = canvasOf(30, 20).getContext('2d');
ctx.drawImage(image, 0, 0);
log('before load', Array.from(ctx.getImageData(0, 0, 1, 1).data));
image.src = source.toDataURL();
await image.decode();
log(image.naturalWidth, image.naturalHeight);
ctx.drawImage(image, 1, 1);
ctx.drawImage(image, 10, 0, 16, 8);
ctx.drawImage(image, 2, 0, 2, 2, 20, 12, 4, 4);
pixels(ctx, [1, 1], [4, 2], [11, 2], [22, 6], [21, 13], [23, 15], [8, 8]);
const broken = new Image();
broken.src = 'data:image/png;base64,AAAA';
await broken.decode().catch(() => {});
attempt('broken image', () => ctx.drawImage(broken, 0, 0));
//# case draw-image-bitmap
const source = canvasOf(4, 2);
const sctx = source.getContext('2d');
sctx.fillStyle = 'rgb(255, 0, 0)';
sctx.fillRect(0, 0, 2, 2);
sctx.fillStyle = 'rgb(0, 0, 255)';
sctx.fillRect(2, 0, 2, 2);
const image = new Image();
image.src = source.toDataURL();
await image.decode();
const bitmap = await createImageBitmap(image);
log(bitmap.width, bitmap.height);
const ctx = canvasOf(10, 10).getContext('2d');
ctx.drawImage(bitmap, 0, 0);
ctx.drawImage(bitmap, 2, 0, 2, 2, 0, 4, 4, 4);
pixels(ctx, [0, 1], [3, 1], [1, 5], [8, 8]);
bitmap.close();
attempt('closed bitmap', () => ctx.drawImage(bitmap, 0, 0));
//# case draw-guest-patches
const ctx = canvasOf(20, 20).getContext('2d');
const saved = { push: Array.prototype.push, iterator: Array.prototype[Symbol.iterator], F64: globalThis.Float64Array,
  cos: Math.cos, round: Math.round, set: Float64Array.prototype.set };
Array.prototype.push = function () { throw new Error('patched push'); };
Array.prototype[Symbol.iterator] = function () { throw new Error('patched iterator'); };
globalThis.Float64Array = function () { throw new Error('patched Float64Array'); };
Math.cos = () => 0;
Math.round = () => 0;
Object.defineProperty(Object.prototype, '0', { set() { throw new Error('patched index'); }, configurable: true });
try {
  ctx.fillStyle = 'rgb(0, 0, 200)';
  ctx.translate(10, 10);
  ctx.rotate(Math.PI / 2);
  ctx.fillRect(-5, -5, 5, 10);
  ctx.beginPath();
  ctx.arc(0, 0, 3, 0, 2 * Math.PI);
  ctx.save();
  ctx.clip();
  ctx.restore();
  ctx.setLineDash([2, 2]);
  ctx.stroke();
} finally {
  delete Object.prototype['0'];
  Array.prototype.push = saved.push;
  Array.prototype[Symbol.iterator] = saved.iterator;
  globalThis.Float64Array = saved.F64;
  Math.cos = saved.cos;
  Math.round = saved.round;
}
pixels(ctx, [7, 5], [13, 12], [2, 2], [17, 17]);
//# case draw-bitmap-from-canvas
const canvas = canvasOf(7, 3);
const bitmap = await createImageBitmap(canvas);
log(bitmap.width, bitmap.height, Object.prototype.toString.call(bitmap));
const drawn = canvasOf(5, 4);
drawn.getContext('2d').fillRect(0, 0, 5, 4);
const other = await createImageBitmap(drawn);
log(other.width, other.height);
const empty = document.createElement('canvas');
empty.height = 0;
await createImageBitmap(empty).then(() => log('resolved'), (e) => log('rejected', e.name));
//# case composite-operations
const ctx = canvasOf(4, 4).getContext('2d');
const seen = [];
for (const name of ['multiply', 'source-atop', 'copy', 'xor', 'screen', 'destination-over', 'lighter']) {
  ctx.globalCompositeOperation = 'source-over';
  ctx.globalCompositeOperation = name;
  seen.push(ctx.globalCompositeOperation);
}
log(seen);
//# case draw-to-blob
const canvas = canvasOf(3, 2);
canvas.getContext('2d').fillRect(0, 0, 3, 2);
const blobOf = (target, ...args) => new Promise((resolve) => target.toBlob(resolve, ...args));
const png = await blobOf(canvas);
const bytes = new Uint8Array(await png.arrayBuffer());
log(png.type, png.size > 0, Array.from(bytes.slice(0, 8)));
const jpeg = await blobOf(canvas, 'image/jpeg', 0.5);
log(jpeg.type, Array.from(new Uint8Array(await jpeg.arrayBuffer()).slice(0, 2)));
const empty = document.createElement('canvas');
empty.width = 0;
log(await blobOf(empty));
//# case letter-spacing-and-text-state
const ctx = canvasOf(4, 4).getContext('2d');
const seen = [];
for (const value of ['2px', '-1.5px', '1em', 'bogus', '0', '3pt', 'normal']) {
  ctx.letterSpacing = '0px';
  ctx.letterSpacing = value;
  seen.push(ctx.letterSpacing);
}
log(seen);
ctx.fontKerning = 'none';
ctx.fontKerning = 'bogus';
log(ctx.fontKerning);
//# case draw-reset-and-degenerate-rects
const ctx = canvasOf(20, 20).getContext('2d');
ctx.fillStyle = 'red';
ctx.translate(5, 5);
ctx.fillRect(0, 0, 10, 10);
ctx.reset();
log(ctx.fillStyle, matrixOf(ctx));
pixels(ctx, [10, 10]);
ctx.lineWidth = 4;
ctx.strokeRect(10, 2, 0, 10);
ctx.strokeRect(2, 2, 0, 0);
ctx.fillRect(15, 15, 0, 5);
pixels(ctx, [10, 7], [2, 2], [15, 17]);
coverage(ctx, 0, 0, 20, 20);
//# case offscreen-basics
const canvas = new OffscreenCanvas(10, 5);
log(canvas.width, canvas.height, Object.prototype.toString.call(canvas));
attempt('one argument', () => new OffscreenCanvas(1));
attempt('NaN', () => new OffscreenCanvas(NaN, 1));
attempt('negative', () => new OffscreenCanvas(-1, 1));
attempt('bogus kind', () => canvas.getContext('bogus'));
const ctx = canvas.getContext('2d');
log(Object.prototype.toString.call(ctx), ctx.canvas === canvas, canvas.getContext('2d') === ctx, ctx instanceof OffscreenCanvasRenderingContext2D,
  ctx instanceof CanvasRenderingContext2D, typeof ctx.fillRect, ctx.fillStyle);
ctx.fillStyle = 'red';
canvas.width = 7;
log(canvas.width, ctx.fillStyle);
attempt('construct context', () => new OffscreenCanvasRenderingContext2D());
//# case draw-offscreen
const offscreen = new OffscreenCanvas(6, 6);
const octx = offscreen.getContext('2d');
octx.fillStyle = 'rgb(0, 0, 255)';
octx.fillRect(0, 0, 3, 6);
pixels(octx, [1, 1], [4, 4]);
const ctx = canvasOf(10, 10).getContext('2d');
ctx.drawImage(offscreen, 2, 2);
pixels(ctx, [3, 3], [6, 6], [1, 1]);
const bitmap = await createImageBitmap(offscreen);
log(bitmap.width, bitmap.height);
const empty = new OffscreenCanvas(0, 4);
await empty.convertToBlob().then(() => log('resolved'), (e) => log('rejected', e.name));
attempt('draw empty offscreen', () => ctx.drawImage(empty, 0, 0));
//# case point-in-stroke
const ctx = canvasOf(60, 60).getContext('2d');
ctx.lineWidth = 6;
ctx.moveTo(10, 10);
ctx.lineTo(50, 10);
log(ctx.isPointInStroke(30, 12), ctx.isPointInStroke(30, 14), ctx.isPointInStroke(8, 10), ctx.isPointInStroke(52, 10));
ctx.lineCap = 'square';
log(ctx.isPointInStroke(8, 10), ctx.isPointInStroke(52, 11), ctx.isPointInStroke(54, 10));
ctx.lineCap = 'round';
log(ctx.isPointInStroke(8, 11), ctx.isPointInStroke(51, 12), ctx.isPointInStroke(52, 13));
ctx.beginPath();
ctx.scale(2, 1);
ctx.rect(5, 20, 10, 20);
ctx.lineWidth = 2;
log(ctx.isPointInStroke(10, 20.5), ctx.isPointInStroke(11.5, 30), ctx.isPointInStroke(13, 30), ctx.isPointInStroke(20, 30));
const path = new Path2D();
path.arc(45, 50, 5, 0, Math.PI * 2);
ctx.resetTransform();
ctx.lineWidth = 2;
log(ctx.isPointInStroke(path, 50, 50), ctx.isPointInStroke(path, 45, 50), ctx.isPointInStroke(path, NaN, 1));
//# case draw-gradient-stroke-and-text-free-paths
const ctx = canvasOf(40, 40).getContext('2d');
const gradient = ctx.createLinearGradient(0, 0, 40, 0);
gradient.addColorStop(0, 'rgb(255, 0, 0)');
gradient.addColorStop(1, 'rgb(0, 0, 255)');
ctx.strokeStyle = gradient;
ctx.lineWidth = 8;
ctx.beginPath();
ctx.moveTo(0, 10);
ctx.lineTo(40, 10);
ctx.stroke();
pixels(ctx, [2, 10], [20, 10], [37, 10], [20, 20]);
ctx.globalCompositeOperation = 'destination-out';
ctx.beginPath();
ctx.arc(20, 10, 3, 0, Math.PI * 2);
ctx.fill();
pixels(ctx, [20, 10], [10, 10]);
coverage(ctx, 0, 0, 40, 20, 2 * Math.PI * 3);
//# case draw-shadow-blur
const ctx = canvasOf(60, 60).getContext('2d');
ctx.shadowColor = 'rgba(0, 0, 0, 1)';
ctx.shadowBlur = 4;
ctx.shadowOffsetX = 25;
ctx.fillStyle = 'rgb(255, 0, 0)';
ctx.fillRect(5, 5, 20, 20);
pixels(ctx, [15, 15], [40, 15], [58, 58]);
//# case draw-image-rotated-with-clip
const source = canvasOf(8, 8);
const sctx = source.getContext('2d');
sctx.fillStyle = 'rgb(0, 160, 0)';
sctx.fillRect(0, 0, 8, 8);
const ctx = canvasOf(40, 40).getContext('2d');
ctx.beginPath();
ctx.rect(0, 0, 20, 40);
ctx.clip();
ctx.translate(20, 20);
ctx.rotate(Math.PI / 4);
ctx.drawImage(source, -8, -8, 16, 16);
pixels(ctx, [17, 20], [23, 20], [20, 10], [2, 2]);
coverage(ctx, 0, 0, 40, 40);
//# case draw-opaque-context
const canvas = canvasOf(10, 10);
const ctx = canvas.getContext('2d', { alpha: false });
pixels(ctx, [5, 5]);
ctx.fillStyle = 'rgba(255, 0, 0, 0.5)';
ctx.fillRect(0, 0, 10, 10);
pixels(ctx, [5, 5]);
ctx.clearRect(0, 0, 5, 5);
pixels(ctx, [2, 2], [7, 7]);
ctx.globalCompositeOperation = 'destination-out';
ctx.fillRect(5, 5, 5, 5);
pixels(ctx, [7, 7]);
canvas.width = 10;
pixels(ctx, [5, 5]);
log(ctx.getContextAttributes().alpha);
//# case draw-patterns
const tile = canvasOf(4, 4);
const tctx = tile.getContext('2d');
tctx.fillStyle = 'rgb(255, 0, 0)';
tctx.fillRect(0, 0, 2, 4);
tctx.fillStyle = 'rgb(0, 0, 255)';
tctx.fillRect(2, 0, 2, 4);
const ctx = canvasOf(20, 20).getContext('2d');
const pattern = ctx.createPattern(tile, 'repeat');
ctx.fillStyle = pattern;
log(ctx.fillStyle === pattern, Object.prototype.toString.call(pattern));
ctx.translate(1, 0);
ctx.fillRect(-1, 0, 20, 8);
pixels(ctx, [1, 2], [3, 2], [5, 5], [14, 6], [16, 7]);
ctx.resetTransform();
const single = ctx.createPattern(tile, 'no-repeat');
single.setTransform({ e: 8, f: 12 });
ctx.fillStyle = single;
ctx.beginPath();
ctx.rect(0, 10, 20, 10);
ctx.fill();
pixels(ctx, [9, 13], [11, 13], [3, 13], [15, 17], [9, 17]);
const row = ctx.createPattern(tile, 'repeat-x');
ctx.fillStyle = row;
ctx.clearRect(0, 0, 20, 20);
ctx.fillRect(0, 0, 20, 20);
pixels(ctx, [1, 1], [18, 2], [6, 10]);
//# case draw-empty-canvas
const canvas = canvasOf(0, 0);
const ctx = canvas.getContext('2d');
log(ctx !== null);
attempt('fillRect', () => ctx.fillRect(0, 0, 5, 5));
attempt('stroke', () => { ctx.moveTo(0, 0); ctx.lineTo(3, 3); ctx.stroke(); });
attempt('read', () => Array.from(ctx.getImageData(0, 0, 1, 1).data));
log(canvas.toDataURL());
canvas.width = 3;
canvas.height = 2;
ctx.fillRect(0, 0, 3, 2);
pixels(ctx, [2, 1]);
//# case draw-composite-every-operation
// Destination alone at x 2, both at x 6, source alone at x 10, neither at x 14; y 6 lies outside
// the clip (x 0 to 16, y 0 to 4) that the second pass draws through.
const names = ['source-over', 'source-in', 'source-out', 'source-atop', 'destination-over', 'destination-in',
  'destination-out', 'destination-atop', 'lighter', 'copy', 'xor', 'multiply', 'screen', 'overlay', 'darken',
  'lighten', 'color-dodge', 'color-burn', 'hard-light', 'soft-light', 'difference', 'exclusion', 'hue',
  'saturation', 'color', 'luminosity'];
for (const name of names) {
  const ctx = canvasOf(16, 8).getContext('2d');
  ctx.fillStyle = 'rgba(20, 90, 200, 0.75)';
  ctx.fillRect(0, 0, 8, 8);
  ctx.globalCompositeOperation = name;
  log(ctx.globalCompositeOperation);
  ctx.fillStyle = 'rgba(230, 140, 30, 0.6)';
  ctx.beginPath();
  ctx.rect(4, 0, 8, 8);
  ctx.fill();
  pixels(ctx, [2, 2], [6, 2], [10, 2], [14, 2]);
  ctx.globalCompositeOperation = 'source-over';
  ctx.clearRect(0, 0, 16, 8);
  ctx.fillStyle = 'rgba(20, 90, 200, 0.75)';
  ctx.fillRect(0, 0, 8, 8);
  ctx.beginPath();
  ctx.rect(0, 0, 16, 4);
  ctx.clip();
  ctx.globalCompositeOperation = name;
  ctx.fillStyle = 'rgb(230, 140, 30)';
  ctx.fillRect(4, 0, 8, 8);
  pixels(ctx, [2, 2], [6, 2], [10, 2], [2, 6], [6, 6]);
}
//# case draw-composite-images
// Each operation draws a half-transparent image over a destination it only partly covers.
const source = canvasOf(6, 6);
const sctx = source.getContext('2d');
sctx.fillStyle = 'rgba(240, 200, 10, 0.5)';
sctx.fillRect(0, 0, 6, 6);
sctx.fillStyle = 'rgb(10, 160, 90)';
sctx.fillRect(0, 0, 3, 6);
for (const name of ['source-in', 'destination-atop', 'copy', 'xor', 'multiply', 'screen', 'overlay', 'difference',
  'hue', 'luminosity']) {
  const ctx = canvasOf(12, 6).getContext('2d');
  ctx.fillStyle = 'rgb(200, 40, 120)';
  ctx.fillRect(0, 0, 8, 6);
  ctx.globalCompositeOperation = name;
  ctx.drawImage(source, 4, 0);
  ctx.globalAlpha = 0.5;
  ctx.drawImage(source, 0, 0, 6, 6, 4, 3, 6, 3);
  pixels(ctx, [1, 1], [5, 1], [8, 1], [10, 1], [5, 4], [8, 4]);
}
//# case draw-arc-whole-turns
const ctx = canvasOf(40, 40).getContext('2d');
const draws = [[Math.PI, -Math.PI, false], [0, -4 * Math.PI, false], [-Math.PI, Math.PI, true], [1, 1, false],
  [0, 2 * Math.PI, true], [Math.PI / 2, -Math.PI / 2, false]];
for (const [start, end, anticlockwise] of draws) {
  ctx.clearRect(0, 0, 40, 40);
  ctx.beginPath();
  ctx.arc(20, 20, 15, start, end, anticlockwise);
  ctx.fill();
  coverage(ctx, 0, 0, 40, 40, 94.25);
  log(ctx.isPointInPath(20, 20), ctx.isPointInPath(10, 20), ctx.isPointInPath(30, 20));
}
//# case draw-image-data-transparent-pixels
const ctx = canvasOf(4, 1).getContext('2d');
const data = ctx.createImageData(4, 1);
data.data.set([0, 0, 255, 0, 255, 0, 0, 255, 10, 200, 30, 0, 0, 0, 0, 0]);
ctx.putImageData(data, 0, 0);
log(Array.from(ctx.getImageData(0, 0, 4, 1).data));
const other = canvasOf(4, 1).getContext('2d');
other.drawImage(ctx.canvas, 0, 0);
other.fillStyle = 'rgba(0, 0, 255, 0)';
other.fillRect(3, 0, 1, 1);
log(Array.from(other.getImageData(0, 0, 4, 1).data));
other.fillStyle = 'blue';
other.fillRect(0, 0, 4, 1);
other.globalCompositeOperation = 'destination-out';
other.fillRect(0, 0, 4, 1);
log(Array.from(other.getImageData(0, 0, 4, 1).data));
//# case point-in-path-edges
const ctx = canvasOf(40, 40).getContext('2d');
ctx.rect(10, 10, 20, 20);
const points = [[30, 20], [20, 30], [10, 20], [20, 10], [30, 30], [10, 10], [30.5, 20], [20, 30.01], [29.99, 29.99]];
log(points.map(([x, y]) => ctx.isPointInPath(x, y)));
log(points.map(([x, y]) => ctx.isPointInPath(x, y, 'evenodd')));
ctx.beginPath();
ctx.moveTo(0, 0);
ctx.lineTo(20, 20);
ctx.lineTo(0, 20);
ctx.closePath();
log(ctx.isPointInPath(10, 10), ctx.isPointInPath(5, 20), ctx.isPointInPath(11, 10));
ctx.beginPath();
ctx.moveTo(0, 5);
ctx.lineTo(30, 5);
log(ctx.isPointInPath(10, 5), ctx.isPointInPath(10, 6));
//# case point-in-stroke-dashes
const ctx = canvasOf(120, 40).getContext('2d');
ctx.lineWidth = 4;
ctx.setLineDash([10, 5]);
ctx.moveTo(0, 10);
ctx.lineTo(100, 10);
log([2, 9, 11, 14, 16, 24, 26, 29, 31].map((x) => ctx.isPointInStroke(x, 10)));
ctx.lineDashOffset = 3;
log([2, 6, 8, 13, 21, 23].map((x) => ctx.isPointInStroke(x, 10)));
ctx.lineDashOffset = 0;
ctx.setLineDash([6, 4, 2]);
log([1, 5, 7, 9, 11, 13, 17, 19, 21].map((x) => ctx.isPointInStroke(x, 10)));
ctx.beginPath();
ctx.setLineDash([8, 8]);
ctx.rect(10, 20, 40, 10);
log([[12, 20], [20, 20], [28, 20], [50, 22], [50, 26], [50, 29]].map(([x, y]) => ctx.isPointInStroke(x, y)));
//# case filter-values
const ctx = canvasOf(4, 4).getContext('2d');
const values = ['blur(2px)', 'blur(-1px)', 'none', 'grayscale(50%)', 'brightness(1.5) contrast(200%)',
  'hue-rotate(90deg)', 'invert(1)', 'sepia(0.3) saturate(2)', 'opacity(50%)', 'drop-shadow(2px 3px 4px red)',
  'blur(2)', 'bogus(1)', 'grayscale(-1)', '', 'blur(0.5em)', 'url(#x)', 'BLUR(3px)', 'blur()', 'grayscale()',
  'hue-rotate(-45deg)', 'blur(1px) blur(2px)', 'drop-shadow(red 1px 1px)', 'contrast(1,2)', 'brightness(150 %)'];
for (const value of values) {
  ctx.filter = 'blur(7px)';
  ctx.filter = value;
  log(value, ctx.filter);
}
ctx.filter = 'none';
ctx.save();
ctx.filter = 'blur(1px)';
ctx.restore();
log(ctx.filter);
//# case draw-pattern-paints
// A two-colour 8 x 8 tile (left half red, right half blue, a green top-left texel).
const tile = canvasOf(8, 8);
const tctx = tile.getContext('2d');
tctx.fillStyle = 'rgb(255, 0, 0)';
tctx.fillRect(0, 0, 4, 8);
tctx.fillStyle = 'rgb(0, 0, 255)';
tctx.fillRect(4, 0, 4, 8);
tctx.fillStyle = 'rgb(0, 255, 0)';
tctx.fillRect(0, 0, 1, 1);
const ctx = canvasOf(640, 480).getContext('2d');
ctx.fillStyle = ctx.createPattern(tile, 'repeat');
ctx.fillRect(0, 0, 640, 480);
pixels(ctx, [0, 0], [2, 3], [6, 3], [632, 472], [637, 477], [322, 241], [639, 479]);
coverage(ctx, 0, 0, 640, 480);
// Strokes and arcs take the pattern too.
ctx.clearRect(0, 0, 640, 480);
ctx.strokeStyle = ctx.createPattern(tile, 'repeat');
ctx.lineWidth = 10;
ctx.strokeRect(20, 20, 100, 60);
pixels(ctx, [18, 50], [22, 50], [30, 50], [70, 18], [70, 50]);
ctx.beginPath();
ctx.arc(300, 200, 40, 0, Math.PI * 2);
ctx.lineWidth = 6;
ctx.stroke();
pixels(ctx, [340, 200], [300, 200], [260, 200]);
// Transformed, unsmoothed: every texel becomes a 3 x 3 block under the context transform.
ctx.clearRect(0, 0, 640, 480);
ctx.imageSmoothingEnabled = false;
ctx.setTransform(3, 0, 0, 3, 100, 100);
ctx.fillStyle = ctx.createPattern(tile, 'repeat');
ctx.fillRect(-10, -10, 40, 40);
ctx.resetTransform();
pixels(ctx, [101, 101], [104, 101], [110, 104], [113, 104], [125, 125], [98, 98], [80, 80]);
// The pattern's own transform, rotated a quarter turn, and repeat-y beside no-repeat.
ctx.clearRect(0, 0, 640, 480);
const turned = ctx.createPattern(tile, 'repeat-y');
turned.setTransform({ a: 0, b: 1, c: -1, d: 0, e: 200, f: 0 });
ctx.fillStyle = turned;
ctx.fillRect(0, 0, 640, 100);
pixels(ctx, [197, 2], [193, 2], [197, 30], [150, 30], [215, 30]);
const single = ctx.createPattern(tile, 'no-repeat');
ctx.fillStyle = single;
ctx.translate(300, 300);
ctx.fillRect(-20, -20, 60, 60);
ctx.resetTransform();
pixels(ctx, [302, 302], [306, 306], [310, 302], [298, 298], [302, 310]);
// Global alpha and a composite operation apply to pattern paint.
ctx.fillStyle = 'rgb(0, 0, 0)';
ctx.fillRect(400, 400, 16, 16);
ctx.globalAlpha = 0.5;
ctx.globalCompositeOperation = 'lighter';
ctx.fillStyle = ctx.createPattern(tile, 'repeat');
ctx.fillRect(400, 400, 16, 16);
pixels(ctx, [402, 402], [406, 406]);
//# case draw-canvas-size-limits
// A map-sized canvas draws; beyond the side and area limits a canvas keeps its size and a
// context but draws nothing and reads as transparent.
for (const [w, h] of [[8192, 4096], [32768, 1], [65535, 1], [65536, 1], [16385, 16384], [1, 70000]]) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = 'rgb(255, 0, 0)';
  ctx.fillRect(0, 0, 2, 1);
  log(w, h, canvas.width, canvas.height, ctx !== null);
  pixels(ctx, [0, 0], [1, 0]);
  canvas.width = 0;
  canvas.height = 0;
}
//# case dom-matrix
const show = (m) => [m.constructor.name, m.is2D, m.isIdentity, rounded(Array.from(m.toFloat64Array()))];
log(typeof DOMMatrix, typeof DOMMatrixReadOnly, Object.getPrototypeOf(DOMMatrix.prototype) === DOMMatrixReadOnly.prototype);
log(show(new DOMMatrix()), show(new DOMMatrixReadOnly([1, 2, 3, 4, 5, 6])), new DOMMatrix([1, 2, 3, 4, 5, 6]).toString());
const m = new DOMMatrix();
log(m.translate(10, 20).toString(), m.toString(), m.scale(2).toString(), m.scale(2, 3, 1, 5, 5).toString());
log(rounded(Array.from(m.rotate(30).toFloat64Array())), m.rotate(0, 0, 90).is2D, m.rotate(10, 0, 0).is2D);
log(m.skewX(45).toString(), rounded(Array.from(m.skewY(30).toFloat64Array())), m.flipX().toString(), m.flipY().toString());
const t = new DOMMatrix([2, 0, 0, 4, 10, 20]);
log(t.inverse().toString(), t.multiply(new DOMMatrix([1, 0, 0, 1, 3, 4])).toString(), t.multiply({ e: 1 }).toString());
log(new DOMMatrix([0, 0, 0, 0, 0, 0]).inverse().is2D, String(new DOMMatrix([0, 0, 0, 0, 0, 0]).inverse().a));
const self = new DOMMatrix();
log(self.translateSelf(5, 6) === self, self.scaleSelf(2).toString(), self.rotateSelf(90).is2D, self.invertSelf() === self);
log(rounded(Array.from(self.toFloat64Array())));
self.a = 7; self.m42 = 9;
log(self.a, self.m11, self.f, self.is2D);
self.m33 = 2;
log(self.is2D, self.toString().slice(0, 9));
log(new DOMMatrix('translate(10px, 5px) scale(2)').toString(), new DOMMatrix('rotate(90deg)').is2D,
  new DOMMatrix('matrix(1, 2, 3, 4, 5, 6)').toString(), new DOMMatrix('none').isIdentity);
attempt('bad string', () => new DOMMatrix('bogus(1)'));
attempt('five numbers', () => new DOMMatrix([1, 2, 3, 4, 5]));
attempt('call without new', () => DOMMatrix());
attempt('mismatch', () => DOMMatrix.fromMatrix({ a: 1, m11: 2 }));
attempt('flat but 3d', () => DOMMatrix.fromMatrix({ is2D: true, m33: 2 }));
log(DOMMatrix.fromMatrix({ a: 2, f: 3 }).toString(), DOMMatrixReadOnly.fromMatrix(t).constructor.name,
  DOMMatrix.fromFloat32Array(new Float32Array([1, 0, 0, 1, 2, 3])).toString(),
  DOMMatrix.fromFloat64Array(new Float64Array(16).fill(0).map((v, i) => (i % 5 === 0 ? 1 : 0))).is2D);
log(JSON.stringify(new DOMMatrix([1, 2, 3, 4, 5, 6])));
attempt('NaN to string', () => new DOMMatrix([NaN, 0, 0, 1, 0, 0]).toString());
log(new DOMMatrix([1, 2, 3, 4, 5, 6]).transformPoint({ x: 1, y: 1 }).x, new DOMMatrix().rotateFromVector(0, 1).toString());
// The canvas transform as a DOMMatrix, and back.
const ctx = canvasOf(4, 4).getContext('2d');
ctx.translate(3, 4);
ctx.scale(2, 2);
const got = ctx.getTransform();
log(got instanceof DOMMatrix, got.is2D, got.toString(), got === ctx.getTransform());
got.e = 100;
log(matrixOf(ctx));
ctx.setTransform(new DOMMatrix().translate(7, 8).rotate(90));
log(matrixOf(ctx));
ctx.setTransform(new DOMMatrixReadOnly([1, 0, 0, 1, 1, 1]));
log(matrixOf(ctx));
//# case dom-matrix-brand
// A matrix's state is its own object's: lookalikes, proxies and objects made from its prototype are
// not matrices, and a product neither changes nor shares its operands.
const getter = Object.getOwnPropertyDescriptor(DOMMatrixReadOnly.prototype, 'a').get;
const real = new DOMMatrix([2, 0, 0, 3, 4, 5]);
attempt('getter on a plain object', () => getter.call({ a: 1 }));
attempt('getter on an object of its prototype', () => getter.call(Object.create(DOMMatrix.prototype)));
attempt('getter on a proxy', () => getter.call(new Proxy(real, {})));
attempt('multiply on a lookalike', () => DOMMatrixReadOnly.prototype.multiply.call({ a: 1 }, real));
attempt('multiply by a proxy', () => real.multiply(new Proxy(real, {})));
attempt('multiply by a flat dictionary that is 3d', () => real.multiply({ is2D: true, m33: 2 }));
log(getter.call(real), real.multiply(real).toString(), real.toString());
const product = real.multiply(real);
product.e = 99;
log(real.e, product.e, product === real, product.constructor.name);
const readOnly = new DOMMatrixReadOnly([2, 0, 0, 3, 4, 5]);
log(readOnly.multiply(readOnly).constructor.name, readOnly.multiply(new DOMMatrix().translate(0, 0, 2)).is2D,
  real.multiply({ a: 3, f: 1 }).toString(), real.multiply().toString());
const ctx = canvasOf(4, 4).getContext('2d');
ctx.translate(1, 2);
const turned = ctx.getTransform().multiply(new DOMMatrix([0, 1, -1, 0, 0, 0]));
ctx.setTransform(turned);
log(matrixOf(ctx), turned.is2D, ctx.getTransform() === ctx.getTransform());
//# case font-serialisation
const ctx = canvasOf(4, 4).getContext('2d');
for (const text of ['10px "Liberation Sans"', '12px Liberation Sans', 'bold small-caps 12px serif', 'small-caps bold 12px serif',
  'italic 700 16px/2 Arial, sans-serif', '10pt serif', '1em serif', '13.333333px serif', '10.5px monospace', 'oblique 12px serif',
  'normal normal normal 12px serif', 'bolder 12px serif', '600 12px "Open Sans", serif', 'condensed 12px serif',
  'ultra-expanded bold 12px serif', '12px serif, "Times New Roman"', 'inherit', '12px', 'xx-large serif', 'larger serif',
  '50% serif', '12px Arial Black', "12px 'Comic Sans MS'", 'italic small-caps 300 condensed 12px/1 serif', '0px serif',
  '-1px serif', '12px sans-serif , monospace', 'oblique 10deg 12px serif', '7.25px serif', '100.5px serif', '0.1px serif']) {
  ctx.font = '10px sans-serif';
  ctx.font = text;
  log(text, ctx.font);
}
//# case draw-conic-gradients
const ctx = canvasOf(60, 60).getContext('2d');
const g = ctx.createConicGradient(0, 30, 30);
g.addColorStop(0, 'rgb(255, 0, 0)');
g.addColorStop(0.5, 'rgb(0, 0, 255)');
g.addColorStop(1, 'rgb(0, 255, 0)');
log(Object.prototype.toString.call(g));
ctx.fillStyle = g;
ctx.fillRect(0, 0, 60, 60);
// East, south, west, north and between, away from the seam at the start angle.
pixels(ctx, [50, 31], [31, 50], [10, 31], [31, 10], [50, 50], [10, 10], [50, 10]);
const turned = ctx.createConicGradient(Math.PI / 2, 30, 30);
turned.addColorStop(0, 'rgba(0, 0, 0, 0)');
turned.addColorStop(1, 'rgb(255, 255, 255)');
ctx.clearRect(0, 0, 60, 60);
ctx.translate(5, 0);
ctx.fillStyle = turned;
ctx.fillRect(-5, 0, 60, 60);
pixels(ctx, [36, 50], [14, 36], [36, 10], [55, 36]);
ctx.resetTransform();
ctx.strokeStyle = g;
ctx.lineWidth = 4;
ctx.clearRect(0, 0, 60, 60);
ctx.strokeRect(10, 10, 40, 40);
pixels(ctx, [50, 31], [31, 50], [30, 30]);
attempt('non-finite', () => ctx.createConicGradient(NaN, 0, 0));
attempt('too few', () => ctx.createConicGradient(0, 0));
//# case draw-filters
const ctx = canvasOf(40, 20).getContext('2d');
const colourSteps = ['none', 'grayscale(100%)', 'grayscale(0.4)', 'sepia(1)', 'saturate(3)', 'saturate(0.2)',
  'hue-rotate(120deg)', 'invert(1)', 'invert(0.25)', 'brightness(0.5)', 'brightness(1.6)', 'contrast(2)',
  'contrast(0.3)', 'opacity(0.5)', 'grayscale(1) brightness(0.5)', 'url(#none)'];
for (const filter of colourSteps) {
  ctx.filter = 'none';
  ctx.clearRect(0, 0, 40, 20);
  ctx.filter = filter;
  ctx.fillStyle = 'rgb(200, 120, 40)';
  ctx.fillRect(2, 2, 16, 16);
  ctx.fillStyle = 'rgba(30, 90, 220, 0.6)';
  ctx.beginPath();
  ctx.rect(22, 2, 16, 16);
  ctx.fill();
  log(ctx.filter);
  pixels(ctx, [10, 10], [30, 10], [20, 10]);
}
// A blur spreads the shape; a drop shadow lands under it, offset.
ctx.filter = 'none';
ctx.clearRect(0, 0, 40, 20);
ctx.filter = 'blur(2px)';
ctx.fillStyle = 'rgb(0, 0, 0)';
ctx.fillRect(10, 5, 20, 10);
pixels(ctx, [20, 10], [10, 10], [8, 10], [6, 10], [20, 5], [20, 2], [30, 15]);
coverage(ctx, 0, 0, 40, 20);
ctx.filter = 'none';
ctx.clearRect(0, 0, 40, 20);
ctx.filter = 'drop-shadow(4px 3px 0px rgb(255, 0, 0))';
ctx.fillStyle = 'rgb(0, 0, 255)';
ctx.fillRect(4, 4, 8, 8);
pixels(ctx, [6, 6], [13, 13], [14, 10], [6, 13], [17, 10]);
// Filters follow save and restore, and apply to images under a composite operation.
const source = canvasOf(10, 10);
const sctx = source.getContext('2d');
sctx.fillStyle = 'rgb(250, 40, 40)';
sctx.fillRect(0, 0, 10, 10);
ctx.filter = 'none';
ctx.clearRect(0, 0, 40, 20);
ctx.fillStyle = 'rgb(20, 200, 20)';
ctx.fillRect(0, 0, 40, 20);
ctx.save();
ctx.filter = 'invert(1)';
ctx.globalCompositeOperation = 'multiply';
ctx.drawImage(source, 5, 5);
ctx.restore();
ctx.drawImage(source, 25, 5);
pixels(ctx, [10, 10], [30, 10], [2, 2]);
log(ctx.filter);
//# case draw-shadow-with-filter-and-pattern
// The shadow is cast by the filtered shape: a drop-shadow filter's copy casts a shadow of its own.
const ctx = canvasOf(60, 60).getContext('2d');
ctx.filter = 'drop-shadow(10px 0px 0px rgb(255, 0, 0))';
ctx.shadowColor = 'rgb(0, 0, 255)';
ctx.shadowOffsetY = 20;
ctx.fillStyle = 'rgb(0, 128, 0)';
ctx.fillRect(4, 4, 10, 10);
pixels(ctx, [8, 8], [18, 8], [8, 28], [18, 28], [30, 40]);
// A pattern casts the shadow of its opaque texels.
ctx.reset();
const tile = canvasOf(4, 4);
const tctx = tile.getContext('2d');
tctx.fillStyle = 'rgb(200, 100, 0)';
tctx.fillRect(0, 0, 2, 4);
ctx.shadowColor = 'rgb(0, 0, 0)';
ctx.shadowOffsetX = 30;
ctx.fillStyle = ctx.createPattern(tile, 'repeat');
ctx.fillRect(0, 0, 20, 20);
pixels(ctx, [1, 10], [3, 10], [31, 10], [33, 10], [29, 10], [55, 10]);
// A stroked pattern too, with a blur.
ctx.reset();
ctx.shadowColor = 'rgba(0, 0, 255, 0.5)';
ctx.shadowOffsetY = 30;
ctx.lineWidth = 8;
ctx.strokeStyle = ctx.createPattern(tile, 'repeat');
ctx.strokeRect(10, 6, 40, 10);
pixels(ctx, [8, 10], [8, 40], [9, 40], [30, 40], [30, 30]);
//# case draw-shadow-under-blend-mode
// Under multiply the shadow and the shape are each multiplied onto the canvas: the shape darkens
// its own shadow where they overlap.
const ctx = canvasOf(60, 40).getContext('2d');
ctx.fillStyle = 'rgb(255, 255, 255)';
ctx.fillRect(0, 0, 60, 40);
ctx.globalCompositeOperation = 'multiply';
ctx.shadowColor = 'rgb(0, 0, 255)';
ctx.shadowOffsetX = 6;
ctx.fillStyle = 'rgb(255, 255, 0)';
ctx.fillRect(4, 4, 12, 12);
pixels(ctx, [6, 10], [14, 10], [19, 10], [25, 10]);
ctx.globalAlpha = 0.5;
ctx.globalCompositeOperation = 'screen';
ctx.shadowColor = 'rgb(0, 0, 200)';
ctx.fillStyle = 'rgb(200, 0, 0)';
ctx.fillRect(30, 20, 12, 12);
pixels(ctx, [32, 26], [40, 26], [45, 26]);
ctx.globalAlpha = 1;
ctx.globalCompositeOperation = 'source-over';
ctx.fillStyle = 'rgb(10, 20, 30)';
ctx.fillRect(0, 0, 60, 40);
ctx.globalCompositeOperation = 'lighter';
ctx.shadowColor = 'rgb(0, 100, 0)';
ctx.shadowOffsetY = 4;
ctx.fillStyle = 'rgb(100, 0, 0)';
ctx.fillRect(4, 4, 12, 12);
pixels(ctx, [6, 6], [14, 10], [19, 10], [19, 18], [6, 18]);
//# case draw-offscreen-transfers
// An OffscreenCanvas hands its pixels over as an ImageBitmap and starts again transparent.
const off = new OffscreenCanvas(20, 10);
attempt('transfer without a context', () => off.transferToImageBitmap());
const octx = off.getContext('2d');
octx.fillStyle = 'rgb(0, 200, 0)';
octx.fillRect(0, 0, 20, 10);
const bitmap = off.transferToImageBitmap();
log(Object.prototype.toString.call(bitmap), bitmap.width, bitmap.height, off.width, off.height);
log(Array.from(octx.getImageData(5, 5, 1, 1).data), octx.fillStyle);
const view = canvasOf(30, 20).getContext('2d');
view.drawImage(bitmap, 5, 5);
pixels(view, [10, 10], [2, 2]);
const zero = new OffscreenCanvas(0, 4);
zero.getContext('2d');
attempt('transfer without area', () => { const b = zero.transferToImageBitmap(); return [b.width, b.height]; });
// A canvas element hands control of its pixels to an OffscreenCanvas of its size.
const element = canvasOf(40, 30);
const offscreen = element.transferControlToOffscreen();
log(Object.prototype.toString.call(offscreen), offscreen.width, offscreen.height);
attempt('again', () => element.transferControlToOffscreen());
attempt('element context', () => element.getContext('2d'));
attempt('element width', () => { element.width = 10; return element.width; });
log(element.width, element.height);
const tctx = offscreen.getContext('2d');
log(Object.prototype.toString.call(tctx), tctx.canvas === offscreen);
offscreen.width = 50;
log(element.width, element.height, offscreen.width, offscreen.height, element.getAttribute('width'));
const drawn = canvasOf(10, 10);
attempt('with a context', () => { drawn.getContext('2d'); drawn.transferControlToOffscreen(); });
attempt('on another object', () => HTMLCanvasElement.prototype.transferControlToOffscreen.call({}));
//# case capture-stream
// What a game can rely on from captureStream: a MediaStream with one live video track.
const canvas = canvasOf(20, 10);
canvas.getContext('2d');
const stream = canvas.captureStream(30);
log(Object.prototype.toString.call(stream), typeof stream.id, stream.active);
const tracks = stream.getVideoTracks();
log(tracks.length, stream.getAudioTracks().length, stream.getTracks().length);
log(tracks[0].kind, tracks[0].readyState, tracks[0].enabled, Object.prototype.toString.call(tracks[0]));
log(typeof tracks[0].stop, typeof stream.getTracks, typeof MediaStream, typeof MediaStreamTrack);
tracks[0].stop();
log(tracks[0].readyState);
attempt('negative rate', () => canvas.captureStream(-1));
log(canvas.captureStream().getVideoTracks().length);
//# case draw-focus-if-needed
// drawFocusIfNeeded draws a focus ring only for a focused element inside the canvas.
const canvas = canvasOf(40, 40);
const button = document.createElement('button');
canvas.appendChild(button);
const outside = document.createElement('button');
document.body.appendChild(outside);
const ctx = canvas.getContext('2d');
ctx.rect(10, 10, 20, 20);
log(typeof ctx.drawFocusIfNeeded, ctx.drawFocusIfNeeded.length);
ctx.drawFocusIfNeeded(button);
pixels(ctx, [10, 10], [20, 20]);
outside.focus();
ctx.drawFocusIfNeeded(outside);
pixels(ctx, [10, 10], [20, 20]);
attempt('no element', () => ctx.drawFocusIfNeeded());
attempt('not an element', () => ctx.drawFocusIfNeeded({}));
attempt('with a path', () => ctx.drawFocusIfNeeded(new Path2D(), button));
button.focus();
log(document.activeElement === button);
ctx.drawFocusIfNeeded(button);
pixels(ctx, [20, 20], [20, 10], [20, 9], [20, 8], [20, 11], [20, 12], [20, 7], [9, 20], [30, 20], [20, 30]);
//# case draw-image-shadow-under-blend-and-filter
// Images follow the same drawing model: blended apart from their shadow, and shadowed after the filter.
const ctx = canvasOf(60, 40).getContext('2d');
ctx.fillStyle = 'rgb(255, 255, 255)';
ctx.fillRect(0, 0, 60, 40);
const image = canvasOf(12, 12);
const ictx = image.getContext('2d');
ictx.fillStyle = 'rgb(255, 255, 0)';
ictx.fillRect(0, 0, 12, 12);
ctx.globalCompositeOperation = 'multiply';
ctx.shadowColor = 'rgb(0, 0, 255)';
ctx.shadowOffsetX = 6;
ctx.drawImage(image, 4, 4);
pixels(ctx, [6, 10], [14, 10], [19, 10], [25, 10]);
ctx.globalCompositeOperation = 'source-over';
ctx.clearRect(0, 0, 60, 40);
ctx.filter = 'drop-shadow(10px 0px 0px rgb(255, 0, 0))';
ctx.shadowOffsetX = 0;
ctx.shadowOffsetY = 20;
ctx.drawImage(image, 30, 4);
pixels(ctx, [34, 8], [46, 8], [34, 28], [46, 28], [55, 38], [20, 8]);
// Scaled through a source rectangle, under screen.
ctx.reset();
ctx.fillStyle = 'rgb(0, 0, 100)';
ctx.fillRect(0, 0, 60, 40);
ctx.globalCompositeOperation = 'screen';
ctx.shadowColor = 'rgb(0, 200, 0)';
ctx.shadowOffsetY = 6;
ctx.drawImage(image, 0, 0, 6, 6, 4, 4, 24, 12);
pixels(ctx, [10, 6], [10, 14], [10, 19], [40, 30]);
