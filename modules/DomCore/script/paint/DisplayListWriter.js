// The display-list wire writers: one flat Float64Array over the native buffer (header, item
// records, clip, transform, effect and filter-operation records) plus the string table, written in
// full after a rebuild and only where something changed when the lists were retained.
import './StylePatch.js'; // evaluated before this module
import { layoutState } from '../layout/LayoutState.js';
import { diagnostics } from '../frame/diagnostics.js';
import { paintState } from './PaintShared.js';
import { styleState } from '../style/StyleState.js';
import { ArraySort, Float64ArrayCtor, FunctionCall, FunctionPrototypeBind, MapCtor, MapGet, MapHas, MapSet, MathMax,
  MathMin, NumberIsFinite, ObjectGetPrototypeOf, ReflectOwnKeys, SetAdd, SetCtor, SetForEach, SetHas, SetSize,
  WeakMapCtor, WeakMapGet, WeakMapSet, WeakSetCtor, uncurry, utf8Length } from '../frame/intrinsics.js';
import { imageSweepNative, invalidateNativeDisplayList, native, resetNativeDisplayListDirty, svgLayerNodes } from '../frame/bootstrap.js';
import { ArraySlice, MathFloor } from '../core/Intrinsics.js';
import { layoutMilliseconds } from '../layout/LayoutPass.js';
import { viewportState } from '../window/globals.js';
import { ObjectIs, boundsX, boundsY, paintJsonStringify, paintRect, radiiAreZero, radiusY, zeroRadii } from './PaintGeometry.js';
import { encodeParagraphPaint } from '../text/ParagraphRecord.js';
import { DISPLAY_ITEM_FLAG_BACKGROUND_CLIP_TEXT, DISPLAY_ITEM_FLAG_PARAGRAPH, displayListWireVersion,
  maximumDisplayItems, maximumParagraphPaintBytes, reportPaintUnsupported } from './PaintState.js';
import { encodedTransformIds, transformNodes } from './Transforms.js';
import { effectNodes } from './Effects.js';
import { refreshOverlayScrollbarOpacities } from './OverlayScrollbars.js';
import { beginSvgRasterFrame, endSvgRasterFrame } from '../svg/SvgLayers.js';
import { appendAll, copyDisplayItem, defaultBackgroundSize, defaultGradientStops, defaultSourceRect,
  ensurePaintLists, transparentColor, zeroOffset } from './PaintWalk.js';
import { externalSourceItemKinds, longLoopChunk } from './RetainedPaint.js';

const displayItemKinds = {
  __proto__: null, 'canvas': 0, 'solid': 1, 'border': 2, 'box-shadow': 3, 'radial-gradient': 4,
  'conic-gradient': 5, 'text': 6, 'image': 7, 'raster-canvas': 8, 'background-image': 9, 'linear-gradient': 10,
  'backdrop-filter': 11,
};
const displayItemPrimaryColorOffset = 14;
const displayItemOpacityOffset = 30;
const DISPLAY_HEADER_VALUES = 15;
const DISPLAY_ITEM_VALUES = 84;
const CLIP_NODE_VALUES = 15;
const TRANSFORM_NODE_VALUES = 8;
const EFFECT_NODE_VALUES = 10;
const FILTER_OPERATION_VALUES = 28;

const reserveDisplayListNative = native.reserveDisplayList;
const updateDisplayListStringsNative = native.updateDisplayListStrings;
let displayListData = new Float64ArrayCtor(native.displayListBuffer);
paintState.encodedDisplayItems = [];
let encodedDisplayListData = null;
let displayListStrings = [];
let displayListStringIndices = new MapCtor();
let displayListStringRevision = 0;

// What the subtree patches since the last write changed, so that the write tests and reads only
// their items: the first index of the list they touched (as it stood before each patch, the items
// past the limit put back) and their new items. A rebuild or any other change to the items since the
// last write needs the whole passes.
let writerPatch = null;
let writerPassesWhole = true;
// Backdrop items kept by the last whole pass: they stay writable only while their node blurs.
let writtenBackdropItems = 0;
function noteWriterPatch(first, fresh) {
  if (writerPatch === null) writerPatch = { first, fresh: [] };
  else writerPatch.first = MathMin(writerPatch.first, first);
  appendAll(writerPatch.fresh, fresh);
}
function needWholeWriterPasses() {
  writerPassesWhole = true;
}

function writeDisplayListHeader(count) {
  const d = displayListData;
  d[0] = layoutState.layoutRevision;
  d[1] = viewportState.width;
  d[2] = viewportState.height;
  d[3] = viewportState.devicePixelRatio;
  d[4] = count;
  d[5] = displayListStringRevision;
  d[6] = layoutMilliseconds;
  d[7] = diagnostics.layoutFlushCount;
  d[8] = diagnostics.memoizedLayoutCount;
  d[9] = paintState.roundedClipNodes.length;
  d[10] = viewportState.rasterScale;
  d[11] = transformNodes.length;
  d[12] = effectNodes.length;
  d[13] = displayListWireVersion;
  d[14] = diagnostics.filterOperationCount;
}

function writeFour(d, at, values) {
  d[at] = values[0];
  d[at + 1] = values[1];
  d[at + 2] = values[2];
  d[at + 3] = values[3];
}

function writeRect(d, at, rect) {
  d[at] = rect.x;
  d[at + 1] = rect.y;
  d[at + 2] = rect.width;
  d[at + 3] = rect.height;
}

