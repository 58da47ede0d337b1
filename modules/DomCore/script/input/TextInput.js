// Committed characters, editing commands and input-method records. Records are checked first; a
// committed character edits the focused text control, and checked records for any other target
// change nothing.
import './Keyboard.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { treeState } from '../tree/TreeState.js';
import { ArrayCtor, MathMax, MathMin, MathTrunc, NumberIsFinite, SetCtor, SetHas, StringFromCharCode, StringSlice,
  TypeErrorCtor } from '../frame/intrinsics.js';
import { textControlsEnabled } from '../frame/bootstrap.js';
import { isConnectedState, stateOf } from '../tree/node-state.js';
import { isShadowIncludingInclusiveAncestor } from '../components/event-paths.js';
import { removeLineBreaks } from '../forms/controls.js';
import { boundedUtf16Prefix, clampTextControlSelection, insertTextIntoControl, invalidateTextControlHistory,
  isTextEditable, nativeCompositionEvent, nativeInputEvent, recordTextControlHistory,
  resetTextControlNavigationState, selectAllTextControl, storeTextControlValue, textControlAcceptsEdits,
  textControlBoundaries, textControlHistorySnapshot, textControlMaxLength, textControlPaintChanged, textControlState,
  textControlValue } from '../forms/TextControls.js';
import { applyPasteText, startClipboardDefault } from '../window/host-requests.js';
import { nodeIsConnected } from '../paint/PaintState.js';
import { dispatchTrustedEvent } from './EventPath.js';
import { compositionBlocksOrdinaryInput, dispatchNativeKeypress } from './Keyboard.js';
import { focusIsDisabledControl, focusState } from './Focus.js';
import { isRangeInput } from './RangeSliders.js';
const ArrayIsArrayInternal = ArrayCtor.isArray;
function validNativeCodeUnit(value) {
  return typeof value === 'number' && MathTrunc(value) === value && value >= 0 && value <= 0xFFFF;
}
function validNativeTimestamp(value) {
  return typeof value === 'number' && NumberIsFinite(value) && value >= 0;
}
function dispatchTextCharacter(target, codeUnits, timestamp) {
  if (!ArrayIsArrayInternal(codeUnits) || codeUnits.length < 1 || !validNativeTimestamp(timestamp)) {
    throw new TypeErrorCtor('Invalid native character record');
  }
  for (let i = 0; i < codeUnits.length; i++) {
    if (!validNativeCodeUnit(codeUnits[i])) throw new TypeErrorCtor('Invalid native character code unit');
  }
  const latch = inputState.nativeTextCancellationLatch;
  if (latch !== null && latch.target === target && latch.timestamp === timestamp) return;
  inputState.nativeTextCancellationLatch = null;
  let text = '';
  for (let i = 0; i < codeUnits.length; i++) text += StringFromCharCode(codeUnits[i]);
  if (!compositionBlocksOrdinaryInput() && !dispatchNativeKeypress(target, text, timestamp)) return;
  if (!textControlsEnabled) return;
  const state = stateOf(target);
  if (state === undefined || !isTextEditable(state)) return;
  // Control characters are editing keys, handled at keydown; they never insert.
  const first = codeUnits[0];
  if (first < 0x20 || first === 0x7f) return;
  if (state !== focusState.activeElement) return;
  insertTextIntoControl(state, text);
}
const editingCommands = new SetCtor(['copy', 'cut', 'selectAll', 'paste']);
function dispatchEditingCommand(target, command, text, timestamp) {
  if (!textControlsEnabled) return;
  if (!SetHas(editingCommands, command) || typeof text !== 'string' || (command === 'paste') === (text === '') ||
      !validNativeTimestamp(timestamp)) {
    throw new TypeErrorCtor('Invalid native editing command record');
  }
  inputState.nativeTextCancellationLatch = null;
  const state = stateOf(target);
  if (state === undefined || !isTextEditable(state) || state !== focusState.activeElement || !nodeIsConnected(state) ||
      focusIsDisabledControl(state) || compositionBlocksOrdinaryInput()) {
    return;
  }
  if (command === 'selectAll') {
    const record = textControlState(state);
    if (record !== undefined) selectAllTextControl(state, record);
  } else if (command === 'paste') {
    applyPasteText(target, text, timestamp);
  } else {
    startClipboardDefault(target, command, timestamp);
  }
}
const compositionPhases = new SetCtor(['started', 'updated', 'committed', 'ended']);
function idleComposition() {
  return { __proto__: null, kind: 'idle' };
}
function compositionTextOf(codeUnits) {
  let text = '';
  for (let i = 0; i < codeUnits.length; i++) text += StringFromCharCode(codeUnits[i]);
  return text;
}
// Composition events are cancelable here, as Chromium dispatches them.
function dispatchCompositionEvent(state, type, data, timestamp) {
  return dispatchTrustedEvent(state.node, nativeCompositionEvent(type, data, timestamp, true));
}
// beforeinput and input of a composition: never cancelable, always composing.
function dispatchComposingInput(state, type, data, timestamp) {
  dispatchTrustedEvent(state.node, nativeInputEvent(type, 'insertCompositionText', data, timestamp, false, true));
}
// The insertion a range slider announces once when it was a text control mid-composition.
function dispatchFlippedRangeInsertion(state, data, cancelable, composing, timestamp) {
  const inputType = cancelable ? 'insertText' : 'insertCompositionText';
  dispatchTrustedEvent(state.node, nativeInputEvent('beforeinput', inputType, data, timestamp, cancelable, composing));
}
function compositionTargetWritable(state) {
  return state === focusState.activeElement && isConnectedState(state) && textControlAcceptsEdits(state) &&
    textControlState(state) !== undefined;
}
function compositionRangeLive(session, record, value) {
  const range = session.range;
  return range !== null && range.valueRevision === record.valueRevision && range.start >= 0 &&
    range.start <= range.end && range.end <= value.length;
}

