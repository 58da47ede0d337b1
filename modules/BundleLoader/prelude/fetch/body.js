// Request and response bodies. Owns the packaged reads not yet started, which a body takes
// whole instead of through its stream.
import { JSONParse, callEvery, callFind, callPush, callSlice, itemsOf } from '../intrinsics.js';
import { decodeUtf8Text, encodeUtf8 } from '../text/codecs.js';
import { URLSearchParams } from '../url/interfaces.js';
import { ArrayBuffer, ReadableStream, Uint8Array, WeakMap, stateOf, streams } from './natives.js';
import { headersState } from './headers.js';
import { blobOfBytes, blobState, bytesOfPart, chunkStream } from './blob.js';

export function extractBody(body) {
  if (body === null || body === undefined) return { stream: null, type: null };
  if (body instanceof ReadableStream) return { stream: body, type: null };
  if (blobState.has(body)) { const s = blobState.get(body); return { stream: chunkStream(s.bytes, null), type: s.type || null }; }
  if (body instanceof URLSearchParams) {
    return { stream: chunkStream(encodeUtf8(body.toString()), null), type: 'application/x-www-form-urlencoded;charset=UTF-8' };
  }
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return { stream: chunkStream(bytesOfPart(body), null), type: null };
  return { stream: chunkStream(encodeUtf8(String(body)), null), type: 'text/plain;charset=UTF-8' };
}
export async function consume(state, name) {
  if (state.body === null) return new Uint8Array(0);
  if (state.used || streams.isDisturbed(state.body)) throw new TypeError(name + ' body has already been consumed');
  state.used = true;
  const reader = state.body.getReader();
  // A packaged body nobody has pulled yet is read whole, not in 64 KiB steps; the stream
  // stays locked, as after any full read.
  const direct = packagedReads.get(state.body);
  // Awaited, not returned: an async function's promise resolved with another looks up its `then`.
  if (direct && !direct.pulled) return await direct.take();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    if (!(value instanceof Uint8Array)) throw new TypeError('Body chunks must be Uint8Array');
    callPush(chunks, value); size += value.length;
  }
  // Views that tile one buffer in order (a packaged body) are that buffer: no copy.
  if (chunks.length > 0 && chunks[0].byteOffset === 0) {
    const buffer = chunks[0].buffer;
    let end = 0;
    const tiled = callEvery(chunks, (c) => { const ok = c.buffer === buffer && c.byteOffset === end; end += c.byteLength; return ok; });
    if (tiled && end === buffer.byteLength) return new Uint8Array(buffer);
  }
  const out = new Uint8Array(size);
  let offset = 0;
  for (const c of itemsOf(chunks)) { out.set(c, offset); offset += c.length; }
  return out;
}
export function bodyMixin(proto, map, name) {
  Object.defineProperties(proto, {
    body: { get() { return stateOf(map, this, name).body; }, configurable: true, enumerable: true },
    bodyUsed: { get() { const s = stateOf(map, this, name); return s.used || (s.body !== null && streams.isDisturbed(s.body)); }, configurable: true, enumerable: true },
  });
  const methods = {
    async arrayBuffer() { const b = await consume(stateOf(map, this, name), name); return b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b.buffer : callSlice(b).buffer; },
    async bytes() { return await consume(stateOf(map, this, name), name); },
    async text() { return decodeUtf8Text(await consume(stateOf(map, this, name), name)); },
    async json() { return JSONParse(decodeUtf8Text(await consume(stateOf(map, this, name), name))); },
    async blob() {
      const s = stateOf(map, this, name), bytes = await consume(s, name);
      return blobOfBytes(bytes, callFind(headersState.get(s.headers).list, (h) => h[0] === 'content-type')?.[1] || '');
    },
  };
  for (const key of Object.keys(methods)) Object.defineProperty(proto, key, { value: methods[key], writable: true, configurable: true, enumerable: true });
}

export const packagedReads = new WeakMap();
