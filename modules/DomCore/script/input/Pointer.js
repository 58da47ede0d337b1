// Pointer and mouse records: pointer events with their boundary (over, out, enter, leave) events,
// the mouse companion records with click, double click and context menu, and focus on press.
import './Focus.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { MapCtor, MapDelete, MapForEach, MapGet, MapHas, MapSet, NumberCtor, NumberIsFinite, SetAdd, SetClear,
  SetCtor, SetDelete, SetForEach, SetHas, StringCtor, TypeErrorCtor, defineProperty, mutationArrayPush, newList,
  uncurry } from '../frame/intrinsics.js';
import { domException, events } from '../frame/bootstrap.js';
import { ELEMENT_NODE, isConnectedState, isInclusiveAncestor, stateOf } from '../tree/node-state.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { ElementInterface, requireElement } from '../interfaces/element.js';
import { isShadowIncludingInclusiveAncestor, isShadowRootState } from '../components/event-paths.js';
import { setPointerInteractiveState, styleInteractiveState } from '../style/StyleSnapshot.js';
import { performanceNowInternal } from '../style/StyleClient.js';
import { selectPickerConsumesMouse, selectPickerConsumesPointer } from '../forms/SelectPicker.js';
import { updateGuestCursor } from '../images/Cursor.js';
import { releaseHostRequestsInSubtree } from '../window/host-requests.js';
import { dispatchTrustedEvent, eventParent, stampNative } from './EventPath.js';
import { MouseEvent, PointerEvent, uiMathFloor } from './UiEvents.js';
import { blurElement, delegatingShadowRoot, documentRendersState, focusElement, focusInsideDelegatingHost,
  focusMetadata, focusState, usePointerFocusModality } from './Focus.js';
import { runActivation } from './ClickActivation.js';
import { internalRangeCaptures, liveRange, markRangeCaptureTerminal, mouseRangeGesture, processInternalRangeCapture,
  rangeAfterPointer, rangeCaptureTakenOver, rangeMouseDownDefault, rangeMouseMoved, rangeMouseReleased,
  rangeMouseRoute, rangeMouseSuppressed, rangeMouseUpDropped, rangePointerButtonsLost, rangePointerTarget,
  rangeTouchEnded } from './RangeSliders.js';
import { touchPanConsumes } from './TouchPanning.js';
import { selectionHandleConsumes, textSelectionDoubleClick, textSelectionMouseDown, textSelectionMouseMoved,
  textSelectionMouseUp, textSelectionPointerDown, textSelectionPointerRecord } from './SelectionGestures.js';
import { inputHitTestSeam } from './InputHooks.js';
const pointerCaptureState = new MapCtor();
const pendingPointerCaptures = new MapCtor();
const pointerPressTargets = new MapCtor();
const mouseDownTargets = new MapCtor();
const previousClickTargets = new MapCtor();
const activePointers = new SetCtor();
const pointerBoundaryState = new MapCtor();
const lastPointerDispatch = new MapCtor();
const movementRemainders = new MapCtor();
const inputMapClear = uncurry(MapCtor.prototype.clear);
inputState.lastUserActivation = -Infinity;
// The press of a primary touch, for the compatibility mouse events and click of its tap.
const touchClickPressTargets = new MapCtor();
const TOUCH_TAP_SLOP = 15;

