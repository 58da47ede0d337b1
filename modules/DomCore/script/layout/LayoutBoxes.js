// The solved box table turned into one layout box per element, which the rest of the DOM reads:
// geometry, content and client boxes, table parts and the solved table edges, and the painted
// runs of simple text leaves.
// FIXME: transforms.
import './LayoutCollection.js'; // evaluated before this module
import { layoutState } from './LayoutState.js';
import { diagnostics } from '../frame/diagnostics.js';
import { ArraySort, Float64ArrayCtor, Int32ArrayCtor, MapCtor, MapForEach, MapGet, MapHas, MapSet, MathMax, MathMin,
  MathObject, NumberIsFinite, ObjectCreate, ObjectDefineProperty, ObjectFreeze, ObjectGetPrototypeOf, SetForEach,
  SetHas, StringIndexOf, StringSlice, Uint8ArrayCtor, WeakMapCtor, WeakMapGet, WeakMapSet } from '../frame/intrinsics.js';
import { native } from 'layout-host/frame/bootstrap.js';
import { styleWeakMapDelete } from 'layout-host/style/StyleIntrinsics.js';
import { ArrayPush, ArraySlice, FloatArray64, MathFloor, RegExpTest, stringEndsWith } from '../core/Intrinsics.js';
import { shiftRunsIntoColumns } from './MultiColumn.js';
import { finiteLength, isPxLengthText } from '../style/CssValues.js';
import { LAYOUT_OUT_STRIDE, LayoutTableFill, layoutTableRoles } from './LayoutTables.js';
import { overflowScrolls } from './BoxTreeHelpers.js';
import { TypedArraySet, TypedArraySubarray, layoutBoxesView } from './LayoutBuffers.js';
import { SOLVED_EDGE_STRIDE, layoutMeasureTextNative, leafTextLines, solvedLeafKeys, solvedTableEdges,
  solvedTableOrigins } from './LayoutDriver.js';
import { measureSlotsView, measureTextWidth, paragraphShapeAt, standingParagraphShape, textStyleFor } from 'layout-host/text/TextMeasuring.js';
import { layoutBandsChangedLeaves, layoutFontsGeneration, layoutUsedEdges } from 'layout-host/layout/LayoutPass.js';
import { stateOf } from 'layout-host/tree/node-state.js';
import { viewportState } from 'layout-host/window/globals.js';
import { MathAbs } from 'layout-host/window/viewport.js';

let layoutBoxState = new WeakMap();
// Each element's state also holds its box, and is listed once, until a new map clears the listed
// states' boxes: paint reads each box from its state three times a frame (a lookup in a weak map of
// every element was about a fifth of a large page's display list).
let layoutBoxStates = [];
function newLayoutBoxMap() {
  layoutBoxState = new WeakMapCtor();
  const states = layoutBoxStates;
  for (let i = 0; i < states.length; i++) states[i].layoutBox = undefined;
  layoutBoxStates = [];
}
function setLayoutBox(element, box) {
  WeakMapSet(layoutBoxState, element, box);
  // The element's state holds its box too (layout on its own has no states: the map alone).
  const state = stateOf(element);
  if (state !== undefined) {
    const previous = state.layoutBox;
    if (previous === undefined) ArrayPush(layoutBoxStates, state);
    // A box made again keeps what paint gave the last one of its spaces: a patch refreshes the
    // spaces above the boxes it changed alone, not every box a relayout made again.
    else if (previous !== box && previous.paintRecord !== undefined && box.paintRecord === undefined &&
             layoutState.carryPaintRecord !== null) box.paintRecord = layoutState.carryPaintRecord(previous.paintRecord);
    state.layoutBox = box;
  }
}
// The box of an element state, as layoutBoxOf gives it for the state's node.
function layoutBoxOfState(state) {
  const box = state.layoutBox;
  if (layoutHeldShifts !== 0 && box !== undefined) settleLayoutBoxPlace(box);
  return box;
}
const layoutMathRound = MathObject.round;
const TABLE_EDGE_SIDES = ['top', 'right', 'bottom', 'left'];

function layoutBoxOf(element) {
  const box = WeakMapGet(layoutBoxState, element);
  if (layoutHeldShifts !== 0 && box !== undefined) settleLayoutBoxPlace(box);
  return box;
}

// The box of `element` as it is held, its places less the offset of a subtree move not yet added
// (see settleLayoutBoxPlace): for readers of what a move keeps (its size, its runs' styles).
function layoutBoxHeldOf(element) {
  return WeakMapGet(layoutBoxState, element);
}

// A relayout that only moves a subtree whose places all lie on a fine binary grid writes its offset
// by entry index (layoutHeldX, layoutHeldY) and leaves its boxes as they were; a box takes the
// offset when it is next read. On that grid every place, sum and difference is exact, so the box
// then holds what a box made from the new record would, to the last bit, and its scroll extent and
// what it gives its parent's are as they were.
let layoutHeldX = null;
let layoutHeldY = null;
// The boxes by entry index the offsets belong to, and how many of them hold one.
let layoutHeldBoxes = null;
let layoutHeldEntries = null;
let layoutHeldShifts = 0;
// The inline boxes of held boxes, each to the box that holds it: an inline box takes its host's
// offset when either is read.
let layoutHeldInlines = null;

// Adds the offset held for `box`, if any, to its places and its runs'.
function settleLayoutBoxPlace(box) {
  const i = box.entryIndex;
  if (i === undefined) {
    const host = layoutHeldInlines === null ? undefined : MapGet(layoutHeldInlines, box);
    if (host !== undefined) settleLayoutBoxPlace(host);
    return;
  }
  if (layoutHeldBoxes[i] !== box) return;
  const dx = layoutHeldX[i];
  const dy = layoutHeldY[i];
  if (dx === 0 && dy === 0) return;
  layoutHeldX[i] = 0;
  layoutHeldY[i] = 0;
  layoutHeldShifts--;
  box.x += dx;
  box.y += dy;
  box.contentX += dx;
  box.contentY += dy;
  const runs = box.textRuns;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    run.x += dx;
    run.y += dy;
    if (run.lineBaseline !== undefined) run.lineBaseline += dy;
  }
  const entry = layoutHeldEntries[i];
  const computed = entry.computed;
  box.computed = computed === undefined ? null : computed;
  const inlines = entry.inlineElements;
  for (let k = 0; inlines !== undefined && k < inlines.length; k++) {
    const inline = WeakMapGet(layoutBoxState, inlines[k].element);
    if (inline !== undefined) moveInlineBox(inline, dx, dy);
  }
}

// Moves an inline box and its fragments by (dx, dy).
function moveInlineBox(box, dx, dy) {
  box.x += dx;
  box.y += dy;
  box.contentX += dx;
  box.contentY += dy;
  const fragments = box.inlineFragments;
  for (let f = 0; f < fragments.length; f++) {
    fragments[f].x += dx;
    fragments[f].y += dy;
  }
}

// Every held offset added, before the boxes are replaced or their entries change.
function settleAllLayoutBoxPlaces() {
  if (layoutHeldShifts === 0) return;
  const boxes = layoutHeldBoxes;
  for (let i = 0; i < boxes.length && layoutHeldShifts > 0; i++) if (boxes[i] !== undefined) settleLayoutBoxPlace(boxes[i]);
  layoutHeldShifts = 0;
  layoutHeldInlines = null;
}

// Whether `v` lies on the grid of 2^-16 within 2^32 of zero (not -0, which an added 0 would turn).
function placeOnGrid(v) {
  return v * 65536 === MathFloor(v * 65536) && v < 4294967296 && v > -4294967296 && !(v === 0 && 1 / v < 0);
}

// The viewport's rectangle, the clip every box starts with: one frozen rectangle per viewport size
// instead of one a box.
let layoutViewportClip = null;
function layoutViewportClipRect() {
  const clip = layoutViewportClip;
  if (clip !== null && clip.width === viewportState.width && clip.height === viewportState.height) return clip;
  layoutViewportClip = ObjectFreeze({ x: 0, y: 0, width: viewportState.width, height: viewportState.height });
  return layoutViewportClip;
}

// The last plain px font-size and margin-bottom texts and their values: a large page's boxes share
// a few, and a px length reads the same whatever the basis or font.
let layoutBoxFontText = null;
let layoutBoxFontSize = 16;
let layoutBoxMarginText = null;
let layoutBoxMarginBottom = 0;

// A layout box. It owns the fields every box sets; the others read the prototype's defaults until
// set (most boxes of a large page are in flow, without borders and outside tables and grids: 45
// own fields took 360 bytes a box). The places start as null and are set after: once one box
// holds a fraction in a field that only ever held numbers, the engine keeps that field as a double
// boxed on its own in every box; a field that first held null keeps whole numbers in the box itself.
function LayoutBox(index, computed, element, clip) {
  this.entryIndex = index;
  this.x = null;
  this.y = null;
  this.width = null;
  this.height = null;
  this.contentX = null;
  this.contentY = null;
  this.contentWidth = null;
  this.contentHeight = null;
  this.clientWidth = null;
  this.clientHeight = null;
  this.scrollWidth = null;
  this.scrollHeight = null;
  this.clip = clip;
  this.computed = computed;
  this.element = element;
  // One frozen empty list for every box without runs (a box given runs gets a list of its own).
  this.textRuns = layoutNoTextRuns;
  // Paint's record of the box (see boxPaint); its own field, which paint tests for.
  this.paintRecord = undefined;
}
const layoutNoTextRuns = ObjectFreeze([]);
const layoutBoxDefaults = LayoutBox.prototype;
// Not enumerable: a walk over a box's members (paint's comparison of two boxes) sees the ones set.
function layoutBoxDefault(name, value) {
  ObjectDefineProperty(layoutBoxDefaults, name, { value, writable: true, enumerable: false, configurable: true });
}
layoutBoxDefault('outOfFlow', false);
layoutBoxDefault('fixedToViewport', false);
layoutBoxDefault('containingBlock', null);
layoutBoxDefault('escapesClip', false);
layoutBoxDefault('hidden', false);
layoutBoxDefault('marginBottom', 0);
layoutBoxDefault('borderWidth', 0);
layoutBoxDefault('borderTopWidth', 0);
layoutBoxDefault('borderRightWidth', 0);
layoutBoxDefault('borderBottomWidth', 0);
layoutBoxDefault('borderLeftWidth', 0);
layoutBoxDefault('tableGridOffset', 0);
layoutBoxDefault('tableGridHeight', 0);
layoutBoxDefault('collapsedTable', false);
layoutBoxDefault('tableLayer', 0);
layoutBoxDefault('tableLayers', null);
layoutBoxDefault('tableFirstBaseline', NaN);
layoutBoxDefault('tableEdges', null);
layoutBoxDefault('tableCellAreas', null);
layoutBoxDefault('gridColumnTracks', undefined);
layoutBoxDefault('gridRowTracks', undefined);
layoutBoxDefault('columnFragments', undefined);
layoutBoxDefault('columnRules', undefined);
// The engine sizes a constructor's objects by its first few (seven in this engine): made here, before
// any box is given a group of fields, every box is made the size of the fields above and a group
// set later is kept apart (the first boxes, given borders, left room for them in every box).
for (let i = 0; i < 8; i++) new LayoutBox(-1, null, undefined, null);

// A box from box record `index`. `entry` offers element, values, outOfFlow, fixedToViewport and
// containingBlock.
function layoutBoxFromRecord(index, entry) {
  const at = index * LAYOUT_OUT_STRIDE;
  const b = layoutBoxesView;
  const x = b[at];
  const y = b[at + 1];
  const width = b[at + 2];
  const height = b[at + 3];
  const paddingTop = b[at + 6];
  const paddingRight = b[at + 7];
  const paddingBottom = b[at + 8];
  const paddingLeft = b[at + 9];
  const borderTop = b[at + 10];
  const borderRight = b[at + 11];
  const borderBottom = b[at + 12];
  const borderLeft = b[at + 13];
  const contentWidth = MathMax(0, width - paddingRight - paddingLeft - borderRight - borderLeft);
  const contentHeight = MathMax(0, height - paddingTop - paddingBottom - borderTop - borderBottom);
  const values = entry.values;
  const fontText = values['font-size'];
  let fontSize = layoutBoxFontSize;
  if (fontText !== layoutBoxFontText || fontText === null) {
    fontSize = finiteLength(fontText, 0, 16, 16);
    if (typeof fontText === 'string' && isPxLengthText(fontText)) {
      layoutBoxFontText = fontText;
      layoutBoxFontSize = fontSize;
    }
  }
  const marginText = values['margin-bottom'];
  let marginBottom = layoutBoxMarginBottom;
  if (marginText !== layoutBoxMarginText || marginText === null) {
    marginBottom = finiteLength(marginText, 0, 0, fontSize);
    if (typeof marginText === 'string' && isPxLengthText(marginText)) {
      layoutBoxMarginText = marginText;
      layoutBoxMarginBottom = marginBottom;
    }
  }
  const outOfFlow = entry.outOfFlow === true;
  const box = new LayoutBox(index, entry.computed === undefined ? null : entry.computed, entry.element, layoutViewportClipRect());
  box.x = x;
  box.y = y;
  box.width = width;
  box.height = height;
  box.contentX = x + borderLeft + paddingLeft;
  box.contentY = y + borderTop + paddingTop;
  box.contentWidth = contentWidth;
  box.contentHeight = contentHeight;
  box.clientWidth = contentWidth + paddingRight + paddingLeft;
  box.clientHeight = contentHeight + paddingTop + paddingBottom;
  box.scrollWidth = contentWidth + paddingRight + paddingLeft;
  box.scrollHeight = contentHeight + paddingTop + paddingBottom;
  // Each group of defaults is set whole or not at all, so that boxes take few shapes.
  const fixedToViewport = entry.fixedToViewport === true;
  const containingBlock = entry.containingBlock === undefined ? null : entry.containingBlock;
  if (outOfFlow || fixedToViewport || containingBlock !== null) {
    box.outOfFlow = outOfFlow;
    box.fixedToViewport = fixedToViewport;
    box.containingBlock = containingBlock;
    box.escapesClip = outOfFlow;
  }
  if (!layoutPlainZero(marginBottom) || !layoutPlainZero(borderTop) || !layoutPlainZero(borderRight) ||
      !layoutPlainZero(borderBottom) || !layoutPlainZero(borderLeft)) {
    box.marginBottom = marginBottom;
    box.borderWidth = MathMax(borderTop, borderRight, borderBottom, borderLeft);
    box.borderTopWidth = borderTop;
    box.borderRightWidth = borderRight;
    box.borderBottomWidth = borderBottom;
    box.borderLeftWidth = borderLeft;
  }
  return box;
}

// Zero, not -0 (which a default of 0 would not give back).
function layoutPlainZero(v) {
  return v === 0 && 1 / v > 0;
}

