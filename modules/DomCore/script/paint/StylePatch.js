// What the layout flush hands paint when only styles changed over boxes it kept: each changed
// style row is sorted into the changes the retained paths can carry without repainting (effect
// node opacities and filters, transform space matrices) and the elements whose own paint changed.
import './RetainedPaint.js'; // evaluated before this module
import { diagnostics } from '../frame/diagnostics.js';
import { styleState } from '../style/StyleState.js';
import { paintState } from './PaintShared.js';
import { setOfList, ArrayPrototype, MapCtor, MapForEach, MapGet, MapSet, NumberIsFinite, ObjectGetPrototypeOf, ObjectPrototype,
  SetAdd, SetCtor, SetForEach, SetHas, Uint8ArrayCtor, WeakMapGet } from '../frame/intrinsics.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { styleObjectKeys } from '../style/StyleIntrinsics.js';
import { engineRowLiteralChanges, engineRowLiteralMemberCount } from 'generated/style/RowLiteral.js';
import { engineRowInitialValues, engineRowLiteralUsable } from '../style/StyleRows.js';
import { MathFloor, stringStartsWith } from '../core/Intrinsics.js';
import { layoutBoxDefaults, layoutBoxHeldOf, layoutBoxOf, layoutResizedInPlace, readTableCellAreasLater,
  tableCellAreasLater, tableCellAreasOf } from '../layout/LayoutBoxes.js';
import { layoutEntries, withGeneratedChildren } from '../layout/LayoutPass.js';
import { viewportState } from '../window/globals.js';
import { textControlState } from '../forms/TextControls.js';
import { listAppend } from './PaintGeometry.js';
import { effectIsolatesOpacity, elementStateOf, nodeIsConnected, notePaintStylePatch, paintBoxOf, paintSubtreeOf,
  paintValuesOf } from './PaintState.js';
import { ownedTransformSpace, updateLocalTransform } from './Transforms.js';
import { boxGeneratesBox, cssFilterEffect, effectFallback, effectNodes, effectiveOpacity, filterReach } from './Effects.js';
import { paintInputType } from './ControlChrome.js';
import { barHidden, scrollbarSource } from './OverlayScrollbars.js';
import { isTableBox, quietTablePartResized, restyledCellLayerRefusal, restyledRowLayerRefusal, rowLayersAloneRefusal, tableLayerCellOf,
  tableLayersPaintNothing } from './TablePaint.js';
import { nearestSvgRoot, takePendingSvgRasterRoots } from '../svg/SvgRaster.js';
import { svgLayerPromotionPending, svgPaintRowPatch } from '../svg/SvgLayers.js';
import { paintContained, paintReplacedElementNames, paintRunTableOverEntries, paintedLayoutRevision, paintingRoot } from './PaintWalk.js';
import { ownedEffectNode } from './RetainedPaint.js';

// Properties whose change paints nothing by itself (their effect arrives as other rows, or the
// pointer's shape is read from the values).
const stylePatchSilentProperties = new SetCtor([
  'cursor', 'animation-name', 'animation-duration', 'animation-delay', 'animation-fill-mode', 'animation-timing-function',
  'animation-iteration-count', 'animation-direction', 'animation-play-state', 'transition-property',
  'transition-duration', 'transition-delay', 'transition-timing-function']);
// Properties that only recolour what an element already paints.
const stylePatchColorProperties = new SetCtor([
  'color', 'background-color', 'border-color', 'border-top-color', 'border-right-color', 'border-bottom-color',
  'border-left-color', 'outline-color', 'text-decoration-color', '-webkit-text-fill-color', '-webkit-text-stroke-color',
  'caret-color', 'accent-color', 'column-rule-color']);

// A patch under construction; the sets keep its element lists free of repeats.
function newStylePatchBuilder() {
  return {
    patch: {
      effectChanges: [], svgTranslations: [], filterChanges: [], deferredColors: [], colorOnlyElements: [],
      transformChanged: false, allDeltasInMovingSet: true, propertyOnlyElements: [], paintChangedElements: [],
      opacityChanged: false, transformElements: [], transformChanges: [], repaintElements: [], retainPaint: true,
      // Table cells whose restyle may repaint their backgrounds alone in their table's layer run.
      layerCellElements: [],
      // Rows among them whose boxes moved: their subtrees are painted again.
      movedLayerRows: [],
      // Table parts whose box kept its rectangle (its lines changed): repainted alone, their
      // backgrounds in their table's layer run kept.
      keptRectElements: [],
    },
    sets: { __proto__: null },
    // What each list of changed names asks of paint: rows sharing their records share their list.
    nameEffects: new MapCtor(),
  };
}

function stylePatchAdd(builder, field, state) {
  let set = builder.sets[field];
  if (set === undefined) {
    set = setOfList(builder.patch[field]);
    builder.sets[field] = set;
  }
  if (SetHas(set, state)) return;
  SetAdd(set, state);
  listAppend(builder.patch[field], state);
}

// The element itself must be painted again.
function stylePatchRepaint(builder, state) {
  stylePatchAdd(builder, 'repaintElements', state);
  stylePatchAdd(builder, 'paintChangedElements', state);
}

function finiteFilter(filter) {
  for (let i = 0; i < filter.operations.length; i++) {
    const op = filter.operations[i];
    if (!NumberIsFinite(op.radius === undefined ? 0 : op.radius)) return false;
    if (op.kind === 0) { for (let k = 0; k < 20; k++) if (!NumberIsFinite(op.matrix[k])) return false; }
    if (op.kind === 2 && (!NumberIsFinite(op.offset[0]) || !NumberIsFinite(op.offset[1]))) return false;
  }
  return true;
}

// The names whose values differ between two computed value maps, and whether the two hold as
// many names.
function styleValueChanges(previous, next) {
  const names = [];
  const before = styleObjectKeys(previous);
  // Two whole literal records of the style rows (one shape, the literal's members alone) are
  // compared member by member.
  if (engineRowLiteralUsable && before.length === engineRowLiteralMemberCount &&
      ObjectGetPrototypeOf(previous) === engineRowInitialValues && ObjectGetPrototypeOf(next) === engineRowInitialValues &&
      styleObjectKeys(next).length === engineRowLiteralMemberCount) {
    return { names: engineRowLiteralChanges(previous, next, names), sameCount: true };
  }
  let missing = 0;
  for (let i = 0; i < before.length; i++) {
    const name = before[i];
    if (previous[name] === next[name]) continue;
    listAppend(names, name);
    if (!(name in next)) missing++;
  }
  // Names only the new map has: there are some when it is larger or lost one of the old names.
  const after = styleObjectKeys(next);
  if (after.length !== before.length || missing > 0) {
    for (let i = 0; i < after.length; i++) if (!(after[i] in previous)) listAppend(names, after[i]);
  }
  return { names, sameCount: after.length === before.length };
}

