// The realm's cost of WebGL calls, the same script here and in Chromium: a waited call, a 1×1
// readPixels, and 100,000 batched uniform4f + draw pairs. `makeGl()` gives a 16×16 context; the
// answer is {name: [milliseconds per call (per 100,000 pairs), ...]}.
'use strict';
function runRealmCalls(makeGl, runs) {
  const gl = makeGl();
  const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); gl_PointSize = 1.0; }\n'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, '#version 300 es\nprecision mediump float;\nuniform vec4 c;\nout vec4 o;\nvoid main() { o = c; }\n'));
  gl.linkProgram(program);
  gl.useProgram(program);
  const c = gl.getUniformLocation(program, 'c');
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  const pixel = new Uint8Array(4);
  const cases = {
    waitedCall: () => { for (let i = 0; i < 1000; ++i) gl.getError(); return 1000; },
    readPixels1x1: () => { for (let i = 0; i < 200; ++i) gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel); return 200; },
    uniformDraw100k: () => {
      for (let i = 0; i < 100000; ++i) { gl.uniform4f(c, i & 1, 0, 0, 1); gl.drawArrays(gl.POINTS, 0, 1); }
      return 1;
    },
  };
  const out = {};
  for (const [name, run] of Object.entries(cases)) {
    run();
    gl.finish();
    out[name] = [];
    for (let r = 0; r < runs; ++r) {
      const start = performance.now();
      const count = run();
      out[name].push((performance.now() - start) / count);
      gl.finish();
    }
  }
  return out;
}
