// The paint walk: one pass over the laid-out document in tree order that sorts every display item
// and hit item into paint contexts (stacking contexts with phase buckets), then flattens them in
// CSS 2.1 Appendix E order, with the clip chain and the overflow clips of the boxes on the way.
import '../svg/SvgImages.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { diagnostics } from '../frame/diagnostics.js';
import { layoutState } from '../layout/LayoutState.js';
import { ArraySort, FunctionCall, HTML_NAMESPACE, Int32ArrayCtor, MapCtor, MapGet, MapSet, MathMax, MathMin,
  MathTrunc, NumberCtor, NumberIsFinite, ObjectCreate, ObjectFreeze, ObjectHasOwn, ReflectOwnKeys, SVG_NAMESPACE_URI,
  SetAdd, SetCtor, SetDelete, SetForEach, SetHas, StringSlice, StringToLowerCase } from '../frame/intrinsics.js';
import { native, svgLayerNodes } from '../frame/bootstrap.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { parseCssColor } from '../style/CssColors.js';
import { styleState } from '../style/StyleState.js';
import { ArraySlice, MathFloor } from '../core/Intrinsics.js';
import { hasIndividualTransform } from '../layout/BoxTreeHelpers.js';
import { MapSize } from '../layout/LayoutDriver.js';
import { TypedArraySet } from '../layout/LayoutBuffers.js';
import { layoutBoxHeldOf, lineBoxBaseline } from '../layout/LayoutBoxes.js';
import { forgetTextMeasurements } from '../text/TextMeasuring.js';
import { layoutEntries, layoutEntriesRenumbering, withGeneratedChildren } from '../layout/LayoutPass.js';
import { webFontBlocked } from '../fonts/WebFonts.js';
import { viewportState } from '../window/globals.js';
import { selectPicker } from '../forms/SelectPicker.js';
import { imagePaintSource } from '../images/HTMLImageElement.js';
import { canvasPaintIdentity, canvasPresentationIdentity } from '../canvas/CanvasSurfaces.js';
import { MathCeil, MathCos, MathPI, MathSin, MathSqrt } from '../canvas/CanvasPaint.js';
import { ObjectIs, PaintMath, cachedParse, createParseCache, deferredClipMap, definePackedBounds, intersectRect,
  lastPackedChunk, listAppend, mapRectBounds, packRect, paintCssColor, paintLength, paintPositionComponent,
  paintRect, paintSplitWhitespace, radiiAreZero, rectIsEmpty, scrolledRect, unboundedClip, unclippedAxisExtent,
  zeroRadii } from './PaintGeometry.js';
import { DISPLAY_ITEM_FLAG_INSET_SHADOW, DISPLAY_ITEM_FLAG_PER_SIDE_BORDER_COLORS, DISPLAY_ITEM_FLAG_TEXT_SHADOW,
  PaintSubtreeRecord, defaultTextLineHeight, elementStateOf, markPaintDirty, maximumClipNodes, newPaintSubtrees,
  notePaintDirty, paintBoxOf, paintConsumerCounts, paintLayoutSource, paintSubtreeOf, paintValuesOf,
  reportPaintUnsupported, setPaintSubtree } from './PaintState.js';
import { boxPaint, boxScrolls, clipInTransformSpace, encodeTransformTrees, encodedTransformFallback, keptBoxPaint,
  ownedTransformSpace, paintFontSize, paintMatrixFor, refreshTransformTrees, viewportScrollSpace,
  documentScrolls, childTransformNodeOf } from './Transforms.js';
import { boxGeneratesBox, cssMaskEffect, effectFallback, effectNodes, effectiveOpacity, filterReach, hasCssFilter,
  hasCssMaskEffect, rebuildEffectTree } from './Effects.js';
import { appendBackgroundItems, appendCanvasBackground, cachedShadowValue, mergeExtra, paintRadii,
  resolveBackgroundTextClips, roundedClipGeometry, shadowList, viewportRect } from './Backgrounds.js';
import { appendCheckablePaint, appendOutline, appendRangeControlPaint } from './ControlChrome.js';
import { appendSelectPickerPaint, selectPickerPainted } from './SelectPickerPaint.js';
import { appendTextControlContent, applyTextControlDecorationBudget, resetTextControlDecorations,
  selectionHandleItems } from './TextControlPaint.js';
import { appendOverlayScrollbars, refreshOverlayScrollbarOpacities, resolveOverlayScrollbarColors } from './OverlayScrollbars.js';
import { appendTableLayers, isTableBox, tableGridBox, tablePaintsOwnBackground, tablePaintsOwnBorder,
  tablePartHitsItself, tablePartPaintsNothing } from './TablePaint.js';
import { appendSvgRootContent } from '../svg/SvgRaster.js';
import { demoteAllSvgLayers } from '../svg/SvgLayers.js';
import { demandSvgDisplay, svgImageDocumentsBound } from '../svg/SvgImages.js';
import { appendListRange, applyStylePaint, canPatchScrollPaint, indexHitSerials, indexPaintDependencies,
  ownedEffectNode, patchPaintSubtrees, patchScrollPaint, retainPropertyPaint, viewportClipped, canPatchScrollSpaces,
  patchScrollSpaces, atUnscrolledPlace, itemStandsAtOwnPlaces, standsAtBoxPlaces } from './RetainedPaint.js';
import { shiftKeepsElementPaint, stylePatchElementFields, valuesKeepPaintUnderShift } from './StylePatch.js';
import { needWholeWriterPasses } from './DisplayListWriter.js';
import { mainDocument } from '../window/hooks.js';

let inheritedClipNodes = new MapCtor();
// While a retained repaint runs, the subtree records it makes, merged only when it succeeds.
let effectBoundaryClipNodes = new MapCtor();
let paintingRoot = null;

const transparentColor = ObjectFreeze([0, 0, 0, 0]);
const zeroOffset = ObjectFreeze([0, 0]);
const defaultGradientStops = ObjectFreeze([0, 1, 1, 1]);
const defaultSourceRect = ObjectFreeze([0, 0, 1, 1]);
const defaultBackgroundSize = ObjectFreeze([-1, -1, 0]);
// A display item owns the fields every item sets; the others read its prototype's defaults until
// its kind sets them (a text item of a large page would otherwise carry two dozen default fields).
function DisplayItemRecord(kind, state, box, bounds) {
  this.kind = kind;
  this.boundsAt = packRect(bounds !== undefined ? bounds
    : paintRect(box.x - box.paintScrollX, box.y - box.paintScrollY, box.width, box.height));
  this.boundsChunk = lastPackedChunk;
  this.clip = box.paintClip;
  this.radii = kind === 'text' ? zeroRadii : box.paintRadii !== undefined ? box.paintRadii : zeroRadii;
  this.roundedClipNode = box.paintClipNode;
  this.transformNode = box.paintTransform;
  this.effectNode = box.paintEffect;
  this.opacity = box.paintOpacity;
  this.zIndex = box.paintLevel;
  this.paintOrder = paintState.paintSerial++;
  this.paintPhase = 0;
  this.element = state;
  this.cell = paintState.paintCell;
  this.writableSeen = false;
}
const displayItemDefaults = DisplayItemRecord.prototype;
definePackedBounds(displayItemDefaults);
displayItemDefaults.primaryColor = transparentColor;
displayItemDefaults.secondaryColor = transparentColor;
displayItemDefaults.tertiaryColor = transparentColor;
displayItemDefaults.quaternaryColor = transparentColor;
displayItemDefaults.borderWidths = zeroRadii;
displayItemDefaults.blurRadius = 0;
displayItemDefaults.spreadRadius = 0;
displayItemDefaults.shadowOffset = zeroOffset;
displayItemDefaults.gradientAngle = 0;
displayItemDefaults.gradientStops = defaultGradientStops;
displayItemDefaults.sourceRect = defaultSourceRect;
displayItemDefaults.backgroundIdentity = 0;
displayItemDefaults.backgroundArea = zeroRadii;
displayItemDefaults.backgroundPosition = zeroRadii;
displayItemDefaults.backgroundSize = defaultBackgroundSize;
displayItemDefaults.text = '';
displayItemDefaults.fontSize = 16;
displayItemDefaults.opticalSize = 0;
displayItemDefaults.fontWeight = 400;
displayItemDefaults.fontStretch = 100;
displayItemDefaults.fontStyle = 0;
displayItemDefaults.obliqueAngle = 0;
displayItemDefaults.lineHeight = defaultTextLineHeight;
displayItemDefaults.letterSpacing = 0;
// A text item's baseline below its bounds' top (CSS pixels): where layout put its line's baseline.
displayItemDefaults.textBaseline = 0;
displayItemDefaults.textAlign = 'left';
displayItemDefaults.fontFamily = 'serif';
displayItemDefaults.flags = 0;
displayItemDefaults.writableSeen = false;
// The item made with the same constructor arguments as this one but its bounds, text, serial, cell
// and element, neither changed after but for its colour, opacity, serial, bounds and clip: the writer
// copies the record written just before it when that is the model's or a like one's, and checks and
// writes only those fields (see likeFillItem). Null for any other item.
displayItemDefaults.recordModel = null;

// `placed`: whether the caller knows the item to stand where its box's move carries it (undefined:
// its own box's places are read).
function displayItem(kind, state, box, extra = null, placed = undefined) {
  const given = extra !== null && ObjectHasOwn(extra, 'bounds');
  const item = new DisplayItemRecord(kind, state, box, given ? extra.bounds : undefined);
  // Own keys only: a guest's enumerable additions to Object.prototype never reach an item.
  if (extra !== null) for (const key in extra) if (ObjectHasOwn(extra, key) && !(given && key === 'bounds')) item[key] = extra[key];
  // An item whose place is not known to be one its box's move carries has a move check it.
  const cell = paintState.paintCell;
  if (cell.exact && (placed === undefined ? !itemStandsAtOwnPlaces(item, state) : !placed)) cell.exact = false;
  return item;
}
// A hit item owns what differs from the shared defaults: most hits are unclipped, untransformed,
// square and hit with pointer-events auto. Its stack level is its place in the list: it keeps none.
function HitItemRecord(element, bounds, clip) {
  this.element = element;
  this.boundsAt = packRect(bounds);
  this.boundsChunk = lastPackedChunk;
  this.clip = clip;
  this.paintOrder = paintState.paintSerial;
  this.paintPhase = 0;
  this.cell = paintState.paintCell;
}
const hitItemDefaults = HitItemRecord.prototype;
definePackedBounds(hitItemDefaults);
hitItemDefaults.lineKey = undefined;
hitItemDefaults.roundedClipNode = 0;
hitItemDefaults.transformNode = 0;
hitItemDefaults.radii = zeroRadii;
hitItemDefaults.pointerEvents = 'auto';

// `atPlace`: the bounds stand at the box's or line's unscrolled places, in the viewport's clip, with
// no space or clip node, so that the box's move carries them.
function hitItem(element, lineKey, bounds, clip, roundedClipNode, transformNode, radii, pointerEvents, atPlace = false) {
  const hit = new HitItemRecord(element, bounds, clip);
  if (!atPlace) paintState.paintCell.exact = false;
  if (lineKey !== undefined) hit.lineKey = lineKey;
  if (roundedClipNode !== 0) hit.roundedClipNode = roundedClipNode;
  if (transformNode !== 0) hit.transformNode = transformNode;
  if (radii !== zeroRadii) hit.radii = radii;
  if (pointerEvents !== 'auto') hit.pointerEvents = pointerEvents;
  return hit;
}
// A like row that paints its hit alone (no text, in the block layer) keeps one record for its
// subtree and its hit, the hit's cell being the record itself (two objects took 24 bytes more a row):
// a subtree record's fields, then a hit item's, with the defaults of both.
function PaintRowRecord(args, element, bounds, clip) {
  this.arguments = args;
  this.first = paintState.paintSerial;
  this.clipFirst = paintState.roundedClipNodes.length;
  this.last = 0;
  this.clipLast = 0;
  this.dx = null;
  this.dx = 0;
  this.dy = null;
  this.dy = 0;
  this.exact = true;
  this.element = element;
  this.boundsAt = packRect(bounds);
  this.boundsChunk = lastPackedChunk;
  this.clip = clip;
  this.paintOrder = paintState.paintSerial;
  this.paintPhase = 0;
  this.cell = this;
}
const paintRowDefaults = PaintRowRecord.prototype;
definePackedBounds(paintRowDefaults);
paintRowDefaults.sealed = false;
paintRowDefaults.geometry = null;
paintRowDefaults.lineKey = undefined;
paintRowDefaults.roundedClipNode = 0;
paintRowDefaults.transformNode = 0;
paintRowDefaults.radii = zeroRadii;
paintRowDefaults.pointerEvents = 'auto';
// Sized before any page's rows, as subtree records are (see PaintSubtreeRecord).
for (let i = 0; i < 8; i++) new PaintRowRecord(null, null, unboundedClip, null);
// A row record's hit fields as hitItem gives them.
function setRowHit(row, roundedClipNode, transformNode, radii, pointerEvents, atPlace) {
  if (!atPlace) row.exact = false;
  if (roundedClipNode !== 0) row.roundedClipNode = roundedClipNode;
  if (transformNode !== 0) row.transformNode = transformNode;
  if (radii !== zeroRadii) row.radii = radii;
  if (pointerEvents !== 'auto') row.pointerEvents = pointerEvents;
}
// A copy of an item with the same own fields and defaults.
function copyDisplayItem(item) {
  const copy = ObjectCreate(displayItemDefaults);
  const keys = ReflectOwnKeys(item);
  for (let k = 0; k < keys.length; k++) copy[keys[k]] = item[keys[k]];
  // A copy is changed after: the writer checks it anew.
  copy.writableSeen = false;
  copy.recordModel = null;
  copy.cell.exact = false;
  return copy;
}
// A text item of one run, or a box's plain background colour: the fields displayItem gives it with
// `base`'s text fields merged in, all set by one constructor so that they sit in the object rather
// than in a second array, and so that text and backgrounds share one shape (the writer then stays on
// the shape it met first). The colour and serial are stored twice: a recolour in place changes them,
// which would otherwise turn the fields from constant and of one type and throw away the code that
// read them.
function PlainItemRecord(kind, state, box, base, bounds, clip, radii, text, primaryColor, canvasBackground, baseline) {
  this.kind = kind;
  this.boundsAt = packRect(bounds);
  this.boundsChunk = lastPackedChunk;
  this.clip = clip;
  this.radii = radii;
  this.roundedClipNode = box.paintClipNode;
  this.transformNode = box.paintTransform;
  this.effectNode = box.paintEffect;
  this.opacity = box.paintOpacity;
  this.zIndex = box.paintLevel;
  this.paintOrder = -1;
  this.paintOrder = paintState.paintSerial++;
  this.paintPhase = 0;
  this.element = state;
  this.fontSize = base.fontSize;
  this.lineHeight = base.lineHeight;
  this.fontWeight = base.fontWeight;
  this.fontStyle = base.fontStyle;
  this.obliqueAngle = base.obliqueAngle;
  this.textAlign = base.textAlign;
  this.fontFamily = base.fontFamily;
  this.letterSpacing = base.letterSpacing;
  this.text = text;
  this.textBaseline = baseline;
  this.primaryColor = null;
  this.primaryColor = primaryColor;
  this.cell = paintState.paintCell;
  this.canvasBackground = canvasBackground;
  this.writableSeen = false;
  this.recordModel = null;
}
PlainItemRecord.prototype = displayItemDefaults;

