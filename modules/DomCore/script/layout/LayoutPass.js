// The layout flush over the realm's document: collect the rendered elements of the main document
// into layout entries, encode them, solve them through native.computeLayout (measuring text leaves
// and paragraphs through the text natives) and apply the boxes. Elements here are the element
// nodes (child lists hold nodes); computed values come from the style pass.
// FIXME: the reordering of static anchors after their sources.
import '../text/TextMeasuring.js'; // evaluated before this module
import { layoutState } from './LayoutState.js';
import { diagnostics } from '../frame/diagnostics.js';
import { paintState } from '../paint/PaintShared.js';
import { LAYOUT_DIRTY_NODE_LIMIT, takeLayoutTreeDirt, treeState } from '../tree/TreeState.js';
import { ArrayCtor, ArrayJoin, ArraySort, FunctionCall, FunctionPrototypeBind, HTML_NAMESPACE, MapCtor, MapForEach,
  MapGet, MapHas, MapSet, MathMax, MathMin, MathObject, NumberIsFinite, ObjectFreeze, SetAdd, SetCtor, SetForEach, SetHas,
  Int32ArrayCtor, StringIndexOf, StringSlice, TypeErrorCtor, Uint8ArrayCtor, WeakMapCtor, WeakMapGet, WeakMapSet, mutationArrayPush,
  mutationArraySlice, newList, newListOf } from '../frame/intrinsics.js';
import { native, svgLayerNodes } from '../frame/bootstrap.js';
import { CDATA_SECTION_NODE, ELEMENT_NODE, TEXT_NODE, rootState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { createTextState } from '../interfaces/character-data.js';
import { createElementState } from '../interfaces/element.js';
import { isShadowRootState } from '../components/event-paths.js';
import { styleObjectKeys, styleWeakMapDelete } from '../style/StyleIntrinsics.js';
import { enginePropertyNames } from '../style/UserAgentSheet.js';
import { engineValuesFromRow } from '../style/StyleRows.js';
import { noteContainerBoxesLaidOut } from '../style/StyleSnapshot.js';
import { computedValuesOf, countStyleLabel, flushStyle, pseudoStyleRows, pseudoStyleRowsAdopted, styleLayoutSeam,
  styleRowElements, takePendingLayoutStyleRows, takePseudoStyleRowOrigins } from '../style/StyleClient.js';
import { ArrayPush, FloatArray64, JSONStringify, NumberParseFloat, RegExpTest, StringTrim, stringEndsWith,
  stringStartsWith } from '../core/Intrinsics.js';
import { cssLength, finiteLength, reportUnsupportedCss } from '../style/CssValues.js';
import { LAYOUT_NODE_STRIDE, LAYOUT_OUT_STRIDE, LAYOUT_SLOT, LAYOUT_TRACK_STRIDE, LayoutTableFill, layoutLengthUnits,
  layoutTableRoles } from './LayoutTables.js';
import { resolveTrackCalcPercentages } from './GridTracks.js';
import { SVG_NAMESPACE, hasComputedTransform, hasIndividualTransform, innerDisplay, isOutOfFlow } from './BoxTreeHelpers.js';
import { TypedArraySet, TypedArraySubarray, dropSharedLayoutRecords, ensureLayoutBuffers, fullLayoutRecord,
  layoutBoxesView, layoutMemoTracks, layoutNodesView, layoutTracksView, ensureLayoutBuffersKeeping, moveLayoutRecords,
  setLayoutRecordParent, shareLayoutRecord, shortLayoutRecord } from './LayoutBuffers.js';
import { lineStrut } from './NodeLengths.js';
import { encodeLayoutNode, establishesOwnFormattingContext, layoutControlKind, physicalFloatSide, replacedLayoutSize } from './NodeEncoding.js';
import { MapSize, computeTaffyLayout, keepSolvedLeafKeys, keptAnswersStand, layoutAlwaysResolves, leafTextLines,
  resetLayoutMeasurement, solveLayoutTables } from './LayoutDriver.js';
import { LAYOUT_LEAF_NAMES, collectLayoutChild, collectLayoutEntries, collectLayoutSubtree, collectedEntriesTraits, encodeInlineProxy,
  encodeStaticAnchor, encodeTextLeaf, generatedContentText, isInlineLevelElement, keepCollectedTraits,
  leafTextCollapsesToNothing } from './LayoutCollection.js';
import { applyChangedLayoutBoxes, applyInlineBoxes, applyLayoutBoxes, dropLayoutBox, layoutBoxFromRecord, layoutBoxOf,
  layoutBoxState, measureTextRuns, newLayoutBoxMap, renumberAppliedLayoutBoxes, resolveScrollExtents,
  settleAllLayoutBoxPlaces } from './LayoutBoxes.js';
import { layoutDebugSnapshot } from './LayoutDebugSnapshot.js';
import { cutMultiColumns, multiColumnSignature, placeMultiColumnBoxes, prepareMultiColumns, prepareNestedMultiColumns,
  settleCutBoxes } from './MultiColumn.js';
import { ageParagraphShapes, floatRoomOf, paragraphLineTops, shapeParagraph } from '../text/TextMeasuring.js';
import { viewportState } from '../window/globals.js';
import { viewportScroll } from '../window/window.js';
import { isSlotState } from '../components/shadow.js';
import { ArrayIsArray } from '../storage/web-storage.js';
import { MathAbs } from '../window/viewport.js';
import { paintConsumerCounts } from '../paint/PaintState.js';
import { prepareTextControlGeometry } from '../paint/TextControlPaint.js';
import { nearestSvgRoot } from '../svg/SvgRaster.js';
import { svgLayerStatistics } from '../svg/SvgLayers.js';
import { longLoopChunk, paintIndexesMatchList } from '../paint/RetainedPaint.js';
import { notePaintStylePatchOfFlush, rowStyleValueChanges, stylePatchOfRelayout, stylePatchOfRows } from '../paint/StylePatch.js';
import { toScreenVector } from '../input/Scrolling.js';
import { textInputDebugState } from '../input/SelectionGestures.js';
import { screenBoundsOf, screenGeometryOf } from './ElementGeometry.js';
import { mainDocument } from '../window/hooks.js';

let layoutMilliseconds = 0;
let layoutFontsGeneration = -1;
let layoutTreeRevision = -1;
let layoutViewportRevision = -1;
let layoutEntries = null;
// Element to entry index of the last pass (used edges are derived from it on demand): each
// entered element's state holds its index beside the pass's token, which a later pass replaces (a
// weak map of every element grew by rehashing on a large page, and every collection walked it).
let layoutEntryIndexToken = null;
function layoutEntryIndexOfState(state) {
  return state !== undefined && layoutEntryIndexToken !== null && state.layoutEntryToken === layoutEntryIndexToken
    ? state.layoutEntryAt : undefined;
}
let layoutUsedEdges = new WeakMapCtor();
let layoutStyleSeen = -1;
// The part of layoutStyleRevision whose layout effect arrives as style rows (restyles, invalidated
// style inputs), and the rest as last seen: with none of the rest and no rows, the boxes stand.
let layoutStyleRowRevisions = 0;
let layoutStyleOtherSeen = -1;
// The pseudo-element rows adopted when the boxes were last laid out.
let layoutPseudoRowsSeen = -1;
const PerformanceNow = typeof performance === 'object' && performance !== null && typeof performance.now === 'function'
  ? FunctionCall(FunctionPrototypeBind, performance.now, performance) : () => 0;

function layoutBoxFor(element) {
  return layoutBoxOf(element);
}

// The document adapter the collection walks: the nodes of the main document, with the style
// pass's computed values.
function layoutDocumentAdapter() {
  const valuesOf = (element) => {
    const state = stateOf(element);
    if (state === undefined || state.type !== ELEMENT_NODE) return null;
    return computedValuesOf(state);
  };
  return {
    isText: (node) => {
      const type = stateOf(node).type;
      return type === TEXT_NODE || type === CDATA_SECTION_NODE;
    },
    data: (node) => stateOf(node).data,
    localName: (node) => stateOf(node).localName,
    // Children in the flat tree: a host's shadow root's children, a slot's assigned nodes (its
    // own children when nothing is assigned).
    children: (node) => {
      const state = stateOf(node);
      if (state.type !== ELEMENT_NODE) return state.children === null ? newList() : state.children;
      const shadow = state.shadowRootState;
      let children = state.children;
      if (shadow !== undefined && shadow !== null) {
        children = shadow.children;
      } else if (isSlotState(state) && isShadowRootState(rootState(state))) {
        const assigned = state.assignedNodesList;
        if (assigned !== undefined && assigned !== null && assigned.length > 0) {
          children = newList();
          for (let i = 0; i < assigned.length; i++) children[i] = assigned[i].node;
        }
      }
      return children === null ? newList() : withGeneratedChildren(state, children);
    },
    // The ::before and ::after boxes alone (the content a checkbox or radio lays out).
    generatedChildren: (node) => withGeneratedChildren(stateOf(node), newList()),
    valuesOf,
    attribute: (node, name) => getAttributeValue(stateOf(node), name),
    // The element's ::first-letter computed values, or null.
    firstLetterValuesOf: (element) => {
      if (layoutFirstLetterOrigins.length === 0) return null;
      const state = stateOf(element);
      const stored = state === undefined ? undefined : WeakMapGet(layoutFirstLetterStyles, state);
      return stored === undefined || stored.firstLetter === null ? null : stored.firstLetter.values;
    },
    // The element's ::first-line computed values, or null.
    firstLineValuesOf: (element) => {
      if (layoutFirstLetterOrigins.length === 0) return null;
      const state = stateOf(element);
      const stored = state === undefined ? undefined : WeakMapGet(layoutFirstLetterStyles, state);
      return stored === undefined || stored.firstLine === null ? null : stored.firstLine.values;
    },
  };
}

// ::first-letter and ::first-line styles by origin element state, as the style engine's last
// response gave them: { firstLetter, firstLine }, each null or { key (the row's text), values }.
let layoutFirstLetterStyles = new WeakMapCtor();
let layoutFirstLetterOrigins = newList();

// ::before and ::after boxes by origin element state: { before, after }, each null or
// { state (the span's), text (its text node's state), key }.
let layoutGeneratedBoxes = new WeakMapCtor();
let layoutGeneratedOrigins = newList();
// The origins of those boxes whose content reads attributes.
let layoutAttrContentOrigins = newList();

function insideSvg(state) {
  for (let s = state; s !== null && s !== undefined; s = s.parent) if (s.namespace === SVG_NAMESPACE) return true;
  return false;
}

// The generated span of `origin` for `name`, made once and reused: it names its origin as parent
// without being one of its children, and holds one text node.
function generatedBoxFor(origin, name, previous) {
  if (previous !== null && previous !== undefined) return previous;
  const span = createElementState(origin.document, 'span', HTML_NAMESPACE, null);
  span.parent = origin;
  span.generatedPseudo = name;
  const text = createTextState(origin.document, '');
  text.parent = span;
  span.children = newListOf(text.node);
  return { state: span, text, key: null };
}

// Takes the pseudo-element rows of a style response ([row ordinal, name, row, (float)]): keeps the
// ::first-letter styles and the ::before and ::after boxes, and reports whether the structure
// changed (a box made or dropped, a text changed, a first-letter style added, changed or dropped).
// With `replaced` (the elements whose rows the response replaces) every other origin keeps its own.
function adoptPseudoElementStyles(pseudos, replaced = null) {
  if (pseudos === undefined || pseudos === null) pseudos = [];
  if (!ArrayIsArray(pseudos)) throw new TypeErrorCtor('DOM style engine returned an invalid pseudo-element');
  if (replaced !== null && pseudos.length === 0 && !anyPseudoOriginIn(replaced)) {
    // No row moved; attr() text follows its origin's attributes, which restyle nothing.
    let moved = false;
    for (let i = 0; i < layoutAttrContentOrigins.length; i++) {
      const origin = layoutAttrContentOrigins[i];
      moved = refreshAttrContentText(origin, WeakMapGet(layoutGeneratedBoxes, origin)) || moved;
    }
    if (moved) layoutState.layoutStyleRevision++;
    return moved;
  }
  const next = new WeakMapCtor();
  const origins = newList();
  const nextGenerated = new WeakMapCtor();
  const generatedOrigins = newList();
  if (replaced !== null) {
    const replacing = new SetCtor();
    for (let i = 0; i < replaced.length; i++) SetAdd(replacing, replaced[i]);
    for (let i = 0; i < layoutFirstLetterOrigins.length; i++) {
      const origin = layoutFirstLetterOrigins[i];
      if (SetHas(replacing, origin)) continue;
      WeakMapSet(next, origin, WeakMapGet(layoutFirstLetterStyles, origin));
      ArrayPush(origins, origin);
    }
    for (let i = 0; i < layoutGeneratedOrigins.length; i++) {
      const origin = layoutGeneratedOrigins[i];
      if (SetHas(replacing, origin)) continue;
      WeakMapSet(nextGenerated, origin, WeakMapGet(layoutGeneratedBoxes, origin));
      ArrayPush(generatedOrigins, origin);
    }
  }
  let changed = false;
  for (let i = 0; replaced !== null && i < layoutAttrContentOrigins.length; i++) {
    const origin = layoutAttrContentOrigins[i];
    const pair = WeakMapGet(nextGenerated, origin);
    if (pair !== undefined && refreshAttrContentText(origin, pair)) changed = true;
  }
  for (let i = 0; i < pseudos.length; i++) {
    const entry = pseudos[i];
    const origin = ArrayIsArray(entry) && typeof entry[0] === 'number' ? styleRowElements[entry[0]] : undefined;
    const name = ArrayIsArray(entry) ? entry[1] : undefined;
    if (origin === undefined || (name !== 'before' && name !== 'after' && name !== 'first-letter' && name !== 'first-line' &&
      name !== 'placeholder' && name !== 'marker')) {
      throw new TypeErrorCtor('DOM style engine returned an invalid pseudo-element');
    }
    const row = entry[2];
    if (!ArrayIsArray(row) || row.length !== enginePropertyNames.length + 1) {
      throw new TypeErrorCtor('DOM style engine returned an invalid pseudo style');
    }
    // A placeholder makes no box: the text control's paint draws it; markers are not drawn.
    if (name === 'placeholder' || name === 'marker') continue;
    if (name !== 'first-letter' && name !== 'first-line') {
      if (insideSvg(origin)) continue;
      const key = JSONStringify(row);
      const had = WeakMapGet(layoutGeneratedBoxes, origin);
      const previous = had === undefined ? null : had[name];
      let pair = WeakMapGet(nextGenerated, origin);
      if (pair === undefined) {
        pair = { before: null, after: null };
        WeakMapSet(nextGenerated, origin, pair);
        ArrayPush(generatedOrigins, origin);
      }
      if (previous !== null && previous.key === key) {
        // The same style: only attr() text can have moved.
        const values = computedValuesOf(previous.state);
        const content = generatedContentText(values === null ? undefined : values.content, (name) => getAttributeValue(origin, name));
        if (content !== null && content === previous.text.data) {
          pair[name] = previous;
          continue;
        }
      }
      const record = engineValuesFromRow(row);
      const content = record.values.display === 'none' ? null : generatedContentText(record.values.content, (name) => getAttributeValue(origin, name));
      if (content === null) {
        if (previous !== null) changed = true;
        continue;
      }
      const box = generatedBoxFor(origin, name, previous);
      if (previous === null || box.text.data !== content) changed = true;
      box.text.data = content;
      box.key = key;
      box.state.computedRecord = record;
      pair[name] = box;
      continue;
    }
    // A first letter's row has no float column: the float value travels beside it.
    const field = name === 'first-letter' ? 'firstLetter' : 'firstLine';
    const float = name === 'first-letter' && typeof entry[3] === 'string' ? entry[3] : 'none';
    const key = JSONStringify(row) + float;
    const had = WeakMapGet(layoutFirstLetterStyles, origin);
    const previous = had === undefined ? null : had[field];
    let pair = WeakMapGet(next, origin);
    if (pair === undefined) {
      pair = { firstLetter: null, firstLine: null };
      WeakMapSet(next, origin, pair);
      ArrayPush(origins, origin);
    }
    if (previous !== null && previous.key === key) {
      pair[field] = previous;
    } else {
      const values = engineValuesFromRow(row).values;
      if (name === 'first-letter') values.float = float;
      pair[field] = { key, values };
      changed = true;
    }
  }
  for (let i = 0; i < layoutFirstLetterOrigins.length && !changed; i++) {
    const had = WeakMapGet(layoutFirstLetterStyles, layoutFirstLetterOrigins[i]);
    const now = WeakMapGet(next, layoutFirstLetterOrigins[i]);
    if (now === undefined || (had.firstLetter !== null && now.firstLetter === null) ||
        (had.firstLine !== null && now.firstLine === null)) {
      changed = true;
    }
  }
  for (let i = 0; i < layoutGeneratedOrigins.length; i++) {
    const origin = layoutGeneratedOrigins[i];
    const had = WeakMapGet(layoutGeneratedBoxes, origin);
    const now = WeakMapGet(nextGenerated, origin);
    for (let n = 0; n < 2; n++) {
      const name = n === 0 ? 'before' : 'after';
      if (had[name] === null || (now !== undefined && now[name] !== null)) continue;
      // A dropped box is hidden until its origin generates it again.
      changed = true;
      const box = layoutBoxOf(had[name].state);
      if (box !== undefined) box.hidden = true;
      layoutState.appliedLayoutBoxes = null;
    }
  }
  layoutFirstLetterStyles = next;
  layoutFirstLetterOrigins = origins;
  layoutGeneratedBoxes = nextGenerated;
  layoutGeneratedOrigins = generatedOrigins;
  const attrOrigins = newList();
  for (let i = 0; i < generatedOrigins.length; i++) {
    const pair = WeakMapGet(nextGenerated, generatedOrigins[i]);
    if (attrContentBox(pair.before) || attrContentBox(pair.after)) ArrayPush(attrOrigins, generatedOrigins[i]);
  }
  layoutAttrContentOrigins = attrOrigins;
  if (changed) layoutState.layoutStyleRevision++;
  return changed;
}

function attrContentBox(box) {
  if (box === null) return false;
  const values = computedValuesOf(box.state);
  return values !== null && typeof values.content === 'string' && StringIndexOf(values.content, 'attr(') >= 0;
}
// A kept ::before or ::after whose content reads attributes: its text made again from them.
function refreshAttrContentText(origin, pair) {
  let moved = false;
  for (let n = 0; pair !== undefined && n < 2; n++) {
    const box = n === 0 ? pair.before : pair.after;
    if (!attrContentBox(box)) continue;
    const content = generatedContentText(computedValuesOf(box.state).content, (name) => getAttributeValue(origin, name));
    if (content === null || content === box.text.data) continue;
    box.text.data = content;
    moved = true;
  }
  return moved;
}

function anyPseudoOriginIn(states) {
  for (let i = 0; i < states.length; i++) {
    if (WeakMapGet(layoutFirstLetterStyles, states[i]) !== undefined || WeakMapGet(layoutGeneratedBoxes, states[i]) !== undefined) return true;
  }
  return false;
}

// The element a generated box belongs to (hits on the box are hits on it); any other state itself.
function generatedBoxOrigin(state) {
  while (state !== null && state !== undefined && state.generatedPseudo !== undefined) state = state.parent;
  return state;
}

// `children` (a child list of `state`) with its ::before box first and its ::after box last.
function withGeneratedChildren(state, children) {
  if (layoutGeneratedOrigins.length === 0) return children;
  const pair = state === undefined ? undefined : WeakMapGet(layoutGeneratedBoxes, state);
  if (pair === undefined || (pair.before === null && pair.after === null)) return children;
  const out = newList();
  if (pair.before !== null) ArrayPush(out, pair.before.state.node);
  for (let i = 0; i < children.length; i++) ArrayPush(out, children[i]);
  if (pair.after !== null) ArrayPush(out, pair.after.state.node);
  return out;
}

// The attributes the node encoding reads (table spans, replaced sizes, control types), as written.
const layoutAttributeNames = ['colspan', 'rowspan', 'span', 'width', 'height', 'viewBox', 'type', 'size', 'rows', 'cols', 'step'];
// Most elements have none of them: those of one namespace share one frozen object (an object
// made with a null prototype is a dictionary, about 180 bytes an element on large pages).
const layoutNoAttributes = new MapCtor();
const layoutAttributeNameSet = new SetCtor(layoutAttributeNames);
function layoutAttributesOf(element) {
  const state = stateOf(element);
  let attributes = null;
  // One look at each of the element's attributes (a class, an id) finds most elements hold none
  // of the names, instead of a search of its attributes for each name.
  const own = state.attributes;
  let named = false;
  for (let i = 0; i < own.length && !named; i++) {
    if (own[i].namespace === null && SetHas(layoutAttributeNameSet, own[i].localName)) named = true;
  }
  for (let i = 0; named && i < layoutAttributeNames.length; i++) {
    const value = getAttributeValue(state, layoutAttributeNames[i]);
    if (value === null) continue;
    if (attributes === null) attributes = { __proto__: null, namespace: state.namespace };
    attributes[layoutAttributeNames[i]] = value;
  }
  if (attributes !== null) return attributes;
  let none = MapGet(layoutNoAttributes, state.namespace);
  if (none === undefined) {
    none = ObjectFreeze({ __proto__: null, namespace: state.namespace });
    MapSet(layoutNoAttributes, state.namespace, none);
  }
  return none;
}

// The main document's element child (after a doctype, for one), or undefined.
function layoutDocumentElement() {
  const children = mainDocument.children;
  for (let i = 0; children !== null && i < children.length; i++) {
    if (stateOf(children[i]).type === ELEMENT_NODE) return children[i];
  }
  return undefined;
}

// One full pass over the main document; returns the entry count.
function runTaffyLayout() {
  layoutFontsGeneration = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  const root = layoutDocumentElement();
  if (root === undefined) {
    layoutEntries = null;
    settleAllLayoutBoxPlaces();
    newLayoutBoxMap();
    return 0;
  }
  const dom = layoutDocumentAdapter();
  // The records are written again below: the last pass can no longer be laid out again over them.
  keptLayoutPass = null;
  diagnostics.layoutCollectCount++;
  const collected = collectLayoutEntries(root, dom);
  const entries = collected.entries;
  if (entries.length === 0) {
    layoutEntries = null;
    settleAllLayoutBoxPlaces();
    newLayoutBoxMap();
    return 0;
  }
  seedFloatBands(layoutEntries, entries);
  seedInlineAtomSizes(layoutEntries, entries);
  ensureLayoutBuffers(entries.length, collected.trackEstimate);
  layoutState.layoutSolveEntries = entries;
  // Each element's index in these entries goes on its state as it is encoded, under this pass's
  // token, which is the current one once the pass stands (a walk of its own over the entries cost
  // a large page's first frame 8 ms); the solve's renumbering reads them before that.
  const token = newList();
  layoutState.layoutSolveEntryToken = token;
  resetLayoutMeasurement();
  ageParagraphShapes();
  layoutState.layoutCalcPendings = [];
  layoutState.layoutTrackCalcPendings = [];
  layoutState.trackCalcContainer = -1;
  dropSharedLayoutRecords();
  const rootValues = entries[0].values;
  const rootVisible = rootValues['overflow-x'] === 'visible' && rootValues['overflow-y'] === 'visible';
  let tracks = 0;
  const anchors = [];
  let proxies = 0;
  const atomLeaves = [];
  const encodedRecords = new MapCtor();
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    const parentEntry = entry.parentIndex >= 0 ? entries[entry.parentIndex] : undefined;
    // Set only where true (or once set): a property added to every entry gave each a property store.
    const centered = parentEntry !== undefined && parentEntry.centersLabel === true;
    if (centered || entry.parentCentersLabel !== undefined) entry.parentCentersLabel = centered;
    if (entry.isTextLeaf) {
      encodeTextLeaf(layoutNodesView, i, entry);
      if (paragraphHoldsAtoms(entry.leaf)) ArrayPush(atomLeaves, i);
      continue;
    }
    if (entry.staticAnchor === true) {
      encodeStaticAnchor(layoutNodesView, i, entry, entries[entry.sourceIndex].values);
      ArrayPush(anchors, i);
      continue;
    }
    if (entry.inlineProxy === true) {
      encodeInlineProxy(layoutNodesView, layoutTracksView, i, entry);
      proxies++;
      continue;
    }
    const state = stateOf(entry.element);
    // The box's field ahead of the index's, as the boxes' step added it before: the states keep the
    // order of fields, and so the shapes, that paint reads.
    if (state.layoutBox === undefined) state.layoutBox = undefined;
    state.layoutEntryAt = i;
    state.layoutEntryToken = token;
    tracks = encodeElementEntry(entries, i, rootVisible, tracks, encodedRecords);
  }
  diagnostics.layoutEntriesEncodedCount += entries.length;
  settleLayout(entries, tracks, anchors, proxies, atomLeaves, null);
  layoutEntryIndexToken = token;
  return entries.length;
}

