// Paint of single-line inputs and textareas: the value (masked for password fields) or the
// placeholder, the selection highlight, the composition underline and the caret, with the input's
// horizontal scroll that keeps the caret in view and the textarea's visual lines.
const textControlOtherSelection = ObjectFreeze([126 / 255, 121 / 255, 116 / 255, 0.25]);
const textControlFocusedSelection = ObjectFreeze([textControlAccent[0], textControlAccent[1], textControlAccent[2], 0.35]);
const textControlPlaceholderAlpha = 0.55;
let paintedCaretAnchor = null;
let paintedSelectionHandles = null;

const textareaVisualLines = createTextareaVisualLines({
  boundaries: textControlBoundaries,
  measureTextWidth: (text, style) => measureTextWidth(text, style),
  normalizeTextControlPaint: (text) => normalizeTextControlPaint(text),
  textMeasureGeneration: () => (layoutMeasureTextNative === null ? 0 : native.textMeasureGeneration()),
  textStyleFor: (values) => textStyleFor(values),
  textControlValue: (element, state) => textControlValue(element, state),
  clampTextControlSelection: (element, state) => clampTextControlSelection(element, state),
});
function cachedTextareaVisualLineMap(state, field, source, availableWidth, style) {
  return textareaVisualLines.cachedTextareaVisualLineMap(state, field, source, availableWidth, style);
}
function refreshTextareaVisualLines(element, state, box) {
  return textareaVisualLines.refreshTextareaVisualLines(element, state, box);
}

// -- paint text: a valid surrogate pair stays, a lone surrogate becomes U+FFFD; an offset inside a
// pair maps to after it.
function nextTextControlScalarBoundary(source, index, end) {
  const unit = StringCharCodeAt(source, index);
  if (unit >= 0xd800 && unit <= 0xdbff && index + 1 < end) {
    const low = StringCharCodeAt(source, index + 1);
    if (low >= 0xdc00 && low <= 0xdfff) return index + 2;
  }
  return index + 1;
}
function textControlPaintOf(source, masked) {
  let text = '';
  const boundaries = newList();
  for (let i = 0; i < source.length;) {
    const next = nextTextControlScalarBoundary(source, i, source.length);
    boundaries[i] = text.length;
    if (next === i + 2) boundaries[i + 1] = text.length + (masked ? 1 : 2);
    if (masked) text += '\u2022';
    else if (next === i + 2) text += StringSlice(source, i, next);
    else {
      const unit = StringCharCodeAt(source, i);
      text += unit >= 0xd800 && unit <= 0xdfff ? '\ufffd' : source[i];
    }
    i = next;
  }
  boundaries[source.length] = text.length;
  return { text, boundaries, offsets: boundaries };
}
function normalizeTextControlPaint(source) {
  return textControlPaintOf(source, false);
}
function maskedTextControlPaint(source) {
  return textControlPaintOf(source, true);
}
function textControlValuePaint(element, source) {
  return textControlIsMasked(element) ? maskedTextControlPaint(source) : normalizeTextControlPaint(source);
}

