// Canvas surfaces: one record per canvas element (its native handle is the element itself), the
// lazy registration with the canvas natives, the 2D raster identity, and the width and height
// attributes that size the backing store. The drawing state of a 2D context lives in script
// (canvas/CanvasContext2d.js); natives see finished geometry per draw.
import '../images/Cursor.js'; // evaluated before this module
import { diagnostics } from '../frame/diagnostics.js';
import { paintState } from '../paint/PaintShared.js';
import { FinalizationRegistryCtor, FinalizationRegistryRegister, Float64ArrayCtor, FunctionCall, ObjectCreate,
  ObjectFreeze, TypeErrorCtor, Uint8ClampedArrayCtor, WeakMapCtor, WeakMapGet, WeakMapSet } from '../frame/intrinsics.js';
import { domException, native } from '../frame/bootstrap.js';
import { createWalker, isConnectedState, stateOf, walkNext } from '../tree/node-state.js';
import { ownerDocumentFor } from '../tree/mutation.js';
import { getAttributeValue } from '../tree/attributes.js';
import { htmlTagIs } from '../forms/tables.js';
import { parseHtmlInteger } from '../forms/reflection.js';
import { resetCanvasContext2d } from './CanvasContext2d.js';
import { markPaintDirty } from '../paint/PaintState.js';
const CanvasPaintWireVersion = 2;
// Captured before guest code runs: a replaced global cannot forge the arrays native code reads.
const CanvasWireArray = Float64ArrayCtor;
const canvasNativeOf = (name) => (typeof native[name] === 'function' ? native[name] : undefined);
const canvasRegisterNative = canvasNativeOf('canvasRegister');
const canvasReleaseNative = canvasNativeOf('canvasRelease');
const canvasResizedNative = canvasNativeOf('canvasResized');
const canvasContextNative = canvasNativeOf('canvasContext');
const canvasWebGlAvailableNative = canvasNativeOf('canvasWebGlAvailable');
const canvasWebGlContextNative = canvasNativeOf('canvasWebGlContext');
const canvasClaimWebGpuNative = canvasNativeOf('canvasClaimWebGpu');
const canvasClaimWebGlNative = canvasNativeOf('canvasClaimWebGl');
const canvasRasterAcquireNative = canvasNativeOf('canvasRasterAcquire');
const canvasRasterResizeNative = canvasNativeOf('canvasRasterResize');
const canvasRasterFillNative = canvasNativeOf('canvasRasterFill');
const canvasRasterClearNative = canvasNativeOf('canvasRasterClear');
const canvasRasterClearBoundsNative = canvasNativeOf('canvasRasterClearBounds');
const canvasRasterStrokeNative = canvasNativeOf('canvasRasterStroke');
const canvasRasterDrawNative = canvasNativeOf('canvasRasterDraw');
const canvasRasterDrawImageNative = canvasNativeOf('canvasRasterDrawImage');
const canvasRasterPutNative = canvasNativeOf('canvasRasterPut');
const canvasRasterGetNative = canvasNativeOf('canvasRasterGet');
const canvasRasterFillPathNative = canvasNativeOf('canvasRasterFillPath');
const canvasRasterStrokePathNative = canvasNativeOf('canvasRasterStrokePath');
const canvasRasterDrawScaledNative = canvasNativeOf('canvasRasterDrawScaled');
const canvasRasterDrawImageScaledNative = canvasNativeOf('canvasRasterDrawImageScaled');
const canvasRasterTextNative = canvasNativeOf('canvasRasterText');
const canvasMeasureTextNative = canvasNativeOf('canvasMeasureText');
const canvasRasterFilterNative = canvasNativeOf('canvasRasterFilter');
const canvasRasterEncodePngNative = canvasNativeOf('canvasRasterEncodePng');
const canvasRasterDataUrlNative = canvasNativeOf('canvasRasterDataUrl');
const canvasRasterBitmapNative = canvasNativeOf('canvasRasterBitmap');
const canvasSerializeTransientNative = canvasNativeOf('canvasSerializeTransient');

