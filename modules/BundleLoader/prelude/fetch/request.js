// Request. Owns the last document base it parsed.
import { ObjectAssign, ObjectCreate, callIncludes, callToUpperCase } from '../intrinsics.js';
import { global } from '../realm.js';
import { basicURLParse, serialize } from '../url/parser.js';
import { parseProductURL } from '../url/product.js';
import { WeakMap, locationHref, stateOf, streams } from './natives.js';
import { Headers, tokenRe } from './headers.js';
import { bodyMixin, extractBody } from './body.js';

export const requestState = new WeakMap();
// Request URLs resolve against the document, root-relative ones inside the bundle.
let cachedBase = null;
export function productUrl(input) {
  let baseText = locationHref;
  const doc = global.document;
  if (doc && doc.URL === locationHref && typeof doc.baseURI === 'string') baseText = doc.baseURI;
  if (!cachedBase || cachedBase.text !== baseText) cachedBase = { text: baseText, record: basicURLParse(baseText, null) };
  const record = parseProductURL(input, undefined, cachedBase.record);
  if (record === null) throw new TypeError('Invalid URL');
  if (record.username !== '' || record.password !== '') throw new TypeError('Request URL must not include credentials');
  return serialize(record);
}
const methods = ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT', 'PATCH'];
export class Request {
  constructor(input, init = {}) {
    if (arguments.length < 1) throw new TypeError('Not enough arguments');
    const source = requestState.get(input);
    let url;
    if (source) url = source.url;
    else url = productUrl(input);
    let method = init.method !== undefined ? String(init.method) : source ? source.method : 'GET';
    if (!tokenRe.test(method)) throw new TypeError('Invalid request method');
    if (callIncludes(methods, callToUpperCase(method))) method = callToUpperCase(method);
    if (callIncludes(['CONNECT', 'TRACE', 'TRACK'], callToUpperCase(method))) throw new TypeError('Forbidden request method');
    const credentials = init.credentials !== undefined ? String(init.credentials) : source ? source.credentials : 'same-origin';
    if (!callIncludes(['omit', 'same-origin', 'include'], credentials)) throw new TypeError('Invalid request credentials mode');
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
    const copy = ObjectCreate(Request.prototype);
    let body = s.body;
    if (body !== null) { const branches = streams.teeForBodyClone(body); s.body = branches[0]; body = branches[1]; }
    requestState.set(copy, ObjectAssign({}, s, { headers: new Headers(s.headers), body }));
    return copy;
  }
}
bodyMixin(Request.prototype, requestState, 'Request');
