// ImageData, image sources of drawImage and createPattern (image elements, canvases, image
// bitmaps), and drawImage itself: a plain unscaled copy when the state allows, else an image paint
// record of wire version 2.
import './CanvasContext2d.js'; // evaluated before this module
import { FunctionCall, NumberCtor, ObjectSetPrototypeOf, TypeErrorCtor, WeakMapGet } from '../frame/intrinsics.js';
import { domException, illegalInvocation, native, registerSerialisable } from '../frame/bootstrap.js';
import { stateOf } from '../tree/node-state.js';
import { MathFloor } from '../core/Intrinsics.js';
import { installInterface } from '../window/globals.js';
import { htmlTagIs } from '../forms/tables.js';
import { defineGetter } from '../window/viewport.js';
import { imageStates } from '../images/HTMLImageElement.js';
import { ImageBitmapInterface, adoptImageBitmap, imageBitmapStates } from '../images/ImageBitmap.js';
import { CanvasPaintWireVersion, canvasHeightOf, canvasRasterDrawImageNative, canvasRasterDrawImageScaledNative,
  canvasRasterDrawNative, canvasRasterDrawScaledNative, canvasRasterIdentityFor, canvasSurfaceFor, canvasWidthOf } from './CanvasSurfaces.js';
import { canvasFinite, canvasMapX, canvasMapY, canvasPaintScratch, canvasScratchWire, canvasTransformInvertible } from './CanvasPath.js';
import { canvasCompositeCode, canvasFiltered, canvasHasClip, canvasShadowActive, canvasSmoothingQualities,
  canvasSyncFilter, canvasTranslationOnly } from './CanvasContext2d.js';
import { canvasBitmapPixels, offscreenCanvasSurfaces } from './CanvasElement.js';
import { defineImageData } from './ImageData.js';
const CanvasImageX = 0;
const CanvasImageY = 1;
const CanvasImageWidth = 2;
const CanvasImageHeight = 3;
const CanvasImageSmoothing = 4;
const CanvasImageAlpha = 5;
const CanvasImageComposite = 6;
const CanvasImageQuality = 7;
const CanvasImageMatrixA = 8;
const CanvasImageShadowColor = 14;
const CanvasImageShadowBlur = 15;
const CanvasImageShadowOffsetX = 16;
const CanvasImageShadowOffsetY = 17;
const CanvasImagePrimaryFast = 18;
const CanvasImageVersion = 19;
const CanvasImageSourceX = 20;
const CanvasImageArity = 20;
const CanvasImageSourceArity = 24;
const { imageDataStates, createImageDataObject } = defineImageData({
  domException, illegalInvocation, registerSerialisable, installInterface, defineGetter });