// element state -> surface record
const canvasState = new WeakMapCtor();
const canvasAssociateOwnerNative = canvasNativeOf('canvasAssociateOwner');
// A 2D canvas registers a handle of its own (the native record roots its handle): when the game
// drops the element, the registry gives its raster back.
const canvasFinalization = new FinalizationRegistryCtor((cell) => {
  if (cell.identity === 0 || canvasReleaseNative === undefined) return;
  const identity = cell.identity;
  cell.identity = 0;
  try { FunctionCall(canvasReleaseNative, native, identity, cell.handle); } catch (error) { /* the realm is closing */ }
});
// Surfaces whose raster was given back while out of the document, with their pixels kept in script.

function canvasSurfaceFor(state) {
  let surface = WeakMapGet(canvasState, state);
  if (surface === undefined) {
    surface = {
      __proto__: null, state, owner: state.node, offscreen: false, width: 0, height: 0, handle: state.node, identity: 0,
      acquired: false, cpuReason: 0,
      contextKind: null, context: null, foreignContext: null, webGlEntered: false, keptPixels: null, cell: null,
      opaque: false,
    };
    WeakMapSet(canvasState, state, surface);
    diagnostics.canvasRastersConstructed++;
  }
  return surface;
}
function requireCanvas(element) {
  const state = element !== null && typeof element === 'object' ? stateOf(element) : undefined;
  if (!htmlTagIs(state, 'canvas')) throw new TypeErrorCtor('Illegal invocation');
  return canvasSurfaceFor(state);
}
// The extent of a canvas's backing store: an OffscreenCanvas, or an element that handed its control
// to one, is sized by the OffscreenCanvas; any other element by its attributes.
function canvasDimensionOf(surface, name) {
  if (surface.offscreen || surface.transferred === true) return surface[name];
  return canvasAttributeDimensionOf(surface, name);
}
// The width or height attribute as the element reflects it (an unsigned long with a default).
function canvasAttributeDimensionOf(surface, name) {
  const fallback = name === 'width' ? 300 : 150;
  const value = getAttributeValue(surface.state, name);
  if (value === null) return fallback;
  const parsed = parseHtmlInteger(value, false);
  if (parsed === null || parsed < 0 || parsed > 2147483647) return fallback;
  return parsed;
}
function canvasWidthOf(surface) { return canvasDimensionOf(surface, 'width'); }
function canvasHeightOf(surface) { return canvasDimensionOf(surface, 'height'); }

