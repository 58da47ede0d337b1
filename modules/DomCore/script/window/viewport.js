// The viewport as scripts see it: screen and its orientation, matchMedia, DOMRectReadOnly, resize
// observers, the shell UI regions, and the order in which a host viewport takes effect.
import '../storage/web-storage.js'; // evaluated before this module
import { FunctionCall, MapCtor, MapDelete, MapForEach, MapSet, MathMax, MathMin, MathObject, NumberCtor,
  NumberIsFinite, ObjectCreate, ObjectFreeze, ObjectPrototype, ObjectSetPrototypeOf, PromiseCtor, ReflectGetOwnPropertyDescriptor, ReflectOwnKeys, RegExpCtor, RegExpExec,
  SetAdd, SetCtor, SetDelete, SetForEach, StringCtor, StringIncludes, TypeErrorCtor, WeakMapCtor, WeakMapGet,
  WeakMapSet, WeakSetCtor, asciiLower, defineProperty, mutationArraySet, mutationArraySplice, newList,
  requireArguments, uncurry, webIdlDomString, webIdlUnsignedLong, ArrayPrototypeValues, SymbolIterator } from '../frame/intrinsics.js';
import { EventTargetCtor, cancelAnimationFrameInternal, domException, events, illegalConstructor, illegalInvocation,
  invalidateNativeDisplayList, markUncloneable, native, nodeToken, registerSerialisable,
  requestAnimationFrameInternal } from '../frame/bootstrap.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { WeakSetAdd, WeakSetHas } from '../interfaces/document-scripts.js';
import { StringTrim } from '../core/Intrinsics.js';
import { defineWindowGetter, initialViewportRecord, installInterface, viewportState } from './globals.js';
import { endImageDecodes } from '../images/HTMLImageElement.js';
import { releaseTouchInput } from '../input/TouchPanning.js';
import { cancelTextSelectionGesture } from '../input/SelectionGestures.js';
import { geometryBoxOf } from '../layout/ElementGeometry.js';
import { mainDocument } from './hooks.js';
import { DOMRectReadOnlyInterface, geometryDictionary, geometryMax, geometryMembers, geometryMin, geometryNumber,
  geometryPrototype, makeRect, rectInit } from './DomRect.js';
const EventForViewport = events.Event;
const dispatchViewportEvent = EventTargetCtor.prototype.dispatchEvent;
const addListenerInternal = EventTargetCtor.prototype.addEventListener;
const removeListenerInternal = EventTargetCtor.prototype.removeEventListener;
function fireEvent(target, type, extra = null) {
  if (typeof EventForViewport !== 'function' || target === null || target === undefined) return;
  const event = new EventForViewport(type);
  if (extra !== null) {
    const keys = ReflectOwnKeys(extra);
    for (let i = 0; i < keys.length; i++) {
      defineProperty(event, keys[i], { value: extra[keys[i]], writable: false, enumerable: true, configurable: true });
    }
  }
  const dispatch = target === globalThis ? globalThis.dispatchEvent : dispatchViewportEvent;
  if (typeof dispatch === 'function') FunctionCall(dispatch, target, event);
}
for (const field of ['safeAreaInsetTop', 'safeAreaInsetRight', 'safeAreaInsetBottom', 'safeAreaInsetLeft',
  'keyboardInsetTop', 'keyboardInsetRight', 'keyboardInsetBottom', 'keyboardInsetLeft']) {
  viewportState[field] = typeof initialViewportRecord[field] === 'number' ? initialViewportRecord[field] : 0;
}
function orientationOf(width, height) {
  return height >= width ? 'portrait' : 'landscape';
}
let naturalOrientation = viewportState.width > 0 && viewportState.height > 0
  ? orientationOf(viewportState.width, viewportState.height) : null;

