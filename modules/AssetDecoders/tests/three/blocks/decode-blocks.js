// Decodes block images with WebGL: each is uploaded with compressedTexImage2D, drawn texel for
// texel (texelFetch at the fragment's position) and read back. `images`: [{format, width, height,
// bytes (Base64)}] in the transcoder's format names; answers per image the GL error and the RGBA
// bytes read, bottom row first as the texture's rows are, in Base64.
'use strict';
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
    const bytes = Uint8Array.from(atob(image.bytes), (c) => c.charCodeAt(0));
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
    let binary = '';
    for (let i = 0; i < pixels.length; ++i) binary += String.fromCharCode(pixels[i]);
    decoded.push({error: uploadError || gl.getError(), pixels: btoa(binary)});
  }
  return decoded;
}