function dispatchTextComposition(target, phase, codeUnits, cursorOffset, timestamp) {
  // 1. Checks.
  if (!textControlsEnabled) return;
  if (!SetHas(compositionPhases, phase)) throw new TypeErrorCtor('Invalid native composition phase');
  if (!ArrayIsArrayInternal(codeUnits) || typeof cursorOffset !== 'number' || MathTrunc(cursorOffset) !== cursorOffset ||
      cursorOffset < -1 || cursorOffset > codeUnits.length || !validNativeTimestamp(timestamp)) {
    throw new TypeErrorCtor('Invalid native composition record');
  }
  for (let i = 0; i < codeUnits.length; i++) {
    if (!validNativeCodeUnit(codeUnits[i])) throw new TypeErrorCtor('Invalid native composition code unit');
  }
  inputState.nativeTextCancellationLatch = null;
  const text = compositionTextOf(codeUnits);
  const state = stateOf(target);
  const session = inputState.nativeCompositionState;
  const kind = session.kind;
  // 2. A control that became a range slider mid-composition announces the commit once.
  if (phase === 'committed' && kind === 'post-blur-discard' && session.rangeFlip === true && session.target === state &&
      !session.committed) {
    session.committed = true;
    dispatchFlippedRangeInsertion(state, text, true, false, timestamp);
    return;
  }
  // 3. The end of a composition.
  if (phase === 'ended') {
    if (kind === 'suppressed' || kind === 'post-blur-discard') {
      inputState.nativeCompositionState = idleComposition();
    } else if (kind === 'active') {
      finalizeAcceptedComposition(session, timestamp, false);
      if (inputState.nativeCompositionState.kind === 'post-blur-discard') inputState.nativeCompositionState = idleComposition();
    }
    return;
  }
  // 4. Records a composition in these states cannot take.
  if (kind === 'suppressed' || kind === 'post-blur-discard' || kind === 'opening') return;
  if (phase === 'started' && kind === 'active') return;
  if (kind === 'idle' && (state === undefined || !isTextEditable(state))) return;
  // 5. The input method's first record of any phase opens the composition.
  const active = kind === 'active' ? session : beginNativeComposition(state, timestamp);
  if (active === null) {
    const now = inputState.nativeCompositionState;
    if (now.kind === 'post-blur-discard' && now.rangeFlip === true && now.fromOpening === true && now.target === state) {
      dispatchCompositionEvent(state, 'compositionupdate', text, timestamp);
      dispatchFlippedRangeInsertion(state, text, false, true, timestamp);
      now.fromOpening = false;
    }
    return;
  }
  // 6. An update replaces the pre-edit text; a commit replaces it with text that stays.
  if (phase === 'started') return;
  applyCompositionCandidate(active, text, cursorOffset, timestamp, phase === 'committed');
  if (inputState.nativeCompositionState === active && !active.finalizing) active.dispatchTimestamp = null;
}

