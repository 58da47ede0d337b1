// The global as the window: its interface, navigator, the reporting of uncaught exceptions as
// error events, event-handler IDL and content attributes, and the window's own properties.
import './globals.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { styleState } from '../style/StyleState.js';
import { ArrayJoin, BooleanCtor, DecodeURIComponent, DOCUMENT_FRAGMENT_NODE, FunctionCall, HTML_NAMESPACE, MATHML_NAMESPACE, MapCtor,
  MapDelete, MapGet, MapSet, NumberCtor, ObjectCreate, ObjectFreeze, ObjectHasOwn, ObjectPrototype,
  ObjectSetPrototypeOf, ReflectApply, ReflectDeleteProperty, ReflectGetOwnPropertyDescriptor, ReflectObject,
  SVG_NAMESPACE_URI, SetAdd, SetCtor, SetDelete, SetForEach, SetHas, SetIteratorNext, SetSize, SetValues, StringCtor,
  StringIndexOf, StringSlice, TypeErrorCtor, defineProperty, mutationArrayIndexOf, mutationArrayPush,
  mutationArraySlice, newList, publicArray, reflectDefine, reflectDescriptor, webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { EventTargetCtor, compileEventHandlerNative, events, illegalConstructor, illegalInvocation,
  invalidateNativeDisplayList, native } from '../frame/bootstrap.js';
import { DOCUMENT_NODE, ELEMENT_NODE, createWalker, rootState, stateOf, walkNext } from '../tree/node-state.js';
import { insertNode } from '../tree/mutation.js';
import { getAttributeValue, setAttributeValue, windowNameAttributesSeen } from '../tree/attributes.js';
import { HTMLCollectionInterface, createLiveList } from '../tree/collections.js';
import { createTextState } from '../interfaces/character-data.js';
import { ElementInterface, createElementState } from '../interfaces/element.js';
import { HTMLElementInterface, htmlInterfaces, splitSpaces } from '../interfaces/html-elements.js';
import { DocumentInterface } from '../interfaces/document.js';
import { nameSet } from '../markup/tokenizer.js';
import { reportUnsupportedSelectorFeature, selectorFormOwner } from '../selectors/matcher.js';
import { installInterface, viewportState } from './globals.js';
import { optionState } from '../forms/controls.js';
import { viewportScrollPosition } from '../input/Scrolling.js';
import { mainDocument } from './hooks.js';
const windowGlobal = globalThis;
const eventsDispatchTrusted = events.dispatchTrustedEvent;
const eventsDefineEventHandler = events.defineEventHandler;
const eventsSetEventHandler = events.setEventHandler;
const eventsSetUncompiledEventHandler = events.setUncompiledEventHandler;
const eventsReportListenerError = events.reportListenerError;
const eventsReportExceptionEvent = events.reportExceptionEvent;
const eventsErrorLocation = events.errorLocation;
const eventsCurrentEvent = events.currentEvent;
const ErrorEventCtor = events.ErrorEvent !== undefined ? events.ErrorEvent : globalThis.ErrorEvent;
const errorEventMessageGetter = ErrorEventCtor !== undefined
  ? ReflectGetOwnPropertyDescriptor(ErrorEventCtor.prototype, 'message').get : undefined;
const hostOwnedTypeNames = nameSet('load message messageerror online offline storage popstate hashchange pageshow ' +
  'beforeunload unload unhandledrejection rejectionhandled languagechange afterprint beforeprint');
const preserveHostGlobalHandlers = native.preserveHostGlobalHandlers === true || native.tolerateHostOwnedGlobals === true;
const tolerateHostOwnedGlobals = native.tolerateHostOwnedGlobals === true;

// The receiver the engine hands to accessors of the global (the global proxy where there is one).
const globalAccessorReceiver = (() => {
  let seen;
  const key = '__tovarinWindowReceiverProbe';
  try {
    defineProperty(windowGlobal, key, { get() { seen = this; return undefined; }, configurable: true, enumerable: false });
    void windowGlobal[key];
  } catch (ignored) {
    seen = undefined;
  } finally {
    ReflectDeleteProperty(windowGlobal, key);
  }
  return seen;
})();
function isWindowReceiver(receiver) {
  return receiver === windowGlobal || (receiver === globalAccessorReceiver && receiver !== undefined) ||
    receiver === null || receiver === undefined;
}
function requireWindow(receiver) {
  if (!isWindowReceiver(receiver)) throw illegalInvocation('Window');
}

class WindowInterface extends EventTargetCtor {
  constructor() {
    throw illegalConstructor();
  }
  focus() { requireWindow(this); }
  blur() { requireWindow(this); }
}
let windowInterfaceInstalled = false;
{
  const initialize = events.initializeEventTarget;
  if (typeof initialize === 'function') {
    try { initialize(windowGlobal); } catch (ignored) {}
  }
  if (native.installWindowInterface === true && !ObjectHasOwn(windowGlobal, 'Window')) {
    try {
      windowInterfaceInstalled = ReflectObject.setPrototypeOf(windowGlobal, WindowInterface.prototype);
    } catch (ignored) {
      windowInterfaceInstalled = false;
    }
  }
  const members = ['when', 'addEventListener', 'removeEventListener', 'dispatchEvent'];
  for (let i = 0; i < members.length; i++) {
    const name = members[i];
    if (windowInterfaceInstalled) {
      ReflectDeleteProperty(windowGlobal, name);
    } else if (events[name] !== undefined) {
      defineProperty(windowGlobal, name, { value: events[name], writable: true, enumerable: false, configurable: true });
    }
  }
}

// -- uncaught exceptions as error events at the window
function errorEventFor(message, filename, lineno, colno, error) {
  return new ErrorEventCtor('error', {
    __proto__: null, message, filename, lineno, colno, error, cancelable: true,
  });
}
function uncaughtMessage(value) {
  try {
    return 'Uncaught ' + StringCtor(value);
  } catch (ignored) {
    return 'Uncaught exception';
  }
}
// Dispatches a trusted error event at the window; true when a handler cancelled it.
function dispatchWindowError(message, filename, lineno, colno, error) {
  if (ErrorEventCtor === undefined) return false;
  const event = errorEventFor(message, filename, lineno, colno, error);
  return !FunctionCall(eventsDispatchTrusted, events, windowGlobal, event);
}
// A classic script that failed to compile has no frame of its own: its label stands in.
function exceptionEventReporter(error, reportingStack) {
  let location = treeState.compileFailureLocation;
  treeState.compileFailureLocation = null;
  try { if (location === null) location = FunctionCall(eventsErrorLocation, events, error, reportingStack); } catch (ignored) {}
  return dispatchWindowError(uncaughtMessage(error),
    location === undefined ? '' : StringCtor(location.filename),
    location === undefined ? 0 : NumberCtor(location.lineno),
    location === undefined ? 0 : NumberCtor(location.colno), error);
}
if (typeof events.setExceptionEventReporter === 'function') {
  FunctionCall(events.setExceptionEventReporter, events, exceptionEventReporter);
}
// From native code: false when a script handler cancelled the error event, true otherwise (also
// when another exception event is being reported in this task).
function dispatchNativeError(init) {
  const record = init !== null && typeof init === 'object' ? init : { __proto__: null };
  const message = record.message === undefined ? '' : StringCtor(record.message);
  const filename = record.filename === undefined ? '' : StringCtor(record.filename);
  const lineno = webIdlUnsignedLong(record.lineno);
  const colno = webIdlUnsignedLong(record.colno);
  const error = record.error;
  if (typeof eventsReportExceptionEvent !== 'function') return !dispatchWindowError(message, filename, lineno, colno, error);
  const cancelled = FunctionCall(eventsReportExceptionEvent, events,
    () => dispatchWindowError(message, filename, lineno, colno, error), error, undefined);
  return !cancelled;
}
// An exception no script caught (a timer, an animation frame, a microtask), from the realm with
// the place the engine saw: true when the page handled it.
function dispatchUncaughtException(error, filename, lineno, colno) {
  // The engine's place of the throw, as a browser reports it; else the error's own stack.
  let location = lineno > 0 ? { __proto__: null, filename, lineno, colno } : undefined;
  try { if (location === undefined) location = FunctionCall(eventsErrorLocation, events, error, undefined); } catch (ignored) {}
  return !dispatchNativeError({
    __proto__: null,
    message: uncaughtMessage(error),
    filename: location === undefined ? filename : location.filename,
    lineno: location === undefined ? lineno : location.lineno,
    colno: location === undefined ? colno : location.colno,
    error,
  });
}
function reportClassicError(message, filename, lineno, colno, error) {
  return !dispatchNativeError({ __proto__: null, message, filename, lineno, colno, error });
}

// -- event-handler IDL attributes
const globalHandlerTypes = splitSpaces('abort beforeinput beforematch beforetoggle blur cancel canplay ' +
  'canplaythrough change click close command contentvisibilityautostatechange contextlost contextmenu ' +
  'contextrestored cuechange dblclick drag dragend dragenter dragleave dragover dragstart drop durationchange ' +
  'emptied ended error focus formdata input invalid keydown keypress keyup load loadeddata loadedmetadata ' +
  'loadstart mousedown mouseenter mouseleave mousemove mouseout mouseover mouseup mousewheel pause play playing ' +
  'progress ratechange reset resize scroll scrollend securitypolicyviolation seeked seeking select slotchange ' +
  'scrollsnapchange scrollsnapchanging stalled submit suspend timeupdate toggle volumechange waiting ' +
  'webkitanimationend webkitanimationiteration webkitanimationstart webkittransitionend wheel auxclick ' +
  'gotpointercapture lostpointercapture pointerdown pointermove pointerrawupdate pointerup pointercancel ' +
  'pointerover pointerout pointerenter pointerleave selectstart selectionchange animationcancel animationend ' +
  'animationiteration animationstart transitionrun transitionstart transitionend transitioncancel copy cut paste');
const windowHandlerTypes = splitSpaces('afterprint beforeprint beforeunload hashchange languagechange message ' +
  'messageerror offline online pagehide pagereveal pageshow pageswap popstate rejectionhandled storage ' +
  'unhandledrejection unload');
const globalHandlerTypeSet = nameSet(ArrayJoin(globalHandlerTypes, ' '));
const forwardedHandlerTypeSet = nameSet(ArrayJoin(windowHandlerTypes, ' ') + ' blur error focus load resize scroll');
function isHostOwnedType(type) {
  return preserveHostGlobalHandlers && SetHas(hostOwnedTypeNames, type);
}
// An onerror handler on the window gets the error event's fields and cancels by returning true.
function invokeWindowErrorHandler(callback, thisValue, event) {
  let isErrorEvent = false;
  if (errorEventMessageGetter !== undefined) {
    try { FunctionCall(errorEventMessageGetter, event); isErrorEvent = true; } catch (ignored) {}
  }
  if (isErrorEvent) {
    const result = ReflectApply(callback, thisValue, [event.message, event.filename, event.lineno, event.colno, event.error]);
    return result === true;
  }
  return ReflectApply(callback, thisValue, [event]) === false;
}
function invokeBeforeUnloadHandler(callback, thisValue, event) {
  const result = ReflectApply(callback, thisValue, [event]);
  if (result === null || result === undefined) return false;
  const text = StringCtor(result);
  try {
    if (event.returnValue === '') event.returnValue = text;
  } catch (ignored) {}
  return true;
}
function windowHandlerInvoke(type) {
  return type === 'error' ? invokeWindowErrorHandler : type === 'beforeunload' ? invokeBeforeUnloadHandler : undefined;
}
function elementHandlerTarget(receiver) {
  const state = stateOf(receiver);
  if (state === undefined || (state.type !== ELEMENT_NODE && state.type !== DOCUMENT_NODE)) {
    throw new TypeErrorCtor('Illegal event handler receiver');
  }
  return receiver;
}
function windowHandlerTarget(receiver) {
  requireWindow(receiver);
  return windowGlobal;
}
function bodyHandlerTarget(receiver) {
  const state = stateOf(receiver);
  if (state === undefined || state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE ||
      (state.localName !== 'body' && state.localName !== 'frameset')) {
    throw new TypeErrorCtor('Expected body or frameset');
  }
  return state.document.rendering ? windowGlobal : null;
}
if (typeof eventsDefineEventHandler === 'function') {
  for (let i = 0; i < globalHandlerTypes.length; i++) {
    const type = globalHandlerTypes[i];
    FunctionCall(eventsDefineEventHandler, events, HTMLElementInterface.prototype, type, elementHandlerTarget);
    FunctionCall(eventsDefineEventHandler, events, DocumentInterface.prototype, type, elementHandlerTarget);
  }
  FunctionCall(eventsDefineEventHandler, events, ElementInterface.prototype, 'fullscreenchange', elementHandlerTarget);
  FunctionCall(eventsDefineEventHandler, events, ElementInterface.prototype, 'fullscreenerror', elementHandlerTarget);
  FunctionCall(eventsDefineEventHandler, events, DocumentInterface.prototype, 'fullscreenchange', elementHandlerTarget);
  FunctionCall(eventsDefineEventHandler, events, DocumentInterface.prototype, 'fullscreenerror', elementHandlerTarget);
  const windowTypes = mutationArraySlice(globalHandlerTypes);
  for (let i = 0; i < windowHandlerTypes.length; i++) windowTypes[windowTypes.length] = windowHandlerTypes[i];
  for (let i = 0; i < windowTypes.length; i++) {
    const type = windowTypes[i];
    if (isHostOwnedType(type) && ObjectHasOwn(windowGlobal, 'on' + type)) continue;
    FunctionCall(eventsDefineEventHandler, events, windowGlobal, type, windowHandlerTarget, windowHandlerInvoke(type));
  }
  const bodyLike = [MapGet(htmlInterfaces, 'HTMLBodyElement'), MapGet(htmlInterfaces, 'HTMLFrameSetElement')];
  SetForEach(forwardedHandlerTypeSet, (type) => {
    for (let j = 0; j < bodyLike.length; j++) {
      const prototype = bodyLike[j].prototype;
      if (isHostOwnedType(type)) {
        defineProperty(prototype, 'on' + type, {
          get() { return bodyHandlerTarget(this) === null ? null : windowGlobal['on' + type]; },
          set(value) { if (bodyHandlerTarget(this) !== null) windowGlobal['on' + type] = value; },
          enumerable: true, configurable: true,
        });
      } else {
        FunctionCall(eventsDefineEventHandler, events, prototype, type, bodyHandlerTarget, windowHandlerInvoke(type));
      }
    }
  });
}

// -- event-handler content attributes: stored uncompiled, compiled on first use
function handlerAttributeChanged(element, name, value) {
  if (!(element.namespace === HTML_NAMESPACE || element.namespace === SVG_NAMESPACE_URI || element.namespace === MATHML_NAMESPACE)) return;
  const type = StringSlice(name, 2);
  let target = element.node;
  const isBody = element.namespace === HTML_NAMESPACE && (element.localName === 'body' || element.localName === 'frameset');
  let windowTarget = false;
  if (isBody && type === 'selectionchange') {
    target = element.document.node;
  } else if (isBody && SetHas(forwardedHandlerTypeSet, type)) {
    if (!element.document.rendering) return;
    target = windowGlobal;
    windowTarget = true;
  } else if (!SetHas(globalHandlerTypeSet, type)) {
    return;
  }
  if (typeof eventsSetEventHandler !== 'function') return;
  if (value === null) {
    FunctionCall(eventsSetEventHandler, events, target, type, null);
    return;
  }
  if (compileEventHandlerNative === undefined) {
    reportUnsupportedSelectorFeature('inline-event-handler', 'host compileEventHandler unavailable');
    FunctionCall(eventsSetEventHandler, events, target, type, null);
    return;
  }
  if (windowTarget && isHostOwnedType(type)) {
    windowGlobal['on' + type] = null;
    return;
  }
  const invoke = windowTarget ? windowHandlerInvoke(type) : undefined;
  const compile = () => compileHandlerAttribute(element, name, value, windowTarget && type === 'error', windowTarget);
  FunctionCall(eventsSetUncompiledEventHandler, events, target, type, compile, invoke);
}
const listedScopeControls = nameSet('button fieldset input object output select textarea img');
function compileHandlerAttribute(element, name, body, errorHandler, windowTarget) {
  const documentState = element.document;
  if (!documentState.rendering) return null;
  const parameters = errorHandler ? ['event', 'source', 'lineno', 'colno', 'error']
    : element.namespace === SVG_NAMESPACE_URI ? ['evt'] : ['event'];
  const scopes = [];
  if (!windowTarget) {
    mutationArrayPush(scopes, documentState.node);
    if (element.namespace === HTML_NAMESPACE) {
      let form = null;
      if (element.localName === 'form') form = element;
      else if (SetHas(listedScopeControls, element.localName)) form = selectorFormOwner(element);
      if (form !== null && form !== element) mutationArrayPush(scopes, form.node);
      else if (form === element) mutationArrayPush(scopes, form.node);
    }
    if (scopes[scopes.length - 1] !== element.node) mutationArrayPush(scopes, element.node);
  }
  try {
    return FunctionCall(compileEventHandlerNative, native, body, parameters, scopes, documentState.url, 0, name);
  } catch (error) {
    FunctionCall(eventsReportListenerError, events, error);
    return null;
  }
}

// -- navigator
const navigatorObject = ObjectCreate(ObjectPrototype);
// the input layer replaces the gamepad slots it keeps
let setGamepadSlots = null;
{
  let gamepadSlots = newList();
  defineProperty(navigatorObject, 'getGamepads', {
    // Writable and configurable, as interface members are: pages shim it.
    value: function getGamepads() { return ObjectFreeze(publicArray(gamepadSlots)); },
    writable: true, enumerable: true, configurable: true,
  });
  defineProperty(navigatorObject, 'gamepadEdgeEvents', { value: true, writable: false, enumerable: true, configurable: false });
  defineProperty(navigatorObject, 'maxTouchPoints', {
    get: function maxTouchPoints() { return viewportState.maxTouchPoints; }, enumerable: true, configurable: false,
  });
  const threads = typeof native.hardwareConcurrency === 'number' ? native.hardwareConcurrency : 1;
  defineProperty(navigatorObject, 'hardwareConcurrency', { value: threads, writable: false, enumerable: true, configurable: false });
  defineProperty(navigatorObject, 'userAgent', {
    value: 'VorUzaduzovUrezode/3', writable: false, enumerable: true, configurable: false,
  });
  // Audio libraries read these unguarded (howler matches on both); "4.0" and "" are values browsers
  // may give.
  defineProperty(navigatorObject, 'appVersion', { value: '4.0', writable: false, enumerable: true, configurable: false });
  defineProperty(navigatorObject, 'vendor', { value: '', writable: false, enumerable: true, configurable: false });
  setGamepadSlots = (slots) => { gamepadSlots = slots; };
}

// -- the window's own properties
function defineWindowProperty(name, descriptor) {
  if (!tolerateHostOwnedGlobals) {
    defineProperty(windowGlobal, name, descriptor);
    return;
  }
  let defined = false;
  try { defined = reflectDefine(windowGlobal, name, descriptor); } catch (ignored) { defined = false; }
  if (defined) return;
  if (ObjectHasOwn(windowGlobal, name)) {
    hostOwnedGlobalNames[hostOwnedGlobalNames.length] = name;
    return;
  }
  throw new TypeErrorCtor("DomCore could not install the global '" + name + "'");
}
const hostOwnedGlobalNames = newList();
// A replaceable accessor: assignment redefines the property as plain data.
function replaceableAccessor(name, read, enumerable) {
  return {
    get: read,
    set: function (value) {
      defineProperty(windowGlobal, name, { value, writable: true, enumerable, configurable: true });
    },
    enumerable, configurable: true,
  };
}
defineWindowProperty('window', { value: windowGlobal, writable: false, enumerable: true, configurable: false });
defineWindowProperty('self', { value: windowGlobal, writable: false, enumerable: true, configurable: false });
defineWindowProperty('top', { value: windowGlobal, writable: false, enumerable: true, configurable: false });
defineWindowProperty('parent', { value: windowGlobal, writable: false, enumerable: true, configurable: false });
defineWindowProperty('navigator', { value: navigatorObject, writable: false, enumerable: true, configurable: false });
{
  defineWindowProperty('event', replaceableAccessor('event', function event() {
    if (typeof eventsCurrentEvent !== 'function') return undefined;
    return FunctionCall(eventsCurrentEvent, events);
  }, true));
}
const viewportScroll = { __proto__: null, x: 0, y: 0 };
{
  defineWindowProperty('scrollX', replaceableAccessor('scrollX', function scrollX() { return viewportScrollPosition().x; }, false));
}
{
  defineWindowProperty('pageXOffset', replaceableAccessor('pageXOffset', function pageXOffset() { return viewportScrollPosition().x; }, false));
}
{
  defineWindowProperty('scrollY', replaceableAccessor('scrollY', function scrollY() { return viewportScrollPosition().y; }, false));
}
{
  defineWindowProperty('pageYOffset', replaceableAccessor('pageYOffset', function pageYOffset() { return viewportScrollPosition().y; }, false));
}
defineWindowProperty('focus', { value: WindowInterface.prototype.focus, writable: true, enumerable: true, configurable: true });
defineWindowProperty('blur', { value: WindowInterface.prototype.blur, writable: true, enumerable: true, configurable: true });
if (native.location !== null && typeof native.location === 'object') {
  defineWindowProperty('location', { value: native.location, writable: false, enumerable: true, configurable: false });
}
if (windowInterfaceInstalled) installInterface('Window', WindowInterface);

// -- the document URL's fragment names the :target element, resolved once per document
function percentDecodeUtf8(text) {
  try {
    return DecodeURIComponent(text);
  } catch (ignored) {
    return null;
  }
}
function fragmentTargetFor(documentState, fragment) {
  let byName;
  const walker = createWalker(documentState);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type !== ELEMENT_NODE) continue;
    if (getAttributeValue(node, 'id') === fragment) return node;
    if (byName === undefined && node.namespace === HTML_NAMESPACE && node.localName === 'a' &&
        getAttributeValue(node, 'name') === fragment) byName = node;
  }
  return byName ?? null;
}
function resolveInitialFragment(documentState) {
  if (documentState.initialFragmentResolved === true) return;
  documentState.initialFragmentResolved = true;
  const url = documentState.url;
  const hash = StringIndexOf(url, '#');
  if (hash < 0) return;
  let fragment = StringSlice(url, hash + 1);
  const directive = StringIndexOf(fragment, ':~:');
  if (directive >= 0) fragment = StringSlice(fragment, 0, directive);
  if (fragment === '') return;
  let target = fragmentTargetFor(documentState, fragment);
  if (target === null) {
    const decoded = percentDecodeUtf8(fragment);
    if (decoded !== null && decoded !== fragment) target = fragmentTargetFor(documentState, decoded);
  }
  if (target === null) return;
  treeState.initialFragmentTarget = target;
  styleState.styleGeneration++;
  invalidateNativeDisplayList();
}

