// The canvas front end's own cost per call: the DOM script under Node against the script-side
// bootstrap, whose canvas natives return at once, so what is timed is the state machine and the
// paint records it writes. Not a test. Usage: DOM_CORE_PRELUDE=<build>/modules/DomCore/generated/
// dom-core-prelude.js node bench/canvas-front-end.mjs
import vm from 'node:vm';
import { fakeBootstrap, loadDom } from '../tests/script/fake-bootstrap.mjs';

const bootstrap = fakeBootstrap();
let identity = 1;
const none = () => undefined;
Object.assign(bootstrap, {
  canvasRegister: () => identity++, canvasRasterAcquire: () => true, canvasRasterResize: none, canvasRelease: () => 0,
  canvasRasterFill: none, canvasRasterClear: none, canvasRasterClearBounds: none, canvasRasterStroke: none,
  canvasRasterFillPath: none, canvasRasterStrokePath: none, canvasRasterDraw: none, canvasRasterDrawScaled: none,
  canvasRasterPut: none, canvasRasterGet: none, canvasRasterText: () => true,
});
loadDom(undefined, bootstrap);
const run = (label, count, body) => {
  const fn = vm.runInThisContext(`(function (ctx, source, n) { for (let i = 0; i < n; i++) { ${body} } })`);
  const ctx = vm.runInThisContext("document.createElement('canvas').getContext('2d')");
  const source = vm.runInThisContext("(() => { const c = document.createElement('canvas'); c.width = 16; c.height = 16; c.getContext('2d'); return c; })()");
  fn(ctx, source, Math.min(count, 2000));
  const start = process.hrtime.bigint();
  fn(ctx, source, count);
  const ns = Number(process.hrtime.bigint() - start) / count;
  console.log(`${label.padEnd(44)} ${ns.toFixed(0).padStart(6)} ns/call`);
};
run('fillRect, plain rectangle native', 200000, 'ctx.fillRect(i & 255, 3, 10, 10);');
run('fillRect under rotation (path and paint record)', 100000, 'ctx.setTransform(0.8, 0.6, -0.6, 0.8, 5, 5); ctx.fillRect(i & 255, 3, 10, 10);');
run('beginPath, arc, fill', 100000, 'ctx.beginPath(); ctx.arc(i & 63, 20, 8, 0, 6.283); ctx.fill();');
run('moveTo, 8 lineTo, stroke', 100000, 'ctx.beginPath(); ctx.moveTo(0, 0); for (let k = 1; k <= 8; k++) ctx.lineTo(k * 3, k & 1); ctx.stroke();');
run('save, translate, rotate, restore', 200000, 'ctx.save(); ctx.translate(i & 7, 2); ctx.rotate(0.1); ctx.restore();');
// A sprite engine's state around each image: unchanged alpha, composite and smoothing inside the save.
run('save, setTransform, three setters, restore', 200000,
  "ctx.save(); ctx.setTransform(1, 0, 0, 1, i & 63, 4); ctx.globalAlpha = 1; ctx.globalCompositeOperation = 'source-over'; " +
  'ctx.imageSmoothingEnabled = true; ctx.restore();');
run('drawImage of a canvas at a whole offset', 200000, 'ctx.drawImage(source, i & 63, 4);');
run('drawImage scaled (image paint record)', 100000, 'ctx.drawImage(source, 0, 0, 16, 16, i & 63, 4, 32, 32);');
run("fillStyle = 'rgba(...)' then fillRect", 100000, "ctx.fillStyle = 'rgba(' + (i & 255) + ', 10, 20, 0.5)'; ctx.fillRect(0, 0, 4, 4);");
