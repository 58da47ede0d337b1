// The packaged-fetch natives, the built-ins fetch captures, and the document's URL.
import { global } from '../realm.js';
import { configureProduct } from '../url/product.js';
import { URL } from '../url/interfaces.js';

export const bootstrap = global.__packagedFetchBootstrap;
delete global.__packagedFetchBootstrap;
export const streams = bootstrap.streams;
// Taken now: a game that replaces these globals later does not change fetch.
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
export const baseUrl = bootstrap.baseUrl;
export const documentUrl = bootstrap.documentUrl;
configureProduct(documentUrl, baseUrl);
export const locationHref = new URL(documentUrl).href;
const illegal = (name) => new TypeError('Illegal invocation on ' + name);
export const stateOf = (map, object, name) => { const s = map.get(object); if (s === undefined) throw illegal(name); return s; };
