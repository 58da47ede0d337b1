// Pointer selection in single-line text controls: a press places the caret (Shift extends from
// the anchor), a drag extends by grapheme, a double press selects the word under the pointer and
// a drag after it extends by words.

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

function selectableTextControl(state) {
  return textControlsEnabled && state !== undefined && state !== null && state.type === ELEMENT_NODE &&
    isTextEditable(state) && !focusIsDisabledControl(state) && textControlState(state) !== undefined;
}

// The offset under a client point of an `input`. Prefix widths normally grow with the prefix, so
// the furthest boundary not past the point is found by doubling and bisecting; where they shrink
// (negative letter spacing, ligatures, joining scripts) every boundary is measured and the nearest
// wins, a later one on a tie.
function textControlOffsetAtPoint(target, record, box, clientX, clientY) {
  if (!NumberIsFinite(clientX) || !NumberIsFinite(clientY)) return null;
  if (record.kind === 'textarea') return textareaOffsetAtPoint(target, record, box, clientX, clientY);
  const geometry = refreshInputGeometry(target, record, box);
  const value = geometry.value;
  const x = clientX + geometryScrollOffsetOf(target).x - box.contentX;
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
function textareaOffsetAtPoint(target, record, box, clientX, clientY) {
  const refreshed = refreshTextareaVisualLines(target, record, { ...box, values: paintValuesOf(target) });
  if (refreshed === null) return null;
  const lines = refreshed.map.lines;
  const style = refreshed.style;
  if (lines.length === 0 || !(style.lineHeight > 0)) return null;
  const scroll = geometryScrollOffsetOf(target);
  const x = clientX + scroll.x - box.contentX;
  const y = clientY + scroll.y - box.contentY;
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
    gesture.anchor = word.start;
    gesture.anchorEnd = word.end;
    gesture.granularity = 'word';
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
  textSelectionGesture = gesture;
  lastSynthesizedSelectionDouble = null;
  if (pointerKind !== 'mouse') armLongPress(state, pointerId, pointerKind, clientX, clientY);
  pendingSelectionPress = {
    __proto__: null, target: state, pointerId, button, pointerKind, timestamp, clientX, clientY,
  };
  return true;
}
function updateTextSelection(pointerId, pointerKind, clientX, clientY) {
  const gesture = textSelectionGesture;
  if (gesture === null || gesture.pointerId !== pointerId || gesture.pointerKind !== pointerKind) return false;
  const press = pendingSelectionPress;
  if (press !== null) {
    const dx = clientX - press.clientX;
    const dy = clientY - press.clientY;
    if (dx * dx + dy * dy > SELECTION_DOUBLE_PRESS_DISTANCE_SQUARED) pendingSelectionPress = null;
  }
  const candidate = longPressCandidate;
  if (candidate !== null && candidate.pointerId === pointerId && candidate.pointerKind === pointerKind) {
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
  const point = textControlOffsetAtPoint(state, record, box, clientX, clientY);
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
function endTextSelectionGesture() {
  textSelectionGesture = null;
  clearLongPress();
}
function cancelTextSelectionGesture() {
  textSelectionGesture = null;
  clearLongPress();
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
    const geometry = refreshInputGeometry(state, record, box);
    const x = candidate.lastX + geometryScrollOffsetOf(state).x - box.contentX + record.horizontalPaintOffset;
    const left = mappedTextWidth(geometry.paint, word.start, geometry.font);
    const right = mappedTextWidth(geometry.paint, word.end, geometry.font);
    if (word.end > word.start && point.offset >= word.start && point.offset <= word.end && x >= left && x <= right) {
      applyTextSelectionRange(state, record, word.start, word.end, point.affinity);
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
    // The selection's extent on the screen: from its start to its end along the content's line.
    const geometry = refreshInputGeometry(state, current, box);
    const scroll = geometryScrollOffsetOf(state);
    const left = box.contentX - scroll.x - current.horizontalPaintOffset;
    const x0 = left + mappedTextWidth(geometry.paint, current.selectionStart, geometry.font);
    const x1 = left + mappedTextWidth(geometry.paint, current.selectionEnd, geometry.font);
    textInputEditMenuRequestedNative(x0, box.contentY - scroll.y, MathMax(0, x1 - x0), box.contentHeight);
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
}