// styleValueChanges of a style row change, read from the names the change may have touched when
// the row carries them (every other name kept its value), else diffed once per pair of records in
// `memo` (a Map): the elements of a row sent once share both their records.
function rowStyleValueChanges(row, memo) {
  const previous = row.previous.values;
  const next = row.next.values;
  const touched = row.touchedNames;
  // Lists are made for engine records alone, which hold the same names.
  if (touched !== null && touched !== undefined && ObjectGetPrototypeOf(previous) === engineRowInitialValues &&
      ObjectGetPrototypeOf(next) === engineRowInitialValues) {
    const names = [];
    for (let i = 0; i < touched.length; i++) {
      const name = touched[i];
      if (previous[name] === next[name]) continue;
      let repeated = false;
      for (let k = 0; k < names.length && !repeated; k++) repeated = names[k] === name;
      if (!repeated) listAppend(names, name);
    }
    diagnostics.styleRowListChanges++;
    return { names, sameCount: true };
  }
  let byNext = MapGet(memo, previous);
  if (byNext === undefined) {
    byNext = new MapCtor();
    MapSet(memo, previous, byNext);
  }
  let changes = MapGet(byNext, next);
  if (changes === undefined) {
    changes = styleValueChanges(previous, next);
    MapSet(byNext, next, changes);
  } else {
    diagnostics.styleRowSharedChanges++;
  }
  return changes;
}
// Rows whose changes came from their list, and from another row's diff (the layout snapshot's
// counters).

function changedStyleNames(previous, next) {
  return styleValueChanges(previous, next).names;
}

// The nearest ancestor (this element included) that paint has a shown box for, or null.
function nearestPaintedAncestor(state) {
  for (let node = state; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
    const box = paintBoxOf(node);
    if (box !== undefined && box.hidden !== true) return node;
  }
  return null;
}

// What a list of changed names asks of paint, whatever the element: whether it paints, recolours
// only, changes a colour, the opacity, the filter or the transform, and whether it changes what the
// kept items and records bake in.
function styleNamesEffect(names) {
  const effect = { paints: false, colorOnly: true, colors: false, opacity: false, filter: false, transform: false,
    stacking: false };
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (SetHas(stylePatchSilentProperties, name)) continue;
    if (name === 'opacity') effect.opacity = true;
    else if (name === 'filter') effect.filter = true;
    else if (name === 'transform' || name === 'transform-origin' || name === 'translate' || name === 'rotate' ||
             name === 'scale') effect.transform = true;
    else {
      effect.paints = true;
      if (SetHas(stylePatchColorProperties, name)) effect.colors = true;
      else effect.colorOnly = false;
      // Stacking order and visibility are baked into the items and the subtree records.
      if (name === 'z-index' || name === 'visibility') effect.stacking = true;
    }
  }
  return effect;
}

// One passing row of an element outside any SVG root; `geometryChanged` when layout moved its box.
// `changed` is the row's changed names when the caller has them.
function noteStylePatchRow(builder, row, geometryChanged, changed) {
  const patch = builder.patch;
  const state = row.element;
  const previous = row.previous.values;
  const next = row.next.values;
  const names = changed !== undefined ? changed : changedStyleNames(previous, next);
  let effect = MapGet(builder.nameEffects, names);
  if (effect === undefined) {
    effect = styleNamesEffect(names);
    MapSet(builder.nameEffects, names, effect);
  }
  let paints = geometryChanged || effect.paints;
  let colorOnly = !geometryChanged && effect.colorOnly;
  const colors = effect.colors;
  const opacity = effect.opacity;
  const filter = effect.filter;
  const transform = effect.transform;
  if (effect.stacking) {
    patch.retainPaint = false;
    patch.paintOrderChanged = true;
  }
  if (!paints && !opacity && !filter && !transform) return;
  const box = paintBoxOf(state);
  // A box layout hides paints nothing, and the effect tree made no node under it.
  if (box !== undefined && box.hidden === true) return;
  if (box === undefined) {
    // No box of its own (its text may still be painted by an ancestor's): that ancestor repaints,
    // and what only a node or space of its own could carry rebuilds.
    if (opacity || filter || transform) patch.retainPaint = false;
    const owner = nearestPaintedAncestor(state.parent);
    if (owner === null) patch.retainPaint = false;
    else stylePatchRepaint(builder, owner);
    return;
  }
  let property = false;
  const nodeId = ownedEffectNode(state);
  const node = nodeId === 0 ? undefined : effectNodes[nodeId - 1];
  if (opacity) {
    const before = effectiveOpacity(previous);
    const after = effectiveOpacity(next);
    if (before !== after) {
      patch.opacityChanged = true;
      // Without its own group (it was at 1, or nodes ran out) or with one made for another
      // effect, the opacity changes the effect tree's shape.
      if (node === undefined || effectFallback || (after < 1) !== ((node.isolation & effectIsolatesOpacity) !== 0)) {
        patch.retainPaint = false;
      } else {
        listAppend(patch.effectChanges, [nodeId, after]);
        property = true;
      }
    }
  }
  // A drop shadow without a colour of its own takes the element's colour.
  if (filter || (colors && node !== undefined && node.filter !== null && node.filter !== undefined)) {
    const after = boxGeneratesBox(next) ? cssFilterEffect(next) : null;
    const before = node === undefined || node.filter === undefined ? null : node.filter;
    if (before === null || after === null) {
      // A filter gained, lost or refused changes which nodes isolate.
      if (before !== after) patch.retainPaint = false;
    } else {
      const reachBefore = filterReach(before);
      const reachAfter = filterReach(after);
      // The operation table's layout and the culling bounds stay only with the same count and reach.
      if (before.operations.length !== after.operations.length || reachBefore[0] !== reachAfter[0] ||
          reachBefore[1] !== reachAfter[1] || !finiteFilter(after)) {
        patch.retainPaint = false;
      } else {
        listAppend(patch.filterChanges, [nodeId, after]);
        property = true;
      }
    }
  }
  if (transform) {
    patch.transformChanged = true;
    const local = updateLocalTransform(state, box, next);
    if (local !== null && ownedTransformSpace(state) !== 0) {
      listAppend(patch.transformChanges, [state, local]);
      stylePatchAdd(builder, 'transformElements', state);
      property = true;
    } else {
      // A space that cannot be read or is not there yet: the repaint refreshes the trees and
      // finds out whether their shape changed.
      paints = true;
      colorOnly = false;
    }
  }
  if (paints) {
    stylePatchRepaint(builder, state);
    if (restyledRowLayerRefusal(state, box, names) === null) {
      // A row's backgrounds are made again over its cells' areas as they now stand; one that moved
      // otherwise than with a run paints its own subtree again too.
      stylePatchAdd(builder, 'layerCellElements', state);
      if (geometryChanged) stylePatchAdd(builder, 'movedLayerRows', state);
    } else if (!geometryChanged && restyledCellLayerRefusal(state, box, names) === null) {
      stylePatchAdd(builder, 'layerCellElements', state);
    }
    if (colorOnly && colors) stylePatchAdd(builder, 'colorOnlyElements', state);
  } else if (property) {
    stylePatchAdd(builder, 'repaintElements', state);
    stylePatchAdd(builder, 'propertyOnlyElements', state);
  }
}

