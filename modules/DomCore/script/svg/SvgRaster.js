// Inline SVG rasters: each SVG root keeps one canvas raster the native SVG store paints from the
// scene's command stream; paint shows it as a raster-canvas item over the root's content box.
import './SvgScene.js'; // evaluated before this module
import { diagnostics } from '../frame/diagnostics.js';
import { paintState } from '../paint/PaintShared.js';
import { setOfList, Float64ArrayCtor, FunctionCall, MathMax, MathMin, NumberIsFinite, SVG_NAMESPACE_URI, SetCtor, SetHas,
  WeakMapCtor, WeakMapGet, WeakMapSet } from '../frame/intrinsics.js';
import { native, svgLayerNodes } from '../frame/bootstrap.js';
import { ELEMENT_NODE, createWalker, walkNext } from '../tree/node-state.js';
import { isShadowRootState } from '../components/event-paths.js';
import { viewportState } from '../window/globals.js';
import { listAppend, paintRect, zeroRadii } from '../paint/PaintGeometry.js';
import { markPaintDirty, paintBoxOf, paintValuesOf, reportPaintUnsupported } from '../paint/PaintState.js';
import { composeEffects, effectNodes } from '../paint/Effects.js';
import { svgMathCeil, svgMathLog2, svgPush } from './SvgPathData.js';
import { buildSvgSceneCommands } from './SvgScene.js';
import { demoteSvgLayers, moveSvgOwnerSpace, noteSvgRasterStore, svgLayerOpacity, svgOwnerLayers,
  svgOwnerNodeMatches, svgShapeOffset } from './SvgLayers.js';
import { collect, defaultSourceRect, displayItem } from '../paint/PaintWalk.js';

// Captured before game code runs, so the native decodes the array it was meant to.
const SvgCommandArray = Float64ArrayCtor;
const svgMaximumRasterSide = 4096;
const svgMaximumCommandValues = 262144;

// Per SVG root: `revision` (content), `paintRevision` (a new raster was stored), `identity`,
// `rastered` { painted, width, height, rasterRect, resolutionStamp, step, layers, hittable, shapes },
// `layerOwners`.
const svgState = new WeakMapCtor();

function svgRootRecord(state) {
  let record = WeakMapGet(svgState, state);
  if (record === undefined) {
    record = {
      __proto__: null, revision: 0, paintRevision: 0, emittedPaintRevision: 0, identity: 0, commands: null,
      rastered: { __proto__: null, painted: false, layers: null, rasterRect: null, resolutionStamp: -1, width: 0, height: 0,
        step: 0, layerRasterCount: 0, deviceGrid: null, hittable: false, shapes: null },
      layerOwners: null,
    };
    WeakMapSet(svgState, state, record);
    paintState.svgRootsConstructed++;
  }
  return record;
}

function isSvgRoot(state) {
  if (state === null || state === undefined || state.type !== ELEMENT_NODE) return false;
  if (state.namespace !== SVG_NAMESPACE_URI || state.localName !== 'svg') return false;
  const parent = state.parent;
  return parent === null || parent.type !== ELEMENT_NODE || parent.namespace !== SVG_NAMESPACE_URI ||
    parent.localName === 'foreignObject';
}
// The outermost SVG root at or above `node` (a state), through shadow hosts; null when none.
function nearestSvgRoot(node) {
  if (paintState.svgRootsConstructed === 0 || node === null || node === undefined) return null;
  let found = null;
  let current = node;
  while (current !== null && current !== undefined) {
    if (isSvgRoot(current)) found = current;
    current = current.parent ?? (isShadowRootState(current) ? current.host : null);
  }
  return found;
}
// Something under an SVG root changed what it draws.
function bumpSvgContentRevision(root) {
  if (root === null) return;
  const record = WeakMapGet(svgState, root);
  if (record !== undefined) record.revision++;
  diagnostics.svgContentRevisionTotal++;
}
function svgSubtreeChanged(node, renders) {
  if (paintState.svgRootsConstructed === 0) return;
  const root = nearestSvgRoot(node);
  if (root === null) return;
  bumpSvgContentRevision(root);
  if (renders) markPaintDirty();
}

// Attributes that only move or reshape what an SVG root's raster shows.
const svgGeometryAttributes = new SetCtor(['x', 'y', 'width', 'height', 'cx', 'cy', 'r', 'rx', 'ry', 'x1', 'y1', 'x2', 'y2',
  'd', 'points', 'offset', 'fx', 'fy', 'fr']);
