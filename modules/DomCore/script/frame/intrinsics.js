// Intrinsics captured before any guest code runs: guest patches of globals or prototypes made
// later never reach the DOM's own operations.
const StringCtor = String;
const NumberCtor = Number;
const BooleanCtor = Boolean;
const ObjectCtor = Object;
const ArrayCtor = Array;
const MapCtor = Map;
const SetCtor = Set;
const WeakMapCtor = WeakMap;
const WeakSetCtor = WeakSet;
const WeakRefCtor = WeakRef;
const FinalizationRegistryCtor = FinalizationRegistry;
const ProxyCtor = Proxy;
const ReflectObject = Reflect;
const FunctionCtor = Function;
const SymbolCtor = Symbol;
const MathObject = Math;
const RegExpCtor = RegExp;
const TypeErrorCtor = TypeError;
const RangeErrorCtor = RangeError;
const ErrorCtor = Error;
const JSONObject = JSON;
const DecodeURIComponent = decodeURIComponent;
const EncodeURIComponent = encodeURIComponent;
const PromiseCtor = Promise;
const Uint8ArrayCtor = Uint8Array;
const Uint8ClampedArrayCtor = Uint8ClampedArray;
const Float32ArrayCtor = Float32Array;
const Int32ArrayCtor = Int32Array;
const Float64ArrayCtor = Float64Array;
const ArrayBufferCtor = ArrayBuffer;
const DataViewCtor = DataView;

const FunctionPrototypeCall = FunctionCtor.prototype.call;
const FunctionPrototypeBind = FunctionCtor.prototype.bind;
// A prototype method as a plain function taking the receiver first; the bound target is the
// captured `call`, so nothing is looked up on the receiver's prototype at call time.
const uncurry = (method) => FunctionPrototypeCall.call(FunctionPrototypeBind, FunctionPrototypeCall, method);

const ReflectGet = ReflectObject.get;
const ReflectApply = ReflectObject.apply;
const ReflectConstruct = ReflectObject.construct;
const ReflectHas = ReflectObject.has;
const ReflectOwnKeys = ReflectObject.ownKeys;
const ReflectGetOwnPropertyDescriptor = ReflectObject.getOwnPropertyDescriptor;
const ReflectDefineProperty = ReflectObject.defineProperty;
const ReflectDeleteProperty = ReflectObject.deleteProperty;
const ReflectSet = ReflectObject.set;
const ObjectDefineProperty = ObjectCtor.defineProperty;
const ObjectDefineProperties = ObjectCtor.defineProperties;
const ObjectSetPrototypeOf = ObjectCtor.setPrototypeOf;
const ObjectGetPrototypeOf = ObjectCtor.getPrototypeOf;
const ObjectCreate = ObjectCtor.create;
const ObjectFreeze = ObjectCtor.freeze;
const ObjectHasOwn = ObjectCtor.hasOwn;
const StringFromCharCode = StringCtor.fromCharCode;
const NumberIsFinite = NumberCtor.isFinite;
const MathTrunc = MathObject.trunc;
const MathMin = MathObject.min;
const MathMax = MathObject.max;
const SymbolIterator = SymbolCtor.iterator;
const SymbolToStringTag = SymbolCtor.toStringTag;
const ArrayPrototype = ArrayCtor.prototype;
const ArrayFrom = ArrayCtor.from;
const ObjectPrototype = ObjectCtor.prototype;
const ArrayPrototypeValues = ArrayPrototype.values;
const ArrayUnshift = uncurry(ArrayPrototype.unshift);
const ArrayShift = uncurry(ArrayPrototype.shift);