// One changed row of an element below SVG root `root`: the layer code takes it, or the root's
// raster is drawn again by repainting the root.
function noteSvgStylePatchRow(builder, row, root) {
  if (svgPaintRowPatch(builder.patch, row, root)) return;
  const box = paintBoxOf(root);
  if (box !== undefined && box.hidden === true) return;
  stylePatchRepaint(builder, root);
}

// The patch of the rows that passed (`geometryRows` are those whose box layout patched), or null
// when the whole patch must give way to a full layout and paint. `changedNames`, when given, holds
// each row's changed names by its index.
function stylePatchOfRows(rows, geometryRows, changedNames) {
  const builder = newStylePatchBuilder();
  const moved = setOfList(geometryRows);
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const root = nearestSvgRoot(row.element);
    if (root !== null && root !== row.element) noteSvgStylePatchRow(builder, row, root);
    else noteStylePatchRow(builder, row, SetHas(moved, row), changedNames === undefined ? undefined : changedNames[i]);
  }
  const svgRoots = takePendingSvgRasterRoots();
  for (let i = 0; i < svgRoots.length; i++) {
    const box = paintBoxOf(svgRoots[i]);
    if (box !== undefined && box.hidden !== true && nodeIsConnected(svgRoots[i])) stylePatchRepaint(builder, svgRoots[i]);
  }
  if (svgLayerPromotionPending()) return null;
  const patch = builder.patch;
  patch.allDeltasInMovingSet = patch.paintChangedElements.length === 0;
  return patch;
}

// Properties whose change can alter which items a subtree paints or where they stack: a relayout
// that changed one of them is painted anew. A transform's change is sorted as a restyle's is (its
// space's matrix, or its subtree painted again where its context keeps the order).
const relayoutPaintStructureProperties = new SetCtor([
  'display', 'position', 'float', 'z-index', 'visibility', 'overflow-x', 'overflow-y', 'contain', 'isolation',
  'mix-blend-mode', 'will-change', 'content', 'opacity', 'filter', 'backdrop-filter', 'perspective', 'clip-path',
  'mask', 'mask-image', 'content-visibility']);

// Whether two values of layout boxes agree member by member (each pass makes its boxes anew).
// Plain records and lists are compared by content, elements and anything else by identity.
// Members made from computed values (a box's, a text run's style) are passed over: they change
// only with a style row, whose element is repainted anyway.
function layoutBoxValuesEqual(a, b, depth, skip = '') {
  if (a === b) return true;
  if (typeof a === 'number' && typeof b === 'number') return a !== a && b !== b;
  return layoutBoxShiftedEqual(a, b, 0, 0, depth, skip);
}

// Whether two boxes in place are the same, or boxes of a table that differ only in its cell areas,
// which a table that paints nothing for its parts does not read (see tableLayersPaintNothing).
// The areas are compared last: a relayout makes them when first read.
function boxesSameForPaint(element, before, after, quiet) {
  if (before === after || !isTableBox(before) || !isTableBox(after)) return layoutBoxValuesEqual(before, after, 0);
  if (!layoutBoxValuesEqual(before, after, 0, 'tableCellAreas')) return false;
  if (before.collapsedTable !== true && after.collapsedTable !== true) {
    const state = stateOf(element);
    if (state !== undefined && tableLayersPaintNothing(state, after, quiet)) return true;
  }
  const from = tableCellAreasOf(before);
  const to = tableCellAreasOf(after);
  return from === to || layoutBoxShiftedEqual(from, to, 0, 0, 1);
}

// The element states whose boxes differ between two layouts of the same entries (inline boxes
// included), or null when the entries are not the same elements in the same order or more than
// `most` boxes differ.
function relayoutMovedElements(previousEntries, previousBoxes, entries, most, quiet) {
  if (previousEntries === null || entries === null || previousEntries.length !== entries.length) return null;
  // The comparison enumerates members: a page that gave the shared prototypes enumerable ones (a
  // getter among them could throw) is painted in full.
  for (const key in {}) return null;
  for (const key in []) return null;
  const moved = [];
  // Boxes that kept their place and size, compared member by member once the places are known to
  // leave most boxes where they were (a page whose boxes moved gives up at its cheapest).
  const kept = [];
  const note = (element) => {
    const state = stateOf(element);
    if (state === undefined || moved.length >= most) return false;
    listAppend(moved, state);
    return true;
  };
  const compare = (element) => {
    const before = WeakMapGet(previousBoxes, element);
    const after = layoutBoxOf(element);
    if (before === undefined || after === undefined) return before === after;
    if (before.hidden !== after.hidden) return false;
    if (before.x !== after.x || before.y !== after.y || before.width !== after.width || before.height !== after.height) {
      return note(element);
    }
    listAppend(kept, element);
    listAppend(kept, before);
    listAppend(kept, after);
    return true;
  };
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    const old = previousEntries[i];
    if (entry.element !== old.element || entry.isTextLeaf !== old.isTextLeaf) return null;
    if (entry.isTextLeaf || entry.element === undefined) continue;
    if (!compare(entry.element)) return null;
    const inlines = entry.inlineElements;
    const oldInlines = old.inlineElements;
    if (inlines === undefined && oldInlines === undefined) continue;
    if (inlines === undefined || oldInlines === undefined || inlines.length !== oldInlines.length) return null;
    for (let k = 0; k < inlines.length; k++) {
      if (inlines[k].element !== oldInlines[k].element || !compare(inlines[k].element)) return null;
    }
  }
  for (let i = 0; i < kept.length; i += 3) {
    if (!boxesSameForPaint(kept[i], kept[i + 1], kept[i + 2], quiet) && !note(kept[i])) return null;
  }
  return moved;
}

// Every element's box of two layouts of the same entries as a list of changes (see
// applyChangedLayoutBoxes), or null when the entries are not the same elements in the same order.
function relayoutChangesOfEntries(previousEntries, previousBoxes, entries) {
  if (previousEntries === null || entries === null || previousEntries.length !== entries.length) return null;
  const changes = [];
  const add = (element) => listAppend(changes, [element, WeakMapGet(previousBoxes, element), layoutBoxOf(element)]);
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    const old = previousEntries[i];
    if (entry.element !== old.element || entry.isTextLeaf !== old.isTextLeaf) return null;
    if (entry.isTextLeaf || entry.element === undefined) continue;
    add(entry.element);
    const inlines = entry.inlineElements;
    const oldInlines = old.inlineElements;
    if (inlines === undefined && oldInlines === undefined) continue;
    if (inlines === undefined || oldInlines === undefined || inlines.length !== oldInlines.length) return null;
    for (let k = 0; k < inlines.length; k++) {
      if (inlines[k].element !== oldInlines[k].element) return null;
      add(inlines[k].element);
    }
  }
  return changes;
}

