// The activation behaviour after a click: checkbox and radio toggling with its undo when the
// click is canceled, submit and reset buttons, and labels forwarding the click to their control.
// Checkedness, indeterminate state and radio groups are the form controls' (inputState,
// inputCheckedness, setCheckedness, radioGroupMembers).
import './Pointer.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { MathMin, ObjectHasOwn, SetAdd, SetCtor, SetDelete, SetHas, defineProperty } from '../frame/intrinsics.js';
import { events } from '../frame/bootstrap.js';
import { ELEMENT_NODE, isConnectedState, isInclusiveAncestor, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { requireElement } from '../interfaces/element.js';
import { HTMLElementInterface } from '../interfaces/html-elements.js';
import { inputCheckedness, inputElementState, inputType, radioGroupMembers, setCheckedness } from '../forms/controls.js';
import { formButtonActivation } from '../forms/FormSubmission.js';
import { openSelectPicker } from '../forms/SelectPicker.js';
import { EventBase, dispatchTrustedEvent } from './EventPath.js';
import { MouseEvent, PointerEvent } from './UiEvents.js';
import { focusElement, focusIsDisabledControl, hasAttribute, htmlName, labelledControl } from './Focus.js';
function checkableInputType(state) {
  if (htmlName(state) !== 'input') return null;
  const type = inputType(state);
  return type === 'checkbox' || type === 'radio' ? type : null;
}
function checkedRadioOf(state) {
  if (inputCheckedness(state)) return state;
  const members = radioGroupMembers(state);
  for (let i = 0; i < members.length; i++) if (inputCheckedness(members[i])) return members[i];
  return null;
}
function preClickActivation(state) {
  const type = checkableInputType(state);
  if (type === null) return null;
  const record = inputElementState(state);
  const snapshot = {
    __proto__: null, input: state, type, checked: inputCheckedness(state), indeterminate: record.indeterminate,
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
    inputElementState(state).indeterminate = snapshot.indeterminate;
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
      if (control === null || focusIsDisabledControl(control) || isInclusiveAncestor(control, targetState)) return;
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
  // Submit and reset buttons act on their form (whatever button a dispatched click names, as in Chromium).
  if (activation !== null && (htmlName(activation) === 'button' || htmlName(activation) === 'input')) {
    formButtonActivation(activation);
  }
  if (activation !== null && htmlName(activation) === 'select' && event.isTrusted && event.button === 0 &&
      !inputState.cancelledSelectOpening) {
    openSelectPicker(activation);
  }
  if (activation !== null && !focusIsDisabledControl(activation) && htmlName(activation) === 'label') {
    const targetState = stateOf(target);
    if (targetState !== undefined) forwardLabelActivation(targetState, event, path);
  }
  return accepted;
}
if (typeof events.setClickDispatcher === 'function') events.setClickDispatcher(clickDispatcher);
// Dispatches a click with activation behaviour; a trusted click on a disabled control dispatches
// nothing.
function runActivation(state, makeClickEvent, trusted = false) {
  if (trusted && focusIsDisabledControl(state)) return false;
  return events.dispatchWithTrust(state.node, makeClickEvent(), trusted, true);
}
const elementsBeingClicked = new SetCtor();
function simulateClick(state, trusted = false, underlyingEvent = null) {
  if (focusIsDisabledControl(state) || SetHas(elementsBeingClicked, state)) return;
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

export { checkableInputType, runActivation, simulateClick };