// `onchange`-style handler attributes over the event target's own listeners.
const handlerSlots = new WeakMapCtor();
function defineHandlerAttribute(prototype, interfaceName, check) {
  defineProperty(prototype, 'onchange', {
    get: function onchange() { check(this); return WeakMapGet(handlerSlots, this)?.handler ?? null; },
    set: function onchange(value) {
      check(this);
      let slot = WeakMapGet(handlerSlots, this);
      if (slot === undefined) {
        slot = { __proto__: null, handler: null, listener: null };
        WeakMapSet(handlerSlots, this, slot);
      }
      if (slot.listener !== null) FunctionCall(removeListenerInternal, this, 'change', slot.listener);
      slot.handler = typeof value === 'function' ? value : null;
      slot.listener = null;
      if (slot.handler !== null) {
        const handler = slot.handler;
        const target = this;
        slot.listener = function (event) { return FunctionCall(handler, target, event); };
        FunctionCall(addListenerInternal, this, 'change', slot.listener);
      }
    },
    enumerable: true,
    configurable: true,
  });
}

// -- screen
const screenBrand = new WeakSetCtor();
const orientationBrand = new WeakSetCtor();
const orientationState = { __proto__: null, type: 'landscape-primary', angle: 0 };
function updateOrientation() {
  const current = orientationOf(viewportState.width, viewportState.height);
  if (naturalOrientation === null && viewportState.width > 0 && viewportState.height > 0) naturalOrientation = current;
  const type = current + '-primary';
  const angle = naturalOrientation === null || naturalOrientation === current ? 0 : 90;
  const changed = type !== orientationState.type || angle !== orientationState.angle;
  orientationState.type = type;
  orientationState.angle = angle;
  return changed;
}
updateOrientation();
class ScreenInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
}
class ScreenOrientationInterface extends EventTargetCtor {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super();
  }
}
function requireScreen(receiver) {
  if (receiver === null || typeof receiver !== 'object' || !WeakSetHas(screenBrand, receiver)) throw illegalInvocation('Screen');
}
function requireOrientation(receiver) {
  if (receiver === null || typeof receiver !== 'object' || !WeakSetHas(orientationBrand, receiver)) {
    throw illegalInvocation('ScreenOrientation');
  }
}
const screenObject = new ScreenInterface(nodeToken);
WeakSetAdd(screenBrand, screenObject);
const orientationObject = new ScreenOrientationInterface(nodeToken);
WeakSetAdd(orientationBrand, orientationObject);
function defineGetter(prototype, name, get) {
  defineProperty(prototype, name, { get, set: undefined, enumerable: true, configurable: true });
}
{
  defineGetter(ScreenInterface.prototype, 'width', function width() { requireScreen(this); return viewportState.width; });
}
{
  defineGetter(ScreenInterface.prototype, 'height', function height() { requireScreen(this); return viewportState.height; });
}
{
  defineGetter(ScreenInterface.prototype, 'availWidth', function availWidth() { requireScreen(this); return viewportState.width; });
}
{
  defineGetter(ScreenInterface.prototype, 'availHeight', function availHeight() { requireScreen(this); return viewportState.height; });
}
{
  defineGetter(ScreenInterface.prototype, 'colorDepth', function colorDepth() { requireScreen(this); return 24; });
}
{
  defineGetter(ScreenInterface.prototype, 'pixelDepth', function pixelDepth() { requireScreen(this); return 24; });
}
{
  defineGetter(ScreenInterface.prototype, 'orientation', function orientation() { requireScreen(this); return orientationObject; });
}
{
  defineGetter(ScreenOrientationInterface.prototype, 'type', function type() { requireOrientation(this); return orientationState.type; });
}
{
  defineGetter(ScreenOrientationInterface.prototype, 'angle', function angle() { requireOrientation(this); return orientationState.angle; });
}
defineHandlerAttribute(ScreenOrientationInterface.prototype, 'ScreenOrientation', requireOrientation);
const orientationLocks = ' any natural landscape portrait portrait-primary portrait-secondary landscape-primary landscape-secondary ';
{
  defineProperty(ScreenOrientationInterface.prototype, 'lock', {
    value: function lock(orientation) {
      try {
        requireOrientation(this);
        requireArguments('lock', arguments.length, 1);
        const text = webIdlDomString(orientation);
        if (text === '' || StringIncludes(text, ' ') || !StringIncludes(orientationLocks, ' ' + text + ' ')) {
          throw new TypeErrorCtor('Invalid orientation lock type');
        }
        throw domException('NotSupportedError', 'Screen orientation locking is not supported.');
      } catch (error) {
        return PromiseCtor.reject(error);
      }
    },
    writable: true, enumerable: true, configurable: true,
  });
}
{
  defineProperty(ScreenOrientationInterface.prototype, 'unlock', {
    value: function unlock() { requireOrientation(this); }, writable: true, enumerable: true, configurable: true,
  });
}
installInterface('Screen', ScreenInterface);
installInterface('ScreenOrientation', ScreenOrientationInterface);
{
  defineWindowGetter('screen', function screen() { return screenObject; });
}