// `baseline`: the text's baseline below the top of `bounds`; `atPlace` as for hitItem.
function textDisplayItem(state, box, base, bounds, clip, text, primaryColor, baseline, atPlace = false) {
  if (!atPlace) paintState.paintCell.exact = false;
  return new PlainItemRecord('text', state, box, base, bounds, clip, zeroRadii, text, primaryColor, false, baseline);
}
// A laid-out run's baseline below its top: the line's, where layout gave it (a run's own box is its
// font's content area, or its whole line for simple lines), else its line box's at the style's height.
function runBaselineOffset(run, base) {
  if (typeof run.lineBaseline === 'number') return run.lineBaseline - run.y;
  if (typeof run.baseline === 'number') return run.baseline;
  const style = run.style;
  if (style !== undefined && style !== null && typeof style === 'object') return lineBoxBaseline(style);
  // A run with no style of its own (made outside layout) is in its text item's style.
  return lineBoxBaseline({ fontSize: base.fontSize, lineHeight: base.lineHeight, fontWeight: base.fontWeight,
    fontStyle: base.fontStyle, obliqueAngle: base.obliqueAngle, fontFamily: base.fontFamily,
    letterSpacing: base.letterSpacing, fontStretch: 100, opticalSize: base.fontSize });
}
// The text fields a background holds: the defaults every other item reads.
const backgroundTextFields = ObjectFreeze({ fontSize: displayItemDefaults.fontSize, lineHeight: displayItemDefaults.lineHeight,
  fontWeight: displayItemDefaults.fontWeight, fontStyle: displayItemDefaults.fontStyle,
  obliqueAngle: displayItemDefaults.obliqueAngle, textAlign: displayItemDefaults.textAlign,
  fontFamily: displayItemDefaults.fontFamily, letterSpacing: displayItemDefaults.letterSpacing });
// A solid background colour, as displayItem('solid', ...) with these bounds, radii and colour makes it
// (the canvas's own marked as such).
function backgroundColorItem(state, box, bounds, radii, primaryColor, canvasBackground) {
  const item = new PlainItemRecord('solid', state, box, backgroundTextFields, bounds, box.paintClip, radii, '', primaryColor,
    canvasBackground, 0);
  const cell = paintState.paintCell;
  if (cell.exact && (canvasBackground || !itemStandsAtOwnPlaces(item, state))) cell.exact = false;
  return item;
}

// Besides the stacking buckets, a context keeps the backgrounds of its block-level boxes apart
// (`displayBlock`, `hitBlock`: they paint under floats and inline content), and the floats and
// atomic inlines painted whole inside it (`floats`, `inlines`).
function createPaintContext(level) {
  return { level, order: paintState.paintContextSerial++, children: null, displayBackdrop: null, displayBlock: null,
    displayContent: null, displayOutline: null, hitBackdrop: null, hitBlock: null, hitContent: null, floats: null,
    inlines: null };
}

// Elements whose content is replaced: inline ones still paint whole, like inline blocks.
const paintReplacedElementNames = new SetCtor(['img', 'canvas', 'video', 'svg', 'input', 'button', 'select', 'textarea',
  'iframe', 'object', 'embed', 'progress', 'meter']);

// How a box that is neither positioned nor a stacking context paints inside its context: 'float'
// and 'atomic' (inline blocks, replaced inlines, flex and grid items) paint whole in their phase,
// 'inline' boxes with the inline content, 'block' boxes in the block background phase.
function paintLayerKind(state, values, parentDisplay) {
  const display = values['display'] === undefined ? 'block' : values['display'];
  if (isFlexOrGrid(parentDisplay)) return 'atomic';
  const float = values['float'];
  if (float !== undefined && float !== 'none' && float !== '') return 'float';
  if (display === 'inline-block' || display === 'inline-flex' || display === 'inline-grid' || display === 'inline-table' ||
      display === 'inline-flow-root') return 'atomic';
  if (display === 'inline') return SetHas(paintReplacedElementNames, state.localName) ? 'atomic' : 'inline';
  return 'block';
}

// Each item and hit keeps the context and phase it is collected in (context order * 8 + phase,
// 0 before): a subtree repaint that paints more or fewer items puts each phase's items where its
// kept ones were. Tagged here rather than as the lists are flattened: that loop stored into a
// page's worth of entries of every shape, was compiled on the stack in one frame and compiled
// again on the main thread when the next frame met other shapes.
function collect(context, bucket, entry) {
  let list = context[bucket];
  if (list === null) { list = []; context[bucket] = list; }
  listAppend(list, entry);
  entry.paintPhase = context.order * 8 + bucketPhase(bucket);
}
// The phase of a context's bucket, in the order flattenPaintContext appends them.
function bucketPhase(bucket) {
  if (bucket === 'displayContent' || bucket === 'hitContent') return 3;
  if (bucket === 'displayBlock' || bucket === 'hitBlock') return 2;
  if (bucket === 'displayBackdrop' || bucket === 'hitBackdrop') return 1;
  return 4;
}

function isFlexOrGrid(display) {
  return display === 'flex' || display === 'grid' || display === 'inline-flex' || display === 'inline-grid';
}

function zIndexIsAuto(values) {
  const z = values['z-index'];
  return z === undefined || z === 'auto' || z === '';
}

function establishesStackingContext(state, values, parentDisplay) {
  if (!boxGeneratesBox(values)) return false;
  if (state === paintingRoot) return true;
  const transform = values['transform'];
  if (transform !== undefined && transform !== 'none' && transform !== '') return true;
  if (hasIndividualTransform(values)) return true;
  const position = values['position'];
  if (position === 'fixed' || position === 'sticky') return true;
  if (effectiveOpacity(values) < 1) return true;
  const backdrop = values['backdrop-filter'];
  if (backdrop !== undefined && backdrop !== 'none' && backdrop !== '') return true;
  if (hasCssMaskEffect(values) || hasCssFilter(values)) return true;
  if (groupsWithoutEffect(values)) return true;
  if (zIndexIsAuto(values)) return false;
  return (position !== undefined && position !== 'static') || isFlexOrGrid(parentDisplay);
}

// Whether `contain` names the kind, directly or through strict and content.
function containsAny(values, kind) {
  const contain = values['contain'];
  if (contain === undefined || contain === 'none' || contain === '') return false;
  const parts = paintSplitWhitespace(contain);
  for (let i = 0; i < parts.length; i++) {
    if (parts[i] === kind || parts[i] === 'strict' || parts[i] === 'content') return true;
  }
  return false;
}
function paintContained(values) {
  return containsAny(values, 'paint');
}

// Properties that isolate a subtree's stacking without an effect of their own, as browsers do:
// isolation, a blend mode, paint or layout containment, and a will-change of a property that
// would make a stacking context.
const stackingWillChange = new SetCtor(['transform', 'opacity', 'filter', 'backdrop-filter', 'mask', 'mask-image',
  'clip-path', 'isolation', 'mix-blend-mode', 'perspective', 'translate', 'rotate', 'scale', 'offset-path', 'contain']);
function groupsWithoutEffect(values) {
  if (values['isolation'] === 'isolate') return true;
  const blend = values['mix-blend-mode'];
  if (blend !== undefined && blend !== 'normal' && blend !== '') return true;
  if (containsAny(values, 'layout') || paintContained(values)) return true;
  const willChange = values['will-change'];
  if (willChange !== undefined && willChange !== 'auto' && willChange !== '') {
    let token = '';
    const text = '' + willChange;
    for (let i = 0; i <= text.length; i++) {
      const ch = i < text.length ? text[i] : ',';
      if (ch === ',' || ch === ' ' || ch === '\t' || ch === '\n') {
        if (SetHas(stackingWillChange, token)) return true;
        token = '';
      } else token += ch;
    }
  }
  return false;
}

function stackLevel(values, parentDisplay) {
  if (zIndexIsAuto(values)) return 0;
  const position = values['position'];
  if ((position === undefined || position === 'static') && !isFlexOrGrid(parentDisplay)) return 0;
  const level = MathTrunc(NumberCtor(values['z-index']));
  return NumberIsFinite(level) ? level : 0;
}

function appendRoundedClipNode(parent, geometry, scrollX = 0, scrollY = 0, transformNode = 0, force = false) {
  if (!force && radiiAreZero(geometry.radii)) return parent;
  if (paintState.roundedClipNodes.length >= maximumClipNodes) {
    reportPaintUnsupported('clip-node-limit', '4096');
    return parent;
  }
  listAppend(paintState.roundedClipNodes, {
    parent, transformNode, bounds: scrolledRect(geometry.bounds, scrollX, scrollY), radii: geometry.radii,
    rect: force && radiiAreZero(geometry.radii),
  });
  return paintState.roundedClipNodes.length;
}

// A clip rectangle formed in another space becomes a rectangular clip node in that space, shared
// between siblings.
function inheritedClipNode(clip, parentNode) {
  const key = clip.space + ':' + parentNode + ':' + clip.rect.x + ',' + clip.rect.y + ',' + clip.rect.width + ',' + clip.rect.height;
  const cached = MapGet(inheritedClipNodes, key);
  if (cached !== undefined && cached <= paintState.roundedClipNodes.length) return cached;
  const node = appendRoundedClipNode(parentNode, { bounds: clip.rect, radii: zeroRadii }, 0, 0, clip.space, true);
  if (node !== parentNode) MapSet(inheritedClipNodes, key, node);
  return node;
}

// A clip formed in another space, for boxes of `space`: a rectangular clip node in its own space, or
// past the clip-node limit the rectangle seen from this space (empty when it cannot be), so that
// nothing escapes the clip; that one is mapped again under the encoded transforms.
function clipSeenFrom(inherited, clipNode, space) {
  const node = inheritedClipNode(inherited, clipNode);
  if (node !== clipNode) return { clip: null, node };
  const estimate = clipInTransformSpace(inherited.rect, inherited.space, space);
  const rect = paintRect(estimate.x, estimate.y, estimate.width, estimate.height);
  rect.deferred = { op: deferredClipMap, a: inherited.rect, from: inherited.space, to: space };
  diagnostics.deferredClipMapsMade++;
  return { clip: { rect, space }, node: clipNode };
}

function ownsOverflow(state, values) {
  if (state === paintingRoot) return false;
  if (state.localName === 'body' && state.parent === paintingRoot) {
    const rootValues = paintValuesOf(paintingRoot);
    if ((rootValues['overflow-x'] === undefined || rootValues['overflow-x'] === 'visible') &&
        (rootValues['overflow-y'] === undefined || rootValues['overflow-y'] === 'visible')) return false;
  }
  return true;
}

// The text style fields of a text item from its owner's computed values.
function paintTextStyle(values) {
  const fontSize = paintFontSize(values);
  const lineHeightValue = paintLength(values['line-height'], fontSize, fontSize);
  const lineHeight = NumberIsFinite(lineHeightValue) ? lineHeightValue : fontSize * 1.2;
  const weight = NumberCtor(values['font-weight']);
  const style = values['font-style'];
  const fontStyle = style === 'italic' ? 1 : style !== undefined && StringSlice(style, 0, 7) === 'oblique' ? 2 : 0;
  const align = values['text-align'];
  const spacing = paintLength(values['letter-spacing'], 0, fontSize);
  return {
    fontSize, lineHeight, fontWeight: NumberIsFinite(weight) ? weight : 400, fontStyle,
    obliqueAngle: fontStyle === 2 ? 14 : 0,
    textAlign: align === 'center' ? 'center' : align === 'right' || align === 'end' ? 'right' : 'left',
    fontFamily: values['font-family'] === undefined ? 'serif' : values['font-family'],
    letterSpacing: NumberIsFinite(spacing) ? spacing : 0,
  };
}

// One decoration line of a style, as pieces (x, y, width, height, radii) over [x, x + width) whose
// solid line would be `height` thick at `top`, shaped as the reference browser draws them: double
// as a second line three thicknesses below an underline, above an overline, and a line-through's
// pair one thickness either side of it; dotted as round dots two thicknesses wide every four;
// dashed as dashes of six thicknesses with equal gaps ending on a dash; wavy as a wave nine
// thicknesses long below an underline, above an overline and across a line-through, drawn column
// by column.
function paintDecorationLine(style, line, x, width, top, height, piece) {
  if (style === 'double') {
    const first = line === 'line-through' ? top - height : top;
    const second = line === 'line-through' ? top + height : line === 'overline' ? top - 3 * height : top + 3 * height;
    piece(x, first, width, height, zeroRadii);
    piece(x, second, width, height, zeroRadii);
    return;
  }
  if (style === 'dotted') {
    const size = 2 * height;
    for (let at = 0; at + size <= width + 0.01; at += 2 * size) {
      piece(x + at, top + height - size, size, size, [height, height, height, height]);
    }
    return;
  }
  if (style === 'dashed') {
    const dash = 6 * height;
    const nominalGap = 4 * height;
    const count = MathMax(1, MathFloor((width + nominalGap) / (dash + nominalGap)));
    const gap = count > 1 ? MathMax(0, (width - count * dash) / (count - 1)) : 0;
    const stroke = 1.5 * height;
    for (let i = 0; i < count; i++) {
      piece(x + i * (dash + gap), top - stroke / 2, MathMin(dash, width), stroke, zeroRadii);
    }
    return;
  }
  if (style === 'wavy') {
    // Each column's share of each row it crosses goes in the colour's alpha: pieces of whole rows
    // keep faint edges that partly covered rows would lose.
    // The wave is worked out off the top, whole rows below it, so that each piece stands at the top
    // plus amounts of the wave's own (a move of the top by whole rows moves them by as much).
    const wavelength = 9 * height;
    const amplitude = 1.4 * height;
    const centre = (line === 'underline' ? 3.4 : line === 'overline' ? -2.4 : -0.5) * height;
    const stroke = 1.6 * height;
    const columns = MathMax(1, MathCeil(width / height));
    for (let i = 0; i < columns; i++) {
      const from = i * height;
      const w = MathMin(height, width - from);
      const phase = (2 * MathPI * (from + w / 2 - 2.3 * height)) / wavelength;
      const slope = (2 * MathPI * amplitude / wavelength) * MathSin(phase);
      const thick = stroke * MathSqrt(1 + slope * slope);
      const y0 = centre + amplitude * MathCos(phase) - thick / 2;
      const y1 = y0 + thick;
      for (let row = MathFloor(y0 / height) * height; row < y1; row += height) {
        const share = (MathMin(y1, row + height) - MathMax(y0, row)) / height;
        if (share > 0.004) piece(x + from, top + row, w, height, zeroRadii, share);
      }
    }
    return;
  }
  piece(x, top, width, height, zeroRadii);
}

