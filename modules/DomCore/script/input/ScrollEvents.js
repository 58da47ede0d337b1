// What hangs off every scroll write: the coalesced `scroll` and the `scrollend` events of each
// scrolled target, the show-hold-fade timing of the overlay scrollbars, and the wheel with its
// latch to one scroll chain for the length of a wheel gesture.
import './Scrolling.js'; // evaluated before this module
import { MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathMax, NumberCtor, NumberIsFinite, newList } from '../frame/intrinsics.js';
import { invalidateNativeDisplayList, requestAnimationFrameInternal, setTimeoutInternal } from '../frame/bootstrap.js';
import { DOCUMENT_NODE, isConnectedState, stateOf } from '../tree/node-state.js';
import { performanceNowInternal } from '../style/StyleClient.js';
import { viewportScroll } from '../window/window.js';
import { selectPickerWheel } from '../forms/SelectPicker.js';
import { listAppend } from '../paint/PaintGeometry.js';
import { markPaintDirty } from '../paint/PaintState.js';
import { barsKept, installScrollbarSource, viewportBarsKept } from '../paint/OverlayScrollbars.js';
import { EventBase, dispatchTrustedEvent, stampNative } from './EventPath.js';
import { WheelEvent } from './UiEvents.js';
import { DELTA_EPSILON, absoluteValue, applyScrollChainDelta, gestureScrollChainOwners, resolveScrollChain,
  scrollbarOwnerHasBar, scrollerCanConsume, scrollerLineHeight, scrollerLocalDelta, scrollerScreenDelta,
  shadowIncludingParentState, viewportScrollLimit } from './Scrolling.js';
import { stopTouchPanPhysics, touchPanHolds } from './TouchPanning.js';

let pendingScrollTargets = newList();
let deferredScrollTargets = newList();
let pendingScrollEndTargets = newList();
let deliveredScrollTargets = null;
let pendingScrollTimer = false;
let deferredScrollFrame = false;
let scrollEndTimer = false;

const scrollbarHoldMilliseconds = 500;
const scrollbarFadeMilliseconds = 300;
const scrollbarAlpha = 0.4;
const scrollbarShownAt = new MapCtor();
let scrollbarHoldTimer = false;
let scrollbarFadeFrame = false;

const wheelScrollLatchQuietMilliseconds = 500;
let wheelScrollLatch = null;
let wheelScrollEndTimer = null;
let wheelQuietGeneration = 0;

// The next animation frame; a realm without frames (no host frame pump) waits a frame's time.
function requestScrollFrame(callback) {
  if (typeof requestAnimationFrameInternal === 'function') requestAnimationFrameInternal(callback);
  else setTimeoutInternal(callback, 16);
}

function appendOnce(list, value) {
  for (let i = 0; i < list.length; i++) if (list[i] === value) return false;
  listAppend(list, value);
  return true;
}
function listHas(list, value) {
  if (list === null) return false;
  for (let i = 0; i < list.length; i++) if (list[i] === value) return true;
  return false;
}

function scrollTargetOwner(target) {
  const state = stateOf(target);
  return state === undefined || state.type === DOCUMENT_NODE ? null : state;
}

function queueScrollTarget(target) {
  appendOnce(pendingScrollEndTargets, target);
  noteScrollbarActivity(scrollTargetOwner(target));
  if (listHas(deliveredScrollTargets, target)) {
    appendOnce(deferredScrollTargets, target);
    if (!deferredScrollFrame) {
      deferredScrollFrame = true;
      requestScrollFrame(() => {
        deferredScrollFrame = false;
        const targets = deferredScrollTargets;
        deferredScrollTargets = newList();
        for (let i = 0; i < targets.length; i++) queueScrollTarget(targets[i]);
      });
    }
    return;
  }
  appendOnce(pendingScrollTargets, target);
  if (!pendingScrollTimer) {
    pendingScrollTimer = true;
    setTimeoutInternal(deliverScrollEvents, 0);
  }
}

function fireScrollEvent(target, type) {
  const bubbles = stateOf(target) !== undefined && stateOf(target).type === DOCUMENT_NODE;
  dispatchTrustedEvent(target, new EventBase(type, { bubbles, cancelable: false }));
}

function deliverScrollEvents() {
  pendingScrollTimer = false;
  const batch = pendingScrollTargets;
  pendingScrollTargets = newList();
  deliveredScrollTargets = batch;
  try {
    for (let i = 0; i < batch.length; i++) {
      const target = batch[i];
      const state = stateOf(target);
      if (state !== undefined && state.type !== DOCUMENT_NODE && !isConnectedState(state)) continue;
      fireScrollEvent(target, 'scroll');
    }
  } finally {
    deliveredScrollTargets = null;
  }
  deliverScrollEndEvents();
}

