// Retained paint: frames whose only changes are opacities, filters or transforms of elements that
// already own an effect node or a transform space patch the node records and touch no display item.
import './PaintWalk.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { inputState } from '../input/InputState.js';
import { diagnostics } from '../frame/diagnostics.js';
import { styleState } from '../style/StyleState.js';
import { setOfList, ArrayPrototype, ArraySort, Int32ArrayCtor, MapCtor, MapDelete, MapForEach, MapGet, MapHas, MapSet, MathMax,
  MathMin, ReflectApply, SetAdd, SetCtor, SetDelete, SetForEach, SetHas, SetSize, WeakMapCtor, WeakMapGet } from '../frame/intrinsics.js';
import { invalidateNativeDisplayList } from '../frame/bootstrap.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { ArraySlice, MathFloor, MathRound } from '../core/Intrinsics.js';
import { TypedArraySet } from '../layout/LayoutBuffers.js';
import { MapSize } from '../layout/LayoutDriver.js';
import { settleLayoutBoxPlace } from '../layout/LayoutBoxes.js';
import { withGeneratedChildren } from '../layout/LayoutPass.js';
import { viewportState } from '../window/globals.js';
import { textControlState } from '../forms/TextControls.js';
import { boundsOverlap, boundsX, boundsY, clampUnit, finiteAffine, identityMatrix, intersectRect, invertAffine,
  listAppend, mapRectBounds, multiplyAffine, paintCssColor, paintRect, rectIsEmpty, rectsEqual, scrolledRect,
  unboundedClip, zeroRadii } from './PaintGeometry.js';
import { effectIsolatesOpacity, elementStateOf, layoutForcedToResolve, markPaintDirty, maximumClipNodes, maximumDisplayItems,
  nodeIsConnected, notePaintDirty, paintBoxOf, paintSubtreeOf, paintValuesOf, placedBounds, setPaintSubtree } from './PaintState.js';
import { boxPaint, boxScrolls, composedTransforms, encodeTransformTrees, encodedComposedTransforms,
  encodedInverseTransforms, encodedTransformFallback, encodedTransformIds, inverseTransforms, keepBoxPaint,
  keptBoxPaint, ownedTransformSpace, paintMatrixFor, propertyTreeTopologyChanged, refreshTransformSpacesInPlace,
  refreshTransformTrees,
  transformSpacesGained, transformSpacesLost,
  resolveDeferredPaintClips, scrollConjugatedTransform, transformFolded, transformNodes,
  transformSpaces, viewportScrollMatrix, viewportScrollSpace, elementScrollSpaces, scrollSpaceScrollers, childTransformNodeOf,
  stickySpaces, elementScrollMatrix,
  stickyMatrix, scrollSpacesMatchLayout, stickyBoxesWithoutSpace } from './Transforms.js';
import { boxGeneratesBox, composeEffects, composedEffects, effectNodes, effectOwners } from './Effects.js';
import { appendBackgroundItems, appendCanvasBackground, backgroundBox, backgroundPaintsSomething,
  canvasBackgroundSource, lastBackgroundClip, paintRadii, viewportRect } from './Backgrounds.js';
import { paintInputType } from './ControlChrome.js';
import { forgetPaintedCaretOf, paintedCaretAnchor, paintedSelectionHandles, resnapPaintedCaret, textControlDecorationRegime,
  textControlDecorationsDisplaced } from './TextControlPaint.js';
import { barHidden, elementBarsCanMove, moveElementBars, moveViewportBars, resolveOverlayScrollbarColors,
  scrollbarSource, shownBarCount } from './OverlayScrollbars.js';
import { appendInsertedRowLayers, appendRestyledPartLayers, isTableBox, isTableLayerCell, tableLayerCellOf, tableLayerItemsOf,
  tablePaintOwner, tableRowLayersRefusal } from './TablePaint.js';
import { isSvgRoot, retainedSvgRasterMatches } from '../svg/SvgRaster.js';
import { applySvgLayerPatch, svgOwnerNodeMatches } from '../svg/SvgLayers.js';
import { appendAll, appendPaintFor, backgroundColorItem, clipSeenFrom, createPaintBox, createPaintContext,
  establishesStackingContext, flattenPaintContext, linkInsertedContexts, nestedFloatRank, nestedInlineRank, paintContained,
  paintContextParents, paintContextRanks,
  paintLayerKind, paintReplacedElementNames, paintRunTableAfterPatch, paintingRoot, textRunOwner, textRunStyle } from './PaintWalk.js';
import { paintedBarsFollowExtents } from './StylePatch.js';
import { displayListData, encodedDisplayListData, noteWriterPatch } from './DisplayListWriter.js';
import { overscrollBandRevision } from '../input/OverscrollBands.js';

const externalSourceItemKinds = new SetCtor(['image', 'raster-canvas', 'background-image']);

// Items a node-only write may move whole: the bars, and a caret placed on its space's new grid.
function movableItem(item) {
  return item.scrollbar === true || item.textControlLane === 'caret';
}

function indexPaintDependencies() {
  const external = [];
  const scalarIndices = new MapCtor();
  let bySerial = new Int32ArrayCtor(paintState.paintSerial + 1);
  for (let i = 0; i < paintState.displayItems.length; i++) {
    const item = paintState.displayItems[i];
    if (SetHas(externalSourceItemKinds, item.kind)) listAppend(external, i);
    if (movableItem(item)) MapSet(scalarIndices, item, i);
    const serial = item.paintOrder;
    if (!(serial >= 0)) continue;
    if (serial >= bySerial.length) {
      const grown = new Int32ArrayCtor(2 * serial + 1);
      TypedArraySet(grown, bySerial);
      bySerial = grown;
    }
    bySerial[serial] = i + 1;
  }
  paintState.paintDependencies = { external, scalarIndices, compatible: false };
  itemIndexBySerial = { list: paintState.displayItems, length: paintState.displayItems.length, bySerial };
  // Indexed after every build and subtree repaint: the lists now show the offsets of this revision.
  paintListScrollRevision = inputState.scrollOffsetRevision;
}
// Whether the serial index was made for the display list as it stands.
function indexDescribesList() {
  const index = itemIndexBySerial;
  return paintState.paintDependencies !== null && index !== null && index.list === paintState.displayItems && index.length === paintState.displayItems.length;
}

// The serial index brought to displayItems from the list it describes, which the sorted splices
// `sorted` changed in place (`removed[s]` holds the items splice s took out; the replaced items
// were swapped in before, `replaced` holds [index, old item]): only the entries of the replaced and
// removed items and of the items from the first splice on change, so a patch near the end of a
// long list does not walk all of it.
function reindexSerials(replaced, sorted, removed) {
  let bySerial = itemIndexBySerial.bySerial;
  const clear = (item, at) => {
    const serial = item.paintOrder;
    if (serial >= 0 && serial < bySerial.length && bySerial[serial] === at + 1) bySerial[serial] = 0;
  };
  const place = (item, at) => {
    const serial = item.paintOrder;
    if (!(serial >= 0)) return;
    if (serial >= bySerial.length) {
      const grown = new Int32ArrayCtor(2 * serial + 1);
      TypedArraySet(grown, bySerial);
      bySerial = grown;
    }
    bySerial[serial] = at + 1;
  };
  for (let i = 0; i < replaced.length; i++) clear(replaced[i][1], replaced[i][0]);
  for (let s = 0; s < sorted.length; s++) {
    const at = sorted[s][0];
    for (let k = 0; k < removed[s].length; k++) clear(removed[s][k], at + k);
  }
  // The list before the first splice is as it was.
  const first = sorted.length > 0 ? sorted[0][0] : paintState.displayItems.length;
  for (let i = 0; i < replaced.length; i++) if (replaced[i][0] < first) place(paintState.displayItems[replaced[i][0]], replaced[i][0]);
  for (let i = first; i < paintState.displayItems.length; i++) place(paintState.displayItems[i], i);
  itemIndexBySerial = { list: paintState.displayItems, length: paintState.displayItems.length, bySerial };
}

// The index of `previous` in the list `splices` made of it, or -1 for a removed item.
function splicedIndexOf(sorted, index) {
  let shift = 0;
  for (let s = 0; s < sorted.length; s++) {
    const atRemovedAddedEntry = sorted[s];
    const at = atRemovedAddedEntry[0], removed = atRemovedAddedEntry[1], added = atRemovedAddedEntry[2];
    if (index < at) break;
    if (index < at + removed) return -1;
    shift += added.length - removed;
  }
  return index + shift;
}

// What indexPaintDependencies gives for the spliced list, from the index of the list before the
// splices: the external and scrollbar entries (few) follow the splices, the serials as above.
function reindexSplicedPaintDependencies(replaced, sorted, removed) {
  const replacedAt = new SetCtor();
  for (let i = 0; i < replaced.length; i++) SetAdd(replacedAt, replaced[i][0]);
  const external = [];
  const scalarEntries = [];
  const keep = (item, at) => {
    if (at < 0) return;
    if (SetHas(externalSourceItemKinds, item.kind)) listAppend(external, at);
    if (movableItem(item)) listAppend(scalarEntries, [at, item]);
  };
  const before = paintState.paintDependencies;
  for (let i = 0; i < before.external.length; i++) {
    const at = before.external[i];
    const to = SetHas(replacedAt, at) ? -1 : splicedIndexOf(sorted, at);
    if (to >= 0) listAppend(external, to);
  }
  MapForEach(before.scalarIndices, (at, item) => {
    const to = SetHas(replacedAt, at) ? -1 : splicedIndexOf(sorted, at);
    if (to >= 0 && paintState.displayItems[to] === item) listAppend(scalarEntries, [to, item]);
  });
  for (let i = 0; i < replaced.length; i++) {
    const to = splicedIndexOf(sorted, replaced[i][0]);
    if (to >= 0) keep(paintState.displayItems[to], to);
  }
  let shift = 0;
  for (let s = 0; s < sorted.length; s++) {
    const atRemovedAddedEntry = sorted[s];
    const at = atRemovedAddedEntry[0], removed = atRemovedAddedEntry[1], added = atRemovedAddedEntry[2];
    for (let k = 0; k < added.length; k++) keep(added[k], at + shift + k);
    shift += added.length - removed;
  }
  ArraySort(external, (a, b) => a - b);
  ArraySort(scalarEntries, (a, b) => a[0] - b[0]);
  const scalarIndices = new MapCtor();
  for (let i = 0; i < scalarEntries.length; i++) MapSet(scalarIndices, scalarEntries[i][1], scalarEntries[i][0]);
  paintState.paintDependencies = { external, scalarIndices, compatible: false };
  reindexSerials(replaced, sorted, removed);
  paintListScrollRevision = inputState.scrollOffsetRevision;
}

// Whether the paint indexes equal what indexPaintDependencies makes of the list as it stands
// ('match', 'differs', or 'stale' when they were made for another list), for the layout debug
// snapshot.
function paintIndexesMatchList() {
  // The items past the item limit are put back before a patch reads the indexes.
  const beyond = paintState.displayItemsBeyondLimit.length;
  const index = itemIndexBySerial;
  if (paintState.paintDependencies === null || index === null || index.list !== paintState.displayItems ||
      index.length !== paintState.displayItems.length + beyond) return 'stale';
  const kept = { dependencies: paintState.paintDependencies, index, revision: paintListScrollRevision, list: paintState.displayItems };
  const whole = [];
  appendAll(whole, paintState.displayItems);
  appendAll(whole, paintState.displayItemsBeyondLimit);
  paintState.displayItems = whole;
  indexPaintDependencies();
  const fresh = { dependencies: paintState.paintDependencies, index: itemIndexBySerial };
  paintState.displayItems = kept.list;
  paintState.paintDependencies = kept.dependencies;
  itemIndexBySerial = kept.index;
  paintListScrollRevision = kept.revision;
  const a = kept.dependencies;
  const b = fresh.dependencies;
  let same = a.external.length === b.external.length && MapSize(a.scalarIndices) === MapSize(b.scalarIndices);
  for (let i = 0; same && i < a.external.length; i++) if (a.external[i] !== b.external[i]) same = false;
  MapForEach(b.scalarIndices, (at, item) => { if (MapGet(a.scalarIndices, item) !== at) same = false; });
  const x = kept.index.bySerial;
  const y = fresh.index.bySerial;
  for (let i = 0; i < MathMax(x.length, y.length); i++) {
    if ((i < x.length ? x[i] : 0) !== (i < y.length ? y[i] : 0)) same = false;
  }
  return same ? 'match' : 'differs';
}
// The scroll offset revision the paint lists show (a text control's caret reveal moves it too).
let paintListScrollRevision = -1;
// Each item's index in the display list by its serial (plus one; 0 for none), as of the last
// index: a repaint in place keeps both, so a subtree repaint reads its items' places from it
// instead of scanning the list.
let itemIndexBySerial = null;

// The indices of the display items whose serials lie in `ranges` (subtree records), into
// `serialIndex` by serial; false when the index no longer describes the list (the caller scans).
function indexedSerialsOfRanges(ranges, serialIndex) {
  const index = itemIndexBySerial;
  if (index === null || index.list !== paintState.displayItems || index.length !== paintState.displayItems.length) return false;
  const bySerial = index.bySerial;
  for (let r = 0; r < ranges.length; r++) {
    for (let serial = ranges[r].first; serial < ranges[r].last; serial++) {
      const at = serial < bySerial.length ? bySerial[serial] - 1 : -1;
      if (at < 0) continue;
      const item = paintState.displayItems[at];
      if (item === undefined || item.paintOrder !== serial) return false;
      MapSet(serialIndex, serial, at);
    }
  }
  return true;
}

// Whether a moving element's subtree holds a text or range control: their paint snaps to the
// device grid and their input geometry is screen-space, so a moved space must repaint them.
function subtreeHoldsControl(root) {
  const stack = [root];
  while (stack.length > 0) {
    const state = stack[stack.length - 1];
    stack.length--;
    if (textControlState(state) !== undefined || paintInputType(state) === 'range') {
      const box = paintBoxOf(state);
      if (box !== undefined && box.hidden !== true) return true;
    }
    // An SVG raster that no longer fits its box must be drawn again.
    if (paintState.svgRootsConstructed > 0 && isSvgRoot(state) && !retainedSvgRasterMatches(state)) return true;
    const children = state.children;
    for (let i = 0; i < children.length; i++) {
      const child = elementStateOf(children[i]);
      if (child !== null) listAppend(stack, child);
    }
  }
  return false;
}

// Elements whose colour changed while nothing of them could be seen: repainted once they show.
paintState.deferredColorPaint = new SetCtor();

// What an element shows of itself: its folded opacity times its node's composed opacity.
function visiblePaintOpacity(state) {
  const box = paintBoxOf(state);
  if (box === undefined) return 0;
  const record = boxPaint(box);
  const composed = composedEffects[record.effectNode];
  return record.omittedOpacity * (composed === undefined ? 1 : composed);
}

function withoutElement(list, state) {
  if (list === undefined) return list;
  const out = [];
  for (let i = 0; i < list.length; i++) if (list[i] !== state) listAppend(out, list[i]);
  return out;
}

function withElement(list, state) {
  const out = list === undefined ? [] : list;
  for (let i = 0; i < out.length; i++) if (out[i] === state) return out;
  listAppend(out, state);
  return out;
}

// Colour changes nobody can see wait; once an opacity change shows such an element it joins the
// repaint, which the node records alone cannot carry.
function deferInvisibleColorPaint(patch, opacitiesChanged) {
  const colors = patch.colorOnlyElements === undefined ? [] : patch.colorOnlyElements;
  let deferred = false;
  let shownCount = 0;
  for (let i = 0; i < colors.length; i++) {
    const state = colors[i];
    if (visiblePaintOpacity(state) > 0) continue;
    deferred = true;
    SetAdd(paintState.deferredColorPaint, state);
    patch.paintChangedElements = withoutElement(patch.paintChangedElements, state);
    patch.repaintElements = withoutElement(patch.repaintElements, state);
    patch.propertyOnlyElements = withElement(patch.propertyOnlyElements, state);
  }
  if (opacitiesChanged && SetSize(paintState.deferredColorPaint) > 0) {
    const shown = [];
    SetForEach(paintState.deferredColorPaint, (state) => {
      if (!nodeIsConnected(state) || visiblePaintOpacity(state) > 0) listAppend(shown, state);
    });
    for (let i = 0; i < shown.length; i++) {
      SetDelete(paintState.deferredColorPaint, shown[i]);
      if (!nodeIsConnected(shown[i])) continue;
      shownCount++;
      patch.repaintElements = withElement(patch.repaintElements, shown[i]);
      patch.paintChangedElements = withElement(patch.paintChangedElements, shown[i]);
      patch.propertyOnlyElements = withoutElement(patch.propertyOnlyElements, shown[i]);
    }
  }
  if (deferred || shownCount > 0) {
    // Colours were the only changes that were not property changes: what is left decides.
    const propertyOnly = setOfList(patch.propertyOnlyElements === undefined ? [] : patch.propertyOnlyElements);
    const repaint = patch.repaintElements === undefined ? [] : patch.repaintElements;
    let allProperty = shownCount === 0;
    for (let i = 0; i < repaint.length; i++) if (!SetHas(propertyOnly, repaint[i])) allProperty = false;
    patch.allDeltasInMovingSet = allProperty;
  }
  patch.deferredColors = [];
  SetForEach(paintState.deferredColorPaint, (state) => listAppend(patch.deferredColors, state));
}

// Style-only changes to effect nodes: new opacities and filters, recorded for the node-only write.
function applyStylePaint(patch) {
  applySvgLayerPatch(patch);
  if (patch.retainPaint === false) return;
  const filters = patch.filterChanges === undefined ? [] : patch.filterChanges;
  for (let i = 0; i < filters.length; i++) {
    const node = effectNodes[filters[i][0] - 1];
    if (node === undefined) continue;
    // The new operations draw in the space the paint walk found for the old ones.
    const previous = node.filter;
    node.filter = filters[i][1];
    const space = previous === null || previous === undefined || previous.transform === undefined ? 0 : previous.transform;
    if (node.filter !== null) node.filter.transform = space;
    listAppend(paintState.pendingFilterRecords, filters[i][0] - 1);
    listAppend(paintState.pendingEffectRecords, filters[i][0] - 1);
  }
  const changes = patch.effectChanges === undefined ? [] : patch.effectChanges;
  if (changes.length > 0) {
    for (let i = 0; i < changes.length; i++) {
      const node = effectNodes[changes[i][0] - 1];
      if (node === undefined) continue;
      node.opacity = clampUnit(changes[i][1]);
      listAppend(paintState.pendingEffectRecords, changes[i][0] - 1);
    }
    composeEffects();
  }
  deferInvisibleColorPaint(patch, changes.length > 0);
}

// The effect node an element owns for an opacity change, or 0 (the change then needs a rebuild).
function ownedEffectNode(state) {
  const id = WeakMapGet(effectOwners, state);
  return id === undefined ? 0 : id;
}

// An opacity that reaches 1 ends the element's group (and its stacking context); one that leaves 1
// on a node kept for another effect starts one: either way the effect tree changes shape.
function effectChangesKeepTopology(patch) {
  const changes = patch.effectChanges === undefined ? [] : patch.effectChanges;
  for (let i = 0; i < changes.length; i++) {
    const node = effectNodes[changes[i][0] - 1];
    if (node === undefined) return false;
    // An SVG layer's node exists at every opacity.
    if (node.svgOwner === true) continue;
    if ((clampUnit(changes[i][1]) < 1) !== ((node.isolation & effectIsolatesOpacity) !== 0)) return false;
  }
  return true;
}

// Whether an overflow clip at or above these visible-clip bounds shows nothing.
function clippedOutAbove(bounds) {
  let geometry = bounds === null || bounds === undefined ? undefined : MapGet(paintState.paintClipOwners, bounds);
  while (geometry !== undefined && geometry !== null) {
    if (geometry.clippedOut) return true;
    geometry = geometry.next;
  }
  return false;
}

// The spaces of the moved elements and every space below them.
function movingTransformSpaces(moving, layerSpaces = null) {
  const set = setOfList(layerSpaces === null ? [] : layerSpaces);
  for (let i = 0; i < moving.length; i++) {
    const space = ownedTransformSpace(moving[i][0]);
    if (space !== 0) SetAdd(set, space);
  }
  for (let id = 1; id <= transformSpaces.length; id++) {
    if (SetHas(set, transformSpaces[id - 1].parent)) SetAdd(set, id);
  }
  return set;
}

// A clip geometry's visible part, moved to `bounds` (a MapForEach callback over moved clips).
function setVisibleClip(bounds, geometry) {
  const visible = geometry.visibleClip;
  visible.x = bounds.x;
  visible.y = bounds.y;
  visible.width = bounds.width;
  visible.height = bounds.height;
}
// The screen bounds each clip geometry shows under the new matrices (parents first), or null when
// one of them shows nothing.
function movedClipBounds(geometries) {
  const collected = setOfList(geometries);
  const out = new MapCtor();
  let empty = false;
  const boundsOf = (geometry) => {
    const known = MapGet(out, geometry);
    if (known !== undefined) return known;
    const parent = geometry.next !== null && SetHas(collected, geometry.next) ? boundsOf(geometry.next) : geometry.parentClipBounds;
    const matrix = composedTransforms[geometry.transformNode];
    // A scroller's content is culled by the compositor: its bounds stay open.
    const bounds = geometry.scrolled === true ? geometry.visibleClip
      : intersectRect(parent, mapRectBounds(matrix === undefined ? identityMatrix : matrix, geometry.clippedToBox));
    if (rectIsEmpty(bounds)) empty = true;
    MapSet(out, geometry, bounds);
    return bounds;
  };
  for (let i = 0; i < geometries.length; i++) boundsOf(geometries[i]);
  return empty ? null : out;
}

function containsRepaintElement(owner, repaint) {
  for (let i = 0; i < repaint.length; i++) {
    for (let node = repaint[i]; node !== null && node !== undefined; node = node.parent) if (node === owner) return true;
  }
  return false;
}

// Whether a move can change what a bar covers or where it is. `movingItems` holds each moving
// space's items with their screen bounds before the move; the matrices already hold the new ones.
function movingPaintAffectsScrollbars(patch, movingSpaces, movingItems) {
  const repaint = patch.repaintElements === undefined ? [] : patch.repaintElements;
  if (scrollbarSource.opacityAt(null, styleState.frameAnimationTime) > 0) return true;
  for (let i = 0; i < repaint.length; i++) {
    for (let node = repaint[i]; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
      const values = paintBoxOf(node) === undefined ? null : paintValuesOf(node);
      if (values !== null && boxScrolls(values) && scrollbarSource.opacityAt(node, styleState.frameAnimationTime) > 0) return true;
    }
  }
  if (shownBarCount() === 0) return false;
  for (let b = 0; b < paintState.overlayScrollbarBars.length; b++) {
    const bar = paintState.overlayScrollbarBars[b];
    if (barHidden(bar)) continue;
    if (bar.owner === null || containsRepaintElement(bar.owner, repaint)) return true;
    if (SetHas(movingSpaces, bar.item.transformNode)) return true;
    const screen = mapRectBounds(paintMatrixFor(bar.item.transformNode), intersectRect(placedBounds(bar.item), bar.item.clip));
    for (let i = 0; i < movingItems.length; i++) {
      const itemBeforeEntry = movingItems[i];
      const item = itemBeforeEntry[0], before = itemBeforeEntry[1];
      const matrix = composedTransforms[item.transformNode];
      const after = mapRectBounds(matrix === undefined ? identityMatrix : matrix, intersectRect(placedBounds(item), item.clip));
      if (boundsOverlap(before, screen) || boundsOverlap(after, screen)) return true;
    }
  }
  return false;
}

// Recomposes every space (parents first) and rewrites the encoded nodes whose matrices moved; false
// for a matrix that is not finite.
function recomposeTransformSpaces() {
  for (let id = 1; id <= transformSpaces.length; id++) {
    const space = transformSpaces[id - 1];
    composedTransforms[id] = multiplyAffine(composedTransforms[space.parent], space.local);
    inverseTransforms[id] = invertAffine(composedTransforms[id]);
    const node = encodedTransformIds[id];
    const parentNode = encodedTransformIds[space.parent];
    const local = multiplyAffine(transformFolded[space.parent], space.local);
    if (!finiteAffine(local)) return false;
    if (node !== parentNode && node > 0) {
      const record = transformNodes[node - 1];
      const previous = record.local;
      if (previous.a !== local.a || previous.b !== local.b || previous.c !== local.c || previous.d !== local.d ||
          previous.e !== local.e || previous.f !== local.f) {
        record.local = local;
        listAppend(paintState.pendingTransformRecords, node - 1);
      }
      encodedComposedTransforms[node] = multiplyAffine(encodedComposedTransforms[parentNode], local);
      encodedInverseTransforms[node] = invertAffine(encodedComposedTransforms[node]);
    } else {
      transformFolded[id] = local;
    }
  }
  return true;
}

// Whether every space of `changed` moved on screen by whole device pixels from its matrix in
// `before`: text-control decorations and the caret were snapped to the device grid through those
// matrices, and such a move keeps every snapped place on it.
function spacesMovedByWholePixels(before, changed) {
  const scale = viewportState.rasterScale > 0 ? viewportState.rasterScale
    : viewportState.devicePixelRatio > 0 ? viewportState.devicePixelRatio : 1;
  const whole = (v) => v - MathRound(v) < 1e-6 && MathRound(v) - v < 1e-6;
  let kept = true;
  SetForEach(changed, (id) => {
    const was = before[id];
    const now = composedTransforms[id];
    if (was === undefined || now === undefined || was.a !== now.a || was.b !== now.b || was.c !== now.c || was.d !== now.d ||
        !whole((now.e - was.e) * scale) || !whole((now.f - was.f) * scale)) kept = false;
  });
  return kept;
}

// The spaces whose matrices a scroll set (`changed`, a set of ids) and every space below them.
function spacesBelow(changed) {
  for (let id = 1; id <= transformSpaces.length; id++) {
    if (SetHas(changed, transformSpaces[id - 1].parent)) SetAdd(changed, id);
  }
  return changed;
}

// The viewport's offset moved since the build, and nothing else did (the scroll side notes it).
paintState.viewportScrollMoved = false;
function notePaintViewportScroll() {
  paintState.viewportScrollMoved = true;
  notePaintDirty(true);
  invalidateNativeDisplayList();
}
function canPatchScrollSpaces() {
  if (!paintState.viewportScrollMoved && paintState.scrollPaintRoots.length === 0) return false;
  return !layoutForcedToResolve() && !paintState.pendingFullPaint && !paintState.nonScrollPaintDirt;
}

