// XMLHttpRequest over fetch.
import { JSONParse, ReflectConstruct, callFilter, callFind, callIncludes, callJoin, callMap, callPush, callSlice,
  callSort, callToLowerCase, callToUpperCase } from '../intrinsics.js';
import { global } from '../realm.js';
import { decodeUtf8Text } from '../text/codecs.js';
import { URL } from '../url/interfaces.js';
import { ReflectApply, WeakMap, baseUrl, promiseResolve, promiseThen, stateOf } from './natives.js';
import { headersOf, headersState, normalizeValue, tokenRe } from './headers.js';
import { blobOfBytes } from './blob.js';
import { consume } from './body.js';
import { Request } from './request.js';
import { responseState } from './response.js';
import { fetch } from './fetch.js';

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
export class XMLHttpRequestEventTarget extends EventTargetBase {
  constructor() { if (new.target === XMLHttpRequestEventTarget) throw new TypeError('Illegal constructor'); super(); }
}
defineHandlers(XMLHttpRequestEventTarget.prototype, ['loadstart', 'progress', 'abort', 'error', 'load', 'timeout', 'loadend']);
export class XMLHttpRequestUpload extends XMLHttpRequestEventTarget {}
export class XMLHttpRequest extends XMLHttpRequestEventTarget {
  constructor() {
    super();
    const upload = ReflectConstruct(XMLHttpRequestEventTarget, [], XMLHttpRequestUpload);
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
    if (!callIncludes(responseTypes, type)) return;
    if (s.readyState >= 3) throw invalidState("Failed to set the 'responseType' property on 'XMLHttpRequest': The response type cannot be set if the object's state is LOADING or DONE.");
    s.responseType = type;
  }
  open(method, url, async = true, user = null, password = null) {
    const s = xhrOf(this);
    if (arguments.length < 2) throw new TypeError("Failed to execute 'open' on 'XMLHttpRequest': 2 arguments required, but only " + arguments.length + ' present.');
    method = String(method);
    if (!tokenRe.test(method)) throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': '" + method + "' is not a valid HTTP method.", 'SyntaxError');
    const upper = callToUpperCase(method);
    if (callIncludes(forbiddenMethods, upper)) throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': '" + method + "' HTTP method is unsupported.", 'SecurityError');
    let parsed;
    try { parsed = new URL(String(url), baseUrl); } catch (e) { throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': Invalid URL", 'SyntaxError'); }
    if (arguments.length > 2 && !async) {
      throw new DOMException("Failed to execute 'open' on 'XMLHttpRequest': Synchronous requests are not supported in a game; use an asynchronous request.", 'InvalidAccessError');
    }
    if (s.controller) s.controller.abort();
    s.generation++;
    s.method = callIncludes(['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT'], upper) ? upper : method;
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
    const existing = callFind(s.headers, (h) => callToLowerCase(h[0]) === callToLowerCase(name));
    if (existing) existing[1] += ', ' + value; else callPush(s.headers, [name, value]);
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
    const init = { method: s.method, headers: headersOf(s.headers), signal: controller.signal, credentials: 'same-origin' };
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
      s.responseHeaders = callMap(headersState.get(r.headers).list, (h) => [h[0], h[1]]);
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
    const s = xhrOf(this), key = callToLowerCase(String(name));
    if (s.readyState < 2 || s.error) return null;
    const values = callMap(callFilter(s.responseHeaders, (h) => h[0] === key), (h) => h[1]);
    return values.length === 0 ? null : callJoin(values, ', ');
  }
  getAllResponseHeaders() {
    const s = xhrOf(this);
    if (s.readyState < 2 || s.error) return '';
    return callJoin(callMap(callSort(callSlice(s.responseHeaders), (a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)), (h) => h[0] + ': ' + h[1] + '\r\n'), '');
  }
  get responseText() {
    const s = xhrOf(this);
    if (s.responseType !== '' && s.responseType !== 'text') {
      throw invalidState("Failed to read the 'responseText' property from 'XMLHttpRequest': The value is only accessible if the object's 'responseType' is '' or 'text' (was '" + s.responseType + "').");
    }
    if (s.readyState < 3 || s.bytes === null) return '';
    return decodeUtf8Text(s.bytes);
  }
  get response() {
    const s = xhrOf(this);
    if (s.responseType === '' || s.responseType === 'text') return this.responseText;
    if (s.readyState !== 4 || s.bytes === null) return null;
    if (s.response !== null) return s.response;
    if (s.responseType === 'arraybuffer') {
      const b = s.bytes;
      s.response = b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b.buffer : callSlice(b).buffer;
    } else if (s.responseType === 'blob') {
      const header = callFind(s.responseHeaders, (h) => h[0] === 'content-type');
      s.response = blobOfBytes(s.bytes, s.mime ?? (header ? header[1] : ''));
    } else {
      try { s.response = JSONParse(decodeUtf8Text(s.bytes)); } catch (e) { s.response = null; }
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
