// Work that never ends on the GPU: a fragment shader that loops for ever, then a read-back. The
// page must get its answer (the context lost) and go on. Headless Chromium 156 on llvmpipe had not
// answered the read-back after 150 seconds, so the realm tests hold the answer the WebGL standard
// gives a lost context: CONTEXT_LOST_WEBGL once, the destination untouched.
'use strict';
function foreverShader(gl) {
  const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
    '#version 300 es\nprecision highp float;\nuniform float start;\nout vec4 o;\n' +
    'void main() { float x = start; while (x >= 0.0) { x += 1.0; } o = vec4(x); }\n'));
  gl.bindAttribLocation(program, 0, 'p');
  gl.linkProgram(program);
  gl.useProgram(program);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  const linked = gl.getProgramParameter(program, gl.LINK_STATUS);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  const pixels = new Uint8Array(4).fill(7);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return {linked, pixels: Array.from(pixels), lost: gl.isContextLost(), errors: [gl.getError(), gl.getError()]};
}