class CanvasImageSourceRecord {
  constructor(kind, object, surface, identity, width, height) {
    this.kind = kind;
    this.object = object;
    this.surface = surface;
    this.identity = identity;
    this.width = width;
    this.height = height;
  }
}
ObjectSetPrototypeOf(CanvasImageSourceRecord.prototype, null);
// An error's opening, built only when there is one: made up front, it was an allocation of every draw.
function canvasImageSourcePrefix(method) {
  return "Failed to execute '" + method + "' on 'CanvasRenderingContext2D': ";
}
// An image source's kind, natural size and what the natives need to name it; null when it has
// nothing to draw yet. Throws for values that are no image source and for unusable ones.
function canvasImageSource(image, method) {
  if (image !== null && typeof image === 'object') {
    const bitmap = WeakMapGet(imageBitmapStates, image);
    if (bitmap !== undefined) {
      if (bitmap.closed) throw domException('InvalidStateError', canvasImageSourcePrefix(method) + 'The image source is detached.');
      return new CanvasImageSourceRecord('bitmap', image, null, 0, bitmap.width, bitmap.height);
    }
    const state = stateOf(image);
    if (htmlTagIs(state, 'img')) {
      const record = WeakMapGet(imageStates, state);
      if (record === undefined || record.request === 'unavailable' || record.request === 'loading' || record.needsLoad) return null;
      if (record.request === 'broken') {
        throw domException('InvalidStateError', canvasImageSourcePrefix(method) + "The HTMLImageElement provided is in the 'broken' state.");
      }
      if (record.identity === 0 || record.naturalWidth === 0 || record.naturalHeight === 0) return null;
      return new CanvasImageSourceRecord('image', image, null, record.identity, record.naturalWidth, record.naturalHeight);
    }
    const offscreen = WeakMapGet(offscreenCanvasSurfaces, image);
    if (offscreen !== undefined || htmlTagIs(state, 'canvas')) {
      const surface = offscreen !== undefined ? offscreen : canvasSurfaceFor(state);
      const width = canvasWidthOf(surface);
      const height = canvasHeightOf(surface);
      if (width === 0 || height === 0) {
        throw domException('InvalidStateError', canvasImageSourcePrefix(method) + 'The image argument is a canvas element with a width or height of 0.');
      }
      return new CanvasImageSourceRecord('canvas', image, surface, 0, width, height);
    }
  }
  throw new TypeErrorCtor(canvasImageSourcePrefix(method) + "The provided value is not of type '(CSSImageValue or HTMLCanvasElement or HTMLImageElement or " +
    "HTMLVideoElement or ImageBitmap or OffscreenCanvas or SVGImageElement or VideoFrame)'.");
}