// A frame whose only changes are scroll offsets (the viewport's, element scrollers'): each scroller
// draws its content in a space whose matrix is its offset and each sticky box in one whose matrix
// is its shift, so the spaces take their new matrices and every item stays as written; the
// compositor culls what the offsets hide. The bars (they show the offsets) move in place. A
// scroller without a space of its own, text-control decorations (snapped to the screen's grid),
// the caret and selection handles repaint instead. Walks no box: the cost is the spaces'.
function patchScrollSpaces() {
  const viewportMoved = paintState.viewportScrollMoved;
  paintState.viewportScrollMoved = false;
  const roots = paintState.scrollPaintRoots;
  if (encodedTransformFallback || stickyBoxesWithoutSpace > 0) return false;
  if (viewportMoved && (viewportScrollSpace === 0 || encodedTransformIds[viewportScrollSpace] === encodedTransformIds[0])) return false;
  if (encodedDisplayListData === null || encodedDisplayListData !== displayListData) return false;
  if (paintState.paintDependencies === null || !paintState.paintDependencies.compatible) return false;
  // Handles are unclipped, painted only where their clip chain shows them on screen: a move repaints.
  if (paintedSelectionHandles !== null) return false;
  const snapped = diagnostics.textControlDecorationCandidateCount > 0 || paintedCaretAnchor !== null;
  const composedBefore = snapped ? ArraySlice(composedTransforms) : null;
  const changed = new SetCtor();
  const moved = [];
  for (let i = 0; i < roots.length; i++) {
    const state = roots[i];
    const space = state === null || state === undefined ? undefined : MapGet(elementScrollSpaces, state);
    const box = space === undefined ? undefined : paintBoxOf(state);
    if (box === undefined || !elementBarsCanMove(state)) return false;
    listAppend(moved, [space, state, box]);
  }
  paintState.scrollPaintRoots = [];
  // Element scrollers' bars stand over their content in the scroller's space; the viewport's over
  // the document.
  if (viewportMoved && !moveViewportBars()) return false;
  if (viewportMoved) {
    transformSpaces[viewportScrollSpace - 1].local = viewportScrollMatrix();
    SetAdd(changed, viewportScrollSpace);
  }
  for (let i = 0; i < moved.length; i++) {
    const [space, state, box] = moved[i];
    moveElementBars(state);
    transformSpaces[space - 1].local = elementScrollMatrix(state, box);
    SetAdd(changed, space);
  }
  // Every sticky box's shift follows the offsets of the scrollers above it.
  for (let i = 0; i < stickySpaces.length; i++) {
    const sticky = stickySpaces[i];
    const local = stickyMatrix(sticky.state, sticky.box);
    const previous = transformSpaces[sticky.id - 1].local;
    if (previous.e !== local.e || previous.f !== local.f) {
      transformSpaces[sticky.id - 1].local = local;
      SetAdd(changed, sticky.id);
    }
  }
  if (!recomposeTransformSpaces()) return false;
  // The clips formed in the moved spaces show another part of the screen.
  spacesBelow(changed);
  if (snapped && !spacesMovedByWholePixels(composedBefore, changed)) return false;
  const geometries = [];
  MapForEach(paintState.paintClipOwners, (geometry) => {
    if (SetHas(changed, geometry.transformNode)) listAppend(geometries, geometry);
  });
  const bounds = movedClipBounds(geometries);
  if (bounds !== null) MapForEach(bounds, setVisibleClip);
  paintState.propertyTreeRevision++;
  paintState.encodedTreeRevision = paintState.propertyTreeRevision;
  // A space that takes or loses a transform places the caret's top on another grid.
  if (snapped && !resnapPaintedCaret()) return false;
  // Clips mapped between spaces are seen again through the new matrices; one that moved rewrites
  // the items.
  const written = paintState.encodedDisplayItems;
  resolveDeferredPaintClips();
  paintListScrollRevision = inputState.scrollOffsetRevision;
  diagnostics.viewportScrollPatchCount++;
  // What the bars cover moved under them: their colours are chosen again.
  paintState.scrollbarColors = new WeakMapCtor();
  resolveOverlayScrollbarColors();
  if (paintState.encodedDisplayItems !== written) return true;
  paintState.nodeOnlyPaint = true;
  diagnostics.nodeOnlyPaintCount++;
  return true;
}

// Whether the node records alone can carry the patch; on success the next write is node-only.
function retainPropertyPaint(patch, bandRevision = overscrollBandRevision) {
  if (patch.retainPaint === false || patch.allDeltasInMovingSet === false) return false;
  // Subtrees taken out leave items in the lists.
  if (patch.removedSubtrees !== undefined && patch.removedSubtrees.length > 0) return false;
  if (patch.insertedSubtrees !== undefined && patch.insertedSubtrees.length > 0) return false;
  if (patch.scrollExtentsChanged === true && !scrollSpacesMatchLayout()) return false;
  const barsFollow = patch.scrollExtentsChanged === true && paintedBarsFollowExtents();
  if (barsFollow && !keptBarsCanFollow()) return false;
  // Node records cannot carry a scroll: offsets that moved since the build, a scroller waiting to
  // be repainted or an overscroll band that moved since the patch was made all repaint.
  if (paintListScrollRevision !== inputState.scrollOffsetRevision || paintState.scrollPaintRoots.length > 0 ||
      bandRevision !== overscrollBandRevision) return false;
  if (!effectChangesKeepTopology(patch)) return false;
  if (patch.repaintElements !== undefined) {
    // Property-only elements (a deferred colour, a moved space) need no item.
    const propertyOnly = setOfList(patch.propertyOnlyElements === undefined ? [] : patch.propertyOnlyElements);
    for (let i = 0; i < patch.repaintElements.length; i++) if (!SetHas(propertyOnly, patch.repaintElements[i])) return false;
  }
  if (encodedDisplayListData === null || encodedDisplayListData !== displayListData) return false;
  if (paintState.paintDependencies === null || !paintState.paintDependencies.compatible) return false;
  const filters = patch.filterChanges === undefined ? [] : patch.filterChanges;
  for (let i = 0; i < filters.length; i++) {
    const node = effectNodes[filters[i][0] - 1];
    // A filter that gains or loses operations moves the filter table: only a rebuild renumbers it.
    if (node === undefined || node.filter === null || node.filterWritten !== node.filter.operations.length) return false;
  }
  const changes = patch.effectChanges === undefined ? [] : patch.effectChanges;
  for (let i = 0; i < changes.length; i++) {
    // An element without its own node needs one: only a rebuild makes it.
    if (effectNodes[changes[i][0] - 1] === undefined) return false;
  }
  const moving = patch.transformChanges === undefined ? [] : patch.transformChanges;
  // SVG layers already stand at their new offsets; each brings its owner space.
  const svgMoves = patch.svgTranslations === undefined ? [] : patch.svgTranslations;
  const layerSpaces = [];
  for (let i = 0; i < svgMoves.length; i++) {
    const layer = svgMoves[i][0];
    if (!svgOwnerNodeMatches(layer) || layer.item === null || layer.item.svgLayerGeneration !== layer.generation) return false;
    listAppend(layerSpaces, layer.space);
  }
  if (moving.length > 0 || layerSpaces.length > 0) {
    // A moving space may slide content under or out from under a shown bar: its colour is owed.
    if (encodedTransformFallback) return false;
    // Text-control decorations snap to the device grid and handles hold grab regions in their space.
    if (diagnostics.textControlDecorationCandidateCount > 0 || paintedSelectionHandles !== null || paintedCaretAnchor !== null) return false;
    for (let i = 0; i < moving.length; i++) {
      const stateLocalEntry = moving[i];
      const state = stateLocalEntry[0], local = stateLocalEntry[1];
      const space = ownedTransformSpace(state);
      if (space === 0 || local === null || !finiteAffine(local)) return false;
      // The element must have been painted by the last build, in its own space.
      const box = paintBoxOf(state);
      if (box === undefined || paintSubtreeOf(state) === undefined || boxPaint(box).transformNode !== space) return false;
      if (subtreeHoldsControl(state)) return false;
      for (let e = 0; e < effectNodes.length; e++) {
        const mask = effectNodes[e].mask;
        if (mask !== null && mask !== undefined && mask.transform >= space) return false;
      }
      // A move under a clip that hides it entirely may bring it into view: only a repaint culls
      // or restores its items.
      if (clippedOutAbove(paintSubtreeOf(state).arguments.ancestorClipBounds)) return false;
      const scroll = boxPaint(box).paintScroll;
      transformSpaces[space - 1].local = scrollConjugatedTransform(local, scroll);
    }
    const movingSpaces = movingTransformSpaces(moving, layerSpaces);
    const geometries = [];
    let clippedOut = false;
    MapForEach(paintState.paintClipOwners, (geometry) => {
      if (!SetHas(movingSpaces, geometry.transformNode)) return;
      if (geometry.clippedOut || geometry.clippedToBox.deferred !== undefined) clippedOut = true;
      listAppend(geometries, geometry);
    });
    if (clippedOut) return false;
    // A clip mapped between spaces does not follow a node record: the move repaints it.
    for (let i = 0; i < paintState.displayItems.length; i++) {
      if (paintState.displayItems[i].deferredClip !== undefined && SetHas(movingSpaces, paintState.displayItems[i].transformNode)) return false;
    }
    for (let i = 0; i < paintState.hitTestItems.length; i++) {
      if (paintState.hitTestItems[i].deferredClip !== undefined && SetHas(movingSpaces, paintState.hitTestItems[i].transformNode)) return false;
    }
    // Screen bounds of the moving items before the move, to find bars they leave.
    const movingItems = [];
    for (let i = 0; i < paintState.displayItems.length; i++) {
      const item = paintState.displayItems[i];
      if (!SetHas(movingSpaces, item.transformNode)) continue;
      const matrix = composedTransforms[item.transformNode];
      listAppend(movingItems, [item, mapRectBounds(matrix === undefined ? identityMatrix : matrix, intersectRect(placedBounds(item), item.clip))]);
    }
    if (!recomposeTransformSpaces()) return false;
    if (movingPaintAffectsScrollbars(patch, movingSpaces, movingItems)) return false;
    // The clips formed in moving spaces now show a different part of the screen; one that shows
    // nothing leaves its content to be culled by a repaint.
    const moved = movedClipBounds(geometries);
    if (moved === null) return false;
    MapForEach(moved, setVisibleClip);
    paintState.propertyTreeRevision++;
    paintState.encodedTreeRevision = paintState.propertyTreeRevision;
    diagnostics.transformPatchCount++;
  }
  if (barsFollow) followKeptBars();
  if (barsFollow || (patch.effectChanges !== undefined && patch.effectChanges.length > 0)) {
    if (!barsFollow) diagnostics.opacityPatchCount++;
    // What a bar covers may have faded: its colour is chosen again.
    paintState.scrollbarColors = new WeakMapCtor();
    resolveOverlayScrollbarColors();
  }
  paintState.nodeOnlyPaint = true;
  diagnostics.nodeOnlyPaintCount++;
  return true;
}

// Whether a moved element's subtree keeps its items as they are: nothing in it changed or is
// painted from geometry a move invalidates (clips it forms, controls, the document's own boxes).
function canReusePaintSubtree(root, changed) {
  if (paintState.scrollPaintRoots.length > 0 || shownBarCount() > 0) return false;
  if (paintListScrollRevision !== inputState.scrollOffsetRevision) return false;
  // Past a table's limit a kept item may stand on a node or a space another element gave up.
  if (paintState.roundedClipNodes.length >= maximumClipNodes || encodedTransformFallback) return false;
  const stack = [root];
  while (stack.length > 0) {
    const state = stack[stack.length - 1];
    stack.length--;
    if (SetHas(changed, state) || state === paintState.canvasBackgroundDonor || state === paintingRoot) return false;
    if (state.localName === 'body' && state.parent === paintingRoot) return false;
    if (state.localName === 'svg' || textControlState(state) !== undefined || paintInputType(state) === 'range') return false;
    const box = paintBoxOf(state);
    if (box === undefined || box.hidden === true) continue;
    const values = paintValuesOf(state);
    if (!boxGeneratesBox(values)) continue;
    const x = values['overflow-x'];
    const y = values['overflow-y'];
    if ((x !== undefined && x !== 'visible') || (y !== undefined && y !== 'visible') || paintContained(values)) return false;
    if (paintSubtreeOf(state) === undefined) return false;
    const children = state.children;
    for (let i = 0; i < children.length; i++) {
      const child = elementStateOf(children[i]);
      if (child !== null) listAppend(stack, child);
    }
  }
  return true;
}

// Whether a shown bar belongs to the viewport, or to a scroller that neither is repainted nor has
// a repainted ancestor (a repainted subtree paints its bars again and colours them afresh).
function shownBarOutsideRepaint(repainted) {
  if (scrollbarSource.opacityAt(null, styleState.frameAnimationTime) > 0) return true;
  for (let i = 0; i < paintState.overlayScrollbarBars.length; i++) {
    if (barHidden(paintState.overlayScrollbarBars[i])) continue;
    const owner = paintState.overlayScrollbarBars[i].owner;
    if (owner === null) return true;
    if (!SetHas(repainted, owner) && !hasRepaintedAncestor(owner, repainted)) return true;
  }
  return false;
}

// Whether every painted bar can be brought to its scroller's extent and offset in place: the
// viewport's and each scroller's bars are the ones their axes call for (none to add or drop).
function keptBarsCanFollow() {
  const bars = paintState.overlayScrollbarBars;
  const owners = new SetCtor();
  const viewport = scrollbarSource.viewport();
  let viewportBars = false;
  for (let i = 0; i < bars.length; i++) {
    const owner = bars[i].owner;
    if (owner === null) {
      viewportBars = true;
      if (viewport === null || !((bars[i].axis === 'y' ? viewport.limitY : viewport.limitX) > 0)) return false;
    }
    if (owner === null || SetHas(owners, owner)) continue;
    SetAdd(owners, owner);
    if (!elementBarsCanMove(owner)) return false;
  }
  return viewportBars || !(scrollbarSource.opacityAt(null, styleState.frameAnimationTime) > 0);
}

// Every painted bar brought to its scroller's extent and offset (a moved one is owed its record);
// see keptBarsCanFollow. The viewport's are placed whatever they show.
function followKeptBars() {
  const bars = paintState.overlayScrollbarBars;
  const owners = new SetCtor();
  let viewport = false;
  for (let i = 0; i < bars.length; i++) {
    const owner = bars[i].owner;
    if (owner === null) viewport = true;
    if (owner === null || SetHas(owners, owner)) continue;
    SetAdd(owners, owner);
    moveElementBars(owner);
  }
  if (viewport) moveViewportBars();
}

function hasRepaintedAncestor(state, set) {
  for (let node = state.parent; node !== null && node !== undefined; node = node.parent) {
    if (SetHas(set, node)) return true;
  }
  return false;
}

// Each hit's index in the hit list grouped by serial (a hit takes the serial of the item painted
// after it, so several share one), made by the full paint: a subtree's kept hits lie within its
// record's serials, so a repaint of a tile reads them off instead of scanning every hit. A patch
// that splices the hits or numbers them anew drops it.
let hitIndexBySerial = null;
function indexHitSerials() {
  const serials = paintState.paintSerial + 2;
  const starts = new Int32ArrayCtor(serials + 1);
  const count = paintState.hitTestItems.length;
  // A few hundred hits a call (see longLoopChunk).
  for (let from = 0; from < count; from += longLoopChunk) {
    if (!countHitSerialsIn(starts, serials, from, MathMin(count, from + longLoopChunk))) {
      hitIndexBySerial = null;
      return;
    }
  }
  for (let s = 0; s < serials; s++) starts[s + 1] += starts[s];
  const fill = new Int32ArrayCtor(serials);
  const order = new Int32ArrayCtor(count);
  for (let from = 0; from < count; from += longLoopChunk) {
    orderHitSerialsIn(starts, fill, order, from, MathMin(count, from + longLoopChunk));
  }
  hitIndexBySerial = { list: paintState.hitTestItems, length: count, starts, order };
}
// Whether every splice of `splices` only takes entries out.
function splicesOnlyTakeOut(splices) {
  for (let s = 0; s < splices.length; s++) if (splices[s][2].length > 0) return false;
  return true;
}
// The hit index brought to the list that the sorted removal splices `sorted` made of one of
// `before` hits: each kept hit takes its new index and each one taken out is left as -1 in its
// serial's group (typed arrays alone, a pass each).
function followHitsTakenOut(index, sorted, before) {
  if (index.list !== paintState.hitTestItems || index.length !== before) {
    hitIndexBySerial = null;
    return;
  }
  const moved = new Int32ArrayCtor(before);
  let s = 0;
  let shift = 0;
  for (let i = 0; i < before; i++) {
    while (s < sorted.length && i >= sorted[s][0] + sorted[s][1]) shift += sorted[s++][1];
    moved[i] = s < sorted.length && i >= sorted[s][0] ? -1 : i - shift;
  }
  const order = index.order;
  for (let k = 0; k < order.length; k++) if (order[k] >= 0) order[k] = moved[order[k]];
  index.length = paintState.hitTestItems.length;
}
// Counts hits[from..to) by serial into `starts`; false at a serial out of range.
function countHitSerialsIn(starts, serials, from, to) {
  for (let i = from; i < to; i++) {
    const serial = paintState.hitTestItems[i].paintOrder;
    if (!(serial >= 0 && serial < serials)) return false;
    starts[serial + 1]++;
  }
  return true;
}
function orderHitSerialsIn(starts, fill, order, from, to) {
  for (let i = from; i < to; i++) {
    const serial = paintState.hitTestItems[i].paintOrder;
    order[starts[serial] + fill[serial]++] = i;
  }
}
// The indices, in list order, of the kept hits of the elements `elements` (a set or a map by
// element) names within `record`'s serials (its last too: a hit made after its last item), or
// null when the index no longer describes the list.
function hitIndicesInRecord(record, elements, isMap) {
  const index = hitIndexBySerial;
  if (index === null || index.list !== paintState.hitTestItems || index.length !== paintState.hitTestItems.length) return null;
  const out = [];
  const last = MathMin(record.last, index.starts.length - 2);
  for (let serial = record.first; serial <= last; serial++) {
    for (let k = index.starts[serial]; k < index.starts[serial + 1]; k++) {
      const at = index.order[k];
      // A hit taken out since the index was made.
      if (at < 0) continue;
      const hit = paintState.hitTestItems[at];
      if (hit.paintOrder !== serial) return null;
      if (isMap ? MapHas(elements, hit.element) : SetHas(elements, hit.element)) listAppend(out, at);
    }
  }
  sortIndices(out);
  return out;
}
// The kept hit items' indices by element, read through keptHitIndices: the first few elements
// asked for are found by a scan of the list (a repaint of a few boxes asks for few), later ones
// from a map of every element's indices.
function hitIndicesByElement() {
  return { map: null, scans: 0 };
}
// Many elements to look up: the map at once (each scan reads every hit).
function indexKeptHits(keptHits, elements) {
  if (keptHits.map === null && elements > 8) keptHits.scans = 64;
}
// The kept hit items' indices of each element that `elements` (a map by element) names, in list
// order, by element (an element without kept hits has no entry).
function keptHitsOfElements(elements) {
  const out = new MapCtor();
  for (let i = 0; i < paintState.hitTestItems.length; i++) {
    const element = paintState.hitTestItems[i].element;
    if (!MapHas(elements, element)) continue;
    const at = MapGet(out, element);
    if (at === undefined) MapSet(out, element, [i]);
    else listAppend(at, i);
  }
  return out;
}
// keptHitsOfElements read off the full paint's index within `record`'s serials, or null.
function keptHitsInRecord(record, elements) {
  const indices = hitIndicesInRecord(record, elements, true);
  if (indices === null) return null;
  const out = new MapCtor();
  for (let i = 0; i < indices.length; i++) {
    const element = paintState.hitTestItems[indices[i]].element;
    const at = MapGet(out, element);
    if (at === undefined) MapSet(out, element, [indices[i]]);
    else listAppend(at, indices[i]);
  }
  return out;
}
// OPTIMIZATION: a loop over every hit or item of a page runs a few hundred of them a call. A
// function whose one call loops over thousands is compiled on the main thread in the middle of its
// loop, and compiled there again on its next call (in the next frame); one called for each few
// hundred is compiled beside the main thread as any other hot function.
const longLoopChunk = 256;
// The indices of the kept hits of the elements in the set `elements`, in list order.
function hitIndicesOfElements(elements) {
  const out = [];
  for (let from = 0; from < paintState.hitTestItems.length; from += longLoopChunk) {
    hitIndicesOfElementsIn(elements, from, MathMin(paintState.hitTestItems.length, from + longLoopChunk), out);
  }
  return out;
}
function hitIndicesOfElementsIn(elements, from, to, out) {
  for (let i = from; i < to; i++) if (SetHas(elements, paintState.hitTestItems[i].element)) listAppend(out, i);
}
function keptHitIndices(keptHits, element) {
  if (keptHits.map === null && keptHits.scans < 64) {
    keptHits.scans++;
    let out;
    for (let i = 0; i < paintState.hitTestItems.length; i++) {
      if (paintState.hitTestItems[i].element !== element) continue;
      if (out === undefined) out = [i];
      else listAppend(out, i);
    }
    return out;
  }
  if (keptHits.map === null) {
    const map = new MapCtor();
    for (let i = 0; i < paintState.hitTestItems.length; i++) {
      const at = MapGet(map, paintState.hitTestItems[i].element);
      if (at === undefined) MapSet(map, paintState.hitTestItems[i].element, [i]);
      else listAppend(at, i);
    }
    keptHits.map = map;
  }
  return MapGet(keptHits.map, element);
}

// Splices of the lists, in ascending order of index and apart. Splices at one index go in the
// order of their fourth member (the canvas first, then insertions, then runs).
function sortedSplices(splices) {
  const sorted = [];
  for (let i = 0; i < splices.length; i++) listAppend(sorted, splices[i]);
  ArraySort(sorted, compareSplices);
  return sorted;
}
// Applies the sorted splices to `list` in place, from the last back so that the earlier indices
// still hold; returns the items each took out. A new list of every entry made for a few changed
// ones is most of what a frame that repaints one row allocates.
function spliceListInPlace(list, sorted) {
  const removed = [];
  for (let s = sorted.length - 1; s >= 0; s--) {
    const atCountAddedEntry = sorted[s];
    const at = atCountAddedEntry[0], count = atCountAddedEntry[1], added = atCountAddedEntry[2];
    removed[s] = spliceList(list, at, count, added, 0);
    // The engine's splice takes its arguments on the stack: a long insertion goes a chunk a call.
    for (let k = listRangeChunk; k < added.length; k += listRangeChunk) spliceList(list, at + k, 0, added, k);
  }
  return removed;
}
const ArrayPrototypeSplice = ArrayPrototype.splice;
// list.splice(at, count, ...added[from, from + listRangeChunk)), which moves the entries after
// them in place.
function spliceList(list, at, count, added, from) {
  const args = [at, count];
  const to = MathMin(added.length, from + listRangeChunk);
  for (let i = from; i < to; i++) args[args.length] = added[i];
  return ReflectApply(ArrayPrototypeSplice, list, args);
}
const ArrayPrototypePush = ArrayPrototype.push;
const listRangeChunk = 8192;
// Appends list[from..to) in chunks of the engine's own copy: a loop over every entry of a list of
// many thousand, run once a frame, is compiled on the main thread in the middle of it.
function appendListRange(out, list, from, to) {
  // A whole list of one chunk goes as it is, without a copy.
  if (from === 0 && to === list.length && to <= listRangeChunk) {
    ReflectApply(ArrayPrototypePush, out, list);
    return;
  }
  for (let k = from; k < to; k += listRangeChunk) ReflectApply(ArrayPrototypePush, out, ArraySlice(list, k, MathMin(to, k + listRangeChunk)));
}
const canvasSpliceOrder = 0;
const insertionSpliceOrder = 1;
const runSpliceOrder = 2;
function compareSplices(a, b) {
  return a[0] !== b[0] ? a[0] - b[0] : a[3] - b[3];
}

// Insertions of several subtrees at one index (each their entries of one phase in one context) made
// one, by phase and then in the subtrees' tree order; null when that order cannot be told.
function mergedInsertions(splices) {
  const byIndex = new MapCtor();
  let shared = false;
  for (let i = 0; i < splices.length; i++) {
    const splice = splices[i];
    if (splice[3] !== insertionSpliceOrder) continue;
    const at = MapGet(byIndex, splice[0]);
    if (at === undefined) MapSet(byIndex, splice[0], [splice]);
    else {
      listAppend(at, splice);
      shared = true;
    }
  }
  if (!shared) return splices;
  const out = [];
  for (let i = 0; i < splices.length; i++) if (splices[i][3] !== insertionSpliceOrder) listAppend(out, splices[i]);
  let ok = true;
  MapForEach(byIndex, (group, at) => {
    if (!ok) return;
    if (group.length === 1) { listAppend(out, group[0]); return; }
    const places = new MapCtor();
    for (let i = 0; i < group.length; i++) {
      // Two phases of one subtree at one index would have to interleave with the others', and
      // entries of two contexts meet in the order of the contexts, not of the tree.
      if (group[i][5] !== 1 || group[i][6] !== group[0][6]) ok = false;
      MapSet(places, group[i][4], subtreePlace(group[i][4]));
    }
    if (!ok) return;
    ArraySort(group, (a, b) => {
      if (a[7] !== b[7]) return a[7] - b[7];
      const side = a[4] === b[4] ? 0 : treeSideOf(b[4], MapGet(places, a[4]));
      if (side === 0) ok = false;
      return -side;
    });
    if (!ok) return;
    const entries = [];
    for (let i = 0; i < group.length; i++) appendAll(entries, group[i][2]);
    listAppend(out, [at, 0, entries, insertionSpliceOrder, null, 2, group[0][6], -1]);
  });
  return ok ? out : null;
}