// Whether the last relayoutMovedOfChanges passed over scroll extents that changed.
let relayoutExtentsChanged = false;
// The states the last relayoutMovedOfChanges listed whose boxes kept their rectangles and edges
// (their lines alone changed: a cell's text rewritten), or null for none.
let relayoutKeptRects = null;
// What a box's own paint lays out of its lines: a box that differs in these alone keeps every
// place its table's layer run reads of it.
const keptRectLineMembers = new SetCtor(['textRuns', 'inlineFragments']);
// The element states of `changes` (see applyChangedLayoutBoxes) whose boxes moved, resized or
// changed otherwise (a scroll extent that no bar follows aside), or null when a box was hidden or
// shown or more than `most` boxes differ. `boxesAdded`: boxes of children a splice put in are painted
// with their subtrees; `addedInMoved`: boxes of elements put in among changed texts are painted with
// the nearest moved box above them (null when there is none).
function relayoutMovedOfChanges(changes, most, quiet, boxesAdded = false, addedInMoved = false) {
  relayoutExtentsChanged = false;
  relayoutKeptRects = null;
  for (const key in {}) return null;
  for (const key in []) return null;
  const moved = [];
  const seen = new SetCtor();
  let added = null;
  for (let i = 0; i < changes.length; i++) {
    const change = changes[i];
    const before = change[1];
    const after = change[2];
    if (before !== null && (before === undefined || after === undefined)) {
      if (addedInMoved && before === undefined && after !== undefined) {
        if (added === null) added = [];
        listAppend(added, change[0]);
        continue;
      }
      // A box of a child a splice put in is painted with its subtree.
      if (before !== after && !(boxesAdded && before === undefined)) return null;
      continue;
    }
    if (before !== null && before.hidden !== after.hidden) return null;
    // A box shifted in place (see applyChangedLayoutBoxes) moved, whatever its members say.
    const inPlace = before === after && change.length >= 5;
    if (before !== null && !inPlace && before.x === after.x && before.y === after.y && before.width === after.width &&
        before.height === after.height && boxesSameForPaint(change[0], before, after, quiet)) continue;
    const state = stateOf(change[0]);
    // A kept box (`before` null, its old extent beside it) or a box made again that only changed
    // its scroll extent.
    if ((before === null || (!inPlace && before.x === after.x && before.y === after.y && before.width === after.width &&
         before.height === after.height && layoutBoxValuesEqual(before, after, 0, scrollExtentMembers))) &&
        extentChangePaintsNothing(state, before === null ? keptBoxExtentBefore(change) : before, after)) {
      relayoutExtentsChanged = true;
      continue;
    }
    if (state === undefined || (!SetHas(seen, state) && moved.length >= most)) return null;
    if (SetHas(seen, state)) continue;
    SetAdd(seen, state);
    listAppend(moved, state);
    if (before !== null && !inPlace && before.x === after.x && before.y === after.y && before.width === after.width &&
        before.height === after.height && layoutBoxValuesEqual(before, after, 0, keptRectLineMembers)) {
      if (relayoutKeptRects === null) relayoutKeptRects = new SetCtor();
      SetAdd(relayoutKeptRects, state);
    }
    // A subtree whose move the relayout held lists its root alone: the boxes below it moved too.
    if (inPlace && change.length === 6 && !noteHeldSubtree(change, moved, seen, most)) return null;
  }
  for (let i = 0; added !== null && i < added.length; i++) {
    let node = stateOf(added[i]);
    while (node !== null && node !== undefined && !SetHas(seen, node)) node = node.parent;
    if (node === null || node === undefined) return null;
  }
  return moved;
}

// Notes the element states below a held move's root (see relayoutMovedOfChanges); false past `most`.
function noteHeldSubtree(change, moved, seen, most) {
  const entries = layoutEntries;
  for (let e = change[1].entryIndex; e < change[5]; e++) {
    const element = entries[e].element;
    if (entries[e].isTextLeaf || element === undefined) continue;
    if (e > change[1].entryIndex && !noteHeldElement(element, moved, seen, most)) return false;
    // The boxes of its inlines moved with it.
    const inlines = entries[e].inlineElements;
    for (let k = 0; inlines !== undefined && k < inlines.length; k++) {
      if (!noteHeldElement(inlines[k].element, moved, seen, most)) return false;
    }
  }
  return true;
}

function noteHeldElement(element, moved, seen, most) {
  const state = stateOf(element);
  if (state === undefined || moved.length >= most) return false;
  if (SetHas(seen, state)) return true;
  SetAdd(seen, state);
  listAppend(moved, state);
  return true;
}

// A scroller made again takes its offset after the layout (see reclampScrollers): an offset that
// moves goes as a scroll does.
const scrollExtentMembers = new SetCtor(['scrollWidth', 'scrollHeight', 'scrollLeft', 'scrollTop']);

// The extent a kept box had before its change (see applyChangedLayoutBoxes): its port kept.
function keptBoxExtentBefore(change) {
  const box = change[2];
  if (change.length < 5) return null;
  return { scrollWidth: change[3], scrollHeight: change[4], clientWidth: box.clientWidth, clientHeight: box.clientHeight };
}

// Whether a box whose scroll extent alone changed (`before` its old extent) paints as it did but
// for its bars: a scroller overflows on the axes it did, which have its bars, and paint brings the
// thumbs of the bars it keeps to the new extents (a hidden one takes the extent of the moment it is
// shown). What a scroller's space scrolls is culled at any offset (an offset the extent clamps
// moves as a scroll does), and whether it scrolls in a space of its own at all paint checks
// against the layout before it keeps anything (see scrollSpacesMatchLayout).
function extentChangePaintsNothing(state, before, after) {
  if (state === undefined) return false;
  const values = paintValuesOf(state);
  const x = values['overflow-x'];
  const y = values['overflow-y'];
  if ((x !== undefined && x !== 'visible') || (y !== undefined && y !== 'visible')) {
    if (before === null || (before.scrollWidth > before.clientWidth) !== (after.scrollWidth > after.clientWidth) ||
        (before.scrollHeight > before.clientHeight) !== (after.scrollHeight > after.clientHeight)) return false;
  }
  return true;
}

// Whether bars are painted, whose thumbs follow their scrollers' extents.
function paintedBarsFollowExtents() {
  if (scrollbarSource.opacityAt(null, styleState.frameAnimationTime) > 0) return true;
  // A hidden viewport bar takes the extent of the moment it is shown.
  for (let i = 0; i < paintState.overlayScrollbarBars.length; i++) {
    const bar = paintState.overlayScrollbarBars[i];
    if (!barHidden(bar)) return true;
  }
  return false;
}

// The offset a layout box member moves by: the members that hold a place on the page move with
// the box, every other member must stay.
function shiftOfMember(key, dx, dy) {
  if (key === 'x' || key === 'contentX') return dx;
  if (key === 'y' || key === 'contentY' || key === 'lineBaseline') return dy;
  return 0;
}

