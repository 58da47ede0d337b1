// The input hooks native code calls, merged into the DOM's hook object.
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
// Explicit input targets are named to native code by a number, never reused within the realm.
const inputTargetIdentities = new WeakMapCtor();
let nextInputTargetIdentity = 1;
function selectInputTarget(target) {
  if (!isEventTargetValue(target)) return 0;
  const known = WeakMapGet(inputTargetIdentities, target);
  if (known !== undefined) return known;
  if (nextInputTargetIdentity > 9007199254740991) {
    throw new RangeErrorCtor('Explicit input target identities are exhausted');
  }
  const identity = nextInputTargetIdentity;
  nextInputTargetIdentity = identity + 1;
  WeakMapSet(inputTargetIdentities, target, identity);
  return identity;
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
  dispatchKeyboard,
  dispatchTextCharacter,
  dispatchEditingCommand,
  dispatchTextComposition,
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
