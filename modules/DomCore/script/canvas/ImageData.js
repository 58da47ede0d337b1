// ImageData: a width, a height and straight RGBA pixels in a Uint8ClampedArray. One definition for
// the page's realm (the canvas, createImageBitmap and clones read its states) and a worker's
// (worker/interfaces.js): what differs between the realms comes in as `host`.
import { MathTrunc, NumberCtor, NumberIsFinite, ObjectCreate, ObjectGetPrototypeOf, RangeErrorCtor,
  ReflectGetOwnPropertyDescriptor, TypeErrorCtor, Uint8ClampedArrayCtor, WeakMapCtor, WeakMapGet, WeakMapSet, uncurry,
  webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';

// `host`: domException(name, message), illegalInvocation(interfaceName), registerSerialisable(name,
// kinds, prototype, write, read), installInterface(name, class) and defineGetter(prototype, name, get).
export function defineImageData(host) {
  const { domException, illegalInvocation, registerSerialisable, installInterface, defineGetter } = host;
  const canvasImageDataLimit = 32767;

  const imageDataStates = new WeakMapCtor();
  class ImageDataInterface {
    constructor(first, second = undefined, third = undefined, fourth = undefined) {
      const prefix = "Failed to construct 'ImageData': ";
      if (arguments.length < 2) {
        throw new TypeErrorCtor(prefix + '2 arguments required, but only ' + arguments.length + ' present.');
      }
      const enforce = (value) => {
        const number = NumberCtor(value);
        if (!NumberIsFinite(number)) throw new TypeErrorCtor(prefix + 'Value is not of type \'unsigned long\'.');
        const truncated = MathTrunc(number);
        if (truncated < 0 || truncated > 4294967295) throw new TypeErrorCtor(prefix + 'Value is outside the \'unsigned long\' value range.');
        return truncated;
      };
      if (first instanceof Uint8ClampedArrayCtor) {
        const data = first;
        const width = enforce(second);
        if (data.length === 0) throw domException('InvalidStateError', prefix + 'The input data has zero elements.');
        if (data.length % 4 !== 0) throw domException('InvalidStateError', prefix + 'The input data length is not a multiple of 4.');
        if (width === 0) throw domException('IndexSizeError', prefix + 'The source width is zero or not a number.');
        const pixels = data.length / 4;
        if (pixels % width !== 0) {
          throw domException('IndexSizeError', prefix + 'The input data length is not a multiple of (4 * width).');
        }
        let height = pixels / width;
        if (third !== undefined) {
          const given = enforce(third);
          if (given !== height) throw domException('IndexSizeError', prefix + 'The input data length is not equal to (4 * width * height).');
          height = given;
        }
        canvasImageDataSettings(fourth, prefix);
        WeakMapSet(imageDataStates, this, { __proto__: null, width, height, data });
        return;
      }
      const width = webIdlUnsignedLong(first);
      const height = webIdlUnsignedLong(second);
      if (width === 0) throw domException('IndexSizeError', prefix + 'The source width is zero or not a number.');
      if (height === 0) throw domException('IndexSizeError', prefix + 'The source height is zero or not a number.');
      canvasImageDataSettings(third, prefix);
      if (width * height * 4 > 2147483647) throw new RangeErrorCtor(prefix + 'Out of memory at ImageData creation.');
      WeakMapSet(imageDataStates, this, { __proto__: null, width, height, data: new Uint8ClampedArrayCtor(width * height * 4) });
    }
  }
  function canvasImageDataSettings(settings, prefix) {
    if (settings === undefined || settings === null) return;
    if (typeof settings !== 'object' && typeof settings !== 'function') {
      throw new TypeErrorCtor(prefix + "The provided value is not of type 'ImageDataSettings'.");
    }
    const space = settings.colorSpace;
    if (space !== undefined) {
      const text = webIdlDomString(space);
      if (text !== 'srgb' && text !== 'display-p3') {
        throw new TypeErrorCtor(prefix + "Failed to read the 'colorSpace' property from 'ImageDataSettings': The provided value '" +
          text + "' is not a valid enum value of type PredefinedColorSpace.");
      }
    }
  }
  function requireImageData(value) {
    const state = value !== null && typeof value === 'object' ? WeakMapGet(imageDataStates, value) : undefined;
    if (state === undefined) throw illegalInvocation('ImageData');
    return state;
  }
  {
    const proto = ImageDataInterface.prototype;
    defineGetter(proto, 'width', function width() { return requireImageData(this).width; });
    defineGetter(proto, 'height', function height() { return requireImageData(this).height; });
    defineGetter(proto, 'data', function data() { return requireImageData(this).data; });
    defineGetter(proto, 'colorSpace', function colorSpace() { requireImageData(this); return 'srgb'; });
  }
  installInterface('ImageData', ImageDataInterface);
  // A clone carries the size, the colour space and a copy of the pixels; one whose pixels were
  // transferred away (a detached buffer) is refused, and one whose size and pixels disagree is
  // damage that no image is made of.
  const imageDataPixelsLength = uncurry(ReflectGetOwnPropertyDescriptor(
    ObjectGetPrototypeOf(Uint8ClampedArrayCtor.prototype), 'length').get);
  registerSerialisable('ImageData', 'nnsc', ImageDataInterface.prototype, (object) => {
    const s = WeakMapGet(imageDataStates, object);
    return s === undefined ? undefined : [s.width, s.height, 'srgb', s.data];
  }, (made, fields) => {
    const width = fields[0], height = fields[1], data = fields[3];
    if (!(width >= 1 && height >= 1 && MathTrunc(width) === width && MathTrunc(height) === height &&
          width * height * 4 === imageDataPixelsLength(data))) {
      throw new TypeErrorCtor('The cloned ImageData does not hold its size in pixels.');
    }
    WeakMapSet(imageDataStates, made, { __proto__: null, width, height, data });
  });
  function makeImageDataObject(width, height) {
    if (width > canvasImageDataLimit * 512 || height > canvasImageDataLimit * 512 || width * height * 4 > 2147483647) {
      throw new RangeErrorCtor('Out of memory at ImageData creation.');
    }
    const result = ObjectCreate(ImageDataInterface.prototype);
    WeakMapSet(imageDataStates, result, { __proto__: null, width, height, data: new Uint8ClampedArrayCtor(width * height * 4) });
    return result;
  }
  return { ImageDataInterface, imageDataStates, createImageDataObject: makeImageDataObject };
}
