// DOMRectReadOnly and DOMRect: rectangles of four numbers, with the edges they imply, and the
// conversions the geometry interfaces share. One module for the page's realm (layout and resize
// observers make rectangles) and a worker's (worker/interfaces.js); the realm's own registrar and
// installer come through realm-host/.
import { NumberCtor, ObjectCreate, ObjectPrototype, ObjectSetPrototypeOf, ReflectGetOwnPropertyDescriptor, ReflectOwnKeys,
  TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty } from '../frame/intrinsics.js';
import { installInterface, registerSerialisable } from 'realm-host/window/DomRectHost.js';

const rectStates = new WeakMapCtor();
function rectState(receiver, mutable) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(rectStates, receiver) : undefined;
  if (state === undefined || (mutable && !state.mutable)) throw new TypeErrorCtor('Illegal invocation');
  return state;
}
// A double argument as the bindings convert one: undefined takes the default; a Symbol or BigInt is
// refused with the caller's context; anything else goes through ToNumber, whose own errors pass.
function geometryNumber(value, fallback, context) {
  if (value === undefined) return fallback;
  if (typeof value === 'symbol' || typeof value === 'bigint') {
    throw new TypeErrorCtor(context + 'Cannot convert a ' + (typeof value === 'symbol' ? 'Symbol' : 'BigInt') +
      ' value to a number');
  }
  return NumberCtor(value);
}
// Edges as the platform takes them: NaN in either operand gives NaN, and on a tie (0 and -0) the
// first operand is kept.
function geometryMin(a, b) {
  return a !== a || b !== b ? NaN : b < a ? b : a;
}
function geometryMax(a, b) {
  return a !== a || b !== b ? NaN : a < b ? b : a;
}
// A dictionary argument: undefined and null read as empty, other primitives are refused.
function geometryDictionary(value, context, type) {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'object' && typeof value !== 'function') {
    throw new TypeErrorCtor(context + "The provided value is not of type '" + type + "'.");
  }
  return value;
}
// DOMRectInit members in their dictionary order (height, width, x, y).
function rectInit(value, context) {
  const source = geometryDictionary(value, context, 'DOMRectInit');
  const out = { __proto__: null, x: 0, y: 0, width: 0, height: 0 };
  if (source === undefined) return out;
  const names = ['height', 'width', 'x', 'y'];
  for (let i = 0; i < names.length; i++) {
    out[names[i]] = geometryNumber(source[names[i]], 0, context + "Failed to read the '" + names[i] + "' property from 'DOMRectInit': ");
  }
  return out;
}
function makeRect(mutable, x, y, width, height) {
  const rect = ObjectCreate(mutable ? DOMRectInterface.prototype : DOMRectReadOnlyInterface.prototype);
  WeakMapSet(rectStates, rect, { __proto__: null, x, y, width, height, mutable });
  return rect;
}
function rectConstruct(self, target, name, mutable, args) {
  const context = "Failed to construct '" + name + "': ";
  if (target === undefined) {
    throw new TypeErrorCtor(context + "Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
  }
  const x = geometryNumber(args[0], 0, context);
  const y = geometryNumber(args[1], 0, context);
  const width = geometryNumber(args[2], 0, context);
  const height = geometryNumber(args[3], 0, context);
  WeakMapSet(rectStates, self, { __proto__: null, x, y, width, height, mutable });
}
function DOMRectReadOnlyInterface(x = undefined, y = undefined, width = undefined, height = undefined) {
  rectConstruct(this, new.target, 'DOMRectReadOnly', false, arguments);
}
function DOMRectInterface(x = undefined, y = undefined, width = undefined, height = undefined) {
  rectConstruct(this, new.target, 'DOMRect', true, arguments);
}
ObjectSetPrototypeOf(DOMRectInterface, DOMRectReadOnlyInterface);
function geometryPrototype(ctor, parent) {
  ctor.prototype = ObjectCreate(parent);
  defineProperty(ctor.prototype, 'constructor', { value: ctor, writable: true, enumerable: false, configurable: true });
  defineProperty(ctor, 'prototype', { writable: false, enumerable: false, configurable: false });
}
geometryPrototype(DOMRectReadOnlyInterface, ObjectPrototype);
geometryPrototype(DOMRectInterface, DOMRectReadOnlyInterface.prototype);
// Members as the platform's: enumerable methods and accessors, each named as a class's would be.
function geometryMembers(target, members) {
  const keys = ReflectOwnKeys(members);
  for (let i = 0; i < keys.length; i++) {
    const d = ReflectGetOwnPropertyDescriptor(members, keys[i]);
    if (d.get !== undefined) defineProperty(target, keys[i], { get: d.get, set: d.set, enumerable: true, configurable: true });
    else defineProperty(target, keys[i], { value: d.value, writable: true, enumerable: true, configurable: true });
  }
}
function rectJson(s) {
  return { x: s.x, y: s.y, width: s.width, height: s.height, top: geometryMin(s.y, s.y + s.height),
    right: geometryMax(s.x, s.x + s.width), bottom: geometryMax(s.y, s.y + s.height), left: geometryMin(s.x, s.x + s.width) };
}
geometryMembers(DOMRectReadOnlyInterface.prototype, {
  get x() { return rectState(this, false).x; },
  get y() { return rectState(this, false).y; },
  get width() { return rectState(this, false).width; },
  get height() { return rectState(this, false).height; },
  get top() { const s = rectState(this, false); return geometryMin(s.y, s.y + s.height); },
  get right() { const s = rectState(this, false); return geometryMax(s.x, s.x + s.width); },
  get bottom() { const s = rectState(this, false); return geometryMax(s.y, s.y + s.height); },
  get left() { const s = rectState(this, false); return geometryMin(s.x, s.x + s.width); },
  toJSON() { return rectJson(rectState(this, false)); },
});
{
  const setter = (name) => "Failed to set the '" + name + "' property on 'DOMRect': ";
  geometryMembers(DOMRectInterface.prototype, {
    get x() { return rectState(this, true).x; },
    set x(value) { const s = rectState(this, true); s.x = geometryNumber(value, NaN, setter('x')); },
    get y() { return rectState(this, true).y; },
    set y(value) { const s = rectState(this, true); s.y = geometryNumber(value, NaN, setter('y')); },
    get width() { return rectState(this, true).width; },
    set width(value) { const s = rectState(this, true); s.width = geometryNumber(value, NaN, setter('width')); },
    get height() { return rectState(this, true).height; },
    set height(value) { const s = rectState(this, true); s.height = geometryNumber(value, NaN, setter('height')); },
  });
}
for (const [ctor, mutable, name] of [[DOMRectReadOnlyInterface, false, 'DOMRectReadOnly'], [DOMRectInterface, true, 'DOMRect']]) {
  geometryMembers(ctor, {
    fromRect(other = undefined) {
      const init = rectInit(other, "Failed to execute 'fromRect' on '" + name + "': ");
      return makeRect(mutable, init.x, init.y, init.width, init.height);
    },
  });
  installInterface(name, ctor);
  // A clone carries the four numbers and is of the source's own interface.
  registerSerialisable(name, 'nnnn', ctor.prototype, (object) => {
    const s = WeakMapGet(rectStates, object);
    return s === undefined ? undefined : [s.x, s.y, s.width, s.height];
  }, (made, fields) => {
    WeakMapSet(rectStates, made, { __proto__: null, x: fields[0], y: fields[1], width: fields[2], height: fields[3], mutable });
  });
}

export { DOMRectInterface, DOMRectReadOnlyInterface, geometryDictionary, geometryMax, geometryMembers, geometryMin,
  geometryNumber, geometryPrototype, makeRect, rectInit };
