// Events.
import {
  MathFloor, NumberConstructor, NumberIsFinite, ObjectDefineProperty, ObjectGetOwnPropertyDescriptor,
  PromiseConstructor, ReflectApply, StringConstructor, TypeErrorConstructor, illegal, isObject,
  markUncloneable, newWeakMap, promiseResolve, renameFunction, timeSource,
} from './intrinsics.js';
import { composedPath, finishDispatch } from './dispatch.js';
import { scriptState } from './script-state.js';

export const NONE = 0, CAPTURING_PHASE = 1, AT_TARGET = 2, BUBBLING_PHASE = 3;
const eventStates = newWeakMap();
const errorEventStates = newWeakMap();
const promiseRejectionEventStates = newWeakMap();
const customEventStates = newWeakMap();
const progressEventStates = newWeakMap();
export const messageEventStates = newWeakMap();

const isTrustedGetter = renameFunction(function () {
  const state = eventStates.get(this);
  if (state === undefined) throw illegal('Event');
  return state.trusted;
}, 'get isTrusted');

function roundedTimestamp() {
  return MathFloor(timeSource() * 200) / 200;
}
function newEventState(type, bubbles, cancelable, composed) {
  return {
    initialized: true, trusted: false, type, bubbles, cancelable, composed,
    target: null, currentTarget: null, relatedTarget: null, touchTargets: undefined,
    phase: NONE, timestamp: roundedTimestamp(),
    defaultPrevented: false, propagationStopped: false, immediateStopped: false, inPassiveListener: false,
    dispatching: -1, frame: null, eventReference: undefined,
  };
}
function readEventInit(init) {
  if (init === undefined || init === null) return { bubbles: false, cancelable: false, composed: false, dict: undefined };
  if (!isObject(init)) throw new TypeErrorConstructor('Event init must be a dictionary');
  return { bubbles: !!init.bubbles, cancelable: !!init.cancelable, composed: !!init.composed, dict: init };
}
export function setupEvent(event, type, init) {
  const state = newEventState(StringConstructor(type), init.bubbles, init.cancelable, init.composed);
  eventStates.set(event, state);
  ObjectDefineProperty(event, 'isTrusted', { get: isTrustedGetter, enumerable: true, configurable: false });
  markUncloneable(event);
  return state;
}
export function requireEvent(event, name) {
  const state = eventStates.get(event);
  if (state === undefined) throw illegal(name === undefined ? 'Event' : name);
  if (state.dispatching !== -1 && state.dispatching !== scriptState.taskGeneration) finishDispatch(state, state.frame, false);
  return state;
}
export function initializeEventState(state, type, bubbles, cancelable) {
  if (state.dispatching !== -1) return false;
  state.initialized = true;
  state.trusted = false;
  state.type = StringConstructor(type);
  state.bubbles = !!bubbles;
  state.cancelable = !!cancelable;
  state.defaultPrevented = false;
  state.propagationStopped = false;
  state.immediateStopped = false;
  return true;
}
export function preventDefaultState(state) {
  if (state.cancelable && !state.inPassiveListener) state.defaultPrevented = true;
}

export class Event {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
    const options = readEventInit(init);
    setupEvent(this, type, options);
  }
  get type() { return requireEvent(this).type; }
  get target() { return requireEvent(this).target; }
  get currentTarget() { return requireEvent(this).currentTarget; }
  get srcElement() { return requireEvent(this).target; }
  get eventPhase() { return requireEvent(this).phase; }
  get bubbles() { return requireEvent(this).bubbles; }
  get cancelable() { return requireEvent(this).cancelable; }
  get composed() { return requireEvent(this).composed; }
  get timeStamp() { return requireEvent(this).timestamp; }
  get defaultPrevented() { return requireEvent(this).defaultPrevented; }
  get cancelBubble() { return requireEvent(this).propagationStopped; }
  set cancelBubble(value) { const state = requireEvent(this); if (value) state.propagationStopped = true; }
  get returnValue() { return !requireEvent(this).defaultPrevented; }
  set returnValue(value) { const state = requireEvent(this); if (!value) preventDefaultState(state); }
  composedPath() { return composedPath(requireEvent(this)); }
  preventDefault() { preventDefaultState(requireEvent(this)); }
  stopPropagation() { requireEvent(this).propagationStopped = true; }
  stopImmediatePropagation() {
    const state = requireEvent(this);
    state.propagationStopped = true;
    state.immediateStopped = true;
  }
  initEvent(type, bubbles = false, cancelable = false) {
    const state = requireEvent(this);
    if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
    initializeEventState(state, type, bubbles, cancelable);
  }
}
for (const [name, value] of [['NONE', NONE], ['CAPTURING_PHASE', CAPTURING_PHASE], ['AT_TARGET', AT_TARGET], ['BUBBLING_PHASE', BUBBLING_PHASE]]) {
  const descriptor = { value, enumerable: true, writable: false, configurable: false };
  ObjectDefineProperty(Event, name, descriptor);
  ObjectDefineProperty(Event.prototype, name, descriptor);
}