const WeakMapGet = uncurry(WeakMapCtor.prototype.get);
const WeakMapSet = uncurry(WeakMapCtor.prototype.set);
const WeakMapHas = uncurry(WeakMapCtor.prototype.has);
const MapGet = uncurry(MapCtor.prototype.get);
const MapSet = uncurry(MapCtor.prototype.set);
const MapHas = uncurry(MapCtor.prototype.has);
const MapDelete = uncurry(MapCtor.prototype.delete);
const MapForEach = uncurry(MapCtor.prototype.forEach);
const SetAdd = uncurry(SetCtor.prototype.add);
const SetDelete = uncurry(SetCtor.prototype.delete);
const SetHas = uncurry(SetCtor.prototype.has);
const SetForEach = uncurry(SetCtor.prototype.forEach);
const SetValues = uncurry(SetCtor.prototype.values);
const SetClear = uncurry(SetCtor.prototype.clear);
const SetSize = uncurry(ReflectGetOwnPropertyDescriptor(SetCtor.prototype, 'size').get);
const SetIteratorNext = uncurry(ObjectGetPrototypeOf(new SetCtor().values()).next);
const WeakRefDeref = uncurry(WeakRefCtor.prototype.deref);
const FinalizationRegistryRegister = uncurry(FinalizationRegistryCtor.prototype.register);
const FinalizationRegistryUnregister = uncurry(FinalizationRegistryCtor.prototype.unregister);
const FunctionCall = uncurry(FunctionPrototypeCall);
const ArrayPop = uncurry(ArrayPrototype.pop);
const ArraySort = uncurry(ArrayPrototype.sort);
const ArrayJoin = uncurry(ArrayPrototype.join);
const StringSlice = uncurry(StringCtor.prototype.slice);
const StringIndexOf = uncurry(StringCtor.prototype.indexOf);
const StringIncludes = uncurry(StringCtor.prototype.includes);
const StringCharCodeAt = uncurry(StringCtor.prototype.charCodeAt);
const StringCodePointAt = uncurry(StringCtor.prototype.codePointAt);
const StringToLowerCase = uncurry(StringCtor.prototype.toLowerCase);
const StringIsWellFormed = StringCtor.prototype.isWellFormed === undefined
  ? undefined : uncurry(StringCtor.prototype.isWellFormed);
const RegExpExec = uncurry(RegExpCtor.prototype.exec);

