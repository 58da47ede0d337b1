// The layout tables' host buffers and the layout memo: buffers grow geometrically and are
// checked against this script's contract; the memo remembers the last solved request so that a
// pass whose tables did not change skips the native solve.
import './BoxTreeHelpers.js'; // evaluated before this module
import { layoutState } from './LayoutState.js';
import { ArrayJoin, ErrorCtor, Float32ArrayCtor, MathMax, MathMin, ObjectGetPrototypeOf } from '../frame/intrinsics.js';
import { native } from 'layout-host/frame/bootstrap.js';
import { ArrayPush, FloatArray64, uncurryThis } from '../core/Intrinsics.js';
import { LAYOUT_CONTRACT_VERSION, LAYOUT_NODE_SLOT_BYTES, LAYOUT_NODE_STRIDE, LAYOUT_OUT_STRIDE, LAYOUT_SLOT,
  LAYOUT_TRACK_STRIDE, LayoutTableFill } from './LayoutTables.js';

let layoutIoCapacity = 0;
let layoutTrackCapacity = 0;
let layoutNodesView = null;
// Two slots a node record: (0, _) where its row is written out in full, (k + 1, parent) where it
// is shared record k with that parent, its row written nowhere (a page's alike boxes).
let layoutNodeRefsView = null;
// This script's copy of each shared record, to write a short row out in full.
let layoutSharedRecords = [];
// Records below this may be short.
let layoutShortRecordsEnd = 0;
let layoutTracksView = null;
let layoutBoxesView = null;
let layoutMeasureView = null;
// The memo's node table is kept by the host without its zero slots (native.layoutKeepNodes).
let layoutMemoTracks = null;
// Set for one solve by a relayout over the kept entries, whose node table is the memo's copy but
// for the records it lists ({ list, nodeSlots }), or null.
// The same list for the engine's next solve, whose last one was over the memo's table: it compares
// only those records (null: every record).
const TypedArrayPrototype = ObjectGetPrototypeOf(FloatArray64.prototype);
const TypedArraySet = uncurryThis(TypedArrayPrototype.set);
const TypedArraySubarray = uncurryThis(TypedArrayPrototype.subarray);
const TypedArrayCopyWithin = uncurryThis(TypedArrayPrototype.copyWithin);
const TypedArraySlice = uncurryThis(TypedArrayPrototype.slice);

function ensureLayoutBuffers(nodeCount, trackCount) {
  if (layoutNodesView !== null && nodeCount <= layoutIoCapacity && trackCount <= layoutTrackCapacity) return;
  // A sixteenth more than asked: boxes put into a page after its first layout are spliced into the
  // tables as they stand (a grown table copied a large page's records, some 50 ms).
  const nodeCapacity = MathMax(64, nodeCount + (nodeCount >> 4), 2 * layoutIoCapacity);
  const trackCapacity = MathMax(32, trackCount, 2 * layoutTrackCapacity);
  const buffers = native.layoutBuffers(nodeCapacity, trackCapacity);
  if (
    buffers.nodeStride !== LAYOUT_NODE_STRIDE ||
    buffers.nodeSlotBytes !== LAYOUT_NODE_SLOT_BYTES ||
    buffers.trackStride !== LAYOUT_TRACK_STRIDE ||
    buffers.boxStride !== LAYOUT_OUT_STRIDE ||
    buffers.contractVersion !== LAYOUT_CONTRACT_VERSION
  ) {
    throw new ErrorCtor(
      'layout record strides disagree with the host (node ' + buffers.nodeStride + ' vs ' + LAYOUT_NODE_STRIDE +
        ', node slot bytes ' + buffers.nodeSlotBytes + ' vs ' + LAYOUT_NODE_SLOT_BYTES + ', track ' + buffers.trackStride + ' vs ' + LAYOUT_TRACK_STRIDE + ', box ' + buffers.boxStride + ' vs ' +
        LAYOUT_OUT_STRIDE + ', contract ' + buffers.contractVersion + ' vs ' + LAYOUT_CONTRACT_VERSION +
        '); the prelude and the layout engine came from different builds',
    );
  }
  layoutIoCapacity = nodeCapacity;
  layoutTrackCapacity = trackCapacity;
  layoutNodesView = new Float32ArrayCtor(buffers.nodes);
  // A new table's rows are all full.
  layoutNodeRefsView = new Float32ArrayCtor(buffers.nodeRefs);
  layoutShortRecordsEnd = 0;
  layoutTracksView = new FloatArray64(buffers.tracks);
  layoutBoxesView = new FloatArray64(buffers.boxes);
  layoutMeasureView = new FloatArray64(buffers.measure);
  // The memo's answer lived in the old box buffer.
  layoutState.layoutMemo = null;
  layoutMemoTracks = new FloatArray64(trackCapacity * LAYOUT_TRACK_STRIDE);
}