// -- styles, widths and the pixel grid
function inputPaintStyle(values) {
  const style = textStyleFor(values);
  return { ...style, align: 'left' };
}
function mappedTextWidth(paint, offset, style) {
  const at = paint.boundaries[MathMin(MathMax(offset, 0), paint.boundaries.length - 1)];
  return at === 0 ? 0 : measureTextWidth(StringSlice(paint.text, 0, at), style);
}
function cachedInputTextWidth(state, text, style) {
  const generation = layoutMeasureTextNative === null ? 0 : native.textMeasureGeneration();
  const key = fontCacheKey('', style);
  const cached = state.inputTextMeasurement;
  if (cached !== null && cached.text === text && cached.key === key && cached.generation === generation) return cached.width;
  const width = measureTextWidth(text, style);
  state.inputTextMeasurement = { text, key, generation, width };
  return width;
}
function mappedLineTextWidth(line, offset, style) {
  const at = MathMin(MathMax(offset - line.start, 0), line.end - line.start);
  if (at === 0) return 0;
  const key = at + ':' + fontCacheKey('', style);
  const known = MapGet(line.measuredOffsets, key);
  if (known !== undefined) return known;
  const width = measureTextWidth(StringSlice(line.paint.text, 0, line.paint.boundaries[at]), style);
  MapSet(line.measuredOffsets, key, width);
  return width;
}
function textControlPixelGrid(box) {
  const scale = viewportState.devicePixelRatio > 0 ? viewportState.devicePixelRatio : 1;
  const pixel = 1 / scale;
  return {
    identity: box.paintTransform === 0, x: pixel, y: pixel,
    snap: (x, y) => [MathRound(x * scale) / scale, MathRound(y * scale) / scale],
  };
}
function textControlSelectionColor(element) {
  return focusState.activeElement === element ? textControlFocusedSelection : textControlOtherSelection;
}
function snappedSelectionBounds(x, y, width, height, clip, grid) {
  const [left, top] = grid.snap(x, y);
  const [right, bottom] = grid.snap(x + width, y + height);
  if (right <= left || bottom <= top) return null;
  const rect = paintRect(left, top, right - left, bottom - top);
  return rectIsEmpty(intersectRect(rect, clip)) ? null : rect;
}
function compositionPaintRange(element, state, value) {
  const session = typeof nativeCompositionState === 'object' ? nativeCompositionState : null;
  if (session === null || session.kind !== 'active' || session.target !== element) return null;
  const start = session.start;
  const end = session.end;
  if (session.valueRevision !== state.valueRevision || !(start >= 0 && start <= end && end <= value.length)) return null;
  return [start, end];
}
function textControlFillColor(values) {
  const color = paintCssColor(values['color']) || [0, 0, 0, 1];
  const fill = values['-webkit-text-fill-color'];
  if (fill === undefined || fill === '' || StringToLowerCase(fill) === 'currentcolor') return color;
  return paintCssColor(fill, color) || color;
}
function textControlTextItem(element, paintBox, clip, style, text, x, y, width, color) {
  return displayItem('text', element, paintBox, {
    bounds: paintRect(x, y, width, style.lineHeight), clip, text, primaryColor: color,
    fontSize: style.fontSize, opticalSize: style.opticalSize, fontWeight: style.fontWeight, fontStretch: style.fontStretch,
    fontStyle: style.fontStyle, obliqueAngle: style.obliqueAngle, lineHeight: style.lineHeight,
    letterSpacing: style.letterSpacing, textAlign: 'left', fontFamily: style.fontFamily,
  });
}
function textControlSolidItem(element, paintBox, clip, rect, color, clipNode) {
  return displayItem('solid', element, paintBox, { bounds: rect, clip, radii: zeroRadii, primaryColor: color,
    roundedClipNode: clipNode });
}
function textControlCaretVisible(element) {
  return focusState.activeElement === element && focusState.windowFocused;
}

// -- the input's geometry and horizontal scroll
function refreshInputGeometry(element, state, box) {
  const values = paintValuesOf(element);
  const style = inputPaintStyle(values);
  const value = textControlValue(element, state);
  clampTextControlSelection(element, state);
  const generation = layoutMeasureTextNative === null ? 0 : native.textMeasureGeneration();
  let geometry = state.inputGeometry;
  const fontKey = fontCacheKey('', style);
  if (geometry === null || geometry.value !== value || geometry.fontKey !== fontKey || geometry.generation !== generation ||
      geometry.selectionRevision !== state.selectionRevision || geometry.valueRevision !== state.valueRevision) {
    const paint = textControlValuePaint(element, value);
    const textMap = textControlBoundaries.cachedUnicodeTextBoundaryMap(state, value);
    const collapsed = state.selectionStart === state.selectionEnd;
    const caretOffset = textControlBoundaries.graphemeBoundaryAtOrBefore(textMap, state.selectionEnd);
    geometry = {
      value, paint, font: style, fontKey, textWidth: cachedInputTextWidth(state, paint.text, style), textMap, collapsed,
      caretWidth: mappedTextWidth(paint, caretOffset, style), valueRevision: state.valueRevision,
      selectionRevision: state.selectionRevision, generation,
    };
    state.inputGeometry = geometry;
  }
  const thickness = textControlPixelGrid(box).x;
  let offset = value === '' ? 0 : state.horizontalPaintOffset;
  if (state.ensureCaretVisible) {
    state.ensureCaretVisible = false;
    if (geometry.collapsed) {
      const right = MathMax(0, box.contentWidth - thickness);
      if (geometry.caretWidth - offset > right) offset = geometry.caretWidth - right;
      else if (geometry.caretWidth < offset) offset = geometry.caretWidth;
    }
  }
  offset = MathMin(MathMax(offset, 0), MathMax(0, geometry.textWidth - box.contentWidth + thickness));
  state.horizontalPaintOffset = offset;
  return geometry;
}

