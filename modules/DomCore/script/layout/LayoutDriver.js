// One layout pass's native half: the solve around native.computeLayout, the measure callback it
// hands the engine for text leaves and select controls, and the solved table edges.
// The flush, collection, calc() percentages and static positions are the layout pass's
// (LayoutPass.js).
import './NodeEncoding.js'; // evaluated before this module
import { layoutState } from './LayoutState.js';
import { diagnostics } from '../frame/diagnostics.js';
import { ArrayJoin, ArraySort, Float64ArrayCtor, Int32ArrayCtor, MapCtor, MapGet, MapSet, MathMax, MathMin,
  ObjectGetPrototypeOf, ObjectSetPrototypeOf, WeakMapCtor, WeakMapGet, WeakMapSet, newList } from '../frame/intrinsics.js';
import { native } from 'layout-host/frame/bootstrap.js';
import { stateOf } from 'layout-host/tree/node-state.js';
import { ArrayPush, ArraySlice, JSONStringify, uncurryThis } from '../core/Intrinsics.js';
import { reportUnsupportedCss, splitWhitespace } from '../style/CssValues.js';
import { LAYOUT_NODE_STRIDE, LAYOUT_OUT_STRIDE, LAYOUT_TRACK_STRIDE, LayoutTableFill } from './LayoutTables.js';
import { layoutBoxesView, layoutMeasureView, retainLayoutInputs, sameLayoutInputs, sameSignature, storeLayoutMemo } from './LayoutBuffers.js';
import { lineStrut } from './NodeLengths.js';
import { endParagraphsAhead, measuredTextLines, paragraphContentCount, paragraphLinesStartLeft, paragraphOfTextAlone,
  paragraphBoxesFields, paragraphQuickFields, paragraphQuickKey, paragraphStyleSerial, paragraphStyleToken, prepareParagraphsAhead, shapeParagraph,
  shapeParagraphsServedAhead } from 'layout-host/text/TextMeasuring.js';
import { viewportState } from 'layout-host/window/globals.js';

// Per node index: the text leaf, or for a select control { controlWidth, controlHeight }.
layoutState.layoutTextLeaves = [];
layoutState.layoutMeasureCache = new WeakMap();
// The solved table edges, SOLVED_EDGE_STRIDE numbers a record (see solvedTableEdgeList).
let solvedTableEdges = new Float64ArrayCtor(0);
let solvedTableOrigins = [];
const LAYOUT_MEASURE_CACHE_LIMIT = 64;
const LAYOUT_MEASURE_STRIDE = 7;
const MapClear = uncurryThis(Map.prototype.clear);
const MapSize = uncurryThis(Object.getOwnPropertyDescriptor(Map.prototype, 'size').get);
const JSONParse = JSON.parse;

function resetLayoutMeasurement() {
  layoutState.layoutTextLeaves = [];
  layoutState.layoutMeasureCache = new WeakMapCtor();
}

// The host's run measure (the text engine through the host's text provider). Without it (the
// layout tests' bootstrap) every character advances the same fraction of the font size and lines
// break greedily at spaces, and inline content is not gathered into paragraphs.
const layoutMeasureTextNative = native != null && typeof native.measureText === 'function' ? native.measureText : null;
const layoutParagraphsEnabled = layoutMeasureTextNative !== null;
let fixedTextAdvance = 0.5;
// The layout tests' own advance (em a character).
function setFixedTextAdvance(advance) {
  fixedTextAdvance = advance;
}

// The lines of a simple text leaf at `wrapWidth` (Infinity for none): { text, width }.
function leafTextLines(leaf, wrapWidth) {
  if (layoutMeasureTextNative === null) return fixedAdvanceTextLines(leaf.text, leaf.fontStyle, wrapWidth);
  return measuredTextLines(leaf.text, leaf.whiteSpace, leaf.overflowWrap, wrapWidth, leaf.fontStyle);
}

function fixedAdvanceTextLines(source, fontStyle, wrapWidth) {
  const advance = fixedTextAdvance * fontStyle.fontSize;
  const words = splitWhitespace(source);
  const lines = [];
  let current = 0;
  let text = '';
  for (let i = 0; i < words.length; i++) {
    const width = words[i].length * advance;
    // The engine hands widths back in single precision: a line that fitted still fits.
    if (text !== '' && current + advance + width > wrapWidth + 1e-3) {
      ArrayPush(lines, { text, width: current });
      current = width;
      text = words[i];
    } else {
      current = text !== '' ? current + advance + width : width;
      text = text !== '' ? text + ' ' + words[i] : words[i];
    }
  }
  if (text !== '') ArrayPush(lines, { text, width: current });
  return lines;
}