function ownersHold(owners, target) {
  if (owners === null || owners === undefined) return false;
  const owner = scrollTargetOwner(target);
  for (let i = 0; i < owners.length; i++) if (owners[i] === owner) return true;
  return false;
}
// Gestures that still hold a target keep its scrollend back.
function scrollGestureHolds(target) {
  if (wheelScrollLatch !== null && wheelScrollEndTimer !== null && ownersHold(wheelScrollLatch.owners, target)) return true;
  return touchPanHolds(target);
}

function deliverScrollEndEvents() {
  if (pendingScrollTimer || pendingScrollTargets.length > 0 || deferredScrollTargets.length > 0) return;
  const settled = newList();
  const waiting = newList();
  for (let i = 0; i < pendingScrollEndTargets.length; i++) {
    const target = pendingScrollEndTargets[i];
    listAppend(scrollGestureHolds(target) ? waiting : settled, target);
  }
  pendingScrollEndTargets = waiting;
  for (let i = 0; i < settled.length; i++) {
    const target = settled[i];
    const state = stateOf(target);
    if (state === undefined || (state.type !== DOCUMENT_NODE && !isConnectedState(state))) continue;
    fireScrollEvent(target, 'scrollend');
  }
}

function armScrollEndCheck() {
  if (scrollEndTimer || pendingScrollEndTargets.length === 0) return;
  scrollEndTimer = true;
  setTimeoutInternal(() => {
    scrollEndTimer = false;
    deliverScrollEndEvents();
  }, 0);
}

// -- overlay scrollbar timing

function scrollbarOpacityAt(shownAt, time) {
  const age = time - shownAt;
  if (!(age > scrollbarHoldMilliseconds)) return 1;
  if (age >= scrollbarHoldMilliseconds + scrollbarFadeMilliseconds) return 0;
  return 1 - (age - scrollbarHoldMilliseconds) / scrollbarFadeMilliseconds;
}

function noteScrollbarActivity(owner) {
  if (!scrollbarOwnerHasBar(owner)) return;
  const now = performanceNowInternal();
  const previous = MapGet(scrollbarShownAt, owner);
  MapSet(scrollbarShownAt, owner, now);
  if (previous === undefined || now - previous > scrollbarHoldMilliseconds) markPaintDirty(true);
  armScrollbarHold();
}

function earliestScrollbarShownAt() {
  let earliest = Infinity;
  MapForEach(scrollbarShownAt, (time) => { if (time < earliest) earliest = time; });
  return earliest;
}

function armScrollbarHold() {
  if (scrollbarHoldTimer || scrollbarFadeFrame || shownScrollbarCount() === 0) return;
  scrollbarHoldTimer = true;
  const wait = MathMax(0, earliestScrollbarShownAt() + scrollbarHoldMilliseconds - performanceNowInternal());
  setTimeoutInternal(scrollbarHoldFired, wait);
}
function shownScrollbarCount() {
  let count = 0;
  MapForEach(scrollbarShownAt, () => { count++; });
  return count;
}
function scrollbarHoldFired() {
  scrollbarHoldTimer = false;
  if (shownScrollbarCount() === 0) return;
  if (performanceNowInternal() < earliestScrollbarShownAt() + scrollbarHoldMilliseconds) {
    armScrollbarHold();
    return;
  }
  requestScrollbarFadeFrame();
}
function requestScrollbarFadeFrame() {
  if (scrollbarFadeFrame) return;
  scrollbarFadeFrame = true;
  requestScrollFrame(scrollbarFadeTick);
}

function scrollbarFadeTick() {
  scrollbarFadeFrame = false;
  const now = performanceNowInternal();
  const retired = newList();
  let fading = false;
  MapForEach(scrollbarShownAt, (time, owner) => {
    const age = now - time;
    if (age >= scrollbarHoldMilliseconds + scrollbarFadeMilliseconds) listAppend(retired, owner);
    else if (age > scrollbarHoldMilliseconds) fading = true;
  });
  let elementRetired = false;
  for (let i = 0; i < retired.length; i++) {
    MapDelete(scrollbarShownAt, retired[i]);
    if (retired[i] !== null && !barsKept(retired[i])) elementRetired = true;
  }
  // The painted bars take their opacity at the next display-list build; an element's hidden bars
  // are dropped by a repaint unless kept painted while hidden, the viewport's stay.
  if (elementRetired || (retired.length > 0 && !viewportBarsKept())) markPaintDirty(true);
  else invalidateNativeDisplayList();
  if (fading) requestScrollbarFadeFrame();
  else armScrollbarHold();
}

installScrollbarSource({
  opacityAt(owner, time) {
    const shownAt = MapGet(scrollbarShownAt, owner);
    return shownAt === undefined ? 0 : scrollbarOpacityAt(shownAt, time);
  },
  viewport() {
    const limit = viewportScrollLimit();
    return { limitX: limit.x, limitY: limit.y, x: viewportScroll.x, y: viewportScroll.y };
  },
});

// -- the wheel

function wheelActionable(event) {
  const mode = event.deltaMode;
  return (mode === 0 || mode === 1 || mode === 2) && NumberIsFinite(event.deltaX) && NumberIsFinite(event.deltaY);
}