// Each new paragraph leaf starts with the stretches beside floats that its leaf had in the last
// pass (found by its block's element and its place among the block's leaves): where no float
// moved, the first solve already sets its lines, and the rounds after it mend any that did move.
function seedFloatBands(before, now) {
  if (before === null || before === undefined || before === now) return;
  let banded = false;
  for (let i = 0; i < before.length && !banded; i++) {
    banded = before[i].isTextLeaf === true && before[i].leaf != null && before[i].leaf.floatBandsKey !== undefined;
  }
  if (!banded) return;
  // Its leaves may take stretches now.
  if (collectedEntriesTraits.entries === now) collectedEntriesTraits.floats = true;
  const previous = textLeavesByBlock(before);
  const next = textLeavesByBlock(now);
  MapForEach(next, (leaves, element) => {
    const old = MapGet(previous, element);
    if (old === undefined || old.length !== leaves.length) return;
    for (let k = 0; k < leaves.length; k++) {
      const from = old[k];
      const leaf = leaves[k];
      if (from == null || leaf == null || from.floatBandsKey === undefined || leaf.paragraph !== true ||
          leaf.floatBandsKey !== undefined) continue;
      leaf.floatBands = from.floatBands;
      leaf.floatBandsKey = from.floatBandsKey;
    }
  });
}

// Each new paragraph's atoms start at the sizes their boxes had in the last pass (the paragraph
// found as seedFloatBands finds it, each of its atoms the same element; an atom is laid out on its
// own, so its paragraph's text does not size it): where no atom changed size, the first solve
// keeps the paragraphs' answers and their ancestors' boxes, and no round after it resizes
// anything. An atom that did change is sized again from the solved boxes, as from nothing.
function seedInlineAtomSizes(before, now) {
  if (before === null || before === undefined || before === now) return;
  let atoms = false;
  for (let i = 0; i < now.length && !atoms; i++) atoms = now[i].isTextLeaf === true && now[i].leaf != null && paragraphHoldsAtoms(now[i].leaf);
  if (!atoms) return;
  const previous = textLeavesByBlock(before);
  MapForEach(textLeavesByBlock(now), (leaves, element) => {
    const old = MapGet(previous, element);
    if (old === undefined || old.length !== leaves.length) return;
    for (let k = 0; k < leaves.length; k++) {
      const from = old[k];
      const leaf = leaves[k];
      if (from == null || leaf == null || leaf.paragraph !== true || from.paragraph !== true ||
          leaf.atoms === undefined || from.atoms === undefined || from.atoms.length !== leaf.atoms.length) continue;
      let same = true;
      for (let a = 0; a < leaf.atoms.length && same; a++) {
        const atom = leaf.atoms[a];
        const was = from.atoms[a];
        same = (atom.entry < 0) === (was.entry < 0) &&
          (atom.entry < 0 || atomEntryElement(now, atom.entry) === atomEntryElement(before, was.entry));
      }
      if (!same) continue;
      for (let a = 0; a < leaf.atoms.length; a++) {
        const atom = leaf.atoms[a];
        if (atom.entry < 0) continue;
        const was = from.atoms[a];
        atom.width = was.width;
        atom.height = was.height;
        atom.baseline = was.baseline;
        atom.marginLeft = was.marginLeft;
        atom.marginTop = was.marginTop;
      }
    }
  });
}
// The paragraph leaves of each block element, in order.
function textLeavesByBlock(entries) {
  const byElement = new MapCtor();
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (!entry.isTextLeaf || entry.parentIndex < 0) continue;
    const element = entries[entry.parentIndex].element;
    if (element === undefined) continue;
    let list = MapGet(byElement, element);
    if (list === undefined) {
      list = [];
      MapSet(byElement, element, list);
    }
    ArrayPush(list, entry.leaf);
  }
  return byElement;
}
function atomEntryElement(entries, index) {
  const entry = index >= 0 && index < entries.length ? entries[index] : undefined;
  return entry === undefined || entry.element === undefined ? null : entry.element;
}

function encodeElementEntry(entries, i, rootVisible, tracks, encoded = null) {
  const entry = entries[i];
  entry.viewportOwnsOverflow = entry.localName === 'body' && entry.parentIndex === 0 && rootVisible;
  entry.parentValues = entry.parentIndex >= 0 ? entries[entry.parentIndex].values : null;
  entry.attributes = layoutAttributesOf(entry.element);
  if (encoded !== null && copyEncodedRecord(encoded, i, entry)) return tracks;
  const pendings = layoutState.layoutCalcPendings.length;
  const count = encodeLayoutNode(layoutNodesView, layoutTracksView, i, entry, tracks);
  if (encoded !== null && count === tracks && layoutState.layoutCalcPendings.length === pendings) noteEncodedRecord(encoded, i, entry);
  // An atom is laid out on its own and placed by its paragraph afterwards.
  if (entry.inlineAtom === true) layoutNodesView[i * LAYOUT_NODE_STRIDE + LAYOUT_SLOT.position] = 2;
  return count;
}

// Elements of one computed style, parent style, tag and layout attributes (most rows of a large
// page) encode the same record but for its parent: the first one's is copied. Only plain boxes
// take part: no control but a text field, no replaced content, grid, percentage inside a math
// function or root-level box, whose records read more of their element or write beyond their own
// slots. What the first one's tag, attributes and styles rule out holds for the copies; the rest
// is the entry's own. An atom copies an atom's record (its position is written into the record)
// and a text field its source's baseline, which follows from the same styles and attributes.
function plainRecordEntry(entry) {
  return entry.fixedToViewport !== true && entry.documentElement !== true &&
    entry.viewportOwnsOverflow !== true && entry.parentCentersLabel !== true;
}
function plainRecordSource(entry) {
  return plainRecordEntry(entry) && entry.localName !== 'body' && innerDisplay(entry.values.display) !== 'grid' &&
    (entry.parentValues === null || innerDisplay(entry.parentValues.display) !== 'grid') &&
    plainRecordControl(layoutControlKind(entry)) && replacedLayoutSize(entry) === null;
}
function plainRecordControl(kind) {
  return kind === '' || kind === 'text';
}
function sameRecordSource(source, entry) {
  return source.parentValues === entry.parentValues && source.attributes === entry.attributes &&
    source.localName === entry.localName && source.inlineAtom === (entry.inlineAtom === true);
}
function copyEncodedRecord(encoded, i, entry) {
  const sources = MapGet(encoded, entry.values);
  if (sources === undefined) return false;
  for (let k = 0; k < sources.length; k++) {
    const source = sources[k];
    if (!sameRecordSource(source, entry) || !plainRecordEntry(entry)) continue;
    // The copy names the source's record as it stands, shared, and leaves its own row unwritten.
    if (source.shared === undefined) source.shared = shareLayoutRecord(source.index);
    shortLayoutRecord(i, source.shared, entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex);
    entry.controlBaseline = source.controlBaseline;
    return true;
  }
  return false;
}
function noteEncodedRecord(encoded, i, entry) {
  if (!plainRecordSource(entry)) return;
  let sources = MapGet(encoded, entry.values);
  if (sources === undefined) {
    sources = [];
    MapSet(encoded, entry.values, sources);
  }
  for (let k = 0; k < sources.length; k++) if (sameRecordSource(sources[k], entry)) return;
  // A few sources a style: a style under many parent styles is rare, and each is checked in turn.
  if (sources.length < 8) ArrayPush(sources, { index: i, parentValues: entry.parentValues, attributes: entry.attributes,
                                               localName: entry.localName, inlineAtom: entry.inlineAtom === true,
                                               controlBaseline: entry.controlBaseline, shared: undefined });
}

// The solve of encoded entries and what follows it, up to the applied boxes and scroll extents.
// `encoded` holds the entries a relayout over the kept entries encoded again (null for a full
// pass): only the boxes that changed are made again, and layoutRelayoutChanges lists them.
// Returns false when a relayout refuses (an atom it reached resized): nothing is applied, and the
// full pass is left to run. `anchors` lists the static anchors' entries. `freshAtomLeaves` (of
// `atomLeaves`) are the paragraphs a relayout collected anew holding atoms, sized from nothing in the
// rounds as a full pass sizes its own.
function settleLayout(entries, tracks, anchors, proxies, atomLeaves, encoded, freshAtomLeaves = null) {
  const solvesBefore = diagnostics.layoutSolveCount;
  keptLayoutPass = null;
  layoutPassUnkeptBy = null;
  // A pass is kept only without multi-column containers, and a relayout over it makes none: it
  // looks for none.
  const solved = solveLayoutTables(entries.length, tracks, layoutPendingSignature(entries, encoded !== null));
  // A memo hit's box table already holds the answer of the resolved pendings.
  if (solved && layoutState.layoutCalcPendings.length > 0 && resolveCalcPercentages(entries)) {
    computeTaffyLayout(entries.length, tracks);
  }
  if (solved && layoutState.layoutTrackCalcPendings.length > 0 && resolveTrackCalcPercentages(entries)) {
    computeTaffyLayout(entries.length, tracks);
  }
  const widened = solved && repairIntrinsicFlexWrapping(entries);
  if (widened) computeTaffyLayout(entries.length, tracks);
  // Inline containing blocks: a proxy inside a moved box moves with it, so a few rounds.
  for (let round = 0; solved && proxies > 0 && round <= proxies + 1 && placeInlineProxies(entries); round++) {
    computeTaffyLayout(entries.length, tracks);
  }
  // Static positions and atoms settle together: an anchor inside another out-of-flow box moves
  // with it, atoms inside atoms settle from the inside out (a round per level), and a sized atom
  // moves the anchors after it. The atoms' solved sizes become the paragraphs' inline boxes.
  // A relayout over a kept pass takes the atoms' kept sizes and sizes again those it reached; one
  // that resized takes the full pass's rounds (checked once its new paragraphs' atoms are sized).
  const roundAtoms = encoded === null ? atomLeaves : freshAtomLeaves === null ? [] : freshAtomLeaves;
  // The solves of rounds that resized atoms, and whether the rounds ended with the atoms' sizes
  // the ones the last solve took; the solves of rounds that placed static positions (their records
  // are the kept pass's anchorRecords).
  let atomSolves = 0;
  let atomsSettled = true;
  let anchorSolves = 0;
  for (let round = 0; solved && (anchors.length > 0 || roundAtoms.length > 0); round++) {
    const placed = anchors.length > 0 && resolveStaticPositions(entries, anchors);
    const sized = roundAtoms.length > 0 && round < 4 && sizeInlineAtoms(entries, roundAtoms);
    if (roundAtoms.length > 0 && round >= 4) atomsSettled = false;
    if (sized && !placed) atomSolves++;
    if (placed) anchorSolves++;
    if (!placed && !sized) break;
    if (round === anchors.length + 6) {
      reportUnsupportedCss('static-position-nonconvergent', '' + anchors.length);
      atomsSettled = false;
      break;
    }
    if (sized) layoutState.layoutMeasureCache = new WeakMapCtor();
    computeTaffyLayout(entries.length, tracks);
  }
  if (solved && encoded !== null && atomLeaves.length > 0 && !relaidAtomsStand(entries, atomLeaves, encoded)) {
    diagnostics.atomRelayoutRefusedCount++;
    return false;
  }
  // Lines beside floats are shortened by the floats' margin boxes; a paragraph that grows moves
  // the floats and paragraphs after it, so a few rounds. A memo hit's box table holds the boxes
  // of the last round, but this pass's new leaves hold no stretches yet: they are given theirs
  // from it (and solved again, as the memo keeps the tables before the rounds).
  // The leaves given other stretches drop their measurements; the others' still hold.
  // Those rounds change no record but a float's that stands after text (its top margin), so a
  // pass whose floats stand only between blocks keeps tables the memo holds.
  let bandSolves = 0;
  floatsAfterText = false;
  layoutBandsChangedLeaves = [];
  for (let round = 0; round < 4; round++) {
    const from = layoutBandsChangedLeaves.length;
    if (!placeLinesBesideFloats(entries)) break;
    // Only the paragraphs given other stretches are keyed anew for the solve; the others keep
    // the keys of the solve before.
    const list = mutationArraySlice(layoutBandsChangedLeaves, from);
    // Stretches that leave every answer the engine keeps of their paragraphs as it was leave its
    // boxes as they are (the paragraph below rows of floats that moved, its size where it was).
    if (!floatsAfterText && keptAnswersStand(list)) {
      keepSolvedLeafKeys(list);
      break;
    }
    const mask = new Uint8ArrayCtor(entries.length);
    for (let k = 0; k < list.length; k++) mask[list[k]] = 1;
    layoutState.keptLeafKeysExcept = { mask, list };
    try {
      computeTaffyLayout(entries.length, tracks);
    } finally {
      layoutState.keptLeafKeysExcept = null;
      layoutState.leafKeysKeptExcept = null;
    }
    bandSolves++;
  }
  // Atoms then move to where the paragraphs put them (a memo hit's box table already holds them
  // in place).
  if (atomLeaves.length > 0 && solved) relocateInlineAtoms(entries, atomLeaves);
  const columned = solved && encoded === null && layOutMultiColumns(entries, tracks);
  layoutRelayoutChanges = encoded === null || columned ? null : applyChangedLayoutBoxes(entries, encoded);
  if (layoutRelayoutChanges === null) {
    applyLayoutBoxes(entries);
    if (columned) settleCutBoxes(entries, layoutBoxOf);
    resolveScrollExtents(entries);
  }
  layoutEntries = entries;
  // A pass that one solve settled, whose tables the memo holds, can be laid out again over the
  // same entries when only box sizes change. Rounds that sized atoms write no record: the engine's
  // last solve took the sizes the leaves hold (and the leaves' keys name them, so the memo, taken
  // at the first solve, answers no later one). Rounds that placed static positions wrote only the
  // records of anchorRecords, which a relayout names as differing from the memo's.
  if (!columned && proxies === 0 && atomsSettled && !floatsAfterText && layoutState.layoutCalcPendings.length === 0 &&
      layoutState.layoutTrackCalcPendings.length === 0 &&
      diagnostics.layoutSolveCount - solvesBefore - bandSolves - atomSolves - anchorSolves <= 1 &&
      layoutState.layoutMemo !== null &&
      layoutState.layoutMemo.nodeSlots === entries.length * LAYOUT_NODE_STRIDE && layoutState.layoutMemo.trackSlots === tracks * LAYOUT_TRACK_STRIDE) {
    keptLayoutPass = { entries, tracks, memo: layoutState.layoutMemo, textLeaves: layoutState.layoutTextLeaves, atomLeaves,
                       anchors, anchorRecords: staticAnchorRecords(entries, anchors) };
    // Texts rewritten past the notes' limit cost a relayout their few entries each: as many notes
    // as a quarter of the entries (the relayout's own budget) are taken.
    treeState.layoutTextNoteBudget = entries.length >>> 2;
    return true;
  }
  treeState.layoutTextNoteBudget = 0;
  if (widened) {
    // A content-sized wrapping row whose line the engine broke was widened after the solve: the
    // next change lays out the page again (counted as it meets no kept pass).
    layoutPassUnkeptBy = 'wrap';
  }
  return true;
}

// Why the last pass was left unkept where it is counted (see countUnkeptPass), or null.
let layoutPassUnkeptBy = null;
// A relayout that met no kept pass: counted by what left the last one unkept.
function countUnkeptPass() {
  if (layoutPassUnkeptBy === 'wrap') diagnostics.wrapWidenedRelayoutRefusedCount++;
  layoutPassUnkeptBy = null;
}

// The records resolveStaticPositions may write over anchors `anchors`: each source's, and each
// aligned anchor's own.
function staticAnchorRecords(entries, anchors) {
  const records = [];
  for (let k = 0; k < anchors.length; k++) {
    const anchor = entries[anchors[k]];
    ArrayPush(records, anchor.sourceIndex);
    if (anchor.aligned === true) ArrayPush(records, anchors[k]);
  }
  return records;
}

// Multi-column containers take two more solves for each level of nesting: one with their content
// as wide as a column, one with their heights once the content is cut into columns (the innermost
// first, so that those around them cut what they became). Whether the pass has any.
function layOutMultiColumns(entries, tracks) {
  if (!prepareMultiColumns(entries)) return false;
  computeTaffyLayout(entries.length, tracks);
  let depth = 1;
  while (prepareNestedMultiColumns(entries, depth)) {
    computeTaffyLayout(entries.length, tracks);
    depth++;
  }
  for (let level = depth - 1; level >= 0; level--) {
    if (cutMultiColumns(entries, level)) computeTaffyLayout(entries.length, tracks);
  }
  placeMultiColumnBoxes(entries);
  return true;
}

// The last pass, when it can be laid out again over its entries (see settleLayout), or null.
let keptLayoutPass = null;
// The boxes the last relayout over the kept entries made again (see applyChangedLayoutBoxes), or
// null after a pass that applied every box.
let layoutRelayoutChanges = null;

// The properties whose change moves and resizes boxes without changing which boxes, leaves and
// runs the collection makes, nor what a record other than the element's own and its children's
// encodes.
const BOX_SIZE_PROPERTIES = new SetCtor([
  'width', 'height', 'min-width', 'min-height', 'max-width', 'max-height', 'margin-top', 'margin-right',
  'margin-bottom', 'margin-left', 'padding-top', 'padding-right', 'padding-bottom', 'padding-left', 'flex-grow',
  'flex-shrink', 'flex-basis', 'row-gap', 'column-gap', 'margin', 'padding', 'flex', 'gap']);

// The solve's state taken up again from a kept pass over its entries. The node table already is the
// memo's: a pass is kept only when no round after its solve wrote a record, and every encoding drops
// the kept pass first.
function resumeKeptPass(kept, entries) {
  TypedArraySet(layoutTracksView, TypedArraySubarray(layoutMemoTracks, 0, kept.tracks * LAYOUT_TRACK_STRIDE));
  layoutState.layoutSolveEntries = entries;
  layoutState.layoutSolveEntryToken = null;
  layoutState.layoutTextLeaves = kept.textLeaves;
  layoutState.layoutMeasureCache = new WeakMapCtor();
  // The shapes stay in their generation: the kept leaves hold theirs and ask for none, and the
  // next full pass's new leaves look them up.
  layoutState.layoutCalcPendings = [];
  layoutState.layoutTrackCalcPendings = [];
  layoutState.trackCalcContainer = -1;
}

// Solves a kept pass whose records `encoded` (sorted, also in `encodedSet`) were encoded again;
// false leaves the full pass to run.
function settleReencodedRecords(entries, kept, encoded, encodedSet) {
  diagnostics.layoutEntriesEncodedCount += encoded.length;
  // A record that now asks for percentages resolved after the solve takes the full pass's rounds
  // (the full pass collects and encodes everything anew).
  if (layoutState.layoutCalcPendings.length > 0 || layoutState.layoutTrackCalcPendings.length > 0) return false;
  // The other records are the memo's: one re-encoded record that differs from its copy there is a
  // miss the memo's own comparison need not look for.
  if (!layoutState.layoutInputsKnownChanged && !native.layoutNodesMatchKept(entries.length, ArrayJoin(encoded, ','))) {
    layoutState.layoutInputsKnownChanged = true;
  }
  const except = new Uint8ArrayCtor(entries.length);
  for (let k = 0; k < encoded.length; k++) except[encoded[k]] = 1;
  layoutState.keptLeafKeysExcept = { mask: except, list: encoded };
  // The node table is the memo's copy but for the records encoded again and those the static
  // positions' rounds wrote after its solve.
  let differ = encoded;
  if (kept.anchorRecords.length > 0) {
    differ = mutationArraySlice(encoded, 0);
    for (let k = 0; k < kept.anchorRecords.length; k++) {
      if (!SetHas(encodedSet, kept.anchorRecords[k])) ArrayPush(differ, kept.anchorRecords[k]);
    }
  }
  layoutState.layoutNodesDifferFromMemoAt = { list: differ, nodeSlots: entries.length * LAYOUT_NODE_STRIDE };
  try {
    return settleLayout(entries, kept.tracks, kept.anchors, 0, kept.atomLeaves, encodedSet);
  } finally {
    layoutState.keptLeafKeysExcept = null;
    layoutState.leafKeysKeptExcept = null;
    layoutState.layoutNodesDifferFromMemoAt = null;
  }
}

