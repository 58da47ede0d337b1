// SVG layer nodes: with the host's `svgLayerNodes` flag, elements of an inline SVG whose transform
// or opacity animates are drawn into rasters of their own, each under an effect node and a
// transform space of its own, so such frames patch node records instead of drawing the SVG again.
import './SvgRaster.js'; // evaluated before this module
import { diagnostics } from '../frame/diagnostics.js';
import { paintState } from '../paint/PaintShared.js';
import { setOfList, MathMax, MathMin, NumberIsFinite, SVG_NAMESPACE_URI, SetAdd, SetCtor, SetDelete, SetForEach, SetHas,
  WeakMapCtor, WeakMapGet, WeakMapSet } from '../frame/intrinsics.js';
import { svgLayerNodes } from '../frame/bootstrap.js';
import { ELEMENT_NODE, createWalker, walkNext, walkPastChildren } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { styleWeakMapDelete } from '../style/StyleIntrinsics.js';
import { svgPaintStyleRowChanged } from '../style/StyleSnapshot.js';
import { affine, identityMatrix, invertAffine, listAppend, mapRectBounds, multiplyAffine, paintRect } from '../paint/PaintGeometry.js';
import { maximumEffectNodes, paintValuesOf, placedBounds } from '../paint/PaintState.js';
import { appendTransformSpace, composedTransforms, inverseTransforms, transformSpaces } from '../paint/Transforms.js';
import { effectNodes, effectOwners } from '../paint/Effects.js';
import { svgMathAbs, svgMathRound, svgPush, svgTransformAttributeUnrepresentable } from './SvgPathData.js';
import { nonRenderingSvgElements, svgLocalTransform, svgNumberValue, svgReferencedOnlyElements } from './SvgScene.js';
import { nearestSvgRoot, noteSvgGeometryChange, releaseSvgRasterIdentity, svgRootRecord, svgState } from './SvgRaster.js';
import { withElement } from '../paint/RetainedPaint.js';
import { changedStyleNames } from '../paint/StylePatch.js';

// At most this many layers per SVG root: each is a raster the size of the root's.
const svgMaximumLayerOwners = 8;
// Per SVG root: the elements whose transform or opacity changed, in the order they were seen.
const svgAnimatedOwners = new WeakMapCtor();
// Elements that cannot have a layer (refused once, never promoted again).
const svgRefusedOwners = new WeakMapCtor();
// Per owner element: its layer { owner, root, identity, effectNode, space, offset, local, parentLinear,
// viewport, bounds, inside, generation, item }.
const svgOwnerLayers = new WeakMapCtor();
let svgOwnerGeneration = 0;
let svgRasterStoreArea = 0;
let svgRasterStoreCount = 0;
let svgRasterStatsOpen = false;
// The screen area owner layers moved or faded over since the frame began.
let svgOwnerDamageArea = 0;
// Raised when layer rasters were given back since the last retained repaint looked.
// The roots painted in layers now.
const svgLayeredRoots = new SetCtor();

function svgRowValues(row) {
  if (row === null || row === undefined) return null;
  return row.values !== undefined ? row.values : row;
}
const svgLayerProperties = new SetCtor(['transform', 'transform-origin', 'opacity']);
// Whether two value maps differ only in the properties a layer carries, and in one of them.
function svgOnlyLayerPropertiesDiffer(previous, next) {
  const names = changedStyleNames(previous, next);
  for (let i = 0; i < names.length; i++) if (!SetHas(svgLayerProperties, names[i])) return false;
  return names.length > 0;
}

