// Many WebGL contexts made one after another, as a page that makes a canvas per panel or per
// sprite sheet does: each context clears and reads one pixel back, so it is really made and used.
// Run by contexts.sh in Chromium and in this runtime; `runs` rounds of `count` contexts.
'use strict';
function runContexts(makeGl, count, runs) {
  const out = new Uint8Array(4);
  const made = [];
  const lost = [];
  for (let r = 0; r < runs + 1; r++) {
    const start = performance.now();
    let gone = 0;
    const round = [];
    for (let i = 0; i < count; i++) {
      const gl = makeGl();
      gl.clearColor(i / count, 0, 1, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      round.push(gl);
    }
    for (const gl of round) gone += gl.isContextLost() ? 1 : 0;
    if (r > 0) {
      made.push(performance.now() - start);
      lost.push(gone);
    }
    for (const gl of round) {
      const lose = gl.getExtension('WEBGL_lose_context');
      if (lose && !gl.isContextLost()) lose.loseContext();
    }
  }
  return { contexts: made, lostAtEnd: lost };
}
