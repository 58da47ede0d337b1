// Built-ins, captured before any guest script runs, and weak maps no guest can reach into.
import { events, global } from './bootstrap.js';

export const PromiseConstructor = Promise;
export const promiseThen = Promise.prototype.then;
export const promiseResolve = Promise.resolve;
export const promiseReject = Promise.reject;
export const TypeErrorConstructor = TypeError;
export const RangeErrorConstructor = RangeError;
export const NumberConstructor = Number;
export const StringConstructor = String;
export const BooleanConstructor = Boolean;
export const MathMax = Math.max;
export const ObjectCreate = Object.create;
export const ObjectDefineProperty = Object.defineProperty;
export const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const ObjectGetPrototypeOf = Object.getPrototypeOf;
export const ObjectFreeze = Object.freeze;
export const ReflectApply = Reflect.apply;
export const ReflectOwnKeys = Reflect.ownKeys;
const weakMapGet = WeakMap.prototype.get;
const weakMapSet = WeakMap.prototype.set;
const weakMapHas = WeakMap.prototype.has;
const WeakMapConstructor = WeakMap;
export const ArrayBufferIsView = ArrayBuffer.isView;
export const arrayBufferByteLength = ObjectGetOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
const TypedArrayPrototype = ObjectGetPrototypeOf(Uint8Array.prototype);
export const typedArrayByteLength = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteLength').get;
const typedArrayByteOffset = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteOffset').get;
const typedArrayBuffer = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'buffer').get;
export const typedArraySet = TypedArrayPrototype.set;
export const dataViewByteLength = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;
export const Uint8ArrayConstructor = Uint8Array;
export const uint8ArrayTag = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get;
export const queueMicrotaskFunction = global.queueMicrotask;
export const AbortControllerConstructor = global.AbortController;
export const SymbolAsyncIterator = Symbol.asyncIterator;
export const SymbolIterator = Symbol.iterator;
export const SymbolToStringTag = Symbol.toStringTag;
export const AsyncIteratorPrototype = ObjectGetPrototypeOf(ObjectGetPrototypeOf(async function* () {}).prototype);

export const isAbortSignal = events.isAbortSignal;
export const abortController = events.abortController;
export const addAbortAlgorithm = events.addAbortAlgorithm;
export const removeAbortAlgorithm = events.removeAbortAlgorithm;

export function newWeakMap() {
  const map = new WeakMapConstructor();
  ObjectDefineProperty(map, 'get', { value: weakMapGet });
  ObjectDefineProperty(map, 'set', { value: weakMapSet });
  ObjectDefineProperty(map, 'has', { value: weakMapHas });
  return map;
}