function textControlContentClip(paintBox, effectiveClip) {
  const cx = paintBox.contentX - paintBox.paintScrollX;
  const cy = paintBox.contentY - paintBox.paintScrollY;
  return { cx, cy, clip: intersectRect(effectiveClip, paintRect(cx, cy, paintBox.contentWidth, paintBox.contentHeight)) };
}

// An editable input's value, selection, composition underline and caret.
function appendTextControlPaint(element, state, box, paintBox, effectiveClip, parentRoundedClipNode, owner) {
  const values = paintValuesOf(element);
  const geometry = refreshInputGeometry(element, state, box);
  const style = geometry.font;
  const grid = textControlPixelGrid(paintBox);
  const { cx, cy, clip } = textControlContentClip(paintBox, effectiveClip);
  const offset = state.horizontalPaintOffset;
  const lineTop = cy + (paintBox.contentHeight - style.lineHeight) / 2;
  const value = geometry.value;
  const disabled = focusIsDisabledControl(element);
  const clipNode = parentRoundedClipNode;
  if (!disabled && state.selectionStart !== state.selectionEnd) {
    const [start, end] = textControlBoundaries.graphemeSafeSelection(geometry.textMap, state.selectionStart, state.selectionEnd);
    const x0 = cx + mappedTextWidth(geometry.paint, start, style) - offset;
    const x1 = cx + mappedTextWidth(geometry.paint, end, style) - offset;
    const rect = snappedSelectionBounds(x0, lineTop, x1 - x0, style.lineHeight, clip, grid);
    if (rect !== null) {
      collect(owner, 'displayContent', textControlSolidItem(element, paintBox, clip, rect, textControlSelectionColor(element), clipNode));
    }
  }
  let paint = geometry.paint;
  let width = geometry.textWidth;
  let color = textControlFillColor(values);
  if (value === '') {
    const placeholder = getAttributeValue(element, 'placeholder');
    paint = normalizeTextControlPaint(placeholder === null ? '' : removeLineBreaks(placeholder));
    width = paint.text === '' ? 0 : measureTextWidth(paint.text, style);
    color = [color[0], color[1], color[2], color[3] * textControlPlaceholderAlpha];
  }
  if (paint.text !== '' && color[3] > 0 && !webFontBlocked(paint.text, style.fontFamily, style)) {
    const item = textControlTextItem(element, paintBox, clip, style, paint.text, cx - offset, lineTop, width, color);
    item.roundedClipNode = clipNode;
    collect(owner, 'displayContent', item);
  }
  const composition = compositionPaintRange(element, state, value);
  if (composition !== null) {
    const [start, end] = textControlBoundaries.graphemeSafeSelection(geometry.textMap, composition[0], composition[1]);
    const x0 = mappedTextWidth(geometry.paint, start, style);
    const x1 = mappedTextWidth(geometry.paint, end, style);
    if (x1 > x0) {
      const [, y] = grid.snap(0, lineTop + style.lineHeight - grid.y);
      collect(owner, 'displayContent', textControlSolidItem(element, paintBox, clip,
        paintRect(cx + x0 - offset, y, x1 - x0, grid.y), textControlFillColor(values), clipNode));
    }
  }
  if (geometry.collapsed) {
    const [x, snappedTop] = grid.snap(cx + geometry.caretWidth - offset, lineTop);
    const top = grid.identity ? lineTop : snappedTop;
    if (focusState.activeElement === element) {
      paintedCaretAnchor = { element: element.node, x, top, bottom: top + style.lineHeight };
    }
    if (textControlCaretVisible(element) && !disabled) {
      collect(owner, 'displayContent', textControlSolidItem(element, paintBox, clip,
        paintRect(x, top, grid.x, style.lineHeight), paintCssColor(values['color']) || [0, 0, 0, 1], clipNode));
    }
  }
}