// a1 to a8: the arguments after the image, as given (those past count unused).
function canvasDrawImage(record, image, count, a1, a2, a3, a4, a5, a6, a7, a8) {
  if (count !== 3 && count !== 5 && count !== 9) {
    throw new TypeErrorCtor("Failed to execute 'drawImage' on 'CanvasRenderingContext2D': Valid arities are: [3, 5, 9], but " +
      count + ' arguments provided.');
  }
  const source = canvasImageSource(image, 'drawImage');
  let sx = 0, sy = 0, sw = 0, sh = 0, dx, dy, dw = 0, dh = 0;
  // Arguments convert in order before anything is drawn, also when the source has nothing yet.
  if (count === 9) {
    sx = NumberCtor(a1); sy = NumberCtor(a2); sw = NumberCtor(a3); sh = NumberCtor(a4);
    dx = NumberCtor(a5); dy = NumberCtor(a6); dw = NumberCtor(a7); dh = NumberCtor(a8);
  } else {
    dx = NumberCtor(a1); dy = NumberCtor(a2);
    if (count === 5) { dw = NumberCtor(a3); dh = NumberCtor(a4); }
  }
  if (source === null) return;
  if (source.kind === 'canvas' && (source.surface.contextKind === 'webgl' || source.surface.contextKind === 'webgl2')) {
    // A WebGL canvas is drawn as what it shows: a bitmap of it, closed after the draw.
    const bitmap = adoptImageBitmap(canvasBitmapPixels(source.surface, ImageBitmapInterface.prototype));
    try {
      if (count === 9) canvasDrawImage(record, bitmap, count, sx, sy, sw, sh, dx, dy, dw, dh);
      else canvasDrawImage(record, bitmap, count, dx, dy, dw, dh);
    } finally {
      FunctionCall(ImageBitmapInterface.prototype.close, bitmap);
    }
    return;
  }
  if (count !== 9) {
    sw = source.width;
    sh = source.height;
    if (count === 3) { dw = source.width; dh = source.height; }
  }
  if (!canvasFinite(sx, sy, sw, sh, dx, dy, dw, dh)) return;
  // Negative extents move their origins.
  if (sw < 0) { sx += sw; sw = -sw; }
  if (sh < 0) { sy += sh; sh = -sh; }
  if (dw < 0) { dx += dw; dw = -dw; }
  if (dh < 0) { dy += dh; dh = -dh; }
  if (sw === 0 || sh === 0 || dw === 0 || dh === 0) return;
  // The source rectangle is clipped to the image, the destination by the same fractions.
  const scaleX = dw / sw, scaleY = dh / sh;
  if (sx < 0) { dx -= sx * scaleX; dw += sx * scaleX; sw += sx; sx = 0; }
  if (sy < 0) { dy -= sy * scaleY; dh += sy * scaleY; sh += sy; sy = 0; }
  if (sx + sw > source.width) { const cut = sx + sw - source.width; sw -= cut; dw -= cut * scaleX; }
  if (sy + sh > source.height) { const cut = sy + sh - source.height; sh -= cut; dh -= cut * scaleY; }
  if (!(sw > 0 && sh > 0 && dw > 0 && dh > 0)) return;
  const state = record.state;
  const t = state.transform;
  if (!canvasTransformInvertible(t)) return;
  if (!canvasFinite(canvasMapX(t, dx, dy), canvasMapY(t, dx, dy), canvasMapX(t, dx + dw, dy + dh), canvasMapY(t, dx + dw, dy + dh))) return;
  let sourceIdentity = 0;
  if (source.kind === 'canvas') {
    // A canvas without a 2D raster is transparent: nothing to draw.
    if (source.surface.contextKind !== '2d') return;
    sourceIdentity = canvasRasterIdentityFor(source.surface);
  }
  const destination = canvasRasterIdentityFor(record.surface);
  const whole = sx === 0 && sy === 0 && sw === source.width && sh === source.height && dw === source.width && dh === source.height;
  const plainPlace = canvasTranslationOnly(t) && !canvasHasClip(state) && state.globalAlpha === 1 &&
    state.composite === 'source-over' && !canvasFiltered(state) && whole && MathFloor(dx + t[4]) === dx + t[4] && MathFloor(dy + t[5]) === dy + t[5];
  if (plainPlace && count !== 9 && !canvasShadowActive(state)) {
    if (source.kind === 'canvas') {
      FunctionCall(canvasRasterDrawNative, native, destination, sourceIdentity, dx + t[4], dy + t[5]);
    } else {
      FunctionCall(canvasRasterDrawImageNative, native, destination, source.object, source.identity, dx + t[4], dy + t[5]);
    }
    return;
  }
  canvasSyncFilter(record);
  const cropped = count === 9;
  const paint = canvasScratchWire(canvasPaintScratch, cropped ? CanvasImageSourceArity : CanvasImageArity);
  paint[CanvasImageX] = dx;
  paint[CanvasImageY] = dy;
  paint[CanvasImageWidth] = dw;
  paint[CanvasImageHeight] = dh;
  paint[CanvasImageSmoothing] = state.imageSmoothingEnabled ? 1 : 0;
  paint[CanvasImageAlpha] = state.globalAlpha;
  paint[CanvasImageComposite] = canvasCompositeCode(state);
  paint[CanvasImageQuality] = canvasSmoothingQualities[state.imageSmoothingQuality];
  for (let i = 0; i < 6; i++) paint[CanvasImageMatrixA + i] = t[i];
  paint[CanvasImageShadowColor] = state.shadowColor.packed;
  paint[CanvasImageShadowBlur] = state.shadowBlur;
  paint[CanvasImageShadowOffsetX] = state.shadowOffsetX;
  paint[CanvasImageShadowOffsetY] = state.shadowOffsetY;
  paint[CanvasImagePrimaryFast] = plainPlace ? 1 : 0;
  paint[CanvasImageVersion] = CanvasPaintWireVersion;
  if (cropped) {
    paint[CanvasImageSourceX] = sx;
    paint[CanvasImageSourceX + 1] = sy;
    paint[CanvasImageSourceX + 2] = sw;
    paint[CanvasImageSourceX + 3] = sh;
  }
  if (source.kind === 'canvas') {
    FunctionCall(canvasRasterDrawScaledNative, native, destination, sourceIdentity, state.clipWire, paint);
  } else {
    FunctionCall(canvasRasterDrawImageScaledNative, native, destination, source.object, source.identity, state.clipWire, paint);
  }
}

export { imageDataStates, createImageDataObject, canvasImageSource, canvasDrawImage };