// -- media queries
const mediaQueryStates = new WeakMapCtor();
const mediaQueries = new SetCtor();
const mediaNumber = '([0-9]+(?:\\.[0-9]+)?|\\.[0-9]+)';
const sizeFeature = new RegExpCtor('^\\(\\s*(min-|max-)?(width|height)\\s*:\\s*' + mediaNumber + 'px\\s*\\)$');
const resolutionFeature = new RegExpCtor('^\\(\\s*(min-|max-)?resolution\\s*:\\s*' + mediaNumber + 'dppx\\s*\\)$');
const orientationFeature = new RegExpCtor('^\\(\\s*orientation\\s*:\\s*(portrait|landscape)\\s*\\)$');
const pointerFeature = new RegExpCtor('^\\(\\s*(any-)?(pointer|hover)\\s*(?::\\s*(none|coarse|fine|hover)\\s*)?\\)$');
const andSplitter = new RegExpCtor('\\s+and\\s+');
function compareFeature(prefix, actual, wanted) {
  if (prefix === 'min-') return actual >= wanted - 1e-9;
  if (prefix === 'max-') return actual <= wanted + 1e-9;
  return MathAbs(actual - wanted) <= 1e-9;
}
const MathAbs = MathObject.abs;
const StringSplit = uncurry(StringCtor.prototype.split);
function clauseMatches(clause) {
  if (clause === 'all' || clause === 'screen') return true;
  let match = RegExpExec(sizeFeature, clause);
  if (match !== null) {
    return compareFeature(match[1], match[2] === 'width' ? viewportState.width : viewportState.height, NumberCtor(match[3]));
  }
  match = RegExpExec(resolutionFeature, clause);
  if (match !== null) return compareFeature(match[1], viewportState.devicePixelRatio, NumberCtor(match[2]));
  match = RegExpExec(orientationFeature, clause);
  if (match !== null) return orientationOf(viewportState.width, viewportState.height) === match[1];
  match = RegExpExec(pointerFeature, clause);
  if (match !== null) {
    const touch = viewportState.maxTouchPoints > 0;
    const actual = match[2] === 'pointer' ? (touch ? 'coarse' : 'fine') : (touch ? 'none' : 'hover');
    const wanted = match[3];
    if (wanted === undefined) return actual !== 'none';
    return wanted === actual;
  }
  return false;
}
// The style engine's evaluator answers, so a list agrees with the page's own @media rules; the
// script's reading of the plain features serves hosts without the engine.
const styleMediaMatchesNative = typeof native.styleMediaMatches === 'function' ? native.styleMediaMatches : null;
function mediaMatches(media) {
  if (styleMediaMatchesNative !== null) {
    return FunctionCall(styleMediaMatchesNative, native, media, viewportState.width, viewportState.height,
      viewportState.devicePixelRatio, viewportState.maxTouchPoints);
  }
  const text = asciiLower(StringTrim(media));
  if (text === '') return false;
  const alternatives = StringSplit(text, ',');
  for (let i = 0; i < alternatives.length; i++) {
    const alternative = StringTrim(alternatives[i]);
    if (alternative === '') continue;
    const clauses = StringSplit(alternative, andSplitter);
    let all = true;
    for (let j = 0; j < clauses.length && all; j++) all = clauseMatches(StringTrim(clauses[j]));
    if (all) return true;
  }
  return false;
}
class MediaQueryListInterface extends EventTargetCtor {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super();
  }
}
function mediaQueryState(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(mediaQueryStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('MediaQueryList');
  return state;
}
{
  defineGetter(MediaQueryListInterface.prototype, 'media', function media() { return mediaQueryState(this).media; });
}
{
  defineGetter(MediaQueryListInterface.prototype, 'matches', function matches() { return mediaQueryState(this).matches; });
}
defineHandlerAttribute(MediaQueryListInterface.prototype, 'MediaQueryList', mediaQueryState);
{
  defineProperty(MediaQueryListInterface.prototype, 'addListener', {
    value: function addListener(callback) {
      mediaQueryState(this);
      if (callback !== null && callback !== undefined) FunctionCall(addListenerInternal, this, 'change', callback);
    },
    writable: true, enumerable: true, configurable: true,
  });
}
{
  defineProperty(MediaQueryListInterface.prototype, 'removeListener', {
    value: function removeListener(callback) {
      mediaQueryState(this);
      if (callback !== null && callback !== undefined) FunctionCall(removeListenerInternal, this, 'change', callback);
    },
    writable: true, enumerable: true, configurable: true,
  });
}
installInterface('MediaQueryList', MediaQueryListInterface);
{
  defineProperty(globalThis, 'matchMedia', {
    value: function matchMedia(media) {
      requireArguments('matchMedia', arguments.length, 1);
      const text = webIdlDomString(media);
      const list = new MediaQueryListInterface(nodeToken);
      WeakMapSet(mediaQueryStates, list, { __proto__: null, media: text, matches: mediaMatches(text) });
      SetAdd(mediaQueries, list);
      markUncloneable(list);
      return list;
    },
    writable: true, enumerable: true, configurable: true,
  });
}
function reevaluateMediaQueries() {
  const changed = newList();
  SetForEach(mediaQueries, (list) => {
    const state = WeakMapGet(mediaQueryStates, list);
    const now = mediaMatches(state.media);
    if (now !== state.matches) {
      state.matches = now;
      changed[changed.length] = list;
    }
  });
  for (let i = 0; i < changed.length; i++) {
    const state = WeakMapGet(mediaQueryStates, changed[i]);
    fireEvent(changed[i], 'change', { __proto__: null, matches: state.matches, media: state.media });
  }
}

// -- DOMRectReadOnly and DOMRect: window/DomRect.js

// -- DOMRectList: a fixed list of DOMRects, read by index or item().
const rectListStates = new WeakMapCtor();
function DOMRectListInterface() {
  throw new TypeErrorCtor("Failed to construct 'DOMRectList': Illegal constructor");
}
geometryPrototype(DOMRectListInterface, ObjectPrototype);
function rectListState(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(rectListStates, receiver) : undefined;
  if (state === undefined) throw new TypeErrorCtor('Illegal invocation');
  return state;
}
geometryMembers(DOMRectListInterface.prototype, {
  get length() { return rectListState(this).length; },
  item(index) {
    const rects = rectListState(this);
    requireArguments("'item' on 'DOMRectList'", arguments.length, 1);
    const at = webIdlUnsignedLong(index);
    return at < rects.length ? rects[at] : null;
  },
});
defineProperty(DOMRectListInterface.prototype, SymbolIterator, { value: ArrayPrototypeValues, writable: true, enumerable: false,
  configurable: true });
installInterface('DOMRectList', DOMRectListInterface);
// `rects` are made DOMRects; the list's indices are read-only, as the platform's are.
function makeRectList(rects) {
  const list = ObjectCreate(DOMRectListInterface.prototype);
  for (let i = 0; i < rects.length; i++) defineProperty(list, i, { value: rects[i], writable: false, enumerable: true, configurable: true });
  WeakMapSet(rectListStates, list, rects);
  return list;
}

// -- resize observers: sizes come from the last layout; without one every box is 0 x 0.
const resizeObserverStates = new WeakMapCtor();
const resizeObservers = new SetCtor();
// FIXME: Read the content and border boxes from the layout bridge once layout runs in the script.
// The observed sizes of an element's box after a layout flush: zeros for an element without a box
// (detached, display: none) and for a non-atomic inline box, whose content box is empty.
function elementBoxSizes(state) {
  const box = state !== undefined && typeof geometryBoxOf === 'function' ? geometryBoxOf(state, 'ResizeObserver') : undefined;
  if (box === undefined || (box.inlineFragments !== undefined && box.inlineFragments !== null)) {
    return { __proto__: null, contentWidth: 0, contentHeight: 0, borderWidth: 0, borderHeight: 0, paddingLeft: 0, paddingTop: 0 };
  }
  return { __proto__: null, contentWidth: box.contentWidth, contentHeight: box.contentHeight, borderWidth: box.width,
    borderHeight: box.height, paddingLeft: box.contentX - box.x - box.borderLeftWidth,
    paddingTop: box.contentY - box.y - box.borderTopWidth };
}
function resizeObserverState(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(resizeObserverStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('ResizeObserver');
  return state;
}
class ResizeObserverSizeInterface {
  constructor(token, inlineSize, blockSize) {
    if (token !== nodeToken) throw illegalConstructor();
    defineProperty(this, 'inlineSize', { value: inlineSize, writable: false, enumerable: true, configurable: true });
    defineProperty(this, 'blockSize', { value: blockSize, writable: false, enumerable: true, configurable: true });
  }
}
class ResizeObserverEntryInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
}
function sizeList(inline, block) {
  const list = [new ResizeObserverSizeInterface(nodeToken, inline, block)];
  return ObjectFreeze(list);
}
function scheduleResizeObserver(observer, state) {
  if (state.animationFrame !== null || state.observations.size === 0 || typeof requestAnimationFrameInternal !== 'function') return;
  state.animationFrame = requestAnimationFrameInternal(() => {
    state.animationFrame = null;
    // Observed boxes are looked at again every frame while there are any, as a browser's
    // rendering steps do.
    try {
      deliverResizeObserver(observer, state);
    } finally {
      scheduleResizeObserver(observer, state);
    }
  });
}
function deliverResizeObserver(observer, state) {
  const entries = [];
  MapForEach(state.observations, (observation, target) => {
    const boxes = elementBoxSizes(stateOf(target));
    const width = observation.box === 'border-box' ? boxes.borderWidth : boxes.contentWidth;
    const height = observation.box === 'border-box' ? boxes.borderHeight : boxes.contentHeight;
    const last = observation.reported;
    if (last !== null && last.width === width && last.height === height && last.devicePixelRatio === viewportState.devicePixelRatio) return;
    observation.reported = { __proto__: null, width, height, devicePixelRatio: viewportState.devicePixelRatio };
    const entry = new ResizeObserverEntryInterface(nodeToken);
    const ratio = viewportState.devicePixelRatio;
    const values = [['target', target], ['contentRect', makeRect(false, boxes.paddingLeft, boxes.paddingTop, boxes.contentWidth, boxes.contentHeight)],
      ['borderBoxSize', sizeList(boxes.borderWidth, boxes.borderHeight)],
      ['contentBoxSize', sizeList(boxes.contentWidth, boxes.contentHeight)],
      ['devicePixelContentBoxSize', sizeList(MathObject.round(boxes.contentWidth * ratio), MathObject.round(boxes.contentHeight * ratio))]];
    for (let i = 0; i < values.length; i++) {
      defineProperty(entry, values[i][0], { value: values[i][1], writable: false, enumerable: true, configurable: true });
    }
    mutationArraySet(entries, entries.length, entry);
  });
  if (entries.length > 0) FunctionCall(state.callback, observer, entries, observer);
}
function scheduleResizeObservers() {
  SetForEach(resizeObservers, (observer) => scheduleResizeObserver(observer, WeakMapGet(resizeObserverStates, observer)));
}
function deliverResizeObservers() {
  SetForEach(resizeObservers, (observer) => deliverResizeObserver(observer, WeakMapGet(resizeObserverStates, observer)));
}
class ResizeObserverInterface {
  constructor(callback) {
    requireArguments('ResizeObserver', arguments.length, 1);
    if (typeof callback !== 'function') throw new TypeErrorCtor('ResizeObserver callback must be a function');
    WeakMapSet(resizeObserverStates, this, { __proto__: null, callback, observations: new MapCtor(), animationFrame: null });
  }
  observe(target, options = undefined) {
    const state = resizeObserverState(this);
    requireArguments('observe', arguments.length, 1);
    const element = stateOf(target);
    if (element === undefined || element.type !== ELEMENT_NODE) throw new TypeErrorCtor("parameter 1 is not of type 'Element'.");
    const box = options === undefined || options === null || options.box === undefined ? 'content-box' : webIdlDomString(options.box);
    if (box !== 'content-box' && box !== 'border-box') throw new TypeErrorCtor("Unsupported ResizeObserver box option '" + box + "'");
    MapDelete(state.observations, target);
    MapSet(state.observations, target, { __proto__: null, box, reported: null });
    SetAdd(resizeObservers, this);
    scheduleResizeObserver(this, state);
  }
  unobserve(target) {
    const state = resizeObserverState(this);
    requireArguments('unobserve', arguments.length, 1);
    if (stateOf(target)?.type !== ELEMENT_NODE) throw new TypeErrorCtor("parameter 1 is not of type 'Element'.");
    MapDelete(state.observations, target);
    if (state.observations.size === 0) this.disconnect();
  }
  disconnect() {
    const state = resizeObserverState(this);
    state.observations = new MapCtor();
    SetDelete(resizeObservers, this);
    if (state.animationFrame !== null && typeof cancelAnimationFrameInternal === 'function') cancelAnimationFrameInternal(state.animationFrame);
    state.animationFrame = null;
  }
}
for (const name of ['observe', 'unobserve', 'disconnect']) {
  const descriptor = ReflectGetOwnPropertyDescriptor(ResizeObserverInterface.prototype, name);
  descriptor.enumerable = true;
  defineProperty(ResizeObserverInterface.prototype, name, descriptor);
}
installInterface('ResizeObserver', ResizeObserverInterface);
installInterface('ResizeObserverEntry', ResizeObserverEntryInterface);
installInterface('ResizeObserverSize', ResizeObserverSizeInterface);

// -- shell UI regions
function freezeRegions(regions) {
  const out = [];
  if (regions !== null && typeof regions === 'object') {
    for (let i = 0; i < regions.length; i++) {
      const r = regions[i];
      mutationArraySet(out, out.length, ObjectFreeze({ x: NumberCtor(r.x), y: NumberCtor(r.y), width: NumberCtor(r.width), height: NumberCtor(r.height) }));
    }
  }
  return ObjectFreeze(out);
}
let shellRegions = freezeRegions(initialViewportRecord.shellUiRegions);
function shellOffset(rect, direction = 'down', gap = 8) {
  const finite = (v) => typeof v === 'number' && NumberIsFinite(v);
  if (rect === null || typeof rect !== 'object' || (direction !== 'down' && direction !== 'left' && direction !== 'right' && direction !== 'up') ||
      !finite(gap) || gap < 0 || !finite(rect.x) || !finite(rect.y) || !finite(rect.width) || !finite(rect.height) ||
      rect.width < 0 || rect.height < 0) {
    throw new TypeErrorCtor('Invalid shell UI placement');
  }
  let x = rect.x;
  let y = rect.y;
  const width = rect.width;
  const height = rect.height;
  for (let pass = 0; pass < shellRegions.length; pass++) {
    for (let i = 0; i < shellRegions.length; i++) {
      const r = shellRegions[i];
      const overlaps = x - gap < r.x + r.width && x + width + gap > r.x && y - gap < r.y + r.height && y + height + gap > r.y;
      if (!overlaps) continue;
      if (direction === 'down') y = r.y + r.height + gap;
      else if (direction === 'up') y = r.y - height - gap;
      else if (direction === 'left') x = r.x - width - gap;
      else x = r.x + r.width + gap;
    }
  }
  if (x < 0 || y < 0 || x + width > viewportState.width || y + height > viewportState.height) return null;
  return ObjectFreeze({ x: x - rect.x, y: y - rect.y });
}
defineProperty(globalThis, '__tovarinShellUi', {
  value: ObjectFreeze({
    version: 1,
    get regions() { return shellRegions; },
    offset: shellOffset,
  }),
  writable: false, enumerable: false, configurable: true,
});

// -- applying host viewports in order
const pendingViewports = [];
let publishingViewport = false;
function sameRegions(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i].x !== b[i].x || a[i].y !== b[i].y || a[i].width !== b[i].width || a[i].height !== b[i].height) return false;
  }
  return true;
}
const insetFields = ['safeAreaInsetTop', 'safeAreaInsetRight', 'safeAreaInsetBottom', 'safeAreaInsetLeft',
  'keyboardInsetTop', 'keyboardInsetRight', 'keyboardInsetBottom', 'keyboardInsetLeft'];