// A style row of an element under an SVG root changed: a transform or opacity change makes the
// element a candidate for a layer of its own, made by the next full paint.
function noteSvgAnimatedChange(element, previous, next) {
  if (!svgLayerNodes || paintState.svgRootsConstructed === 0) return;
  const before = svgRowValues(previous);
  const after = svgRowValues(next);
  if (before === null || after === null || !svgOnlyLayerPropertiesDiffer(before, after)) return;
  const root = nearestSvgRoot(element);
  if (root === null || root === element || WeakMapGet(svgRefusedOwners, element) === true) return;
  const layer = WeakMapGet(svgOwnerLayers, element);
  if (layer !== undefined && layer.root === root) return;
  let list = WeakMapGet(svgAnimatedOwners, root);
  if (list === undefined) { list = []; WeakMapSet(svgAnimatedOwners, root, list); }
  for (let i = 0; i < list.length; i++) if (list[i] === element) return;
  if (list.length >= svgMaximumLayerOwners) return;
  svgPush(list, element);
  paintState.svgPromotionPending = true;
}
// Whether an element waits to be given a layer: the next frame must rebuild paint to make it.
function svgLayerPromotionPending() {
  return svgLayerNodes && paintState.svgPromotionPending;
}

// Whether an element can draw alone: it renders, nothing between it and its root groups it with
// an opacity of its own, and no `use` draws it a second time.
function svgOwnerCanDrawAlone(root, element) {
  for (let node = element.parent; node !== null && node !== undefined && node !== root; node = node.parent) {
    if (node.type !== ELEMENT_NODE || node.namespace !== SVG_NAMESPACE_URI) return false;
    const name = node.localName;
    if (SetHas(nonRenderingSvgElements, name) || SetHas(svgReferencedOnlyElements, name) || name === 'switch') return false;
    const values = paintValuesOf(node);
    if (values.display === 'none' || MathMin(1, svgNumberValue(values.opacity, 1)) < 1) return false;
  }
  return !SetHas(nonRenderingSvgElements, element.localName) && !SetHas(svgReferencedOnlyElements, element.localName) &&
    paintValuesOf(element).display !== 'none';
}
function svgSubtreeHasUse(root) {
  const walker = createWalker(root);
  for (let state = root; state !== undefined; state = walkNext(walker)) {
    if (state.type === ELEMENT_NODE && state.localName === 'use') return true;
  }
  return false;
}

function svgNewLayer(owner, root) {
  return { __proto__: null, owner, root, identity: 0, commands: null, effectNode: 0, space: 0, offset: { x: 0, y: 0 },
    local: null, parentLinear: null, viewport: null, bounds: null, inside: false, generation: 0, item: null };
}
function svgReleaseLayer(layer) {
  if (WeakMapGet(svgOwnerLayers, layer.owner) === layer) styleWeakMapDelete(svgOwnerLayers, layer.owner);
  if (layer.identity !== 0) {
    releaseSvgRasterIdentity(layer.identity, layer.owner.node);
    layer.identity = 0;
    paintState.svgLayerIdentitiesReleased = true;
  }
  layer.commands = null;
  layer.item = null;
}

// The owners of an SVG root's layers for this paint, in tree order, and their layer records: the
// animated elements that can draw alone, outermost ones only, at most eight.
function resolveSvgLayerOwners(root, box) {
  const record = svgRootRecord(root);
  const previous = record.rastered.layers === null ? [] : record.rastered.layers;
  const owners = [];
  const candidates = svgLayerNodes ? WeakMapGet(svgAnimatedOwners, root) : undefined;
  if (candidates !== undefined && candidates.length > 0 && box !== undefined && !svgSubtreeHasUse(root)) {
    const wanted = setOfList(candidates);
    // Outermost owners only: an owner's subtree is not searched.
    const walker = createWalker(root);
    let state = walkNext(walker);
    while (state !== undefined && owners.length < svgMaximumLayerOwners) {
      if (SetHas(wanted, state) && WeakMapGet(svgRefusedOwners, state) !== true && svgOwnerCanDrawAlone(root, state)) {
        svgPush(owners, state);
        state = walkPastChildren(walker);
      } else {
        state = walkNext(walker);
      }
    }
    // Candidates that left the root are forgotten.
    const kept = [];
    for (let i = 0; i < candidates.length; i++) if (nearestSvgRoot(candidates[i]) === root) svgPush(kept, candidates[i]);
    WeakMapSet(svgAnimatedOwners, root, kept);
  }
  const layers = [];
  const current = setOfList(owners);
  for (let i = 0; i < previous.length; i++) if (!SetHas(current, previous[i].owner)) svgReleaseLayer(previous[i]);
  for (let i = 0; i < owners.length; i++) {
    let layer = WeakMapGet(svgOwnerLayers, owners[i]);
    if (layer === undefined || layer.root !== root) {
      layer = svgNewLayer(owners[i], root);
      WeakMapSet(svgOwnerLayers, owners[i], layer);
    }
    layer.effectNode = 0;
    layer.space = 0;
    svgPush(layers, layer);
  }
  let changed = layers.length !== previous.length;
  for (let i = 0; !changed && i < layers.length; i++) if (layers[i] !== previous[i]) changed = true;
  if (changed) {
    svgOwnerGeneration++;
    record.revision++;
  }
  record.layerOwners = owners.length === 0 ? null : owners;
  record.rastered.layers = layers.length === 0 ? null : layers;
  if (layers.length > 0) SetAdd(svgLayeredRoots, root);
  else SetDelete(svgLayeredRoots, root);
  return owners;
}

