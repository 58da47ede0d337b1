// Inline SVG rasters: each SVG root keeps one canvas raster the native SVG store paints from the
// scene's command stream; paint shows it as a raster-canvas item over the root's content box.

// Captured before game code runs, so the native decodes the array it was meant to.
const SvgCommandArray = Float64ArrayCtor;
const svgMaximumRasterSide = 4096;
const svgMaximumCommandValues = 262144;

// Per SVG root: `revision` (content), `paintRevision` (a new raster was stored), `identity`,
// `rastered` { painted, width, height, rasterRect, resolutionStamp, step, layers, hittable, shapes },
// `layerOwners`.
const svgState = new WeakMapCtor();
let svgRootsConstructed = 0;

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
    svgRootsConstructed++;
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
  if (svgRootsConstructed === 0 || node === null || node === undefined) return null;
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
}
function svgSubtreeChanged(node, renders) {
  if (svgRootsConstructed === 0) return;
  const root = nearestSvgRoot(node);
  if (root === null) return;
  bumpSvgContentRevision(root);
  if (renders) markPaintDirty();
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
  try {
    commands = buildSvgSceneCommands(state, box, size[0], size[1], currentColor, null, null, null, shapes);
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
  collect(context, bucket, displayItem('raster-canvas', state, paintBox, {
    bounds: paintRect(paintBox.contentX - paintBox.paintScrollX, paintBox.contentY - paintBox.paintScrollY,
      paintBox.contentWidth, paintBox.contentHeight),
    radii: zeroRadii, sourceRect: defaultSourceRect, rasterIdentity: record.identity,
  }));
}

// SVG rasters of a subtree leaving the document go back to the native side.
function releaseSvgRastersInSubtree(root) {
  if (svgRootsConstructed === 0 || typeof native.canvasRelease !== 'function') return;
  const stack = newList();
  ArrayPush(stack, root);
  while (stack.length > 0) {
    const state = ArrayPop(stack);
    if (state.children !== null) {
      for (let i = state.children.length - 1; i >= 0; i--) ArrayPush(stack, stateOf(state.children[i]));
    }
    const record = WeakMapGet(svgState, state);
    if (record === undefined || record.identity === 0) continue;
    const identity = record.identity;
    record.identity = 0;
    record.commands = null;
    record.rastered.painted = false;
    try { FunctionCall(native.canvasRelease, native, identity, state.node); } catch (error) { /* the realm is closing */ }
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
    const m = shape.matrix;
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