// Roots whose raster is owed a repaint by such a change alone.
paintState.pendingSvgRasterRoots = [];
// A geometry attribute of an element inside an inline SVG whose raster the paint lists keep: the
// raster is drawn again by repainting its root, without a layout.
function svgRasterAttributeChanged(state, name) {
  if (paintState.svgRootsConstructed === 0 || state.namespace !== SVG_NAMESPACE_URI || !SetHas(svgGeometryAttributes, name)) return false;
  const root = nearestSvgRoot(state);
  if (root === null || root === state) return false;
  const record = WeakMapGet(svgState, root);
  if (record === undefined || !record.rastered.painted) return false;
  record.revision++;
  for (let i = 0; i < paintState.pendingSvgRasterRoots.length; i++) if (paintState.pendingSvgRasterRoots[i] === root) return true;
  svgPush(paintState.pendingSvgRasterRoots, root);
  return true;
}
function noteSvgGeometryChange(state, name) {
  return svgRasterAttributeChanged(state, name);
}
function takePendingSvgRasterRoots() {
  const roots = paintState.pendingSvgRasterRoots;
  paintState.pendingSvgRasterRoots = [];
  return roots;
}

// The raster step of a stretch: quarter powers of two, within a sixteenth and sixteen times.
function rasterStretchStep(stretch) {
  const s = NumberIsFinite(stretch) && stretch > 0 ? MathMin(4, MathMax(0.25, stretch)) : 1;
  return svgMathCeil(4 * svgMathLog2(s) - 1e-9);
}
function svgResolutionStamp() {
  const scale = viewportState.rasterScale > 0 ? viewportState.rasterScale
    : viewportState.devicePixelRatio > 0 ? viewportState.devicePixelRatio : 1;
  return scale;
}
// The raster extent of a content box at `scale`, each side at most 4096 pixels.
function svgRasterDimensions(width, height, scale) {
  let s = scale;
  const larger = MathMax(width, height);
  if (larger * s > svgMaximumRasterSide) s = svgMaximumRasterSide / larger;
  return [MathMax(1, svgMathCeil(width * s - 1e-6)), MathMax(1, svgMathCeil(height * s - 1e-6))];
}

function svgCommandsEqual(a, b) {
  if (a === null || b === null || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && !(a[i] !== a[i] && b[i] !== b[i])) return false;
  return true;
}

// Brings the raster of SVG root `state` up to date for its paint box; answers whether it paints.
function refreshSvgRaster(state, box, currentColor) {
  const record = svgRootRecord(state);
  const rastered = record.rastered;
  const width = box.contentWidth;
  const height = box.contentHeight;
  if (!(width > 0 && height > 0) || typeof native.svgRasterStore !== 'function' ||
      typeof native.canvasRegister !== 'function') {
    rastered.painted = false;
    return false;
  }
  const stamp = svgResolutionStamp();
  const size = svgRasterDimensions(width, height, stamp);
  let commands;
  const shapes = [];
  const owners = svgLayerNodes && record.layerOwners !== null ? setOfList(record.layerOwners) : null;
  try {
    commands = buildSvgSceneCommands(state, box, size[0], size[1], currentColor, owners, null, null, shapes);
  } catch (error) {
    reportPaintUnsupported(error !== null && typeof error === 'object' && typeof error.svgFeature === 'string'
      ? error.svgFeature : 'svg-raster', error !== null && typeof error === 'object' ? '' + error.message : '' + error);
    rastered.painted = false;
    record.commands = null;
    return false;
  }
  // Hit shapes map user space to CSS pixels from the root's border box.
  const toBoxX = width / size[0];
  const toBoxY = height / size[1];
  const offsetX = box.contentX - box.x;
  const offsetY = box.contentY - box.y;
  for (let i = 0; i < shapes.length; i++) {
    const m = shapes[i].matrix;
    shapes[i].matrix = [m[0] * toBoxX, m[1] * toBoxY, m[2] * toBoxX, m[3] * toBoxY, m[4] * toBoxX + offsetX, m[5] * toBoxY + offsetY];
  }
  rastered.shapes = shapes;
  rastered.hittable = shapes.length > 0;
  rastered.rasterRect = { x: 0, y: 0, width, height };
  if (owners !== null) return refreshLayeredSvgRaster(state, record, size, commands, shapes, stamp, offsetX, offsetY);
  if (record.segments !== undefined && record.segments !== null) releaseSvgSegments(state, record);
  if (commands.length === 0) {
    rastered.painted = false;
    record.commands = commands;
    return false;
  }
  if (commands.length > svgMaximumCommandValues) {
    reportPaintUnsupported('svg-command-budget', '' + commands.length);
    rastered.painted = false;
    return false;
  }
  if (rastered.painted && rastered.width === size[0] && rastered.height === size[1] &&
      svgCommandsEqual(record.commands, commands)) {
    rastered.resolutionStamp = stamp;
    return true;
  }
  try {
    if (record.identity === 0) record.identity = FunctionCall(native.canvasRegister, native, state.node);
    const array = new SvgCommandArray(commands.length);
    for (let i = 0; i < commands.length; i++) array[i] = commands[i];
    FunctionCall(native.svgRasterStore, native, record.identity, state.node, size[0], size[1], array);
  } catch (error) {
    reportPaintUnsupported('svg-raster', error !== null && typeof error === 'object' ? '' + error.message : '' + error);
    rastered.painted = false;
    record.commands = null;
    return false;
  }
  record.commands = commands;
  record.paintRevision++;
  if (svgLayerNodes) noteSvgRasterStore(size[0], size[1]);
  rastered.painted = true;
  rastered.width = size[0];
  rastered.height = size[1];
  rastered.resolutionStamp = stamp;
  rastered.step = 0;
  return true;
}