// The painted runs of a simple text leaf: its lines at the leaf's solved width, aligned in it.
// Inline edge fragments of a paragraph go to `edges` (when given): { inline, edge, x, width,
// margin, line, leaf, lineBaseline }.
// `shapes` (when given) keeps each leaf's lines by leaf index; where `reuse` (a leaf index's
// test) allows, the kept lines are placed again instead of being shaped or looked up.
function measureTextRuns(leafIndex, leaf, edges, shapes = null, reuse = null, keptRuns = null) {
  const at = leafIndex * LAYOUT_OUT_STRIDE;
  const x = layoutBoxesView[at];
  const width = layoutBoxesView[at + 2];
  let y = layoutBoxesView[at + 1];
  const style = leaf.fontStyle;
  const runs = [];
  const kept = reuse !== null && shapes !== null && reuse(leafIndex) ? shapes[leafIndex] : undefined;
  if (leaf.paragraph === true) {
    // A leaf given its old runs to keep takes its last shape where it stands unbroken at this width.
    const standing = kept === undefined && keptRuns !== null && shapes !== null
      ? standingParagraphShape(leaf, shapes[leafIndex], width) : undefined;
    const shaped = kept !== undefined ? kept : standing !== undefined ? standing : paragraphShapeAt(leaf, width);
    if (shapes !== null) shapes[leafIndex] = shaped;
    // Lines that stand where they stood keep their runs.
    if (keptRuns !== null && kept === undefined && runsStandFrom(leafIndex, leaf, shaped, keptRuns, x, y)) return keptRuns;
    for (let i = 0; i < shaped.fragments.length; i++) {
      const f = shaped.fragments[i];
      const atom = f.kind === 1 && leaf.atoms !== undefined ? leaf.atoms[f.id] : undefined;
      if (atom !== undefined && atom.edge !== undefined && edges !== undefined) {
        // The fallback shaper hangs a box from the baseline by its own baseline (0 for an edge).
        ArrayPush(edges, { inline: atom.inline, edge: atom.edge, x: x + f.x, width: f.width, margin: atom.margin,
                           line: f.line, leaf: leafIndex, lineBaseline: shaped.fallback ? y + f.y : y + f.baseline });
        continue;
      }
      if (f.kind !== 0 || f.end <= f.start) continue;
      // The first line's runs in a ::first-line style.
      const line = f.firstLine === true && leaf.firstLine !== undefined && leaf.firstLine !== null ? leaf.firstLine : leaf;
      const run = line.runs[f.id] === undefined ? null : line.runs[f.id];
      // Places start as null, as a box's do (see layoutBoxFromRecord): most are whole numbers.
      const made = { text: StringSlice(line.text, f.start, f.end), start: f.start, x: null, y: null, width: f.width,
        height: f.height, baseline: f.baseline, style: run === null ? style : run.style,
        smallCaps: run !== null && run.smallCaps === true,
        element: run === null ? null : run.element, line: f.line, leaf: leafIndex,
        // The line's baseline, in paragraph coordinates.
        lineBaseline: y + f.baseline,
        // A ::first-letter's or ::first-line's own computed values (its colour and decorations).
        pseudoComputed: run !== null && (run.firstLetter === true || run.firstLine === true) ? run.computed : undefined,
        // A floated ::first-letter is a box of its own beside the lines.
        floatedLetter: run !== null && run.firstLetter === true && run.computed !== undefined && run.computed !== null &&
          (run.computed.float === 'left' || run.computed.float === 'right'),
        // Shaped in the ::first-line style, whose font the inline boxes on that line take.
        firstLine: line !== leaf };
      made.x = x + f.x;
      made.y = y + f.y;
      ArrayPush(runs, made);
    }
    return runs;
  }
  const lines = kept !== undefined ? kept : leafTextLines(leaf, width);
  if (shapes !== null) shapes[leafIndex] = lines;
  // The lines of an anonymous item know their place in its text, which ranges read.
  const placed = leaf.textNodes !== undefined && leaf.textNodes !== null;
  let from = 0;
  for (let i = 0; i < lines.length; i++) {
    const free = MathMax(0, width - lines[i].width);
    const shift = leaf.textAlign === 'center' ? free / 2 : leaf.textAlign === 'right' || leaf.textAlign === 'end' ? free : 0;
    const start = placed ? StringIndexOf(leaf.text, lines[i].text, from) : -1;
    // One literal per kind of run: a run grown key by key takes a new shape at every key.
    if (start >= 0) {
      ArrayPush(runs, { text: lines[i].text, x: x + shift, y, width: lines[i].width, height: style.lineHeight, style,
                        start, leaf: leafIndex, line: i, baseline: lineBoxBaseline(style) });
      from = start + lines[i].text.length;
    } else {
      ArrayPush(runs, { text: lines[i].text, x: x + shift, y, width: lines[i].width, height: style.lineHeight, style,
                        baseline: lineBoxBaseline(style) });
    }
    y += style.lineHeight;
  }
  return runs;
}

// Whether `runs` are every run measureTextRuns would make of paragraph leaf `leafIndex` from
// `shaped` with the leaf at (x, y), member for member: a leaf of text alone (no atoms, no first
// line's style) whose runs all belong to it.
function runsStandFrom(leafIndex, leaf, shaped, runs, x, y) {
  if (leaf.firstLine !== undefined && leaf.firstLine !== null) return false;
  const fragments = shaped.fragments;
  let count = 0;
  for (let i = 0; i < fragments.length; i++) {
    const f = fragments[i];
    if (f.kind !== 0 || f.end <= f.start) {
      if (f.kind === 1) return false;
      continue;
    }
    const run = runs[count++];
    const source = leaf.runs[f.id] === undefined ? null : leaf.runs[f.id];
    if (run === undefined || run.leaf !== leafIndex || run.start !== f.start ||
        run.text !== StringSlice(leaf.text, f.start, f.end) || run.x !== x + f.x || run.y !== y + f.y || run.lineBaseline !== y + f.baseline || run.width !== f.width ||
        run.height !== f.height || run.baseline !== f.baseline || run.line !== f.line || f.firstLine === true ||
        run.style !== (source === null ? leaf.fontStyle : source.style) ||
        run.element !== (source === null ? null : source.element) ||
        run.smallCaps !== (source !== null && source.smallCaps === true) || run.pseudoComputed !== undefined ||
        run.floatedLetter !== false || run.firstLine !== false ||
        (source !== null && (source.firstLetter === true || source.firstLine === true))) return false;
  }
  return count === runs.length;
}

// The baseline of a line box of the style's line height, below the box's top: half the leading
// above the rounded ascent. Simple lines are laid out by it and text that paints a line of its own
// (form controls) is drawn by it.
function lineBoxBaseline(style) {
  const extent = roundedFontExtent(style);
  return (style.lineHeight - extent.ascent - extent.descent) / 2 + extent.ascent;
}

// The font's rounded ascent and descent, which make the height of inline boxes and text rectangles.
// The last style's extent, while the fonts stand: each line of every leaf asks, most in one style.
let roundedExtentStyle = null;
let roundedExtentFonts = -1;
let roundedExtent = null;
function roundedFontExtent(style) {
  // Without the text natives (the layout half evaluated on its own) the extent is the usual split.
  if (layoutMeasureTextNative === null) return measureRoundedFontExtent(style);
  const last = roundedExtentStyle;
  if (last !== null && roundedExtentFonts === layoutFontsGeneration && layoutMeasureTextNative !== null &&
      last.fontSize === style.fontSize && last.fontWeight === style.fontWeight && last.lineHeight === style.lineHeight &&
      last.letterSpacing === style.letterSpacing && last.fontFamily === style.fontFamily &&
      last.fontStyle === style.fontStyle && last.fontStretch === style.fontStretch &&
      last.obliqueAngle === style.obliqueAngle && last.opticalSize === style.opticalSize) {
    return roundedExtent;
  }
  roundedExtent = measureRoundedFontExtent(style);
  roundedExtentFonts = layoutFontsGeneration;
  roundedExtentStyle = { fontSize: style.fontSize, fontWeight: style.fontWeight, lineHeight: style.lineHeight,
                         letterSpacing: style.letterSpacing, fontFamily: style.fontFamily, fontStyle: style.fontStyle,
                         fontStretch: style.fontStretch, obliqueAngle: style.obliqueAngle,
                         opticalSize: style.opticalSize };
  return roundedExtent;
}

function measureRoundedFontExtent(style) {
  if (layoutMeasureTextNative !== null) measureTextWidth(' ', style);
  const metrics = layoutMeasureTextNative === null || measureSlotsView === null ? null : measureSlotsView;
  let ascent = metrics === null ? 0.8 * style.fontSize : layoutMathRound(metrics[1]);
  let descent = metrics === null ? 0.2 * style.fontSize : layoutMathRound(metrics[2]);
  // A family the text natives do not hold gives no metrics: its stand-in's extent is rounded as a
  // font's is (0.8 and 0.2 of 14 px are 11.2 and 2.8, boxes off the pixel a font never gives).
  if (!(ascent + descent > 0)) {
    ascent = metrics === null ? 0.8 * style.fontSize : layoutMathRound(0.8 * style.fontSize);
    descent = metrics === null ? 0.2 * style.fontSize : layoutMathRound(0.2 * style.fontSize);
  }
  return ObjectFreeze({ ascent, descent });
}

// An inline's border side (CSS px): none where its style draws none.
function inlineBorderSide(style, width, fontSize) {
  return style === 'none' || style === 'hidden' ? 0 : MathMax(0, finiteLength(width, 0, 0, fontSize));
}

// A line of a paragraph's leaf as one key: a number for the usual indices (under 2^32 leaves, 2^20
// lines a leaf; exact as a double), the text form otherwise, which no number equals.
const INLINE_LINE_SPAN = 1048576;
function inlineLineKey(leaf, line) {
  if (typeof leaf === 'number' && typeof line === 'number' && leaf >= 0 && leaf < 4294967296 && line >= 0 &&
      line < INLINE_LINE_SPAN && MathFloor(leaf) === leaf && MathFloor(line) === line) return leaf * INLINE_LINE_SPAN + line;
  return leaf + ':' + line;
}
function inlineLineRect(record, key) {
  if (record.lastKey === key) return record.lastRect;
  if (record.lines === null) return undefined;
  const rect = MapGet(record.lines, key);
  if (rect !== undefined) {
    record.lastKey = key;
    record.lastRect = rect;
  }
  return rect;
}
function noteInlineLineRect(record, key, rect) {
  if (record.lastRect !== null) {
    if (record.lines === null) {
      record.lines = new MapCtor();
      MapSet(record.lines, record.lastKey, record.lastRect);
    }
    MapSet(record.lines, key, rect);
  }
  record.lastKey = key;
  record.lastRect = rect;
}