// The engine's measure request for node `nodeIndex`; answers go to the measure slots.
function layoutMeasureCallback(nodeIndex, knownWidth, knownWidthDefined, knownHeight, knownHeightDefined,
                               availableWidth, availableWidthKind) {
  const leaf = layoutState.layoutTextLeaves[nodeIndex];
  if (leaf === undefined || leaf === null) return;
  const slots = layoutMeasureView;
  if (leaf.controlWidth !== undefined || leaf.controlHeight !== undefined) {
    slots[0] = knownWidthDefined ? knownWidth : leaf.controlWidth || 0;
    slots[1] = knownHeightDefined ? knownHeight : leaf.controlHeight || 0;
    return;
  }
  // The leaf's answers, LAYOUT_MEASURE_STRIDE numbers each (the request, then the answer) in one list of
  // numbers: most leaves are measured once, and a map with a string key cost each three times as much.
  let cache = WeakMapGet(layoutState.layoutMeasureCache, leaf);
  const code = availableWidthKind + (knownWidthDefined ? 4 : 0) + (knownHeightDefined ? 8 : 0);
  const widthKey = knownWidthDefined ? knownWidth : 0;
  const heightKey = knownHeightDefined ? knownHeight : 0;
  if (cache !== undefined) {
    for (let i = 0; i < cache.length; i += LAYOUT_MEASURE_STRIDE) {
      if (cache[i] === code && sameMeasureNumber(cache[i + 1], widthKey) && sameMeasureNumber(cache[i + 2], heightKey) &&
          sameMeasureNumber(cache[i + 3], availableWidth)) {
        slots[0] = cache[i + 4];
        slots[1] = cache[i + 5];
        slots[2] = cache[i + 6];
        return;
      }
    }
  }
  const style = leaf.fontStyle;
  let width = 0;
  let height = 0;
  let baseline = NaN;
  if (leaf.paragraph === true) {
    const shaped = knownWidthDefined ? shapeParagraph(leaf, knownWidth, 0)
      : shapeParagraph(leaf, availableWidth, availableWidthKind);
    width = knownWidthDefined ? knownWidth
      : leaf.wrap && availableWidthKind === 0 ? MathMin(shaped.maxContent, MathMax(shaped.minContent, availableWidth))
      : shaped.width;
    height = knownHeightDefined ? knownHeight : shaped.height;
    baseline = shaped.firstBaseline;
  } else {
    const wrap = knownWidthDefined ? knownWidth
      : availableWidthKind === 0 ? availableWidth
      : availableWidthKind === 1 ? 0
      : Infinity;
    const lines = leafTextLines(leaf, wrap);
    for (let i = 0; i < lines.length; i++) width = MathMax(width, lines[i].width);
    if (!knownWidthDefined && availableWidthKind === 0 && lines.length > leafTextLines(leaf, Infinity).length) {
      width = MathMax(width, availableWidth);
    }
    height = knownHeightDefined ? knownHeight : lines.length * style.lineHeight;
    const strut = lineStrut(style, null, false);
    baseline = lines.length > 0 ? strut.above : NaN;
  }
  slots[0] = width;
  slots[1] = height;
  slots[2] = baseline;
  if (cache === undefined || cache.length >= LAYOUT_MEASURE_CACHE_LIMIT * LAYOUT_MEASURE_STRIDE) {
    WeakMapSet(layoutState.layoutMeasureCache, leaf, [code, widthKey, heightKey, availableWidth, width, height, baseline]);
    return;
  }
  ArrayPush(cache, code, widthKey, heightKey, availableWidth, width, height, baseline);
}

// Requests that printed alike are alike: zero and negative zero, and NaN with NaN.
function sameMeasureNumber(a, b) {
  return a === b || (a !== a && b !== b);
}

// The measure function handed to native.computeLayout: the defined flags arrive as numbers.
function layoutMeasureTrampoline(nodeIndex, knownWidth, knownWidthDefined, knownHeight, knownHeightDefined,
                                 availableWidth, availableWidthKind) {
  layoutMeasureCallback(nodeIndex, knownWidth, knownWidthDefined !== 0, knownHeight, knownHeightDefined !== 0,
                        availableWidth, availableWidthKind);
  const leaf = layoutState.layoutTextLeaves[nodeIndex];
  const asked = leaf === undefined || leaf === null ? undefined : leaf.askedByEngine;
  if (asked === undefined && availableWidthKind !== 0 && knownWidthDefined === 0) {
    noteUnbrokenAnswer(leaf, availableWidthKind === 2 ? availableWidth : 0);
  }
  if (asked === undefined || asked === null) return;
  if (asked.length >= LAYOUT_MEASURE_CACHE_LIMIT * LAYOUT_MEASURE_STRIDE) {
    leaf.askedByEngine = null;
    return;
  }
  const slots = layoutMeasureView;
  ArrayPush(asked, availableWidthKind + (knownWidthDefined !== 0 ? 4 : 0) + (knownHeightDefined !== 0 ? 8 : 0), knownWidth,
            knownHeight, availableWidth, slots[0], slots[1], slots[2]);
}

