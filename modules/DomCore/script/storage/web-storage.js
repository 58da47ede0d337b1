// localStorage and sessionStorage: in-memory areas with a per-area quota. The host restores each
// area from a snapshot through the private connection point and receives a full snapshot after
// every effective change. Storage objects carry their keys as named properties, as in browsers,
// so `localStorage.best = 12` stores "12" through the same accounting and reporting as setItem.
import '../svg/SvgMembers.js'; // evaluated before this module
import { ArrayCtor, FunctionCall, MapCtor, MapDelete, MapGet, MapHas, MapSet, ObjectCreate, ObjectFreeze,
  ObjectGetPrototypeOf, ObjectHasOwn, ProxyCtor, ReflectDeleteProperty, ReflectGet, ReflectGetOwnPropertyDescriptor,
  ReflectHas, ReflectOwnKeys, ReflectSet, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty,
  mutationArraySet, reflectDefine, reflectDescriptor, requireArguments, uncurry, webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, markUncloneable } from '../frame/bootstrap.js';
import { JSONStringify } from '../core/Intrinsics.js';
import { JSONParse } from '../layout/LayoutDriver.js';
import { MapIteratorNext } from '../text/TextMeasuring.js';
import { installInterface } from '../window/globals.js';
const storageQuotaBytes = 5242880;
const ArrayIsArray = ArrayCtor.isArray;
const MapKeysIterator = uncurry(MapCtor.prototype.keys);
const MapEntriesIterator = uncurry(MapCtor.prototype.entries);
const MapSizeGetter = uncurry(ReflectGetOwnPropertyDescriptor(MapCtor.prototype, 'size').get);

// storage object (target and proxy) -> { area, proxy }
const storageSlots = new WeakMapCtor();

function newStorageArea() {
  return { __proto__: null, values: new MapCtor(), bytes: 0, changed: null };
}
function storageSlot(object) {
  const slot = (object !== null && (typeof object === 'object' || typeof object === 'function'))
    ? WeakMapGet(storageSlots, object) : undefined;
  if (slot === undefined) throw new TypeErrorCtor('Illegal invocation');
  return slot;
}
function storageSnapshot(area) {
  let text = '[';
  let first = true;
  const iterator = MapEntriesIterator(area.values);
  for (let step = MapIteratorNext(iterator); !step.done; step = MapIteratorNext(iterator)) {
    text += (first ? '[' : ',[') + JSONStringify(step.value[0]) + ',' + JSONStringify(step.value[1]) + ']';
    first = false;
  }
  return text + ']';
}
function reportStorageChange(area) {
  if (area.changed !== null) FunctionCall(area.changed, undefined, storageSnapshot(area));
}
function storageSet(area, key, value, report) {
  const present = MapHas(area.values, key);
  const old = present ? MapGet(area.values, key) : '';
  const bytes = area.bytes + 2 * (value.length - old.length) + (present ? 0 : 2 * key.length);
  if (bytes > storageQuotaBytes) throw domException('QuotaExceededError', 'Storage quota exceeded');
  if (present && old === value) return;
  MapSet(area.values, key, value);
  area.bytes = bytes;
  if (report) reportStorageChange(area);
}
function storageRemove(area, key) {
  if (!MapHas(area.values, key)) return;
  const value = MapGet(area.values, key);
  MapDelete(area.values, key);
  area.bytes -= 2 * (key.length + value.length);
  reportStorageChange(area);
}

class StorageInterface {
  constructor() {
    throw illegalConstructor();
  }
}
const storagePrototype = StorageInterface.prototype;
function defineStorageMember(name, value) {
  defineProperty(storagePrototype, name, { value, writable: true, enumerable: true, configurable: true });
}
{
  defineProperty(storagePrototype, 'length', {
    get: function length() { return MapSizeGetter(storageSlot(this).area.values); },
    set: undefined,
    enumerable: true,
    configurable: true,
  });
}
// Members in the order Chromium enumerates them: the attribute, then the operations by name.
{
  defineStorageMember('clear', function clear() {
    const area = storageSlot(this).area;
    if (MapSizeGetter(area.values) === 0) return;
    area.values = new MapCtor();
    area.bytes = 0;
    reportStorageChange(area);
  });
}