// ensureLayoutBuffers for tables that keep their first `nodeCount` records and `trackCount` tracks
// (and the records' refs) where the buffers grow.
function ensureLayoutBuffersKeeping(nodeCount, trackCount, keptNodes, keptTracks) {
  if (layoutNodesView !== null && nodeCount <= layoutIoCapacity && trackCount <= layoutTrackCapacity) return;
  const nodes = TypedArraySlice(layoutNodesView, 0, keptNodes * LAYOUT_NODE_STRIDE);
  const refs = TypedArraySlice(layoutNodeRefsView, 0, 2 * keptNodes);
  const tracks = TypedArraySlice(layoutTracksView, 0, keptTracks * LAYOUT_TRACK_STRIDE);
  const shortEnd = layoutShortRecordsEnd;
  ensureLayoutBuffers(nodeCount, trackCount);
  TypedArraySet(layoutNodesView, nodes, 0);
  TypedArraySet(layoutNodeRefsView, refs, 0);
  TypedArraySet(layoutTracksView, tracks, 0);
  layoutShortRecordsEnd = MathMin(shortEnd, keptNodes);
}

// Record `index` is shared record `shared` with `parent` for its parent; its row is not written.
function shortLayoutRecord(index, shared, parent) {
  layoutNodeRefsView[2 * index] = shared + 1;
  layoutNodeRefsView[2 * index + 1] = parent;
  if (index >= layoutShortRecordsEnd) layoutShortRecordsEnd = index + 1;
}

// Record `index` is about to be written whole: it reads as its own row from now on.
function ownLayoutRecord(index) {
  if (index < layoutShortRecordsEnd) layoutNodeRefsView[2 * index] = 0;
}

// Writes a short record out in full, so that its row can be read or written in place.
function fullLayoutRecord(index) {
  if (index >= layoutShortRecordsEnd) return;
  const refs = layoutNodeRefsView;
  const shared = refs[2 * index];
  if (shared === 0) return;
  const at = index * LAYOUT_NODE_STRIDE;
  TypedArraySet(layoutNodesView, layoutSharedRecords[shared - 1], at);
  layoutNodesView[at + LAYOUT_SLOT.parent] = refs[2 * index + 1];
  refs[2 * index] = 0;
}

// A full pass writes every record again: no row names a shared record any more.
function dropSharedLayoutRecords() {
  if (layoutShortRecordsEnd > 0) LayoutTableFill(layoutNodeRefsView, 0, 0, 2 * layoutShortRecordsEnd);
  layoutShortRecordsEnd = 0;
  if (layoutSharedRecords.length > 0) native.layoutShareRecord(-1);
  layoutSharedRecords = [];
}

// Shares record `index` as it stands; its number.
function shareLayoutRecord(index) {
  const shared = native.layoutShareRecord(index);
  const at = index * LAYOUT_NODE_STRIDE;
  ArrayPush(layoutSharedRecords, TypedArraySlice(layoutNodesView, at, at + LAYOUT_NODE_STRIDE));
  return shared;
}

// Moves the records to a new numbering of `count` records (`previous`: each record's number before,
// -1 for a record yet to be written), the rows and their refs alike: runs that move down are moved
// first, in order, then those that move up, from the last (a numbering that keeps the records'
// order overwrites no row it has yet to move). The new records read as rows of their own.
function moveLayoutRecords(previous, count) {
  const runs = [];
  for (let i = 0; i < count;) {
    const from = previous[i];
    if (from < 0) {
      i++;
      continue;
    }
    let n = 1;
    while (i + n < count && previous[i + n] === from + n) n++;
    if (from !== i) ArrayPush(runs, from, i, n);
    i += n;
  }
  const S = LAYOUT_NODE_STRIDE;
  const move = (k) => {
    const from = runs[k];
    const to = runs[k + 1];
    const n = runs[k + 2];
    TypedArrayCopyWithin(layoutNodesView, to * S, from * S, (from + n) * S);
    TypedArrayCopyWithin(layoutNodeRefsView, 2 * to, 2 * from, 2 * (from + n));
  };
  for (let k = 0; k < runs.length; k += 3) if (runs[k + 1] < runs[k]) move(k);
  for (let k = runs.length - 3; k >= 0; k -= 3) if (runs[k + 1] > runs[k]) move(k);
  for (let i = 0; i < count; i++) if (previous[i] < 0) layoutNodeRefsView[2 * i] = 0;
  if (layoutShortRecordsEnd > 0) layoutShortRecordsEnd = MathMax(layoutShortRecordsEnd, count);
}

