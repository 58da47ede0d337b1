// fetch over the packaged content, and data: URLs.
import { ObjectCreate, ReflectApply, StringFromCharCode, callCharCodeAt, callIndexOf, callLastIndexOf, callPush,
  callReplace, callSlice, callStartsWith } from '../intrinsics.js';
import { encodeUtf8 } from '../text/codecs.js';
import {
  Promise, ReadableStream, Uint8Array, bootstrap, chunkBytes, promiseResolve, promiseThen,
} from './natives.js';
import { immutableHeaders } from './headers.js';
import { abortReason, chunkStream } from './blob.js';
import { packagedReads } from './body.js';
import { Request, requestState } from './request.js';
import { Response, responseState } from './response.js';
import { objectUrls } from './object-urls.js';
import { atob } from './base64.js';

const lookup = bootstrap.lookup, read = bootstrap.read;
export function fetch(input, init = undefined) {
  return new Promise((resolve, reject) => {
    let request;
    try { request = new Request(input, init === undefined ? {} : init); } catch (e) { reject(e); return; }
    const s = requestState.get(request);
    const signal = s.signal;
    if (signal.aborted) { reject(abortReason(signal)); return; }
    if (callStartsWith(s.url, 'blob:')) {
      const entry = objectUrls.get(s.url);
      if (!entry) { reject(new TypeError('Blob URL is revoked or unknown')); return; }
      if (s.method !== 'GET') { reject(new TypeError('Blob URLs support GET only')); return; }
      const pairs = [['content-length', String(entry.bytes.length)]];
      if (entry.type) callPush(pairs, ['content-type', entry.type]);
      const response = ObjectCreate(Response.prototype);
      responseState.set(response, { status: 200, statusText: 'OK', headers: immutableHeaders(pairs),
        body: chunkStream(entry.bytes, signal), used: false, url: s.url, type: 'basic' });
      promiseThen(promiseResolve(), () => resolve(response));
      return;
    }
    if (/^data:/i.test(s.url)) {
      const data = decodeDataUrl(s.url);
      if (data === null) { reject(new TypeError('Failed to fetch')); return; }
      const response = ObjectCreate(Response.prototype);
      responseState.set(response, { status: 200, statusText: 'OK', headers: immutableHeaders([['content-type', data.type]]),
        body: chunkStream(data.bytes, signal), used: false, url: s.url, type: 'basic' });
      promiseThen(promiseResolve(), () => resolve(response));
      return;
    }
    let settled = false;
    const onAbort = () => { if (!settled) { settled = true; reject(abortReason(signal)); } };
    signal.addEventListener('abort', onAbort, { once: true });
    promiseThen(lookup(s.url, s.method, s.credentials), (meta) => {
      if (settled) return;
      settled = true;
      signal.removeEventListener('abort', onAbort);
      const pairs = [['content-length', String(meta.length)]];
      if (meta.mime) callPush(pairs, ['content-type', meta.mime]);
      if (meta.allow) callPush(pairs, ['allow', meta.allow]);
      if (meta.cacheControl) callPush(pairs, ['cache-control', meta.cacheControl]);
      const response = ObjectCreate(Response.prototype);
      const body = meta.nullBody ? null : meta.path ? packagedBody(meta.path, signal) : chunkStream(new Uint8Array(0), null);
      responseState.set(response, { status: meta.status, statusText: meta.statusText, headers: immutableHeaders(pairs),
        body, used: false, url: meta.url, type: 'basic' });
      resolve(response);
    }, (error) => { if (!settled) { settled = true; signal.removeEventListener('abort', onAbort); reject(error); } });
  });
}
// A data: URL's type and bytes (percent-decoded, then base64-decoded when it says so), or null
// when it has no comma or its base64 is malformed.
function decodeDataUrl(url) {
  const hash = callIndexOf(url, '#');
  const rest = callSlice(hash < 0 ? url : callSlice(url, 0, hash), 5);
  const comma = callIndexOf(rest, ',');
  if (comma < 0) return null;
  let type = callReplace(callSlice(rest, 0, comma), /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '');
  const base64 = /;[\t\n\f\r ]*base64[\t\n\f\r ]*$/i.test(type);
  if (base64) type = callSlice(type, 0, callLastIndexOf(type, ';'));
  const encoded = encodeUtf8(callSlice(rest, comma + 1));
  let bytes = new Uint8Array(encoded.length), n = 0;
  const hex = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
  for (let i = 0; i < encoded.length; ++i) {
    const b = encoded[i];
    if (b === 0x25 && i + 2 < encoded.length && hex(encoded[i + 1]) && hex(encoded[i + 2])) {
      bytes[n++] = parseInt(StringFromCharCode(encoded[i + 1], encoded[i + 2]), 16); i += 2;
    } else bytes[n++] = b;
  }
  bytes = bytes.subarray(0, n);
  if (base64) {
    let binary;
    try { binary = atob(unitsOf(bytes)); } catch (e) { return null; }
    bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = callCharCodeAt(binary, i);
  }
  if (callStartsWith(type, ';')) type = 'text/plain' + type;
  // What is not a MIME type falls back to the default, as in browsers.
  if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+\/[!#$%&'*+.^_`|~0-9A-Za-z-]+(;.*)?$/.test(type)) type = 'text/plain;charset=US-ASCII';
  return { type, bytes };
}
function unitsOf(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 8192) out += ReflectApply(StringFromCharCode, null, bytes.subarray(i, i + 8192));
  return out;
}
// Read on first pull, then handed out in 64 KiB views of the one buffer.
function packagedBody(path, signal) {
  let bytes = null, offset = 0;
  const direct = {
    pulled: false,
    async take() {
      direct.pulled = true;
      if (signal.aborted) throw abortReason(signal);
      const result = await read(path);
      if (signal.aborted) throw abortReason(signal);
      return ownBytes(result);
    },
  };
  const stream = new ReadableStream({
    async pull(controller) {
      direct.pulled = true;
      if (signal.aborted) { controller.error(abortReason(signal)); return; }
      if (bytes === null) {
        const result = await read(path);
        if (signal.aborted) { controller.error(abortReason(signal)); return; }
        bytes = ownBytes(result);
      }
      if (offset >= bytes.length) { controller.close(); return; }
      const end = Math.min(bytes.length, offset + chunkBytes);
      controller.enqueue(bytes.subarray(offset, end));
      offset = end;
      if (offset >= bytes.length) controller.close();
    },
  }, { highWaterMark: 0 });
  packagedReads.set(stream, direct);
  return stream;
}
// Shared bytes are copied so that script cannot change what other readers see.
function ownBytes(result) {
  return result.exclusive ? new Uint8Array(result.bytes) : new Uint8Array(callSlice(result.bytes, 0));
}