// What a text run takes from the element whose text it is: colours, font, shadows, stroke,
// fill, paint order and the decorations of its own.
function textRunStyle(values) {
  const color = paintCssColor(values['color']) || [0, 0, 0, 1];
  const shared = sharedTextBase(paintTextStyle(values));
  const base = shared.base;
  const fontSize = base.fontSize;
  // -webkit-text-stroke: a width (against the font size), then the colour (default the text colour).
  let strokeWidth = 0;
  let strokeColor = color;
  const strokeSource = values['-webkit-text-stroke'];
  if (strokeSource !== undefined && strokeSource !== '' && strokeSource !== 'none') {
    const parts = paintSplitWhitespace(strokeSource);
    const width = paintLength(parts[0], fontSize, fontSize);
    strokeWidth = NumberIsFinite(width) && width > 0 ? width : 0;
    let rest = '';
    for (let i = 1; i < parts.length; i++) rest += (i > 1 ? ' ' : '') + parts[i];
    if (rest !== '') strokeColor = paintCssColor(rest, color) || color;
  } else if (values['-webkit-text-stroke-width'] !== undefined) {
    const width = paintLength(values['-webkit-text-stroke-width'], fontSize, fontSize);
    strokeWidth = NumberIsFinite(width) && width > 0 ? width : 0;
    const source = values['-webkit-text-stroke-color'];
    if (source !== undefined) strokeColor = paintCssColor(source, color) || color;
  }
  const fillSource = values['-webkit-text-fill-color'];
  const fillColor = fillSource === undefined || fillSource === '' || StringToLowerCase(fillSource) === 'currentcolor'
    ? color : paintCssColor(fillSource, color) || color;
  // paint-order: the stroke goes first when it is listed before the fill.
  const order = values['paint-order'] === undefined ? ['normal'] : paintSplitWhitespace(values['paint-order']);
  let strokeAt = -1;
  let fillAt = -1;
  for (let i = 0; i < order.length; i++) {
    if (order[i] === 'stroke' && strokeAt < 0) strokeAt = i;
    if (order[i] === 'fill' && fillAt < 0) fillAt = i;
  }
  const decorations = values['text-decoration-line'];
  return {
    color, base, shadows: shadowList(values['text-shadow']), strokeWidth, strokeColor, fillColor,
    strokeFirst: strokeAt >= 0 && (fillAt < 0 || strokeAt < fillAt),
    decorationLines: decorations === undefined || decorations === 'none' ? null : paintSplitWhitespace(decorations),
    decorationStyle: values['text-decoration-style'] === undefined ? 'solid' : values['text-decoration-style'],
    decorationColor: values['text-decoration-color'] === undefined ? color
      : paintCssColor(values['text-decoration-color'], color) || color,
    pointerEvents: values['pointer-events'] === undefined ? 'auto' : values['pointer-events'],
    visible: values['visibility'] === undefined || values['visibility'] === 'visible',
    inline: values['display'] === 'inline',
    fillSlot: shared.fill,
  };
}

// Text styles of the same text fields share one base within a walk, and with it the slot of their
// model fill (see likeFillItem): rows of other margins or classes paint their text alike.
let walkTextBases = new MapCtor();
function textFieldKey(value) {
  return ObjectIs(value, -0) ? '-0' : '' + value;
}
function sharedTextBase(base) {
  const key = textFieldKey(base.fontSize) + '|' + textFieldKey(base.lineHeight) + '|' + textFieldKey(base.fontWeight) + '|' +
    base.fontStyle + '|' + base.obliqueAngle + '|' + base.textAlign + '|' + textFieldKey(base.letterSpacing) + '|' +
    base.fontFamily;
  let shared = MapGet(walkTextBases, key);
  if (shared === undefined) {
    shared = { base, fill: { model: null } };
    MapSet(walkTextBases, key, shared);
  }
  return shared;
}

// A fill of the style's own text fields whose box fields, clip and colour are those of the model fill
// of those fields takes that fill as its record model; any other becomes the model. Fills are not
// changed after they are made but for their colour, opacity, serial, bounds and clip, which the
// writer reads.
function likeFillItem(style, base, item) {
  if (base !== style.base) return item;
  const slot = style.fillSlot;
  const t = slot.model;
  if (t !== null && t.clip === item.clip && t.primaryColor === item.primaryColor && t.roundedClipNode === item.roundedClipNode &&
      t.transformNode === item.transformNode && t.effectNode === item.effectNode && t.opacity === item.opacity &&
      t.zIndex === item.zIndex && t.textBaseline === item.textBaseline) item.recordModel = t;
  else slot.model = item;
  return item;
}

// The element a run's text belongs to: an inline descendant the block lays out, or the box.
function textRunOwner(run, state) {
  const owner = run.paintOwner !== undefined ? run.paintOwner : run.element;
  if (owner === undefined || owner === null || owner === state) return state;
  const ownerState = stateOf(owner);
  if (ownerState !== undefined) return ownerState.type === ELEMENT_NODE ? ownerState : state;
  return owner.type === ELEMENT_NODE ? owner : state;
}

// Elements with the same rules and parent style share one computed values object: within one walk
// (where no style changes) its text style is worked out once. The kept styles are only read.
let walkTextRunStyles = new MapCtor();
function sharedTextRunStyle(values) {
  let style = MapGet(walkTextRunStyles, values);
  if (style === undefined) {
    style = textRunStyle(values);
    MapSet(walkTextRunStyles, values, style);
  }
  return style;
}

// Read only: the decorations of a run with none.
const noDecorationOwners = ObjectFreeze([]);
function textRunItems(context, state, box, values, clippedToBox, hitOwner = null) {
  const runs = box.textRuns;
  if (runs === undefined || runs === null || runs.length === 0) return;
  const own = sharedTextRunStyle(values);
  // Runs of inline descendants are rare: their styles' map is made on the first.
  let styles = null;
  const sx = box.childPaintScrollX;
  const sy = box.childPaintScrollY;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (typeof run.text !== 'string' || run.text === '') continue;
    const owner = textRunOwner(run, state);
    let style = own;
    // Decorations propagate from the box and every inline between it and the run's owner.
    let decorationOwners = null;
    if (owner !== state) {
      if (styles === null) styles = new MapCtor();
      style = MapGet(styles, owner);
      if (style === undefined) {
        style = textRunStyle(paintValuesOf(owner));
        const chain = [];
        for (let e = owner; e !== null && e !== undefined && e !== state; e = e.parent) {
          const lines = e === owner ? style : textRunStyle(paintValuesOf(e));
          if (lines.decorationLines !== null) listAppend(chain, lines);
        }
        if (own.decorationLines !== null) listAppend(chain, own);
        style.decorationChain = chain;
        MapSet(styles, owner, style);
      }
      decorationOwners = style.decorationChain;
      if (!style.visible) continue;
    }
    // A ::first-letter paints in its own style, over its own box's background and border.
    const letterValues = run.pseudoComputed;
    if (letterValues !== undefined && letterValues !== null && typeof letterValues === 'object') {
      const inherited = decorationOwners !== null ? decorationOwners : own.decorationLines !== null ? [own] : [];
      if (styles === null) styles = new MapCtor();
      let letter = MapGet(styles, letterValues);
      if (letter === undefined) {
        letter = textRunStyle(letterValues);
        const chain = [];
        for (let i = 0; i < inherited.length; i++) listAppend(chain, inherited[i]);
        if (letter.decorationLines !== null) listAppend(chain, letter);
        letter.decorationChain = chain;
        MapSet(styles, letterValues, letter);
      }
      style = letter;
      decorationOwners = letter.decorationChain;
      if (!style.visible) continue;
      appendFirstLetterBox(context, state, box, run, letterValues, style.color, clippedToBox);
    }
    // Synthesised small capitals are drawn at their run's smaller size.
    const base = run.smallCaps === true ? mergeExtra(style.base, { fontSize: run.style.fontSize }) : style.base;
    const color = style.color;
    const fontSize = style.base.fontSize;
    const lineHeight = base.lineHeight;
    // Text whose web font is still in its block period is not painted yet.
    if (webFontBlocked(run.text, base.fontFamily, base)) continue;
    // Glyphs stand on the baseline layout gave the run's line (smaller capitals on the line's too).
    const baselineOffset = runBaselineOffset(run, base);
    const bounds = paintRect(run.x - sx, run.y - sy, run.width, run.height);
    const clip = clippedToBox;
    const atPlace = sx === 0 && sy === 0 && run.smallCaps !== true && box.paintEffect === 0 &&
      atUnscrolledPlace(box.paintTransform, box.paintClipNode, clip);
    const shadows = style.shadows;
    for (let s = shadows.length - 1; s >= 0; s--) {
      const shadow = cachedShadowValue(shadows[s], box.width, color, fontSize);
      const item = textDisplayItem(state, box, base,
        paintRect(bounds.x + shadow.offsetX, bounds.y + shadow.offsetY, bounds.width, bounds.height), clip, run.text,
        shadow.color, baselineOffset);
      item.blurRadius = shadow.blur;
      item.flags = DISPLAY_ITEM_FLAG_TEXT_SHADOW;
      collect(context, 'displayContent', item);
    }
    const fills = style.fillColor[3] > 0;
    const strokes = style.strokeWidth > 0 && style.strokeColor[3] > 0;
    for (let pass = 0; pass < 2; pass++) {
      if ((pass === 0) !== style.strokeFirst) {
        if (fills) {
          collect(context, 'displayContent',
            likeFillItem(style, base,
              textDisplayItem(state, box, base, bounds, clip, run.text, style.fillColor, baselineOffset, atPlace)));
        }
      } else if (strokes) {
        const item = textDisplayItem(state, box, base, bounds, clip, run.text, style.strokeColor, baselineOffset, atPlace);
        item.spreadRadius = style.strokeWidth / 2;
        collect(context, 'displayContent', item);
      }
    }
    const decorating = decorationOwners !== null ? decorationOwners : own.decorationLines !== null ? [own] : noDecorationOwners;
    if (decorating.length > 0) {
      const thickness = MathMax(1, fontSize / 16);
      const scale = viewportState.rasterScale > 0 ? viewportState.rasterScale : 1;
      // The lines stand at the run's whole device pixel plus amounts of their own (the baseline's
      // and the line's offsets below it, floored on the device grid): a move of the run by whole
      // device pixels moves them by as much, to the bit.
      const deviceY = bounds.y * scale;
      const wholeY = PaintMath.floor(deviceY);
      const withinY = deviceY - wholeY + baselineOffset * scale;
      for (let d = 0; d < decorating.length; d++) {
        const lines = decorating[d].decorationLines;
        for (let i = 0; i < lines.length; i++) {
          const offset = lines[i] === 'underline' ? 0.1 : lines[i] === 'line-through' ? -0.3 : lines[i] === 'overline' ? -1 : NaN;
          if (!NumberIsFinite(offset)) continue;
          // Lines sit on the device grid, whole device pixels thick, as the reference browser draws them.
          const top = (wholeY + PaintMath.floor(withinY + offset * fontSize * scale)) / scale;
          const height = MathMax(1, PaintMath.round(thickness * scale)) / scale;
          const color = decorating[d].decorationColor;
          const piece = (x, y, w, h, radii, share = 1) => {
            // On the device grid a line starting at its run's x moves with the run (see shiftableItem).
            const item = displayItem('solid', state, box, {
              bounds: paintRect(x, y, w, h), clip, radii,
              primaryColor: share === 1 ? color : [color[0], color[1], color[2], color[3] * share],
            }, atPlace && scale === 1 && x === bounds.x);
            // The run's place the line stands at (see shiftableItem).
            item.decorationX = bounds.x;
            item.decorationY = bounds.y;
            collect(context, 'displayContent', item);
          };
          paintDecorationLine(decorating[d].decorationStyle, lines[i], bounds.x, bounds.width, top, height, piece);
        }
      }
    }
    // Text is hit with the inline content, over the block backgrounds of its context, on the
    // whole height of its line; the text of an inline descendant hits that descendant.
    // The line hits its block; text inside an inline hits the inline on its own rectangle only.
    if (hitOwner !== null) {
      const lineKey = bounds.y + bounds.height / 2;
      // Hits get new bounds when they move, never changed in place: a run as tall as its line shares its own.
      const line = bounds.height >= lineHeight ? bounds
        : paintRect(bounds.x, bounds.y, bounds.width, MathMax(bounds.height, lineHeight));
      const ownerInline = style.inline;
      if (!ownerInline || owner !== state) {
        collect(context, 'hitContent', hitItem(hitOwner, lineKey, line, clip, box.paintClipNode, box.paintTransform, zeroRadii,
          own.pointerEvents, atPlace));
      }
      if (owner !== state || ownerInline) {
        collect(context, 'hitContent', hitItem(owner === state ? hitOwner : owner, lineKey, ownerInline ? bounds : line, clip,
          box.paintClipNode, box.paintTransform, zeroRadii, style.pointerEvents, atPlace));
      }
    }
  }
}

