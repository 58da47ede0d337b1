// Decodes block images with WebGL: each is uploaded with compressedTexImage2D, drawn texel for
// texel (texelFetch at the fragment's position) and read back. `images`: [{format, width, height,
// bytes (Base64)}] in the transcoder's format names; answers per image the GL error and the RGBA
// bytes read, bottom row first as the texture's rows are, in Base64.
'use strict';
const base64Digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// Base64 of our own: not every realm that runs this has atob and btoa.
function fromBase64(text) {
  const clean = text.replace(/=+$/, '');
  const out = new Uint8Array(Math.floor(clean.length * 3 / 4));
  let bits = 0, value = 0, at = 0;
  for (let i = 0; i < clean.length; ++i) {
    value = (value << 6) | base64Digits.indexOf(clean[i]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (value >> bits) & 255;
    }
  }
  return out;
}

function toBase64(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] || 0) << 8) | (bytes[i + 2] || 0);
    out += base64Digits[(n >> 18) & 63] + base64Digits[(n >> 12) & 63] +
      (i + 1 < bytes.length ? base64Digits[(n >> 6) & 63] : '=') + (i + 2 < bytes.length ? base64Digits[n & 63] : '=');
  }
  return out;
}

function decodeBlocks(images) {
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl2', {antialias: false, premultipliedAlpha: false, preserveDrawingBuffer: true});
  const bptc = gl.getExtension('EXT_texture_compression_bptc');
  const s3tc = gl.getExtension('WEBGL_compressed_texture_s3tc');
  const etc = gl.getExtension('WEBGL_compressed_texture_etc');
  const formats = {
    BC7_RGBA_UNorm: bptc && bptc.COMPRESSED_RGBA_BPTC_UNORM_EXT,
    BC3_RGBA_UNorm: s3tc && s3tc.COMPRESSED_RGBA_S3TC_DXT5_EXT,
    ETC2_RGB8_UNorm: etc && etc.COMPRESSED_RGB8_ETC2,
    ETC2_RGBA8_UNorm: etc && etc.COMPRESSED_RGBA8_ETC2_EAC
  };
  const shader = (type, text) => {
    const s = gl.createShader(type);
    gl.shaderSource(s, text);
    gl.compileShader(s);
    return s;
  };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nvoid main() {\n' +
    '  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n  gl_Position = vec4(p, 0.0, 1.0);\n}\n'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, '#version 300 es\nprecision highp float;\nuniform highp sampler2D t;\n' +
    'out vec4 colour;\nvoid main() { colour = texelFetch(t, ivec2(gl_FragCoord.xy), 0); }\n'));
  gl.linkProgram(program);
  gl.useProgram(program);
  const decoded = [];
  for (const image of images) {
    const bytes = fromBase64(image.bytes);
    canvas.width = image.width;
    canvas.height = image.height;
    gl.viewport(0, 0, image.width, image.height);
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.compressedTexImage2D(gl.TEXTURE_2D, 0, formats[image.format] || 0, image.width, image.height, 0, bytes);
    const uploadError = gl.getError();
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    const pixels = new Uint8Array(image.width * image.height * 4);
    gl.readPixels(0, 0, image.width, image.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    gl.deleteTexture(texture);
    decoded.push({error: uploadError || gl.getError(), pixels: toBase64(pixels)});
  }
  return decoded;
}
