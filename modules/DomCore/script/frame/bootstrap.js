// The bootstrap object is the whole contract with native code: read once, then the global goes.
import './intrinsics.js'; // evaluated before this module
import { ArrayBufferCtor, Float64ArrayCtor, FunctionCall, FunctionPrototypeBind, ObjectCreate, ObjectFreeze,
  ObjectHasOwn, ReflectApply, ReflectDeleteProperty, ReflectGetOwnPropertyDescriptor, TypeErrorCtor, newList,
  reflectDescriptor } from './intrinsics.js';
import { beginSvgRasterFrame } from '../svg/SvgLayers.js';
const native = globalThis.__domCoreBootstrap;
if (native === null || typeof native !== 'object') {
  throw new TypeErrorCtor('The DOM bootstrap object is missing.');
}
const eventsDescriptor = reflectDescriptor(native, 'events');
if (eventsDescriptor === undefined || !ObjectHasOwn(eventsDescriptor, 'value') ||
    eventsDescriptor.value === null || typeof eventsDescriptor.value !== 'object') {
  throw new TypeErrorCtor('The DOM bootstrap object carries no events bridge.');
}
const events = eventsDescriptor.value;
const documentBaseURIFlag = typeof native.documentBaseURI === 'string' ? native.documentBaseURI : 'about:blank';
const textControlsEnabled = native.textControlsEnabled === true;
const primaryShortcut = native.primaryShortcut === 'meta' ? 'meta' : 'control';
const svgLayerNodes = native.svgLayerNodes === true;
const privateSvgImageSources = native.privateSvgImageSources === true;
// Image loads that have not finished after this long fail (their error event).
const imageRequestDeadlineMs = native.imageRequestDeadline === true ? 30000 : 0;
const nativeInvalidateLayout = native.invalidateLayout;
const textInputFocusChangedNative = native.textInputFocusChanged;
const textInputEditMenuRequestedNative = typeof native.textInputEditMenuRequested === 'function'
  ? native.textInputEditMenuRequested : null;
if (textControlsEnabled && typeof textInputFocusChangedNative !== 'function') {
  throw new TypeErrorCtor('Text controls need the native text-input session.');
}
const textMeasureBuffer = native.textMeasureBuffer;
if (!(textMeasureBuffer !== null && typeof textMeasureBuffer === 'object' &&
      ReflectApply(ReflectGetOwnPropertyDescriptor(ArrayBufferCtor.prototype, 'byteLength').get,
        textMeasureBuffer, newList()) === 80)) {
  // Six run metrics, then a canvas measure's ink box.
  throw new TypeErrorCtor('Text measure buffer must carry ten metric slots.');
}
const textMeasureSlots = new Float64ArrayCtor(textMeasureBuffer);
const compileEventHandlerNative = (() => {
  const d = reflectDescriptor(native, 'compileEventHandler');
  return d !== undefined && ObjectHasOwn(d, 'value') ? d.value : undefined;
})();
const runClassicScriptNative = (() => {
  const d = reflectDescriptor(native, 'runClassicScript');
  return d !== undefined && ObjectHasOwn(d, 'value') ? d.value : undefined;
})();
const imageReleaseNative = typeof native.imageRelease === 'function' ? native.imageRelease : undefined;
const imageSweepNative = typeof native.imageSweep === 'function' ? native.imageSweep : undefined;
ReflectDeleteProperty(globalThis, '__domCoreBootstrap');

const markUncloneableGlobal = globalThis.__tovarinMarkUncloneable;
const markUncloneable = typeof markUncloneableGlobal === 'function' ? markUncloneableGlobal : (value) => value;
ReflectDeleteProperty(globalThis, '__tovarinMarkUncloneable');
// (name, kinds, prototype, write, read): the interface's instances are written by clones as the
// fields `write` gives, of the kinds `kinds` names a letter each ('n' number, 's' string, 'b'
// boolean, 'u' Uint8Array, 'c' Uint8ClampedArray), and given them back by `read(object, fields)`
// in the receiving realm.
const serialisableNative = typeof native.serialisable === 'function' ? native.serialisable : undefined;
function registerSerialisable(name, kinds, prototype, write, read) {
  if (serialisableNative !== undefined) FunctionCall(serialisableNative, native, name, kinds, prototype, write, read);
}

// -- the events bridge
const DOMExceptionCtor = events.DOMException;
const EventTargetCtor = events.EventTarget;
const initializeEventTarget = events.initializeEventTarget;
const captureStackTrace = Error.captureStackTrace;
// One the platform throws: a page's own DOMException has no stack, this one has where it was made.
function domException(name, message) {
  const error = new DOMExceptionCtor(message, name);
  captureStackTrace(error, domException);
  return error;
}

// -- scheduler aliases
const requestAnimationFrameInternal = globalThis.requestAnimationFrame;
const cancelAnimationFrameInternal = globalThis.cancelAnimationFrame;
const setTimeoutInternal = globalThis.setTimeout;
const clearTimeoutInternal = globalThis.clearTimeout;
const queueMicrotaskInternal = globalThis.queueMicrotask;
const consoleWarnInternal = globalThis.console !== undefined && typeof globalThis.console.warn === 'function'
  ? FunctionCall(FunctionPrototypeBind, globalThis.console.warn, globalThis.console) : null;

// -- display-list-dirty throttle: one native transition per built frame
let nativeDisplayListDirty = false;
function invalidateNativeDisplayList() {
  if (nativeDisplayListDirty) return;
  nativeDisplayListDirty = true;
  // The first change after a build opens the next frame's SVG raster statistics.
  if (svgLayerNodes) beginSvgRasterFrame();
  FunctionCall(nativeInvalidateLayout, native);
}
function resetNativeDisplayListDirty() {
  nativeDisplayListDirty = false;
}

// -- construction token and brand checks
const nodeToken = ObjectFreeze(ObjectCreate(null));
function illegalConstructor() {
  return new TypeErrorCtor('Illegal constructor');
}
// Chromium's brand-check failure names no interface; callers still name theirs for the reader.
function illegalInvocation(interfaceName) {
  return new TypeErrorCtor('Illegal invocation');
}

export { native, events, documentBaseURIFlag, textControlsEnabled, primaryShortcut, svgLayerNodes,
  privateSvgImageSources, imageRequestDeadlineMs, textInputFocusChangedNative, textInputEditMenuRequestedNative,
  compileEventHandlerNative, runClassicScriptNative, imageReleaseNative, imageSweepNative, markUncloneable,
  EventTargetCtor, initializeEventTarget, domException, requestAnimationFrameInternal, cancelAnimationFrameInternal,
  setTimeoutInternal, clearTimeoutInternal, queueMicrotaskInternal, consoleWarnInternal, invalidateNativeDisplayList,
  resetNativeDisplayListDirty, nodeToken, illegalConstructor, illegalInvocation, registerSerialisable };