// A paragraph of text alone, just asked at min- or max-content, leaves its max-content answer in
// the measure slots after the engine's: the host gives it for max-content and for the widths at
// which its lines stand unbroken (a table asks each cell four times, min-content first), as the
// text engine would not break them again there. Its lines start at the left, so their first
// baseline is that width's too.
function noteUnbrokenAnswer(leaf, availableWidth) {
  if (leaf === undefined || leaf === null || leaf.paragraph !== true || leaf.wrap !== true ||
      leaf.controlWidth !== undefined || leaf.controlHeight !== undefined || layoutMeasureView.length <= 8 ||
      !paragraphOfTextAlone(leaf) || paragraphQuickFields(leaf) === null || !paragraphLinesStartLeft(leaf)) {
    return;
  }
  const shaped = shapeParagraph(leaf, availableWidth, 2);
  if (shaped.fallback === true || paragraphContentCount(leaf) === 0) return;
  const slots = layoutMeasureView;
  slots[3] = 1;
  slots[4] = shaped.minContent;
  slots[5] = shaped.maxContent;
  slots[6] = shaped.width;
  slots[7] = shaped.height;
  slots[8] = shaped.firstBaseline;
}

// A paragraph beside floats keeps, as `askedByEngine`, the requests the engine made of it since it
// last named the leaf to be measured again, with their answers: the engine keeps no answer of it
// but these (null once there were too many to keep, undefined for a leaf never so named).
// Whether every paragraph of `list` (node indices), given new stretches beside floats, still gives
// each of those answers: the engine's boxes then stand as they are, and no solve need follow.
function keptAnswersStand(list) {
  if (solvedLeafKeys === null || list.length === 0 || layoutAlwaysResolves()) return false;
  const slots = layoutMeasureView;
  for (let k = 0; k < list.length; k++) {
    const i = list[k];
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf === undefined || leaf === null || leaf.paragraph !== true || typeof solvedLeafKeys[i] !== 'string' ||
        layoutLeafKey(leaf) === null) return false;
    const asked = leaf.askedByEngine;
    if (asked === undefined || asked === null || asked.length === 0) return false;
    let baselineReads = -1;
    for (let a = 0; a < asked.length; a += LAYOUT_MEASURE_STRIDE) {
      const code = asked[a];
      layoutMeasureCallback(i, asked[a + 1], (code & 4) !== 0, asked[a + 2], (code & 8) !== 0, asked[a + 3], code & 3);
      if (!sameMeasureNumber(slots[0], asked[a + 4]) || !sameMeasureNumber(slots[1], asked[a + 5])) return false;
      if (sameMeasureNumber(slots[2], asked[a + 6])) continue;
      if (baselineReads < 0) baselineReads = baselineReadAbove(i);
      if (baselineReads === 1) return false;
    }
  }
  return true;
}

// 1 when a box above leaf i may read its first baseline (a flex or grid container, a table part, an
// inline atom: any but a block container of the flow), else 0: blocks place their children without
// it, so a baseline of its own reaches no box.
function baselineReadAbove(i) {
  const entries = layoutState.layoutSolveEntries;
  if (entries === null || entries[i] === undefined) return 1;
  const parentOf = (entry) => entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex;
  for (let p = parentOf(entries[i]); p >= 0; p = parentOf(entries[p])) {
    const entry = entries[p];
    const display = entry.values.display;
    if ((display !== 'block' && display !== 'list-item' && display !== 'flow-root') || entry.inlineAtom === true ||
        entry.staticAnchor === true || entry.inlineProxy === true) return 1;
  }
  return 0;
}

// The leaves of `list` keep the engine's answers under their new keys: the next solve names none
// of them (the memo's signature may hold the solve's keys themselves, which it keeps).
function keepSolvedLeafKeys(list) {
  const memo = layoutState.layoutMemo;
  if (memo !== null && typeof memo.leafSignature === 'object' && memo.leafSignature.keys === solvedLeafKeys) {
    solvedLeafKeys = ObjectSetPrototypeOf(ArraySlice(solvedLeafKeys), null);
  }
  for (let k = 0; k < list.length; k++) solvedLeafKeys[list[k]] = layoutLeafKey(layoutState.layoutTextLeaves[list[k]]);
}

// The key of each measured leaf at the last solve, by node index, and beside it the leaf's text
// (null for a leaf without a key), which the key leaves out: the engine keeps the boxes of the last
// solve and measures again only the leaves named to it (and what changed in the tables).
let solvedLeafKeys = null;
let solvedLeafTexts = null;
let solvedLeafFonts = -1;
// Set for one solve by a relayout over the kept entries: the entries encoded again, as `list` and
// as `mask` (1 for each). The other leaves are the last solve's, unchanged, and keep their keys.
// The leaves whose keys the last solve took from the one before (keptLeafKeysExcept's `mask` and
// `list`), for the memo's signature of that solve.

function paragraphHasBoxes(leaf) {
  return (leaf.atoms !== undefined && leaf.atoms.length > 0) || (leaf.edges !== undefined && leaf.edges.length > 0);
}

