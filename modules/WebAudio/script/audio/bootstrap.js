// The bootstrap natives, the events script's hooks, and the built-ins this script captures
// before any game code runs.
export const native = globalThis.__webAudioBootstrap;
delete globalThis.__webAudioBootstrap;
if (native === undefined) throw new Error('Web Audio bootstrap is unavailable');
export const defineProperty = Object.defineProperty;
const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const eventsDescriptor = getOwnPropertyDescriptor(native, 'events');
const events = eventsDescriptor === undefined ? undefined : eventsDescriptor.value;
const hook = (name) => (events !== undefined && events !== null && typeof events[name] === 'function' ? events[name] : undefined);
export const EventTargetCtor = typeof globalThis.EventTarget === 'function' ? globalThis.EventTarget : undefined;
export const EventCtor = (events !== undefined && typeof events.Event === 'function') ? events.Event
  : (typeof globalThis.Event === 'function' ? globalThis.Event : undefined);
export const dispatchTrustedEvent = hook('dispatchTrustedEvent') || ((target, event) => {
  if (typeof target.dispatchEvent === 'function') target.dispatchEvent(event);
});
export const addEventListener = hook('addEventListener') ||
  (EventTargetCtor !== undefined ? ((target, type, listener) => EventTargetCtor.prototype.addEventListener.call(target, type, listener)) : undefined);
export const removeEventListener = hook('removeEventListener') ||
  (EventTargetCtor !== undefined ? ((target, type, listener) => EventTargetCtor.prototype.removeEventListener.call(target, type, listener)) : undefined);
export const getEventHandler = hook('getEventHandler');
export const setEventHandler = hook('setEventHandler');
export const audioElementState = hook('audioElementState');
export const setAudioMedia = hook('setAudioMedia');
export const PromiseCtor = Promise;
const promiseThen = Promise.prototype.then;
export const then = (promise, onFulfilled, onRejected) => promiseThen.call(promise, onFulfilled, onRejected);
export const resolved = (value) => PromiseCtor.resolve(value);
export const rejected = (reason) => PromiseCtor.reject(reason);
export const isView = ArrayBuffer.isView;
export const Float32ArrayCtor = Float32Array;
export const Uint32ArrayCtor = Uint32Array;
export const WeakMapCtor = WeakMap;
export const MapCtor = Map;
export const SetCtor = Set;
export const mathFround = Math.fround;
export const mathFloor = Math.floor;
export const numberIsFinite = Number.isFinite;
export const ErrorCtor = Error;
export const TypeErrorCtor = TypeError;
export const RangeErrorCtor = RangeError;
export const WeakRefCtor = typeof WeakRef === 'function' ? WeakRef : null;
export const FinalizationRegistryCtor = typeof FinalizationRegistry === 'function' ? FinalizationRegistry : null;