// The splices of tables' layer runs (rows' backgrounds made again or put in, each naming its table
// at [8]) at one index made one, which goes before every other splice there: a run's items come
// before those of any row of its table, and among themselves in the rows' tree order, a row's kept
// items replaced last (the rows put in beside it go before them). Null where another insertion there
// lies outside that table or the order cannot be told.
function mergedLayerRunSplices(splices) {
  const groups = new MapCtor();
  for (let i = 0; i < splices.length; i++) {
    const splice = splices[i];
    if (splice.length < 9 || splice[8] === null || splice[8] === undefined) continue;
    const group = MapGet(groups, splice[0]);
    if (group === undefined) MapSet(groups, splice[0], [splice]);
    else listAppend(group, splice);
  }
  if (MapSize(groups) === 0) return splices;
  const others = new MapCtor();
  const kept = [];
  for (let i = 0; i < splices.length; i++) {
    const splice = splices[i];
    if (splice.length >= 9 && splice[8] !== null && splice[8] !== undefined) continue;
    const group = MapGet(groups, splice[0]);
    if (group !== undefined && splice[3] === insertionSpliceOrder && !standsInside(splice[4], group[0][8])) return null;
    MapSet(others, splice[0], true);
    listAppend(kept, splice);
  }
  const runs = [];
  const out = [];
  let ok = true;
  MapForEach(groups, (group, at) => {
    if (!ok) return;
    let replaced = null;
    const put = [];
    for (let i = 0; i < group.length; i++) {
      if (group[i][8] !== group[0][8]) ok = false;
      if (group[i][3] !== runSpliceOrder) listAppend(put, group[i]);
      else if (replaced === null) replaced = group[i];
      else ok = false;
    }
    if (!ok) return;
    const places = new MapCtor();
    for (let i = 0; i < put.length; i++) MapSet(places, put[i][4], subtreePlace(put[i][4]));
    ArraySort(put, (a, b) => {
      const side = a[4] === b[4] ? 0 : treeSideOf(b[4], MapGet(places, a[4]));
      if (side === 0) ok = false;
      return -side;
    });
    if (!ok) return;
    const entries = [];
    for (let i = 0; i < put.length; i++) appendAll(entries, put[i][2]);
    if (replaced !== null) appendAll(entries, replaced[2]);
    listAppend(runs, [at, replaced === null ? 0 : replaced[1], entries, canvasSpliceOrder, group[0][8]]);
  });
  if (!ok) return null;
  // Splices of one run that meet (each starting where the one before ends) go as one: a recolour of
  // every stripe after a row put in splices a long list once.
  ArraySort(runs, compareSplices);
  for (let i = 0; i < runs.length; i++) {
    const run = runs[i];
    const last = out.length > 0 ? out[out.length - 1] : null;
    if (last !== null && last.length === 5 && last[4] === run[4] && run[0] === last[0] + last[1] && !MapHas(others, run[0])) {
      last[1] += run[1];
      appendAll(last[2], run[2]);
      continue;
    }
    listAppend(out, run);
  }
  for (let i = 0; i < out.length; i++) if (out[i].length === 5) out[i].length = 4;
  appendAll(out, kept);
  return out;
}

// Whether `state` is `table` or lies below it.
function standsInside(state, table) {
  for (let node = state; node !== null && node !== undefined; node = node.parent) if (node === table) return true;
  return false;
}

// Whether splices stand apart: none starts inside another's removed entries, and no two insertions
// share an index (two subtrees' new entries would have no order between them).
function splicesStandApart(splices) {
  const sorted = [];
  for (let i = 0; i < splices.length; i++) listAppend(sorted, splices[i]);
  ArraySort(sorted, compareSplices);
  for (let i = 1; i < sorted.length; i++) {
    const before = sorted[i - 1];
    const at = sorted[i][0];
    if (at < before[0] + before[1]) return false;
    if (at === before[0] && sorted[i][3] === before[3]) return false;
  }
  return true;
}

// The runs a subtree's kept entries (indices of `list`, ascending) form by phase and the context
// they come from, or null unless they all come from one context and each phase's entries stand
// together.
function phaseRunsOf(list, indices) {
  const runs = new MapCtor();
  let context = -1;
  for (let i = 0; i < indices.length; i++) {
    const tag = list[indices[i]].paintPhase;
    if (!(tag > 0)) return null;
    const owner = MathFloor(tag / 8);
    if (context < 0) context = owner;
    else if (owner !== context) return null;
    const run = MapGet(runs, tag % 8);
    if (run === undefined) MapSet(runs, tag % 8, [indices[i], 1]);
    else if (indices[i] !== run[0] + run[1]) return null;
    else run[1]++;
  }
  return { runs, owner: context };
}

// The new entries by phase, or null unless they all come from one context.
function phaseGroupsOf(entries) {
  const groups = new MapCtor();
  let context = -1;
  for (let i = 0; i < entries.length; i++) {
    const tag = entries[i].paintPhase;
    if (!(tag > 0)) return null;
    const owner = MathFloor(tag / 8);
    if (context < 0) context = owner;
    else if (owner !== context) return null;
    const group = MapGet(groups, tag % 8);
    if (group === undefined) MapSet(groups, tag % 8, [entries[i]]);
    else listAppend(group, entries[i]);
  }
  return groups;
}

// Where an entry stands in the flattened order of context `owner`: its own phase p ranks 2p, an
// entry of a context nested in it the rank of the nested context's place (see flattenPaintContext);
// -1 for one outside the context's entries, -2 for one of a context the last build did not make.
function rankInContext(entry, owner, memo) {
  const tag = entry.paintPhase;
  if (!(tag > 0)) return -1;
  const context = MathFloor(tag / 8);
  if (context === owner) return 2 * (tag % 8);
  const known = MapGet(memo, context);
  if (known !== undefined) return known;
  let rank = -1;
  for (let c = context; ;) {
    if (c >= paintContextParents.length) { rank = -2; break; }
    const parent = paintContextParents[c] - 1;
    // Only the viewport's context has no parent.
    if (parent < 0) { if (c !== 0) rank = -2; break; }
    if (parent === owner) { rank = paintContextRanks[c]; break; }
    c = parent;
  }
  MapSet(memo, context, rank);
  return rank;
}

// Tree order against a subtree's root: -1 for an element before it (an ancestor included), 1 for
// one after it, 0 when it cannot be told (inside the subtree, out of the tree, generated content).
function treeSideOf(element, place) {
  let child = null;
  let node = element;
  while (node !== null && node !== undefined && !MapHas(place.path, node)) {
    child = node;
    node = node.parent;
  }
  if (node === null || node === undefined) return 0;
  const onPath = MapGet(place.path, node);
  if (onPath === null) return 0;
  if (child === null) return -1;
  let order = MapGet(place.orders, node);
  if (order === undefined) {
    order = new MapCtor();
    const children = node.children;
    for (let i = 0; i < children.length; i++) {
      const state = elementStateOf(children[i]);
      if (state !== null) MapSet(order, state, i);
    }
    MapSet(place.orders, node, order);
  }
  const a = MapGet(order, child);
  const b = MapGet(order, onPath);
  if (a === undefined || b === undefined) return 0;
  return a < b ? -1 : 1;
}

const tableDisplays = new SetCtor(['table', 'inline-table', 'table-row-group', 'table-header-group', 'table-footer-group',
  'table-row', 'table-cell', 'table-column', 'table-column-group', 'table-caption']);

// What a subtree's new phase is placed by: its root's ancestors (each to the child on the way
// down, the root to null), the children's orders found so far, the ranks of contexts, and whether
// the root is inside a table (whose parts paint by layer, not in tree order).
function subtreePlace(root) {
  const path = new MapCtor();
  MapSet(path, root, null);
  let inTable = false;
  for (let node = root; node !== null && node !== undefined; node = node.parent) {
    if (node.parent !== null && node.parent !== undefined) MapSet(path, node.parent, node);
    if (node !== root && node.type === ELEMENT_NODE && paintBoxOf(node) !== undefined &&
        SetHas(tableDisplays, paintValuesOf(node)['display'])) {
      inTable = true;
    }
  }
  return { root, path, orders: new MapCtor(), ranks: new MapCtor(), inTable };
}

// The index of `list` where a subtree's entries of a phase it did not paint before go: among its
// context's entries of that phase in tree order, after every entry of an earlier place in the
// context's order and before every entry of a later one. Found by walking from one of the kept
// runs (-1 when something on the way cannot be placed).
function newPhaseIndex(list, kept, phase, place) {
  // A context of the subtree's own holds no table part's layer items.
  if (place.inTable && place.ownContext !== true) return -1;
  const target = 2 * phase;
  // The nearest later run is walked back from, else the nearest earlier one forward.
  let above = null;
  let below = null;
  MapForEach(kept.runs, (run, runPhase) => {
    if (runPhase > phase) {
      if (above === null || runPhase < above[2]) above = [run[0], run[1], runPhase];
    } else if (below === null || runPhase > below[2]) below = [run[0], run[1], runPhase];
  });
  const from = above !== null ? above : below;
  if (from === null) return -1;
  if (from[2] > phase) {
    let i = from[0];
    for (; i > 0; i--) {
      const rank = rankInContext(list[i - 1], kept.owner, place.ranks);
      if (rank === -2) return -1;
      if (rank < target) break;
      if (rank === target) {
        const side = treeSideOf(list[i - 1].element, place);
        if (side === 0) return -1;
        if (side < 0) break;
      }
    }
    return i;
  }
  let i = from[0] + from[1];
  for (; i < list.length; i++) {
    const rank = rankInContext(list[i], kept.owner, place.ranks);
    if (rank === -2) return -1;
    if (rank === -1 || rank > target) break;
    if (rank === target) {
      // An ancestor's entry after the subtree's is painted after it (its later lines, the
      // viewport's bars).
      if (MapHas(place.path, list[i].element)) break;
      const side = treeSideOf(list[i].element, place);
      if (side === 0) return -1;
      if (side > 0) break;
    }
  }
  return i;
}

// Splices putting each phase's new entries in place of the kept run of the same phase, and the
// entries of a phase without a kept run where a full build puts them; null when one cannot be
// placed.
function phaseSplicesOf(list, kept, groups, place) {
  const splices = [];
  let ok = true;
  const inserted = [];
  MapForEach(groups, (group, phase) => {
    if (!ok || MapHas(kept.runs, phase)) return;
    const at = newPhaseIndex(list, kept, phase, place);
    if (at < 0) ok = false;
    else listAppend(inserted, [at, phase, group]);
  });
  if (!ok) return null;
  // Phases placed at one index go in phase order, as one insertion.
  ArraySort(inserted, (a, b) => a[0] !== b[0] ? a[0] - b[0] : a[1] - b[1]);
  for (let i = 0; i < inserted.length; i++) {
    const last = splices.length === 0 ? null : splices[splices.length - 1];
    if (last !== null && last[0] === inserted[i][0]) appendAll(last[2], inserted[i][2]);
    else {
      listAppend(splices, [inserted[i][0], 0, ArraySlice(inserted[i][2], 0), insertionSpliceOrder, place.root, 0, kept.owner,
        inserted[i][1]]);
    }
    splices[splices.length - 1][5]++;
  }
  MapForEach(kept.runs, (run, phase) => {
    const group = MapGet(groups, phase);
    listAppend(splices, [run[0], run[1], group === undefined ? [] : group, runSpliceOrder]);
  });
  return splices;
}

// Sorts indices ascending (found in serial order, they mostly already are).
function sortIndices(indices) {
  for (let i = 1; i < indices.length; i++) {
    if (indices[i] < indices[i - 1]) {
      ArraySort(indices, (a, b) => a - b);
      return;
    }
  }
}

// A subtree's kept entries (`indices` of `list`, ascending) and new `entries` split by context:
// those of its own context (the one of its first kept entry, and of the first new entry) go to the
// phase splices; an atom or other nested context paints as one run of the kept list, paired in order
// with one nested context of the repaint that starts with the same element, and that run is
// replaced whole. Returns { ownIndices, ownEntries, nested: [[start, count, owner, entries]] }, or
// null when the contexts do not pair. `owner`: the subtree's own kept context where known otherwise
// (it may hold none of the kept entries), else -1.
function nestedContextParts(list, indices, entries, owner = -1) {
  const ownIndices = [];
  const ownEntries = [];
  const nested = [];
  if (indices.length === 0) {
    appendAll(ownEntries, entries);
    return { ownIndices, ownEntries, nested };
  }
  const keptOwner = owner >= 0 ? owner : MathFloor(list[indices[0]].paintPhase / 8);
  const seenKept = new SetCtor();
  for (let k = 0; k < indices.length; k++) {
    const tag = list[indices[k]].paintPhase;
    if (!(tag > 0)) return null;
    const owner = MathFloor(tag / 8);
    if (owner === keptOwner) {
      listAppend(ownIndices, indices[k]);
      continue;
    }
    const last = nested.length === 0 ? null : nested[nested.length - 1];
    if (last !== null && last[2] === owner && last[0] + last[1] === indices[k]) last[1]++;
    else if (SetHas(seenKept, owner)) return null;
    else {
      SetAdd(seenKept, owner);
      listAppend(nested, [indices[k], 1, owner, []]);
    }
  }
  if (entries.length === 0) return nested.length === 0 ? { ownIndices, ownEntries, nested } : null;
  const newOwner = MathFloor(entries[0].paintPhase / 8);
  let group = -1;
  let groupOwner = -1;
  for (let i = 0; i < entries.length; i++) {
    const tag = entries[i].paintPhase;
    if (!(tag > 0)) return null;
    const owner = MathFloor(tag / 8);
    if (owner === newOwner) {
      listAppend(ownEntries, entries[i]);
      continue;
    }
    if (owner !== groupOwner) {
      group++;
      groupOwner = owner;
      if (group >= nested.length || list[nested[group][0]].element !== entries[i].element) return null;
    }
    listAppend(nested[group][3], entries[i]);
  }
  if (group !== nested.length - 1) return null;
  return { ownIndices, ownEntries, nested };
}

// Each nested run replaced by its new entries, which take the run's context tag.
function appendNestedSplices(splices, nested) {
  for (let n = 0; n < nested.length; n++) {
    const run = nested[n];
    const fresh = run[3];
    for (let i = 0; i < fresh.length; i++) fresh[i].paintPhase = run[2] * 8 + fresh[i].paintPhase % 8;
    listAppend(splices, [run[0], run[1], fresh, runSpliceOrder]);
  }
}

// Splices putting the new items of a subtree that kept none where a full build puts them, each
// phase of `groups` in kept context `owner` (the subtree's own one when `own`); null when one
// cannot be placed.
function unkeptPhaseSplices(list, groups, owner, own, place, record) {
  const inserted = [];
  let ok = true;
  MapForEach(groups, (group, phase) => {
    if (!ok) return;
    const at = unkeptEntriesIndex(list, record, owner, own, phase, place);
    if (at < 0) ok = false;
    else listAppend(inserted, [at, phase, group]);
  });
  if (!ok) return null;
  ArraySort(inserted, (a, b) => a[0] !== b[0] ? a[0] - b[0] : a[1] - b[1]);
  const splices = [];
  for (let i = 0; i < inserted.length; i++) {
    const last = splices.length === 0 ? null : splices[splices.length - 1];
    if (last !== null && last[0] === inserted[i][0]) appendAll(last[2], inserted[i][2]);
    else listAppend(splices, [inserted[i][0], 0, ArraySlice(inserted[i][2], 0), insertionSpliceOrder, place.root, 0, owner,
      inserted[i][1]]);
    splices[splices.length - 1][5]++;
  }
  return splices;
}

// Whether `element` is `root` or under it.
function subtreeHolds(root, element) {
  for (let node = element; node !== null && node !== undefined; node = node.parent) if (node === root) return true;
  return false;
}

// How far from a subtree's serials the item a walk starts from is looked for.
const unkeptStartReach = 4096;

// The index of `list` where entries of `phase` in kept context `owner` go when the subtree painted
// none before: in `owner` at the phase's rank, or, for the subtree's own context (an atom's or a
// float's, which sort in tree order among their kind), in its parent at its rank, after every entry
// of a lower rank or earlier in tree order and before the others. Walked from the kept item of the
// nearest serial around the subtree's that stands in that context; -1 where none is found or
// something on the way cannot be ordered.
function unkeptEntriesIndex(list, record, owner, own, phase, place) {
  // A table's parts paint by layer, not in tree order, in its context.
  if (place.inTable && !own) return -1;
  let context = owner;
  let target = 2 * phase;
  if (own) {
    if (owner <= 0 || owner >= paintContextParents.length) return -1;
    context = paintContextParents[owner] - 1;
    target = paintContextRanks[owner];
    // Contexts of a stack level sort by it, not in tree order.
    if (context < 0 || (target !== nestedInlineRank && target !== nestedFloatRank)) return -1;
  }
  if (!indexDescribesList()) return -1;
  const bySerial = itemIndexBySerial.bySerial;
  const ranks = place.ranks;
  const inContext = (serial) => {
    const at = serial >= 0 && serial < bySerial.length ? bySerial[serial] - 1 : -1;
    return at >= 0 && rankInContext(list[at], context, ranks) >= 0 ? at : -1;
  };
  let start = -1;
  for (let serial = record.first - 1; serial >= 0 && serial >= record.first - unkeptStartReach && start < 0; serial--) {
    start = inContext(serial);
  }
  for (let serial = record.last; serial < record.last + unkeptStartReach && start < 0; serial++) start = inContext(serial);
  if (start < 0) return -1;
  // Whether the new entries go after the kept entry at `i`: 1 after, -1 before, 0 unknown.
  const after = (i, forward) => {
    const rank = rankInContext(list[i], context, ranks);
    if (rank === -2) return 0;
    if (rank === -1) return forward ? -1 : 1;
    if (rank !== target) return rank < target ? 1 : -1;
    const element = list[i].element;
    // The root's own entries of a rank come before its descendants' (its background, its outline).
    if (subtreeHolds(place.root, element)) return -1;
    // An ancestor's entry after the subtree's is painted after it (its later lines).
    if (forward && MapHas(place.path, element)) return -1;
    return -treeSideOf(element, place);
  };
  const first = after(start, true);
  if (first === 0) return -1;
  if (first > 0) {
    let i = start + 1;
    for (; i < list.length; i++) {
      const side = after(i, true);
      if (side === 0) return -1;
      if (side < 0) break;
    }
    return i;
  }
  let i = start;
  for (; i > 0; i--) {
    const side = after(i - 1, false);
    if (side === 0) return -1;
    if (side > 0) break;
  }
  return i;
}

// When a repainted subtree paints a different number of items (a line wrapped or joined), each
// phase of its items and hits takes the place of the kept ones of the same phase, at the same
// level; the new items are numbered from `shift` past their record's first serial, which its
// records take too. Returns { items, hits } lists of splices, or null.
function spliceOfSubtree(root, record, serialIndex, kept, newItems, newHits, log, logFrom, keptHits, shift, top = -1) {
  const itemIndices = [];
  const levels = new SetCtor();
  for (let serial = record.first; serial < record.last; serial++) {
    const index = MapGet(serialIndex, serial);
    if (index === undefined) continue;
    listAppend(itemIndices, index);
    SetAdd(levels, paintState.displayItems[index].zIndex);
  }
  sortIndices(itemIndices);
  const place = subtreePlace(root);
  // A positioned box, a stacking context, an atom or a float paints its subtree in a context of its
  // own (see appendPaintForInner), whose entries are all the subtree's and stand in tree order.
  if (record.arguments !== undefined && record.arguments !== null) {
    const values = paintValuesOf(root);
    const position = values['position'];
    const kind = paintLayerKind(root, values, record.arguments.parentDisplay);
    place.ownContext = record.sealed === true || (position !== undefined && position !== 'static') || kind === 'atomic' ||
      kind === 'float';
  }
  // The subtree's elements are those its repaint logged.
  const elements = new SetCtor();
  for (let i = logFrom; i < log.length; i++) SetAdd(elements, log[i][0]);
  let hitIndices = hitIndicesInRecord(record, elements, false);
  if (hitIndices !== null) {
    // Read off the full paint's index.
  } else if (keptHits.map === null && SetSize(elements) > 64) {
    // A large subtree: one pass over the hits finds its own in order.
    hitIndices = hitIndicesOfElements(elements);
  } else {
    indexKeptHits(keptHits, SetSize(elements));
    if (keptHits.map === null && keptHits.scans < 64) {
      // A few elements: one scan finds all of their hits in order, not one scan each.
      keptHits.scans++;
      hitIndices = hitIndicesOfElements(elements);
    } else {
      hitIndices = [];
      SetForEach(elements, (state) => {
        const at = keptHitIndices(keptHits, state);
        if (at !== undefined) appendAll(hitIndices, at);
      });
      sortIndices(hitIndices);
    }
  }
  for (let i = 0; i < newHits.length; i++) if (!SetHas(elements, newHits[i].element)) return null;
  const hitParts = nestedContextParts(paintState.hitTestItems, hitIndices, newHits);
  if (hitParts === null) return null;
  const hitRuns = phaseRunsOf(paintState.hitTestItems, hitParts.ownIndices);
  const hitGroups = phaseGroupsOf(hitParts.ownEntries);
  if (hitRuns === null || hitGroups === null) return null;
  // A subtree without kept hits has none to place new ones by.
  if (hitRuns.owner < 0 && hitParts.ownEntries.length > 0) return null;
  const hits = phaseSplicesOf(paintState.hitTestItems, hitRuns, hitGroups, place);
  if (hits === null) return null;
  // Where the repaint's items and hits start in one context, the hits' kept context is the items'
  // too: a root that painted no item of its own (its descendants' in contexts of theirs, or none)
  // places its new ones there (see unkeptPhaseSplices). `top` is the context the repaint painted into.
  const itemsIn = newItems.length === 0 ? -1 : MathFloor(newItems[0].paintPhase / 8);
  const hitsIn = hitParts.ownEntries.length === 0 ? -1 : MathFloor(hitParts.ownEntries[0].paintPhase / 8);
  const hitOwner = hitRuns.owner >= 0 && itemsIn >= 0 && itemsIn === hitsIn && top >= 0 ? hitRuns.owner : -1;
  const itemParts = nestedContextParts(paintState.displayItems, itemIndices, newItems, hitOwner);
  if (itemParts === null) return null;
  const itemRuns = phaseRunsOf(paintState.displayItems, itemParts.ownIndices);
  const itemGroups = phaseGroupsOf(itemParts.ownEntries);
  if (itemRuns === null || itemGroups === null) return null;
  const unkept = itemRuns.owner < 0 && itemParts.ownEntries.length > 0;
  if (unkept && hitOwner < 0) {
    diagnostics.paintPatchRefusedByUnplacedEntries++;
    return null;
  }
  for (let i = 0; i < newItems.length && !unkept; i++) if (!SetHas(levels, newItems[i].zIndex)) return null;
  const items = unkept ?
    unkeptPhaseSplices(paintState.displayItems, itemGroups, hitOwner, itemsIn !== top, place, record) :
    phaseSplicesOf(paintState.displayItems, itemRuns, itemGroups, place);
  if (items === null) {
    if (unkept) diagnostics.paintPatchRefusedByUnplacedEntries++;
    return null;
  }
  if (unkept) itemRuns.owner = hitOwner;
  // The new entries take their context's tag, so that later repaints find them where they stand.
  for (let i = 0; i < itemParts.ownEntries.length; i++) {
    itemParts.ownEntries[i].paintPhase = itemRuns.owner * 8 + itemParts.ownEntries[i].paintPhase % 8;
  }
  for (let i = 0; i < hitParts.ownEntries.length; i++) {
    hitParts.ownEntries[i].paintPhase = hitRuns.owner * 8 + hitParts.ownEntries[i].paintPhase % 8;
  }
  appendNestedSplices(items, itemParts.nested);
  appendNestedSplices(hits, hitParts.nested);
  for (let i = 0; i < newItems.length; i++) newItems[i].paintOrder += shift;
  for (let i = 0; i < newHits.length; i++) newHits[i].paintOrder += shift;
  for (let i = logFrom; i < log.length; i++) {
    log[i][1].first += shift;
    log[i][1].last += shift;
  }
  return { items, hits };
}

// Item kinds whose numbers are the box's places plus amounts that do not depend on them (a
// shadow's offset, spread and blur are its own, its bounds the box's).
const shiftableItemKinds = new SetCtor(['solid', 'border', 'text', 'box-shadow']);

// Whether a clip is the one of every unclipped box of the document: the viewport's, or none where
// the document scrolls in a space of its own.
function viewportClipped(clip) {
  if (clip === null || clip === undefined || clip.deferred !== undefined) return false;
  if (viewportScrollSpace !== 0) {
    return clip.x === unboundedClip.x && clip.y === unboundedClip.y && clip.width === unboundedClip.width &&
      clip.height === unboundedClip.height;
  }
  return clip.x === 0 && clip.y === 0 && clip.width === viewportState.width && clip.height === viewportState.height;
}

// Whether what paints in space `transformNode` under clip node `clipNode` and clip `clip` stands at
// its boxes' unscrolled places, as every unclipped box's paint does: in the viewport's space with no
// clip node and the viewport's clip, or in an element scroller's own space under the node its port
// makes for its content (see inheritedClipNode) and no clip of its own: the space carries the
// offset, the node the port. `clip` null: the space and node alone (a box's kept paint).
function atUnscrolledPlace(transformNode, clipNode, clip) {
  if (transformNode === viewportScrollSpace && clipNode === 0) return clip === null || viewportClipped(clip);
  const scroller = clipNode === 0 ? undefined : scrollSpaceScrollers[transformNode];
  if (scroller === undefined || (clip !== null && (clip === undefined || clip.deferred !== undefined ||
      clip.x !== unboundedClip.x || clip.y !== unboundedClip.y || clip.width !== unboundedClip.width ||
      clip.height !== unboundedClip.height))) return false;
  const box = paintBoxOf(scroller);
  const kept = box === undefined ? undefined : keptBoxPaint(box);
  const node = paintState.roundedClipNodes[clipNode - 1];
  if (kept === undefined || childTransformNodeOf(kept) !== transformNode || node === undefined || node.rect !== true ||
      node.parent !== kept.childClipNode || node.transformNode !== kept.transformNode) return false;
  const scroll = kept.paintScroll;
  return rectsEqual(node.bounds, scrolledRect(backgroundBox(box, 'padding-box'), scroll.x, scroll.y));
}

// Whether a kept item's numbers are what painting it at its new place gives: it stands at places
// layout gave (the x and the y of one of the subtree's boxes, lines or fragments before the move,
// each of which layout moved by the offset to the last bit) rather than at numbers computed from them.
function shiftableItem(item, shift) {
  // An effect node's group bounds its content: one that holds moved items is built anew.
  if (!SetHas(shiftableItemKinds, item.kind) || item.effectNode !== 0 || item.textMaskBounds !== undefined ||
      item.paragraphPaint !== undefined || item.backgroundArea !== zeroRadii ||
      !atUnscrolledPlace(item.transformNode, item.roundedClipNode, item.clip)) return false;
  // A decoration line stands at its run's place plus amounts of its own, whole device pixels
  // where the run's move is: the move carries it, along the run's x where it starts there.
  if (item.decorationY !== undefined) {
    return shift.offGrid !== true && (shift.dx === 0 || boundsX(item) === item.decorationX) &&
      movesToLayoutPlaces(item.decorationX, item.decorationY, item.cell, shift);
  }
  return movesToLayoutPlaces(boundsX(item), boundsY(item), item.cell, shift);
}