// Movement is reported in whole pixels; the rest is carried to the next record of the stream.
function roundedNativeMovement(stream, x, y) {
  const carried = MapGet(movementRemainders, stream) ?? { x: 0, y: 0 };
  const totalX = carried.x + (NumberIsFinite(x) ? x : 0);
  const totalY = carried.y + (NumberIsFinite(y) ? y : 0);
  const roundedX = uiMathFloor(totalX + 0.5);
  const roundedY = uiMathFloor(totalY + 0.5);
  MapSet(movementRemainders, stream, { x: totalX - roundedX, y: totalY - roundedY });
  return { x: roundedX, y: roundedY };
}
// The element under a point: the paint side's hit test when it is installed, else the record's
// own routed target.
function rawPointerTarget(sample, nativeTarget) {
  const hit = inputHitTestSeam.hitTest;
  if (typeof hit === 'function') {
    const element = hit(sample.clientX, sample.clientY, sample.pointerId);
    if (element !== null && element !== undefined) return element;
  }
  return nativeTarget;
}
// The node and its ancestors up to the document, root first (Chromium sends no enter or leave to
// the window).
function boundaryChain(target) {
  const chain = newList();
  for (let node = target; node !== null && node !== undefined && node !== globalThis; node = eventParent(node)) {
    mutationArrayPush(chain, node);
  }
  const ordered = newList();
  for (let i = chain.length - 1; i >= 0; i--) mutationArrayPush(ordered, chain[i]);
  return ordered;
}
function boundaryEventInit(sample, relatedTarget, bubbles, cancelable, composed) {
  return {
    bubbles, cancelable, composed, view: globalThis, relatedTarget,
    screenX: sample.screenX, screenY: sample.screenY, clientX: sample.clientX, clientY: sample.clientY,
    movementX: sample.movementX, movementY: sample.movementY, button: sample.button, buttons: sample.buttons,
    ctrlKey: sample.ctrlKey, shiftKey: sample.shiftKey, altKey: sample.altKey, metaKey: sample.metaKey,
    pointerId: sample.pointerId, pointerType: sample.pointerType, isPrimary: sample.isPrimary, width: sample.width,
    height: sample.height, pressure: sample.pressure, tangentialPressure: sample.tangentialPressure,
    tiltX: sample.tiltX, tiltY: sample.tiltY, twist: sample.twist,
  };
}
function dispatchBoundaryEvent(kind, type, target, sample, related, bubbling) {
  const init = boundaryEventInit(sample, related, bubbling, bubbling, bubbling);
  if (kind === 'mouse') init.button = 0;
  const event = kind === 'pointer' ? new PointerEvent('pointer' + type, init) : new MouseEvent('mouse' + type, init);
  dispatchTrustedEvent(target, stampNative(event, sample.timestamp));
}
// Out and leave at the old target, over and enter at the new one: the whole pointer sequence,
// then for a mouse the whole mouse sequence, as Chromium orders them.
function transitionPointerBoundary(state, next, mouseOnly = false) {
  if (next === state.effectiveTarget) return;
  const previous = state.effectiveTarget;
  const previousChain = state.effectiveChain;
  const nextChain = next === null ? newList() : boundaryChain(next);
  let common = 0;
  while (common < previousChain.length && common < nextChain.length && previousChain[common] === nextChain[common]) common++;
  state.effectiveTarget = next;
  state.effectiveChain = nextChain;
  const sample = state.sample;
  if (sample.pointerType === 'mouse') {
    updateGuestCursor(next);
    // The mouse's hit target is the hovered element for :hover.
    setPointerInteractiveState(next === null ? null : stateOf(next) ?? null, styleInteractiveState.active);
  }
  const kinds = mouseOnly ? ['mouse'] : sample.pointerType === 'mouse' ? ['pointer', 'mouse'] : ['pointer'];
  for (let k = 0; k < kinds.length; k++) {
    const kind = kinds[k];
    if (previous !== null) {
      dispatchBoundaryEvent(kind, 'out', previous, sample, next, true);
      for (let i = previousChain.length - 1; i >= common; i--) dispatchBoundaryEvent(kind, 'leave', previousChain[i], sample, next, false);
    }
    if (next !== null) {
      dispatchBoundaryEvent(kind, 'over', next, sample, previous, true);
      for (let i = common; i < nextChain.length; i++) dispatchBoundaryEvent(kind, 'enter', nextChain[i], sample, previous, false);
    }
  }
}
function boundaryStateOf(pointerId) {
  let state = MapGet(pointerBoundaryState, pointerId);
  if (state === undefined) {
    state = { __proto__: null, rawTarget: null, effectiveTarget: null, effectiveChain: newList(), sample: null, outside: false,
      refreshedSample: null, refreshedScroll: -1 };
    MapSet(pointerBoundaryState, pointerId, state);
  }
  return state;
}
function pointerBoundarySuppressed(pointerId) {
  return MapHas(pointerCaptureState, pointerId) || MapHas(internalRangeCaptures, pointerId);
}
function pointerSample(args) {
  return {
    __proto__: null, screenX: NumberCtor(args[0]), screenY: NumberCtor(args[1]), clientX: NumberCtor(args[2]),
    clientY: NumberCtor(args[3]), movementX: NumberCtor(args[4]), movementY: NumberCtor(args[5]), button: NumberCtor(args[6]),
    buttons: NumberCtor(args[7]), ctrlKey: !!args[8], shiftKey: !!args[9], altKey: !!args[10], metaKey: !!args[11],
    pointerId: NumberCtor(args[12]), pointerType: StringCtor(args[13]), isPrimary: !!args[14], width: NumberCtor(args[15]),
    height: NumberCtor(args[16]), pressure: NumberCtor(args[17]), tangentialPressure: NumberCtor(args[18]),
    tiltX: NumberCtor(args[19]), tiltY: NumberCtor(args[20]), twist: NumberCtor(args[21]), timestamp: args[22],
  };
}
// Focus after a press: the nearest focusable ancestor of the target, else focus is cleared.
// The flat-tree parent: a slotted node's slot, a shadow root's host, else the parent.
function focusWalkParent(node) {
  if (node.assignedSlot !== undefined && node.assignedSlot !== null) return node.assignedSlot;
  const parent = node.parent;
  return isShadowRootState(parent) ? parent.host : parent;
}
function focusPointerTarget(target, timestamp) {
  const start = stateOf(target);
  if (start === undefined || !isConnectedState(start)) return;
  const generation = focusState.generation;
  for (let node = start; node !== null && node !== undefined; node = focusWalkParent(node)) {
    if (node.type !== ELEMENT_NODE) continue;
    const delegating = delegatingShadowRoot(node) !== null;
    if (!delegating && focusMetadata(node) === null) continue;
    focusElement(node, timestamp);
    if (focusState.activeElement === node || (delegating && focusInsideDelegatingHost(node)) ||
        focusState.generation !== generation) return;
  }
  if (focusState.activeElement !== null) blurElement(focusState.activeElement, timestamp);
}

