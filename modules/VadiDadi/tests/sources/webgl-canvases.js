// WebGL canvases as image sources: two canvases in the document, one with preserveDrawingBuffer,
// each cleared to blue with a red quarter at its bottom left, read through texImage2D into another
// context, drawImage into a 2D canvas, toDataURL (compared with a blank canvas's) and
// createImageBitmap, in the task that drew them and again after a frame. Runs the same in Chromium
// (record-webgl-canvases.sh) and in the player's realm; `done(result)` receives what was read.
'use strict';
function webglCanvasSources(done) {
  const size = 4;
  const make = (preserve) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = size;
    document.body.appendChild(canvas);
    const gl = canvas.getContext('webgl2', {preserveDrawingBuffer: preserve, antialias: false});
    gl.clearColor(0.2, 0.4, 0.6, 1.0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.enable(gl.SCISSOR_TEST);
    gl.scissor(0, 0, size / 2, size / 2);
    gl.clearColor(1, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.disable(gl.SCISSOR_TEST);
    return canvas;
  };
  const reader = document.createElement('canvas').getContext('webgl2');
  const viaTexture = (source) => {
    const gl = reader;
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, source);
    const error = gl.getError();
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    const out = new Uint8Array(size * size * 4);
    gl.readPixels(0, 0, size, size, gl.RGBA, gl.UNSIGNED_BYTE, out);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(fb);
    gl.deleteTexture(texture);
    return {error, pixels: Array.from(out)};
  };
  const via2d = (source) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = size;
    const context = canvas.getContext('2d');
    context.drawImage(source, 0, 0);
    return Array.from(context.getImageData(0, 0, size, size).data);
  };
  const blank = document.createElement('canvas');
  blank.width = blank.height = size;
  const blankUrl = blank.toDataURL();
  const probe = (canvas) => ({texture: viaTexture(canvas), drawImage: via2d(canvas), blankDataUrl: canvas.toDataURL() === blankUrl});
  const discard = make(false);
  const preserve = make(true);
  const result = {sameTask: {discard: probe(discard), preserve: probe(preserve)}};
  const earlyBitmap = createImageBitmap(discard);
  requestAnimationFrame(() => setTimeout(async () => {
    try {
      result.afterFrame = {discard: probe(discard), preserve: probe(preserve)};
      result.bitmapInTheDrawingTask = via2d(await earlyBitmap);
      result.bitmapAfterFrame = {discard: via2d(await createImageBitmap(discard)), preserve: via2d(await createImageBitmap(preserve))};
    } catch (e) {
      result.threw = String(e);
    }
    done(result);
  }, 0));
}
