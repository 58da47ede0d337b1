// The canvas front end headless, against the script-side bootstrap with recording canvas natives:
// the state-machine cases recorded from Chromium (tests/Canvas2d/record) that need no pixels, and
// the paint records the draws write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { fakeBootstrap, loadDom } from './fake-bootstrap.mjs';
import { readCases } from '../Canvas2d/record/record.mjs';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..', 'Canvas2d', 'record');
const calls = [];
let nextIdentity = 1;
const bootstrap = fakeBootstrap();
// Like the natives, the recorder copies the arrays it keeps: the script reuses its wire arrays.
const recorded = (name, result) => (...args) => {
  calls.push([name, ...args.map((v) => (v instanceof Float64Array ? Float64Array.from(v) : v))]);
  return typeof result === 'function' ? result(...args) : result;
};
Object.assign(bootstrap, {
  canvasRegister: recorded('register', () => nextIdentity++),
  canvasRasterAcquire: recorded('acquire', true),
  canvasRasterResize: recorded('resize'),
  canvasRelease: recorded('release', 0),
  canvasRasterFill: recorded('fill'),
  canvasRasterClear: recorded('clear'),
  canvasRasterClearBounds: recorded('clearBounds'),
  canvasRasterStroke: recorded('stroke'),
  canvasRasterFillPath: recorded('fillPath'),
  canvasRasterStrokePath: recorded('strokePath'),
  canvasRasterDraw: recorded('draw'),
  canvasRasterDrawScaled: recorded('drawScaled'),
  canvasRasterPut: recorded('put'),
  canvasRasterGet: recorded('get'),
  canvasRasterText: recorded('text', false),
  canvasSerializeTransient: recorded('transient', 'data:image/png;base64,'),
});
loadDom(undefined, bootstrap);
vm.runInThisContext(readFileSync(join(dir, 'harness.js'), 'utf8'));
const expected = JSON.parse(readFileSync(join(dir, 'expectations', 'canvas2d.json'), 'utf8')).cases;
const departures = JSON.parse(readFileSync(join(dir, 'expectations', 'canvas2d-departures.json'), 'utf8')).cases;

async function runCase(body) {
  globalThis.__log = [];
  try { await vm.runInThisContext(`(async function () {\n${body}\n})`)(); } catch (e) { globalThis.log('threw', e.name, e.message); }
  return JSON.parse(JSON.stringify(globalThis.__log));
}
// Exception messages are Chromium's own wording; the names are what scripts branch on.
const namesOnly = (log) => log.map((entry) => (entry[0] === 'threw' ? entry.slice(0, 2) : entry));

for (const { name, body } of readCases()) {
  // Cases that draw or read pixels need the real natives: the realm tests run them.
  if (name.startsWith('draw-')) continue;
  test(name, async () => {
    assert.deepEqual(namesOnly(await runCase(body)), namesOnly(departures[name] ?? expected[name]));
  });
}

function drawCalls(body) {
  calls.length = 0;
  nextIdentity = 1;
  vm.runInThisContext(`(function () {\n${body}\n})`)();
  return calls.filter((c) => !['register', 'acquire'].includes(c[0])).map((c) => c.map((v) => (v instanceof Float64Array ? Array.from(v) : v)));
}
const setup = "const canvas = document.createElement('canvas'); const ctx = canvas.getContext('2d');";

test('plain rectangles take the rectangle natives in device space', () => {
  const out = drawCalls(`${setup} ctx.translate(2, 3); ctx.scale(2, 1); ctx.fillStyle = 'rgba(255, 0, 0, 0.5)';
    ctx.fillRect(1, 1, -4, 2); ctx.resetTransform(); ctx.translate(1, 1); ctx.clearRect(0, 0, 5, 5);
    ctx.scale(2, 2); ctx.clearRect(0, 0, 1, 1); ctx.resetTransform(); ctx.strokeRect(1, 2, 3, 4);`);
  assert.deepEqual(out, [['fill', 1, -4, 4, 8, 2, 0x80ff0000], ['clear', 1, 1, 1, 5, 5], ['clearBounds', 1, 1, 1, 3, 3],
    ['stroke', 1, 1, 2, 3, 4, 1, 0xff000000]]);
});

