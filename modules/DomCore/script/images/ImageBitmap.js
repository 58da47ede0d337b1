// ImageBitmap and createImageBitmap: a bitmap holds decoded pixels natively (taken from a decoded
// image element, another bitmap, or encoded bytes decoded on the realm's decode thread) until it
// is closed; closing leaves it 0 x 0 and unusable as a source.
import './HTMLImageElement.js'; // evaluated before this module
import { arrayItems, FunctionCall, MathTrunc, NumberIsFinite, PromiseCtor, RangeErrorCtor, ReflectGetOwnPropertyDescriptor,
  TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty, uncurry } from '../frame/intrinsics.js';
import { domException, illegalConstructor, native } from '../frame/bootstrap.js';
import { stateOf } from '../tree/node-state.js';
import { installInterface } from '../window/globals.js';
import { htmlTagIs, webIdlLong } from '../forms/tables.js';
import { defineGetter } from '../window/viewport.js';
import { imageStateFor } from './HTMLImageElement.js';
import { MathCeil } from '../canvas/CanvasPaint.js';
import { imageDataStates } from '../canvas/CanvasImages.js';
import { canvasBitmapPixels, canvasSurfaceOfSource } from '../canvas/CanvasElement.js';
const imageBitmapSnapshotNative = typeof native.imageBitmapSnapshot === 'function' ? native.imageBitmapSnapshot : undefined;
const imageBitmapDecodeNative = typeof native.imageBitmapDecode === 'function' ? native.imageBitmapDecode : undefined;
const imageBitmapCloseNative = typeof native.imageBitmapClose === 'function' ? native.imageBitmapClose : undefined;
const imageBitmapTransformNative = typeof native.imageBitmapTransform === 'function' ? native.imageBitmapTransform : undefined;
const imageBitmapStates = new WeakMapCtor(); // bitmap -> { width, height, closed }
let blobSizeGetter;
let blobArrayBuffer;
const imageBitmapThen = uncurry(PromiseCtor.prototype.then);

class ImageBitmapInterface {
  constructor() {
    throw illegalConstructor();
  }
}
function requireImageBitmap(value) {
  const state = value !== null && typeof value === 'object' ? WeakMapGet(imageBitmapStates, value) : undefined;
  if (state === undefined) throw new TypeErrorCtor('Illegal invocation');
  return state;
}
{
  const proto = ImageBitmapInterface.prototype;
  defineGetter(proto, 'width', function width() { const s = requireImageBitmap(this); return s.closed ? 0 : s.width; });
  defineGetter(proto, 'height', function height() { const s = requireImageBitmap(this); return s.closed ? 0 : s.height; });
  const closeMethod = {
    close() {
      const state = requireImageBitmap(this);
      if (state.closed) return;
      state.closed = true;
      if (imageBitmapCloseNative !== undefined) FunctionCall(imageBitmapCloseNative, native, this);
    },
  }.close;
  defineProperty(proto, 'close', { value: closeMethod, writable: true, enumerable: true, configurable: true });
}
installInterface('ImageBitmap', ImageBitmapInterface);