// UTF-8 bytes of a string; an unpaired surrogate counts as the three bytes of U+FFFD.
function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = StringCharCodeAt(text, i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length &&
             StringCharCodeAt(text, i + 1) >= 0xdc00 && StringCharCodeAt(text, i + 1) <= 0xdfff) { bytes += 4; i++; }
    else bytes += 3;
  }
  return bytes;
}
// The items of a list through the iterator captured here: for-of on the list itself would call
// whatever the page put at Array.prototype[Symbol.iterator].
function arrayItems(list) {
  return FunctionCall(ArrayPrototypeValues, list);
}
// A set of a list's items, read by index: a set made from the list itself would call the page's
// Array.prototype[Symbol.iterator].
function setOfList(list) {
  const set = new SetCtor();
  for (let i = 0; i < list.length; i++) SetAdd(set, list[i]);
  return set;
}
// -- hardened arrays: internal lists have no prototype, so no guest accessor on an index can run
function newList() {
  return ObjectSetPrototypeOf([], null);
}
// A list of one, its storage of that size (a first push reserves 17 slots): for lists of which a
// large page holds one an element, most of them staying at one entry.
function newListOf(value) {
  return ObjectSetPrototypeOf([value], null);
}
function reflectDescriptor(target, key) {
  const descriptor = ReflectGetOwnPropertyDescriptor(target, key);
  if (descriptor !== undefined) ObjectSetPrototypeOf(descriptor, null);
  return descriptor;
}
function reflectDefine(target, key, descriptor) {
  ObjectSetPrototypeOf(descriptor, null);
  return ReflectDefineProperty(target, key, descriptor);
}
function defineProperty(target, key, descriptor) {
  ObjectSetPrototypeOf(descriptor, null);
  ObjectDefineProperty(target, key, descriptor);
}
function mutationArraySet(array, index, value) {
  const proto = ObjectGetPrototypeOf(array);
  if (proto === null ||
      (proto === ArrayPrototype && ObjectGetPrototypeOf(proto) === ObjectPrototype &&
       !ObjectHasOwn(proto, index) && !ObjectHasOwn(ObjectPrototype, index))) {
    array[index] = value;
  } else {
    defineProperty(array, index, { value, writable: true, enumerable: true, configurable: true });
  }
}
function mutationArrayPush(array, value) {
  mutationArraySet(array, array.length, value);
}
function mutationArrayIndexOf(array, value) {
  for (let i = 0; i < array.length; i++) if (array[i] === value) return i;
  return -1;
}
// A node occurs once among its siblings: search from both ends so either end is found at once.
function childArrayIndexOf(children, node) {
  let low = 0;
  let high = children.length - 1;
  while (low <= high) {
    if (children[high] === node) return high;
    if (children[low] === node) return low;
    low++;
    high--;
  }
  return -1;
}
// Whether a store at `index` of a list lent the array prototype reaches no guest property.
function arrayPrototypeIndexFree(index) {
  return ObjectGetPrototypeOf(ArrayPrototype) === ObjectPrototype &&
    !ObjectHasOwn(ArrayPrototype, index) && !ObjectHasOwn(ObjectPrototype, index);
}
function mutationArraySplice(array, index, removeCount, value) {
  // At the front of a long list the engine's own move is far quicker than an element loop; it only
  // takes its fast path on an array with the array prototype, lent for the one call.
  if (index === 0 && array.length > 16 && ObjectGetPrototypeOf(array) === null &&
      arrayPrototypeIndexFree(array.length)) {
    ObjectSetPrototypeOf(array, ArrayPrototype);
    if (removeCount === 0) ArrayUnshift(array, value);
    else ArrayShift(array);
    ObjectSetPrototypeOf(array, null);
    return;
  }
  if (removeCount === 0) {
    mutationArraySet(array, array.length, undefined);
    for (let i = array.length - 1; i > index; i--) array[i] = array[i - 1];
    array[index] = value;
  } else {
    for (let i = index; i < array.length - 1; i++) array[i] = array[i + 1];
    array.length = array.length - 1;
  }
}
function mutationArraySlice(array, start = 0, end = array.length) {
  const copy = newList();
  for (let i = start; i < end; i++) copy[copy.length] = array[i];
  return copy;
}
// A guest-visible array (with the captured Array.prototype) built without guest-reachable stores.
function publicArray(list) {
  // A list without a prototype has no iterator: Array.from reads its own elements and defines each
  // on a new array, as the loop below does, without a call to define every element. Literals make
  // the short ones (a paragraph's runs) quicker still.
  if (ObjectGetPrototypeOf(list) === null) {
    switch (list.length) {
      case 0: return [];
      case 1: return [list[0]];
      case 2: return [list[0], list[1]];
      case 3: return [list[0], list[1], list[2]];
      default: return ArrayFrom(list);
    }
  }
  const result = [];
  for (let i = 0; i < list.length; i++) {
    defineProperty(result, i, { value: list[i], writable: true, enumerable: true, configurable: true });
  }
  return result;
}

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const MATHML_NAMESPACE = 'http://www.w3.org/1998/Math/MathML';
const SVG_NAMESPACE_URI = 'http://www.w3.org/2000/svg';
const XML_NAMESPACE = 'http://www.w3.org/XML/1998/namespace';
const XMLNS_NAMESPACE = 'http://www.w3.org/2000/xmlns/';
const XLINK_NAMESPACE = 'http://www.w3.org/1999/xlink';
const DOCUMENT_FRAGMENT_NODE = 11;

// -- Web IDL conversions and ASCII helpers
// The white space that collapses in CSS.
function isCollapsibleSpace(unit) {
  return unit === 0x20 || unit === 0x09 || unit === 0x0A || unit === 0x0C || unit === 0x0D;
}
function webIdlDomString(value) {
  if (typeof value === 'symbol') throw new TypeErrorCtor('Cannot convert a Symbol value to a string');
  return StringCtor(value);
}
// Whether a string has no unpaired surrogate (the engine's own check where it has one).
function stringWellFormed(text) {
  if (StringIsWellFormed !== undefined) return StringIsWellFormed(text);
  for (let i = 0; i < text.length; i++) {
    const unit = StringCharCodeAt(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit > 0xDBFF || i + 1 >= text.length) return false;
    const low = StringCharCodeAt(text, i + 1);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    i++;
  }
  return true;
}
function webIdlUsvString(value) {
  const text = webIdlDomString(value);
  if (stringWellFormed(text)) return text;
  let out = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const d = i + 1 < text.length ? StringCharCodeAt(text, i + 1) : 0;
      if (d >= 0xdc00 && d <= 0xdfff) { i++; continue; }
    } else if (!(c >= 0xdc00 && c <= 0xdfff)) {
      continue;
    }
    out += StringSlice(text, start, i) + '\ufffd';
    start = i + 1;
  }
  return out + StringSlice(text, start);
}
function webIdlNullableDomString(value) {
  return value === null ? null : webIdlDomString(value);
}
function webIdlUnsignedLong(value) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) return 0;
  const truncated = MathTrunc(number);
  const modulo = truncated % 4294967296;
  return modulo < 0 ? modulo + 4294967296 : modulo;
}
function asciiWhitespace(c) {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
}
function trimCssWhitespace(text) {
  let start = 0;
  let end = text.length;
  while (start < end && asciiWhitespace(text[start])) start++;
  while (end > start && asciiWhitespace(text[end - 1])) end--;
  return StringSlice(text, start, end);
}
function asciiAlpha(c) {
  return c !== undefined && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}