// The raster item of an SVG root over its content box.
function appendSvgRootContent(context, bucket, state, paintBox, currentColor) {
  if (!refreshSvgRaster(state, paintBox, currentColor)) return;
  const record = WeakMapGet(svgState, state);
  record.emittedPaintRevision = record.paintRevision;
  if (record.segments !== undefined && record.segments !== null) {
    appendLayeredSvgItems(context, bucket, state, paintBox, record);
    return;
  }
  collect(context, bucket, displayItem('raster-canvas', state, paintBox, {
    bounds: paintRect(paintBox.contentX - paintBox.paintScrollX, paintBox.contentY - paintBox.paintScrollY,
      paintBox.contentWidth, paintBox.contentHeight),
    radii: zeroRadii, sourceRect: defaultSourceRect, rasterIdentity: record.identity,
  }));
}

// Gives a raster identity back to the native side (a closing realm may refuse, which changes nothing).
function releaseSvgRasterIdentity(identity, node) {
  if (identity === 0 || typeof native.canvasRelease !== 'function') return;
  try { FunctionCall(native.canvasRelease, native, identity, node); } catch (error) { /* the realm is closing */ }
}

// SVG rasters of a subtree leaving the document go back to the native side.
function releaseSvgRastersInSubtree(root) {
  if (paintState.svgRootsConstructed === 0 || typeof native.canvasRelease !== 'function') return;
  const walker = createWalker(root);
  for (let state = root; state !== undefined; state = walkNext(walker)) {
    const record = WeakMapGet(svgState, state);
    if (record === undefined) continue;
    if (record.segments !== undefined && record.segments !== null) releaseSvgSegments(state, record);
    if (record.rastered.layers !== null) demoteSvgLayers(state, record, null);
    const identity = record.identity;
    record.identity = 0;
    record.commands = null;
    record.rastered.painted = false;
    releaseSvgRasterIdentity(identity, state.node);
  }
}

// The hit shapes of an SVG root element state, or null unless it has hittable shapes.
function svgHitShapesOf(state) {
  if (state === null || state === undefined || !isSvgRoot(state)) return null;
  const record = WeakMapGet(svgState, state);
  if (record === undefined || !record.rastered.hittable || !record.rastered.painted) return null;
  return record.rastered.shapes;
}
// The topmost shape at (x, y) relative to the root's box: bounding boxes under their matrices,
// and for strokes the band the stroke covers around them.
function svgShapeAt(shapes, x, y) {
  for (let i = shapes.length - 1; i >= 0; i--) {
    const shape = shapes[i];
    let m = shape.matrix;
    const offset = svgShapeOffset(shape);
    if (offset !== null && (offset.x !== 0 || offset.y !== 0)) m = [m[0], m[1], m[2], m[3], m[4] + offset.x, m[5] + offset.y];
    const det = m[0] * m[3] - m[1] * m[2];
    if (det === 0 || !NumberIsFinite(det)) continue;
    const u = (m[3] * (x - m[4]) - m[2] * (y - m[5])) / det;
    const v = (m[0] * (y - m[5]) - m[1] * (x - m[4])) / det;
    const b = shape.bounds;
    const inside = (inset) => b.x + inset <= u && u <= b.x + b.width - inset && b.y + inset <= v && v <= b.y + b.height - inset;
    if (shape.fill && inside(0)) return shape;
    const half = shape.strokeHalf;
    if (half > 0 && inside(-half) && !(2 * half < MathMin(b.width, b.height) && inside(half))) return shape;
  }
  return null;
}

