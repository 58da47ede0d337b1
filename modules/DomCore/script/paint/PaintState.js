// The paint state the display-list build, the paint walk, retained paint and hit testing share,
// the paint-dirt protocol every mutation goes through, and the seam through which paint reads
// layout boxes and computed values.
import './PaintGeometry.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { diagnostics } from '../frame/diagnostics.js';
import { FunctionCall, MapCtor, ObjectFreeze, SetAdd, SetCtor, SetHas } from '../frame/intrinsics.js';
import { invalidateNativeDisplayList, native } from '../frame/bootstrap.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { reportUnsupportedCssNative } from '../style/CssScanner.js';
import { listAppend, paintRect } from './PaintGeometry.js';
import { overscrollBandRevision } from '../input/OverscrollBands.js';
import { mainDocument } from '../window/hooks.js';

const maximumDisplayItems = 4096;
const maximumClipNodes = 4096;
const maximumTransformNodes = 4096;
const maximumEffectNodes = 4096;
const maximumFilterOperationRecords = 4096;
const maximumFilterOperations = 32;
const maximumClipPolygonPoints = 64;
const maximumMaskLayers = 8;
const maximumBackgroundLayers = 8;
const maximumParagraphPaintBytes = 67108864;
const defaultTextLineHeight = 19.2;
const displayListWireVersion = 9;

const DISPLAY_ITEM_FLAG_REPEAT_X = 1 << 1;
const DISPLAY_ITEM_FLAG_REPEAT_Y = 1 << 2;
const DISPLAY_ITEM_FLAG_REPEATING_GRADIENT = 1 << 3;
const DISPLAY_ITEM_FLAG_INSET_SHADOW = 1 << 4;
const DISPLAY_ITEM_FLAG_TEXT_SHADOW = 1 << 5;
const DISPLAY_ITEM_FLAG_PARAGRAPH = 1 << 6;
const DISPLAY_ITEM_FLAG_PER_SIDE_BORDER_COLORS = 1 << 7;
const DISPLAY_ITEM_FLAG_BACKGROUND_CLIP_TEXT = 1 << 8;
const DISPLAY_ITEM_FLAG_CHECKMARK = 1 << 9;
const DISPLAY_ITEM_FLAG_TABLE_EXTENDED_GRADIENT = 1 << 10;

const effectIsolatesOpacity = 1;
const effectIsolatesBackdrop = 2;
const effectIsolatesMask = 4;
const effectIsolatesFilter = 8;

// -- paint latches (raised by every mutation funnel, consumed by ensurePaintLists)
let explicitLayoutDirt = true;
let paintInputGeneration = 0;
const paintConsumerCounts = { __proto__: null };


// -- the paint lists
paintState.displayItems = [];
// The items the display item limit left out of the written list, in list order after it.
paintState.displayItemsBeyondLimit = [];
// Splices subtree repaints made to the list since the last write, each a group of
// [index, removed, items] over the list before it: the writer moves its records by them.
paintState.pendingItemSplices = [];
paintState.hitTestItems = [];
paintState.roundedClipNodes = [];
// Each element state painted holds its subtree record of the current paint in a field and is listed
// once; a full paint clears the last one's records, which go with it as they would with a weak map of
// them (a map of every painted element grew by rehashing each state's identity, about a third of a
// large page's walk).
let paintSubtreeStates = [];
function paintSubtreeOf(state) {
  return state === null || state === undefined ? undefined : state.paintSubtree;
}
function setPaintSubtree(state, record) {
  // A state without a record is not listed since the last clearing.
  if (state.paintSubtree === undefined) listAppend(paintSubtreeStates, state);
  state.paintSubtree = record;
}
function newPaintSubtrees() {
  const states = paintSubtreeStates;
  for (let i = 0; i < states.length; i++) states[i].paintSubtree = undefined;
  paintSubtreeStates = [];
}
// A painted element's subtree record: where its items, hits and rounded clips begin and end in the
// lists, the arguments it was painted with, and the offset its items and hits stand at. The record
// is their cell: each stands at its bounds plus its cell's offset, so that moving a subtree that
// only moved is one offset for each of its boxes (a cell of its own took 48 bytes more a box).
// `exact` stays true while every item and hit painted in the record stands at its box's or line's
// own places. The offsets start as null, as a box's places do (see layoutBoxFromRecord): a first
// move by an offset the layout's tables give as a heap number would otherwise widen the fields from
// small integers, and every cell of a large page would change its shape when next touched (about a
// microsecond each in the change frame, over the patch's moves and the writer's checks).
function PaintSubtreeRecord(args) {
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
}
// Most boxes of a large page seal no stacking context and clip nothing: the prototype answers for
// them until set.
const paintSubtreeDefaults = PaintSubtreeRecord.prototype;
paintSubtreeDefaults.sealed = false;
paintSubtreeDefaults.geometry = null;
// Items painted outside any box's record (the canvas's) never move.
const unmovedPaintCell = new PaintSubtreeRecord(null);
// The engine sizes a constructor's objects by the fields its first few take on: made here before
// any page's, a root's stacking context (set on few records) does not give every record of a large
// page a slot more.
for (let i = 0; i < 8; i++) new PaintSubtreeRecord(null);
// The cell the walk paints into.
paintState.paintCell = unmovedPaintCell;
// Where an item or hit stands: its bounds plus its cell's offset.
function placedBounds(entry) {
  const b = entry.bounds;
  const cell = entry.cell;
  return cell.dx === 0 && cell.dy === 0 ? b : paintRect(b.x + cell.dx, b.y + cell.dy, b.width, b.height);
}
// A cell moved since the last write: the writer compares each written record's place.
// Visible-clip rectangle (screen space) to the overflow clip geometry that formed it.
paintState.paintClipOwners = new MapCtor();