// An owner that cannot have a layer (no effect node left, say) never asks for one again.
function refuseSvgLayerOwner(owner) {
  WeakMapSet(svgRefusedOwners, owner, true);
  const layer = WeakMapGet(svgOwnerLayers, owner);
  if (layer === undefined) return;
  const record = WeakMapGet(svgState, layer.root);
  svgReleaseLayer(layer);
  if (record === undefined) return;
  const keep = (list, test) => {
    if (list === null) return null;
    const out = [];
    for (let i = 0; i < list.length; i++) if (test(list[i])) svgPush(out, list[i]);
    return out.length === 0 ? null : out;
  };
  record.layerOwners = keep(record.layerOwners, (state) => state !== owner);
  record.rastered.layers = keep(record.rastered.layers, (entry) => entry !== layer);
  record.revision++;
  svgOwnerGeneration++;
}
// Turns an SVG root painted in layers into one raster.
function demoteSvgLayers(root, state, owners) {
  // refuseSvgLayerOwner gives the record new lists, so `owners` stays as it was while we go.
  if (owners !== null && owners !== undefined) for (let i = 0; i < owners.length; i++) refuseSvgLayerOwner(owners[i]);
  const layers = state.rastered.layers;
  if (layers !== null) for (let i = 0; i < layers.length; i++) svgReleaseLayer(layers[i]);
  state.rastered.layers = null;
  state.layerOwners = null;
  state.revision++;
  SetDelete(svgLayeredRoots, root);
}
function demoteAllSvgLayers() {
  const roots = [];
  SetForEach(svgLayeredRoots, (root) => svgPush(roots, root));
  for (let i = 0; i < roots.length; i++) refuseSvgLayers(roots[i]);
  return roots.length > 0;
}
function refuseSvgLayers(root) {
  const state = WeakMapGet(svgState, root);
  if (state === undefined || (state.rastered.layers === null && state.layerOwners === null)) return false;
  demoteSvgLayers(root, state, state.layerOwners);
  return true;
}

