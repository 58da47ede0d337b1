// Built-ins captured before any guest script runs: the URL, text and fetch scripts call these, so a
// game that replaces a prototype method or a global function changes its own code only.
const call = Function.prototype.call;
const uncurry = (method) => call.bind(method);
export const ReflectApply = Reflect.apply;
export const ReflectOwnKeys = Reflect.ownKeys;
export const ReflectConstruct = Reflect.construct;
export const ObjectAssign = Object.assign;
export const ObjectCreate = Object.create;
export const ObjectKeys = Object.keys;
export const ObjectDefineProperty = Object.defineProperty;
export const ObjectHasOwn = Object.hasOwn;
export const ObjectPropertyIsEnumerable = uncurry(Object.prototype.propertyIsEnumerable);
export const ArrayFrom = Array.from;
export const ArrayIsArray = Array.isArray;
export const StringFromCharCode = String.fromCharCode;
export const StringFromCodePoint = String.fromCodePoint;
export const NumberToString = uncurry(Number.prototype.toString);
export const JSONParse = JSON.parse;
export const JSONStringify = JSON.stringify;
const arrayValues = Array.prototype.values;
const SymbolIterator = Symbol.iterator;
const stringCodePointAt = uncurry(String.prototype.codePointAt);

// A method of String.prototype or Array.prototype as it was, called on a string or an array; any
// other receiver (a typed array, a guest object) is asked for its own method.
function stringMethod(name) {
  const original = String.prototype[name];
  return (target, ...args) => ReflectApply(typeof target === 'string' ? original : target[name], target, args);
}
function arrayMethod(name) {
  const original = Array.prototype[name];
  return (target, ...args) => ReflectApply(ArrayIsArray(target) ? original : target[name], target, args);
}
function stringOrArrayMethod(name) {
  const forString = String.prototype[name];
  const forArray = Array.prototype[name];
  return (target, ...args) => ReflectApply(
    typeof target === 'string' ? forString : ArrayIsArray(target) ? forArray : target[name], target, args);
}
export const callCharCodeAt = stringMethod('charCodeAt');
export const callCodePointAt = stringMethod('codePointAt');
export const callEndsWith = stringMethod('endsWith');
export const callNormalize = stringMethod('normalize');
export const callReplace = stringMethod('replace');
export const callSplit = stringMethod('split');
export const callStartsWith = stringMethod('startsWith');
export const callToLowerCase = stringMethod('toLowerCase');
export const callToUpperCase = stringMethod('toUpperCase');
export const callToWellFormed = String.prototype.toWellFormed === undefined ? undefined : stringMethod('toWellFormed');
export const callEvery = arrayMethod('every');
export const callFilter = arrayMethod('filter');
export const callFind = arrayMethod('find');
export const callFindIndex = arrayMethod('findIndex');
export const callJoin = arrayMethod('join');
export const callMap = arrayMethod('map');
export const callPop = arrayMethod('pop');
export const callPush = arrayMethod('push');
export const callReduce = arrayMethod('reduce');
export const callSome = arrayMethod('some');
export const callSort = arrayMethod('sort');
export const callSplice = arrayMethod('splice');
export const callUnshift = arrayMethod('unshift');
export const callIncludes = stringOrArrayMethod('includes');
export const callIndexOf = stringOrArrayMethod('indexOf');
export const callLastIndexOf = stringOrArrayMethod('lastIndexOf');
export const callSlice = stringOrArrayMethod('slice');

// The code points of a string as strings, as for-of over it gives them.
export function codePoints(text) {
  const out = [];
  for (let i = 0; i < text.length;) {
    const c = stringCodePointAt(text, i);
    const size = c > 0xffff ? 2 : 1;
    out[out.length] = size === 2 ? StringFromCodePoint(c) : text[i];
    i += size;
  }
  return out;
}
// The items of a list or the code points of a string, for for-of without the guest's iterators.
export function itemsOf(value) {
  return typeof value === 'string' ? ReflectApply(arrayValues, codePoints(value), []) : ReflectApply(arrayValues, value, []);
}
// A Web IDL sequence, read through the value's own iterator as a browser reads it (no other
// built-in is asked); `convert` maps each item.
export function sequenceItems(value, convert) {
  const iterator = ReflectApply(value[SymbolIterator], value, []);
  const next = iterator.next;
  const out = [];
  for (;;) {
    const step = ReflectApply(next, iterator, []);
    if (step.done) return out;
    out[out.length] = convert === undefined ? step.value : convert(step.value);
  }
}