// A relayout over the last pass's entries when every restyled row is a plain block, list item or
// table cell whose changes are box sizes only: its record and its children's are encoded again over the
// last pass's tables, and the engine, which keeps its boxes, lays out what they reach. Returns
// whether it ran; false leaves the full pass to run.
function relayoutKeptEntries(rows) {
  const kept = keptLayoutPass;
  keptLayoutPass = null;
  if (kept === null) countUnkeptPass();
  if (kept === null || kept.entries !== layoutEntries || kept.memo !== layoutState.layoutMemo || layoutAlwaysResolves()) return false;
  if (rows === null || rows === undefined || rows.length === 0 || paintState.pendingSvgRasterRoots.length > 0) return false;
  const generation = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  if (generation !== layoutFontsGeneration) return false;
  const entries = kept.entries;
  const changed = new SetCtor();
  const indices = [];
  const changesMemo = new MapCtor();
  // Rows past what box sizes alone relay: each restyled element's layout boundary is collected
  // again, as a changed text's is.
  const boundaries = () => {
    keptLayoutPass = kept;
    return relayoutRestyledBoundaries(rows);
  };
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (row.previous === undefined || row.previous === null || row.next === undefined || row.next === null) return false;
    const state = row.element;
    const node = state.node;
    const index = node === undefined ? undefined : layoutEntryIndexOfState(state);
    if (index === undefined || SetHas(changed, index)) return boundaries();
    const entry = entries[index];
    if (entry.element !== node || entry.values !== row.previous.values || computedValuesOf(state) !== row.next.values ||
        WeakMapGet(pseudoStyleRows, state) !== undefined || nearestSvgRoot(state) !== null) return boundaries();
    // Read off the names the row touched when it carries them, as the paint patch does.
    const names = rowStyleValueChanges(row, changesMemo).names;
    if (names.length === 0) return false;
    for (let k = 0; k < names.length; k++) if (!SetHas(BOX_SIZE_PROPERTIES, names[k])) return boundaries();
    const next = { values: row.next.values, parentIndex: entry.parentIndex, element: node, localName: entry.localName,
                   attributes: entry.attributes };
    if (!(plainBlockEntry(entries, entry) && plainBlockEntry(entries, next)) &&
        !(plainTableCellEntry(entries, entry) && plainTableCellEntry(entries, next))) return boundaries();
    SetAdd(changed, index);
    ArrayPush(indices, index);
  }
  // The restyled records and their children's, which read their parent's values: none of them
  // may write grid tracks, whose places follow every earlier record's. The collection puts an
  // entry's descendants right after it, up to the first entry whose parent comes before it.
  const encoded = [];
  const encodedSet = new SetCtor();
  for (let k = 0; k < indices.length; k++) {
    const from = indices[k];
    for (let i = from; i < entries.length && (i === from || entries[i].parentIndex >= from); i++) {
      if ((i !== from && entries[i].parentIndex !== from) || SetHas(encodedSet, i)) continue;
      const entry = entries[i];
      if (!entry.isTextLeaf && entry.staticAnchor === true) {
        diagnostics.staticAnchorRelayoutRefusedCount++;
        return false;
      }
      if (!entry.isTextLeaf && (entry.inlineProxy === true || entry.element === undefined ||
                                innerDisplay(entry.values.display) === 'grid')) return false;
      ArrayPush(encoded, i);
      SetAdd(encodedSet, i);
    }
  }
  ArraySort(encoded, (a, b) => a - b);
  resumeKeptPass(kept, entries);
  // The element's own paragraphs read their runs' values as the collection would give them.
  for (let i = 0; i < indices.length; i++) writeKeptEntryValues(entries, entries[indices[i]], rows[i].next.values);
  const rootValues = entries[0].values;
  const rootVisible = rootValues['overflow-x'] === 'visible' && rootValues['overflow-y'] === 'visible';
  for (let k = 0; k < encoded.length; k++) {
    const i = encoded[k];
    if (entries[i].isTextLeaf) encodeTextLeaf(layoutNodesView, i, entries[i]);
    else encodeElementEntry(entries, i, rootVisible, kept.tracks);
  }
  return settleReencodedRecords(entries, kept, encoded, encodedSet);
}

// Properties whose change alters how an element's box sits among its parent's entries or reads
// outside its own subtree: a row that changes one is no change within its boundary.
const ENTRY_SHAPE_PROPERTIES = [
  'display', 'position', 'float', 'clear', 'order', 'content', 'column-count', 'column-width', 'writing-mode', 'direction',
  'contain', 'container-type', 'counter-reset', 'counter-increment', 'counter-set', 'list-style-type',
  'list-style-position', 'list-style-image'];

function entryShapeStands(before, after) {
  for (let k = 0; k < ENTRY_SHAPE_PROPERTIES.length; k++) {
    const name = ENTRY_SHAPE_PROPERTIES[k];
    if (before[name] !== after[name]) return false;
  }
  return true;
}

// Whether a restyled row's element keeps its box's shape: both values known, the element's values
// the row's new ones, a node of its own, no pseudo-element rows, and its entry's shape the same.
function restyledRowKeepsShape(row, state) {
  return !(row.previous === undefined || row.previous === null || row.next === undefined || row.next === null ||
    row.previous.values === undefined || row.previous.values === null || row.next.values === undefined ||
    row.next.values === null || computedValuesOf(state) !== row.next.values || state.node === undefined ||
    WeakMapGet(pseudoStyleRows, state) !== undefined || !entryShapeStands(row.previous.values, row.next.values));
}

// A relayout over the kept entries after restyles that keep every element's box shape (a font, a
// colour, a padding): each restyled element's layout boundary, the nearest element with an entry,
// is collected again as a changed text's is, and the engine lays out what the new records reach
// (a flex item's line, the boxes above it while their sizes change). Returns whether it ran.
function relayoutRestyledBoundaries(rows) {
  const states = [];
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const state = row.element;
    if (!restyledRowKeepsShape(row, state)) {
      keptLayoutPass = null;
      return false;
    }
    ArrayPush(states, state);
  }
  if (!relayoutDirtySubtrees(states, rows, true)) return false;
  diagnostics.restyleRelayoutCount++;
  return true;
}

// A relayout over the last pass's entries after changes to children and text alone (`dirty`, the
// nodes whose children or text changed): each change's layout boundary, the nearest element with
// an entry (whose box holds the text and boxes below it), is collected again, and when each such
// subtree's entries are the elements of its old entries in the same places (a text edited, a text
// child replaced), their records are encoded again over the last pass's tables and the engine,
// which keeps its boxes, lays out what they reach. A parent whose children came, went or moved,
// all of them boxes of their own, has its child list spliced instead (see planChildListSplices).
// With `restyledRoots` the dirty nodes are restyled elements (`rows`), whose subtrees may take new
// values of the same shape. Returns whether it ran; false leaves the full pass to run, which
// collects every entry anew (some may already have been replaced here).
function relayoutDirtySubtrees(dirty, rows, restyledRoots = false) {
  layoutSpliced = false;
  layoutSpliceRemovals = null;
  layoutSpliceKeptRows = [];
  const kept = keptLayoutPass;
  keptLayoutPass = null;
  if (kept === null) countUnkeptPass();
  if (kept === null || kept.entries !== layoutEntries || kept.memo !== layoutState.layoutMemo || layoutAlwaysResolves() ||
      dirty === null || dirty.length === 0 || paintState.pendingSvgRasterRoots.length > 0) return false;
  const entries = kept.entries;
  const traits = collectedEntriesTraits;
  // Floats keep walks of their own over the entries (see floatContextsOf); the wrapping flex rows'
  // list follows the entries collected again (see noteRelaidWrappingRows).
  if (traits.entries !== entries || traits.floats) return false;
  let roots = [];
  const seen = new SetCtor();
  const seenNodes = new SetCtor();
  // Parents whose child lists are spliced, and the roots that are changed parents, by entry index.
  const spliced = new MapCtor();
  const ownLists = new MapCtor();
  for (let d = 0; d < dirty.length; d++) {
    if (SetHas(seenNodes, dirty[d])) continue;
    SetAdd(seenNodes, dirty[d]);
    const index = nonAtomBoundary(entries, layoutBoundaryIndex(entries, dirty[d]));
    if (index === null) return false;
    if (index < 0) continue;
    // A box added or taken away below it renumbers the entries after it: its list is spliced.
    if (dirty[d].type === ELEMENT_NODE && entries[index].element === dirty[d].node &&
        (!childBoxesStand(entries, index, dirty[d]) || !childOrderStands(entries, index, dirty[d]))) {
      MapSet(spliced, index, dirty[d]);
      continue;
    }
    if (dirty[d].type === ELEMENT_NODE && entries[index].element === dirty[d].node) MapSet(ownLists, index, dirty[d]);
    if (SetHas(seen, index)) continue;
    SetAdd(seen, index);
    ArrayPush(roots, index);
  }
  // A spliced parent's list is all it owes: it holds no text of its own.
  if (MapSize(spliced) > 0) {
    const left = [];
    for (let r = 0; r < roots.length; r++) if (!MapHas(spliced, roots[r])) ArrayPush(left, roots[r]);
    roots = left;
  }
  // Elements restyled beside changes of texts alone (a class an input handler sets as it writes a
  // status text) are roots of their own, collected again with their new values; beside spliced
  // lists they are the new children's alone (the style engine restyles what is inserted or moved),
  // collected anew below.
  let rowRoots = restyledRoots;
  if (!restyledRoots && rows.length > 0 && MapSize(spliced) === 0) {
    for (let r = 0; r < rows.length; r++) {
      const row = rows[r];
      const state = row.element;
      // An element put in has no last values: one inside a boundary collected again is collected
      // anew with it (an inline put first into a paragraph).
      const added = row.previous === undefined || row.previous === null;
      if (!added && !restyledRowKeepsShape(row, state)) {
        return false;
      }
      const index = nonAtomBoundary(entries, layoutBoundaryIndex(entries, state));
      if (index === null || index < 0) return false;
      if (SetHas(seen, index)) continue;
      if (added) return false;
      SetAdd(seen, index);
      ArrayPush(roots, index);
    }
    rowRoots = true;
  }
  if (roots.length === 0 && MapSize(spliced) === 0) return false;
  const restyled = new SetCtor();
  const rowOf = new MapCtor();
  for (let r = 0; r < rows.length; r++) {
    SetAdd(restyled, rows[r].element);
    MapSet(rowOf, rows[r].element, rows[r]);
  }
  ArraySort(roots, (a, b) => a - b);
  const dom = layoutDocumentAdapter();
  // Each subtree collected again, checked before any entry is replaced: [index, end, entries].
  const ranges = [];
  let covered = -1;
  let keptRestyled = null;
  const rowClasses = newRowClassMemo();
  // Notes past their limit (texts alone) are taken while their subtrees stay within a quarter of
  // the entries: past it the full pass costs less than encoding them.
  const entryBudget = !restyledRoots && dirty.length > LAYOUT_DIRTY_NODE_LIMIT ? entries.length >>> 2 : -1;
  let collecting = 0;
  for (let r = 0; r < roots.length; r++) {
    const index = roots[r];
    // Inside a subtree collected already.
    if (index < covered) continue;
    const end = entrySubtreeEnd(entries, index);
    collecting += end - index;
    if (entryBudget >= 0 && collecting > entryBudget) return false;
    if (!subtreeCollectsAlone(entries, index, end, dom)) return false;
    // A subtree collected again whole holds no spliced list.
    for (let i = index + 1; MapSize(spliced) > 0 && i < end; i++) if (MapHas(spliced, i)) return false;
    const collected = collectLayoutSubtree(entries, index, entries[0].element, dom);
    if (collected.floats) return false;
    // Beside spliced lists a restyled element whose change layout does not read (a stripe a row
    // put in before it flipped) takes its new values in a subtree collected again (its text
    // rewritten), as in a kept child (see planChildListSplices).
    if (!rowRoots && MapSize(spliced) > 0 && keptRestyled === null) {
      keptRestyled = new SetCtor();
      for (let k = 0; k < rows.length; k++) if (restyleLeavesLayout(rows[k], rowClasses)) SetAdd(keptRestyled, rows[k].element);
    }
    if (!sameEntryPlaces(entries, index, end, collected.entries, rowRoots ? restyled : keptRestyled)) {
      // Children that moved among themselves: the list is spliced.
      const own = MapGet(ownLists, index);
      if (own === undefined) return false;
      MapSet(spliced, index, own);
      continue;
    }
    ArrayPush(ranges, [index, end, collected.entries]);
    covered = end;
  }
  // Restyled elements are roots themselves (no list spliced), or the new children's alone; one
  // outside the subtrees collected again would keep its old record.
  if (rows.length > 0 && (MapSize(spliced) > 0) === rowRoots) return false;
  for (let r = 0; rowRoots && r < rows.length; r++) {
    const at = layoutBoundaryIndex(entries, rows[r].element);
    let inside = false;
    for (let k = 0; at !== null && !inside && k < ranges.length; k++) inside = at >= ranges[k][0] && at < ranges[k][1];
    if (!inside) return false;
  }
  // Restyled entries of kept children that take their new values in place: [index, row].
  const rewritten = [];
  const plans = MapSize(spliced) === 0 ? null : planChildListSplices(entries, spliced, dom, restyled, rowOf, rewritten, rowClasses);
  if (MapSize(spliced) > 0 && plans === null) return false;
  resumeKeptPass(kept, entries);
  layoutSpliceKeptRows = [];
  for (let k = 0; k < rewritten.length; k++) {
    const entry = entries[rewritten[k][0]];
    const row = rewritten[k][1];
    writeKeptEntryValues(entries, entry, row.next.values);
    const box = layoutBoxOf(entry.element);
    if (box !== undefined) styleWeakMapDelete(layoutUsedEdges, box);
    ArrayPush(layoutSpliceKeptRows, row);
  }
  const rootValues = entries[0].values;
  const rootVisible = rootValues['overflow-x'] === 'visible' && rootValues['overflow-y'] === 'visible';
  const encoded = [];
  const encodedSet = new SetCtor();
  for (let r = 0; r < ranges.length; r++) {
    const range = ranges[r];
    const index = range[0];
    const end = range[1];
    const fresh = range[2];
    for (let i = index; i < end; i++) {
      const entry = fresh[i - index];
      if (entry.isTextLeaf) seedRelaidAtoms(entries[i].leaf, entry.leaf);
      entries[i] = entry;
      const parentEntry = entry.parentIndex >= 0 ? entries[entry.parentIndex] : undefined;
      const centered = parentEntry !== undefined && parentEntry.centersLabel === true;
      if (centered || entry.parentCentersLabel !== undefined) entry.parentCentersLabel = centered;
      if (entry.isTextLeaf) encodeTextLeaf(layoutNodesView, i, entry);
      else encodeElementEntry(entries, i, rootVisible, kept.tracks);
      ArrayPush(encoded, i);
      SetAdd(encodedSet, i);
    }
  }
  noteRelaidWrappingRows(entries, ranges);
  if (plans !== null) {
    if (!spliceChildLists(entries, plans, kept, rootVisible, encoded)) return false;
    layoutSpliced = true;
    diagnostics.childListSpliceCount++;
    diagnostics.treeRelayoutCount++;
    return true;
  }
  if (!settleReencodedRecords(entries, kept, encoded, encodedSet)) return false;
  diagnostics.treeRelayoutCount++;
  return true;
}

// Whether the last relayout over the kept entries spliced child lists (their entries renumbered).
let layoutSpliced = false;
// The children that splice took out, their parents' and the children it put in (elements).
let layoutSpliceRemovals = null;
// The last splice of the entries (see spliceChildLists), or null.
let layoutEntriesRenumbering = null;
// The rows of the restyled elements whose entries the last splice kept with their new values.
let layoutSpliceKeptRows = [];

// Writes `values` over a kept entry, and over the runs of its own paragraphs that read its values.
function writeKeptEntryValues(entries, entry, values) {
  const before = entry.values;
  entry.values = values;
  for (let k = 0; entry.textLeafIndices !== undefined && k < entry.textLeafIndices.length; k++) {
    const runs = entries[entry.textLeafIndices[k]].leaf.runs;
    for (let r = 0; runs !== undefined && r < runs.length; r++) if (runs[r].values === before) runs[r].values = values;
  }
}

// Whether a restyled row changed nothing layout reads (a background, a colour): its element's
// entry keeps its place and record and takes the new values. `memo` (newRowClassMemo) answers a
// row once, and rows sharing their two records with one look at them (a row put in flips the
// stripes of every row after it: each cell's row was read twice, every name of both records).
function restyleLeavesLayout(row, memo) {
  let leaves = MapGet(memo.rows, row);
  if (leaves !== undefined) return leaves;
  leaves = restyledRowKeepsShape(row, row.element);
  if (leaves) {
    const previous = row.previous.values;
    const next = row.next.values;
    let byNext = MapGet(memo.classes, previous);
    if (byNext === undefined) {
      byNext = new MapCtor();
      MapSet(memo.classes, previous, byNext);
    }
    let changeClass = MapGet(byNext, next);
    if (changeClass === undefined) {
      changeClass = rowChangeClass(previous, next);
      MapSet(byNext, next, changeClass);
    }
    leaves = changeClass === '' || changeClass === 'paint' || changeClass === 'opacity';
  }
  MapSet(memo.rows, row, leaves);
  return leaves;
}
// One relayout's answers of restyleLeavesLayout: by row, and by previous then next values.
function newRowClassMemo() {
  return { rows: new MapCtor(), classes: new MapCtor() };
}

// The splice of each parent of `spliced` (entry index to its state), checked before anything is
// changed: a parent that holds no text of its own (white space that collapses aside), takes no
// first letter or line and makes no generated boxes, whose children are each a box of its own (a
// block or table part, or any item of a flex or grid container; none out of flow, floated, of
// display: contents or wrapped in anonymous table boxes), none of the new ones a grid (whose tracks
// follow every earlier record's) or holding static anchors or inline proxies, and which stands in
// no atom (whose subtree's end its entry keeps). New controls, replaced boxes and atoms are encoded
// as a collect encodes them, and the paragraphs holding new atoms are sized in the solve's rounds
// (see spliceChildLists). Each refusal is counted by its reason. The most children that
// kept their entries in their order keep them (none restyled); the others are collected alone,
// numbered past every entry (see collectLayoutChild). By parent index, { end, units } (units: from,
// end, null for a kept child's subtree; -1, base, entries for a new one), or null when a list
// cannot be spliced. Every restyled element (`rowOf`: its row) must lie in a new child's subtree,
// or in a kept child's with an entry there and a change layout does not read (a stripe a row put in
// before it flipped), which `rewritten` gains as [index, row]; `rowClasses` answers
// restyleLeavesLayout.
function planChildListSplices(entries, spliced, dom, restyled, rowOf, rewritten, rowClasses) {
  const n = entries.length;
  const plans = new MapCtor();
  let base = n;
  let refused = false;
  // The roots of the new children's subtrees, and the restyled elements kept children hold.
  const added = new SetCtor();
  const keptRestyled = new SetCtor();
  // Each child of a spliced parent over the restyled elements it holds nearest: whether each of
  // them has an entry in the child's old subtree and changed nothing layout reads.
  const splicedStates = new SetCtor();
  MapForEach(spliced, (state) => SetAdd(splicedStates, state));
  const restyledUnder = new MapCtor();
  SetForEach(restyled, (state) => {
    let child = state;
    while (child !== null && child !== undefined && !SetHas(splicedStates, child.parent)) child = child.parent;
    if (child === null || child === undefined) return;
    const list = MapGet(restyledUnder, child);
    if (list === undefined) MapSet(restyledUnder, child, [state]);
    else ArrayPush(list, state);
  });
  // The entries of a kept child's restyled elements, [index, row] each, or null when one must be
  // collected anew.
  const keptRewrites = (child, at) => {
    const list = MapGet(restyledUnder, child);
    if (list === undefined) return [];
    const end = entrySubtreeEnd(entries, at);
    const out = [];
    for (let k = 0; k < list.length; k++) {
      const row = MapGet(rowOf, list[k]);
      const index = layoutEntryIndexOfState(list[k]);
      if (row === undefined || index === undefined || index < at || index >= end || entries[index].element !== list[k].node ||
          entries[index].values !== row.previous.values || !restyleLeavesLayout(row, rowClasses)) return null;
      ArrayPush(out, [index, row]);
    }
    return out;
  };
  MapForEach(spliced, (state, p) => {
    if (refused) return;
    const entry = entries[p];
    const values = entry.values;
    const whiteSpace = values['white-space'] === undefined ? 'normal' : values['white-space'];
    const inner = innerDisplay(values.display);
    if (entry.isTextLeaf || entry.element === undefined || entry.inlineAtom === true || SetHas(LAYOUT_LEAF_NAMES, entry.localName) ||
        (whiteSpace !== 'normal' && whiteSpace !== 'nowrap') || WeakMapGet(layoutGeneratedBoxes, state) !== undefined) {
      refused = true;
      diagnostics.spliceRefusedParentCount++;
      return;
    }
    for (let q = p; q >= 0 && !refused; q = entries[q].parentIndex) {
      const element = entries[q].element;
      refused = element === undefined || entries[q].inlineAtom === true || dom.firstLetterValuesOf(element) !== null ||
        dom.firstLineValuesOf(element) !== null;
    }
    if (refused) {
      diagnostics.spliceRefusedParentCount++;
      return;
    }
    const end = entrySubtreeEnd(entries, p);
    for (let i = p + 1; i < end && !refused; i = entrySubtreeEnd(entries, i)) {
      const child = entries[i];
      // A leaf or anonymous box of the parent's own text.
      if (child.isTextLeaf || child.element === undefined) diagnostics.spliceRefusedParentCount++;
      else if (child.staticAnchor === true || child.inlineProxy === true) diagnostics.spliceRefusedChildCount++;
      refused = child.isTextLeaf || child.element === undefined || child.staticAnchor === true || child.inlineProxy === true;
      if (child.staticAnchor === true) diagnostics.staticAnchorRelayoutRefusedCount++;
    }
    // A kept child's old entry, from its state's number (an element has one entry); a map of the
    // old children only when a number does not name it (a list made by another pass).
    let old = null;
    const oldEntryOf = (child, childState) => {
      const at = layoutEntryIndexOfState(childState);
      if (at !== undefined && at > p && at < end && entries[at].element === child && entries[at].parentIndex === p) return at;
      if (old === null) {
        old = new MapCtor();
        for (let i = p + 1; i < end; i = entrySubtreeEnd(entries, i)) MapSet(old, entries[i].element, i);
      }
      return MapGet(old, child);
    };
    const units = [];
    const children = dom.children(state.node);
    // The boxed children, and the entry each may keep (-1 for none).
    const boxed = [];
    const keptAt = [];
    const rewrites = [];
    for (let k = 0; k < children.length && !refused; k++) {
      const child = children[k];
      if (dom.isText(child)) {
        refused = !leafTextCollapsesToNothing(dom.data(child), whiteSpace);
        if (refused) diagnostics.spliceRefusedParentCount++;
        continue;
      }
      const childValues = dom.valuesOf(child);
      if (childValues === null || childValues.display === 'none') continue;
      if (childValues.display === 'contents' || isOutOfFlow(childValues) ||
          (childValues.float !== undefined && childValues.float !== 'none') ||
          (inner === 'block' && isInlineLevelElement(dom, child, childValues)) || !properTableChild(values.display, childValues.display)) {
        refused = true;
        diagnostics.spliceRefusedChildCount++;
        continue;
      }
      const childState = stateOf(child);
      const at = oldEntryOf(child, childState);
      const row = MapGet(rowOf, childState);
      // A restyled child keeps its entry where what it and its restyled elements changed leaves
      // layout as it was; their values are written over the kept entries.
      const ownValues = at !== undefined &&
        (row === undefined ? entries[at].values === childValues : row.next.values === childValues);
      const rewrite = ownValues ? keptRewrites(childState, at) : null;
      ArrayPush(boxed, child);
      ArrayPush(keptAt, rewrite !== null ? at : -1);
      ArrayPush(rewrites, rewrite);
    }
    // The most children keep their entries that keep their order (the rest come anew).
    const keeps = longestRisingRun(keptAt);
    for (let k = 0; k < boxed.length && !refused; k++) {
      const child = boxed[k];
      const at = keptAt[k];
      if (keeps[k] === 1) {
        ArrayPush(units, at, entrySubtreeEnd(entries, at), null);
        const rewrite = rewrites[k];
        for (let r = 0; r < rewrite.length; r++) {
          ArrayPush(rewritten, rewrite[r]);
          SetAdd(keptRestyled, rewrite[r][1].element);
        }
        continue;
      }
      // An element that had an entry elsewhere leaves a list spliced too.
      const was = layoutEntryIndexOfState(stateOf(child));
      if (was !== undefined && was < n && entries[was].element === child && !MapHas(spliced, entries[was].parentIndex)) {
        refused = true;
        diagnostics.spliceRefusedNewChildCount++;
        continue;
      }
      const collected = collectLayoutChild(entries, p, child, base, entries[0].element, dom);
      refused = collected.grid || collected.floats;
      // The kept pass settles no static positions or inline containing blocks.
      for (let f = 0; f < collected.entries.length && !refused; f++) {
        const fresh = collected.entries[f];
        if (fresh.staticAnchor === true) diagnostics.staticAnchorRelayoutRefusedCount++;
        refused = fresh.staticAnchor === true || fresh.inlineProxy === true;
      }
      if (refused) diagnostics.spliceRefusedNewChildCount++;
      ArrayPush(units, -1, base, collected.entries);
      SetAdd(added, stateOf(child));
      base += collected.entries.length;
    }
    MapSet(plans, p, { end, units });
  });
  if (refused) return null;
  // Every restyled element lies in a new child's subtree or takes its values in a kept one.
  let outside = false;
  SetForEach(restyled, (state) => {
    if (SetHas(keptRestyled, state)) return;
    let s = state;
    while (s !== null && s !== undefined && !SetHas(added, s)) s = s.parent;
    if (s === null || s === undefined) outside = true;
  });
  if (outside) diagnostics.spliceRefusedRestyledCount++;
  return outside ? null : plans;
}

