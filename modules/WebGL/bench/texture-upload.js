// A 2048 x 2048 RGBA8 texture upload from an array view and from ImageData, timed from the call to
// a one-pixel read-back through a framebuffer (so the GL work is inside the time). Run by
// texture-upload.sh in Chromium and in this runtime; `runs` uploads of each kind.
'use strict';
function runTextureUploads(makeGl, runs) {
  const gl = makeGl();
  const size = 2048;
  const bytes = new Uint8Array(size * size * 4);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
  const image = new ImageData(new Uint8ClampedArray(bytes.buffer), size, size);
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  const fb = gl.createFramebuffer();
  const out = new Uint8Array(4);
  const timed = (upload) => {
    const times = [];
    for (let i = 0; i < runs + 1; i++) {
      const start = performance.now();
      upload();
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      if (i > 0) times.push(performance.now() - start); // the first run allocates
    }
    return times;
  };
  return {
    arrayView: timed(() => gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, size, size, 0, gl.RGBA, gl.UNSIGNED_BYTE, bytes)),
    imageData: timed(() => gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, image)),
    imageDataFlipped: timed(() => {
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, image);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    }),
  };
}
