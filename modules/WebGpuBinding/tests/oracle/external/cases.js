// copyExternalImageToTexture cases, answered alike by Chromium (record.mjs) and the runtime's
// binding test. `sources` gives the page's image sources by name: `imageData(bytes, width,
// height)` makes a straight-alpha sRGB source, and `unresolved`, `closedBitmap`, `notASource` are
// values the copy cannot read; `canvas2d` and `canvasWebgl`, where the page has canvases, a small
// drawn 2D or WebGL canvas; `emptiedCanvases`, there too, 2×2 canvases by name that were lost,
// cleared or never drawn. Pixel cases answer the destination's bytes (rows top to bottom);
// error cases the name of what was thrown, or "ok" and the class of the error their error scope
// caught.
function webgpuExternalImageCases(gpu, sources) {
  var result = {};
  var texels = [
    255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 200, 100, 50, 64,
    10, 20, 30, 255, 255, 128, 0, 128, 128, 128, 128, 1, 255, 255, 255, 200,
  ];
  return gpu.requestAdapter().then(function (adapter) { return adapter.requestDevice(); }).then(function (device) {
    var usage = GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST | GPUTextureUsage.RENDER_ATTACHMENT |
      GPUTextureUsage.TEXTURE_BINDING;
    function texture(format, width, height, textureUsage) {
      return device.createTexture({size: [width, height], format: format, usage: textureUsage === undefined ? usage : textureUsage});
    }
    function readBack(target, width, height) {
      var buffer = device.createBuffer({size: 256 * height, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ});
      var encoder = device.createCommandEncoder();
      encoder.copyTextureToBuffer({texture: target}, {buffer: buffer, bytesPerRow: 256}, [width, height]);
      device.queue.submit([encoder.finish()]);
      return buffer.mapAsync(GPUMapMode.READ).then(function () {
        var bytes = new Uint8Array(buffer.getMappedRange());
        var out = [];
        for (var y = 0; y < height; ++y) {
          for (var x = 0; x < width * 4; ++x) out.push(bytes[y * 256 + x]);
        }
        buffer.unmap();
        return out;
      });
    }
    var pixelCases = {
      rgba: {format: 'rgba8unorm'},
      bgra: {format: 'bgra8unorm'},
      srgbFormat: {format: 'rgba8unorm-srgb'},
      flipY: {format: 'rgba8unorm', flipY: true},
      premultiplied: {format: 'rgba8unorm', premultipliedAlpha: true},
      premultipliedBgraFlip: {format: 'bgra8unorm', premultipliedAlpha: true, flipY: true},
      displayP3: {format: 'rgba8unorm', colorSpace: 'display-p3'},
      displayP3Premultiplied: {format: 'rgba8unorm', colorSpace: 'display-p3', premultipliedAlpha: true},
      subRect: {format: 'rgba8unorm', origin: [1, 1], copySize: [2, 1], destinationOrigin: [1, 0]},
      subRectFlip: {format: 'rgba8unorm', origin: {x: 2}, copySize: [2, 2], flipY: true},
    };
    var chain = Promise.resolve();
    Object.keys(pixelCases).forEach(function (name) {
      chain = chain.then(function () {
        var c = pixelCases[name];
        var target = texture(c.format, 4, 2);
        var source = {source: sources.imageData(texels, 4, 2), flipY: !!c.flipY};
        if (c.origin) source.origin = c.origin;
        var destination = {texture: target, premultipliedAlpha: !!c.premultipliedAlpha};
        if (c.colorSpace) destination.colorSpace = c.colorSpace;
        if (c.destinationOrigin) destination.origin = c.destinationOrigin;
        device.pushErrorScope('validation');
        try {
          device.queue.copyExternalImageToTexture(source, destination, c.copySize || [4, 2]);
        } catch (e) {
          result['pixels/' + name] = e.name;
          return device.popErrorScope();
        }
        return device.popErrorScope().then(function (error) {
          if (error) {
            result['pixels/' + name] = error.constructor.name;
            return;
          }
          return readBack(target, 4, 2).then(function (bytes) { result['pixels/' + name] = bytes; });
        });
      });
    });
    // A 2D canvas: opaque red and sky blue over a half-transparent green row, flipped.
    if (sources.canvas2d) {
      chain = chain.then(function () {
        var target = texture('rgba8unorm', 2, 2);
        device.queue.copyExternalImageToTexture({source: sources.canvas2d(), flipY: true}, {texture: target}, [2, 2]);
        return readBack(target, 2, 2).then(function (bytes) { result['canvas/flipY'] = bytes; });
      });
    }
    // A WebGL canvas: a red and a blue pixel under a green row, as drawn and flipped.
    if (sources.canvasWebgl) {
      [false, true].forEach(function (flipY) {
        chain = chain.then(function () {
          var target = texture('rgba8unorm', 2, 2);
          device.queue.copyExternalImageToTexture({source: sources.canvasWebgl(), flipY: flipY}, {texture: target}, [2, 2]);
          return readBack(target, 2, 2).then(function (bytes) { result[flipY ? 'canvas/webglFlipY' : 'canvas/webgl'] = bytes; });
        });
      });
    }
    // Canvases with nothing left to show are copied from as they are (or refused): what comes out.
    if (sources.emptiedCanvases) {
      Object.keys(sources.emptiedCanvases).forEach(function (name) {
        chain = chain.then(function () {
          var target = texture('rgba8unorm', 2, 2);
          var key = 'canvas/emptied/' + name;
          device.pushErrorScope('validation');
          try {
            device.queue.copyExternalImageToTexture({source: sources.emptiedCanvases[name]()}, {texture: target}, [2, 2]);
          } catch (e) {
            result[key] = e.name;
            return device.popErrorScope();
          }
          return device.popErrorScope().then(function (error) {
            if (error) {
              result[key] = error.constructor.name;
              return;
            }
            return readBack(target, 2, 2).then(function (bytes) { result[key] = bytes; });
          });
        });
      });
    }
    var small = function () { return sources.imageData(texels.slice(0, 16), 2, 2); };
    var errorCases = {
      noArguments: function (q, t) { q.copyExternalImageToTexture(); },
      twoArguments: function (q, t) { q.copyExternalImageToTexture({source: small()}, {texture: t}); },
      sourceInfoNumber: function (q, t) { q.copyExternalImageToTexture(5, {texture: t}, [1, 1]); },
      noSource: function (q, t) { q.copyExternalImageToTexture({}, {texture: t}, [1, 1]); },
      notASource: function (q, t) { q.copyExternalImageToTexture({source: sources.notASource()}, {texture: t}, [1, 1]); },
      unresolved: function (q, t) { q.copyExternalImageToTexture({source: sources.unresolved()}, {texture: t}, [1, 1]); },
      closedBitmap: function (q, t) { q.copyExternalImageToTexture({source: sources.closedBitmap()}, {texture: t}, [1, 1]); },
      originTooLong: function (q, t) { q.copyExternalImageToTexture({source: small(), origin: [1, 2, 3]}, {texture: t}, [1, 1]); },
      originOne: function (q, t) { q.copyExternalImageToTexture({source: small(), origin: [1]}, {texture: t}, [1, 1]); },
      originNull: function (q, t) { q.copyExternalImageToTexture({source: small(), origin: null}, {texture: t}, [1, 1]); },
      originNumber: function (q, t) { q.copyExternalImageToTexture({source: small(), origin: 5}, {texture: t}, [1, 1]); },
      badColorSpace: function (q, t) { q.copyExternalImageToTexture({source: small()}, {texture: t, colorSpace: 'srgb-linear'}, [1, 1]); },
      edgeEmpty: function (q, t) { q.copyExternalImageToTexture({source: small(), origin: {x: 2}}, {texture: t}, [0, 2]); },
      pastEdge: function (q, t) { q.copyExternalImageToTexture({source: small(), origin: {x: 2}}, {texture: t}, [1, 2]); },
      depthTwo: function (q, t) { q.copyExternalImageToTexture({source: small()}, {texture: t}, [1, 1, 2]); },
      zeroSize: function (q, t) { q.copyExternalImageToTexture({source: small()}, {texture: t}, [0, 0]); },
      float16Destination: function (q) {
        q.copyExternalImageToTexture({source: small()}, {texture: texture('rgba16float', 4, 4)}, [1, 1]);
      },
      r8Destination: function (q) {
        q.copyExternalImageToTexture({source: small()}, {texture: texture('r8unorm', 4, 4)}, [1, 1]);
      },
      copyDstOnly: function (q) {
        q.copyExternalImageToTexture({source: small()}, {texture: texture('rgba8unorm', 4, 4, GPUTextureUsage.COPY_DST)}, [1, 1]);
      },
      destinationNotTexture: function (q) { q.copyExternalImageToTexture({source: small()}, {texture: {}}, [1, 1]); },
    };
    Object.keys(errorCases).forEach(function (name) {
      chain = chain.then(function () {
        var target = texture('rgba8unorm', 4, 4);
        device.pushErrorScope('validation');
        var thrown = null;
        try {
          errorCases[name](device.queue, target);
        } catch (e) {
          thrown = e.name;
        }
        return device.popErrorScope().then(function (error) {
          result['errors/' + name] = thrown !== null ? thrown : 'ok' + (error ? ':' + error.constructor.name : '');
        });
      });
    });
    return chain.then(function () { return result; });
  });
}
if (typeof module !== 'undefined') module.exports = webgpuExternalImageCases;
