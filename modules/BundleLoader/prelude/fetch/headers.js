// Headers.
import { WeakMap, stateOf } from './natives.js';

export const headersState = new WeakMap();
export const tokenRe = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
export const normalizeValue = (v) => String(v).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
function checkHeader(name, value) {
  if (!tokenRe.test(name)) throw new TypeError('Invalid header name: ' + name);
  if (/[\0\n\r]/.test(value)) throw new TypeError('Invalid header value for ' + name);
}
export class Headers {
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
export function immutableHeaders(pairs) {
  const h = new Headers(pairs); headersState.get(h).guard = 'immutable'; return h;
}
