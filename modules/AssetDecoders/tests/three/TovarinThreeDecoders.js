// Test and sample code: presents __tovarinAssetDecoders as three.js's decoders. `meshoptDecoder`
// has the shape GLTFLoader.setMeshoptDecoder takes; `transcodeKtx2` gives what KTX2Loader builds a
// CompressedTexture from, in three's own constants (`transcodeKtx2Async` a promise of it, transcoded
// off the realm's thread); `ktx2Loader` is what GLTFLoader.setKTX2Loader
// takes.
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
    return textureShape(THREE, decoders.ktx2.transcode(payload, caps.bptc, caps.s3tc, caps.etc2));
  }
  // The same, transcoded off the realm's thread: a promise of it.
  function transcodeKtx2Async(THREE, payload, caps) {
    caps = caps || {};
    return decoders.ktx2.transcodeAsync(payload, caps.bptc, caps.s3tc, caps.etc2).then(function (r) {
      return textureShape(THREE, r);
    });
  }
  function textureShape(THREE, r) {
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

  // What KTX2Loader.detectSupport finds, in its workerConfig's names, on desktop Linux (the
  // runtime's one platform, which its navigator does not name): where all four block formats are
  // reported, Mesa emulates ETC2 and ASTC, so three leaves them out.
  function ktx2Support(renderer) {
    var has = function (name) { return renderer.extensions.has(name); };
    var support = {astcSupported: has('WEBGL_compressed_texture_astc'), etc2Supported: has('WEBGL_compressed_texture_etc'),
                   bptcSupported: has('EXT_texture_compression_bptc'), dxtSupported: has('WEBGL_compressed_texture_s3tc')};
    if (support.astcSupported && support.etc2Supported && support.bptcSupported && support.dxtSupported) {
      support.astcSupported = false;
      support.etc2Supported = false;
    }
    return support;
  }

  // three's order of targets: ETC1S (BasisLZ supercompression) prefers ETC2, then BC7, then S3TC;
  // UASTC prefers BC7, then ETC2, then S3TC, which is the module's own order. The module has no
  // ASTC or BC1 targets: where three takes BC1 it gives BC3 (BC1 colour blocks under alpha blocks).
  function capsFor(payload, support) {
    var bytes = payload instanceof ArrayBuffer ? new Uint8Array(payload) : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    var basisLz = bytes.length >= 48 && new DataView(bytes.buffer, bytes.byteOffset, 48).getUint32(44, true) === 1;
    if (basisLz && support.etc2Supported) return {etc2: true};
    return {bptc: !!support.bptcSupported, etc2: !!support.etc2Supported, s3tc: !!support.dxtSupported};
  }

  // A KTX2Loader-shaped object for GLTFLoader.setKTX2Loader: parse() gets the image's bytes, load()
  // fetches them; either makes the CompressedTexture KTX2Loader would.
  function ktx2Loader(THREE, renderer) {
    var caps = ktx2Support(renderer);
    var loader = {
      isKTX2Loader: true,
      parse: function (buffer, onLoad, onError) {
        return transcodeKtx2Async(THREE, buffer, capsFor(buffer, caps)).then(function (t) {
          var texture;
          if (t.faces.length === 6) {
            texture = new THREE.CompressedCubeTexture(t.faces.map(function (mipmaps) {
              return {mipmaps: mipmaps, width: t.width, height: t.height, format: t.format, type: t.type};
            }), t.format, t.type);
          } else {
            texture = new THREE.CompressedTexture(t.mipmaps, t.width, t.height, t.format, t.type);
          }
          texture.minFilter = t.mipmaps.length === 1 ? THREE.LinearFilter : THREE.LinearMipmapLinearFilter;
          texture.magFilter = THREE.LinearFilter;
          texture.generateMipmaps = false;
          texture.needsUpdate = true;
          texture.colorSpace = t.colorSpace;
          texture.premultiplyAlpha = t.premultiplyAlpha;
          return texture;
        }).then(function (texture) {
          if (onLoad) onLoad(texture);
          return texture;
        }, function (error) {
          if (onError) onError(error);
          else throw error;
        });
      },
      load: function (url, onLoad, onProgress, onError) {
        fetch(url).then(function (response) {
          if (!response.ok) throw new Error('KTX2 texture ' + url + ': HTTP ' + response.status);
          return response.arrayBuffer();
        }).then(function (buffer) {
          return loader.parse(buffer, onLoad, onError);
        }, onError);
      }
    };
    return loader;
  }

  return {meshoptDecoder: meshoptDecoder, transcodeKtx2: transcodeKtx2, transcodeKtx2Async: transcodeKtx2Async, ktx2Support: ktx2Support, ktx2Loader: ktx2Loader};
})();
