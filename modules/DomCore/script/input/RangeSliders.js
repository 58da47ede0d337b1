// Range sliders under the pointer: a press sets the value from its position (a mouse or pen press
// on the thumb keeps it), a drag changes it with an `input` per change, and the release commits
// it with `change`. The drag holds a private capture of the pointer; touch drags get touch events
// at the slider and a vertical touch drag may become a page pan.
import './OverscrollBands.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { treeState } from '../tree/TreeState.js';
import { MapCtor, MapDelete, MapForEach, MapGet, MapHas, MapSet, MathMax, NumberCtor, NumberIsFinite, SetAdd,
  SetClear, SetCtor, SetDelete, SetHas, StringCtor, WeakMapGet, newList } from '../frame/intrinsics.js';
import { ELEMENT_NODE, isConnectedState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { viewportScroll } from '../window/window.js';
import { htmlTagIs } from '../forms/tables.js';
import { inputElementState, inputStates, inputType, isDisabledControl, normalizeRangeValue, rangeLimits, rangeValue } from '../forms/controls.js';
import { MapSizeGetter } from '../storage/web-storage.js';
import { listAppend } from '../paint/PaintGeometry.js';
import { markPaintDirty, paintBoxOf } from '../paint/PaintState.js';
import { EventBase, dispatchTrustedEvent, stampNative } from './EventPath.js';
import { MouseEvent, PointerEvent } from './UiEvents.js';
import { Touch, TouchEvent } from './TouchEvents.js';
import { documentRendersState, focusElement, focusState } from './Focus.js';
import { boundaryEventInit, fireCaptureEvent, inputMapClear, mouseDownTargets, pendingPointerCaptures,
  pointerBoundaryState, pointerCaptureState, pointerPressTargets, previousClickTargets, processPendingPointerCapture } from './Pointer.js';
import { runActivation } from './ClickActivation.js';
import { absoluteValue, toLayoutPoint } from './Scrolling.js';
import { shadowIncludingInclusiveAncestor } from './ScrollEvents.js';
import { touchPanTakeoverInFlight } from './TouchPanning.js';

// pointerId -> { input, kind, terminal, notified, commitAfterLoss, detachedOwner }
const internalRangeCaptures = new MapCtor();
let mouseRangeGesture = null;
const rangePointerGestures = new MapCtor();
// pointerId -> { input, startX, startY, moved }: touch presses on sliders.
const touchRangeTargets = new MapCtor();
const penRangePresses = new MapCtor();
const penRangeTypeChanged = new SetCtor();
const penSuppressedMouse = new SetCtor();
let mouseSuppressedCompatPress = null;
const RANGE_THUMB_WIDTH = 16;
const RANGE_TOUCH_MOVE_THRESHOLD = 8;

function isRangeInput(state) {
  return state !== undefined && state !== null && state.type === ELEMENT_NODE && htmlTagIs(state, 'input') &&
    inputType(state) === 'range';
}
function liveRange(state, allowDisabled = false) {
  return isRangeInput(state) && documentRendersState(state) && isConnectedState(state) &&
    paintBoxOf(state) !== undefined && (allowDisabled || !isDisabledControl(state));
}
function liveRangeTarget(target) {
  const state = stateOf(target);
  return liveRange(state) ? state : null;
}
function rangeGestureOf(state) {
  const gesture = inputElementState(state).gesture;
  return gesture === undefined ? null : gesture;
}
function rangeHasDisabledAttribute(state) {
  return getAttributeValue(state, 'disabled') !== null;
}

// The slider's horizontal track: its content box inset by half a thumb at each end.
function rangeLayoutX(state, clientX, clientY) {
  const p = toLayoutPoint(state, clientX, clientY);
  return p === null ? NaN : p.x;
}
function rangeValueFraction(state) {
  const limits = rangeLimits(state);
  const span = limits.maximum - limits.minimum;
  if (!(span > 0)) return 0;
  const fraction = (NumberCtor(rangeValue(state)) - limits.minimum) / span;
  return fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
}
function rangeValueAtPoint(state, clientX, clientY) {
  const box = paintBoxOf(state);
  if (box === undefined) return null;
  const x = rangeLayoutX(state, clientX, clientY);
  if (!NumberIsFinite(x)) return null;
  let fraction = (x - box.contentX - RANGE_THUMB_WIDTH / 2) / MathMax(1, box.contentWidth - RANGE_THUMB_WIDTH);
  fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
  const limits = rangeLimits(state);
  return normalizeRangeValue(state, StringCtor(limits.minimum * (1 - fraction) + limits.maximum * fraction));
}
function rangeThumbPressed(state, clientX, clientY) {
  const box = paintBoxOf(state);
  if (box === undefined) return false;
  const left = box.contentX + rangeValueFraction(state) * MathMax(0, box.contentWidth - RANGE_THUMB_WIDTH);
  const x = rangeLayoutX(state, clientX, clientY);
  return x >= left && x <= left + RANGE_THUMB_WIDTH;
}

function userEditRange(state, value) {
  if (!liveRange(state) || value === null || value === undefined) return false;
  const next = normalizeRangeValue(state, value);
  const current = rangeValue(state);
  if (next === current) return false;
  const record = inputElementState(state);
  if (record.pendingBaseline === undefined || record.pendingBaseline === null) record.pendingBaseline = current;
  record.value = next;
  record.dirtyValue = true;
  if (next === record.pendingBaseline) record.pendingBaseline = null;
  markPaintDirty();
  dispatchTrustedEvent(state.node, new EventBase('input', { bubbles: true, composed: true }));
  return true;
}
function commitRange(state) {
  if (!isRangeInput(state)) return;
  const record = inputElementState(state);
  const baseline = record.pendingBaseline;
  if (baseline === undefined || baseline === null) return;
  record.pendingBaseline = null;
  if (rangeValue(state) !== baseline) dispatchTrustedEvent(state.node, new EventBase('change', { bubbles: true }));
}

function startRangeGesture(state, kind, pointerId, x, y) {
  if (!liveRange(state)) return false;
  const record = inputElementState(state);
  const gesture = {
    __proto__: null, kind, pointerId, startX: x, startY: y, axis: null, frozen: false, panned: false,
    thumbPress: rangeThumbPressed(state, x, y), touchMoved: false,
  };
  record.gesture = gesture;
  // The slider's drag routing wins over a capture the page asked for in pointerdown.
  MapDelete(pendingPointerCaptures, pointerId);
  MapSet(internalRangeCaptures, pointerId, {
    __proto__: null, input: state, kind, terminal: false, notified: false, commitAfterLoss: false, detachedOwner: false,
  });
  if (kind === 'mouse') mouseRangeGesture = state;
  else MapSet(rangePointerGestures, pointerId, state);
  if (kind === 'touch' || !gesture.thumbPress) {
    userEditRange(state, rangeValueAtPoint(state, x, y));
    if (!isRangeInput(state)) {
      rangeTypeChanged(state);
      return false;
    }
    if (inputElementState(state).gesture !== gesture) return false;
    if (kind !== 'touch' && !isConnectedState(state)) {
      stopRangeGesture(state, false);
      return false;
    }
  }
  return true;
}
function moveRangeGesture(state, x, y, buttons) {
  const gesture = rangeGestureOf(state);
  if (gesture === null) return;
  if (gesture.kind === 'touch') {
    decideRangeTouchAxis(gesture, x, y);
    if (gesture.axis !== 'x' || gesture.panned || gesture.frozen) return;
  } else if (NumberCtor(buttons) === 0) {
    stopRangeGesture(state, true);
    return;
  }
  if (liveRange(state)) userEditRange(state, rangeValueAtPoint(state, x, y));
}
function decideRangeTouchAxis(gesture, x, y) {
  if (gesture.axis !== null || (x === gesture.startX && y === gesture.startY)) return;
  gesture.axis = absoluteValue(x - gesture.startX) >= absoluteValue(y - gesture.startY) ? 'x' : 'y';
}
function stopRangeGesture(state, commit) {
  if (!isRangeInput(state)) return;
  const record = inputElementState(state);
  const gesture = rangeGestureOf(state);
  if (gesture === null) return;
  // A disabled slider keeps its touch: the same contact may slide again once it is enabled.
  if (commit && gesture.kind === 'touch' && rangeHasDisabledAttribute(state)) return;
  record.gesture = null;
  if (gesture.kind === 'mouse') {
    if (mouseRangeGesture === state) mouseRangeGesture = null;
  } else if (MapGet(rangePointerGestures, gesture.pointerId) === state) {
    MapDelete(rangePointerGestures, gesture.pointerId);
  }
  const capture = MapGet(internalRangeCaptures, gesture.pointerId);
  if (capture !== undefined && capture.input === state) capture.terminal = true;
  if (commit) commitRange(state);
  else record.pendingBaseline = null;
}
function rangeDragOfPointer(pointerId) {
  if (pointerId === 1 && mouseRangeGesture !== null) return mouseRangeGesture;
  return MapGet(rangePointerGestures, pointerId) ?? null;
}

// Part of the capture commit before every pointer event: the slider's private capture is
// announced at the pointer's next record and told its loss when it ends or is handed over.
// Answers whether it was handed over to a capture the page asked for.
function processInternalRangeCapture(sample) {
  const id = sample.pointerId;
  const capture = MapGet(internalRangeCaptures, id);
  if (capture === undefined) return false;
  const transfer = MapHas(pendingPointerCaptures, id);
  if (capture.terminal || transfer || !isConnectedState(capture.input)) {
    MapDelete(internalRangeCaptures, id);
    if (capture.notified) {
      const owner = capture.detachedOwner || !isConnectedState(capture.input) ? currentDocumentHolder.state.node : capture.input.node;
      fireCaptureEvent('lostpointercapture', owner, sample);
    }
    if (capture.commitAfterLoss || (!capture.terminal && capture.kind !== 'touch')) stopRangeGesture(capture.input, true);
    return transfer && !capture.terminal;
  }
  if (!capture.notified) {
    capture.notified = true;
    fireCaptureEvent('gotpointercapture', capture.input.node, sample);
  }
  return false;
}
function markRangeCaptureTerminal(pointerId) {
  const capture = MapGet(internalRangeCaptures, pointerId);
  if (capture !== undefined) capture.terminal = true;
}

// -- events a slider gets in place of the compatibility mouse events

function fireRangeTouch(state, type, sample) {
  const page = { x: sample.clientX + viewportScroll.x, y: sample.clientY + viewportScroll.y };
  const touch = new Touch({
    identifier: sample.pointerId, target: state.node, clientX: sample.clientX, clientY: sample.clientY,
    screenX: sample.screenX, screenY: sample.screenY, pageX: page.x, pageY: page.y,
  });
  const ending = type === 'touchend' || type === 'touchcancel';
  const event = new TouchEvent(type, {
    bubbles: true, composed: true, cancelable: type === 'touchstart', view: globalThis,
    touches: ending ? [] : [touch], targetTouches: ending ? [] : [touch], changedTouches: [touch],
    ctrlKey: sample.ctrlKey, shiftKey: sample.shiftKey, altKey: sample.altKey, metaKey: sample.metaKey,
  });
  return dispatchTrustedEvent(state.node, stampNative(event, sample.timestamp));
}
function firePenRangeMouse(state, type, sample) {
  const init = boundaryEventInit(sample, null, true, true, true);
  init.detail = 1;
  return dispatchTrustedEvent(state.node, stampNative(new MouseEvent(type, init), sample.timestamp));
}

// -- the pointer record's slider steps, called from dispatchPointer

// A move with no button down while a mouse or pen drag is live: the release was lost.
function rangePointerButtonsLost(type, sample) {
  if (type !== 'pointermove' || sample.buttons !== 0 || sample.pointerType === 'touch') return false;
  const state = rangeDragOfPointer(sample.pointerId);
  if (state === null) return false;
  const capture = MapGet(internalRangeCaptures, sample.pointerId);
  if (capture !== undefined && capture.input === state) {
    capture.terminal = true;
    capture.commitAfterLoss = true;
  } else {
    stopRangeGesture(state, true);
  }
  MapDelete(pointerPressTargets, sample.pointerId);
  if (sample.pointerType === 'mouse') {
    MapDelete(mouseDownTargets, 0);
    MapDelete(previousClickTargets, 0);
  }
  return true;
}
// A page capture of another element takes the pointer from the slider.
function rangeCaptureTakenOver(sample) {
  const state = rangeDragOfPointer(sample.pointerId);
  if (state === null) return;
  const captured = MapGet(pointerCaptureState, sample.pointerId);
  if (captured !== undefined && captured !== state.node) stopRangeGesture(state, sample.pointerType !== 'touch');
}
// Where a slider drag routes its pointer, or null.
function rangePointerTarget(sample) {
  const drag = rangeDragOfPointer(sample.pointerId);
  if (drag !== null && sample.pointerType !== 'touch') return drag.node;
  if (sample.pointerType === 'touch') {
    const capture = MapGet(internalRangeCaptures, sample.pointerId);
    if (capture !== undefined && isConnectedState(capture.input)) return capture.input.node;
  }
  return null;
}
function rangePressTarget(type, sample, target) {
  return type === 'pointerdown' && sample.isPrimary && sample.button === 0 ? liveRangeTarget(target) : null;
}
// After the pointer event: the mouse press bookkeeping, and the pen and touch slider work.
// Answers true when the record belongs to a slider (no compatibility mouse events, no focus default).
function rangeAfterPointer(type, sample, target, accepted) {
  const id = sample.pointerId;
  const kind = sample.pointerType;
  if (kind === 'mouse') {
    if (type === 'pointerdown') {
      inputState.mouseRangePointerDownAllowed = accepted;
      const state = liveRangeTarget(target);
      mouseSuppressedCompatPress = !accepted && sample.button === 0 && state !== null ? state : null;
    }
    return false;
  }
  if (kind === 'pen') return penRangeAfterPointer(type, sample, target, accepted);
  if (kind !== 'touch') return false;
  if (type === 'pointerdown') {
    const state = rangePressTarget(type, sample, target);
    if (state === null) return false;
    MapSet(touchRangeTargets, id, { __proto__: null, input: state, startX: sample.clientX, startY: sample.clientY, moved: false });
    if (fireRangeTouch(state, 'touchstart', sample) && liveRange(state)) startRangeGesture(state, 'touch', id, sample.clientX, sample.clientY);
    return true;
  }
  const press = MapGet(touchRangeTargets, id);
  if (press === undefined) return false;
  if (type === 'pointermove') rangeTouchMove(press, sample);
  return true;
}
// The slider hears the finger's moves once it is 8 px from the press; its drag follows them.
function rangeTouchMove(press, sample) {
  if (!press.moved) {
    const dx = sample.clientX - press.startX;
    const dy = sample.clientY - press.startY;
    if (dx * dx + dy * dy < RANGE_TOUCH_MOVE_THRESHOLD * RANGE_TOUCH_MOVE_THRESHOLD) return;
    press.moved = true;
  }
  fireRangeTouch(press.input, 'touchmove', sample);
  const gesture = rangeGestureOf(press.input);
  if (gesture !== null && gesture.pointerId === sample.pointerId) moveRangeGesture(press.input, sample.clientX, sample.clientY, sample.buttons);
}
function touchRangeInput(pointerId) {
  const press = MapGet(touchRangeTargets, pointerId);
  return press === undefined ? null : press.input;
}
// The end of a touch on a slider, after its boundary exit: touchend or touchcancel, then the drag
// ends (a release commits).
function rangeTouchEnded(type, sample) {
  const id = sample.pointerId;
  const state = touchRangeInput(id);
  if (state === null) return false;
  // The cancel a pan takeover sends keeps the slider's contact: the pan reports its end.
  if (touchPanTakeoverInFlight) return true;
  MapDelete(touchRangeTargets, id);
  const release = type === 'pointerup';
  fireRangeTouch(state, release ? 'touchend' : 'touchcancel', sample);
  const gesture = rangeGestureOf(state);
  // A slider removed under the finger only hears that the touch ended.
  if (gesture !== null && gesture.pointerId === id) stopRangeGesture(state, release && !gesture.frozen);
  if (MapGet(rangePointerGestures, id) === state && rangeGestureOf(state) === null) MapDelete(rangePointerGestures, id);
  return true;
}
// A touch pan took the slider's contact: it keeps its touch events, its value stays.
function rangeTouchPanned(pointerId) {
  const state = touchRangeInput(pointerId);
  if (state === null) return null;
  const gesture = rangeGestureOf(state);
  if (gesture !== null && gesture.pointerId === pointerId) gesture.panned = true;
  return state;
}
function rangeTouchDragAxis(sample) {
  const state = touchRangeInput(sample.pointerId);
  if (state === null) return null;
  const gesture = rangeGestureOf(state);
  if (gesture === null || gesture.pointerId !== sample.pointerId) return null;
  decideRangeTouchAxis(gesture, sample.clientX, sample.clientY);
  return gesture.axis;
}

function penRangeAfterPointer(type, sample, target, accepted) {
  const id = sample.pointerId;
  if (type === 'pointerdown') {
    const state = rangePressTarget(type, sample, target);
    if (state === null) return false;
    MapSet(penRangePresses, id, state);
    SetDelete(penRangeTypeChanged, id);
    if (!accepted) {
      SetAdd(penSuppressedMouse, id);
      return true;
    }
    SetDelete(penSuppressedMouse, id);
    if (firePenRangeMouse(state, 'mousedown', sample) && startRangeGesture(state, 'pen', id, sample.clientX, sample.clientY)) {
      focusElement(state, sample.timestamp);
    }
    return true;
  }
  const pressed = MapGet(penRangePresses, id);
  if (pressed === undefined) return false;
  const suppressed = SetHas(penSuppressedMouse, id);
  if (type === 'pointermove') {
    if (!suppressed) firePenRangeMouse(pressed, 'mousemove', sample);
    if (MapGet(rangePointerGestures, id) === pressed) moveRangeGesture(pressed, sample.clientX, sample.clientY, sample.buttons);
    return true;
  }
  MapDelete(penRangePresses, id);
  SetDelete(penSuppressedMouse, id);
  const typeChanged = SetHas(penRangeTypeChanged, id);
  SetDelete(penRangeTypeChanged, id);
  const dragging = MapGet(rangePointerGestures, id) === pressed;
  if (type === 'pointercancel') {
    if (dragging) stopRangeGesture(pressed, false);
    return true;
  }
  if (type !== 'pointerup') return true;
  if (!suppressed && isConnectedState(pressed) && !rangeHasDisabledAttribute(pressed)) firePenRangeMouse(pressed, 'mouseup', sample);
  if (dragging) stopRangeGesture(pressed, !rangeHasDisabledAttribute(pressed));
  processPendingPointerCapture(sample);
  if (!typeChanged && liveRange(pressed) && target === pressed.node) {
    const init = boundaryEventInit(sample, null, true, true, true);
    init.detail = 1;
    init.isPrimary = false;
    const click = stampNative(new PointerEvent('click', init), sample.timestamp);
    runActivation(pressed, () => click, true);
  }
  return true;
}

// -- the mouse record's slider steps, called from dispatchMouse

// A press whose pointerdown was canceled on a slider: its mouse events are dropped and its click
// is owed at the release over the same slider. Answers true when the record is dropped.
function rangeMouseSuppressed(type, sample, target) {
  if (mouseSuppressedCompatPress === null) return false;
  if (type === 'mouseup' && sample.button === 0) {
    const state = mouseSuppressedCompatPress;
    mouseSuppressedCompatPress = null;
    if (stateOf(target) === state && isConnectedState(state)) {
      const init = boundaryEventInit(sample, null, true, true, true);
      init.detail = 1;
      init.isPrimary = false;
      const click = stampNative(new PointerEvent('click', init), sample.timestamp);
      runActivation(state, () => click, true);
    }
    return true;
  }
  return type === 'mousedown' || type === 'mouseup' || (type === 'mousemove' && sample.buttons !== 0);
}
function rangeMouseRoute(type, target) {
  if (mouseRangeGesture !== null && (type === 'mousemove' || type === 'mouseup')) return mouseRangeGesture.node;
  return target;
}
// A release over a slider carrying a disabled attribute is dropped with its press.
function rangeMouseUpDropped(type, target, button) {
  if (type !== 'mouseup') return false;
  const state = stateOf(target);
  if (!isRangeInput(state) || !rangeHasDisabledAttribute(state)) return false;
  MapDelete(mouseDownTargets, button);
  MapDelete(previousClickTargets, button);
  return true;
}
// Default of an accepted button-0 mousedown on a live slider: start the drag and focus it.
function rangeMouseDownDefault(target, sample) {
  const state = liveRangeTarget(target);
  if (state === null || sample.button !== 0) return false;
  if (!inputState.mouseRangePointerDownAllowed) return true;
  if (startRangeGesture(state, 'mouse', 1, sample.clientX, sample.clientY)) focusElement(state, sample.timestamp);
  return true;
}
function rangeMouseMoved(sample) {
  if (mouseRangeGesture !== null) moveRangeGesture(mouseRangeGesture, sample.clientX, sample.clientY, sample.buttons);
}
function rangeMouseReleased(sample) {
  if (sample.button !== 0 || mouseRangeGesture === null) return false;
  stopRangeGesture(mouseRangeGesture, true);
  processPendingPointerCapture(sample);
  return true;
}

// -- removal, type changes and ownership release

function rangeNodeDetached(root) {
  const dragged = newList();
  if (mouseRangeGesture !== null) listAppend(dragged, mouseRangeGesture);
  MapForEach(rangePointerGestures, (state) => listAppend(dragged, state));
  MapForEach(touchRangeTargets, (press) => { if (rangeGestureOf(press.input) !== null) listAppend(dragged, press.input); });
  for (let i = 0; i < dragged.length; i++) {
    const state = dragged[i];
    const gesture = rangeGestureOf(state);
    if (gesture === null || !shadowIncludingInclusiveAncestor(root, state)) continue;
    const boundary = MapGet(pointerBoundaryState, gesture.pointerId);
    if (boundary !== undefined) {
      boundary.effectiveTarget = null;
      boundary.effectiveChain = newList();
    }
    if (gesture.kind === 'touch') {
      gesture.frozen = true;
      continue;
    }
    stopRangeGesture(state, focusState.activeElement === state);
    MapDelete(pointerPressTargets, gesture.pointerId);
    if (gesture.kind === 'mouse') {
      MapDelete(mouseDownTargets, 0);
      MapDelete(previousClickTargets, 0);
    }
    MapForEach(penRangePresses, (pressed, id) => { if (pressed === state) SetAdd(penRangeTypeChanged, id); });
  }
}
// The slider became another kind of input during its press: the drag ends without commit and its
// capture's loss goes to the document; the press makes no click.
function rangeTypeChanged(state) {
  const record = inputElementState(state);
  const gesture = record.gesture ?? null;
  record.gesture = null;
  record.pendingBaseline = null;
  if (mouseRangeGesture === state) mouseRangeGesture = null;
  MapForEach(internalRangeCaptures, (capture) => {
    if (capture.input === state) {
      capture.terminal = true;
      capture.detachedOwner = true;
    }
  });
  if (gesture === null) return;
  if (MapGet(rangePointerGestures, gesture.pointerId) === state) MapDelete(rangePointerGestures, gesture.pointerId);
  MapDelete(pointerPressTargets, gesture.pointerId);
  if (gesture.kind === 'mouse') {
    MapDelete(mouseDownTargets, 0);
    MapDelete(previousClickTargets, 0);
  }
  MapForEach(penRangePresses, (pressed, id) => { if (pressed === state) SetAdd(penRangeTypeChanged, id); });
}
function releaseRangeGestures() {
  if (mouseRangeGesture !== null) stopRangeGesture(mouseRangeGesture, true);
  const held = newList();
  MapForEach(rangePointerGestures, (state) => listAppend(held, state));
  for (let i = 0; i < held.length; i++) {
    const gesture = rangeGestureOf(held[i]);
    if (gesture !== null) stopRangeGesture(held[i], gesture.kind === 'pen');
  }
  inputMapClear(internalRangeCaptures);
  inputMapClear(touchRangeTargets);
  inputMapClear(penRangePresses);
  SetClear(penSuppressedMouse);
  mouseSuppressedCompatPress = null;
}
treeState.removedSubtreeInputWatch = (root) => {
  if (mouseRangeGesture !== null || MapSizeGetter(rangePointerGestures) > 0 || MapSizeGetter(touchRangeTargets) > 0) rangeNodeDetached(root);
};
treeState.inputTypeChangeWatch = (state) => {
  const record = WeakMapGet(inputStates, state.node);
  if (record !== undefined && record.gesture !== undefined && record.gesture !== null && !isRangeInput(state)) rangeTypeChanged(state);
};

export { internalRangeCaptures, mouseRangeGesture, isRangeInput, liveRange, commitRange, processInternalRangeCapture,
  markRangeCaptureTerminal, fireRangeTouch, rangePointerButtonsLost, rangeCaptureTakenOver, rangePointerTarget,
  rangeAfterPointer, touchRangeInput, rangeTouchEnded, rangeTouchPanned, rangeTouchDragAxis, rangeMouseSuppressed,
  rangeMouseRoute, rangeMouseUpDropped, rangeMouseDownDefault, rangeMouseMoved, rangeMouseReleased,
  releaseRangeGestures };