test('a rotated rectangle is a closed device-space path with the fill paint block', () => {
  const out = drawCalls(`${setup} ctx.setTransform(0, 1, -1, 0, 10, 0); ctx.globalAlpha = 0.5; ctx.fillRect(0, 0, 2, 3);`);
  assert.deepEqual(out, [['fillPath', 1, [1, 10, 0, 2, 10, 2, 2, 7, 2, 2, 7, 0, 3], [], [0, 0xff000000, 0.5, 0, 0, 0, 0, 0]]]);
});

test('clearRect outside the plain cases erases with the destination-out black block', () => {
  const out = drawCalls(`${setup} ctx.rect(0, 0, 1, 1); ctx.clip(); ctx.clearRect(0, 0, 2, 2);`);
  assert.deepEqual(out, [['fillPath', 1, [1, 0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 2, 3], [1, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 3, 1, 0, 0, 5, 0],
    [0, 0xff000000, 1, 1, 0, 0, 0, 0]]]);
});

test('stroke paint carries the transform, a bevel join as miter with limit 0, and the doubled dash', () => {
  const out = drawCalls(`${setup} ctx.translate(5, 0); ctx.lineJoin = 'bevel'; ctx.lineCap = 'square'; ctx.lineWidth = 3;
    ctx.setLineDash([4]); ctx.lineDashOffset = 1; ctx.shadowColor = 'blue'; ctx.shadowBlur = 500; ctx.shadowOffsetY = 2;
    ctx.moveTo(0, 0); ctx.lineTo(1, 0); ctx.stroke(); ctx.lineJoin = 'round'; ctx.stroke();`);
  assert.deepEqual(out[0], ['strokePath', 1, [1, 5, 0, 2, 6, 0], [],
    [0xff000000, 1, 0, 0xff0000ff, 128, 3, 2, 0, 0, 1, 0, 0, 1, 5, 0, 0, 2], [1, 4, 4]]);
  assert.equal(out[1][4][7], 1);
  assert.equal(out[1][4][8], 10);
});

test('a gradient block follows the paint with the draw transform, sorted stops and the terminator', () => {
  const out = drawCalls(`${setup} const g = ctx.createRadialGradient(1, 2, 3, 4, 5, 6); g.addColorStop(1, 'red');
    g.addColorStop(0.5, '#00ff0080'); g.addColorStop(0.5, 'blue'); ctx.fillStyle = g; ctx.scale(2, 2); ctx.fillRect(0, 0, 1, 1);`);
  const paint = out[0][4];
  assert.equal(paint.length, 8 + 15 + 2 * 3);
  assert.deepEqual(paint.slice(0, 8), [0, 0, 1, 0, 0, 0, 0, 0]);
  assert.deepEqual(paint.slice(8), [2, 1, 2, 3, 4, 5, 6, 2, 0, 0, 2, 0, 0, 3, 0.5, 0x8000ff00, 0.5, 0xff0000ff, 1, 0xffff0000, -1]);
});

test('arcs, ellipses and rounded corners travel as arc verbs with their matrices', () => {
  const out = drawCalls(`${setup} ctx.translate(10, 0); ctx.arc(1, 2, 3, 0, 1, true); ctx.ellipse(0, 0, 2, 4, 0, 0, 1); ctx.fill();`);
  assert.deepEqual(out[0][2], [1, 14, 2, 4, 1, 2, 3, 0, 1, 1, 1, 0, 0, 1, 10, 0, 4, 0, 0, 1, 0, 1, 0, 2, 0, 0, 4, 10, 0]);
});

test('clip streams end each region with its rule and intersect nested clips', () => {
  const out = drawCalls(`${setup} ctx.rect(0, 0, 4, 4); ctx.clip('evenodd'); ctx.save(); ctx.beginPath(); ctx.moveTo(0, 0);
    ctx.lineTo(1, 1); ctx.clip(); ctx.fill(); ctx.restore(); ctx.fill();`);
  const region = [1, 0, 0, 2, 4, 0, 2, 4, 4, 2, 0, 4, 3, 1, 0, 0, 5, 1];
  assert.deepEqual(out[0][3], [...region, 1, 0, 0, 2, 1, 1, 5, 0]);
  assert.deepEqual(out[1][3], region);
});