function beginNativeComposition(state, timestamp) {
  if (inputState.nativeCompositionState.kind !== 'idle' || state !== focusState.activeElement) return null;
  if (!textControlAcceptsEdits(state)) {
    inputState.nativeCompositionState = { __proto__: null, kind: 'suppressed', target: state };
    return null;
  }
  treeState.currentClipboardToken = null;
  const record = textControlState(state);
  const opening = {
    __proto__: null, kind: 'opening', target: state, startEvent: null, dispatchTimestamp: timestamp,
    historyEpoch: record === undefined ? -1 : record.historyEpoch,
    historyScriptValueGeneration: record === undefined ? -1 : record.historyScriptValueGeneration,
  };
  inputState.nativeCompositionState = opening;
  const accepted = dispatchCompositionEvent(state, 'compositionstart', '', timestamp);
  if (inputState.nativeCompositionState !== opening) {
    return inputState.nativeCompositionState.kind === 'active' ? inputState.nativeCompositionState : null;
  }
  if (!accepted) {
    inputState.nativeCompositionState = { __proto__: null, kind: 'suppressed', target: state };
    return null;
  }
  return activateComposition(opening);
}
function activateComposition(opening) {
  const state = opening.target;
  const record = textControlState(state);
  const active = {
    __proto__: null, kind: 'active', target: state, range: null, acceptedCommits: '',
    dispatchTimestamp: opening.dispatchTimestamp, finalizing: false, historyEpoch: opening.historyEpoch,
    historyScriptValueGeneration: opening.historyScriptValueGeneration,
    historyBefore: record !== undefined && record.historyEpoch === opening.historyEpoch
      ? textControlHistorySnapshot(state, record) : null,
    historyRecorded: false,
  };
  inputState.nativeCompositionState = active;
  if (record !== undefined) textControlPaintChanged(state, record, true);
  return active;
}

// Writes the accepted composition text over [start, end) with the caret at `caret`; `range` is
// the pre-edit range to keep (or null). True when the value changed.
function writeCompositionText(session, state, record, value, start, end, accepted, caret) {
  const next = StringSlice(value, 0, start) + accepted + StringSlice(value, end);
  const changed = next !== value;
  if (changed) {
    storeTextControlValue(state, record, next);
    record.userEdited = true;
    record.lastEditByUser = true;
  }
  if (session.range !== null) session.range.valueRevision = record.valueRevision;
  record.selectionStart = caret;
  record.selectionEnd = caret;
  record.selectionDirection = 'none';
  record.selectionRevision++;
  resetTextControlNavigationState(record);
  textControlPaintChanged(state, record, true);
  return changed;
}

