// Reading queuing strategies and calling the methods of a guest's source, sink or transformer.
import {
  NumberConstructor, RangeErrorConstructor, ReflectApply, TypeErrorConstructor,
} from './intrinsics.js';
import { isObject, rejected, resolved } from './promises.js';

export const illegal = (name) => new TypeErrorConstructor('Illegal invocation on ' + name);

export function readMethod(object, name) {
  if (object === undefined) return undefined;
  const method = object[name];
  if (method === undefined) return undefined;
  if (typeof method !== 'function') throw new TypeErrorConstructor(name + ' is not callable');
  return method;
}
export function readHighWaterMark(strategy, fallback) {
  const value = strategy === undefined ? undefined : strategy.highWaterMark;
  if (value === undefined) return fallback;
  const number = NumberConstructor(value);
  if (number !== number || number < 0) throw new RangeErrorConstructor('Invalid highWaterMark');
  return number;
}
export function readSize(strategy) {
  const size = strategy === undefined ? undefined : strategy.size;
  if (size === undefined) return undefined;
  if (typeof size !== 'function') throw new TypeErrorConstructor('size is not callable');
  return size;
}
export function readStrategy(strategy) {
  if (strategy === undefined || strategy === null) return undefined;
  if (!isObject(strategy)) throw new TypeErrorConstructor('Invalid strategy');
  return strategy;
}
export function chunkSize(sizeFunction, chunk) {
  if (sizeFunction === undefined) return 1;
  const size = NumberConstructor(sizeFunction(chunk));
  if (!(size >= 0) || size === Infinity) throw new RangeErrorConstructor('Invalid chunk size');
  return size;
}
export function callMethod(method, receiver, args) {
  if (method === undefined) return resolved(undefined);
  try {
    return resolved(ReflectApply(method, receiver, args));
  } catch (error) {
    return rejected(error);
  }
}