// Whether a kept record holds its item's place with the item's cell's offset (a moved one is
// written again).
function writtenAtItsPlace(item, index) {
  const at = DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * index;
  return displayListData[at + 1] === boundsX(item) + item.cell.dx && displayListData[at + 2] === boundsY(item) + item.cell.dy;
}

// Both fields are read for every item, so that a kind met first after the writer was optimized
// (a background after a page of text) finds them read before.
function itemCarriesText(item) {
  const clippedText = (item.flags & DISPLAY_ITEM_FLAG_BACKGROUND_CLIP_TEXT) !== 0;
  return item.kind === 'text' || clippedText;
}

function itemCarriesStopTable(item) {
  return typeof item.gradientStopTable === 'string' && item.gradientStopTable !== '';
}

function displayItemIdentity(item) {
  if (item.kind === 'image') return typeof item.sourceIdentity === 'number' ? item.sourceIdentity : 0;
  if (item.kind === 'raster-canvas') return typeof item.rasterIdentity === 'number' ? item.rasterIdentity : 0;
  if (item.kind === 'background-image') return item.backgroundIdentity;
  if (item.kind === 'canvas') return typeof item.canvasIdentity === 'number' ? item.canvasIdentity : 0;
  return 0;
}

function encodedTransformReference(space) {
  const id = encodedTransformIds[space];
  return id === undefined ? 0 : id;
}

function writeDisplayItemRecord(item, index, stringIndices) {
  const d = displayListData;
  const at = DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * index;
  d[at] = displayItemKinds[item.kind];
  const cell = item.cell;
  const c = item.boundsChunk;
  if (c !== undefined) {
    const b = item.boundsAt;
    d[at + 1] = c[b] + cell.dx;
    d[at + 2] = c[b + 1] + cell.dy;
    d[at + 3] = c[b + 2];
    d[at + 4] = c[b + 3];
  } else {
    const b = item.bounds;
    d[at + 1] = b.x + cell.dx;
    d[at + 2] = b.y + cell.dy;
    d[at + 3] = b.width;
    d[at + 4] = b.height;
  }
  writeRect(d, at + 5, item.clip);
  const radii = item.radii;
  d[at + 9] = radii[0]; d[at + 10] = radii[1]; d[at + 11] = radii[2]; d[at + 12] = radii[3];
  d[at + 13] = item.roundedClipNode;
  writeFour(d, at + 14, item.primaryColor);
  writeFour(d, at + 18, item.secondaryColor);
  writeFour(d, at + 22, item.tertiaryColor);
  writeFour(d, at + 26, item.quaternaryColor);
  d[at + 30] = item.opacity;
  writeFour(d, at + 31, item.borderWidths);
  if ((item.flags & DISPLAY_ITEM_FLAG_BACKGROUND_CLIP_TEXT) !== 0 && item.textMaskTransformNode !== undefined) {
    d[at + 31] = encodedTransformReference(item.textMaskTransformNode) + 1;
  }
  d[at + 35] = item.blurRadius;
  d[at + 36] = item.spreadRadius;
  // A radial gradient's ending radii take the shadow-offset slots, which gradients do not use.
  const offset = item.kind === 'radial-gradient' && item.radialRadii !== undefined ? item.radialRadii : item.shadowOffset;
  d[at + 37] = offset[0];
  d[at + 38] = offset[1];
  // A text item's baseline takes the gradient-angle slot, which text does not use.
  d[at + 39] = item.kind === 'text' ? item.textBaseline : item.gradientAngle;
  writeFour(d, at + 40, item.gradientStops);
  writeFour(d, at + 44, item.sourceRect);
  d[at + 48] = item.fontSize;
  d[at + 49] = item.opticalSize === undefined ? 0 : item.opticalSize;
  d[at + 50] = item.fontWeight;
  d[at + 51] = item.lineHeight;
  d[at + 52] = item.letterSpacing;
  d[at + 53] = item.fontStretch;
  d[at + 54] = item.fontStyle;
  d[at + 55] = item.obliqueAngle;
  d[at + 56] = item.textAlign === 'center' ? 1 : item.textAlign === 'right' || item.textAlign === 'end' ? 2 : 0;
  // One write of each slot for every kind: code a page of text alone ran has no feedback for another.
  const carriesText = itemCarriesText(item);
  const carriesStops = itemCarriesStopTable(item);
  let family = -1;
  let payload = -1;
  if (carriesText) {
    family = MapGet(stringIndices, item.fontFamily);
    payload = MapGet(stringIndices, item.paragraphPaint !== undefined ? encodedParagraphPaint(item.paragraphPaint) : item.text);
  } else if (carriesStops) payload = MapGet(stringIndices, item.gradientStopTable);
  d[at + 57] = family;
  d[at + 61] = payload;
  d[at + 58] = item.flags;
  d[at + 59] = item.zIndex <= -2147483648 ? -2147483648 : item.zIndex >= 2147483647 ? 2147483647 : item.zIndex;
  d[at + 60] = item.paintOrder;
  d[at + 62] = displayItemIdentity(item);
  writeFour(d, at + 63, item.backgroundArea);
  // A border's side styles take the background-position slots, which borders do not use.
  writeFour(d, at + 67, item.kind === 'border' && item.borderStyles !== undefined ? item.borderStyles : item.backgroundPosition);
  d[at + 71] = item.backgroundSize[0];
  d[at + 72] = item.backgroundSize[1];
  d[at + 73] = item.backgroundSize[2];
  d[at + 74] = encodedTransformReference(item.transformNode);
  d[at + 75] = item.effectNode;
  if (item.textMaskBounds !== undefined) writeRect(d, at + 76, item.textMaskBounds);
  else { d[at + 76] = 0; d[at + 77] = 0; d[at + 78] = 0; d[at + 79] = 0; }
  for (let i = 0; i < 4; i++) d[at + 80 + i] = radiusY(radii, i);
  paintState.encodedDisplayItems[index] = item;
  diagnostics.displayItemRecordWrites++;
}

