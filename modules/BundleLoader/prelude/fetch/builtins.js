// The built-ins fetch and the blobs capture: a game that replaces these globals later does not
// change them. Needs no natives, so a worker's blobs share it.
import { global } from '../realm.js';

export const Promise = global.Promise;
export const Uint8Array = global.Uint8Array;
export const ArrayBuffer = global.ArrayBuffer;
export const ReadableStream = global.ReadableStream;
export const WeakMap = global.WeakMap;
export const ReflectApply = Reflect.apply;
const PromiseResolveFunction = Promise.resolve;
const PromiseRejectFunction = Promise.reject;
const PromiseThen = Promise.prototype.then;
export const promiseResolve = (value) => ReflectApply(PromiseResolveFunction, Promise, [value]);
export const promiseReject = (reason) => ReflectApply(PromiseRejectFunction, Promise, [reason]);
export const promiseThen = (promise, onFulfilled, onRejected) => ReflectApply(PromiseThen, promise, [onFulfilled, onRejected]);
export const chunkBytes = 65536;
const illegal = (name) => new TypeError('Illegal invocation on ' + name);
export const stateOf = (map, object, name) => { const s = map.get(object); if (s === undefined) throw illegal(name); return s; };
// The realm's registrar of the interfaces whose instances clones write, left by the host module
// that runs these scripts; a realm without one clones no blob.
const registrar = global.__tovarinSerialisable;
delete global.__tovarinSerialisable;
export const serialisable = typeof registrar === 'function' ? registrar : () => {};
