// GPUCanvasContext cases, answered alike by Chromium (record.sh) and the runtime's binding test:
// `makeContext()` gives a new context of an 8 x 8 canvas, `nextFrame()` promises the frame's end.
// Each configure case answers the name of what it threw, or "ok" and the class of the error its
// error scope caught, if any.
// A context whose device was destroyed: the texture taken before (in this frame or the last one)
// still makes views, and the context still gives textures (of a lost device). `nextFrame()`
// promises the end of the frame.
function destroyedDevice(gpu, makeContext, nextFrame) {
  const named = (fn) => {
    try {
      const value = fn();
      return value === undefined ? 'undefined' : value.constructor.name;
    } catch (e) {
      return e.name;
    }
  };
  return gpu.requestAdapter().then((adapter) => adapter.requestDevice()).then((device) => {
    const context = makeContext();
    context.configure({device, format: 'bgra8unorm'});
    const earlier = context.getCurrentTexture();
    return nextFrame().then(() => {
      const texture = context.getCurrentTexture();
      device.destroy();
      return {
        createView: named(() => texture.createView()),
        lastFrameCreateView: named(() => earlier.createView()),
        getCurrentTexture: named(() => context.getCurrentTexture()),
        getConfiguration: named(() => context.getConfiguration()),
      };
    });
  });
}

function webgpuCanvasCases(gpu, makeContext, nextFrame) {
  const result = {};
  return gpu.requestAdapter().then((adapter) => adapter.requestDevice()).then((device) => {
    webgpuCanvasCases.device = device; // for what the caller draws next
    const configureCases = {
      bgra8unorm: {format: 'bgra8unorm'},
      rgba8unorm: {format: 'rgba8unorm'},
      rgba16float: {format: 'rgba16float'},
      rgba8unormStorage: {format: 'rgba8unorm', usage: 0x10 | 0x08},
      extendedToneMapping: {format: 'rgba16float', toneMapping: {mode: 'extended'}},
      premultiplied: {format: 'bgra8unorm', alphaMode: 'premultiplied'},
      nullToneMapping: {format: 'bgra8unorm', toneMapping: null},
      notCanvasFormat: {format: 'r8unorm'},
      bogusFormat: {format: 'bogus'},
      bogusAlphaMode: {format: 'bgra8unorm', alphaMode: 'nope'},
      bogusColorSpace: {format: 'bgra8unorm', colorSpace: 'p3'},
      bogusToneMapping: {format: 'bgra8unorm', toneMapping: {mode: 'loud'}},
      numberToneMapping: {format: 'bgra8unorm', toneMapping: 5},
      noDevice: {format: 'bgra8unorm', device: undefined},
      noFormat: {},
    };
    const names = Object.keys(configureCases);
    let chain = Promise.resolve();
    names.forEach((name) => {
      chain = chain.then(() => {
        const context = makeContext();
        const configuration = Object.assign({device}, configureCases[name]);
        device.pushErrorScope('validation');
        let thrown = null;
        try {
          context.configure(configuration);
        } catch (e) {
          thrown = e.name;
        }
        return device.popErrorScope().then((error) => {
          result['configure/' + name] = thrown !== null ? thrown : 'ok' + (error ? ':' + error.constructor.name : '');
        });
      });
    });
    return chain.then(() => {
      const context = makeContext();
      try {
        context.getCurrentTexture();
        result.unconfiguredTexture = 'ok';
      } catch (e) {
        result.unconfiguredTexture = e.name;
      }
      const described = (c) => c === null ? null : {
        device: c.device === device, format: c.format, usage: c.usage, viewFormats: Array.from(c.viewFormats),
        colorSpace: c.colorSpace, toneMapping: c.toneMapping && c.toneMapping.mode, alphaMode: c.alphaMode,
        keys: Object.keys(c).sort(), fresh: c !== context.getConfiguration(),
      };
      result.configurationBefore = described(context.getConfiguration());
      context.configure({device, format: 'rgba8unorm', alphaMode: 'premultiplied', usage: 0x11,
        toneMapping: {mode: 'extended'}});
      result.configurationGiven = described(context.getConfiguration());
      context.configure({device, format: 'bgra8unorm'});
      result.configurationDefaults = described(context.getConfiguration());
      const first = context.getCurrentTexture();
      result.sameTextureInFrame = first === context.getCurrentTexture();
      result.textureSize = [first.width, first.height, first.format, first.usage];
      result.configureWithoutArgument = (() => { try { context.configure(); return 'ok'; } catch (e) { return e.name; } })();
      context.unconfigure();
      result.configurationAfter = described(context.getConfiguration());
      try {
        context.getCurrentTexture();
        result.unconfiguredAgain = 'ok';
      } catch (e) {
        result.unconfiguredAgain = e.name;
      }
      return destroyedDevice(gpu, makeContext, nextFrame).then((answers) => {
        result.destroyedDevice = answers;
        return result;
      });
    });
  });
}