// An item whose record model is the one of the item written just before it (or is that item), with
// the same clip: that record is copied and the fields the two may differ in are written.
function writesLikePrevious(item, previous) {
  const t = item.recordModel;
  return t !== null && (previous === t || previous.recordModel === t) && previous.clip === item.clip &&
    previous.roundedClipNode === item.roundedClipNode;
}
function writeLikeItemRecord(item, index, stringIndices) {
  const d = displayListData;
  const at = DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * index;
  writerCopyWithin(d, at, at - DISPLAY_ITEM_VALUES, at);
  const cell = item.cell;
  const c = item.boundsChunk;
  const b = item.boundsAt;
  d[at + 1] = c[b] + cell.dx;
  d[at + 2] = c[b + 1] + cell.dy;
  d[at + 3] = c[b + 2];
  d[at + 4] = c[b + 3];
  writeFour(d, at + displayItemPrimaryColorOffset, item.primaryColor);
  d[at + displayItemOpacityOffset] = item.opacity;
  d[at + 60] = item.paintOrder;
  if (item.kind === 'text') d[at + 61] = MapGet(stringIndices, item.text);
  paintState.encodedDisplayItems[index] = item;
  diagnostics.displayItemRecordWrites++;
}

function writeRetainedScalars(item, index) {
  const d = displayListData;
  const at = DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * index;
  writeFour(d, at + displayItemPrimaryColorOffset, item.primaryColor);
  d[at + displayItemOpacityOffset] = item.opacity;
  // A recolour in place numbers its subtree's items anew.
  d[at + 60] = item.paintOrder;
  diagnostics.retainedScalarWrites += 5;
}

function writeTransformRecord(offset, node, changedOnly) {
  const d = displayListData;
  const m = node.local;
  if (changedOnly && ObjectIs(d[offset], node.parent) && ObjectIs(d[offset + 1], node.flags) && ObjectIs(d[offset + 2], m.a) &&
      ObjectIs(d[offset + 3], m.b) && ObjectIs(d[offset + 4], m.c) && ObjectIs(d[offset + 5], m.d) &&
      ObjectIs(d[offset + 6], m.e) && ObjectIs(d[offset + 7], m.f)) return;
  d[offset] = node.parent;
  d[offset + 1] = node.flags;
  d[offset + 2] = m.a; d[offset + 3] = m.b; d[offset + 4] = m.c; d[offset + 5] = m.d; d[offset + 6] = m.e; d[offset + 7] = m.f;
  diagnostics.transformRecordWrites++;
}

function writeTransformRecords(offset, changedOnly) {
  if (changedOnly) {
    for (let i = 0; i < paintState.pendingTransformRecords.length; i++) {
      const index = paintState.pendingTransformRecords[i];
      if (index < transformNodes.length) writeTransformRecord(offset + TRANSFORM_NODE_VALUES * index, transformNodes[index], true);
    }
  } else {
    for (let i = 0; i < transformNodes.length; i++) writeTransformRecord(offset + TRANSFORM_NODE_VALUES * i, transformNodes[i], false);
  }
  paintState.pendingTransformRecords = [];
}

function effectRecordValues(node) {
  const filter = node.filter;
  const count = filter === null ? 0 : filter.operations.length;
  const maskIndex = node.maskText !== '' ? MapGet(displayListStringIndices, node.maskText) : undefined;
  return [node.parent, node.opacity, node.kind, node.kind === 1 ? node.blur : 0, node.flags, node.outputClipNode,
    maskIndex === undefined ? 0 : maskIndex + 1, count === 0 ? 0 : encodedTransformReference(filter.transform),
    count === 0 ? 0 : node.firstFilter, count];
}

function writeEffectRecord(offset, node, changedOnly) {
  const d = displayListData;
  const values = effectRecordValues(node);
  if (changedOnly) {
    let same = true;
    for (let i = 0; i < EFFECT_NODE_VALUES && same; i++) if (!ObjectIs(d[offset + i], values[i])) same = false;
    if (same) return;
  }
  for (let i = 0; i < EFFECT_NODE_VALUES; i++) d[offset + i] = values[i];
  diagnostics.effectRecordWrites++;
}

function writeEffectRecords(offset, changedOnly) {
  if (changedOnly) {
    for (let i = 0; i < paintState.pendingEffectRecords.length; i++) {
      const index = paintState.pendingEffectRecords[i];
      if (index < effectNodes.length) writeEffectRecord(offset + EFFECT_NODE_VALUES * index, effectNodes[index], true);
    }
  } else {
    for (let i = 0; i < effectNodes.length; i++) writeEffectRecord(offset + EFFECT_NODE_VALUES * i, effectNodes[i], false);
  }
  paintState.pendingEffectRecords = [];
}

