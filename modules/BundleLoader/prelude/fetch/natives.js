// The packaged-fetch natives, the built-ins fetch captures, and the document's URL.
import { global } from '../realm.js';
import { configureProduct } from '../url/product.js';
import { URL } from '../url/interfaces.js';

export const bootstrap = global.__packagedFetchBootstrap;
delete global.__packagedFetchBootstrap;
export const streams = bootstrap.streams;
export {
  ArrayBuffer, Promise, ReadableStream, ReflectApply, Uint8Array, WeakMap, chunkBytes, promiseReject, promiseResolve,
  promiseThen, stateOf,
} from './builtins.js';
export const baseUrl = bootstrap.baseUrl;
export const documentUrl = bootstrap.documentUrl;
configureProduct(documentUrl, baseUrl);
export const locationHref = new URL(documentUrl).href;