// Whether box `b`, made by the layout, is box `a` moved by (dx, dy) and nothing else: each place
// is the old one plus the offset to the last bit. The viewport clip a box records does not move.
// Members made from computed values (a box's, a text run's style) and the member named `skip` (or
// those a set `skip` holds) are passed over.
function layoutBoxShiftedEqual(a, b, dx, dy, depth, skip = '') {
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || depth > 8) return false;
  const proto = ObjectGetPrototypeOf(a);
  if (proto !== ObjectGetPrototypeOf(b) ||
      (proto !== ObjectPrototype && proto !== ArrayPrototype && proto !== null && proto !== layoutBoxDefaults)) {
    // A table's cell areas not yet made are compared as the areas they stand for.
    if (tableCellAreasLater(a) || tableCellAreasLater(b)) {
      return layoutBoxShiftedEqual(tableCellAreasLater(a) ? readTableCellAreasLater(a) : a,
        tableCellAreasLater(b) ? readTableCellAreasLater(b) : b, dx, dy, depth, skip);
    }
    return false;
  }
  // Lists by index (an enumeration would name each index by a string).
  if (proto === ArrayPrototype) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const from = a[i];
      const to = b[i];
      if (from === to || (from !== from && to !== to)) continue;
      if (typeof from !== 'object' || !layoutBoxShiftedEqual(from, to, dx, dy, depth + 1)) return false;
    }
    return true;
  }
  // Members passed over count on neither side: one may hold a member the other does not yet.
  const skipSet = typeof skip === 'string' ? null : skip;
  let count = 0;
  for (const key in b) if (skipSet === null || !SetHas(skipSet, key)) count++;
  for (const key in a) {
    if (skipSet !== null && SetHas(skipSet, key)) continue;
    count--;
    const from = a[key];
    const to = b[key];
    // Paint's record of the box is not its geometry.
    if (key === 'entryIndex' || key === 'paintRecord' || key === skip) continue;
    if (typeof from === 'number') {
      const shift = dx === 0 && dy === 0 ? 0 : shiftOfMember(key, dx, dy);
      if (shift === 0 ? from !== to && !(from !== from && to !== to) : to !== from + shift) return false;
      continue;
    }
    if (from === to || key === 'computed' || key === 'style' || key === 'pseudoComputed') continue;
    if (key === 'element' || key === 'containingBlock') return false;
    if (key === 'clip' ? !layoutBoxValuesEqual(from, to, depth + 1) : !layoutBoxShiftedEqual(from, to, dx, dy, depth + 1)) {
      return false;
    }
  }
  return count === 0;
}

// Whether an element's items can be moved with its box: it forms no clip, space, node or layer and
// paints no control (whose geometry is kept in screen space) and no replaced content.
// `box` is the state's layout box; the plan took as candidates only states that own no transform
// space and no effect node.
function shiftKeepsPaint(state, box) {
  return shiftKeepsElementPaint(state, box) && valuesKeepPaintUnderShift(paintValuesOf(state)) &&
    paintSubtreeOf(state) !== undefined;
}

// What shiftKeepsPaint asks of the element itself and its box.
function shiftKeepsElementPaint(state, box) {
  if (state === paintingRoot || state === paintState.canvasBackgroundDonor || (state.localName === 'body' && state.parent === paintingRoot)) {
    return false;
  }
  if (nearestSvgRoot(state) !== null) return false;
  if (textControlState(state) !== undefined || paintInputType(state) !== '') return false;
  if (SetHas(paintReplacedElementNames, state.localName) || state.localName === 'select' || state.localName === 'canvas') return false;
  const runs = box === undefined || box.textRuns === undefined || box.textRuns === null ? [] : box.textRuns;
  for (let i = 0; i < runs.length; i++) if (runs[i].smallCaps === true) return false;
  return true;
}

// What shiftKeepsPaint asks of the element's values (many elements share one values object).
function valuesKeepPaintUnderShift(values) {
  const x = values['overflow-x'];
  const y = values['overflow-y'];
  if ((x !== undefined && x !== 'visible') || (y !== undefined && y !== 'visible') || paintContained(values)) return false;
  const position = values['position'];
  if (position !== undefined && position !== 'static' && position !== 'relative') return false;
  // Text shadows and small capitals add amounts to the places (a sum that need not move exactly
  // with them); decoration lines stand at their run's place, which paint checks as it moves them.
  return !shiftAddsToPlaces(values);
}

function shiftAddsToPlaces(values) {
  const shadow = values['text-shadow'];
  return shadow !== undefined && shadow !== 'none';
}

// Whether an element is a table or one of its parts, or stands inside a table cell.
function inTablePaint(state) {
  for (let node = state; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
    const display = paintValuesOf(node)['display'];
    if (typeof display === 'string' && stringStartsWith(display, 'table')) return true;
  }
  return false;
}

// The element states of a subtree in paint order's tree (generated boxes included).
function shiftSubtreeChildren(state) {
  return withGeneratedChildren(state, state.children);
}