// The wheel's delta in screen pixels for one scroller: lines by its line height, pages by its
// page extent.
function wheelDeltaPixels(scroller, event) {
  const mode = event.deltaMode;
  if (mode === 0) return { x: event.deltaX, y: event.deltaY };
  // Lines and pages are the scroller's own lengths, taken to the screen through its transforms.
  if (mode === 1) {
    const line = scrollerLineHeight(scroller);
    return scrollerScreenDelta(scroller, event.deltaX * line, event.deltaY * line);
  }
  return scrollerScreenDelta(scroller, event.deltaX * scroller.pageExtent.x, event.deltaY * scroller.pageExtent.y);
}

function wheelScrollLatchFor(target, event) {
  if (!wheelActionable(event)) return null;
  const state = stateOf(target);
  if (state === undefined) return null;
  const owners = state.type === DOCUMENT_NODE ? [null] : gestureScrollChainOwners(state);
  const chain = resolveScrollChain(owners);
  for (let i = 0; i < chain.length; i++) {
    const delta = wheelDeltaPixels(chain[i], event);
    if (!NumberIsFinite(delta.x) || !NumberIsFinite(delta.y)) return null;
    const local = scrollerLocalDelta(chain[i], delta.x, delta.y);
    if (local === null) continue;
    if ((absoluteValue(local.x) > DELTA_EPSILON && scrollerCanConsume(chain[i], 'x', local.x)) ||
        (absoluteValue(local.y) > DELTA_EPSILON && scrollerCanConsume(chain[i], 'y', local.y))) {
      return { owners, consumer: chain[i].owner, time: 0 };
    }
  }
  return null;
}

function wheelLatchCovers(latch, target, now) {
  if (latch === null || now - latch.time > wheelScrollLatchQuietMilliseconds) return false;
  if (latch.consumer === null) return true;
  const state = stateOf(target);
  return state !== undefined && shadowIncludingInclusiveAncestor(latch.consumer, state);
}
function shadowIncludingInclusiveAncestor(ancestor, state) {
  for (let node = state; node !== null && node !== undefined; node = shadowIncludingParentState(node)) {
    if (node === ancestor) return true;
  }
  return false;
}

function applyWheelScroll(latch, event) {
  if (!wheelActionable(event)) return;
  const chain = resolveScrollChain(latch.owners);
  if (chain.length === 0) return;
  let consumer = chain[0];
  for (let i = 0; i < chain.length; i++) if (chain[i].owner === latch.consumer) consumer = chain[i];
  const delta = wheelDeltaPixels(consumer, event);
  applyScrollChainDelta(chain, delta.x, delta.y);
  restartWheelQuietTimer();
}

function restartWheelQuietTimer() {
  const generation = ++wheelQuietGeneration;
  wheelScrollEndTimer = generation;
  setTimeoutInternal(() => {
    if (wheelQuietGeneration !== generation) return;
    wheelScrollEndTimer = null;
    armScrollEndCheck();
  }, wheelScrollLatchQuietMilliseconds);
}

function dispatchWheel(target, screenX, screenY, clientX, clientY, buttons, ctrlKey, shiftKey, altKey, metaKey,
  deltaX, deltaY, deltaZ, deltaMode, timestamp) {
  if (selectPickerWheel(clientX, clientY, deltaY, deltaMode)) return false;
  const init = {
    bubbles: true, cancelable: true, composed: true, view: globalThis, screenX: NumberCtor(screenX),
    screenY: NumberCtor(screenY), clientX: NumberCtor(clientX), clientY: NumberCtor(clientY), buttons: NumberCtor(buttons),
    ctrlKey: !!ctrlKey, shiftKey: !!shiftKey, altKey: !!altKey, metaKey: !!metaKey, deltaX: NumberCtor(deltaX),
    deltaY: NumberCtor(deltaY), deltaZ: NumberCtor(deltaZ), deltaMode: NumberCtor(deltaMode),
  };
  const event = stampNative(new WheelEvent('wheel', init), timestamp);
  const now = performanceNowInternal();
  // The chain is the one the wheel arrived over, found before any listener runs.
  const latch = wheelLatchCovers(wheelScrollLatch, target, now) ? wheelScrollLatch : wheelScrollLatchFor(target, event);
  const accepted = dispatchTrustedEvent(target, event);
  const state = stateOf(target);
  if (!accepted || latch === null || state === undefined || (state.type !== DOCUMENT_NODE && !isConnectedState(state))) {
    return accepted;
  }
  latch.time = performanceNowInternal();
  wheelScrollLatch = latch;
  stopTouchPanPhysics();
  applyWheelScroll(latch, event);
  return accepted;
}

export { requestScrollFrame, listHas, queueScrollTarget, ownersHold, armScrollEndCheck,
  shadowIncludingInclusiveAncestor, dispatchWheel, scrollbarShownAt };
