// Blob and File, and streams over bytes.
import { ObjectCreate, callReduce, callSlice, callToLowerCase, itemsOf, sequenceItems } from '../intrinsics.js';
import { decodeUtf8Text, encodeUtf8 } from '../text/codecs.js';
import { usv } from '../url/form.js';
import {
  ArrayBuffer, ReadableStream, ReflectApply, Uint8Array, WeakMap, chunkBytes, promiseReject, promiseResolve, serialisable,
  stateOf,
} from './builtins.js';

export const blobState = new WeakMap();
const fileState = new WeakMap();
export function bytesOfPart(part) {
  if (part instanceof ArrayBuffer) return new Uint8Array(callSlice(part, 0));
  if (ArrayBuffer.isView(part)) return new Uint8Array(callSlice(part.buffer, part.byteOffset, part.byteOffset + part.byteLength));
  if (blobState.has(part)) return blobState.get(part).bytes;
  return encodeUtf8(String(part));
}
const normalizeType = (t) => (t === undefined || /[^\u0020-\u007e]/.test(String(t)) ? '' : callToLowerCase(String(t)));
// A blob of a copy of the runtime's own bytes, made without reading a list as the constructor does.
export function blobOfBytes(bytes, type) {
  const blob = ObjectCreate(Blob.prototype);
  blobState.set(blob, { bytes: callSlice(bytes), type: normalizeType(type) });
  return blob;
}
export class Blob {
  constructor(parts = [], options = {}) {
    if (parts === null || typeof parts !== 'object' || typeof parts[Symbol.iterator] !== 'function') {
      throw new TypeError("Failed to construct 'Blob': The provided value cannot be converted to a sequence.");
    }
    const chunks = sequenceItems(parts, bytesOfPart);
    const size = callReduce(chunks, (n, c) => n + c.length, 0);
    const bytes = new Uint8Array(size);
    let offset = 0;
    for (const c of itemsOf(chunks)) { bytes.set(c, offset); offset += c.length; }
    blobState.set(this, { bytes, type: normalizeType(options && options.type) });
  }
  get size() { return stateOf(blobState, this, 'Blob').bytes.length; }
  get type() { return stateOf(blobState, this, 'Blob').type; }
  slice(start = 0, end = undefined, contentType = '') {
    const s = stateOf(blobState, this, 'Blob'), n = s.bytes.length;
    const clamp = (v) => (v < 0 ? Math.max(n + v, 0) : Math.min(v, n));
    const from = clamp(Math.trunc(Number(start)) || 0), to = end === undefined ? n : clamp(Math.trunc(Number(end)) || 0);
    const blob = ObjectCreate(Blob.prototype);
    blobState.set(blob, { bytes: callSlice(s.bytes, from, Math.max(from, to)), type: normalizeType(contentType) });
    return blob;
  }
  arrayBuffer() {
    try { return promiseResolve(callSlice(stateOf(blobState, this, 'Blob').bytes).buffer); } catch (e) { return promiseReject(e); }
  }
  bytes() { try { return promiseResolve(callSlice(stateOf(blobState, this, 'Blob').bytes)); } catch (e) { return promiseReject(e); } }
  text() {
    try { return promiseResolve(decodeUtf8Text(stateOf(blobState, this, 'Blob').bytes)); } catch (e) { return promiseReject(e); }
  }
  stream() { return chunkStream(stateOf(blobState, this, 'Blob').bytes, null); }
  get [Symbol.toStringTag]() { return 'Blob'; }
}
export class File extends Blob {
  constructor(parts, name, options = {}) {
    if (arguments.length < 2) {
      throw new TypeError("Failed to construct 'File': 2 arguments required, but only " + arguments.length + ' present.');
    }
    super(parts, options);
    const lastModified = options && options.lastModified !== undefined ? Number(options.lastModified) : Date.now();
    // The name is a USV string: a lone surrogate reads back as U+FFFD, as in browsers.
    fileState.set(this, { name: usv(name), lastModified: Math.trunc(lastModified) || 0 });
  }
  get name() { return stateOf(fileState, this, 'File').name; }
  get lastModified() { return stateOf(fileState, this, 'File').lastModified; }
  get [Symbol.toStringTag]() { return 'File'; }
}

// Clones carry a blob's bytes and type, and a file's name and last-modified time too; the copy is
// the reading realm's own Blob or File. Read with the methods taken now, not the guest's.
{
  const get = WeakMap.prototype.get;
  const set = WeakMap.prototype.set;
  const blobOf = (object) => ReflectApply(get, blobState, [object]);
  const fileOf = (object) => ReflectApply(get, fileState, [object]);
  serialisable('Blob', 'us', Blob.prototype, (object) => {
    const blob = blobOf(object);
    return blob === undefined ? undefined : [blob.bytes, blob.type];
  }, (made, fields) => { ReflectApply(set, blobState, [made, { bytes: fields[0], type: fields[1] }]); });
  serialisable('File', 'ussn', File.prototype, (object) => {
    const blob = blobOf(object), file = fileOf(object);
    return blob === undefined || file === undefined ? undefined : [blob.bytes, blob.type, file.name, file.lastModified];
  }, (made, fields) => {
    ReflectApply(set, blobState, [made, { bytes: fields[0], type: fields[1] }]);
    ReflectApply(set, fileState, [made, { name: fields[2], lastModified: fields[3] }]);
  });
}

// A stream over bytes in chunks of at most 64 KiB; views, not copies.
export function chunkStream(bytes, signal) {
  let offset = 0;
  return new ReadableStream({
    pull(controller) {
      if (signal && signal.aborted) { controller.error(abortReason(signal)); return; }
      if (offset >= bytes.length) { controller.close(); return; }
      const end = Math.min(bytes.length, offset + chunkBytes);
      controller.enqueue(bytes.subarray(offset, end));
      offset = end;
      if (offset >= bytes.length) controller.close();
    },
  }, { highWaterMark: 0 });
}
export function abortReason(signal) {
  return signal.reason !== undefined ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
}