// Whether an item just made for `state` is one a move of its subtree carries as shiftableItem
// would find it: a shiftable kind at its own box's places (before any offset), in the viewport's or
// a scroller's unscrolled space, with none of what the check refuses. The walk notes it so (see
// displayItem) and the move then skips the check.
// Whether `x`, `y` are places of a layout box (its own, its content's, a line's or a fragment's).
function standsAtBoxPlaces(box, x, y) {
  return standsAtPlaceOf(box, x, 0, true) && standsAtPlaceOf(box, y, 0, false);
}
function itemStandsAtOwnPlaces(item, state) {
  if (!SetHas(shiftableItemKinds, item.kind) || item.effectNode !== 0 || item.textMaskBounds !== undefined ||
      item.paragraphPaint !== undefined || item.backgroundArea !== zeroRadii || item.decorationY !== undefined) return false;
  const box = state === null || state === undefined ? undefined : paintBoxOf(state);
  if (box === undefined || !standsAtBoxPlaces(box, boundsX(item), boundsY(item))) return false;
  return atUnscrolledPlace(item.transformNode, item.roundedClipNode, item.clip);
}

function shiftableHit(hit, shift) {
  if (!atUnscrolledPlace(hit.transformNode, hit.roundedClipNode, hit.clip)) return false;
  return movesToLayoutPlaces(boundsX(hit), boundsY(hit), hit.cell, shift);
}

// Whether numbers at `x`, `y` in `cell` stand at places layout gave before the move and, off the
// device grid, with the cell's offset grown by the shift, are to the bit places of the boxes after
// it: there the sum of the offsets can round otherwise than the places moved one by one, and the
// raster snaps the numbers written, as it does a page built from scratch.
function movesToLayoutPlaces(x, y, cell, shift) {
  if (!standsAtLayoutPlaces(x + cell.dx, y + cell.dy, shift)) return false;
  return shift.offGrid !== true || standsAtLayoutPlacesAfter(x + (cell.dx + shift.dx), y + (cell.dy + shift.dy), shift);
}

// Whether `rectX`, `rectY` are places of the shifted subtree's boxes after the move.
function standsAtLayoutPlacesAfter(rectX, rectY, shift) {
  const pairs = shift.pairs;
  if (pairs.length > scannedShiftPairs) {
    let places = MapGet(largeShiftPlacesAfter, shift);
    if (places === undefined) {
      places = { x: new SetCtor(), y: new SetCtor() };
      for (let i = 0; i < pairs.length; i++) addLayoutPlaces(places, pairs[i][2]);
      MapSet(largeShiftPlacesAfter, shift, places);
    }
    return SetHas(places.x, rectX) && SetHas(places.y, rectY);
  }
  let x = false;
  let y = false;
  for (let i = 0; i < pairs.length && !(x && y); i++) {
    if (!x) x = standsAtPlaceOf(pairs[i][2], rectX, 0, true);
    if (!y) y = standsAtPlaceOf(pairs[i][2], rectY, 0, false);
  }
  return x && y;
}

// A subtree of more boxes than this has its places gathered in two sets; a smaller one (a row of
// one box, a card of a few, as most moved subtrees are) is scanned for each item, allocating
// nothing: thousands of moved cards would otherwise make four sets each.
const scannedShiftPairs = 8;
// The places of each large shifted subtree, by its shift, before and after the move.
let largeShiftPlaces = null;
let largeShiftPlacesAfter = null;

function standsAtLayoutPlaces(rectX, rectY, shift) {
  const pairs = shift.pairs;
  if (pairs.length > scannedShiftPairs) {
    let places = MapGet(largeShiftPlaces, shift);
    if (places === undefined) {
      places = { x: new SetCtor(), y: new SetCtor() };
      for (let i = 0; i < pairs.length; i++) addShiftedPairPlaces(places, pairs[i], shift);
      MapSet(largeShiftPlaces, shift, places);
    }
    return SetHas(places.x, rectX) && SetHas(places.y, rectY);
  }
  let x = false;
  let y = false;
  for (let i = 0; i < pairs.length && !(x && y); i++) {
    // A box the relayout shifted in place holds only its new places, each its old one moved exactly.
    const inPlace = pairs[i][1] === pairs[i][2];
    const box = pairs[i][1];
    const dx = inPlace ? shift.dx : 0;
    const dy = inPlace ? shift.dy : 0;
    if (!x) x = standsAtPlaceOf(box, rectX, dx, true);
    if (!y) y = standsAtPlaceOf(box, rectY, dy, false);
  }
  return x && y;
}

// Whether `value` is one of a box's places on one axis before the move (`d` its offset on that
// axis when the box holds its new places).
function standsAtPlaceOf(box, value, d, horizontal) {
  if (value === (horizontal ? box.x : box.y) - d || value === (horizontal ? box.contentX : box.contentY) - d) return true;
  return placeInList(box.textRuns, value, d, horizontal) || placeInList(box.inlineFragments, value, d, horizontal);
}
function placeInList(list, value, d, horizontal) {
  if (list === undefined || list === null) return false;
  for (let i = 0; i < list.length; i++) if (value === (horizontal ? list[i].x : list[i].y) - d) return true;
  return false;
}

function addShiftedPairPlaces(places, pair, shift) {
  const inPlace = pair[1] === pair[2];
  addLayoutPlaces(places, pair[1], inPlace ? shift.dx : 0, inPlace ? shift.dy : 0);
}

function addLayoutPlaces(places, box, dx = 0, dy = 0) {
  SetAdd(places.x, box.x - dx);
  SetAdd(places.y, box.y - dy);
  SetAdd(places.x, box.contentX - dx);
  SetAdd(places.y, box.contentY - dy);
  const lists = [box.textRuns, box.inlineFragments];
  for (let l = 0; l < lists.length; l++) {
    const list = lists[l];
    for (let i = 0; list !== undefined && list !== null && i < list.length; i++) {
      SetAdd(places.x, list[i].x - dx);
      SetAdd(places.y, list[i].y - dy);
    }
  }
}

// The offset cells of the shifted subtrees' records, each followed by its offset (`cells` flat: cell,
// dx, dy), the box records to key by new boxes (`records` flat: box, record), where each shift's
// cells and records end in them (`ends` flat, by shift), and the shifts one of whose items or hits
// cannot be moved exactly (`refused`): those are painted again in the kept lists instead, so that
// a refusal costs its subtree alone. A cell whose items and hits paint noted at their boxes'
// places moves without reading them; the others' items and hits are checked one by one. The
// checks allocate nothing for a subtree of a few boxes. Objects made for each of thousands of
// subtrees and kept to the end of the pass survive a scavenge, which turns their allocation sites
// to old-space allocation in the middle of the pass; that abandons the optimizing compile of the
// pass, which then runs in the baseline tier to its end.
// Run once a frame over thousands of subtrees and hits, each loop has a small function of its own
// and calls another for each subtree or hit: a function that loops that long is compiled on the
// main thread in the middle of its loop (and thrown away when it leaves it), while the ones called
// for each subtree or hit are compiled beside it.
function shiftedSubtreeReplacements(shifts, repainted, serialIndex) {
  const moves = { cells: [], records: [], layers: [], ends: [], refused: new SetCtor(), taken: 0, repainted: 0, accepted: 0 };
  // The shift of each cell whose hits are checked one by one.
  const checkedCells = new MapCtor();
  largeShiftPlaces = new MapCtor();
  largeShiftPlacesAfter = new MapCtor();
  let checking = false;
  for (let s = 0; s < shifts.length && !checking; s++) checking = shifts[s].exact !== true;
  addShiftedSubtrees(shifts, repainted, serialIndex, moves, checkedCells);
  if (checking) checkShiftedHits(checkedCells, moves.refused);
  largeShiftPlaces = null;
  largeShiftPlacesAfter = null;
  moves.accepted = shifts.length - SetSize(moves.refused);
  return moves;
}

function addShiftedSubtrees(shifts, repainted, serialIndex, moves, checkedCells) {
  const cells = moves.cells;
  const records = moves.records;
  const layers = moves.layers;
  for (let s = 0; s < shifts.length; s++) {
    const cellsFrom = cells.length;
    const recordsFrom = records.length;
    const layersFrom = layers.length;
    if (!addShiftedSubtree(shifts[s], repainted, serialIndex, cells, records, checkedCells, layers)) {
      cells.length = cellsFrom;
      records.length = recordsFrom;
      layers.length = layersFrom;
      SetAdd(moves.refused, shifts[s]);
    }
    else if (!SetHas(repainted, shifts[s].root) && !hasRepaintedAncestor(shifts[s].root, repainted)) moves.taken++;
    listAppend(moves.ends, cells.length);
    listAppend(moves.ends, records.length);
  }
}

// The refused shifts' roots painted again with the patch's roots (each indexed by serial), and
// the moves of the others that do not stand under one of them. Returns the roots to repaint.
function repaintRefusedShifts(p, lifted, set) {
  const moves = p.moves;
  const shifts = p.shifts;
  const refusedRoots = [];
  for (let s = 0; s < shifts.length; s++) {
    if (SetHas(moves.refused, shifts[s]) && !repaintedWith(shifts[s].root, set)) listAppend(refusedRoots, shifts[s].root);
  }
  moves.repainted = refusedRoots.length;
  // A table part is painted with its table's paint owner, as any repaint of it is.
  const quiet = p.patch.quietTables !== undefined ? p.patch.quietTables : new MapCtor();
  const owners = liftedRepaintElements(refusedRoots, quiet);
  const added = [];
  for (let i = 0; i < owners.length; i++) {
    if (repaintedWith(owners[i], set)) continue;
    listAppend(added, owners[i]);
    SetAdd(set, owners[i]);
  }
  const ranges = [];
  for (let i = 0; i < added.length; i++) {
    const record = paintSubtreeOf(added[i]);
    if (record !== undefined) listAppend(ranges, record);
  }
  indexSerialsOfRanges(ranges, p.serialIndex);
  const cells = [];
  const records = [];
  moves.taken = 0;
  let cellsFrom = 0;
  let recordsFrom = 0;
  for (let s = 0; s < shifts.length; s++) {
    const cellsEnd = moves.ends[2 * s];
    const recordsEnd = moves.ends[2 * s + 1];
    if (!SetHas(moves.refused, shifts[s]) && !SetHas(set, shifts[s].root) && !hasRepaintedAncestor(shifts[s].root, set)) {
      moves.taken++;
      for (let i = cellsFrom; i < cellsEnd; i++) listAppend(cells, moves.cells[i]);
      for (let i = recordsFrom; i < recordsEnd; i++) listAppend(records, moves.records[i]);
    }
    cellsFrom = cellsEnd;
    recordsFrom = recordsEnd;
  }
  moves.cells = cells;
  moves.records = records;
  return outermostRepaintRoots(lifted.concat(added), set);
}

// The serials of `ranges` added to `serialIndex` (read off the kept index where it holds them).
function indexSerialsOfRanges(ranges, serialIndex) {
  if (ranges.length === 0 || indexedSerialsOfRanges(ranges, serialIndex)) return;
  for (let i = 0; i < paintState.displayItems.length; i++) {
    const serial = paintState.displayItems[i].paintOrder;
    for (let r = 0; r < ranges.length; r++) {
      if (serial >= ranges[r].first && serial < ranges[r].last) {
        MapSet(serialIndex, serial, i);
        break;
      }
    }
  }
}

// Whether every record of a shifted subtree's boxes holds only items and hits paint noted at their
// boxes' places.
function shiftCellsExact(shift) {
  const pairs = shift.pairs;
  for (let i = 0; i < pairs.length; i++) {
    const record = paintSubtreeOf(pairs[i][0]);
    if (record !== undefined && !record.exact) return false;
  }
  return true;
}

// One pass over the hits finds those of the checked cells, each checked to move exactly; the shift
// of one that does not is refused.
function checkShiftedHits(checkedCells, refused) {
  for (let from = 0; from < paintState.hitTestItems.length; from += longLoopChunk) {
    checkShiftedHitsIn(checkedCells, refused, from, MathMin(paintState.hitTestItems.length, from + longLoopChunk));
  }
}
function checkShiftedHitsIn(checkedCells, refused, from, to) {
  for (let i = from; i < to; i++) {
    const hit = paintState.hitTestItems[i];
    const shift = MapGet(checkedCells, hit.cell);
    if (shift !== undefined && !SetHas(refused, shift) && !shiftableHit(hit, shift)) SetAdd(refused, shift);
  }
}

// One shifted subtree's cells and box records for shiftedSubtreeReplacements; false when one of
// them cannot be moved exactly.
function addShiftedSubtree(shift, repainted, serialIndex, cells, records, checkedCells, layers) {
  if (shift.run !== undefined) return addShiftedRun(shift, repainted, cells);
  // A subtree painted again with an ancestor takes its new places from that.
  if (SetHas(repainted, shift.root) || hasRepaintedAncestor(shift.root, repainted)) return true;
  const record = paintSubtreeOf(shift.root);
  if (record === undefined || record.spliced === true || record.clipFirst !== record.clipLast) return false;
  const exact = shift.exact === true;
  // The checks read the boxes' places: a held move's boxes take their offset first.
  for (let i = 0; !exact && shift.held === true && i < shift.pairs.length; i++) settleLayoutBoxPlace(shift.pairs[i][1]);
  for (let serial = record.first; serial < record.last && !exact; serial++) {
    const index = MapGet(serialIndex, serial);
    if (index === undefined) continue;
    if (!shiftableItem(paintState.displayItems[index], shift) && !hiddenBarItem(paintState.displayItems[index])) return false;
  }
  for (let i = 0; i < shift.pairs.length; i++) {
    const pair = shift.pairs[i];
    // Items stand at their boxes' places less the scroll offsets above them: only unscrolled ones
    // are the places themselves.
    const kept = keptBoxPaint(pair[1]);
    if (kept === undefined || kept.childClip !== null || !atUnscrolledPlace(kept.transformNode, kept.clipNode, null) ||
        kept.paintScroll.x !== 0 || kept.paintScroll.y !== 0 || kept.childPaintScroll.x !== 0 ||
        kept.childPaintScroll.y !== 0) return false;
    const own = paintSubtreeOf(pair[0]);
    if (own !== undefined) {
      listAppend(cells, own);
      listAppend(cells, shift.dx);
      listAppend(cells, shift.dy);
      if (!exact) MapSet(checkedCells, own, shift);
    }
    if (!addTableLayerMove(cells, layers, pair[0], shift)) return false;
    // A box shifted in place keys its record already.
    if (pair[2] === pair[1]) continue;
    listAppend(records, pair[2]);
    listAppend(records, kept);
  }
  return true;
}

// A held run's cells (see heldRunOfPaint), its parts' layer cells among them: its roots share their
// parent, so that one check of the ancestors serves them all; a root painted again takes its new
// places from that.
// Held runs moved as one shift of their cells since the realm began.
function addShiftedRun(shift, repainted, cells) {
  if (hasRepaintedAncestor(shift.root, repainted)) return true;
  diagnostics.heldRunsShiftedCount++;
  const states = shift.run.states;
  const runCells = shift.run.cells;
  const any = SetSize(repainted) > 0;
  for (let k = 0; k < states.length; k++) {
    if (any && SetHas(repainted, states[k])) continue;
    listAppend(cells, runCells[k]);
    listAppend(cells, shift.dx);
    listAppend(cells, shift.dy);
  }
  return true;
}

// A table part's backgrounds stand in its table's layer run, under the table's cell, in a cell of
// their own (see appendTableLayerBackground): one noted exact moves as a cell, without its items
// being read; the others move as items of their own (below).
function addTableLayerMove(cells, layers, state, shift) {
  const cell = tableLayerCellOf(state);
  if (cell !== undefined && cell.exact) {
    listAppend(cells, cell);
    listAppend(cells, shift.dx);
    listAppend(cells, shift.dy);
    return true;
  }
  return addTableLayerItemsMove(layers, state, shift);
}

// Backgrounds clipped to their areas move with the part's shift as items of their own, their clips
// with them. False when one's clip may be cut by a clip above the table (the table's own clip is not
// unbounded).
function addTableLayerItemsMove(layers, state, shift) {
  const items = tableLayerItemsOf(state);
  if (items === undefined || items.length === 0) return true;
  let table = state.parent;
  while (table !== null && table !== undefined && table.type === ELEMENT_NODE &&
         (paintBoxOf(table) === undefined || !isTableBox(paintBoxOf(table)))) table = table.parent;
  // The table takes no clip rectangle from above (none, or a scroller's port seen from its space as
  // the node its content takes), and paints in a space other than the screen's (whose clip is the
  // viewport's): its parts' areas are their clips whole.
  const record = table === null || table === undefined || table.type !== ELEMENT_NODE ? undefined : paintSubtreeOf(table);
  if (record === undefined || record.arguments === undefined) return false;
  const inherited = record.arguments.ancestorClip;
  for (let k = 0; k < items.length; k++) {
    const item = items[k];
    if (!SetHas(shiftableItemKinds, item.kind) || item.effectNode !== 0 || item.transformNode === 0 || item.clip === null ||
        item.clip === undefined || item.clip.deferred !== undefined) return false;
    if (inherited !== null && (inherited.space === item.transformNode ||
        !atUnscrolledPlace(item.transformNode, item.roundedClipNode, null))) return false;
  }
  listAppend(layers, items);
  listAppend(layers, shift.dx);
  listAppend(layers, shift.dy);
  return true;
}

// The table parts' layer items of `moves` moved (see addTableLayerMove), each rewritten in place.
function applyTableLayerMoves(p, layers) {
  if (layers.length === 0) return;
  // An item under a cell the shifts move moves with its cell.
  const cells = new SetCtor();
  for (let i = 0; i < p.moves.cells.length; i += 3) SetAdd(cells, p.moves.cells[i]);
  const moved = new MapCtor();
  for (let i = 0; i < layers.length; i += 3) {
    const items = layers[i];
    for (let k = 0; k < items.length; k++) if (!SetHas(cells, items[k].cell)) MapSet(moved, items[k], i);
  }
  const list = paintState.displayItems;
  for (let index = 0; index < list.length; index++) {
    const at = MapGet(moved, list[index]);
    if (at === undefined) continue;
    const item = list[index];
    const dx = layers[at + 1];
    const dy = layers[at + 2];
    const b = item.bounds;
    item.bounds = paintRect(b.x + dx, b.y + dy, b.width, b.height);
    const clip = item.clip;
    if (!rectsEqual(clip, unboundedClip)) item.clip = paintRect(clip.x + dx, clip.y + dy, clip.width, clip.height);
    listAppend(p.itemReplacements, [index, item]);
  }
}

// Moves the checked cells and keys the kept box records by the new boxes.
function applyShiftedMoves(moves) {
  const cells = moves.cells;
  for (let i = 0; i < cells.length; i += 3) {
    cells[i].dx += cells[i + 1];
    cells[i].dy += cells[i + 2];
  }
  if (cells.length > 0) paintState.paintCellsMoved = true;
  const records = moves.records;
  for (let i = 0; i < records.length; i += 2) keepBoxPaint(records[i], records[i + 1]);
}

// The hit replacements of boxes that only changed size in place and paint nothing of their own,
// or null when one of them paints something or hits otherwise than its box. `grownBoxes` holds
// [state, before, after, its lines stay] per box and the groups of boxes resized in place (see
// resizedInPlacePlan), whose boxes are their own before and hold their widths before in the group.
// Returns { hits, rects, records }: each hit with its new bounds, and each new box with its record.
function grownBoxReplacements(grownBoxes, repainted, canvasRepainted) {
  const hits = [];
  const rects = [];
  const records = [];
  // One painted again with an ancestor has its new hits and records already. The others, by
  // index: state, box before and after, whether its lines stay, its width before.
  const states = [];
  const befores = [];
  const afters = [];
  const lines = [];
  const widths = [];
  // Asked once a parent: the last two parents' answers are kept, each found from its own parent's
  // where that is one of them (a row's cells and a row group's rows take turns in the list).
  let keyA = null;
  let underA = false;
  let keyB = null;
  let underB = false;
  const take = (state, before, after, stay, width) => {
    if (SetHas(repainted, state)) return;
    const parent = state.parent;
    let under = false;
    if (parent === null || parent === undefined) {
      under = false;
    } else if (parent === keyA) {
      under = underA;
    } else if (parent === keyB) {
      under = underB;
      keyB = keyA;
      underB = underA;
      keyA = parent;
      underA = under;
    } else {
      const grand = parent.parent;
      under = SetHas(repainted, parent) || (grand === keyA && grand !== null ? underA : grand === keyB && grand !== null ? underB
        : hasRepaintedAncestor(parent, repainted));
      keyB = keyA;
      underB = underA;
      keyA = parent;
      underA = under;
    }
    if (under) return;
    listAppend(states, state);
    listAppend(befores, before);
    listAppend(afters, after);
    listAppend(lines, stay);
    listAppend(widths, width);
  };
  for (let i = 0; i < grownBoxes.length; i++) {
    const entry = grownBoxes[i];
    if (entry.resizedInPlace !== true) {
      take(entry[0], entry[1], entry[2], entry[3] === true, entry[1].width);
      continue;
    }
    const group = entry.states;
    for (let k = 0; k < group.length; k++) take(group[k], entry.boxes[k], entry.boxes[k], entry.lines[k] === 1, entry.widths[k]);
  }
  if (states.length === 0) return { hits, rects, records };
  // A box whose lines stay (a resized table cell, see quietTablePartResized) keeps its text items
  // and the hits of its lines.
  const owners = new SetCtor();
  for (let i = 0; i < states.length; i++) if (!lines[i]) SetAdd(owners, states[i]);
  // Both passes go a few hundred entries a call (see longLoopChunk).
  for (let from = 0; SetSize(owners) > 0 && from < paintState.displayItems.length; from += longLoopChunk) {
    if (itemsOfOwnersIn(owners, from, MathMin(paintState.displayItems.length, from + longLoopChunk), canvasRepainted)) return null;
  }
  const byState = new MapCtor();
  for (let i = 0; i < states.length; i++) {
    const kept = keptBoxPaint(befores[i]);
    // Its hits keep the clip from above; one that clips what it holds would change it.
    if (kept === undefined || (kept.childClip !== null && boxClipsItsContent(states[i]))) return null;
    MapSet(byState, states[i], i);
    // A box resized in place keeps its record.
    if (befores[i] !== afters[i]) listAppend(records, [afters[i], kept]);
  }
  const grown = { befores, afters, lines, widths };
  // One pass over the hits (a map of every hit's element would give most of them an identity hash).
  for (let from = 0; from < paintState.hitTestItems.length; from += longLoopChunk) {
    if (!grownHitsIn(byState, grown, hits, rects, from, MathMin(paintState.hitTestItems.length, from + longLoopChunk))) return null;
  }
  return { hits, rects, records };
}
// Whether a box clips its content to its own padding box (as the walk decides, see
// appendPaintForInner).
function boxClipsItsContent(state) {
  const values = paintValuesOf(state);
  const x = values['overflow-x'];
  const y = values['overflow-y'];
  return state.localName === 'button' || paintContained(values) || state === paintingRoot ||
    (x !== undefined && x !== 'visible') || (y !== undefined && y !== 'visible');
}
// Whether a box among `owners` paints an item in [from, to) (the canvas's, painted again, aside).
function itemsOfOwnersIn(owners, from, to, canvasRepainted) {
  for (let i = from; i < to; i++) {
    const item = paintState.displayItems[i];
    if (SetHas(owners, item.element) && !hiddenBarItem(item) && !(canvasRepainted && item.canvasBackground === true)) return true;
  }
  return false;
}
// A hidden viewport bar stands nowhere until shown, not where its owner's box is.
function hiddenBarItem(item) {
  return item.scrollbar === true && !(item.opacity > 0);
}
function grownHitsIn(byState, grown, hits, rects, from, to) {
  for (let i = from; i < to; i++) {
    const hit = paintState.hitTestItems[i];
    const at = MapGet(byState, hit.element);
    if (at === undefined) continue;
    const before = grown.befores[at];
    const after = grown.afters[at];
    const kept = keptBoxPaint(before);
    if (grown.lines[at] && hit.lineKey !== undefined && hit.transformNode === kept.transformNode) continue;
    const scroll = kept.paintScroll;
    const b = hit.bounds;
    const cell = hit.cell;
    if (hit.lineKey !== undefined || hit.transformNode !== kept.transformNode || b.x + cell.dx !== before.x - scroll.x ||
        b.y + cell.dy !== before.y - scroll.y ||
        b.width !== grown.widths[at] || b.height !== before.height) return false;
    listAppend(hits, hit);
    listAppend(rects, paintRect(after.x - scroll.x, after.y - scroll.y, after.width, after.height));
  }
  return true;
}
// Subtrees recoloured in place (the layout snapshot's counter).

// Repaints only the patch's changed subtrees and puts their items back at the same places of the
// flattened lists; any disagreement with the kept lists refuses (the caller then rebuilds).
// Subtrees taken out and put in that a patch splices whatever the page's size.
const kSplicedSubtreesAlways = 256;