// The box of a ::first-letter around its run: the run is its content area, grown by the letter's
// padding and border.
function appendFirstLetterBox(context, state, box, run, values, currentColor, clip) {
  const px = (name) => {
    const value = paintLength(values[name], 0, paintFontSize(values));
    return NumberIsFinite(value) && value > 0 ? value : 0;
  };
  // Computed border widths are already 0 for the sides without a border style.
  const borderTop = px('border-top-width');
  const borderRight = px('border-right-width');
  const borderBottom = px('border-bottom-width');
  const borderLeft = px('border-left-width');
  const paddingTop = px('padding-top');
  const paddingRight = px('padding-right');
  const paddingBottom = px('padding-bottom');
  const paddingLeft = px('padding-left');
  const x = run.x - paddingLeft - borderLeft;
  const y = run.y - paddingTop - borderTop;
  const width = run.width + paddingLeft + paddingRight + borderLeft + borderRight;
  const height = run.height + paddingTop + paddingBottom + borderTop + borderBottom;
  if (!(width > 0 && height > 0)) return;
  const letterBox = {
    x, y, width, height, contentX: run.x, contentY: run.y, contentWidth: run.width, contentHeight: run.height,
    borderTopWidth: borderTop, borderRightWidth: borderRight, borderBottomWidth: borderBottom, borderLeftWidth: borderLeft,
    paintScrollX: box.childPaintScrollX, paintScrollY: box.childPaintScrollY, paintClip: clip,
    paintClipNode: box.paintClipNode, paintTransform: box.paintTransform, paintEffect: box.paintEffect,
    paintOpacity: box.paintOpacity, paintLevel: box.paintLevel, paintRadii: zeroRadii,
  };
  letterBox.paintRadii = paintRadii(letterBox, values);
  appendBackgroundItems(context, 'displayContent', state, letterBox, values, currentColor, null);
  appendBorder(context, 'displayContent', state, letterBox, values, currentColor);
}

function appendBoxShadows(context, bucket, state, box, values, color, inset) {
  const shadows = shadowList(values['box-shadow']);
  for (let i = shadows.length - 1; i >= 0; i--) {
    const shadow = cachedShadowValue(shadows[i], box.width, color, paintFontSize(values));
    if (shadow.inset !== inset) continue;
    collect(context, bucket, displayItem('box-shadow', state, box, {
      primaryColor: shadow.color, blurRadius: shadow.blur, spreadRadius: shadow.spread,
      shadowOffset: [shadow.offsetX, shadow.offsetY], flags: inset ? DISPLAY_ITEM_FLAG_INSET_SHADOW : 0,
    }));
  }
}

// The sides' property names, as written: a name made for each read was a new text to look up
// (four a side, each bordered box).
const borderColorNames = ObjectFreeze(['border-top-color', 'border-right-color', 'border-bottom-color', 'border-left-color']);
const borderStyleNames = ObjectFreeze(['border-top-style', 'border-right-style', 'border-bottom-style', 'border-left-style']);
function appendBorder(context, bucket, state, box, values, currentColor) {
  if (!(MathMax(box.borderTopWidth, box.borderRightWidth, box.borderBottomWidth, box.borderLeftWidth) > 0)) return;
  const widths = [box.borderTopWidth, box.borderRightWidth, box.borderBottomWidth, box.borderLeftWidth];
  const colors = [];
  let first = null;
  let same = true;
  for (let i = 0; i < 4; i++) {
    const source = values[borderColorNames[i]];
    colors[i] = source === undefined ? currentColor : paintCssColor(source, currentColor) || currentColor;
    if (widths[i] > 0) {
      if (first === null) first = colors[i];
      else if (first[0] !== colors[i][0] || first[1] !== colors[i][1] || first[2] !== colors[i][2] || first[3] !== colors[i][3]) same = false;
    }
  }
  const styles = [];
  let styled = false;
  for (let i = 0; i < 4; i++) {
    const code = borderStyleCodes[values[borderStyleNames[i]]];
    styles[i] = code === undefined ? 0 : code;
    if (styles[i] !== 0 && widths[i] > 0) styled = true;
  }
  const item = same
    ? { primaryColor: first, borderWidths: widths }
    : { primaryColor: colors[0], secondaryColor: colors[1], tertiaryColor: colors[2], quaternaryColor: colors[3],
      borderWidths: widths, flags: DISPLAY_ITEM_FLAG_PER_SIDE_BORDER_COLORS };
  if (styled) item.borderStyles = styles;
  collect(context, bucket, displayItem('border', state, box, item));
}

// The display list's border style codes; solid is 0, and none and hidden sides have no width.
const borderStyleCodes = ObjectFreeze({
  __proto__: null, 'solid': 0, 'dashed': 1, 'dotted': 2, 'double': 3, 'groove': 4, 'ridge': 5, 'inset': 6, 'outset': 7,
});

// Where paint learns an image element's pixels and natural size (tests put their own here).
let paintImageSource = imagePaintSource;
// The paint tests' own image source.
function setPaintImageSource(source) {
  paintImageSource = source;
}

// An object-position value as x and y components (fraction of the free space plus pixels); null
// for a form paint does not read.
const objectPositionCache = createParseCache();
function objectPositionValue(source) {
  const text = source === undefined || source === '' ? '50% 50%' : '' + source;
  return cachedParse(objectPositionCache, text, () => objectPositionParse(StringToLowerCase(text)));
}
function objectPositionParse(text) {
  const parts = paintSplitWhitespace(text);
  let result = null;
  const horizontal = (word) => word === 'left' || word === 'right';
  const vertical = (word) => word === 'top' || word === 'bottom';
  if (parts.length === 1 || parts.length === 2) {
    let first = parts[0];
    let second = parts.length === 2 ? parts[1] : 'center';
    if (vertical(first) || horizontal(second)) { const t = first; first = second; second = t; }
    const x = paintPositionComponent(first);
    const y = paintPositionComponent(second);
    if (x !== null && y !== null) result = { x, y };
  } else if (parts.length === 4) {
    // Edge offsets: "right 10px bottom 20%" measures from the far edges.
    let xi = 0;
    let yi = 2;
    if (vertical(parts[0])) { xi = 2; yi = 0; }
    const edge = (keyword, offset) => {
      const value = paintPositionComponent(offset);
      if (value === null) return null;
      if (keyword === 'left' || keyword === 'top') return value;
      if (keyword === 'right' || keyword === 'bottom') return { fraction: 1 - value.fraction, pixels: -value.pixels };
      return null;
    };
    if ((horizontal(parts[xi]) || parts[xi] === 'center') && (vertical(parts[yi]) || parts[yi] === 'center')) {
      const x = edge(parts[xi], parts[xi + 1]);
      const y = edge(parts[yi], parts[yi + 1]);
      if (x !== null && y !== null) result = { x, y };
    }
  }
  return result;
}

// The object box of an image in a content box of `width` by `height`: its size by object-fit.
function objectFitSize(fit, naturalWidth, naturalHeight, width, height) {
  if (fit === 'none') return [naturalWidth, naturalHeight];
  if (fit === 'contain' || fit === 'cover' || fit === 'scale-down') {
    const sx = width / naturalWidth;
    const sy = height / naturalHeight;
    let scale = fit === 'cover' ? MathMax(sx, sy) : MathMin(sx, sy);
    if (fit === 'scale-down' && scale > 1) scale = 1;
    return [naturalWidth * scale, naturalHeight * scale];
  }
  return [width, height];
}

// A complete image paints its visible part of the object box, with the source fractions of it.
function appendImageContent(context, bucket, state, paintBox, values) {
  const source = paintImageSource(state);
  if (source === null || !(source.naturalWidth > 0 && source.naturalHeight > 0)) return;
  const width = paintBox.contentWidth;
  const height = paintBox.contentHeight;
  if (!(width > 0 && height > 0)) return;
  let fit = values['object-fit'];
  if (fit !== 'contain' && fit !== 'cover' && fit !== 'none' && fit !== 'scale-down') fit = 'fill';
  const size = objectFitSize(fit, source.naturalWidth, source.naturalHeight, width, height);
  let position = objectPositionValue(values['object-position']);
  if (position === null) {
    reportPaintUnsupported('object-position', '' + values['object-position']);
    position = objectPositionValue('50% 50%');
  }
  const left = paintBox.contentX - paintBox.paintScrollX;
  const top = paintBox.contentY - paintBox.paintScrollY;
  const object = paintRect(left + position.x.fraction * (width - size[0]) + position.x.pixels,
    top + position.y.fraction * (height - size[1]) + position.y.pixels, size[0], size[1]);
  if (!(object.width > 0 && object.height > 0)) return;
  const visible = intersectRect(object, paintRect(left, top, width, height));
  if (rectIsEmpty(visible)) return;
  // An SVG image draws at the object's size rather than scaled from its natural one.
  const svgVariant = svgImageDocumentsBound === 0 ? null : demandSvgDisplay(state, size[0], size[1], paintBox, 'image');
  collect(context, bucket, displayItem('image', state, paintBox, {
    bounds: visible, radii: zeroRadii, sourceIdentity: svgVariant === null ? source.identity : svgVariant.identity,
    sourceRect: [(visible.x - object.x) / object.width, (visible.y - object.y) / object.height,
      visible.width / object.width, visible.height / object.height],
  }));
}

// Replaced content in the content box: a canvas shows its 2D raster, or else the game's canvas
// surface over the part of it the native names (all of it without that native); an image its
// decoded pixels.
function appendReplacedContent(context, bucket, state, paintBox, values) {
  if (state.namespace === HTML_NAMESPACE && state.localName === 'img') {
    appendImageContent(context, bucket, state, paintBox, values);
    return;
  }
  if (state.namespace === SVG_NAMESPACE_URI && state.localName === 'svg') {
    const color = values.color === undefined ? null : parseCssColor(values.color, null);
    appendSvgRootContent(context, bucket, state, paintBox, color ?? [0, 0, 0, 1]);
    return;
  }
  if (state.localName !== 'canvas' || state.namespace !== HTML_NAMESPACE) return;
  if (!(paintBox.contentWidth > 0 && paintBox.contentHeight > 0)) return;
  // A 2D canvas shows its CPU raster, when it has one of some area.
  const rasterIdentity = canvasPaintIdentity(state);
  if (rasterIdentity !== 0) {
    if (rasterIdentity < 0) return;
    collect(context, bucket, displayItem('raster-canvas', state, paintBox, {
      bounds: paintRect(paintBox.contentX - paintBox.paintScrollX, paintBox.contentY - paintBox.paintScrollY,
        paintBox.contentWidth, paintBox.contentHeight),
      radii: zeroRadii, sourceRect: defaultSourceRect, rasterIdentity,
    }));
    return;
  }
  let sourceRect = defaultSourceRect;
  if (typeof native.canvasSourceRegion === 'function') {
    const region = FunctionCall(native.canvasSourceRegion, native, state.node);
    if (region !== null && typeof region === 'object' && region.length === 4 && NumberIsFinite(region[0]) &&
        NumberIsFinite(region[1]) && region[2] > 0 && region[3] > 0 && NumberIsFinite(region[2]) && NumberIsFinite(region[3])) {
      sourceRect = [region[0], region[1], region[2], region[3]];
    }
  }
  collect(context, bucket, displayItem('canvas', state, paintBox, {
    bounds: paintRect(paintBox.contentX - paintBox.paintScrollX, paintBox.contentY - paintBox.paintScrollY,
      paintBox.contentWidth, paintBox.contentHeight),
    radii: zeroRadii, sourceRect, canvasIdentity: canvasPresentationIdentity(state),
  }));
}

// The paint boxes of an inline's line fragments (null unless it has more than its one box).
// The pieces of a box cut across columns: its top edge on the first piece only, its bottom edge
// on the last only, unless the box clones its edges onto every piece.
function columnFragmentBoxes(box, paintBox) {
  const fragments = box.columnFragments;
  const out = [];
  const top = box.contentY - box.y;
  const bottom = box.y + box.height - box.contentY - box.contentHeight;
  for (let i = 0; i < fragments.length; i++) {
    const f = fragments[i];
    const first = i === 0 || f.cloned === true;
    const last = i === fragments.length - 1 || f.cloned === true;
    const piece = {};
    for (const key in paintBox) if (ObjectHasOwn(paintBox, key)) piece[key] = paintBox[key];
    piece.x = f.x;
    piece.y = f.y;
    piece.width = f.width;
    piece.height = f.height;
    piece.borderTopWidth = first ? box.borderTopWidth : 0;
    piece.borderBottomWidth = last ? box.borderBottomWidth : 0;
    piece.contentX = f.x + (box.contentX - box.x);
    piece.contentY = f.y + (first ? top : 0);
    piece.contentWidth = box.contentWidth;
    piece.contentHeight = MathMax(0, f.height - (first ? top : 0) - (last ? bottom : 0));
    listAppend(out, piece);
  }
  return out.length === 0 ? null : out;
}

// A multi-column container's rules, drawn as the left edge of a box the rule's size.
function appendColumnRules(context, bucket, state, box, paintBox, values, currentColor) {
  const color = paintCssColor(values['column-rule-color'], currentColor) || currentColor;
  const code = borderStyleCodes[values['column-rule-style']];
  const rules = box.columnRules;
  for (let i = 0; i < rules.length; i++) {
    const rule = rules[i];
    const piece = {};
    for (const key in paintBox) if (ObjectHasOwn(paintBox, key)) piece[key] = paintBox[key];
    piece.x = rule.x;
    piece.y = rule.y;
    piece.width = rule.width;
    piece.height = rule.height;
    const item = { primaryColor: color, borderWidths: [0, 0, 0, rule.width] };
    if (code !== undefined && code !== 0) item.borderStyles = [0, 0, 0, code];
    collect(context, bucket, displayItem('border', state, piece, item));
  }
}

function inlineFragmentBoxes(box, paintBox) {
  const fragments = box.inlineFragments;
  if (fragments === undefined || fragments === null || fragments.length === 0) return null;
  const paddingLeft = box.contentX - box.x - box.borderLeftWidth;
  const paddingRight = box.x + box.width - box.contentX - box.contentWidth - box.borderRightWidth;
  const radii = paintBox.paintRadii;
  const out = [];
  for (let i = 0; i < fragments.length; i++) {
    const f = fragments[i];
    if (!(f.width >= 0 && f.height >= 0)) continue;
    const first = i === 0;
    const last = i === fragments.length - 1;
    const left = first ? box.borderLeftWidth : 0;
    const right = last ? box.borderRightWidth : 0;
    const innerLeft = left + (first ? paddingLeft : 0);
    const innerRight = right + (last ? paddingRight : 0);
    const piece = copyPaintBox(paintBox);
    piece.x = f.x;
    piece.y = f.y;
    piece.width = f.width;
    piece.height = f.height;
    piece.borderLeftWidth = left;
    piece.borderRightWidth = right;
    piece.contentX = f.x + innerLeft;
    piece.contentY = f.y + (box.contentY - box.y);
    piece.contentWidth = MathMax(0, f.width - innerLeft - innerRight);
    piece.contentHeight = MathMax(0, f.height - (box.contentY - box.y) - (box.y + box.height - box.contentY - box.contentHeight));
    // Left corners belong to the first fragment, right corners to the last.
    if (!radiiAreZero(radii) && !(first && last)) {
      const r = [];
      for (let k = 0; k < radii.length; k++) {
        const corner = k % 4;
        const leftCorner = corner === 0 || corner === 3;
        r[k] = (leftCorner ? first : last) ? radii[k] : 0;
      }
      piece.paintRadii = r;
    }
    listAppend(out, piece);
  }
  return out.length === 0 ? null : out;
}