test('drawImage of a canvas takes the plain copy at whole offsets and the image record otherwise', () => {
  const out = drawCalls(`${setup} const source = document.createElement('canvas'); source.width = 4; source.height = 2;
    source.getContext('2d'); ctx.translate(1, 1); ctx.drawImage(source, 2, 3); ctx.drawImage(source, 0.5, 0);
    ctx.drawImage(source, -1, 0, 8, 2, 0, 0, 16, 4);`);
  assert.deepEqual(out[0], ['draw', 1, 2, 3, 4]);
  assert.equal(out[1][0], 'drawScaled');
  assert.deepEqual(out[1][4], [0.5, 0, 4, 2, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 2]);
  // The source rectangle is clipped to the image and the destination by the same fractions.
  assert.deepEqual(out[2][4].slice(0, 4), [2, 0, 8, 4]);
  assert.deepEqual(out[2][4].slice(20), [0, 0, 4, 2]);
});

test('text paint and geometry blocks, and the host refusal', () => {
  calls.length = 0;
  const body = `${setup} ctx.font = 'italic bold 20px serif'; ctx.textAlign = 'center'; ctx.setLineDash([2, 3]);
    try { ctx.strokeText('a\\tb', 1, 2, 50); } catch (e) { globalThis.__refusal = [e.name, e.message]; }`;
  vm.runInThisContext(`(function () {\n${body}\n})`)();
  const text = calls.find((c) => c[0] === 'text');
  assert.equal(text[2], 'a b');
  assert.deepEqual(Array.from(text[5]), [20, 700, 1, 1, 2, 1, 0, 0xff000000, 1, 0, 0, 0, 100, 0, 20, 0, 0, 0, 2]);
  // The word spacing (0), the direction (inherit: left to right) and the kerning (the font's) before
  // the dashes.
  assert.deepEqual(Array.from(text[6]), [1, 0, 0, 1, 0, 0, 50, 1, 1, 0, 10, 0, 0, 2, 0, 1, 0, 2, 3]);
  assert.deepEqual(globalThis.__refusal, ['InvalidStateError', 'This host cannot rasterize text for a 2D canvas.']);
});

test('a canvas that never took a context serialises without registering', () => {
  calls.length = 0;
  const url = vm.runInThisContext("document.createElement('canvas').toDataURL('image/JPEG', 3)");
  assert.equal(url, 'data:image/png;base64,');
  assert.deepEqual(calls, [['transient', 300, 150, 'image/jpeg', 0.92]]);
});

test('a 2D canvas registers a handle of its own, and a dropped one gives its raster back', async () => {
  calls.length = 0;
  vm.runInThisContext(`(function () {
    for (let i = 0; i < 3; i++) document.createElement('canvas').getContext('2d').fillRect(0, 0, 1, 1);
    const kept = document.createElement('canvas');
    globalThis.__keptCanvas = kept;
    kept.getContext('2d');
  })`)();
  const registered = calls.filter((c) => c[0] === 'register');
  assert.equal(registered.length, 4);
  assert.ok(registered.every((c) => Object.isFrozen(c[1]) && Object.getPrototypeOf(c[1]) === null));
  // Each dropped canvas is released under its own identity and handle; the kept one is not. (Canvases
  // of earlier tests may be released meanwhile too.)
  const identityOf = new Map(calls.filter((c) => c[0] === 'acquire').map((c) => [c[2], c[1]]));
  const dropped = new Set(registered.slice(0, 3).map((c) => c[1]));
  const released = () => calls.filter((c) => c[0] === 'release' && identityOf.has(c[2]));
  for (let i = 0; i < 50 && released().length < 3; i++) {
    globalThis.gc();
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.equal(released().length, 3);
  for (const [, identity, handle] of released()) {
    assert.ok(dropped.has(handle));
    assert.equal(identity, identityOf.get(handle));
  }
});