function patchPaintSubtrees(patch, runTable = null) {
  if (!paintPatchMayRetain(patch)) return false;
  const patchElements = patch.repaintElements === undefined ? [] : patch.repaintElements;
  const shifts = patch.shiftedSubtrees === undefined ? [] : patch.shiftedSubtrees;
  const grown = patch.grownBoxes === undefined ? [] : patch.grownBoxes;
  const removed = patch.removedSubtrees === undefined ? [] : patch.removedSubtrees;
  const inserted = patch.insertedSubtrees === undefined ? [] : patch.insertedSubtrees;
  // The children put in are painted alone below, not repainted as kept boxes.
  const insertedStates = inserted.length === 0 ? null : subtreeStatesOf(inserted);
  const elements = insertedStates === null ? patchElements : keptElementsOf(patchElements, insertedStates);
  if (insertedStates !== null && (statesAmong(shifts, insertedStates, true) || statesAmong(grown, insertedStates, false))) {
    return false;
  }
  if (elements.length === 0 && shifts.length === 0 && grown.length === 0 && removed.length === 0 && inserted.length === 0) {
    return false;
  }
  // Each subtree taken out or put in is spliced into the kept lists on its own: past a share of the
  // page, the splices together cost many builds (every row after a stripe flip re-inserted took tens of
  // seconds on a 5,000-row table, where the build takes under one), so the list is built instead.
  if (removed.length + inserted.length > MathMax(kSplicedSubtreesAlways, paintState.displayItems.length / 32)) {
    return false;
  }
  // A scroller that starts or stops overflowing gains or loses its scroll space.
  if (!scrollSpacesMatchLayout()) return false;
  // A bar's thumb follows its scroller's extent and what it covers may move: the bars the patch
  // keeps are brought to their scrollers' extents and offsets and take their colours again.
  const barsFollow = (shifts.length > 0 || grown.length > 0 || removed.length > 0 || inserted.length > 0 ||
    patch.scrollExtentsChanged === true) && paintedBarsFollowExtents();
  if (barsFollow && !keptBarsCanFollow()) return false;
  // The relayout's answers for its tables, made over these boxes and values. Restyled cells paint
  // alone beside no splice of subtrees (a move or growth takes the kept items, which a cell's new
  // backgrounds replace).
  const layerCells = patch.layerCellElements === undefined || patch.layerCellElements.length === 0 || removed.length > 0
    ? null : setOfList(patch.layerCellElements);
  const cells = [];
  const keptRects = patch.keptRectElements === undefined || patch.keptRectElements.length === 0 ? null
    : setOfList(patch.keptRectElements);
  const lifted = liftedRepaintElements(elements, patch.quietTables !== undefined ? patch.quietTables : new MapCtor(),
    layerCells, cells, insertedStates, patch.movedLayerRows === undefined ? null : patch.movedLayerRows, keptRects);
  const set = setOfList(lifted);
  // An element that gained or lost a stacking context (a transform set or removed), whether it is
  // a root or lies below one (a row in its table's repaint), keeps the order or the list is built.
  const contextsKept = new SetCtor();
  for (let i = 0; i < elements.length; i++) {
    const element = elements[i];
    const record = paintSubtreeOf(element);
    if (record === undefined || SetHas(contextsKept, element) ||
        establishesStackingContext(element, paintValuesOf(element), record.arguments.parentDisplay) === record.sealed) continue;
    if (!contextChangeKeepsOrder(element)) return false;
    SetAdd(contextsKept, element);
  }
  const transformChanged = patch.transformChanged === true ||
    (patch.transformChanges !== undefined && patch.transformChanges.length > 0);
  // Boxes laid out anew or put in under a scroller's, a sticky box's or a transformed element's
  // space learn it from the refresh (a new box's record names the document's space).
  const spacesAbove = MapSize(elementScrollSpaces) > 0 || stickySpaces.length > 0 || elementSpaceAbove(lifted) ||
    elementSpaceAbove(inserted);
  if ((transformChanged || spacesAbove) &&
      !refreshPatchTransforms(set, barsFollow, patchSpaceChanges(lifted, inserted, shifts, grown, patch.removedFrom))) {
    return false;
  }
  const roots = outermostRepaintRoots(lifted, set);
  // The canvas shows the background of the root or of the body: a repaint that reaches the element
  // it comes from, or that hands it to another element, paints the canvas again. Both elements
  // must be painted again then (the one that gives it does not paint it itself).
  const keptDonor = paintState.canvasBackgroundDonor;
  const donor = canvasBackgroundSource(paintingRoot);
  const repaintCanvas = donor !== keptDonor || (donor !== null && repaintedWith(donor, set)) || grownCanvasOwner(grown, donor);
  if (donor !== keptDonor && ((keptDonor !== null && !repaintedWith(keptDonor, set)) ||
      (donor !== null && !repaintedWith(donor, set)))) return false;
  // The whole list is patched; the next write applies the item limit again.
  const listGrew = paintState.displayItemsBeyondLimit.length > 0;
  if (paintState.displayItemsBeyondLimit.length > 0) {
    appendAll(paintState.displayItems, paintState.displayItemsBeyondLimit);
    paintState.displayItemsBeyondLimit = [];
  }
  const keptContextSerial = paintState.paintContextSerial;
  const p = newSubtreePatch(patch, elements, shifts, grown, set, roots, transformChanged, listGrew);
  p.contextsKept = contextsKept;
  if (!decorationsStayPut(p, set)) p.ok = false;
  if (repaintCanvas) repaintCanvasItems(p, donor);
  // A recolour plan reads a root's own items: a cell's backgrounds stand in its table's run, and a
  // control's decorations and caret anchor are made by its paint alone.
  p.recolorable = cells.length === 0 && !textControlDecorationsPainted() && patchRecolorable(p);
  // A child put in under a subtree painted again is painted with it (its items spliced with that
  // root's); the others are painted alone.
  const insertedAlone = inserted.length === 0 ? inserted : insertedOutsideRepaint(inserted, set, removed);
  // Refused before anything is painted: a refusal after a large repaint costs more than the build.
  if (insertedAlone.length > 0 && !insertionsMayStand(insertedAlone, set)) p.ok = false;
  const taken = removed.length > 0 && p.ok ? dropLeftSubtrees(p, removed, patch.removedFrom, insertedStates) : null;
  // A subtree whose move paint cannot take is painted again with the roots.
  if (p.ok && shifts.length > 0) {
    p.moves = shiftedSubtreeReplacements(shifts, set, p.serialIndex);
    if (SetSize(p.moves.refused) > 0) p.roots = repaintRefusedShifts(p, lifted, set);
    // A child put in under a subtree painted again would be painted twice.
    if (insertedAlone.length > 0 && !insertionsMayStand(insertedAlone, set)) p.ok = false;
  }
  for (let r = 0; r < p.roots.length && p.ok; r++) repaintRoot(p, p.roots[r]);
  if (p.ok && cells.length > 0) repaintCellLayers(p, cells);
  if (p.ok && insertedAlone.length > 0) insertNewSubtrees(p, insertedAlone, insertedStates, taken);
  if (p.ok && (shifts.length > 0 || grown.length > 0)) {
    if (p.moves === null) p.moves = { cells: [], records: [], layers: [], taken: 0, repainted: 0, accepted: 0 };
    // The moves name places in the lists before any splice, as the replacements do.
    p.growth = grownBoxReplacements(grown, set, repaintCanvas);
    if (p.growth === null) p.ok = false;
  }
  paintState.paintSerial = p.nextSerial;
  // Contexts made for inserted subtrees stay numbered: their entries name them.
  paintState.paintContextSerial = MathMax(keptContextSerial, p.contextSerial);
  const log = paintState.paintSubtreeLog;
  paintState.paintSubtreeLog = null;
  const newBars = paintState.overlayScrollbarBars;
  paintState.overlayScrollbarBars = p.keptBars;
  if (p.ok) mergePatchSplices(p);
  if (p.ok && !decorationBudgetKept(p)) p.ok = false;
  if (!p.ok) {
    paintState.canvasBackgroundDonor = keptDonor;
    paintState.roundedClipNodes = p.keptClips;
    encodeTransformTrees();
    return false;
  }
  for (let i = 0; i < p.insertedContexts.length; i++) linkInsertedContexts(p.insertedContexts[i][0], p.insertedContexts[i][1]);
  commitSubtreePatch(p, log, newBars);
  if (barsFollow) {
    followKeptBars();
    paintState.scrollbarColors = new WeakMapCtor();
  }
  paintState.paintRunTable = runTable === null ? null : paintRunTableAfterPatch(runTable, patch, log);
  diagnostics.retainedPaintPatchCount++;
  return true;
}

// The items and hits of the subtrees a splice took out (`removed`, their roots' states, which were
// children of `parents`), as splices that take them out of the lists: those of every node below
// the roots (a root's serials may also number its earlier siblings' hits). Clears `p.ok` where a subtree owns what
// the lists do not hold alone (a space, an effect node, a rounded clip, a scroller, a control, the
// canvas's background) or a root is still in the document.
function dropLeftSubtrees(p, removed, parents, moved) {
  const states = new SetCtor();
  const ranges = [];
  const stack = [];
  // The states reached, in the order reached (their table layer items are read off below).
  const reached = [];
  for (let r = 0; r < removed.length; r++) {
    // A moved child is painted again where it stands now.
    if (nodeIsConnected(removed[r]) && (moved === null || !SetHas(moved, removed[r]))) {
      p.ok = false;
      return states;
    }
    listAppend(stack, removed[r]);
    const record = paintSubtreeOf(removed[r]);
    if (record !== undefined) listAppend(ranges, record);
  }
  while (stack.length > 0) {
    const state = stack[stack.length - 1];
    stack.length--;
    if (SetHas(states, state)) continue;
    SetAdd(states, state);
    listAppend(reached, state);
    if (state.type !== ELEMENT_NODE) continue;
    const record = paintSubtreeOf(state);
    if (state === paintState.canvasBackgroundDonor || ownedEffectNode(state) !== 0 || MapHas(elementScrollSpaces, state) ||
        textControlState(state) !== undefined || paintInputType(state) === 'range' || isSvgRoot(state) ||
        (record !== undefined && record.clipFirst !== record.clipLast)) {
      p.ok = false;
      return states;
    }
    const children = withGeneratedChildren(state, state.children);
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child !== undefined) listAppend(stack, child);
    }
  }
  // What the patch paints again, moves or grows stands in the document.
  for (let r = 0; r < p.roots.length; r++) {
    if (SetHas(states, p.roots[r])) {
      p.ok = false;
      return states;
    }
  }
  for (let s = 0; s < p.shifts.length; s++) {
    if (SetHas(states, p.shifts[s].root)) {
      p.ok = false;
      return states;
    }
  }
  for (let g = 0; g < p.grown.length; g++) {
    if (p.grown[g].resizedInPlace !== true && SetHas(states, p.grown[g][0])) {
      p.ok = false;
      return states;
    }
  }
  for (let s = 0; s < transformSpaces.length; s++) {
    if (SetHas(states, transformSpaces[s].element)) {
      p.ok = false;
      return states;
    }
  }
  for (let s = 0; s < stickySpaces.length; s++) {
    if (SetHas(states, stickySpaces[s].state)) {
      p.ok = false;
      return states;
    }
  }
  // Read off the serial indexes where they describe both lists: the lists are not walked, however
  // long they are.
  const indexed = indexedRemovalSplices(p, states, ranges, reached);
  if (indexed === 'stray') {
    p.ok = false;
    return states;
  }
  if (indexed === 'taken') {
    droppedParentsSpliced(parents);
    diagnostics.paintSubtreesDroppedCount += removed.length;
    return states;
  }
  diagnostics.paintRemovalEntriesRead += paintState.displayItems.length + paintState.hitTestItems.length;
  const taken = (entry) => SetHas(states, entry.element);
  // The serials the roots' records span, to pass over the entries outside all of them at once.
  let low = ranges.length > 0 ? ranges[0].first : 0;
  let high = ranges.length > 0 ? ranges[0].last : 0;
  for (let r = 1; r < ranges.length; r++) {
    low = MathMin(low, ranges[r].first);
    high = MathMax(high, ranges[r].last);
  }
  // An item painted within a root's serials by a node the walk did not reach, which left the
  // document too, would stay behind: a build takes it out.
  const strays = (list) => {
    for (let i = 0; i < list.length; i++) {
      const entry = list[i];
      if (entry.paintOrder < low || entry.paintOrder >= high) continue;
      if (SetHas(states, entry.element) || entry.element === null || entry.element === undefined) continue;
      for (let r = 0; r < ranges.length; r++) {
        if (entry.paintOrder >= ranges[r].first && entry.paintOrder < ranges[r].last && !nodeIsConnected(entry.element)) return true;
      }
    }
    return false;
  };
  if (strays(paintState.displayItems) || strays(paintState.hitTestItems)) {
    p.ok = false;
    return states;
  }
  appendRemovalSplices(p.itemSplices, paintState.displayItems, taken);
  appendRemovalSplices(p.hitSplices, paintState.hitTestItems, taken);
  droppedParentsSpliced(parents);
  diagnostics.paintSubtreesDroppedCount += removed.length;
  return states;
}

// The records above the parents of subtrees taken out no longer span the items that are left.
function droppedParentsSpliced(parents) {
  for (let i = 0; parents !== undefined && i < parents.length; i++) {
    for (let node = parents[i]; node !== null && node !== undefined; node = node.parent) {
      const above = paintSubtreeOf(node);
      if (above !== undefined) above.spliced = true;
    }
  }
}

// The removal splices of the subtrees whose states are `states` (reached in the order `reached`,
// their roots' records `ranges`), read off the serial indexes of both lists: a subtree's items and
// hits lie within its root's record's serials (a hit within its last too, see hitIndicesInRecord),
// and a table part's layer items, painted in its table's run, are noted with the part. Returns
// 'taken' with the splices added to the patch, 'stray' where an item within a root's serials
// belongs to a node that left the document unreached (a build takes it out), or 'walk' where an
// index does not describe its list (the caller walks the lists).
function indexedRemovalSplices(p, states, ranges, reached) {
  const items = paintState.displayItems;
  const hits = paintState.hitTestItems;
  const hitIndex = hitIndexBySerial;
  if (!indexDescribesList() || hitIndex === null || hitIndex.list !== hits || hitIndex.length !== hits.length) return 'walk';
  const bySerial = itemIndexBySerial.bySerial;
  const itemsAt = [];
  const hitsAt = [];
  let read = 0;
  const stray = (element) => element !== null && element !== undefined && !nodeIsConnected(element);
  for (let r = 0; r < ranges.length; r++) {
    const record = ranges[r];
    for (let serial = record.first; serial < record.last; serial++) {
      const at = serial < bySerial.length ? bySerial[serial] - 1 : -1;
      if (at < 0) continue;
      const item = items[at];
      read++;
      if (item === undefined || item.paintOrder !== serial) return 'walk';
      if (SetHas(states, item.element)) listAppend(itemsAt, at);
      else if (stray(item.element)) return 'stray';
    }
    const last = MathMin(record.last, hitIndex.starts.length - 2);
    for (let serial = record.first; serial <= last; serial++) {
      for (let k = hitIndex.starts[serial]; k < hitIndex.starts[serial + 1]; k++) {
        const at = hitIndex.order[k];
        if (at < 0) continue;
        const hit = hits[at];
        read++;
        if (hit === undefined || hit.paintOrder !== serial) return 'walk';
        if (SetHas(states, hit.element)) listAppend(hitsAt, at);
        else if (serial < record.last && stray(hit.element)) return 'stray';
      }
    }
  }
  for (let s = 0; s < reached.length; s++) {
    const layer = tableLayerItemsOf(reached[s]);
    for (let k = 0; layer !== undefined && k < layer.length; k++) {
      const serial = layer[k].paintOrder;
      const at = serial >= 0 && serial < bySerial.length ? bySerial[serial] - 1 : -1;
      read++;
      if (at < 0 || items[at] !== layer[k]) return 'walk';
      listAppend(itemsAt, at);
    }
  }
  diagnostics.paintRemovalEntriesRead += read;
  appendIndexedRemovalSplices(p.itemSplices, itemsAt);
  appendIndexedRemovalSplices(p.hitSplices, hitsAt);
  return 'taken';
}

// The runs of the list indices `indices` (in any order, some twice) as splices that take them out.
function appendIndexedRemovalSplices(splices, indices) {
  sortIndices(indices);
  for (let i = 0; i < indices.length;) {
    const at = indices[i];
    let end = at + 1;
    while (i < indices.length && indices[i] < end + 1) {
      end = MathMax(end, indices[i] + 1);
      i++;
    }
    listAppend(splices, [at, end - at, [], runSpliceOrder]);
  }
}

// Every element state of the subtrees under `roots` (their generated children too).
function subtreeStatesOf(roots) {
  const states = new SetCtor();
  const stack = [];
  for (let r = 0; r < roots.length; r++) listAppend(stack, roots[r]);
  while (stack.length > 0) {
    const state = stack[stack.length - 1];
    stack.length--;
    if (SetHas(states, state)) continue;
    SetAdd(states, state);
    if (state.type !== ELEMENT_NODE) continue;
    const children = withGeneratedChildren(state, state.children);
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child !== undefined) listAppend(stack, child);
    }
  }
  return states;
}

function keptElementsOf(elements, insertedStates) {
  const kept = [];
  for (let i = 0; i < elements.length; i++) if (!SetHas(insertedStates, elements[i])) listAppend(kept, elements[i]);
  return kept;
}

// Whether a shift's root or a grown box is among `states`.
function statesAmong(list, states, shifts) {
  for (let i = 0; i < list.length; i++) {
    const entry = list[i];
    if (shifts ? SetHas(states, entry.root) : entry.resizedInPlace !== true && SetHas(states, entry[0])) return true;
    for (let k = 0; !shifts && entry.resizedInPlace === true && k < entry.states.length; k++) {
      if (SetHas(states, entry.states[k])) return true;
    }
  }
  return false;
}

// Whether an element put into the page paints only what the lists hold alone: no transform, scroll,
// sticky or effect space, no stacking context or positioned box (their contexts sort by level), no
// rounded clip, control, inline SVG or replaced content that paints through its own path, and not
// the canvas's background.
function insertablePaint(state, parentDisplay) {
  if (state === paintState.canvasBackgroundDonor || state === paintingRoot) return false;
  if (SetHas(paintReplacedElementNames, state.localName) || textControlState(state) !== undefined || isSvgRoot(state)) return false;
  const values = paintValuesOf(state);
  const position = values['position'];
  if ((position !== undefined && position !== 'static') || establishesStackingContext(state, values, parentDisplay)) return false;
  const overflowX = values['overflow-x'];
  const overflowY = values['overflow-y'];
  return (overflowX === undefined || overflowX === 'visible') && (overflowY === undefined || overflowY === 'visible');
}

// The children a splice put in, each painted alone and spliced into the kept lists beside a painted
// sibling (see insertSubtree); one inside another put in is painted with it. `taken` holds the
// states whose entries leave (a moved child's among them).
function insertNewSubtrees(p, inserted, insertedStates, taken) {
  let painted = 0;
  for (let r = 0; r < inserted.length && p.ok; r++) {
    const root = inserted[r];
    if (!nodeIsConnected(root)) continue;
    // One inside another put in at the same time is painted with it.
    let inner = false;
    for (let node = root.parent; node !== null && node !== undefined && !inner; node = node.parent) {
      inner = SetHas(insertedStates, node);
    }
    if (inner) continue;
    insertSubtree(p, root, insertedStates, taken);
    painted++;
  }
  if (p.ok) diagnostics.paintSubtreesInsertedCount += painted;
}

// The children put in that no subtree the patch paints again holds. One that was also taken out
// (a move) stays among them: its old entries leave by their own splice.
function insertedOutsideRepaint(inserted, set, removed) {
  const moved = removed.length === 0 ? null : setOfList(removed);
  const alone = [];
  for (let r = 0; r < inserted.length; r++) {
    const root = inserted[r];
    if (!nodeIsConnected(root) || (moved !== null && SetHas(moved, root)) || !repaintedWith(root, set)) listAppend(alone, root);
  }
  return alone;
}

// Whether the children put in may each be painted alone: none lies inside a subtree the patch paints
// again (whose repaint would splice a whole list of them) or inside a table, whose parts paint by
// layer (their backgrounds in the table's own run, collapsed edges solved across rows).
function insertionsMayStand(inserted, set) {
  for (let r = 0; r < inserted.length; r++) {
    const root = inserted[r];
    if (!nodeIsConnected(root)) continue;
    if (repaintedWith(root, set)) return false;
    // A row straight under a row group or its table may paint its parts' backgrounds alone.
    if (insertedRowTable(root) !== null) continue;
    for (let node = root.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
      if (paintBoxOf(node) !== undefined && SetHas(tableDisplays, paintValuesOf(node)['display'])) return false;
    }
  }
  return true;
}

const rowGroupDisplays = new SetCtor(['table-row-group', 'table-header-group', 'table-footer-group']);

// The table a row put in stands in, when the row's parts can paint their backgrounds alone into the
// table's layer run (see insertRowLayers), else null. Its parent is a row group of the table or the
// table itself; neither makes a context of its own or clips, and the table is none that
// tableRowLayersRefusal names.
function insertedRowTable(root) {
  if (paintBoxOf(root) === undefined || paintValuesOf(root)['display'] !== 'table-row') return null;
  let table = root.parent;
  if (table === null || table === undefined || table.type !== ELEMENT_NODE || paintBoxOf(table) === undefined) return null;
  const parentDisplay = paintValuesOf(table)['display'];
  if (SetHas(rowGroupDisplays, parentDisplay)) {
    if (!insertablePaint(table, 'table')) return null;
    table = table.parent;
  } else if (parentDisplay !== 'table' && parentDisplay !== 'inline-table') return null;
  if (table === null || table === undefined || table.type !== ELEMENT_NODE) return null;
  const box = paintBoxOf(table);
  if (box === undefined || !insertablePaint(table, 'block') || tableRowLayersRefusal(table, box) !== null) return null;
  return table;
}

// The paint box `table` painted its layers with, made again from its kept record: { subtree,
// paintBox }, or null where the table moved since (its cell's offset), is out of flow or isolates
// effects (the walk gives those clips of their own).
function keptTablePaintBox(table, box) {
  const subtree = paintSubtreeOf(table);
  if (subtree === undefined || subtree.arguments === undefined || subtree.arguments === null || subtree.dx !== 0 ||
      subtree.dy !== 0 || box.fixedToViewport === true || box.outOfFlow === true) return null;
  const record = boxPaint(box);
  const space = record.transformNode;
  const args = subtree.arguments;
  const effect = record.effectNode > 0 ? effectNodes[record.effectNode - 1] : null;
  if (effect !== null && effect.element === table) return null;
  // As the walk saw the clip from above (see appendPaintForInner).
  let inherited = args.ancestorClip === undefined ? null : args.ancestorClip;
  let clipNode = args.ancestorClipNode;
  if (inherited !== null && inherited.space !== space) {
    const seen = clipSeenFrom(inherited, clipNode, space);
    inherited = seen.clip;
    clipNode = seen.node;
  }
  let clip = space === 0 && !record.filtered ? viewportRect() : unboundedClip;
  if (inherited !== null) clip = intersectRect(clip, inherited.rect);
  return { subtree, paintBox: createPaintBox(box, record.paintScroll, record.childPaintScroll, clip, clipNode,
    space, record.effectNode, record.omittedOpacity, args.level, zeroRadii) };
}

// How many rows beside a row put in are looked at for the layer items its own go beside.
const rowLayerNeighbours = 8;

// Paints the backgrounds that the row `root` put into `table` and its cells paint in the table's
// layer run, and splices them in there: each pass's (rows', then cells') after the last item of
// that pass of the nearest row before it that has some, else before the first of the nearest row
// after it. Their context and phase are that item's. False where they cannot be placed.
function insertRowLayers(p, table, root, insertedStates, taken) {
  const box = paintBoxOf(table);
  // A clip node the walk shared for the table is found again; a new one is refused.
  const clipCount = p.clips.length;
  paintState.roundedClipNodes = ArraySlice(p.clips, 0);
  const kept = keptTablePaintBox(table, box);
  if (kept === null || paintState.roundedClipNodes.length !== clipCount) return false;
  const context = createPaintContext(0);
  const cellBefore = paintState.paintCell;
  paintState.paintSerial = p.nextSerial;
  // The table's layer items stand in its own cell (moved with it).
  paintState.paintCell = kept.subtree;
  const made = appendInsertedRowLayers(context, table, box, kept.paintBox, root);
  paintState.paintCell = cellBefore;
  p.nextSerial = paintState.paintSerial;
  if (paintState.roundedClipNodes.length !== clipCount) return false;
  let splice = null;
  for (let pass = 0; pass < 2; pass++) {
    const entries = made[pass];
    if (entries.length === 0) continue;
    const at = rowLayerIndex(p, root, pass, insertedStates, taken);
    if (at === null) return false;
    const neighbour = at.item;
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i];
      if (entry.transformNode !== neighbour.transformNode || entry.effectNode !== neighbour.effectNode ||
          entry.roundedClipNode !== neighbour.roundedClipNode || entry.zIndex !== neighbour.zIndex) return false;
      entry.paintPhase = neighbour.paintPhase;
    }
    const owner = MathFloor(neighbour.paintPhase / 8);
    const rank = 2 * (neighbour.paintPhase % 8);
    // Both passes at one place would have to interleave with another row's put in there.
    if (splice !== null && splice[0] === at.index) return false;
    splice = [at.index, 0, ArraySlice(entries, 0), insertionSpliceOrder, root, 1, owner, rank, pass === 0 ? table : null];
    listAppend(p.itemSplices, splice);
  }
  return true;
}

// Where the entries of pass `pass` (0: the row's, 1: its cells') of the row `root` put in go in
// the kept items: { index, item } beside the nearest row's item of that pass, or null when none of
// the rows within reach has one or one's cannot be found in the lists.
function rowLayerIndex(p, root, pass, insertedStates, taken) {
  const siblings = root.parent.children;
  let at = -1;
  for (let i = 0; i < siblings.length && at < 0; i++) if (elementStateOf(siblings[i]) === root) at = i;
  if (at < 0 || !indexDescribesList()) return null;
  const bySerial = itemIndexBySerial.bySerial;
  const items = paintState.displayItems;
  const indexOf = (item) => {
    const serial = item.paintOrder;
    const index = serial >= 0 && serial < bySerial.length ? bySerial[serial] - 1 : -1;
    return index >= 0 && items[index] === item ? index : -1;
  };
  for (let direction = -1; direction <= 1; direction += 2) {
    let looked = 0;
    for (let i = at + direction; i >= 0 && i < siblings.length && looked < rowLayerNeighbours; i += direction) {
      const row = elementStateOf(siblings[i]);
      if (row === null || SetHas(insertedStates, row) || (taken !== null && SetHas(taken, row))) continue;
      looked++;
      const parts = [];
      if (pass === 0) listAppend(parts, row);
      else {
        const cells = row.children;
        for (let c = 0; c < cells.length; c++) {
          const cell = elementStateOf(cells[c]);
          if (cell !== null) listAppend(parts, cell);
        }
      }
      // The row's last item of the pass going back, its first going forward.
      for (let k = direction < 0 ? parts.length - 1 : 0; k >= 0 && k < parts.length; k += direction) {
        // A restyled part's items made in this patch are not in the lists yet: its kept ones are.
        const own = MapHas(p.layerItemsBefore, parts[k]) ? MapGet(p.layerItemsBefore, parts[k]) : tableLayerItemsOf(parts[k]);
        if (own === undefined || own.length === 0) continue;
        const item = own[direction < 0 ? own.length - 1 : 0];
        const index = indexOf(item);
        // Items a later patch replaced: their places are not known here.
        if (index < 0) return null;
        return { index: direction < 0 ? index + 1 : index, item };
      }
    }
  }
  return null;
}