// The registered identity of a canvas, registering it on first need.
function canvasIdentityFor(surface) {
  if (surface.identity === 0) {
    if (canvasRegisterNative === undefined) throw domException('NotSupportedError', 'Canvas is not available in this realm.');
    surface.identity = FunctionCall(canvasRegisterNative, native, surface.handle);
    if (surface.cell !== null) surface.cell.identity = surface.identity;
  }
  return surface.identity;
}
// Before a canvas first registers for a 2D context: its own handle, associated with the element.
function canvasTakeOwnHandle(surface) {
  if (surface.identity !== 0 || surface.cell !== null) return;
  if (!surface.offscreen) surface.handle = ObjectFreeze(ObjectCreate(null));
  surface.cell = { __proto__: null, handle: surface.handle, identity: 0 };
  FinalizationRegistryRegister(canvasFinalization, surface.owner, surface.cell);
  canvasIdentityFor(surface);
  if (canvasAssociateOwnerNative !== undefined) FunctionCall(canvasAssociateOwnerNative, native, surface.owner, surface.handle);
}
// The identity of a canvas's live CPU raster, acquiring it (and giving back pixels kept while the
// canvas was out of the document).
function canvasRasterIdentityFor(surface) {
  if (surface.acquired && surface.identity !== 0) return surface.identity;
  const identity = canvasIdentityFor(surface);
  const width = canvasWidthOf(surface);
  const height = canvasHeightOf(surface);
  const acquired = FunctionCall(canvasRasterAcquireNative, native, identity, surface.handle, width, height, surface.cpuReason);
  if (acquired !== true) throw domException('InvalidStateError', 'Canvas no longer accepts a 2D backing store');
  surface.acquired = true;
  const kept = surface.keptPixels;
  if (kept !== null) {
    surface.keptPixels = null;
    paintState.canvasSurfacesReleased--;
    if (kept.width === width && kept.height === height) {
      FunctionCall(canvasRasterPutNative, native, identity, kept.data, width, height, 0, 0);
    } else {
      canvasFillOpaque(surface);
    }
  } else {
    canvasFillOpaque(surface);
  }
  markPaintDirty();
  return identity;
}
// A context made with { alpha: false } keeps an opaque backing store: it starts, and is cleared,
// to opaque black.
function canvasFillOpaque(surface) {
  if (!surface.opaque || surface.identity === 0) return;
  const width = canvasWidthOf(surface);
  const height = canvasHeightOf(surface);
  if (width > 0 && height > 0) FunctionCall(canvasRasterFillNative, native, surface.identity, 0, 0, width, height, 0xff000000);
}
// A width or height assignment: the backing store is reallocated at the new extent (transparent
// black) and the context's drawing state goes back to its defaults.
function canvasDimensionChanged(canvas) {
  const state = canvas !== null && typeof canvas === 'object' ? stateOf(canvas) : undefined;
  const surface = state === undefined ? undefined : WeakMapGet(canvasState, state);
  if (surface !== undefined) canvasSurfaceResized(surface);
}
function canvasSurfaceResized(surface) {
  if (surface.keptPixels !== null) {
    surface.keptPixels = null;
    paintState.canvasSurfacesReleased--;
  }
  if (surface.contextKind === '2d') {
    resetCanvasContext2d(surface.context);
    if (surface.identity !== 0 && surface.acquired) {
      FunctionCall(canvasRasterResizeNative, native, surface.identity, canvasWidthOf(surface), canvasHeightOf(surface));
      canvasFillOpaque(surface);
    }
    markPaintDirty();
  }
  if (!surface.offscreen && surface.identity !== 0 && canvasResizedNative !== undefined && isConnectedState(surface.state) &&
      ownerDocumentFor(surface.state).rendering === true) {
    FunctionCall(canvasResizedNative, native, surface.state.node);
  }
}
function canvasAttributeChanged(state, name) {
  if (WeakMapGet(canvasState, state) === undefined) return;
  canvasDimensionChanged(state.node);
}
// Gives a canvas's native raster back; its pixels stay in script so the canvas shows them again
// when it returns to the document.
function releaseCanvasSurface(surface) {
  if (surface.identity === 0 || canvasReleaseNative === undefined) return;
  let kept = null;
  if (surface.contextKind === '2d' && surface.acquired) {
    const width = canvasWidthOf(surface);
    const height = canvasHeightOf(surface);
    if (width > 0 && height > 0 && width * height <= 16777216) {
      const data = new Uint8ClampedArrayCtor(width * height * 4);
      try {
        FunctionCall(canvasRasterGetNative, native, surface.identity, data, width, height, 0, 0);
        kept = { __proto__: null, data, width, height };
      } catch (error) { /* a raster that cannot be read is given back empty */ }
    }
  }
  const reason = FunctionCall(canvasReleaseNative, native, surface.identity, surface.handle);
  if (typeof reason === 'number' && reason !== 0) surface.cpuReason = reason;
  surface.identity = 0;
  if (surface.cell !== null) surface.cell.identity = 0;
  surface.acquired = false;
  if (kept !== null) {
    surface.keptPixels = kept;
    paintState.canvasSurfacesReleased++;
  }
}
// A subtree leaving the document: its 2D canvases give their native rasters back (unless preserved).
function releaseCanvasRastersInSubtree(node, preserveCanvas) {
  if (preserveCanvas || paintState.canvasContextsCreated === 0) return;
  const root = stateOf(node);
  if (root === undefined) return;
  const walker = createWalker(root);
  for (let state = root; state !== undefined; state = walkNext(walker)) {
    if (!htmlTagIs(state, 'canvas')) continue;
    const surface = WeakMapGet(canvasState, state);
    if (surface !== undefined && surface.contextKind === '2d') releaseCanvasSurface(surface);
  }
}
// A subtree entering the document: canvases whose rasters were given back take them again.
function reacquireCanvasRastersInSubtree(node) {
  if (paintState.canvasSurfacesReleased === 0) return;
  const root = stateOf(node);
  if (root === undefined) return;
  const walker = createWalker(root);
  for (let state = root; state !== undefined; state = walkNext(walker)) {
    if (!htmlTagIs(state, 'canvas')) continue;
    const surface = WeakMapGet(canvasState, state);
    if (surface === undefined || surface.keptPixels === null) continue;
    try { canvasRasterIdentityFor(surface); } catch (error) { /* the next draw reports it */ }
  }
}
// Paint's view of a canvas: the raster identity of a 2D canvas with a live raster of some area,
// 0 for a canvas without a 2D context, -1 for a 2D canvas with nothing to show.
function canvasPaintIdentity(state) {
  const surface = WeakMapGet(canvasState, state);
  if (surface === undefined || surface.contextKind !== '2d') return 0;
  if (!surface.acquired || surface.identity === 0) return -1;
  return canvasWidthOf(surface) > 0 && canvasHeightOf(surface) > 0 ? surface.identity : -1;
}
// The identity under which a WebGL or WebGPU canvas presents its frames; 0 for any other canvas.
function canvasPresentationIdentity(state) {
  const surface = WeakMapGet(canvasState, state);
  if (surface === undefined || surface.contextKind === null || surface.contextKind === '2d') return 0;
  return surface.identity;
}
// The hook member `canvasSourceHandle(source)`: the native handle of a canvas element.
function canvasSourceHandle(source) {
  const state = source !== null && typeof source === 'object' ? stateOf(source) : undefined;
  if (state === undefined) return null;
  const surface = WeakMapGet(canvasState, state);
  return surface === undefined ? null : surface.handle;
}

