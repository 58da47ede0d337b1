// Contexts that script drops: four kept ones, then batches of throwaway canvases and contexts that
// draw once and are forgotten, each batch in a task of its own after a forced collection
// (`collect()`, the engine's gc()). A dropped context is collected and counts no more against the
// live limit, so the kept ones stay live. Loaded by record.sh in Chromium and by the WebGL host
// tests.
'use strict';
var keptContexts = [];
var keptSeen = [];
function keep(count) {
  for (let i = 0; i < count; ++i) {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 8;
    canvas.addEventListener('webglcontextlost', () => keptSeen.push('lost' + i));
    keptContexts.push(canvas.getContext('webgl2'));
  }
}
function collect() {
  if (typeof gc !== 'function') return false;
  gc();
  return true;
}
function dropBatch(count) {
  let made = 0;
  for (let i = 0; i < count; ++i) {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const gl = canvas.getContext('webgl2');
    if (gl === null) continue;
    gl.clearColor(1, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    ++made;
  }
  return made;
}
function keptStatus() {
  return {lost: keptContexts.map((gl) => gl.isContextLost()), seen: keptSeen.slice(), canvases: keptContexts.map((gl) => gl.canvas.width)};
}
