// Small answers of a WebGL 2 context at its edges, one probe each. `edges(makeCanvas)` runs them,
// each on a fresh canvas. Loaded by record.sh in Chromium and by the realm tests.
'use strict';
function edges(makeCanvas) {
  const fresh = () => makeCanvas().getContext('webgl2');
  const out = {};
  let gl = fresh();
  const ext = gl.getExtension('WEBGL_lose_context');
  ext.restoreContext();
  out.restoreWhileLive = gl.getError();
  ext.loseContext();
  out.firstLoss = gl.getError();
  ext.loseContext();
  out.secondLoss = gl.getError();
  let threw = 'none';
  try { out.waitOnLost = gl.clientWaitSync(null, 0, 0); } catch (e) { threw = e.name; }
  out.waitOnLostThrew = threw;
  const calls = [() => gl.bindBuffer(gl.ARRAY_BUFFER, {}), () => gl.activeTexture(), () => gl.uniform1f(null, 1)];
  out.argumentsOnLost = calls.map((call) => { try { return String(call()); } catch (e) { return e.name; } });
  gl = fresh();
  gl.lineWidth(NaN);
  out.lineWidthNaN = [gl.getError(), gl.getParameter(gl.LINE_WIDTH)];
  gl.clearColor(NaN, 0.5, 0, 1);
  out.clearColorNaN = Array.from(gl.getParameter(gl.COLOR_CLEAR_VALUE)).map(String);
  out.readFormat = [gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_FORMAT), gl.getParameter(gl.IMPLEMENTATION_COLOR_READ_TYPE)];
  gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
  gl.texImage2D(gl.TEXTURE_2D, 0, 0x822A, 1, 1, 0, gl.RED, gl.UNSIGNED_SHORT, null);
  out.norm16WithoutExtension = gl.getError();
  const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.finish();
  out.fenceInItsTask = [gl.getSyncParameter(sync, gl.SYNC_STATUS) === gl.SIGNALED, gl.clientWaitSync(sync, 0, 0)];
  const wide = makeCanvas();
  wide.width = 2147483647;
  wide.height = 1;
  const big = wide.getContext('webgl2');
  out.widestCanvas = big === null ? null
    : [big.drawingBufferWidth === big.getParameter(big.MAX_TEXTURE_SIZE), big.drawingBufferHeight];
  return out;
}
