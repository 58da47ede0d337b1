// HTMLCanvasElement: width and height reflect their attributes (300 x 150 by default; a change
// resets the backing store and the 2D state), getContext claims the canvas for one kind of
// context, and toDataURL / toBlob serialise its pixels.
import './CanvasText.js'; // evaluated before this module
import { paintState } from '../paint/PaintShared.js';
import { diagnostics } from '../frame/diagnostics.js';
import { FunctionCall, MapGet, MathTrunc, NumberCtor, NumberIsFinite, ObjectCreate, ObjectFreeze, PromiseCtor,
  ReflectOwnKeys, SymbolToStringTag, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, asciiLower, defineProperty,
  reflectDefine, reflectDescriptor, webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, native, setTimeoutInternal } from '../frame/bootstrap.js';
import { stateOf } from '../tree/node-state.js';
import { setAttributeValue } from '../tree/attributes.js';
import { htmlInterfaces } from '../interfaces/html-elements.js';
import { installInterface } from '../window/globals.js';
import { htmlTagIs } from '../forms/tables.js';
import { canvasAttributeDimensionOf, canvasClaimWebGlNative, canvasClaimWebGpuNative, canvasContextNative,
  canvasFillOpaque, canvasHeightOf, canvasIdentityFor, canvasRasterAcquireNative, canvasRasterBitmapNative,
  canvasRasterDataUrlNative, canvasRasterEncodePngNative, canvasRasterIdentityFor, canvasSerializeTransientNative,
  canvasSurfaceFor, canvasSurfaceResized, canvasTakeOwnHandle, canvasWebGlAvailableNative, canvasWebGlContextNative,
  canvasWidthOf, requireCanvas } from './CanvasSurfaces.js';