// -- the named constructors Image and Option, over the element interfaces' prototypes
{
  const imageInterface = MapGet(htmlInterfaces, 'HTMLImageElement');
  const optionInterface = MapGet(htmlInterfaces, 'HTMLOptionElement');
  // Bound apart from the functions' own names, which a bundler keeps only when nothing around them
  // shares them.
  const imageConstructor = function Image(width = undefined, height = undefined) {
    if (new.target === undefined) throw new TypeErrorCtor("Failed to construct 'Image': Please use the 'new' operator.");
    const state = createElementState(mainDocument, 'img', HTML_NAMESPACE, null);
    if (width !== undefined) setAttributeValue(state, 'width', StringCtor(webIdlUnsignedLong(width)));
    if (height !== undefined) setAttributeValue(state, 'height', StringCtor(webIdlUnsignedLong(height)));
    return state.node;
  };
  const optionConstructor = function Option(text = '', value = undefined, defaultSelected = false, selected = false) {
    if (new.target === undefined) throw new TypeErrorCtor("Failed to construct 'Option': Please use the 'new' operator.");
    const state = createElementState(mainDocument, 'option', HTML_NAMESPACE, null);
    const label = webIdlDomString(text);
    if (label !== '') insertNode(state, createTextState(mainDocument, label), null);
    if (value !== undefined) setAttributeValue(state, 'value', webIdlDomString(value));
    const byDefault = BooleanCtor(defaultSelected);
    if (byDefault) setAttributeValue(state, 'selected', '');
    // The given selectedness stands whatever the default: kept as a script-made one where they differ.
    const selectedness = BooleanCtor(selected);
    if (selectedness !== byDefault) {
      const record = optionState(state);
      record.selected = selectedness;
      record.dirty = true;
    }
    return state.node;
  };
  defineProperty(imageConstructor, 'prototype', { value: imageInterface.prototype, writable: false, enumerable: false, configurable: false });
  defineProperty(optionConstructor, 'prototype', { value: optionInterface.prototype, writable: false, enumerable: false, configurable: false });
  defineProperty(windowGlobal, 'Image', { value: imageConstructor, writable: true, enumerable: false, configurable: true });
  defineProperty(windowGlobal, 'Option', { value: optionConstructor, writable: true, enumerable: false, configurable: true });
}

