// What input dispatch needs of the events module.
import '../window/document-members.js'; // evaluated before this module
import { FunctionCall, FunctionPrototypeBind, ObjectHasOwn, defineProperty } from '../frame/intrinsics.js';
import { events, initializeEventTarget } from '../frame/bootstrap.js';
import { DOCUMENT_NODE, stateOf } from '../tree/node-state.js';
import { isEventTargetValue } from '../interfaces/document-scripts.js';
const EventBase = events.Event;
const dispatchTrustedEvent = events.dispatchTrustedEvent;
const applyNativeTimestamp = events.applyNativeTimestamp;
const eventRelatedTarget = events.relatedTarget;
const setEventRelatedTarget = events.setRelatedTarget;
const initializeEventInternal = events.initializeEvent;
// The event path itself (shadow roots, slots, the window last) is the components' resolver; the
// boundary chains of pointer dispatch walk plain parents up to the window.
function eventParent(node) {
  const state = stateOf(node);
  if (state === undefined) return null;
  if (state.type === DOCUMENT_NODE) return state.rendering === true ? globalThis : null;
  return state.parent === null ? null : state.parent.node;
}
// Stamps the native input clock's time on an event when the record carried one.
function stampNative(event, timestamp) {
  if (timestamp !== null && timestamp !== undefined) applyNativeTimestamp(event, timestamp);
  return event;
}
// The window is the last entry of every DOM event path: an event target with the listener
// methods, reachable as `window`, when nothing before made it one.
if (!isEventTargetValue(globalThis)) initializeEventTarget(globalThis);
for (const method of ['addEventListener', 'removeEventListener', 'dispatchEvent']) {
  if (typeof globalThis[method] !== 'function') {
    defineProperty(globalThis, method, { value: events[method], writable: true, enumerable: true, configurable: true });
  }
}
if (!ObjectHasOwn(globalThis, 'window')) {
  defineProperty(globalThis, 'window', {
    get: FunctionCall(FunctionPrototypeBind, function window() { return globalThis; }, undefined),
    enumerable: true, configurable: false,
  });
}

export { EventBase, dispatchTrustedEvent, eventRelatedTarget, setEventRelatedTarget, initializeEventInternal,
  eventParent, stampNative };