// The nearest sibling of `root` before it (else after it) whose record spans its own items and hits:
// { state, record, before }, or null.
function insertionAnchor(root, insertedStates, taken) {
  const siblings = root.parent.children;
  let at = -1;
  for (let i = 0; i < siblings.length; i++) if (elementStateOf(siblings[i]) === root) at = i;
  if (at < 0) return null;
  for (let pass = 0; pass < 2; pass++) {
    const step = pass === 0 ? -1 : 1;
    for (let i = at + step; i >= 0 && i < siblings.length; i += step) {
      const sibling = elementStateOf(siblings[i]);
      if (sibling === null || SetHas(insertedStates, sibling) || (taken !== null && SetHas(taken, sibling))) continue;
      const record = paintSubtreeOf(sibling);
      if (record === undefined) continue;
      if (record.spliced === true || record.arguments === undefined) return null;
      return { state: sibling, record, before: pass === 0 };
    }
  }
  return null;
}

// Paints the subtree of `root`, a child put in, alone with its sibling's arguments, and splices its
// items and hits into the kept lists: each rank of the kept context they stand in (a phase, or the
// floats' or atoms' nested contexts) after the entries of earlier places in the tree and before those
// of later ones, found by walking from the anchor sibling's own run of that rank. Clears `p.ok` where
// one cannot be placed.
function insertSubtree(p, root, insertedStates, taken) {
  const box = paintBoxOf(root);
  if (box === undefined) {
    // An element without a box paints nothing, nor does anything under it.
    if (paintValuesOf(root)['display'] !== 'none') p.ok = false;
    return;
  }
  const place = subtreePlace(root);
  const table = place.inTable ? insertedRowTable(root) : null;
  const anchor = place.inTable && table === null ? null : insertionAnchor(root, insertedStates, taken);
  if (anchor === null) {
    p.ok = false;
    return;
  }
  const args = anchor.record.arguments;
  const kind = paintLayerKind(root, paintValuesOf(root), args.parentDisplay);
  if ((kind !== 'block' && kind !== 'atomic') || paintLayerKind(anchor.state, paintValuesOf(anchor.state), args.parentDisplay) !== kind) {
    p.ok = false;
    return;
  }
  const anchorStates = subtreeStatesOf([anchor.state]);
  const anchorItems = anchorItemIndices(anchor.record, anchorStates);
  const owner = anchorContext(anchor.state, anchorItems, kind === 'atomic');
  if (owner < 0) {
    p.ok = false;
    return;
  }
  // What the subtree holds is of kinds the lists keep alone.
  const stack = [[root, args.parentDisplay]];
  while (stack.length > 0) {
    const step = stack[stack.length - 1];
    stack.length--;
    const state = step[0];
    if (state.type !== ELEMENT_NODE) continue;
    if (!insertablePaint(state, step[1])) {
      p.ok = false;
      return;
    }
    const display = paintValuesOf(state)['display'];
    const children = withGeneratedChildren(state, state.children);
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child !== undefined) listAppend(stack, [child, display === undefined ? 'block' : display]);
    }
  }
  // A row's parts leave their backgrounds to the table's layer run, painted there first.
  if (table !== null && !insertRowLayers(p, table, root, insertedStates, taken)) {
    p.ok = false;
    return;
  }
  paintState.paintSerial = p.nextSerial;
  const clipCount = p.clips.length;
  paintState.roundedClipNodes = ArraySlice(p.clips, 0);
  const bars = paintState.overlayScrollbarBars.length;
  const top = createPaintContext(0);
  appendPaintFor(root, top, top, args.parentDisplay, args.ancestorClip, args.ancestorClipNode, args.level,
    args.ancestorClipBounds);
  p.nextSerial = paintState.paintSerial;
  p.contextSerial = paintState.paintContextSerial;
  // Positioned content sorts among its context's children by level: not placed here.
  if (paintState.roundedClipNodes.length !== clipCount || paintState.overlayScrollbarBars.length !== bars ||
      top.children !== null) {
    p.ok = false;
    return;
  }
  const newItems = [];
  const newHits = [];
  flattenPaintContext(top, newItems, newHits);
  dropBudgetedDecorations(newItems);
  const ranks = new MapCtor();
  if (!insertEntries(p.itemSplices, paintState.displayItems, anchorItems, newItems, top,
                     owner, place, anchor.before, taken, ranks) ||
      !insertEntries(p.hitSplices, paintState.hitTestItems, anchorHitIndices(anchor.record, anchorStates), newHits, top,
                     owner, place, anchor.before, taken, ranks)) {
    p.ok = false;
    return;
  }
  listAppend(p.insertedContexts, [top, owner]);
  // The records above it no longer span their items.
  for (let node = root.parent; node !== null && node !== undefined; node = node.parent) {
    const above = paintSubtreeOf(node);
    if (above !== undefined) above.spliced = true;
  }
}

// The kept context the anchor paints in, read off its own items (a record's arguments may name a
// context a repaint made and let go): the one they are tagged with, or that context's parent for an
// atom or float, which paints in a context of its own. -1 when it paints nothing of its own.
function anchorContext(anchor, indices, nested) {
  // A table row paints nothing of its own (its table paints its background): its cells, in no
  // context of their own, paint in the row's.
  const row = !nested && paintValuesOf(anchor)['display'] === 'table-row';
  for (let k = 0; k < indices.length; k++) {
    const item = paintState.displayItems[indices[k]];
    const own = item.element === anchor || (row && item.element !== null && item.element !== undefined &&
      item.element.parent === anchor && insertablePaint(item.element, 'table-row'));
    if (!own || !(item.paintPhase > 0)) continue;
    const context = MathFloor(item.paintPhase / 8);
    if (!nested) return context;
    return context < paintContextParents.length ? paintContextParents[context] - 1 : -1;
  }
  return -1;
}

// The kept items of the anchor's subtree, ascending.
function anchorItemIndices(record, states) {
  const serials = new MapCtor();
  const out = [];
  if (indexedSerialsOfRanges([record], serials)) {
    MapForEach(serials, (index) => {
      if (SetHas(states, paintState.displayItems[index].element)) listAppend(out, index);
    });
    sortIndices(out);
    return out;
  }
  const items = paintState.displayItems;
  for (let i = 0; i < items.length; i++) {
    if (items[i].paintOrder >= record.first && items[i].paintOrder < record.last && SetHas(states, items[i].element)) {
      listAppend(out, i);
    }
  }
  return out;
}

function anchorHitIndices(record, states) {
  const indexed = hitIndicesInRecord(record, states, false);
  if (indexed !== null) return indexed;
  const out = [];
  const hits = paintState.hitTestItems;
  for (let i = 0; i < hits.length; i++) if (SetHas(states, hits[i].element)) listAppend(out, i);
  return out;
}

// Splices `entries` (a subtree painted into `top`) into `list` by their ranks in kept context
// `owner`: false where the anchor's entries (`kept`, ascending) do not stand in one run a rank or a
// rank's place cannot be found.
function insertEntries(splices, list, kept, entries, top, owner, place, before, taken, memo) {
  if (entries.length === 0) return true;
  // The anchor's runs by rank.
  const runs = new MapCtor();
  for (let k = 0; k < kept.length; k++) {
    const rank = rankInContext(list[kept[k]], owner, memo);
    if (rank < 0) return false;
    const run = MapGet(runs, rank);
    if (run === undefined) MapSet(runs, rank, [kept[k], 1]);
    else if (kept[k] !== run[0] + run[1]) return false;
    else run[1]++;
  }
  // The new entries by rank, in their order: the top context's own take the kept context's tag.
  const groups = [];
  let group = null;
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    const context = MathFloor(entry.paintPhase / 8);
    let rank;
    if (context === top.order) {
      rank = 2 * (entry.paintPhase % 8);
      entry.paintPhase = owner * 8 + entry.paintPhase % 8;
    } else {
      rank = topContextRank(top, context);
      if (rank < 0) return false;
    }
    if (group === null || group.rank !== rank) {
      if (group !== null && rank < group.rank) return false;
      group = { rank, entries: [] };
      listAppend(groups, group);
    }
    listAppend(group.entries, entry);
  }
  for (let g = 0; g < groups.length; g++) {
    const at = rankInsertionIndex(list, runs, groups[g].rank, owner, place, before, taken, memo);
    if (at < 0) return false;
    listAppend(splices, [at, 0, groups[g].entries, insertionSpliceOrder, place.root, 1, owner, groups[g].rank]);
  }
  return true;
}

// The rank in `top` of nested context `order` that `top` holds (floats and atoms), or -1.
function topContextRank(top, order) {
  const stack = [[top, -1]];
  while (stack.length > 0) {
    const step = stack[stack.length - 1];
    stack.length--;
    for (let n = 0; n < 2; n++) {
      const list = n === 0 ? step[0].floats : step[0].inlines;
      for (let i = 0; list !== null && i < list.length; i++) {
        const rank = step[1] >= 0 ? step[1] : n === 0 ? 5 : 7;
        if (list[i].order === order) return rank;
        listAppend(stack, [list[i], rank]);
      }
    }
  }
  return -1;
}

// The index of `list` where entries of rank `target` of a subtree go in context `owner`: walked from
// the anchor's run of that rank (else of the nearest rank below, forward, or above, back) past the
// entries of the same rank earlier in the tree; entries that leave are passed over. -1 when one on
// the way cannot be told.
function rankInsertionIndex(list, runs, target, owner, place, before, taken, memo) {
  let from = MapGet(runs, target);
  let forward = before;
  if (from === undefined) {
    let below = -1;
    let above = -1;
    MapForEach(runs, (run, rank) => {
      if (rank < target && rank > below) below = rank;
      if (rank > target && (above < 0 || rank < above)) above = rank;
    });
    if (below >= 0) {
      from = MapGet(runs, below);
      forward = true;
    } else if (above >= 0) {
      from = MapGet(runs, above);
      forward = false;
    } else return -1;
  }
  if (forward) {
    let i = from[0] + from[1];
    for (; i < list.length; i++) {
      if (taken !== null && SetHas(taken, list[i].element)) continue;
      const rank = rankInContext(list[i], owner, memo);
      if (rank === -2) return -1;
      if (rank === -1 || rank > target) break;
      if (rank === target) {
        // An ancestor's entry past the subtree's siblings is painted after them (its later lines,
        // the viewport's bars).
        if (MapHas(place.path, list[i].element)) break;
        const side = treeSideOf(list[i].element, place);
        if (side === 0) return -1;
        if (side > 0) break;
      }
    }
    return i;
  }
  let i = from[0];
  for (; i > 0; i--) {
    if (taken !== null && SetHas(taken, list[i - 1].element)) continue;
    const rank = rankInContext(list[i - 1], owner, memo);
    if (rank === -2) return -1;
    if (rank < target) break;
    if (rank === target) {
      // A part's background in the layer run of a table above the subtree is the table's entry,
      // painted before every row of it.
      if (ancestorTableLayerItem(list[i - 1], place)) break;
      const side = treeSideOf(list[i - 1].element, place);
      if (side === 0) return -1;
      if (side < 0) break;
    }
  }
  return i;
}

// Whether `item` is a table part's background in the layer run of a table on `place`'s path.
function ancestorTableLayerItem(item, place) {
  const part = item.element;
  if (part === null || part === undefined || !isTableLayerCell(item.cell)) return false;
  for (let node = part.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
    const box = paintBoxOf(node);
    if (box !== undefined && isTableBox(box)) return MapHas(place.path, node);
  }
  return false;
}

// One splice taking out each run of `list`'s entries that `taken` answers.
function appendRemovalSplices(splices, list, taken) {
  for (let i = 0; i < list.length;) {
    if (!taken(list[i])) {
      i++;
      continue;
    }
    const at = i;
    while (i < list.length && taken(list[i])) i++;
    listAppend(splices, [at, i - at, [], runSpliceOrder]);
  }
}

// Whether the kept lists may be patched at all: no text-clipped background, no given-back layer
// raster named, an unchanged effect topology and nothing painted after the whole document.
function paintPatchMayRetain(patch) {
  // A stack level or visibility baked into the items changed.
  if (patch.retainPaint === false && patch.paintOrderChanged === true) diagnostics.paintPatchRefusedByPaintOrder++;
  if (patch.retainPaint === false || paintState.hasTextClippedBackground) return false;
  // Items may still name layer rasters given back since the build.
  if (paintState.svgLayerIdentitiesReleased) return false;
  if (!effectChangesKeepTopology(patch)) return false;
  // Handles are painted after the whole document: only a full build places them.
  if (paintedSelectionHandles !== null) {
    diagnostics.paintPatchRefusedBySelectionHandles++;
    return false;
  }
  // Decorations share the list's budget: a patch keeps it as a build would while every one fits or
  // none does, and no reservoir gave one up (see decorationBudgetKept).
  if ((textControlDecorationsDisplaced && textControlDecorationRegime === 'all') || textControlDecorationRegime === 'some') {
    diagnostics.paintPatchRefusedByDecorationBudget++;
    return false;
  }
  return true;
}

// Whether the page paints decorations of text controls now (kept or dropped by the budget) or a
// caret anchor.
function textControlDecorationsPainted() {
  return diagnostics.textControlDecorationCandidateCount > 0 || paintedCaretAnchor !== null;
}

// Whether a repaint reaches `state` (in `set`, or under an element in it).
function repaintReaches(state, set) {
  for (let node = state; node !== null && node !== undefined; node = node.parent) if (SetHas(set, node)) return true;
  return false;
}

// Decorations are snapped to the device grid through their space's matrix when painted: a patch
// that moves boxes or changes a matrix over a control keeps them only where it paints their control
// again, so it refuses where the kept list holds some (all fit) or a caret anchor it does not repaint.
function decorationsStayPut(p, set) {
  // A transform set or removed repaints its element's subtree; a matrix changed in place moves the
  // controls below it unpainted.
  const matrices = p.patch.transformChanges === undefined ? [] : p.patch.transformChanges;
  let matrixMoves = false;
  for (let i = 0; i < matrices.length && !matrixMoves; i++) {
    matrixMoves = !SetHas(set, matrices[i][0]) && subtreeHoldsControl(matrices[i][0]);
  }
  if (p.shifts.length === 0 && p.grown.length === 0 && !matrixMoves) return true;
  const anchor = paintedCaretAnchor;
  const anchorKept = anchor !== null && !repaintReaches(stateOf(anchor.element), set);
  if ((textControlDecorationRegime === 'all' && diagnostics.textControlDecorationCandidateCount > 0) || anchorKept) {
    diagnostics.paintPatchRefusedByDecorationMove++;
    return false;
  }
  return true;
}

// After the repaints: the list's length (document paint and decorations) keeps the build's budget
// regime (every decoration within the item limit, or document paint alone at it), no reservoir gave
// an entry up and no handle is painted. A decoration made where none fits was left out by the repaint.
function decorationBudgetKept(p) {
  if (paintedSelectionHandles !== null) {
    diagnostics.paintPatchRefusedBySelectionHandles++;
    return false;
  }
  if (textControlDecorationsDisplaced && textControlDecorationRegime === 'all') {
    diagnostics.paintPatchRefusedByDecorationBudget++;
    return false;
  }
  if (!textControlDecorationsPainted()) return true;
  let length = paintState.displayItems.length;
  for (let i = 0; i < p.itemSplices.length; i++) length += p.itemSplices[i][2].length - p.itemSplices[i][1];
  const fits = textControlDecorationRegime === 'all' ? length <= maximumDisplayItems : length >= maximumDisplayItems;
  if (!fits) diagnostics.paintPatchRefusedByDecorationBudget++;
  return fits;
}

// Where document paint alone fills the list a build drops every decoration: a repaint's are left
// out so that its items pair with the kept ones.
function dropBudgetedDecorations(items) {
  if (textControlDecorationRegime !== 'none') return;
  let kept = 0;
  for (let i = 0; i < items.length; i++) if (items[i].textControlLane === undefined) items[kept++] = items[i];
  items.length = kept;
}

// The elements to paint again: the text of an inline is painted by the block that lays it out,
// so that block is repainted; a table part by its table's paint owner.
// `layerCells`: restyled cells that may repaint alone, each then noted in `cells` as [cell, table,
// place] (see restyledCellLayerPlace). `keptRects`: parts whose boxes kept their rectangles, whose
// items in their table's layer run stand: each repaints alone.
function liftedRepaintElements(elements, quietTables, layerCells = null, cells = null, insertedStates = null,
                               movedRows = null, keptRects = null) {
  const lifted = [];
  // The rows that paint their own subtrees again: a part of the table inside one is painted with it.
  const rowsAlone = new SetCtor();
  const movedSet = movedRows === null ? new SetCtor() : setOfList(movedRows);
  const rowPlaces = new MapCtor();
  for (let i = 0; movedRows !== null && layerCells !== null && i < movedRows.length; i++) {
    if (SetHas(layerCells, movedRows[i]) && rowPartsPaintNoLayers(movedRows[i])) SetAdd(rowsAlone, movedRows[i]);
  }
  for (let i = 0; i < elements.length; i++) {
    let element = elements[i];
    while (element.parent !== null && element.parent !== undefined && element.parent.type === ELEMENT_NODE &&
           paintLayerKind(element, paintValuesOf(element), '') === 'inline') element = element.parent;
    const owner = tablePaintOwner(element, quietTables);
    if (owner !== element && keptRects !== null && SetHas(keptRects, element)) {
      listAppend(lifted, element);
      continue;
    }
    if (owner !== element && layerCells !== null && SetHas(layerCells, element)) {
      // A row's restyle changed its backgrounds alone: its own items stay, moved with any run,
      // unless it moved otherwise.
      const row = paintValuesOf(element)['display'] === 'table-row';
      const moved = row && SetHas(movedSet, element);
      const place = !row ? restyledCellLayerPlace(element, owner)
        : moved && !SetHas(rowsAlone, element) ? null : restyledRowLayerPlace(element, owner, insertedStates, rowPlaces);
      if (place !== null) {
        listAppend(cells, [element, owner, place]);
        if (!row || moved) listAppend(lifted, element);
        continue;
      }
    }
    const row = owner !== element && SetSize(rowsAlone) > 0 ? rowPaintedAlone(element, owner, rowsAlone) : null;
    listAppend(lifted, row !== null ? row : owner);
  }
  return lifted;
}

// Whether no cell of a row paints a background in its table's layer run: the row's subtree painted
// alone then holds all its cells paint.
function rowPartsPaintNoLayers(row) {
  const children = row.children;
  for (let i = 0; i < children.length; i++) {
    const cell = elementStateOf(children[i]);
    if (cell === null) continue;
    const items = tableLayerItemsOf(cell);
    if (items !== undefined && items.length > 0) return false;
  }
  return true;
}

// The row of `rows` that holds the table part `state` of `table` (below it), or null.
function rowPaintedAlone(state, table, rows) {
  for (let node = state; node !== null && node !== undefined && node !== table && node.type === ELEMENT_NODE; node = node.parent) {
    if (SetHas(rows, node)) return node;
  }
  return null;
}

// The kept list's items by place and their places, over the items past the item limit too (which
// a patch puts back before it splices), for the layer places below; null where the index does not
// describe the list.
function keptLayerItems() {
  const items = paintState.displayItems;
  const beyond = paintState.displayItemsBeyondLimit;
  const index = itemIndexBySerial;
  if (paintState.paintDependencies === null || index === null || index.list !== items ||
      index.length !== items.length + beyond.length) return null;
  const bySerial = index.bySerial;
  const itemAt = (at) => at < items.length ? items[at] : beyond[at - items.length];
  const indexOf = (item) => {
    const serial = item.paintOrder;
    const at = serial >= 0 && serial < bySerial.length ? bySerial[serial] - 1 : -1;
    return at >= 0 && itemAt(at) === item ? at : -1;
  };
  return { itemAt, indexOf };
}

// Where a table part's own kept layer items stand: { old, index, item }; null where a later patch
// replaced some or they stand apart (their places are not known), undefined where it has none.
function ownLayerItemsPlace(part, kept) {
  const own = tableLayerItemsOf(part);
  if (own === undefined || own.length === 0) return undefined;
  const old = [];
  for (let k = 0; k < own.length; k++) {
    const at = kept.indexOf(own[k]);
    if (at < 0 || (k > 0 && at !== old[k - 1] + 1)) return null;
    listAppend(old, at);
  }
  return { old, index: old[0], item: kept.itemAt(old[0]) };
}

// How many cells beside a restyled one are looked at for the layer items its own go beside.
const cellLayerNeighbours = 64;

// The place after the last layer item of `part` (looking back, `direction` < 0) or before its
// first (looking on), with that item; undefined when it has none, null when the item is not in the
// kept list (the table then paints again).
function placeBesideLayerItems(part, direction, indexOf) {
  const items = tableLayerItemsOf(part);
  if (items === undefined || items.length === 0) return undefined;
  const item = items[direction < 0 ? items.length - 1 : 0];
  const at = indexOf(item);
  if (at < 0) return null;
  return { old: null, index: direction < 0 ? at + 1 : at, item };
}

// Where a restyled cell's background items stand in its table's layer run, `table` the cell's row's
// parent or that row group's: { old, index, item } with `old` the kept items' indices (they stand
// together), else the index after the last item of the nearest cell before it that has some (in its
// row, then the rows before it in its group), or before the first of the nearest after it, with
// that item. Null where they cannot be found; the table then paints again.
function restyledCellLayerPlace(cell, table) {
  const row = cell.parent;
  if (row === null || row === undefined || row.type !== ELEMENT_NODE || paintBoxOf(row) === undefined ||
      paintValuesOf(row)['display'] !== 'table-row') return null;
  const group = row.parent;
  if (group !== table && (group === null || group === undefined || group.parent !== table)) return null;
  const kept = keptLayerItems();
  if (kept === null) return null;
  const { indexOf } = kept;
  const own = ownLayerItemsPlace(cell, kept);
  if (own !== undefined) return own;
  // The cells of the row and of the rows around it in its group, in the table's order.
  const rows = group.children;
  let rowAt = -1;
  for (let i = 0; i < rows.length && rowAt < 0; i++) if (elementStateOf(rows[i]) === row) rowAt = i;
  if (rowAt < 0) return null;
  for (let direction = -1; direction <= 1; direction += 2) {
    let looked = 0;
    let started = false;
    for (let r = rowAt; r >= 0 && r < rows.length && looked < cellLayerNeighbours; r += direction) {
      const rowState = elementStateOf(rows[r]);
      if (rowState === null) continue;
      const parts = rowState.children;
      let c = direction < 0 ? parts.length - 1 : 0;
      if (!started) {
        while (c >= 0 && c < parts.length && elementStateOf(parts[c]) !== cell) c += direction;
        if (c < 0 || c >= parts.length) return null;
        c += direction;
        started = true;
      }
      for (; c >= 0 && c < parts.length && looked < cellLayerNeighbours; c += direction) {
        const part = elementStateOf(parts[c]);
        if (part === null) continue;
        looked++;
        const beside = placeBesideLayerItems(part, direction, indexOf);
        if (beside !== undefined) return beside;
      }
    }
  }
  return null;
}

// Where a restyled row's background items stand in its table's layer run (`table` its parent's or
// its row group's parent), as restyledCellLayerPlace gives a cell's: its kept items, else beside
// the items of the nearest row of its parent that has some (rows put in this patch have none yet).
// `rowPlaces` keeps each parent's rows by their places for the patch.
function restyledRowLayerPlace(row, table, insertedStates, rowPlaces) {
  const group = row.parent;
  if (group === null || group === undefined || (group !== table && group.parent !== table)) return null;
  const kept = keptLayerItems();
  if (kept === null) return null;
  const { indexOf } = kept;
  const own = ownLayerItemsPlace(row, kept);
  if (own !== undefined) return own;
  const rows = group.children;
  // Each row's place among its siblings, read once for the many rows of a recolour.
  let places = MapGet(rowPlaces, group);
  if (places === undefined) {
    places = new MapCtor();
    for (let i = 0; i < rows.length; i++) {
      const state = elementStateOf(rows[i]);
      if (state !== null) MapSet(places, state, i);
    }
    MapSet(rowPlaces, group, places);
  }
  const rowAt = MapGet(places, row);
  if (rowAt === undefined) return null;
  for (let direction = -1; direction <= 1; direction += 2) {
    let looked = 0;
    for (let r = rowAt + direction; r >= 0 && r < rows.length && looked < cellLayerNeighbours; r += direction) {
      const other = elementStateOf(rows[r]);
      if (other === null || (insertedStates !== null && SetHas(insertedStates, other))) continue;
      looked++;
      const beside = placeBesideLayerItems(other, direction, indexOf);
      if (beside !== undefined) return beside;
    }
  }
  return null;
}