// Pointer capture: a request is pending until the pointer's next record commits it.
// Identifiers convert as a WebIDL long, as in Chromium.
function normalizedPointerId(pointerId) {
  return NumberCtor(pointerId) | 0;
}
function setElementPointerCapture(state, pointerId) {
  const id = normalizedPointerId(pointerId);
  if (!SetHas(activePointers, id)) {
    // The mouse always exists: without a button down the request is ignored, as in Chromium.
    if (id === 1) return;
    throw domException('NotFoundError', 'The pointer is not active.');
  }
  if (!documentRendersState(state) || !isConnectedState(state)) {
    throw domException('InvalidStateError', 'The element is not connected to the active document.');
  }
  MapSet(pendingPointerCaptures, id, state.node);
}
function releaseElementPointerCapture(state, pointerId) {
  const id = normalizedPointerId(pointerId);
  if (MapGet(pendingPointerCaptures, id) === state.node) MapDelete(pendingPointerCaptures, id);
}
function hasElementPointerCapture(state, pointerId) {
  return MapGet(pendingPointerCaptures, normalizedPointerId(pointerId)) === state.node;
}
function captureUsable(element) {
  const state = stateOf(element);
  return state !== undefined && isConnectedState(state) && documentRendersState(state);
}
function fireCaptureEvent(type, target, sample) {
  const init = boundaryEventInit(sample, null, true, false, true);
  dispatchTrustedEvent(target, stampNative(new PointerEvent(type, init), sample.timestamp));
}
function processPendingPointerCapture(sample) {
  const id = sample.pointerId;
  const rangeTransferred = processInternalRangeCapture(sample);
  let pending = MapGet(pendingPointerCaptures, id);
  if (pending !== undefined && !captureUsable(pending)) {
    MapDelete(pendingPointerCaptures, id);
    pending = undefined;
  }
  const committed = MapGet(pointerCaptureState, id);
  if (committed === pending) return;
  if (committed !== undefined) {
    MapDelete(pointerCaptureState, id);
    fireCaptureEvent('lostpointercapture', captureUsable(committed) ? committed : currentDocumentHolder.state.node, sample);
  }
  pending = MapGet(pendingPointerCaptures, id);
  if (pending !== undefined && captureUsable(pending)) {
    MapSet(pointerCaptureState, id, pending);
    // A capture taken from a slider's drag also takes the mouse press, so the click follows it.
    if (rangeTransferred && id === 1) {
      MapSet(mouseDownTargets, 0, pending);
      MapSet(pointerPressTargets, 1, pending);
    }
    fireCaptureEvent('gotpointercapture', pending, sample);
    if (!captureUsable(pending)) {
      MapDelete(pointerCaptureState, id);
      MapDelete(pendingPointerCaptures, id);
    }
  }
}
function releasePointerCaptures() {
  const held = newList();
  MapForEach(pointerCaptureState, (element, id) => mutationArrayPush(held, [id, element]));
  inputMapClear(pointerCaptureState);
  inputMapClear(pendingPointerCaptures);
  SetClear(activePointers);
  for (let i = 0; i < held.length; i++) {
    const event = new PointerEvent('lostpointercapture', { bubbles: true, composed: true, pointerId: held[i][0] });
    dispatchTrustedEvent(held[i][1], event);
  }
}
// A subtree left its document: its pointer lock and fullscreen end and pending captures inside it
// are dropped. AD-HOC: a committed capture inside it is lost at the pointer's next record, with
// that record's fields (processPendingPointerCapture), as Chromium does, not in a microtask.
function releaseAdoptedInputOwnership(root) {
  releaseHostRequestsInSubtree(root);
  const pendingInside = newList();
  MapForEach(pendingPointerCaptures, (element, id) => {
    const state = stateOf(element);
    if (state !== undefined && isShadowIncludingInclusiveAncestor(root, state)) mutationArrayPush(pendingInside, id);
  });
  for (let i = 0; i < pendingInside.length; i++) MapDelete(pendingPointerCaptures, pendingInside[i]);
}
for (const [name, operation] of [['setPointerCapture', setElementPointerCapture],
  ['releasePointerCapture', releaseElementPointerCapture], ['hasPointerCapture', hasElementPointerCapture]]) {
  defineProperty(ElementInterface.prototype, name, {
    value: { [name](pointerId) {
      const state = requireElement(this);
      if (arguments.length === 0) throw new TypeErrorCtor('Pointer identifier is required');
      return operation(state, pointerId);
    } }[name],
    writable: true, enumerable: true, configurable: true,
  });
}
function dispatchPointer(nativeTarget, type, screenX, screenY, clientX, clientY, movementX, movementY, button, buttons,
  ctrlKey, shiftKey, altKey, metaKey, pointerId, pointerType, isPrimary, width, height, pressure, tangentialPressure,
  tiltX, tiltY, twist, timestamp, relatedTarget) {
  const id = NumberCtor(pointerId);
  if (selectPickerConsumesPointer(type, clientX, clientY, button, id, pointerType, timestamp)) return true;
  if (type === 'pointerdown') {
    usePointerFocusModality();
    if (pointerType !== 'mouse') MapDelete(movementRemainders, id);
  }
  let moved = { x: NumberCtor(movementX), y: NumberCtor(movementY) };
  if (type === 'pointermove') moved = roundedNativeMovement(id, moved.x, moved.y);
  else if (pointerType !== 'mouse' && (type === 'pointerup' || type === 'pointercancel')) MapDelete(movementRemainders, id);
  const sample = pointerSample([screenX, screenY, clientX, clientY, moved.x, moved.y, button, buttons, ctrlKey, shiftKey,
    altKey, metaKey, id, pointerType, isPrimary, width, height, pressure, tangentialPressure, tiltX, tiltY, twist, timestamp]);
  if (type === 'pointerover' || type === 'pointerout') {
    dispatchTrustedEvent(nativeTarget, stampNative(new PointerEvent(type,
      boundaryEventInit(sample, relatedTarget ?? null, true, true, true)), timestamp));
    return undefined;
  }
  processPendingPointerCapture(sample);
  if (rangePointerButtonsLost(type, sample)) processPendingPointerCapture(sample);
  if (touchPanConsumes(nativeTarget, type, sample)) return undefined;
  if (pointerType === 'touch' && type !== 'pointerdown' && !SetHas(activePointers, id)) return false;
  if (pointerType === 'pen' && selectionHandleConsumes(nativeTarget, type, sample)) {
    if (type === 'pointercancel') {
      const boundary = MapGet(pointerBoundaryState, id);
      if (boundary !== undefined) transitionPointerBoundary(boundary, null);
      MapDelete(pointerBoundaryState, id);
    }
    if (type === 'pointerup' || type === 'pointercancel') {
      MapDelete(pendingPointerCaptures, id);
      processPendingPointerCapture(sample);
    }
    return undefined;
  }
  const state = boundaryStateOf(id);
  state.sample = sample;
  state.outside = false;
  state.rawTarget = rawPointerTarget(sample, nativeTarget);
  // A mouse release defers its boundary catch-up until its mouseup and click have run.
  const deferBoundary = type === 'pointerup' && pointerType === 'mouse';
  if (!deferBoundary && !pointerBoundarySuppressed(id)) transitionPointerBoundary(state, state.rawTarget);
  rangeCaptureTakenOver(sample);
  const target = rangePointerTarget(sample) ?? MapGet(pointerCaptureState, id) ?? nativeTarget;
  if (type === 'pointerdown') {
    SetAdd(activePointers, id);
    // A touch is captured by what it pressed, committed at its next record.
    const targetState = stateOf(target);
    if (pointerType === 'touch' && targetState !== undefined && targetState.type === ELEMENT_NODE &&
        documentRendersState(targetState) && isConnectedState(targetState) && !liveRange(targetState)) {
      setElementPointerCapture(targetState, id);
    }
    if (sample.button === 0) MapSet(pointerPressTargets, id, target);
    if (pointerType === 'mouse') inputState.lastUserActivation = performanceNowInternal();
  } else if ((type === 'pointerup' && sample.button === 0) || type === 'pointercancel') {
    MapDelete(pointerPressTargets, id);
  }
  if (type === 'pointerup' || type === 'pointercancel') SetDelete(activePointers, id);
  let pairing = null;
  if (type === 'pointerdown' || type === 'pointerup' || type === 'pointermove') {
    pairing = {
      __proto__: null, mouseType: type === 'pointerdown' ? 'mousedown' : type === 'pointerup' ? 'mouseup' : 'mousemove',
      target, timestamp, pointerType, accepted: true, boundaryCatchUp: deferBoundary,
    };
    if (pointerType === 'mouse') MapSet(lastPointerDispatch, id, pairing);
  }
  const event = new PointerEvent(type, boundaryEventInit(sample, null, true, type !== 'pointercancel', true));
  const accepted = dispatchTrustedEvent(target, stampNative(event, timestamp));
  if (pairing !== null) pairing.accepted = accepted;
  if (type === 'pointerdown' && pointerType === 'mouse') inputState.cancelledSelectOpening = !accepted;
  const sliderRecord = rangeAfterPointer(type, sample, target, accepted);
  if (type === 'pointercancel') {
    MapDelete(touchClickPressTargets, id);
    textSelectionPointerRecord(type, target, sample, accepted);
    if (pointerType === 'touch') {
      markRangeCaptureTerminal(id);
      processPendingPointerCapture(sample);
    }
    // A canceled pointer leaves everything it was over, then loses its capture.
    transitionPointerBoundary(state, null);
    MapDelete(pointerBoundaryState, id);
    MapDelete(pendingPointerCaptures, id);
    processPendingPointerCapture(sample);
    if (pointerType === 'touch') rangeTouchEnded(type, sample);
    return undefined;
  }
  if (type === 'pointerup') {
    // The release ends any capture; a mouse tells the loss after its mouseup, as Chromium does.
    MapDelete(pendingPointerCaptures, id);
    if (pointerType === 'touch') markRangeCaptureTerminal(id);
    if (pairing !== null && pointerType === 'mouse') pairing.captureRelease = true;
    else processPendingPointerCapture(sample);
  }
  // A pen press moves focus at once; a touch does it through its compatibility mousedown.
  if (pointerType !== 'mouse' && type !== 'pointerdown') textSelectionPointerRecord(type, target, sample, accepted);
  const selecting = pointerType !== 'mouse' && type === 'pointerdown' && !sliderRecord &&
    textSelectionPointerDown(target, sample, accepted);
  if (pointerType === 'pen' && type === 'pointerdown' && accepted && !sliderRecord && !selecting) focusPointerTarget(target, timestamp);
  if (pointerType === 'touch' && type === 'pointerdown' && sample.isPrimary && sample.button === 0 && !sliderRecord) {
    MapSet(touchClickPressTargets, id, { __proto__: null, target, accepted, x: sample.clientX, y: sample.clientY });
  }
  if (pointerType !== 'mouse' && type === 'pointerup') {
    transitionPointerBoundary(state, null);
    MapDelete(pointerBoundaryState, id);
  }
  if (pointerType === 'touch' && type === 'pointerup' && !rangeTouchEnded(type, sample)) touchCompatibilityRelease(id, sample, target);
  return undefined;
}
function dispatchMouse(nativeTarget, type, screenX, screenY, clientX, clientY, movementX, movementY, button, buttons,
  ctrlKey, shiftKey, altKey, metaKey, timestamp, clickCount, relatedTarget, forcedTarget = null, hostDefaults = true) {
  if (selectPickerConsumesMouse(type, clientX, clientY, button, timestamp)) return true;
  let moved = { x: NumberCtor(movementX), y: NumberCtor(movementY) };
  if (type === 'mousemove') moved = roundedNativeMovement('mouse', moved.x, moved.y);
  const pressure = NumberCtor(buttons) !== 0 ? 0.5 : 0;
  const sample = pointerSample([screenX, screenY, clientX, clientY, moved.x, moved.y, button, buttons, ctrlKey, shiftKey,
    altKey, metaKey, 1, 'mouse', true, 1, 1, pressure, 0, 0, 0, 0, timestamp]);
  const init = boundaryEventInit(sample, relatedTarget ?? null, true, true, true);
  init.detail = NumberCtor(clickCount);
  if (type === 'mouseover' || type === 'mouseout') {
    dispatchTrustedEvent(nativeTarget, stampNative(new MouseEvent(type, init), timestamp));
    return undefined;
  }
  let target = forcedTarget;
  let pairing = MapGet(lastPointerDispatch, 1);
  if (pairing !== undefined && pairing.mouseType === type && pairing.timestamp === timestamp &&
      (target === null || target === pairing.target)) {
    target = pairing.target;
    MapDelete(lastPointerDispatch, 1);
  } else {
    pairing = undefined;
  }
  if (rangeMouseSuppressed(type, sample, target ?? nativeTarget)) return false;
  if (hostDefaults) target = rangeMouseRoute(type, target);
  if (type === 'mousedown') usePointerFocusModality();
  if (target === null) {
    // A mouse record without its pointer companion keeps the hover state itself.
    const state = boundaryStateOf(1);
    state.sample = sample;
    state.outside = false;
    state.rawTarget = rawPointerTarget(sample, nativeTarget);
    if (!pointerBoundarySuppressed(1)) transitionPointerBoundary(state, state.rawTarget);
    target = MapGet(pointerCaptureState, 1) ?? nativeTarget;
  }
  const buttonNumber = NumberCtor(button);
  if (rangeMouseUpDropped(type, target, buttonNumber)) return false;
  if (type === 'mousedown') {
    MapSet(mouseDownTargets, buttonNumber, target);
    // The pressed element and its ancestors are :active until the button is released.
    if (buttonNumber === 0) setPointerInteractiveState(styleInteractiveState.hover, stateOf(target) ?? null);
    if (pairing === undefined && hostDefaults) inputState.lastUserActivation = performanceNowInternal();
  }
  const accepted = dispatchTrustedEvent(target, stampNative(new MouseEvent(type, init), timestamp));
  // The select picker does not open for a press the page canceled.
  if (type === 'mousedown') inputState.cancelledSelectOpening = !accepted || (pairing !== undefined && !pairing.accepted);
  if (type === 'mousedown' && accepted && hostDefaults && (pairing === undefined || pairing.accepted)) {
    if (!textSelectionMouseDown(target, sample, timestamp) && !rangeMouseDownDefault(target, sample)) {
      focusPointerTarget(target, timestamp);
    }
  }
  if (type === 'mousedown') inputState.mouseRangePointerDownAllowed = true;
  if (type === 'mousemove' && hostDefaults && mouseRangeGesture !== null) {
    rangeMouseMoved(sample);
    processPendingPointerCapture(sample);
  }
  if (type === 'mousemove' && hostDefaults) textSelectionMouseMoved(sample, accepted);
  if (type === 'dblclick' && hostDefaults && accepted) textSelectionDoubleClick(target, sample, timestamp);
  if (type === 'mouseup' && hostDefaults) {
    rangeMouseReleased(sample);
    textSelectionMouseUp(target, sample, accepted);
  }
  if (type === 'mousedown' && buttonNumber === 2) {
    const menuInit = boundaryEventInit(sample, null, true, true, true);
    menuInit.movementX = 0;
    menuInit.movementY = 0;
    menuInit.detail = 0;
    menuInit.isPrimary = false; // Chromium's context menu and click events are not primary

    dispatchTrustedEvent(target, stampNative(new PointerEvent('contextmenu', menuInit), timestamp));
  }
  if (type === 'mouseup' && pairing !== undefined && pairing.captureRelease === true) {
    processPendingPointerCapture(boundaryStateOf(1).sample);
  }
  if (type === 'mouseup' && buttonNumber === 0) setPointerInteractiveState(styleInteractiveState.hover, null);
  if (type === 'mouseup') {
    const pressTarget = MapGet(mouseDownTargets, buttonNumber);
    MapDelete(mouseDownTargets, buttonNumber);
    if (buttonNumber === 0) {
      if (pressTarget === target && pressTarget !== undefined) {
        const clickInit = boundaryEventInit(sample, null, true, true, true);
        clickInit.detail = NumberCtor(clickCount);
        clickInit.pointerId = 1;
        clickInit.isPrimary = false;
        const click = new PointerEvent('click', clickInit);
        stampNative(click, timestamp);
        const targetState = stateOf(target);
        if (targetState !== undefined) runActivation(targetState, () => click, true);
        else events.dispatchWithTrust(target, click, true, true);
        if (NumberCtor(clickCount) === 2 && MapGet(previousClickTargets, 0) === target) {
          const doubleInit = boundaryEventInit(sample, null, true, true, true);
          doubleInit.detail = 2;
          dispatchTrustedEvent(target, stampNative(new MouseEvent('dblclick', doubleInit), timestamp));
        }
        MapSet(previousClickTargets, 0, target);
      } else {
        MapDelete(previousClickTargets, 0);
      }
    } else if (pressTarget === target && pressTarget !== undefined) {
      // Other buttons released where they pressed give an auxclick, as in Chromium.
      const auxInit = boundaryEventInit(sample, null, true, true, true);
      auxInit.detail = NumberCtor(clickCount);
      auxInit.pointerId = 1;
      auxInit.isPrimary = false;
      dispatchTrustedEvent(target, stampNative(new PointerEvent('auxclick', auxInit), timestamp));
    }
    if (pairing !== undefined && pairing.boundaryCatchUp) {
      const state = boundaryStateOf(1);
      if (!pointerBoundarySuppressed(1)) transitionPointerBoundary(state, state.rawTarget);
    }
  }
  return accepted;
}
function dispatchWindowPointerLeft() {
  const state = MapGet(pointerBoundaryState, 1);
  if (state === undefined || state.sample === null || state.sample.pointerType !== 'mouse') return;
  state.outside = true;
  state.rawTarget = null;
  if (!pointerBoundarySuppressed(1)) transitionPointerBoundary(state, null);
}