// What a leaf's measure answers depend on besides its text (its own string, compared beside the
// key: a key that held it was a second copy of every leaf's text), or null for one whose answers
// can change within a pass (controls, and paragraphs with a first letter or line, or contents
// parts). A paragraph with atoms or inline edges is keyed with their sizes as they stand at the
// solve: one whose atoms kept their sizes keeps its answers.
function layoutLeafKey(leaf) {
  diagnostics.layoutLeavesKeyedCount++;
  if (leaf.controlWidth !== undefined || leaf.controlHeight !== undefined) return null;
  if (leaf.paragraph !== true) {
    return 't' + fixedTextAdvance + ',' + leaf.whiteSpace + ',' + leaf.overflowWrap + ',' + paragraphStyleToken(leaf.fontStyle);
  }
  const key = !paragraphHasBoxes(leaf) ? paragraphQuickFields(leaf)
    : typeof paragraphBoxesFields === 'function' ? paragraphBoxesFields(leaf) : null;
  if (key === null || (leaf.firstLetter !== undefined && leaf.firstLetter !== null) ||
      (leaf.firstLine !== undefined && leaf.firstLine !== null) || (leaf.parts !== undefined && leaf.parts !== null)) {
    return null;
  }
  return leaf.floatBandsKey === undefined ? key : key + '|floats:' + leaf.floatBandsKey;
}

// The leaves of this solve whose answers may differ from the last solve's (`previous`: each
// record's index at the last solve, or null for the same numbering), as the engine takes them
// (comma-separated indices), or null when it must lay everything out again.
function remeasuredLeaves(entryCount, previous) {
  const generation = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  const except = layoutState.keptLeafKeysExcept;
  layoutState.keptLeafKeysExcept = null;
  const known = solvedLeafKeys !== null && solvedLeafFonts === generation && !layoutAlwaysResolves();
  if (except !== null && previous === null && known && solvedNullKeyLeaves !== null && solvedEntries === layoutState.layoutSolveEntries) {
    layoutState.leafKeysKeptExcept = except;
    return remeasuredKeptLeaves(except);
  }
  // A splice of child lists renumbered the records: the leaves it kept take their keys along, and
  // only those it encoded are keyed anew.
  if (except !== null && previous !== null && known && solvedNullKeyLeaves !== null) {
    layoutState.leafKeysKeptExcept = except;
    return remeasuredMovedLeaves(except, previous, entryCount);
  }
  layoutState.leafKeysKeptExcept = null;
  const keys = newList();
  const texts = newList();
  const nullKeys = [];
  let changed = '';
  // No leaf stands past the list's end (a page of empty boxes has none): reads there are a slow
  // road in the engine.
  const leafCount = MathMin(entryCount, layoutState.layoutTextLeaves.length);
  for (let i = 0; i < leafCount; i++) {
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf === undefined || leaf === null) continue;
    const key = layoutLeafKey(leaf);
    const text = key === null ? null : leaf.text;
    keys[i] = key;
    texts[i] = text;
    if (key === null) ArrayPush(nullKeys, i);
    // Without the last solve's keys every leaf is measured and no list is sent.
    if (!known) continue;
    const before = previous === null ? i : previous[i];
    if (key === null || before < 0 || solvedLeafKeys[before] !== key || solvedLeafTexts[before] !== text) {
      changed += changed === '' ? '' + i : ',' + i;
      if (known && leaf.floatBandsKey !== undefined) leaf.askedByEngine = [];
    }
  }
  solvedLeafKeys = keys;
  solvedLeafTexts = texts;
  solvedNullKeyLeaves = nullKeys;
  solvedLeafFonts = generation;
  solvedLeafKeysAt = diagnostics.layoutSolveCount;
  return known ? changed : null;
}

// The solve whose leaves remeasuredLeaves keyed every one of anew: right after it the solve's keys
// are every leaf's (nothing the keys read changes in a solve), so its signature takes them as
// they are instead of keying each leaf again.
let solvedLeafKeysAt = -1;
const noLeavesKeyedAgain = { mask: null, list: [] };

// The leaves with no key at the last solve (measured again every solve), ascending.
let solvedNullKeyLeaves = null;

// remeasuredLeaves over the last solve's leaves, of which only `except.list` were encoded again:
// those are keyed anew (in place), the others keep their keys; the leaves without a key and the
// encoded ones whose key changed are named.
function remeasuredKeptLeaves(except) {
  // The memo's signature may hold the solve's keys themselves (see keptLeafSignature): those it
  // keeps as they were, and this solve keys a copy.
  const memo = layoutState.layoutMemo;
  if (memo !== null && typeof memo.leafSignature === 'object' && memo.leafSignature.keys === solvedLeafKeys) {
    solvedLeafKeys = ObjectSetPrototypeOf(ArraySlice(solvedLeafKeys), null);
  }
  if (memo !== null && typeof memo.leafSignature === 'object' && memo.leafSignature.texts === solvedLeafTexts) {
    solvedLeafTexts = ObjectSetPrototypeOf(ArraySlice(solvedLeafTexts), null);
  }
  const keys = solvedLeafKeys;
  const texts = solvedLeafTexts;
  const named = [];
  const nullKeys = [];
  for (let k = 0; k < solvedNullKeyLeaves.length; k++) {
    const i = solvedNullKeyLeaves[k];
    if (except.mask[i] === 1) continue;
    ArrayPush(named, i);
    ArrayPush(nullKeys, i);
  }
  const list = except.list;
  for (let k = 0; k < list.length; k++) {
    const i = list[k];
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf === undefined || leaf === null) continue;
    const key = layoutLeafKey(leaf);
    const text = key === null ? null : leaf.text;
    if (key === null) ArrayPush(nullKeys, i);
    if (key === null || keys[i] !== key || texts[i] !== text) {
      ArrayPush(named, i);
      if (leaf.floatBandsKey !== undefined) leaf.askedByEngine = [];
    }
    keys[i] = key;
    texts[i] = text;
  }
  solvedNullKeyLeaves = ArraySort(nullKeys, (a, b) => a - b);
  return ArrayJoin(ArraySort(named, (a, b) => a - b), ',');
}