// The restyled cells' backgrounds (`cells`, see liftedRepaintElements) made again in their tables'
// layer runs: each in place of its kept items when they are as many, else spliced there. Clears
// `p.ok` where one cannot be placed.
function repaintCellLayers(p, cells) {
  // The parts of one table (a recolour of many rows) share its kept paint box; no part adds a clip.
  const clipCount = p.clips.length;
  paintState.roundedClipNodes = ArraySlice(p.clips, 0);
  let keptOf = null;
  let kept = null;
  for (let i = 0; i < cells.length && p.ok; i++) {
    const cell = cells[i][0];
    const table = cells[i][1];
    const place = cells[i][2];
    // A table painted again paints its cells' backgrounds itself.
    if (repaintedWith(table, p.set)) continue;
    const box = paintBoxOf(table);
    if (keptOf !== table) {
      keptOf = table;
      kept = box === undefined ? null : keptTablePaintBox(table, box);
    }
    if (kept === null || paintState.roundedClipNodes.length !== clipCount) {
      p.ok = false;
      return;
    }
    const context = createPaintContext(0);
    const cellBefore = paintState.paintCell;
    paintState.paintSerial = p.nextSerial;
    paintState.paintCell = kept.subtree;
    // A row put in beside this part finds its place by the part's kept items.
    const keptItems = tableLayerItemsOf(cell);
    if (keptItems !== undefined) MapSet(p.layerItemsBefore, cell, keptItems);
    const row = paintValuesOf(cell)['display'] === 'table-row';
    const made = appendRestyledPartLayers(context, table, box, kept.paintBox, cell);
    paintState.paintCell = cellBefore;
    p.nextSerial = paintState.paintSerial;
    if (row) diagnostics.restyledRowLayersCount++;
    else diagnostics.restyledCellLayersCount++;
    if (paintState.roundedClipNodes.length !== clipCount) {
      p.ok = false;
      return;
    }
    const neighbour = place.item;
    for (let k = 0; k < made.length; k++) {
      const entry = made[k];
      if (entry.transformNode !== neighbour.transformNode || entry.effectNode !== neighbour.effectNode ||
          entry.roundedClipNode !== neighbour.roundedClipNode || entry.zIndex !== neighbour.zIndex) {
        p.ok = false;
        return;
      }
      entry.paintPhase = neighbour.paintPhase;
    }
    const old = place.old;
    if (old !== null && old.length === made.length) {
      // As many as before: each stands where its kept one stood, under its serial.
      for (let k = 0; k < made.length; k++) {
        const before = paintState.displayItems[old[k]];
        if (before.kind !== made[k].kind) {
          p.ok = false;
          return;
        }
        made[k].paintOrder = before.paintOrder;
        listAppend(p.itemReplacements, [old[k], made[k]]);
      }
      continue;
    }
    if (old === null && made.length === 0) continue;
    // A row's splices are ordered with the other rows' of its table's layer run (see
    // mergedLayerRunSplices).
    const run = row ? table : null;
    if (old !== null) listAppend(p.itemSplices, [place.index, old.length, made, runSpliceOrder, cell, 1, 0, 0, run]);
    else {
      listAppend(p.itemSplices, [place.index, 0, made, insertionSpliceOrder, cell, 1, MathFloor(neighbour.paintPhase / 8),
        2 * (neighbour.paintPhase % 8), run]);
    }
    // The table's record no longer spans its items.
    listAppend(p.splicedRoots, cell);
  }
}

// The transform trees made again for a patch that moves spaces; false when the patch must give way
// to a build. `barsFollow`: the patch brings every bar it keeps to its place and colour after it.
// `changes` (see patchSpaceChanges): the boxes the patch changed, whose spaces alone are read again
// where every space stays; null walks the whole tree.
function refreshPatchTransforms(set, barsFollow = false, changes = null) {
  // A moved mask needs the whole list.
  for (let i = 0; i < effectNodes.length; i++) if (effectNodes[i].masked === true) return false;
  // A bar that is not painted again keeps the colour of what was under it before the move.
  if (!barsFollow && shownBarOutsideRepaint(set)) return false;
  paintState.nodeOnlyPaint = false;
  if (changes !== null &&
      refreshTransformSpacesInPlace(paintingRoot, changes.whole, changes.placed, changes.moved, changes.resized)) {
    // Spaces made or lost in place lie in subtrees painted again; nothing kept may name a lost one.
    if (!spaceChangesRepainted(set)) {
      diagnostics.transformSpaceRefusedCount++;
      return false;
    }
    paintState.paintingPropertySpaces = true;
    return true;
  }
  refreshTransformTrees(paintingRoot, true);
  if (propertyTreeTopologyChanged || !spaceChangesRepainted(set)) {
    diagnostics.transformSpaceRefusedCount++;
    return false;
  }
  paintState.paintingPropertySpaces = true;
  return true;
}

// What a patch changed, as the transform refresh reads it: the subtrees it paints again or puts in
// (read box by box), the boxes that grew and the parents children were taken from (read alone), the
// roots each shift moves together (a held run's rows) and the boxes resized in place (their records
// kept, their own spaces read).
function patchSpaceChanges(lifted, inserted, shifts, grown, removedFrom) {
  const whole = [];
  appendAll(whole, lifted);
  appendAll(whole, inserted);
  const placed = [];
  if (removedFrom !== undefined) appendAll(placed, removedFrom);
  const resized = [];
  for (let i = 0; i < grown.length; i++) {
    if (grown[i].resizedInPlace === true) listAppend(resized, grown[i].states);
    else listAppend(placed, grown[i][0]);
  }
  const moved = [];
  for (let i = 0; i < shifts.length; i++) {
    listAppend(moved, shifts[i].run !== undefined ? shifts[i].run.states : [shifts[i].root]);
  }
  return { whole, placed, moved, resized };
}

// The element a space's owner stands for (a scroller's and a sticky box's spaces have owners of
// their own), or null for the document's scroll space.
function spaceOwnerElement(owner) {
  if (owner.type === ELEMENT_NODE) return owner;
  return owner.element !== undefined && owner.element.type === ELEMENT_NODE ? owner.element : null;
}

// Whether the spaces the last refresh made or no longer found (an element gaining or losing a
// transform) belong to subtrees in `set`, painted again in their new spaces, and nothing kept
// outside them (an item, a hit, a clip or an effect) names a space no longer found.
function spaceChangesRepainted(set) {
  const gained = transformSpacesGained;
  const lost = transformSpacesLost;
  if (gained.length === 0 && lost.length === 0) return true;
  for (let i = 0; i < gained.length; i++) {
    const element = spaceOwnerElement(gained[i]);
    if (element === null || !repaintedWith(element, set)) return false;
  }
  if (lost.length === 0) return true;
  const ids = new SetCtor();
  for (let i = 0; i < lost.length; i++) {
    const element = spaceOwnerElement(lost[i][1]);
    if (element === null || !repaintedWith(element, set)) return false;
    SetAdd(ids, lost[i][0]);
  }
  const keptOutside = (record, space) => SetHas(ids, space) &&
    (record.element === null || record.element === undefined || !repaintedWith(record.element, set));
  for (let i = 0; i < paintState.displayItems.length; i++) {
    const item = paintState.displayItems[i];
    if (keptOutside(item, item.transformNode) || (item.textMaskTransformNode !== undefined && keptOutside(item, item.textMaskTransformNode))) {
      return false;
    }
  }
  for (let i = 0; i < paintState.hitTestItems.length; i++) {
    if (keptOutside(paintState.hitTestItems[i], paintState.hitTestItems[i].transformNode)) return false;
  }
  for (let i = 0; i < paintState.roundedClipNodes.length; i++) if (SetHas(ids, paintState.roundedClipNodes[i].transformNode)) return false;
  for (let i = 0; i < effectNodes.length; i++) {
    const node = effectNodes[i];
    if (node.mask !== null && node.mask !== undefined && SetHas(ids, node.mask.transform)) return false;
    if (node.filter !== null && node.filter !== undefined && SetHas(ids, node.filter.transform)) return false;
  }
  return true;
}

// Whether an element's own transform space is at or above one of `states`, whose boxes the
// patch paints in the spaces the last refresh gave.
function elementSpaceAbove(states) {
  if (states.length === 0) return false;
  let owners = null;
  for (let id = 1; id <= transformSpaces.length; id++) {
    const owner = transformSpaces[id - 1].element;
    if (owner === null || owner === undefined || owner.type !== ELEMENT_NODE) continue;
    if (owners === null) owners = new SetCtor();
    SetAdd(owners, owner);
  }
  if (owners === null) return false;
  // Ancestors shared by many roots are walked once.
  const seen = new SetCtor();
  for (let i = 0; i < states.length; i++) {
    for (let node = states[i]; node !== null && node !== undefined && node.type === ELEMENT_NODE && !SetHas(seen, node);
      node = node.parent) {
      if (SetHas(owners, node)) return true;
      SetAdd(seen, node);
    }
  }
  return false;
}

// The lifted elements that no other of them holds, once each.
function outermostRepaintRoots(lifted, set) {
  const roots = [];
  const seen = new SetCtor();
  for (let i = 0; i < lifted.length; i++) {
    if (hasRepaintedAncestor(lifted[i], set) || SetHas(seen, lifted[i])) continue;
    SetAdd(seen, lifted[i]);
    listAppend(roots, lifted[i]);
  }
  return roots;
}

function repaintedWith(state, set) {
  return SetHas(set, state) || hasRepaintedAncestor(state, set);
}

// One patch's state across its steps: what it repaints, what it keeps to restore on refusal,
// and the replacements and splices it gathers before any list changes.
function newSubtreePatch(patch, elements, shifts, grown, set, roots, transformChanged, listGrew) {
  const keptClips = paintState.roundedClipNodes;
  const keptBars = paintState.overlayScrollbarBars;
  paintState.overlayScrollbarBars = [];
  paintState.paintSubtreeLog = [];
  const keptSerial = paintState.paintSerial;
  return {
    patch, elements, shifts, grown, set, roots, transformChanged, listGrew, keptClips, keptBars,
    propertyOnly: setOfList(patch.propertyOnlyElements === undefined ? [] : patch.propertyOnlyElements),
    changed: setOfList(patch.paintChangedElements === undefined ? [] : patch.paintChangedElements),
    serialIndex: serialIndexOfPatch(roots, shifts),
    itemReplacements: [], hitReplacements: [],
    // Subtrees whose item count changed: [index, removed, items] of each list, and where their
    // items are numbered from (past every serial in use).
    itemSplices: [], hitSplices: [], splicedRoots: [], nextSerial: keptSerial,
    // The layer items restyled parts had before this patch made theirs again.
    layerItemsBefore: new MapCtor(),
    clips: keptClips, keptHits: null, keptOf: null, ok: true,
    colorOnly: null, recolorable: false, recolorPlans: [], recolorFirst: paintState.displayItems.length,
    moves: null, growth: null, repaintTop: -1,
    // Inserted subtrees' top contexts with the kept context each stands in, and the context serial
    // they reached.
    insertedContexts: [], contextSerial: 0,
    // Filled as the patch is committed.
    scalars: null, reindex: false, replacedItems: null,
  };
}

// Kept items' indices by serial. Items are looked up by serial only within the roots' records: a
// few roots index only theirs. A shift whose cells all stand at their boxes' places moves without
// reading its items.
function serialIndexOfPatch(roots, shifts) {
  const ranges = [];
  for (let r = 0; r < roots.length; r++) {
    const record = paintSubtreeOf(roots[r]);
    if (record !== undefined) listAppend(ranges, record);
  }
  for (let s = 0; s < shifts.length; s++) {
    // A held run's cells were noted exact as paint made them.
    // One off the device grid has its items and hits checked whatever paint noted.
    shifts[s].exact = shifts[s].run !== undefined || (shifts[s].offGrid !== true && shiftCellsExact(shifts[s]));
    const record = shifts[s].exact ? undefined : paintSubtreeOf(shifts[s].root);
    if (record !== undefined) listAppend(ranges, record);
  }
  let serialIndex = new MapCtor();
  if (ranges.length > 8) {
    for (let i = 0; i < paintState.displayItems.length; i++) MapSet(serialIndex, paintState.displayItems[i].paintOrder, i);
    return serialIndex;
  }
  // Read off the kept index where it holds them.
  if (indexedSerialsOfRanges(ranges, serialIndex)) return serialIndex;
  serialIndex = new MapCtor();
  for (let i = 0; i < paintState.displayItems.length; i++) {
    const serial = paintState.displayItems[i].paintOrder;
    for (let r = 0; r < ranges.length; r++) {
      if (serial >= ranges[r].first && serial < ranges[r].last) {
        MapSet(serialIndex, serial, i);
        break;
      }
    }
  }
  return serialIndex;
}

// The canvas's items painted again, as a splice of the ones that lead the list.
function repaintCanvasItems(p, donor) {
  paintState.canvasBackgroundDonor = donor;
  const displayItems = paintState.displayItems;
  let leading = 0;
  while (leading < displayItems.length && displayItems[leading].canvasBackground === true) leading++;
  for (let i = leading; i < displayItems.length && p.ok; i++) if (displayItems[i].canvasBackground === true) p.ok = false;
  paintState.paintSerial = p.nextSerial;
  const clipCount = paintState.roundedClipNodes.length;
  const context = createPaintContext(0);
  appendCanvasBackground(context, paintingRoot);
  p.nextSerial = paintState.paintSerial;
  if (paintState.roundedClipNodes.length !== clipCount || context.hitBackdrop !== null) p.ok = false;
  const items = context.displayBackdrop === null ? [] : context.displayBackdrop;
  // They stand in the viewport's own backdrop.
  for (let i = 0; i < items.length; i++) items[i].paintPhase = 1;
  if (leading > 0 || items.length > 0) listAppend(p.itemSplices, [0, leading, items, canvasSpliceOrder]);
}

// Whether a box that only grew or shrank gives the canvas its background: the canvas, which
// spans the document, is painted again with it.
function grownCanvasOwner(grown, donor) {
  for (let i = 0; donor !== null && i < grown.length; i++) if (grown[i].resizedInPlace !== true && grown[i][0] === donor) return true;
  return false;
}

// A restyle of colours alone over boxes that stayed recolours the kept items instead of painting.
function patchRecolorable(p) {
  const patch = p.patch;
  p.colorOnly = setOfList(patch.colorOnlyElements === undefined ? [] : patch.colorOnlyElements);
  let shownBars = 0;
  for (let i = 0; i < p.keptBars.length; i++) if (!barHidden(p.keptBars[i])) shownBars++;
  if (p.transformChanged || p.shifts.length !== 0 || p.grown.length !== 0 || shownBars !== 0 || p.listGrew ||
      SetSize(p.propertyOnly) !== 0) return false;
  for (let i = 0; i < p.elements.length; i++) if (!SetHas(p.colorOnly, p.elements[i])) return false;
  return true;
}

// One root: recoloured in place, kept whole (a move its space carries), or painted again into
// replacements or a splice of its record's items and hits. Clears `p.ok` on any disagreement.
function repaintRoot(p, root) {
  const plan = p.recolorable ? recolorPlanOf(root, p.changed, p.colorOnly, p.nextSerial) : null;
  if (plan !== null) {
    listAppend(p.recolorPlans, plan);
    appendAll(p.itemSplices, plan.splices);
    listAppend(p.splicedRoots, root);
    p.nextSerial = plan.next;
    p.recolorFirst = MathMin(p.recolorFirst, plan.first);
    return;
  }
  // A moved element whose items all stay keeps them: its space carries the move.
  if (SetHas(p.propertyOnly, root) && canReusePaintSubtree(root, p.changed)) return;
  const record = paintSubtreeOf(root);
  // A record above a spliced subtree no longer spans its items.
  if (record === undefined || record.spliced === true) {
    p.ok = false;
    return;
  }
  const args = record.arguments;
  if (establishesStackingContext(root, paintValuesOf(root), args.parentDisplay) !== record.sealed &&
      !SetHas(p.contextsKept, root)) {
    // Its subtree moves between paint orders: only a build places it.
    diagnostics.paintPatchRefusedByPaintOrder++;
    p.ok = false;
    return;
  }
  // Its controls paint their carets again (a blurred one none).
  if (paintedCaretAnchor !== null && repaintReaches(stateOf(paintedCaretAnchor.element), p.set)) {
    forgetPaintedCaretOf(paintedCaretAnchor.element);
  }
  paintState.paintSerial = record.first;
  paintState.roundedClipNodes = [];
  for (let i = 0; i < record.clipFirst; i++) paintState.roundedClipNodes[i] = p.clips[i];
  const context = createPaintContext(0);
  p.repaintTop = context.order;
  const logFrom = paintState.paintSubtreeLog.length;
  appendPaintFor(root, context, context, args.parentDisplay, args.ancestorClip, args.ancestorClipNode, args.level,
    args.ancestorClipBounds);
  if (paintState.roundedClipNodes.length !== record.clipLast) {
    p.ok = false;
    return;
  }
  const newItems = [];
  const newHits = [];
  flattenPaintContext(context, newItems, newHits);
  dropBudgetedDecorations(newItems);
  if (!replaceRootItems(p, root, record, newItems, newHits, logFrom)) {
    p.ok = false;
    return;
  }
  replaceRootHits(p, root, record, newHits);
  if (!p.ok) return;
  const merged = [];
  for (let i = 0; i < p.keptClips.length; i++) {
    merged[i] = i >= record.clipFirst && i < record.clipLast ? paintState.roundedClipNodes[i] : p.clips[i];
  }
  p.clips = merged;
}

// Whether a root that gained or lost a stacking context (a transform set or removed) paints in
// the order it did, so that its items stand where the kept ones stood: it is positioned (its own
// context at the same level either way) and nothing below it makes a context of its own (a
// positioned, z-indexed, fixed or transformed descendant, which would change contexts with it).
// Refusals are counted by reason.
function contextChangeKeepsOrder(root) {
  const position = paintValuesOf(root)['position'];
  if (position === undefined || position === 'static') {
    diagnostics.contextChangeInFlowRefusedCount++;
    return false;
  }
  const stack = [];
  const pushChildren = (state) => {
    if (state.children === null) return;
    const children = withGeneratedChildren(state, state.children);
    for (let i = 0; i < children.length; i++) {
      const child = elementStateOf(children[i]);
      if (child !== null) listAppend(stack, [child, state]);
    }
  };
  pushChildren(root);
  while (stack.length > 0) {
    const entry = stack[stack.length - 1];
    stack.length--;
    const state = entry[0];
    const parent = entry[1];
    const box = paintBoxOf(state);
    if (box === undefined) continue;
    const values = paintValuesOf(state);
    const childPosition = values['position'];
    if ((childPosition !== undefined && childPosition !== 'static') ||
        establishesStackingContext(state, values, paintValuesOf(parent)['display'])) {
      diagnostics.contextChangeDescendantRefusedCount++;
      return false;
    }
    pushChildren(state);
  }
  return true;
}

// A root's new items: each in place of the kept item of its serial, or, when the count or serials
// changed, a splice of the record's items and hits. False when the splice cannot be made; a new
// item unlike its kept one clears `p.ok`.
function replaceRootItems(p, root, record, newItems, newHits, logFrom) {
  const serialIndex = p.serialIndex;
  let kept = 0;
  for (let serial = record.first; serial < record.last; serial++) if (MapHas(serialIndex, serial)) kept++;
  if (p.keptHits === null) p.keptHits = hitIndicesByElement();
  // Items of other kinds in the same count (a box's check mark in place of its empty face) are
  // spliced in as a changed count is.
  let alike = paintState.paintSerial === record.last && kept === newItems.length;
  for (let i = 0; i < newItems.length && alike; i++) {
    const index = MapGet(serialIndex, newItems[i].paintOrder);
    const old = index === undefined ? undefined : paintState.displayItems[index];
    alike = old !== undefined && old.element === newItems[i].element && old.kind === newItems[i].kind &&
      old.zIndex === newItems[i].zIndex;
  }
  if (!alike) {
    const splice = spliceOfSubtree(root, record, serialIndex, kept, newItems, newHits, paintState.paintSubtreeLog, logFrom,
      p.keptHits, p.nextSerial - record.first, p.repaintTop);
    if (splice === null) return false;
    p.nextSerial += paintState.paintSerial - record.first;
    appendAll(p.itemSplices, splice.items);
    appendAll(p.hitSplices, splice.hits);
    listAppend(p.splicedRoots, root);
    return true;
  }
  for (let i = 0; i < newItems.length && p.ok; i++) {
    const item = newItems[i];
    const index = MapGet(serialIndex, item.paintOrder);
    const old = index === undefined ? undefined : paintState.displayItems[index];
    if (old === undefined || old.element !== item.element || old.kind !== item.kind || old.zIndex !== item.zIndex) {
      p.ok = false;
    } else {
      // It stands where the kept item stood, in that item's context.
      item.paintPhase = old.paintPhase;
      listAppend(p.itemReplacements, [index, item]);
    }
  }
  return true;
}

// Hit items replace, element by element in list order, the kept ones of the same elements (a
// spliced subtree's hits went with its splice). Clears `p.ok` where the counts differ.
function replaceRootHits(p, root, record, newHits) {
  const keptHits = p.keptHits;
  const byElement = new MapCtor();
  const spliced = p.splicedRoots.length > 0 && p.splicedRoots[p.splicedRoots.length - 1] === root;
  let hitElements = 0;
  for (let i = 0; i < newHits.length && !spliced; i++) {
    const list = MapGet(byElement, newHits[i].element);
    if (list === undefined) {
      MapSet(byElement, newHits[i].element, [newHits[i]]);
      hitElements++;
    } else listAppend(list, newHits[i]);
  }
  // A root or two naming many elements find their kept hits in a pass over the hits each: the map
  // of every hit's element costs more than a few passes.
  let keptOf = hitElements > 0 ? keptHitsInRecord(record, byElement) : null;
  if (keptOf === null && hitElements > 8 && keptHits.map === null && p.roots.length <= 2) keptOf = keptHitsOfElements(byElement);
  if (keptOf === null) indexKeptHits(keptHits, hitElements);
  // A few elements take one scan for all of them, not one each.
  if (keptOf === null && hitElements > 1 && keptHits.map === null && keptHits.scans < 64) {
    keptHits.scans++;
    keptOf = keptHitsOfElements(byElement);
  }
  p.keptOf = keptOf;
  MapForEach(byElement, replaceKeptHitsOf, p);
  p.keptOf = null;
}

// For MapForEach over a root's new hits by element, `this` the patch.
function replaceKeptHitsOf(list, element) {
  const p = this;
  const kept = p.keptOf !== null ? MapGet(p.keptOf, element) : keptHitIndices(p.keptHits, element);
  if (kept === undefined || kept.length !== list.length) {
    p.ok = false;
    return;
  }
  for (let k = 0; k < kept.length; k++) {
    list[k].paintPhase = paintState.hitTestItems[kept[k]].paintPhase;
    listAppend(p.hitReplacements, [kept[k], list[k]]);
  }
}

// Splices of several subtrees must not overlap or meet with no order between them.
function mergePatchSplices(p) {
  const layerRuns = mergedLayerRunSplices(p.itemSplices);
  if (layerRuns === null) {
    p.ok = false;
    return;
  }
  p.itemSplices = layerRuns;
  const mergedItems = mergedInsertions(p.itemSplices);
  const mergedHits = mergedInsertions(p.hitSplices);
  if (mergedItems === null || mergedHits === null || !splicesStandApart(mergedItems) || !splicesStandApart(mergedHits)) {
    p.ok = false;
    return;
  }
  p.itemSplices = mergedItems;
  p.hitSplices = mergedHits;
}

// The gathered patch applied to the lists, the records and the indexes that follow them.
function commitSubtreePatch(p, log, newBars) {
  keepUnreplacedBars(p, newBars);
  dropReplacedClipGeometries(log);
  for (let i = 0; i < log.length; i++) setPaintSubtree(log[i][0], log[i][1]);
  replaceItemsAndHits(p);
  applyRecolorPlans(p.recolorPlans);
  if (p.moves !== null) applyMovesAndGrowth(p);
  const unsplicedLength = paintState.displayItems.length;
  const sortedItemSplices = sortedSplices(p.itemSplices);
  let removedItems = [];
  // A subtree that left with hits alone splices the hits only.
  if (p.itemSplices.length > 0 || p.hitSplices.length > 0) removedItems = spliceItemsAndHits(p, sortedItemSplices);
  paintState.roundedClipNodes = p.clips;
  encodeTransformTrees();
  // Replaced items are new objects: the scalar and external indexes follow them.
  if (p.recolorPlans.length > 0) {
    // The kept items were numbered anew.
    indexPaintDependencies();
  } else if (p.scalars !== null) {
    paintState.paintDependencies = { external: paintState.paintDependencies.external, scalarIndices: p.scalars, compatible: false };
    if (p.reindex) reindexSerials(p.replacedItems, [], []);
    paintListScrollRevision = inputState.scrollOffsetRevision;
  } else if (p.reindex) {
    reindexSplicedPaintDependencies(p.replacedItems, sortedItemSplices, removedItems);
  } else {
    indexPaintDependencies();
  }
  tellWriterOfPatch(MathMin(unsplicedLength, p.recolorFirst), p.itemReplacements, p.itemSplices);
}

// The bars of the repainted subtrees are the new ones; every other bar stays.
function keepUnreplacedBars(p, newBars) {
  const keptBars = p.keptBars;
  const replaced = new SetCtor();
  for (let i = 0; i < p.itemReplacements.length && keptBars.length > 0; i++) {
    SetAdd(replaced, paintState.displayItems[p.itemReplacements[i][0]]);
  }
  for (let i = 0; i < p.itemSplices.length && keptBars.length > 0; i++) {
    const at = p.itemSplices[i][0];
    const removed = p.itemSplices[i][1];
    for (let k = at; k < at + removed; k++) SetAdd(replaced, paintState.displayItems[k]);
  }
  const bars = [];
  for (let i = 0; i < keptBars.length; i++) if (!SetHas(replaced, keptBars[i].item)) listAppend(bars, keptBars[i]);
  for (let i = 0; i < newBars.length; i++) listAppend(bars, newBars[i]);
  paintState.overlayScrollbarBars = bars;
}

// The clip geometries of the replaced records go with them.
function dropReplacedClipGeometries(log) {
  const replacedRecords = new SetCtor();
  for (let i = 0; i < log.length; i++) {
    const old = paintSubtreeOf(log[i][0]);
    if (old !== undefined && old !== log[i][1]) SetAdd(replacedRecords, old);
  }
  if (SetSize(replacedRecords) === 0) return;
  const stale = { records: replacedRecords, bounds: [] };
  MapForEach(paintState.paintClipOwners, noteStaleClipBounds, stale);
  for (let i = 0; i < stale.bounds.length; i++) MapDelete(paintState.paintClipOwners, stale.bounds[i]);
}

// For MapForEach over the clip owners, `this` { records, bounds }.
function noteStaleClipBounds(geometry, bounds) {
  if (SetHas(this.records, geometry.owner)) listAppend(this.bounds, bounds);
}

// For MapForEach over the scalar indices, `this` the map by item.
function noteScalarIndex(index, item) {
  MapSet(this, item, index);
}

