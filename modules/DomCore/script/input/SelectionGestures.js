// Pointer selection in text controls: a press places the caret (Shift extends from the anchor), a
// drag extends by grapheme, a double press selects the word under the pointer and a drag after it
// extends by words; a touch selection shows two handles that a finger can drag, and a drag that
// leaves the control scrolls its text.
import './TouchPanning.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathMax, MathMin, NumberIsFinite, SetAdd, SetClear, SetCtor,
  SetDelete, SetForEach, SetHas, SetSize, newList } from '../frame/intrinsics.js';
import { setTimeoutInternal, textControlsEnabled, textInputEditMenuRequestedNative } from '../frame/bootstrap.js';
import { ELEMENT_NODE, isConnectedState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { StringStartsWith } from '../markup/document-parser.js';
import { performanceNowInternal } from '../style/StyleClient.js';
import { MathFloor } from '../core/Intrinsics.js';
import { viewportState } from '../window/globals.js';
import { isTextEditable, setTextControlSelection, textControlBoundaries, textControlIsMasked, textControlState,
  textControlValue } from '../forms/TextControls.js';
import { PaintMath, invertAffine, listAppend, mapPoint, mapRectBounds, paintRect } from '../paint/PaintGeometry.js';
import { markPaintDirty, paintBoxOf, paintValuesOf } from '../paint/PaintState.js';
import { paintInverseFor, paintMatrixFor } from '../paint/Transforms.js';
import { mappedLineTextWidth, mappedTextWidth, paintedCaretAnchor, paintedSelectionHandles, refreshInputGeometry,
  refreshTextareaVisualLines, textControlPixelGrid, textareaVisualLines } from '../paint/TextControlPaint.js';
import { ensurePaintLists } from '../paint/PaintWalk.js';
import { compositionTargetBecameRange, releaseNativeCompositionInDetachedSubtree } from './TextInput.js';
import { focusElement, focusIsDisabledControl, focusState } from './Focus.js';
import { mouseDownTargets, pointerPressTargets, previousClickTargets, releaseAdoptedInputOwnership,
  touchClickPressTargets } from './Pointer.js';
import { absoluteValue, overflowValue, scrollParentState, toLayoutPoint, viewportOwnsOverflowOf,
  writeTextControlScroll } from './Scrolling.js';
import { requestScrollFrame } from './ScrollEvents.js';
import { touchPanCandidates, touchPanSlop } from './TouchPanning.js';
import { screenGeometryOf, screenRectOf } from '../layout/ElementGeometry.js';

const SELECTION_DOUBLE_PRESS_MILLISECONDS = 500;
const SELECTION_DOUBLE_PRESS_DISTANCE_SQUARED = 16;
const SELECTION_LONG_PRESS_MILLISECONDS = 500;
let longPressCandidate = null;
let editMenuRequest = null;
let editMenuTimer = false;
let textSelectionGesture = null;
let pendingSelectionPress = null;
let previousAcceptedSelectionPress = null;
// The double press the presses themselves made, so that the host's double-click record for the
// same double press is not applied again.
let lastSynthesizedSelectionDouble = null;
// Pointers ("kind:id") whose records the handles swallow until they lift.
const consumedHandlePointers = new SetCtor();
let textSelectionAutoscrollFrame = null;
let textSelectionAutoscrollTimestamp = null;
const SELECTION_AUTOSCROLL_EDGE = 24;
const SELECTION_AUTOSCROLL_SPEED = 600;
const SELECTION_AUTOSCROLL_STEP_MILLISECONDS = 50;

// -- touch selection marks: a selection stays a touch selection while its selection, value and
// focus are the ones the touch left; any other change ends it and hides the handles.
function markTouchSelection(state, record) {
  record.touchSelectionRevision = record.selectionRevision;
  record.touchSelectionValueRevision = record.valueRevision;
  record.touchSelectionFocusGeneration = focusState.generation;
}
function isTouchSelection(record) {
  return record.touchSelectionRevision === record.selectionRevision &&
    record.touchSelectionValueRevision === record.valueRevision &&
    record.touchSelectionFocusGeneration === focusState.generation;
}
function touchSelectionHandlesVisible(state, record = textControlState(state)) {
  return record !== undefined && focusState.activeElement === state && !focusIsDisabledControl(state) &&
    record.selectionStart !== record.selectionEnd && isTouchSelection(record);
}

function selectableTextControl(state) {
  return textControlsEnabled && state !== undefined && state !== null && state.type === ELEMENT_NODE &&
    isTextEditable(state) && !focusIsDisabledControl(state) && textControlState(state) !== undefined;
}

// The offset under a client point of an `input`. Prefix widths normally grow with the prefix, so
// the furthest boundary not past the point is found by doubling and bisecting; where they shrink
// (negative letter spacing, ligatures, joining scripts) every boundary is measured and the nearest
// wins, a later one on a tie.
function textControlOffsetAtPoint(target, record, box, clientX, clientY, layoutPoint = null) {
  // The point in the control's layout space, through its transforms.
  const p = layoutPoint !== null ? layoutPoint : toLayoutPoint(target, clientX, clientY);
  if (p === null) return null;
  if (record.kind === 'textarea') return textareaOffsetAtPoint(target, record, box, p);
  const geometry = refreshInputGeometry(target, record, box);
  const value = geometry.value;
  const x = p.x - box.contentX;
  if (x <= 0) return { offset: 0, affinity: 'within' };
  if (x >= box.contentWidth) return { offset: value.length, affinity: 'upstream' };
  const requested = x + record.horizontalPaintOffset;
  const boundaries = geometry.textMap.boundaries;
  if (boundaries.length <= 1 || requested <= 0) return { offset: 0, affinity: 'within' };
  const widthAt = (i) => mappedTextWidth(geometry.paint, boundaries[i], geometry.font);
  const last = boundaries.length - 1;
  let index = geometry.font.letterSpacing < 0 ? -1 : searchedBoundaryIndex(widthAt, last, requested);
  if (index < 0) index = nearestBoundaryIndex(widthAt, last, requested);
  return { offset: boundaries[index], affinity: index === last ? 'upstream' : 'within' };
}
// The boundary nearest the requested width, or -1 when the widths are not in order.
function searchedBoundaryIndex(widthAt, last, requested) {
  const known = new MapCtor();
  let ordered = true;
  const measure = (i) => {
    let width = MapGet(known, i);
    if (width !== undefined) return width;
    width = widthAt(i);
    if (!NumberIsFinite(width) || width < 0) ordered = false;
    MapForEach(known, (other, j) => { if ((j < i && other > width) || (j > i && other < width)) ordered = false; });
    MapSet(known, i, width);
    return width;
  };
  let low = 0;
  let high = 1;
  while (high <= last && measure(high) <= requested && ordered) {
    low = high;
    high *= 2;
  }
  if (high > last) high = last + 1;
  // Bisect (low, high) for the furthest boundary whose width is not past the point.
  while (ordered && high - low > 1) {
    const middle = MathFloor((low + high) / 2);
    if (measure(middle) <= requested) low = middle;
    else high = middle;
  }
  if (!ordered) return -1;
  if (low === last) return last;
  const next = measure(low + 1);
  if (!ordered) return -1;
  return next - requested <= requested - measure(low) ? low + 1 : low;
}
function nearestBoundaryIndex(widthAt, last, requested) {
  let best = 0;
  let bestDistance = Infinity;
  for (let i = 0; i <= last; i++) {
    const width = widthAt(i);
    if (!NumberIsFinite(width) || width < 0) continue;
    const distance = absoluteValue(width - requested);
    if (distance <= bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}
// A textarea: the visual line under the point, then the nearest boundary on it.
function textareaOffsetAtPoint(target, record, box, p) {
  const refreshed = refreshTextareaVisualLines(target, record, { ...box, values: paintValuesOf(target) });
  if (refreshed === null) return null;
  const lines = refreshed.map.lines;
  const style = refreshed.style;
  if (lines.length === 0 || !(style.lineHeight > 0)) return null;
  const x = p.x - box.contentX;
  const y = p.y - box.contentY;
  const index = MathMin(lines.length - 1, MathMax(0, MathFloor((y + record.verticalOffset) / style.lineHeight)));
  const line = lines[index];
  const requested = x - line.origin.x;
  const boundaries = refreshed.map.textMap.boundaries;
  let best = line.start;
  let bestDistance = Infinity;
  const first = textControlBoundaries.unicodeBoundaryIndex(boundaries, line.start);
  for (let i = first; i < boundaries.length && boundaries[i] <= line.end; i++) {
    const width = mappedLineTextWidth(line, boundaries[i], style);
    if (!NumberIsFinite(width) || width < 0) continue;
    const distance = absoluteValue(width - requested);
    if (distance <= bestDistance) {
      best = boundaries[i];
      bestDistance = distance;
    }
  }
  const last = index === lines.length - 1;
  const affinity = best === line.end && (line.kind === 'soft' || last) ? 'upstream' : 'within';
  return { offset: best, affinity };
}
// The word segment holding an offset; a masked control answers its whole value.
function textControlWordAt(state, record, offset) {
  const value = textControlValue(state, record);
  if (textControlIsMasked(state) || value === '') return { start: 0, end: value.length };
  const words = textControlBoundaries.cachedUnicodeTextBoundaryMap(record, value).words;
  for (let i = 0; i < words.length; i++) if (words[i].end > offset) return { start: words[i].start, end: words[i].end };
  const last = words[words.length - 1];
  return { start: last.start, end: last.end };
}
function applyTextSelectionRange(state, record, anchor, focus, affinity) {
  const value = textControlValue(state, record);
  const map = textControlBoundaries.cachedUnicodeTextBoundaryMap(record, value);
  const a = textControlBoundaries.graphemeBoundaryAtOrAfter(map, MathMin(MathMax(anchor, 0), value.length));
  const f = textControlBoundaries.graphemeBoundaryAtOrAfter(map, MathMin(MathMax(focus, 0), value.length));
  const direction = a < f ? 'forward' : a > f ? 'backward' : 'none';
  setTextControlSelection(state, record, MathMin(a, f), MathMax(a, f), direction, false);
  record.visualAffinity = affinity;
  record.preferredX = null;
}
function matchingSelectionPress(press, target, button, pointerKind, timestamp, clientX, clientY) {
  if (press === null || press.target !== target || press.button !== button || press.pointerKind !== pointerKind) return false;
  const dx = clientX - press.clientX;
  const dy = clientY - press.clientY;
  return timestamp - press.timestamp <= SELECTION_DOUBLE_PRESS_MILLISECONDS && dx * dx + dy * dy <= SELECTION_DOUBLE_PRESS_DISTANCE_SQUARED;
}

function beginTextSelection(state, pointerId, pointerKind, button, clientX, clientY, shiftKey, timestamp, directDouble = false) {
  const previous = previousAcceptedSelectionPress;
  endTextSelectionGesture();
  previousAcceptedSelectionPress = null;
  if (!selectableTextControl(state)) return false;
  focusElement(state, timestamp);
  const record = textControlState(state);
  const box = paintBoxOf(state);
  if (focusState.activeElement !== state || !isConnectedState(state) || box === undefined || !(box.contentWidth >= 0)) return false;
  // The press places the caret under the pointer: the caret reveal focus asked for must not
  // scroll the text before the press is measured.
  record.ensureCaretVisible = false;
  const point = textControlOffsetAtPoint(state, record, box, clientX, clientY);
  if (point === null) return false;
  const gesture = {
    __proto__: null, target: state, pointerId, pointerKind, button, anchor: point.offset, anchorEnd: point.offset,
    granularity: 'grapheme',
  };
  if (directDouble || matchingSelectionPress(previous, state, button, pointerKind, timestamp, clientX, clientY)) {
    lastSynthesizedSelectionDouble = directDouble ? null
      : { __proto__: null, target: state, button, pointerKind, timestamp, clientX, clientY };
    const word = textControlWordAt(state, record, point.offset);
    applyTextSelectionRange(state, record, word.start, word.end, point.affinity);
    if (pointerKind !== 'mouse') markTouchSelection(state, record);
    gesture.anchor = word.start;
    gesture.anchorEnd = word.end;
    gesture.granularity = 'word';
    gesture.lastX = clientX;
    gesture.lastY = clientY;
    textSelectionGesture = gesture;
    pendingSelectionPress = null;
    if (pointerKind !== 'mouse') requestEditMenu();
    return true;
  }
  let anchor = point.offset;
  if (shiftKey) {
    anchor = record.selectionStart === record.selectionEnd ? record.selectionStart
      : record.selectionDirection === 'backward' ? record.selectionEnd : record.selectionStart;
  }
  applyTextSelectionRange(state, record, anchor, point.offset, point.affinity);
  gesture.anchor = anchor;
  gesture.anchorEnd = anchor;
  gesture.lastX = clientX;
  gesture.lastY = clientY;
  textSelectionGesture = gesture;
  lastSynthesizedSelectionDouble = null;
  if (pointerKind !== 'mouse') {
    markTouchSelection(state, record);
    armLongPress(state, pointerId, pointerKind, clientX, clientY);
  }
  pendingSelectionPress = {
    __proto__: null, target: state, pointerId, button, pointerKind, timestamp, clientX, clientY,
  };
  return true;
}
function updateTextSelection(pointerId, pointerKind, clientX, clientY, layoutPoint = null) {
  const gesture = textSelectionGesture;
  if (gesture === null || gesture.pointerId !== pointerId || gesture.pointerKind !== pointerKind) return false;
  const press = pendingSelectionPress;
  if (press !== null && layoutPoint === null) {
    const dx = clientX - press.clientX;
    const dy = clientY - press.clientY;
    if (dx * dx + dy * dy > SELECTION_DOUBLE_PRESS_DISTANCE_SQUARED) pendingSelectionPress = null;
  }
  const candidate = longPressCandidate;
  if (layoutPoint === null && candidate !== null && candidate.pointerId === pointerId && candidate.pointerKind === pointerKind) {
    // The long press is abandoned once the finger leaves the pan slop on either axis.
    if (absoluteValue(clientX - candidate.startX) > touchPanSlop || absoluteValue(clientY - candidate.startY) > touchPanSlop) {
      clearLongPress();
    } else {
      candidate.lastX = clientX;
      candidate.lastY = clientY;
    }
  }
  const state = gesture.target;
  const record = textControlState(state);
  const box = paintBoxOf(state);
  if (!selectableTextControl(state) || !isConnectedState(state) || focusState.activeElement !== state || box === undefined) {
    endTextSelectionGesture();
    return false;
  }
  const attachX = gesture.handle === true ? gesture.attachX : 0;
  const attachY = gesture.handle === true ? gesture.attachY : 0;
  const point = textControlOffsetAtPoint(state, record, box, clientX - attachX, clientY - attachY, layoutPoint);
  if (point === null) {
    endTextSelectionGesture();
    return false;
  }
  if (gesture.granularity === 'word') {
    const word = textControlWordAt(state, record, point.offset);
    if (word.end <= gesture.anchor) applyTextSelectionRange(state, record, gesture.anchorEnd, word.start, point.affinity);
    else applyTextSelectionRange(state, record, gesture.anchor, MathMax(word.end, gesture.anchorEnd), point.affinity);
  } else {
    applyTextSelectionRange(state, record, gesture.anchor, point.offset, point.affinity);
  }
  if (pointerKind !== 'mouse') markTouchSelection(state, record);
  if (gesture.handle === true) gesture.writtenRevision = record.selectionRevision;
  if (layoutPoint === null) {
    gesture.lastX = clientX;
    gesture.lastY = clientY;
    reconcileTextSelectionAutoscroll();
  }
  return true;
}
function finishTextSelectionPress(target, pointerId, pointerKind, button, clientX, clientY, accepted) {
  const press = pendingSelectionPress;
  const gesture = textSelectionGesture;
  if (press !== null && accepted && press.pointerId === pointerId && press.pointerKind === pointerKind && press.button === button &&
      stateOf(target) === press.target && gesture !== null && gesture.target === press.target) {
    const dx = clientX - press.clientX;
    const dy = clientY - press.clientY;
    if (dx * dx + dy * dy <= SELECTION_DOUBLE_PRESS_DISTANCE_SQUARED) previousAcceptedSelectionPress = press;
  }
  pendingSelectionPress = null;
  endTextSelectionGesture();
}
// Ending a handle drag keeps its pointer swallowed until it lifts; with `restore` (a cancel) the
// selection the drag began from comes back unless something else changed it meanwhile.
function endTextSelectionGesture(restore = false) {
  const gesture = textSelectionGesture;
  textSelectionGesture = null;
  clearLongPress();
  stopTextSelectionAutoscroll();
  if (gesture === null || gesture.handle !== true) return;
  SetAdd(consumedHandlePointers, gesture.pointerKind + ':' + gesture.pointerId);
  const record = textControlState(gesture.target);
  if (restore && record !== undefined && record.valueRevision === gesture.valueRevision &&
      record.selectionRevision === gesture.writtenRevision) {
    restoreTextControlSelection(gesture.restore);
  }
}
function cancelTextSelectionGesture() {
  endTextSelectionGesture();
  pendingSelectionPress = null;
  previousAcceptedSelectionPress = null;
}

// The mouse record's selection steps, called from dispatchMouse with host defaults on.
function textSelectionMouseDown(target, sample, timestamp) {
  const state = stateOf(target);
  if (sample.button !== 0 || !selectableTextControl(state)) return false;
  beginTextSelection(state, 1, 'mouse', 0, sample.clientX, sample.clientY, sample.shiftKey, timestamp);
  return true;
}
// The host's double-click record selects the word under the pointer unless the presses did.
function textSelectionDoubleClick(target, sample, timestamp) {
  const state = stateOf(target);
  if (sample.button !== 0 || !selectableTextControl(state)) return;
  if (matchingSelectionPress(lastSynthesizedSelectionDouble, state, 0, 'mouse', timestamp, sample.clientX, sample.clientY)) return;
  beginTextSelection(state, 1, 'mouse', 0, sample.clientX, sample.clientY, false, timestamp, true);
  endTextSelectionGesture();
}
function textSelectionMouseMoved(sample, accepted) {
  if (textSelectionGesture === null || textSelectionGesture.pointerKind !== 'mouse') return;
  if (sample.buttons === 0 || !accepted) cancelTextSelectionGesture();
  else updateTextSelection(1, 'mouse', sample.clientX, sample.clientY);
}
function textSelectionMouseUp(target, sample, accepted) {
  if (sample.button !== 0 || (textSelectionGesture === null && pendingSelectionPress === null)) return;
  finishTextSelectionPress(target, 1, 'mouse', 0, sample.clientX, sample.clientY, accepted);
}

// -- long press and the edit menu

function armLongPress(state, pointerId, pointerKind, clientX, clientY) {
  clearLongPress();
  const candidate = {
    __proto__: null, target: state, pointerId, pointerKind, startX: clientX, startY: clientY, lastX: clientX, lastY: clientY,
  };
  longPressCandidate = candidate;
  setTimeoutInternal(() => {
    if (longPressCandidate === candidate) fireLongPress(candidate);
  }, SELECTION_LONG_PRESS_MILLISECONDS);
}
function clearLongPress() {
  longPressCandidate = null;
}
// A finger resting on a word selects it; wherever it rests, the press asks for the edit menu,
// stops being a pan candidate and makes no click at its release.
function fireLongPress(candidate) {
  longPressCandidate = null;
  const gesture = textSelectionGesture;
  if (gesture === null || gesture.pointerId !== candidate.pointerId || gesture.granularity !== 'grapheme') return;
  const state = candidate.target;
  const record = textControlState(state);
  const box = paintBoxOf(state);
  if (!selectableTextControl(state) || !isConnectedState(state) || focusState.activeElement !== state || box === undefined) return;
  const point = textControlOffsetAtPoint(state, record, box, candidate.lastX, candidate.lastY);
  if (point !== null) {
    const word = textControlWordAt(state, record, point.offset);
    if (word.end > word.start && point.offset >= word.start && point.offset <= word.end &&
        fingerOnWordGlyphs(state, record, box, word, point, candidate.lastX, candidate.lastY)) {
      applyTextSelectionRange(state, record, word.start, word.end, point.affinity);
      markTouchSelection(state, record);
      gesture.anchor = word.start;
      gesture.anchorEnd = word.end;
      gesture.granularity = 'word';
    }
  }
  pendingSelectionPress = null;
  previousAcceptedSelectionPress = null;
  MapDelete(touchPanCandidates, candidate.pointerId);
  MapDelete(touchClickPressTargets, candidate.pointerId);
  if (candidate.pointerKind === 'pen' && MapGet(pointerPressTargets, candidate.pointerId) === state.node) {
    MapDelete(pointerPressTargets, candidate.pointerId);
    MapDelete(mouseDownTargets, 0);
    MapDelete(previousClickTargets, 0);
  }
  requestEditMenu();
}
// Whether a client x lies within the horizontal extent of a word's text on the line of the point.
function fingerOnWordGlyphs(state, record, box, word, point, clientX, clientY) {
  const p = toLayoutPoint(state, clientX, clientY);
  if (p === null) return false;
  const x = p.x - box.contentX;
  if (record.kind !== 'textarea') {
    const geometry = refreshInputGeometry(state, record, box);
    const at = x + record.horizontalPaintOffset;
    return at >= mappedTextWidth(geometry.paint, word.start, geometry.font) &&
      at <= mappedTextWidth(geometry.paint, word.end, geometry.font);
  }
  const refreshed = refreshTextareaVisualLines(state, record, { ...box, values: paintValuesOf(state) });
  if (refreshed === null || refreshed.map.lines.length === 0) return false;
  const at = textareaVisualLines.textareaVisualLineForOffset(refreshed.map, point.offset, point.affinity);
  const line = refreshed.map.lines[at.lineIndex];
  const local = x - line.origin.x;
  return local >= mappedLineTextWidth(line, MathMax(word.start, line.start), refreshed.style) &&
    local <= mappedLineTextWidth(line, MathMin(word.end, line.end), refreshed.style);
}
function requestEditMenu() {
  if (textInputEditMenuRequestedNative === null) return;
  const element = focusState.activeElement;
  const record = element === null ? undefined : textControlState(element);
  if (record === undefined) return;
  editMenuRequest = { __proto__: null, element, selectionRevision: record.selectionRevision };
  markPaintDirty();
  if (editMenuTimer) return;
  editMenuTimer = true;
  setTimeoutInternal(() => {
    editMenuTimer = false;
    const request = editMenuRequest;
    editMenuRequest = null;
    if (request === null || focusState.activeElement !== request.element) return;
    const state = request.element;
    const current = textControlState(state);
    const box = paintBoxOf(state);
    if (current === undefined || current.selectionRevision !== request.selectionRevision || box === undefined) return;
    ensurePaintLists('edit-menu');
    const rect = editMenuRectangle(state, current);
    if (rect !== null) textInputEditMenuRequestedNative(rect.x, rect.y, rect.width, rect.height);
  }, 0);
}

// The non-mouse pointer record's selection steps, called from dispatchPointer.
function textSelectionPointerDown(target, sample, accepted) {
  const state = stateOf(target);
  if (!accepted || !sample.isPrimary || sample.button !== 0 || !selectableTextControl(state)) return false;
  beginTextSelection(state, sample.pointerId, sample.pointerType, 0, sample.clientX, sample.clientY, sample.shiftKey,
    sample.timestamp);
  return true;
}
function textSelectionPointerRecord(type, target, sample, accepted) {
  const gesture = textSelectionGesture;
  if (type === 'pointercancel') {
    if (gesture !== null && gesture.pointerId === sample.pointerId) cancelTextSelectionGesture();
    return;
  }
  if (gesture === null || gesture.pointerId !== sample.pointerId || gesture.pointerKind !== sample.pointerType) return;
  if (type === 'pointermove') {
    if (sample.buttons === 0 || !accepted) cancelTextSelectionGesture();
    else updateTextSelection(sample.pointerId, sample.pointerType, sample.clientX, sample.clientY);
  } else if (type === 'pointerup') {
    finishTextSelectionPress(target, sample.pointerId, sample.pointerType, 0, sample.clientX, sample.clientY, accepted);
  }
}

// -- snapshots, for touch panning to undo what a press did to a selection

function textControlSelectionSnapshot(element) {
  if (element === null || element === undefined || !selectableTextControl(element)) return null;
  const record = textControlState(element);
  return {
    __proto__: null, element, selectionStart: record.selectionStart, selectionEnd: record.selectionEnd,
    selectionDirection: record.selectionDirection, visualAffinity: record.visualAffinity, preferredX: record.preferredX,
    touchSelection: isTouchSelection(record),
  };
}
function restoreTextControlSelection(snapshot) {
  if (snapshot === null) return;
  const element = snapshot.element;
  const record = textControlState(element);
  if (record === undefined) return;
  if (record.selectionStart !== snapshot.selectionStart || record.selectionEnd !== snapshot.selectionEnd ||
      record.selectionDirection !== snapshot.selectionDirection) {
    setTextControlSelection(element, record, snapshot.selectionStart, snapshot.selectionEnd, snapshot.selectionDirection, false);
  }
  record.visualAffinity = snapshot.visualAffinity;
  record.preferredX = snapshot.preferredX;
  if (snapshot.touchSelection && !isTouchSelection(record)) {
    markTouchSelection(element, record);
    markPaintDirty();
  }
}

// -- the edit menu's rectangle: the handles' ends when they are painted, else the caret

function editMenuRectangle(state, record) {
  const handles = paintedSelectionHandles;
  const points = newList();
  if (handles !== null && handles.element === state.node && touchSelectionHandlesVisible(state, record) &&
      (handles.start !== null || handles.end !== null)) {
    const matrix = paintMatrixFor(handles.space);
    const start = handles.start ?? handles.end;
    const end = handles.end ?? handles.start;
    listAppend(points, mapPoint(matrix, start.x, start.top));
    listAppend(points, mapPoint(matrix, start.x, start.bottom));
    listAppend(points, mapPoint(matrix, end.x, end.top));
    listAppend(points, mapPoint(matrix, end.x, end.bottom));
  } else if (paintedCaretAnchor !== null && paintedCaretAnchor.element === state.node &&
      record.selectionStart === record.selectionEnd) {
    const box = paintBoxOf(state);
    const matrix = paintMatrixFor(box === undefined || box.paintTransform === undefined ? 0 : box.paintTransform);
    listAppend(points, mapPoint(matrix, paintedCaretAnchor.x, paintedCaretAnchor.top));
    listAppend(points, mapPoint(matrix, paintedCaretAnchor.x, paintedCaretAnchor.bottom));
  }
  if (points.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (let i = 0; i < points.length; i++) {
    left = MathMin(left, points[i].x);
    right = MathMax(right, points[i].x);
    top = MathMin(top, points[i].y);
    bottom = MathMax(bottom, points[i].y);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// -- selection handles

// The handle under a client point: its grab region holds the point; over both, the nearer knob
// wins, the start handle on a tie.
function selectionHandleAt(clientX, clientY) {
  const handles = paintedSelectionHandles;
  if (handles === null || !(clientX >= 0 && clientY >= 0 && clientX < viewportState.width && clientY < viewportState.height)) {
    return null;
  }
  const inverse = paintInverseFor(handles.space);
  if (inverse === null) return null;
  const matrix = paintMatrixFor(handles.space);
  const p = mapPoint(inverse, clientX, clientY);
  const inGrab = (anchor) => anchor !== null && p.x >= anchor.grab.x && p.x < anchor.grab.x + anchor.grab.width &&
    p.y >= anchor.grab.y && p.y < anchor.grab.y + anchor.grab.height;
  const knobDistance = (anchor) => {
    const knob = mapPoint(matrix, anchor.x, anchor.knobY);
    return PaintMath.hypot(knob.x - clientX, knob.y - clientY);
  };
  const start = inGrab(handles.start);
  const end = inGrab(handles.end);
  if (start && end) return knobDistance(handles.end) < knobDistance(handles.start) ? 'end' : 'start';
  return start ? 'start' : end ? 'end' : null;
}
function screenRectOfState(state) {
  const box = paintBoxOf(state);
  return box === undefined ? null : screenRectOf(state, box);
}
// A handle over other content gives that content its press, unless the content holds the control.
function selectionHandleYields(nativeTarget, control) {
  const pressed = stateOf(nativeTarget);
  if (pressed === undefined || pressed === null) return true;
  for (let node = control; node !== null && node !== undefined; node = node.parent) if (node === pressed) return false;
  const a = screenRectOfState(pressed);
  const b = screenRectOfState(control);
  if (a === null || b === null) return false;
  const width = MathMin(a.x + a.width, b.x + b.width) - MathMax(a.x, b.x);
  const height = MathMin(a.y + a.height, b.y + b.height) - MathMax(a.y, b.y);
  return width > 0 && height > 0;
}
function beginSelectionHandleDrag(nativeTarget, sample) {
  const handles = paintedSelectionHandles;
  const state = focusState.activeElement;
  if (handles === null || state === null || handles.element !== state.node) return false;
  const record = textControlState(state);
  if (!selectableTextControl(state) || !touchSelectionHandlesVisible(state, record)) return false;
  const which = selectionHandleAt(sample.clientX, sample.clientY);
  if (which === null || selectionHandleYields(nativeTarget, state)) return false;
  const endpoint = which === 'start' ? handles.start : handles.end;
  const caret = mapPoint(paintMatrixFor(handles.space), endpoint.x, endpoint.caretY);
  const anchor = which === 'start' ? record.selectionEnd : record.selectionStart;
  const restore = textControlSelectionSnapshot(state);
  endTextSelectionGesture();
  pendingSelectionPress = null;
  previousAcceptedSelectionPress = null;
  textSelectionGesture = {
    __proto__: null, target: state, pointerId: sample.pointerId, pointerKind: sample.pointerType, button: 0, anchor,
    anchorEnd: anchor, focus: which === 'start' ? record.selectionStart : record.selectionEnd, granularity: 'grapheme',
    lastX: sample.clientX, lastY: sample.clientY, handle: true, attachX: sample.clientX - caret.x,
    attachY: sample.clientY - caret.y, restore, valueRevision: record.valueRevision, writtenRevision: record.selectionRevision,
  };
  return true;
}
function liveHandleDrag() {
  const gesture = textSelectionGesture;
  return gesture !== null && gesture.handle === true ? gesture : null;
}
// Touch (from touch panning) and pen (from pointer dispatch) records offered to the handles:
// true when the handle logic swallowed the record.
function selectionHandleConsumes(nativeTarget, type, sample) {
  const kind = sample.pointerType;
  if (kind !== 'touch' && kind !== 'pen') return false;
  if (type === 'pointerdown' && textControlsEnabled) ensurePaintLists('selection-handle');
  const key = kind + ':' + sample.pointerId;
  let drag = liveHandleDrag();
  const painted = paintedSelectionHandles !== null && (paintedSelectionHandles.start !== null || paintedSelectionHandles.end !== null);
  if (drag === null && SetSize(consumedHandlePointers) === 0 && !(type === 'pointerdown' && painted)) return false;
  if (type === 'pointerdown') {
    // A press by the dragging pointer means its release was lost.
    if (drag !== null && drag.pointerKind === kind && drag.pointerId === sample.pointerId) {
      endTextSelectionGesture();
      drag = null;
    }
    if (drag !== null) {
      if (!sample.isPrimary) {
        SetAdd(consumedHandlePointers, key);
        return true;
      }
      endTextSelectionGesture();
    }
    if (sample.isPrimary) {
      const stale = newList();
      SetForEach(consumedHandlePointers, (entry) => { if (StringStartsWith(entry, kind + ':')) listAppend(stale, entry); });
      for (let i = 0; i < stale.length; i++) SetDelete(consumedHandlePointers, stale[i]);
    }
    SetDelete(consumedHandlePointers, key);
    if (!sample.isPrimary || sample.button !== 0) return false;
    return beginSelectionHandleDrag(nativeTarget, sample);
  }
  if (SetHas(consumedHandlePointers, key)) {
    if (type === 'pointerup' || type === 'pointercancel') SetDelete(consumedHandlePointers, key);
    return true;
  }
  if (drag === null || drag.pointerKind !== kind || drag.pointerId !== sample.pointerId) return false;
  if (type === 'pointermove') {
    if (sample.buttons === 0) {
      endTextSelectionGesture();
      SetDelete(consumedHandlePointers, key);
    } else {
      updateTextSelection(sample.pointerId, kind, sample.clientX, sample.clientY);
    }
  } else if (type === 'pointerup') {
    endTextSelectionGesture();
    requestEditMenu();
  } else if (type === 'pointercancel') {
    endTextSelectionGesture(true);
  }
  return true;
}
function releaseSelectionHandleDrag() {
  if (liveHandleDrag() !== null) endTextSelectionGesture();
  SetClear(consumedHandlePointers);
}

// -- autoscroll: a drag that nears or leaves the visible edge of its control scrolls the text at
// up to 600 screen pixels a second, full speed at and beyond the edge.

function textSelectionAutoscrollState() {
  const gesture = textSelectionGesture;
  if (gesture === null || viewportState.visibility === 'hidden') return null;
  const state = gesture.target;
  const record = textControlState(state);
  if (!selectableTextControl(state) || !isConnectedState(state) || focusState.activeElement !== state) return null;
  ensurePaintLists('selection-autoscroll');
  const box = paintBoxOf(state);
  if (box === undefined || !(box.contentWidth > 0) || !(box.contentHeight > 0)) return null;
  // The visible content on the screen: the content box cut to the viewport and to every clipping
  // ancestor's padding box, per axis, up to a box fixed to the viewport; then taken back into the
  // control's layout space, where its text scrolls.
  const geometry = screenGeometryOf(state);
  const inverse = invertAffine(geometry.matrix);
  if (inverse === null) return null;
  const content = screenRectOf(state, paintRect(box.contentX, box.contentY, box.contentWidth, box.contentHeight), geometry);
  let left = MathMax(content.x, 0);
  let top = MathMax(content.y, 0);
  let right = MathMin(content.x + content.width, viewportState.width);
  let bottom = MathMin(content.y + content.height, viewportState.height);
  for (let node = box.fixedToViewport === true ? null : scrollParentState(state); node !== null && node !== undefined &&
      node.type === ELEMENT_NODE; node = scrollParentState(node)) {
    const ancestor = paintBoxOf(node);
    if (ancestor === undefined) continue;
    if (!viewportOwnsOverflowOf(node)) {
      const values = paintValuesOf(node);
      const port = screenRectOf(node, paintRect(ancestor.x + ancestor.borderLeftWidth, ancestor.y + ancestor.borderTopWidth,
        ancestor.clientWidth, ancestor.clientHeight));
      if (overflowValue(values, 'x') !== 'visible') {
        left = MathMax(left, port.x);
        right = MathMin(right, port.x + port.width);
      }
      if (overflowValue(values, 'y') !== 'visible') {
        top = MathMax(top, port.y);
        bottom = MathMin(bottom, port.y + port.height);
      }
    }
    if (ancestor.fixedToViewport === true) break;
  }
  if (!(right > left) || !(bottom > top)) return null;
  const visible = mapRectBounds(inverse, paintRect(left, top, right - left, bottom - top));
  const vl = MathMax(visible.x + geometry.scroll.x, box.contentX);
  const vt = MathMax(visible.y + geometry.scroll.y, box.contentY);
  const vr = MathMin(visible.x + visible.width + geometry.scroll.x, box.contentX + box.contentWidth);
  const vb = MathMin(visible.y + visible.height + geometry.scroll.y, box.contentY + box.contentHeight);
  if (!(vr > vl) || !(vb > vt)) return null;
  const horizontal = record.kind !== 'textarea';
  const caret = toLayoutPoint(state, gesture.lastX - (gesture.handle === true ? gesture.attachX : 0),
    gesture.lastY - (gesture.handle === true ? gesture.attachY : 0), geometry);
  if (caret === null) return null;
  const start = horizontal ? vl : vt;
  const end = horizontal ? vr : vb;
  const c = horizontal ? caret.x : caret.y;
  // The band and the speed are screen pixels: a scaled control reaches them in fewer layout units.
  const scale = MathMax(1e-9, horizontal ? PaintMath.hypot(geometry.matrix.a, geometry.matrix.b)
    : PaintMath.hypot(geometry.matrix.c, geometry.matrix.d));
  const reach = SELECTION_AUTOSCROLL_EDGE / scale;
  const clamp01 = (v) => MathMin(1, MathMax(0, v));
  const leading = clamp01((start + reach - c) / reach);
  const trailing = clamp01((c - (end - reach)) / reach);
  const speed = (trailing - leading) * SELECTION_AUTOSCROLL_SPEED / scale;
  // The endpoint the selection follows, kept inside the visible text, in layout points.
  const endpoint = { x: MathMin(MathMax(caret.x, vl), vr), y: MathMin(MathMax(caret.y, vt), vb) };
  let position;
  let limit;
  if (horizontal) {
    const measured = refreshInputGeometry(state, record, box);
    position = record.horizontalPaintOffset;
    limit = MathMax(0, measured.textWidth - box.contentWidth + textControlPixelGrid(box, true).x);
  } else {
    const refreshed = refreshTextareaVisualLines(state, record, { ...box, values: paintValuesOf(state) });
    if (refreshed === null) return null;
    position = record.verticalOffset;
    limit = MathMax(0, refreshed.map.lines.length * refreshed.style.lineHeight - box.contentHeight);
  }
  const canAdvance = speed !== 0 && !(speed < 0 && position <= 0) && !(speed > 0 && position >= limit);
  return { gesture, state, record, horizontal, speed, endpoint, position, limit, canAdvance };
}
function stopTextSelectionAutoscroll() {
  textSelectionAutoscrollFrame = null;
  textSelectionAutoscrollTimestamp = null;
}
function requestTextSelectionAutoscrollFrame() {
  const token = {};
  textSelectionAutoscrollFrame = token;
  requestScrollFrame((time) => {
    if (textSelectionAutoscrollFrame === token) textSelectionAutoscrollStep(NumberIsFinite(time) ? time : performanceNowInternal());
  });
}
function textSelectionAutoscrollStep(time) {
  textSelectionAutoscrollFrame = null;
  let current = textSelectionAutoscrollState();
  if (current === null || !current.canAdvance) {
    stopTextSelectionAutoscroll();
    return;
  }
  if (textSelectionAutoscrollTimestamp !== null) {
    const elapsed = MathMin(SELECTION_AUTOSCROLL_STEP_MILLISECONDS, MathMax(0, time - textSelectionAutoscrollTimestamp));
    const next = MathMin(current.limit, MathMax(0, current.position + current.speed * elapsed / 1000));
    if (next !== current.position) {
      writeTextControlScroll(current.state, current.record, current.horizontal ? 'x' : 'y', next);
      markPaintDirty();
    }
  }
  textSelectionAutoscrollTimestamp = time;
  updateTextSelection(current.gesture.pointerId, current.gesture.pointerKind, 0, 0, current.endpoint);
  current = textSelectionAutoscrollState();
  if (current !== null && current.canAdvance) requestTextSelectionAutoscrollFrame();
  else stopTextSelectionAutoscroll();
}
function reconcileTextSelectionAutoscroll() {
  const current = textSelectionAutoscrollState();
  if (current === null || !current.canAdvance) stopTextSelectionAutoscroll();
  else if (textSelectionAutoscrollFrame === null) requestTextSelectionAutoscrollFrame();
}

// -- releases: a removed, disabled or retyped control ends what selection holds on it

function releaseTextSelectionOn(matches) {
  const gesture = textSelectionGesture;
  if (gesture !== null && matches(gesture.target)) {
    if (gesture.handle === true) releaseSelectionHandleDrag();
    else endTextSelectionGesture();
  }
  if (pendingSelectionPress !== null && matches(pendingSelectionPress.target)) pendingSelectionPress = null;
  if (previousAcceptedSelectionPress !== null && matches(previousAcceptedSelectionPress.target)) previousAcceptedSelectionPress = null;
  if (lastSynthesizedSelectionDouble !== null && matches(lastSynthesizedSelectionDouble.target)) lastSynthesizedSelectionDouble = null;
  if (longPressCandidate !== null && matches(longPressCandidate.target)) clearLongPress();
  if (editMenuRequest !== null && matches(editMenuRequest.element)) editMenuRequest = null;
}
function releaseTextSelectionInDetachedSubtree(root) {
  releaseTextSelectionOn((target) => {
    for (let node = target; node !== null && node !== undefined; node = node.parent) if (node === root) return true;
    return false;
  });
}
function releaseTextSelectionForDisabledControl(target) {
  releaseTextSelectionOn((candidate) => candidate === target);
  const record = textControlState(target);
  if (record !== undefined) record.touchSelectionRevision = -1;
}
{
  const rangeWatch = treeState.removedSubtreeInputWatch;
  treeState.removedSubtreeInputWatch = (root) => {
    if (rangeWatch !== null) rangeWatch(root);
    releaseTextSelectionInDetachedSubtree(root);
    releaseNativeCompositionInDetachedSubtree(root);
    releaseAdoptedInputOwnership(root);
  };
  const rangeTypeWatch = treeState.inputTypeChangeWatch;
  treeState.inputTypeChangeWatch = (state) => {
    if (rangeTypeWatch !== null) rangeTypeWatch(state);
    releaseTextSelectionForDisabledControl(state);
    compositionTargetBecameRange(state);
  };
}

// -- the text-input section of the layout debug snapshot

function textInputDebugState() {
  const active = focusState.activeElement;
  const record = active === null ? undefined : textControlState(active);
  const id = active === null ? null : getAttributeValue(active, 'id');
  const handles = paintedSelectionHandles;
  const drag = liveHandleDrag();
  return {
    active: active === null ? null : active.localName + (id === null || id === '' ? '' : '#' + id),
    selectionStart: record === undefined ? null : record.selectionStart,
    selectionEnd: record === undefined ? null : record.selectionEnd,
    touchSelection: record !== undefined && isTouchSelection(record),
    handles: handles === null || active === null || handles.element !== active.node ? null
      : { start: handles.start !== null, end: handles.end !== null },
    handleDragOwner: drag === null ? null : drag.pointerKind + ':' + drag.pointerId,
    consumedPointers: SetSize(consumedHandlePointers),
  };
}

export { touchSelectionHandlesVisible, cancelTextSelectionGesture, textSelectionMouseDown, textSelectionDoubleClick,
  textSelectionMouseMoved, textSelectionMouseUp, textSelectionPointerDown, textSelectionPointerRecord,
  textControlSelectionSnapshot, restoreTextControlSelection, selectionHandleConsumes, releaseSelectionHandleDrag,
  releaseTextSelectionOn, releaseTextSelectionForDisabledControl, textInputDebugState, markTouchSelection };