function applyCompositionCandidate(session, candidate, cursorOffset, timestamp, bounded) {
  // 1. Only the current composition of a focused, writable control.
  const state = session.target;
  if (inputState.nativeCompositionState !== session || !compositionTargetWritable(state)) return;
  session.dispatchTimestamp = timestamp;
  // AD-HOC: like Chromium, the pre-edit text is selected while its replacement is announced.
  const announced = textControlState(state);
  if (compositionRangeLive(session, announced, textControlValue(state, announced))) {
    announced.selectionStart = session.range.start;
    announced.selectionEnd = session.range.end;
    announced.selectionDirection = 'none';
    announced.selectionRevision++;
  }
  // 2. compositionupdate.
  dispatchCompositionEvent(state, 'compositionupdate', candidate, timestamp);
  if (inputState.nativeCompositionState !== session) {
    const now = inputState.nativeCompositionState;
    if (now.kind === 'post-blur-discard' && now.rangeFlip === true && isRangeInput(state)) {
      dispatchFlippedRangeInsertion(state, candidate, false, true, timestamp);
    }
    return;
  }
  // 3. beforeinput, with the target checked before and after.
  if (!compositionTargetWritable(state)) return;
  dispatchComposingInput(state, 'beforeinput', candidate, timestamp);
  if (inputState.nativeCompositionState !== session || !compositionTargetWritable(state)) return;
  const record = textControlState(state);
  // 4. The edit range: the live pre-edit, else the selection on grapheme boundaries.
  clampTextControlSelection(state, record);
  const value = textControlValue(state, record);
  let start;
  let end;
  if (compositionRangeLive(session, record, value)) {
    start = session.range.start;
    end = session.range.end;
  } else {
    const map = textControlBoundaries.unicodeTextBoundaryMap(value);
    const edit = textControlBoundaries.graphemeEditSelection(map, record.selectionStart, record.selectionEnd);
    start = edit[0];
    end = edit[1];
  }
  // 5. The text the control takes; a commit is cut to maxlength, a pre-edit never.
  const normalize = (text) => record.kind === 'input' ? removeLineBreaks(text) : text;
  let accepted = normalize(candidate);
  if (bounded && accepted !== '' && textControlMaxLength(state) >= 0) {
    accepted = boundedUtf16Prefix(accepted, MathMax(0, textControlLimitAfter(state, value, start, end)));
  }
  // 6. The caret within the accepted text.
  const offset = cursorOffset === -1 ? accepted.length
    : MathMin(normalize(StringSlice(candidate, 0, cursorOffset)).length, accepted.length);
  // 7. A commit keeps its text; an update is the new pre-edit.
  if (bounded) {
    session.range = null;
    session.acceptedCommits += accepted;
  } else {
    session.range = { __proto__: null, start, end: start + accepted.length, valueRevision: -1 };
  }
  // 8. Write the value and announce it.
  if (writeCompositionText(session, state, record, value, start, end, accepted, start + offset)) {
    dispatchComposingInput(state, 'input', accepted, timestamp);
  }
}

function closeComposition(session, state, record, remaining, postBlur, timestamp) {
  session.range = null;
  if (record !== undefined && !session.historyRecorded) {
    session.historyRecorded = true;
    const after = textControlHistorySnapshot(state, record);
    if (session.historyBefore !== null && record.historyEpoch === session.historyEpoch &&
        record.historyScriptValueGeneration === session.historyScriptValueGeneration) {
      recordTextControlHistory(record, session.historyBefore, after);
    } else if (session.historyBefore === null || after.value !== session.historyBefore.value) {
      invalidateTextControlHistory(record);
    }
  }
  inputState.nativeCompositionState = postBlur ? { __proto__: null, kind: 'post-blur-discard' } : idleComposition();
  if (record !== undefined) textControlPaintChanged(state, record, true);
  dispatchCompositionEvent(state, 'compositionend', session.acceptedCommits + remaining, timestamp);
}