import { canvasInstallMethods } from './CanvasPath.js';
import { CanvasRenderingContext2DInterface, createCanvasContext2d } from './CanvasContext2d.js';
import { markPaintDirty } from '../paint/PaintState.js';
function canvasEncodingOf(type, quality) {
  const lowered = type === undefined ? 'image/png' : asciiLower(webIdlDomString(type));
  const mime = lowered === 'image/jpeg' || lowered === 'image/webp' ? lowered : 'image/png';
  const q = typeof quality === 'number' && quality >= 0 && quality <= 1 ? quality : mime === 'image/webp' ? 0.8 : 0.92;
  return { __proto__: null, mime, quality: q };
}
function canvasContextSettings(options) {
  const settings = { __proto__: null, alpha: true, willReadFrequently: false };
  if (options !== null && options !== undefined && typeof options === 'object') {
    if (options.alpha !== undefined) settings.alpha = !!options.alpha;
    if (options.willReadFrequently !== undefined) settings.willReadFrequently = !!options.willReadFrequently;
  }
  return settings;
}
function canvasGetContext2d(surface, options) {
  if (surface.contextKind !== null && surface.contextKind !== '2d') return null;
  if (surface.contextKind === null) {
    const settings = canvasContextSettings(options);
    if (settings.willReadFrequently) surface.cpuReason = 2;
    canvasTakeOwnHandle(surface);
    const identity = canvasIdentityFor(surface);
    const acquired = FunctionCall(canvasRasterAcquireNative, native, identity, surface.handle, canvasWidthOf(surface),
      canvasHeightOf(surface), surface.cpuReason);
    if (acquired !== true) return null;
    surface.acquired = true;
    surface.opaque = !settings.alpha;
    canvasFillOpaque(surface);
    surface.contextKind = '2d';
    surface.context = createCanvasContext2d(surface, settings);
    paintState.canvasContextsCreated++;
    markPaintDirty();
    return surface.context;
  }
  // Every later request acquires again (at the current extent this keeps the pixels).
  try {
    canvasRasterIdentityFor(surface);
    if (surface.identity !== 0) {
      const acquired = FunctionCall(canvasRasterAcquireNative, native, surface.identity, surface.handle, canvasWidthOf(surface),
        canvasHeightOf(surface), surface.cpuReason);
      if (acquired !== true) return null;
    }
  } catch (error) {
    if (error !== null && typeof error === 'object' && error.name === 'InvalidStateError') return null;
    throw error;
  }
  return surface.context;
}
function canvasGetWebGpuContext(surface) {
  if (surface.contextKind === 'webgpu') return surface.foreignContext;
  if (surface.contextKind !== null) return null;
  if (canvasClaimWebGpuNative === undefined || canvasContextNative === undefined) return null;
  const identity = canvasIdentityFor(surface);
  if (FunctionCall(canvasClaimWebGpuNative, native, identity, surface.handle, false) !== true) return null;
  const context = FunctionCall(canvasContextNative, native, surface.handle);
  if (context === null || context === undefined) return null;
  if (FunctionCall(canvasClaimWebGpuNative, native, identity, surface.handle, true) !== true) return null;
  surface.contextKind = 'webgpu';
  surface.foreignContext = context;
  // A canvas painted before it had a context is shown by its frames only once painted again.
  markPaintDirty();
  return context;
}
function canvasGetWebGlContext(surface, kind, options) {
  if (surface.contextKind === kind) return surface.foreignContext;
  if (surface.contextKind !== null || surface.webGlEntered) return null;
  if (canvasWebGlAvailableNative === undefined || canvasWebGlContextNative === undefined || canvasClaimWebGlNative === undefined) return null;
  if (FunctionCall(canvasWebGlAvailableNative, native) !== true) return null;
  // A handle of its own, so the native record does not keep the element: a dropped canvas is
  // collected with its context.
  canvasTakeOwnHandle(surface);
  const identity = canvasIdentityFor(surface);
  if (FunctionCall(canvasClaimWebGlNative, native, identity, surface.handle, false) !== true) return null;
  let context;
  surface.webGlEntered = true;
  try {
    context = FunctionCall(canvasWebGlContextNative, native, surface.owner,
      options !== null && typeof options === 'object' ? options : {});
  } finally {
    surface.webGlEntered = false;
  }
  if (context === null || context === undefined) return null;
  if (FunctionCall(canvasClaimWebGlNative, native, identity, surface.handle, true) !== true) return null;
  surface.contextKind = kind;
  surface.foreignContext = context;
  markPaintDirty();
  return context;
}
{
  const canvasInterface = MapGet(htmlInterfaces, 'HTMLCanvasElement');
  const proto = canvasInterface.prototype;
  const dimension = (name) => ({
    get: { [name]() { return canvasAttributeDimensionOf(requireCanvas(this), name); } }[name],
    set: { [name](value) {
      const surface = requireCanvas(this);
      if (surface.transferred === true) {
        throw domException('InvalidStateError', 'Cannot resize canvas after call to transferControlToOffscreen().');
      }
      let number = webIdlUnsignedLong(value);
      if (number > 2147483647) number = name === 'width' ? 300 : 150;
      setAttributeValue(surface.state, name, '' + number);
    } }[name],
    enumerable: true, configurable: true,
  });
  defineProperty(proto, 'width', dimension('width'));
  defineProperty(proto, 'height', dimension('height'));
  canvasInstallMethods(proto, {
    getContext(contextId, options = undefined) {
      const surface = requireCanvas(this);
      if (arguments.length < 1) {
        throw new TypeErrorCtor("Failed to execute 'getContext' on 'HTMLCanvasElement': 1 argument required, but only 0 present.");
      }
      const kind = webIdlDomString(contextId);
      if (surface.transferred === true) {
        throw domException('InvalidStateError',
          "Failed to execute 'getContext' on 'HTMLCanvasElement': Cannot get context from a canvas that has transferred its control to offscreen.");
      }
      if (kind === '2d') return canvasGetContext2d(surface, options);
      if (kind === 'webgpu') return canvasGetWebGpuContext(surface);
      if (kind === 'webgl2') return canvasGetWebGlContext(surface, 'webgl2', options);
      if (kind === 'webgl' || kind === 'experimental-webgl') return canvasGetWebGlContext(surface, 'webgl', options);
      return null;
    },
    toDataURL(type = undefined, quality = undefined) {
      const surface = requireCanvas(this);
      const width = canvasWidthOf(surface);
      const height = canvasHeightOf(surface);
      if (width === 0 || height === 0) return 'data:,';
      const encoding = surface.contextKind === 'webgl' || surface.contextKind === 'webgl2'
        ? canvasEncodingOf(undefined, undefined) : canvasEncodingOf(type, quality);
      if (surface.identity === 0 && surface.contextKind === null) {
        return FunctionCall(canvasSerializeTransientNative, native, width, height, encoding.mime, encoding.quality);
      }
      const identity = surface.contextKind === '2d' ? canvasRasterIdentityFor(surface) : canvasIdentityFor(surface);
      const url = FunctionCall(canvasRasterDataUrlNative, native, identity, surface.handle, width, height, encoding.mime,
        encoding.quality);
      if (url === null) throw domException('InvalidStateError', 'A WebGPU canvas has no CPU backing store to serialize.');
      return url;
    },
    toBlob(callback, type = undefined, quality = undefined) {
      const surface = requireCanvas(this);
      if (typeof callback !== 'function') {
        throw new TypeErrorCtor("Failed to execute 'toBlob' on 'HTMLCanvasElement': parameter 1 is not of type 'Function'.");
      }
      const deliver = (blob) => { setTimeoutInternal(() => { FunctionCall(callback, undefined, blob); }, 0); };
      const width = canvasWidthOf(surface);
      const height = canvasHeightOf(surface);
      const encoding = surface.contextKind === 'webgl' || surface.contextKind === 'webgl2'
        ? canvasEncodingOf(undefined, undefined) : canvasEncodingOf(type, quality);
      if (width === 0 || height === 0 || canvasRasterEncodePngNative === undefined) { deliver(null); return; }
      let pending;
      try {
        const identity = surface.contextKind === '2d' ? canvasRasterIdentityFor(surface) : surface.identity;
        pending = FunctionCall(canvasRasterEncodePngNative, native, identity, surface.handle, width, height, encoding.mime,
          encoding.quality);
      } catch (error) {
        deliver(null);
        return;
      }
      const BlobCtor = globalThis.Blob;
      FunctionCall(PromiseCtor.prototype.then, pending, (buffer) => {
        let blob = null;
        try { blob = new BlobCtor([buffer], { type: encoding.mime }); } catch (error) { blob = null; }
        FunctionCall(callback, undefined, blob);
      }, () => { FunctionCall(callback, undefined, null); });
    },
  });
}
// The surface of a canvas element or OffscreenCanvas, or null for any other value.
function canvasSurfaceOfSource(value) {
  if (value === null || typeof value !== 'object') return null;
  const offscreen = WeakMapGet(offscreenCanvasSurfaces, value);
  if (offscreen !== undefined) return offscreen;
  const state = stateOf(value);
  return htmlTagIs(state, 'canvas') ? canvasSurfaceFor(state) : null;
}
// A bitmap holding a copy of the canvas's pixels: {bitmap, width, height}.
function canvasBitmapPixels(surface, prototype) {
  const width = canvasWidthOf(surface);
  const height = canvasHeightOf(surface);
  if (width === 0 || height === 0) {
    throw domException('InvalidStateError', 'The image argument is a canvas element with a width or height of 0.');
  }
  const identity = surface.contextKind === '2d' ? canvasRasterIdentityFor(surface) : surface.identity;
  return FunctionCall(canvasRasterBitmapNative, native, identity, surface.handle, width, height, prototype);
}