// The boxes of a host's non-atomic inline elements: one rectangle per line from the text
// fragments of the inline and its inline descendants, each as tall as the inline's font (its
// rounded ascent and descent) plus its vertical paddings and borders; the box is their union.
function applyInlineBoxes(host, inlines, edges) {
  const records = new MapCtor();
  let anyRelative = false;
  for (let i = 0; i < inlines.length; i++) {
    const inline = inlines[i];
    const values = inline.values;
    const fontSize = finiteLength(values['font-size'], 0, 16, 16);
    const borderTop = inlineBorderSide(values['border-top-style'], values['border-top-width'], fontSize);
    const borderRight = inlineBorderSide(values['border-right-style'], values['border-right-width'], fontSize);
    const borderBottom = inlineBorderSide(values['border-bottom-style'], values['border-bottom-width'], fontSize);
    const borderLeft = inlineBorderSide(values['border-left-style'], values['border-left-width'], fontSize);
    const top = MathMax(0, finiteLength(values['padding-top'], 0, 0, fontSize)) + borderTop;
    const bottom = MathMax(0, finiteLength(values['padding-bottom'], 0, 0, fontSize)) + borderBottom;
    const { ascent, descent } = roundedFontExtent(textStyleFor(values));
    const box = {
      x: host.contentX, y: host.contentY, width: 0, height: 0, contentX: host.contentX, contentY: host.contentY,
      contentWidth: 0, contentHeight: 0, clientWidth: 0, clientHeight: 0, scrollWidth: 0, scrollHeight: 0,
      clip: host.clip, computed: null, element: inline.element, outOfFlow: false,
      fixedToViewport: false, containingBlock: null, escapesClip: false, textRuns: [], hidden: false,
      marginBottom: 0, borderWidth: MathMax(borderTop, borderRight, borderBottom, borderLeft),
      borderTopWidth: borderTop, borderRightWidth: borderRight, borderBottomWidth: borderBottom,
      borderLeftWidth: borderLeft, tableGridOffset: 0, tableGridHeight: 0,
      collapsedTable: false, tableLayer: 0, tableLayers: null, tableFirstBaseline: NaN, tableEdges: null,
      tableCellAreas: null, inlineFragments: [], inlineMetrics: { ascent, descent },
    };
    // Each inline's rectangles by line: the last one found first, a map only for an inline on
    // several lines (most are on one, and a map and a text key a run took the feed's 100,000).
    MapSet(records, inline.element, { box, parent: inline.parent, top, bottom, ascent, descent, lastKey: null,
                                      lastRect: null, lines: null, values });
    if (values.position === 'relative') anyRelative = true;
    setLayoutBox(inline.element, box);
  }
  const runs = host.textRuns;
  // Where each line's text ends, hanging spaces left out: read only by an end edge of no width.
  let lineEnds = null;
  for (let e = 0; edges !== undefined && e < edges.length; e++) {
    if (edges[e].width === 0 && edges[e].edge === 2) {
      lineEnds = new MapCtor();
      break;
    }
  }
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (run.line === undefined || run.lineBaseline === undefined || run.floatedLetter === true) continue;
    // Spaces hanging at the end of a line are no part of the inline's fragment; preserved ones
    // (pre, pre-wrap, break-spaces) are. Their width is measured only for a reader: an inline
    // holding the run or the line ends (a feed's text after its author is neither, 100,000 shapes).
    let width = run.width;
    const next = runs[r + 1];
    const leaf = layoutState.layoutTextLeaves[run.leaf];
    if ((lineEnds !== null || (run.element !== null && run.element !== undefined && MapHas(records, run.element))) &&
        (next === undefined || next.line !== run.line || next.leaf !== run.leaf) && stringEndsWith(run.text, ' ') &&
        !(leaf !== undefined && leaf !== null && leaf.preserveSpaces === true)) {
      let end = run.text.length;
      while (end > 0 && run.text[end - 1] === ' ') end--;
      // A run of nothing but hanging spaces places its inline where they start, with no width.
      width = end === 0 ? 0 : MathMin(width, measureTextWidth(StringSlice(run.text, 0, end), run.style));
    }
    const key = inlineLineKey(run.leaf, run.line);
    if (lineEnds !== null) {
      const lineEnd = MapGet(lineEnds, key);
      if (lineEnd === undefined || run.x + width > lineEnd) MapSet(lineEnds, key, run.x + width);
    }
    for (let element = run.element; element !== null && element !== undefined;) {
      const record = MapGet(records, element);
      if (record === undefined) break;
      const extent = run.firstLine === true ? roundedFontExtent(run.style) : record;
      const y = run.lineBaseline - extent.ascent - record.top;
      const height = extent.ascent + extent.descent + record.top + record.bottom;
      const rect = inlineLineRect(record, key);
      if (rect === undefined) {
        const fresh = { x: run.x, y, width, height };
        noteInlineLineRect(record, key, fresh);
        ArrayPush(record.box.inlineFragments, fresh);
      } else {
        const right = MathMax(rect.x + rect.width, run.x + width);
        rect.x = MathMin(rect.x, run.x);
        rect.width = right - rect.x;
      }
      element = record.parent;
    }
  }
  // Edges widen their inline's rectangle on their line by padding and border (the margin lies
  // outside it; a negative one pulls the border box over the text before or after it) and their
  // ancestors' by all of it.
  for (let e = 0; edges !== undefined && e < edges.length; e++) {
    const edge = edges[e];
    const margin = NumberIsFinite(edge.margin) ? edge.margin : 0;
    const key = inlineLineKey(edge.leaf, edge.line);
    for (let element = edge.inline, own = true; element !== null && element !== undefined; own = false) {
      const record = MapGet(records, element);
      if (record === undefined) break;
      let left = edge.x;
      let right = edge.x + edge.width;
      // An inline that ends in spaces hanging at its line's end ends where the line's text does.
      const lineEnd = lineEnds === null ? undefined : MapGet(lineEnds, key);
      if (edge.width === 0 && edge.edge === 2 && lineEnd !== undefined && left > lineEnd) left = right = lineEnd;
      if (own && edge.edge === 1) left = MathMin(right, left + margin);
      if (own && edge.edge === 2) right = MathMax(left, right - margin);
      const rect = inlineLineRect(record, key);
      if (rect === undefined) {
        const fresh = { x: left, y: edge.lineBaseline - record.ascent - record.top, width: right - left,
                        height: record.ascent + record.descent + record.top + record.bottom };
        noteInlineLineRect(record, key, fresh);
        ArrayPush(record.box.inlineFragments, fresh);
      } else {
        const end = MathMax(rect.x + rect.width, right);
        rect.x = MathMin(rect.x, left);
        rect.width = end - rect.x;
      }
      element = record.parent;
    }
  }
  // Relatively positioned inlines move their rectangles and the text in them, nested ones by the
  // sum of their offsets; the host stays. Percentages of the host's height count as 0.
  const within = (element, ancestor) => {
    for (let at = element; at !== null && at !== undefined;) {
      if (at === ancestor) return true;
      const record = MapGet(records, at);
      at = record === undefined ? null : record.parent;
    }
    return false;
  };
  if (anyRelative) MapForEach(records, (record, element) => {
    const values = record.values;
    if (values.position !== 'relative') return;
    const fontSize = finiteLength(values['font-size'], 0, 16, 16);
    const offset = (start, end, basis) => {
      const a = values[start] === undefined || values[start] === 'auto' ? NaN : finiteLength(values[start], basis, NaN, fontSize);
      if (NumberIsFinite(a)) return a;
      const b = values[end] === undefined || values[end] === 'auto' ? NaN : finiteLength(values[end], basis, NaN, fontSize);
      return NumberIsFinite(b) ? -b : 0;
    };
    const dx = offset('left', 'right', host.contentWidth);
    const dy = offset('top', 'bottom', 0);
    if (dx === 0 && dy === 0) return;
    MapForEach(records, (other, otherElement) => {
      if (!within(otherElement, element)) return;
      for (let i = 0; i < other.box.inlineFragments.length; i++) {
        other.box.inlineFragments[i].x += dx;
        other.box.inlineFragments[i].y += dy;
      }
    });
    for (let r = 0; r < runs.length; r++) {
      if (!within(runs[r].element, element)) continue;
      runs[r].x += dx;
      runs[r].y += dy;
      if (runs[r].lineBaseline !== undefined) runs[r].lineBaseline += dy;
    }
  });
  MapForEach(records, (record) => {
    const fragments = record.box.inlineFragments;
    if (fragments.length === 0) return;
    let left = Infinity;
    let top = Infinity;
    let right = -Infinity;
    let bottom = -Infinity;
    for (let i = 0; i < fragments.length; i++) {
      const f = fragments[i];
      left = MathMin(left, f.x);
      top = MathMin(top, f.y);
      right = MathMax(right, f.x + f.width);
      bottom = MathMax(bottom, f.y + f.height);
    }
    const box = record.box;
    box.x = box.contentX = left;
    box.y = box.contentY = top;
    box.width = box.contentWidth = box.clientWidth = box.scrollWidth = right - left;
    box.height = box.contentHeight = box.clientHeight = box.scrollHeight = bottom - top;
  });
}

// The boxes of the last applied pass by entry index, the box table they were made from, and its
// tables' solved edges (null with grid tracks); a relayout over the same entries rebuilds only the
// boxes whose records or tables' edges changed. Null once anything but a pass changed those boxes.
// Element boxes made from the box table since the realm began.
// Moved boxes a relayout shifted in place instead (or held moved with their subtree's offset).
// Subtrees whose move a relayout held as one offset.
// Table parts a relayout resized in place instead of making them again (see resizeBoxInPlace).

// The first member of the one change that lists every box a relayout resized in place:
// [layoutResizedInPlace, undefined, undefined, boxes, widths before] (see resizeBoxInPlace).
const layoutResizedInPlace = ObjectFreeze({ __proto__: null, resizedInPlace: true });

// The kept tables whose parts a splice listed again, by entry (null outside a changed pass after a
// splice): the parts made in that pass are listed already.
let layoutTablesRelisted = null;

// The box of element entry `i` from its record and its leaves' runs, entered in layoutBoxState
// with the boxes of its inlines. `tableOf` holds the nearest table entry above each entry.
// `previous`, the entry's box of the last pass when only some boxes are made again, gives a table
// the parts it listed (the same entries list the same parts), and a part is not listed again.
function applyEntryBox(entries, i, tableOf, shapes = null, keptLines = null, previous = undefined, sameLeaf = null) {
  const entry = entries[i];
  const box = layoutBoxFromRecord(i, entry);
  diagnostics.layoutBoxesAppliedCount++;
  const role = layoutTableRoles[entry.values.display];
  const at = i * LAYOUT_OUT_STRIDE;
  if (role === 1 || role === 2) {
    box.tableGridOffset = layoutBoxesView[at + 14];
    box.tableGridHeight = layoutBoxesView[at + 15];
    box.tableLayers = [];
    box.tableEdges = [];
    box.tableCellAreas = [];
  }
  if (role !== undefined && role !== 8) box.collapsedTable = entry.values['border-collapse'] === 'collapse';
  if (previous !== undefined) {
    if (role === 1 || role === 2) {
      const layers = previous.tableLayers;
      for (let k = 0; layers !== null && k < layers.length; k++) ArrayPush(box.tableLayers, layers[k]);
    }
    if (role >= 3 && role <= 7) box.tableLayer = role;
  }
  const parent = entry.parentIndex;
  tableOf[i] = role === 1 || role === 2 ? i : parent >= 0 && tableOf[parent] !== undefined ? tableOf[parent] : -1;
  if (previous === undefined && role !== undefined && role >= 3 && role <= 7) {
    box.tableLayer = role;
    const table = parent >= 0 ? tableOf[parent] : -1;
    // A kept table whose lists were spliced already lists its parts, the new ones among them.
    if (table >= 0 && (layoutTablesRelisted === null || layoutTablesRelisted[table] !== 1)) {
      ArrayPush(layoutBoxOf(entries[table].element).tableLayers, entry.element);
    }
  }
  const leaves = entry.textLeafIndices;
  // Inline edge fragments are read only by the inline boxes.
  const edges = leaves === undefined || entry.inlineElements === undefined ? undefined : [];
  if (leaves !== undefined) {
    const textRuns = [];
    // A table cell of one paragraph made again (widened, say) keeps its old runs where its lines stand.
    const keptRuns = previous !== undefined && role === 7 && leaves.length === 1 && previous.textRuns.length > 0 &&
      previous.inlineFragments === undefined && entry.inlineElements === undefined && sameLeaf !== null &&
      sameLeaf(leaves[0]) ? previous.textRuns : null;
    if (leaves.length === 1) {
      // One leaf (most boxes of text): its runs are the box's, copied once to a list of their size.
      const runs = measureTextRuns(leaves[0], layoutState.layoutTextLeaves[leaves[0]], edges, shapes, keptLines, keptRuns);
      shiftRunsIntoColumns(leaves[0], runs, edges, 0);
      if (runs.length > 0) box.textRuns = ArraySlice(runs);
    } else {
      for (let k = 0; k < leaves.length; k++) {
        const edgesFrom = edges === undefined ? 0 : edges.length;
        const runs = measureTextRuns(leaves[k], layoutState.layoutTextLeaves[leaves[k]], edges, shapes, keptLines, keptRuns);
        shiftRunsIntoColumns(leaves[k], runs, edges, edgesFrom);
        for (let r = 0; r < runs.length; r++) ArrayPush(textRuns, runs[r]);
      }
      // The box keeps its runs in a list of their own size (pushes leave room for 17).
      if (textRuns.length > 0) box.textRuns = ArraySlice(textRuns);
    }
  }
  setLayoutBox(entry.element, box);
  if (entry.inlineElements !== undefined) applyInlineBoxes(box, entry.inlineElements, edges);
  return box;
}

// Applies the box table to the collected entries (element entries carry `element`; text leaves
// `isTextLeaf`; each element entry lists its simple leaves in `textLeafIndices`).
function applyLayoutBoxes(entries) {
  settleAllLayoutBoxPlaces();
  layoutHeldBoxes = null;
  layoutHeldInlines = null;
  newLayoutBoxMap();
  const tableOf = [];
  const boxes = [];
  const tracked = typeof native.layoutBoxChanges === 'function';
  const shapes = tracked ? [] : null;
  // The links a relayout over these boxes reads (see appliedLayoutLinks), made on this walk: on
  // a page of thousands of boxes a walk of its own cost the first relayout several milliseconds.
  const children = tracked ? [] : null;
  const owners = tracked ? new Int32ArrayCtor(entries.length) : null;
  if (tracked) LayoutTableFill(owners, -1);
  // Each box's check for the held-move tables is made on this walk, where the entry and its box
  // were just read, and each entry's parent noted: on a walk of their own over the entries both
  // ran in the engine's lower tiers.
  const n = entries.length;
  const gridded = tracked ? new Uint8ArrayCtor(n) : null;
  const takes = tracked ? new Uint8ArrayCtor(n) : null;
  const parents = tracked ? new Int32ArrayCtor(n) : null;
  if (tracked) recordsOnGrid(gridded, n);
  for (let i = 0; i < n; i++) {
    const entry = entries[i];
    if (tracked) {
      const parent = entry.parentIndex;
      parents[i] = typeof parent === 'number' && parent >= 0 ? parent : -1;
    }
    if (entry.isTextLeaf || entry.element === undefined) continue;
    const box = applyEntryBox(entries, i, tableOf, shapes);
    boxes[i] = box;
    if (tracked) {
      noteAppliedLayoutLinks(entries, i, children, owners);
      if (gridded[i] === 1 && boxTakesHeldMove(entries, i, box, shapes, gridded)) takes[i] = 1;
    }
  }
  // A table's cell areas are made when first read, as a relayout's are (a 10,000-row table's
  // 40,000 are 80,000 objects that a table of plain cells never reads).
  const edges = tracked ? solvedEdgesByTable() : null;
  applySolvedTableEdges(entries, solvedTableEdges, edges !== null);
  for (let t = 0; edges !== null && t < edges.length; t++) if (edges[t] !== undefined) tableCellAreasWhenRead(entries, edges[t]);
  // The engine keeps the table the boxes were made from, for the next relayout to compare with.
  if (tracked) {
    native.layoutBoxChanges(entries.length, false);
    layoutState.appliedLayoutBoxes = { entries, boxes, children, owners, reachW: null, reachH: null, kids: null, shapes,
                           edges, held: heldMoveTables(gridded, takes, parents) };
  }
}

// What a relayout reads to hold a subtree's move as one offset: each record's place as its box
// was last given it (`placeX`, `placeY`), whether each element's box can take a held move
// (`takes`, see boxTakesHeldMove), the end of each entry's subtree in the entries (its descendants
// follow it; -1 where they do not all), and the viewport clip the boxes were made in. `gridded`
// marks the records on the grid (see recordOnGrid) and `parents` holds each entry's parent index.
function heldMoveTables(gridded, takes, parents) {
  const n = parents.length;
  const placeX = new FloatArray64(n);
  const placeY = new FloatArray64(n);
  const end = new Int32ArrayCtor(n);
  if (typeof native.layoutHeldMovePlaces === 'function') {
    native.layoutHeldMovePlaces(n, parents, placeX, placeY, end);
    return { placeX, placeY, takes, gridded, end, clip: layoutViewportClipRect(), placesSeen: true };
  }
  const size = new Int32ArrayCtor(n);
  const b = layoutBoxesView;
  for (let i = n - 1; i >= 0; i--) {
    placeX[i] = b[i * LAYOUT_OUT_STRIDE];
    placeY[i] = b[i * LAYOUT_OUT_STRIDE + 1];
    size[i]++;
    if (end[i] < i + 1) end[i] = i + 1;
    const parent = parents[i];
    if (parent >= 0 && parent < i) {
      size[parent] += size[i];
      if (end[parent] < end[i]) end[parent] = end[i];
    }
  }
  for (let i = 0; i < n; i++) if (end[i] - i !== size[i]) end[i] = -1;
  return { placeX, placeY, takes, gridded, end, clip: layoutViewportClipRect(), placesSeen: true };
}

// The solved edges of each table, and the tracks of each grid, by its entry index (each
// SOLVED_EDGE_STRIDE numbers a record): a grid whose tracks changed is made again with them.
function solvedEdgesByTable() {
  const all = solvedTableEdges;
  const counts = [];
  const tables = [];
  for (let i = 0; i < all.length; i += SOLVED_EDGE_STRIDE) {
    const t = all[i];
    if (counts[t] === undefined) {
      counts[t] = 0;
      ArrayPush(tables, t);
    }
    counts[t] += SOLVED_EDGE_STRIDE;
  }
  const byTable = [];
  // One table's edges are the whole list as they are.
  if (tables.length === 1) {
    byTable[tables[0]] = all;
    return byTable;
  }
  const filled = [];
  for (let k = 0; k < tables.length; k++) {
    byTable[tables[k]] = new Float64ArrayCtor(counts[tables[k]]);
    filled[tables[k]] = 0;
  }
  for (let i = 0; i < all.length; i += SOLVED_EDGE_STRIDE) {
    const own = byTable[all[i]];
    const at = filled[all[i]];
    for (let k = 0; k < SOLVED_EDGE_STRIDE; k++) own[at + k] = all[i + k];
    filled[all[i]] = at + SOLVED_EDGE_STRIDE;
  }
  return byTable;
}