// remeasuredKeptLeaves over records a splice renumbered (`previous`: each one's number at the last
// solve, -1 for a new one): a kept leaf's key and text are the ones of its number before.
function remeasuredMovedLeaves(except, previous, entryCount) {
  const keysBefore = solvedLeafKeys;
  const textsBefore = solvedLeafTexts;
  const keys = newList();
  const texts = newList();
  const named = [];
  const nullKeys = [];
  const leafCount = MathMin(entryCount, layoutState.layoutTextLeaves.length);
  for (let i = 0; i < leafCount; i++) {
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf === undefined || leaf === null) continue;
    const before = previous[i];
    let key = before >= 0 && except.mask[i] !== 1 ? keysBefore[before] : undefined;
    if (key !== undefined) {
      keys[i] = key;
      texts[i] = textsBefore[before];
      if (key === null) {
        ArrayPush(named, i);
        ArrayPush(nullKeys, i);
      }
      continue;
    }
    key = layoutLeafKey(leaf);
    const text = key === null ? null : leaf.text;
    keys[i] = key;
    texts[i] = text;
    if (key === null) ArrayPush(nullKeys, i);
    if (key === null || before < 0 || keysBefore[before] !== key || textsBefore[before] !== text) {
      ArrayPush(named, i);
      if (leaf.floatBandsKey !== undefined) leaf.askedByEngine = [];
    }
  }
  solvedLeafKeys = keys;
  solvedLeafTexts = texts;
  solvedNullKeyLeaves = nullKeys;
  return ArrayJoin(named, ',');
}

// The entries of the pass being solved (set by the layout pass) and of the last solve: the
// engine's kept boxes are numbered as the latter.
let solvedEntries = null;
// The token under which each element's state holds its index in layoutSolveEntries (see
// runTaffyLayout), or null where the states do not hold them.

// Each entry's index among `before` (-1 for a new one): an element's box by its element, a text
// leaf by its block's element and its place among the block's leaves, anything else new.
function previousEntryIndices(before, now) {
  if (before.length <= 64 && now.length >= 1024 && layoutState.layoutSolveEntryToken !== null) {
    const previous = previousEntryIndicesOfFew(before, now);
    if (previous !== null) return previous;
  }
  const byElement = new MapCtor();
  const leavesOf = new MapCtor();
  for (let i = 0; i < before.length; i++) {
    const entry = before[i];
    if (entry.isTextLeaf) {
      const parent = entry.parentIndex >= 0 ? before[entry.parentIndex] : undefined;
      if (parent === undefined || parent.element === undefined) continue;
      let leaves = MapGet(leavesOf, parent.element);
      if (leaves === undefined) {
        leaves = newList();
        MapSet(leavesOf, parent.element, leaves);
      }
      ArrayPush(leaves, i);
    } else if (entry.element !== undefined && entry.staticAnchor !== true && entry.inlineProxy !== true) {
      MapSet(byElement, entry.element, i);
    }
  }
  const seen = new MapCtor();
  const previous = newList();
  for (let i = 0; i < now.length; i++) {
    const entry = now[i];
    let from;
    if (entry.isTextLeaf) {
      const parent = entry.parentIndex >= 0 ? now[entry.parentIndex] : undefined;
      const leaves = parent === undefined || parent.element === undefined ? undefined : MapGet(leavesOf, parent.element);
      const k = leaves === undefined ? 0 : MapGet(seen, parent.element) || 0;
      if (leaves !== undefined) MapSet(seen, parent.element, k + 1);
      from = leaves === undefined ? undefined : leaves[k];
    } else if (entry.element !== undefined && entry.staticAnchor !== true && entry.inlineProxy !== true) {
      from = MapGet(byElement, entry.element);
    }
    previous[i] = from === undefined ? -1 : from;
  }
  return previous;
}
// The same from a short `before` (the document before a page was built): each of its elements
// finds its index in `now` on its state, instead of a map of them read for each of the new
// entries. Null where a text leaf of `before` has its block among `now`, whose leaves would be
// looked for.
function previousEntryIndicesOfFew(before, now) {
  const found = newList();
  for (let i = 0; i < before.length; i++) {
    const entry = before[i];
    let element;
    if (entry.isTextLeaf) {
      const parent = entry.parentIndex >= 0 ? before[entry.parentIndex] : undefined;
      if (parent === undefined || parent.element === undefined) continue;
      element = parent.element;
    } else if (entry.element !== undefined && entry.staticAnchor !== true && entry.inlineProxy !== true) {
      element = entry.element;
    } else continue;
    const state = stateOf(element);
    if (state === undefined || state.layoutEntryToken !== layoutState.layoutSolveEntryToken) continue;
    const at = state.layoutEntryAt;
    if (now[at] === undefined || now[at].element !== element) continue;
    if (entry.isTextLeaf) return null;
    ArrayPush(found, at, i);
  }
  // Filled by the typed array's own fill: a list's loop over the new entries ran in the engine's
  // lower tiers.
  const previous = new Int32ArrayCtor(now.length);
  LayoutTableFill(previous, -1);
  // A later entry of one element wins, as a map's last set does.
  for (let k = 0; k < found.length; k += 2) previous[found[k]] = found[k + 1];
  return previous;
}