// The host took input away: every active pointer hears a pointercancel at the nearest connected
// node of what it was over, with its last position.
function cancelActivePointers(pointerType = null) {
  const ids = newList();
  SetForEach(activePointers, (id) => mutationArrayPush(ids, id));
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    const state = MapGet(pointerBoundaryState, id);
    if (state === undefined || state.sample === null) continue;
    const sample = state.sample;
    if (pointerType !== null && sample.pointerType !== pointerType) continue;
    const captured = MapGet(pointerCaptureState, id);
    if (captured !== undefined && !captureUsable(captured)) MapDelete(pointerCaptureState, id);
    let target = MapGet(pointerCaptureState, id) ?? state.effectiveTarget ?? state.rawTarget;
    while (target !== null && target !== undefined && target !== globalThis &&
           !(stateOf(target) !== undefined && isConnectedState(stateOf(target)))) {
      target = eventParent(target);
    }
    if (target === null || target === undefined || target === globalThis) target = currentDocumentHolder.state.node;
    const now = performanceNowInternal();
    dispatchPointer(target, 'pointercancel', sample.screenX, sample.screenY, sample.clientX, sample.clientY, 0, 0, -1, 0,
      sample.ctrlKey, sample.shiftKey, sample.altKey, sample.metaKey, id, sample.pointerType, sample.isPrimary,
      sample.width, sample.height, 0, 0, sample.tiltX, sample.tiltY, sample.twist,
      typeof sample.timestamp === 'number' && sample.timestamp > now ? sample.timestamp : now, null);
  }
}