// Whether a child of display `child` stands under a parent of display `parent` without anonymous
// table boxes, which wrap runs of siblings.
const GROUP_CHILDREN = { __proto__: null, 'table-row': true };
const TABLE_CHILDREN = { __proto__: null, 'table-caption': true, 'table-row-group': true, 'table-header-group': true,
                         'table-footer-group': true, 'table-row': true, 'table-column-group': true, 'table-column': true };
const TABLE_CHILD_DISPLAYS = {
  __proto__: null, 'table-row': { __proto__: null, 'table-cell': true }, 'table-row-group': GROUP_CHILDREN,
  'table-header-group': GROUP_CHILDREN, 'table-footer-group': GROUP_CHILDREN,
  'table-column-group': { __proto__: null, 'table-column': true }, table: TABLE_CHILDREN, 'inline-table': TABLE_CHILDREN,
};
function properTableChild(parent, child) {
  const proper = TABLE_CHILD_DISPLAYS[parent];
  if (proper !== undefined) return proper[child] === true;
  return layoutTableRoles[child] === undefined || child === 'table' || child === 'inline-table';
}

// Marks (1) the entries of `list` (numbers, -1 for none) that make its longest strictly rising run.
function longestRisingRun(list) {
  const marks = new Uint8ArrayCtor(list.length);
  // Children taken out or put in leave the kept ones rising: all of them are the run.
  let last = -1;
  let rising = true;
  for (let i = 0; i < list.length && rising; i++) {
    if (list[i] < 0) continue;
    rising = list[i] > last;
    last = list[i];
  }
  if (rising) {
    for (let i = 0; i < list.length; i++) if (list[i] >= 0) marks[i] = 1;
    return marks;
  }
  // tails[k]: the place in `list` of the smallest last number of a run of length k + 1.
  const tails = [];
  const before = new Int32ArrayCtor(list.length);
  for (let i = 0; i < list.length; i++) {
    const value = list[i];
    if (value < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[tails[mid]] < value) lo = mid + 1;
      else hi = mid;
    }
    before[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  for (let i = tails.length > 0 ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) marks[i] = 1;
  return marks;
}

// Applies the splices of `plans` over the kept entries: one pass in order makes the new entries
// (kept ones renumbered in place, their states with them, new ones numbered where they land), the
// kept records move with their entries and take their new parents, the new ones are encoded, and
// the engine, told each record's number before, lays out what the changes reach. Returns whether
// it ran; false leaves the full pass to run (the entries then stand renumbered, as the last pass's).
function spliceChildLists(entries, plans, kept, rootVisible, reencoded) {
  const n = entries.length;
  const token = layoutEntryIndexToken;
  const marks = new Uint8ArrayCtor(n);
  // The entries of the children that left, by element (a leaf by its block's element, in order):
  // a child collected anew that had one (moved, or restyled) tells the engine its number before,
  // so that the engine keeps its box where its record stands.
  const leftAt = new MapCtor();
  const leftLeaves = new MapCtor();
  const leftChildren = [];
  const leftParents = [];
  const addedChildren = [];
  MapForEach(plans, (plan, p) => {
    marks[p] = 1;
    const units = plan.units;
    const keptChildren = new SetCtor();
    for (let u = 0; u < units.length; u += 3) if (units[u] >= 0) SetAdd(keptChildren, units[u]);
    if (entries[p].element !== undefined) ArrayPush(leftParents, entries[p].element);
    // The children that left take their entries, and their states' numbers, with them (a list
    // spliced inside one of them is never reached).
    for (let i = p + 1; i < plan.end; i = entrySubtreeEnd(entries, i)) {
      if (SetHas(keptChildren, i)) continue;
      if (!entries[i].isTextLeaf && entries[i].element !== undefined) ArrayPush(leftChildren, entries[i].element);
      const end = entrySubtreeEnd(entries, i);
      for (let j = i; j < end; j++) {
        const entry = entries[j];
        if (entry.isTextLeaf) {
          const block = entries[entry.parentIndex].element;
          if (block === undefined) continue;
          let left = MapGet(leftLeaves, block);
          if (left === undefined) MapSet(leftLeaves, block, left = { list: [], taken: 0 });
          ArrayPush(left.list, j);
          continue;
        }
        if (entry.element === undefined || entry.staticAnchor === true || entry.inlineProxy === true) continue;
        MapSet(leftAt, entry.element, j);
        const state = stateOf(entry.element);
        if (state !== undefined && state.layoutEntryToken === token && state.layoutEntryAt === j) state.layoutEntryToken = null;
      }
    }
  });
  const oldToNew = new Int32ArrayCtor(n);
  LayoutTableFill(oldToNew, -1);
  // Each new entry's number before (-1 for a new one), and whether it is the kept entry itself.
  const was = [];
  const entryKept = [];
  const next = [];
  const fresh = [];
  // The new paragraphs that hold atoms, by their new numbers.
  const freshAtomLeaves = [];
  // Kept entries whose parent took another number (their own may be the same).
  const reparented = [];
  const keep = (i) => {
    const entry = entries[i];
    const at = next.length;
    oldToNew[i] = at;
    was[at] = i;
    entryKept[at] = 1;
    const parentBefore = entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex;
    if (entry.parentIndex >= 0) entry.parentIndex = oldToNew[entry.parentIndex];
    if (entry.layoutParentIndex !== undefined && entry.layoutParentIndex >= 0) entry.layoutParentIndex = oldToNew[entry.layoutParentIndex];
    if ((entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex) !== parentBefore) reparented[at] = 1;
    if (at !== i && !entry.isTextLeaf && entry.element !== undefined) {
      const state = stateOf(entry.element);
      if (state.layoutEntryToken === token && state.layoutEntryAt === i) state.layoutEntryAt = at;
    }
    // An atom's subtree is kept whole (no list inside one is spliced).
    if (entry.atomEnd !== undefined) entry.atomEnd = at + (entry.atomEnd - i);
    ArrayPush(next, entry);
  };
  const add = (list, base) => {
    const start = next.length;
    const renumber = (x) => x < 0 ? x : x >= n ? start + (x - base) : oldToNew[x];
    for (let k = 0; k < list.length; k++) {
      const entry = list[k];
      // A child put under a kept parent: paint paints its subtree alone.
      if (!entry.isTextLeaf && entry.element !== undefined && entry.parentIndex >= 0 && entry.parentIndex < n) {
        ArrayPush(addedChildren, entry.element);
      }
      entry.parentIndex = renumber(entry.parentIndex);
      if (entry.layoutParentIndex !== undefined) entry.layoutParentIndex = renumber(entry.layoutParentIndex);
      if (entry.textLeafIndex !== undefined) entry.textLeafIndex = renumber(entry.textLeafIndex);
      const leaves = entry.textLeafIndices;
      for (let l = 0; leaves !== undefined && l < leaves.length; l++) leaves[l] = renumber(leaves[l]);
      if (entry.atomEnd !== undefined) entry.atomEnd = renumber(entry.atomEnd);
      if (entry.isTextLeaf && renumberParagraphAtoms(entry.leaf, renumber)) ArrayPush(freshAtomLeaves, next.length);
      let from;
      if (entry.isTextLeaf) {
        const block = next[entry.parentIndex].element;
        const left = block === undefined ? undefined : MapGet(leftLeaves, block);
        if (left !== undefined) from = left.list[left.taken++];
      } else if (entry.element !== undefined) {
        from = MapGet(leftAt, entry.element);
      }
      was[next.length] = from === undefined ? -1 : from;
      ArrayPush(fresh, next.length);
      ArrayPush(next, entry);
    }
  };
  const walk = (from, to) => {
    for (let i = from; i < to;) {
      keep(i);
      if (marks[i] === 0) {
        i++;
        continue;
      }
      const plan = MapGet(plans, i);
      const units = plan.units;
      for (let u = 0; u < units.length; u += 3) {
        if (units[u] >= 0) walk(units[u], units[u + 1]);
        else add(units[u + 2], units[u + 1]);
      }
      i = plan.end;
    }
  };
  walk(0, n);
  // The kept paragraphs that hold atoms, and their atoms, take their new numbers (a paragraph that
  // left is dropped; its atoms were its block's children and left with it).
  const atomLeaves = [];
  const renumberKept = (x) => x < 0 ? x : oldToNew[x];
  for (let a = 0; a < kept.atomLeaves.length; a++) {
    const at = oldToNew[kept.atomLeaves[a]];
    if (at < 0) continue;
    renumberParagraphAtoms(next[at].leaf, renumberKept);
    ArrayPush(atomLeaves, at);
  }
  for (let a = 0; a < freshAtomLeaves.length; a++) ArrayPush(atomLeaves, freshAtomLeaves[a]);
  ArraySort(atomLeaves, (a, b) => a - b);
  // Paint drops the items of the children that left and paints those put in (a moved child is both).
  layoutSpliceRemovals = { children: leftChildren, parents: leftParents, added: addedChildren };
  const count = next.length;
  // The records' numbers before for the engine; the rows moved are the kept entries' alone.
  const previous = new Int32ArrayCtor(count);
  const moved = new Int32ArrayCtor(count);
  for (let i = 0; i < count; i++) previous[i] = was[i];
  LayoutTableFill(moved, -1);
  for (let i = 0; i < count; i++) if (previous[i] >= 0 && entryKept[i] === 1) moved[i] = previous[i];
  // The kept entries' leaves come after them: renumbered once every number is known.
  for (let i = 0; i < next.length; i++) {
    const entry = next[i];
    if (entryKept[i] !== 1 || entry.isTextLeaf) continue;
    if (entry.textLeafIndex !== undefined) entry.textLeafIndex = oldToNew[entry.textLeafIndex];
    const leaves = entry.textLeafIndices;
    for (let l = 0; leaves !== undefined && l < leaves.length; l++) leaves[l] = oldToNew[leaves[l]];
  }
  // The kept static anchors name their sources, and an inline one its paragraph's leaf, by number.
  // An anchor is its source's sibling right before it (no spliced list holds one), so the two stay
  // or leave together.
  const anchors = [];
  for (let k = 0; k < kept.anchors.length; k++) {
    const at = oldToNew[kept.anchors[k]];
    if (at < 0) continue;
    const anchor = next[at];
    anchor.sourceIndex = oldToNew[anchor.sourceIndex];
    if (anchor.marker !== undefined) anchor.marker = { leaf: oldToNew[anchor.marker.leaf], id: anchor.marker.id };
    ArrayPush(anchors, at);
  }
  // The boxes applied last follow their entries (the spliced parents fold their children again; a
  // spliced list inside a child that left has none).
  const splicedAt = [];
  MapForEach(plans, (plan, p) => {
    if (oldToNew[p] >= 0) ArrayPush(splicedAt, oldToNew[p]);
  });
  renumberAppliedLayoutBoxes(entries, next, moved, splicedAt);
  // From here the kept entries hold their new numbers: a full pass after this starts from them.
  layoutEntries = next;
  // Paint's notes by entry number follow the kept entries (`moved`: each new number's old one, -1
  // for an entry collected again); the spliced parents' subtrees changed.
  layoutEntriesRenumbering = { previous: entries, next, moved, splicedAt };
  // Grown buffers keep the records (the memo, which lived in the old box buffer, is dropped).
  ensureLayoutBuffersKeeping(MathMax(count, n), kept.tracks, n, kept.tracks);
  moveLayoutRecords(moved, count);
  const leaves = kept.textLeaves;
  const nextLeaves = [];
  for (let i = 0; i < count; i++) {
    const from = moved[i];
    if (from < 0) continue;
    if (leaves[from] !== undefined) nextLeaves[i] = leaves[from];
    // A record names its parent by number: one whose parent moved is linked again even where it
    // kept its own number.
    if (from !== i || reparented[i] === 1) {
      setLayoutRecordParent(i, next[i].layoutParentIndex !== undefined ? next[i].layoutParentIndex : next[i].parentIndex);
    }
  }
  layoutState.layoutTextLeaves = nextLeaves;
  layoutState.layoutSolveEntries = next;
  const encoded = new SetCtor();
  for (let k = 0; k < fresh.length; k++) {
    const i = fresh[k];
    const entry = next[i];
    const parentEntry = entry.parentIndex >= 0 ? next[entry.parentIndex] : undefined;
    const centered = parentEntry !== undefined && parentEntry.centersLabel === true;
    if (centered || entry.parentCentersLabel !== undefined) entry.parentCentersLabel = centered;
    if (entry.isTextLeaf) {
      encodeTextLeaf(layoutNodesView, i, entry);
    } else {
      const state = stateOf(entry.element);
      if (state.layoutBox === undefined) state.layoutBox = undefined;
      state.layoutEntryAt = i;
      state.layoutEntryToken = token;
      encodeElementEntry(next, i, rootVisible, kept.tracks);
    }
    SetAdd(encoded, i);
  }
  // The subtrees collected again beside the splice were encoded again too: their boxes and lines
  // are made anew with the new children's, not kept from the records their numbers held before.
  for (let k = 0; k < reencoded.length; k++) if (oldToNew[reencoded[k]] >= 0) SetAdd(encoded, oldToNew[reencoded[k]]);
  keepCollectedTraits(next);
  keepWrappingRowsSpliced(entries, next, oldToNew, fresh);
  diagnostics.layoutEntriesEncodedCount += fresh.length + reencoded.length;
  // The children that left the document take their boxes with them (a moved one has a new entry).
  MapForEach(leftAt, (j, element) => {
    const state = stateOf(element);
    if (state === undefined || state.layoutEntryToken !== token) dropLayoutBox(element);
  });
  if (layoutState.layoutCalcPendings.length > 0 || layoutState.layoutTrackCalcPendings.length > 0) return false;
  // Every record may have a new number: the engine compares them all, by their numbers before.
  layoutState.layoutInputsKnownChanged = true;
  layoutState.layoutSplicePrevious = previous;
  // The leaves of kept entries keep their keys under their new numbers.
  const mask = new Uint8ArrayCtor(count);
  const list = [];
  SetForEach(encoded, (i) => {
    mask[i] = 1;
    ArrayPush(list, i);
  });
  layoutState.keptLeafKeysExcept = { mask, list: ArraySort(list, (a, b) => a - b) };
  try {
    return settleLayout(next, kept.tracks, anchors, 0, atomLeaves, encoded, freshAtomLeaves);
  } finally {
    layoutState.layoutSplicePrevious = null;
    layoutState.keptLeafKeysExcept = null;
    layoutState.leafKeysKeptExcept = null;
  }
}

// Gives the atoms of paragraph `leaf` the numbers `renumber` makes of theirs; whether it holds any.
function renumberParagraphAtoms(leaf, renumber) {
  const atoms = leaf.atoms;
  let held = false;
  for (let k = 0; atoms !== undefined && k < atoms.length; k++) {
    if (atoms[k].entry < 0) continue;
    atoms[k].entry = renumber(atoms[k].entry);
    held = true;
  }
  return held;
}

// The entry index of the layout boundary of a changed node: its nearest inclusive ancestor element
// with an entry of `entries`; -1 for a node outside the document (what it holds has no box); null
// when none can be named (a node of a shadow tree, or one whose ancestors have no entry).
function layoutBoundaryIndex(entries, state) {
  let top = state;
  while (top.parent !== null && top.parent !== undefined) top = top.parent;
  if (top !== mainDocument) return isShadowRootState(top) ? null : -1;
  // SVG content is drawn by its root's raster.
  if (nearestSvgRoot(state) !== null) return null;
  for (let s = state; s !== null && s !== undefined; s = s.parent) {
    if (s.type !== ELEMENT_NODE) continue;
    const index = layoutEntryIndexOfState(s);
    if (index !== undefined && index < entries.length && entries[index].element === s.node) return index;
  }
  return null;
}

// Whether element `state`, entry `index`, whose children changed, may still have the same child
// entries: no entry child of it left it, and no child of it without an entry is of a display that
// makes one (inline children make none of their own; what they hold is compared after the walk).
function childBoxesStand(entries, index, state) {
  const end = entrySubtreeEnd(entries, index);
  for (let i = index + 1; i < end; i++) {
    const entry = entries[i];
    if (entry.parentIndex !== index || entry.isTextLeaf || entry.element === undefined) continue;
    const child = stateOf(entry.element);
    if (child === undefined || child.parent !== state) return false;
  }
  const children = state.children;
  for (let k = 0; children !== null && k < children.length; k++) {
    const child = stateOf(children[k]);
    if (child === undefined || child.type !== ELEMENT_NODE || layoutEntryIndexOfState(child) !== undefined) continue;
    const values = computedValuesOf(child);
    const display = values === null ? 'none' : values.display;
    if (display !== 'none' && display !== 'contents' && display !== 'inline') return false;
  }
  return true;
}

// Whether the child elements with entries of element `state`, entry `index`, stand in the order of
// their entries.
function childOrderStands(entries, index, state) {
  const end = entrySubtreeEnd(entries, index);
  const children = state.children;
  let k = 0;
  for (let i = index + 1; i < end; i = entrySubtreeEnd(entries, i)) {
    const element = entries[i].element;
    if (element === undefined) continue;
    while (children !== null && k < children.length && (children[k] !== element)) {
      const child = stateOf(children[k]);
      const at = child === undefined || child.type !== ELEMENT_NODE ? undefined : layoutEntryIndexOfState(child);
      // A child with an entry of this parent met before its turn.
      if (at !== undefined && at > i && at < end && entries[at].element === children[k] && entries[at].parentIndex === index) return false;
      k++;
    }
    if (children === null || k === children.length) return false;
    k++;
  }
  return true;
}

// The end of the subtree of entry `index`: the collection puts an entry's descendants right after
// it, up to the first entry whose parent comes before it.
function entrySubtreeEnd(entries, index) {
  let end = index + 1;
  while (end < entries.length && entries[end].parentIndex >= index) end++;
  return end;
}

// The boundary of a change inside an atom is its nearest ancestor that is none (an atom is laid
// out on its own and placed by its host's paragraph, which is collected with it).
function nonAtomBoundary(entries, index) {
  let at = index;
  while (at !== null && at >= 0 && entries[at].inlineAtom === true) at = entries[at].parentIndex;
  return at;
}

// A paragraph collected again takes its atoms' kept sizes and places (sameEntryPlaces found them
// naming the same entries): the relayout sizes again those it reaches.
function seedRelaidAtoms(from, leaf) {
  if (from === undefined || from === null || leaf.atoms === undefined || from.atoms === undefined) return;
  for (let a = 0; a < leaf.atoms.length; a++) {
    const atom = leaf.atoms[a];
    const was = from.atoms[a];
    if (atom.entry < 0) continue;
    atom.width = was.width;
    atom.height = was.height;
    atom.baseline = was.baseline;
    atom.marginLeft = was.marginLeft;
    atom.marginTop = was.marginTop;
    atom.boxWidth = was.boxWidth;
    atom.boxHeight = was.boxHeight;
  }
}

// Whether the subtree of entries [index, end) can be collected on its own: it is no atom of its
// parent's paragraph, no control or replaced box (whose records or paint read their content
// otherwise), takes no first letter or line from above, and holds no static anchor, inline proxy,
// float stretch or grid container.
function subtreeCollectsAlone(entries, index, end, dom) {
  const root = entries[index];
  if (root.isTextLeaf || root.element === undefined || root.inlineAtom === true || SetHas(LAYOUT_LEAF_NAMES, root.localName)) {
    return false;
  }
  for (let p = root.parentIndex; p >= 0; p = entries[p].parentIndex) {
    const element = entries[p].element;
    if (element === undefined || dom.firstLetterValuesOf(element) !== null || dom.firstLineValuesOf(element) !== null) return false;
  }
  for (let i = index; i < end; i++) {
    const entry = entries[i];
    if (entry.staticAnchor === true) {
      diagnostics.staticAnchorRelayoutRefusedCount++;
      return false;
    }
    if (entry.inlineProxy === true) return false;
    if (entry.isTextLeaf) {
      if (entry.leaf.floatBandsKey !== undefined) return false;
    } else if (entry.element === undefined || innerDisplay(entry.values.display) === 'grid') {
      return false;
    }
  }
  return true;
}

// Whether `fresh`, the subtree of [index, end) collected again, holds the same elements and
// leaves in the same places under the same parents and values, so that every other entry, record
// and box index stands; an element of `restyled` (states) may take new values of the same shape.
function sameEntryPlaces(entries, index, end, fresh, restyled = null) {
  if (fresh.length !== end - index) return false;
  for (let k = 0; k < fresh.length; k++) {
    const a = entries[index + k];
    const b = fresh[k];
    if (a.isTextLeaf !== b.isTextLeaf || a.parentIndex !== b.parentIndex || b.staticAnchor === true || b.inlineProxy === true) {
      return false;
    }
    if (b.isTextLeaf) {
      const leaf = b.leaf;
      if (a.leaf.paragraph !== leaf.paragraph || !sameParagraphAtoms(a.leaf, leaf) ||
          (leaf.firstLetter !== undefined && leaf.firstLetter !== null) || (leaf.firstLine !== undefined && leaf.firstLine !== null)) {
        return false;
      }
      continue;
    }
    const values = a.values === b.values ||
      (restyled !== null && b.element !== undefined && SetHas(restyled, stateOf(b.element)) && entryShapeStands(a.values, b.values));
    if (a.element !== b.element || !values || a.layoutParentIndex !== b.layoutParentIndex ||
        a.outOfFlow !== b.outOfFlow || a.fixedToViewport !== b.fixedToViewport || a.inlineAtom !== b.inlineAtom ||
        a.atomEnd !== b.atomEnd || innerDisplay(b.values.display) === 'grid') return false;
  }
  return true;
}

// Whether paragraph leaf `b`, collected again in `a`'s place, holds atoms as `a` does: the same
// entries in the same order, so the kept pass's list of atom leaves and their sizes stand.
function sameParagraphAtoms(a, b) {
  const held = a.atoms !== undefined && paragraphHoldsAtoms(a);
  if (held !== (b.atoms !== undefined && paragraphHoldsAtoms(b))) return false;
  if (!held) return true;
  if (a.atoms.length !== b.atoms.length) return false;
  for (let k = 0; k < a.atoms.length; k++) if (a.atoms[k].entry !== b.atoms[k].entry) return false;
  return true;
}

// A block or list item of the flow or floated among blocks that neither lays out a table, a grid
// or a control, nor is replaced, positioned, an atom or a table part, under a parent of either
// kind (or none).
function plainBlockEntry(entries, entry) {
  const values = entry.values;
  const display = values.display;
  if ((display !== 'block' && display !== 'list-item') || entry.isTextLeaf || entry.element === undefined || entry.inlineAtom === true ||
      entry.outOfFlow === true || entry.fixedToViewport === true || entry.staticAnchor === true ||
      entry.inlineProxy === true || entry.layoutParentIndex !== undefined || entry.centersLabel === true ||
      entry.parentCentersLabel === true) return false;
  // A float among blocks: its box sizes reach the other boxes through the engine's placing and the
  // rounds of lines beside floats, not through their records (a float after text is not one).
  if ((values.position !== undefined && values.position !== 'static') ||
      (values.float !== undefined && values.float !== 'none' && entry.floatMarker !== undefined) || isOutOfFlow(values)) {
    return false;
  }
  if (replacedLayoutSize(entry) !== null || layoutControlKind(entry) !== '') return false;
  const parent = entry.parentIndex >= 0 ? entries[entry.parentIndex] : undefined;
  return parent === undefined || ((parent.values.display === 'block' || parent.values.display === 'list-item') && parent.element !== undefined);
}

// A cell of a table row that is neither positioned nor floated: the engine lays its table out
// again over the boxes it keeps when only the cell's sizes change.
function plainTableCellEntry(entries, entry) {
  const values = entry.values;
  if (values.display !== 'table-cell' || (entry.localName !== 'td' && entry.localName !== 'th') || entry.isTextLeaf ||
      entry.element === undefined || entry.outOfFlow === true || entry.fixedToViewport === true ||
      entry.staticAnchor === true || entry.inlineProxy === true || entry.layoutParentIndex !== undefined ||
      entry.centersLabel === true || entry.parentCentersLabel === true) return false;
  if ((values.position !== undefined && values.position !== 'static') ||
      (values.float !== undefined && values.float !== 'none') || isOutOfFlow(values)) return false;
  const parent = entry.parentIndex >= 0 ? entries[entry.parentIndex] : undefined;
  return parent !== undefined && parent.values.display === 'table-row' && parent.element !== undefined;
}

// Whether a paragraph leaf holds atomic inlines (its inline edges are no boxes of their own).
function paragraphHoldsAtoms(leaf) {
  const atoms = leaf.atoms;
  for (let i = 0; atoms !== undefined && i < atoms.length; i++) if (atoms[i].entry >= 0) return true;
  return false;
}

// The entry whose box is the containing block of entry `index`, or -1 for the viewport.
function layoutHostIndex(entries, index) {
  const entry = entries[index];
  const host = entry.outOfFlow === true ? entry.layoutParentIndex : entry.parentIndex;
  return host === undefined ? -1 : host;
}

// Whether entry `index` has a definite height for its children's percentages.
function layoutHeightDefinite(entries, index) {
  if (index < 0) return true;
  const entry = entries[index];
  if (entry.isTextLeaf) return false;
  const values = entry.values;
  if (entry.outOfFlow === true && values.top !== 'auto' && values.bottom !== 'auto') return true;
  const height = values.height;
  if (height === undefined || height === 'auto' || height === '' || height === 'min-content' ||
      height === 'max-content' || height === 'fit-content') {
    // A stretched item of a flex row with a definite height, or any item of a flex column.
    const host = layoutHostIndex(entries, index);
    if (entry.outOfFlow === true || host < 0 || innerDisplay(entries[host].values.display) !== 'flex') return false;
    const direction = entries[host].values['flex-direction'];
    const align = values['align-self'] !== undefined && values['align-self'] !== 'auto' ? values['align-self']
      : entries[host].values['align-items'];
    const column = direction === 'column' || direction === 'column-reverse';
    if (!column && align !== undefined && align !== 'normal' && align !== 'stretch') return false;
    if (!column && (values['margin-top'] === 'auto' || values['margin-bottom'] === 'auto')) return false;
    return layoutHeightDefinite(entries, host);
  }
  if (stringEndsWith(height, '%') || StringIndexOf(height, '%') >= 0) return layoutHeightDefinite(entries, layoutHostIndex(entries, index));
  return true;
}

// The baseline of an atom from its top border edge: its last line's, else NaN (the caller takes
// the bottom margin edge, as CSS has it for atoms without in-flow lines or with clipped overflow).
function inlineAtomBaseline(entries, index) {
  const boxes = layoutBoxesView;
  const top = boxes[index * LAYOUT_OUT_STRIDE + 1];
  const height = boxes[index * LAYOUT_OUT_STRIDE + 3];
  const values = entries[index].values;
  // A text field or select sits on its own text's baseline.
  const control = entries[index].controlBaseline;
  if (control !== undefined && NumberIsFinite(control)) return control;
  if (values['overflow-y'] !== undefined && values['overflow-y'] !== 'visible') return NaN;
  for (let j = entries[index].atomEnd - 1; j > index; j--) {
    const entry = entries[j];
    if (!entry.isTextLeaf) continue;
    const at = j * LAYOUT_OUT_STRIDE;
    const leaf = entry.leaf;
    let baseline = NaN;
    if (leaf.paragraph === true) {
      const shaped = shapeParagraph(leaf, boxes[at + 2], 0);
      for (let k = shaped.fragments.length - 1; k >= 0 && !NumberIsFinite(baseline); k--) {
        const f = shaped.fragments[k];
        if (f.kind === 0) baseline = f.baseline;
      }
    } else {
      const lines = leafTextLines(leaf, boxes[at + 2]);
      if (lines.length > 0) baseline = (lines.length - 1) * leaf.fontStyle.lineHeight + lineStrut(leaf.fontStyle, null, false).above;
    }
    if (NumberIsFinite(baseline)) return boxes[at + 1] - top + baseline;
  }
  return NaN;
}

// Takes each atom's margin box and baseline from the box table into its paragraph; whether any
// changed.
function sizeInlineAtoms(entries, atomLeaves) {
  const boxes = layoutBoxesView;
  let changed = false;
  for (let i = 0; i < atomLeaves.length; i++) {
    const leafEntry = entries[atomLeaves[i]];
    const host = leafEntry.parentIndex;
    const basis = host >= 0 ? MathMax(0, boxes[host * LAYOUT_OUT_STRIDE + 2] - boxes[host * LAYOUT_OUT_STRIDE + 7] -
      boxes[host * LAYOUT_OUT_STRIDE + 9] - boxes[host * LAYOUT_OUT_STRIDE + 11] - boxes[host * LAYOUT_OUT_STRIDE + 13]) : 0;
    const atoms = leafEntry.leaf.atoms;
    for (let k = 0; k < atoms.length; k++) {
      const atom = atoms[k];
      // Inline edges keep their collected widths.
      if (atom.entry < 0) continue;
      const entry = entries[atom.entry];
      const values = entry.values;
      const fontSize = finiteLength(values['font-size'], 0, 16, 16);
      const margin = (name) => {
        const length = cssLength(values[name], basis, fontSize);
        return NumberIsFinite(length) ? length : 0;
      };
      const at = atom.entry * LAYOUT_OUT_STRIDE;
      const marginTop = margin('margin-top');
      const marginLeft = margin('margin-left');
      const width = MathMax(0, boxes[at + 2] + marginLeft + margin('margin-right'));
      const height = MathMax(0, boxes[at + 3] + marginTop + margin('margin-bottom'));
      // Check boxes, radios and the other inputs without a text line keep their bottom border
      // edge, as Chromium's theme puts them.
      let own = inlineAtomBaseline(entries, atom.entry);
      if (!NumberIsFinite(own) && entry.localName === 'input') own = boxes[at + 3];
      const baseline = NumberIsFinite(own) ? MathMin(height, MathMax(0, marginTop + own)) : height;
      if (atom.width !== width || atom.height !== height || atom.baseline !== baseline) changed = true;
      // The border box it was sized from: a relayout that leaves it so keeps the atom's size.
      atom.boxWidth = boxes[at + 2];
      atom.boxHeight = boxes[at + 3];
      atom.width = width;
      atom.height = height;
      atom.baseline = baseline;
      atom.marginLeft = marginLeft;
      atom.marginTop = marginTop;
    }
  }
  return changed;
}

// Whether the atoms of a kept pass stand after a relayout's solve (`encoded`, the entries it
// encoded again): the paragraphs that hold an entry encoded again, in their own text or inside
// one of their atoms, are sized again from the solved boxes, as the full pass's first round
// sizes them; every other atom must keep the border box it was sized from (its paragraph's text
// does not size it, but its containing block's width may).
function relaidAtomsStand(entries, atomLeaves, encoded) {
  const n = entries.length;
  // Encoded entries before each index, so that an atom's subtree is looked at in one step.
  const before = new Int32ArrayCtor(n + 1);
  for (let i = 0; i < n; i++) before[i + 1] = before[i] + (SetHas(encoded, i) ? 1 : 0);
  const boxes = layoutBoxesView;
  const relaid = [];
  for (let i = 0; i < atomLeaves.length; i++) {
    const leafIndex = atomLeaves[i];
    const leaf = entries[leafIndex].leaf;
    let reached = SetHas(encoded, leafIndex);
    for (let k = 0; k < leaf.atoms.length && !reached; k++) {
      const atom = leaf.atoms[k];
      if (atom.entry < 0) continue;
      const at = atom.entry * LAYOUT_OUT_STRIDE;
      reached = before[entries[atom.entry].atomEnd] - before[atom.entry] > 0 || atom.boxWidth !== boxes[at + 2] ||
        atom.boxHeight !== boxes[at + 3];
    }
    if (reached) ArrayPush(relaid, leafIndex);
  }
  return relaid.length === 0 || !sizeInlineAtoms(entries, relaid);
}

// The offset of a relatively positioned atom from where its line puts it: left (or minus right)
// against its host's content width, top (or minus bottom), whose percentages count as 0.
function relativeAtomOffset(entries, index) {
  const values = entries[index].values;
  if (values.position !== 'relative') return { x: 0, y: 0 };
  const host = entries[index].parentIndex;
  const b = layoutBoxesView;
  const width = host >= 0 ? MathMax(0, b[host * LAYOUT_OUT_STRIDE + 2] - b[host * LAYOUT_OUT_STRIDE + 7] -
    b[host * LAYOUT_OUT_STRIDE + 9] - b[host * LAYOUT_OUT_STRIDE + 11] - b[host * LAYOUT_OUT_STRIDE + 13]) : viewportState.width;
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  const offset = (start, end, basis) => {
    const a = values[start] === undefined || values[start] === 'auto' ? NaN : finiteLength(values[start], basis, NaN, fontSize);
    if (NumberIsFinite(a)) return a;
    const z = values[end] === undefined || values[end] === 'auto' ? NaN : finiteLength(values[end], basis, NaN, fontSize);
    return NumberIsFinite(z) ? -z : 0;
  };
  return { x: offset('left', 'right', width), y: offset('top', 'bottom', 0) };
}

function layoutFloatSide(entry) {
  if (entry.isTextLeaf || entry.outOfFlow === true || entry.inlineAtom === true || entry.values === undefined) return 0;
  const float = physicalFloatSide(entry.values.float, entry.values.direction);
  return float === 'left' ? 1 : float === 'right' ? 2 : 0;
}

// The entry whose block formatting context holds the boxes of entry `index`'s parent.
function blockFormattingRootOf(entries, index) {
  const start = entries[index].layoutParentIndex !== undefined ? entries[index].layoutParentIndex : entries[index].parentIndex;
  for (let at = start; at >= 0;) {
    const entry = entries[at];
    const parent = entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex;
    if (parent < 0) return at;
    const values = entry.values;
    const display = values.display;
    const overflowX = values['overflow-x'];
    const overflowY = values['overflow-y'];
    const parentValues = entries[parent].values;
    if (layoutFloatSide(entry) !== 0 || entry.outOfFlow === true || entry.inlineAtom === true ||
        (display !== 'block' && display !== 'list-item' && display !== undefined) ||
        (overflowX !== undefined && overflowX !== 'visible' && overflowX !== 'clip') ||
        (overflowY !== undefined && overflowY !== 'visible' && overflowY !== 'clip') ||
        establishesOwnFormattingContext(values) ||
        (parentValues !== undefined && innerDisplay(parentValues.display) !== 'block')) return at;
    at = parent;
  }
  return -1;
}

// Whether the last placeLinesBesideFloats set any paragraph's lines beside floats.
let linesBesideFloats = false;
// Whether a float of this pass stands after text in a paragraph (the rounds move it down its
// paragraph's lines through its record).
let floatsAfterText = false;
// The paragraph leaves whose stretches beside floats this pass's rounds changed: their lines are
// shaped again even where their records stayed as they were.
let layoutBandsChangedLeaves = [];

// The floats of `entries` by formatting context and the paragraph leaves (with their contexts'
// floats), kept for the last entries seen: a pass's rounds and the passes laid out again over the
// same entries change box sizes alone, which take no box into or out of a context. Null when no
// entry floats and no paragraph holds stretches beside floats.
let floatContextsSeen = null;
function floatContextsOf(entries) {
  if (floatContextsSeen !== null && floatContextsSeen.entries === entries) return floatContextsSeen.contexts;
  // No box floats and no leaf was given stretches from the last pass.
  if (collectedEntriesTraits.entries === entries && !collectedEntriesTraits.floats) {
    floatContextsSeen = { entries, contexts: null };
    return null;
  }
  let floats = null;
  let floated = null;
  let afterText = false;
  for (let i = 0; i < entries.length; i++) {
    if (layoutFloatSide(entries[i]) !== 0) {
      if (floats === null) {
        floats = [];
        floated = new Uint8ArrayCtor(entries.length);
      }
      floated[i] = 1;
      ArrayPush(floats, i);
      if (entries[i].floatMarker !== undefined) afterText = true;
    }
  }
  let contexts = null;
  if (floats !== null) {
    // The root depends on the entry's parent alone: siblings (10,000 floated tiles in one block)
    // share one walk up, and a float is the root of what it holds.
    const roots = new MapCtor();
    const rootOf = (index) => {
      const entry = entries[index];
      const start = entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex;
      if (start >= 0 && floated[start] === 1) return start;
      let root = MapGet(roots, start);
      if (root === undefined) {
        root = blockFormattingRootOf(entries, index);
        MapSet(roots, start, root);
      }
      return root;
    };
    // The floats of each formatting context, in tree order: a paragraph looks only at its own
    // context's (a page of floated tiles holding text has none beside each tile's text).
    const byRoot = new MapCtor();
    for (let k = 0; k < floats.length; k++) {
      const root = rootOf(floats[k]);
      let list = MapGet(byRoot, root);
      if (list === undefined) {
        list = [];
        MapSet(byRoot, root, list);
      }
      ArrayPush(list, floats[k]);
    }
    // Pairs of a paragraph leaf's index and its context's floats.
    const none = [];
    const all = [];
    const beside = [];
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i];
      const leaf = entry.leaf;
      if (!entry.isTextLeaf || leaf === undefined || leaf === null || leaf.paragraph !== true) continue;
      const own = MapGet(byRoot, rootOf(i));
      // No float in its context and no stretches from before: nothing to give it, and left out of
      // the first walk (most paragraphs of a page of floated tiles, each in its own tile's context).
      if (own === undefined && leaf.floatBandsKey === undefined) continue;
      ArrayPush(all, i, own === undefined ? none : own);
      if (own !== undefined) ArrayPush(beside, i, own);
    }
    contexts = { floatsAfterText: afterText, all, beside, unseen: true, margins: new MapCtor(), walks: new MapCtor() };
  } else {
    // No float left: paragraphs that started the pass with the last pass's stretches lose them.
    const none = [];
    const all = [];
    for (let i = 0; i < entries.length; i++) {
      const leaf = entries[i].leaf;
      if (entries[i].isTextLeaf && leaf != null && leaf.paragraph === true && leaf.floatBandsKey !== undefined) {
        ArrayPush(all, i, none);
      }
    }
    if (all.length > 0) {
      contexts = { floatsAfterText: false, all, beside: [], unseen: true, margins: new MapCtor(), walks: new MapCtor() };
    }
  }
  floatContextsSeen = { entries, contexts };
  return contexts;
}