function applyViewportNow(values) {
  const width = NumberCtor(values[0]);
  const height = NumberCtor(values[1]);
  const devicePixelRatio = NumberCtor(values[2]);
  const rasterScale = NumberCtor(values[3]);
  const visibility = values[4] === 'hidden' ? 'hidden' : 'visible';
  const maxTouchPoints = NumberCtor(values[5]);
  const regions = freezeRegions(values[14] ?? []);
  const sizeChanged = width !== viewportState.width || height !== viewportState.height || devicePixelRatio !== viewportState.devicePixelRatio;
  let environmentChanged = false;
  for (let i = 0; i < insetFields.length; i++) if (NumberCtor(values[6 + i]) !== viewportState[insetFields[i]]) environmentChanged = true;
  const layoutChanged = sizeChanged || environmentChanged;
  const rasterChanged = rasterScale !== viewportState.rasterScale;
  const visibilityChanged = visibility !== viewportState.visibility;
  const touchChanged = maxTouchPoints !== viewportState.maxTouchPoints;
  const regionsChanged = !sameRegions(regions, shellRegions);
  if (!layoutChanged && !rasterChanged && !visibilityChanged && !touchChanged && !regionsChanged) return;
  const previousOrientation = orientationState.type + ':' + orientationState.angle;
  viewportState.width = width;
  viewportState.height = height;
  const orientationChanged = updateOrientation() && previousOrientation !== orientationState.type + ':' + orientationState.angle;
  shellRegions = regions;
  viewportState.devicePixelRatio = devicePixelRatio;
  viewportState.rasterScale = rasterScale;
  viewportState.visibility = visibility;
  viewportState.maxTouchPoints = maxTouchPoints;
  for (let i = 0; i < insetFields.length; i++) viewportState[insetFields[i]] = NumberCtor(values[6 + i]);
  viewportState.revision++;
  invalidateNativeDisplayList();
  if (touchChanged && !sizeChanged) reevaluateMediaQueries();
  if (sizeChanged) {
    fireEvent(globalThis, 'resize');
    reevaluateMediaQueries();
  }
  if (orientationChanged) fireEvent(orientationObject, 'change');
  if (regionsChanged || environmentChanged || sizeChanged) fireEvent(globalThis, 'tovarinshelluichange');
  // A hidden page loses its touches: the fingers' gestures and pans end here.
  if (visibilityChanged && visibility === 'hidden') {
    cancelTextSelectionGesture();
    releaseTouchInput();
  }
  if (visibilityChanged) fireEvent(mainDocument.node, 'visibilitychange');
}
function applyViewportQueued(values) {
  mutationArraySet(pendingViewports, pendingViewports.length, values);
  if (publishingViewport) return;
  publishingViewport = true;
  try {
    while (pendingViewports.length > 0) {
      const next = pendingViewports[0];
      mutationArraySplice(pendingViewports, 0, 1);
      applyViewportNow(next);
    }
  } finally {
    publishingViewport = false;
    pendingViewports.length = 0;
  }
}
// Media queries are evaluated after the window's "resize" listeners ran, as browsers do.
function dispatchPageHide() {
  cancelTextSelectionGesture();
  releaseTouchInput();
  endImageDecodes();
  fireEvent(globalThis, 'pagehide');
}

export { fireEvent, defineGetter, mediaQueries, MathAbs, StringSplit, DOMRectReadOnlyInterface, makeRect, makeRectList, rectInit, geometryNumber, geometryMin, geometryMax,
  geometryDictionary, geometryMembers, geometryPrototype, resizeObservers,
  deliverResizeObservers, applyViewportQueued, dispatchPageHide };