// Whether every entry one table's solved edges name (the table, each record's source and a cell
// area's second source) kept its number over a splice (`oldToNew`: each old number's new one).
function solvedPartsKeptNumbers(edges, oldToNew) {
  for (let i = 0; i < edges.length; i += SOLVED_EDGE_STRIDE) {
    const table = edges[i];
    const source = edges[i + 1];
    const second = edges[i + 2] === 5 ? edges[i + 7] : -1;
    if (oldToNew[table] !== table || (source >= 0 && oldToNew[source] !== source) ||
        (second >= 0 && oldToNew[second] !== second)) return false;
  }
  return true;
}

// Whether two tables' solved edges are the same, value for value.
function sameSolvedEdges(a, b) {
  if (a === undefined || b === undefined) return a === b;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Adds the cell area of the record at `i` of `edges` to `areas`, for its source and for its
// second source when it has one (each its own rectangle).
function pushSolvedCellAreas(areas, entries, edges, i, dx, dy) {
  for (let s = 1; s <= 7; s += 6) {
    const sourceEntry = edges[i + s] < 0 ? undefined : entries[edges[i + s]];
    if (sourceEntry === undefined) continue;
    ArrayPush(areas, { element: sourceEntry.element,
                       rect: { x: edges[i + 3] + dx, y: edges[i + 4] + dy, width: edges[i + 5], height: edges[i + 6] } });
  }
}

// `areasWhenRead`: the cell areas are left to tableCellAreasWhenRead.
function applySolvedTableEdges(entries, edges, areasWhenRead = false) {
  for (let i = 0; i < edges.length; i += SOLVED_EDGE_STRIDE) {
    const side = edges[i + 2];
    if (areasWhenRead && side === 5) continue;
    const tableEntry = entries[edges[i]];
    const sourceEntry = entries[edges[i + 1]];
    if (tableEntry === undefined || (sourceEntry === undefined && side !== 5)) continue;
    const table = layoutBoxOf(tableEntry.element);
    if (table === undefined) continue;
    if (side === 6 || side === 7) {
      // A grid track: its size, and where the explicit grid starts and how many tracks it has.
      const key = side === 6 ? 'gridColumnTracks' : 'gridRowTracks';
      if (table[key] === undefined || table[key] === null) table[key] = { sizes: [], firstExplicit: edges[i + 4], explicit: edges[i + 6] };
      ArrayPush(table[key].sizes, edges[i + 5]);
      continue;
    }
    if (table.tableEdges === null) continue;
    const origin = solvedTableOrigins[edges[i]];
    const dx = origin === undefined ? 0 : table.x - origin.x;
    const dy = origin === undefined ? 0 : table.y - origin.y;
    if (side === 4) {
      table.tableFirstBaseline = edges[i + 3];
      continue;
    }
    if (side === 5) {
      pushSolvedCellAreas(table.tableCellAreas, entries, edges, i, dx, dy);
    } else if (side < 4) {
      const rect = { x: edges[i + 3] + dx, y: edges[i + 4] + dy, width: edges[i + 5], height: edges[i + 6] };
      ArrayPush(table.tableEdges, { element: sourceEntry.element, side: TABLE_EDGE_SIDES[side], rect });
    }
  }
}

// A table's box holds its cell areas as one of these until they are read (see tableCellAreasOf):
// paint reads none of a table whose parts paint nothing, and a 10,000-row table's 40,000 are
// 80,000 objects to make and collect. The box keeps its shape (a getter in its
// place gave the boxes' readers a second shape to deoptimize on).
const tableCellAreasLaterPrototype = ObjectCreate(null);

// Gives the table of `edges` (one table's solved edges, see solvedEdgesByTable) the cell areas
// applySolvedTableEdges would, made when first read.
function tableCellAreasWhenRead(entries, edges) {
  if (edges.length === 0) return;
  const tableEntry = entries[edges[0]];
  if (tableEntry === undefined) return;
  const table = layoutBoxOf(tableEntry.element);
  if (table === undefined || table.tableEdges === null) return;
  const origin = solvedTableOrigins[edges[0]];
  const later = ObjectCreate(tableCellAreasLaterPrototype);
  later.entries = entries;
  later.edges = edges;
  later.dx = origin === undefined ? 0 : table.x - origin.x;
  later.dy = origin === undefined ? 0 : table.y - origin.y;
  later.areas = null;
  table.tableCellAreas = later;
}

// Whether `value` is cell areas not yet made (see tableCellAreasWhenRead).
function tableCellAreasLater(value) {
  return typeof value === 'object' && value !== null && ObjectGetPrototypeOf(value) === tableCellAreasLaterPrototype;
}

// The cell areas that `later` stands for, made on the first read.
function readTableCellAreasLater(later) {
  if (later.areas !== null) return later.areas;
  const areas = [];
  const { entries, edges, dx, dy } = later;
  for (let i = 0; i < edges.length; i += SOLVED_EDGE_STRIDE) {
    if (edges[i + 2] === 5) pushSolvedCellAreas(areas, entries, edges, i, dx, dy);
  }
  later.areas = areas;
  return areas;
}

// A table box's cell areas (null for a box that is no table's).
function tableCellAreasOf(box) {
  const areas = box.tableCellAreas;
  if (!tableCellAreasLater(areas)) return areas;
  const list = readTableCellAreasLater(areas);
  box.tableCellAreas = list;
  return list;
}

// The parent whose scrollable extent an entry's box grows.
function scrollExtentParentIndex(entry) {
  return entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex;
}

// The element children of each entry whose scroll extents they grow, and the element entry
// whose box holds each simple leaf's runs, for the entries of `applied`.
function appliedLayoutLinks(applied) {
  if (applied.children !== null) return;
  const entries = applied.entries;
  const children = [];
  const owners = new Int32ArrayCtor(entries.length);
  for (let i = 0; i < entries.length; i++) {
    owners[i] = -1;
  }
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (entry.isTextLeaf || entry.element === undefined) continue;
    noteAppliedLayoutLinks(entries, i, children, owners);
  }
  applied.children = children;
  applied.owners = owners;
}

// The links of element entry `i`: it owns its simple leaves, and is a child of the box whose
// scroll extent it grows.
function noteAppliedLayoutLinks(entries, i, children, owners) {
  const entry = entries[i];
  const leaves = entry.textLeafIndices;
  for (let k = 0; leaves !== undefined && k < leaves.length; k++) owners[leaves[k]] = i;
  if (entry.fixedToViewport) return;
  const parent = scrollExtentParentIndex(entry);
  if (parent < 0) return;
  if (children[parent] === undefined) children[parent] = [];
  ArrayPush(children[parent], i);
}

// The applied boxes carried over a splice of child lists from `before` to `entries`: `moved[i]` is
// kept entry i's number before (-1 for one the splice added), `spliced` the spliced parents' new
// numbers. Each kept entry keeps its box, its reach and its children's, its shapes, its held-move
// checks and its solved edges, and the engine's last box table is renumbered the same way, so that
// the next relayout makes only the boxes the solve changed and those added. Anything else drops
// the applied boxes (the full apply then runs).
function renumberAppliedLayoutBoxes(before, entries, moved, spliced) {
  const applied = layoutState.appliedLayoutBoxes;
  layoutState.appliedLayoutBoxes = null;
  if (applied === null || applied.entries !== before || applied.reachW === null || applied.kids === null ||
      applied.edges === null || typeof native.layoutBoxesSeenRenumber !== 'function') return;
  // Held offsets are by entry index: added now, before the numbers change.
  settleAllLayoutBoxPlaces();
  layoutHeldBoxes = null;
  layoutHeldInlines = null;
  layoutHeldEntries = null;
  layoutHeldX = null;
  layoutHeldY = null;
  // A table whose own list was spliced (rows straight under it, in an anonymous group) lays its
  // parts out anew: its boxes are applied in full.
  for (let k = 0; k < spliced.length; k++) {
    const role = layoutTableRoles[entries[spliced[k]].values.display];
    if (role === 1 || role === 2 || entries[spliced[k]].element === undefined) return;
  }
  const n = entries.length;
  const oldToNew = new Int32ArrayCtor(before.length);
  LayoutTableFill(oldToNew, -1);
  const boxes = [];
  const added = new Uint8ArrayCtor(n);
  const reachW = new FloatArray64(n);
  const reachH = new FloatArray64(n);
  LayoutTableFill(reachW, -Infinity);
  LayoutTableFill(reachH, -Infinity);
  const kids = newKidsReach(n);
  const was = applied.kids;
  const shapes = applied.shapes === null ? null : [];
  const held = applied.held;
  const next = held === undefined ? undefined : {
    placeX: new FloatArray64(n), placeY: new FloatArray64(n), takes: new Uint8ArrayCtor(n),
    gridded: new Uint8ArrayCtor(n), end: new Int32ArrayCtor(n), clip: held.clip, placesSeen: held.placesSeen };
  // A run of kept entries that kept their order moved by one offset: its numbers' arrays are
  // copied as one block (a removal moves every entry after it).
  for (let i = 0; i < n;) {
    const from = moved[i];
    if (from < 0) {
      added[i] = 1;
      if (next !== undefined) {
        next.placeX[i] = NaN;
        next.placeY[i] = NaN;
        next.end[i] = -1;
      }
      i++;
      continue;
    }
    let runEnd = i + 1;
    while (runEnd < n && moved[runEnd] === from + (runEnd - i)) runEnd++;
    const count = runEnd - i;
    const block = (to, source) => TypedArraySet(to, TypedArraySubarray(source, from, from + count), i);
    block(reachW, applied.reachW);
    block(reachH, applied.reachH);
    block(kids.w, was.w);
    block(kids.wCount, was.wCount);
    block(kids.h, was.h);
    block(kids.hCount, was.hCount);
    if (next !== undefined) {
      block(next.placeX, held.placeX);
      block(next.placeY, held.placeY);
      block(next.takes, held.takes);
      block(next.gridded, held.gridded);
    }
    for (let k = i, f = from; k < runEnd; k++, f++) {
      oldToNew[f] = k;
      const box = applied.boxes[f];
      if (box !== undefined) {
        box.entryIndex = k;
        boxes[k] = box;
      }
      if (shapes !== null && applied.shapes[f] !== undefined) shapes[k] = applied.shapes[f];
      if (next !== undefined) {
        // A kept subtree without a spliced list in it came over whole.
        const end = held.end[f];
        next.end[k] = end > f ? k + (end - f) : -1;
      }
    }
    i = runEnd;
  }
  const refold = new Uint8ArrayCtor(n);
  for (let k = 0; k < spliced.length; k++) {
    refold[spliced[k]] = 1;
    // The subtrees around a spliced list changed their ends.
    for (let i = spliced[k]; next !== undefined && i >= 0; i = entries[i].parentIndex) next.end[i] = -1;
  }
  // A table's edges name its parts by number: a table whose parts were renumbered differs from
  // them and is made again with its new ones. Parts that took each other's numbers (a row moved
  // among rows of its height) give the same numbers at the same places, each now another part's:
  // that table's edges are dropped, so that it is made again too (its cell areas and border
  // segments name their parts anew).
  const edges = [];
  const edgesBefore = applied.edges;
  for (let t = 0; t < edgesBefore.length; t++) {
    if (edgesBefore[t] !== undefined && t < oldToNew.length && oldToNew[t] >= 0 &&
        solvedPartsKeptNumbers(edgesBefore[t], oldToNew)) edges[oldToNew[t]] = edgesBefore[t];
  }
  const relisted = relistSplicedTableParts(entries, boxes, spliced);
  native.layoutBoxesSeenRenumber(n, moved);
  layoutState.appliedLayoutBoxes = { entries, boxes, children: null, owners: null, reachW, reachH, kids, shapes, edges,
                                     held: next, added, refold, relisted };
}

// Each kept table that holds a spliced list lists its parts again, in entry order as a full apply
// lists them: those a splice took out leave it, and those it added or collected anew (restyled
// rows come back as new entries) are in it once. Returns those tables by entry.
function relistSplicedTableParts(entries, boxes, spliced) {
  const n = entries.length;
  const tableOf = new Int32ArrayCtor(n);
  LayoutTableFill(tableOf, -1);
  for (let i = 0; i < n; i++) {
    const entry = entries[i];
    if (entry.isTextLeaf || entry.element === undefined) continue;
    const role = layoutTableRoles[entry.values.display];
    const parent = entry.parentIndex;
    tableOf[i] = role === 1 || role === 2 ? i : parent >= 0 ? tableOf[parent] : -1;
  }
  const relisted = new Uint8ArrayCtor(n);
  let any = false;
  for (let k = 0; k < spliced.length; k++) {
    const t = tableOf[spliced[k]];
    if (t < 0 || relisted[t] === 1 || boxes[t] === undefined || boxes[t].tableLayers === null) continue;
    relisted[t] = 1;
    boxes[t].tableLayers = [];
    any = true;
  }
  if (!any) return null;
  for (let i = 0; i < n; i++) {
    const entry = entries[i];
    if (entry.isTextLeaf || entry.element === undefined) continue;
    const role = layoutTableRoles[entry.values.display];
    const parent = entry.parentIndex;
    if (role === undefined || role < 3 || role > 7 || parent < 0) continue;
    const t = tableOf[parent];
    if (t >= 0 && relisted[t] === 1) ArrayPush(boxes[t].tableLayers, entry.element);
  }
  return relisted;
}

// The box of `element` dropped: it left the document's boxes.
function dropLayoutBox(element) {
  styleWeakMapDelete(layoutBoxState, element);
  const state = stateOf(element);
  if (state !== undefined && state.layoutBox !== undefined) state.layoutBox = undefined;
}

// A relayout over the entries of the last applied pass: the boxes whose records changed or whose
// values were encoded again (`encoded` holds those entries) are made again, the others are kept
// (a record holds its box's place on the page, so a box whose parent moved or resized has a
// changed record only if it moved or resized too), and scroll extents are resolved again up from
// the new boxes. Returns what changed for paint, [element, before, after]
// per box ([element, null, box, scrollWidth, scrollHeight] for a kept box whose scroll extent
// changed from those; [element, before, after, dx, dy] for a new box that is its old one moved by
// dx, dy), or null when it did nothing and the
// whole table must be applied (another pass's boxes, grid tracks).
function applyChangedLayoutBoxes(entries, encoded) {
  const applied = layoutState.appliedLayoutBoxes;
  layoutState.appliedLayoutBoxes = null;
  if (applied === null || applied.entries !== entries || applied.reachW === null || applied.kids === null ||
      applied.edges === null) return null;
  const edges = solvedEdgesByTable();
  if (edges === null) return null;
  const reply = native.layoutBoxChanges(entries.length, true, true);
  if (typeof reply !== 'object' || reply === null) return null;
  const p = beginChangedBoxesPass(entries, encoded, applied, edges, reply);
  markChangedBoxCandidates(p);
  // In index order.
  const dirty = marksInOrder(p.found, p.candidates, p.n, false);
  // Checked before any box is replaced: the full apply compares against the boxes as they were.
  // An entry a splice added has no box yet.
  for (let d = 0; d < dirty.length; d++) {
    const box = p.boxes[dirty[d]];
    if (box === undefined ? p.added === null || p.added[dirty[d]] !== 1 : box.hidden !== false) {
      endChangedBoxesPass(p);
      return null;
    }
  }
  layoutTablesRelisted = p.relisted;
  try {
    remakeDirtyBoxes(p, dirty);
  } finally {
    layoutTablesRelisted = null;
  }
  if (p.resizedBoxes.length > 0) {
    ArrayPush(p.changes, [layoutResizedInPlace, undefined, undefined, p.resizedBoxes, p.resizedWidths]);
  }
  takeSolvedTableEdges(p, dirty);
  resolveChangedScrollExtents(p);
  carryMoveOffsets(p);
  // The records' places as their boxes now hold them (a held subtree's were noted as it moved).
  if (p.holds) noteMovedPlaces(p);
  const changes = p.changes;
  endChangedBoxesPass(p);
  layoutState.appliedLayoutBoxes = applied;
  return changes;
}