// After layout: hovering mouse and pen pointers that moved, or whose content scrolled under
// them, are hit-tested again at their last position and the page hears the boundary changes it
// missed. As in Chromium, other layout changes under a still pointer wait for its next move
// (the hovered element leaving the document does not).
function refreshHover() {
  MapForEach(pointerBoundaryState, (state, id) => {
    const sample = state.sample;
    if (sample === null || state.outside || (sample.pointerType !== 'mouse' && sample.pointerType !== 'pen')) return;
    const hit = rawPointerTarget(sample, state.rawTarget);
    const current = state.rawTarget === null ? undefined : stateOf(state.rawTarget);
    const detached = state.rawTarget !== null && (current === undefined || !isConnectedState(current));
    const due = sample !== state.refreshedSample || state.refreshedScroll !== inputState.scrollOffsetRevision || detached;
    state.refreshedSample = sample;
    state.refreshedScroll = inputState.scrollOffsetRevision;
    if (due) {
      state.rawTarget = hit;
      if (!pointerBoundarySuppressed(id)) transitionPointerBoundary(state, state.rawTarget);
    }
    // a style change under a still mouse changes its cursor too
    if (sample.pointerType === 'mouse') updateGuestCursor(due ? state.effectiveTarget : hit);
  });
}
function rawHover(pointerId = 1) {
  const id = normalizedPointerId(pointerId);
  const state = MapGet(pointerBoundaryState, id);
  if (state === undefined || state.sample === null) return null;
  return {
    element: state.outside ? null : state.rawTarget, clientX: state.sample.clientX, clientY: state.sample.clientY,
    insideClient: !state.outside,
  };
}