// A float's margins (against the width of the paragraph beside it) and side, once for all the
// paragraphs of as wide a block, until its values change. They are read from its values alone
// (a float's side too), so floats of one values record share them.
function floatMarginsOf(entries, margins, f, width) {
  const values = entries[f].values;
  let known = MapGet(margins, values);
  if (known !== undefined && known.width === width) return known;
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  const margin = (name) => {
    const length = finiteLength(values[name], width, 0, fontSize);
    return NumberIsFinite(length) ? length : 0;
  };
  known = { width, values, margin, side: layoutFloatSide(entries[f]), top: margin('margin-top'),
            right: margin('margin-right'), bottom: margin('margin-bottom'), left: margin('margin-left') };
  MapSet(margins, values, known);
  return known;
}

// Adds to paragraph i's stretches `bands` the floats list[from..] before it, a slice of
// longLoopChunk of them (see RetainedPaint.js): a walk over 10,000 floats in one call is compiled
// on the main thread in its middle, and on the main thread again at its next call. `starts` takes
// the index in `list` of the float that began each band. True when a float after the paragraph's
// text dropped to another line. With `join`, a finished band joins the one before it where
// joinLastFloatBands allows, and a band begun at or after `walkFrom` (made by this walk, held by
// no probe) takes a float of its row in place.
function addFloatBands(entries, margins, list, from, i, bands, starts, join, walkFrom) {
  const b = layoutBoxesView;
  const at = i * LAYOUT_OUT_STRIDE;
  const x = b[at];
  const y = b[at + 1];
  const width = b[at + 2];
  const leaf = entries[i].leaf;
  let dropped = false;
  const to = MathMin(list.length, from + longLoopChunk);
  // Floats of one values record share their margins at one width.
  let edges = null;
  let edgesValues = null;
  for (let k = from; k < to && list[k] < i; k++) {
    const f = list[k];
    const marker = entries[f].floatMarker;
    if (marker !== undefined && marker.leaf === i) {
      const margin = floatMarginsOf(entries, margins, f, width).margin;
      if (dropFloatToItsLine(entries, f, leaf, y, width, bands, marker, margin('margin-top'), margin)) dropped = true;
    }
    if (entries[f].values !== edgesValues) {
      edges = floatMarginsOf(entries, margins, f, width);
      edgesValues = entries[f].values;
    }
    const box = f * LAYOUT_OUT_STRIDE;
    const top = b[box + 1] - edges.top - y;
    const bottom = b[box + 1] + b[box + 3] + edges.bottom - y;
    if (bottom <= 0 || bottom <= top) continue;
    const left = edges.side === 1 ? b[box] + b[box + 2] + edges.right - x : 0;
    const right = edges.side === 2 ? x + width - (b[box] - edges.left) : 0;
    if (left <= 0 && right <= 0) continue;
    // Floats of one row take one band: the room beside a line is the most any band over it
    // takes. The merged band is a new one where a float's probe or an earlier walk may hold the last.
    const last = bands.length > 0 ? bands[bands.length - 1] : undefined;
    if (last !== undefined && last.top === top && last.bottom === bottom) {
      if (join && starts[starts.length - 1] >= walkFrom) {
        last.left = MathMax(last.left, left);
        last.right = MathMax(last.right, right);
      } else {
        bands[bands.length - 1] = { top, bottom, left: MathMax(last.left, left), right: MathMax(last.right, right) };
      }
      continue;
    }
    if (join) joinLastFloatBands(bands, starts);
    ArrayPush(bands, { top, bottom, left: MathMax(0, left), right: MathMax(0, right) });
    ArrayPush(starts, k);
  }
  return dropped;
}