function adoptImageBitmap(result) {
  if (result === null || result === undefined) {
    throw domException('InvalidStateError', 'The source image could not be decoded.');
  }
  WeakMapSet(imageBitmapStates, result.bitmap,
    { __proto__: null, width: result.width, height: result.height, closed: false });
  return result.bitmap;
}
// [bitmap, promise] from the decode native: the bitmap is 0 x 0 until its promise gives its size;
// a failed decode retires it as close() does and rejects with the decoder's error.
function decodedImageBitmap(buffer) {
  const pair = FunctionCall(imageBitmapDecodeNative, native, buffer, ImageBitmapInterface.prototype);
  const bitmap = pair[0];
  const state = { __proto__: null, width: 0, height: 0, closed: false };
  WeakMapSet(imageBitmapStates, bitmap, state);
  return imageBitmapThen(pair[1], (size) => {
    if (!state.closed) {
      state.width = size[0];
      state.height = size[1];
    }
    return bitmap;
  }, (error) => {
    if (!state.closed) {
      state.closed = true;
      if (imageBitmapCloseNative !== undefined) FunctionCall(imageBitmapCloseNative, native, bitmap);
    }
    // The native rejects with a plain error of the DOMException's name; script sees the DOMException.
    throw domException(error.name, error.message);
  });
}
function isBlob(value) {
  if (blobSizeGetter === undefined) {
    const BlobCtor = globalThis.Blob;
    const size = typeof BlobCtor === 'function' ? ReflectGetOwnPropertyDescriptor(BlobCtor.prototype, 'size') : undefined;
    if (size === undefined || typeof size.get !== 'function') return false;
    blobSizeGetter = size.get;
    blobArrayBuffer = BlobCtor.prototype.arrayBuffer;
  }
  try { FunctionCall(blobSizeGetter, value); return true; } catch { return false; }
}
function imageBitmapFrom(image) {
  const bitmapState = image !== null && typeof image === 'object' ? WeakMapGet(imageBitmapStates, image) : undefined;
  if (bitmapState !== undefined) {
    if (bitmapState.closed) throw domException('InvalidStateError', 'The image source is detached.');
    return adoptImageBitmap(FunctionCall(imageBitmapSnapshotNative, native, image, ImageBitmapInterface.prototype));
  }
  const state = stateOf(image);
  if (state !== undefined && htmlTagIs(state, 'img')) {
    const record = imageStateFor(state);
    if (record.request !== 'decoded' || record.identity === 0 || record.needsLoad) {
      throw domException('InvalidStateError', 'The image element contains no decoded image.');
    }
    return adoptImageBitmap(FunctionCall(imageBitmapSnapshotNative, native, record.identity, ImageBitmapInterface.prototype));
  }
  const canvasSurface = canvasSurfaceOfSource(image);
  if (canvasSurface !== null) {
    // The canvas's pixels are copied into the bitmap.
    return adoptImageBitmap(canvasBitmapPixels(canvasSurface, ImageBitmapInterface.prototype));
  }
  const imageData = image !== null && typeof image === 'object' ? WeakMapGet(imageDataStates, image) : undefined;
  if (imageData !== undefined) {
    // The ImageData's texels are copied into the bitmap.
    return adoptImageBitmap(FunctionCall(imageBitmapSnapshotNative, native, imageData.data, imageData.width,
      imageData.height, ImageBitmapInterface.prototype));
  }
  if (isBlob(image)) {
    return imageBitmapThen(FunctionCall(blobArrayBuffer, image), decodedImageBitmap);
  }
  throw new TypeErrorCtor("Failed to execute 'createImageBitmap': The provided value is not an image source.");
}
const imageBitmapOptionValues = {
  __proto__: null,
  premultiplyAlpha: ['none', 'default', 'premultiply'],
  colorSpaceConversion: ['none', 'default'],
  imageOrientation: ['none', 'from-image', 'flipY'],
};
const imageBitmapResizeQualities = ['pixelated', 'low', 'medium', 'high'];
// An [EnforceRange] unsigned long of the options; undefined when absent; 0 is refused as Chromium
// refuses it.
function imageBitmapResizeExtent(options, name) {
  const value = options[name];
  if (value === undefined) return undefined;
  const number = +value;
  const whole = MathTrunc(number);
  if (!NumberIsFinite(number) || whole < 0 || whole > 4294967295) {
    throw new TypeErrorCtor(`Failed to read the '${name}' property from 'ImageBitmapOptions': Value is outside the 'unsigned long' value range.`);
  }
  if (whole === 0) throw domException('InvalidStateError', `The ${name} is equal to 0.`);
  return whole;
}
function checkImageBitmapOptions(options) {
  if (options === undefined || options === null) return;
  if (typeof options !== 'object' && typeof options !== 'function') {
    throw new TypeErrorCtor('createImageBitmap options must be an object');
  }
  for (const name of arrayItems(['premultiplyAlpha', 'colorSpaceConversion', 'imageOrientation'])) {
    const value = options[name];
    if (value === undefined) continue;
    const accepted = imageBitmapOptionValues[name];
    if (value !== accepted[0] && value !== accepted[1] && value !== accepted[2]) {
      throw new TypeErrorCtor(`The provided value '${value}' is not a valid enum value of type ${name}.`);
    }
  }
  const quality = options.resizeQuality;
  if (quality !== undefined && quality !== imageBitmapResizeQualities[0] && quality !== imageBitmapResizeQualities[1] &&
      quality !== imageBitmapResizeQualities[2] && quality !== imageBitmapResizeQualities[3]) {
    throw new TypeErrorCtor(`The provided value '${quality}' is not a valid enum value of type ResizeQuality.`);
  }
  return { __proto__: null, resizeWidth: imageBitmapResizeExtent(options, 'resizeWidth'),
    resizeHeight: imageBitmapResizeExtent(options, 'resizeHeight') };
}
// The crop rectangle of the five- and six-argument forms, with a negative extent taken from the
// other corner; null for the one- and two-argument forms.
function imageBitmapCropOf(args) {
  if (args.length < 5) return null;
  const rect = [webIdlLong(args[1]), webIdlLong(args[2]), webIdlLong(args[3]), webIdlLong(args[4])];
  if (rect[2] === 0) throw new RangeErrorCtor('The crop rect width is 0.');
  if (rect[3] === 0) throw new RangeErrorCtor('The crop rect height is 0.');
  if (rect[2] < 0) { rect[0] += rect[2]; rect[2] = -rect[2]; }
  if (rect[3] < 0) { rect[1] += rect[3]; rect[3] = -rect[3]; }
  return rect;
}
// The source's bitmap cropped, flipped or premultiplied into a new one; the intermediate closes.
// Resizing follows the crop; one missing extent keeps the crop's ratio.
function transformedImageBitmap(bitmap, crop, options, resize) {
  const given = options !== undefined && options !== null;
  const flipY = given && options.imageOrientation === 'flipY';
  // The bitmap keeps straight texels; premultiplying leaves the colours a premultiplied store keeps.
  const premultiply = given && options.premultiplyAlpha === 'premultiply';
  const resizing = resize !== undefined && (resize.resizeWidth !== undefined || resize.resizeHeight !== undefined);
  if (crop === null && !flipY && !premultiply && !resizing) return bitmap;
  const state = requireImageBitmap(bitmap);
  const rect = crop !== null ? crop : [0, 0, state.width, state.height];
  let result;
  if (resizing) {
    let width = resize.resizeWidth;
    let height = resize.resizeHeight;
    if (width === undefined) width = MathCeil(rect[2] * height / rect[3]);
    if (height === undefined) height = MathCeil(rect[3] * width / rect[2]);
    // Nearest for 'pixelated', bilinear for 'low'; 'medium' and 'high' reductions blend smaller
    // copies, 'high' enlargements take a cubic, 'medium' ones are bilinear.
    const quality = options.resizeQuality;
    const enlarging = width >= rect[2] && height >= rect[3];
    const filter = quality === 'pixelated' ? 0 : quality === 'medium' || quality === 'high' ? (!enlarging ? 3 : quality === 'high' ? 2 : 1) : 1;
    result = FunctionCall(imageBitmapTransformNative, native, bitmap, rect[0], rect[1], rect[2], rect[3], flipY,
      premultiply, ImageBitmapInterface.prototype, width, height, filter);
  } else {
    result = FunctionCall(imageBitmapTransformNative, native, bitmap, rect[0], rect[1], rect[2], rect[3], flipY,
      premultiply, ImageBitmapInterface.prototype);
  }
  FunctionCall(ImageBitmapInterface.prototype.close, bitmap);
  return adoptImageBitmap(result);
}
{
  defineProperty(globalThis, 'createImageBitmap', {
    value: function createImageBitmap(image) {
      const args = arguments;
      return new PromiseCtor((resolve, reject) => {
        if (args.length < 1) {
          reject(new TypeErrorCtor("Failed to execute 'createImageBitmap': 1 argument required, but only 0 present."));
          return;
        }
        if (args.length === 3 || args.length === 4) {
          reject(new TypeErrorCtor("Failed to execute 'createImageBitmap': Valid arities are: [1, 2, 5, 6], but " +
            args.length + ' arguments provided.'));
          return;
        }
        if (imageBitmapSnapshotNative === undefined || imageBitmapDecodeNative === undefined ||
            imageBitmapTransformNative === undefined) {
          reject(domException('InvalidStateError', 'Image bitmaps are not available.'));
          return;
        }
        try {
          const options = args.length >= 5 ? args[5] : args[1];
          const crop = imageBitmapCropOf(args);
          const resize = checkImageBitmapOptions(options);
          const bitmap = imageBitmapFrom(image);
          resolve(crop === null && (options === undefined || options === null) ? bitmap
            : imageBitmapThen(new PromiseCtor((settle) => { settle(bitmap); }),
              (made) => transformedImageBitmap(made, crop, options, resize)));
        } catch (error) {
          reject(error);
        }
      });
    },
    writable: true, enumerable: true, configurable: true,
  });
}

export { imageBitmapStates, ImageBitmapInterface, adoptImageBitmap };