function toUint32(value) {
  const number = NumberConstructor(value);
  if (!NumberIsFinite(number) || number === 0) return 0;
  const integer = number < 0 ? -MathFloor(-number) : MathFloor(number);
  const modulo = integer % 4294967296;
  return modulo < 0 ? modulo + 4294967296 : modulo;
}
function hasOwn(object, key) {
  return ObjectGetOwnPropertyDescriptor(object, key) !== undefined;
}

export class ErrorEvent extends Event {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
    super(type, init);
    const dict = init === undefined || init === null ? undefined : init;
    const state = { message: '', filename: '', lineno: 0, colno: 0, error: null };
    if (dict !== undefined) {
      if (dict.message !== undefined) state.message = StringConstructor(dict.message);
      if (dict.filename !== undefined) state.filename = StringConstructor(dict.filename);
      if (dict.lineno !== undefined) state.lineno = toUint32(dict.lineno);
      if (dict.colno !== undefined) state.colno = toUint32(dict.colno);
      if (hasOwn(dict, 'error')) state.error = dict.error;
    }
    errorEventStates.set(this, state);
  }
  get message() { return requireSubclass(errorEventStates, this, 'ErrorEvent').message; }
  get filename() { return requireSubclass(errorEventStates, this, 'ErrorEvent').filename; }
  get lineno() { return requireSubclass(errorEventStates, this, 'ErrorEvent').lineno; }
  get colno() { return requireSubclass(errorEventStates, this, 'ErrorEvent').colno; }
  get error() { return requireSubclass(errorEventStates, this, 'ErrorEvent').error; }
}

export class PromiseRejectionEvent extends Event {
  constructor(type, init) {
    if (arguments.length < 2) throw new TypeErrorConstructor('PromiseRejectionEvent requires a type and an init dictionary');
    if (init !== undefined && init !== null && !isObject(init)) throw new TypeErrorConstructor('PromiseRejectionEvent init must be an object');
    super(type, init);
    const promise = init === undefined || init === null ? undefined : init.promise;
    if (promise === undefined) throw new TypeErrorConstructor('PromiseRejectionEvent init requires a promise');
    const reason = init.reason;
    promiseRejectionEventStates.set(this, { promise: ReflectApply(promiseResolve, PromiseConstructor, [promise]), reason });
  }
  get promise() { return requireSubclass(promiseRejectionEventStates, this, 'PromiseRejectionEvent').promise; }
  get reason() { return requireSubclass(promiseRejectionEventStates, this, 'PromiseRejectionEvent').reason; }
}
export function requireSubclass(states, object, name) {
  const state = states.get(object);
  if (state === undefined) throw illegal(name);
  return state;
}

export class CustomEvent extends Event {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorConstructor('CustomEvent type is required');
    super(type, init);
    let detail = null;
    if (init !== undefined && init !== null && init.detail !== undefined) detail = init.detail;
    customEventStates.set(this, { detail });
  }
  get detail() { return requireSubclass(customEventStates, this, 'CustomEvent').detail; }
  initCustomEvent(type, bubbles = false, cancelable = false, detail = null) {
    const custom = requireSubclass(customEventStates, this, 'CustomEvent');
    if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
    if (initializeEventState(requireEvent(this), type, bubbles, cancelable)) custom.detail = detail;
  }
}

export class ProgressEvent extends Event {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorConstructor('ProgressEvent type is required');
    super(type, init);
    const state = { lengthComputable: false, loaded: 0, total: 0 };
    if (init !== undefined && init !== null) {
      state.lengthComputable = !!init.lengthComputable;
      if (init.loaded !== undefined) { const n = NumberConstructor(init.loaded); state.loaded = n === n ? n : 0; }
      if (init.total !== undefined) { const n = NumberConstructor(init.total); state.total = n === n ? n : 0; }
    }
    progressEventStates.set(this, state);
  }
  get lengthComputable() { return requireSubclass(progressEventStates, this, 'ProgressEvent').lengthComputable; }
  get loaded() { return requireSubclass(progressEventStates, this, 'ProgressEvent').loaded; }
  get total() { return requireSubclass(progressEventStates, this, 'ProgressEvent').total; }
}