// The state of one applyChangedLayoutBoxes call, shared by its steps and by the leaf tests it
// hands the box makers (changedPassSameLeaf, changedPassKeptLines). Set at the call's start,
// emptied at its end so that it holds no page's objects between passes.
const changedBoxesPass = {
  entries: null, n: 0, encoded: null, applied: null, edges: null, keys: null,
  // The engine's reply: the changed records' indices, and the runs of records that differ in
  // position alone (first, count, dx, dy, exact; five numbers each).
  movedIndices: null, movedRuns: null,
  children: null, owners: null, boxes: null, held: undefined, holds: false,
  // After a splice of child lists: the entries it added (a mark each), and the spliced parents,
  // whose children's reach is folded again (those that left took theirs with them), and the kept
  // tables whose parts it listed again (see relistSplicedTableParts).
  added: null, refold: null, relisted: null,
  // The entries to look at again (a mark each, and their list), the records in moved runs and the
  // records that changed otherwise.
  candidates: null, found: null, movedRecord: null, changedRecord: null, bandsChanged: null,
  // By subtree root, the end of a run's subtree that holds its move as one offset.
  heldEnd: null,
  changes: null, tableOf: null,
  // The changes whose new box may be the old one moved: [change index, dx, dy, scroll width,
  // scroll height].
  moves: null,
  // The old boxes of the boxes made again, by entry index.
  previousOf: null,
  // The boxes made again or shifted, and the roots of the subtrees whose move is held as an
  // offset (root, dx, dy, end of the run).
  made: null, heldRoots: null,
  // The boxes shifted in place that keep their scroll extent: entry, dx, dy.
  shiftedKeepExtent: null,
  // The table parts resized in place, and their widths before.
  resizedBoxes: null, resizedWidths: null,
};

function beginChangedBoxesPass(entries, encoded, applied, edges, reply) {
  const p = changedBoxesPass;
  const n = entries.length;
  // The changed records' count and indices, then the moved runs, five numbers each.
  const replied = new Float64ArrayCtor(reply);
  const movedIndices = new Int32ArrayCtor(replied[0]);
  for (let k = 0; k < movedIndices.length; k++) movedIndices[k] = replied[k + 1];
  const movedRuns = new Float64ArrayCtor(replied.length - 1 - movedIndices.length);
  for (let k = 0; k < movedRuns.length; k++) movedRuns[k] = replied[k + 1 + movedIndices.length];
  appliedLayoutLinks(applied);
  p.entries = entries;
  p.n = n;
  p.encoded = encoded;
  p.applied = applied;
  p.edges = edges;
  p.movedIndices = movedIndices;
  p.movedRuns = movedRuns;
  p.children = applied.children;
  p.owners = applied.owners;
  p.boxes = applied.boxes;
  p.added = applied.added === undefined ? null : applied.added;
  p.refold = applied.refold === undefined ? null : applied.refold;
  p.relisted = applied.relisted === undefined ? null : applied.relisted;
  applied.added = null;
  applied.refold = null;
  applied.relisted = null;
  p.candidates = new Uint8ArrayCtor(n);
  p.found = [];
  p.movedRecord = new Uint8ArrayCtor(n);
  p.changedRecord = new Uint8ArrayCtor(n);
  p.bandsChanged = layoutBandsChangedLeaves;
  p.keys = solvedLeafKeys;
  const held = applied.held;
  p.held = held;
  p.holds = held !== undefined && held.clip === layoutViewportClipRect();
  // The places no longer follow the engine's last table once a relayout leaves them unnoted.
  if (held !== undefined && !p.holds) held.placesSeen = false;
  p.heldEnd = p.holds ? new Int32ArrayCtor(n) : null;
  p.changes = [];
  p.tableOf = [];
  p.moves = [];
  p.previousOf = [];
  p.made = [];
  p.heldRoots = [];
  p.shiftedKeepExtent = [];
  p.resizedBoxes = [];
  p.resizedWidths = [];
  return p;
}

function endChangedBoxesPass(p) {
  p.entries = p.encoded = p.applied = p.edges = p.keys = p.movedIndices = p.movedRuns = null;
  p.children = p.owners = p.boxes = p.added = p.refold = p.relisted = null;
  p.held = undefined;
  p.candidates = p.found = p.movedRecord = p.changedRecord = p.bandsChanged = p.heldEnd = null;
  p.changes = p.tableOf = p.moves = p.previousOf = p.made = p.heldRoots = p.shiftedKeepExtent = null;
  p.resizedBoxes = p.resizedWidths = null;
}

// A leaf whose fields and text are as at its last shape (its record may have changed).
function changedPassSameLeaf(leaf) {
  const p = changedBoxesPass;
  return !SetHas(p.encoded, leaf) && p.keys !== null && typeof p.keys[leaf] === 'string';
}

// A leaf keeps its lines when its record is as it was or moved, it was not encoded again, and
// its answers depend on its key alone (none can change within a pass).
function changedPassKeptLines(leaf) {
  return changedBoxesPass.changedRecord[leaf] === 0 && changedPassSameLeaf(leaf);
}

// Marks element entry `i` to be looked at again.
function considerChangedBox(p, i) {
  if (i < 0 || p.candidates[i] === 1) return;
  const entry = p.entries[i];
  if (entry.isTextLeaf || entry.element === undefined) return;
  p.candidates[i] = 1;
  ArrayPush(p.found, i);
}

// Marks entry `i` (when an element's) and the element that owns it (when a leaf).
function reachChangedBox(p, i) {
  considerChangedBox(p, i);
  considerChangedBox(p, p.owners[i]);
}

function reachEncodedBox(i) {
  reachChangedBox(changedBoxesPass, i);
}

// The entries to make again: the changed records, the moved runs (a subtree that holds its move
// as one offset by its root alone), the entries encoded again, the tables whose edges changed
// and the leaves whose bands changed.
function markChangedBoxCandidates(p) {
  const movedIndices = p.movedIndices;
  const movedRuns = p.movedRuns;
  for (let k = 0; k < movedIndices.length; k++) reachChangedBox(p, +movedIndices[k]);
  for (let k = 0; k < movedRuns.length; k += 5) {
    const first = +movedRuns[k];
    LayoutTableFill(p.movedRecord, 1, first, first + +movedRuns[k + 1]);
  }
  for (let k = 0; k < movedIndices.length; k++) p.changedRecord[+movedIndices[k]] = 1;
  const bandsChanged = p.bandsChanged;
  for (let k = 0; k < bandsChanged.length; k++) p.changedRecord[bandsChanged[k]] = 1;
  for (let k = 0; k < movedRuns.length; k += 5) markMovedRun(p, k);
  SetForEach(p.encoded, reachEncodedBox);
  // A table whose cell areas, edges or baseline changed is made again with them (its parts keep
  // their places in its list).
  const edges = p.edges;
  const appliedEdges = p.applied.edges;
  for (let t = 0; t < MathMax(edges.length, appliedEdges.length); t++) {
    if (!sameSolvedEdges(edges[t], appliedEdges[t])) considerChangedBox(p, t);
  }
  for (let k = 0; k < bandsChanged.length; k++) reachChangedBox(p, bandsChanged[k]);
}

// The moved run at `k` of the reply: a subtree of it that holds its move as one offset is one
// candidate, its root (by the end of its subtree in `heldEnd`), with the owners of its leaves
// outside it; the run's other entries are candidates one by one.
function markMovedRun(p, k) {
  const entries = p.entries;
  const movedRuns = p.movedRuns;
  const held = p.held;
  const owners = p.owners;
  const movedRecord = p.movedRecord;
  const changedRecord = p.changedRecord;
  const encoded = p.encoded;
  const keys = p.keys;
  const heldEnd = p.heldEnd;
  const first = +movedRuns[k];
  const end = first + +movedRuns[k + 1];
  const onGrid = p.holds && placeOnGrid(+movedRuns[k + 2]) && placeOnGrid(+movedRuns[k + 3]);
  // An exact run over places that are the engine's last table needs no place checked again.
  const exact = onGrid && movedRuns[k + 4] === 1 && held.placesSeen;
  for (let i = first; i < end;) {
    const subtreeEnd = onGrid ? held.end[i] : -1;
    if (subtreeEnd > i && subtreeEnd <= end && !entries[i].isTextLeaf && entries[i].element !== undefined &&
        !movesWithItsTable(entries, i, held, movedRecord, changedRecord) &&
        (exact ? exactRunSubtreeHolds(entries, i, subtreeEnd, held, changedRecord, encoded, keys)
          : heldSubtreeEnd(entries, i, held, movedRecord, changedRecord, encoded, changedPassKeptLines) === subtreeEnd)) {
      heldEnd[i] = subtreeEnd;
      considerChangedBox(p, i);
      for (let e = i + 1; e < subtreeEnd; e++) if (owners[e] >= 0 && owners[e] < i) considerChangedBox(p, owners[e]);
      i = subtreeEnd;
      continue;
    }
    reachChangedBox(p, i);
    i++;
  }
}

// Each dirty box in index order: a subtree that only moved is held moved, a table part that only
// widened or narrowed is resized in place, a box that only moved is shifted in place, and the
// others are made again.
function remakeDirtyBoxes(p, dirty) {
  // The entries below a held root are moved with it.
  let heldUntil = -1;
  for (let d = 0; d < dirty.length; d++) {
    const i = dirty[d];
    if (i < heldUntil) continue;
    const end = heldMoveEnd(p, i);
    if (end > 0) heldUntil = holdMovedRun(p, i, end);
    else remakeDirtyBox(p, i);
  }
}

// Where the subtree at `i` ends when it only moved, by one offset on the grid (its checks read
// the records alone), or -1.
function heldMoveEnd(p, i) {
  if (!p.holds || p.movedRecord[i] !== 1) return -1;
  if (p.heldEnd[i] > 0) return p.heldEnd[i];
  if (movesWithItsTable(p.entries, i, p.held, p.movedRecord, p.changedRecord)) return -1;
  return heldSubtreeEnd(p.entries, i, p.held, p.movedRecord, p.changedRecord, p.encoded, changedPassKeptLines);
}

// Holds the subtree at `i` (ending at `end`) moved, with the siblings after it that moved by the
// same offset: one move held, one change listed and one reach into their parent for the run.
// Returns the run's end.
function holdMovedRun(p, i, end) {
  const entries = p.entries;
  const held = p.held;
  const n = p.n;
  const entry = entries[i];
  const before = p.boxes[i];
  const movedRecord = p.movedRecord;
  const heldEnd = p.heldEnd;
  const dx = layoutBoxesView[i * LAYOUT_OUT_STRIDE] - held.placeX[i];
  const dy = layoutBoxesView[i * LAYOUT_OUT_STRIDE + 1] - held.placeY[i];
  let runEnd = end;
  for (;;) {
    if (runEnd >= n || entries[runEnd].parentIndex !== entry.parentIndex || movedRecord[runEnd] !== 1 ||
        entries[runEnd].isTextLeaf || entries[runEnd].element === undefined ||
        scrollExtentParentIndex(entries[runEnd]) !== scrollExtentParentIndex(entry)) break;
    if (layoutBoxesView[runEnd * LAYOUT_OUT_STRIDE] - held.placeX[runEnd] !== dx ||
        layoutBoxesView[runEnd * LAYOUT_OUT_STRIDE + 1] - held.placeY[runEnd] !== dy) break;
    const next = heldEnd[runEnd] > 0 ? heldEnd[runEnd] :
      heldSubtreeEnd(entries, runEnd, held, movedRecord, p.changedRecord, p.encoded, changedPassKeptLines);
    if (next < 0) break;
    runEnd = next;
  }
  holdSubtreeMove(p.applied, i, runEnd, dx, dy);
  diagnostics.layoutMovesHeldCount++;
  ArrayPush(p.heldRoots, i, dx, dy, runEnd);
  ArrayPush(p.changes, [entry.element, before, before, dx, dy, runEnd]);
  return runEnd;
}

// A dirty box that is not held moved: resized or shifted in place where it can be, else made again.
function remakeDirtyBox(p, i) {
  const entry = p.entries[i];
  const before = p.boxes[i];
  if (before === undefined) {
    makeAddedBox(p, i);
    return;
  }
  if (layoutHeldShifts !== 0) settleLayoutBoxPlace(before);
  const inlines = entry.inlineElements;
  const inlinesBefore = inlines === undefined ? undefined : [];
  for (let k = 0; inlines !== undefined && k < inlines.length; k++) ArrayPush(inlinesBefore, layoutBoxOf(inlines[k].element));
  // Tables, captions and columns hold more than their records; row groups, rows and cells hold
  // only their layer and border model besides, which a move keeps.
  const role = layoutTableRoles[entry.values.display];
  // A row group, row or cell that only widened or narrowed, its lines standing (a column's
  // cells and the rows beside a widened cell), is resized in place: its change goes with the
  // others' in one.
  if (role !== undefined && role >= 3 && role <= 7 && inlines === undefined && !SetHas(p.encoded, i) &&
      resizeTablePartInPlace(p, i, before)) {
    return;
  }
  const moved = p.movedRecord[i] === 1 && p.changedRecord[i] === 0 && inlines === undefined && !SetHas(p.encoded, i) &&
    (role === undefined || (role >= 3 && role <= 7)) && keptAllLines(entry, changedPassKeptLines);
  ArrayPush(p.made, i);
  if (moved && shiftMovedBoxInPlace(p, i, before)) return;
  const after = applyEntryBox(p.entries, i, p.tableOf, p.applied.shapes, changedPassKeptLines, before, changedPassSameLeaf);
  p.previousOf[i] = before;
  p.boxes[i] = after;
  // A box made again or shifted takes no held move until the next full pass (checking it again
  // here cost text10k's change about 2 ms, more than the check itself).
  if (p.holds) p.held.takes[i] = 0;
  if (moved && boxMovedWithItsRuns(before, after)) {
    ArrayPush(p.moves, [p.changes.length, after.x - before.x, after.y - before.y, before.scrollWidth, before.scrollHeight]);
  }
  ArrayPush(p.changes, [entry.element, before, after]);
  for (let k = 0; inlines !== undefined && k < inlines.length; k++) {
    ArrayPush(p.changes, [inlines[k].element, inlinesBefore[k], layoutBoxOf(inlines[k].element)]);
  }
}