function writeFilterOperationsOf(offset, node) {
  const d = displayListData;
  if (node.filter === null) return;
  const operations = node.filter.operations;
  for (let k = 0; k < operations.length; k++) {
    const op = operations[k];
    const at = offset + FILTER_OPERATION_VALUES * (node.firstFilter + k);
    d[at] = op.kind;
    for (let i = 0; i < 20; i++) d[at + 1 + i] = op.kind === 0 ? op.matrix[i] : 0;
    d[at + 21] = op.kind === 2 ? op.offset[0] : 0;
    d[at + 22] = op.kind === 2 ? op.offset[1] : 0;
    d[at + 23] = op.kind === 0 ? 0 : op.radius;
    for (let i = 0; i < 4; i++) d[at + 24 + i] = op.kind === 2 ? op.color[i] : 0;
  }
  node.filterWritten = operations.length;
}

function writeFilterOperations(offset, changedOnly) {
  if (changedOnly) {
    for (let i = 0; i < paintState.pendingFilterRecords.length; i++) {
      const node = effectNodes[paintState.pendingFilterRecords[i]];
      if (node !== undefined) writeFilterOperationsOf(offset, node);
    }
  } else {
    for (let i = 0; i < effectNodes.length; i++) writeFilterOperationsOf(offset, effectNodes[i]);
  }
  paintState.pendingFilterRecords = [];
}

// An effect node's output clip is the deepest clip that all its members share.
function resolveEffectGroups() {
  const depth = [0];
  for (let k = 1; k <= paintState.roundedClipNodes.length; k++) depth[k] = depth[paintState.roundedClipNodes[k - 1].parent] + 1;
  const shared = (a, b) => {
    while (a !== b) {
      if (depth[a] >= depth[b]) a = a === 0 ? 0 : paintState.roundedClipNodes[a - 1].parent;
      else b = paintState.roundedClipNodes[b - 1].parent;
    }
    return a;
  };
  const groups = [];
  for (let i = 0; i < effectNodes.length; i++) groups[i] = { first: -1, end: 0, members: 0, clip: 0 };
  const merge = (node, from, to, size, clip) => {
    const group = groups[node - 1];
    group.clip = group.first === -1 ? clip : shared(group.clip, clip);
    group.first = group.first === -1 ? from : MathMin(group.first, from);
    group.end = MathMax(group.end, to);
    group.members += size;
  };
  for (let i = 0; i < paintState.displayItems.length; i++) {
    const item = paintState.displayItems[i];
    if (item.effectNode > 0) merge(item.effectNode, i, i + 1, 1, item.roundedClipNode);
  }
  for (let n = effectNodes.length; n >= 1; n--) {
    const node = effectNodes[n - 1];
    const group = groups[n - 1];
    node.flags = node.isolation;
    node.outputClipNode = group.members === 0 ? 0 : shared(group.clip, node.boundaryClip);
    if (group.members > 0 && node.flags !== 0 && group.end - group.first !== group.members) {
      node.flags = 0;
      reportPaintUnsupported('effect-group-order', '' + n);
    }
    if (group.members > 0 && node.parent > 0) merge(node.parent, group.first, group.end, group.members, group.clip);
  }
}

const paragraphPaintEncodings = new WeakMapCtor();
function encodedParagraphPaint(paint) {
  let text = WeakMapGet(paragraphPaintEncodings, paint);
  if (text === undefined) {
    text = encodeParagraphPaint(paint);
    WeakMapSet(paragraphPaintEncodings, paint, text);
  }
  return text;
}

function compareCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

function finiteList(list) {
  for (let i = 0; i < list.length; i++) if (!NumberIsFinite(list[i])) return false;
  return true;
}

function writableRect(rect) {
  return NumberIsFinite(rect.x) && NumberIsFinite(rect.y) && NumberIsFinite(rect.width) && NumberIsFinite(rect.height) &&
    rect.width >= 0 && rect.height >= 0;
}

function writableBounds(item) {
  const c = item.boundsChunk;
  if (c === undefined) return writableRect(item.bounds);
  const at = item.boundsAt;
  return NumberIsFinite(c[at]) && NumberIsFinite(c[at + 1]) && NumberIsFinite(c[at + 2]) && NumberIsFinite(c[at + 3]) &&
    c[at + 2] >= 0 && c[at + 3] >= 0;
}

function unitList(list) {
  for (let i = 0; i < list.length; i++) if (!(list[i] >= 0 && list[i] <= 1)) return false;
  return true;
}