const EntryIndicesJoin = uncurryThis(ObjectGetPrototypeOf(Int32ArrayCtor.prototype).join);
function entryIndicesText(previous) {
  return previous instanceof Int32ArrayCtor ? EntryIndicesJoin(previous, ',') : ArrayJoin(previous, ',');
}

// One native solve of `entryCount` encoded records; the boxes land in layoutBoxesView.
function computeTaffyLayout(entryCount, trackCount) {
  diagnostics.layoutSolveCount++;
  const renumbered = layoutState.layoutSolveEntries !== null && solvedEntries !== null && layoutState.layoutSolveEntries !== solvedEntries &&
    layoutState.layoutSolveEntries.length === entryCount;
  // A splice of child lists names each record's number before itself (its kept entries are renumbered in place).
  const spliced = layoutState.layoutSplicePrevious;
  layoutState.layoutSplicePrevious = null;
  const previous = !renumbered ? null : spliced !== null ? spliced : previousEntryIndices(solvedEntries, layoutState.layoutSolveEntries);
  const changed = layoutState.layoutNodesDifferFromSolvedAt;
  layoutState.layoutNodesDifferFromSolvedAt = null;
  const remeasured = typeof paragraphQuickKey === 'function' ? remeasuredLeaves(entryCount, previous) : null;
  let result;
  if (typeof prepareParagraphsAhead === 'function') prepareParagraphsAhead(layoutState.layoutTextLeaves, entryCount, remeasured,
                                                                        layoutState.layoutSolveEntries);
  // Only where the solve measures many leaves (its list of them at least as long as the leaves'
  // count, some four digits and a comma each): a relayout names a few.
  const alike = typeof paragraphQuickKey === 'function' && (remeasured === null || remeasured.length >= layoutState.layoutTextLeaves.length)
    ? alikeLeafPairs(entryCount) : null;
  // A renumbering goes over as it is (a page's as text cost a splice tens of milliseconds).
  const previousText = previous === null ? null
    : previous instanceof Int32ArrayCtor ? previous : entryIndicesText(previous);
  try {
    result = native.computeLayout(entryCount, trackCount, viewportState.width, viewportState.height,
                                  layoutMeasureTrampoline, remeasured, previousText,
                                  changed === null || renumbered ? null : ArrayJoin(changed, ','), alike);
  } catch (error) {
    if (typeof endParagraphsAhead === 'function') endParagraphsAhead();
    // The engine dropped what it kept: the next solve names every leaf.
    solvedLeafKeys = null;
    solvedLeafTexts = null;
    solvedNullKeyLeaves = null;
    solvedEntries = null;
    layoutState.leafKeysKeptExcept = null;
    throw error;
  }
  if (typeof shapeParagraphsServedAhead === 'function') shapeParagraphsServedAhead();
  if (typeof endParagraphsAhead === 'function') endParagraphsAhead();
  solvedEntries = layoutState.layoutSolveEntries;
  if (result === null || typeof result !== 'object' || result.deep !== true) {
    solvedTableEdges = solvedTableEdgeList(result);
  } else {
    // Boxes nested deeper than the engine's recursion takes were laid out apart, as wide as their
    // ancestor at that depth was given (its percentages and intrinsic sizes do not reach them).
    reportUnsupportedCss('layout-depth', 'boxes nested deeper than 512 levels are laid out apart');
    solvedTableEdges = solvedTableEdgeList(result.edges);
  }
  solvedTableOrigins = [];
  for (let i = 0; i < solvedTableEdges.length; i += SOLVED_EDGE_STRIDE) {
    const table = solvedTableEdges[i];
    if (solvedTableOrigins[table] === undefined) {
      const at = table * LAYOUT_OUT_STRIDE;
      solvedTableOrigins[table] = { x: layoutBoxesView[at], y: layoutBoxesView[at + 1] };
    }
  }
}

// The engine's solved edges come as an array buffer of doubles (null for none), eight a record:
// the table's and the source's node indices, the side (0-3 a collapsed border segment, 4 the
// first baseline, 5 a cell area, 6 and 7 grid tracks), four numbers (a rectangle for 0-3 and 5),
// and for a cell area a second source of the same area (its row's group) or -1.
const SOLVED_EDGE_STRIDE = 8;
function solvedTableEdgeList(buffer) {
  return typeof buffer === 'object' && buffer !== null ? new Float64ArrayCtor(buffer) : new Float64ArrayCtor(0);
}


