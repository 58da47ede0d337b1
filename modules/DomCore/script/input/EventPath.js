// The event path of the DOM: a node's parent is its parent node, and the document's is the window,
// so DOM events bubble from the target through its ancestors to the window.
const EventBase = events.Event;
const dispatchTrustedEvent = events.dispatchTrustedEvent;
const applyNativeTimestamp = events.applyNativeTimestamp;
const eventRelatedTarget = events.relatedTarget;
const setEventRelatedTarget = events.setRelatedTarget;
const initializeEventInternal = events.initializeEvent;
const isEventTargetValue = events.isEventTarget;
function eventParent(node) {
  const state = stateOf(node);
  if (state === undefined) return null;
  if (state.type === DOCUMENT_NODE) return state.rendering === true ? globalThis : null;
  return state.parent === null ? null : state.parent.node;
}
// A bridge without path hooks (the script-only test stand-in) keeps every target a lone one.
if (typeof events.setPathResolver === 'function') {
  events.setPathResolver({
    parent: (entry) => eventParent(entry),
    retarget: (current, original) => original,
    isNode: (value) => value !== null && typeof value === 'object' && stateOf(value) !== undefined,
  });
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