// Splits a relayout's box changes into subtrees that only moved by one offset (their items can be
// moved instead of painted again; off the device grid paint checks their numbers), boxes that only
// grew or shrank in height with nothing of their own inside and parts of quiet tables that only
// changed size (their own paint is checked by paint), and the rest. `restyled` holds the elements of the style rows, whose paint may
// change, `layerOnly` those of them whose rows changed only backgrounds their tables paint. Returns
// { rest, shifts, grown }.
function relayoutShiftPlan(changes, restyled, quiet, layerOnly) {
  const scale = viewportState.rasterScale;
  const candidates = new MapCtor();
  const grown = [];
  const grownStates = new SetCtor();
  const tableOwners = new MapCtor();
  const plainValues = new MapCtor();
  // The boxes the relayout resized in place that are not taken as grown, as changes of their own.
  let resizedRest = null;
  for (let i = 0; i < changes.length; i++) {
    const change = changes[i];
    if (change[0] === layoutResizedInPlace) {
      if (resizedRest === null) resizedRest = [];
      resizedInPlacePlan(change, restyled, quiet, tableOwners, plainValues, grown, resizedRest);
      continue;
    }
    const before = change[1];
    const after = change[2];
    if (before === null || before === undefined || after === undefined || before.hidden !== false || after.hidden !== false) continue;
    const state = stateOf(change[0]);
    // A restyled root of a held run moves with the run, repainted in its place (see heldRunOfPaint),
    // as a row whose restyle changed only the backgrounds its table paints for it moves with its
    // subtree.
    if (state === undefined || (SetHas(restyled, state) && change.length !== 6 && !SetHas(layerOnly, state)) ||
        ownedTransformSpace(state) !== 0 || ownedEffectNode(state) !== 0) continue;
    if (before.width !== after.width) {
      const kind = quietTablePartResized(state, before, after, quiet, tableOwners, plainValues);
      if (kind !== 0) {
        listAppend(grown, [state, before, after, kind === 2]);
        SetAdd(grownStates, state);
      }
      continue;
    }
    // A box the relayout shifted in place is its own before, and its change carries the offset.
    const inPlace = before === after && change.length >= 5;
    const dx = inPlace ? change[3] : after.x - before.x;
    const dy = inPlace ? change[4] : after.y - before.y;
    if (inPlace && dx !== dx) continue;
    if (before.height === after.height) {
      if (dx === 0 && dy === 0) continue;
      // The raster snaps the numbers paint writes: off the device grid a kept item moves only where
      // its moved numbers are to the bit the ones a page built from scratch writes (paint checks
      // them one by one).
      const offGrid = MathFloor(dx) !== dx || MathFloor(dy) !== dy || (scale > 0 && scale !== 1);
      // A table's parts off the grid are painted again with their table.
      if (offGrid && inTablePaint(state)) continue;
      // The relayout gives the offset of a box it found to be its old one moved.
      const known = change.length >= 5 && change[3] === dx && change[4] === dy;
      // A subtree whose move the relayout holds as an offset lists its root alone (its end in the
      // entries follows the offset).
      const heldEnd = change.length === 6 ? change[5] : -1;
      if (known || layoutBoxShiftedEqual(before, after, dx, dy, 0)) MapSet(candidates, state, [dx, dy, before, after, heldEnd, offGrid]);
    } else if (dx === 0 && dy === 0 && before.contentX === after.contentX && before.contentY === after.contentY &&
               before.textRuns.length === 0 && after.textRuns.length === 0 && before.inlineFragments === undefined &&
               after.inlineFragments === undefined) {
      listAppend(grown, [state, before, after]);
      SetAdd(grownStates, state);
    }
  }
  const shifts = [];
  const shifted = new SetCtor();
  MapForEach(candidates, (move, root) => {
    const parent = root.parent === null || root.parent === undefined ? undefined : MapGet(candidates, root.parent);
    if (parent !== undefined && parent[0] === move[0] && parent[1] === move[1]) return;
    // Every box below moved by the same offset, and none paints what a move would not carry.
    const heldMove = move[4] >= 0;
    if (!shiftKeepsPaint(root, heldMove ? move[2] : paintBoxOf(root))) return;
    for (let node = root.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
      if (shiftAddsToPlaces(paintValuesOf(node))) return;
    }
    // A held run whose rows paint noted moves as one shift of their cells.
    const run = heldMove && !move[5] ? heldRunOfPaint(root, move, restyled) : null;
    if (run !== null) {
      listAppend(shifts, run);
      SetAdd(shifted, root);
      return;
    }
    if (SetHas(restyled, root) && !SetHas(layerOnly, root)) return;
    // A held run lists its first root: its siblings that follow in the entries moved with it, and
    // each is shifted as its own subtree, or the whole run is painted again.
    const roots = [root];
    if (heldMove && !heldRunSiblings(root, move[2].entryIndex, move[4], restyled, roots)) return;
    const found = [];
    for (let k = 0; k < roots.length; k++) {
      const pairs = shiftedSubtreePairs(roots[k], move, candidates, k === 0 ? move[2] : layoutBoxHeldOf(roots[k].node));
      if (pairs === null) return;
      listAppend(found, { root: roots[k], dx: move[0], dy: move[1], pairs, held: heldMove, offGrid: move[5] });
    }
    for (let k = 0; k < found.length; k++) {
      listAppend(shifts, found[k]);
      const pairs = found[k].pairs;
      for (let i = 0; i < pairs.length; i++) SetAdd(shifted, pairs[i][0]);
    }
  });
  if (shifts.length === 0 && grown.length === 0 && resizedRest === null) return { rest: changes, shifts, grown };
  const rest = [];
  for (let i = 0; i < changes.length; i++) {
    if (changes[i][0] === layoutResizedInPlace) continue;
    const state = stateOf(changes[i][0]);
    if (state !== undefined && (SetHas(shifted, state) || SetHas(grownStates, state))) continue;
    listAppend(rest, changes[i]);
  }
  for (let i = 0; resizedRest !== null && i < resizedRest.length; i++) listAppend(rest, resizedRest[i]);
  return { rest, shifts, grown };
}

// The boxes of a relayout's change that lists those it resized in place (see resizeBoxInPlace): the
// quiet table parts go into `grown` as one group of boxes that only changed size ({ resizedInPlace,
// states, boxes, whether each one's lines stay, its width before }); any other goes into `rest` as a
// change of its own, its box before standing for a resized box (it is painted again). No other
// change lists these boxes.
function resizedInPlacePlan(change, restyled, quiet, tableOwners, plainValues, grown, rest) {
  const boxes = change[3];
  const widths = change[4];
  const group = { resizedInPlace: true, states: [], boxes: [], lines: new Uint8ArrayCtor(boxes.length), widths: [] };
  for (let k = 0; k < boxes.length; k++) {
    const box = boxes[k];
    const state = stateOf(box.element);
    const kind = state === undefined || SetHas(restyled, state) || ownedTransformSpace(state) !== 0 || ownedEffectNode(state) !== 0
      ? 0 : quietTablePartResized(state, box, box, quiet, tableOwners, plainValues);
    if (kind !== 0) {
      if (kind === 2) group.lines[group.states.length] = 1;
      listAppend(group.states, state);
      listAppend(group.boxes, box);
      listAppend(group.widths, widths[k]);
      continue;
    }
    listAppend(rest, [box.element, { hidden: false, x: box.x, y: box.y, width: widths[k], height: box.height }, box]);
  }
  if (group.states.length > 0) listAppend(grown, group);
}

// The shift of a held run (entries [first, end), its roots siblings) whose every root paint noted
// in its run table (see notePaintRunRoot) and none restyled: the roots' states and cells read off
// the table in one pass over the entries. Null otherwise (the run is then taken root by root).
function heldRunOfPaint(root, move, restyled) {
  const table = paintRunTableOverEntries(paintState.paintRunTable);
  paintState.paintRunTable = table;
  const entries = layoutEntries;
  if (table === null || table.entries !== entries) return null;
  const first = move[2].entryIndex;
  const end = move[4];
  if (typeof first !== 'number' || first < 0 || end > entries.length || table.slot[first] === 0 ||
      table.states[table.slot[first] - 1] !== root) return null;
  // A restyled root of the run is repainted in its place: the patch paints it again (the run then
  // leaves its cells) or makes its layer backgrounds again (its own items move with the run). An
  // element restyled below a root refuses the run.
  const parent = entries[first].parentIndex;
  let restyledBelow = false;
  SetForEach(restyled, (state) => {
    const box = state !== null && state !== undefined && state.node !== undefined ? layoutBoxHeldOf(state.node) : undefined;
    const e = box === undefined ? -1 : box.entryIndex;
    if (typeof e === 'number' && e >= first && e < end && entries[e].parentIndex !== parent) restyledBelow = true;
  });
  if (restyledBelow) return null;
  const slot = table.slot;
  const states = [];
  const cells = [];
  for (let e = first; e < end; e++) {
    const entry = entries[e];
    if (entry.parentIndex !== parent || entry.isTextLeaf) continue;
    const at = slot[e] - 1;
    if (at < 0) return null;
    const state = table.states[at];
    if (state.node !== entry.element || state.parent !== root.parent || state === paintState.canvasBackgroundDonor) return null;
    // A root noted with its subtree moves the cells of all of it, and the cells of the backgrounds
    // its table parts leave to their table.
    for (let c = table.from[at]; c <= at; c++) {
      const cell = table.cells[c];
      if (!cell.exact) return null;
      listAppend(states, state);
      listAppend(cells, cell);
      const layer = tableLayerCellOf(table.states[c]);
      if (layer === undefined) continue;
      if (!layer.exact) return null;
      listAppend(states, state);
      listAppend(cells, layer);
    }
  }
  return { root, dx: move[0], dy: move[1], pairs: [[root, move[2], move[2]]], held: true, exact: true, run: { states, cells } };
}

