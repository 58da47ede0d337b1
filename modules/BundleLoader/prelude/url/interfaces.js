// URL and URLSearchParams, installed on the global. Owns their states.
import { ArrayFrom, ObjectAssign, ObjectPropertyIsEnumerable, ReflectOwnKeys, callCharCodeAt, callFilter, callFind,
  callFindIndex, callMap, callPush, callSlice, callSome, callSort, callStartsWith, itemsOf } from '../intrinsics.js';
import { global } from '../realm.js';
import { percentEncode } from './encoding.js';
import { basicURLParse, opaquePath, origin, serialize, serializePath } from './parser.js';
import { parseForm, serializeForm, usv } from './form.js';
import { parseProductURL } from './product.js';

const urlState = new WeakMap();
const paramsState = new WeakMap();

export class URLSearchParams {
  constructor(init = '') {
    const state = { list: [], url: null };
    paramsState.set(this, state);
    if (init !== null && (typeof init === 'object' || typeof init === 'function')) {
      if (init[Symbol.iterator] !== undefined && init[Symbol.iterator] !== null) {
        for (const pair of init) {
          const items = Array.from(pair, usv);
          if (items.length !== 2) throw new TypeError('URLSearchParams entry must be a pair');
          callPush(state.list, items);
        }
      } else {
        for (const key of itemsOf(ReflectOwnKeys(init))) {
          if (!ObjectPropertyIsEnumerable(init, key)) continue;
          const name = usv(key), value = usv(init[key]);
          const found = callFind(state.list, (p) => p[0] === name);
          if (found) found[1] = value; else callPush(state.list, [name, value]);
        }
      }
    } else {
      let text = usv(init);
      if (callStartsWith(text, '?')) text = callSlice(text, 1);
      state.list = parseForm(text);
    }
  }
  get size() { return paramsState.get(this).list.length; }
  append(name, value) { const s = paramsState.get(this); callPush(s.list, [usv(name), usv(value)]); update(s); }
  delete(name, value) {
    const s = paramsState.get(this); name = usv(name);
    s.list = callFilter(s.list, (p) => !(p[0] === name && (value === undefined || p[1] === usv(value)))); update(s);
  }
  get(name) { const f = callFind(paramsState.get(this).list, (p) => p[0] === usv(name)); return f ? f[1] : null; }
  getAll(name) { return callMap(callFilter(paramsState.get(this).list, (p) => p[0] === usv(name)), (p) => p[1]); }
  has(name, value) {
    return callSome(paramsState.get(this).list, (p) => p[0] === usv(name) && (value === undefined || p[1] === usv(value)));
  }
  set(name, value) {
    const s = paramsState.get(this); name = usv(name); value = usv(value);
    const i = callFindIndex(s.list, (p) => p[0] === name);
    if (i < 0) callPush(s.list, [name, value]);
    else { s.list[i][1] = value; s.list = callFilter(s.list, (p, j) => j <= i || p[0] !== name); }
    update(s);
  }
  sort() {
    const s = paramsState.get(this);
    const units = (t) => ArrayFrom({ length: t.length }, (_, i) => callCharCodeAt(t, i));
    s.list = callMap(callSort(callMap(s.list, (p, i) => [p, i]), (a, b) => {
      const x = units(a[0][0]), y = units(b[0][0]);
      for (let i = 0; i < Math.min(x.length, y.length); ++i) if (x[i] !== y[i]) return x[i] - y[i];
      return x.length - y.length || a[1] - b[1];
    }), (e) => e[0]);
    update(s);
  }
  forEach(callback, thisArg) {
    const s = paramsState.get(this);
    for (let i = 0; i < s.list.length; ++i) callback.call(thisArg, s.list[i][1], s.list[i][0], this);
  }
  *entries() { for (const p of itemsOf(paramsState.get(this).list)) yield [p[0], p[1]]; }
  *keys() { for (const p of itemsOf(paramsState.get(this).list)) yield p[0]; }
  *values() { for (const p of itemsOf(paramsState.get(this).list)) yield p[1]; }
  [Symbol.iterator]() { return this.entries(); }
  toString() { return serializeForm(paramsState.get(this).list); }
}
function update(params) {
  if (!params.url) return;
  const text = serializeForm(params.list);
  params.url.query = text === '' ? null : text;
}

