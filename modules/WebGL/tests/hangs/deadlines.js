// GPU work that outlasts the GPU watchdog (read back or waited for with a finish), each case on a
// canvas of its own, with the page's liveness counted meanwhile: `deadlineCase(name, limitMs, done,
// begin)` makes case `name`'s context and program, then hands `begin` the step that starts the
// work and the case's canvas, for the page to run when it will (no `begin`: at once), and calls
// `done` with its record once the context was lost and (the page asked for it) restored, or
// `limitMs` after the work began with what came by then. The record holds what the page saw in
// order (the read-back, loss, restoration, the restored context's clear read back, a new
// context's clear, and while the context was lost whether timers and frames went on and another
// canvas's context drew); `seconds` says when each step came (milliseconds from the start), for a
// person to read.
'use strict';
const deadlineVertex = '#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n';
const deadlineFragments = {
  forever: '#version 300 es\nprecision highp float;\nuniform float u;\nout vec4 o;\n' +
    'void main() { float x = u; while (x >= 0.0) { x += 1.0; } o = vec4(x); }\n',
  plain: '#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(0.0, 1.0, 0.0, 1.0); }\n',
};
// The same endless loop in GLSL ES 1.00, its bound a uniform that never comes.
const deadlineVertex100 = 'attribute vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n';
const deadlineFragment100 = 'precision highp float;\nuniform float u;\n' +
  'void main() { float x = u; for (int i = 0; i >= 0; i += 0) { x += 1.0; if (x < -1.0) break; }' +
  ' gl_FragColor = vec4(x); }\n';

function deadlineProgram(gl, vertex, fragment) {
  const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, vertex));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, fragment));
  gl.bindAttribLocation(program, 0, 'p');
  gl.linkProgram(program);
  gl.useProgram(program);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  return gl.getProgramParameter(program, gl.LINK_STATUS);
}

function deadlineRead(gl) {
  const pixels = new Uint8Array(4).fill(7);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return {pixels: Array.from(pixels), lost: gl.isContextLost(), error: gl.getError()};
}

function deadlineCleared(gl, red) {
  gl.clearColor(red, 0, 1, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  return deadlineRead(gl);
}

// A timer and an animation-frame counter, read by the cases and by whoever watches the page.
const deadlineLiveness = {ticks: 0, frames: 0};
setInterval(() => { ++deadlineLiveness.ticks; }, 10);
(function deadlineFrame() { ++deadlineLiveness.frames; requestAnimationFrame(deadlineFrame); })();

function deadlineCase(name, limitMs, done, begin) {
  const canvas = document.createElement('canvas');
  canvas.width = name === 'instanced' ? 1024 : 16;
  canvas.height = canvas.width;
  document.body.appendChild(canvas);
  const gl = canvas.getContext('webgl2');
  const record = {steps: []};
  const start = performance.now();
  const seconds = [];
  const step = (what) => { record.steps.push(what); seconds.push(Math.round(performance.now() - start)); };
  let finished = false;
  const finish = () => { if (!finished) { finished = true; done(record, seconds); } };
  // Once restored and the page's liveness after the loss is known.
  const finishWhenSeen = () => { if ('restored' in record && 'liveAfterLoss' in record) finish(); };
  canvas.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    step('lost');
    // Meanwhile the page's timers and frames go on, and a context of another canvas draws. The
    // page's own ticks are the clock (a loaded machine slows them with the page): a frame must come
    // while they run, and how many ticks passed before it is kept (one or two on a quiet machine;
    // frames held for seconds while timers run let dozens pass).
    const since = {ticks: deadlineLiveness.ticks, frames: deadlineLiveness.frames};
    const lostAt = performance.now();
    const watch = setInterval(() => {
      if (deadlineLiveness.ticks <= since.ticks || deadlineLiveness.frames <= since.frames) return;
      clearInterval(watch);
      record.liveAfterLoss = true;
      record.ticksBeforeFrame = deadlineLiveness.ticks - since.ticks;
      record.msBeforeFrame = Math.round(performance.now() - lostAt);
      const other = document.createElement('canvas').getContext('webgl2');
      record.otherWhileLost = other === null ? null : deadlineCleared(other, 0);
      finishWhenSeen();
    }, 10);
  });
  canvas.addEventListener('webglcontextrestored', () => {
    step('restored');
    record.restored = deadlineCleared(gl, 1);
    // A new context draws too once the old one is back.
    const other = document.createElement('canvas').getContext('webgl2');
    record.fresh = other === null ? null : deadlineCleared(other, 0);
    finishWhenSeen();
  });
  if (name === 'glsl100' || name === 'finish') {
    record.linked = deadlineProgram(gl, deadlineVertex100, deadlineFragment100);
  } else if (name === 'instanced') {
    record.linked = deadlineProgram(gl, deadlineVertex, deadlineFragments.plain);
  } else {
    record.linked = deadlineProgram(gl, deadlineVertex, deadlineFragments.forever);
  }
  // The work: the draw that never ends, then its read-back (or finish).
  const work = () => {
    setTimeout(finish, limitMs);
    if (name === 'instanced') {
      gl.drawArraysInstanced(gl.TRIANGLES, 0, 3, 1 << 24);
    } else {
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    }
    if (name === 'fromTimer') {
      // The read-back in a later task: the page's timers and frames run until it.
      const since = {ticks: deadlineLiveness.ticks, frames: deadlineLiveness.frames};
      setTimeout(() => {
        record.liveBeforeRead = deadlineLiveness.ticks > since.ticks && deadlineLiveness.frames > since.frames;
        record.read = deadlineRead(gl);
        step('read');
      }, 200);
    } else {
      if (name === 'finish') {
        // The finish itself waits on the endless fragments: it returns once they are given up.
        gl.finish();
        step('finish');
      }
      record.read = deadlineRead(gl);
      step('read');
    }
  };
  // How long the context and program took to make, for a person to read.
  record.setUpMs = Math.round(performance.now() - start);
  (begin || ((then) => then()))(work, canvas);
}