// The element states of the roots after the first of a held run (entries [first, end)), in order,
// added to `roots`; false when one has no state or a box the run did not hold, was restyled, or
// paints what a move would not carry.
function heldRunSiblings(root, first, end, restyled, roots) {
  const entries = layoutEntries;
  const parent = entries[first].parentIndex;
  for (let e = first + 1; e < end; e++) {
    const entry = entries[e];
    if (entry.parentIndex !== parent || entry.isTextLeaf) continue;
    if (entry.element === undefined) return false;
    const state = stateOf(entry.element);
    if (state === undefined || state.parent !== root.parent || SetHas(restyled, state) || ownedTransformSpace(state) !== 0 ||
        ownedEffectNode(state) !== 0) return false;
    const box = layoutBoxHeldOf(entry.element);
    if (box === undefined || box.hidden !== false || !shiftKeepsPaint(state, box)) return false;
    listAppend(roots, state);
  }
  return true;
}

// The [state, before, after] pairs of the subtree of `root`, which moved by `move`'s offset with
// every box below it, none painting what a move would not carry (`rootBox` is root's held box); null
// otherwise.
function shiftedSubtreePairs(root, move, candidates, rootBox) {
  const heldMove = move[4] >= 0;
  const pairs = [[root, heldMove ? rootBox : move[2], heldMove ? rootBox : move[3]]];
  const stack = [root];
  while (stack.length > 0) {
    const state = stack[stack.length - 1];
    stack.length--;
    const children = shiftSubtreeChildren(state);
    for (let i = 0; i < children.length; i++) {
      const child = elementStateOf(children[i]);
      if (child === null) continue;
      // A held move's boxes are read as they are held: what the check reads of them a move keeps.
      const box = heldMove ? layoutBoxHeldOf(child.node) : paintBoxOf(child);
      if (heldMove && box === undefined && paintBoxOf(child) !== undefined) return null;
      if (box === undefined || box.hidden === true) continue;
      const inner = heldMove ? [move[0], move[1], box, box] : MapGet(candidates, child);
      if (inner === undefined || inner[0] !== move[0] || inner[1] !== move[1] || !shiftKeepsPaint(child, box)) return null;
      listAppend(pairs, [child, inner[2], inner[3]]);
      listAppend(stack, child);
    }
  }
  return pairs;
}

// The patch of a relayout over the same elements: the restyled rows and the elements whose boxes
// moved, resized or changed their lines are repainted. Null when paint must build anew: the
// elements or their order changed, a change alters what or where a subtree stacks, a moved box
// carries a transform space or an effect node (their records read the box), or the document's own
// boxes moved.
// `changes`, when the relayout made only some boxes again, lists them; otherwise every box is
// compared with its previous one.
function stylePatchOfRelayout(rows, previousEntries, previousBoxes, entries, changes, textsChanged = false,
                              boxesAdded = false) {
  // Without rows the layout answers a change they do not describe (a pseudo-element's style),
  // unless it laid out changed texts and children, whose boxes the changes list.
  if (rows === null || rows === undefined || (rows.length === 0 && !textsChanged) || paintState.pendingSvgRasterRoots.length > 0) {
    return null;
  }
  // An element put in among changed texts has no last values: layout laid out again the boundary
  // holding it (see relayoutDirtySubtrees), and its box is painted with the moved box above it.
  let list = rows;
  if (textsChanged) {
    list = [];
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      if (!((row.previous === undefined || row.previous === null) && row.next !== undefined && row.next !== null)) {
        listAppend(list, row);
      }
    }
  }
  const addedInMoved = list.length !== rows.length;
  const unchanged = [];
  const rowNames = [];
  const changesMemo = new MapCtor();
  for (let i = 0; i < list.length; i++) {
    const row = list[i];
    if (row.previous === undefined || row.previous === null || row.next === undefined || row.next === null) return null;
    const names = rowStyleValueChanges(row, changesMemo).names;
    listAppend(rowNames, names);
    for (let k = 0; k < names.length; k++) if (SetHas(relayoutPaintStructureProperties, names[k])) return null;
    // A row whose own values stayed changed what the element paints of its pseudo-elements.
    if (names.length === 0) listAppend(unchanged, row.element);
  }
  // Past a quarter of the boxes a build is as cheap as the repaints.
  const most = MathFloor(entries.length / 4);
  // Subtrees that only moved and the boxes above them that only grew are not painted again.
  const restyled = new SetCtor();
  // The rows whose restyle changed only the backgrounds their tables paint for them.
  const layerOnly = new SetCtor();
  for (let i = 0; i < list.length; i++) {
    const state = list[i].element;
    SetAdd(restyled, state);
    if (restyledRowLayerRefusal(state, paintBoxOf(state), rowNames[i]) === null) SetAdd(layerOnly, state);
  }
  let listed = changes !== null && changes !== undefined ? changes : null;
  if (listed === null) listed = relayoutChangesOfEntries(previousEntries, previousBoxes, entries);
  // Whether each table paints nothing for its parts reads all its parts' values: asked once a flush.
  const quiet = new MapCtor();
  const plan = listed !== null ? relayoutShiftPlan(listed, restyled, quiet, layerOnly) : null;
  const planned = plan !== null && (plan.shifts.length > 0 || plan.grown.length > 0);
  relayoutExtentsChanged = false;
  // A relayout that resized boxes in place lists them in one change, which only the plan reads.
  const moved = planned || (plan !== null && plan.rest !== listed) ? relayoutMovedOfChanges(plan.rest, most, quiet, boxesAdded, addedInMoved)
    : changes !== null && changes !== undefined
    ? relayoutMovedOfChanges(changes, most, quiet, boxesAdded, addedInMoved) : relayoutMovedElements(previousEntries, previousBoxes, entries, most, quiet);
  if (moved === null) return null;
  const keptRects = relayoutKeptRects;
  relayoutKeptRects = null;
  const root = paintingRoot;
  const builder = newStylePatchBuilder();
  const movedSet = new SetCtor();
  for (let i = 0; i < moved.length; i++) {
    let state = moved[i];
    if (state === root || state === paintState.canvasBackgroundDonor || (state.localName === 'body' && state.parent === root)) return null;
    if (ownedEffectNode(state) !== 0) return null;
    // A moved box's own space is made again from its new box (its origin reads the box).
    if (ownedTransformSpace(state) !== 0) builder.patch.transformChanged = true;
    const svg = nearestSvgRoot(state);
    if (svg !== null) state = svg;
    SetAdd(movedSet, state);
    const box = paintBoxOf(state);
    if (box === undefined || box.hidden === true) continue;
    stylePatchRepaint(builder, state);
    // A part whose box kept its rectangle repaints alone (a restyled one goes by its row: its
    // backgrounds may change); a moved row is painted again alone, its backgrounds made again in
    // its table's layer run.
    if (keptRects !== null && svg === null && SetHas(keptRects, state) && !SetHas(restyled, state)) {
      stylePatchAdd(builder, 'keptRectElements', state);
    } else if (rowLayersAloneRefusal(state, box) === null) {
      stylePatchAdd(builder, 'layerCellElements', state);
      stylePatchAdd(builder, 'movedLayerRows', state);
    }
  }
  for (let i = 0; i < unchanged.length; i++) {
    const owner = nearestPaintedAncestor(unchanged[i]);
    if (owner === null) return null;
    stylePatchRepaint(builder, owner);
  }
  for (let i = 0; i < list.length; i++) {
    const row = list[i];
    const svg = nearestSvgRoot(row.element);
    if (svg !== null && svg !== row.element) noteSvgStylePatchRow(builder, row, svg);
    else noteStylePatchRow(builder, row, SetHas(movedSet, row.element), rowNames[i]);
  }
  if (svgLayerPromotionPending()) return null;
  const patch = builder.patch;
  patch.allDeltasInMovingSet = patch.paintChangedElements.length === 0;
  if (relayoutExtentsChanged) patch.scrollExtentsChanged = true;
  // Paint asks the same of the same boxes and values unless another flush comes between (a merged
  // patch carries none).
  patch.quietTables = quiet;
  if (planned) {
    patch.shiftedSubtrees = plan.shifts;
    patch.grownBoxes = plan.grown;
    patch.allDeltasInMovingSet = false;
  }
  diagnostics.relayoutPaintPatchCount++;
  return patch;
}