{
  defineStorageMember('getItem', function getItem(key) {
    const area = storageSlot(this).area;
    requireArguments('Storage method', arguments.length, 1);
    const name = webIdlDomString(key);
    return MapHas(area.values, name) ? MapGet(area.values, name) : null;
  });
}
{
  defineStorageMember('key', function key(index) {
    const area = storageSlot(this).area;
    requireArguments('Storage method', arguments.length, 1);
    let position = webIdlUnsignedLong(index);
    const iterator = MapKeysIterator(area.values);
    for (let step = MapIteratorNext(iterator); !step.done; step = MapIteratorNext(iterator)) {
      if (position === 0) return step.value;
      position--;
    }
    return null;
  });
}
{
  defineStorageMember('removeItem', function removeItem(key) {
    const area = storageSlot(this).area;
    requireArguments('Storage method', arguments.length, 1);
    storageRemove(area, webIdlDomString(key));
  });
}
{
  defineStorageMember('setItem', function setItem(key, value) {
    const area = storageSlot(this).area;
    requireArguments('Storage method', arguments.length, 2);
    const name = webIdlDomString(key);
    storageSet(area, name, webIdlDomString(value), true);
  });
}
// As in Chromium, a name reaches the area only when no own property or member up the prototype
// chain answers to it: `localStorage.key = 1` shadows the method instead of storing "key".
function freeStorageName(target, key) {
  if (typeof key !== 'string' || ObjectHasOwn(target, key)) return false;
  const prototype = ObjectGetPrototypeOf(target);
  return prototype === null || !ReflectHas(prototype, key);
}
function visibleStorageName(target, key) {
  return freeStorageName(target, key) && MapHas(WeakMapGet(storageSlots, target).area.values, key);
}
const storageProxyHandler = {
  __proto__: null,
  get(target, key, receiver) {
    if (visibleStorageName(target, key)) return MapGet(WeakMapGet(storageSlots, target).area.values, key);
    return ReflectGet(target, key, receiver);
  },
  has(target, key) {
    return visibleStorageName(target, key) || ReflectHas(target, key);
  },
  set(target, key, value, receiver) {
    const slot = WeakMapGet(storageSlots, target);
    if (receiver === slot.proxy && freeStorageName(target, key)) {
      storageSet(slot.area, key, webIdlDomString(value), true);
      return true;
    }
    // An ordinary assignment lands on the target itself, not back in the defineProperty trap.
    return ReflectSet(target, key, value, receiver === slot.proxy ? target : receiver);
  },
  defineProperty(target, key, descriptor) {
    if (freeStorageName(target, key)) {
      if (!ObjectHasOwn(descriptor, 'value') && !ObjectHasOwn(descriptor, 'writable')) return false;
      storageSet(WeakMapGet(storageSlots, target).area, key, webIdlDomString(descriptor.value), true);
      return true;
    }
    return reflectDefine(target, key, descriptor);
  },
  deleteProperty(target, key) {
    if (visibleStorageName(target, key)) {
      storageRemove(WeakMapGet(storageSlots, target).area, key);
      return true;
    }
    return ReflectDeleteProperty(target, key);
  },
  getOwnPropertyDescriptor(target, key) {
    if (visibleStorageName(target, key)) {
      const value = MapGet(WeakMapGet(storageSlots, target).area.values, key);
      return { __proto__: null, value, writable: true, enumerable: true, configurable: true };
    }
    return reflectDescriptor(target, key);
  },
  ownKeys(target) {
    const keys = [];
    const iterator = MapKeysIterator(WeakMapGet(storageSlots, target).area.values);
    for (let step = MapIteratorNext(iterator); !step.done; step = MapIteratorNext(iterator)) {
      if (visibleStorageName(target, step.value)) mutationArraySet(keys, keys.length, step.value);
    }
    const own = ReflectOwnKeys(target);
    for (let i = 0; i < own.length; i++) mutationArraySet(keys, keys.length, own[i]);
    return keys;
  },
  preventExtensions() { return false; },
};
function newStorageObject() {
  const target = ObjectCreate(storagePrototype);
  const slot = { __proto__: null, area: newStorageArea(), proxy: null };
  const proxy = new ProxyCtor(target, storageProxyHandler);
  slot.proxy = proxy;
  WeakMapSet(storageSlots, target, slot);
  WeakMapSet(storageSlots, proxy, slot);
  markUncloneable(proxy);
  return proxy;
}
const localStorageObject = newStorageObject();
const sessionStorageObject = newStorageObject();

installInterface('Storage', StorageInterface);
{
  defineProperty(globalThis, 'localStorage', {
    get: function localStorage() { return localStorageObject; },
    set: undefined,
    enumerable: true,
    configurable: true,
  });
}
{
  defineProperty(globalThis, 'sessionStorage', {
    get: function sessionStorage() { return sessionStorageObject; },
    set: undefined,
    enumerable: true,
    configurable: true,
  });
}

// Restores a snapshot into a fresh area; every entry goes through the quota.
function restoreStorageArea(text) {
  const pairs = JSONParse(webIdlDomString(text));
  if (!ArrayIsArray(pairs)) throw new TypeErrorCtor('Invalid storage snapshot');
  const area = newStorageArea();
  for (let i = 0; i < pairs.length; i++) {
    const pair = pairs[i];
    if (!ArrayIsArray(pair) || pair.length !== 2 || typeof pair[0] !== 'string' || typeof pair[1] !== 'string' ||
        MapHas(area.values, pair[0])) {
      throw new TypeErrorCtor('Invalid storage entry');
    }
    storageSet(area, pair[0], pair[1], false);
  }
  return area;
}
function storageCallback(value) {
  if (value === undefined || value === null) return null;
  if (typeof value !== 'function') throw new TypeErrorCtor('Storage change callback must be a function');
  return value;
}
defineProperty(globalThis, '__domCoreWebStorage', {
  value: ObjectFreeze({
    __proto__: null,
    connect(localSnapshot, localChanged, sessionSnapshot = '[]', sessionChanged = null) {
      const localCallback = storageCallback(localChanged);
      const sessionCallback = storageCallback(sessionChanged);
      let localArea = null;
      try {
        localArea = restoreStorageArea(localSnapshot);
      } catch {
        localArea = null;
      }
      const sessionArea = restoreStorageArea(sessionSnapshot);
      const localSlot = WeakMapGet(storageSlots, localStorageObject);
      if (localArea !== null) localSlot.area = localArea;
      WeakMapGet(storageSlots, sessionStorageObject).area = sessionArea;
      localSlot.area.changed = localCallback;
      sessionArea.changed = sessionCallback;
      return localArea !== null;
    },
  }),
  writable: false,
  enumerable: false,
  configurable: true,
});

export { ArrayIsArray, MapSizeGetter, storageSlot };
