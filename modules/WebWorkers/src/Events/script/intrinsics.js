// Built-ins, captured before any guest script runs.
import { global, markUncloneableFunction } from './bootstrap.js';

export const ObjectFreeze = Object.freeze;
export const ObjectCreate = Object.create;
export const ObjectDefineProperty = Object.defineProperty;
export const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const ObjectGetOwnPropertyNames = Object.getOwnPropertyNames;
export const ObjectGetPrototypeOf = Object.getPrototypeOf;
const ObjectSetPrototypeOf = Object.setPrototypeOf;
export const ReflectApply = Reflect.apply;
const ReflectDefineProperty = Reflect.defineProperty;
export const ReflectOwnKeys = Reflect.ownKeys;
export const ErrorConstructor = Error;
export const TypeErrorConstructor = TypeError;
export const RangeErrorConstructor = RangeError;
export const StringConstructor = String;
export const NumberConstructor = Number;
export const MathFloor = Math.floor;
export const NumberIsFinite = Number.isFinite;
export const BigInt = globalThis.BigInt;
export const PromiseConstructor = Promise;
const promiseThen = Promise.prototype.then;
export const promiseResolve = Promise.resolve;
const promiseReject = Promise.reject;
export const SymbolIterator = Symbol.iterator;
export const SymbolAsyncIterator = Symbol.asyncIterator;
export const SymbolToStringTag = Symbol.toStringTag;
export const SymbolHasInstance = Symbol.hasInstance;
const WeakRefConstructor = WeakRef;
const weakRefDeref = WeakRef.prototype.deref;
const FinalizationRegistryConstructor = typeof FinalizationRegistry === 'function' ? FinalizationRegistry : undefined;
const registryRegister = FinalizationRegistryConstructor ? FinalizationRegistryConstructor.prototype.register : undefined;
const registryUnregister = FinalizationRegistryConstructor ? FinalizationRegistryConstructor.prototype.unregister : undefined;
const WeakMapConstructor = WeakMap;
const weakMapMethods = { get: WeakMap.prototype.get, set: WeakMap.prototype.set, has: WeakMap.prototype.has, delete: WeakMap.prototype.delete };
const MapConstructor = Map;
const mapMethods = { get: Map.prototype.get, set: Map.prototype.set, has: Map.prototype.has, delete: Map.prototype.delete };
export const mapForEach = Map.prototype.forEach;
export const functionHasInstance = Function.prototype[Symbol.hasInstance];
export const ReflectSetPrototypeOf = Reflect.setPrototypeOf;
const SetConstructor = Set;
export const setMethods = { add: Set.prototype.add, has: Set.prototype.has, delete: Set.prototype.delete, clear: Set.prototype.clear, forEach: Set.prototype.forEach };
const setSize = ObjectGetOwnPropertyDescriptor(Set.prototype, 'size').get;
export const setTimeoutFunction = global.setTimeout;
const dateNow = Date.now;
export const stringSlice = String.prototype.slice;
export const stringIndexOf = String.prototype.indexOf;
export const stringLastIndexOf = String.prototype.lastIndexOf;
export const stringSplit = String.prototype.split;
export const stringTrim = String.prototype.trim;
export const stringStartsWith = String.prototype.startsWith;
export const regExpExec = RegExp.prototype.exec;
export let timeSource;
{
  const performanceObject = global.performance;
  const now = performanceObject !== undefined && performanceObject !== null ? performanceObject.now : undefined;
  if (typeof now === 'function') {
    timeSource = () => ReflectApply(now, performanceObject, []);
  } else {
    const origin = dateNow();
    timeSource = () => dateNow() - origin;
  }
}

// Collections whose methods are own properties, so that guest patches of the prototypes do not
// reach them (the instances themselves never leave this closure).
function ownMethods(target, methods) {
  const keys = ReflectOwnKeys(methods);
  for (let i = 0; i < keys.length; i++) ObjectDefineProperty(target, keys[i], { value: methods[keys[i]] });
  return target;
}
export const newWeakMap = () => ownMethods(new WeakMapConstructor(), weakMapMethods);
export const newMap = () => ownMethods(new MapConstructor(), mapMethods);
export const newSet = () => ownMethods(new SetConstructor(), setMethods);
export const sizeOf = (set) => ReflectApply(setSize, set, []);
export const deref = (ref) => ReflectApply(weakRefDeref, ref, []);
export const newWeakRef = (value) => new WeakRefConstructor(value);
export const append = (array, value) => { array[array.length] = value; };
export const copyArray = (array) => {
  const out = [];
  for (let i = 0; i < array.length; i++) out[i] = array[i];
  return out;
};
export const setValues = (set) => {
  const out = [];
  ReflectApply(setMethods.forEach, set, [(value) => { out[out.length] = value; }]);
  return out;
};
export const newRegistry = (cleanup) => (FinalizationRegistryConstructor ? new FinalizationRegistryConstructor(cleanup) : undefined);
export const register = (registry, target, held, token) => {
  if (registry !== undefined) ReflectApply(registryRegister, registry, token === undefined ? [target, held] : [target, held, token]);
};
export const unregister = (registry, token) => {
  if (registry !== undefined) ReflectApply(registryUnregister, registry, [token]);
};
export const then = (promise, onFulfilled, onRejected) => ReflectApply(promiseThen, promise, [onFulfilled, onRejected]);
export const resolved = (value) => ReflectApply(promiseResolve, PromiseConstructor, [value]);
export const rejected = (reason) => ReflectApply(promiseReject, PromiseConstructor, [reason]);
export const isObject = (value) => (typeof value === 'object' && value !== null) || typeof value === 'function';
export const markUncloneable = (value) => { if (typeof markUncloneableFunction === 'function') markUncloneableFunction(value); };

export function defineHidden(target, key, value) {
  ObjectDefineProperty(target, key, { value, writable: true, configurable: true, enumerable: false });
}
export function renameFunction(fn, name) {
  ObjectDefineProperty(fn, 'name', { value: name, configurable: true });
  return fn;
}
export function illegal(name) {
  return new TypeErrorConstructor('Illegal invocation on ' + name);
}
