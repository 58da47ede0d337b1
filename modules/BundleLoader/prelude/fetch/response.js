// Response.
import { JSONStringify, ObjectAssign, ObjectCreate, callIncludes } from '../intrinsics.js';
import { WeakMap, stateOf, streams } from './natives.js';
import { Headers, headersState } from './headers.js';
import { bodyMixin, extractBody } from './body.js';

export const responseState = new WeakMap();
const nullBodyStatus = [101, 103, 204, 205, 304];
export class Response {
  constructor(body = null, init = {}) {
    const status = init.status !== undefined ? Number(init.status) : 200;
    if (!Number.isInteger(status) || status < 200 || status > 599) throw new RangeError('Response status must be between 200 and 599');
    const statusText = init.statusText !== undefined ? String(init.statusText) : '';
    if (/[^\t\u0020-\u007e\u0080-\u00ff]/.test(statusText)) throw new TypeError('Invalid response status text');
    const headers = new Headers(init.headers);
    let stream = null;
    if (body !== null && body !== undefined) {
      if (callIncludes(nullBodyStatus, status)) throw new TypeError('Response with null body status cannot have body');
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
    const body = JSONStringify(data);
    if (body === undefined) throw new TypeError('Value is not JSON-serializable');
    const headers = new Headers(init.headers);
    if (!headers.has('content-type')) headers.set('content-type', 'application/json');
    return new Response(body, ObjectAssign({}, init, { headers }));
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
    const copy = ObjectCreate(Response.prototype);
    let body = s.body;
    if (body !== null) { const branches = streams.teeForBodyClone(body); s.body = branches[0]; body = branches[1]; }
    const headers = new Headers(s.headers);
    headersState.get(headers).guard = headersState.get(s.headers).guard;
    responseState.set(copy, ObjectAssign({}, s, { headers, body }));
    return copy;
  }
}
bodyMixin(Response.prototype, responseState, 'Response');