export class URL {
  constructor(input, base) {
    if (arguments.length < 1) throw new TypeError('Not enough arguments');
    const record = parseProductURL(input, base);
    if (record === null) throw new TypeError('Invalid URL');
    const params = new URLSearchParams(record.query || '');
    paramsState.get(params).url = record;
    urlState.set(this, { record, params });
  }
  static canParse(input, base) {
    if (arguments.length < 1) throw new TypeError('Not enough arguments');
    try { new URL(input, base); return true; } catch (e) { return false; }
  }
  static parse(input, base) {
    if (arguments.length < 1) throw new TypeError('Not enough arguments');
    try { return new URL(input, base); } catch (e) { return null; }
  }
  get href() { return serialize(urlState.get(this).record); }
  set href(value) {
    const record = basicURLParse(usv(value), null);
    if (record === null) throw new TypeError('Invalid URL');
    const s = urlState.get(this);
    ObjectAssign(s.record, record);
    paramsState.get(s.params).list = parseForm(record.query || '');
  }
  get origin() { return origin(urlState.get(this).record); }
  get protocol() { return urlState.get(this).record.scheme + ':'; }
  set protocol(v) { const r = urlState.get(this).record; basicURLParse(usv(v) + ':', null, r, 'scheme start'); }
  get username() { return urlState.get(this).record.username; }
  set username(v) {
    const r = urlState.get(this).record;
    if (r.host === null || r.host === '' || r.scheme === 'file') return;
    r.username = percentEncode(usv(v), 'userinfo');
  }
  get password() { return urlState.get(this).record.password; }
  set password(v) {
    const r = urlState.get(this).record;
    if (r.host === null || r.host === '' || r.scheme === 'file') return;
    r.password = percentEncode(usv(v), 'userinfo');
  }
  get host() {
    const r = urlState.get(this).record;
    if (r.host === null) return '';
    return r.port === null ? r.host : r.host + ':' + r.port;
  }
  set host(v) { const r = urlState.get(this).record; if (!opaquePath(r)) editRecord(r, usv(v), 'host'); }
  get hostname() { const r = urlState.get(this).record; return r.host === null ? '' : r.host; }
  set hostname(v) { const r = urlState.get(this).record; if (!opaquePath(r)) editRecord(r, usv(v), 'hostname'); }
  get port() { const r = urlState.get(this).record; return r.port === null ? '' : String(r.port); }
  set port(v) {
    const r = urlState.get(this).record;
    if (r.host === null || r.host === '' || r.scheme === 'file') return;
    v = usv(v);
    if (v === '') r.port = null; else editRecord(r, v, 'port');
  }
  get pathname() { return serializePath(urlState.get(this).record); }
  set pathname(v) {
    const r = urlState.get(this).record;
    if (opaquePath(r)) return;
    const saved = r.path; r.path = [];
    if (editRecord(r, usv(v), 'path start') === null) r.path = saved;
  }
  get search() { const r = urlState.get(this).record; return r.query === null || r.query === '' ? '' : '?' + r.query; }
  set search(v) {
    const s = urlState.get(this);
    v = usv(v);
    if (v === '') { s.record.query = null; paramsState.get(s.params).list = []; return; }
    s.record.query = '';
    editRecord(s.record, callStartsWith(v, '?') ? callSlice(v, 1) : v, 'query');
    paramsState.get(s.params).list = parseForm(s.record.query);
  }
  get searchParams() { return urlState.get(this).params; }
  get hash() { const r = urlState.get(this).record; return r.fragment === null || r.fragment === '' ? '' : '#' + r.fragment; }
  set hash(v) {
    const r = urlState.get(this).record;
    v = usv(v);
    if (v === '') { r.fragment = null; return; }
    r.fragment = '';
    editRecord(r, callStartsWith(v, '#') ? callSlice(v, 1) : v, 'fragment');
  }
  toString() { return this.href; }
  toJSON() { return this.href; }
}
// Setters edit a copy so that a failing parse leaves the URL as it was.
function editRecord(record, value, override) {
  const copy = ObjectAssign({}, record, { path: opaquePath(record) ? record.path : callSlice(record.path) });
  const result = basicURLParse(value, null, copy, override);
  if (result !== null) ObjectAssign(record, copy);
  return result;
}

Object.defineProperty(global, 'URL', { value: URL, writable: true, configurable: true });
Object.defineProperty(global, 'URLSearchParams', { value: URLSearchParams, writable: true, configurable: true });