// A box as one element paints it: its geometry with the scroll, clip, spaces and level in force.
// A fresh flat object each time (never a prototype over the layout box, which would slow every read).
function createPaintBox(box, scroll, childScroll, clip, clipNode, space, effectNode, opacity, level, radii) {
  return {
    x: box.x, y: box.y, width: box.width, height: box.height, contentX: box.contentX, contentY: box.contentY,
    contentWidth: box.contentWidth, contentHeight: box.contentHeight, borderTopWidth: box.borderTopWidth,
    borderRightWidth: box.borderRightWidth, borderBottomWidth: box.borderBottomWidth, borderLeftWidth: box.borderLeftWidth,
    textRuns: box.textRuns, paintScrollX: scroll.x, paintScrollY: scroll.y, childPaintScrollX: childScroll.x,
    childPaintScrollY: childScroll.y, paintClip: clip, paintClipNode: clipNode, paintTransform: space,
    paintEffect: effectNode, paintOpacity: opacity, paintLevel: level, paintRadii: radii, paintValues: undefined,
  };
}

// A copy of a box createPaintBox made, of its shape: a walk over its keys for each fragment of a
// paragraph's inline (100,000 on a feed) ran in the engine's builtins, one key at a time.
function copyPaintBox(p) {
  return {
    x: p.x, y: p.y, width: p.width, height: p.height, contentX: p.contentX, contentY: p.contentY,
    contentWidth: p.contentWidth, contentHeight: p.contentHeight, borderTopWidth: p.borderTopWidth,
    borderRightWidth: p.borderRightWidth, borderBottomWidth: p.borderBottomWidth, borderLeftWidth: p.borderLeftWidth,
    textRuns: p.textRuns, paintScrollX: p.paintScrollX, paintScrollY: p.paintScrollY, childPaintScrollX: p.childPaintScrollX,
    childPaintScrollY: p.childPaintScrollY, paintClip: p.paintClip, paintClipNode: p.paintClipNode,
    paintTransform: p.paintTransform, paintEffect: p.paintEffect, paintOpacity: p.paintOpacity, paintLevel: p.paintLevel,
    paintRadii: p.paintRadii, paintValues: p.paintValues,
  };
}

// The layer ('block', 'float' or 'atomic') of the box appendPaintForInner painted last when it painted
// its text alone, with no clip, space, effect or stacking context of its own (null otherwise): siblings
// of its values and element name then take paintLikeRow.
let walkRowLayer = null;
function plainRowDisplay(display) {
  return display === 'block' || display === 'list-item' || display === 'flow-root';
}

// Paints one element; returns the arguments its children get, or null when they are skipped.
function appendPaintForInner(state, box, values, args, subtree) {
  diagnostics.paintNodeVisitCount++;
  walkRowLayer = null;
  const record = boxPaint(box);
  record.painted = paintState.paintListBuildCount;
  if (tablePartPaintsNothing(state, box, values)) return null;
  const parentDisplay = args.parentDisplay;
  const visible = values['visibility'] === undefined || values['visibility'] === 'visible';
  const paintsSelf = visible;
  const sealed = establishesStackingContext(state, values, parentDisplay);
  const position = values['position'];
  const positioned = position !== undefined && position !== 'static';
  const level = stackLevel(values, parentDisplay);
  let own = null;
  // Floats and atomic inlines paint whole within their context, at its level.
  let pseudo = false;
  let layer = 'block';
  if (sealed || positioned) {
    own = createPaintContext(level);
    const parent = args.contextParent;
    if (parent.children === null) parent.children = [];
    listAppend(parent.children, own);
  } else if (state !== paintingRoot) {
    layer = paintLayerKind(state, values, parentDisplay);
    if (layer === 'float' || layer === 'atomic') {
      own = createPaintContext(args.level);
      pseudo = true;
      const owner = args.contentOwner;
      const list = layer === 'float' ? 'floats' : 'inlines';
      if (owner[list] === null) owner[list] = [];
      listAppend(owner[list], own);
    }
  }
  if (sealed) subtree.sealed = true;
  const paintIn = own !== null ? own : args.contentOwner;
  const space = record.transformNode;
  const scroll = record.paintScroll;
  // The clip inherited from above, in this box's space.
  let inherited = args.ancestorClip;
  let clipNode = args.ancestorClipNode;
  if (box.fixedToViewport === true) { inherited = null; clipNode = 0; }
  else if (box.outOfFlow === true && box.containingBlock !== null && box.containingBlock !== undefined) {
    const containing = paintBoxOf(box.containingBlock);
    if (containing !== undefined) {
      const containingRecord = boxPaint(containing);
      if (containingRecord.painted === paintState.paintListBuildCount) {
        inherited = containingRecord.childClip;
        clipNode = containingRecord.childClipNode;
      }
    }
  }
  if (inherited !== null && inherited.space !== space) {
    const seen = clipSeenFrom(inherited, clipNode, space);
    inherited = seen.clip;
    clipNode = seen.node;
  }
  const effectNode = record.effectNode;
  const effect = effectNode > 0 ? effectNodes[effectNode - 1] : null;
  if (effect !== null && effect.element === state && effect.isolation !== 0) {
    // A deferred clip stays on the items: no node can carry a rectangle not known yet.
    if (inherited !== null && inherited.rect.deferred === undefined && !(space === 0 && filterReach(effect.filter)[0] === 0 && filterReach(effect.filter)[1] === 0 &&
        inherited.rect.x <= 0 && inherited.rect.y <= 0 && inherited.rect.x + inherited.rect.width >= viewportState.width &&
        inherited.rect.y + inherited.rect.height >= viewportState.height)) {
      const key = space + ':' + clipNode + ':' + inherited.rect.x + ',' + inherited.rect.y + ',' + inherited.rect.width + ',' + inherited.rect.height;
      const cached = MapGet(effectBoundaryClipNodes, key);
      if (cached !== undefined && cached <= paintState.roundedClipNodes.length) {
        clipNode = cached;
        inherited = null;
      } else {
        const node = appendRoundedClipNode(clipNode, { bounds: inherited.rect, radii: zeroRadii }, 0, 0, space, true);
        // Refused by the clip-node limit, the clip stays on the items.
        if (node !== clipNode) {
          MapSet(effectBoundaryClipNodes, key, node);
          clipNode = node;
          inherited = null;
        }
      }
    }
    effect.boundaryClip = clipNode;
  }
  let clip = space === 0 && !record.filtered ? viewportRect() : unboundedClip;
  if (inherited !== null) clip = intersectRect(clip, inherited.rect);
  const paintBox = createPaintBox(box, scroll, record.childPaintScroll, clip, clipNode, space, effectNode,
    record.omittedOpacity, own !== null && !pseudo ? level : args.level, paintRadii(box, values));
  if (effect !== null && effect.element === state) {
    if (effect.filter !== null) effect.filter.transform = space;
    if (effect.masked) {
      paintBox.paintValues = values;
      effect.mask = cssMaskEffect(values, paintBox);
      effect.mask.transform = space;
    }
  }
  record.clip = clip;
  if (record.clipNode !== clipNode) record.clipNode = clipNode;
  // Screen-space bounds of what the clips above leave visible, for culling and for checking moves.
  let visibleClip = args.ancestorClipBounds;
  if (visibleClip === null || visibleClip === undefined || box.fixedToViewport === true) {
    // What the scrolled document hides is culled by the compositor: a scroll shows it again.
    visibleClip = record.filtered || (space !== 0 && space === viewportScrollSpace) ? unboundedClip : viewportRect();
  }
  if (effect !== null && effect.element === state && effect.filter !== null) {
    const reach = filterReach(effect.filter);
    if (reach[0] > 0 || reach[1] > 0) {
      visibleClip = paintRect(visibleClip.x - reach[0], visibleClip.y - reach[1], visibleClip.width + 2 * reach[0],
        visibleClip.height + 2 * reach[1]);
    }
  }
  // Overflow clip for the children and for this box's own text.
  let childClip = inherited === null ? null : inherited;
  let childClipNode = clipNode;
  let clippedToBox = clip;
  const overflowX = values['overflow-x'];
  const overflowY = values['overflow-y'];
  // Paint containment clips like overflow hidden.
  const containsPaint = paintContained(values);
  const clipsX = state.localName === 'button' || containsPaint ||
    (ownsOverflow(state, values) && overflowX !== undefined && overflowX !== 'visible');
  const clipsY = state.localName === 'button' || containsPaint ||
    (ownsOverflow(state, values) && overflowY !== undefined && overflowY !== 'visible');
  let clipsOut = false;
  if (clipsX || clipsY) {
    const geometry = roundedClipGeometry(box, values, 'padding-box');
    let bounds = scrolledRect(geometry.bounds, scroll.x, scroll.y);
    let radii = geometry.radii;
    if (!clipsX) { bounds = paintRect(-unclippedAxisExtent, bounds.y, 2 * unclippedAxisExtent, bounds.height); radii = zeroRadii; }
    if (!clipsY) { bounds = paintRect(bounds.x, -unclippedAxisExtent, bounds.width, 2 * unclippedAxisExtent); radii = zeroRadii; }
    const rect = inherited === null ? bounds : intersectRect(inherited.rect, bounds);
    childClip = { rect, space };
    clippedToBox = intersectRect(clip, bounds);
    if (!radiiAreZero(radii)) childClipNode = appendRoundedClipNode(clipNode, { bounds, radii }, 0, 0, space);
    const parentClipBounds = visibleClip;
    // Content scrolled in a space of its own is culled by the compositor: any offset may show it.
    const scrolled = childTransformNodeOf(record) !== space;
    visibleClip = scrolled ? paintRect(unboundedClip.x, unboundedClip.y, unboundedClip.width, unboundedClip.height)
      : intersectRect(parentClipBounds, mapRectBounds(paintMatrixFor(space), clippedToBox));
    clipsOut = rectIsEmpty(clippedToBox) || rectIsEmpty(visibleClip);
    const parentGeometry = args.ancestorClipBounds === null || args.ancestorClipBounds === undefined
      ? undefined : MapGet(paintState.paintClipOwners, args.ancestorClipBounds);
    const entry = { transformNode: space, clippedToBox, parentClipBounds, visibleClip, clippedOut: clipsOut,
      next: parentGeometry === undefined ? null : parentGeometry, owner: subtree, scrolled };
    subtree.geometry = entry;
    MapSet(paintState.paintClipOwners, visibleClip, entry);
  }
  record.childClip = childClip;
  if (record.childClipNode !== childClipNode) record.childClipNode = childClipNode;
  const currentColor = paintCssColor(values['color']) || [0, 0, 0, 1];
  const hasArea = box.width > 0 && box.height > 0;
  const display = values['display'] === undefined ? 'block' : values['display'];
  const boxBucket = own !== null ? 'displayBackdrop' : layer === 'inline' ? 'displayContent' : 'displayBlock';
  const hitBucket = own !== null ? 'hitBackdrop' : layer === 'inline' ? 'hitContent' : 'hitBlock';
  // An inline laid out over several lines paints each line's fragment: its left edge on the first
  // only, its right edge on the last only.
  const pieces = layer === 'inline' || (display === 'inline' && !SetHas(paintReplacedElementNames, state.localName))
    ? inlineFragmentBoxes(box, paintBox) : box.columnFragments !== undefined ? columnFragmentBoxes(box, paintBox) : null;
  if (paintsSelf && hasArea) {
    if (effect !== null && effect.element === state && effect.kind === 1 && effect.blur > 0) {
      collect(paintIn, boxBucket, displayItem('backdrop-filter', state, paintBox, null));
    }
    if (pieces !== null) {
      for (let i = 0; i < pieces.length; i++) {
        const piece = pieces[i];
        appendBoxShadows(paintIn, boxBucket, state, piece, values, currentColor, false);
        if (state !== paintState.canvasBackgroundDonor) appendBackgroundItems(paintIn, boxBucket, state, piece, values, currentColor, null);
        appendBoxShadows(paintIn, boxBucket, state, piece, values, currentColor, true);
        appendBorder(paintIn, boxBucket, state, piece, values, currentColor);
      }
    } else {
      const selfBox = tableGridBox(box, paintBox);
      appendBoxShadows(paintIn, boxBucket, state, selfBox, values, currentColor, false);
      const checkable = appendCheckablePaint(paintIn, boxBucket, state, paintBox, values);
      if (!checkable && state !== paintState.canvasBackgroundDonor && tablePaintsOwnBackground(state, box, values)) {
        appendBackgroundItems(paintIn, boxBucket, state, selfBox, values, currentColor, null);
      }
      appendBoxShadows(paintIn, boxBucket, state, selfBox, values, currentColor, true);
      appendReplacedContent(paintIn, boxBucket, state, paintBox, values);
      if (!checkable && tablePaintsOwnBorder(state, box, values)) {
        appendBorder(paintIn, boxBucket, state, selfBox, values, currentColor);
      }
    }
  }
  if (paintsSelf && box.columnRules !== undefined) appendColumnRules(paintIn, boxBucket, state, box, paintBox, values, currentColor);
  appendTableLayers(paintIn, state, box, paintBox);
  if (paintsSelf) appendOutline(paintIn, state, paintBox, values, currentColor);
  const textFirst = paintState.paintSerial;
  let textEnd = -1;
  if (paintsSelf) {
    // A scroller's own text scrolls with its content, in its scroll space under the scroller's clip.
    const textSpace = childTransformNodeOf(record);
    let textClip = clip;
    let textClipNode = childClipNode;
    let textClippedToBox = clippedToBox;
    if (textSpace !== space && childClip !== null) {
      const seen = clipSeenFrom(childClip, childClipNode, textSpace);
      textClipNode = seen.node;
      textClip = seen.clip === null ? unboundedClip : seen.clip.rect;
      textClippedToBox = textClip;
    }
    // Boxes without runs paint no text: no box of their own for it (most rows, tables and wrappers).
    const runs = box.textRuns;
    if (runs !== undefined && runs !== null && runs.length > 0) {
      const textBox = createPaintBox(box, scroll, record.childPaintScroll, textClip, textClipNode, textSpace, effectNode,
        record.omittedOpacity, paintBox.paintLevel, paintBox.paintRadii);
      textRunItems(paintIn, state, textBox, values, textClippedToBox, state);
    }
    textEnd = paintState.paintSerial;
    if (hasArea) appendRangeControlPaint(paintIn, state, paintBox, values, clipNode);
    if (hasArea) appendTextControlContent(paintIn, state, paintBox, clip, clipNode);
  }
  if (paintsSelf && hasArea && tablePartHitsItself(state, box, values)) {
    const surfaces = pieces !== null ? pieces : [paintBox];
    for (let i = 0; i < surfaces.length; i++) {
      const surface = surfaces[i];
      if (!(surface.width > 0 && surface.height > 0)) continue;
      collect(paintIn, hitBucket, hitItem(state, pieces !== null ? surface.y + surface.height / 2 : undefined,
        paintRect(surface.x - scroll.x, surface.y - scroll.y, surface.width, surface.height), clip, clipNode, space,
        surface.paintRadii, values['pointer-events'] === undefined ? 'auto' : values['pointer-events'],
        scroll.x === 0 && scroll.y === 0 && (pieces === null || standsAtBoxPlaces(box, surface.x, surface.y)) &&
          atUnscrolledPlace(space, clipNode, clip)));
    }
  }
  if (state.localName === 'svg' || state.localName === 'select' || state.localName === 'textarea') return null;
  if ((own === null || pseudo) && pieces === null && !clipsX && !clipsY && paintsSelf && hasArea &&
      textFirst === subtree.first && paintState.paintSerial === textEnd && (effect === null || effect.element !== state) &&
      state !== paintState.canvasBackgroundDonor && state !== paintingRoot && !isTableBox(box) && plainRowDisplay(display) &&
      !SetHas(paintReplacedElementNames, state.localName)) walkRowLayer = layer;
  return {
    contentOwner: paintIn,
    contextParent: sealed ? own : args.contextParent,
    parentDisplay: values['display'] === undefined ? 'block' : values['display'],
    ancestorClip: childClip,
    ancestorClipNode: childClipNode,
    ancestorClipBounds: visibleClip,
    level: paintBox.paintLevel,
    clipsOut,
    paintBox,
  };
}

