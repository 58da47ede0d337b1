// Event-handler attributes.
import {
  ObjectDefineProperty, ReflectApply, StringConstructor, illegal, isObject, newMap, renameFunction,
  setValues,
} from './intrinsics.js';
import { preventDefaultState, requireEvent } from './event.js';
import {
  addListener, compactListeners, forgetCollectedListeners, liveCounts, ownTargetState, removeRegistration,
  sharedEmptyListeners, targetStateOf,
} from './event-target.js';

function handlerRecords(target) {
  const found = targetStateOf(target);
  if (found === undefined) throw illegal('EventTarget');
  const state = ownTargetState(target, found);
  if (state.handlers === undefined) state.handlers = newMap();
  return state.handlers;
}
function readHandler(record) {
  if (record.compiler !== null && !record.compiling) {
    const compiler = record.compiler;
    record.compiling = true;
    let result;
    try {
      result = compiler();
    } finally {
      record.compiling = false;
    }
    if (record.compiler === compiler) {
      record.callback = typeof result === 'function' ? result : null;
      record.compiler = null;
    }
    return typeof result === 'function' ? result : null;
  }
  return record.callback;
}
export function createEventHandler(target, type, invoke) {
  const records = handlerRecords(target);
  let record = records.get(type);
  if (record !== undefined) return record;
  record = { target, type, callback: null, compiler: null, compiling: false, registered: false, invoke, listener: undefined };
  record.listener = function (event) {
    const handler = readHandler(record);
    if (typeof handler !== 'function') return;
    if (typeof record.invoke === 'function') {
      if (record.invoke(handler, this, event)) preventDefaultState(requireEvent(event));
    } else if (ReflectApply(handler, this, [event]) === false) {
      preventDefaultState(requireEvent(event));
    }
  };
  records.set(type, record);
  return record;
}
function updateHandlerRegistration(record) {
  const active = record.callback !== null || record.compiler !== null;
  const state = targetStateOf(record.target);
  if (active && !record.registered) {
    record.registered = true;
    addListener(record.target, state, record.type, record.listener, { capture: false, once: false, passive: undefined, signal: undefined }, false);
  } else if (!active && record.registered) {
    record.registered = false;
    const list = state.listeners === sharedEmptyListeners ? undefined : state.listeners.get(record.type);
    if (list !== undefined) {
      for (let i = 0; i < list.length; i++) {
        const r = list[i];
        if (!r.removed && r.callback === record.listener && !r.capture) { removeRegistration(r); break; }
      }
      compactListeners(state);
    }
  }
}
function setHandlerValue(record, value, compiler) {
  record.callback = isObject(value) ? value : null;
  record.compiler = typeof compiler === 'function' ? compiler : null;
  updateHandlerRegistration(record);
}
export function getEventHandler(target, type) {
  const state = targetStateOf(target);
  if (state === undefined) throw illegal('EventTarget');
  const record = state.handlers === undefined ? undefined : state.handlers.get(StringConstructor(type));
  return record === undefined ? null : readHandler(record);
}
export function setEventHandler(target, type, value, invoke, compiler) {
  const key = StringConstructor(type);
  const state = targetStateOf(target);
  if (state === undefined) throw illegal('EventTarget');
  let record = state.handlers === undefined ? undefined : state.handlers.get(key);
  if (record === undefined) {
    if (!isObject(value) && typeof compiler !== 'function') return;
    record = createEventHandler(target, key, invoke);
  }
  setHandlerValue(record, value, compiler);
}
export function setUncompiledEventHandler(target, type, compile, invoke) {
  const record = createEventHandler(target, StringConstructor(type), invoke);
  setHandlerValue(record, null, compile);
}
export function defineEventHandler(prototype, type, targetOf, invoke) {
  const name = 'on' + type;
  const resolve = typeof targetOf === 'function' ? targetOf : (receiver) => receiver;
  const getter = renameFunction(function () {
    const target = resolve(this);
    if (target === null || target === undefined) return null;
    return getEventHandler(target, type);
  }, 'get ' + name);
  const setter = renameFunction(function (value) {
    const target = resolve(this);
    if (target === null || target === undefined) return;
    setEventHandler(target, type, value, invoke, null);
  }, 'set ' + name);
  ObjectDefineProperty(prototype, name, { get: getter, set: setter, enumerable: true, configurable: true });
}

export function activeListenerCount() {
  return forgetCollectedListeners(setValues(liveCounts));
}
