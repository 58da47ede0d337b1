// Headers, Blob, File, Request, Response and fetch over the packaged-fetch
// natives; bodies are ReadableStreams of at most 64 KiB chunks.
(function (global) {
  'use strict';
  const bootstrap = global.__packagedFetchBootstrap;
  delete global.__packagedFetchBootstrap;
  const text = global.__tovarinText;
  delete global.__tovarinText;
  const urls = global.__tovarinUrl;
  delete global.__tovarinUrl;
  const streams = bootstrap.streams;
  // Taken now: a game that replaces these globals later does not change fetch.
  const Promise = global.Promise;
  const Uint8Array = global.Uint8Array;
  const ArrayBuffer = global.ArrayBuffer;
  const ReadableStream = global.ReadableStream;
  const WeakMap = global.WeakMap;
  const ReflectApply = Reflect.apply;
  const PromiseResolveFunction = Promise.resolve;
  const PromiseRejectFunction = Promise.reject;
  const PromiseThen = Promise.prototype.then;
  const promiseResolve = (value) => ReflectApply(PromiseResolveFunction, Promise, [value]);
  const promiseReject = (reason) => ReflectApply(PromiseRejectFunction, Promise, [reason]);
  const promiseThen = (promise, onFulfilled, onRejected) => ReflectApply(PromiseThen, promise, [onFulfilled, onRejected]);
  const chunkBytes = 65536;
  const baseUrl = bootstrap.baseUrl;
  const documentUrl = bootstrap.documentUrl;
  urls.configureProduct(documentUrl, baseUrl);
  const locationHref = new URL(documentUrl).href;

  const illegal = (name) => new TypeError('Illegal invocation on ' + name);
  const stateOf = (map, object, name) => { const s = map.get(object); if (s === undefined) throw illegal(name); return s; };

  // ---- Headers ----
  const headersState = new WeakMap();
  const tokenRe = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  const normalizeValue = (v) => String(v).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
  function checkHeader(name, value) {
    if (!tokenRe.test(name)) throw new TypeError('Invalid header name: ' + name);
    if (/[\0\n\r]/.test(value)) throw new TypeError('Invalid header value for ' + name);
  }
  class Headers {
    constructor(init = undefined) {
      headersState.set(this, { list: [], guard: 'none' });
      if (init !== undefined) fillHeaders(this, init);
    }
    append(name, value) { appendHeader(stateOf(headersState, this, 'Headers'), String(name), normalizeValue(value)); }
    delete(name) {
      const s = stateOf(headersState, this, 'Headers'); name = String(name);
      if (!tokenRe.test(name)) throw new TypeError('Invalid header name: ' + name);
      guardCheck(s);
      const key = name.toLowerCase(); s.list = s.list.filter((h) => h[0] !== key);
    }
    get(name) {
      const s = stateOf(headersState, this, 'Headers'); const key = String(name).toLowerCase();
      if (!tokenRe.test(key)) throw new TypeError('Invalid header name: ' + name);
      const values = s.list.filter((h) => h[0] === key).map((h) => h[1]);
      return values.length === 0 ? null : values.join(', ');
    }
    getSetCookie() {
      return stateOf(headersState, this, 'Headers').list.filter((h) => h[0] === 'set-cookie').map((h) => h[1]);
    }
    has(name) {
      const key = String(name).toLowerCase();
      if (!tokenRe.test(key)) throw new TypeError('Invalid header name: ' + name);
      return stateOf(headersState, this, 'Headers').list.some((h) => h[0] === key);
    }
    set(name, value) {
      const s = stateOf(headersState, this, 'Headers'); name = String(name); value = normalizeValue(value);
      checkHeader(name, value); guardCheck(s);
      const key = name.toLowerCase(), i = s.list.findIndex((h) => h[0] === key);
      if (i < 0) s.list.push([key, value]);
      else { s.list[i][1] = value; s.list = s.list.filter((h, j) => j <= i || h[0] !== key); }
    }
    forEach(callback, thisArg) { for (const [k, v] of sortedHeaders(stateOf(headersState, this, 'Headers'))) callback.call(thisArg, v, k, this); }
    *entries() { yield* sortedHeaders(stateOf(headersState, this, 'Headers')); }
    *keys() { for (const [k] of sortedHeaders(stateOf(headersState, this, 'Headers'))) yield k; }
    *values() { for (const [, v] of sortedHeaders(stateOf(headersState, this, 'Headers'))) yield v; }
    [Symbol.iterator]() { return this.entries(); }
  }
  function guardCheck(s) { if (s.guard === 'immutable') throw new TypeError('Headers are immutable'); }
  function appendHeader(s, name, value) {
    checkHeader(name, value); guardCheck(s); s.list.push([name.toLowerCase(), value]);
  }
  function fillHeaders(headers, init) {
    const s = headersState.get(headers);
    if (init instanceof Headers) { for (const [k, v] of headersState.get(init).list) appendHeader(s, k, v); return; }
    if (init !== null && typeof init === 'object') {
      if (typeof init[Symbol.iterator] === 'function') {
        for (const pair of init) {
          const items = Array.from(pair);
          if (items.length !== 2) throw new TypeError('Header entry must be a name and a value');
          appendHeader(s, String(items[0]), normalizeValue(items[1]));
        }
      } else {
        for (const key of Object.keys(init)) appendHeader(s, key, normalizeValue(init[key]));
      }
      return;
    }
    throw new TypeError('Headers init must be an object');
  }
  function sortedHeaders(s) {
    const names = [...new Set(s.list.map((h) => h[0]))].sort();
    const out = [];
    for (const name of names) {
      const values = s.list.filter((h) => h[0] === name).map((h) => h[1]);
      if (name === 'set-cookie') for (const v of values) out.push([name, v]);
      else out.push([name, values.join(', ')]);
    }
    return out;
  }
  function immutableHeaders(pairs) {
    const h = new Headers(pairs); headersState.get(h).guard = 'immutable'; return h;
  }

  // ---- Blob and File ----
  const blobState = new WeakMap();
  const fileState = new WeakMap();
  function bytesOfPart(part) {
    if (part instanceof ArrayBuffer) return new Uint8Array(part.slice(0));
    if (ArrayBuffer.isView(part)) return new Uint8Array(part.buffer.slice(part.byteOffset, part.byteOffset + part.byteLength));
    if (blobState.has(part)) return blobState.get(part).bytes;
    return text.encodeUtf8(String(part));
  }
  const normalizeType = (t) => (t === undefined || /[^\u0020-\u007e]/.test(String(t)) ? '' : String(t).toLowerCase());
  class Blob {
    constructor(parts = [], options = {}) {
      if (parts === null || typeof parts !== 'object' || typeof parts[Symbol.iterator] !== 'function') {
        throw new TypeError('Blob parts must be a sequence');
      }
      const chunks = Array.from(parts, bytesOfPart);
      const size = chunks.reduce((n, c) => n + c.length, 0);
      const bytes = new Uint8Array(size);
      let offset = 0;
      for (const c of chunks) { bytes.set(c, offset); offset += c.length; }
      blobState.set(this, { bytes, type: normalizeType(options && options.type) });
    }
    get size() { return stateOf(blobState, this, 'Blob').bytes.length; }
    get type() { return stateOf(blobState, this, 'Blob').type; }
    slice(start = 0, end = undefined, contentType = '') {
      const s = stateOf(blobState, this, 'Blob'), n = s.bytes.length;
      const clamp = (v) => (v < 0 ? Math.max(n + v, 0) : Math.min(v, n));
      const from = clamp(Math.trunc(Number(start)) || 0), to = end === undefined ? n : clamp(Math.trunc(Number(end)) || 0);
      const blob = Object.create(Blob.prototype);
      blobState.set(blob, { bytes: s.bytes.slice(from, Math.max(from, to)), type: normalizeType(contentType) });
      return blob;
    }
    arrayBuffer() {
      try { return promiseResolve(stateOf(blobState, this, 'Blob').bytes.slice().buffer); } catch (e) { return promiseReject(e); }
    }
    bytes() { try { return promiseResolve(stateOf(blobState, this, 'Blob').bytes.slice()); } catch (e) { return promiseReject(e); } }
    text() {
      try { return promiseResolve(text.decodeUtf8Text(stateOf(blobState, this, 'Blob').bytes)); } catch (e) { return promiseReject(e); }
    }
    stream() { return chunkStream(stateOf(blobState, this, 'Blob').bytes, null); }
    get [Symbol.toStringTag]() { return 'Blob'; }
  }
  class File extends Blob {
    constructor(parts, name, options = {}) {
      if (arguments.length < 2) throw new TypeError('Not enough arguments');
      super(parts, options);
      const lastModified = options && options.lastModified !== undefined ? Number(options.lastModified) : Date.now();
      fileState.set(this, { name: String(name), lastModified: Math.trunc(lastModified) || 0 });
    }
    get name() { return stateOf(fileState, this, 'File').name; }
    get lastModified() { return stateOf(fileState, this, 'File').lastModified; }
    get [Symbol.toStringTag]() { return 'File'; }
  }

  // A stream over bytes in chunks of at most 64 KiB; views, not copies.
  function chunkStream(bytes, signal) {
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
  function abortReason(signal) {
    return signal.reason !== undefined ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
  }

  // ---- bodies ----
  function extractBody(body) {
    if (body === null || body === undefined) return { stream: null, type: null };
    if (body instanceof ReadableStream) return { stream: body, type: null };
    if (blobState.has(body)) { const s = blobState.get(body); return { stream: chunkStream(s.bytes, null), type: s.type || null }; }
    if (body instanceof URLSearchParams) {
      return { stream: chunkStream(text.encodeUtf8(body.toString()), null), type: 'application/x-www-form-urlencoded;charset=UTF-8' };
    }
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return { stream: chunkStream(bytesOfPart(body), null), type: null };
    return { stream: chunkStream(text.encodeUtf8(String(body)), null), type: 'text/plain;charset=UTF-8' };
  }
  async function consume(state, name) {
    if (state.body === null) return new Uint8Array(0);
    if (state.used || streams.isDisturbed(state.body)) throw new TypeError(name + ' body has already been consumed');
    state.used = true;
    const reader = state.body.getReader();
    // A packaged body nobody has pulled yet is read whole, not in 64 KiB steps; the stream
    // stays locked, as after any full read.
    const direct = packagedReads.get(state.body);
    if (direct && !direct.pulled) return direct.take();
    const chunks = [];
    let size = 0;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (!(value instanceof Uint8Array)) throw new TypeError('Body chunks must be Uint8Array');
      chunks.push(value); size += value.length;
    }
    // Views that tile one buffer in order (a packaged body) are that buffer: no copy.
    if (chunks.length > 0 && chunks[0].byteOffset === 0) {
      const buffer = chunks[0].buffer;
      let end = 0;
      const tiled = chunks.every((c) => { const ok = c.buffer === buffer && c.byteOffset === end; end += c.byteLength; return ok; });
      if (tiled && end === buffer.byteLength) return new Uint8Array(buffer);
    }
    const out = new Uint8Array(size);
    let offset = 0;
    for (const c of chunks) { out.set(c, offset); offset += c.length; }
    return out;
  }
  function bodyMixin(proto, map, name) {
    Object.defineProperties(proto, {
      body: { get() { return stateOf(map, this, name).body; }, configurable: true, enumerable: true },
      bodyUsed: { get() { const s = stateOf(map, this, name); return s.used || (s.body !== null && streams.isDisturbed(s.body)); }, configurable: true, enumerable: true },
    });
    const methods = {
      async arrayBuffer() { const b = await consume(stateOf(map, this, name), name); return b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b.buffer : b.slice().buffer; },
      async bytes() { return consume(stateOf(map, this, name), name); },
      async text() { return text.decodeUtf8Text(await consume(stateOf(map, this, name), name)); },
      async json() { return JSON.parse(text.decodeUtf8Text(await consume(stateOf(map, this, name), name))); },
      async blob() {
        const s = stateOf(map, this, name), bytes = await consume(s, name);
        return new Blob([bytes], { type: headersState.get(s.headers).list.find((h) => h[0] === 'content-type')?.[1] || '' });
      },
    };
    for (const key of Object.keys(methods)) Object.defineProperty(proto, key, { value: methods[key], writable: true, configurable: true, enumerable: true });
  }

  // ---- Request ----
  const requestState = new WeakMap();
  // Request URLs resolve against the document, root-relative ones inside the bundle.
  let cachedBase = null;
  function productUrl(input) {
    let baseText = locationHref;
    const doc = global.document;
    if (doc && doc.URL === locationHref && typeof doc.baseURI === 'string') baseText = doc.baseURI;
    if (!cachedBase || cachedBase.text !== baseText) cachedBase = { text: baseText, record: urls.basicURLParse(baseText, null) };
    const record = urls.parseProductURL(input, undefined, cachedBase.record);
    if (record === null) throw new TypeError('Invalid URL');
    if (record.username !== '' || record.password !== '') throw new TypeError('Request URL must not include credentials');
    return urls.serialize(record);
  }
  const methods = ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT', 'PATCH'];
  class Request {
    constructor(input, init = {}) {
      if (arguments.length < 1) throw new TypeError('Not enough arguments');
      const source = requestState.get(input);
      let url;
      if (source) url = source.url;
      else url = productUrl(input);
      let method = init.method !== undefined ? String(init.method) : source ? source.method : 'GET';
      if (!tokenRe.test(method)) throw new TypeError('Invalid request method');
      if (methods.includes(method.toUpperCase())) method = method.toUpperCase();
      if (['CONNECT', 'TRACE', 'TRACK'].includes(method.toUpperCase())) throw new TypeError('Forbidden request method');
      const credentials = init.credentials !== undefined ? String(init.credentials) : source ? source.credentials : 'same-origin';
      if (!['omit', 'same-origin', 'include'].includes(credentials)) throw new TypeError('Invalid request credentials mode');
      const headers = new Headers(init.headers !== undefined ? init.headers : source ? source.headers : undefined);
      const signal = init.signal !== undefined ? init.signal : source ? source.signal : null;
      if (signal !== null && !(signal instanceof AbortSignal)) throw new TypeError('Request signal must be an AbortSignal');
      let body = null;
      if (init.body !== undefined && init.body !== null) {
        if (method === 'GET' || method === 'HEAD') throw new TypeError('Request with GET/HEAD method cannot have body');
        const extracted = extractBody(init.body);
        body = extracted.stream;
        if (extracted.type && !headers.has('content-type')) headers.append('content-type', extracted.type);
      }
      requestState.set(this, { url, method, credentials, headers, signal: signal || new AbortController().signal, body, used: false });
    }
    get url() { return stateOf(requestState, this, 'Request').url; }
    get method() { return stateOf(requestState, this, 'Request').method; }
    get headers() { return stateOf(requestState, this, 'Request').headers; }
    get credentials() { return stateOf(requestState, this, 'Request').credentials; }
    get signal() { return stateOf(requestState, this, 'Request').signal; }
    get mode() { stateOf(requestState, this, 'Request'); return 'cors'; }
    clone() {
      const s = stateOf(requestState, this, 'Request');
      if (s.used) throw new TypeError('Request body has already been consumed');
      const copy = Object.create(Request.prototype);
      let body = s.body;
      if (body !== null) { const [a, b] = streams.teeForBodyClone(body); s.body = a; body = b; }
      requestState.set(copy, Object.assign({}, s, { headers: new Headers(s.headers), body }));
      return copy;
    }
  }
  bodyMixin(Request.prototype, requestState, 'Request');

  // ---- Response ----
  const responseState = new WeakMap();
  const nullBodyStatus = [101, 103, 204, 205, 304];
  class Response {
    constructor(body = null, init = {}) {
      const status = init.status !== undefined ? Number(init.status) : 200;
      if (!Number.isInteger(status) || status < 200 || status > 599) throw new RangeError('Response status must be between 200 and 599');
      const statusText = init.statusText !== undefined ? String(init.statusText) : '';
      if (/[^\t\u0020-\u007e\u0080-\u00ff]/.test(statusText)) throw new TypeError('Invalid response status text');
      const headers = new Headers(init.headers);
      let stream = null;
      if (body !== null && body !== undefined) {
        if (nullBodyStatus.includes(status)) throw new TypeError('Response with null body status cannot have body');
        const extracted = extractBody(body);
        stream = extracted.stream;
        if (extracted.type && !headers.has('content-type')) headers.append('content-type', extracted.type);
      }
      responseState.set(this, { status, statusText, headers, body: stream, used: false, url: '', type: 'default' });
    }
    static error() {
      const r = new Response(null, { status: 200 }); const s = responseState.get(r);
      s.status = 0; s.type = 'error'; headersState.get(s.headers).guard = 'immutable'; return r;
    }
    static json(data, init = {}) {
      const body = JSON.stringify(data);
      if (body === undefined) throw new TypeError('Value is not JSON-serializable');
      const headers = new Headers(init.headers);
      if (!headers.has('content-type')) headers.set('content-type', 'application/json');
      return new Response(body, Object.assign({}, init, { headers }));
    }
    get status() { return stateOf(responseState, this, 'Response').status; }
    get ok() { const s = stateOf(responseState, this, 'Response').status; return s >= 200 && s <= 299; }
    get statusText() { return stateOf(responseState, this, 'Response').statusText; }
    get headers() { return stateOf(responseState, this, 'Response').headers; }
    get url() { return stateOf(responseState, this, 'Response').url; }
    get type() { return stateOf(responseState, this, 'Response').type; }
    get redirected() { stateOf(responseState, this, 'Response'); return false; }
    clone() {
      const s = stateOf(responseState, this, 'Response');
      if (s.used || (s.body !== null && streams.isDisturbed(s.body))) throw new TypeError('Response body has already been consumed');
      const copy = Object.create(Response.prototype);
      let body = s.body;
      if (body !== null) { const [a, b] = streams.teeForBodyClone(body); s.body = a; body = b; }
      const headers = new Headers(s.headers);
      headersState.get(headers).guard = headersState.get(s.headers).guard;
      responseState.set(copy, Object.assign({}, s, { headers, body }));
      return copy;
    }
  }
  bodyMixin(Response.prototype, responseState, 'Response');

  // ---- fetch ----
  const lookup = bootstrap.lookup, read = bootstrap.read;
  const packagedReads = new WeakMap();
  function fetch(input, init = undefined) {
    return new Promise((resolve, reject) => {
      let request;
      try { request = new Request(input, init === undefined ? {} : init); } catch (e) { reject(e); return; }
      const s = requestState.get(request);
      const signal = s.signal;
      if (signal.aborted) { reject(abortReason(signal)); return; }
      if (s.url.startsWith('blob:')) {
        const entry = objectUrls.get(s.url);
        if (!entry) { reject(new TypeError('Blob URL is revoked or unknown')); return; }
        if (s.method !== 'GET') { reject(new TypeError('Blob URLs support GET only')); return; }
        const pairs = [['content-length', String(entry.bytes.length)]];
        if (entry.type) pairs.push(['content-type', entry.type]);
        const response = Object.create(Response.prototype);
        responseState.set(response, { status: 200, statusText: 'OK', headers: immutableHeaders(pairs),
          body: chunkStream(entry.bytes, signal), used: false, url: s.url, type: 'basic' });
        promiseThen(promiseResolve(), () => resolve(response));
        return;
      }
      if (/^data:/i.test(s.url)) {
        const data = decodeDataUrl(s.url);
        if (data === null) { reject(new TypeError('Failed to fetch')); return; }
        const response = Object.create(Response.prototype);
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
        if (meta.mime) pairs.push(['content-type', meta.mime]);
        if (meta.allow) pairs.push(['allow', meta.allow]);
        if (meta.cacheControl) pairs.push(['cache-control', meta.cacheControl]);
        const response = Object.create(Response.prototype);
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
    const hash = url.indexOf('#');
    const rest = (hash < 0 ? url : url.slice(0, hash)).slice(5);
    const comma = rest.indexOf(',');
    if (comma < 0) return null;
    let type = rest.slice(0, comma).replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '');
    const base64 = /;[\t\n\f\r ]*base64[\t\n\f\r ]*$/i.test(type);
    if (base64) type = type.slice(0, type.lastIndexOf(';'));
    const encoded = text.encodeUtf8(rest.slice(comma + 1));
    let bytes = new Uint8Array(encoded.length), n = 0;
    const hex = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
    for (let i = 0; i < encoded.length; ++i) {
      const b = encoded[i];
      if (b === 0x25 && i + 2 < encoded.length && hex(encoded[i + 1]) && hex(encoded[i + 2])) {
        bytes[n++] = parseInt(String.fromCharCode(encoded[i + 1], encoded[i + 2]), 16); i += 2;
      } else bytes[n++] = b;
    }
    bytes = bytes.subarray(0, n);
    if (base64) {
      let binary;
      try { binary = atob(unitsOf(bytes)); } catch (e) { return null; }
      bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    }
    if (type.startsWith(';')) type = 'text/plain' + type;
    // What is not a MIME type falls back to the default, as in browsers.
    if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+\/[!#$%&'*+.^_`|~0-9A-Za-z-]+(;.*)?$/.test(type)) type = 'text/plain;charset=US-ASCII';
    return { type, bytes };
  }
  function unitsOf(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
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
    return result.exclusive ? new Uint8Array(result.bytes) : new Uint8Array(result.bytes.slice(0));
  }

  // ---- object URLs ----
  const objectUrls = new Map();
  Object.defineProperty(URL, 'createObjectURL', { value: function createObjectURL(blob) {
    if (!blobState.has(blob)) throw new TypeError('Illegal invocation on Blob');
    const url = bootstrap.createObjectURL(blobState.get(blob).bytes);
    objectUrls.set(url, blobState.get(blob));
    return url;
  }, writable: true, configurable: true });
  Object.defineProperty(URL, 'revokeObjectURL', { value: function revokeObjectURL(url) {
    url = String(url); objectUrls.delete(url); bootstrap.revokeObjectURL(url);
  }, writable: true, configurable: true });

  // ---- location ----
  const here = new URL(documentUrl);
  const location = Object.create(null);
  for (const key of ['origin', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash']) {
    Object.defineProperty(location, key, { value: here[key], enumerable: true });
  }
  let reloadRequested = false;
  function reload() {
    if (reloadRequested) return;
    if (typeof bootstrap.requestReload !== 'function') throw new DOMException('Location reload requires a game host', 'NotSupportedError');
    reloadRequested = true; bootstrap.requestReload();
  }
  // The only navigation a game can make is to its own document: a reload.
  function navigate(value) {
    let target;
    try { target = productUrl(value); } catch (e) { throw new DOMException('Invalid location URL', 'SyntaxError'); }
    if (target !== here.href) {
      throw new DOMException("Location navigation to '" + target + "' is not supported; only the current bundle URL can reload",
        'NotSupportedError');
    }
    reload();
  }
  Object.defineProperty(location, 'href', { get() { return here.href; }, set(value) { navigate(value); }, enumerable: true });
  Object.defineProperty(location, 'reload', { value: reload });
  Object.defineProperty(location, 'assign', { value: function assign(url) { navigate(url); } });
  Object.defineProperty(location, 'replace', { value: function replace(url) { navigate(url); } });
  Object.defineProperty(location, 'toString', { value: function toString() { return here.href; } });
  Object.freeze(location);

  // ---- XMLHttpRequest, over fetch ----
  // Games' loaders (Phaser's, howler's) use it; it is served from the bundle as fetch is, and
  // always asynchronously: a packaged read never blocks the game's thread.
  const EventTargetBase = global.EventTarget;
  const ProgressEventCtor = global.ProgressEvent;
  const EventCtor = global.Event;
  const xhrState = new WeakMap();
  const responseTypes = ['', 'arraybuffer', 'blob', 'json', 'text'];
  const forbiddenMethods = ['CONNECT', 'TRACE', 'TRACK'];
  const xhrOf = (object) => stateOf(xhrState, object, 'XMLHttpRequest');
  const invalidState = (message) => new DOMException(message, 'InvalidStateError');
  // Event handler attributes: one listener per handler, calling whatever the attribute holds.
  function defineHandlers(proto, names) {
    for (const name of names) {
      const handlers = new WeakMap();
      Object.defineProperty(proto, 'on' + name, {
        get() { const entry = handlers.get(this); return entry === undefined ? null : entry.value; },
        set(value) {
          const previous = handlers.get(this);
          if (previous !== undefined) { this.removeEventListener(name, previous.listener); handlers.delete(this); }
          if (typeof value !== 'function' && (typeof value !== 'object' || value === null)) return;
          const target = this;
          const entry = { value, listener(event) { if (typeof entry.value === 'function') ReflectApply(entry.value, target, [event]); } };
          handlers.set(this, entry);
          this.addEventListener(name, entry.listener);
        },
        configurable: true, enumerable: true,
      });
    }
  }
  class XMLHttpRequestEventTarget extends EventTargetBase {
    constructor() { if (new.target === XMLHttpRequestEventTarget) throw new TypeError('Illegal constructor'); super(); }
  }
  defineHandlers(XMLHttpRequestEventTarget.prototype, ['loadstart', 'progress', 'abort', 'error', 'load', 'timeout', 'loadend']);
  class XMLHttpRequestUpload extends XMLHttpRequestEventTarget {}
  class XMLHttpRequest extends XMLHttpRequestEventTarget {
    constructor() {
      super();
      const upload = Reflect.construct(XMLHttpRequestEventTarget, [], XMLHttpRequestUpload);
      xhrState.set(this, { readyState: 0, method: 'GET', url: null, headers: [], send: false, responseType: '',
        response: null, bytes: null, status: 0, statusText: '', responseHeaders: [], responseURL: '', timeout: 0,
        withCredentials: false, mime: null, controller: null, timer: null, generation: 0, upload, error: false });
    }
    get readyState() { return xhrOf(this).readyState; }
    get upload() { return xhrOf(this).upload; }
    get status() { return xhrOf(this).status; }
    get statusText() { return xhrOf(this).statusText; }
    get responseURL() { return xhrOf(this).responseURL; }
    get timeout() { return xhrOf(this).timeout; }
    set timeout(value) { xhrOf(this).timeout = Math.max(0, Math.trunc(Number(value)) || 0); }
    get withCredentials() { return xhrOf(this).withCredentials; }
    set withCredentials(value) {
      const s = xhrOf(this);
      if (s.readyState > 1 || s.send) throw invalidState("Failed to set the 'withCredentials' property on 'XMLHttpRequest': The value may only be set if the object's state is UNSENT or OPENED.");
      s.withCredentials = !!value;
    }
    get responseType() { return xhrOf(this).responseType; }
    set responseType(value) {
      const s = xhrOf(this), type = String(value);
      if (!responseTypes.includes(type)) return;
      if (s.readyState >= 3) throw invalidState("Failed to set the 'responseType' property on 'XMLHttpRequest': The response type cannot be set if the object's state is LOADING or DONE.");
      s.responseType = type;
    }
    open(method, url, async = true, user = null, password = null) {
      const s = xhrOf(this);
      if (arguments.length < 2) throw new TypeError("Failed to execute 'open' on 'XMLHttpRequest': 2 arguments required, but only " + arguments.length + ' present.');
      method = String(method);
      if (!tokenRe.test(method)) throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': '" + method + "' is not a valid HTTP method.", 'SyntaxError');
      const upper = method.toUpperCase();
      if (forbiddenMethods.includes(upper)) throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': '" + method + "' HTTP method is unsupported.", 'SecurityError');
      let parsed;
      try { parsed = new URL(String(url), baseUrl); } catch (e) { throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': Invalid URL", 'SyntaxError'); }
      if (arguments.length > 2 && !async) {
        throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': Synchronous requests are not supported in a game; use an asynchronous request.", 'InvalidAccessError');
      }
      if (s.controller) s.controller.abort();
      s.generation++;
      s.method = ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT'].includes(upper) ? upper : method;
      s.url = parsed.href; s.headers = []; s.send = false; s.response = null; s.bytes = null; s.status = 0;
      s.statusText = ''; s.responseHeaders = []; s.responseURL = ''; s.controller = null; s.error = false;
      if (s.readyState !== 1) { s.readyState = 1; this.dispatchEvent(new EventCtor('readystatechange')); }
    }
    setRequestHeader(name, value) {
      const s = xhrOf(this);
      if (s.readyState !== 1 || s.send) throw invalidState("Failed to execute 'setRequestHeader' on 'XMLHttpRequest': The object's state must be OPENED.");
      name = String(name); value = normalizeValue(value);
      if (!tokenRe.test(name)) {
        throw new DOMException("Failed to execute 'setRequestHeader' on 'XMLHttpRequest': '" + name + "' is not a valid HTTP header field name.", 'SyntaxError');
      }
      if (/[\0\n\r]/.test(value)) {
        throw new DOMException("Failed to execute 'setRequestHeader' on 'XMLHttpRequest': '" + value + "' is not a valid HTTP header field value.", 'SyntaxError');
      }
      const existing = s.headers.find((h) => h[0].toLowerCase() === name.toLowerCase());
      if (existing) existing[1] += ', ' + value; else s.headers.push([name, value]);
    }
    overrideMimeType(mime) {
      const s = xhrOf(this);
      if (s.readyState >= 3) throw invalidState("Failed to execute 'overrideMimeType' on 'XMLHttpRequest': MimeType cannot be overridden when the state is LOADING or DONE.");
      s.mime = String(mime);
    }
    send(body = null) {
      const s = xhrOf(this);
      if (s.readyState !== 1 || s.send) throw invalidState("Failed to execute 'send' on 'XMLHttpRequest': The object's state must be OPENED.");
      if (s.method === 'GET' || s.method === 'HEAD') body = null;
      s.send = true;
      const generation = s.generation;
      const controller = new AbortController();
      s.controller = controller;
      // A game's requests are same-origin: withCredentials changes nothing for them.
      const init = { method: s.method, headers: s.headers, signal: controller.signal, credentials: 'same-origin' };
      if (body !== null && body !== undefined) init.body = body;
      const live = () => s.generation === generation && s.controller === controller;
      const progress = (type, target, loaded, total) => target.dispatchEvent(new ProgressEventCtor(type,
        { lengthComputable: total > 0, loaded, total }));
      const fail = (type) => {
        if (!live()) return;
        s.controller = null; s.error = true; s.readyState = 4; s.status = 0; s.statusText = ''; s.response = null;
        s.bytes = null; s.responseHeaders = []; s.send = false;
        if (s.timer !== null) { global.clearTimeout(s.timer); s.timer = null; }
        this.dispatchEvent(new EventCtor('readystatechange'));
        progress(type, this, 0, 0);
        progress('loadend', this, 0, 0);
      };
      progress('loadstart', this, 0, 0);
      if (s.timeout > 0) s.timer = global.setTimeout(() => { s.timer = null; if (live()) { controller.abort(); fail('timeout'); } }, s.timeout);
      let request;
      try { request = new Request(s.url, init); } catch (e) { promiseThen(promiseResolve(), () => fail('error')); return; }
      promiseThen(fetch(request), (response) => {
        if (!live()) return;
        const r = responseState.get(response);
        s.status = r.status; s.statusText = r.statusText; s.responseURL = r.url;
        s.responseHeaders = headersState.get(r.headers).list.map((h) => [h[0], h[1]]);
        s.readyState = 2;
        this.dispatchEvent(new EventCtor('readystatechange'));
        if (!live()) return;
        promiseThen(consume(r, 'Response'), (bytes) => {
          if (!live()) return;
          const total = bytes.length;
          s.bytes = bytes;
          s.readyState = 3;
          this.dispatchEvent(new EventCtor('readystatechange'));
          if (!live()) return;
          progress('progress', this, total, total);
          if (!live()) return;
          s.controller = null; s.send = false;
          if (s.timer !== null) { global.clearTimeout(s.timer); s.timer = null; }
          s.readyState = 4;
          this.dispatchEvent(new EventCtor('readystatechange'));
          progress('load', this, total, total);
          progress('loadend', this, total, total);
        }, () => fail('error'));
      }, () => fail('error'));
    }
    abort() {
      const s = xhrOf(this);
      const busy = s.send && s.controller !== null;
      if (s.controller) s.controller.abort();
      s.controller = null;
      s.generation++;
      if (s.timer !== null) { global.clearTimeout(s.timer); s.timer = null; }
      if (busy || (s.readyState === 1 && s.send)) {
        s.readyState = 4; s.status = 0; s.statusText = ''; s.response = null; s.bytes = null; s.send = false;
        s.responseHeaders = [];
        this.dispatchEvent(new EventCtor('readystatechange'));
        this.dispatchEvent(new ProgressEventCtor('abort', { lengthComputable: false, loaded: 0, total: 0 }));
        this.dispatchEvent(new ProgressEventCtor('loadend', { lengthComputable: false, loaded: 0, total: 0 }));
      }
      if (s.readyState === 4) { s.readyState = 0; s.status = 0; s.statusText = ''; }
    }
    getResponseHeader(name) {
      const s = xhrOf(this), key = String(name).toLowerCase();
      if (s.readyState < 2 || s.error) return null;
      const values = s.responseHeaders.filter((h) => h[0] === key).map((h) => h[1]);
      return values.length === 0 ? null : values.join(', ');
    }
    getAllResponseHeaders() {
      const s = xhrOf(this);
      if (s.readyState < 2 || s.error) return '';
      return s.responseHeaders.slice().sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
        .map((h) => h[0] + ': ' + h[1] + '\r\n').join('');
    }
    get responseText() {
      const s = xhrOf(this);
      if (s.responseType !== '' && s.responseType !== 'text') {
        throw invalidState("Failed to read the 'responseText' property from 'XMLHttpRequest': The value is only accessible if the object's 'responseType' is '' or 'text' (was '" + s.responseType + "').");
      }
      if (s.readyState < 3 || s.bytes === null) return '';
      return text.decodeUtf8Text(s.bytes);
    }
    get response() {
      const s = xhrOf(this);
      if (s.responseType === '' || s.responseType === 'text') return this.responseText;
      if (s.readyState !== 4 || s.bytes === null) return null;
      if (s.response !== null) return s.response;
      if (s.responseType === 'arraybuffer') {
        const b = s.bytes;
        s.response = b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b.buffer : b.slice().buffer;
      } else if (s.responseType === 'blob') {
        const header = s.responseHeaders.find((h) => h[0] === 'content-type');
        s.response = new Blob([s.bytes], { type: s.mime ?? (header ? header[1] : '') });
      } else {
        try { s.response = JSON.parse(text.decodeUtf8Text(s.bytes)); } catch (e) { s.response = null; }
      }
      return s.response;
    }
    get [Symbol.toStringTag]() { return 'XMLHttpRequest'; }
  }
  defineHandlers(XMLHttpRequest.prototype, ['readystatechange']);
  for (const [name, value] of [['UNSENT', 0], ['OPENED', 1], ['HEADERS_RECEIVED', 2], ['LOADING', 3], ['DONE', 4]]) {
    Object.defineProperty(XMLHttpRequest, name, { value, enumerable: true });
    Object.defineProperty(XMLHttpRequest.prototype, name, { value, enumerable: true });
  }

  // ---- atob and btoa (forgiving base64 over Latin-1 strings) ----
  const base64Alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  function btoa(data) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'btoa' on 'Window': 1 argument required, but only 0 present.");
    data = String(data);
    let out = '';
    for (let i = 0; i < data.length; i += 3) {
      const a = data.charCodeAt(i), b = data.charCodeAt(i + 1), c = data.charCodeAt(i + 2);
      if (a > 255 || b > 255 || c > 255) {
        throw new DOMException("Failed to execute 'btoa' on 'Window': The string to be encoded contains characters outside of the Latin1 range.", 'InvalidCharacterError');
      }
      const n = (a << 16) | ((b || 0) << 8) | (c || 0);
      out += base64Alphabet[n >> 18] + base64Alphabet[(n >> 12) & 63] +
        (i + 1 < data.length ? base64Alphabet[(n >> 6) & 63] : '=') + (i + 2 < data.length ? base64Alphabet[n & 63] : '=');
    }
    return out;
  }
  function atob(data) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'atob' on 'Window': 1 argument required, but only 0 present.");
    let s = String(data).replace(/[\t\n\f\r ]+/g, '');
    if (s.length % 4 === 0) s = s.replace(/==?$/, '');
    if (s.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(s)) {
      throw new DOMException("Failed to execute 'atob' on 'Window': The string to be decoded is not correctly encoded.", 'InvalidCharacterError');
    }
    let out = '', buffer = 0, bits = 0;
    for (let i = 0; i < s.length; i++) {
      buffer = (buffer << 6) | base64Alphabet.indexOf(s[i]);
      bits += 6;
      if (bits >= 8) { bits -= 8; out += String.fromCharCode((buffer >> bits) & 255); }
    }
    return out;
  }

  const exported = { Headers, Blob, File, Request, Response, fetch, XMLHttpRequest, XMLHttpRequestEventTarget,
    XMLHttpRequestUpload, atob, btoa };
  for (const name of Object.keys(exported)) {
    if (name === 'atob' || name === 'btoa') { if (typeof global[name] === 'function') continue; }
    Object.defineProperty(global, name, { value: exported[name], writable: true, configurable: true });
  }
  Object.defineProperty(global, 'location', { get() { return location; }, configurable: true });
})(globalThis);