// Record `index`'s parent, in its row or, for a short record, beside its ref.
function setLayoutRecordParent(index, parent) {
  if (index < layoutShortRecordsEnd && layoutNodeRefsView[2 * index] !== 0) layoutNodeRefsView[2 * index + 1] = parent;
  else layoutNodesView[index * LAYOUT_NODE_STRIDE + LAYOUT_SLOT.parent] = parent;
}

// Whether a request matches the memo, cheapest checks first. `request` holds nodeSlots,
// trackSlots, viewportWidth, viewportHeight, generation, leafSignature and pendingSignature. The
// leaf signature may be a function that makes it: it walks every leaf, so it is made only once
// the tables match.
function sameLayoutInputs(request) {
  const memo = layoutState.layoutMemo;
  if (memo === null) return false;
  if (
    memo.nodeSlots !== request.nodeSlots ||
    memo.trackSlots !== request.trackSlots ||
    memo.viewportWidth !== request.viewportWidth ||
    memo.viewportHeight !== request.viewportHeight ||
    memo.generation !== request.generation
  ) {
    return false;
  }
  if (!sameSignature(memo.pendingSignature, request.pendingSignature)) return false;
  if (!native.layoutNodesMatchKept(request.nodeSlots / LAYOUT_NODE_STRIDE, null)) return false;
  for (let i = 0; i < request.trackSlots; i++) {
    if (!sameSlot(layoutMemoTracks[i], layoutTracksView[i])) return false;
  }
  if (typeof request.leafSignature === 'function') request.leafSignature = request.leafSignature();
  const a = memo.leafSignature;
  const b = request.leafSignature;
  return sameSignature(a.keys, b.keys) && sameSignature(a.texts, b.texts) && sameSignature(a.rest, b.rest);
}

// Signature entries compare with ===, so NaN never matches.
function sameSignature(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

// Table slots hold NaN for no baseline; two NaN slots are the same input.
function sameSlot(a, b) {
  return a === b || (a !== a && b !== b);
}

// Keeps copies of the tables of the request about to be solved (the rounds after a solve may
// write records into the node table), and drops the memo until the solve has succeeded.
function retainLayoutInputs(request) {
  const differ = layoutState.layoutNodesDifferFromMemoAt;
  layoutState.layoutNodesDifferFromMemoAt = null;
  layoutState.layoutNodesDifferFromSolvedAt = null;
  if (differ !== null && differ.nodeSlots === request.nodeSlots) {
    layoutState.layoutNodesDifferFromSolvedAt = differ.list;
    // Only those records are copied: the rest of a large page's table already is the memo's.
    native.layoutKeepNodes(request.nodeSlots / LAYOUT_NODE_STRIDE, ArrayJoin(differ.list, ','));
  } else {
    native.layoutKeepNodes(request.nodeSlots / LAYOUT_NODE_STRIDE, null);
  }
  TypedArraySet(layoutMemoTracks, TypedArraySubarray(layoutTracksView, 0, request.trackSlots));
  layoutState.layoutMemo = null;
}

function storeLayoutMemo(request) {
  layoutState.layoutMemo = request;
}

export { layoutNodesView, layoutTracksView, layoutBoxesView, layoutMeasureView, layoutMemoTracks, TypedArraySet,
  TypedArraySubarray, TypedArrayCopyWithin, ensureLayoutBuffers, shortLayoutRecord, ownLayoutRecord,
  fullLayoutRecord, dropSharedLayoutRecords, shareLayoutRecord, sameLayoutInputs, sameSignature, retainLayoutInputs,
  storeLayoutMemo, layoutIoCapacity, sameSlot, moveLayoutRecords, setLayoutRecordParent, ensureLayoutBuffersKeeping };
