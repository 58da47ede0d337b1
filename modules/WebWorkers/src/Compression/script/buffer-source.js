// A chunk as the bytes it views: any BufferSource but a shared one.
import {
  ArrayBufferIsView, ReflectApply, TypeErrorConstructor, Uint8ArrayConstructor, arrayBufferByteLength,
  dataViewBuffer, dataViewByteLength, dataViewByteOffset, sharedArrayBufferByteLength, typedArrayBuffer,
  typedArrayByteLength, typedArrayByteOffset,
} from './intrinsics.js';

function isSharedBuffer(buffer) {
  if (sharedArrayBufferByteLength === undefined) return false;
  try {
    ReflectApply(sharedArrayBufferByteLength, buffer, []);
    return true;
  } catch (notShared) {
    return false;
  }
}
export function toBytes(chunk) {
  let buffer;
  let offset = 0;
  let length;
  if (ArrayBufferIsView(chunk)) {
    let isDataView = true;
    try {
      buffer = ReflectApply(dataViewBuffer, chunk, []);
    } catch (notDataView) {
      isDataView = false;
    }
    if (isDataView) {
      offset = ReflectApply(dataViewByteOffset, chunk, []);
      length = ReflectApply(dataViewByteLength, chunk, []);
    } else {
      buffer = ReflectApply(typedArrayBuffer, chunk, []);
      offset = ReflectApply(typedArrayByteOffset, chunk, []);
      length = ReflectApply(typedArrayByteLength, chunk, []);
    }
    if (isSharedBuffer(buffer)) throw new TypeErrorConstructor('SharedArrayBuffer is not supported');
  } else {
    if (isSharedBuffer(chunk)) throw new TypeErrorConstructor('SharedArrayBuffer is not supported');
    try {
      length = ReflectApply(arrayBufferByteLength, chunk, []);
    } catch (notBuffer) {
      throw new TypeErrorConstructor('Compression chunk must be a BufferSource');
    }
    buffer = chunk;
  }
  return new Uint8ArrayConstructor(buffer, offset, length);
}