// The last band joins the one before it when it starts where that one ends and takes the same room
// on both sides: the room beside any line is the same (a line beside either is beside the joined
// one), and a first line too narrow beside the first goes down past the second as well. A paragraph
// below a thousand rows of like floated tiles looks at one band instead of one a row. The joined
// band begins where the first began.
function joinLastFloatBands(bands, starts) {
  const n = bands.length;
  if (n < 2) return;
  const above = bands[n - 2];
  const last = bands[n - 1];
  if (above.bottom !== last.top || above.left !== last.left || above.right !== last.right) return;
  bands[n - 2] = { top: above.top, bottom: last.bottom, left: last.left, right: last.right };
  bands.length = n - 1;
  starts.length = n - 1;
}

// The boxes and values of a context's floats as the last walk over them read them: `from` is the
// first float in `list` whose box or values differ since (list.length when none does), `serial`
// names this walk and `previous` the last one (the paragraphs' walks note theirs).
function floatWalkInputs(contexts, entries, list) {
  let seen = MapGet(contexts.walks, list);
  if (seen === undefined) {
    seen = { serial: -1, previous: -1, from: 0, places: new FloatArray64(list.length * 4), values: new ArrayCtor(list.length) };
    MapSet(contexts.walks, list, seen);
  }
  let from = list.length;
  for (let k = 0; k < list.length && from === list.length; k += longLoopChunk) {
    from = firstChangedFloat(entries, list, k, seen);
  }
  for (let k = from; k < list.length; k += longLoopChunk) noteFloatInputs(entries, list, k, seen);
  seen.from = seen.serial < 0 ? 0 : from;
  seen.previous = seen.serial;
  seen.serial = ++floatWalkSerial;
  return seen;
}
let floatWalkSerial = 0;
// Each paragraph leaf's last walk over its context's floats: which walk, the paragraph's place and
// width then, its bands and where in the list each began.
const paragraphFloatWalks = new WeakMapCtor();

// The first float of list[from..], a slice of longLoopChunk of them, whose box or values differ
// from `seen`'s; list.length when none does.
function firstChangedFloat(entries, list, from, seen) {
  const b = layoutBoxesView;
  const places = seen.places;
  const values = seen.values;
  const to = MathMin(list.length, from + longLoopChunk);
  for (let k = from; k < to; k++) {
    const at = list[k] * LAYOUT_OUT_STRIDE;
    if (b[at] !== places[k * 4] || b[at + 1] !== places[k * 4 + 1] || b[at + 2] !== places[k * 4 + 2] ||
        b[at + 3] !== places[k * 4 + 3] || entries[list[k]].values !== values[k]) return k;
  }
  return list.length;
}

function noteFloatInputs(entries, list, from, seen) {
  const b = layoutBoxesView;
  const places = seen.places;
  const values = seen.values;
  const to = MathMin(list.length, from + longLoopChunk);
  for (let k = from; k < to; k++) {
    const at = list[k] * LAYOUT_OUT_STRIDE;
    places[k * 4] = b[at];
    places[k * 4 + 1] = b[at + 1];
    places[k * 4 + 2] = b[at + 2];
    places[k * 4 + 3] = b[at + 3];
    values[k] = entries[list[k]].values;
  }
}

// Gives each paragraph the stretches where floats before it in its formatting context stand
// beside it (their margin boxes from its content edges), for its lines to be set around them.
// True when any paragraph's stretches changed, and the layout must be solved again.
function placeLinesBesideFloats(entries) {
  linesBesideFloats = false;
  const contexts = floatContextsOf(entries);
  if (contexts === null) return false;
  if (contexts.floatsAfterText) floatsAfterText = true;
  let changed = false;
  // Paragraphs in contexts without floats were given none once; the others look at their own.
  const paragraphs = contexts.unseen ? contexts.all : contexts.beside;
  contexts.unseen = false;
  // Each context's floats are compared with what the last walk read once for all its paragraphs.
  const inputs = new MapCtor();
  const b = layoutBoxesView;
  for (let p = 0; p < paragraphs.length; p += 2) {
    const i = paragraphs[p];
    const list = paragraphs[p + 1];
    const leaf = entries[i].leaf;
    // No float in its context and no stretches from before: nothing to give it (most paragraphs
    // of a page of floated tiles, each in its own tile's context).
    if (list.length === 0 && leaf.floatBandsKey === undefined) continue;
    // A paragraph whose place and width stayed keeps the stretches of the floats before the first
    // that changed since its last walk (a float's band stands final once the next band begins) and
    // walks from there. A float after text moves by the walk's own probes: those walk whole.
    let seen = null;
    if (!contexts.floatsAfterText && list.length > 0) {
      seen = MapGet(inputs, list);
      if (seen === undefined) {
        seen = floatWalkInputs(contexts, entries, list);
        MapSet(inputs, list, seen);
      }
    }
    const at = i * LAYOUT_OUT_STRIDE;
    const walked = WeakMapGet(paragraphFloatWalks, leaf);
    const reuse = seen !== null && walked !== undefined && walked.serial === seen.previous && walked.list === list &&
      walked.x === b[at] && walked.y === b[at + 1] && walked.width === b[at + 2];
    const bands = [];
    const starts = [];
    let start = 0;
    if (reuse) {
      if (seen.from >= list.length || list[seen.from] >= i) {
        // No float before the paragraph changed: its stretches stand.
        walked.serial = seen.serial;
        if (walked.bands.length > 0) linesBesideFloats = true;
        continue;
      }
      // The bands begun before the first changed float, less the last (that float may join it).
      let m = 0;
      while (m < walked.starts.length && walked.starts[m] < seen.from) m++;
      if (m > 0) {
        for (let k = 0; k < m - 1; k++) {
          ArrayPush(bands, walked.bands[k]);
          ArrayPush(starts, walked.starts[k]);
        }
        start = walked.starts[m - 1];
      }
    }
    for (let k = start; k < list.length && list[k] < i; k += longLoopChunk) {
      if (addFloatBands(entries, contexts.margins, list, k, i, bands, starts, !contexts.floatsAfterText, start)) changed = true;
    }
    if (!contexts.floatsAfterText) joinLastFloatBands(bands, starts);
    if (seen !== null) {
      WeakMapSet(paragraphFloatWalks, leaf, { serial: seen.serial, list, x: b[at], y: b[at + 1], width: b[at + 2], starts, bands });
    }
    const key = bands.length === 0 ? undefined : JSONStringify(bands);
    if (key !== undefined) linesBesideFloats = true;
    if (key === leaf.floatBandsKey) continue;
    leaf.floatBands = key === undefined ? undefined : bands;
    leaf.floatBandsKey = key;
    leaf.floatFree = undefined;
    leaf.cache = undefined;
    styleWeakMapDelete(layoutState.layoutMeasureCache, leaf);
    ArrayPush(layoutBandsChangedLeaves, i);
    changed = true;
  }
  return changed;
}

// A float that stands after text in a paragraph goes down to the top of the line where it stood
// (shaped round the floats before it, `bands`), or of the next line where it does not fit beside
// the text before it on that line: its top margin in the node table grows by the drop. True when
// the drop changed, and the layout must be solved again.
function dropFloatToItsLine(entries, f, leaf, y, width, bands, marker, marginTop, margin) {
  const b = layoutBoxesView;
  const key = JSONStringify(bands);
  let probe = entries[f].floatProbe;
  if (probe === undefined || probe.key !== key) {
    probe = { key, leaf: { ...leaf, floatBands: bands.length === 0 ? undefined : mutationArraySlice(bands),
                           floatBandsKey: bands.length === 0 ? undefined : key, floatFree: undefined, cache: undefined } };
    entries[f].floatProbe = probe;
  }
  const shaped = shapeParagraph(probe.leaf, width, 0);
  let fragment = null;
  for (let k = 0; k < shaped.fragments.length; k++) {
    const g = shaped.fragments[k];
    if (g.kind === 1 && g.id === marker.id) fragment = g;
  }
  if (fragment === null) return false;
  const tops = paragraphLineTops(probe.leaf, shaped);
  let top = MapGet(tops, fragment.line);
  if (top === undefined) top = 0;
  const next = MapGet(tops, fragment.line + 1);
  const bottom = next === undefined ? shaped.height : next;
  const room = floatRoomOf(bands, top, bottom);
  const from = f * LAYOUT_OUT_STRIDE;
  const outer = b[from + 2] + margin('margin-left') + margin('margin-right');
  if (fragment.x > room.left + 0.01 && fragment.x + outer > width - room.right + 0.01) top = bottom;
  fullLayoutRecord(f);
  const at = f * LAYOUT_NODE_STRIDE + LAYOUT_SLOT.marginTop;
  const view = layoutNodesView;
  const drop = view[at + 1] === layoutLengthUnits.px ? MathMax(0, view[at] - marginTop) : 0;
  const wanted = MathMax(0, drop + (y + top + marginTop) - b[from + 1]);
  if (MathAbs(wanted - drop) < 0.01) return false;
  view[at] = marginTop + wanted;
  view[at + 1] = layoutLengthUnits.px;
  return true;
}

// Moves every atom, with its layout descendants, to its paragraph's inline box. Each leaf keeps
// its atoms' places from its box's corner (`leaf.atomPlaces`, x and y an atom, NaN for one its
// lines do not show) for the widths of its box and its host's and the stretches beside floats
// they were taken at: a relayout gives every atom its place again, and a paragraph it did not
// reach is not shaped for it.
function relocateInlineAtoms(entries, atomLeaves) {
  const boxes = layoutBoxesView;
  for (let i = 0; i < atomLeaves.length; i++) {
    const leafIndex = atomLeaves[i];
    const leaf = entries[leafIndex].leaf;
    const at = leafIndex * LAYOUT_OUT_STRIDE;
    const host = entries[leafIndex].parentIndex;
    const hostWidth = host >= 0 ? boxes[host * LAYOUT_OUT_STRIDE + 2] : viewportState.width;
    let places = leaf.atomPlaces;
    if (places === undefined || places.width !== boxes[at + 2] || places.hostWidth !== hostWidth ||
        places.bands !== leaf.floatBandsKey) {
      places = { width: boxes[at + 2], hostWidth, bands: leaf.floatBandsKey, offsets: new FloatArray64(2 * leaf.atoms.length) };
      LayoutTableFill(places.offsets, NaN);
      const shaped = shapeParagraph(leaf, boxes[at + 2], 0);
      for (let k = 0; k < shaped.fragments.length; k++) {
        const f = shaped.fragments[k];
        const atom = f.kind === 1 ? leaf.atoms[f.id] : undefined;
        if (atom === undefined || atom.entry < 0) continue;
        const shift = relativeAtomOffset(entries, atom.entry);
        places.offsets[2 * f.id] = f.x + atom.marginLeft + shift.x;
        places.offsets[2 * f.id + 1] = f.y + atom.marginTop + shift.y;
      }
      leaf.atomPlaces = places;
    }
    for (let k = 0; k < leaf.atoms.length; k++) {
      const atom = leaf.atoms[k];
      if (atom.entry < 0 || !NumberIsFinite(places.offsets[2 * k])) continue;
      const from = atom.entry * LAYOUT_OUT_STRIDE;
      const dx = boxes[at] + places.offsets[2 * k] - boxes[from];
      const dy = boxes[at + 1] + places.offsets[2 * k + 1] - boxes[from + 1];
      for (let j = atom.entry; j < entries[atom.entry].atomEnd; j++) {
        boxes[j * LAYOUT_OUT_STRIDE] += dx;
        boxes[j * LAYOUT_OUT_STRIDE + 1] += dy;
      }
    }
  }
}

// Where an out-of-flow box of a grid stands when its insets are auto: in the grid's content box,
// aligned by its justify-self and align-self (or the grid's items values) in the free space.
function gridStaticPoint(gridIndex, sourceIndex, gridValues, values) {
  const boxes = layoutBoxesView;
  const g = gridIndex * LAYOUT_OUT_STRIDE;
  const b = sourceIndex * LAYOUT_OUT_STRIDE;
  const factor = (self, items) => {
    const value = self === undefined || self === 'auto' || self === 'normal' ? items : self;
    if (value === 'center') return 0.5;
    if (value === 'end' || value === 'flex-end' || value === 'self-end' || value === 'right') return 1;
    return 0;
  };
  const left = boxes[g] + boxes[g + 13] + boxes[g + 9];
  const top = boxes[g + 1] + boxes[g + 10] + boxes[g + 6];
  const width = MathMax(0, boxes[g + 2] - boxes[g + 13] - boxes[g + 11] - boxes[g + 9] - boxes[g + 7]);
  const height = MathMax(0, boxes[g + 3] - boxes[g + 10] - boxes[g + 12] - boxes[g + 6] - boxes[g + 8]);
  return {
    x: left + factor(values['justify-self'], gridValues['justify-items']) * (width - boxes[b + 2]),
    y: top + factor(values['align-self'], gridValues['align-items']) * (height - boxes[b + 3]),
  };
}

// Places each anchored out-of-flow box at its anchor on the axes whose insets are both auto, as
// px insets from its containing block's padding box; whether an inset changed.
function resolveStaticPositions(entries, anchors) {
  const view = layoutNodesView;
  const boxes = layoutBoxesView;
  let changed = false;
  for (let k = 0; k < anchors.length; k++) {
    const i = anchors[k];
    const anchor = entries[i];
    if (anchor.staticAnchor !== true) continue;
    const source = entries[anchor.sourceIndex];
    const values = source.values;
    const host = source.layoutParentIndex;
    let originX = 0;
    let originY = 0;
    if (host !== undefined && host >= 0) {
      const at = host * LAYOUT_OUT_STRIDE;
      originX = boxes[at] + boxes[at + 13];
      originY = boxes[at + 1] + boxes[at + 10];
    }
    const auto = (name) => values[name] === undefined || values[name] === 'auto';
    fullLayoutRecord(anchor.sourceIndex);
    fullLayoutRecord(i);
    const record = anchor.sourceIndex * LAYOUT_NODE_STRIDE;
    const place = (slot, value) => {
      // The table holds single-precision slots.
      if (view[record + slot] === layoutMathFround(value) && view[record + slot + 1] === layoutLengthUnits.px) return;
      view[record + slot] = value;
      view[record + slot + 1] = layoutLengthUnits.px;
      changed = true;
    };
    const at = i * LAYOUT_OUT_STRIDE;
    if (anchor.aligned === true) {
      // An aligned anchor takes the source's size first; it places the source once that held.
      const from = anchor.sourceIndex * LAYOUT_OUT_STRIDE;
      const anchorRecord = i * LAYOUT_NODE_STRIDE;
      if (anchor.width !== boxes[from + 2] || anchor.height !== boxes[from + 3]) {
        anchor.width = boxes[from + 2];
        anchor.height = boxes[from + 3];
        view[anchorRecord + LAYOUT_SLOT.width] = anchor.width;
        view[anchorRecord + LAYOUT_SLOT.height] = anchor.height;
        changed = true;
        continue;
      }
    }
    let point = anchor.marker === undefined ? null : inlineMarkerPoint(entries, anchor.marker, anchor);
    const formatting = entries[anchor.parentIndex];
    if (point === null && formatting !== undefined && innerDisplay(formatting.values.display) === 'grid') {
      point = gridStaticPoint(anchor.parentIndex, anchor.sourceIndex, formatting.values, values);
    }
    const x = point === null ? boxes[at] : point.x;
    const y = point === null ? boxes[at + 1] : point.y;
    if (auto('left') && auto('right')) place(LAYOUT_SLOT.insetLeft, x - originX);
    if (auto('top') && auto('bottom')) place(LAYOUT_SLOT.insetTop, y - originY);
  }
  return changed;
}

// The engine sums intrinsic sizes in single precision and can wrap a flex line that fits: a
// content-sized wrapping row whose children add up to its width (within the error) but spill below
// it (or wrap onto a second line) gets that width fixed, a little wider. Whether any container was
// fixed.
// The wrapping flex rows among the entries (not label-centring boxes), kept with their entries: a
// restyle laid out again over kept entries changes box sizes only, and one that keeps the boxes
// paint properties only, so no entry becomes or stops being one.
// A relayout over kept entries that collects subtrees again or splices lists keeps the list with
// them (see noteRelaidWrappingRows and keepWrappingRowsSpliced).
const wrappingFlexRowsOf = new WeakMapCtor();
function wrappingFlexRows(entries) {
  const known = WeakMapGet(wrappingFlexRowsOf, entries);
  if (known !== undefined) return known;
  const rows = [];
  if (collectedEntriesTraits.entries === entries && !collectedEntriesTraits.wrapping) {
    WeakMapSet(wrappingFlexRowsOf, entries, rows);
    return rows;
  }
  for (let i = 0; i < entries.length; i++) if (isWrappingFlexRow(entries[i])) ArrayPush(rows, i);
  WeakMapSet(wrappingFlexRowsOf, entries, rows);
  return rows;
}

function isWrappingFlexRow(entry) {
  if (entry.isTextLeaf || entry.staticAnchor === true || entry.values === undefined) return false;
  const values = entry.values;
  const direction = values['flex-direction'];
  return innerDisplay(values.display) === 'flex' && entry.centersLabel !== true &&
    (direction === undefined || direction === 'row' || direction === 'row-reverse') && values['flex-wrap'] === 'wrap';
}

// The subtrees `ranges` ([index, end, ...] each) of `entries` were collected again in place (a
// restyle there may have made a row wrap or stop wrapping): their rows replace the ones they had.
function noteRelaidWrappingRows(entries, ranges) {
  const traits = collectedEntriesTraits;
  const known = WeakMapGet(wrappingFlexRowsOf, entries);
  const rows = [];
  const inside = (i) => {
    for (let r = 0; r < ranges.length; r++) if (i >= ranges[r][0] && i < ranges[r][1]) return true;
    return false;
  };
  for (let k = 0; known !== undefined && k < known.length; k++) if (!inside(known[k])) ArrayPush(rows, known[k]);
  let wraps = false;
  for (let r = 0; r < ranges.length; r++) {
    for (let i = ranges[r][0]; i < ranges[r][1]; i++) {
      if (!isWrappingFlexRow(entries[i])) continue;
      wraps = true;
      ArrayPush(rows, i);
    }
  }
  // Without a list yet, the next look walks the entries (told they may hold rows).
  if (wraps && traits.entries === entries) traits.wrapping = true;
  if (known === undefined) return;
  WeakMapSet(wrappingFlexRowsOf, entries, ArraySort(rows, (a, b) => a - b));
}

// The rows of `next`, the entries a splice made of `entries` (`oldToNew`: each kept entry's new
// number, -1 for none; `fresh`: the new entries' numbers): the kept rows renumbered and the new
// entries' own.
function keepWrappingRowsSpliced(entries, next, oldToNew, fresh) {
  const before = wrappingFlexRows(entries);
  const rows = [];
  for (let k = 0; k < before.length; k++) if (oldToNew[before[k]] >= 0) ArrayPush(rows, oldToNew[before[k]]);
  for (let k = 0; k < fresh.length; k++) if (isWrappingFlexRow(next[fresh[k]])) ArrayPush(rows, fresh[k]);
  ArraySort(rows, (a, b) => a - b);
  collectedEntriesTraits.wrapping = rows.length > 0;
  WeakMapSet(wrappingFlexRowsOf, next, rows);
}

function repairIntrinsicFlexWrapping(entries) {
  const view = layoutNodesView;
  const boxes = layoutBoxesView;
  const contentSized = (value) => value === undefined || value === 'auto' || value === '' || value === 'min-content' ||
    value === 'max-content' || value === 'fit-content';
  let changed = false;
  const rows = wrappingFlexRows(entries);
  for (let r = 0; r < rows.length; r++) {
    const i = rows[r];
    const entry = entries[i];
    const values = entry.values;
    if (!contentSized(values.width) || !contentSized(values.height) ||
        (values['max-height'] !== undefined && values['max-height'] !== 'none') || layoutHeightDefinite(entries, i)) continue;
    const children = [];
    for (let j = i + 1; j < entries.length; j++) {
      if (entries[j].parentIndex === i && entries[j].outOfFlow !== true && entries[j].staticAnchor !== true) ArrayPush(children, j);
    }
    if (children.length < 2) continue;
    const at = i * LAYOUT_OUT_STRIDE;
    const width = boxes[at + 2];
    const inner = width - boxes[at + 7] - boxes[at + 9] - boxes[at + 11] - boxes[at + 13];
    const tolerance = MathMax(1, width) * 2 ** -21;
    const fontSize = finiteLength(values['font-size'], 0, 16, 16);
    const gap = values['column-gap'] === undefined || values['column-gap'] === 'normal' ? 0
      : finiteLength(values['column-gap'], inner, 0, fontSize);
    let sum = gap * (children.length - 1);
    const contentBottom = boxes[at + 1] + boxes[at + 3] - boxes[at + 8] - boxes[at + 12];
    let spills = false;
    for (let k = 0; k < children.length; k++) {
      const child = entries[children[k]];
      const on = children[k] * LAYOUT_OUT_STRIDE;
      sum += boxes[on + 2];
      if (child.values !== undefined) {
        const childFont = finiteLength(child.values['font-size'], 0, fontSize, fontSize);
        sum += finiteLength(child.values['margin-left'], inner, 0, childFont) + finiteLength(child.values['margin-right'], inner, 0, childFont);
      }
      // Below the content box, or on a line of its own below the first child's.
      if (boxes[on + 1] + boxes[on + 3] > contentBottom + tolerance) spills = true;
      const first = children[0] * LAYOUT_OUT_STRIDE;
      if (k > 0 && boxes[on + 1] >= boxes[first + 1] + boxes[first + 3] - tolerance && boxes[on + 3] > 0) spills = true;
    }
    if (!spills || MathAbs(sum - inner) > tolerance) continue;
    fullLayoutRecord(i);
    const record = i * LAYOUT_NODE_STRIDE + LAYOUT_SLOT.width;
    view[record] = (values['box-sizing'] === 'border-box' ? width : inner) + tolerance;
    view[record + 1] = layoutLengthUnits.px;
    changed = true;
  }
  return changed;
}

