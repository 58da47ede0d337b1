// Focus: one focused element per realm, moved by script calls, Tab and the host, with blur,
// focusout, focus and focusin in the order browsers fire them.
import './TextInput.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { treeState } from '../tree/TreeState.js';
import { ArraySort, HTML_NAMESPACE, MapForEach, NumberCtor, RegExpExec, SVG_NAMESPACE_URI, SetAdd, SetCtor, SetHas,
  StringCtor, StringToLowerCase, XLINK_NAMESPACE, defineProperty, mutationArrayPush, newList } from '../frame/intrinsics.js';
import { requestAnimationFrameInternal, textControlsEnabled } from '../frame/bootstrap.js';
import { DOCUMENT_NODE, ELEMENT_NODE, createWalker, documentElementState, firstChildState, isConnectedState,
  isInclusiveAncestor, nextSiblingState, requireNode, rootState, walkNext } from '../tree/node-state.js';
import { findAttributeByNamespace, getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { nodeOrNull } from '../interfaces/node.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { requireElement } from '../interfaces/element.js';
import { HTMLElementInterface } from '../interfaces/html-elements.js';
import { DocumentInterface } from '../interfaces/document.js';
import { formControlNames } from '../selectors/matcher.js';
import { isShadowIncludingInclusiveAncestor, isShadowRootState, retargetState } from '../components/event-paths.js';
import { syncFocusInteractiveState } from '../style/StyleSnapshot.js';
import { performanceNowInternal, styleLayoutSeam } from '../style/StyleClient.js';
import { computedStyleForQuery } from '../style/ComputedStyle.js';
import { ShadowRootInterface } from '../components/shadow.js';
import { textControlFocusChanged, textControlWindowFocusChanged } from '../forms/TextControls.js';
import { closeSelectPicker, releaseSelectPickerInput, resetSelectTypeAhead, selectPicker } from '../forms/SelectPicker.js';
import { dispatchTrustedEvent, stampNative } from './EventPath.js';
import { FocusEvent } from './UiEvents.js';
import { neutralizeGamepads } from './Gamepads.js';
import { disarmSpaceActivation, dispatchKeyboard, heldNativeKeys, releasedNativeKeys } from './Keyboard.js';
import { finalizeNativeCompositionForBlur } from './TextInput.js';
import { cancelActivePointers, inputMapClear, mouseDownTargets, movementRemainders, pointerPressTargets,
  previousClickTargets, releasePointerCaptures } from './Pointer.js';
import { commitRange, releaseRangeGestures } from './RangeSliders.js';
import { releaseTouchPan } from './TouchPanning.js';
import { cancelTextSelectionGesture, releaseTextSelectionOn } from './SelectionGestures.js';
const focusState = {
  __proto__: null, activeElement: null, generation: 0, inputModality: 'keyboard', indicatorVisible: false,
  windowFocused: true,
};
const MODIFIER_KEY_NAMES = new SetCtor(['Alt', 'AltGraph', 'CapsLock', 'Control', 'Fn', 'FnLock', 'Hyper', 'Meta',
  'NumLock', 'ScrollLock', 'Shift', 'Super', 'Symbol', 'SymbolLock', 'OS']);
const focusableSvgNames = new SetCtor(['svg', 'g', 'defs', 'use', 'image', 'switch', 'foreignObject', 'a', 'text', 'tspan',
  'textPath', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon']);

function htmlName(state) {
  return state !== null && state.type === ELEMENT_NODE && state.namespace === HTML_NAMESPACE ? state.localName : '';
}
function hasAttribute(state, name) {
  return getAttributeValue(state, name) !== null;
}
// An HTML signed integer (leading white space, optional sign, digits), or null.
function parseHtmlSignedInteger(text) {
  const match = RegExpExec(/^[\t\n\f\r ]*([+-]?)([0-9]+)/, text);
  if (match === null) return null;
  const value = NumberCtor(match[2]) * (match[1] === '-' ? -1 : 1);
  return value >= -2147483648 && value <= 2147483647 ? value : null;
}
// The disabled state of a form control: its own attribute, or a disabled fieldset ancestor outside
// that fieldset's first legend.
function focusIsDisabledControl(state) {
  const name = htmlName(state);
  if (!SetHas(formControlNames, name)) return false;
  if (name !== 'fieldset' && hasAttribute(state, 'disabled')) return true;
  let child = state;
  for (let parent = state.parent; parent !== null && parent.type === ELEMENT_NODE; child = parent, parent = parent.parent) {
    if (htmlName(parent) === 'fieldset' && hasAttribute(parent, 'disabled')) {
      const legend = firstLegendOf(parent);
      if (legend === null || !isInclusiveAncestor(legend, child)) return true;
    }
  }
  return false;
}
function firstLegendOf(fieldset) {
  for (let child = firstChildState(fieldset); child !== undefined && child !== null; child = nextSiblingState(child)) {
    if (htmlName(child) === 'legend') return child;
  }
  return null;
}
function contentEditableValue(state) {
  if (state.namespace !== HTML_NAMESPACE) return 'inherit';
  const value = getAttributeValue(state, 'contenteditable');
  if (value === null) return 'inherit';
  const lower = StringToLowerCase(value);
  if (lower === '' || lower === 'true' || lower === 'plaintext-only') return 'true';
  return lower === 'false' ? 'false' : 'inherit';
}
function isContentEditableElement(state) {
  for (let node = state; node !== null && node.type === ELEMENT_NODE; node = node.parent) {
    const value = contentEditableValue(node);
    if (value !== 'inherit') return value === 'true';
  }
  return false;
}
function isEditingHost(state) {
  return contentEditableValue(state) === 'true' &&
    !(state.parent !== null && state.parent.type === ELEMENT_NODE && isContentEditableElement(state.parent));
}
function isLinkElement(state) {
  const name = htmlName(state);
  if ((name === 'a' || name === 'area') && hasAttribute(state, 'href')) return true;
  return state.namespace === SVG_NAMESPACE_URI && state.localName === 'a' &&
    (hasAttribute(state, 'href') || getAttributeValueNS(state, XLINK_NAMESPACE, 'href') !== null);
}
function getAttributeValueNS(state, namespace, localName) {
  const record = findAttributeByNamespace(state, namespace, localName);
  return record === undefined || record === null ? null : record.value;
}
function firstSummaryOfDetails(state) {
  const parent = state.parent;
  if (parent === null || htmlName(parent) !== 'details') return false;
  for (let child = firstChildState(parent); child !== undefined && child !== null; child = nextSiblingState(child)) {
    if (htmlName(child) === 'summary') return child === state;
  }
  return false;
}
const defaultTabIndexNames = new SetCtor(['a', 'area', 'audio', 'button', 'frame', 'iframe', 'input', 'object', 'select',
  'textarea', 'video']);
// { tabIndex } for a focusable element, null otherwise.
function focusMetadata(state) {
  if (state === null || state.type !== ELEMENT_NODE) return null;
  const name = htmlName(state);
  if (focusIsDisabledControl(state)) return null;
  if (name === 'input') {
    const type = getAttributeValue(state, 'type');
    if (type !== null && StringToLowerCase(type) === 'hidden') return null;
  }
  const tabAttribute = getAttributeValue(state, 'tabindex');
  const explicit = tabAttribute === null ? null : parseHtmlSignedInteger(tabAttribute);
  if (state.namespace === SVG_NAMESPACE_URI) {
    if (!SetHas(focusableSvgNames, state.localName)) return null;
    if (explicit !== null) return { tabIndex: explicit };
    return isLinkElement(state) && !isContentEditableElement(state) ? { tabIndex: 0 } : null;
  }
  if (explicit !== null) return { tabIndex: explicit };
  if (state.namespace !== HTML_NAMESPACE) return null;
  if (isEditingHost(state)) return { tabIndex: 0 };
  if (!SetHas(defaultTabIndexNames, name) && !(name === 'summary' && firstSummaryOfDetails(state))) return null;
  if (name === 'area') return null;
  if (name === 'a' && (!isLinkElement(state) || isContentEditableElement(state))) return null;
  if ((name === 'audio' || name === 'video') && !hasAttribute(state, 'controls')) return null;
  return { tabIndex: 0 };
}
function sequentialFocusMetadata(state, requireVisible = true) {
  const metadata = focusMetadata(state);
  if (metadata === null || metadata.tabIndex < 0) return null;
  if (requireVisible && !elementVisibleInStyleTree(state)) return null;
  return metadata;
}
// The value the element's `tabIndex` reflects: the attribute, else 0 for default-focusable
// elements and -1 otherwise.
function reflectedTabIndex(state) {
  const tabAttribute = getAttributeValue(state, 'tabindex');
  const explicit = tabAttribute === null ? null : parseHtmlSignedInteger(tabAttribute);
  if (explicit !== null) return explicit;
  const name = htmlName(state);
  if (SetHas(defaultTabIndexNames, name) || (name === 'summary' && firstSummaryOfDetails(state)) || isEditingHost(state)) return 0;
  if (state.namespace === SVG_NAMESPACE_URI && isLinkElement(state)) return 0;
  return -1;
}

function focusStyleValue(state, name) {
  try {
    const record = computedStyleForQuery(state, () => {}, false);
    const value = record !== undefined && record !== null && record.values !== undefined ? record.values[name] : undefined;
    return typeof value === 'string' ? value : '';
  } catch {
    return '';
  }
}
function elementVisibleInStyleTree(state) {
  if (state === null || !isConnectedState(state)) return false;
  let sawForeignObject = false;
  for (let node = state; node !== null && node.type === ELEMENT_NODE; node = node.parent) {
    const parent = node.parent;
    if (node.namespace === SVG_NAMESPACE_URI) {
      if (node.localName === 'foreignObject') sawForeignObject = true;
      else if (node.localName !== 'svg' && (parent === null || parent.namespace !== SVG_NAMESPACE_URI)) return false;
    } else if (parent !== null && parent.type === ELEMENT_NODE && parent.namespace === SVG_NAMESPACE_URI &&
               parent.localName === 'svg' && !sawForeignObject) {
      return false;
    }
    if (node !== state) {
      if (focusStyleValue(node, 'display') === 'none') return false;
      if (htmlName(node) === 'textarea') return false;
    }
  }
  const display = focusStyleValue(state, 'display');
  if (display === 'none' || display === 'contents') return false;
  const visibility = focusStyleValue(state, 'visibility');
  return visibility === '' || visibility === 'visible';
}
function elementVisibleForFocus(state) {
  if (isConnectedState(state)) styleLayoutSeam.flush('focus');
  return elementVisibleInStyleTree(state);
}
function documentRendersState(state) {
  return state.document !== null && state.document.rendering === true;
}

function fireFocusEvent(target, type, bubbles, related, timestamp) {
  const event = new FocusEvent(type, { bubbles, composed: true, view: globalThis, relatedTarget: related });
  dispatchTrustedEvent(target, stampNative(event, timestamp));
}
// Blurs the focused element on the way to `next` (or to nothing); false when guest code moved
// focus meanwhile and the caller's move is abandoned.
function leaveFocusedElement(next, timestamp) {
  const previous = focusState.activeElement;
  if (previous === null) return true;
  if (selectPicker !== null && selectPicker.select === previous) closeSelectPicker();
  resetSelectTypeAhead(previous);
  disarmSpaceActivation();
  cancelTextSelectionGesture();
  commitRange(previous);
  if (focusState.activeElement !== previous) return false;
  if (textControlsEnabled) {
    finalizeNativeCompositionForBlur(previous, timestamp);
    if (focusState.activeElement !== previous) return false;
  }
  focusState.activeElement = null;
  focusState.indicatorVisible = false;
  syncFocusInteractiveState();
  if (textControlsEnabled) textControlFocusChanged(previous, false);
  const generation = ++focusState.generation;
  if (focusState.windowFocused) {
    const related = next === null ? null : next.node;
    fireFocusEvent(previous.node, 'blur', false, related, timestamp);
    if (focusState.generation !== generation) {
      // A blur listener moved focus: the element still gets its focusout, with no related
      // target, and this move is abandoned (as Chromium does).
      if (focusState.windowFocused) fireFocusEvent(previous.node, 'focusout', true, null, timestamp);
      return false;
    }
    if (focusState.windowFocused) fireFocusEvent(previous.node, 'focusout', true, related, timestamp);
    if (focusState.generation !== generation) return false;
  }
  return true;
}
// A host whose shadow root delegates focus hands it to an element inside.
function delegatingShadowRoot(state) {
  const root = state.shadowRootState;
  return root !== undefined && root !== null && root.delegatesFocus === true ? root : null;
}
// The delegate of a host: in the shadow tree's order, its first autofocus element that can take
// focus, else its first element that can; a nested delegating host answers with its own delegate.
function focusDelegate(host) {
  const root = delegatingShadowRoot(host);
  if (root === null) return null;
  const candidates = newList();
  const collect = (parent) => {
    for (let child = firstChildState(parent); child !== undefined; child = nextSiblingState(child)) {
      if (child.type !== ELEMENT_NODE) continue;
      mutationArrayPush(candidates, child);
      collect(child);
    }
  };
  collect(root);
  for (let pass = 0; pass < 2; pass++) {
    for (let i = 0; i < candidates.length; i++) {
      const candidate = candidates[i];
      if (pass === 0 && !hasAttribute(candidate, 'autofocus')) continue;
      if (delegatingShadowRoot(candidate) !== null) {
        const nested = focusDelegate(candidate);
        if (nested !== null) return nested;
        continue;
      }
      if (focusMetadata(candidate) !== null && elementVisibleInStyleTree(candidate)) return candidate;
    }
  }
  return null;
}
// Whether focus is already inside a delegating host's shadow tree.
function focusInsideDelegatingHost(host) {
  const active = focusState.activeElement;
  return active !== null && active !== host && isShadowIncludingInclusiveAncestor(host, active);
}
function focusElement(state, timestamp = null, sequentialNavigation = null, focusVisible = undefined) {
  if (state === null || !documentRendersState(state) || !isConnectedState(state)) return;
  if (htmlName(state) === 'label' && focusMetadata(state) === null) {
    const control = labelledControl(state);
    if (control !== null) focusElement(control, timestamp, sequentialNavigation, focusVisible);
    return;
  }
  const delegating = delegatingShadowRoot(state) !== null;
  if (delegating) {
    if (focusInsideDelegatingHost(state)) return;
  } else {
    if (focusState.activeElement === state) {
      if (focusVisible !== undefined && !!focusVisible !== focusState.indicatorVisible) {
        focusState.indicatorVisible = !!focusVisible;
        syncFocusInteractiveState();
      }
      return;
    }
    if (focusMetadata(state) === null) return;
  }
  styleLayoutSeam.flush('focus');
  if (delegating) {
    state = focusDelegate(state);
    if (state === null || focusState.activeElement === state) return;
  }
  inputState.nativeTextCancellationLatch = null;
  if (!elementVisibleInStyleTree(state)) return;
  const previous = focusState.activeElement;
  if (!leaveFocusedElement(state, timestamp)) return;
  let destination = state;
  if (sequentialNavigation !== null) {
    destination = sequentialFocusCandidate(sequentialNavigation.backward, sequentialNavigation.anchor, false);
    if (destination === null) return;
  }
  if (!isConnectedState(destination) || !elementVisibleInStyleTree(destination) || !documentRendersState(destination) ||
      focusMetadata(destination) === null) {
    return;
  }
  focusState.activeElement = destination;
  if (textControlsEnabled) textControlFocusChanged(destination, true);
  focusState.indicatorVisible = focusVisible !== undefined ? !!focusVisible : focusState.inputModality === 'keyboard';
  syncFocusInteractiveState();
  const generation = ++focusState.generation;
  if (focusState.windowFocused) {
    const related = previous === null ? null : previous.node;
    fireFocusEvent(destination.node, 'focus', false, related, timestamp);
    if (focusState.generation === generation && focusState.windowFocused) {
      fireFocusEvent(destination.node, 'focusin', true, related, timestamp);
    }
  }
}
treeState.removalTakesFocus = (root) => {
  const active = focusState.activeElement;
  return active !== null && isShadowIncludingInclusiveAncestor(root, active);
};
treeState.blurFocusBeforeRemoval = (root, childrenOnly) => {
  const active = focusState.activeElement;
  if (active === null || (childrenOnly && active === root) || !isShadowIncludingInclusiveAncestor(root, active)) return false;
  if (!isConnectedState(active)) return false;
  // A selection drag on the leaving subtree is released as its removal would, before the blur
  // ends it in a way that keeps its pointer swallowed.
  if (typeof releaseTextSelectionOn === 'function') releaseTextSelectionOn((target) => isShadowIncludingInclusiveAncestor(root, target));
  blurElement(active);
  return true;
};
treeState.blurRemovedFocus = () => {
  const active = focusState.activeElement;
  if (active !== null && !isConnectedState(active)) blurElement(active);
};
function blurElement(state, timestamp = null) {
  if (state === null || focusState.activeElement !== state) return;
  inputState.nativeTextCancellationLatch = null;
  leaveFocusedElement(null, timestamp);
}
// The control a label stands for: by `for` in the label's tree, else its first labelable descendant.
const labelableNames = new SetCtor(['button', 'input', 'meter', 'output', 'progress', 'select', 'textarea']);
function labelableState(state) {
  const name = htmlName(state);
  if (!SetHas(labelableNames, name)) return false;
  if (name !== 'input') return true;
  const type = getAttributeValue(state, 'type');
  return type === null || StringToLowerCase(type) !== 'hidden';
}
function labelledControl(label) {
  const forValue = getAttributeValue(label, 'for');
  if (forValue !== null) {
    const root = rootState(label);
    const walker = createWalker(root);
    for (let node = root; node !== undefined; node = walkNext(walker)) {
      if (node.type === ELEMENT_NODE && getAttributeValue(node, 'id') === forValue) return labelableState(node) ? node : null;
    }
    return null;
  }
  const walker = createWalker(label);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (!isInclusiveAncestor(label, node)) break;
    if (node.type === ELEMENT_NODE && labelableState(node)) return node;
  }
  return null;
}

// Sequential navigation: positive tab indices in order, then zeros in tree order.
function sequentialFocusCandidates(refresh = true) {
  if (refresh) styleLayoutSeam.flush('focus');
  const documentElement = documentElementState(currentDocumentHolder.state);
  const positive = newList();
  const zero = newList();
  if (documentElement !== null && documentElement !== undefined) {
    const walker = createWalker(documentElement);
    let order = 0;
    for (let node = documentElement; node !== undefined; node = walkNext(walker)) {
      if (!isInclusiveAncestor(documentElement, node)) break;
      if (node.type !== ELEMENT_NODE) continue;
      const metadata = sequentialFocusMetadata(node);
      if (metadata === null) continue;
      mutationArrayPush(metadata.tabIndex > 0 ? positive : zero, { state: node, tabIndex: metadata.tabIndex, order: order++ });
    }
  }
  ArraySort(positive, (a, b) => a.tabIndex - b.tabIndex || a.order - b.order);
  const result = newList();
  for (let i = 0; i < positive.length; i++) mutationArrayPush(result, positive[i].state);
  for (let i = 0; i < zero.length; i++) mutationArrayPush(result, zero[i].state);
  return result;
}
function sequentialFocusCandidate(backward, active, refresh = true) {
  const candidates = sequentialFocusCandidates(refresh);
  if (candidates.length === 0) return null;
  let index = -1;
  for (let i = 0; i < candidates.length; i++) if (candidates[i] === active) index = i;
  if (index < 0) return backward ? candidates[candidates.length - 1] : candidates[0];
  const next = backward ? index - 1 : index + 1;
  return candidates[(next + candidates.length) % candidates.length];
}
function moveSequentialFocus(backward, timestamp) {
  const active = focusState.activeElement;
  const candidate = sequentialFocusCandidate(backward, active);
  if (candidate !== null) focusElement(candidate, timestamp, { __proto__: null, backward, anchor: active });
}
function usePointerFocusModality() {
  focusState.inputModality = 'pointer';
}
function useKeyboardFocusModality() {
  focusState.inputModality = 'keyboard';
  if (focusState.activeElement !== null && !focusState.indicatorVisible) {
    focusState.indicatorVisible = true;
    syncFocusInteractiveState();
  }
}
function keydownSelectsKeyboardModality(key, altKey, metaKey) {
  return !altKey && !metaKey && !SetHas(MODIFIER_KEY_NAMES, key);
}

// Window focus from the host: blur and focusout at the focused element before the window's blur;
// the window's focus before the element's focus and focusin.
function dispatchWindowFocus(type, timestamp = null) {
  const focused = type === 'focus';
  if (focusState.windowFocused === focused) return;
  focusState.windowFocused = focused;
  inputState.nativeTextCancellationLatch = null;
  const element = focusState.activeElement;
  if (textControlsEnabled) textControlWindowFocusChanged(element);
  if (!focused) {
    disarmSpaceActivation();
    focusState.generation++;
    releaseTransientInputOwnership();
    if (element !== null) {
      fireFocusEvent(element.node, 'blur', false, null, timestamp);
      if (focusState.activeElement === element) fireFocusEvent(element.node, 'focusout', true, null, timestamp);
    }
    fireFocusEvent(globalThis, 'blur', false, null, timestamp);
    return;
  }
  fireFocusEvent(globalThis, 'focus', false, null, timestamp);
  if (element !== null && focusState.activeElement === element) {
    fireFocusEvent(element.node, 'focus', false, null, timestamp);
    if (focusState.activeElement === element) fireFocusEvent(element.node, 'focusin', true, null, timestamp);
  }
}
// What the host taking input away releases here: held keys get their keyup, gamepads read
// neutral, and focus is cleared.
function releaseTransientInputOwnership() {
  releaseSelectPickerInput();
  releaseRangeGestures();
  cancelActivePointers();
  releaseTouchPan();
  releasePointerCaptures();
  inputMapClear(pointerPressTargets);
  inputMapClear(mouseDownTargets);
  inputMapClear(previousClickTargets);
}
function releaseInputOwnership() {
  inputMapClear(movementRemainders);
  const held = newList();
  MapForEach(heldNativeKeys, (entry) => mutationArrayPush(held, entry));
  // The releases go where the presses went: with nothing focused, the body.
  const documentState = currentDocumentHolder.state;
  const fallback = focusState.activeElement === null ? bodyOrDocumentElement(documentState) : null;
  const target = focusState.activeElement !== null ? focusState.activeElement.node
    : fallback === null ? documentState.node : fallback.node;
  for (let i = 0; i < held.length; i++) {
    SetAdd(releasedNativeKeys, held[i][0]);
    dispatchKeyboard(target, 'keyup', held[i][0], held[i][1], held[i][2], false, false, false, false, false, false,
      performanceNowInternal(), held[i][3], true);
  }
  neutralizeGamepads();
  releaseTransientInputOwnership();
  if (focusState.activeElement !== null) blurElement(focusState.activeElement);
}

// Autofocus: elements with an autofocus attribute that enter the rendering document become
// candidates, and before the next frame the first one that can take focus gets it, once per
// document and only while nothing else has focus.
let autofocusCandidates = newList();
let autofocusProcessed = false;
let autofocusFlushQueued = false;
function autofocusInsertedSteps(parent, inserted) {

  if (autofocusProcessed || !isConnectedState(parent) || !documentRendersState(parent)) return;
  const visit = (state) => {
    if (state.type === ELEMENT_NODE && state.namespace === HTML_NAMESPACE && hasAttribute(state, 'autofocus')) {
      mutationArrayPush(autofocusCandidates, state);
    }
    for (let child = firstChildState(state); child !== undefined; child = nextSiblingState(child)) visit(child);
  };
  for (let i = 0; i < inserted.length; i++) visit(inserted[i]);
  if (autofocusCandidates.length > 0 && !autofocusFlushQueued && typeof requestAnimationFrameInternal === 'function') {
    autofocusFlushQueued = true;
    requestAnimationFrameInternal(flushAutofocusCandidates);
  }
}
function flushAutofocusCandidates() {
  autofocusFlushQueued = false;
  const candidates = autofocusCandidates;
  autofocusCandidates = newList();
  if (autofocusProcessed || focusState.activeElement !== null) return;
  for (let i = 0; i < candidates.length; i++) {
    const candidate = candidates[i];
    if (!isConnectedState(candidate) || !documentRendersState(candidate)) continue;
    if (focusMetadata(candidate) === null && delegatingShadowRoot(candidate) === null) continue;
    autofocusProcessed = true;
    focusElement(candidate);
    return;
  }
}

// Script-facing members: focus(), blur(), tabIndex and the document's activeElement.
{
  defineProperty(HTMLElementInterface.prototype, 'focus', {
    value: function focus(options = undefined) {
      const state = requireElement(this);
      const focusVisible = options !== null && typeof options === 'object' && options.focusVisible !== undefined
        ? !!options.focusVisible : undefined;
      focusElement(state, null, null, focusVisible);
    },
    writable: true, enumerable: true, configurable: true,
  });
}
{
  defineProperty(HTMLElementInterface.prototype, 'blur', {
    value: function blur() { blurElement(requireElement(this)); },
    writable: true, enumerable: true, configurable: true,
  });
}
{
  defineProperty(HTMLElementInterface.prototype, 'tabIndex', {
    get: function tabIndex() { return reflectedTabIndex(requireElement(this)); },
    set: function tabIndex(value) { setAttributeValue(requireElement(this), 'tabindex', StringCtor(NumberCtor(value) | 0)); },
    enumerable: true, configurable: true,
  });
}
{
  defineProperty(DocumentInterface.prototype, 'activeElement', {
    get: function activeElement() {
      const state = requireNode(this, 'Document');
      if (state !== currentDocumentHolder.state) return null;
      // An element focused inside a shadow tree shows as its host outside it.
      if (focusState.activeElement !== null && isConnectedState(focusState.activeElement)) {
        return retargetState(focusState.activeElement, state).node;
      }
      return nodeOrNull(state.type === DOCUMENT_NODE ? bodyOrDocumentElement(state) : null);
    },
    enumerable: true, configurable: true,
  });
}
{
  defineProperty(ShadowRootInterface.prototype, 'activeElement', {
    get: function activeElement() {
      const root = requireNode(this, 'ShadowRoot');
      const active = focusState.activeElement;
      if (!isShadowRootState(root) || active === null || active === root.host || !isConnectedState(active) ||
          !isShadowIncludingInclusiveAncestor(root, active)) {
        return null;
      }
      return retargetState(active, root).node;
    },
    enumerable: true, configurable: true,
  });
}
{
  defineProperty(DocumentInterface.prototype, 'hasFocus', {
    value: function hasFocus() { requireNode(this, 'Document'); return focusState.windowFocused; },
    writable: true, enumerable: true, configurable: true,
  });
}
function bodyOrDocumentElement(documentState) {
  const element = documentElementState(documentState);
  if (element === null || element === undefined) return null;
  for (let child = firstChildState(element); child !== undefined && child !== null; child = nextSiblingState(child)) {
    if (htmlName(child) === 'body' || htmlName(child) === 'frameset') return child;
  }
  return element;
}

export { focusState, htmlName, hasAttribute, focusIsDisabledControl, isContentEditableElement, getAttributeValueNS,
  focusMetadata, elementVisibleInStyleTree, documentRendersState, delegatingShadowRoot, focusInsideDelegatingHost,
  focusElement, blurElement, labelledControl, moveSequentialFocus, usePointerFocusModality, useKeyboardFocusModality,
  keydownSelectsKeyboardModality, dispatchWindowFocus, releaseInputOwnership, autofocusInsertedSteps,
  bodyOrDocumentElement };
