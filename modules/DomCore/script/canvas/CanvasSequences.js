// Sequence arguments and method tables of the canvas's and the geometry interfaces. Needs nothing of
// the realm: the worker's interfaces use it too.
import { ArrayPrototype, ReflectOwnKeys, defineProperty, newList, uncurry } from '../frame/intrinsics.js';

const ArrayIsArray = Array.isArray;
const ArrayPush = uncurry(ArrayPrototype.push);
// A sequence argument as a list: arrays by index, as Chromium reads them even when a guest replaced
// the array iterator; other iterables through their iterator.
function canvasSequence(value) {
  const list = newList();
  if (ArrayIsArray(value)) {
    for (let i = 0; i < value.length; i++) ArrayPush(list, value[i]);
    return list;
  }
  for (const item of value) ArrayPush(list, item);
  return list;
}
function canvasInstallMethods(proto, methods) {
  const names = ReflectOwnKeys(methods);
  for (let i = 0; i < names.length; i++) {
    defineProperty(proto, names[i], { value: methods[names[i]], writable: true, enumerable: true, configurable: true });
  }
}
export { canvasSequence, canvasInstallMethods };
