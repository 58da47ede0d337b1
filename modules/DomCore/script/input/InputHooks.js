// The input hooks native code calls, merged into the DOM's hook object.
import '../layout/ElementGeometry.js'; // evaluated before this module
import { MapGet, NumberCtor, RangeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet } from '../frame/intrinsics.js';
import { DOCUMENT_NODE, ELEMENT_NODE, documentElementState, stateOf } from '../tree/node-state.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { isEventTargetValue } from '../interfaces/document-scripts.js';
import { styleLayoutSeam } from '../style/StyleClient.js';
import { applyGamepad } from './Gamepads.js';
import { dispatchKeyboard } from './Keyboard.js';
import { dispatchEditingCommand, dispatchTextCharacter, dispatchTextComposition } from './TextInput.js';
import { blurElement, bodyOrDocumentElement, dispatchWindowFocus, elementVisibleInStyleTree, focusElement,
  focusState, releaseInputOwnership } from './Focus.js';
import { captureUsable, dispatchMouse, dispatchPointer, dispatchWindowPointerLeft, pendingPointerCaptures, rawHover,
  refreshHover } from './Pointer.js';
import { dispatchWheel } from './ScrollEvents.js';
function keyboardTarget() {
  const active = focusState.activeElement;
  if (active !== null) {
    styleLayoutSeam.flush('input-target');
    if (!elementVisibleInStyleTree(active)) blurElement(active);
  }
  if (focusState.activeElement !== null) return focusState.activeElement.node;
  // Nothing focused: the body, as browsers deliver keys to the document's active element.
  const documentState = currentDocumentHolder.state;
  const fallback = bodyOrDocumentElement(documentState);
  return fallback === null ? documentState.node : fallback.node;
}
// The pointer side fills this with the geometric hit test; until then pointers go to the
// document element.
const inputHitTestSeam = {
  __proto__: null,
  hitTest: null,
};
function pointerTarget(x, y, pointerId) {
  // A pending capture of a connected element takes the pointer wherever it is.
  const pending = MapGet(pendingPointerCaptures, NumberCtor(pointerId) | 0);
  if (pending !== undefined && captureUsable(pending)) return pending;
  const hit = inputHitTestSeam.hitTest;
  if (typeof hit === 'function') {
    const element = hit(NumberCtor(x), NumberCtor(y), NumberCtor(pointerId));
    if (element !== null && element !== undefined) return element;
  }
  const documentState = currentDocumentHolder.state;
  const element = documentElementState(documentState);
  return element === null || element === undefined ? documentState.node : element.node;
}
// Identity numbers of the event targets native code holds; never reused within the realm.
const inputTargetIdentities = new WeakMapCtor();
let nextInputTargetIdentity = 1;
const inputNumberIsSafeInteger = NumberCtor.isSafeInteger;
function selectInputTarget(target) {
  if (!isEventTargetValue(target)) return 0;
  // Input goes to elements, documents and the window; never to text or other leaf nodes.
  const node = stateOf(target);
  if (node !== undefined && node.type !== ELEMENT_NODE && node.type !== DOCUMENT_NODE) return 0;
  const known = WeakMapGet(inputTargetIdentities, target);
  if (known !== undefined) return known;
  if (!inputNumberIsSafeInteger(nextInputTargetIdentity)) {
    throw new RangeErrorCtor('Explicit input target identities are exhausted');
  }
  const identity = nextInputTargetIdentity;
  nextInputTargetIdentity += 1;
  WeakMapSet(inputTargetIdentities, target, identity);
  return identity;
}
// Keys and text the host routed to the focus (a null target here) go to the element focused when
// they run: a task between routing and dispatch may have replaced the focused element, which would
// take them where no listener of the document sees them. A character goes where its keydown went,
// even when the keydown's listeners moved the focus.
let focusKeydown = null;
function keyTargetNow(target, type, timestamp) {
  if (target !== null) return target;
  const now = keyboardTarget();
  if (type === 'keydown') focusKeydown = { __proto__: null, target: now, timestamp };
  return now;
}
function focusTargetNow(target, timestamp) {
  if (target !== null) return target;
  const keydown = focusKeydown;
  if (keydown !== null && keydown.timestamp === timestamp) return keydown.target;
  return keyboardTarget();
}
const inputHookImplementations = {
  __proto__: null,
  selectInputTarget,
  selectInputTargetForRecord(kind, x, y, pointerId, pointerLocked) {
    if (kind === 'keyboard' || kind === 'text') return keyboardTarget();
    if (kind === 'focus' || kind === 'gamepad') return currentDocumentHolder.state.node;
    return pointerTarget(x, y, pointerId);
  },
  focus(element) {
    const state = stateOf(element);
    if (state !== undefined && state.type === ELEMENT_NODE) focusElement(state);
  },
  clearFocus() {
    if (focusState.activeElement !== null) blurElement(focusState.activeElement);
  },
  releaseInputOwnership,
  dispatchKeyboard(target, type, code, key, location, ctrlKey, shiftKey, altKey, metaKey, repeat, isComposing, timestamp,
    keyCode) {
    return dispatchKeyboard(keyTargetNow(target, type, timestamp), type, code, key, location, ctrlKey, shiftKey, altKey,
      metaKey, repeat, isComposing, timestamp, keyCode);
  },
  dispatchTextCharacter(target, codeUnits, timestamp) {
    return dispatchTextCharacter(focusTargetNow(target, timestamp), codeUnits, timestamp);
  },
  dispatchEditingCommand(target, command, text, timestamp) {
    return dispatchEditingCommand(target === null ? keyboardTarget() : target, command, text, timestamp);
  },
  dispatchTextComposition(target, phase, codeUnits, cursorOffset, timestamp) {
    return dispatchTextComposition(target === null ? keyboardTarget() : target, phase, codeUnits, cursorOffset, timestamp);
  },
  dispatchFocus(type, timestamp = null) {
    dispatchWindowFocus(type === 'focus' ? 'focus' : 'blur', timestamp);
  },
  applyGamepad,
  dispatchPointer,
  dispatchMouse,
  dispatchWindowPointerLeft,
  dispatchWheel,
  refreshHover,
  rawHover,
};

export { inputHitTestSeam, inputHookImplementations };