function inlineHitCount(context) {
  return context === null || context === undefined || context.hitContent === null ? 0 : context.hitContent.length;
}

// A block's lines are hit last line first, as browsers do: the text and inline fragments it
// collected since `from` are put in line order (when they are all such hits).
function orderInlineHitsByLine(context, from) {
  const list = context.hitContent;
  if (list === null || list.length - from < 2) return;
  // Lines come top first as a rule: hits already in line order stay, as the stable sort would
  // leave them, without a copy and a sort for each wrapped paragraph (10,000 floated tiles).
  let inOrder = true;
  let comparable = true;
  for (let i = from; i < list.length; i++) {
    const key = list[i].lineKey;
    if (typeof key !== 'number') return;
    if (key !== key) comparable = false;
    if (i > from && !(list[i - 1].lineKey <= key)) inOrder = false;
  }
  if (inOrder) return;
  // A few hits (a cell's or a short paragraph's) sorted where they stand, as stably: the sort's copy
  // and the slice each such block made are left to the long ones.
  if (comparable && list.length - from <= 32) {
    for (let i = from + 1; i < list.length; i++) {
      const hit = list[i];
      let j = i;
      while (j > from && list[j - 1].lineKey > hit.lineKey) { list[j] = list[j - 1]; j--; }
      list[j] = hit;
    }
    return;
  }
  const slice = [];
  for (let i = from; i < list.length; i++) listAppend(slice, list[i]);
  ArraySort(slice, (a, b) => a.lineKey - b.lineKey);
  for (let i = 0; i < slice.length; i++) list[from + i] = slice[i];
}

// Paints one subtree with an explicit stack instead of recursion.
function appendPaintFor(state, contentOwner, contextParent, parentDisplay, ancestorClip = null, ancestorRoundedClipNode = 0,
  level = 0, ancestorClipBounds = null) {
  walkTextRunStyles = new MapCtor();
  walkTextBases = new MapCtor();
  const stack = [paintWalkStep(state, { contentOwner, contextParent, parentDisplay, ancestorClip,
    ancestorClipNode: ancestorRoundedClipNode, level, ancestorClipBounds })];
  // Each step in a call of its own: the engine compiles the small body beside the frame rather than
  // this loop over every box on the main thread in the middle of its run.
  const cellBefore = paintState.paintCell;
  while (stack.length > 0) appendPaintStep(stack);
  paintState.paintCell = cellBefore;
}

// A step of the walk with every field its box's visit sets: grown by them one at a time, each step
// took a new shape a field and a store of its own for them (a step an element).
function paintWalkStep(state, args) {
  return { state, args, children: null, index: 0, subtree: null, elementChild: false, cellsFrom: 0, kidsKept: true,
    plainLayer: null, like: null, likeModels: null, hitsBefore: -1, childArgs: null, box: undefined, values: null,
    contextsBefore: 0 };
}

// The top step of the walk: its box painted on the way down, its next child pushed, or its
// subtree sealed and popped once its children are done.
function appendPaintStep(stack) {
  const step = stack[stack.length - 1];
  if (step.children === null) {
    const current = step.state;
    const box = paintBoxOf(current);
    const values = box === undefined ? null : paintValuesOf(current);
    if (box === undefined || box.hidden === true || !boxGeneratesBox(values)) {
      stack.length--;
      return;
    }
    step.subtree = new PaintSubtreeRecord(step.args);
    paintState.paintCell = step.subtree;
    if (paintState.paintRunTable !== null) step.cellsFrom = paintState.paintRunTable.cells.length;
    const hitsBefore = inlineHitCount(step.args.contentOwner);
    const childArgs = appendPaintForInner(current, box, values, step.args, step.subtree);
    step.plainLayer = childArgs === null ? null : walkRowLayer;
    // Where this box's line hits begin in the context its inline content paints in.
    step.hitsBefore = childArgs === null || box.textRuns === undefined || box.textRuns === null || box.textRuns.length === 0
      ? -1 : childArgs.contentOwner === step.args.contentOwner ? hitsBefore : 0;
    step.childArgs = childArgs;
    step.children = childArgs === null ? [] : withGeneratedChildren(current, current.children);
    step.box = box;
    step.values = values;
    const parent = childArgs === null ? null : childArgs.contextParent;
    step.contextsBefore = parent === null || parent.children === null ? 0 : parent.children.length;
  }
  // Back from a child: what this box paints next is its own.
  paintState.paintCell = step.subtree;
  let next = null;
  while (next === null && step.index < step.children.length) next = nextChildToPaint(step);
  if (next !== null) {
    listAppend(stack, paintWalkStep(next, step.childArgs));
    return;
  }
  if (step.childArgs !== null && (step.state === paintingRoot || boxScrolls(step.values))) {
    appendOverlayScrollbars(step.childArgs.contentOwner, step.childArgs.contextParent, step.contextsBefore, step.state,
      step.box, step.values, step.childArgs.paintBox);
  }
  if (step.hitsBefore >= 0) orderInlineHitsByLine(step.childArgs.contentOwner, step.hitsBefore);
  step.subtree.last = paintState.paintSerial;
  step.subtree.clipLast = paintState.roundedClipNodes.length;
  if (paintState.paintSubtreeLog !== null) listAppend(paintState.paintSubtreeLog, [step.state, step.subtree]);
  else {
    setPaintSubtree(step.state, step.subtree);
    // A box left out leaves its parent's subtree out too.
    if (paintState.paintRunTable !== null && !notePaintRunRoot(paintState.paintRunTable, step) && stack.length > 1) stack[stack.length - 2].kidsKept = false;
  }
  // A childless box that painted its text alone is the model of its like siblings.
  if (step.plainLayer !== null && !step.elementChild && stack.length > 1 && !boxScrolls(step.values)) {
    const parent = stack[stack.length - 2];
    const model = { values: step.values, layer: step.plainLayer, name: step.state.localName, namespace: step.state.namespace,
      radii: step.childArgs.paintBox.paintRadii === zeroRadii ? zeroRadii : null,
      pointerEvents: step.values['pointer-events'] === undefined ? 'auto' : step.values['pointer-events'], textStyle: null,
      textChecked: false };
    // Siblings that take turns among a few values records (rows of a handful of margins) each
    // find the model of their own records.
    if (parent.like !== null && parent.like.values !== step.values) {
      if (parent.likeModels === null) {
        parent.likeModels = new MapCtor();
        MapSet(parent.likeModels, parent.like.values, parent.like);
      }
      if (MapSize(parent.likeModels) < LIKE_MODELS_MAX) MapSet(parent.likeModels, step.values, model);
    }
    parent.like = model;
  }
  stack.length--;
}

// The next child of the step to take a step of its own, or null when the next few children were
// left out or painted like their model. A few hundred children a call: the engine compiles this
// loop beside the frame rather than running a long list's rows in the step's lower tier.
const childrenPerCall = 256;
function nextChildToPaint(step) {
  const children = step.children;
  const end = MathMin(children.length, step.index + childrenPerCall);
  while (step.index < end) {
    const child = elementStateOf(children[step.index++]);
    if (child === null) continue;
    step.elementChild = true;
    if (step.childArgs.clipsOut) {
      const childBox = paintBoxOf(child);
      if (childBox === undefined || childBox.escapesClip !== true) continue;
    }
    if (step.like !== null && paintLikeRow(step, child)) continue;
    return child;
  }
  return null;
}

// A like row's own context (a float's, an atomic inline's) holds a few entries a list, where a
// first push reserves 17 slots: lists of their size keep what the frame holds of 10,000 floated
// tiles about 4 MB smaller, less for the young generation's collections to copy.
function fitContextLists(context) {
  if (context.displayContent !== null) context.displayContent = ArraySlice(context.displayContent);
  if (context.hitContent !== null) context.hitContent = ArraySlice(context.hitContent);
  if (context.hitBackdrop !== null) context.hitBackdrop = ArraySlice(context.hitBackdrop);
  if (context.hitBlock !== null) context.hitBlock = ArraySlice(context.hitBlock);
}

// The most values records a parent keeps models of.
const LIKE_MODELS_MAX = 64;

// A childless box of the model's values and element name, in the same parent: what appendPaintForInner
// decides from the values alone (its layer, no clip, box items or outline) is the model's answer, so it
// paints its text and its hit only, as the whole step would. False when it takes the whole step.
function paintLikeRow(parent, state) {
  const box = paintBoxOf(state);
  if (box === undefined || box.hidden === true || state === paintState.canvasBackgroundDonor || state === paintingRoot ||
      box.fixedToViewport === true || box.outOfFlow === true || !(box.width > 0 && box.height > 0) || isTableBox(box)) return false;
  const values = paintValuesOf(state);
  let model = parent.like;
  if (values !== model.values) model = parent.likeModels === null ? undefined : MapGet(parent.likeModels, values);
  if (model === undefined || model.name !== state.localName || model.namespace !== state.namespace) return false;
  const layer = model.layer;
  const children = withGeneratedChildren(state, state.children);
  for (let i = 0; i < children.length; i++) if (elementStateOf(children[i]) !== null) return false;
  const record = boxPaint(box);
  const space = record.transformNode;
  const args = parent.childArgs;
  const inherited = args.ancestorClip;
  if (inherited !== null && inherited.space !== space) return false;
  const effectNode = record.effectNode;
  if (effectNode > 0 && effectNodes[effectNode - 1].element === state) return false;
  diagnostics.paintNodeVisitCount++;
  record.painted = paintState.paintListBuildCount;
  let paintIn = args.contentOwner;
  // A float or an atomic inline paints whole in a context of its own, at its parent's level.
  if (layer !== 'block') {
    paintIn = createPaintContext(args.level);
    const list = layer === 'float' ? 'floats' : 'inlines';
    if (args.contentOwner[list] === null) args.contentOwner[list] = [];
    listAppend(args.contentOwner[list], paintIn);
  }
  const scroll = record.paintScroll;
  const clipNode = args.ancestorClipNode;
  let clip = space === 0 && !record.filtered ? viewportRect() : unboundedClip;
  if (inherited !== null) clip = intersectRect(clip, inherited.rect);
  record.clip = clip;
  if (record.clipNode !== clipNode) record.clipNode = clipNode;
  record.childClip = inherited;
  if (record.childClipNode !== clipNode) record.childClipNode = clipNode;
  // Square corners are decided by the values alone.
  const radii = model.radii !== null ? model.radii : paintRadii(box, values);
  // A row without text paints its hit alone, from its box: no paint box is made. No row paints text
  // control content: a model is never a replaced element, and the row bears its name.
  const runs = box.textRuns;
  const hasRuns = runs !== undefined && runs !== null && runs.length > 0;
  const ordered = hasRuns && runs.length > 1;
  const hitsBefore = ordered ? inlineHitCount(paintIn) : 0;
  // Unscrolled and unclipped: its items stand at its box's places.
  const inView = atUnscrolledPlace(space, clipNode, clip);
  // The model's display is a block's, of no table role: only a table layer of the box's own can
  // keep it from being hit.
  const hits = !(typeof box.tableLayer === 'number' && box.tableLayer > 0) || tablePartHitsItself(state, box, values);
  const hitBounds = hits ? paintRect(box.x - scroll.x, box.y - scroll.y, box.width, box.height) : null;
  const rowHit = hits && !hasRuns && layer === 'block';
  const subtree = rowHit ? new PaintRowRecord(args, state, hitBounds, clip) : new PaintSubtreeRecord(args);
  const cellBefore = paintState.paintCell;
  paintState.paintCell = subtree;
  if (hasRuns) {
    const paintBox = createPaintBox(box, scroll, record.childPaintScroll, clip, clipNode, space, effectNode,
      record.omittedOpacity, args.level, radii);
    // Floated and atomic rows keep the whole text road: on ten thousand floated tiles the short
    // one left the change frames after the first frame slower.
    if (layer !== 'block' || !plainRowTextItems(paintIn, state, paintBox, values, model, clip, inView)) {
      textRunItems(paintIn, state, paintBox, values, clip, state);
    }
  }
  if (hits) {
    const atPlace = scroll.x === 0 && scroll.y === 0 && inView;
    if (rowHit) {
      setRowHit(subtree, clipNode, space, radii, model.pointerEvents, atPlace);
      collect(paintIn, 'hitBlock', subtree);
    } else {
      collect(paintIn, layer === 'block' ? 'hitBlock' : 'hitBackdrop', hitItem(state, undefined, hitBounds, clip, clipNode,
        space, radii, model.pointerEvents, atPlace));
    }
  }
  // One run's hits share its line: nothing to order.
  if (ordered) orderInlineHitsByLine(paintIn, hitsBefore);
  if (layer !== 'block') fitContextLists(paintIn);
  subtree.last = paintState.paintSerial;
  subtree.clipLast = paintState.roundedClipNodes.length;
  if (paintState.paintSubtreeLog !== null) listAppend(paintState.paintSubtreeLog, [state, subtree]);
  else {
    setPaintSubtree(state, subtree);
    if (paintState.paintRunTable !== null && !notePaintRunBox(paintState.paintRunTable, state, box, values, subtree, -1)) parent.kidsKept = false;
  }
  paintState.paintCell = cellBefore;
  return true;
}

