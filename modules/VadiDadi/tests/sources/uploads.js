// Uploads texture sources (an <img> of a PNG and of a JPEG, a 2D canvas, ImageData and an image
// bitmap) under the WebGL unpack flags and reads each texture back through a framebuffer. Runs the
// same in Chromium (record.sh) and in the player's realm; `urlOf(name)` names a fixture file and
// `done(result)` receives what was read.
'use strict';
function sourceUploads(urlOf, done) {
  const result = {};
  const load = (name) => new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('could not load ' + name));
    img.src = urlOf(name);
  });
  const canvas = document.createElement('canvas');
  canvas.width = 8; canvas.height = 8;
  const gl = canvas.getContext('webgl2');
  const read = (texture, width, height) => {
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    const out = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, out);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(fb);
    return Array.from(out);
  };
  const upload = (name, source, width, height) => {
    for (const [flip, premultiply, conversion] of [[false, false, true], [true, false, true], [false, true, true], [true, true, false]]) {
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, flip);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, premultiply);
      gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, conversion ? gl.BROWSER_DEFAULT_WEBGL : gl.NONE);
      const texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, source);
      const key = name + (flip ? ' flipY' : '') + (premultiply ? ' premultiply' : '') + (conversion ? '' : ' noConversion');
      result[key] = {error: gl.getError(), pixels: read(texture, width, height)};
      gl.deleteTexture(texture);
    }
  };
  Promise.all([load('alpha-4x4.png'), load('photo-5x4.jpg')]).then(async ([png, jpeg]) => {
    upload('png', png, 4, 4);
    upload('jpeg', jpeg, 5, 4);
    const canvas2d = document.createElement('canvas');
    canvas2d.width = 4; canvas2d.height = 3;
    const c = canvas2d.getContext('2d');
    c.fillStyle = 'rgb(200, 40, 10)'; c.fillRect(0, 0, 4, 3);
    c.fillStyle = 'rgba(20, 180, 90, 0.5)'; c.fillRect(1, 0, 2, 2);
    c.clearRect(3, 2, 1, 1);
    upload('canvas', canvas2d, 4, 3);
    const data = new Uint8ClampedArray(16);
    for (let i = 0; i < 16; i++) data[i] = (i * 53 + 7) % 256;
    data[3] = 255; data[7] = 128; data[11] = 0; data[15] = 33;
    upload('imageData', new ImageData(data, 2, 2), 2, 2);
    upload('bitmap', await createImageBitmap(png), 4, 4);
    done(result);
  }).catch((e) => done({threw: String(e)}));
}