// Transient user activation: input that triggers activation counts for 5 seconds.
function hasTransientUserActivation() {
  return performanceNowInternal() - inputState.lastUserActivation <= 5000;
}
function consumeTransientUserActivation() {
  inputState.lastUserActivation = -Infinity;
}

// A tap (a primary touch released near where it pressed) owes the page the mouse events of a
// click, after the pointer events, as Chromium sends them: the mouse moves over the press target,
// presses, releases and clicks. A canceled pointerdown still moves the mouse and owes the click.
function touchCompatibilityRelease(id, sample, releaseTarget) {
  const press = MapGet(touchClickPressTargets, id);
  MapDelete(touchClickPressTargets, id);
  if (press === undefined) return;
  const dx = sample.clientX - press.x;
  const dy = sample.clientY - press.y;
  if (dx * dx + dy * dy > TOUCH_TAP_SLOP * TOUCH_TAP_SLOP) return;
  const target = press.target;
  const targetState = stateOf(target);
  if (targetState === undefined || !isConnectedState(targetState)) return;
  const mouseSample = pointerSample([sample.screenX, sample.screenY, sample.clientX, sample.clientY, 0, 0, 0, 0,
    sample.ctrlKey, sample.shiftKey, sample.altKey, sample.metaKey, 1, 'mouse', true, 1, 1, 0, 0, 0, 0, 0, sample.timestamp]);
  const fireMouse = (type, buttons, detail) => {
    const init = boundaryEventInit(mouseSample, null, true, true, true);
    init.buttons = buttons;
    init.detail = detail;
    return dispatchTrustedEvent(target, stampNative(new MouseEvent(type, init), sample.timestamp));
  };
  // The mouse moves over the press target even when the press was canceled.
  const mouseState = boundaryStateOf(1);
  mouseState.sample = mouseSample;
  mouseState.rawTarget = target;
  if (!pointerBoundarySuppressed(1)) transitionPointerBoundary(mouseState, target, true);
  if (press.accepted) {
    fireMouse('mousemove', 0, 0);
    if (fireMouse('mousedown', 1, 1)) focusPointerTarget(target, sample.timestamp);
    fireMouse('mouseup', 0, 1);
  }
  if (releaseTarget !== target && !isInclusiveAncestor(targetState, stateOf(releaseTarget) ?? targetState)) return;
  const clickInit = boundaryEventInit(sample, null, true, true, true);
  clickInit.detail = 1;
  clickInit.button = 0;
  clickInit.buttons = 0;
  clickInit.isPrimary = false;
  const click = stampNative(new PointerEvent('click', clickInit), sample.timestamp);
  runActivation(targetState, () => click, true);
}

export { pointerCaptureState, pendingPointerCaptures, pointerPressTargets, mouseDownTargets, previousClickTargets,
  activePointers, pointerBoundaryState, movementRemainders, inputMapClear, touchClickPressTargets, boundaryEventInit,
  captureUsable, fireCaptureEvent, processPendingPointerCapture, releasePointerCaptures,
  releaseAdoptedInputOwnership, dispatchPointer, dispatchMouse, dispatchWindowPointerLeft, cancelActivePointers,
  refreshHover, rawHover, hasTransientUserActivation, consumeTransientUserActivation };
