// Text controls: the value, selection and editing state shared by inputs and textareas, the
// script-visible members over it, typed edits, and the native text-input session snapshot. Only
// realms whose bootstrap enables text controls install these members; the others keep the
// forms-only shapes.
import './controls.js'; // evaluated before this module
import { BooleanCtor, HTML_NAMESPACE, MapGet, MathMax, MathMin, NumberCtor, NumberIsFinite, RegExpExec, SetHas,
  StringCharCodeAt, StringCtor, StringIncludes, StringIndexOf, StringSlice, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet,
  asciiLower, defineProperty, newList, uncurry, webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, primaryShortcut, queueMicrotaskInternal, textControlsEnabled, textInputFocusChangedNative } from '../frame/bootstrap.js';
import { ELEMENT_NODE, isConnectedState, stateOf } from '../tree/node-state.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { setTextContent } from '../interfaces/node.js';
import { htmlInterfaces } from '../interfaces/html-elements.js';
import { childTextOf } from '../components/scripts.js';
import { notePlaceholderInputsChanged } from '../style/StyleSnapshot.js';
import { MathRound, RegExpTest } from '../core/Intrinsics.js';
import { UNICODE_EXTENDED_PICTOGRAPHIC_RANGES, UNICODE_GRAPHEME_BREAK_RANGES, UNICODE_INCB_RANGES,
  UNICODE_PATTERN_WHITE_SPACE_RANGES, UNICODE_WORD_RANGES } from 'generated/text/UnicodeTables.mjs';
import { createUnicodeTextBoundaries } from '../text/TextBoundaries.js';
import { htmlTagIs } from './tables.js';
import { defineReflected, removeAttributeNamed, webIdlLongValue } from './reflection.js';
import { EventForForms, dateInputTypes, defaultValueTypes, inputElementState, inputType, inputValue,
  parseDateInputValue, removeLineBreaks, setInputValue, textFieldTypes } from './controls.js';
import { implicitSubmission } from './FormSubmission.js';
import { startClipboardDefault } from '../window/host-requests.js';
import { listAppend, paintCssColor, paintSplitWhitespace } from '../paint/PaintGeometry.js';
import { notePaintControlRepaint } from '../paint/PaintState.js';
import { queueTextControlGeometry } from '../paint/TextControlPaint.js';
import { dispatchTrustedEvent, stampNative } from '../input/EventPath.js';
import { CompositionEvent, InputEvent } from '../input/UiEvents.js';
import { documentRendersState, elementVisibleInStyleTree, focusIsDisabledControl, focusState } from '../input/Focus.js';
import { releaseTextSelectionForDisabledControl } from '../input/SelectionGestures.js';
const textControlStates = new WeakMapCtor();
const textControlHistoryEntryLimit = 100;
const textControlHistoryUnitLimit = 1048576;
const textSelectionTypes = ' text search password tel url ';
const fallbackTextControlTypes = ' color date datetime-local month week time file ';
const NumberPrototypeToString = uncurry(NumberCtor.prototype.toString);
const textControlBoundaries = createUnicodeTextBoundaries({
  UNICODE_GRAPHEME_BREAK_RANGES, UNICODE_INCB_RANGES, UNICODE_EXTENDED_PICTOGRAPHIC_RANGES, UNICODE_WORD_RANGES,
  UNICODE_PATTERN_WHITE_SPACE_RANGES,
});

function isTextControlElement(state) {
  if (state === undefined || state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE) return false;
  if (state.localName === 'textarea') return true;
  return state.localName === 'input' && inputType(state) !== 'range';
}
// The control's record, made on first use; undefined for anything that is not a text control.
function textControlState(state) {
  if (!textControlsEnabled || !isTextControlElement(state)) return undefined;
  let record = WeakMapGet(textControlStates, state.node);
  if (record === undefined) {
    const kind = state.localName === 'textarea' ? 'textarea' : 'input';
    record = {
      __proto__: null, kind, value: '', valueDirty: false, selectionStart: 0, selectionEnd: 0,
      selectionDirection: 'none', focusBaseline: '', userEdited: false, lastEditByUser: false, valueRevision: 0, selectionRevision: 0,
      touchSelectionRevision: -1, touchSelectionValueRevision: -1, touchSelectionFocusGeneration: -1,
      lifecycleRevision: 0, historyUndo: newList(), historyRedo: newList(), historyUnits: 0, historyEpoch: 0,
      historyScriptValueGeneration: 0, historyKnownValue: '', historyInputType: kind === 'input' ? inputType(state) : 'text',
      historyMaxLength: parseNonNegativeIntegerAttribute(getAttributeValue(state, 'maxlength'), -1),
      horizontalPaintOffset: 0, verticalOffset: 0, ensureCaretVisible: false, preferredX: null,
      visualAffinity: 'downstream', unicodeMap: null, inputTextMeasurement: null, visualLines: null,
      placeholderVisualLines: null, inputGeometry: null,
    };
    WeakMapSet(textControlStates, state.node, record);
    record.historyKnownValue = textControlValue(state, record);
  }
  return record;
}
// The receiver's control; a range input answers with its forms state and no text-control record.
function requireTextControl(receiver) {
  const state = stateOf(receiver);
  const record = state === undefined ? undefined : textControlState(state);
  if (record === undefined) {
    if (htmlTagIs(state, 'input')) return { state, record: undefined };
    throw new TypeErrorCtor('Illegal invocation');
  }
  return { state, record };
}