export { CanvasPaintWireVersion, CanvasWireArray, canvasContextNative, canvasWebGlAvailableNative,
  canvasWebGlContextNative, canvasClaimWebGpuNative, canvasClaimWebGlNative, canvasRasterAcquireNative,
  canvasRasterFillNative, canvasRasterClearNative, canvasRasterClearBoundsNative, canvasRasterStrokeNative,
  canvasRasterDrawNative, canvasRasterDrawImageNative, canvasRasterPutNative, canvasRasterGetNative,
  canvasRasterFillPathNative, canvasRasterStrokePathNative, canvasRasterDrawScaledNative,
  canvasRasterDrawImageScaledNative, canvasRasterTextNative, canvasMeasureTextNative, canvasRasterFilterNative,
  canvasRasterEncodePngNative, canvasRasterDataUrlNative, canvasRasterBitmapNative, canvasSerializeTransientNative,
  canvasSurfaceFor, requireCanvas, canvasAttributeDimensionOf, canvasWidthOf, canvasHeightOf, canvasIdentityFor,
  canvasTakeOwnHandle, canvasRasterIdentityFor, canvasFillOpaque, canvasSurfaceResized, canvasAttributeChanged,
  releaseCanvasRastersInSubtree, reacquireCanvasRastersInSubtree, canvasPaintIdentity, canvasPresentationIdentity,
  canvasSourceHandle };