// A like row's text as textRunItems paints it, when the model's text style has no shadow, stroke or
// decoration and is not an inline's, and each run is the row's own plain text (no inline owner,
// first letter or small capitals): one fill and one line hit a run, with the checks the values
// decide made once for the model. False, painting nothing, when the row takes textRunItems.
function plainRowTextItems(context, state, box, values, model, clip, inView) {
  const runs = box.textRuns;
  if (runs === undefined || runs === null || runs.length === 0) return true;
  if (!model.textChecked) {
    model.textChecked = true;
    const style = sharedTextRunStyle(values);
    if (style.shadows.length === 0 && !(style.strokeWidth > 0 && style.strokeColor[3] > 0) &&
        style.decorationLines === null && !style.inline) model.textStyle = style;
  }
  const style = model.textStyle;
  if (style === null) return false;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (run.smallCaps === true || textRunOwner(run, state) !== state) return false;
    const letterValues = run.pseudoComputed;
    if (letterValues !== undefined && letterValues !== null && typeof letterValues === 'object') return false;
  }
  const base = style.base;
  const sx = box.childPaintScrollX;
  const sy = box.childPaintScrollY;
  const atPlace = sx === 0 && sy === 0 && box.paintEffect === 0 && inView;
  const fills = style.fillColor[3] > 0;
  const order = context.order * 8;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    const text = run.text;
    if (typeof text !== 'string' || text === '' || webFontBlocked(text, base.fontFamily, base)) continue;
    const bounds = paintRect(run.x - sx, run.y - sy, run.width, run.height);
    if (fills) {
      const item = likeFillItem(style, base,
        textDisplayItem(state, box, base, bounds, clip, text, style.fillColor, runBaselineOffset(run, base), atPlace));
      let list = context.displayContent;
      if (list === null) { list = []; context.displayContent = list; }
      listAppend(list, item);
      item.paintPhase = order + 3;
    }
    const line = bounds.height >= base.lineHeight ? bounds
      : paintRect(bounds.x, bounds.y, bounds.width, MathMax(bounds.height, base.lineHeight));
    const hit = hitItem(state, bounds.y + bounds.height / 2, line, clip, box.paintClipNode, box.paintTransform, zeroRadii,
      style.pointerEvents, atPlace);
    let hits = context.hitContent;
    if (hits === null) { hits = []; context.hitContent = hits; }
    listAppend(hits, hit);
    hit.paintPhase = order + 3;
  }
  return true;
}

// What a relayout's held run of moved rows needs of each row from paint, by entry index, noted as
// the full build seals each box's record: the plan and the patch then read a typed array and two
// lists instead of each row's state, boxes and records. Valid until the next paint.
function newPaintRunTable() {
  const entries = layoutEntries;
  if (entries === null || entries === undefined) return null;
  // `slot` holds one more than the place of an entry's state and cell in the lists, which grow in
  // the order the records seal (writes by entry index into lists with holes were about half the
  // noting's time). `from` holds where the cells of an entry's subtree begin: records seal children
  // first, so a box noted with every element below it has their cells just before its own.
  return { entries, slot: new Int32ArrayCtor(entries.length), states: [], cells: [], from: [], values: null, valuesKeep: false };
}

// The run table over the entries layout holds now: noted over the entries before a splice of child
// lists, each kept entry's note follows it to its new number, and the spliced parents and the boxes
// above them (their subtrees changed) are dropped. Null when it cannot follow.
function paintRunTableOverEntries(table) {
  if (table === null || table.entries === layoutEntries) return table;
  const splice = layoutEntriesRenumbering;
  if (splice === null || splice.previous !== table.entries || splice.next !== layoutEntries) return null;
  const moved = splice.moved;
  const entries = splice.next;
  const before = table.slot;
  const slot = new Int32ArrayCtor(moved.length);
  for (let i = 0; i < moved.length; i++) if (moved[i] >= 0) slot[i] = before[moved[i]];
  const spliced = splice.splicedAt;
  for (let k = 0; k < spliced.length; k++) {
    for (let e = spliced[k]; typeof e === 'number' && e >= 0 && e < slot.length; e = entries[e].parentIndex) slot[e] = 0;
  }
  table.entries = entries;
  table.slot = slot;
  return table;
}

// A paint that wrote node records alone (a scroll of the scrollers' spaces, a property's patch) left
// every item and record as the table noted them: it stays for the next patch.
function keepPaintRunTable(table) {
  if (table !== null && table.entries === layoutEntries) paintState.paintRunTable = table;
}

// A box is noted when a move of its own carries all it paints: no space, effect, clip or scroll of
// its own, its record's items at its places, and every element below it noted too (see
// addShiftedSubtree and shiftKeepsPaint, which the patch would otherwise ask of each box of the
// subtree). That its entry is its element's is checked as the plan reads it. False when it is not.
function notePaintRunRoot(table, step) {
  if (step.elementChild && !step.kidsKept) return false;
  return notePaintRunBox(table, step.state, step.box, step.values, step.subtree, step.elementChild ? step.cellsFrom : -1);
}
// `from`: where the cells of the box's subtree begin, or -1 when it has no element below it.
function notePaintRunBox(table, state, box, values, subtree, from) {
  if (!paintRunBoxKept(table, state, box, values, subtree, false)) return false;
  listAppend(table.states, state);
  listAppend(table.cells, subtree);
  listAppend(table.from, from >= 0 ? from : table.cells.length - 1);
  // An inline box has no entry of its own: it is noted with the box whose lines hold it.
  const e = box.entryIndex;
  if (typeof e === 'number' && e >= 0) table.slot[e] = table.states.length;
  return true;
}
function paintRunBoxKept(table, state, box, values, record, elementChild) {
  const e = box.entryIndex;
  if ((typeof e === 'number' && e >= 0 ? e >= table.slot.length : box.inlineFragments === undefined) ||
      box.hidden !== false || elementChild || !record.exact || record.clipFirst !== record.clipLast) return false;
  const kept = keptBoxPaint(box);
  if (kept === undefined || kept.childClip !== null || !atUnscrolledPlace(kept.transformNode, kept.clipNode, null) ||
      kept.paintScroll.x !== 0 || kept.paintScroll.y !== 0 || kept.childPaintScroll.x !== 0 ||
      kept.childPaintScroll.y !== 0) return false;
  if (ownedTransformSpace(state) !== 0 || ownedEffectNode(state) !== 0 || !shiftKeepsElementPaint(state, box)) return false;
  // The rows of a long list mostly share one values object: its answer is kept for the next.
  if (values !== table.values) {
    table.values = values;
    table.valuesKeep = valuesKeepPaintUnderShift(values);
  }
  return table.valuesKeep;
}

// The run table after a patch (see patchPaintSubtrees): the elements it restyled, repainted or
// resized are noted again from their records as they now stand, or dropped; null when the
// entries are not the ones it was noted over or an element's entry cannot be found.
function paintRunTableAfterPatch(table, patch, repainted) {
  table = paintRunTableOverEntries(table);
  if (table === null) return null;
  const again = new SetCtor();
  for (let f = 0; f < stylePatchElementFields.length; f++) {
    const list = patch[stylePatchElementFields[f]];
    for (let i = 0; list !== undefined && list !== null && i < list.length; i++) SetAdd(again, list[i]);
  }
  const logged = new SetCtor();
  for (let i = 0; i < repainted.length; i++) {
    SetAdd(again, repainted[i][0]);
    SetAdd(logged, repainted[i][0]);
  }
  // A row whose backgrounds alone were made again in its table's layer run keeps its record and
  // its note (its layer cell is read as the plan reads the run).
  const layerParts = patch.layerCellElements;
  for (let i = 0; layerParts !== undefined && layerParts !== null && i < layerParts.length; i++) {
    const part = layerParts[i];
    if (!SetHas(logged, part) && paintValuesOf(part)['display'] === 'table-row') SetDelete(again, part);
  }
  let whole = true;
  SetForEach(again, (state) => { if (whole) whole = notePaintRunAgain(table, state, true); });
  if (whole) noteRepaintedRunSubtrees(table, repainted);
  // A grown box's hits no longer follow its cell: it stays out.
  const grown = patch.grownBoxes;
  for (let i = 0; whole && grown !== undefined && grown !== null && i < grown.length; i++) {
    const group = grown[i].resizedInPlace === true ? grown[i].states : null;
    if (group === null) whole = notePaintRunAgain(table, grown[i][0], false);
    for (let k = 0; whole && group !== null && k < group.length; k++) whole = notePaintRunAgain(table, group[k], false);
  }
  return whole ? table : null;
}
// The subtrees the patch painted (`log`, their records in the order they sealed: each box after
// every box below it) noted again with the elements below them, each subtree's cells together at
// the lists' end, so that a row put in moves with a later run of its siblings. A box is noted with
// its subtree only when every element child of it was noted so.
function noteRepaintedRunSubtrees(table, log) {
  const fromOf = new MapCtor();
  for (let i = 0; i < log.length; i++) {
    const state = log[i][0];
    const record = log[i][1];
    const box = paintBoxOf(state);
    // An inline box has no entry of its own (see notePaintRunBox).
    const e = box === undefined ? -1 : box.entryIndex;
    const entry = typeof e === 'number' && e >= 0;
    if (box === undefined || (entry ? e >= table.slot.length : box.inlineFragments === undefined)) continue;
    const children = withGeneratedChildren(state, state.children);
    let from = table.cells.length;
    let kept = true;
    for (let c = 0; c < children.length && kept; c++) {
      const child = elementStateOf(children[c]);
      if (child === null) continue;
      const at = MapGet(fromOf, child);
      if (at === undefined) kept = false;
      else from = MathMin(from, at);
    }
    if (!kept || !paintRunBoxKept(table, state, box, paintValuesOf(state), record, false)) continue;
    listAppend(table.states, state);
    listAppend(table.cells, record);
    listAppend(table.from, from);
    if (entry) table.slot[e] = table.states.length;
    MapSet(fromOf, state, from);
  }
}

// Notes one element's row again in its old place (with `note`) or drops it; false when its
// entry cannot be found.
function notePaintRunAgain(table, state, note) {
  if (state === null || state === undefined || state.node === undefined) return true;
  const box = paintBoxOf(state);
  if (box === undefined) return layoutBoxHeldOf(state.node) === undefined;
  const e = box.entryIndex;
  // An inline box is noted with the box whose lines hold it (see notePaintRunBox): those above it
  // held its old cell.
  if ((typeof e !== 'number' || e < 0) && box.inlineFragments !== undefined) {
    dropPaintRunAncestors(table, state);
    return true;
  }
  if (typeof e !== 'number' || e < 0 || e >= table.slot.length) return false;
  // Only a row noted again reads its subtree (a grown box's is dropped).
  const record = note ? paintSubtreeOf(state) : undefined;
  let elementChild = false;
  if (note && record !== undefined) {
    const children = withGeneratedChildren(state, state.children);
    for (let i = 0; i < children.length && !elementChild; i++) elementChild = elementStateOf(children[i]) !== null;
  }
  // The ancestors noted with their subtrees held its old cell (or its old subtree's).
  dropPaintRunAncestors(table, state);
  if (!note || record === undefined || !paintRunBoxKept(table, state, box, paintValuesOf(state), record, elementChild)) {
    table.slot[e] = 0;
    return true;
  }
  const at = table.slot[e];
  if (at > 0) {
    table.states[at - 1] = state;
    table.cells[at - 1] = record;
    table.from[at - 1] = at - 1;
  } else {
    listAppend(table.states, state);
    listAppend(table.cells, record);
    listAppend(table.from, table.cells.length - 1);
    table.slot[e] = table.states.length;
  }
  return true;
}
// Drops the noted ancestors of `state` (each noted with its subtree); one not noted has none noted
// above it that was not dropped already.
function dropPaintRunAncestors(table, state) {
  for (let node = state.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
    const box = paintBoxOf(node);
    const e = box === undefined ? -1 : box.entryIndex;
    if (typeof e !== 'number' || e < 0 || e >= table.slot.length || table.slot[e] === 0) return;
    table.slot[e] = 0;
  }
}

function compareContexts(a, b) {
  return a.level !== b.level ? a.level - b.level : a.order - b.order;
}

function appendAll(out, list) {
  if (list === null) return;
  if (list.length > 64) appendListRange(out, list, 0, list.length);
  else for (let i = 0; i < list.length; i++) out[out.length] = list[i];
}

// Where a nested context's items stand among its parent's, as a rank between the parent's own
// phases (phase p ranks 2p): negative levels after the backdrop, floats after the block
// backgrounds, atomic inlines after the inline content, levels zero and above last.
const nestedBelowRank = 3;
const nestedFloatRank = 5;
const nestedInlineRank = 7;
const nestedAboveRank = 9;
// Each context of the last full build by order: its parent's order plus one (0 for none) and its
// rank there.
let paintContextParents = new Int32ArrayCtor(0);
let paintContextRanks = new Int32ArrayCtor(0);

function linkContext(links, parent, child, rank) {
  if (links) {
    paintContextParents[child.order] = parent.order + 1;
    paintContextRanks[child.order] = rank;
  }
  return child;
}