// The box of an entry a splice added, made from its record.
function makeAddedBox(p, i) {
  const entry = p.entries[i];
  ArrayPush(p.made, i);
  const after = applyEntryBox(p.entries, i, p.tableOf, p.applied.shapes, null, undefined, null);
  p.boxes[i] = after;
  if (p.holds) p.held.takes[i] = 0;
  ArrayPush(p.changes, [entry.element, undefined, after]);
  const inlines = entry.inlineElements;
  for (let k = 0; inlines !== undefined && k < inlines.length; k++) {
    ArrayPush(p.changes, [inlines[k].element, undefined, layoutBoxOf(inlines[k].element)]);
  }
}

// A table part resized in place; false, with nothing changed, when it must be made again.
function resizeTablePartInPlace(p, i, before) {
  const width = before.width;
  if (!resizeBoxInPlace(p.entries, i, before, p.applied.shapes, changedPassKeptLines, changedPassSameLeaf)) return false;
  if (p.holds) p.held.takes[i] = 0;
  // Its own place stayed: its kept children's reach into it stands.
  p.previousOf[i] = before;
  ArrayPush(p.made, i);
  ArrayPush(p.resizedBoxes, before);
  ArrayPush(p.resizedWidths, width);
  return true;
}

// A box that only moved, shifted in place (already listed in `made`); false when it must be made
// again.
function shiftMovedBoxInPlace(p, i, before) {
  const entry = p.entries[i];
  const x = before.x;
  const y = before.y;
  const scrollWidth = before.scrollWidth;
  const scrollHeight = before.scrollHeight;
  if (!shiftBoxInPlace(p.entries, i, before, p.applied.shapes)) return false;
  if (p.holds) p.held.takes[i] = 0;
  const dx = before.x - x;
  const dy = before.y - y;
  // A box with no element children whose places all lie on the grid keeps its extent, and its
  // reach into its parent moves by the offset, as a held root's does.
  if (shiftKeepsScrollExtent(p.entries, i, before, p.children, dx, dy)) {
    before.scrollWidth = scrollWidth;
    before.scrollHeight = scrollHeight;
    p.made.length--;
    ArrayPush(p.shiftedKeepExtent, i, dx, dy);
    ArrayPush(p.changes, [entry.element, before, before, dx, dy]);
    return true;
  }
  // Its old place is gone: its scroll extent is measured again, and the change carries the
  // offset and the extent it had.
  ArrayPush(p.moves, [p.changes.length, dx, dy, scrollWidth, scrollHeight]);
  ArrayPush(p.changes, [entry.element, before, before, dx, dy]);
  return true;
}

// A table made again takes its edges (a kept one keeps its own, which are the same).
function takeSolvedTableEdges(p, dirty) {
  const edges = p.edges;
  for (let d = 0; d < dirty.length; d++) {
    const own = edges[dirty[d]];
    if (own === undefined) continue;
    // A table made again has no areas yet; one held moved keeps its list.
    const fresh = p.previousOf[dirty[d]] !== undefined || (p.added !== null && p.added[dirty[d]] === 1);
    // A grid shifted in place takes its tracks anew.
    if (!fresh) dropGridTracks(p.entries, dirty[d]);
    applySolvedTableEdges(p.entries, own, fresh);
    if (fresh) tableCellAreasWhenRead(p.entries, own);
  }
  p.applied.edges = edges;
}

// The grid tracks of box `i`, dropped for the solved edges to give it again.
function dropGridTracks(entries, i) {
  const entry = entries[i];
  const box = entry === undefined || entry.element === undefined ? undefined : layoutBoxOf(entry.element);
  if (box === undefined) return;
  if (box.gridColumnTracks !== undefined) box.gridColumnTracks = undefined;
  if (box.gridRowTracks !== undefined) box.gridRowTracks = undefined;
}

// Scroll extents: the new boxes and every box above them, children before parents, each from
// its own lines and what each child gives it (kept for the children that did not change).
function resolveChangedScrollExtents(p) {
  const n = p.n;
  const made = p.made;
  const rebuilt = new Uint8ArrayCtor(n);
  const reach = new Uint8ArrayCtor(n);
  const marked = [];
  for (let d = 0; d < made.length; d++) {
    rebuilt[made[d]] = 1;
    markReachUp(p.entries, reach, marked, made[d]);
  }
  for (let i = 0; p.refold !== null && i < n; i++) if (p.refold[i] === 1) markReachUp(p.entries, reach, marked, i);
  // The children on the path whose reach was measured again, by parent: child, its reach before.
  const changedKids = new MapCtor();
  moveHeldRootsReach(p, reach, marked, changedKids);
  moveShiftedReach(p, reach, marked, changedKids);
  // Children before parents: the marked entries in descending index order.
  const path = marksInOrder(marked, reach, n, true);
  for (let q = 0; q < path.length; q++) resolveScrollExtentOf(p, path[q], rebuilt[path[q]] === 0, reach, changedKids);
}

// Marks `from` and the boxes above it, up to one marked already.
function markReachUp(entries, reach, marked, from) {
  for (let i = from; i >= 0 && reach[i] === 0; i = scrollExtentParentIndex(entries[i])) {
    reach[i] = 1;
    ArrayPush(marked, i);
  }
}

// A changed child's reach before, noted under its parent.
function noteChangedKid(changedKids, parent, i, wasW, wasH) {
  const into = MapGet(changedKids, parent);
  if (into === undefined) MapSet(changedKids, parent, [i, wasW, wasH]);
  else ArrayPush(into, i, wasW, wasH);
}

// A held root's reach into its parent moves by its offset (exactly, on the grid), and what it
// holds keeps its extent.
function moveHeldRootsReach(p, reach, marked, changedKids) {
  const heldRoots = p.heldRoots;
  const reachW = p.applied.reachW;
  const reachH = p.applied.reachH;
  for (let k = 0; k < heldRoots.length; k += 4) {
    const first = heldRoots[k];
    const parent = scrollExtentParentIndex(p.entries[first]);
    if (parent < 0) continue;
    let into = MapGet(changedKids, parent);
    if (into === undefined) {
      into = [];
      MapSet(changedKids, parent, into);
    }
    // The run's roots follow one another, each at the end of the one before.
    for (let i = first; i < heldRoots[k + 3]; i = p.held.end[i]) {
      const wasW = reachW[i];
      const wasH = reachH[i];
      reachW[i] = wasW + heldRoots[k + 1];
      reachH[i] = wasH + heldRoots[k + 2];
      ArrayPush(into, i, wasW, wasH);
    }
    markReachUp(p.entries, reach, marked, parent);
  }
}

// A box shifted in place that kept its extent moves its reach into its parent by its offset.
function moveShiftedReach(p, reach, marked, changedKids) {
  const shifted = p.shiftedKeepExtent;
  const reachW = p.applied.reachW;
  const reachH = p.applied.reachH;
  for (let k = 0; k < shifted.length; k += 3) {
    const i = shifted[k];
    const parent = scrollExtentParentIndex(p.entries[i]);
    const wasW = reachW[i];
    const wasH = reachH[i];
    reachW[i] = wasW + shifted[k + 1];
    reachH[i] = wasH + shifted[k + 2];
    noteChangedKid(changedKids, parent, i, wasW, wasH);
    markReachUp(p.entries, reach, marked, parent);
  }
}

// The scroll extent of the box at `i` on the path, `kept` when the box was not made again.
function resolveScrollExtentOf(p, i, kept, reach, changedKids) {
  const entries = p.entries;
  const boxes = p.boxes;
  const entry = entries[i];
  const box = boxes[i];
  if (box === undefined) return;
  const reachW = p.applied.reachW;
  const reachH = p.applied.reachH;
  const kids = p.applied.kids;
  if (layoutHeldShifts !== 0) settleLayoutBoxPlace(box);
  const width = box.scrollWidth;
  const height = box.scrollHeight;
  if (kept) {
    box.scrollWidth = box.clientWidth;
    box.scrollHeight = box.clientHeight;
  }
  growScrollExtentByText(box, entry);
  // A kept child's reach is measured from this box's padding-box origin, and a scroller's end
  // padding counts in it: it is measured again where either may have changed (the child's own
  // record holds its place on the page, so it was made again if that changed).
  const before = kept ? undefined : p.previousOf[i];
  const remeasure = !kept && (before === undefined || before.x + before.borderLeftWidth !== box.x + box.borderLeftWidth ||
    before.y + before.borderTopWidth !== box.y + box.borderTopWidth || overflowScrolls(entry.values['overflow-x']) ||
    overflowScrolls(entry.values['overflow-y']));
  // A spliced list's kept children carried their reach over the renumbering (held and shifted
  // ones moved theirs by their offsets), and those that left took theirs: its parent folds them
  // again without measuring each from its box (which settled every held place).
  const refold = p.refold !== null && p.refold[i] === 1;
  const list = p.children[i];
  // The children's largest reach follows the ones measured again; every child is read again
  // only when this box's own place changed or the largest shrank.
  if (remeasure || refold || !followChangedKids(kids, i, MapGet(changedKids, i), reachW, reachH)) {
    for (let k = 0; remeasure && list !== undefined && k < list.length; k++) {
      if (reach[list[k]] === 0) {
        noteReachByEntry(entries, list[k], reachW, reachH, boxes);
        diagnostics.layoutChildReachRemeasured++;
      }
    }
    foldKidsReach(kids, i, list, reachW, reachH);
  }
  box.scrollWidth = MathMax(box.scrollWidth, kids.w[i]);
  box.scrollHeight = MathMax(box.scrollHeight, kids.h[i]);
  // Paint reads the old extent beside the new one.
  if (kept && (box.scrollWidth !== width || box.scrollHeight !== height)) ArrayPush(p.changes, [entry.element, null, box, width, height]);
  const wasW = reachW[i];
  const wasH = reachH[i];
  noteReachByEntry(entries, i, reachW, reachH, boxes);
  const parent = entry.fixedToViewport ? -1 : scrollExtentParentIndex(entry);
  if (parent >= 0) noteChangedKid(changedKids, parent, i, wasW, wasH);
}

// A moved box whose scroll extent stayed is its old box moved: the change carries the offset, so
// that paint need not compare the two member by member (a box shifted in place whose extent
// changed carries none, and paint takes it as moved).
function carryMoveOffsets(p) {
  const moves = p.moves;
  for (let k = 0; k < moves.length; k++) {
    const move = moves[k];
    const change = p.changes[move[0]];
    const after = change[2];
    const same = move[3] === after.scrollWidth && move[4] === after.scrollHeight;
    if (change[1] === after) {
      if (!same) change[3] = change[4] = NaN;
    } else if (same) {
      ArrayPush(change, move[1], move[2]);
    }
  }
}

// The places of the changed and moved records as the engine gave them; the runs' held subtrees
// noted theirs as they moved.
function noteMovedPlaces(p) {
  const held = p.held;
  const movedRuns = p.movedRuns;
  const heldEnd = p.heldEnd;
  notePlacesOf(held, p.movedIndices);
  notePlacesOf(held, p.bandsChanged);
  const b = layoutBoxesView;
  for (let k = 0; k < movedRuns.length; k += 5) {
    const first = +movedRuns[k];
    const end = first + +movedRuns[k + 1];
    for (let i = first; i < end;) {
      if (heldEnd[i] > 0) {
        i = heldEnd[i];
        continue;
      }
      held.placeX[i] = b[i * LAYOUT_OUT_STRIDE];
      held.placeY[i] = b[i * LAYOUT_OUT_STRIDE + 1];
      i++;
    }
  }
}

function notePlacesOf(held, list) {
  const b = layoutBoxesView;
  for (let k = 0; k < list.length; k++) {
    const i = +list[k];
    held.placeX[i] = b[i * LAYOUT_OUT_STRIDE];
    held.placeY[i] = b[i * LAYOUT_OUT_STRIDE + 1];
  }
}

// The end of the subtree of entry `r` when all of it only moved, by one offset on the grid, and
// every box in it can take a held move (see boxTakesHeldMove) and every leaf keeps its lines; else -1.
// Reads the records and the tables alone, none of the boxes.
function heldSubtreeEnd(entries, r, held, movedRecord, changedRecord, encoded, keptLines) {
  const end = held.end[r];
  if (end < 0) return -1;
  const b = layoutBoxesView;
  const placeX = held.placeX;
  const placeY = held.placeY;
  const dx = b[r * LAYOUT_OUT_STRIDE] - placeX[r];
  const dy = b[r * LAYOUT_OUT_STRIDE + 1] - placeY[r];
  if (!placeOnGrid(dx) || !placeOnGrid(dy)) return -1;
  for (let e = r; e < end; e++) {
    const x = b[e * LAYOUT_OUT_STRIDE];
    const y = b[e * LAYOUT_OUT_STRIDE + 1];
    if (movedRecord[e] !== 1 || changedRecord[e] !== 0 || x !== placeX[e] + dx || y !== placeY[e] + dy || !placeOnGrid(x) ||
        !placeOnGrid(y) || SetHas(encoded, e)) return -1;
    const entry = entries[e];
    if (entry.isTextLeaf ? !keptLines(e) : entry.element === undefined || held.takes[e] !== 1) return -1;
  }
  return end;
}

// Whether entry `i` is a part of a table whose record moved by the same offset as its own (a table
// moved whole, its parts with it): the parts are then shifted in place, as the table is, and paint
// moves the table's subtree as one.
function movesWithItsTable(entries, i, held, movedRecord, changedRecord) {
  const parent = entries[i].parentIndex;
  if (parent < 0 || movedRecord[parent] !== 1 || changedRecord[parent] !== 0 ||
      layoutTableRoles[entries[parent].values.display] === undefined) return false;
  const b = layoutBoxesView;
  return b[i * LAYOUT_OUT_STRIDE] - held.placeX[i] === b[parent * LAYOUT_OUT_STRIDE] - held.placeX[parent] &&
    b[i * LAYOUT_OUT_STRIDE + 1] - held.placeY[i] === b[parent * LAYOUT_OUT_STRIDE + 1] - held.placeY[parent];
}

// Whether the subtree of entries [r, end), inside a run the engine found exact, can be held moved:
// what heldSubtreeEnd asks of it but the places, which the run already answers.
function exactRunSubtreeHolds(entries, r, end, held, changedRecord, encoded, keys) {
  const takes = held.takes;
  for (let e = r; e < end; e++) {
    if (changedRecord[e] !== 0 || SetHas(encoded, e)) return false;
    const entry = entries[e];
    if (entry.isTextLeaf ? keys === null || typeof keys[e] !== 'string' : entry.element === undefined || takes[e] !== 1) return false;
  }
  return true;
}