function finalizeAcceptedComposition(session, timestamp, postBlur) {
  // 1. Only the current composition; a control that lost its state closes silently.
  if (inputState.nativeCompositionState !== session) return;
  const state = session.target;
  let record = textControlState(state);
  if (record === undefined) {
    inputState.nativeCompositionState = postBlur ? { __proto__: null, kind: 'post-blur-discard' } : idleComposition();
    return;
  }
  // 2. The timestamp of the record being applied, when none is given.
  if (timestamp === null || timestamp === undefined) timestamp = session.dispatchTimestamp;
  let value = textControlValue(state, record);
  const live = compositionRangeLive(session, record, value);
  let remaining = live ? StringSlice(value, session.range.start, session.range.end) : '';
  // 3. Re-entered from the finalization's own beforeinput: close with what is there.
  if (session.finalizing) {
    closeComposition(session, state, record, remaining, postBlur, timestamp);
    return;
  }
  // 4. A pre-edit longer than maxlength allows is cut as it becomes committed text.
  if (live && textControlMaxLength(state) >= 0 && state === focusState.activeElement && textControlAcceptsEdits(state) &&
      boundedUtf16Prefix(remaining, MathMax(0, textControlLimitAfter(state, value, session.range.start,
        session.range.end))) !== remaining) {
    session.finalizing = true;
    dispatchComposingInput(state, 'beforeinput', remaining, timestamp);
    if (inputState.nativeCompositionState !== session) return;
    session.finalizing = false;
    record = textControlState(state);
    if (record !== undefined && textControlAcceptsEdits(state)) {
      value = textControlValue(state, record);
      if (!compositionRangeLive(session, record, value)) {
        closeComposition(session, state, record, '', postBlur, timestamp);
        return;
      }
      const { start, end } = session.range;
      const accepted = boundedUtf16Prefix(StringSlice(value, start, end),
        MathMax(0, textControlLimitAfter(state, value, start, end)));
      remaining = accepted;
      session.range = { __proto__: null, start, end: start + accepted.length, valueRevision: -1 };
      if (writeCompositionText(session, state, record, value, start, end, accepted, start + accepted.length)) {
        dispatchComposingInput(state, 'input', accepted, timestamp);
        if (inputState.nativeCompositionState !== session) return;
      }
    }
  }
  // 5. Close.
  closeComposition(session, state, record, remaining, postBlur, timestamp);
}
function textControlLimitAfter(state, value, start, end) {
  const limit = textControlMaxLength(state);
  return limit < 0 ? value.length : limit - (value.length - (end - start));
}

// Focus leaves the composing control: the pre-edit stays as text and the composition ends.
function finalizeNativeCompositionForBlur(state, timestamp) {
  const session = inputState.nativeCompositionState;
  if (session.target !== state) return;
  if (session.kind === 'opening') {
    if (session.startEvent !== null && session.startEvent.defaultPrevented) {
      inputState.nativeCompositionState = { __proto__: null, kind: 'suppressed', target: state };
      return;
    }
    finalizeAcceptedComposition(activateComposition(session), timestamp, true);
  } else if (session.kind === 'active') {
    finalizeAcceptedComposition(session, timestamp, true);
  }
}
// The composing control left the document: no event, and its remaining records are ignored.
function releaseNativeCompositionInDetachedSubtree(root) {
  const session = inputState.nativeCompositionState;
  const kind = session.kind;
  if ((kind !== 'opening' && kind !== 'active' && kind !== 'suppressed') || session.target === undefined) return;
  if (!isShadowIncludingInclusiveAncestor(root, session.target)) return;
  const state = session.target;
  if (kind === 'suppressed' ||
      (kind === 'opening' && session.startEvent !== null && session.startEvent.defaultPrevented)) {
    inputState.nativeCompositionState = { __proto__: null, kind: 'suppressed', target: state };
    return;
  }
  const record = textControlState(state);
  if (kind === 'active' && record !== undefined && session.historyBefore !== null &&
      textControlValue(state, record) !== session.historyBefore.value) {
    invalidateTextControlHistory(record);
  }
  inputState.nativeCompositionState = { __proto__: null, kind: 'post-blur-discard' };
  if (record !== undefined) textControlPaintChanged(state, record, false);
}
// A composing text control turned into a range slider.
function compositionTargetBecameRange(state) {
  const session = inputState.nativeCompositionState;
  if ((session.kind !== 'opening' && session.kind !== 'active') || session.target !== state || !isRangeInput(state)) return;
  inputState.nativeCompositionState = {
    __proto__: null, kind: 'post-blur-discard', target: state, rangeFlip: true, fromOpening: session.kind === 'opening',
    committed: false,
  };
}

export { dispatchTextCharacter, dispatchEditingCommand, compositionRangeLive, dispatchTextComposition,
  finalizeNativeCompositionForBlur, releaseNativeCompositionInDetachedSubtree, compositionTargetBecameRange };
