// Promise steps over the captured built-ins, deferreds, and small shared helpers.
import {
  PromiseConstructor, ReflectApply, promiseReject, promiseResolve, promiseThen, queueMicrotaskFunction,
} from './intrinsics.js';

export const then = (promise, onFulfilled, onRejected) => ReflectApply(promiseThen, promise, [onFulfilled, onRejected]);
export const resolved = (value) => ReflectApply(promiseResolve, PromiseConstructor, [value]);
export const rejected = (reason) => ReflectApply(promiseReject, PromiseConstructor, [reason]);
export const noop = () => {};
export const markHandled = (promise) => { then(promise, undefined, noop); return promise; };
export const isObject = (value) => (typeof value === 'object' && value !== null) || typeof value === 'function';
export const queueMicrotask = (callback) => queueMicrotaskFunction(callback);
export const append = (array, value) => { array[array.length] = value; };

// Deferred promise whose resolve and reject act only while pending.
export function deferred() {
  const d = { promise: undefined, status: 'pending', resolve: undefined, reject: undefined };
  d.promise = new PromiseConstructor((resolve, reject) => {
    d.resolve = (value) => { if (d.status === 'pending') { d.status = 'fulfilled'; resolve(value); } };
    d.reject = (reason) => { if (d.status === 'pending') { d.status = 'rejected'; reject(reason); } };
  });
  return d;
}
export function settledDeferred(value) {
  const d = deferred();
  d.resolve(value);
  return d;
}
export function rejectedDeferred(reason) {
  const d = deferred();
  markHandled(d.promise);
  d.reject(reason);
  return d;
}
// A read result never exposes `then` while it resolves a promise.
export function resolveResult(d, value, done) {
  const result = { done, value, then: undefined };
  d.resolve(result);
  delete result.then;
}
