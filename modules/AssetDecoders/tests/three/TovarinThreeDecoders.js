// Test and sample code: presents __tovarinAssetDecoders as three.js's decoders. `meshoptDecoder`
// has the shape GLTFLoader.setMeshoptDecoder takes; `transcodeKtx2` gives what KTX2Loader builds a
// CompressedTexture (or a DataTexture for RGBA8 and half floats) from, in three's own constants.
var TovarinThreeDecoders = (function () {
  'use strict';
  var decoders = globalThis.__tovarinAssetDecoders;

  var meshoptDecoder = {
    supported: true,
    ready: Promise.resolve(),
    useWorkers: function () {},
    decodeVertexBuffer: function (target, count, size, source, filter) {
      decoders.meshopt.decodeInto(target, count, size, source, 'ATTRIBUTES', filter);
    },
    decodeIndexBuffer: function (target, count, size, source) {
      decoders.meshopt.decodeInto(target, count, size, source, 'TRIANGLES');
    },
    decodeIndexSequence: function (target, count, size, source) {
      decoders.meshopt.decodeInto(target, count, size, source, 'INDICES');
    },
    decodeGltfBuffer: function (target, count, size, source, mode, filter) {
      decoders.meshopt.decodeInto(target, count, size, source, mode, filter);
    },
    // GLTFLoader takes the result's .buffer.
    decodeGltfBufferAsync: function (count, size, source, mode, filter) {
      return decoders.meshopt.decodeToBuffer(count, size, source, mode, filter).then(function (buffer) {
        return new Uint8Array(buffer);
      });
    }
  };

  // caps: {bptc, s3tc, etc2} as a renderer reports them.
  function transcodeKtx2(THREE, payload, caps) {
    caps = caps || {};
    var r = decoders.ktx2.transcode(payload, caps.bptc, caps.s3tc, caps.etc2);
    var formats = {
      RGBA8_UNorm: [THREE.RGBAFormat, THREE.UnsignedByteType],
      RGBA16F: [THREE.RGBAFormat, THREE.HalfFloatType],
      BC3_RGBA_UNorm: [THREE.RGBA_S3TC_DXT5_Format, THREE.UnsignedByteType],
      BC7_RGBA_UNorm: [THREE.RGBA_BPTC_Format, THREE.UnsignedByteType],
      ETC2_RGB8_UNorm: [THREE.RGB_ETC2_Format, THREE.UnsignedByteType],
      ETC2_RGBA8_UNorm: [THREE.RGBA_ETC2_EAC_Format, THREE.UnsignedByteType]
    };
    var faces = [];
    for (var f = 0; f < r.numFaces; f++) faces.push([]);
    r.images.forEach(function (image) {
      var data = r.format === 'RGBA16F' ? new Uint16Array(image.bytes) : new Uint8Array(image.bytes);
      faces[image.face][image.level] = {data: data, width: image.width, height: image.height};
    });
    return {
      format: formats[r.format][0],
      type: formats[r.format][1],
      colorSpace: r.srgb ? THREE.SRGBColorSpace : THREE.LinearSRGBColorSpace,
      premultiplyAlpha: r.premultipliedAlpha,
      width: r.baseWidth,
      height: r.baseHeight,
      mipmaps: faces[0] || [],
      faces: faces
    };
  }

  return {meshoptDecoder: meshoptDecoder, transcodeKtx2: transcodeKtx2};
})();