// What the decoder would refuse, tested before writing: values that overflowed on the way (huge
// lengths, unbounded shadows) lose their item, not the frame. The frozen defaults most items share
// are valid as they are and skip their loops.
function unitColor(list) {
  return list === transparentColor || unitList(list);
}
function finiteDefault(list, fallback) {
  return list === fallback || finiteList(list);
}
function displayItemWritable(item) {
  if (!writableBounds(item) || !writableRect(item.clip)) return false;
  if (item.radii !== zeroRadii) {
    if (!finiteList(item.radii)) return false;
    for (let i = 0; i < item.radii.length; i++) if (item.radii[i] < 0) return false;
  }
  if (!unitColor(item.primaryColor) || !unitColor(item.secondaryColor) || !unitColor(item.tertiaryColor) ||
      !unitColor(item.quaternaryColor)) return false;
  if (!(item.opacity >= 0 && item.opacity <= 1)) return false;
  if (item.borderWidths !== zeroRadii && (!finiteList(item.borderWidths) || item.borderWidths[0] < 0 ||
      item.borderWidths[1] < 0 || item.borderWidths[2] < 0 || item.borderWidths[3] < 0)) return false;
  if (!(item.blurRadius >= 0) || !NumberIsFinite(item.blurRadius) || !NumberIsFinite(item.spreadRadius)) return false;
  if (!finiteDefault(item.shadowOffset, zeroOffset) || !NumberIsFinite(item.gradientAngle) ||
      !NumberIsFinite(item.textBaseline)) return false;
  const stops = item.gradientStops;
  if (stops !== defaultGradientStops && (!finiteList(stops) || stops[1] < stops[0] || stops[2] < stops[1] ||
      stops[3] < stops[2])) return false;
  if (!finiteDefault(item.sourceRect, defaultSourceRect) || !finiteDefault(item.backgroundArea, zeroRadii) ||
      !finiteDefault(item.backgroundPosition, zeroRadii) || !finiteDefault(item.backgroundSize, defaultBackgroundSize)) return false;
  if (!NumberIsFinite(item.fontSize) || !NumberIsFinite(item.lineHeight) || !NumberIsFinite(item.letterSpacing) ||
      !NumberIsFinite(item.fontWeight)) return false;
  if (item.textMaskBounds !== undefined && !writableRect(item.textMaskBounds)) return false;
  return true;
}

// An item whose record model was found writable with the same clip differs from it only in fields
// tested here.
function likeItemWritable(item) {
  const t = item.recordModel;
  return t !== null && t.writableSeen === true && t.clip === item.clip && writableBounds(item) &&
    unitColor(item.primaryColor) && item.opacity >= 0 && item.opacity <= 1;
}

// Items found writable in an earlier write. Once built, an item changes only its colour and
// opacity (an overlay bar fading), so those alone are tested again. The walk's items carry the mark
// (a weak set of a million items is rehashed as it grows and walked by every collection); items
// made elsewhere without the field are kept in the set.
const writableDisplayItems = new WeakSetCtor();
const WeakSetAddWritable = uncurry(WeakSetCtor.prototype.add);
const WeakSetHasWritable = uncurry(WeakSetCtor.prototype.has);
function displayItemStaysWritable(item) {
  const seen = item.writableSeen;
  if (seen !== true && (seen === false || !WeakSetHasWritable(writableDisplayItems, item))) {
    if (!likeItemWritable(item) && !displayItemWritable(item)) return false;
    if (seen === false) item.writableSeen = true;
    else WeakSetAddWritable(writableDisplayItems, item);
    return true;
  }
  return unitColor(item.primaryColor) && item.opacity >= 0 && item.opacity <= 1;
}

// Whether the patches left the items written last as they were and the items they made, and those
// whose colour or opacity changed in place, are all writable: the rest passed when last written and
// have not changed since.
function patchedItemsWritable() {
  if (writerPassesWhole || writerPatch === null || writtenBackdropItems > 0 || writerPatch.first < diagnostics.writtenDisplayItemCount) {
    return false;
  }
  const fresh = writerPatch.fresh;
  // OPTIMIZATION: a few hundred items a call (see longLoopChunk in RetainedPaint.js).
  for (let from = 0; from < fresh.length; from += longLoopChunk) {
    if (!itemsStayWritable(fresh, from, MathMin(fresh.length, from + longLoopChunk))) return false;
  }
  return itemsStayWritable(paintState.pendingScalarItems, 0, paintState.pendingScalarItems.length);
}
function itemsStayWritable(items, from, to) {
  for (let i = from; i < to; i++) if (items[i].kind === 'backdrop-filter' || !displayItemStaysWritable(items[i])) return false;
  return true;
}

function dropUnwritableItems(patchedOnly) {
  for (let i = 0; i < effectNodes.length; i++) {
    const node = effectNodes[i];
    if (!(node.blur >= 0) || !NumberIsFinite(node.blur)) { node.blur = 0; node.kind = 0; }
    const filter = node.filter;
    if (filter === null) continue;
    let ok = true;
    for (let k = 0; k < filter.operations.length && ok; k++) {
      const op = filter.operations[k];
      if (op.kind === 0) ok = finiteList(op.matrix);
      else ok = op.radius >= 0 && NumberIsFinite(op.radius) && (op.kind === 1 || (finiteList(op.offset) && unitList(op.color)));
    }
    if (!ok) {
      reportPaintUnsupported('svg-filter', 'non-finite');
      node.filter = null;
    }
  }
  if (!patchedOnly) {
    // OPTIMIZATION: a few hundred items a call (see longLoopChunk in RetainedPaint.js).
    writtenBackdropItems = 0;
    let kept = 0;
    for (let from = 0; from < paintState.displayItems.length; from += longLoopChunk) {
      kept = keepWritableItems(from, MathMin(paintState.displayItems.length, from + longLoopChunk), kept);
    }
    paintState.displayItems.length = kept;
  }
  for (let i = 0; i < paintState.roundedClipNodes.length; i++) {
    const node = paintState.roundedClipNodes[i];
    let radiiOk = finiteList(node.radii);
    for (let k = 0; k < node.radii.length; k++) if (node.radii[k] < 0) radiiOk = false;
    if (!writableRect(node.bounds) || !radiiOk) {
      // A clip that cannot be written clips everything: nothing leaks outside it.
      reportPaintUnsupported('clip-node-invalid', '' + (i + 1));
      node.bounds = paintRect(0, 0, 0, 0);
      node.radii = zeroRadii;
    }
  }
}

