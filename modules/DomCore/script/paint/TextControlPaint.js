// Paint of single-line inputs and textareas: the value (masked for password fields) or the
// placeholder, the selection highlight, the composition underline and the caret, with the input's
// horizontal scroll that keeps the caret in view and the textarea's visual lines.
import './SelectPickerPaint.js'; // evaluated before this module
import { inputState } from '../input/InputState.js';
import { paintState } from './PaintShared.js';
import { diagnostics } from '../frame/diagnostics.js';
import { MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathMax, MathMin, NumberCtor, NumberIsFinite, ObjectFreeze, SetAdd,
  SetCtor, SetForEach, SetSize, StringCharCodeAt, StringSlice, StringToLowerCase, mutationArraySlice, newList } from '../frame/intrinsics.js';
import { native, textControlsEnabled } from '../frame/bootstrap.js';
import { ELEMENT_NODE, isConnectedState } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { engineValuesFromRow } from '../style/StyleRows.js';
import { pseudoStyleRowOf } from '../style/StyleClient.js';
import { MathFloor, MathRound } from '../core/Intrinsics.js';
import { layoutMeasureTextNative } from '../layout/LayoutDriver.js';
import { lineBoxBaseline } from '../layout/LayoutBoxes.js';
import { createTextareaVisualLines } from '../text/TextareaLines.js';
import { fontCacheKey, measureTextWidth, textStyleFor } from '../text/TextMeasuring.js';
import { webFontBlocked } from '../fonts/WebFonts.js';
import { viewportState } from '../window/globals.js';
import { removeLineBreaks } from '../forms/controls.js';
import { clampTextControlSelection, isTextEditable, textControlBoundaries, textControlIsMasked, textControlState,
  textControlValue } from '../forms/TextControls.js';
import { PaintMath, clampUnit, finiteAffine, intersectRect, isIdentityMatrix, listAppend, mapPoint, paintCssColor,
  paintRect, rectIsEmpty, unboundedClip, zeroRadii } from './PaintGeometry.js';
import { elementStateOf, maximumDisplayItems, paintBoxOf, paintValuesOf } from './PaintState.js';
import { paintInverseFor, paintMatrixFor } from './Transforms.js';
import { textControlAccent } from './ControlChrome.js';
import { collect, displayItem, documentRootState } from './PaintWalk.js';
import { pointInRoundedClipChain } from './HitTest.js';
import { compositionRangeLive } from '../input/TextInput.js';
import { focusIsDisabledControl, focusState } from '../input/Focus.js';
import { queueScrollTarget } from '../input/ScrollEvents.js';
import { touchSelectionHandlesVisible } from '../input/SelectionGestures.js';
const textControlOtherSelection = ObjectFreeze([126 / 255, 121 / 255, 116 / 255, 0.25]);
const textControlFocusedSelection = ObjectFreeze([textControlAccent[0], textControlAccent[1], textControlAccent[2], 0.35]);
const textControlPlaceholderAlpha = 0.55;
let paintedCaretAnchor = null;
let paintedSelectionHandles = null;
// How the last build's budget kept decorations: 'all' (every one fits the list), 'none' (document
// paint alone fills it, so every one is dropped) or 'some' (shared out by quota, which only a build
// makes). A patch keeps the list as a build would only in the first two.
let textControlDecorationRegime = 'all';
// Whether a reservoir refused or displaced an entry since the build: the kept entries then differ
// from a build's.
let textControlDecorationsDisplaced = false;