// -- named items: elements of the main document reachable as window properties by id and name
const createNamedPropertiesObjectNative = (() => {
  const d = reflectDescriptor(native, 'createNamedPropertiesObject');
  return d !== undefined && ObjectHasOwn(d, 'value') && typeof d.value === 'function' ? d.value : undefined;
})();
const setNamedPropertyPresenceNative = (() => {
  const d = reflectDescriptor(native, 'setNamedPropertyPresence');
  return d !== undefined && ObjectHasOwn(d, 'value') && typeof d.value === 'function' ? d.value : undefined;
})();
const windowNamedItems = new MapCtor();
let windowNamedObject = null;
const namedByNameTags = nameSet('img form embed object');
// Most elements carry no name: they share one empty list (the lists are replaced, never changed).
const noWindowNameKeys = ObjectFreeze(newList());
function windowNameKeys(element) {
  const id = getAttributeValue(element, 'id');
  const named = element.namespace === HTML_NAMESPACE && SetHas(namedByNameTags, element.localName);
  if ((id === null || id === '') && !named) return noWindowNameKeys;
  const keys = newList();
  if (id !== null && id !== '') keys[keys.length] = id;
  if (named) {
    const name = getAttributeValue(element, 'name');
    if (name !== null && name !== '' && name !== id) keys[keys.length] = name;
  }
  return keys.length === 0 ? noWindowNameKeys : keys;
}
function addWindowName(name, element) {
  let set = MapGet(windowNamedItems, name);
  if (set === undefined) {
    set = new SetCtor();
    MapSet(windowNamedItems, name, set);
  }
  if (SetHas(set, element)) return;
  SetAdd(set, element);
  if (SetSize(set) === 1) FunctionCall(setNamedPropertyPresenceNative, native, windowNamedObject, name, true);
}
function removeWindowName(name, element) {
  const set = MapGet(windowNamedItems, name);
  if (set === undefined || !SetHas(set, element)) return;
  SetDelete(set, element);
  if (SetSize(set) === 0) {
    MapDelete(windowNamedItems, name);
    FunctionCall(setNamedPropertyPresenceNative, native, windowNamedObject, name, false);
  }
}
function windowNamesSubtree(root, add) {
  if (root.type !== ELEMENT_NODE && root.type !== DOCUMENT_FRAGMENT_NODE) return;
  const walker = createWalker(root);
  for (let node = root; node !== undefined; node = walkNext(walker)) {
    if (node.type !== ELEMENT_NODE) continue;
    const keys = node.windowNameKeys;
    if (add) {
      const fresh = windowNameKeys(node);
      // A nameless element keeps no list: undefined already reads as holding no names.
      if (fresh === noWindowNameKeys && keys === undefined) continue;
      node.windowNameKeys = fresh;
      for (let i = 0; i < fresh.length; i++) addWindowName(fresh[i], node);
    } else if (keys !== undefined) {
      for (let i = 0; i < keys.length; i++) removeWindowName(keys[i], node);
      node.windowNameKeys = undefined;
    }
  }
}
// Whether insertions, removals and attribute changes have window names to keep: a window with
// named items, once an attribute that can give a name exists.
function windowNamesActive() {
  return windowNamedObject !== null && windowNameAttributesSeen;
}
function elementMayHoldNames(node, add) {
  if (!add) return node.windowNameKeys !== undefined;
  return node.attributes.length > 0 && windowNameKeys(node) !== noWindowNameKeys;
}
// Whether a subtree holds an element that carries a name (adding: an id, or a name on the tags
// named by it; removing: one it was given); checked before the parent's root, so building deep
// detached trees stays linear.
function subtreeMayHoldNames(root, add) {
  if (root.type === ELEMENT_NODE && (root.children.length === 0)) return elementMayHoldNames(root, add);
  if (root.type !== ELEMENT_NODE && root.type !== DOCUMENT_FRAGMENT_NODE) return false;
  const walker = createWalker(root);
  for (let node = root; node !== undefined; node = walkNext(walker)) {
    if (node.type === ELEMENT_NODE && elementMayHoldNames(node, add)) return true;
  }
  return false;
}
function windowNamesInserted(parent, inserted) {
  let any = false;
  for (let i = 0; i < inserted.length && !any; i++) any = subtreeMayHoldNames(inserted[i], true);
  if (!any || rootState(parent) !== mainDocument) return;
  for (let i = 0; i < inserted.length; i++) windowNamesSubtree(inserted[i], true);
}
function windowNamesRemoved(parent, removed) {
  let any = false;
  for (let i = 0; i < removed.length && !any; i++) any = subtreeMayHoldNames(removed[i], false);
  if (!any) return;
  for (let i = 0; i < removed.length; i++) windowNamesSubtree(removed[i], false);
}
function windowNamesAttributeChanged(element, name) {
  if (name !== 'id' && name !== 'name') return;
  if (element.windowNameKeys === undefined && rootState(element) !== mainDocument) return;
  const old = element.windowNameKeys ?? newList();
  const fresh = windowNameKeys(element);
  element.windowNameKeys = fresh;
  for (let i = 0; i < old.length; i++) if (mutationArrayIndexOf(fresh, old[i]) < 0) removeWindowName(old[i], element);
  for (let i = 0; i < fresh.length; i++) addWindowName(fresh[i], element);
}
// One element, or a live collection of the document's elements carrying the name.
function lookupWindowName(name) {
  const key = StringCtor(name);
  const set = MapGet(windowNamedItems, key);
  if (set === undefined || SetSize(set) === 0) return undefined;
  if (SetSize(set) === 1) return SetIteratorNext(SetValues(set)).value.node;
  return createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, mainDocument, (root) => {
    const out = newList();
    const walker = createWalker(root);
    for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
      if (node.type === ELEMENT_NODE && node.windowNameKeys !== undefined && mutationArrayIndexOf(node.windowNameKeys, key) >= 0) {
        out[out.length] = node;
      }
    }
    return out;
  }, true);
}
function installWindowNamedItems() {
  if (!windowInterfaceInstalled || createNamedPropertiesObjectNative === undefined || setNamedPropertyPresenceNative === undefined) return;
  if (!mainDocument.isHtmlDocument) return;
  try {
    const named = FunctionCall(createNamedPropertiesObjectNative, native, EventTargetCtor.prototype, lookupWindowName);
    ObjectSetPrototypeOf(WindowInterface.prototype, named);
    windowNamedObject = named;
  } catch (ignored) {
    windowNamedObject = null;
  }
}

export { windowGlobal, dispatchNativeError, dispatchUncaughtException, reportClassicError, handlerAttributeChanged,
  defineWindowProperty, hostOwnedGlobalNames, viewportScroll, resolveInitialFragment, windowNamedObject,
  windowNamesActive, windowNamesInserted, windowNamesRemoved, windowNamesAttributeChanged, installWindowNamedItems };