// Moves the writable items of displayItems[from, to) down to `kept` on; returns the next free place.
function keepWritableItems(from, to, kept) {
  for (let i = from; i < to; i++) {
    const item = paintState.displayItems[i];
    // A backdrop boundary needs its node's blur.
    const backdropOk = item.kind !== 'backdrop-filter' ||
      (item.effectNode > 0 && effectNodes[item.effectNode - 1] !== undefined && effectNodes[item.effectNode - 1].kind === 1);
    if (backdropOk && displayItemStaysWritable(item)) {
      paintState.displayItems[kept++] = item;
      if (item.kind === 'backdrop-filter') writtenBackdropItems++;
    } else reportPaintUnsupported('display-item-invalid', item.kind);
  }
  return kept;
}

// Keeps the frame within the compositor's item limit: the bottom-most items are kept and the rest
// reported, so the frame still presents.
function applyDisplayItemLimit() {
  if (paintState.displayItems.length <= maximumDisplayItems) return;
  reportPaintUnsupported('display-item-limit', '' + paintState.displayItems.length);
  // The items past the limit are kept beside the list: a subtree repaint puts them back in place.
  const beyond = ArraySlice(paintState.displayItems, maximumDisplayItems, paintState.displayItems.length);
  appendAll(beyond, paintState.displayItemsBeyondLimit);
  paintState.displayItemsBeyondLimit = beyond;
  paintState.displayItems.length = maximumDisplayItems;
}

// Paragraph payloads past the frame's byte budget lose their paragraph layout and paint as plain
// text runs instead of failing the frame.
function applyParagraphPaintBudget() {
  let total = 0;
  for (let i = 0; i < paintState.displayItems.length; i++) {
    const item = paintState.displayItems[i];
    if (item.paragraphPaint === undefined || !itemCarriesText(item)) continue;
    const bytes = utf8Length(encodedParagraphPaint(item.paragraphPaint));
    if (total + bytes > maximumParagraphPaintBytes) {
      reportPaintUnsupported('paragraph-paint-budget', '' + maximumParagraphPaintBytes);
      const plain = copyDisplayItem(item);
      plain.paragraphPaint = undefined;
      delete plain.paragraphPaint;
      plain.text = typeof item.paragraphPaint.text === 'string' ? item.paragraphPaint.text : '';
      plain.flags = item.flags & ~DISPLAY_ITEM_FLAG_PARAGRAPH;
      paintState.displayItems[i] = plain;
      continue;
    }
    total += bytes;
  }
}

// The records already written move as the subtree repaints spliced the list: the items after a
// splice keep their records (only their scalars are written again) and the spliced ones are new.
const writerCopyWithin = uncurry(ObjectGetPrototypeOf(Float64ArrayCtor.prototype).copyWithin);
function moveEncodedItemRecords() {
  const d = displayListData;
  const capacity = MathFloor((d.length - DISPLAY_HEADER_VALUES) / DISPLAY_ITEM_VALUES);
  for (let g = 0; g < paintState.pendingItemSplices.length; g++) {
    const group = [];
    appendAll(group, paintState.pendingItemSplices[g]);
    // From the last splice back, so the earlier indices still hold.
    ArraySort(group, (a, b) => b[0] - a[0]);
    for (let i = 0; i < group.length; i++) {
      const atRemovedAddedEntry = group[i];
      const at = atRemovedAddedEntry[0], removed = atRemovedAddedEntry[1], added = atRemovedAddedEntry[2];
      const held = paintState.encodedDisplayItems.length;
      if (at >= held) continue;
      const tail = MathMax(0, held - (at + removed));
      const target = MathMin(capacity, at + added.length);
      const moved = MathMax(0, MathMin(tail, capacity - target));
      if (moved > 0 && removed !== added.length) {
        const from = DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * (at + removed);
        writerCopyWithin(d, DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * target, from, from + DISPLAY_ITEM_VALUES * moved);
      }
      const next = [];
      for (let k = 0; k < at; k++) next[k] = paintState.encodedDisplayItems[k];
      for (let k = 0; k < added.length && at + k < capacity; k++) next[at + k] = undefined;
      for (let k = 0; k < moved; k++) next[target + k] = paintState.encodedDisplayItems[at + removed + k];
      paintState.encodedDisplayItems = next;
    }
  }
}

// Items a node-only patch moved (the viewport's bars), written whole at their places.
paintState.pendingMovedItems = [];
function writeMovedItems(count) {
  const moved = paintState.pendingMovedItems;
  paintState.pendingMovedItems = [];
  if (paintState.paintDependencies === null) return;
  for (let i = 0; i < moved.length; i++) {
    const index = MapGet(paintState.paintDependencies.scalarIndices, moved[i]);
    if (index !== undefined && index < count) writeDisplayItemRecord(moved[i], index, displayListStringIndices);
  }
}

function requiredDisplayListLength(count) {
  return DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * count + CLIP_NODE_VALUES * paintState.roundedClipNodes.length +
    TRANSFORM_NODE_VALUES * transformNodes.length + EFFECT_NODE_VALUES * effectNodes.length +
    FILTER_OPERATION_VALUES * diagnostics.filterOperationCount;
}