// A `transform` (one the cascade can carry) or `opacity` attribute of an element that owns a
// current layer reaches its layer through the style pass, without a layout.
function svgLayerAttributeShortcut(state, name) {
  if (!svgLayerNodes || (name !== 'transform' && name !== 'opacity') || state.namespace !== SVG_NAMESPACE_URI) return false;
  if (name === 'transform' && svgTransformAttributeUnrepresentable(getAttributeValue(state, 'transform'))) return false;
  const layer = WeakMapGet(svgOwnerLayers, state);
  return layer !== undefined && svgOwnerNodeMatches(layer);
}
// Whether an attribute change inside an inline SVG leaves layout alone: a layer's transform, or
// geometry its root's kept raster shows (that root is then owed a repaint).
function svgAttributeShortcut(state, name) {
  if (paintState.svgRootsConstructed === 0 || state.namespace !== SVG_NAMESPACE_URI) return false;
  return svgLayerAttributeShortcut(state, name) || noteSvgGeometryChange(state, name);
}
// The opacity a layer's node carries: rounded to 8 bits, as the raster would have drawn it.
function svgLayerOpacity(values) {
  const opacity = MathMin(1, MathMax(0, svgNumberValue(values.opacity, 1)));
  return svgMathRound(opacity * 255) / 255;
}
// The effect nodes of an SVG root's layer owners, under the root's own node, at every opacity so
// that an animation through 1 keeps the tree's shape.
function appendSvgOwnerEffects(root, box, parent) {
  const owners = resolveSvgLayerOwners(root, box);
  for (let i = 0; i < owners.length; i++) {
    const owner = owners[i];
    if (effectNodes.length >= maximumEffectNodes) {
      refuseSvgLayerOwner(owner);
      continue;
    }
    listAppend(effectNodes, {
      parent, opacity: svgLayerOpacity(paintValuesOf(owner)), kind: 0, blur: 0, isolation: 0, flags: 0,
      outputClipNode: 0, boundaryClip: 0, masked: false, mask: null, filter: null, element: owner, firstFilter: 0,
      maskText: '', svgOwner: true,
    });
    const layer = WeakMapGet(svgOwnerLayers, owner);
    if (layer !== undefined) layer.effectNode = effectNodes.length;
    WeakMapSet(effectOwners, owner, effectNodes.length);
  }
}
function svgOwnerLocal(layer, offset) {
  return affine(1, 0, 0, 1, offset.x, offset.y);
}
// One transform space per layer of an SVG root, under the space its content paints in: a pure
// translation by the layer's offset.
function appendSvgOwnerSpace(layer, parent) {
  const id = appendTransformSpace({ parent, flags: 0, local: svgOwnerLocal(layer, layer.offset), element: layer.owner,
    svgLayer: layer, ownerNode: layer.effectNode });
  composedTransforms[id] = multiplyAffine(composedTransforms[parent], transformSpaces[id - 1].local);
  inverseTransforms[id] = invertAffine(composedTransforms[id]);
  layer.space = id;
}
function appendSvgOwnerSpaces(root, parent) {
  const record = WeakMapGet(svgState, root);
  if (record === undefined || record.rastered.layers === null) return;
  const layers = record.rastered.layers;
  for (let i = 0; i < layers.length; i++) appendSvgOwnerSpace(layers[i], parent);
}
// Whether a layer's effect node and transform space are still the ones made for it.
function svgOwnerNodeMatches(layer) {
  if (WeakMapGet(svgOwnerLayers, layer.owner) !== layer || layer.space <= 0 || layer.effectNode <= 0) return false;
  const space = transformSpaces[layer.space - 1];
  const node = effectNodes[layer.effectNode - 1];
  return space !== undefined && space.svgLayer === layer && node !== undefined && node.element === layer.owner &&
    space.ownerNode === layer.effectNode;
}
// Puts a layer's space at a new offset, recomposing it under its parent.
function moveSvgOwnerSpace(layer, offset) {
  layer.offset = { x: offset.x, y: offset.y };
  const id = layer.space;
  const space = transformSpaces[id - 1];
  space.local = svgOwnerLocal(layer, offset);
  composedTransforms[id] = multiplyAffine(composedTransforms[space.parent], space.local);
  inverseTransforms[id] = invertAffine(composedTransforms[id]);
}