// Holds the move of the subtree of entries [r, end) by (dx, dy): each box takes it when next read.
function holdSubtreeMove(applied, r, end, dx, dy) {
  const boxes = applied.boxes;
  const held = applied.held;
  if (layoutHeldBoxes !== boxes) {
    settleAllLayoutBoxPlaces();
    layoutHeldInlines = null;
    layoutHeldBoxes = boxes;
    layoutHeldEntries = applied.entries;
    layoutHeldX = new FloatArray64(applied.entries.length);
    layoutHeldY = new FloatArray64(applied.entries.length);
  }
  const b = layoutBoxesView;
  for (let e = r; e < end; e++) {
    held.placeX[e] = b[e * LAYOUT_OUT_STRIDE];
    held.placeY[e] = b[e * LAYOUT_OUT_STRIDE + 1];
    if (boxes[e] === undefined) continue;
    const was = layoutHeldX[e] !== 0 || layoutHeldY[e] !== 0;
    layoutHeldX[e] += dx;
    layoutHeldY[e] += dy;
    const is = layoutHeldX[e] !== 0 || layoutHeldY[e] !== 0;
    if (is && !was) {
      layoutHeldShifts++;
      const inlines = applied.entries[e].inlineElements;
      if (inlines !== undefined) holdInlineBoxes(inlines, boxes[e]);
    }
    else if (was && !is) layoutHeldShifts--;
    diagnostics.layoutBoxesShiftedCount++;
  }
}

// Notes the inline boxes of `inlines` as held by `host`.
function holdInlineBoxes(inlines, host) {
  if (layoutHeldInlines === null) layoutHeldInlines = new MapCtor();
  for (let k = 0; k < inlines.length; k++) {
    const inline = WeakMapGet(layoutBoxState, inlines[k].element);
    if (inline !== undefined) MapSet(layoutHeldInlines, inline, host);
  }
}

// Moves `box`, entry `i`'s box, whose record differs from its old one in position alone and whose
// leaves keep their lines, to the record's place: its places and its runs' are written as a box made
// from the record would hold them (the same sums), and its scroll extent starts again from its client
// box. False, with nothing written, when a place would not move by one offset exactly both ways
// (paint finds the old places from the new) or the box holds what a move does not carry.
function shiftBoxInPlace(entries, i, box, shapes) {
  const entry = entries[i];
  const at = i * LAYOUT_OUT_STRIDE;
  const b = layoutBoxesView;
  const x = b[at];
  const y = b[at + 1];
  if (shapes === null || box.width !== b[at + 2] || box.height !== b[at + 3] || box.clip !== layoutViewportClipRect() ||
      box.inlineFragments !== undefined || box.borderLeftWidth !== b[at + 13] || box.borderTopWidth !== b[at + 10]) return false;
  const dx = x - box.x;
  const dy = y - box.y;
  const contentX = x + b[at + 13] + b[at + 9];
  const contentY = y + b[at + 10] + b[at + 6];
  if (!movesExactly(box.x, x, dx) || !movesExactly(box.y, y, dy) || !movesExactly(box.contentX, contentX, dx) ||
      !movesExactly(box.contentY, contentY, dy)) return false;
  const leaves = entry.textLeafIndices;
  const runs = box.textRuns;
  let count = 0;
  for (let k = 0; leaves !== undefined && k < leaves.length; k++) {
    count = placeKeptRuns(leaves[k], shapes[leaves[k]], runs, count, dx, dy, false);
    if (count < 0) return false;
  }
  if (count !== runs.length) return false;
  count = 0;
  for (let k = 0; leaves !== undefined && k < leaves.length; k++) {
    count = placeKeptRuns(leaves[k], shapes[leaves[k]], runs, count, dx, dy, true);
  }
  box.x = x;
  box.y = y;
  box.contentX = contentX;
  box.contentY = contentY;
  box.scrollWidth = box.clientWidth;
  box.scrollHeight = box.clientHeight;
  box.computed = entry.computed === undefined ? null : entry.computed;
  diagnostics.layoutBoxesShiftedCount++;
  return true;
}

// Resizes `box`, entry `i`'s box, whose record differs from it in its width alone (its place, height,
// paddings and borders as they were), to the record's width: its width members are written as a box
// made from the record would hold them, and its scroll extent starts again from its client box. A
// box with a leaf keeps its runs where its one paragraph's lines stand member for member where they
// would be made (`keptLines` and `sameLeaf` as applyEntryBox reads them). False, with nothing
// written, otherwise.
function resizeBoxInPlace(entries, i, box, shapes, keptLines, sameLeaf) {
  const entry = entries[i];
  const at = i * LAYOUT_OUT_STRIDE;
  const b = layoutBoxesView;
  const width = b[at + 2];
  const height = b[at + 3];
  if (shapes === null || box.width === width || box.x !== b[at] || box.y !== b[at + 1] || box.height !== height ||
      box.hidden !== false || box.clip !== layoutViewportClipRect() || box.inlineFragments !== undefined ||
      box.borderTopWidth !== b[at + 10] || box.borderRightWidth !== b[at + 11] || box.borderBottomWidth !== b[at + 12] ||
      box.borderLeftWidth !== b[at + 13] || box.contentX !== b[at] + b[at + 13] + b[at + 9] ||
      box.contentY !== b[at + 1] + b[at + 10] + b[at + 6] || box.computed !== (entry.computed === undefined ? null : entry.computed)) {
    return false;
  }
  const contentHeight = MathMax(0, height - b[at + 6] - b[at + 8] - b[at + 10] - b[at + 12]);
  if (box.contentHeight !== contentHeight || box.clientHeight !== contentHeight + b[at + 6] + b[at + 8]) return false;
  const leaves = entry.textLeafIndices;
  const runs = box.textRuns;
  if (leaves !== undefined && leaves.length > 0) {
    if (leaves.length !== 1 || runs.length === 0) return false;
    const leafIndex = leaves[0];
    const leaf = layoutState.layoutTextLeaves[leafIndex];
    if (leaf.paragraph !== true || !sameLeaf(leafIndex)) return false;
    const o = leafIndex * LAYOUT_OUT_STRIDE;
    // The shape applyEntryBox would take: the kept lines, the last shape standing unbroken at
    // the new width, or the paragraph shaped at it.
    let shaped = keptLines(leafIndex) ? shapes[leafIndex] : standingParagraphShape(leaf, shapes[leafIndex], b[o + 2]);
    if (shaped === undefined) shaped = paragraphShapeAt(leaf, b[o + 2]);
    if (shaped === undefined || !runsStandFrom(leafIndex, leaf, shaped, runs, b[o], b[o + 1])) return false;
    shapes[leafIndex] = shaped;
  } else if (runs.length !== 0) {
    return false;
  }
  const contentWidth = MathMax(0, width - b[at + 7] - b[at + 9] - b[at + 11] - b[at + 13]);
  box.width = width;
  box.contentWidth = contentWidth;
  box.clientWidth = contentWidth + b[at + 7] + b[at + 9];
  box.scrollWidth = box.clientWidth;
  box.scrollHeight = box.clientHeight;
  // Used margins read off its old width go (see layoutResolvedBox).
  styleWeakMapDelete(layoutUsedEdges, box);
  diagnostics.layoutBoxesResizedCount++;
  return true;
}

// Whether box `box` of entry `i`, just shifted in place by (dx, dy), keeps its scroll extent and
// gives its parent its old reach moved by the offset: it has no element children, is in its
// parent's flow, and the offset, its record, its leaves' records, its runs and its parent's record
// all lie on the grid (see placeOnGrid), where the extent measured again would be the same sums.
function shiftKeepsScrollExtent(entries, i, box, children, dx, dy) {
  const entry = entries[i];
  const list = children[i];
  if ((list !== undefined && list.length > 0) || entry.fixedToViewport || entry.outOfFlow === true ||
      !placeOnGrid(dx) || !placeOnGrid(dy) || recordOnGrid(i) !== 1) return false;
  const parent = scrollExtentParentIndex(entry);
  if (parent < 0 || recordOnGrid(parent) !== 1) return false;
  const leaves = entry.textLeafIndices;
  for (let k = 0; leaves !== undefined && k < leaves.length; k++) if (recordOnGrid(leaves[k]) !== 1) return false;
  const runs = box.textRuns;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (!placeOnGrid(run.x) || !placeOnGrid(run.y) || !placeOnGrid(run.width) || !placeOnGrid(run.height)) return false;
  }
  return true;
}

// Whether the box of element entry `i` can take a move of its subtree as a held offset: it holds no
// inline boxes, is no table or caption (a row group, row or cell may be held) and has no place
// outside its parent's flow, and its record, its leaves' records and their kept lines all lie on the
// grid (see placeOnGrid; the box's places and its runs' are sums of those). `gridded` tells, by entry
// index, whether a record does (see recordOnGrid).
function boxTakesHeldMove(entries, i, box, shapes, gridded) {
  const entry = entries[i];
  if (shapes === null || gridded[i] !== 1 || box.hidden !== false || box.inlineFragments !== undefined ||
      (entry.inlineElements !== undefined && !inlineBoxesTakeHeldMove(entry.inlineElements)) ||
      entry.outOfFlow === true || entry.fixedToViewport === true ||
      box.clip !== layoutViewportClipRect() || (entry.layoutParentIndex !== undefined && entry.layoutParentIndex !== entry.parentIndex)) {
    return false;
  }
  // Row groups, rows and cells hold only their layer and border model besides, which a move keeps
  // (their table's edges and cell areas are its own, made again when they change).
  const role = layoutTableRoles[entry.values.display];
  if (role !== undefined && (role < 3 || role > 7)) return false;
  const leaves = entry.textLeafIndices;
  for (let k = 0; leaves !== undefined && k < leaves.length; k++) {
    const leaf = leaves[k];
    const kept = shapes[leaf];
    if (gridded[leaf] !== 1 || kept === undefined || layoutState.layoutTextLeaves[leaf].paragraph !== true) return false;
    const atoms = layoutState.layoutTextLeaves[leaf].atoms;
    const fragments = kept.fragments;
    for (let f = 0; f < fragments.length; f++) {
      const g = fragments[f];
      const x = g.x * 65536;
      const y = g.y * 65536;
      const baseline = g.baseline * 65536;
      const width = g.width * 65536;
      const height = g.height * 65536;
      // An inline's edge (its padding, border and margin) places its box's fragment beside the text.
      const edge = g.kind === 1 && atoms !== undefined && atoms[g.id] !== undefined && atoms[g.id].edge !== undefined
        ? atoms[g.id] : undefined;
      if ((g.kind !== 0 && (edge === undefined || !lengthOnGrid(edge.margin))) || x !== MathFloor(x) || y !== MathFloor(y) ||
          baseline !== MathFloor(baseline) || width !== MathFloor(width) || height !== MathFloor(height) ||
          !(MathAbs(x) + MathAbs(y) + MathAbs(width) < 2 ** 48)) {
        return false;
      }
    }
  }
  return true;
}

// Whether `v` is a finite length on the grid of placeOnGrid (a missing one counts as 0).
function lengthOnGrid(v) {
  return v === undefined || (typeof v === 'number' && v * 65536 === MathFloor(v * 65536) && v < 4294967296 && v > -4294967296);
}

// Whether the inline boxes of `inlines` can take their host's held move: each lies in its line's flow
// (not relatively placed) and paints no runs of its own, and its places, sizes and fragments lie on
// the grid, where the host's offset added to them is what its paragraph's lines placed again give.
function inlineBoxesTakeHeldMove(inlines) {
  for (let k = 0; k < inlines.length; k++) {
    const inline = inlines[k];
    const position = inline.values.position;
    if (position !== undefined && position !== 'static') return false;
    const box = WeakMapGet(layoutBoxState, inline.element);
    if (box === undefined || box.textRuns.length !== 0 || !placeOnGrid(box.x) || !placeOnGrid(box.y) ||
        !placeOnGrid(box.contentX) || !placeOnGrid(box.contentY) || !lengthOnGrid(box.width) || !lengthOnGrid(box.height)) {
      return false;
    }
    const fragments = box.inlineFragments;
    for (let f = 0; f < fragments.length; f++) {
      const g = fragments[f];
      if (!placeOnGrid(g.x) || !placeOnGrid(g.y) || !lengthOnGrid(g.width) || !lengthOnGrid(g.height)) return false;
    }
  }
  return true;
}

// Marks in `gridded` (by entry index, the first `n`) the records whose places, sizes, paddings and
// borders all lie on the grid (see placeOnGrid).
function recordsOnGrid(gridded, n) {
  if (typeof native.layoutRecordsOnGrid === 'function') {
    native.layoutRecordsOnGrid(n, gridded);
    return;
  }
  for (let i = 0; i < n; i++) gridded[i] = recordOnGrid(i);
}

function recordOnGrid(i) {
  const b = layoutBoxesView;
  const at = i * LAYOUT_OUT_STRIDE;
  for (let k = 0; k < 14; k++) {
    if (k === 4 || k === 5) continue;
    const v = b[at + k];
    const scaled = v * 65536;
    if (scaled !== MathFloor(scaled) || !(v < 4294967296 && v > -4294967296) || (v === 0 && 1 / v < 0)) return 0;
  }
  return 1;
}

// Whether `to`, a place made from a record, is `from` moved by `d` and `from` is `to` moved back.
function movesExactly(from, to, d) {
  return from + d === to && to - d === from;
}

// The runs of simple leaf `leafIndex` from `runs[at]` on placed again from its kept lines `kept`
// as measureTextRuns places a paragraph's; with `write` false only checked (each run of the same
// line fragment, its places moved by dx, dy exactly). Returns the index after its runs, or -1 (a
// leaf of one style's lines are made again with their box).
function placeKeptRuns(leafIndex, kept, runs, at, dx, dy, write) {
  const leaf = layoutState.layoutTextLeaves[leafIndex];
  if (kept === undefined || leaf.paragraph !== true) return -1;
  const o = leafIndex * LAYOUT_OUT_STRIDE;
  const x = layoutBoxesView[o];
  const y = layoutBoxesView[o + 1];
  const fragments = kept.fragments;
  let r = at;
  for (let i = 0; i < fragments.length; i++) {
    const f = fragments[i];
    const atom = f.kind === 1 && leaf.atoms !== undefined ? leaf.atoms[f.id] : undefined;
    if (atom !== undefined && atom.edge !== undefined) return -1;
    if (f.kind !== 0 || f.end <= f.start) continue;
    const run = runs[r];
    if (run === undefined) return -1;
    r++;
    const runX = x + f.x;
    const runY = y + f.y;
    const baseline = y + f.baseline;
    if (write) {
      run.x = runX;
      run.y = runY;
      run.lineBaseline = baseline;
    } else if (run.leaf !== leafIndex || run.start !== f.start || !movesExactly(run.x, runX, dx) || !movesExactly(run.y, runY, dy) ||
               !movesExactly(run.lineBaseline, baseline, dy)) {
      return -1;
    }
  }
  return r;
}

// Whether every simple leaf of `entry` keeps its lines.
function keptAllLines(entry, keptLines) {
  const leaves = entry.textLeafIndices;
  for (let k = 0; leaves !== undefined && k < leaves.length; k++) if (!keptLines(leaves[k])) return false;
  return true;
}