function buildDisplayListInner() {
  ensurePaintLists('display-list');
  // Lists already written as they are (or changed only in node records) need only what changed.
  const nodeOnly = (paintState.nodeOnlyPaint || paintState.paintListsWritten) && encodedDisplayListData === displayListData &&
    paintState.paintDependencies !== null && paintState.paintDependencies.compatible;
  // Patches that left the items written last where they were (they changed only items past them)
  // leave the string table, the paragraph budget and those items' records as they are.
  let patchedOnly = false;
  let heldInPlace = false;
  if (!nodeOnly) {
    patchedOnly = patchedItemsWritable();
    dropUnwritableItems(patchedOnly);
    applyDisplayItemLimit();
    heldInPlace = patchedOnly && paintState.paintDependencies !== null &&
      paintState.displayItems.length === diagnostics.writtenDisplayItemCount && paintState.encodedDisplayItems.length === diagnostics.writtenDisplayItemCount;
    if (!heldInPlace) applyParagraphPaintBudget();
    let total = 0;
    for (let i = 0; i < effectNodes.length; i++) {
      const node = effectNodes[i];
      node.firstFilter = total;
      if (node.filter !== null) total += node.filter.operations.length;
    }
    diagnostics.filterOperationCount = total;
  }
  const count = paintState.displayItems.length;
  if (displayListData.length < requiredDisplayListLength(count)) {
    displayListData = new Float64ArrayCtor(FunctionCall(reserveDisplayListNative, native, count, paintState.roundedClipNodes.length,
      transformNodes.length, effectNodes.length, diagnostics.filterOperationCount));
  }
  const clipOffset = DISPLAY_HEADER_VALUES + DISPLAY_ITEM_VALUES * count;
  const transformOffset = clipOffset + CLIP_NODE_VALUES * paintState.roundedClipNodes.length;
  const effectOffset = transformOffset + TRANSFORM_NODE_VALUES * transformNodes.length;
  const filterOffset = effectOffset + EFFECT_NODE_VALUES * effectNodes.length;
  if (nodeOnly && encodedDisplayListData === displayListData) {
    writeDisplayListHeader(count);
    const external = paintState.paintDependencies.external;
    for (let i = 0; i < external.length; i++) {
      if (external[i] < count) writeDisplayItemRecord(paintState.displayItems[external[i]], external[i], displayListStringIndices);
    }
    for (let i = 0; i < paintState.pendingScalarItems.length; i++) {
      const index = MapGet(paintState.paintDependencies.scalarIndices, paintState.pendingScalarItems[i]);
      if (index !== undefined) writeRetainedScalars(paintState.pendingScalarItems[i], index);
    }
    paintState.pendingScalarItems = [];
    writeMovedItems(count);
    writeTransformRecords(transformOffset, true);
    writeEffectRecords(effectOffset, true);
    writeFilterOperations(filterOffset, true);
    return { revision: layoutState.layoutRevision, count, stringsChanged: false };
  }
  if (effectNodes.length > 0) resolveEffectGroups();
  writerPatch = null;
  writerPassesWhole = false;
  diagnostics.writtenDisplayItemCount = count;
  const strings = new SetCtor();
  for (let i = 0; i < effectNodes.length; i++) {
    const node = effectNodes[i];
    if (node.mask !== null && node.mask !== undefined) {
      heldInPlace = false;
      const mask = { __proto__: null };
      const keys = ReflectOwnKeys(node.mask);
      for (let k = 0; k < keys.length; k++) mask[keys[k]] = node.mask[keys[k]];
      mask.transform = encodedTransformReference(node.mask.transform);
      node.maskText = paintJsonStringify(mask);
      SetAdd(strings, node.maskText);
    } else node.maskText = '';
  }
  // The table holds the strings of the items written last, which stand as they were.
  heldInPlace = heldInPlace && encodedDisplayListData === displayListData;
  for (let i = 0; i < count && !heldInPlace; i++) {
    const item = paintState.displayItems[i];
    if (itemCarriesStopTable(item)) SetAdd(strings, item.gradientStopTable);
    if (!itemCarriesText(item)) continue;
    SetAdd(strings, item.paragraphPaint !== undefined ? encodedParagraphPaint(item.paragraphPaint) : item.text);
    SetAdd(strings, item.fontFamily);
  }
  // The same strings as the table written last (a recolour, a move) keep it without sorting again.
  let kept = heldInPlace || (SetSize(strings) === displayListStrings.length &&
    displayListStringIndices.size === displayListStrings.length);
  if (kept) SetForEach(strings, (value) => { if (kept && !MapHas(displayListStringIndices, value)) kept = false; });
  let sorted = displayListStrings;
  if (!kept) {
    sorted = [];
    SetForEach(strings, (value) => { sorted[sorted.length] = value; });
    ArraySort(sorted, compareCodeUnits);
  }
  let stringsChanged = sorted.length !== displayListStrings.length;
  for (let i = 0; !kept && !stringsChanged && i < sorted.length; i++) if (sorted[i] !== displayListStrings[i]) stringsChanged = true;
  if (stringsChanged) {
    displayListStringRevision = FunctionCall(updateDisplayListStringsNative, native, sorted);
    displayListStrings = sorted;
  }
  if (stringsChanged || displayListStringIndices.size !== sorted.length) {
    displayListStringIndices = new MapCtor();
    for (let i = 0; i < sorted.length; i++) MapSet(displayListStringIndices, sorted[i], i);
  }
  writeDisplayListHeader(count);
  if (encodedDisplayListData !== displayListData || stringsChanged) {
    paintState.encodedDisplayItems = [];
    encodedDisplayListData = displayListData;
  } else {
    moveEncodedItemRecords();
  }
  paintState.pendingItemSplices = [];
  paintState.encodedDisplayItems.length = MathMin(paintState.encodedDisplayItems.length, count);
  const moved = paintState.paintCellsMoved;
  paintState.paintCellsMoved = false;
  if (heldInPlace && !moved) {
    // Every record holds its item: the externally sourced ones and the colours changed in place are
    // written again, as a node-only write does.
    const external = paintState.paintDependencies.external;
    for (let i = 0; i < external.length; i++) {
      if (external[i] < count) writeDisplayItemRecord(paintState.displayItems[external[i]], external[i], displayListStringIndices);
    }
    for (let i = 0; i < paintState.pendingScalarItems.length; i++) {
      const index = MapGet(paintState.paintDependencies.scalarIndices, paintState.pendingScalarItems[i]);
      if (index !== undefined && index < count) writeRetainedScalars(paintState.pendingScalarItems[i], index);
    }
  } else for (let i = 0; i < count; i++) {
    const item = paintState.displayItems[i];
    if (paintState.encodedDisplayItems[i] === item && !SetHas(externalSourceItemKinds, item.kind) && (!moved || writtenAtItsPlace(item, i))) {
      writeRetainedScalars(item, i);
    } else if (i > 0 && writesLikePrevious(item, paintState.displayItems[i - 1])) writeLikeItemRecord(item, i, displayListStringIndices);
    else writeDisplayItemRecord(item, i, displayListStringIndices);
  }
  writeMovedItems(count);
  const d = displayListData;
  for (let i = 0; i < paintState.roundedClipNodes.length; i++) {
    const node = paintState.roundedClipNodes[i];
    const at = clipOffset + CLIP_NODE_VALUES * i;
    d[at] = node.parent;
    d[at + 1] = encodedTransformReference(node.transformNode);
    writeRect(d, at + 2, node.bounds);
    const radii = node.radii;
    d[at + 6] = radii[0]; d[at + 7] = radii[1]; d[at + 8] = radii[2]; d[at + 9] = radii[3];
    d[at + 10] = node.rect === true && radiiAreZero(radii) ? 1 : 0;
    for (let k = 0; k < 4; k++) d[at + 11 + k] = radiusY(radii, k);
    diagnostics.clipRecordWrites++;
  }
  writeTransformRecords(transformOffset, false);
  writeEffectRecords(effectOffset, false);
  writeFilterOperations(filterOffset, false);
  paintState.pendingTransformRecords = [];
  paintState.pendingEffectRecords = [];
  paintState.pendingFilterRecords = [];
  paintState.pendingScalarItems = [];
  paintState.pendingMovedItems = [];
  if (paintState.paintDependencies !== null) paintState.paintDependencies.compatible = true;
  paintState.paintListsWritten = true;
  return { revision: layoutState.layoutRevision, count, stringsChanged };
}

