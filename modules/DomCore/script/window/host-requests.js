// Fullscreen, pointer lock and the clipboard on the script side: a request id, a pending record and
// a native call; the host's answer comes back through a hook and is checked against the live DOM.
import '../canvas/CanvasCapture.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { FunctionCall, MapCtor, MapDelete, MapGet, MapHas, MapSet, NumberCtor, PromiseCtor, ReflectApply, SetAdd,
  SetCtor, SetDelete, SetHas, SetSize, StringCtor, StringSlice, TypeErrorCtor, defineProperty, uncurry,
  webIdlUsvString } from '../frame/intrinsics.js';
import { domException, events, native, queueMicrotaskInternal } from '../frame/bootstrap.js';
import { isConnectedState, requireNodeOfTypes, rootState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { ElementInterface, isElementType } from '../interfaces/element.js';
import { DocumentInterface, requireDocument } from '../interfaces/document.js';
import { dispatchTrustedAt, isShadowIncludingInclusiveAncestor } from '../components/event-paths.js';
import { clampTextControlSelection, fireTextControlInputEvent, isTextEditable, normalizeTextControlValue,
  storeTextControlEdit, textControlAcceptsEdits, textControlBoundaries, textControlIsMasked, textControlState,
  textControlValue } from '../forms/TextControls.js';
import { mediaQueries, resizeObservers } from './viewport.js';
import { nodeIsConnected } from '../paint/PaintState.js';
import { compositionBlocksOrdinaryInput } from '../input/Keyboard.js';
import { focusIsDisabledControl, focusState } from '../input/Focus.js';
import { consumeTransientUserActivation, hasTransientUserActivation } from '../input/Pointer.js';
import { mainDocument } from './hooks.js';
const fullscreenState = { __proto__: null, element: null, nextRequestId: 1, pending: new MapCtor() };
const pointerLockState = { __proto__: null, element: null, nextRequestId: 1, pending: new SetCtor() };
const fullscreenRequestNative = native.fullscreenRequest;
const fullscreenExitNative = native.fullscreenExit;
const fullscreenSettleNative = native.fullscreenSettle;
const pointerLockRequestNative = native.pointerLockRequest;
const pointerLockExitNative = native.pointerLockExit;
const pointerLockSettleNative = native.pointerLockSettle;
const fullscreenAvailable = native.fullscreenAvailable;
const maxRequestId = 9007199254740991;
const hostRequestThen = uncurry(PromiseCtor.prototype.then);
function takeRequestId(state, isPending, exhausted) {
  const start = state.nextRequestId;
  let id = start;
  do {
    const candidate = id;
    id = id >= maxRequestId ? 1 : id + 1;
    if (!isPending(candidate)) {
      state.nextRequestId = id;
      return candidate;
    }
  } while (id !== start);
  throw domException('InvalidStateError', exhausted);
}
function callNative(fn, ...args) {
  if (typeof fn !== 'function') throw domException('NotSupportedError', 'The native host does not take this request.');
  return ReflectApply(fn, native, args);
}
// Connected to the realm's main document through parents and shadow hosts.
function rendersElement(state) {
  return state.document === mainDocument && isConnectedState(state) && rootState(state) === mainDocument;
}
// The input layer's transient activation (a recent click, tap or key press).
function hasTransientActivation() {
  return hasTransientUserActivation();
}
// The document's fullscreen and pointer-lock events are trusted; the fullscreen ones bubble and
// are composed, the pointer-lock ones neither.
const EventForHostRequests = events.Event;
function fireDocumentEvent(type) {
  const fullscreen = type === 'fullscreenchange' || type === 'fullscreenerror';
  dispatchTrustedAt(mainDocument.node, new EventForHostRequests(type, { bubbles: fullscreen, composed: fullscreen }));
}
function requestElementFullscreen(state) {
  if (state.document !== mainDocument) {
    return PromiseCtor.reject(new TypeErrorCtor('The document is not fully active.'));
  }
  const id = takeRequestId(fullscreenState, (candidate) => MapHas(fullscreenState.pending, candidate),
    'Fullscreen request identifiers are exhausted.');
  MapSet(fullscreenState.pending, id, 'acquire');
  try {
    const activation = hasTransientActivation();
    const promise = callNative(fullscreenRequestNative, state.node, id, activation);
    if (activation && isConnectedState(state) && fullscreenAvailable !== false) consumeTransientUserActivation();
    return promise;
  } catch (error) {
    MapDelete(fullscreenState.pending, id);
    throw error;
  }
}
function exitElementFullscreen() {
  if (fullscreenState.element === null) return PromiseCtor.resolve(undefined);
  const id = takeRequestId(fullscreenState, (candidate) => MapHas(fullscreenState.pending, candidate),
    'Fullscreen request identifiers are exhausted.');
  MapSet(fullscreenState.pending, id, 'exit');
  try {
    return callNative(fullscreenExitNative, fullscreenState.element.node, id);
  } catch (error) {
    MapDelete(fullscreenState.pending, id);
    throw error;
  }
}
function decisionError(kind, decision) {
  if (kind === 'fullscreen') {
    if (decision === 'permission-denied') return domException('NotAllowedError', 'The game manifest does not grant display.fullscreen.');
    if (decision === 'activation-denied') return domException('NotAllowedError', 'Fullscreen requires transient user activation.');
    if (decision === 'wrong-document') return domException('WrongDocumentError', 'The element document is not the active document.');
    return domException('NotSupportedError', 'Fullscreen is not supported by the native host.');
  }
  if (decision === 'activation-denied') return domException('NotAllowedError', 'Pointer lock requires user activation.');
  if (decision === 'wrong-document') return domException('WrongDocumentError', 'The element document is not the active document.');
  return domException('NotSupportedError', 'Pointer lock is not supported by the native host.');
}
function applyFullscreenDecision(requestId, element, decision) {
  const kind = MapGet(fullscreenState.pending, requestId);
  if (kind === undefined) return;
  MapDelete(fullscreenState.pending, requestId);
  const state = stateOf(element) ?? null;
  let answer = StringCtor(decision);
  if (answer === 'granted' && kind === 'acquire' && (state === null || !rendersElement(state))) {
    answer = 'wrong-document';
    if (state !== null) {
      const exitId = takeRequestId(fullscreenState, (candidate) => MapHas(fullscreenState.pending, candidate),
        'Fullscreen request identifiers are exhausted.');
      MapSet(fullscreenState.pending, exitId, 'exit');
      try { callNative(fullscreenExitNative, state.node, exitId); } catch { MapDelete(fullscreenState.pending, exitId); }
    }
  }
  if (answer === 'granted') {
    const previous = fullscreenState.element;
    if (kind === 'acquire') fullscreenState.element = state;
    else if (state === fullscreenState.element) fullscreenState.element = null;
    if (previous !== fullscreenState.element) fireDocumentEvent('fullscreenchange');
    callNative(fullscreenSettleNative, requestId, null);
    return;
  }
  const error = decisionError('fullscreen', answer);
  fireDocumentEvent('fullscreenerror');
  callNative(fullscreenSettleNative, requestId, error);
}
function applyFullscreenRelease() {
  if (fullscreenState.element === null) return;
  fullscreenState.element = null;
  fireDocumentEvent('fullscreenchange');
}
function requestPointerLock(state) {
  if (state.document !== mainDocument) {
    return PromiseCtor.reject(domException('WrongDocumentError', 'The document is not fully active.'));
  }
  const id = takeRequestId(pointerLockState, (candidate) => SetHas(pointerLockState.pending, candidate),
    'Pointer-lock request identifiers are exhausted.');
  SetAdd(pointerLockState.pending, id);
  try {
    return callNative(pointerLockRequestNative, state.node, id, hasTransientActivation());
  } catch (error) {
    SetDelete(pointerLockState.pending, id);
    throw error;
  }
}
function applyPointerLockDecision(requestId, element, decision) {
  if (!SetHas(pointerLockState.pending, requestId)) return;
  SetDelete(pointerLockState.pending, requestId);
  const state = stateOf(element) ?? null;
  let answer = StringCtor(decision);
  if (answer === 'granted' && (state === null || !rendersElement(state))) {
    if (state !== null) { try { callNative(pointerLockExitNative, state.node); } catch { /* the host already dropped it */ } }
    answer = 'wrong-document';
  }
  if (answer === 'granted') {
    const previous = pointerLockState.element;
    pointerLockState.element = state;
    if (previous !== state) fireDocumentEvent('pointerlockchange');
    callNative(pointerLockSettleNative, requestId, null);
    return;
  }
  fireDocumentEvent('pointerlockerror');
  callNative(pointerLockSettleNative, requestId, decisionError('pointer-lock', answer));
}
// Asks the host to exit fullscreen for an element that can no longer hold it; a refused or
// impossible request changes nothing here.
function retireFullscreenElement(state) {
  const id = takeRequestId(fullscreenState, (candidate) => MapHas(fullscreenState.pending, candidate),
    'Fullscreen request identifiers are exhausted.');
  MapSet(fullscreenState.pending, id, 'exit');
  try {
    const answer = callNative(fullscreenExitNative, state.node, id);
    if (answer instanceof PromiseCtor) hostRequestThen(answer, undefined, () => {});
  } catch {
    MapDelete(fullscreenState.pending, id);
  }
}
// A subtree left its document: the pointer lock and fullscreen held inside it end at once, and the
// document hears of it in a microtask.
function releaseHostRequestsInSubtree(root) {
  const lock = pointerLockState.element;
  if (lock !== null && isShadowIncludingInclusiveAncestor(root, lock)) {
    pointerLockState.element = null;
    try { callNative(pointerLockExitNative, lock.node); } catch { /* the host already dropped it */ }
    queueMicrotaskInternal(() => fireDocumentEvent('pointerlockchange'));
  }
  const fullscreen = fullscreenState.element;
  if (fullscreen !== null && isShadowIncludingInclusiveAncestor(root, fullscreen)) {
    fullscreenState.element = null;
    retireFullscreenElement(fullscreen);
    queueMicrotaskInternal(() => fireDocumentEvent('fullscreenchange'));
  }
}
function applyPointerLockRelease() {
  if (pointerLockState.element === null) return;
  pointerLockState.element = null;
  fireDocumentEvent('pointerlockchange');
}
{
  defineProperty(ElementInterface.prototype, 'requestFullscreen', {
    value: function requestFullscreen(options = undefined) {
      let state;
      try { state = requireNodeOfTypes(this, 'Element', isElementType); } catch (error) { return PromiseCtor.reject(error); }
      return requestElementFullscreen(state);
    },
    writable: true, enumerable: true, configurable: true,
  });
}
{
  defineProperty(ElementInterface.prototype, 'requestPointerLock', {
    value: function requestPointerLock_(options = undefined) {
      let state;
      try { state = requireNodeOfTypes(this, 'Element', isElementType); } catch (error) { return PromiseCtor.reject(error); }
      return requestPointerLock(state);
    },
    writable: true, enumerable: true, configurable: true,
  });
}
defineProperty(ElementInterface.prototype.requestPointerLock, 'name', { value: 'requestPointerLock', writable: false, enumerable: false, configurable: true });
{
  defineProperty(DocumentInterface.prototype, 'exitFullscreen', {
    value: function exitFullscreen() {
      try { requireDocument(this); } catch (error) { return PromiseCtor.reject(error); }
      return exitElementFullscreen();
    },
    writable: true, enumerable: true, configurable: true,
  });
}
{
  defineProperty(DocumentInterface.prototype, 'exitPointerLock', {
    value: function exitPointerLock() {
      requireDocument(this);
      if (pointerLockState.element !== null) callNative(pointerLockExitNative, pointerLockState.element.node);
    },
    writable: true, enumerable: true, configurable: true,
  });
}
for (const [name, read] of [['fullscreenElement', () => fullscreenState.element], ['pointerLockElement', () => pointerLockState.element]]) {
  defineProperty(DocumentInterface.prototype, name, {
    get: { [name]() {
      const documentState = requireDocument(this);
      const element = documentState === mainDocument ? read() : null;
      return element === null ? null : element.node;
    } }[name],
    set: undefined, enumerable: true, configurable: true,
  });
}
{
  defineProperty(DocumentInterface.prototype, 'fullscreenEnabled', {
    get: function fullscreenEnabled() { requireDocument(this); return fullscreenAvailable !== false; },
    set: undefined, enumerable: true, configurable: true,
  });
}

// The clipboard: one outstanding request at a time. A new request replaces the current token, so
// the answer to an older one is ignored; answers are re-validated against the control before they
// change anything. Clipboard text is well formed: an unpaired surrogate becomes U+FFFD.
const clipboardRequestNative = native.clipboardRequest;
let nextClipboardRequestId = 1;

function takeClipboardRequestId() {
  const id = nextClipboardRequestId;
  nextClipboardRequestId = id >= 9007199254740991 ? 1 : id + 1;
  return id;
}
// The control's selection clamped to its value and widened to whole graphemes.
function clipboardSelection(state, record) {
  clampTextControlSelection(state, record);
  const value = textControlValue(state, record);
  const map = textControlBoundaries.unicodeTextBoundaryMap(value);
  const safe = textControlBoundaries.graphemeSafeSelection(map, record.selectionStart, record.selectionEnd);
  return { __proto__: null, value, start: safe[0], end: safe[1] };
}
function clipboardToken(kind, state, record, timestamp, selection) {
  return {
    __proto__: null, id: takeClipboardRequestId(), kind, target: state, timestamp,
    focusGeneration: focusState.generation, valueRevision: record.valueRevision,
    selectionRevision: record.selectionRevision, lifecycleRevision: record.lifecycleRevision, value: selection.value,
    selectionStart: record.selectionStart, selectionEnd: record.selectionEnd,
    selectionDirection: record.selectionDirection, start: selection.start, end: selection.end,
  };
}
function issueClipboardRequest(token, operation, text) {
  treeState.currentClipboardToken = token;
  try {
    clipboardRequestNative(token.id, operation, text);
  } catch (error) {
    if (treeState.currentClipboardToken === token) treeState.currentClipboardToken = null;
    throw error;
  }
}
// The focused, connected, enabled text control a clipboard default acts on, or undefined.
function clipboardControl(state) {
  if (state === undefined || !isTextEditable(state) || focusState.activeElement !== state || !nodeIsConnected(state) ||
      focusIsDisabledControl(state)) {
    return undefined;
  }
  return textControlState(state);
}
function textControlReadOnly(state) {
  return getAttributeValue(state, 'readonly') !== null;
}
// The editing defaults of copy, cut and paste. They act on editable text controls only, and the
// masked value of a password field never leaves through the clipboard.
function startClipboardDefault(target, operation, timestamp) {
  const state = stateOf(target);
  const record = clipboardControl(state);
  if (record === undefined || typeof clipboardRequestNative !== 'function') return false;
  const selection = clipboardSelection(state, record);
  if (operation === 'paste') {
    if (textControlReadOnly(state)) return false;
    issueClipboardRequest(clipboardToken('paste', state, record, timestamp, selection), 'read', '');
    return true;
  }
  if (operation !== 'copy' && operation !== 'cut') return false;
  if (textControlIsMasked(state) || selection.start === selection.end) return false;
  if (operation === 'copy') {
    issueClipboardRequest(clipboardToken('copy', state, record, timestamp, selection), 'write',
      webIdlUsvString(StringSlice(selection.value, selection.start, selection.end)));
    return true;
  }
  if (textControlReadOnly(state)) return false;
  const generation = focusState.generation;
  const accepted = fireTextControlInputEvent(state, 'beforeinput', 'deleteByCut', null);
  // A listener may have moved focus, changed the control or emptied the selection: then the cut
  // was taken and writes nothing.
  if (!accepted || focusState.activeElement !== state || focusState.generation !== generation ||
      !nodeIsConnected(state) || textControlState(state) !== record || !textControlAcceptsEdits(state) ||
      compositionBlocksOrdinaryInput()) {
    return true;
  }
  const current = clipboardSelection(state, record);
  if (current.start === current.end) return true;
  issueClipboardRequest(clipboardToken('cut', state, record, timestamp, current), 'write',
    webIdlUsvString(StringSlice(current.value, current.start, current.end)));
  return true;
}
// Whether the control is still as the request found it.
function clipboardTokenCurrent(token, record) {
  const state = token.target;
  return record !== undefined && focusState.activeElement === state && focusState.generation === token.focusGeneration &&
    nodeIsConnected(state) && textControlValue(state, record) === token.value &&
    record.valueRevision === token.valueRevision && record.selectionRevision === token.selectionRevision &&
    record.lifecycleRevision === token.lifecycleRevision && record.selectionStart === token.selectionStart &&
    record.selectionEnd === token.selectionEnd && record.selectionDirection === token.selectionDirection &&
    !focusIsDisabledControl(state) && !textControlReadOnly(state) && !compositionBlocksOrdinaryInput();
}
function applyClipboardResult(requestId, status, text) {
  const token = treeState.currentClipboardToken;
  if (token === null || token.id !== requestId) return;
  treeState.currentClipboardToken = null;
  if (status !== 'success' || token.kind === 'copy') return;
  const state = token.target;
  const record = isTextEditable(state) ? textControlState(state) : undefined;
  if (!clipboardTokenCurrent(token, record)) return;
  if (token.kind === 'cut') {
    const current = clipboardSelection(state, record);
    if (current.start === token.start && current.end === token.end && current.start !== current.end) {
      storeTextControlEdit(state, record, 'deleteByCut', null, '', current.start, current.end, true);
    }
    return;
  }
  pasteIntoTextControl(state, record, StringCtor(text));
}
// Pasted text with its line breaks as line feeds: beforeinput, then the selection replaced.
function pasteIntoTextControl(state, record, text) {
  const normalized = clipboardLineFeeds(text);
  const generation = focusState.generation;
  if (!fireTextControlInputEvent(state, 'beforeinput', 'insertFromPaste', normalized)) return false;
  if (focusState.activeElement !== state || focusState.generation !== generation || !nodeIsConnected(state) ||
      textControlState(state) !== record || !textControlAcceptsEdits(state) || compositionBlocksOrdinaryInput()) {
    return false;
  }
  const selection = clipboardSelection(state, record);
  return storeTextControlEdit(state, record, 'insertFromPaste', normalized,
    normalizeTextControlValue(record, normalized), selection.start, selection.end, true);
}
function applyPasteText(target, text, timestamp) {
  const state = stateOf(target);
  const record = clipboardControl(state);
  if (record === undefined || textControlReadOnly(state)) return false;
  return pasteIntoTextControl(state, record, StringCtor(text));
}
function clipboardLineFeeds(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const unit = text[i];
    if (unit === '\r') {
      out += '\n';
      if (text[i + 1] === '\n') i++;
    } else {
      out += unit;
    }
  }
  return out;
}

// The counts of the host's resource report: event listeners, pending pointer-lock requests, whether
// the pointer is locked, resize observers and media query lists.
function hostResourceSnapshot() {
  const listeners = typeof events.activeListenerCount === 'function' ? FunctionCall(events.activeListenerCount, events) : 0;
  return [NumberCtor(listeners) || 0, SetSize(pointerLockState.pending), pointerLockState.element === null ? 0 : 1,
    SetSize(resizeObservers), SetSize(mediaQueries)];
}

export { applyFullscreenDecision, applyFullscreenRelease, applyPointerLockDecision, releaseHostRequestsInSubtree,
  applyPointerLockRelease, startClipboardDefault, applyClipboardResult, applyPasteText, hostResourceSnapshot };