// The nested contexts of a subtree painted alone into `top` (floats and atoms only), linked to the
// kept context `owner` in the place of `top`, so that later repaints rank their entries as a
// build's. The arrays grow to the contexts' serial.
function linkInsertedContexts(top, owner) {
  const size = paintState.paintContextSerial;
  if (size > paintContextParents.length) {
    const parents = new Int32ArrayCtor(MathMax(size, paintContextParents.length * 2));
    const ranks = new Int32ArrayCtor(parents.length);
    TypedArraySet(parents, paintContextParents, 0);
    TypedArraySet(ranks, paintContextRanks, 0);
    paintContextParents = parents;
    paintContextRanks = ranks;
  }
  const stack = [[top, owner]];
  while (stack.length > 0) {
    const step = stack[stack.length - 1];
    stack.length--;
    const c = step[0];
    for (let n = 0; n < 2; n++) {
      const list = n === 0 ? c.floats : c.inlines;
      for (let i = 0; list !== null && i < list.length; i++) {
        paintContextParents[list[i].order] = step[1] + 1;
        paintContextRanks[list[i].order] = n === 0 ? nestedFloatRank : nestedInlineRank;
        listAppend(stack, [list[i], list[i].order]);
      }
    }
  }
}

// A context that holds no other (a floated tile's) appended whole, in the phases' order, without a
// step of its own on the walk's stack.
function flattenLeafContext(c, displayOut, hitOut) {
  // Most of a tile's lists are empty: only the others are appended.
  if (c.displayBackdrop !== null) appendAll(displayOut, c.displayBackdrop);
  if (c.hitBackdrop !== null) appendAll(hitOut, c.hitBackdrop);
  if (c.displayBlock !== null) appendAll(displayOut, c.displayBlock);
  if (c.hitBlock !== null) appendAll(hitOut, c.hitBlock);
  if (c.displayContent !== null) appendAll(displayOut, c.displayContent);
  if (c.hitContent !== null) appendAll(hitOut, c.hitContent);
  if (c.displayOutline !== null) appendAll(displayOut, c.displayOutline);
}
const noPaintContexts = [];
// A full build's contexts stay reachable from its subtree records' arguments, but nothing reads
// their lists once flattened (a repaint paints into contexts of its own): they are let go, a
// slot an item and a hit, and the nested contexts with them (a floated tile's own).
function releaseContextLists(c) {
  c.children = null;
  c.floats = null;
  c.inlines = null;
  c.displayBackdrop = null;
  c.displayBlock = null;
  c.displayContent = null;
  c.displayOutline = null;
  c.hitBackdrop = null;
  c.hitBlock = null;
  c.hitContent = null;
}

// Appendix E order: the context's own box, negative levels, block backgrounds, floats, inline
// content and atomic inlines, outlines, then levels zero and above. With `links` each nested
// context's place is kept.
function flattenPaintContext(context, displayOut, hitOut, links = false) {
  const stack = [{ context, phase: 0, children: null, index: 0, nested: 0 }];
  while (stack.length > 0) {
    const step = stack[stack.length - 1];
    const c = step.context;
    if (step.phase === 0) {
      appendAll(displayOut, c.displayBackdrop);
      appendAll(hitOut, c.hitBackdrop);
      step.children = c.children === null ? noPaintContexts : ArraySort(c.children, compareContexts);
      step.phase = 1;
    }
    if (step.phase === 1) {
      if (step.index < step.children.length && step.children[step.index].level < 0) {
        const child = linkContext(links, c, step.children[step.index++], nestedBelowRank);
        listAppend(stack, { context: child, phase: 0, children: null, index: 0, nested: 0 });
        continue;
      }
      appendAll(displayOut, c.displayBlock);
      appendAll(hitOut, c.hitBlock);
      step.phase = 2;
    }
    if (step.phase === 2) {
      if (c.floats !== null && step.nested < c.floats.length) {
        const child = linkContext(links, c, c.floats[step.nested++], nestedFloatRank);
        if (child.children === null && child.floats === null && child.inlines === null) {
          flattenLeafContext(child, displayOut, hitOut);
          if (links) releaseContextLists(child);
          continue;
        }
        listAppend(stack, { context: child, phase: 0, children: null, index: 0, nested: 0 });
        continue;
      }
      appendAll(displayOut, c.displayContent);
      appendAll(hitOut, c.hitContent);
      step.nested = 0;
      step.phase = 3;
    }
    if (step.phase === 3) {
      if (c.inlines !== null && step.nested < c.inlines.length) {
        const child = linkContext(links, c, c.inlines[step.nested++], nestedInlineRank);
        listAppend(stack, { context: child, phase: 0, children: null, index: 0, nested: 0 });
        continue;
      }
      appendAll(displayOut, c.displayOutline);
      step.phase = 4;
    }
    if (step.index < step.children.length) {
      const child = linkContext(links, c, step.children[step.index++], nestedAboveRank);
      listAppend(stack, { context: child, phase: 0, children: null, index: 0, nested: 0 });
      continue;
    }
    if (links) releaseContextLists(c);
    stack.length--;
  }
}

function documentRootState() {
  const documentState = mainDocument;
  if (documentState === null || documentState === undefined) return null;
  const children = documentState.children;
  for (let i = 0; i < children.length; i++) {
    const child = elementStateOf(children[i]);
    if (child !== null) return child;
  }
  return null;
}

function rebuildPaintListsOnce() {
  paintState.nodeOnlyPaint = false;
  // A full build draws every SVG raster it needs.
  paintState.pendingSvgRasterRoots = [];
  paintState.paintDependencies = null;
  paintState.pendingTransformRecords = [];
  paintingRoot = documentRootState();
  rebuildEffectTree(paintingRoot);
  refreshTransformTrees(paintingRoot);
  paintState.paintingPropertySpaces = true;
  paintState.paintListBuildCount++;
  paintState.displayItems = [];
  paintState.displayItemsBeyondLimit = [];
  paintState.pendingItemSplices = [];
  needWholeWriterPasses();
  paintState.hitTestItems = [];
  paintState.roundedClipNodes = [];
  newPaintSubtrees();
  paintState.paintRunTable = newPaintRunTable();
  paintState.paintClipOwners = new MapCtor();
  paintState.overlayScrollbarBars = [];
  paintState.pendingBackgroundTextClips = [];
  paintState.hasTextClippedBackground = false;
  paintState.deferredColorPaint = new SetCtor();
  paintState.paintSubtreeLog = null;
  inheritedClipNodes = new MapCtor();
  effectBoundaryClipNodes = new MapCtor();
  paintState.paintSerial = 0;
  paintState.paintContextSerial = 0;
  resetTextControlDecorations();
  const viewportContext = createPaintContext(0);
  appendCanvasBackground(viewportContext, paintingRoot);
  if (paintingRoot !== null) appendPaintFor(paintingRoot, viewportContext, viewportContext, '');
  const textClipsDropped = resolveBackgroundTextClips();
  paintContextParents = new Int32ArrayCtor(paintState.paintContextSerial);
  paintContextRanks = new Int32ArrayCtor(paintState.paintContextSerial);
  flattenPaintContext(viewportContext, paintState.displayItems, paintState.hitTestItems, true);
  // Selection handles are painted over everything else.
  appendAll(paintState.displayItems, selectionHandleItems);
  // Only the copies just dropped are left out: a pass over every item (a property most lack,
  // read in the engine's lower tiers) took 3 ms of 20,000 items' first frame.
  if (textClipsDropped > 0) {
    let kept = 0;
    for (let i = 0; i < paintState.displayItems.length; i++) {
      if (paintState.displayItems[i].backgroundTextClipDropped !== true) paintState.displayItems[kept++] = paintState.displayItems[i];
    }
    paintState.displayItems.length = kept;
  }
  applyTextControlDecorationBudget(paintState.displayItems);
  appendSelectPickerPaint();
  encodeTransformTrees();
  resolveOverlayScrollbarColors();
  paintState.svgLayerIdentitiesReleased = false;
}

function rebuildPaintLists() {
  rebuildPaintListsOnce();
  // Past the node limits a layer could stand on a node or space given up: layered SVG roots then
  // paint as one raster each.
  if (svgLayerNodes && (effectFallback || encodedTransformFallback) && demoteAllSvgLayers()) rebuildPaintListsOnce();
}

// A patch that also repaints the controls whose own look changed (each once).
function withControlRepaints(patch, controls) {
  const out = { __proto__: null };
  const names = ReflectOwnKeys(patch);
  for (let i = 0; i < names.length; i++) out[names[i]] = patch[names[i]];
  const fields = ['repaintElements', 'paintChangedElements'];
  for (let f = 0; f < fields.length; f++) {
    const list = out[fields[f]] === undefined ? [] : ArraySlice(out[fields[f]]);
    const seen = new SetCtor();
    for (let i = 0; i < list.length; i++) SetAdd(seen, list[i]);
    for (let i = 0; i < controls.length; i++) {
      if (SetHas(seen, controls[i])) continue;
      SetAdd(seen, controls[i]);
      listAppend(list, controls[i]);
    }
    out[fields[f]] = list;
  }
  return out;
}

// Brings the paint lists up to date for one consumer ("display-list", "hit-test", ...).
let paintedLayoutRevision = -1;
// False from a rebuild or subtree repaint until the full write that carries it.

function ensurePaintLists(site) {
  paintLayoutSource.flush(site);
  // New boxes without a style patch made for them owe a full paint.
  const revision = paintLayoutSource.revision();
  layoutState.layoutRevision = revision;
  if (revision !== paintedLayoutRevision && (paintState.pendingPaintUpdate === null || paintState.pendingPaintUpdate.layoutRevision !== revision)) {
    notePaintDirty();
  }
  if (!paintState.paintListDirty) return;
  // A patch reads the table its plan was made from and keeps it up to date; any other paint drops
  // it and the next build notes it anew.
  const runTable = paintState.paintRunTable;
  paintState.paintRunTable = null;
  // The picker's items are appended by a full build only.
  if (selectPicker !== null || selectPickerPainted) paintState.pendingFullPaint = true;
  // A document that starts or stops scrolling gains or loses its scroll space: only a build does.
  if ((viewportScrollSpace > 0) !== documentScrolls()) paintState.pendingFullPaint = true;
  const update = paintState.pendingPaintUpdate;
  paintState.pendingPaintUpdate = null;
  const controls = paintState.controlRepaints;
  paintState.controlRepaints = [];
  if (update !== null && controls.length > 0) update.patch = withControlRepaints(update.patch, controls);
  let explicit = paintState.explicitPaintDirt;
  let independent = paintState.independentPaintDirt;
  paintState.explicitPaintDirt = false;
  paintState.independentPaintDirt = false;
  paintState.nodeOnlyPaint = false;
  try {
    let retained = false;
    // Offsets moved beside a relayout's patch (an offset the new extent clamps among them): the
    // scrollers' spaces move as a scroll moves them, and the patch then goes over the kept lists.
    const scrolledBeside = update !== null && explicit && controls.length === 0 && !paintState.pendingFullPaint &&
      update.layoutRevision === revision && canPatchScrollSpaces();
    // The scroll this flush made shows its scroller's bars after the frame took their opacities.
    if (scrolledBeside) refreshOverlayScrollbarOpacities(styleState.frameAnimationTime);
    if (scrolledBeside && !paintState.nonScrollPaintDirt && patchScrollSpaces()) {
      explicit = false;
      independent = false;
      // The patch writes its items; a build after a refusal writes all of them.
      paintState.nodeOnlyPaint = false;
    }
    if (update !== null && !paintState.pendingFullPaint && !explicit && !independent &&
        update.layoutRevision === paintLayoutSource.revision()) {
      applyStylePaint(update.patch);
      retained = retainPropertyPaint(update.patch, update.overscrollRevision);
      // What it changed is not told to the writer.
      if (retained) needWholeWriterPasses();
      if (retained) keepPaintRunTable(runTable);
    }
    if (update !== null && !retained && !paintState.pendingFullPaint && !explicit && !independent &&
        update.layoutRevision === paintLayoutSource.revision()) {
      retained = patchPaintSubtrees(update.patch, runTable);
    }
    if (update === null && controls.length > 0 && !paintState.pendingFullPaint && !explicit && !independent &&
        revision === paintedLayoutRevision) {
      retained = patchPaintSubtrees(withControlRepaints({ retainPaint: true }, controls), runTable);
    }
    if (update === null && controls.length === 0 && !retained && revision === paintedLayoutRevision && canPatchScrollSpaces()) {
      retained = patchScrollSpaces();
      if (retained) keepPaintRunTable(runTable);
    }
    if (update === null && controls.length === 0 && !retained && revision === paintedLayoutRevision && canPatchScrollPaint()) {
      retained = patchScrollPaint();
    }
    paintState.scrollPaintRoots = [];
    paintState.viewportScrollMoved = false;
    if (!retained) {
      rebuildPaintLists();
      indexPaintDependencies();
      indexHitSerials();
    } else if (!paintState.nodeOnlyPaint) {
      // Bars a retained repaint made again take the colour of what they cover.
      resolveOverlayScrollbarColors();
    }
    if (!paintState.nodeOnlyPaint) paintState.paintListsWritten = false;
    paintedLayoutRevision = revision;
    paintConsumerCounts[site] = (paintConsumerCounts[site] === undefined ? 0 : paintConsumerCounts[site]) + 1;
    paintState.paintListDirty = false;
    paintState.pendingFullPaint = false;
    paintState.nonScrollPaintDirt = false;
  } catch (error) {
    paintState.pendingFullPaint = true;
    markPaintDirty();
    // Measurements the build refused are not reused.
    forgetTextMeasurements();
    throw error;
  }
}

export { clipSeenFrom, nestedFloatRank, nestedInlineRank };
export { paintingRoot, transparentColor, zeroOffset, defaultGradientStops, defaultSourceRect, defaultBackgroundSize,
  displayItem, copyDisplayItem, backgroundColorItem, createPaintContext, paintReplacedElementNames, paintLayerKind,
  collect, establishesStackingContext, paintContained, appendRoundedClipNode, paintTextStyle, textRunStyle,
  textRunOwner, borderStyleCodes, createPaintBox, appendPaintFor, paintRunTableAfterPatch, paintRunTableOverEntries, appendAll,
  paintContextParents, paintContextRanks, flattenPaintContext, linkInsertedContexts, documentRootState, paintedLayoutRevision,
  ensurePaintLists, setPaintImageSource };
