// The activation behaviour after a click: checkbox and radio toggling with its undo when the
// click is canceled, and labels forwarding the click to their control.
// Checkedness of checkable inputs: { checkedness, indeterminate, dirty } per input, seeded from the
// `checked` attribute until script or a click sets it.
const checkableState = new WeakMapCtor();
function checkableRecord(state) {
  let record = WeakMapGet(checkableState, state);
  if (record === undefined) {
    record = { __proto__: null, checkedness: null, indeterminate: false, dirty: false };
    WeakMapSet(checkableState, state, record);
  }
  return record;
}
function checkedness(state) {
  const record = checkableRecord(state);
  return record.dirty ? record.checkedness : hasAttribute(state, 'checked');
}
function inputType(state) {
  const type = getAttributeValue(state, 'type');
  return type === null ? 'text' : StringToLowerCase(type);
}
function checkableInputType(state) {
  if (htmlName(state) !== 'input') return null;
  const type = inputType(state);
  return type === 'checkbox' || type === 'radio' ? type : null;
}
// The other radios of the same group: same name (case-sensitive, non-empty), same tree.
function radioGroupMembers(state) {
  const name = getAttributeValue(state, 'name');
  const members = newList();
  if (name === null || name === '') return members;
  const root = rootState(state);
  const walker = createWalker(root);
  for (let node = root; node !== undefined; node = walkNext(walker)) {
    if (node !== state && checkableInputType(node) === 'radio' && getAttributeValue(node, 'name') === name) {
      mutationArrayPush(members, node);
    }
  }
  return members;
}
function setCheckedness(state, checked) {
  const record = checkableRecord(state);
  record.checkedness = checked;
  record.dirty = true;
  if (checked && checkableInputType(state) === 'radio') {
    const members = radioGroupMembers(state);
    for (let i = 0; i < members.length; i++) {
      const other = checkableRecord(members[i]);
      if (checkedness(members[i])) {
        other.checkedness = false;
        other.dirty = true;
      }
    }
  }
}
function checkedRadioOf(state) {
  if (checkedness(state)) return state;
  const members = radioGroupMembers(state);
  for (let i = 0; i < members.length; i++) if (checkedness(members[i])) return members[i];
  return null;
}
function preClickActivation(state) {
  const type = checkableInputType(state);
  if (type === null) return null;
  const record = checkableRecord(state);
  const snapshot = {
    __proto__: null, input: state, type, checked: checkedness(state), indeterminate: record.indeterminate,
    previous: type === 'radio' ? checkedRadioOf(state) : null,
  };
  if (type === 'checkbox') record.indeterminate = false;
  setCheckedness(state, type === 'radio' ? true : !snapshot.checked);
  return snapshot;
}
function undoClickActivation(snapshot) {
  const state = snapshot.input;
  if (checkableInputType(state) !== snapshot.type) return;
  if (snapshot.type === 'checkbox') {
    setCheckedness(state, snapshot.checked);
    checkableRecord(state).indeterminate = snapshot.indeterminate;
    return;
  }
  const previous = snapshot.previous;
  if (previous === null) {
    setCheckedness(state, false);
    return;
  }
  if (checkableInputType(previous) === 'radio' &&
      (getAttributeValue(previous, 'name') ?? '') === (getAttributeValue(state, 'name') ?? '')) {
    setCheckedness(previous, true);
  }
}
function postClickActivation(snapshot) {
  const state = snapshot.input;
  if (!isConnectedState(state) || checkableInputType(state) === null) return;
  if (snapshot.type === 'radio' && snapshot.checked) return;
  dispatchTrustedEvent(state.node, new EventBase('input', { bubbles: true, composed: true }));
  dispatchTrustedEvent(state.node, new EventBase('change', { bubbles: true }));
}
const activationNames = new SetCtor(['button', 'label', 'summary', 'select']);
function activationTargetOf(path, bubbles) {
  const length = bubbles ? path.length : MathMin(path.length, 1);
  for (let i = 0; i < length; i++) {
    const state = stateOf(path[i]);
    if (state === undefined || state.type !== ELEMENT_NODE) continue;
    const name = htmlName(state);
    if (name === 'input' && inputType(state) !== 'hidden') return state;
    if (SetHas(activationNames, name)) return state;
    if ((name === 'a' || name === 'area') && hasAttribute(state, 'href')) return state;
  }
  return null;
}
const interactiveNames = new SetCtor(['button', 'select', 'textarea', 'label', 'iframe', 'embed', 'details']);
function interactiveContent(state) {
  const name = htmlName(state);
  if (SetHas(interactiveNames, name)) return true;
  if (name === 'a') return hasAttribute(state, 'href');
  if (name === 'input') return inputType(state) !== 'hidden';
  if (name === 'img') return hasAttribute(state, 'usemap');
  if (name === 'audio' || name === 'video') return hasAttribute(state, 'controls');
  if (name === 'summary') return state.parent !== null && htmlName(state.parent) === 'details';
  return false;
}
const labelsBeingActivated = new SetCtor();
function forwardLabelActivation(targetState, event, path) {
  for (let i = 0; i < path.length; i++) {
    const state = stateOf(path[i]);
    if (state === undefined || state.type !== ELEMENT_NODE) continue;
    if (htmlName(state) === 'label') {
      if (SetHas(labelsBeingActivated, state)) return;
      const control = labelledControl(state);
      if (control === null || isDisabledControl(control) || isInclusiveAncestor(control, targetState)) return;
      SetAdd(labelsBeingActivated, state);
      try {
        // Chromium focuses every focusable labelled control, not only a select.
        focusElement(control);
        simulateClick(control, event.isTrusted, event);
      } finally {
        SetDelete(labelsBeingActivated, state);
      }
      return;
    }
    if (interactiveContent(state) || !event.bubbles) return;
  }
}
function clickDispatcher(target, event, path, dispatch) {
  if (!(event instanceof MouseEvent)) return dispatch();
  const activation = activationTargetOf(path, event.bubbles);
  const input = activation !== null && htmlName(activation) === 'input' ? activation : null;
  const snapshot = input !== null && event.button === 0 ? preClickActivation(input) : null;
  const accepted = dispatch();
  if (!accepted) {
    if (snapshot !== null) undoClickActivation(snapshot);
    return accepted;
  }
  if (snapshot !== null) postClickActivation(snapshot);
  if (activation !== null && !isDisabledControl(activation) && htmlName(activation) === 'label') {
    const targetState = stateOf(target);
    if (targetState !== undefined) forwardLabelActivation(targetState, event, path);
  }
  return accepted;
}
if (typeof events.setClickDispatcher === 'function') events.setClickDispatcher(clickDispatcher);
// Dispatches a click with activation behaviour; a trusted click on a disabled control dispatches
// nothing.
function runActivation(state, makeClickEvent, trusted = false) {
  if (trusted && isDisabledControl(state)) return false;
  return events.dispatchWithTrust(state.node, makeClickEvent(), trusted, true);
}
const elementsBeingClicked = new SetCtor();
function simulateClick(state, trusted = false, underlyingEvent = null) {
  if (isDisabledControl(state) || SetHas(elementsBeingClicked, state)) return;
  SetAdd(elementsBeingClicked, state);
  try {
    runActivation(state, () => {
      const init = { bubbles: true, cancelable: true, composed: true, view: globalThis, detail: 0, pointerId: -1 };
      if (underlyingEvent !== null && underlyingEvent instanceof MouseEvent) {
        init.screenX = underlyingEvent.screenX;
        init.screenY = underlyingEvent.screenY;
        init.clientX = underlyingEvent.clientX;
        init.clientY = underlyingEvent.clientY;
        init.detail = underlyingEvent.detail;
      }
      return new PointerEvent('click', init);
    }, trusted);
  } finally {
    SetDelete(elementsBeingClicked, state);
  }
}
if (!ObjectHasOwn(HTMLElementInterface.prototype, 'click')) {
  defineProperty(HTMLElementInterface.prototype, 'click', {
    value: function click() { simulateClick(requireElement(this)); }, writable: true, enumerable: true, configurable: true,
  });
}
{
  const inputInterface = MapGet(htmlInterfaces, 'HTMLInputElement');
  if (inputInterface !== undefined && !ReflectHas(inputInterface.prototype, 'checked')) {
    const requireInputState = (receiver) => {
      const state = requireElement(receiver);
      if (htmlName(state) !== 'input') throw illegalInvocation('HTMLInputElement');
      return state;
    };
    defineProperty(inputInterface.prototype, 'checked', {
      get: function checked() { return checkedness(requireInputState(this)); },
      set: function checked(value) { setCheckedness(requireInputState(this), !!value); },
      enumerable: true, configurable: true,
    });
    defineProperty(inputInterface.prototype, 'indeterminate', {
      get: function indeterminate() { return checkableRecord(requireInputState(this)).indeterminate; },
      set: function indeterminate(value) { checkableRecord(requireInputState(this)).indeterminate = !!value; },
      enumerable: true, configurable: true,
    });
  }
}