// Whether `after`, made again from a record that differs from `before`'s in its position alone,
// over the same values and leaves whose lines were kept, holds every place of `before` moved by
// one offset, each to the last bit. Its other members come from the same record slots, values and
// lines, so they are the same; its scroll extent is compared once it is resolved.
function boxMovedWithItsRuns(before, after) {
  const dx = after.x - before.x;
  const dy = after.y - before.y;
  if (before.x + dx !== after.x || before.y + dy !== after.y || before.contentX + dx !== after.contentX ||
      before.contentY + dy !== after.contentY || before.clip !== after.clip) return false;
  const from = before.textRuns;
  const to = after.textRuns;
  if (from.length !== to.length) return false;
  for (let r = 0; r < from.length; r++) {
    const a = from[r];
    const b = to[r];
    if (a.x + dx !== b.x || a.y + dy !== b.y || a.text !== b.text) return false;
    if (a.lineBaseline === undefined ? b.lineBaseline !== undefined : a.lineBaseline + dy !== b.lineBaseline) return false;
  }
  return true;
}

// `list` of indices, whose entries are marked 1 in `marks` (of n), in ascending or descending
// order: sorted when few, else read off the marks (a sort of thousands costs more than the walk).
function marksInOrder(list, marks, n, descending) {
  if (list.length * 32 < n) return ArraySort(ArraySlice(list), descending ? (a, b) => b - a : (a, b) => a - b);
  const out = [];
  if (descending) {
    for (let i = n - 1; i >= 0 && out.length < list.length; i--) if (marks[i] === 1) ArrayPush(out, i);
  } else {
    for (let i = 0; i < n && out.length < list.length; i++) if (marks[i] === 1) ArrayPush(out, i);
  }
  return out;
}

// The largest reach the children of each box give it, with how many children give it, across
// and down (`w`, `wCount`, `h`, `hCount`), so that a relayout need not read every child again.
function newKidsReach(n) {
  const kids = { w: new FloatArray64(n), wCount: new Int32ArrayCtor(n), h: new FloatArray64(n), hCount: new Int32ArrayCtor(n) };
  LayoutTableFill(kids.w, -Infinity);
  LayoutTableFill(kids.h, -Infinity);
  return kids;
}

// Adds a child's reach to box p's largest, as Math.max folds them (NaN holds, +0 over -0).
function addKidReach(kids, p, w, h) {
  addKidAxis(kids.w, kids.wCount, p, w);
  addKidAxis(kids.h, kids.hCount, p, h);
}

function addKidAxis(largest, counts, p, v) {
  const m = largest[p];
  if (v > m || v !== v) {
    largest[p] = v;
    counts[p] = 1;
  } else if (v === m) {
    counts[p]++;
    if (v === 0) largest[p] = MathMax(m, v);
  }
}

// Box i's largest children's reach from every child in `list`.
function foldKidsReach(kids, i, list, reachW, reachH) {
  kids.w[i] = -Infinity;
  kids.h[i] = -Infinity;
  kids.wCount[i] = 0;
  kids.hCount[i] = 0;
  for (let k = 0; list !== undefined && k < list.length; k++) addKidReach(kids, i, reachW[list[k]], reachH[list[k]]);
}

// Box i's largest children's reach after the children in `changed` (child, its reach across and
// down before, ...) were measured again; false when the others must be read (the largest shrank
// with no other child giving it, or a NaN or a zero, whose sign the count cannot tell).
function followChangedKids(kids, i, changed, reachW, reachH) {
  if (changed === undefined) return true;
  const w = followKidsAxis(kids.w[i], kids.wCount[i], changed, 1, reachW);
  if (w === null) return false;
  const h = followKidsAxis(kids.h[i], kids.hCount[i], changed, 2, reachH);
  if (h === null) return false;
  kids.w[i] = w[0];
  kids.wCount[i] = w[1];
  kids.h[i] = h[0];
  kids.hCount[i] = h[1];
  return true;
}

function followKidsAxis(largest, count, changed, slot, now) {
  if (largest !== largest || largest === 0) return null;
  let left = count;
  for (let k = 0; k < changed.length; k += 3) {
    const before = changed[k + slot];
    const after = now[changed[k]];
    if (before !== before || after !== after || after === 0) return null;
    if (before === largest) left--;
  }
  if (left < 0) return null;
  let top = left > 0 ? largest : -Infinity;
  let at = left;
  for (let k = 0; k < changed.length; k += 3) {
    const after = now[changed[k]];
    if (after > top) {
      top = after;
      at = 1;
    } else if (after === top) at++;
  }
  // Every child giving the largest changed and none gives as much now: another may be the largest.
  if (left === 0 && top < largest) return null;
  return [top, at];
}

// What the box of entry `i` gives its parent's scrollable extent, into reachW and reachH
// (-Infinity for nothing). resolveScrollExtents works out the same in its loop: keep the two alike.
function noteScrollExtentReach(entries, i, reachW, reachH, boxes = null) {
  const entry = entries[i];
  reachW[i] = -Infinity;
  reachH[i] = -Infinity;
  if (entry.fixedToViewport) return;
  const parentIndex = scrollExtentParentIndex(entry);
  if (parentIndex < 0) return;
  const parentEntry = entries[parentIndex];
  const box = boxes !== null ? boxes[i] : layoutBoxOf(entry.element);
  const parent = parentEntry === undefined ? undefined : boxes !== null ? boxes[parentIndex] : layoutBoxOf(parentEntry.element);
  if (box === undefined || parent === undefined) return;
  const values = entry.values;
  let width = box.width;
  let height = box.height;
  const visibleX = values['overflow-x'] === 'visible' || values['overflow-x'] === undefined || entry.viewportOwnsOverflow;
  const visibleY = values['overflow-y'] === 'visible' || values['overflow-y'] === undefined || entry.viewportOwnsOverflow;
  if (visibleX) width = MathMax(width, box.borderLeftWidth + box.scrollWidth);
  if (visibleY) height = MathMax(height, box.borderTopWidth + box.scrollHeight);
  if (!(width > 0) && !(height > 0)) return;
  const x = box.x - (parent.x + parent.borderLeftWidth);
  const y = box.y - (parent.y + parent.borderTopWidth);
  let w = x + width;
  let h = y + height;
  const parentValues = parentEntry.values;
  if (!entry.outOfFlow && !parentEntry.viewportOwnsOverflow) {
    const paddingRight = parent.clientWidth - parent.contentWidth - (parent.contentX - parent.x - parent.borderLeftWidth);
    const paddingBottom = parent.clientHeight - parent.contentHeight - (parent.contentY - parent.y - parent.borderTopWidth);
    if (overflowScrolls(parentValues['overflow-x'])) w = MathMax(w, x + box.width + paddingRight);
    if (overflowScrolls(parentValues['overflow-y'])) h = MathMax(h, y + box.height + paddingBottom);
  }
  reachW[i] = w;
  reachH[i] = h;
}

// noteScrollExtentReach for a relayout, reading the boxes by entry rather than through the
// element's weak map (two lookups fewer a box on the extents' path); a box read by entry takes
// its held offset here, as layoutBoxOf would give it.
function noteReachByEntry(entries, i, reachW, reachH, boxes) {
  if (layoutHeldShifts !== 0) {
    const entry = entries[i];
    const parentIndex = entry.fixedToViewport ? -1 : scrollExtentParentIndex(entry);
    if (boxes[i] !== undefined) settleLayoutBoxPlace(boxes[i]);
    if (parentIndex >= 0 && boxes[parentIndex] !== undefined) settleLayoutBoxPlace(boxes[parentIndex]);
  }
  noteScrollExtentReach(entries, i, reachW, reachH, boxes);
}

// Grows the scrollable extent of `entry`'s box over its text, as in-flow content: each leaf's
// laid-out box (its lines' height) and its runs (a line wider than the box); a scroll container
// also covers its end padding after them.
function growScrollExtentByText(box, entry) {
  const leaves = entry.textLeafIndices;
  const runs = box.textRuns;
  let right = -Infinity;
  let bottom = -Infinity;
  for (let k = 0; leaves !== undefined && k < leaves.length; k++) {
    const at = leaves[k] * LAYOUT_OUT_STRIDE;
    if (!(layoutBoxesView[at + 2] > 0) || !(layoutBoxesView[at + 3] > 0)) continue;
    right = MathMax(right, layoutBoxesView[at] + layoutBoxesView[at + 2]);
    bottom = MathMax(bottom, layoutBoxesView[at + 1] + layoutBoxesView[at + 3]);
  }
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (!(run.width > 0) || !(run.height > 0)) continue;
    right = MathMax(right, run.x + run.width);
    bottom = MathMax(bottom, run.y + run.height);
  }
  if (right === -Infinity) return;
  const values = entry.values;
  const originX = box.x + box.borderLeftWidth;
  const originY = box.y + box.borderTopWidth;
  const paddingRight = box.clientWidth - box.contentWidth - (box.contentX - originX);
  const paddingBottom = box.clientHeight - box.contentHeight - (box.contentY - originY);
  const scrollsX = values['overflow-x'] !== undefined && overflowScrolls(values['overflow-x']);
  const scrollsY = values['overflow-y'] !== undefined && overflowScrolls(values['overflow-y']);
  box.scrollWidth = MathMax(box.scrollWidth, right - originX + (scrollsX ? paddingRight : 0));
  box.scrollHeight = MathMax(box.scrollHeight, bottom - originY + (scrollsY ? paddingBottom : 0));
}

// Scroll extents, children before parents: every box grows its overflow parent's scrollable
// extent, measured from the parent's padding-box origin; a box whose overflow is visible passes
// its own extent on; in-flow children of a scroll container also cover the container's end
// padding. `entries` offer layoutParentIndex or parentIndex, outOfFlow, fixedToViewport and
// viewportOwnsOverflow.
function resolveScrollExtents(entries) {
  const n = entries.length;
  // What each box gives its parent, kept for a relayout that makes only some boxes again.
  const reachW = new FloatArray64(n);
  const reachH = new FloatArray64(n);
  LayoutTableFill(reachW, -Infinity);
  LayoutTableFill(reachH, -Infinity);
  const kids = newKidsReach(n);
  const kidsW = kids.w;
  const kidsWCount = kids.wCount;
  const kidsH = kids.h;
  const kidsHCount = kids.hCount;
  const applied = layoutState.appliedLayoutBoxes;
  // The boxes just made, by entry (an element has one entry), read without a lookup by element.
  const boxes = applied !== null && applied.entries === entries ? applied.boxes : null;
  // The end padding a parent's scroll container gives its in-flow children, read once for a run
  // of siblings (a page's rows mostly share one parent).
  let lastParent = -1;
  let parentPadsX = false;
  let parentPadsY = false;
  let parentPaddingRight = 0;
  let parentPaddingBottom = 0;
  // One walk, children before parents, with each box's reach (see noteScrollExtentReach) worked
  // out in the loop: per box calls and lookups count in the engine's lower tiers, where a first
  // layout runs this.
  for (let i = n - 1; i >= 0; i--) {
    const entry = entries[i];
    if (entry.isTextLeaf || entry.element === undefined) continue;
    // The box's own lines count as in-flow content (its children are done by now).
    const box = boxes !== null ? boxes[i] : layoutBoxOf(entry.element);
    if (box !== undefined && (entry.textLeafIndices !== undefined || box.textRuns.length > 0)) growScrollExtentByText(box, entry);
    if (entry.fixedToViewport) continue;
    const p = scrollExtentParentIndex(entry);
    if (p < 0) continue;
    const parentEntry = entries[p];
    const parent = parentEntry === undefined ? undefined : boxes !== null ? boxes[p] : layoutBoxOf(parentEntry.element);
    let w = -Infinity;
    let h = -Infinity;
    if (box !== undefined && parent !== undefined) {
      const values = entry.values;
      const overflowX = values['overflow-x'];
      const overflowY = values['overflow-y'];
      let width = box.width;
      let height = box.height;
      if (overflowX === 'visible' || overflowX === undefined || entry.viewportOwnsOverflow) width = MathMax(width, box.borderLeftWidth + box.scrollWidth);
      if (overflowY === 'visible' || overflowY === undefined || entry.viewportOwnsOverflow) height = MathMax(height, box.borderTopWidth + box.scrollHeight);
      if (width > 0 || height > 0) {
        const x = box.x - (parent.x + parent.borderLeftWidth);
        const y = box.y - (parent.y + parent.borderTopWidth);
        w = x + width;
        h = y + height;
        if (!entry.outOfFlow && !parentEntry.viewportOwnsOverflow) {
          if (p !== lastParent) {
            lastParent = p;
            const parentValues = parentEntry.values;
            parentPadsX = overflowScrolls(parentValues['overflow-x']);
            parentPadsY = overflowScrolls(parentValues['overflow-y']);
            parentPaddingRight = parent.clientWidth - parent.contentWidth - (parent.contentX - parent.x - parent.borderLeftWidth);
            parentPaddingBottom = parent.clientHeight - parent.contentHeight - (parent.contentY - parent.y - parent.borderTopWidth);
          }
          if (parentPadsX) w = MathMax(w, x + box.width + parentPaddingRight);
          if (parentPadsY) h = MathMax(h, y + box.height + parentPaddingBottom);
        }
        reachW[i] = w;
        reachH[i] = h;
      }
    }
    // addKidReach's fold, in the loop.
    const mw = kidsW[p];
    if (w > mw || w !== w) {
      kidsW[p] = w;
      kidsWCount[p] = 1;
    } else if (w === mw) {
      kidsWCount[p]++;
      if (w === 0) kidsW[p] = MathMax(mw, w);
    }
    const mh = kidsH[p];
    if (h > mh || h !== h) {
      kidsH[p] = h;
      kidsHCount[p] = 1;
    } else if (h === mh) {
      kidsHCount[p]++;
      if (h === 0) kidsH[p] = MathMax(mh, h);
    }
    if (w === -Infinity && h === -Infinity) continue;
    parent.scrollWidth = MathMax(parent.scrollWidth, w);
    parent.scrollHeight = MathMax(parent.scrollHeight, h);
  }
  if (applied !== null && applied.entries === entries) {
    applied.reachW = reachW;
    applied.reachH = reachH;
    applied.kids = kids;
  }
}


export { layoutBoxState, newLayoutBoxMap, layoutBoxOfState, layoutMathRound, layoutBoxOf, layoutBoxHeldOf,
  settleLayoutBoxPlace, settleAllLayoutBoxPlaces, layoutBoxDefaults, layoutBoxFromRecord, measureTextRuns,
  lineBoxBaseline, roundedFontExtent, applyInlineBoxes, layoutResizedInPlace, applyLayoutBoxes, tableCellAreasLater,
  readTableCellAreasLater, tableCellAreasOf, applyChangedLayoutBoxes, renumberAppliedLayoutBoxes, dropLayoutBox, resolveScrollExtents, appliedLayoutLinks, foldKidsReach, newKidsReach, noteScrollExtentReach };
