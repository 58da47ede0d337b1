// Work that never ends on the GPU: a fragment shader that loops for ever, then a read-back. The
// page must get its answer (the context lost) and go on. Headless Chromium 156 on llvmpipe had not
// answered the read-back after 150 seconds, so the realm tests hold the answer the WebGL standard
// gives a lost context: CONTEXT_LOST_WEBGL once, the destination untouched.
'use strict';
const foreverFragment = '#version 300 es\nprecision highp float;\nuniform float start;\nout vec4 o;\n' +
  'void main() { float x = start; while (x >= 0.0) { x += 1.0; } o = vec4(x); }\n';
// The same endless loop written inside macros, put together by them, or with a condition that
// declares a variable.
const foreverMacroFragments = {
  header: '#define FOREVER for (;;)\n' +
    'void main() { float x = start; FOREVER { x += 1.0; if (x < -1.0) break; } o = vec4(x); }\n',
  functionLike: '#define LOOP(c) while (c)\n' +
    'void main() { float x = start; LOOP(x >= 0.0) { x += 1.0; } o = vec4(x); }\n',
  keyword: '#define W while\n#define ALIVE x >= 0.0\n' +
    'void main() { float x = start; float y = ALIVE ? 1.0 : 0.0; W (ALIVE) { x += y; } o = vec4(x); }\n',
  continuedThenUndefined: '#define SPIN(v) \\\n  do { v += 1.0; } \\\n  while (v >= 0.0)\n' +
    'void main() { float x = start; SPIN(x); o = vec4(x); }\n#undef SPIN\n',
  declaringCondition: 'void main() { float x = start; while (bool go = (x >= 0.0)) { x += 1.0; } o = vec4(x); }\n',
};
// A loop header whose parentheses a macro writes that is also used outside loops: no guard fits
// both uses, so the shader does not compile (the reference browser runs it until its GPU watchdog).
const unboundableMacroFragment = '#define ALIVE (x >= 0.0)\n' +
  'void main() { float x = start; float y = ALIVE ? 1.0 : 0.0; while ALIVE { x += y; } o = vec4(x); }\n';
// The program linked and bound, ready to draw; `linked` is its link status.
function foreverProgram(gl, fragment) {
  const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, fragment === undefined ? foreverFragment :
    '#version 300 es\nprecision highp float;\nuniform float start;\nout vec4 o;\n' + fragment));
  gl.bindAttribLocation(program, 0, 'p');
  gl.linkProgram(program);
  gl.useProgram(program);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  return {linked: gl.getProgramParameter(program, gl.LINK_STATUS)};
}

// The draw of a program foreverProgram made, and its read-back.
function foreverDraw(gl, made) {
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  const pixels = new Uint8Array(4).fill(7);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return {linked: made.linked, pixels: Array.from(pixels), lost: gl.isContextLost(), errors: [gl.getError(), gl.getError()]};
}

function foreverShader(gl, fragment) {
  return foreverDraw(gl, foreverProgram(gl, fragment));
}