// -- counters of the retained paths and of the wire writers

// Reports of CSS paint cannot draw: once per feature and detail, to the native sink when there is one.
const reportedPaintCss = new SetCtor();
let paintUnsupportedSink = null;
// The paint tests' own sink.
function setPaintUnsupportedSink(sink) {
  paintUnsupportedSink = sink;
}
function reportPaintUnsupported(feature, detail) {
  const key = feature + '\u0000' + detail;
  if (SetHas(reportedPaintCss, key)) return;
  SetAdd(reportedPaintCss, key);
  if (paintUnsupportedSink !== null) paintUnsupportedSink(feature, '' + detail);
  if (reportUnsupportedCssNative !== null) FunctionCall(reportUnsupportedCssNative, native, feature, '' + detail);
}

// Where paint reads layout: `boxOf(state)` gives an element's layout box (undefined when it has
// none), `valuesOf(state)` its computed values (property name to CSS text), `flush(site)` brings
// both up to date, `revision()` names the layout they belong to and `alwaysResolves()` (optional)
// tells that layout is forced to resolve on every flush, so no paint may be kept over its boxes.
// The layout side installs the real source; until then nothing has a box and the list is empty.
const emptyPaintValues = ObjectFreeze({ __proto__: null });
let paintLayoutSource = {
  boxOf() { return undefined; },
  valuesOf() { return emptyPaintValues; },
  flush() {},
  revision() { return 0; },
};
function installPaintLayoutSource(source) {
  paintLayoutSource = source;
  notePaintDirty();
  paintState.pendingFullPaint = true;
}
function layoutForcedToResolve() {
  return typeof paintLayoutSource.alwaysResolves === 'function' && paintLayoutSource.alwaysResolves() === true;
}
function paintBoxOf(state) {
  return state === null || state === undefined ? undefined : paintLayoutSource.boxOf(state);
}
function paintValuesOf(state) {
  const values = paintLayoutSource.valuesOf(state);
  return values === undefined || values === null ? emptyPaintValues : values;
}

function notePaintDirty(scrollOnly = false, styleRequest = false) {
  paintInputGeneration++;
  if (!styleRequest) paintState.independentPaintDirt = true;
  paintState.nodeOnlyPaint = false;
  if (!scrollOnly) paintState.nonScrollPaintDirt = true;
  paintState.explicitPaintDirt = true;
  paintState.paintListDirty = true;
}

function markPaintDirty(scrollOnly = false) {
  notePaintDirty(scrollOnly);
  invalidateNativeDisplayList();
}

// A control's own look changed (a box checked or unchecked) and nothing of its box: the next paint
// repaints that control's subtree alone over the kept lists, else builds them as any dirt does.
function notePaintControlRepaint(state) {
  paintInputGeneration++;
  listAppend(paintState.controlRepaints, state);
  paintState.nonScrollPaintDirt = true;
  paintState.paintListDirty = true;
  invalidateNativeDisplayList();
}

// The layout flush hands over a style patch (only styles changed and boxes were reused).
function notePaintStylePatch(patch) {
  paintState.pendingPaintUpdate = {
    patch,
    paintInputGeneration,
    layoutRevision: paintLayoutSource.revision(),
    overscrollRevision: overscrollBandRevision,
  };
  paintState.paintListDirty = true;
  invalidateNativeDisplayList();
}

// Children lists hold nodes: the element state of one, or null for any other node.
function elementStateOf(node) {
  const state = stateOf(node);
  return state !== undefined && state.type === ELEMENT_NODE ? state : null;
}

function nodeIsConnected(state) {
  let node = state;
  while (node !== null && node !== undefined) {
    if (node === mainDocument) return true;
    node = node.parent !== null ? node.parent : node.host !== undefined ? node.host : null;
  }
  return false;
}

export { maximumDisplayItems, maximumClipNodes, maximumTransformNodes, maximumEffectNodes,
  maximumFilterOperationRecords, maximumFilterOperations, maximumClipPolygonPoints, maximumMaskLayers,
  maximumBackgroundLayers, maximumParagraphPaintBytes, defaultTextLineHeight, displayListWireVersion,
  DISPLAY_ITEM_FLAG_REPEAT_X, DISPLAY_ITEM_FLAG_REPEAT_Y, DISPLAY_ITEM_FLAG_REPEATING_GRADIENT,
  DISPLAY_ITEM_FLAG_INSET_SHADOW, DISPLAY_ITEM_FLAG_TEXT_SHADOW, DISPLAY_ITEM_FLAG_PARAGRAPH,
  DISPLAY_ITEM_FLAG_PER_SIDE_BORDER_COLORS, DISPLAY_ITEM_FLAG_BACKGROUND_CLIP_TEXT, DISPLAY_ITEM_FLAG_CHECKMARK,
  effectIsolatesOpacity, effectIsolatesBackdrop, effectIsolatesMask, effectIsolatesFilter, paintInputGeneration,
  paintConsumerCounts, paintSubtreeOf, setPaintSubtree, newPaintSubtrees, PaintSubtreeRecord, placedBounds,
  reportPaintUnsupported, emptyPaintValues, paintLayoutSource, installPaintLayoutSource, layoutForcedToResolve,
  paintBoxOf, paintValuesOf, notePaintDirty, markPaintDirty, notePaintControlRepaint, notePaintStylePatch, elementStateOf, nodeIsConnected, setPaintUnsupportedSink };