// The paragraphs whose key and text are an earlier one's, as pairs of node indices (the leaf,
// then the first of its key and text), comma-separated, or null. Their answers are the earlier one's, so the host gives them for the requests it was asked
// without a call into script (a table's columns repeat their cells' texts). Leaves beside floats
// keep the requests made of them and are left out; a page whose first leaves repeat none is
// left alone early.
function alikeLeafPairs(entryCount) {
  const keys = solvedLeafKeys;
  const texts = solvedLeafTexts;
  if (keys === null || texts === null) return null;
  const count = MathMin(entryCount, layoutState.layoutTextLeaves.length);
  // The first leaf of each text, then of each text and key where a text comes with several keys:
  // a key and text joined cost every leaf a long string to flatten and hash.
  const first = new MapCtor();
  let both = null;
  let pairs = '';
  let examined = 0;
  for (let i = 0; i < count; i++) {
    const key = keys[i];
    const text = texts[i];
    if (typeof key !== 'string' || typeof text !== 'string') continue;
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf === undefined || leaf === null || leaf.paragraph !== true || leaf.askedByEngine !== undefined ||
        leaf.floatBandsKey !== undefined || paragraphHasBoxes(leaf)) {
      continue;
    }
    if (++examined === 512 && pairs === '') return null;
    let at = MapGet(first, text);
    if (at === undefined) {
      MapSet(first, text, i);
      continue;
    }
    if (keys[at] !== key) {
      if (both === null) both = new MapCtor();
      const name = text + '\u0000' + key;
      at = MapGet(both, name);
      if (at === undefined) {
        MapSet(both, name, i);
        continue;
      }
    }
    pairs += pairs === '' ? i + ',' + at : ',' + i + ',' + at;
  }
  return pairs === '' ? null : pairs;
}

// What shaping reads of a paragraph's runs, pushed onto `rest`: their count, then each run's range,
// id, flags and style serial (which stands for its style's fields), and the white-space of its
// contents ancestors. The runs also hold their elements and computed values, which paint reads and
// which are far too large to keep for every leaf each pass; numbers, not a string a run, so that
// the memo of a page of many paragraphs holds no text of their styles.
function pushRunsSignature(rest, runs) {
  ArrayPush(rest, runs.length);
  for (let i = 0; i < runs.length; i++) {
    const run = runs[i];
    const flags = (run.smallCaps === true ? 1 : 0) | (run.firstLetter === true ? 2 : 0) | (run.firstLine === true ? 4 : 0);
    const ancestors = run.ancestors;
    const count = ancestors === undefined ? 0 : ancestors.length;
    // The layout tests' stand-in for text measuring may give no serials: the style's text then.
    const style = typeof paragraphStyleSerial === 'function' ? paragraphStyleSerial(run.style) : JSONStringify(run.style);
    ArrayPush(rest, run.start, run.end, run.id, flags, style, count);
    for (let k = 0; k < count; k++) {
      const a = ancestors[k];
      ArrayPush(rest, a.values.display, a.values['white-space'],
                a.parentValues === null || a.parentValues === undefined ? '' : a.parentValues['white-space']);
    }
  }
}

// The leaf signature: what the measure callback's answers depend on, per measured leaf.
// `keys` holds each keyed leaf's key by its index (null for a leaf without one), `texts` its text
// beside it, `rest` what the other leaves' answers read, in index order.
function layoutLeafSignature(leafCount) {
  // Right after a solve whose unchanged leaves kept their keys, those keys stand for them here too:
  // the solve's keys are copied and only the leaves encoded again are keyed anew.
  const except = layoutState.leafKeysKeptExcept;
  layoutState.leafKeysKeptExcept = null;
  if (except !== null && typeof paragraphQuickKey === 'function' && solvedLeafKeys !== null && solvedNullKeyLeaves !== null) {
    return keptLeafSignature(except);
  }
  const keys = newList();
  const texts = newList();
  const rest = [];
  const count = MathMin(leafCount, layoutState.layoutTextLeaves.length);
  for (let i = 0; i < count; i++) {
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf === undefined || leaf === null) continue;
    const key = leaf.controlWidth !== undefined || leaf.controlHeight !== undefined || typeof paragraphQuickKey !== 'function'
      ? null : layoutLeafKey(leaf);
    keys[i] = key;
    texts[i] = key === null ? null : leaf.text;
    if (key === null) pushUnkeyedLeafSignature(rest, i, leaf);
  }
  // The solve's own lists when they hold the same (as they do unless a key changed in the solve):
  // the memo then keeps one list of each, not a second (see remeasuredKeptLeaves).
  return {
    keys: solvedLeafKeys !== null && sameSignature(keys, solvedLeafKeys) ? solvedLeafKeys : keys,
    texts: solvedLeafTexts !== null && sameSignature(texts, solvedLeafTexts) ? solvedLeafTexts : texts,
    rest,
  };
}

