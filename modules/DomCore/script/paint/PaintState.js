// The paint state the display-list build, the paint walk, retained paint and hit testing share,
// the paint-dirt protocol every mutation goes through, and the seam through which paint reads
// layout boxes and computed values.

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
let layoutDirty = true;
let paintListDirty = true;
let pendingFullPaint = true;
let pendingPaintUpdate = null;
let explicitLayoutDirt = true;
let explicitPaintDirt = true;
let independentPaintDirt = true;
let nonScrollPaintDirt = true;
let nodeOnlyPaint = false;
let paintDependencies = null;
let paintInputGeneration = 0;
const paintConsumerCounts = { __proto__: null };


// -- the paint lists
let displayItems = [];
// The items the display item limit left out of the written list, in list order after it.
let displayItemsBeyondLimit = [];
// Splices subtree repaints made to the list since the last write, each a group of
// [index, removed, items] over the list before it: the writer moves its records by them.
let pendingItemSplices = [];
let hitTestItems = [];
let roundedClipNodes = [];
let paintSerial = 0;
let paintContextSerial = 0;
let paintNodeVisitCount = 0;
let paintListBuildCount = 0;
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
  this.first = paintSerial;
  this.clipFirst = roundedClipNodes.length;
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
let paintCell = unmovedPaintCell;
// Where an item or hit stands: its bounds plus its cell's offset.
function placedBounds(entry) {
  const b = entry.bounds;
  const cell = entry.cell;
  return cell.dx === 0 && cell.dy === 0 ? b : paintRect(b.x + cell.dx, b.y + cell.dy, b.width, b.height);
}
// A cell moved since the last write: the writer compares each written record's place.
let paintCellsMoved = false;
// Visible-clip rectangle (screen space) to the overflow clip geometry that formed it.
let paintClipOwners = new MapCtor();
let canvasBackgroundDonor = null;

// -- counters of the retained paths and of the wire writers
let nodeOnlyPaintCount = 0;
let retainedPaintPatchCount = 0;
let opacityPatchCount = 0;
let transformPatchCount = 0;
let displayItemRecordWrites = 0;
let retainedScalarWrites = 0;
let transformRecordWrites = 0;
let effectRecordWrites = 0;
let clipRecordWrites = 0;

// Reports of CSS paint cannot draw: once per feature and detail, to the native sink when there is one.
const reportedPaintCss = new SetCtor();
let paintUnsupportedSink = null;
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
  pendingFullPaint = true;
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
  if (!styleRequest) independentPaintDirt = true;
  nodeOnlyPaint = false;
  if (!scrollOnly) nonScrollPaintDirt = true;
  explicitPaintDirt = true;
  paintListDirty = true;
}

function markPaintDirty(scrollOnly = false) {
  notePaintDirty(scrollOnly);
  invalidateNativeDisplayList();
}

// The layout flush hands over a style patch (only styles changed and boxes were reused).
function notePaintStylePatch(patch) {
  pendingPaintUpdate = {
    patch,
    paintInputGeneration,
    layoutRevision: paintLayoutSource.revision(),
    overscrollRevision: overscrollBandRevision,
  };
  paintListDirty = true;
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
