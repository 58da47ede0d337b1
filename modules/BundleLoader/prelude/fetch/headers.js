// Headers.
import { ObjectKeys, callFilter, callFindIndex, callIncludes, callJoin, callMap, callPush, callReplace, callSome,
  callSort, callToLowerCase, itemsOf, sequenceItems } from '../intrinsics.js';
import { WeakMap, stateOf } from './natives.js';

export const headersState = new WeakMap();
export const tokenRe = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
export const normalizeValue = (v) => callReplace(String(v), /^[\t\n\r ]+|[\t\n\r ]+$/g, '');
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
    const key = callToLowerCase(name); s.list = callFilter(s.list, (h) => h[0] !== key);
  }
  get(name) {
    const s = stateOf(headersState, this, 'Headers'); const key = callToLowerCase(String(name));
    if (!tokenRe.test(key)) throw new TypeError('Invalid header name: ' + name);
    const values = callMap(callFilter(s.list, (h) => h[0] === key), (h) => h[1]);
    return values.length === 0 ? null : callJoin(values, ', ');
  }
  getSetCookie() {
    return callMap(callFilter(stateOf(headersState, this, 'Headers').list, (h) => h[0] === 'set-cookie'), (h) => h[1]);
  }
  has(name) {
    const key = callToLowerCase(String(name));
    if (!tokenRe.test(key)) throw new TypeError('Invalid header name: ' + name);
    return callSome(stateOf(headersState, this, 'Headers').list, (h) => h[0] === key);
  }
  set(name, value) {
    const s = stateOf(headersState, this, 'Headers'); name = String(name); value = normalizeValue(value);
    checkHeader(name, value); guardCheck(s);
    const key = callToLowerCase(name), i = callFindIndex(s.list, (h) => h[0] === key);
    if (i < 0) callPush(s.list, [key, value]);
    else { s.list[i][1] = value; s.list = callFilter(s.list, (h, j) => j <= i || h[0] !== key); }
  }
  forEach(callback, thisArg) {
    const sorted = sortedHeaders(stateOf(headersState, this, 'Headers'));
    for (let i = 0; i < sorted.length; i++) callback.call(thisArg, sorted[i][1], sorted[i][0], this);
  }
  *entries() { yield* itemsOf(sortedHeaders(stateOf(headersState, this, 'Headers'))); }
  *keys() { for (const h of itemsOf(sortedHeaders(stateOf(headersState, this, 'Headers')))) yield h[0]; }
  *values() { for (const h of itemsOf(sortedHeaders(stateOf(headersState, this, 'Headers')))) yield h[1]; }
  [Symbol.iterator]() { return this.entries(); }
}
function guardCheck(s) { if (s.guard === 'immutable') throw new TypeError('Headers are immutable'); }
function appendHeader(s, name, value) {
  checkHeader(name, value); guardCheck(s); callPush(s.list, [callToLowerCase(name), value]);
}
function fillHeaders(headers, init) {
  const s = headersState.get(headers);
  if (init instanceof Headers) { for (const h of itemsOf(headersState.get(init).list)) appendHeader(s, h[0], h[1]); return; }
  if (init !== null && typeof init === 'object') {
    if (typeof init[Symbol.iterator] === 'function') {
      for (const pair of itemsOf(sequenceItems(init))) {
        const items = sequenceItems(pair);
        if (items.length !== 2) throw new TypeError('Header entry must be a name and a value');
        appendHeader(s, String(items[0]), normalizeValue(items[1]));
      }
    } else {
      for (const key of itemsOf(ObjectKeys(init))) appendHeader(s, key, normalizeValue(init[key]));
    }
    return;
  }
  throw new TypeError('Headers init must be an object');
}
function sortedHeaders(s) {
  const names = [];
  for (let i = 0; i < s.list.length; i++) if (!callIncludes(names, s.list[i][0])) callPush(names, s.list[i][0]);
  callSort(names);
  const out = [];
  for (const name of itemsOf(names)) {
    const values = callMap(callFilter(s.list, (h) => h[0] === name), (h) => h[1]);
    if (name === 'set-cookie') for (const v of itemsOf(values)) callPush(out, [name, v]);
    else callPush(out, [name, callJoin(values, ', ')]);
  }
  return out;
}
// Headers of the runtime's own name and value pairs, made without reading a list as the
// constructor does.
export function headersOf(pairs) {
  const h = new Headers();
  const s = headersState.get(h);
  for (let i = 0; i < pairs.length; i++) appendHeader(s, pairs[i][0], pairs[i][1]);
  return h;
}
export function immutableHeaders(pairs) {
  const h = headersOf(pairs);
  headersState.get(h).guard = 'immutable';
  return h;
}