function isTextEditable(state) {
  if (!isTextControlElement(state)) return false;
  if (state.localName === 'textarea') return true;
  const type = ' ' + inputType(state) + ' ';
  return StringIncludes(textFieldTypes, type) || StringIncludes(fallbackTextControlTypes, type);
}
function supportsTextSelection(state) {
  if (!isTextControlElement(state)) return false;
  return state.localName === 'textarea' || StringIncludes(textSelectionTypes, ' ' + inputType(state) + ' ');
}
function textControlIsMasked(state) {
  const type = getAttributeValue(state, 'type');
  return state.localName === 'input' && type !== null && asciiLower(type) === 'password';
}

// -- non-negative integers and the value sanitisation of input types
function parseNonNegativeIntegerAttribute(value, fallback) {
  if (value === null || value === undefined) return fallback;
  let i = 0;
  while (i < value.length && (value[i] === ' ' || value[i] === '\t' || value[i] === '\n' || value[i] === '\f' ||
         value[i] === '\r')) i++;
  if (value[i] === '+') i++;
  let digits = 0;
  let number = 0;
  while (i < value.length && value[i] >= '0' && value[i] <= '9') {
    number = number * 10 + (StringCharCodeAt(value, i) - 48);
    if (number > 2147483647) return fallback;
    i++;
    digits++;
  }
  return digits === 0 ? fallback : number;
}
function trimAsciiWhitespace(text) {
  let start = 0;
  let end = text.length;
  const space = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\f' || c === '\r';
  while (start < end && space(text[start])) start++;
  while (end > start && space(text[end - 1])) end--;
  return StringSlice(text, start, end);
}
const validFloatingPointNumber = /^-?(?:[0-9]+(?:\.[0-9]+)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?$/;
const validSimpleColor = /^#[0-9a-fA-F]{6}$/;
function sanitizeInputValue(type, text) {
  if (type === 'number') {
    return RegExpTest(validFloatingPointNumber, text) && NumberIsFinite(NumberCtor(text)) ? text : '';
  }
  if (type === 'color') {
    if (RegExpTest(validSimpleColor, text)) return asciiLower(text);
    // Any opaque CSS colour is accepted and serialised as a simple colour.
    const color = text === '' || asciiLower(trimAsciiWhitespace(text)) === 'currentcolor' ? null : paintCssColor(text);
    if (color === null || color === undefined || color[3] !== 1) return '#000000';
    let out = '#';
    for (let i = 0; i < 3; i++) {
      const channel = MathMin(255, MathMax(0, MathRound(color[i] * 255)));
      out += (channel < 16 ? '0' : '') + NumberPrototypeToString(channel, 16);
    }
    return out;
  }
  if (SetHas(dateInputTypes, type)) {
    if (parseDateInputValue(type, text) === null) return '';
    // A local date and time is kept with its date and time joined by T.
    const space = type === 'datetime-local' ? StringIndexOf(text, ' ') : -1;
    return space < 0 ? text : StringSlice(text, 0, space) + 'T' + StringSlice(text, space + 1);
  }
  if (type === 'url' || type === 'email') return trimAsciiWhitespace(removeLineBreaks(text));
  if (StringIncludes(textFieldTypes, ' ' + type + ' ')) return removeLineBreaks(text);
  return text;
}

// -- value
function textControlValue(state, record = textControlState(state)) {
  if (record === undefined) return '';
  if (record.kind === 'textarea') return record.valueDirty ? record.value : childTextOf(state);
  const type = inputType(state);
  if (StringIncludes(defaultValueTypes, ' ' + type + ' ') || type === 'checkbox' || type === 'radio') return inputValue(state);
  return sanitizeInputValue(type, inputValue(state));
}
function normalizeTextControlValue(record, text) {
  return record.kind === 'input' ? removeLineBreaks(text) : text;
}
function textControlDomString(value, legacyNullToEmptyString) {
  return legacyNullToEmptyString && value === null ? '' : webIdlDomString(value);
}
function resetTextControlNavigationState(record) {
  record.preferredX = null;
  record.visualAffinity = 'downstream';
}
function invalidateTextControlHistory(record) {
  record.historyUndo = newList();
  record.historyRedo = newList();
  record.historyUnits = 0;
  record.historyEpoch++;
}
function textControlHistorySnapshot(state, record) {
  clampTextControlSelection(state, record);
  return { __proto__: null, value: textControlValue(state, record), selectionStart: record.selectionStart,
    selectionEnd: record.selectionEnd, selectionDirection: record.selectionDirection };
}
function historyEntryUnits(entry) {
  return entry.before.value.length + entry.after.value.length;
}
function recordTextControlHistory(record, before, after) {
  if (before.value === after.value) return;
  for (let i = 0; i < record.historyRedo.length; i++) record.historyUnits -= historyEntryUnits(record.historyRedo[i]);
  record.historyRedo = newList();
  const entry = { __proto__: null, before, after };
  const units = historyEntryUnits(entry);
  if (units > textControlHistoryUnitLimit) {
    invalidateTextControlHistory(record);
    return;
  }
  listAppend(record.historyUndo, entry);
  record.historyUnits += units;
  while (record.historyUndo.length > 0 &&
         (record.historyUndo.length + record.historyRedo.length > textControlHistoryEntryLimit ||
          record.historyUnits > textControlHistoryUnitLimit)) {
    const dropped = record.historyUndo[0];
    const rest = newList();
    for (let i = 1; i < record.historyUndo.length; i++) rest[rest.length] = record.historyUndo[i];
    record.historyUndo = rest;
    record.historyUnits -= historyEntryUnits(dropped);
  }
}
// Tells paint that the control changed; `reveal` scrolls the caret into view at the next paint. Its
// text, caret, selection or focus changed and nothing of its box: the control alone is painted
// again over the kept lists (a focus style's ring comes with the style patch).
function textControlPaintChanged(state, record, reveal) {
  if (reveal) record.ensureCaretVisible = true;
  notePlaceholderInputsChanged(state);
  queueTextControlGeometry(state);
  notePaintControlRepaint(state);
}
// Stores a new value the way script assignment and user edits both do.
function storeTextControlValue(state, record, next) {
  const previous = textControlValue(state, record);
  if (record.kind === 'input') setInputValue(state, next);
  record.value = next;
  record.valueDirty = true;
  record.lastEditByUser = false;
  record.valueRevision++;
  record.historyKnownValue = next;
  return previous;
}
function setTextControlValueFromScript(state, record, text) {
  if (record.kind === 'input') {
    const type = inputType(state);
    if (StringIncludes(defaultValueTypes, ' ' + type + ' ') || type === 'checkbox' || type === 'radio') {
      setInputValue(state, text);
      return;
    }
    text = sanitizeInputValue(type, normalizeTextControlValue(record, text));
  }
  record.historyScriptValueGeneration++;
  const previous = textControlValue(state, record);
  if (previous !== text) invalidateTextControlHistory(record);
  storeTextControlValue(state, record, text);
  resetTextControlNavigationState(record);
  if (previous !== text) {
    record.selectionStart = text.length;
    record.selectionEnd = text.length;
    record.selectionDirection = 'none';
    record.selectionRevision++;
  }
  textControlPaintChanged(state, record, true);
}

// -- selection
function clampTextControlSelection(state, record) {
  const length = textControlValue(state, record).length;
  if (record.selectionEnd > length) record.selectionEnd = length;
  if (record.selectionStart > record.selectionEnd) record.selectionStart = record.selectionEnd;
}
function setTextControlSelection(state, record, start, end, direction, reveal = true) {
  const length = textControlValue(state, record).length;
  end = MathMin(end, length);
  start = MathMin(start, end);
  record.selectionStart = start;
  record.selectionEnd = end;
  record.selectionDirection = direction;
  record.selectionRevision++;
  resetTextControlNavigationState(record);
  textControlPaintChanged(state, record, reveal);
}
function selectionDirectionValue(value) {
  const text = webIdlDomString(value);
  return text === 'forward' || text === 'backward' ? text : 'none';
}
function requireSelectable(state) {
  if (!supportsTextSelection(state)) throw domException('InvalidStateError', 'The input type does not support selection.');
}
function selectAllTextControl(state, record) {
  setTextControlSelection(state, record, 0, textControlValue(state, record).length, 'none');
}
// setRangeText: replaces a range of the value and adjusts the selection as the select mode says.
function replaceTextControlRange(state, record, replacement, start, end, selectMode) {
  const value = textControlValue(state, record);
  const length = value.length;
  clampTextControlSelection(state, record);
  if (start > end) throw domException('IndexSizeError', 'The start offset is after the end offset.');
  start = MathMin(start, length);
  end = MathMin(end, length);
  let selectionStart = record.selectionStart;
  let selectionEnd = record.selectionEnd;
  const next = StringSlice(value, 0, start) + replacement + StringSlice(value, end);
  const newEnd = start + replacement.length;
  if (selectMode === 'select') {
    selectionStart = start;
    selectionEnd = newEnd;
  } else if (selectMode === 'start') {
    selectionStart = start;
    selectionEnd = start;
  } else if (selectMode === 'end') {
    selectionStart = newEnd;
    selectionEnd = newEnd;
  } else {
    const delta = replacement.length - (end - start);
    if (selectionStart > end) selectionStart += delta;
    else if (selectionStart > start) selectionStart = start;
    if (selectionEnd > end) selectionEnd += delta;
    else if (selectionEnd > start) selectionEnd = newEnd;
  }
  const stored = record.kind === 'input' ? normalizeTextControlValue(record, next) : next;
  if (stored !== value) invalidateTextControlHistory(record);
  storeTextControlValue(state, record, stored);
  setTextControlSelection(state, record, selectionStart, selectionEnd, 'none');
}

// -- attribute and child-text changes
function textControlAttribute(state, name) {
  return getAttributeValue(state, name);
}
function textControlAttributeChanged(state, name, value, present, notifyPaint = true) {
  const record = WeakMapGet(textControlStates, state.node);
  if (record === undefined) return;
  if (name === 'value' && record.kind === 'input' && !record.valueDirty) {
    const next = textControlValue(state, record);
    if (next !== record.historyKnownValue) {
      record.valueRevision++;
      invalidateTextControlHistory(record);
      record.historyKnownValue = next;
    }
  }
  if (name === 'type' && record.kind === 'input') {
    const type = inputType(state);
    if (type !== record.historyInputType) {
      record.historyInputType = type;
      // The element's value was sanitised for the new type as the attribute changed.
      if (record.valueDirty) record.value = textControlValue(state, record);
      invalidateTextControlHistory(record);
    }
  }
  if (name === 'maxlength') {
    const limit = parseNonNegativeIntegerAttribute(present ? value : null, -1);
    if (limit !== record.historyMaxLength) {
      record.historyMaxLength = limit;
      invalidateTextControlHistory(record);
    }
  }
  if (name === 'disabled' || name === 'readonly' || name === 'type') record.lifecycleRevision++;
  if (name === 'disabled' && focusIsDisabledControl(state)) releaseTextSelectionForDisabledControl(state);
  if ((name === 'disabled' || name === 'readonly' || name === 'type' || name === 'enterkeyhint') &&
      focusState.activeElement === state) syncNativeTextInputFocus();
  if (notifyPaint && (name === 'value' || name === 'placeholder' || name === 'disabled' || name === 'readonly' ||
      name === 'type')) textControlPaintChanged(state, record, false);
}
function textControlContentChanged(node) {
  for (let state = node; state !== null && state !== undefined; state = state.parent) {
    if (!htmlTagIs(state, 'textarea')) continue;
    const record = WeakMapGet(textControlStates, state.node);
    if (record === undefined || record.valueDirty) return;
    const next = childTextOf(state);
    if (next !== record.historyKnownValue) {
      record.valueRevision++;
      record.historyKnownValue = next;
      invalidateTextControlHistory(record);
      if (focusState.activeElement === state) syncNativeTextInputFocus();
      textControlPaintChanged(state, record, false);
    }
    return;
  }
}

// Form reset: the value is clean again and follows the attribute or the children.
function resetTextControl(state) {
  const record = WeakMapGet(textControlStates, state.node);
  if (record === undefined) return;
  record.valueDirty = false;
  record.value = '';
  if (record.kind === 'input') inputElementState(state).dirtyValue = false;
  const next = textControlValue(state, record);
  record.valueRevision++;
  record.historyKnownValue = next;
  invalidateTextControlHistory(record);
  record.selectionStart = next.length;
  record.selectionEnd = next.length;
  record.selectionDirection = 'none';
  record.selectionRevision++;
  textControlPaintChanged(state, record, true);
}

// Cloning copies the value and its dirty flag; the selection starts over.
function cloneTextControlState(source, copy) {
  const record = WeakMapGet(textControlStates, source.node);
  if (record === undefined || !record.valueDirty) return;
  const target = textControlState(copy);
  if (target === undefined) return;
  if (target.kind === 'input') setInputValue(copy, record.value);
  target.value = record.value;
  target.valueDirty = true;
  target.historyKnownValue = record.value;
}

// -- typed edits
// The first `room` code units of `text`, never keeping half of a surrogate pair.
function boundedUtf16Prefix(text, room) {
  if (text.length <= room) return text;
  let cut = room;
  const unit = cut > 0 ? StringCharCodeAt(text, cut - 1) : 0;
  if (unit >= 0xd800 && unit <= 0xdbff) cut--;
  return StringSlice(text, 0, cut);
}
function textControlMaxLength(state) {
  return parseNonNegativeIntegerAttribute(getAttributeValue(state, 'maxlength'), -1);
}
// Not an editable text control, or a disabled form control.
function textControlDisabled(state) {
  return !isTextEditable(state) || focusIsDisabledControl(state);
}
function textControlAcceptsEdits(state) {
  return !textControlDisabled(state) && getAttributeValue(state, 'readonly') === null;
}
// The input and composition events of native text input: trusted, bubbling and composed, with the
// window as view and the record's timestamp when it has one.
function nativeInputEvent(type, inputType, data, timestamp, cancelable, isComposing = false) {
  const event = new InputEvent(type, { bubbles: true, cancelable, composed: true, view: globalThis, inputType, data, isComposing });
  return stampNative(event, timestamp);
}
function nativeCompositionEvent(type, data, timestamp, cancelable = false) {
  return stampNative(new CompositionEvent(type, { bubbles: true, cancelable, composed: true, view: globalThis, data }), timestamp);
}
function fireTextControlInputEvent(state, type, inputType, data) {
  return dispatchTrustedEvent(state.node, nativeInputEvent(type, inputType, data, null, type === 'beforeinput'));
}
// One user edit: beforeinput (cancelable), the change itself, then input. `replacement` replaces
// [start, end); text fields drop line breaks and the maxlength limit cuts inserted text.
function applyTextControlEdit(state, record, inputType, data, replacement, start, end) {
  if (!fireTextControlInputEvent(state, 'beforeinput', inputType, data)) return false;
  if (!isConnectedState(state) || !textControlAcceptsEdits(state)) return false;
  return storeTextControlEdit(state, record, inputType, data, replacement, start, end, false);
}
// The change of an edit whose beforeinput was accepted, and its input event. A clipboard edit
// leaves a value it would not change alone, and its input event carries the text it inserted.
function storeTextControlEdit(state, record, inputType, data, replacement, start, end, clipboardEdit) {
  const value = textControlValue(state, record);
  start = MathMin(start, value.length);
  end = MathMin(MathMax(end, start), value.length);
  if (record.kind === 'input') replacement = removeLineBreaks(replacement);
  const limit = textControlMaxLength(state);
  if (limit >= 0 && replacement !== '') {
    replacement = boundedUtf16Prefix(replacement, MathMax(0, limit - (value.length - (end - start))));
    if (replacement === '' && start === end) return false;
  }
  const before = textControlHistorySnapshot(state, record);
  const next = StringSlice(value, 0, start) + replacement + StringSlice(value, end);
  if (clipboardEdit && next === value) return false;
  if (clipboardEdit && data !== null) data = replacement;
  storeTextControlValue(state, record, next);
  record.userEdited = true;
  record.lastEditByUser = true;
  const caret = start + replacement.length;
  record.selectionStart = caret;
  record.selectionEnd = caret;
  record.selectionDirection = 'none';
  record.selectionRevision++;
  resetTextControlNavigationState(record);
  recordTextControlHistory(record, before, textControlHistorySnapshot(state, record));
  textControlPaintChanged(state, record, true);
  fireTextControlInputEvent(state, 'input', inputType, data);
  return true;
}
function insertTextIntoControl(state, text) {
  const record = textControlState(state);
  if (record === undefined || !isTextEditable(state) || focusIsDisabledControl(state)) return false;
  // A read-only control still announces the insertion, as Chromium does, and then ignores it.
  if (getAttributeValue(state, 'readonly') !== null) {
    fireTextControlInputEvent(state, 'beforeinput', 'insertText', text);
    return false;
  }
  clampTextControlSelection(state, record);
  return applyTextControlEdit(state, record, 'insertText', text, text, record.selectionStart, record.selectionEnd);
}
function editingShortcutLetter(key, code) {
  const asciiLetter = (text) => text.length === 1 && RegExpExec(/^[A-Za-z]$/, text) !== null;
  if (asciiLetter(key)) return asciiLower(key);
  if (code.length === 4 && StringSlice(code, 0, 3) === 'Key' && asciiLetter(StringSlice(code, 3))) {
    return asciiLower(StringSlice(code, 3));
  }
  return '';
}
function graphemeStepBack(value, at) {
  const map = textControlBoundaries.unicodeTextBoundaryMap(value);
  return textControlBoundaries.previousGraphemeBoundary(map, at);
}
function graphemeStepForward(value, at) {
  const map = textControlBoundaries.unicodeTextBoundaryMap(value);
  return textControlBoundaries.nextGraphemeBoundary(map, at);
}
// The default action of a keydown on a focused text control; true when the key was an edit or a
// caret movement.
function textControlKeydownDefault(state, key, ctrlKey, shiftKey, altKey, metaKey, code = '') {
  const record = textControlState(state);
  if (record === undefined || !isTextEditable(state)) return false;
  // Copy, cut and paste follow the letter the key prints, else the physical key's.
  if (!altKey && (primaryShortcut === 'meta' ? metaKey && !ctrlKey : ctrlKey && !metaKey)) {
    const letter = editingShortcutLetter(key, code);
    const operation = letter === 'c' ? 'copy' : letter === 'x' ? 'cut' : letter === 'v' ? 'paste' : '';
    if (operation !== '' && startClipboardDefault(state.node, operation, null)) return true;
  }
  clampTextControlSelection(state, record);
  const value = textControlValue(state, record);
  const start = record.selectionStart;
  const end = record.selectionEnd;
  const plain = !ctrlKey && !altKey && !metaKey;
  const shortcut = primaryShortcut === 'meta' ? metaKey && !ctrlKey : ctrlKey && !metaKey;
  if (key === 'Backspace' || key === 'Delete') {
    if (!textControlAcceptsEdits(state)) return true;
    let from = start;
    let to = end;
    if (from === to) {
      if (key === 'Backspace') from = graphemeStepBack(value, from);
      else to = graphemeStepForward(value, to);
    }
    if (from === to) return true;
    applyTextControlEdit(state, record, key === 'Backspace' ? 'deleteContentBackward' : 'deleteContentForward', null,
      '', from, to);
    return true;
  }
  if (key === 'Enter' && plain && record.kind === 'textarea') {
    if (textControlAcceptsEdits(state)) applyTextControlEdit(state, record, 'insertLineBreak', null, '\n', start, end);
    return true;
  }
  if (key === 'Enter' && plain) {
    // An input offers the line break to beforeinput listeners, keeps its value, commits it and
    // submits its form implicitly.
    if (textControlAcceptsEdits(state)) fireTextControlInputEvent(state, 'beforeinput', 'insertLineBreak', null);
    if (textControlState(state) === record) commitTextControlChange(state, record);
    if (isConnectedState(state)) implicitSubmission(state);
    return true;
  }
  if ((key === 'ArrowLeft' || key === 'ArrowRight' || key === 'Home' || key === 'End') && plain) {
    // The anchor is the end the caret does not move from.
    const backward = record.selectionDirection === 'backward';
    const focus = backward ? start : end;
    const anchor = backward ? end : start;
    let next;
    if (!shiftKey && start !== end && (key === 'ArrowLeft' || key === 'ArrowRight')) {
      next = key === 'ArrowLeft' ? start : end;
      setTextControlSelection(state, record, next, next, 'none');
      return true;
    }
    if (key === 'ArrowLeft') next = graphemeStepBack(value, focus);
    else if (key === 'ArrowRight') next = graphemeStepForward(value, focus);
    else next = key === 'Home' ? 0 : value.length;
    if (!shiftKey) setTextControlSelection(state, record, next, next, 'none');
    else if (next < anchor) setTextControlSelection(state, record, next, anchor, 'backward');
    else setTextControlSelection(state, record, anchor, next, next === anchor ? 'none' : 'forward');
    return true;
  }
  if (shortcut && !altKey && (key === 'a' || key === 'A')) {
    selectAllTextControl(state, record);
    return true;
  }
  return false;
}

// A user edit since the baseline fires change once (Enter in an input, or blur); the committed
// value becomes the new baseline.
function commitTextControlChange(state, record) {
  if (!record.userEdited) return;
  record.userEdited = false;
  const value = textControlValue(state, record);
  if (value === record.focusBaseline) return;
  record.focusBaseline = value;
  dispatchTrustedEvent(state.node, new EventForForms('change', { bubbles: true }));
}

// Focus moves: the baseline for change events, the change event itself when the user edited, and
// the native session.
function textControlFocusChanged(state, focused) {
  const record = textControlState(state);
  if (record !== undefined) {
    if (focused) {
      record.focusBaseline = textControlValue(state, record);
      record.userEdited = false;
    } else {
      commitTextControlChange(state, record);
    }
    textControlPaintChanged(state, record, focused);
  }
  syncNativeTextInputFocus();
}

// The window gained or lost focus: the focused control's caret shows or hides, painted alone.
function textControlWindowFocusChanged(state) {
  if (state !== null && textControlState(state) !== undefined) notePaintControlRepaint(state);
}

// -- the native text-input session
const nativeTextInputSession = {
  __proto__: null, published: null, syncQueued: false, republishRequested: false,
};
function textInputSessionSnapshot() {
  const state = focusState.activeElement;
  const record = state === null ? undefined : textControlState(state);
  const focused = record !== undefined && isTextEditable(state) && isConnectedState(state) && documentRendersState(state) &&
    elementVisibleInStyleTree(state) && !focusIsDisabledControl(state) && getAttributeValue(state, 'readonly') === null;
  const secure = focused && textControlIsMasked(state);
  let keyboard = 'default';
  let returnKey = 'default';
  let hasSelection = false;
  let hasText = false;
  if (focused) {
    const tokens = paintSplitWhitespace(asciiLower(getAttributeValue(state, 'autocomplete') ?? ''));
    const mode = getAttributeValue(state, 'inputmode');
    const loweredMode = mode === null ? null : asciiLower(mode);
    const typeAttribute = getAttributeValue(state, 'type');
    let oneTimeCode = false;
    for (let i = 0; i < tokens.length; i++) if (tokens[i] === 'one-time-code') oneTimeCode = true;
    if (oneTimeCode) keyboard = 'one-time-code';
    else if (loweredMode === 'numeric') keyboard = 'numeric';
    else if (loweredMode === 'email' || (loweredMode === null && record.kind === 'input' && typeAttribute !== null &&
             asciiLower(typeAttribute) === 'email')) keyboard = 'email';
    const hint = getAttributeValue(state, 'enterkeyhint');
    const loweredHint = hint === null ? '' : asciiLower(hint);
    if (loweredHint === 'next' || loweredHint === 'done') returnKey = loweredHint;
    clampTextControlSelection(state, record);
    hasSelection = !secure && record.selectionStart !== record.selectionEnd;
    hasText = textControlValue(state, record) !== '';
  }
  return { focused, secure, keyboard, returnKey, hasSelection, hasText };
}
function publishNativeTextInputSession() {
  nativeTextInputSession.syncQueued = false;
  const next = textInputSessionSnapshot();
  const last = nativeTextInputSession.published;
  const republish = nativeTextInputSession.republishRequested && next.focused;
  nativeTextInputSession.republishRequested = false;
  if (!republish && last !== null && last.focused === next.focused && last.secure === next.secure &&
      last.keyboard === next.keyboard && last.returnKey === next.returnKey && last.hasSelection === next.hasSelection &&
      last.hasText === next.hasText) return;
  if (last === null && !next.focused && !republish) {
    nativeTextInputSession.published = next;
    return;
  }
  nativeTextInputSession.published = next;
  textInputFocusChangedNative(next.focused, next.secure, next.keyboard, next.returnKey, next.hasSelection, next.hasText);
}
function syncNativeTextInputFocus() {
  if (!textControlsEnabled || nativeTextInputSession.syncQueued) return;
  nativeTextInputSession.syncQueued = true;
  queueMicrotaskInternal(publishNativeTextInputSession);
}
function requestNativeTextInputRepublish() {
  if (focusState.activeElement === null) return;
  nativeTextInputSession.republishRequested = true;
  syncNativeTextInputFocus();
}

// -- members
if (textControlsEnabled) {
  const both = ['HTMLInputElement', 'HTMLTextAreaElement'];
  const member = (name, get, set) => {
    for (let i = 0; i < both.length; i++) {
      defineProperty(MapGet(htmlInterfaces, both[i]).prototype, name, {
        get: { [name]() { const c = requireTextControl(this); return get(c.state, c.record); } }[name],
        set: set === undefined ? undefined
          : { [name](value) { const c = requireTextControl(this); set(c.state, c.record, value); } }[name],
        enumerable: true, configurable: true,
      });
    }
  };
  const method = (name, fn) => {
    for (let i = 0; i < both.length; i++) {
      defineProperty(MapGet(htmlInterfaces, both[i]).prototype, name, {
        value: { [name](...args) { const c = requireTextControl(this); return fn(c.state, c.record, args); } }[name],
        writable: true, enumerable: true, configurable: true,
      });
    }
  };
  member('value', (state, record) => (record === undefined ? inputValue(state) : textControlValue(state, record)),
    (state, record, value) => {
      if (record === undefined) setInputValue(state, textControlDomString(value, true));
      else setTextControlValueFromScript(state, record, textControlDomString(value, true));
    });
  member('defaultValue', (state, record) => (record !== undefined && record.kind === 'textarea' ? childTextOf(state)
    : getAttributeValue(state, 'value') ?? ''), (state, record, value) => {
    if (record !== undefined && record.kind === 'textarea') setTextContent(state, textControlDomString(value, true));
    else setAttributeValue(state, 'value', textControlDomString(value, true));
  });
  member('placeholder', (state) => getAttributeValue(state, 'placeholder') ?? '',
    (state, record, value) => setAttributeValue(state, 'placeholder', webIdlDomString(value)));
  member('maxLength', (state) => textControlMaxLength(state), (state, record, value) => {
    const limit = webIdlLongValue(value);
    if (limit < 0) throw domException('IndexSizeError', 'maxLength must be a non-negative integer.');
    setAttributeValue(state, 'maxlength', StringCtor(limit));
  });
  for (const [name, attribute] of [['disabled', 'disabled'], ['readOnly', 'readonly']]) {
    member(name, (state) => getAttributeValue(state, attribute) !== null, (state, record, value) => {
      if (BooleanCtor(value)) setAttributeValue(state, attribute, '');
      else removeAttributeNamed(state, attribute);
    });
  }
  member('selectionStart', (state, record) => {
    if (!supportsTextSelection(state)) return null;
    clampTextControlSelection(state, record);
    return record.selectionStart;
  }, (state, record, value) => {
    requireSelectable(state);
    const start = webIdlUnsignedLong(value);
    clampTextControlSelection(state, record);
    setTextControlSelection(state, record, start, MathMax(start, record.selectionEnd), record.selectionDirection);
  });
  member('selectionEnd', (state, record) => {
    if (!supportsTextSelection(state)) return null;
    clampTextControlSelection(state, record);
    return record.selectionEnd;
  }, (state, record, value) => {
    requireSelectable(state);
    clampTextControlSelection(state, record);
    setTextControlSelection(state, record, record.selectionStart, webIdlUnsignedLong(value), record.selectionDirection);
  });
  member('selectionDirection', (state, record) => (supportsTextSelection(state) ? record.selectionDirection : null),
    (state, record, value) => {
      requireSelectable(state);
      clampTextControlSelection(state, record);
      setTextControlSelection(state, record, record.selectionStart, record.selectionEnd, selectionDirectionValue(value), false);
    });
  method('setSelectionRange', (state, record, args) => {
    if (args.length < 2) throw new TypeErrorCtor('Two selection offsets are required');
    const start = webIdlUnsignedLong(args[0]);
    const end = webIdlUnsignedLong(args[1]);
    const direction = args.length > 2 && args[2] !== undefined ? selectionDirectionValue(args[2]) : 'none';
    requireSelectable(state);
    setTextControlSelection(state, record, end <= start ? end : start, end, direction);
  });
  method('setRangeText', (state, record, args) => {
    if (args.length < 1) throw new TypeErrorCtor('A replacement text is required');
    const replacement = webIdlDomString(args[0]);
    requireSelectable(state);
    clampTextControlSelection(state, record);
    let start = record.selectionStart;
    let end = record.selectionEnd;
    let mode = 'preserve';
    if (args.length > 1) {
      if (args.length < 3) throw new TypeErrorCtor('Both offsets are required');
      start = webIdlUnsignedLong(args[1]);
      end = webIdlUnsignedLong(args[2]);
      if (args.length > 3 && args[3] !== undefined) {
        const text = webIdlDomString(args[3]);
        if (text !== 'select' && text !== 'start' && text !== 'end' && text !== 'preserve') {
          throw new TypeErrorCtor(`The provided value '${text}' is not a valid enum value of type SelectionMode.`);
        }
        mode = text;
      }
    }
    replaceTextControlRange(state, record, replacement, start, end, mode);
  });
  method('select', (state, record) => {
    if (record === undefined) return;
    if (record.kind === 'textarea' || StringIncludes(textFieldTypes, ' ' + inputType(state) + ' ')) {
      selectAllTextControl(state, record);
    }
  });
  defineReflected('HTMLTextAreaElement', 'rows',
    (state) => { const n = parseNonNegativeIntegerAttribute(getAttributeValue(state, 'rows'), 2); return n === 0 ? 2 : n; },
    (state, value) => {
      const n = webIdlUnsignedLong(value);
      setAttributeValue(state, 'rows', StringCtor(n >= 1 && n <= 2147483647 ? n : 2));
    });
  defineReflected('HTMLTextAreaElement', 'textLength', (state) => textControlValue(state).length);
  defineReflected('HTMLTextAreaElement', 'type', () => 'textarea');
}

export { textControlBoundaries, textControlState, isTextEditable, textControlIsMasked,
  parseNonNegativeIntegerAttribute, trimAsciiWhitespace, validFloatingPointNumber, sanitizeInputValue,
  textControlValue, normalizeTextControlValue, resetTextControlNavigationState, invalidateTextControlHistory,
  textControlHistorySnapshot, recordTextControlHistory, textControlPaintChanged, storeTextControlValue,
  clampTextControlSelection, setTextControlSelection, selectAllTextControl, textControlAttributeChanged,
  textControlContentChanged, resetTextControl, cloneTextControlState, boundedUtf16Prefix, textControlMaxLength,
  textControlAcceptsEdits, nativeInputEvent, nativeCompositionEvent, fireTextControlInputEvent, storeTextControlEdit,
  insertTextIntoControl, textControlKeydownDefault, textControlFocusChanged, textControlWindowFocusChanged };