const textareaVisualLines = createTextareaVisualLines({
  boundaries: textControlBoundaries,
  measureTextWidth: (text, style) => measureTextWidth(text, style),
  normalizeTextControlPaint: (text) => normalizeTextControlPaint(text),
  textMeasureGeneration: () => (layoutMeasureTextNative === null ? 0 : native.textMeasureGeneration()),
  textStyleFor: (values) => textStyleFor(values),
  textControlValue: (element, state) => textControlValue(element, state),
  clampTextControlSelection: (element, state) => clampTextControlSelection(element, state),
  setTextareaVerticalOffset: (element, state, offset) => storeTextControlPaintOffset(element, state, 'verticalOffset', offset),
});
// Paint moves a control's text to keep the caret in view (and back inside its limits): the control
// scrolled, so it gets its coalesced scroll event like any other scroll.
function storeTextControlPaintOffset(element, state, field, offset) {
  if (state[field] === offset) return;
  state[field] = offset;
  inputState.scrollOffsetRevision++;
  queueScrollTarget(element.node);
}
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
// The placeholder's font and colour: its ::placeholder style (the user agent's grey unless a rule
// says otherwise), or without one the field's own font at reduced alpha.
function placeholderPaintStyle(element, values, fieldStyle, textarea) {
  const row = pseudoStyleRowOf(element, 'placeholder');
  if (row === undefined) {
    const color = textControlFillColor(values);
    return { style: fieldStyle, color: [color[0], color[1], color[2], color[3] * textControlPlaceholderAlpha] };
  }
  const own = engineValuesFromRow(row).values;
  const color = textControlFillColor(own);
  const opacity = NumberCtor(own['opacity']);
  const alpha = NumberIsFinite(opacity) ? clampUnit(opacity) : 1;
  const style = textarea ? textStyleFor(own) : inputPaintStyle(own);
  return { style, color: [color[0], color[1], color[2], color[3] * alpha] };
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
// One device pixel of the box's space along each axis, and snapping to the device grid through
// the space's matrix, so carets and underlines stay one pixel thick under transforms.
function textControlPixelGrid(box, geometry = false) {
  const scale = viewportState.rasterScale > 0 ? viewportState.rasterScale
    : viewportState.devicePixelRatio > 0 ? viewportState.devicePixelRatio : 1;
  const space = box.paintTransform === undefined ? 0 : box.paintTransform;
  // Outside a paint pass the matrices read are the encoded trees the input side maps through.
  const matrix = geometry ? geometryMatrixFor(space) : paintMatrixFor(space);
  const inverse = geometry ? geometryInverseFor(space) : paintInverseFor(space);
  const identity = space === 0 || isIdentityMatrix(matrix);
  if (identity) {
    const pixel = 1 / scale;
    return { identity: true, x: pixel, y: pixel, snap: (x, y) => [MathRound(x * scale) / scale, MathRound(y * scale) / scale] };
  }
  if (inverse === null || !finiteAffine(inverse)) {
    return { identity: false, x: 1 / scale, y: 1 / scale, snap: (x, y) => [x, y] };
  }
  return {
    identity: false,
    x: PaintMath.hypot(inverse.a, inverse.c) / scale,
    y: PaintMath.hypot(inverse.b, inverse.d) / scale,
    snap: (x, y) => {
      const p = mapPoint(matrix, x, y);
      const q = mapPoint(inverse, MathRound(p.x * scale) / scale, MathRound(p.y * scale) / scale);
      return [q.x, q.y];
    },
  };
}
function geometryMatrixFor(space) {
  const saved = paintState.paintingPropertySpaces;
  paintState.paintingPropertySpaces = false;
  try { return paintMatrixFor(space); } finally { paintState.paintingPropertySpaces = saved; }
}
function geometryInverseFor(space) {
  const saved = paintState.paintingPropertySpaces;
  paintState.paintingPropertySpaces = false;
  try { return paintInverseFor(space); } finally { paintState.paintingPropertySpaces = saved; }
}
function textControlSelectionColor(element) {
  return focusState.activeElement === element ? textControlFocusedSelection : textControlOtherSelection;
}
function snappedSelectionBounds(x, y, width, height, clip, grid) {
  const leftTopEntry = grid.snap(x, y);
  const left = leftTopEntry[0], top = leftTopEntry[1];
  const rightBottomEntry = grid.snap(x + width, y + height);
  const right = rightBottomEntry[0], bottom = rightBottomEntry[1];
  if (right <= left || bottom <= top) return null;
  const rect = paintRect(left, top, right - left, bottom - top);
  return rectIsEmpty(intersectRect(rect, clip)) ? null : rect;
}
function compositionPaintRange(element, state, value) {
  const session = typeof inputState.nativeCompositionState === 'object' ? inputState.nativeCompositionState : null;
  if (session === null || session.kind !== 'active' || session.target !== element || session.range === null) return null;
  return compositionRangeLive(session, state, value) ? [session.range.start, session.range.end] : null;
}
function textControlFillColor(values) {
  const color = paintCssColor(values['color']) || [0, 0, 0, 1];
  const fill = values['-webkit-text-fill-color'];
  if (fill === undefined || fill === '' || StringToLowerCase(fill) === 'currentcolor') return color;
  return paintCssColor(fill, color) || color;
}
function textControlTextItem(element, paintBox, clip, style, text, x, y, width, color) {
  return displayItem('text', element, paintBox, {
    bounds: paintRect(x, y, width, style.lineHeight), clip, text, primaryColor: color, textBaseline: lineBoxBaseline(style),
    fontSize: style.fontSize, opticalSize: style.opticalSize, fontWeight: style.fontWeight, fontStretch: style.fontStretch,
    fontStyle: style.fontStyle, obliqueAngle: style.obliqueAngle, lineHeight: style.lineHeight,
    letterSpacing: style.letterSpacing, textAlign: 'left', fontFamily: style.fontFamily,
  });
}
function textControlSolidItem(element, paintBox, clip, rect, color, clipNode) {
  return displayItem('solid', element, paintBox, { bounds: rect, clip, radii: zeroRadii, primaryColor: color,
    roundedClipNode: clipNode });
}
// The painted caret placed again as a build would place it through its space's matrices now (a
// space of no transform keeps the line's top unsnapped, any other snaps it); the moved caret item
// is owed its record. Whether the caret stands on the grid its space now has.
function resnapPaintedCaret() {
  const anchor = paintedCaretAnchor;
  if (anchor === null) return true;
  const grid = textControlPixelGrid(anchor.box);
  const snapped = grid.snap(anchor.at[0], anchor.at[1]);
  const top = grid.identity ? anchor.at[1] : snapped[1];
  const x = snapped[0];
  if (x === anchor.x && top === anchor.top) return true;
  const dependencies = paintState.paintDependencies;
  if (dependencies === null) return false;
  let moved = true;
  MapForEach(dependencies.scalarIndices, (at, item) => {
    if (item.textControlLane !== 'caret' || item.element === undefined || item.element.node !== anchor.element) return;
    // The caret's width is a device pixel on either grid.
    const bounds = item.bounds;
    if (bounds.width !== grid.x) moved = false;
    item.bounds = paintRect(x, top, bounds.width, bounds.height);
    listAppend(paintState.pendingMovedItems, item);
  });
  if (!moved) return false;
  anchor.bottom = top + anchor.height;
  anchor.x = x;
  anchor.top = top;
  return true;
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
  const thickness = textControlPixelGrid(box, true).x;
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
  storeTextControlPaintOffset(element, state, 'horizontalPaintOffset', offset);
  return geometry;
}

// Controls whose geometry changed since the layout flush last refreshed it.
let pendingTextControlGeometry = new SetCtor();
function queueTextControlGeometry(element) {
  if (textControlsEnabled) SetAdd(pendingTextControlGeometry, element);
}
function laidOutTextControls(root, out) {
  const stack = root === null ? [] : [root];
  while (stack.length > 0) {
    const state = stack[stack.length - 1];
    stack.length--;
    if (state.type !== ELEMENT_NODE) continue;
    if (textControlState(state) !== undefined && paintBoxOf(state) !== undefined) SetAdd(out, state);
    const children = state.children;
    for (let i = children.length - 1; i >= 0; i--) {
      const child = elementStateOf(children[i]);
      if (child !== null) listAppend(stack, child);
    }
  }
  return out;
}
// Refreshes the queued controls (or every laid-out one), so that input read between frames sees
// the scroll and caret geometry the next paint will show. A refresh that throws puts every control
// of the batch back on the queue.
function prepareTextControlGeometry(all = false) {
  if (!textControlsEnabled || (!all && SetSize(pendingTextControlGeometry) === 0)) return;
  const batch = all ? laidOutTextControls(documentRootState(), pendingTextControlGeometry) : pendingTextControlGeometry;
  pendingTextControlGeometry = new SetCtor();
  if (SetSize(batch) === 0) return;
  try {
    SetForEach(batch, (element) => {
      const state = textControlState(element);
      if (state === undefined || !isConnectedState(element) || !isTextEditable(element)) return;
      const box = paintBoxOf(element);
      if (box === undefined || box.hidden === true) return;
      if (state.kind === 'textarea') refreshTextareaVisualLines(element, state, { ...box, values: paintValuesOf(element) });
      else refreshInputGeometry(element, state, box);
    });
  } catch (error) {
    SetForEach(batch, (element) => SetAdd(pendingTextControlGeometry, element));
    throw error;
  }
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
    const startEndEntry = textControlBoundaries.graphemeSafeSelection(geometry.textMap, state.selectionStart, state.selectionEnd);
    const start = startEndEntry[0], end = startEndEntry[1];
    const x0 = cx + mappedTextWidth(geometry.paint, start, style) - offset;
    const x1 = cx + mappedTextWidth(geometry.paint, end, style) - offset;
    const rect = snappedSelectionBounds(x0, lineTop, x1 - x0, style.lineHeight, clip, grid);
    if (rect !== null && mayCollectTextControlDecoration('selection', element)) {
      collectTextControlDecoration(owner, 'selection',
        textControlSolidItem(element, paintBox, clip, rect, textControlSelectionColor(element), clipNode));
    }
    if (touchSelectionHandlesVisible(element, state)) {
      appendSelectionHandles(element, paintBox, clip, [{ x: x0, top: lineTop }, { x: x1, top: lineTop }], style.lineHeight);
    }
  }
  let paint = geometry.paint;
  let width = geometry.textWidth;
  let color = textControlFillColor(values);
  let textStyle = style;
  let textTop = lineTop;
  if (value === '') {
    const placeholder = getAttributeValue(element, 'placeholder');
    const own = placeholderPaintStyle(element, values, style, false);
    textStyle = own.style;
    color = own.color;
    textTop = cy + (paintBox.contentHeight - textStyle.lineHeight) / 2;
    paint = normalizeTextControlPaint(placeholder === null ? '' : removeLineBreaks(placeholder));
    width = paint.text === '' ? 0 : measureTextWidth(paint.text, textStyle);
  }
  if (paint.text !== '' && color[3] > 0 && !webFontBlocked(paint.text, textStyle.fontFamily, textStyle) &&
      mayCollectTextControlDecoration('text', element)) {
    const item = textControlTextItem(element, paintBox, clip, textStyle, paint.text, cx - offset, textTop, width, color);
    item.roundedClipNode = clipNode;
    collectTextControlDecoration(owner, 'text', item);
  }
  const composition = compositionPaintRange(element, state, value);
  if (composition !== null) {
    const startEndEntry = textControlBoundaries.graphemeSafeSelection(geometry.textMap, composition[0], composition[1]);
    const start = startEndEntry[0], end = startEndEntry[1];
    const x0 = mappedTextWidth(geometry.paint, start, style);
    const x1 = mappedTextWidth(geometry.paint, end, style);
    if (x1 > x0 && mayCollectTextControlDecoration('underline', element)) {
      const yEntry = grid.snap(0, lineTop + style.lineHeight - grid.y);
      const y = yEntry[1];
      collectTextControlDecoration(owner, 'underline', textControlSolidItem(element, paintBox, clip,
        paintRect(cx + x0 - offset, y, x1 - x0, grid.y), textControlFillColor(values), clipNode));
    }
  }
  if (geometry.collapsed) {
    const xSnappedTopEntry = grid.snap(cx + geometry.caretWidth - offset, lineTop);
    const x = xSnappedTopEntry[0], snappedTop = xSnappedTopEntry[1];
    const top = grid.identity ? lineTop : snappedTop;
    if (focusState.activeElement === element) {
      paintedCaretAnchor = { element: element.node, x, top, bottom: top + style.lineHeight,
                             at: [cx + geometry.caretWidth - offset, lineTop], box: paintBox, height: style.lineHeight };
    }
    if (textControlCaretVisible(element) && !disabled && mayCollectTextControlDecoration('caret', element)) {
      collectTextControlDecoration(owner, 'caret', textControlSolidItem(element, paintBox, clip,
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
  let lineStyle = style;
  if (value === '') {
    const placeholder = getAttributeValue(element, 'placeholder');
    if (placeholder !== null && placeholder !== '') {
      const own = placeholderPaintStyle(element, values, style, true);
      lineStyle = own.style;
      color = own.color;
      map = cachedTextareaVisualLineMap(state, 'placeholderVisualLines', placeholder, paintBox.contentWidth, lineStyle);
    }
  }
  const scroll = state.verticalOffset;
  const lines = map.lines;
  const linePitch = lineStyle.lineHeight;
  if (lineHeight <= 0 || linePitch <= 0 || lines.length === 0) return;
  const first = MathMax(0, MathFloor((clip.y - cy + scroll) / linePitch));
  const last = MathMin(lines.length - 1, -MathFloor(-(clip.y + clip.height - cy + scroll) / linePitch));
  const disabled = focusIsDisabledControl(element);
  const selectionColor = textControlSelectionColor(element);
  const selecting = !disabled && map === refreshed.map && state.selectionStart !== state.selectionEnd;
  const selection = selecting ? textControlBoundaries.graphemeSafeSelection(map.textMap, state.selectionStart, state.selectionEnd) : null;
  const composition = map === refreshed.map ? compositionPaintRange(element, state, value) : null;
  for (let i = first; i <= last; i++) {
    const line = lines[i];
    const top = cy + line.origin.y - scroll;
    const left = cx + line.origin.x;
    if (selection !== null && mayCollectTextControlDecoration('selection', element)) {
      const a = MathMax(selection[0], line.start);
      const b = MathMin(selection[1], line.end);
      if (a < b) {
        const x0 = left + mappedLineTextWidth(line, a, style);
        const x1 = left + mappedLineTextWidth(line, b, style);
        const rect = snappedSelectionBounds(x0, top, x1 - x0, lineHeight, clip, grid);
        if (rect !== null) {
          collectTextControlDecoration(owner, 'selection',
            textControlSolidItem(element, paintBox, clip, rect, selectionColor, parentRoundedClipNode));
        }
      }
    }
    if (line.end > line.start && color[3] > 0 && mayCollectTextControlDecoration('text', element) &&
        !rectIsEmpty(intersectRect(clip, paintRect(left, top, MathMax(line.width, 1), linePitch))) &&
        !webFontBlocked(line.paint.text, lineStyle.fontFamily, lineStyle)) {
      const item = textControlTextItem(element, paintBox, clip, lineStyle, line.paint.text, left, top, line.width, color);
      item.roundedClipNode = parentRoundedClipNode;
      collectTextControlDecoration(owner, 'text', item);
    }
    if (composition !== null && mayCollectTextControlDecoration('underline', element)) {
      const a = MathMax(composition[0], line.start);
      const b = MathMin(composition[1], line.end);
      if (a < b) {
        const x0 = mappedLineTextWidth(line, a, style);
        const x1 = mappedLineTextWidth(line, b, style);
        const yEntry = grid.snap(0, top + lineHeight - grid.y);
        const y = yEntry[1];
        collectTextControlDecoration(owner, 'underline', textControlSolidItem(element, paintBox, clip,
          paintRect(left + x0, y, x1 - x0, grid.y), textControlFillColor(values), parentRoundedClipNode));
      }
    }
  }
  if (selection !== null && touchSelectionHandlesVisible(element, state)) {
    const forward = state.selectionDirection !== 'backward';
    const startAffinity = forward ? 'downstream' : state.visualAffinity;
    const endAffinity = forward ? state.visualAffinity : 'upstream';
    const endpoint = (offset, affinity) => {
      const at = textareaVisualLines.textareaVisualLineForOffset(map, offset, affinity);
      const line = lines[at.lineIndex];
      return { x: cx + line.origin.x + mappedLineTextWidth(line, at.offset, style), top: cy + line.origin.y - scroll };
    };
    appendSelectionHandles(element, paintBox, clip,
      [endpoint(selection[0], startAffinity), endpoint(selection[1], endAffinity)], lineHeight);
  }
  if (map === refreshed.map && state.selectionStart === state.selectionEnd && focusState.activeElement === element) {
    const caret = textareaVisualLines.textareaVisualLineForOffset(map, state.selectionEnd, state.visualAffinity);
    const line = lines[caret.lineIndex];
    const rawTop = cy + line.origin.y - scroll;
    const xSnappedTopEntry = grid.snap(cx + line.origin.x + mappedLineTextWidth(line, caret.offset, style), rawTop);
    const x = xSnappedTopEntry[0], snappedTop = xSnappedTopEntry[1];
    const top = grid.identity ? rawTop : snappedTop;
    paintedCaretAnchor = { element: element.node, x, top, bottom: top + lineHeight,
                           at: [cx + line.origin.x + mappedLineTextWidth(line, caret.offset, style), rawTop], box: paintBox,
                           height: lineHeight };
    if (textControlCaretVisible(element) && !disabled && mayCollectTextControlDecoration('caret', element)) {
      collectTextControlDecoration(owner, 'caret', textControlSolidItem(element, paintBox, clip,
        paintRect(x, top, grid.x, lineHeight), paintCssColor(values['color']) || [0, 0, 0, 1], parentRoundedClipNode));
    }
  }
}

// Touch selection handles: a bar a line high on each end of the selection with a knob above the
// start and below the end, painted after everything else and unclipped; each painted handle
// records its grab region, which reaches beyond the knob so a finger can take it.
const selectionHandleRadius = 6;
const selectionHandleThickness = 2;
const selectionHandleReach = 22;
let selectionHandleItems = [];
function appendSelectionHandleItem(element, paintBox, space, rect, radii) {
  const item = displayItem('solid', element, paintBox, {
    bounds: rect, clip: unboundedClip, radii, primaryColor: textControlAccent, roundedClipNode: 0, effectNode: 0,
    opacity: 1, transformNode: space,
  });
  item.selectionHandle = true;
  listAppend(selectionHandleItems, item);
}
function appendSelectionHandles(element, paintBox, contentClip, endpoints, lineHeight) {
  const space = paintBox.paintTransform === undefined ? 0 : paintBox.paintTransform;
  const matrix = paintMatrixFor(space);
  const painted = { element: element.node, space, start: null, end: null };
  for (let index = 0; index < 2; index++) {
    const { x, top } = endpoints[index];
    const bar = paintRect(x - selectionHandleThickness / 2, top, selectionHandleThickness, lineHeight);
    const visible = intersectRect(bar, contentClip);
    if (rectIsEmpty(visible)) continue;
    const centre = mapPoint(matrix, visible.x + visible.width / 2, visible.y + visible.height / 2);
    if (!pointInRoundedClipChain(centre.x, centre.y, paintBox.paintClipNode === undefined ? 0 : paintBox.paintClipNode)) continue;
    const diameter = 2 * selectionHandleRadius;
    const knobTop = index === 0 ? top - diameter : top + lineHeight;
    const knob = paintRect(x - selectionHandleRadius, knobTop, diameter, diameter);
    const radius = selectionHandleRadius;
    const knobRadii = [radius, radius, radius, radius];
    appendSelectionHandleItem(element, paintBox, space, bar, zeroRadii);
    appendSelectionHandleItem(element, paintBox, space, knob, knobRadii);
    const grab = index === 0
      ? paintRect(x - selectionHandleReach, knobTop - selectionHandleReach, 2 * selectionHandleReach, diameter + selectionHandleReach)
      : paintRect(x - selectionHandleReach, top + lineHeight, 2 * selectionHandleReach, diameter + selectionHandleReach);
    const endpoint = {
      x, top, bottom: top + lineHeight, knobY: knobTop + radius, caretY: top + lineHeight / 2, grab,
    };
    if (index === 0) painted.start = endpoint;
    else painted.end = endpoint;
  }
  paintedSelectionHandles = painted;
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

// -- decoration reservoirs: per lane, a control that already holds an entry is refused at the cap,
// and room is made by taking the last entry of a control holding two or more (else of the oldest
// control), so many or tall controls share the display list fairly.
const maximumTextControlDecorationCandidates = 4 * maximumDisplayItems;
const maximumTextControlLaneCandidates = maximumDisplayItems;
const textControlDecorationLaneNames = ['selection', 'text', 'underline', 'caret'];
// Decorations collected since the last full build began (displaced ones too).
let textControlDecorationsCollected = 0;
let textControlDecorationLaneCounts = { __proto__: null, selection: 0, text: 0, underline: 0, caret: 0 };
let textControlDecorationReservoirs = { __proto__: null };
function resetTextControlDecorations() {
  diagnostics.textControlDecorationCandidateCount = 0;
  textControlDecorationsCollected = 0;
  textControlDecorationLaneCounts = { __proto__: null, selection: 0, text: 0, underline: 0, caret: 0 };
  textControlDecorationReservoirs = { __proto__: null };
  for (let i = 0; i < textControlDecorationLaneNames.length; i++) {
    textControlDecorationReservoirs[textControlDecorationLaneNames[i]] =
      { groups: new MapCtor(), donors: [], donorHead: 0, order: [], orderHead: 0 };
  }
  paintedCaretAnchor = null;
  paintedSelectionHandles = null;
  selectionHandleItems = [];
  textControlDecorationRegime = 'all';
  textControlDecorationsDisplaced = false;
}
// A repaint of the control `node` paints its caret anchor again if it still has one.
function forgetPaintedCaretOf(node) {
  if (paintedCaretAnchor !== null && paintedCaretAnchor.element === node) paintedCaretAnchor = null;
}
resetTextControlDecorations();
function textControlLaneHasRoom(lane) {
  return diagnostics.textControlDecorationCandidateCount < maximumTextControlDecorationCandidates &&
    textControlDecorationLaneCounts[lane] < maximumTextControlLaneCandidates;
}
function compactReservoirQueue(reservoir, queue, head) {
  if (reservoir[head] >= maximumDisplayItems && reservoir[head] * 2 >= reservoir[queue].length) {
    reservoir[queue] = mutationArraySlice(reservoir[queue], reservoir[head]);
    reservoir[head] = 0;
  }
}
// The group that would give up an entry, without changing anything.
function textControlDecorationDonor(reservoir, element) {
  for (let i = reservoir.donorHead; i < reservoir.donors.length; i++) {
    const group = reservoir.donors[i];
    if (group.donorQueued && group.entries.length >= 2) return group;
  }
  for (let i = reservoir.orderHead; i < reservoir.order.length; i++) {
    const group = reservoir.order[i];
    if (group.active && group.entries.length > 0 && group.element !== element) return group;
  }
  return null;
}
function mayCollectTextControlDecoration(lane, element) {
  if (textControlLaneHasRoom(lane)) return true;
  textControlDecorationsDisplaced = true;
  const reservoir = textControlDecorationReservoirs[lane];
  const group = MapGet(reservoir.groups, element);
  if (group !== undefined && group.entries.length > 0) return false;
  return textControlDecorationDonor(reservoir, element) !== null;
}
function displaceTextControlDecoration(reservoir, lane, element) {
  let group = null;
  while (reservoir.donorHead < reservoir.donors.length) {
    const donor = reservoir.donors[reservoir.donorHead];
    if (donor.donorQueued && donor.entries.length >= 2) { group = donor; break; }
    donor.donorQueued = false;
    reservoir.donorHead++;
  }
  if (group === null) {
    while (reservoir.orderHead < reservoir.order.length) {
      const oldest = reservoir.order[reservoir.orderHead];
      if (oldest.active && oldest.entries.length > 0 && oldest.element !== element) { group = oldest; break; }
      reservoir.orderHead++;
    }
  }
  compactReservoirQueue(reservoir, 'donors', 'donorHead');
  compactReservoirQueue(reservoir, 'order', 'orderHead');
  if (group === null) return false;
  const displaced = group.entries[group.entries.length - 1];
  group.entries.length--;
  displaced.textControlDropped = true;
  diagnostics.textControlDecorationCandidateCount--;
  textControlDecorationLaneCounts[displaced.textControlLane]--;
  if (group.entries.length < 2 && group.donorQueued) group.donorQueued = false;
  if (group.entries.length === 0) {
    group.active = false;
    MapDelete(reservoir.groups, group.element);
  }
  return true;
}
function collectTextControlDecoration(context, lane, entry) {
  const element = entry.element;
  const reservoir = textControlDecorationReservoirs[lane];
  let group = MapGet(reservoir.groups, element);
  if (!textControlLaneHasRoom(lane)) {
    textControlDecorationsDisplaced = true;
    if (group !== undefined && group.entries.length > 0) return false;
    if (!displaceTextControlDecoration(reservoir, lane, element)) return false;
    // The total cap may still be full when the displaced entry came from another lane's count.
    if (!textControlLaneHasRoom(lane) && !displaceTextControlDecoration(reservoir, lane, element)) return false;
    group = MapGet(reservoir.groups, element);
  }
  diagnostics.textControlDecorationCandidateCount++;
  textControlDecorationsCollected++;
  textControlDecorationLaneCounts[lane]++;
  entry.textControlLane = lane;
  if (group === undefined) {
    group = { element, entries: [], active: true, donorQueued: false };
    MapSet(reservoir.groups, element, group);
    listAppend(reservoir.order, group);
  }
  listAppend(group.entries, entry);
  if (group.entries.length === 2 && !group.donorQueued) {
    group.donorQueued = true;
    listAppend(reservoir.donors, group);
  }
  collect(context, 'displayContent', entry);
  return true;
}

// After flattening: ordinary paint keeps its items; decorations share what is left of the list,
// at least one per control and lane while the budget allows, spread evenly over each control.
function applyTextControlDecorationBudget(items) {
  // Without decorations or handles every item is ordinary paint and stays: the pass over them
  // (properties most items lack, read in the engine's lower tiers) took 5 ms of 20,000 items.
  // Without decorations the regime is what one added would meet.
  textControlDecorationRegime = items.length >= maximumDisplayItems ? 'none' : 'all';
  if (textControlDecorationsCollected === 0 && selectionHandleItems.length === 0) return;
  textControlDecorationRegime = 'all';
  let ordinary = 0;
  let candidates = 0;
  let handles = 0;
  let kept = 0;
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (item.textControlDropped === true) continue;
    items[kept++] = item;
    if (item.selectionHandle === true) handles++;
    else if (item.textControlLane === undefined) ordinary++;
    else candidates++;
  }
  items.length = kept;
  // Handles give way before document paint does: dropped, they are no longer painted or grabbable.
  if (handles > 0 && ordinary + handles > maximumDisplayItems) {
    kept = 0;
    for (let i = 0; i < items.length; i++) if (items[i].selectionHandle !== true) items[kept++] = items[i];
    items.length = kept;
    paintedSelectionHandles = null;
    handles = 0;
  }
  ordinary += handles;
  if (ordinary + candidates <= maximumDisplayItems) return;
  const budget = MathMax(0, maximumDisplayItems - ordinary);
  textControlDecorationRegime = budget === 0 ? 'none' : 'some';
  const groups = [];
  const byKey = new MapCtor();
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (item.textControlLane === undefined) continue;
    let lanes = MapGet(byKey, item.element);
    if (lanes === undefined) { lanes = { __proto__: null }; MapSet(byKey, item.element, lanes); }
    let group = lanes[item.textControlLane];
    if (group === undefined) {
      group = { items: [], quota: 0, seen: 0 };
      lanes[item.textControlLane] = group;
      listAppend(groups, group);
    }
    listAppend(group.items, item);
  }
  const count = groups.length;
  if (budget >= count) {
    let rest = budget;
    for (let i = 0; i < count; i++) { groups[i].quota = 1; rest--; }
    while (rest > 0) {
      let open = 0;
      for (let i = 0; i < count; i++) if (groups[i].quota < groups[i].items.length) open++;
      if (open === 0) break;
      const share = MathMax(1, MathFloor(rest / open));
      for (let i = 0; i < count && rest > 0; i++) {
        const group = groups[i];
        const room = group.items.length - group.quota;
        if (room <= 0) continue;
        const give = MathMin(share, room, rest);
        group.quota += give;
        rest -= give;
      }
    }
  } else if (budget > 0) {
    for (let i = 0; i < budget; i++) groups[MathFloor((i + 0.5) * count / budget)].quota = 1;
  }
  for (let i = 0; i < count; i++) {
    const group = groups[i];
    const n = group.items.length;
    for (let k = 0; k < n; k++) {
      if (MathFloor((k + 1) * group.quota / n) <= MathFloor(k * group.quota / n)) group.items[k].textControlDropped = true;
    }
  }
  kept = 0;
  for (let i = 0; i < items.length; i++) if (items[i].textControlDropped !== true) items[kept++] = items[i];
  items.length = kept;
}

export { paintedCaretAnchor, paintedSelectionHandles, textControlDecorationRegime, textControlDecorationsDisplaced,
  forgetPaintedCaretOf, resnapPaintedCaret, textareaVisualLines, refreshTextareaVisualLines,
  mappedTextWidth, mappedLineTextWidth, textControlPixelGrid, refreshInputGeometry, queueTextControlGeometry,
  prepareTextControlGeometry, selectionHandleItems, appendTextControlContent, resetTextControlDecorations,
  applyTextControlDecorationBudget, inputPaintStyle };