// The CSS-pixel offset by which a layer owner moves for its new values, when its new transform is
// the drawn one moved by a translation only; null otherwise.
function svgLayerTranslation(element, values) {
  const layer = WeakMapGet(svgOwnerLayers, element);
  if (layer === undefined || layer.local === null || layer.parentLinear === null || layer.viewport === null) return null;
  const local = svgLocalTransform(element, values, { viewportWidth: layer.viewport[0], viewportHeight: layer.viewport[1] });
  const drawn = layer.local;
  for (let i = 0; i < 4; i++) if (svgMathAbs(local[i] - drawn[i]) > 1e-9) return null;
  const dx = local[4] - drawn[4];
  const dy = local[5] - drawn[5];
  const m = layer.parentLinear;
  const x = m[0] * dx + m[2] * dy;
  const y = m[1] * dx + m[3] * dy;
  return NumberIsFinite(x) && NumberIsFinite(y) ? { x, y } : null;
}
function svgTranslationOffset(translation, values) {
  return translation === null ? null : { x: translation.x, y: translation.y };
}
// A layer moves without being drawn again only while all it draws stays inside the root's box: the
// raster holds nothing of what the box cut off.
function svgLayerStaysInside(layer, offset) {
  const b = layer.bounds;
  if (!layer.inside || b === null) return false;
  const record = WeakMapGet(svgState, layer.root);
  const rect = record === undefined ? null : record.rastered.rasterRect;
  if (rect === null) return false;
  // The item's clip is read in the layer's space: it must not cut what the layer draws anywhere.
  const item = layer.item;
  if (item === null || item.roundedClipNode > 0) return false;
  const clip = item.clip;
  const placed = placedBounds(item);
  if (clip !== null && clip !== undefined && !(clip.x <= placed.x && clip.y <= placed.y &&
      clip.x + clip.width >= placed.x + placed.width && clip.y + clip.height >= placed.y + placed.height)) {
    return false;
  }
  return b.x + offset.x >= 0 && b.y + offset.y >= 0 && b.x + b.width + offset.x <= rect.width &&
    b.y + b.height + offset.y <= rect.height;
}

// A style row of an element below SVG root `root` changed: answers true when the layer code took
// the change into `patch` (its translation or opacity) or the change draws nothing different,
// false when the root must be drawn again.
function svgPaintRowPatch(patch, row, root) {
  if (svgLayerNodes && svgLayerRowPatch(patch, row, root)) return true;
  // A change that draws nothing different (paint under a group at opacity 0) needs nothing.
  return !svgPaintStyleRowChanged(row.previous, row.next, row.element);
}
function svgLayerRowPatch(patch, row, root) {
  const layer = WeakMapGet(svgOwnerLayers, row.element);
  if (layer === undefined || layer.root !== root || !svgOwnerNodeMatches(layer)) return false;
  const before = svgRowValues(row.previous);
  const after = svgRowValues(row.next);
  if (before === null || after === null || !svgOnlyLayerPropertiesDiffer(before, after)) return false;
  let translation = null;
  if (before.transform !== after.transform || before['transform-origin'] !== after['transform-origin']) {
    translation = svgTranslationOffset(svgLayerTranslation(row.element, after), after);
    if (translation === null || !svgLayerStaysInside(layer, translation)) return false;
  }
  if (translation !== null) {
    if (patch.svgTranslations === undefined) patch.svgTranslations = [];
    listAppend(patch.svgTranslations, [layer, translation]);
  }
  if (before.opacity !== after.opacity) {
    if (patch.effectChanges === undefined) patch.effectChanges = [];
    listAppend(patch.effectChanges, [layer.effectNode, svgLayerOpacity(after)]);
    patch.opacityChanged = true;
  }
  return true;
}