// Whether the raster an SVG root painted with still fits it: a root without one fits only while
// its box is empty; one with a raster while the raster scale and the box's extent are those it
// was drawn for (a move alone keeps it).
function retainedSvgRasterMatches(state) {
  const record = WeakMapGet(svgState, state);
  const box = paintBoxOf(state);
  const empty = box === undefined || box.hidden === true || !(box.contentWidth > 0 && box.contentHeight > 0);
  if (record === undefined || !record.rastered.painted) return empty;
  if (empty || record.rastered.resolutionStamp !== svgResolutionStamp()) return false;
  const size = svgRasterDimensions(box.contentWidth, box.contentHeight, svgResolutionStamp());
  return size[0] === record.rastered.width && size[1] === record.rastered.height;
}

// A root drawn in layers: every segment of its stream stored into a raster of its own (only those
// whose records changed), each layer reset to where its owner is drawn now.
function refreshLayeredSvgRaster(state, record, size, segments, shapes, stamp, offsetX, offsetY) {
  const rastered = record.rastered;
  const width = rastered.rasterRect.width;
  const height = rastered.rasterRect.height;
  const toBoxX = width / size[0];
  const toBoxY = height / size[1];
  let total = 0;
  for (let i = 0; i < segments.length; i++) total += segments[i].commands.length;
  if (total > svgMaximumCommandValues) {
    reportPaintUnsupported('svg-command-budget', '' + total);
    rastered.painted = false;
    return false;
  }
  // The single raster the root had before it was layered goes back.
  if (record.identity !== 0) {
    releaseSvgRasterIdentity(record.identity, state.node);
    record.identity = 0;
    record.commands = null;
  }
  const previous = record.segments === undefined || record.segments === null ? [] : record.segments;
  const previousBases = [];
  for (let i = 0; i < previous.length; i++) if (previous[i].layer === null) svgPush(previousBases, previous[i]);
  const sameSize = rastered.painted && rastered.width === size[0] && rastered.height === size[1];
  const out = [];
  let bases = 0;
  let stored = false;
  try {
    for (let i = 0; i < segments.length; i++) {
      const segment = segments[i];
      const layer = segment.owner === null ? null : WeakMapGet(svgOwnerLayers, segment.owner);
      if (layer === undefined) continue;
      if (layer !== null) {
        const m = segment.parentMatrix;
        layer.parentLinear = [m[0] * toBoxX, m[1] * toBoxY, m[2] * toBoxX, m[3] * toBoxY];
        layer.local = segment.local;
        layer.viewport = [segment.viewportWidth, segment.viewportHeight];
        svgLayerBounds(layer, shapes, offsetX, offsetY, width, height);
        if (layer.offset.x !== 0 || layer.offset.y !== 0) {
          if (svgOwnerNodeMatches(layer)) moveSvgOwnerSpace(layer, { x: 0, y: 0 });
          else layer.offset = { x: 0, y: 0 };
        }
      }
      if (segment.commands.length === 0) continue;
      const kept = layer !== null ? layer : previousBases[bases];
      let identity = kept === undefined ? 0 : kept.identity;
      const unchanged = sameSize && kept !== undefined && identity !== 0 && svgCommandsEqual(kept.commands, segment.commands);
      if (!unchanged) {
        if (identity === 0) identity = FunctionCall(native.canvasRegister, native, state.node);
        if (kept !== undefined) kept.identity = identity;
        const array = new SvgCommandArray(segment.commands.length);
        for (let k = 0; k < segment.commands.length; k++) array[k] = segment.commands[k];
        FunctionCall(native.svgRasterStore, native, identity, state.node, size[0], size[1], array);
        noteSvgRasterStore(size[0], size[1]);
        paintState.svgChunkSerial++;
        stored = true;
      }
      if (layer !== null) {
        layer.identity = identity;
        layer.commands = segment.commands;
        if (!unchanged) layer.generation++;
        svgPush(out, { layer, identity });
      } else {
        // The identity moves to the new segment record; the old one keeps none to release.
        if (kept !== undefined) kept.identity = 0;
        bases++;
        svgPush(out, { layer: null, identity, commands: segment.commands });
      }
    }
  } catch (error) {
    reportPaintUnsupported('svg-raster', error !== null && typeof error === 'object' ? '' + error.message : '' + error);
    for (let i = 0; i < previousBases.length; i++) svgPush(out, previousBases[i]);
    record.segments = out;
    releaseSvgSegments(state, record);
    demoteSvgLayers(state, record, record.layerOwners);
    rastered.painted = false;
    return false;
  }
  // Base rasters the stream no longer needs go back.
  for (let i = bases; i < previousBases.length; i++) {
    releaseSvgRasterIdentity(previousBases[i].identity, state.node);
    previousBases[i].identity = 0;
  }
  record.segments = out;
  let layerCount = 0;
  for (let i = 0; i < out.length; i++) if (out[i].layer !== null) layerCount++;
  paintState.svgLayerCount += layerCount - rastered.layerRasterCount;
  rastered.layerRasterCount = layerCount;
  if (stored) record.paintRevision++;
  rastered.painted = out.length > 0;
  rastered.width = size[0];
  rastered.height = size[1];
  rastered.resolutionStamp = stamp;
  rastered.step = 0;
  return rastered.painted;
}
// What a layer draws, in CSS pixels of the root's content box, from its hit shapes (strokes and
// anti-aliasing generously allowed for); whether it lies inside the box.
function svgLayerBounds(layer, shapes, offsetX, offsetY, width, height) {
  let x0 = Infinity; let y0 = Infinity; let x1 = -Infinity; let y1 = -Infinity;
  for (let i = 0; i < shapes.length; i++) {
    const shape = shapes[i];
    if (shape.owner !== layer.owner) continue;
    const m = shape.matrix;
    const b = shape.bounds;
    const pad = shape.strokeHalf * 4;
    const xs = [b.x - pad, b.x + b.width + pad];
    const ys = [b.y - pad, b.y + b.height + pad];
    for (let a = 0; a < 2; a++) {
      for (let c = 0; c < 2; c++) {
        const x = m[0] * xs[a] + m[2] * ys[c] + m[4] - offsetX;
        const y = m[1] * xs[a] + m[3] * ys[c] + m[5] - offsetY;
        x0 = MathMin(x0, x); y0 = MathMin(y0, y); x1 = MathMax(x1, x); y1 = MathMax(y1, y);
      }
    }
  }
  if (!(x0 <= x1 && y0 <= y1) || !NumberIsFinite(x0 + y0 + x1 + y1)) {
    layer.bounds = null;
    layer.inside = false;
    return;
  }
  layer.bounds = { x: x0 - 1, y: y0 - 1, width: x1 - x0 + 2, height: y1 - y0 + 2 };
  layer.inside = x0 - 1 >= 0 && y0 - 1 >= 0 && x1 + 1 <= width && y1 + 1 <= height;
}
function releaseSvgSegments(state, record) {
  const segments = record.segments === undefined || record.segments === null ? [] : record.segments;
  for (let i = 0; i < segments.length; i++) {
    if (segments[i].layer !== null) continue;
    releaseSvgRasterIdentity(segments[i].identity, state.node);
    segments[i].identity = 0;
  }
  paintState.svgLayerCount -= record.rastered.layerRasterCount;
  record.rastered.layerRasterCount = 0;
  record.segments = null;
}
// The items of a layered root, in paint order: base rasters in the root's own space and node, each
// layer in its owner's.
function appendLayeredSvgItems(context, bucket, state, paintBox, record) {
  const bounds = paintRect(paintBox.contentX - paintBox.paintScrollX, paintBox.contentY - paintBox.paintScrollY,
    paintBox.contentWidth, paintBox.contentHeight);
  const segments = record.segments;
  for (let i = 0; i < segments.length; i++) {
    const segment = segments[i];
    const layer = segment.layer;
    const extra = { bounds, radii: zeroRadii, sourceRect: defaultSourceRect, rasterIdentity: segment.identity };
    if (layer !== null && svgOwnerNodeMatches(layer)) {
      // A repaint of the root alone (no new effect tree) still brings the owner's opacity.
      const node = effectNodes[layer.effectNode - 1];
      const opacity = svgLayerOpacity(paintValuesOf(layer.owner));
      if (node.opacity !== opacity) {
        node.opacity = opacity;
        listAppend(paintState.pendingEffectRecords, layer.effectNode - 1);
        composeEffects();
      }
      extra.transformNode = layer.space;
      extra.effectNode = layer.effectNode;
      extra.svgLayer = layer;
      extra.svgLayerGeneration = layer.generation;
    }
    const item = displayItem('raster-canvas', state, paintBox, extra);
    if (layer !== null) layer.item = extra.svgLayer === layer ? item : null;
    collect(context, bucket, item);
  }
}

export { SvgCommandArray, svgMaximumRasterSide, svgMaximumCommandValues, svgState, svgRootRecord, isSvgRoot,
  nearestSvgRoot, noteSvgGeometryChange, takePendingSvgRasterRoots, svgResolutionStamp, appendSvgRootContent,
  releaseSvgRasterIdentity, releaseSvgRastersInSubtree, svgHitShapesOf, svgShapeAt, retainedSvgRasterMatches };