function asciiDigit(c) {
  return c !== undefined && c >= '0' && c <= '9';
}
function asciiAlphaNumeric(c) {
  return asciiAlpha(c) || asciiDigit(c);
}
function asciiLower(text) {
  let out = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c >= 65 && c <= 90) {
      out += StringSlice(text, start, i) + StringFromCharCode(c + 32);
      start = i + 1;
    }
  }
  return start === 0 ? text : out + StringSlice(text, start);
}
function asciiUpper(text) {
  let out = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c >= 97 && c <= 122) {
      out += StringSlice(text, start, i) + StringFromCharCode(c - 32);
      start = i + 1;
    }
  }
  return start === 0 ? text : out + StringSlice(text, start);
}
// A name given as "'operation' on 'Interface'" gets Chromium's whole message.
function requireArguments(name, count, required) {
  if (count < required) {
    const plural = required === 1 ? '' : 's';
    if (name[0] === "'") {
      throw new TypeErrorCtor('Failed to execute ' + name + ': ' + required + ' argument' + plural + ' required, but only ' +
        count + ' present.');
    }
    throw new TypeErrorCtor(name + ' requires ' + required + ' argument' + plural);
  }
}

export { arrayItems, setOfList, DecodeURIComponent, EncodeURIComponent, StringCtor, NumberCtor, BooleanCtor, ObjectCtor, ArrayCtor, MapCtor, SetCtor, WeakMapCtor, WeakSetCtor,
  WeakRefCtor, FinalizationRegistryCtor, ProxyCtor, ReflectObject, SymbolCtor, MathObject, RegExpCtor, TypeErrorCtor,
  RangeErrorCtor, ErrorCtor, JSONObject, PromiseCtor, Uint8ArrayCtor, Uint8ClampedArrayCtor, Float32ArrayCtor,
  Int32ArrayCtor, Float64ArrayCtor, ArrayBufferCtor, FunctionPrototypeBind, uncurry, ReflectGet, ReflectApply,
  ReflectConstruct, ReflectHas, ReflectOwnKeys, ReflectGetOwnPropertyDescriptor, ReflectDeleteProperty, ReflectSet,
  ObjectDefineProperty, ObjectSetPrototypeOf, ObjectGetPrototypeOf, ObjectCreate, ObjectFreeze, ObjectHasOwn,
  StringFromCharCode, NumberIsFinite, MathTrunc, MathMin, MathMax, SymbolIterator, SymbolToStringTag, ArrayPrototype,
  ObjectPrototype, ArrayPrototypeValues, WeakMapGet, WeakMapSet, WeakMapHas, MapGet, MapSet, MapHas, MapDelete,
  MapForEach, SetAdd, SetDelete, SetHas, SetForEach, SetValues, SetClear, SetSize, SetIteratorNext, WeakRefDeref,
  FinalizationRegistryRegister, FunctionCall, ArrayPop, ArraySort, ArrayJoin, StringSlice, StringIndexOf,
  StringIncludes, StringCharCodeAt, StringCodePointAt, StringToLowerCase, RegExpExec, utf8Length, newList, newListOf,
  reflectDescriptor, reflectDefine, defineProperty, mutationArraySet, mutationArrayPush, mutationArrayIndexOf,
  childArrayIndexOf, mutationArraySplice, mutationArraySlice, publicArray, HTML_NAMESPACE, MATHML_NAMESPACE,
  SVG_NAMESPACE_URI, XML_NAMESPACE, XMLNS_NAMESPACE, XLINK_NAMESPACE, DOCUMENT_FRAGMENT_NODE, isCollapsibleSpace,
  webIdlDomString, webIdlUsvString, webIdlNullableDomString, webIdlUnsignedLong, asciiWhitespace, trimCssWhitespace,
  asciiAlpha, asciiDigit, asciiAlphaNumeric, asciiLower, asciiUpper, requireArguments };