// The replacements put in place. Without splices each replacement keeps its index and kind (so
// the external items stay where they were): only the scrollbar items' indices follow the new
// objects.
function replaceItemsAndHits(p) {
  const displayItems = paintState.displayItems;
  const scalars = p.itemSplices.length === 0 && !p.listGrew && paintState.paintDependencies !== null ? new MapCtor() : null;
  if (scalars !== null) MapForEach(paintState.paintDependencies.scalarIndices, noteScalarIndex, scalars);
  // Whether the serial index describes the list before the patch (items past the item limit put
  // back): the kept items keep their entries then.
  const reindex = indexDescribesList();
  const replacedItems = [];
  const itemReplacements = p.itemReplacements;
  for (let i = 0; i < itemReplacements.length; i++) {
    const index = itemReplacements[i][0];
    const item = itemReplacements[i][1];
    if (scalars !== null && displayItems[index].scrollbar === true) MapDelete(scalars, displayItems[index]);
    if (scalars !== null && item.scrollbar === true) MapSet(scalars, item, index);
    if (reindex) listAppend(replacedItems, [index, displayItems[index]]);
    displayItems[index] = item;
  }
  const hitReplacements = p.hitReplacements;
  for (let i = 0; i < hitReplacements.length; i++) {
    const at = hitReplacements[i][0];
    if (paintState.hitTestItems[at].paintOrder !== hitReplacements[i][1].paintOrder) hitIndexBySerial = null;
    paintState.hitTestItems[at] = hitReplacements[i][1];
  }
  // Hits taken out alone leave the others' serials as they were: the index follows the splice.
  if (p.recolorPlans.length > 0 || !splicesOnlyTakeOut(p.hitSplices)) hitIndexBySerial = null;
  p.scalars = scalars;
  p.reindex = reindex;
  p.replacedItems = replacedItems;
}

function applyRecolorPlans(recolorPlans) {
  for (let q = 0; q < recolorPlans.length; q++) {
    const plan = recolorPlans[q];
    for (let i = 0; i < plan.recolorItems.length; i++) plan.recolorItems[i].primaryColor = plan.recolorColors[i];
    for (let i = 0; i < plan.serialItems.length; i++) plan.serialItems[i].paintOrder = plan.serialValues[i];
    for (let i = 0; i < plan.records.length; i++) {
      plan.records[i][0].first = plan.records[i][1];
      plan.records[i][0].last = plan.records[i][2];
    }
    diagnostics.recolorPatchCount++;
  }
}

function applyMovesAndGrowth(p) {
  const growth = p.growth;
  applyShiftedMoves(p.moves);
  applyTableLayerMoves(p, p.moves.layers);
  // A grown box's hits hold no line key: only their bounds change. They keep their cell, so that a
  // later move of their subtree carries them with its items; the bounds stand less its offset.
  for (let i = 0; i < growth.hits.length; i++) {
    const hit = growth.hits[i];
    const rect = growth.rects[i];
    const cell = hit.cell;
    hit.bounds = cell.dx === 0 && cell.dy === 0 ? rect : paintRect(rect.x - cell.dx, rect.y - cell.dy, rect.width, rect.height);
  }
  for (let i = 0; i < growth.records.length; i++) keepBoxPaint(growth.records[i][0], growth.records[i][1]);
  // A patch whose shifts paint did not all refuse (some may stand under what it paints again).
  if (p.moves.accepted > 0) diagnostics.shiftedSubtreePatchCount++;
  diagnostics.subtreesShiftedCount += p.moves.taken;
  diagnostics.shiftsRepaintedCount += p.moves.repainted;
}

// The splices made in both lists; the records above a spliced root no longer span their items.
// Returns the items removed.
function spliceItemsAndHits(p, sortedItemSplices) {
  const removedItems = spliceListInPlace(paintState.displayItems, sortedItemSplices);
  const hitsBefore = paintState.hitTestItems.length;
  const sortedHitSplices = sortedSplices(p.hitSplices);
  spliceListInPlace(paintState.hitTestItems, sortedHitSplices);
  if (hitIndexBySerial !== null && sortedHitSplices.length > 0) followHitsTakenOut(hitIndexBySerial, sortedHitSplices, hitsBefore);
  // The writer moves the records it already holds by the same splices.
  listAppend(paintState.pendingItemSplices, p.itemSplices);
  const splicedRoots = p.splicedRoots;
  for (let i = 0; i < splicedRoots.length; i++) {
    for (let node = splicedRoots[i].parent; node !== null && node !== undefined; node = node.parent) {
      const above = paintSubtreeOf(node);
      if (above !== undefined) above.spliced = true;
    }
  }
  return removedItems;
}

// The writer tests and reads again only what a patch past the items it wrote last touched: the
// first index touched in the list before the patch and, when that lies past them, its new items.
function tellWriterOfPatch(length, replacements, splices) {
  const fresh = [];
  let first = length;
  for (let i = 0; i < splices.length; i++) first = MathMin(first, splices[i][0]);
  for (let from = 0; from < replacements.length && first >= diagnostics.writtenDisplayItemCount; from += longLoopChunk) {
    first = freshOfReplacements(replacements, from, MathMin(replacements.length, from + longLoopChunk), fresh, first);
  }
  if (first >= diagnostics.writtenDisplayItemCount) for (let i = 0; i < splices.length; i++) appendAll(fresh, splices[i][2]);
  noteWriterPatch(first, fresh);
}
// Appends the new items of replacements[from, to) to `fresh`; returns the least of `first` and the
// indices they replace.
function freshOfReplacements(replacements, from, to, fresh, first) {
  for (let i = from; i < to; i++) {
    if (replacements[i][0] < first) first = replacements[i][0];
    fresh[fresh.length] = replacements[i][1];
  }
  return first;
}

// Element scrollers whose offsets moved since the build; the viewport scrolling rebuilds instead.
paintState.scrollPaintRoots = [];
function notePaintScroll(state) {
  if (state === paintingRoot || state === null) {
    markPaintDirty();
    return;
  }
  listAppend(paintState.scrollPaintRoots, state);
  notePaintDirty(true);
  invalidateNativeDisplayList();
}

// Whether a frame's only change is the scrolling of element scrollers, over boxes layout keeps.
function canPatchScrollPaint() {
  if (layoutForcedToResolve() || paintState.pendingFullPaint || paintState.nonScrollPaintDirt || paintState.scrollPaintRoots.length === 0) return false;
  for (let i = 0; i < paintState.scrollPaintRoots.length; i++) {
    if (paintState.scrollPaintRoots[i] === null || paintState.scrollPaintRoots[i] === paintingRoot) return false;
  }
  return true;
}

// A frame whose only change is element scrolling repaints those scrollers' subtrees in place.
function patchScrollPaint() {
  if (paintState.scrollPaintRoots.length === 0) return false;
  const roots = paintState.scrollPaintRoots;
  paintState.scrollPaintRoots = [];
  refreshTransformTrees(paintingRoot, true);
  if (propertyTreeTopologyChanged || !spaceChangesRepainted(setOfList(roots))) return false;
  paintState.paintingPropertySpaces = true;
  return patchPaintSubtrees({ repaintElements: roots, retainPaint: true });
}

// A colour-only restyle of a subtree whose boxes kept their places, without painting it again: the
// kept text and background items take their new colours in place, the backgrounds that appear or
// go are spliced in or out as one run of their phase, and the subtree's serials are numbered anew
// from `base` so that each record spans its new items. Returns the plan (the items recoloured and
// renumbered with their new colours and serials side by side, records, splices, next, first) for the
// caller to apply, or null when the subtree paints
// anything a colour does not describe (the caller repaints it then).
function recolorPlanOf(root, changed, colorOnly, base) {
  if (root === paintingRoot || paintListScrollRevision !== inputState.scrollOffsetRevision || !indexDescribesList()) return null;
  const rootRecord = paintSubtreeOf(root);
  if (rootRecord === undefined || rootRecord.spliced === true || rootRecord.clipFirst !== rootRecord.clipLast) return null;
  const plan = {
    root, changed, colorOnly, bySerial: itemIndexBySerial.bySerial, recolorItems: [], recolorColors: [], serialItems: [],
    serialValues: [], records: [], keptIndices: [],
    // Kept and new backgrounds of the subtree in tree order, and the kept ones that go.
    backgrounds: [], dropped: new SetCtor(), styles: new MapCtor(), boxChecks: new MapCtor(), backgroundTemplates: new MapCtor(),
    // The one context and level the subtree's items paint in.
    owner: -1, level: null, first: paintState.displayItems.length, counter: base, cursor: rootRecord.first, open: [],
    splices: null, next: 0,
    // The last row recoloured by a whole step whose like siblings may take recolorLikeRow.
    model: null,
  };
  const stack = [[root, root.parent !== null && root.parent !== undefined && paintBoxOf(root.parent) !== undefined
    ? paintValuesOf(root.parent)['display'] : 'block', 0]];
  // Each element in a call of its own, so that the engine compiles the step beside the frame.
  while (stack.length > 0) if (!recolorStep(plan, stack)) return null;
  while (plan.open.length > 0) {
    const closedEndEntry = plan.open[plan.open.length - 1];
    const closed = closedEndEntry[0], end = closedEndEntry[3];
    plan.open.length--;
    if (closed.last !== plan.cursor) return null;
    listAppend(plan.records, [closed, end, plan.counter]);
  }
  if (plan.keptIndices.length === 0) return null;
  sortIndices(plan.keptIndices);
  const kept = phaseRunsOf(paintState.displayItems, plan.keptIndices);
  if (kept === null || kept.owner !== plan.owner) return null;
  const splices = [];
  let added = 0;
  for (let i = 0; i < plan.backgrounds.length; i++) if (plan.backgrounds[i][1] < 0) added++;
  if (added > 0 || SetSize(plan.dropped) > 0) {
    const entries = [];
    for (let i = 0; i < plan.backgrounds.length; i++) {
      if (plan.backgrounds[i][1] >= 0 && SetHas(plan.dropped, plan.backgrounds[i][1])) continue;
      const item = plan.backgrounds[i][0];
      if (plan.backgrounds[i][1] < 0) item.paintPhase = plan.owner * 8 + 2;
      listAppend(entries, item);
    }
    const run = MapGet(kept.runs, 2);
    if (run !== undefined) {
      listAppend(splices, [run[0], run[1], entries, runSpliceOrder]);
      plan.first = MathMin(plan.first, run[0]);
    } else {
      const at = newPhaseIndex(paintState.displayItems, kept, 2, subtreePlace(plan.root));
      if (at < 0) return null;
      listAppend(splices, [at, 0, entries, insertionSpliceOrder, plan.root, 1, plan.owner, 2]);
      plan.first = MathMin(plan.first, at);
    }
  }
  plan.splices = splices;
  plan.next = plan.counter;
  return plan;
}

function recolorItemAt(plan, serial) {
  const at = serial < plan.bySerial.length ? plan.bySerial[serial] - 1 : -1;
  return at >= 0 && paintState.displayItems[at] !== undefined && paintState.displayItems[at].paintOrder === serial ? at : -1;
}

// One element of recolorPlanOf's walk, taken off `stack`; false when the subtree cannot be recoloured.
function recolorStep(plan, stack) {
  const entry = stack[stack.length - 1];
  if (entry[0] === null) return recolorRun(plan, stack, entry);
  const stateParentDisplayDepthEntry = entry;
  const state = stateParentDisplayDepthEntry[0], parentDisplay = stateParentDisplayDepthEntry[1], depth = stateParentDisplayDepthEntry[2];
  stack.length--;
  plan.model = null;
  const box = paintBoxOf(state);
  const values = box === undefined ? null : paintValuesOf(state);
  if (box === undefined || box.hidden === true || !boxGeneratesBox(values)) return true;
  const record = paintSubtreeOf(state);
  if (record === undefined || record.spliced === true || record.clipFirst !== record.clipLast) return false;
  if (state === paintState.canvasBackgroundDonor && state !== plan.root) return false;
  // Column rules and the pieces of a box cut across columns are painted again, not recoloured.
  if (box.columnRules !== undefined || box.columnFragments !== undefined) return false;
  if (state.localName === 'svg' || textControlState(state) !== undefined || paintInputType(state) !== '' ||
      SetHas(paintReplacedElementNames, state.localName) || state.localName === 'select') return false;
  if (ownedTransformSpace(state) !== 0 || ownedEffectNode(state) !== 0) return false;
  const display = values['display'];
  if (establishesStackingContext(state, values, parentDisplay) || paintLayerKind(state, values, parentDisplay) !== 'block') {
    return false;
  }
  // Rows share their values: what the values alone decide is asked once.
  let plain = MapGet(plan.boxChecks, values);
  if (plain === undefined) {
    const position = values['position'];
    const x = values['overflow-x'];
    const y = values['overflow-y'];
    plain = (display === undefined || display === 'block') && (position === undefined || position === 'static') &&
      (x === undefined || x === 'visible') && (y === undefined || y === 'visible') && !paintContained(values) &&
      !boxScrolls(values);
    MapSet(plan.boxChecks, values, plain);
  }
  if (!plain) return false;
  if (!closeRecordsAt(plan, depth, record)) return false;
  const children = withGeneratedChildren(state, state.children);
  let ownEnd = record.last;
  const childStates = [];
  for (let i = 0; i < children.length; i++) {
    const child = elementStateOf(children[i]);
    if (child !== null) listAppend(childStates, child);
  }
  // The element's own items are the serials before its first painted child's.
  for (let i = 0; i < childStates.length; i++) {
    const childBox = paintBoxOf(childStates[i]);
    if (childBox === undefined || childBox.hidden === true || !boxGeneratesBox(paintValuesOf(childStates[i]))) continue;
    const childRecord = paintSubtreeOf(childStates[i]);
    if (childRecord === undefined) return false;
    ownEnd = childRecord.first;
    break;
  }
  const newFirst = plan.counter;
  const own = [];
  for (let serial = record.first; serial < ownEnd; serial++) {
    const at = recolorItemAt(plan, serial);
    if (at >= 0) listAppend(own, at);
  }
  const isChanged = SetHas(plan.changed, state);
  if (isChanged && !SetHas(plan.colorOnly, state)) return false;
  let keptBackground = -1;
  for (let i = 0; i < own.length; i++) {
    const item = paintState.displayItems[own[i]];
    if (item.kind === 'solid' && i === 0) keptBackground = own[i];
    else if (item.kind !== 'text' || item.paragraphPaint !== undefined) return false;
    const tag = item.paintPhase;
    if (!(tag > 0) || (plan.owner >= 0 && MathFloor(tag / 8) !== plan.owner)) return false;
    plan.owner = MathFloor(tag / 8);
    if (tag % 8 !== (item.kind === 'text' ? 3 : 2) || (plan.level !== null && item.zIndex !== plan.level)) return false;
    plan.level = item.zIndex;
  }
  let newBackground = null;
  let style = null;
  let fits = false;
  if (isChanged) {
    const image = values['background-image'];
    const shadow = values['box-shadow'];
    if ((image !== undefined && image !== 'none' && image !== '') || (shadow !== undefined && shadow !== 'none') ||
        lastBackgroundClip(values['background-clip']) !== 'border-box') return false;
    const visible = values['visibility'] === undefined || values['visibility'] === 'visible';
    const currentColor = paintCssColor(values['color']) || [0, 0, 0, 1];
    // What the box would paint as its background now, made as the walk makes it.
    let made = [];
    const paints = visible && box.width > 0 && box.height > 0 && state !== paintState.canvasBackgroundDonor;
    // Before any kept item there is no level to give a new background.
    if (paints && plan.level === null && backgroundPaintsSomething(values, currentColor)) return false;
    if (paints && plan.level !== null) {
      const kept = boxPaint(box);
      // A box layout made anew since the last paint has no paint state to make a background in.
      if (kept.painted < 0) return false;
      // A box with the values and paint state of one whose new background was made already makes its
      // own from that one's colour, at its own bounds.
      const template = keptBackground < 0 ? MapGet(plan.backgroundTemplates, values) : undefined;
      if (template !== undefined && templateFits(template, kept)) {
        if (template.color !== null) listAppend(made, templateBackground(template, state, box, record, plan.counter));
        fits = true;
      } else {
        made = newBackgroundItems(plan, state, box, values, currentColor, kept, record,
          template === undefined && keptBackground < 0);
        if (made === null) return false;
        fits = template === undefined && MapGet(plan.backgroundTemplates, values) !== undefined;
      }
    }
    if (made.length === 1) {
      // The item is made at the box's places, which a cell moved since its paint would offset again.
      if (record.dx !== 0 || record.dy !== 0) return false;
      if (keptBackground >= 0) {
        const item = paintState.displayItems[keptBackground];
        if (!rectsEqual(placedBounds(item), placedBounds(made[0])) || item.radii !== made[0].radii && !sameNumbers(item.radii, made[0].radii)) return false;
        listAppend(plan.recolorItems, item);
        listAppend(plan.recolorColors, made[0].primaryColor);
      } else {
        newBackground = made[0];
        newBackground.paintOrder = plan.counter++;
        if (plan.owner < 0) return false;
      }
    } else if (keptBackground >= 0) SetAdd(plan.dropped, keptBackground);
    // The text keeps its runs: only their colour follows the new values.
    style = MapGet(plan.styles, values);
    if (style === undefined) {
      style = textRunStyle(values);
      MapSet(plan.styles, values, style);
    }
    const painted = ownPlainTextRuns(box, state);
    if (painted < 0) return false;
    const texts = own.length - (keptBackground >= 0 ? 1 : 0);
    const fills = style.fillColor[3] > 0;
    if (texts !== (visible && fills ? painted : 0) || (style.strokeWidth > 0 && style.strokeColor[3] > 0) ||
        style.shadows.length > 0 || style.decorationLines !== null) return false;
    for (let i = 0; i < own.length; i++) {
      if (own[i] === keptBackground) continue;
      listAppend(plan.recolorItems, paintState.displayItems[own[i]]);
      listAppend(plan.recolorColors, style.fillColor);
    }
  }
  if (newBackground !== null) listAppend(plan.backgrounds, [newBackground, -1]);
  if (keptBackground >= 0) listAppend(plan.backgrounds, [paintState.displayItems[keptBackground], keptBackground]);
  // The own items found above, each renumbered by its place among the element's serials.
  const ownBase = plan.counter - record.first;
  for (let i = 0; i < own.length; i++) {
    const at = own[i];
    const item = paintState.displayItems[at];
    listAppend(plan.serialItems, item);
    listAppend(plan.serialValues, ownBase + item.paintOrder);
    listAppend(plan.keptIndices, at);
    // Renumbered items take the writer's whole pass: their records carry the serial.
    if (at < plan.first) plan.first = at;
  }
  plan.counter = ownBase + ownEnd;
  plan.cursor = ownEnd;
  listAppend(plan.open, [record, state, depth, newFirst]);
  // A childless row given a background of its style's template: its like siblings follow it.
  if (childStates.length === 0 && fits && newBackground !== null && own.length > 0 && state !== paintingRoot) {
    plan.model = { values, localName: state.localName, parentDisplay, fill: style.fillColor,
      template: MapGet(plan.backgroundTemplates, values) };
  }
  const childDisplay = display === undefined ? 'block' : display;
  // Many children take turns off one entry, so that like rows among them skip the whole step.
  if (childStates.length > 2) listAppend(stack, [null, childDisplay, depth + 1, childStates, 0]);
  else for (let i = childStates.length - 1; i >= 0; i--) listAppend(stack, [childStates[i], childDisplay, depth + 1]);
  return true;
}

// Records open at `depth` or deeper close where the serials reached; false when one would not end
// there or `record` would not start there (the subtree cannot be recoloured).
function closeRecordsAt(plan, depth, record) {
  while (plan.open.length > 0 && plan.open[plan.open.length - 1][2] >= depth) {
    const closedEndEntry = plan.open[plan.open.length - 1];
    const closed = closedEndEntry[0], end = closedEndEntry[3];
    plan.open.length--;
    if (closed.last !== plan.cursor) return false;
    listAppend(plan.records, [closed, end, plan.counter]);
  }
  return record.first === plan.cursor;
}

// How many of a box's text runs paint text, or -1 where one is not the box's own plain run (another
// owner's, small caps, a pseudo-element's): the runs a recolour can give their new colour in place.
function ownPlainTextRuns(box, state) {
  const runs = box.textRuns === undefined || box.textRuns === null ? [] : box.textRuns;
  let painted = 0;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (typeof run.text !== 'string' || run.text === '') continue;
    if (textRunOwner(run, state) !== state || run.smallCaps === true || (run.pseudoComputed !== undefined && run.pseudoComputed !== null)) {
      return -1;
    }
    painted++;
  }
  return painted;
}

// The next children of a run entry: those like the model row recoloured here, the first unlike one
// given a whole step (its own children go above the entry, so the walk stays in tree order).
function recolorRun(plan, stack, entry) {
  const children = entry[3];
  let i = entry[4];
  for (; i < children.length && plan.model !== null; i++) {
    const like = recolorLikeRow(plan, children[i], entry[1], entry[2]);
    if (like === false) return false;
    if (like === null) break;
  }
  if (i + 1 >= children.length) stack.length--;
  else entry[4] = i + 1;
  if (i >= children.length) return true;
  listAppend(stack, [children[i], entry[1], entry[2]]);
  return recolorStep(plan, stack);
}

// Whether a box's paint state is the background template's, so that its background may be made from it.
function templateFits(template, kept) {
  return template.clip === kept.clip && template.clipNode === kept.clipNode &&
    template.transformNode === kept.transformNode && template.effectNode === kept.effectNode &&
    template.opacity === kept.omittedOpacity && template.scrollX === kept.paintScroll.x && template.scrollY === kept.paintScroll.y;
}

// A childless box of the model row's values, element name and parent display, changed as it was,
// painting its text alone (a line or more) and given a background from the same template: what
// recolorStep asks of the values alone was answered by the model. True when recoloured, null when it
// takes a whole step.
function recolorLikeRow(plan, state, parentDisplay, depth) {
  const model = plan.model;
  const box = paintBoxOf(state);
  if (box === undefined || box.hidden === true || paintValuesOf(state) !== model.values || state.localName !== model.localName ||
      parentDisplay !== model.parentDisplay || state === paintState.canvasBackgroundDonor || state === paintingRoot ||
      !(box.width > 0 && box.height > 0)) return null;
  const record = paintSubtreeOf(state);
  if (record === undefined || record.spliced === true || record.clipFirst !== record.clipLast || record.dx !== 0 ||
      record.dy !== 0 || !SetHas(plan.changed, state) || !SetHas(plan.colorOnly, state) ||
      ownedTransformSpace(state) !== 0 || ownedEffectNode(state) !== 0 || !templateFits(model.template, boxPaint(box))) return null;
  const children = withGeneratedChildren(state, state.children);
  for (let i = 0; i < children.length; i++) if (elementStateOf(children[i]) !== null) return null;
  // The model painted its text: so does a box of its values, an item a run.
  const painted = ownPlainTextRuns(box, state);
  if (painted <= 0 || record.last - record.first !== painted) return null;
  const tag = plan.owner * 8 + 3;
  for (let serial = record.first; serial < record.last; serial++) {
    const at = recolorItemAt(plan, serial);
    const item = at < 0 ? undefined : paintState.displayItems[at];
    if (item === undefined || item.kind !== 'text' || item.paragraphPaint !== undefined || item.paintPhase !== tag ||
        item.zIndex !== plan.level) return null;
  }
  if (!closeRecordsAt(plan, depth, record)) return false;
  const newFirst = plan.counter;
  const background = templateBackground(model.template, state, box, record, plan.counter);
  background.paintOrder = plan.counter++;
  listAppend(plan.backgrounds, [background, -1]);
  const ownBase = plan.counter - record.first;
  for (let serial = record.first; serial < record.last; serial++) {
    const at = recolorItemAt(plan, serial);
    const item = paintState.displayItems[at];
    listAppend(plan.recolorItems, item);
    listAppend(plan.recolorColors, model.fill);
    listAppend(plan.serialItems, item);
    listAppend(plan.serialValues, ownBase + serial);
    listAppend(plan.keptIndices, at);
    if (at < plan.first) plan.first = at;
  }
  plan.counter = ownBase + record.last;
  plan.cursor = record.last;
  listAppend(plan.records, [record, newFirst, plan.counter]);
  return true;
}

// The new background items of a recoloured box, made by the background code (null when it makes
// more than one colour item); `remember` keeps what boxes of the same values may make theirs from.
function newBackgroundItems(plan, state, box, values, currentColor, kept, cell, remember) {
  const radii = paintRadii(box, values);
  const paintBox = createPaintBox(box, kept.paintScroll, kept.childPaintScroll, kept.clip, kept.clipNode, kept.transformNode,
    kept.effectNode, kept.omittedOpacity, plan.level, radii);
  const context = createPaintContext(0);
  const cellBefore = paintState.paintCell;
  const serialBefore = paintState.paintSerial;
  paintState.paintCell = cell;
  paintState.paintSerial = plan.counter;
  appendBackgroundItems(context, 'displayBlock', state, paintBox, values, currentColor, null);
  paintState.paintCell = cellBefore;
  paintState.paintSerial = serialBefore;
  const made = context.displayBlock === null ? [] : context.displayBlock;
  if (made.length > 1 || context.displayContent !== null) return null;
  // Only a plain colour of square corners (radii of no size, whatever the box) is the same item at
  // other bounds.
  if (remember && radii === zeroRadii && (made.length === 0 || (made[0].kind === 'solid' && made[0].canvasBackground === false))) {
    MapSet(plan.backgroundTemplates, values, {
      color: made.length === 0 ? null : made[0].primaryColor, paintBox, clip: kept.clip, clipNode: kept.clipNode,
      transformNode: kept.transformNode, effectNode: kept.effectNode, opacity: kept.omittedOpacity, scrollX: kept.paintScroll.x,
      scrollY: kept.paintScroll.y, recordModel: null,
    });
  }
  return made;
}

// The colour item appendBackgroundItems makes for `box` when its values and paint state are the template's.
function templateBackground(template, state, box, cell, serial) {
  const cellBefore = paintState.paintCell;
  const serialBefore = paintState.paintSerial;
  paintState.paintCell = cell;
  paintState.paintSerial = serial;
  const bounds = scrolledRect(backgroundBox(box, 'border-box'), template.scrollX, template.scrollY);
  const item = backgroundColorItem(state, template.paintBox, bounds, zeroRadii, template.color, false);
  // Each is the first's but for its bounds, cell, element and serial: the writer copies its record.
  if (template.recordModel === null) template.recordModel = item;
  else item.recordModel = template.recordModel;
  paintState.paintCell = cellBefore;
  paintState.paintSerial = serialBefore;
  return item;
}

function sameNumbers(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}


export { itemStandsAtOwnPlaces, standsAtBoxPlaces, externalSourceItemKinds, indexPaintDependencies, paintIndexesMatchList, withElement, applyStylePaint,
  ownedEffectNode, retainPropertyPaint, indexHitSerials, longLoopChunk, appendListRange, viewportClipped,
  patchPaintSubtrees, notePaintScroll, canPatchScrollPaint, patchScrollPaint, notePaintViewportScroll,
  canPatchScrollSpaces, patchScrollSpaces, atUnscrolledPlace };