// A textarea's visible lines with their selection fragments, text and composition underline, and
// the caret at the resolved line of the selection end.
function appendTextareaPaint(element, state, box, paintBox, effectiveClip, parentRoundedClipNode, owner) {
  const values = paintValuesOf(element);
  const refreshed = refreshTextareaVisualLines(element, state, { ...box, values });
  if (refreshed === null) return;
  const grid = textControlPixelGrid(paintBox);
  const { cx, cy, clip } = textControlContentClip(paintBox, effectiveClip);
  const style = refreshed.style;
  const lineHeight = style.lineHeight;
  const value = textControlValue(element, state);
  let map = refreshed.map;
  let color = textControlFillColor(values);
  if (value === '') {
    const placeholder = getAttributeValue(element, 'placeholder');
    if (placeholder !== null && placeholder !== '') {
      map = cachedTextareaVisualLineMap(state, 'placeholderVisualLines', placeholder, paintBox.contentWidth, style);
      color = [color[0], color[1], color[2], color[3] * textControlPlaceholderAlpha];
    }
  }
  const scroll = state.verticalOffset;
  const lines = map.lines;
  if (lineHeight <= 0 || lines.length === 0) return;
  const first = MathMax(0, MathFloor((clip.y - cy + scroll) / lineHeight));
  const last = MathMin(lines.length - 1, -MathFloor(-(clip.y + clip.height - cy + scroll) / lineHeight));
  const disabled = focusIsDisabledControl(element);
  const selectionColor = textControlSelectionColor(element);
  const selecting = !disabled && map === refreshed.map && state.selectionStart !== state.selectionEnd;
  const selection = selecting ? textControlBoundaries.graphemeSafeSelection(map.textMap, state.selectionStart, state.selectionEnd) : null;
  const composition = map === refreshed.map ? compositionPaintRange(element, state, value) : null;
  for (let i = first; i <= last; i++) {
    const line = lines[i];
    const top = cy + line.origin.y - scroll;
    const left = cx + line.origin.x;
    if (selection !== null) {
      const a = MathMax(selection[0], line.start);
      const b = MathMin(selection[1], line.end);
      if (a < b) {
        const x0 = left + mappedLineTextWidth(line, a, style);
        const x1 = left + mappedLineTextWidth(line, b, style);
        const rect = snappedSelectionBounds(x0, top, x1 - x0, lineHeight, clip, grid);
        if (rect !== null) collect(owner, 'displayContent', textControlSolidItem(element, paintBox, clip, rect, selectionColor, parentRoundedClipNode));
      }
    }
    if (line.end > line.start && color[3] > 0 && !webFontBlocked(line.paint.text, style.fontFamily, style)) {
      const item = textControlTextItem(element, paintBox, clip, style, line.paint.text, left, top, line.width, color);
      item.roundedClipNode = parentRoundedClipNode;
      collect(owner, 'displayContent', item);
    }
    if (composition !== null) {
      const a = MathMax(composition[0], line.start);
      const b = MathMin(composition[1], line.end);
      if (a < b) {
        const x0 = mappedLineTextWidth(line, a, style);
        const x1 = mappedLineTextWidth(line, b, style);
        const [, y] = grid.snap(0, top + lineHeight - grid.y);
        collect(owner, 'displayContent', textControlSolidItem(element, paintBox, clip,
          paintRect(left + x0, y, x1 - x0, grid.y), textControlFillColor(values), parentRoundedClipNode));
      }
    }
  }
  if (map === refreshed.map && state.selectionStart === state.selectionEnd && focusState.activeElement === element) {
    const caret = textareaVisualLines.textareaVisualLineForOffset(map, state.selectionEnd, state.visualAffinity);
    const line = lines[caret.lineIndex];
    const rawTop = cy + line.origin.y - scroll;
    const [x, snappedTop] = grid.snap(cx + line.origin.x + mappedLineTextWidth(line, caret.offset, style), rawTop);
    const top = grid.identity ? rawTop : snappedTop;
    paintedCaretAnchor = { element: element.node, x, top, bottom: top + lineHeight };
    if (textControlCaretVisible(element) && !disabled) {
      collect(owner, 'displayContent', textControlSolidItem(element, paintBox, clip,
        paintRect(x, top, grid.x, lineHeight), paintCssColor(values['color']) || [0, 0, 0, 1], parentRoundedClipNode));
    }
  }
}

// The paint walk's entry: every laid-out editable text control paints its own text.
function appendTextControlContent(owner, element, paintBox, effectiveClip, parentRoundedClipNode) {
  if (!textControlsEnabled || !isTextEditable(element)) return;
  const state = textControlState(element);
  if (state === undefined) return;
  const box = paintBoxOf(element) ?? paintBox;
  if (state.kind === 'textarea') appendTextareaPaint(element, state, box, paintBox, effectiveClip, parentRoundedClipNode, owner);
  else appendTextControlPaint(element, state, box, paintBox, effectiveClip, parentRoundedClipNode, owner);
}