// Places every inline containing-block proxy over its inline's lines: from the start of the first
// line's rectangle to the end of the last one's (the other way round for rtl), top of the first to
// bottom of the last, from its host's padding box. Whether a proxy moved or resized.
function placeInlineProxies(entries) {
  const view = layoutNodesView;
  let changed = false;
  const hosts = new MapCtor();
  for (let i = 0; i < entries.length; i++) {
    const proxy = entries[i];
    if (proxy.inlineProxy !== true) continue;
    const hostIndex = proxy.parentIndex;
    const host = entries[hostIndex];
    if (!MapHas(hosts, hostIndex)) {
      // The host's lines as its boxes will hold them (the boxes are applied again afterwards).
      const box = layoutBoxFromRecord(hostIndex, host);
      const edges = [];
      const leaves = host.textLeafIndices === undefined ? [] : host.textLeafIndices;
      const hostRuns = [];
      for (let k = 0; k < leaves.length; k++) {
        const runs = measureTextRuns(leaves[k], layoutState.layoutTextLeaves[leaves[k]], edges);
        for (let r = 0; r < runs.length; r++) ArrayPush(hostRuns, runs[r]);
      }
      if (hostRuns.length > 0) box.textRuns = hostRuns;
      if (host.inlineElements !== undefined) applyInlineBoxes(box, host.inlineElements, edges);
      MapSet(hosts, hostIndex, box);
    }
    const hostBox = MapGet(hosts, hostIndex);
    const inlineBox = layoutBoxOf(proxy.inlineElement);
    const fragments = inlineBox === undefined ? [] : inlineBox.inlineFragments;
    let left = 0;
    let top = 0;
    let width = 0;
    let height = 0;
    if (fragments.length > 0) {
      const first = fragments[0];
      const last = fragments[fragments.length - 1];
      const rtl = proxy.values.direction === 'rtl';
      left = rtl ? last.x : first.x;
      const right = rtl ? first.x + first.width : last.x + last.width;
      width = MathMax(0, right - left);
      top = first.y;
      height = MathMax(0, last.y + last.height - first.y);
      left -= hostBox.x + hostBox.borderLeftWidth;
      top -= hostBox.y + hostBox.borderTopWidth;
    }
    fullLayoutRecord(i);
    const at = i * LAYOUT_NODE_STRIDE;
    const slots = [[LAYOUT_SLOT.insetLeft, left], [LAYOUT_SLOT.insetTop, top], [LAYOUT_SLOT.width, width],
                   [LAYOUT_SLOT.height, height]];
    for (let k = 0; k < slots.length; k++) {
      const slot = at + slots[k][0];
      if (view[slot] === layoutMathFround(slots[k][1]) && view[slot + 1] === layoutLengthUnits.px) continue;
      view[slot] = slots[k][1];
      view[slot + 1] = layoutLengthUnits.px;
      changed = true;
    }
  }
  return changed;
}

// Whether a positioned box was block-level before positioning made it a block. The style row holds
// only the blockified display, so an HTML element's default display stands for what was specified.
const STATIC_INLINE_HTML = new SetCtor(['a', 'abbr', 'b', 'bdi', 'bdo', 'br', 'button', 'canvas', 'cite', 'code', 'data',
  'dfn', 'em', 'embed', 'i', 'iframe', 'img', 'input', 'kbd', 'label', 'mark', 'meter', 'object', 'output', 'picture',
  'progress', 'q', 's', 'samp', 'select', 'small', 'span', 'strong', 'sub', 'sup', 'textarea', 'time', 'u', 'var',
  'video', 'audio', 'wbr']);
function staticPositionBlockLevel(source) {
  const state = source.element === undefined || source.element === null ? undefined : stateOf(source.element);
  if (state === undefined || state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE) return false;
  return !SetHas(STATIC_INLINE_HTML, state.localName);
}

// Where a static-position marker of a paragraph stands: its fragment's x and the top of its line
// (the bottom of the lines above it), in document coordinates; null when it was not placed. A box
// that was block-level before it was positioned stands as a block would: after content on its
// line, at the start of the next line.
function inlineMarkerPoint(entries, marker, anchor) {
  const leaf = layoutState.layoutTextLeaves[marker.leaf];
  if (leaf === undefined || leaf === null) return null;
  const at = marker.leaf * LAYOUT_OUT_STRIDE;
  const shaped = shapeParagraph(leaf, layoutBoxesView[at + 2], 0);
  let fragment = null;
  for (let i = 0; i < shaped.fragments.length; i++) {
    const f = shaped.fragments[i];
    if (f.kind === 1 && f.id === marker.id) fragment = f;
  }
  if (fragment === null) return null;
  const tops = paragraphLineTops(leaf, shaped);
  let top = MapGet(tops, fragment.line);
  if (top === undefined) {
    top = 0;
    for (let i = 0; i < shaped.fragments.length; i++) {
      const f = shaped.fragments[i];
      if (f.line < fragment.line && f.kind === 0) top = MathMax(top, f.y + f.height);
    }
  }
  const source = anchor === undefined ? undefined : entries[anchor.sourceIndex];
  if (source !== undefined && staticPositionBlockLevel(source)) {
    let after = false;
    for (let i = 0; i < shaped.fragments.length; i++) {
      const f = shaped.fragments[i];
      if (f === fragment || f.line !== fragment.line || f.x + f.width > fragment.x + 0.01) continue;
      if ((f.kind === 0 && f.end > f.start && StringTrim(StringSlice(leaf.text, f.start, f.end)) !== '') ||
          (f.kind === 1 && leaf.atoms !== undefined && leaf.atoms[f.id] !== undefined && leaf.atoms[f.id].marker !== true &&
           leaf.atoms[f.id].edge === undefined)) {
        after = true;
      }
    }
    if (after) {
      const next = MapGet(tops, fragment.line + 1);
      const below = next !== undefined ? next : layoutBoxesView[at + 3];
      return { x: layoutBoxesView[at], y: layoutBoxesView[at + 1] + below };
    }
  }
  return { x: layoutBoxesView[at] + fragment.x, y: layoutBoxesView[at + 1] + top };
}

// What the memo must tell apart beyond the tables: each calc pending and its basis kind.
function layoutPendingSignature(entries, withoutColumns = false) {
  const signature = [];
  for (let i = 0; i < layoutState.layoutCalcPendings.length; i++) {
    const pending = layoutState.layoutCalcPendings[i];
    const host = layoutHostIndex(entries, pending.index);
    const definite = pending.axis !== 'height' ? -1 : host < 0 ? 2 : layoutHeightDefinite(entries, host) ? 1 : 0;
    ArrayPush(signature, pending.index, pending.slot, pending.raw, pending.fontSize, pending.axis, pending.unsetUnit,
              definite);
  }
  for (let i = 0; i < layoutState.layoutTrackCalcPendings.length; i++) {
    const pending = layoutState.layoutTrackCalcPendings[i];
    ArrayPush(signature, pending.at, pending.raw, pending.fontSize, pending.axis, pending.container,
              pending.axis === 'height' && layoutHeightDefinite(entries, pending.container) ? 1 : 0);
  }
  if (!withoutColumns) multiColumnSignature(entries, signature);
  return signature;
}

// A solved box's size along one axis less its borders, and its padding too when `lessPadding`.
function laidOutInnerSize(index, height, lessPadding) {
  const boxes = layoutBoxesView;
  const at = index * LAYOUT_OUT_STRIDE;
  let size = height ? boxes[at + 3] - boxes[at + 10] - boxes[at + 12] : boxes[at + 2] - boxes[at + 11] - boxes[at + 13];
  if (lessPadding) size -= height ? boxes[at + 6] + boxes[at + 8] : boxes[at + 7] + boxes[at + 9];
  return size;
}

// Resolves the calc percentages against the solved containing blocks; whether a slot changed.
function resolveCalcPercentages(entries) {
  const view = layoutNodesView;
  let changed = false;
  for (let i = 0; i < layoutState.layoutCalcPendings.length; i++) {
    const pending = layoutState.layoutCalcPendings[i];
    const entry = entries[pending.index];
    const host = layoutHostIndex(entries, pending.index);
    const height = pending.axis === 'height';
    let basis;
    if (host < 0) {
      basis = height ? viewportState.height : viewportState.width;
    } else if (height && entry.outOfFlow !== true && !layoutHeightDefinite(entries, host)) {
      basis = NaN;
    } else {
      // An in-flow box's percentages resolve against the content box, an out-of-flow box's against
      // the padding box.
      basis = MathMax(0, laidOutInnerSize(host, height, entry.outOfFlow !== true));
    }
    fullLayoutRecord(pending.index);
    const slot = pending.index * LAYOUT_NODE_STRIDE + pending.slot;
    let value = 0;
    let unit = pending.unsetUnit;
    if (NumberIsFinite(basis)) {
      value = cssLength(pending.raw, basis, pending.fontSize);
      if (!NumberIsFinite(value)) continue;
      unit = layoutLengthUnits.px;
    }
    if (view[slot] !== layoutMathFround(value) || view[slot + 1] !== unit) {
      view[slot] = value;
      view[slot + 1] = unit;
      changed = true;
    }
  }
  return changed;
}

// Run after each layout, before the flush returns (scroll offsets re-clamp to the new areas).
const layoutFlushListeners = [];

// Mutations whose layout effect, if any, arrives through the style pass's rows: the flush may then
// keep the boxes when the rows changed only paint properties. Every other tree change is explicit
// layout dirt. `styleOnlyTreeRevisions` counts the tree revisions such mutations made.
let styleOnlyTreeRevisions = 0;
let layoutExplicitRevision = -1;
function styleOnlyLayoutCause(cause) {
  return cause === 'inline-style' || cause === 'svg-transform' || cause === 'interactive-state' ||
    cause === 'custom-element-defined' || cause === 'attribute:style' || cause === 'attribute:class' ||
    cause === 'attribute:id' || cause === 'attribute:hidden' || stringStartsWith(cause, 'attribute:data-') ||
    stringStartsWith(cause, 'attribute:aria-');
}
// The attribute seam's report of one tree revision made by an attribute change. One of an element
// outside the document reaches layout only through the insertion that brings it in, which notes
// its parent.
function noteLayoutAttributeChange(name, connected = true) {
  if (!connected || name === 'svg-transform' || styleOnlyLayoutCause(attributeChangeCause(name))) styleOnlyTreeRevisions++;
}
// One tree revision made outside the document (a deep copy's children placed).
function noteLayoutDetachedRevision() {
  styleOnlyTreeRevisions++;
}
// 'attribute:' and the name, made once for each of the first names seen: a page sets the same few
// on each of its elements, and a joined string is flattened again by every compare.
const attributeChangeCauses = new MapCtor();
function attributeChangeCause(name) {
  let cause = MapGet(attributeChangeCauses, name);
  if (cause !== undefined) return cause;
  cause = 'attribute:' + name;
  if (diagnostics.attributeChangeCauseCount < 256) {
    diagnostics.attributeChangeCauseCount++;
    MapSet(attributeChangeCauses, name, cause);
  }
  return cause;
}

// The properties whose change leaves every box where it was.
const PAINT_ONLY_PROPERTIES = new SetCtor([
  'animation-name', 'animation-duration', 'animation-delay', 'animation-fill-mode', 'animation-timing-function',
  'animation-iteration-count', 'animation-direction', 'animation-play-state', 'transition-property',
  'transition-duration', 'transition-delay', 'transition-timing-function', 'background-color', 'border-bottom-color',
  'border-color', 'border-left-color', 'border-right-color', 'border-top-color', 'box-shadow', 'caret-color',
  'accent-color', 'color', 'cursor', 'filter', '-webkit-text-fill-color', 'opacity', 'object-position', 'outline-color',
  'outline-offset', 'outline-style', 'outline-width', 'text-decoration-color', 'text-decoration-line', 'text-shadow',
  '-webkit-text-stroke-color', 'visibility', 'z-index', 'column-rule-color']);

// What a style row's change asks of layout: 'layout', 'transform', 'paint', 'opacity' or '' (no
// change), the strongest first. `changes` is styleValueChanges(previous, next) when known.
function rowChangeClass(previous, next, changes) {
  const before = (values, name) => values[name] === undefined || values[name] === 'none' ? 'none' : 'some';
  if (before(previous, 'transform') !== before(next, 'transform') || before(previous, 'filter') !== before(next, 'filter') ||
      hasIndividualTransform(previous) !== hasIndividualTransform(next)) {
    return 'layout';
  }
  // The changed names alone need a look: a name whose value stayed is passed over below.
  const previousNames = changes !== undefined ? changes.names : styleObjectKeys(previous);
  if (changes !== undefined ? !changes.sameCount : previousNames.length !== styleObjectKeys(next).length) return 'layout';
  let result = '';
  for (let i = 0; i < previousNames.length; i++) {
    const name = previousNames[i];
    if (previous[name] === next[name]) continue;
    if (!(name in next) || stringStartsWith(name, '--')) return 'layout';
    if (name === 'transform' || name === 'transform-origin' || name === 'translate' || name === 'rotate' || name === 'scale') {
      result = 'transform';
    }
    else if (!SetHas(PAINT_ONLY_PROPERTIES, name)) return 'layout';
    else if (name !== 'opacity' && result !== 'transform') result = 'paint';
    else if (result === '') result = 'opacity';
  }
  return result;
}

// Keeps the previous boxes when every style row that changed since them changed paint properties
// only: their entries take the new values. Returns the style patch paint takes, or null to refuse.
function tryAnimationOnlyStylePatch(rows) {
  if (layoutAlwaysResolves() || layoutEntries === null) return null;
  if (rows === null) return null;
  // SVG geometry changes alone give no rows: their roots' rasters are repainted.
  if ((rows === undefined || rows.length === 0) && paintState.pendingSvgRasterRoots.length === 0) return null;
  if (rows === undefined) rows = [];
  const heightPatches = [];
  const heightRows = [];
  // Each row's changed names, found once for its class here and its paint patch (and once for the
  // rows that share both records).
  const changedNames = [];
  const changesMemo = new MapCtor();
  const changeClasses = new MapCtor();
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (row.previous === undefined || row.previous === null || row.next === undefined || row.next === null) return null;
    changedNames[i] = undefined;
    // What changes under an SVG root is drawn by the root's raster, whatever the property.
    const root = nearestSvgRoot(row.element);
    if (root !== null && root !== row.element) continue;
    const changes = rowStyleValueChanges(row, changesMemo);
    changedNames[i] = changes.names;
    // The class follows from the two records alone: rows sharing their changes share it.
    let changeClass = MapGet(changeClasses, changes);
    if (changeClass === undefined) {
      changeClass = rowChangeClass(row.previous.values, row.next.values, changes);
      MapSet(changeClasses, changes, changeClass);
    }
    if (changeClass === 'layout') {
      const patch = scopedHeightPatch(row);
      if (patch === null) return null;
      ArrayPush(heightPatches, patch);
      ArrayPush(heightRows, row);
    }
  }
  const repaint = stylePatchOfRows(rows, heightRows, changedNames);
  if (repaint === null) return null;
  for (let i = 0; i < rows.length; i++) {
    const node = rows[i].element.node;
    const index = node === undefined ? undefined : layoutEntryIndexOfState(rows[i].element);
    if (index !== undefined) layoutEntries[index].values = rows[i].next.values;
    const box = node === undefined ? undefined : layoutBoxOf(node);
    if (box !== undefined) styleWeakMapDelete(layoutUsedEdges, box);
  }
  for (let i = 0; i < heightPatches.length; i++) heightPatches[i]();
  animationPatchResizedBoxes = heightPatches.length > 0;
  return repaint;
}
// Whether the last animation patch resized boxes in place (paint-only rows leave every box as the
// engine's table has it).
let animationPatchResizedBoxes = false;

const layoutMathFround = MathObject.fround;

// A height animation of an empty, plain item of a fixed-height row flex container moves nothing
// but the item: the change from one px height to another is applied to its box alone. Returns
// the patch to apply, or null when any condition fails.
function scopedHeightPatch(row) {
  const previous = row.previous.values;
  const next = row.next.values;
  // The row changed layout (its class says so) and not by its height: the rest below would be the
  // whole record again, which changes layout.
  if (previous.height === next.height) return null;
  const px = (value) => typeof value === 'string' && RegExpTest(/^-?[\d.]+(e[-+]?\d+)?px$/i, value) ? NumberParseFloat(value) : NaN;
  const oldHeight = px(previous.height);
  const newHeight = px(next.height);
  if (!NumberIsFinite(oldHeight) || !(newHeight > 0)) return null;
  // Nothing else may have changed in a way layout sees.
  const rest = { __proto__: null };
  const names = styleObjectKeys(next);
  for (let i = 0; i < names.length; i++) rest[names[i]] = next[names[i]];
  rest.height = previous.height;
  if (rowChangeClass(previous, rest) === 'layout') return null;
  const state = row.element;
  const node = state.node;
  const index = node === undefined ? undefined : layoutEntryIndexOfState(state);
  if (index === undefined || state.children === null || state.children.length > 0) return null;
  const entry = layoutEntries[index];
  const box = layoutBoxOf(node);
  if (box === undefined || box.textRuns.length > 0 || SetHas(LAYOUT_LEAF_NAMES, entry.localName)) return null;
  const zero = (value) => value === undefined || value === '0px' || value === '0';
  const sides = ['top', 'right', 'bottom', 'left'];
  for (let i = 0; i < 4; i++) {
    if (!zero(next['margin-' + sides[i]]) || !zero(next['padding-' + sides[i]]) || !zero(next['border-' + sides[i] + '-width'])) return null;
  }
  if ((next.position !== undefined && next.position !== 'static') || entry.outOfFlow === true || hasComputedTransform(next) ||
      (next['aspect-ratio'] !== undefined && next['aspect-ratio'] !== 'auto') || !NumberIsFinite(px(next.width)) ||
      (next['max-height'] !== undefined && next['max-height'] !== 'none') ||
      !(next['min-height'] === undefined || next['min-height'] === 'auto' || zero(next['min-height'])) ||
      (next['overflow-x'] !== undefined && next['overflow-x'] !== 'visible') ||
      (next['overflow-y'] !== undefined && next['overflow-y'] !== 'visible') ||
      (next['writing-mode'] !== undefined && next['writing-mode'] !== 'horizontal-tb') ||
      MathAbs(box.height - oldHeight) > 0.001) return null;
  const parentIndex = entry.parentIndex;
  const parentEntry = parentIndex >= 0 ? layoutEntries[parentIndex] : undefined;
  if (parentEntry === undefined || parentEntry.element === undefined) return null;
  const parentValues = parentEntry.values;
  const parentBox = layoutBoxOf(parentEntry.element);
  const direction = parentValues['flex-direction'];
  if (parentBox === undefined || innerDisplay(parentValues.display) !== 'flex' || parentEntry.centersLabel === true ||
      (direction !== undefined && direction !== 'row' && direction !== 'row-reverse') ||
      (parentValues['flex-wrap'] !== undefined && parentValues['flex-wrap'] !== 'nowrap') ||
      MathAbs(px(parentValues.height) - parentBox.height) > 0.001 ||
      !(parentValues['min-height'] === undefined || parentValues['min-height'] === 'auto' || zero(parentValues['min-height'])) ||
      (parentValues['max-height'] !== undefined && parentValues['max-height'] !== 'none') ||
      (parentValues['aspect-ratio'] !== undefined && parentValues['aspect-ratio'] !== 'auto') ||
      !zero(parentValues['padding-top']) || !zero(parentValues['padding-bottom']) ||
      !zero(parentValues['border-top-width']) || !zero(parentValues['border-bottom-width']) ||
      parentBox.contentHeight < MathMax(oldHeight, newHeight)) return null;
  const grand = parentEntry.parentIndex >= 0 ? layoutEntries[parentEntry.parentIndex] : undefined;
  if (grand !== undefined && innerDisplay(grand.values.display) === 'flex' &&
      (grand.values['flex-direction'] === 'column' || grand.values['flex-direction'] === 'column-reverse')) return null;
  const align = next['align-self'] !== undefined && next['align-self'] !== 'auto' ? next['align-self'] : parentValues['align-items'];
  const factor = align === 'start' || align === 'flex-start' ? 0 : align === 'end' || align === 'flex-end' ? 1
    : align === 'center' ? 0.5 : NaN;
  if (!NumberIsFinite(factor)) return null;
  if (MathAbs(box.y - (parentBox.contentY + (parentBox.contentHeight - oldHeight) * factor)) > 0.001 ||
      box.x < parentBox.contentX - 0.001 || box.x + box.width > parentBox.contentX + parentBox.contentWidth + 0.001) return null;
  // No ancestor sits in a line or on a baseline.
  for (let at = parentIndex; at >= 0; at = layoutEntries[at].parentIndex) {
    const ancestor = layoutEntries[at];
    if (ancestor.inlineAtom === true || stringStartsWith('' + ancestor.values.display, 'inline') ||
        ancestor.values['align-self'] === 'baseline' || ancestor.values['align-items'] === 'baseline') return null;
  }
  return () => {
    box.height = box.contentHeight = box.clientHeight = box.scrollHeight = newHeight;
    box.y = box.contentY = layoutMathFround(parentBox.contentY + layoutMathFround((parentBox.contentHeight - newHeight) * factor));
    layoutState.layoutMemo = null;
    diagnostics.scopedLayoutNodeCount++;
  };
}