const performanceNow = typeof globalThis.performance === 'object' && globalThis.performance !== null &&
  typeof globalThis.performance.now === 'function'
  ? FunctionCall(FunctionPrototypeBind, globalThis.performance.now, globalThis.performance) : null;
function paintNow() {
  return performanceNow !== null ? performanceNow() : 0;
}

function buildDisplayList() {
  resetNativeDisplayListDirty();
  diagnostics.displayListBuildCount++;
  if ((diagnostics.displayListBuildCount & 63) === 0 && imageSweepNative !== undefined) {
    try { FunctionCall(imageSweepNative, native); } catch (error) { /* no image registry in this build */ }
  }
  styleState.frameAnimationTime = paintNow();
  if (svgLayerNodes) beginSvgRasterFrame();
  refreshOverlayScrollbarOpacities(styleState.frameAnimationTime);
  if (styleState.styleIsLive) {
    paintState.layoutDirty = true;
    paintState.paintListDirty = true;
  }
  let result;
  try {
    result = buildDisplayListInner();
  } finally {
    resetNativeDisplayListDirty();
    if (svgLayerNodes) endSvgRasterFrame();
  }
  if (styleState.styleIsLive) invalidateNativeDisplayList();
  return result;
}

// Counters and table sizes for diagnostics and tests.
function paintDebugSnapshot() {
  return {
    displayItems: paintState.displayItems.length, hitTestItems: paintState.hitTestItems.length, clipNodes: paintState.roundedClipNodes.length,
    transformNodes: transformNodes.length, effectNodes: effectNodes.length, filterOperations: diagnostics.filterOperationCount,
    displayItemRecordWrites: diagnostics.displayItemRecordWrites, retainedScalarWrites: diagnostics.retainedScalarWrites, transformRecordWrites: diagnostics.transformRecordWrites, effectRecordWrites: diagnostics.effectRecordWrites, clipRecordWrites: diagnostics.clipRecordWrites,
    paintListBuildCount: paintState.paintListBuildCount, nodeOnlyPaintCount: diagnostics.nodeOnlyPaintCount, retainedPaintPatchCount: diagnostics.retainedPaintPatchCount, opacityPatchCount: diagnostics.opacityPatchCount, transformPatchCount: diagnostics.transformPatchCount, viewportScrollPatchCount: diagnostics.viewportScrollPatchCount, paintNodeVisitCount: diagnostics.paintNodeVisitCount,
    stringRevision: displayListStringRevision,
  };
}

export { displayListData, encodedDisplayListData, noteWriterPatch, needWholeWriterPasses, finiteList,
  buildDisplayList, paintDebugSnapshot };
