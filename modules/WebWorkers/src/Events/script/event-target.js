// Event targets. The state is a private slot stamped on the object; the global object's lives in
// a weak map.
import { global } from './bootstrap.js';
import {
  ObjectDefineProperty, ObjectFreeze, ReflectApply, StringConstructor, SymbolHasInstance,
  TypeErrorConstructor, append, deref, functionHasInstance, illegal, isObject, mapForEach, newMap, newRegistry,
  newSet, newWeakMap, newWeakRef, register, renameFunction, sizeOf,
} from './intrinsics.js';
import { abortStateOf, isAbortSignal, updateDependentRetention } from './abort-state.js';
import { dispatchWithTrust } from './dispatch.js';

export const sharedEmptyListeners = newMap();
// Listeners added and not yet removed or collected; counted here, read through activeListenerCount.
let activeListeners = 0;
export const liveCounts = newSet();
const countRegistry = newRegistry((record) => {
  if (sizeOf(liveCounts) > 0 && liveCounts.has(record)) {
    activeListeners -= record.count;
    liveCounts.delete(record);
  }
});
class Stamp {
  constructor(object) { return object; }
}
class TargetSlot extends Stamp {
  #target;
  constructor(object, state) {
    super(object);
    this.#target = state;
  }
  static read(object) {
    return isObject(object) && #target in object ? object.#target : undefined;
  }
  static write(object, state) {
    if (#target in object) object.#target = state;
    else new TargetSlot(object, state);
  }
}
const globalTargetState = newWeakMap();
function newTargetState() {
  return { listeners: sharedEmptyListeners, count: null, nextSerial: 1, dirty: false, handlers: undefined };
}
// Every target starts with this one state: most nodes never get a listener or a handler, and a
// state each cost a page's elements 64 bytes apiece. Frozen, so a write that missed
// ownTargetState throws rather than reaching every target.
const pristineTargetState = ObjectFreeze(newTargetState());
export function targetStateOf(object) {
  if (object === global) return globalTargetState.get(object);
  return TargetSlot.read(object);
}
// The target's own state, made on its first listener or handler.
export function ownTargetState(object, state) {
  if (state !== pristineTargetState) return state;
  const own = newTargetState();
  TargetSlot.write(object, own);
  return own;
}
export function initializeEventTarget(value) {
  if (value === global) globalTargetState.set(value, newTargetState());
  else TargetSlot.write(value, pristineTargetState);
  return value;
}
export function isEventTarget(value) {
  return isObject(value) && targetStateOf(value) !== undefined;
}
function requireTarget(receiver) {
  const target = receiver === undefined || receiver === null ? global : receiver;
  const state = targetStateOf(target);
  if (state === undefined) throw illegal('EventTarget');
  return { target, state };
}

function flattenListenerOptions(options) {
  if (options === undefined || options === null) return { capture: false, once: false, passive: undefined, signal: undefined };
  if (!isObject(options)) return { capture: !!options, once: false, passive: undefined, signal: undefined };
  const capture = !!options.capture;
  const once = !!options.once;
  const passiveValue = options.passive;
  const passive = passiveValue === undefined ? undefined : !!passiveValue;
  const signal = options.signal;
  if (signal !== undefined && !isAbortSignal(signal)) throw new TypeErrorConstructor('signal is not an AbortSignal');
  return { capture, once, passive, signal };
}
function checkListener(listener) {
  if (listener !== undefined && listener !== null && !isObject(listener)) throw new TypeErrorConstructor('Expected EventListener');
}
// Whether a listener is passive when its options do not say; the DOM installs its own.
let passiveDefaultResolver = () => false;
export function installPassiveDefaultResolver(resolver) {
  passiveDefaultResolver = typeof resolver === 'function' ? resolver : () => false;
}
// Drops the listeners of a collected target from the count; the count left.
export function forgetCollectedListeners(records) {
  for (let i = 0; i < records.length; i++) {
    const record = records[i];
    if (deref(record.target) === undefined) {
      activeListeners -= record.count;
      liveCounts.delete(record);
    }
  }
  return activeListeners;
}

export function addListener(target, pristineOrOwn, type, callback, options, observableListener) {
  if (options.signal !== undefined && abortStateOf(options.signal).aborted) return undefined;
  const state = ownTargetState(target, pristineOrOwn);
  let passive = options.passive;
  if (passive === undefined) passive = !!passiveDefaultResolver(target, type);
  let list = state.listeners === sharedEmptyListeners ? undefined : state.listeners.get(type);
  if (list !== undefined) {
    for (let i = 0; i < list.length; i++) {
      const r = list[i];
      if (!r.removed && r.callback === callback && r.capture === options.capture) return undefined;
    }
  }
  if (state.listeners === sharedEmptyListeners) state.listeners = newMap();
  if (list === undefined) {
    list = [];
    state.listeners.set(type, list);
  }
  const registration = {
    target, state, type, callback, capture: options.capture, once: options.once, passive,
    signal: options.signal, serial: state.nextSerial++, removed: false, observableListener: !!observableListener,
  };
  append(list, registration);
  activeListeners++;
  if (state.count === null) {
    state.count = { count: 0, target: newWeakRef(target) };
    register(countRegistry, target, state.count);
  }
  if (state.count.count === 0) liveCounts.add(state.count);
  state.count.count++;
  if (type === 'abort' && isAbortSignal(target)) updateDependentRetention(target);
  if (options.signal !== undefined) abortStateOf(options.signal).registrations.add(registration);
  return registration;
}
export function removeRegistration(registration) {
  if (registration.removed) return;
  registration.removed = true;
  const state = registration.state;
  activeListeners--;
  if (state.count !== null) {
    state.count.count--;
    if (state.count.count === 0) liveCounts.delete(state.count);
  }
  state.dirty = true;
  if (registration.type === 'abort' && isAbortSignal(registration.target)) updateDependentRetention(registration.target);
  if (registration.signal !== undefined) {
    const signalState = abortStateOf(registration.signal);
    if (signalState !== undefined) signalState.registrations.delete(registration);
  }
}
export function compactListeners(state) {
  if (!state.dirty || state.listeners === sharedEmptyListeners) return;
  state.dirty = false;
  ReflectApply(mapForEach, state.listeners, [(list) => {
    let write = 0;
    for (let read = 0; read < list.length; read++) {
      if (!list[read].removed) list[write++] = list[read];
    }
    list.length = write;
  }]);
}

function addEventListenerSteps(receiver, args) {
  const { target, state } = requireTarget(receiver);
  if (args.length < 2) throw new TypeErrorConstructor('addEventListener requires 2 arguments');
  const type = StringConstructor(args[0]);
  const listener = args[1];
  checkListener(listener);
  const options = flattenListenerOptions(args[2]);
  if (listener === undefined || listener === null) return;
  addListener(target, state, type, listener, options, false);
}
function removeEventListenerSteps(receiver, args) {
  const { state } = requireTarget(receiver);
  if (args.length < 2) throw new TypeErrorConstructor('removeEventListener requires 2 arguments');
  const type = StringConstructor(args[0]);
  const listener = args[1];
  checkListener(listener);
  const options = args[2];
  const capture = isObject(options) ? !!options.capture : !!options;
  if (listener === undefined || listener === null || state.listeners === sharedEmptyListeners) return;
  const list = state.listeners.get(type);
  if (list === undefined) return;
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    if (!r.removed && r.callback === listener && r.capture === capture) {
      removeRegistration(r);
      break;
    }
  }
  compactListeners(state);
}
function dispatchEventSteps(receiver, event) {
  return dispatchWithTrust(receiver, event, false, true);
}

export class EventTarget {
  constructor() {
    initializeEventTarget(this);
  }
  addEventListener(type, listener, options = undefined) { addEventListenerSteps(this, arguments); }
  removeEventListener(type, listener, options = undefined) { removeEventListenerSteps(this, arguments); }
  dispatchEvent(event) {
    requireTarget(this);
    if (arguments.length === 0) throw new TypeErrorConstructor("Failed to execute 'dispatchEvent': 1 argument required");
    return dispatchEventSteps(this, event);
  }
}
ObjectDefineProperty(EventTarget, SymbolHasInstance, {
  value: renameFunction(function (value) {
    if (this === EventTarget) return isEventTarget(value);
    return ReflectApply(functionHasInstance, this, [value]);
  }, '[Symbol.hasInstance]'),
  configurable: true,
});