// Whether a change at `state` can make or change no box: it lies in the document's tree, outside
// SVG, below or at an element without an entry that is of display none (the head, a <style>). With
// `row`, the element's own display must have been none before too, unless it is new.
function changeMakesNoBox(state, row = null) {
  let top = state;
  while (top.parent !== null && top.parent !== undefined) top = top.parent;
  if (top !== mainDocument || nearestSvgRoot(state) !== null) return false;
  for (let s = state; s !== null && s !== undefined; s = s.parent) {
    if (s.type !== ELEMENT_NODE) continue;
    const index = layoutEntryIndexOfState(s);
    if (index !== undefined && layoutEntries !== null && index < layoutEntries.length &&
        layoutEntries[index].element === s.node) return false;
    const values = computedValuesOf(s);
    if (values === null || values.display !== 'none') continue;
    if (s !== state || row === null || row.previous === undefined || row.previous === null) return true;
    if (row.previous.values !== undefined && row.previous.values !== null && row.previous.values.display === 'none') return true;
  }
  return false;
}

// Whether the pseudo-element rows given or taken since the last layout (`origins`, see
// takePseudoStyleRowOrigins) are all of elements put in under the changed nodes `dirty` (an element
// with no kept entry whose parent is one of them, or inside one) or taken out of the document:
// layout collects those elements anew with their generated boxes, or drops them.
function pseudoRowsOfNewElements(origins, dirty) {
  if (origins.list === null || origins.from !== layoutPseudoRowsSeen || dirty === null) return false;
  const dirtySet = new SetCtor();
  for (let d = 0; d < dirty.length; d++) SetAdd(dirtySet, dirty[d]);
  for (let k = 0; k < origins.list.length; k++) {
    let inserted = false;
    let top = origins.list[k];
    for (let s = top; s !== null && s !== undefined; s = s.parent) {
      top = s;
      if (!inserted && s.parent !== null && s.parent !== undefined && SetHas(dirtySet, s.parent) &&
          layoutEntryIndexOfState(s) === undefined) inserted = true;
    }
    if (top !== mainDocument && isShadowRootState(top)) return false;
    if (top === mainDocument && !inserted) return false;
  }
  return true;
}

// Brings layout up to date and returns layoutRevision; `site` labels the caller.
function flushLayout(site = 'unlabeled') {
  countStyleLabel('flushSites', site);
  // The style pass first: what it changes owes a layout.
  flushStyle();
  const generation = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  const explicitRevision = treeState.treeRevision - styleOnlyTreeRevisions;
  const explicit = generation !== layoutFontsGeneration || explicitRevision !== layoutExplicitRevision ||
    viewportState.revision !== layoutViewportRevision;
  if (!explicit && treeState.treeRevision === layoutTreeRevision && layoutState.layoutStyleRevision === layoutStyleSeen) {
    // Controls edited since the last flush still get their scroll and caret geometry.
    prepareTextControlGeometry();
    return layoutState.layoutRevision;
  }
  const start = PerformanceNow();
  diagnostics.layoutFlushCount++;
  // Taken every flush, so that a patch sees only the rows since the boxes it keeps.
  let rows = takePendingLayoutStyleRows();
  // Only mutations whose effect arrives as rows happened (a class no rule reads, say), and the style
  // pass changed no row: the boxes and what paint made of them stay as they are. Pseudo-elements'
  // rows are not among the changed rows: no reply since the last layout may have given or taken any.
  const otherStyleRevision = layoutState.layoutStyleRevision - layoutStyleRowRevisions;
  const pseudoRows = pseudoStyleRowsAdopted();
  const pseudoOrigins = takePseudoStyleRowOrigins();
  if (!explicit && rows !== undefined && rows !== null && rows.length === 0 && otherStyleRevision === layoutStyleOtherSeen &&
      pseudoRows === layoutPseudoRowsSeen && paintState.pendingSvgRasterRoots.length === 0 && layoutEntries !== null &&
      !layoutAlwaysResolves()) {
    layoutTreeRevision = treeState.treeRevision;
    layoutStyleSeen = layoutState.layoutStyleRevision;
    prepareTextControlGeometry();
    return layoutState.layoutRevision;
  }
  layoutRelayoutChanges = null;
  // Only children and text changed since the last layout, each change noted with its node: the
  // subtrees they reach may be collected again alone.
  const dirt = takeLayoutTreeDirt();
  const treeChange = explicit && dirt.nodes !== null && layoutExplicitRevision >= 0 &&
    explicitRevision - layoutExplicitRevision === dirt.count && generation === layoutFontsGeneration &&
    viewportState.revision === layoutViewportRevision && rows !== null &&
    (rows === undefined ? layoutState.layoutStyleRevision === layoutStyleSeen : true) &&
    otherStyleRevision === layoutStyleOtherSeen;
  const treeOnly = treeChange &&
    (pseudoRows === layoutPseudoRowsSeen || pseudoRowsOfNewElements(pseudoOrigins, dirt.nodes));
  // A kept element's pseudo-element rows moved beside the tree change: the page is laid out.
  if (treeChange && !treeOnly) diagnostics.pseudoRowsRefusedCount++;
  // Children or text changed only where no box is (a <style> put into the head or taken out): the
  // entries stand, and the rows of boxed elements alone say what to lay out again.
  let boxless = treeOnly && dirt.nodes.length > 0 && layoutEntries !== null && !layoutAlwaysResolves();
  for (let d = 0; boxless && d < dirt.nodes.length; d++) if (!changeMakesNoBox(dirt.nodes[d])) boxless = false;
  let rowsOfBoxes = rows;
  if (boxless && rows !== undefined && rows !== null) {
    rowsOfBoxes = [];
    for (let i = 0; i < rows.length; i++) if (!changeMakesNoBox(rows[i].element, rows[i])) ArrayPush(rowsOfBoxes, rows[i]);
  }
  if (boxless && (rowsOfBoxes === undefined || rowsOfBoxes.length === 0) && paintState.pendingSvgRasterRoots.length === 0) {
    layoutTreeRevision = treeState.treeRevision;
    layoutExplicitRevision = explicitRevision;
    layoutStyleSeen = layoutState.layoutStyleRevision;
    layoutStyleOtherSeen = otherStyleRevision;
    layoutPseudoRowsSeen = pseudoRows;
    diagnostics.boxlessTreeChangeCount++;
    prepareTextControlGeometry();
    return layoutState.layoutRevision;
  }
  const relaid = boxless ? false : explicit;
  if (boxless) {
    diagnostics.boxlessTreeChangeCount++;
    rows = rowsOfBoxes;
  }
  let repaint = null;
  let relayoutRepaint = null;
  try {
    layoutTreeRevision = treeState.treeRevision;
    layoutExplicitRevision = explicitRevision;
    layoutViewportRevision = viewportState.revision;
    layoutStyleSeen = layoutState.layoutStyleRevision;
    layoutStyleOtherSeen = otherStyleRevision;
    layoutPseudoRowsSeen = pseudoRows;
    repaint = relaid ? null : tryAnimationOnlyStylePatch(rows);
    if (repaint !== null) {
      // A patch that changed boxes in place: a relayout over the kept entries makes them all again.
      if (animationPatchResizedBoxes) layoutState.appliedLayoutBoxes = null;
      diagnostics.animationPatchCount++;
      diagnostics.memoizedLayoutCount++;
    } else {
      const previousEntries = layoutEntries;
      const previousBoxes = layoutBoxState;
      layoutSpliced = false;
      const treeRelaid = treeOnly && !boxless && relayoutDirtySubtrees(dirt.nodes, rows === undefined ? [] : rows);
      if (!treeRelaid && (relaid || !relayoutKeptEntries(rows))) runTaffyLayout();
      // Restyled elements or changed texts over the same entries: paint repaints the boxes this
      // layout changed.
      // Children taken out leave paint to drop their items, children put in to paint theirs alone.
      const spliceNoted = layoutSpliced && layoutSpliceRemovals !== null && layoutRelayoutChanges !== null;
      relayoutRepaint = (relaid && !treeRelaid) || (layoutSpliced && !spliceNoted) || layoutAlwaysResolves() ? null
        : stylePatchOfRelayout(treeRelaid && layoutSpliced ? layoutSpliceKeptRows : treeRelaid && rows === undefined ? [] : rows,
                               previousEntries, previousBoxes,
                               layoutEntries, layoutRelayoutChanges,
                               treeRelaid, layoutSpliced);
      if (relayoutRepaint !== null && layoutSpliced) relayoutRepaint = withRemovedPaint(relayoutRepaint, layoutSpliceRemovals);
      layoutSpliceRemovals = null;
      layoutSpliceKeptRows = [];
    }
  } catch (error) {
    // The next flush owes a full layout.
    layoutTreeRevision = -1;
    layoutExplicitRevision = -1;
    layoutState.layoutMeasureCache = new WeakMapCtor();
    layoutState.appliedLayoutBoxes = null;
    layoutRelayoutChanges = null;
    throw error;
  }
  layoutState.layoutRevision++;
  // Reused boxes: paint patches what the restyled rows changed.
  if (repaint !== null) notePaintStylePatchOfFlush(repaint, layoutState.layoutRevision - 1);
  else if (relayoutRepaint !== null) notePaintStylePatchOfFlush(relayoutRepaint, layoutState.layoutRevision - 1);
  layoutMilliseconds = PerformanceNow() - start;
  // Input read between frames sees the geometry the next paint shows; a full layout may have
  // resized any control.
  prepareTextControlGeometry(repaint === null);
  // Container queries read the layout: a container whose size changed restyles what lies under it,
  // and the flush lays out once more (one extra pass, as a browser's interleaving gives).
  if (!containerRelayoutRunning && noteContainerBoxesLaidOut()) {
    containerRelayoutRunning = true;
    try {
      flushLayout(site);
    } finally {
      containerRelayoutRunning = false;
    }
    return layoutState.layoutRevision;
  }
  for (let i = 0; i < layoutFlushListeners.length; i++) layoutFlushListeners[i]();
  return layoutState.layoutRevision;
}
let containerRelayoutRunning = false;

// A relayout's paint patch that also drops the items of the children a splice took out (their
// element states and their parents') and paints the children it put in.
function withRemovedPaint(patch, removals) {
  const removed = [];
  const parents = [];
  const added = [];
  for (let i = 0; i < removals.added.length; i++) {
    const state = stateOf(removals.added[i]);
    if (state === undefined) return null;
    ArrayPush(added, state);
  }
  for (let i = 0; i < removals.children.length; i++) {
    const state = stateOf(removals.children[i]);
    if (state === undefined) return null;
    ArrayPush(removed, state);
  }
  for (let i = 0; i < removals.parents.length; i++) {
    const state = stateOf(removals.parents[i]);
    if (state === undefined) return null;
    ArrayPush(parents, state);
  }
  patch.removedSubtrees = removed;
  patch.removedFrom = parents;
  patch.insertedSubtrees = added;
  return patch;
}

// The layout debug snapshot of the main document (the host's layoutDebugSnapshot hook).
function layoutDebugSnapshotJson() {
  flushLayout('debug-snapshot');
  const root = layoutDocumentElement();
  const dom = layoutDocumentAdapter();
  const stateOfView = new WeakMapCtor();
  const view = (node) => {
    const state = stateOf(node);
    const children = newList();
    const text = { value: '' };
    const visit = (child) => {
      const childState = stateOf(child);
      if (childState.type === TEXT_NODE || childState.type === CDATA_SECTION_NODE) text.value += childState.data;
      else if (childState.children !== null) for (let i = 0; i < childState.children.length; i++) visit(childState.children[i]);
    };
    visit(node);
    let id = '';
    for (let i = 0; i < state.attributes.length; i++) if (state.attributes[i].localName === 'id') id = state.attributes[i].value;
    const element = { localName: state.localName, id, textContent: text.value, children };
    WeakMapSet(stateOfView, element, node);
    const pair = WeakMapGet(layoutGeneratedBoxes, state);
    if (pair !== undefined) {
      element.generated = newList();
      for (let n = 0; n < 2; n++) {
        const box = n === 0 ? pair.before : pair.after;
        if (box === null) continue;
        const generated = { localName: 'span', id: '', textContent: box.text.data, children: newList(),
                            pseudo: n === 0 ? 'before' : 'after' };
        WeakMapSet(stateOfView, generated, box.state.node);
        ArrayPush(element.generated, generated);
      }
    }
    for (let i = 0; i < state.children.length; i++) {
      if (stateOf(state.children[i]).type === ELEMENT_NODE) mutationArrayPush(children, view(state.children[i]));
    }
    return element;
  };
  const counters = { layoutFlushCount: diagnostics.layoutFlushCount, layoutCollectCount: diagnostics.layoutCollectCount, animationPatchCount: diagnostics.animationPatchCount, scopedLayoutNodeCount: diagnostics.scopedLayoutNodeCount, relayoutPaintPatchCount: diagnostics.relayoutPaintPatchCount, shiftedSubtreePatchCount: diagnostics.shiftedSubtreePatchCount, recolorPatchCount: diagnostics.recolorPatchCount,
    transformPatchCount: diagnostics.transformPatchCount, opacityPatchCount: diagnostics.opacityPatchCount, retainedPaintPatchCount: diagnostics.retainedPaintPatchCount, paintListBuildCount: paintState.paintListBuildCount, paintConsumerCounts,
    displayItemRecordWrites: diagnostics.displayItemRecordWrites, retainedScalarWrites: diagnostics.retainedScalarWrites, transformRecordWrites: diagnostics.transformRecordWrites, effectRecordWrites: diagnostics.effectRecordWrites, clipRecordWrites: diagnostics.clipRecordWrites,
    nodeOnlyPaintCount: diagnostics.nodeOnlyPaintCount, paintNodeVisitCount: diagnostics.paintNodeVisitCount, styleRowListChanges: diagnostics.styleRowListChanges, styleRowSharedChanges: diagnostics.styleRowSharedChanges, svgStatistics: svgLayerNodes ? svgLayerStatistics() : null,
    paintIndexes: typeof paintIndexesMatchList === 'function' ? paintIndexesMatchList() : 'stale' };
  const document = root === undefined ? { children: newList() } : view(root);
  return layoutDebugSnapshot(document, (element) => dom.valuesOf(WeakMapGet(stateOfView, element)), counters,
                             textInputDebugState(), (element) => layoutBoxOf(WeakMapGet(stateOfView, element)),
                             (element, box) => screenBoundsOf(stateOf(WeakMapGet(stateOfView, element)), box),
                             (element) => {
                               const geometry = screenGeometryOf(stateOf(WeakMapGet(stateOfView, element)));
                               return toScreenVector(geometry.matrix, geometry.scroll.x, geometry.scroll.y);
                             }, viewportScroll);
}

// The used margins and insets of an element's box, which the box table does not carry: lengths
// resolve against the containing block, auto margins and the insets of an absolutely positioned
// box come from where the box was placed.
function layoutContainingRect(entries, entry) {
  const outOfFlow = entry.outOfFlow === true;
  const index = outOfFlow ? entry.layoutParentIndex : entry.parentIndex;
  if (index === undefined || index < 0 || entries[index] === undefined || entries[index].isTextLeaf) {
    return { x: 0, y: 0, width: viewportState.width, height: viewportState.height };
  }
  const box = layoutBoxOf(entries[index].element);
  if (box === undefined) return { x: 0, y: 0, width: viewportState.width, height: viewportState.height };
  if (!outOfFlow) return { x: box.contentX, y: box.contentY, width: box.contentWidth, height: box.contentHeight };
  // Out-of-flow boxes are placed in their containing block's padding box.
  return { x: box.x + box.borderLeftWidth, y: box.y + box.borderTopWidth,
           width: box.width - box.borderLeftWidth - box.borderRightWidth,
           height: box.height - box.borderTopWidth - box.borderBottomWidth };
}

// The share of one main-axis auto margin in the flex line of entry `index`: the line's positive
// free space over its auto margins. Lines are told apart by the cross-axis extents of the items.
function flexAutoMargin(index, parent, cb, fontSize) {
  const direction = parent.values['flex-direction'];
  const row = direction !== 'column' && direction !== 'column-reverse';
  const wraps = parent.values['flex-wrap'] === 'wrap' || parent.values['flex-wrap'] === 'wrap-reverse';
  const parentIndex = layoutEntries[index].parentIndex;
  const start = row ? 0 : 1;
  const size = row ? 2 : 3;
  const crossStart = row ? 1 : 0;
  const crossSize = row ? 3 : 2;
  const at = index * LAYOUT_OUT_STRIDE;
  const b = layoutBoxesView;
  let used = 0;
  let autos = 0;
  for (let i = parentIndex + 1; i < layoutEntries.length; i++) {
    const sibling = layoutEntries[i];
    if (sibling.parentIndex !== parentIndex || sibling.outOfFlow === true) continue;
    const on = i * LAYOUT_OUT_STRIDE;
    if (wraps && (b[on + crossStart] >= b[at + crossStart] + b[at + crossSize] ||
                  b[at + crossStart] >= b[on + crossStart] + b[on + crossSize]) && i !== index) continue;
    used += b[on + size];
    if (sibling.isTextLeaf) continue;
    const sides = row ? ['margin-left', 'margin-right'] : ['margin-top', 'margin-bottom'];
    const siblingFont = finiteLength(sibling.values['font-size'], 0, fontSize, fontSize);
    for (let k = 0; k < 2; k++) {
      const raw = sibling.values[sides[k]];
      if (raw === 'auto') autos++;
      else used += finiteLength(raw, cb.width, 0, siblingFont);
    }
  }
  const free = (row ? cb.width : cb.height) - used;
  return { row, share: autos > 0 && free > 0 ? free / autos : 0 };
}

function layoutResolvedBox(element) {
  const box = layoutBoxOf(element);
  if (box === undefined || layoutEntries === null) return null;
  const cached = WeakMapGet(layoutUsedEdges, box);
  if (cached !== undefined) return cached;
  const index = layoutEntryIndexOfState(stateOf(element));
  const entry = index === undefined ? undefined : layoutEntries[index];
  // A non-atomic inline's box is its fragments' union: its computed paddings and margins stand.
  if (entry === undefined) return null;
  const values = entry.values;
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  const cb = layoutContainingRect(layoutEntries, entry);
  const length = (name, basis) => {
    const raw = values[name];
    if (raw === undefined || raw === 'auto' || raw === '') return NaN;
    return cssLength(raw, basis, fontSize);
  };
  const parent = entry.parentIndex >= 0 ? layoutEntries[entry.parentIndex] : undefined;
  const parentInner = parent === undefined ? 'block' : innerDisplay(parent.values.display);
  let marginLeft = length('margin-left', cb.width);
  let marginRight = length('margin-right', cb.width);
  let marginTop = length('margin-top', cb.width);
  let marginBottom = length('margin-bottom', cb.width);
  // Auto margins took the free space the box left in its containing block; in a flex line the
  // main axis's free space is shared by the line's auto margins.
  const flexMain = entry.outOfFlow !== true && parentInner === 'flex'
    ? flexAutoMargin(index, parent, cb, fontSize) : null;
  if (flexMain !== null && flexMain.row) {
    if (!NumberIsFinite(marginLeft)) marginLeft = flexMain.share;
    if (!NumberIsFinite(marginRight)) marginRight = flexMain.share;
  }
  if (flexMain !== null && !flexMain.row) {
    if (!NumberIsFinite(marginTop)) marginTop = flexMain.share;
    if (!NumberIsFinite(marginBottom)) marginBottom = flexMain.share;
  }
  if (!NumberIsFinite(marginLeft)) marginLeft = box.x - cb.x;
  if (!NumberIsFinite(marginRight)) marginRight = cb.x + cb.width - box.x - box.width;
  const freeVertically = entry.outOfFlow === true || parentInner !== 'block';
  if (!NumberIsFinite(marginTop)) marginTop = freeVertically ? box.y - cb.y : 0;
  if (!NumberIsFinite(marginBottom)) marginBottom = freeVertically ? cb.y + cb.height - box.y - box.height : 0;
  const used = { __proto__: box, marginTop, marginRight, marginBottom, marginLeft };
  const position = values.position;
  if (position === 'absolute' || position === 'fixed') {
    used.insetLeft = box.x - marginLeft - cb.x;
    used.insetTop = box.y - marginTop - cb.y;
    used.insetRight = cb.x + cb.width - box.x - box.width - marginRight;
    used.insetBottom = cb.y + cb.height - box.y - box.height - marginBottom;
  } else if (position === 'relative') {
    // The start side wins an over-constrained pair; an auto side is the other's opposite.
    const pair = (start, end, basis) => {
      const a = length(start, basis);
      const b = length(end, basis);
      if (NumberIsFinite(a)) return [a, -a];
      if (NumberIsFinite(b)) return [-b, b];
      return [0, 0];
    };
    const horizontal = pair('left', 'right', cb.width);
    const vertical = pair('top', 'bottom', cb.height);
    used.insetLeft = horizontal[0];
    used.insetRight = horizontal[1];
    used.insetTop = vertical[0];
    used.insetBottom = vertical[1];
  }
  WeakMapSet(layoutUsedEdges, box, used);
  return used;
}

// The style side's view of layout: a style change owes a layout, a style query flushes both, and
// the box properties of getComputedStyle answer their used values from the boxes.
styleLayoutSeam.markDirty = (explicit, styleOnly) => {
  layoutState.layoutStyleRevision++;
  if (styleOnly === true && explicit !== true) layoutStyleRowRevisions++;
};
styleLayoutSeam.flush = (site) => { flushLayout(site); };
styleLayoutSeam.boxFor = (element) => layoutResolvedBox(element);
styleLayoutSeam.adoptGeneratedContent = (pseudos, replaced) => adoptPseudoElementStyles(pseudos, replaced ?? null);

export { noteLayoutDetachedRevision, layoutMilliseconds, layoutFontsGeneration, layoutEntries, layoutEntriesRenumbering, layoutUsedEdges, generatedBoxOrigin,
  withGeneratedChildren, layoutHeightDefinite, layoutBandsChangedLeaves, laidOutInnerSize, layoutFlushListeners,
  noteLayoutAttributeChange, attributeChangeCause, flushLayout, layoutDebugSnapshotJson };