// OffscreenCanvas: a canvas surface without an element, for 2D drawing off the document. Its
// native handle is a frozen object of its own from the start.
const offscreenCanvasSurfaces = new WeakMapCtor();
function requireOffscreenCanvas(value) {
  const surface = value !== null && typeof value === 'object' ? WeakMapGet(offscreenCanvasSurfaces, value) : undefined;
  if (surface === undefined) throw illegalInvocation('OffscreenCanvas');
  return surface;
}
function offscreenCanvasExtent(value, prefix) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) throw new TypeErrorCtor(prefix + "Value is not of type 'unsigned long long'.");
  const truncated = MathTrunc(number);
  if (truncated < 0 || truncated > 9007199254740991) {
    throw new TypeErrorCtor(prefix + "Value is outside the 'unsigned long long' value range.");
  }
  return truncated;
}
class OffscreenCanvasInterface {
  constructor(width, height) {
    const prefix = "Failed to construct 'OffscreenCanvas': ";
    if (arguments.length < 2) {
      throw new TypeErrorCtor(prefix + '2 arguments required, but only ' + arguments.length + ' present.');
    }
    const w = offscreenCanvasExtent(width, prefix);
    const h = offscreenCanvasExtent(height, prefix);
    WeakMapSet(offscreenCanvasSurfaces, this, {
      __proto__: null, state: null, owner: this, offscreen: true, width: w, height: h,
      handle: ObjectFreeze(ObjectCreate(null)), identity: 0, acquired: false, cpuReason: 0, contextKind: null,
      context: null, foreignContext: null, webGlEntered: false, keptPixels: null, cell: null, opaque: false,
    });
    diagnostics.canvasRastersConstructed++;
  }
}
class OffscreenCanvasRenderingContext2DInterface {
  constructor() {
    throw illegalConstructor();
  }
}
{
  const proto = OffscreenCanvasInterface.prototype;
  const dimension = (name) => ({
    get: { [name]() { return requireOffscreenCanvas(this)[name]; } }[name],
    set: { [name](value) {
      const surface = requireOffscreenCanvas(this);
      surface[name] = offscreenCanvasExtent(value, "Failed to set the '" + name + "' property on 'OffscreenCanvas': ");
      canvasSurfaceResized(surface);
    } }[name],
    enumerable: true, configurable: true,
  });
  defineProperty(proto, 'width', dimension('width'));
  defineProperty(proto, 'height', dimension('height'));
  const kinds = { __proto__: null, '2d': 1, webgl: 1, webgl2: 1, webgpu: 1, bitmaprenderer: 1 };
  canvasInstallMethods(proto, {
    getContext(contextId, options = undefined) {
      const surface = requireOffscreenCanvas(this);
      if (arguments.length < 1) {
        throw new TypeErrorCtor("Failed to execute 'getContext' on 'OffscreenCanvas': 1 argument required, but only 0 present.");
      }
      const kind = webIdlDomString(contextId);
      if (kinds[kind] === undefined) {
        throw new TypeErrorCtor("Failed to execute 'getContext' on 'OffscreenCanvas': The provided value '" + kind +
          "' is not a valid enum value of type OffscreenRenderingContextType.");
      }
      // Only 2D drawing runs off the document here.
      return kind === '2d' ? canvasGetContext2d(surface, options) : null;
    },
    convertToBlob(options = undefined) {
      let surface;
      try {
        surface = requireOffscreenCanvas(this);
      } catch (error) {
        return new PromiseCtor((resolve, reject) => { reject(error); });
      }
      return new PromiseCtor((resolve, reject) => {
        if (surface.width === 0 || surface.height === 0) {
          reject(domException('IndexSizeError', 'The canvas has no area.'));
          return;
        }
        const encodingError = (error) => domException('EncodingError',
          error !== null && typeof error === 'object' && typeof error.message === 'string' ? error.message : 'Encoding failed.');
        let pending;
        try {
          const identity = surface.contextKind === '2d' ? canvasRasterIdentityFor(surface) : surface.identity;
          pending = FunctionCall(canvasRasterEncodePngNative, native, identity, surface.handle, surface.width, surface.height);
        } catch (error) {
          reject(encodingError(error));
          return;
        }
        const BlobCtor = globalThis.Blob;
        FunctionCall(PromiseCtor.prototype.then, pending, (buffer) => {
          try { resolve(new BlobCtor([buffer], { type: 'image/png' })); } catch (error) { reject(encodingError(error)); }
        }, (error) => { reject(encodingError(error)); });
      });
    },
  });
  installInterface('OffscreenCanvas', OffscreenCanvasInterface);
  const contextProto = OffscreenCanvasRenderingContext2DInterface.prototype;
  const source = CanvasRenderingContext2DInterface.prototype;
  const names = ReflectOwnKeys(source);
  for (let i = 0; i < names.length; i++) {
    const key = names[i];
    if (key === 'constructor' || key === SymbolToStringTag) continue;
    reflectDefine(contextProto, key, reflectDescriptor(source, key));
  }
  installInterface('OffscreenCanvasRenderingContext2D', OffscreenCanvasRenderingContext2DInterface);
}

export { canvasSurfaceOfSource, canvasBitmapPixels, offscreenCanvasSurfaces, requireOffscreenCanvas,
  OffscreenCanvasInterface, OffscreenCanvasRenderingContext2DInterface };
