// Feature detection as games do it: one throwaway canvas and context after another, 550 in all.
// `first()` runs in the task that makes them (as `make` calls and `summary()`, which the tests run
// in parts of one task), `later()` in a later task. Loaded by record.sh in Chromium and by the
// WebGL host tests.
'use strict';
var seen = [];
var kept = [];
var made = 0;
function make(count) {
  for (let n = 0; n < count; ++n) {
    const i = made++;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const gl = canvas.getContext('webgl2');
    if (i < 20) {
      canvas.addEventListener('webglcontextlost', () => seen.push('lost' + i));
      canvas.addEventListener('webglcontextrestored', () => seen.push('restored' + i));
      kept.push([canvas, gl]);
    }
    if (gl === null) --made;
  }
}
function summary() {
  const lost = kept.map(([, gl], i) => (gl.isContextLost() ? i : -1)).filter((i) => i >= 0);
  return {made, lost, again: kept[0][0].getContext('webgl2') === kept[0][1]};
}
function first() {
  make(550);
  return summary();
}
function later() {
  const gl = kept[0][1];
  return {
    seen,
    lost: kept.map(([, g], i) => (g.isContextLost() ? i : -1)).filter((i) => i >= 0),
    extension: gl.getExtension('WEBGL_lose_context') === null,
    errors: [gl.getError(), gl.getError()],
    newest: document.createElement('canvas').getContext('webgl2').isContextLost(),
  };
}