// The element lists of two patches made over the same paint lists, without repeats.
function mergedPatchElements(earlier, later) {
  const out = [];
  const seen = new SetCtor();
  const add = (list) => {
    if (list === undefined) return;
    for (let i = 0; i < list.length; i++) {
      if (SetHas(seen, list[i])) continue;
      SetAdd(seen, list[i]);
      listAppend(out, list[i]);
    }
  };
  add(earlier);
  add(later);
  return out;
}

const stylePatchElementFields = ['repaintElements', 'paintChangedElements', 'propertyOnlyElements', 'colorOnlyElements',
  'transformElements', 'deferredColors', 'movedLayerRows'];
const stylePatchChangeFields = ['effectChanges', 'filterChanges', 'transformChanges', 'svgTranslations'];

// The cells whose backgrounds may repaint alone after both patches (or, by `field`, the parts that
// kept their rectangles through both): those that each patch either leaves alone or lists as such.
function mergedLayerCells(earlier, later, field = 'layerCellElements') {
  const out = [];
  const lists = [earlier, later];
  for (let k = 0; k < 2; k++) {
    const cells = lists[k][field];
    if (cells === undefined) continue;
    const other = lists[1 - k];
    const otherCells = other[field] === undefined ? null : setOfList(other[field]);
    const otherRepaints = other.repaintElements === undefined ? null : setOfList(other.repaintElements);
    for (let i = 0; i < cells.length; i++) {
      const cell = cells[i];
      if (otherRepaints !== null && SetHas(otherRepaints, cell) && (otherCells === null || !SetHas(otherCells, cell))) continue;
      // A cell both list is kept once.
      if (k === 1 && otherCells !== null && SetHas(otherCells, cell)) continue;
      listAppend(out, cell);
    }
  }
  return out;
}

// Two flushes before one paint: the later changes apply after the earlier ones.
function mergeStylePatches(earlier, later) {
  const out = { __proto__: null };
  for (let i = 0; i < stylePatchElementFields.length; i++) {
    const field = stylePatchElementFields[i];
    out[field] = mergedPatchElements(earlier[field], later[field]);
  }
  for (let i = 0; i < stylePatchChangeFields.length; i++) {
    const field = stylePatchChangeFields[i];
    out[field] = [];
    const lists = [earlier[field], later[field]];
    for (let k = 0; k < 2; k++) {
      if (lists[k] !== undefined) for (let j = 0; j < lists[k].length; j++) listAppend(out[field], lists[k][j]);
    }
  }
  out.layerCellElements = mergedLayerCells(earlier, later);
  // The same for parts that kept their rectangles.
  out.keptRectElements = mergedLayerCells(earlier, later, 'keptRectElements');
  out.transformChanged = earlier.transformChanged === true || later.transformChanged === true;
  out.opacityChanged = earlier.opacityChanged === true || later.opacityChanged === true;
  out.allDeltasInMovingSet = earlier.allDeltasInMovingSet !== false && later.allDeltasInMovingSet !== false;
  out.retainPaint = earlier.retainPaint !== false && later.retainPaint !== false;
  if (earlier.scrollExtentsChanged === true || later.scrollExtentsChanged === true) out.scrollExtentsChanged = true;
  // Moves are offsets from the boxes paint last saw: two of them in a row are painted anew.
  if (earlier.shiftedSubtrees !== undefined || later.shiftedSubtrees !== undefined || earlier.grownBoxes !== undefined ||
      later.grownBoxes !== undefined) out.retainPaint = false;
  // Subtrees taken out are dropped from the lists the patch was made over.
  if (earlier.removedSubtrees !== undefined || later.removedSubtrees !== undefined) out.retainPaint = false;
  return out;
}

// Hands the flush's patch to paint. A patch describes the change from the boxes the paint lists
// were made over: one whose previous boxes were never painted joins the patch still waiting for
// them, and one that follows boxes paint never saw (a full layout in between) retains nothing.
function notePaintStylePatchOfFlush(patch, revisionBefore) {
  const pending = paintState.pendingPaintUpdate;
  if (pending !== null && pending.layoutRevision === revisionBefore) {
    notePaintStylePatch(mergeStylePatches(pending.patch, patch));
    return;
  }
  if (paintedLayoutRevision !== revisionBefore) patch.retainPaint = false;
  notePaintStylePatch(patch);
}

export { rowStyleValueChanges, changedStyleNames, stylePatchOfRows, layoutBoxValuesEqual, paintedBarsFollowExtents,
  shiftKeepsElementPaint, valuesKeepPaintUnderShift, stylePatchOfRelayout, stylePatchElementFields,
  notePaintStylePatchOfFlush };