// layoutLeafSignature over the last solve's keys, of which only `except.list` were keyed anew.
// The signature takes the solve's list itself when those keys are still its keys (a copy of
// thousands of keys cost a large page's relayout about a millisecond); the next solve that keys
// leaves in place copies it first (see remeasuredKeptLeaves).
function keptLeafSignature(except) {
  let keys = solvedLeafKeys;
  let texts = solvedLeafTexts;
  const list = except.list;
  for (let k = 0; k < list.length; k++) {
    const i = list[k];
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf === undefined || leaf === null) continue;
    const key = leaf.controlWidth !== undefined || leaf.controlHeight !== undefined ? null : layoutLeafKey(leaf);
    const text = key === null ? null : leaf.text;
    // Lists without a prototype, as the solve's: their holes read nothing a page defined.
    if (key !== keys[i]) {
      if (keys === solvedLeafKeys) keys = ObjectSetPrototypeOf(ArraySlice(solvedLeafKeys), null);
      keys[i] = key;
    }
    if (text !== texts[i]) {
      if (texts === solvedLeafTexts) texts = ObjectSetPrototypeOf(ArraySlice(solvedLeafTexts), null);
      texts[i] = text;
    }
  }
  // The leaves without a key: the last solve's and any encoded again, ascending.
  const candidates = [];
  for (let k = 0; k < solvedNullKeyLeaves.length; k++) ArrayPush(candidates, solvedNullKeyLeaves[k]);
  for (let k = 0; k < list.length; k++) if (keys[list[k]] === null) ArrayPush(candidates, list[k]);
  ArraySort(candidates, (a, b) => a - b);
  const rest = [];
  for (let k = 0; k < candidates.length; k++) {
    const i = candidates[k];
    if ((k > 0 && candidates[k - 1] === i) || keys[i] !== null) continue;
    const leaf = layoutState.layoutTextLeaves[i];
    if (leaf !== undefined && leaf !== null) pushUnkeyedLeafSignature(rest, i, leaf);
  }
  return { keys, texts, rest };
}

// What the answers of leaf `i`, a control or a leaf without a key, read.
function pushUnkeyedLeafSignature(rest, i, leaf) {
  if (leaf.controlWidth !== undefined || leaf.controlHeight !== undefined) {
    ArrayPush(rest, i, leaf.optionLabels === undefined ? '' : ArrayJoin(leaf.optionLabels, '\u0000'),
              JSONStringify(leaf.fontStyle === undefined ? null : leaf.fontStyle));
    return;
  }
  const style = leaf.fontStyle;
  if (leaf.paragraph === true) {
    pushRunsSignature(rest, leaf.runs);
    const firstLine = leaf.firstLine !== undefined && leaf.firstLine !== null;
    ArrayPush(rest, firstLine);
    if (firstLine) pushRunsSignature(rest, leaf.firstLine.runs);
  }
  ArrayPush(rest, i, leaf.text, leaf.whiteSpace, leaf.overflowWrap, leaf.wordBreak, style.fontFamily, style.fontSize,
            style.fontWeight, style.lineHeight, style.letterSpacing, style.fontStretch, style.fontStyle,
            style.obliqueAngle, style.opticalSize);
}

// The diagnostic switch that forbids every layout reuse path (the memo, style patches over kept
// boxes, and paint kept over them): every flush resolves layout again.
function layoutAlwaysResolves() {
  return native.alwaysResolveLayout === true;
}

// Set when the encoded tables are known to differ from the memo's, which then is not compared.

// Steps 4 and 5 of a full pass: the memo check, then the solve. Returns whether the solve ran.
// `pendingSignature` describes the pendings the solve loop resolves (empty without any).
function solveLayoutTables(entryCount, trackCount, pendingSignature) {
  if (layoutAlwaysResolves()) {
    layoutState.layoutInputsKnownChanged = false;
    layoutState.layoutMemo = null;
    computeTaffyLayout(entryCount, trackCount);
    return true;
  }
  const generation = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  const request = {
    nodeSlots: entryCount * LAYOUT_NODE_STRIDE,
    trackSlots: trackCount * LAYOUT_TRACK_STRIDE,
    viewportWidth: viewportState.width,
    viewportHeight: viewportState.height,
    generation,
    leafSignature: () => layoutLeafSignature(entryCount),
    pendingSignature,
  };
  const same = !layoutState.layoutInputsKnownChanged && sameLayoutInputs(request);
  layoutState.layoutInputsKnownChanged = false;
  if (same) {
    diagnostics.memoizedLayoutCount++;
    return false;
  }
  // Copied before the solve (the engine only reads the tables, but the rounds after it may write
  // records); the memo is dropped until it ends.
  retainLayoutInputs(request);
  computeTaffyLayout(entryCount, trackCount);
  request.leafSignature = solvedLeafKeysAt === diagnostics.layoutSolveCount && layoutState.leafKeysKeptExcept === null &&
    solvedLeafKeys !== null && solvedNullKeyLeaves !== null && typeof paragraphQuickKey === 'function'
    ? keptLeafSignature(noLeavesKeyedAgain) : layoutLeafSignature(entryCount);
  const after = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  if (after === generation) storeLayoutMemo(request);
  return true;
}

export { solvedTableEdges, solvedTableOrigins, MapClear, MapSize, JSONParse, resetLayoutMeasurement,
  layoutMeasureTextNative, layoutParagraphsEnabled, fixedTextAdvance, leafTextLines, keptAnswersStand,
  keepSolvedLeafKeys, solvedLeafKeys, computeTaffyLayout, SOLVED_EDGE_STRIDE, layoutAlwaysResolves, solveLayoutTables, setFixedTextAdvance, layoutMeasureTrampoline };