function svgRecordDamage(rect) {
  if (rect === null || !(rect.width > 0 && rect.height > 0)) return;
  svgOwnerDamageArea += rect.width * rect.height;
}
function svgItemScreenBounds(item) {
  const matrix = composedTransforms[item.transformNode];
  return mapRectBounds(matrix === undefined ? identityMatrix : matrix, placedBounds(item));
}
// The layer part of a style patch, before the node records are patched: opacity damage, and each
// translation moved onto its layer's space (or, when the layer is not the one painted, the root
// drawn again).
function applySvgLayerPatch(patch) {
  if (!svgLayerNodes) return;
  const changes = patch.effectChanges === undefined ? [] : patch.effectChanges;
  for (let i = 0; i < changes.length; i++) {
    const node = effectNodes[changes[i][0] - 1];
    if (node === undefined || node.svgOwner !== true) continue;
    const layer = WeakMapGet(svgOwnerLayers, node.element);
    if (layer !== undefined && layer.item !== null) svgRecordDamage(svgItemScreenBounds(layer.item));
  }
  const moves = patch.svgTranslations === undefined ? [] : patch.svgTranslations;
  const kept = [];
  for (let i = 0; i < moves.length; i++) {
    const layerOffsetEntry = moves[i];
    const layer = layerOffsetEntry[0], offset = layerOffsetEntry[1];
    if (svgOwnerNodeMatches(layer) && layer.item !== null && layer.item.svgLayerGeneration === layer.generation &&
        layer.item.transformNode === layer.space) {
      const before = svgItemScreenBounds(layer.item);
      moveSvgOwnerSpace(layer, offset);
      svgRecordDamage(unionRect(before, svgItemScreenBounds(layer.item)));
      listAppend(kept, moves[i]);
      continue;
    }
    patch.repaintElements = withElement(patch.repaintElements, layer.root);
    patch.paintChangedElements = withElement(patch.paintChangedElements, layer.root);
    patch.allDeltasInMovingSet = false;
  }
  patch.svgTranslations = kept;
  if (kept.length > 0) paintState.propertyTreeRevision++;
}
function unionRect(a, b) {
  const x = MathMin(a.x, b.x);
  const y = MathMin(a.y, b.y);
  return paintRect(x, y, MathMax(a.x + a.width, b.x + b.width) - x, MathMax(a.y + a.height, b.y + b.height) - y);
}

// The offset a hit shape's layer moved by since it was drawn.
function svgShapeOffset(shape) {
  if (shape.owner === null || shape.owner === undefined) return null;
  const layer = WeakMapGet(svgOwnerLayers, shape.owner);
  return layer === undefined ? null : layer.offset;
}

function beginSvgRasterFrame() {
  svgRasterStatsOpen = true;
  svgRasterStoreArea = 0;
  svgRasterStoreCount = 0;
  clearSvgOwnerDamage();
}
function endSvgRasterFrame() {
  svgRasterStatsOpen = false;
}
// Stores count towards the open frame's statistics; the paint revision counts every one.
function noteSvgRasterStore(width, height) {
  diagnostics.svgPaintRevisionTotal++;
  if (!svgRasterStatsOpen) return;
  svgRasterStoreCount++;
  svgRasterStoreArea += width * height;
}
function clearSvgOwnerDamage() {
  svgOwnerDamageArea = 0;
}
// The layer statistics of the layout debug snapshot.
function svgLayerStatistics() {
  let spaces = 0;
  for (let i = 0; i < transformSpaces.length; i++) if (transformSpaces[i].svgLayer !== undefined) spaces++;
  // Layers whose owner draws nothing have no raster.
  let owners = 0;
  SetForEach(svgLayeredRoots, (root) => {
    const record = WeakMapGet(svgState, root);
    if (record !== undefined && record.rastered.layers !== null) owners += record.rastered.layers.length;
  });
  return {
    svgTransformSpaceCount: spaces, svgPaintRevision: diagnostics.svgPaintRevisionTotal, svgContentRevision: diagnostics.svgContentRevisionTotal,
    svgRasterLayers: paintState.svgLayerCount, svgOwnerGeneration, svgRasterStoreArea, svgRasterStoreCount,
    svgOwnerLayers: owners, svgOwnerDamageArea, svgChunkSerial: paintState.svgChunkSerial,
  };
}

export { svgOwnerLayers, noteSvgAnimatedChange, svgLayerPromotionPending, demoteSvgLayers, demoteAllSvgLayers,
  svgAttributeShortcut, svgLayerOpacity, appendSvgOwnerEffects, appendSvgOwnerSpaces, svgOwnerNodeMatches,
  moveSvgOwnerSpace, svgLayerTranslation, svgPaintRowPatch, applySvgLayerPatch, svgShapeOffset, beginSvgRasterFrame,
  endSvgRasterFrame, noteSvgRasterStore, clearSvgOwnerDamage, svgLayerStatistics };
