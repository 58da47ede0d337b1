// CSS transforms read into affine matrices, the transform spaces of the laid-out document (each
// element's local matrix conjugated by the scroll above it, under its transformed ancestor's
// space) and the transform nodes the display list carries: only spaces something uses get one.
import './PaintState.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { diagnostics } from '../frame/diagnostics.js';
import { MapCtor, MapGet, MapHas, MapSet, NumberCtor, NumberIsFinite, ObjectFreeze, ObjectHasOwn, RegExpExec,
  SetAdd, SetCtor, SetHas, StringIndexOf, StringSlice, StringToLowerCase, WeakMapCtor, WeakMapGet, WeakMapSet, asciiAlpha,
  asciiAlphaNumeric, trimCssWhitespace } from '../frame/intrinsics.js';
import { svgLayerNodes } from '../frame/bootstrap.js';
import { composedTransformText } from '../layout/BoxTreeHelpers.js';
import { withGeneratedChildren } from '../layout/LayoutPass.js';
import { layoutState } from '../layout/LayoutState.js';
import { viewportState } from '../window/globals.js';
import { viewportScroll } from '../window/window.js';
import { PaintMath, affine, cachedParse, createParseCache, deferredClipIntersection, deferredClipShift, finiteAffine,
  identityMatrix, intersectRect, invertAffine, listAppend, mapRectBounds, multiplyAffine, paintLength, paintRect,
  paintSplitCommas, paintSplitWhitespace, rectsEqual, scrolledRect } from './PaintGeometry.js';
import { elementStateOf, maximumTransformNodes, paintBoxOf, paintValuesOf, reportPaintUnsupported } from './PaintState.js';
import { effectNodes } from './Effects.js';
import { isSvgRoot } from '../svg/SvgRaster.js';
import { appendSvgOwnerSpaces } from '../svg/SvgLayers.js';
import { scrollParentState, stickyContainingBlockState, stickyShiftOf, viewportScrollLimit } from '../input/Scrolling.js';
import { ELEMENT_NODE } from '../tree/node-state.js';
import { overscrollOffsetFor } from '../input/OverscrollBands.js';
import { multiplyMatrix4 } from './Matrix4.js';

let transformSpaces = [];
let composedTransforms = [identityMatrix];
let inverseTransforms = [identityMatrix];
let transformNodes = [];
let encodedTransformIds = [0];
let encodedComposedTransforms = [identityMatrix];
let encodedInverseTransforms = [identityMatrix];
let encodedTransformUses = [];
let encodedTransformFallback = false;
paintState.pendingTransformRecords = [];
let propertyTreeTopologyChanged = false;
// A refresh that keeps the spaces' numbers (a patch's): the owners of the spaces it made anew and
// of those it no longer found, whose numbers stand as unused spaces until the next build.
let transformSpacesGained = [];
let transformSpacesLost = [];
let keptSpaceIds = null;
let nextNewSpaceId = 0;
// The spaces' numbers in the order the last refresh that kept them walked them (null: in order).
let transformSpaceOrder = null;
const lostSpaceOwner = ObjectFreeze({ lost: true });
// Unused spaces a patch may leave before a build numbers the spaces again.
const lostSpacesKept = 64;
let localTransformCache = new WeakMapCtor();
// The transform space an element owns, or 0.
function ownedTransformSpace(state) {
  for (let s = 0; s < transformSpaces.length; s++) if (transformSpaces[s].element === state) return s + 1;
  return 0;
}

// Per layout box: its space, the scroll above it and what its children are shifted by.
let boxPaintState = new WeakMapCtor();

const zeroScroll = ObjectFreeze({ x: 0, y: 0 });
// A box's record owns the fields every painted box sets; the others read the prototype's defaults
// until set to something else (most boxes of a large page are unscrolled, untransformed and
// without effects: fourteen own fields took 136 bytes a box).
function BoxPaintRecord() {
  this.painted = -1;
  this.clip = null;
  this.childClip = null;
}
const boxPaintDefaults = BoxPaintRecord.prototype;
boxPaintDefaults.transformNode = 0;
boxPaintDefaults.paintScroll = zeroScroll;
boxPaintDefaults.childPaintScroll = zeroScroll;
boxPaintDefaults.effectNode = 0;
boxPaintDefaults.omittedOpacity = 1;
boxPaintDefaults.filtered = false;
boxPaintDefaults.filteredAncestor = false;
boxPaintDefaults.clipNode = 0;
boxPaintDefaults.childClipNode = 0;
boxPaintDefaults.childClipBounds = null;
// The space a box's children paint in: its own, or its scroll space when it scrolls in one.
boxPaintDefaults.childTransformNode = -1;
function childTransformNodeOf(record) {
  return record.childTransformNode >= 0 ? record.childTransformNode : record.transformNode;
}

// A layout box made again takes the spaces its last box's record gave it, as the refresh would give
// them (the spaces above it kept), and nothing paint made for the last box.
layoutState.carryPaintRecord = (last) => {
  const record = new BoxPaintRecord();
  if (last.transformNode !== boxPaintDefaults.transformNode) record.transformNode = last.transformNode;
  if (last.paintScroll !== zeroScroll) record.paintScroll = last.paintScroll;
  if (last.childPaintScroll !== zeroScroll) record.childPaintScroll = last.childPaintScroll;
  if (last.childTransformNode !== -1) record.childTransformNode = last.childTransformNode;
  return record;
};

// Layout's boxes hold their record in a field of their own (a weak map of a million boxes is
// rehashed as it grows and walked by every collection); other boxes keep it in the map.
function keptBoxPaint(box) {
  const record = box.paintRecord;
  return record !== undefined ? record : WeakMapGet(boxPaintState, box);
}
function keepBoxPaint(box, record) {
  if (box.paintRecord !== undefined || ObjectHasOwn(box, 'paintRecord')) box.paintRecord = record;
  else WeakMapSet(boxPaintState, box, record);
}
function boxPaint(box) {
  let record = keptBoxPaint(box);
  if (record === undefined) {
    record = new BoxPaintRecord();
    keepBoxPaint(box, record);
  }
  return record;
}

// A list of CSS functions: [{ name, args }] or null.
function transformFunctions(source) {
  const text = '' + source;
  const out = [];
  let i = 0;
  for (;;) {
    while (i < text.length && (text[i] === ' ' || text[i] === '\t' || text[i] === '\n' || text[i] === '\r')) i++;
    if (i >= text.length) break;
    const start = i;
    if (!asciiAlpha(text[i])) return null;
    while (i < text.length && (asciiAlphaNumeric(text[i]) || text[i] === '-')) i++;
    const name = StringToLowerCase(StringSlice(text, start, i));
    if (text[i] !== '(') return null;
    let depth = 1;
    const argStart = ++i;
    while (i < text.length && depth > 0) {
      if (text[i] === '(') depth++;
      else if (text[i] === ')') depth--;
      i++;
    }
    if (depth !== 0) return null;
    const inner = trimCssWhitespace(StringSlice(text, argStart, i - 1));
    listAppend(out, { name, args: inner === '' ? [] : paintSplitCommas(inner) });
  }
  return out.length === 0 ? null : out;
}

function transformNumber(source, percentage = false) {
  const text = trimCssWhitespace('' + source);
  if (percentage && stringEndsWithPaint(text, '%')) {
    const value = NumberCtor(StringSlice(text, 0, text.length - 1));
    return text.length > 1 ? value / 100 : NaN;
  }
  return text === '' ? NaN : NumberCtor(text);
}

function stringEndsWithPaint(text, suffix) {
  return text.length >= suffix.length && StringSlice(text, text.length - suffix.length) === suffix;
}

function transformAngle(source) {
  const text = StringToLowerCase(trimCssWhitespace('' + source));
  if (text === '0') return 0;
  const units = [['deg', PaintMath.PI / 180], ['grad', PaintMath.PI / 200], ['rad', 1], ['turn', 2 * PaintMath.PI]];
  for (let i = 0; i < units.length; i++) {
    const unit = units[i][0];
    if (stringEndsWithPaint(text, unit)) {
      const number = StringSlice(text, 0, text.length - unit.length);
      // "grad" also ends in "rad": the longer unit was tried first.
      if (number === '' || !paintPatternMatches(/^-?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/, number)) return NaN;
      return NumberCtor(number) * units[i][1];
    }
  }
  return NaN;
}

function paintPatternMatches(pattern, text) {
  return RegExpExec(pattern, text) !== null;
}

function transformOrigin(rect, source, fontSize) {
  let parts = source === undefined || source === null || trimCssWhitespace('' + source) === ''
    ? ['50%', '50%'] : paintSplitWhitespace(StringToLowerCase('' + source));
  if (parts.length === 1) parts = parts[0] === 'top' || parts[0] === 'bottom' ? ['50%', parts[0]] : [parts[0], '50%'];
  if (parts[0] === 'top' || parts[0] === 'bottom' || parts[1] === 'left' || parts[1] === 'right') {
    parts = [parts[1], parts[0], parts.length > 2 ? parts[2] : '0'];
  }
  const keyword = { __proto__: null, left: '0%', top: '0%', center: '50%', right: '100%', bottom: '100%' };
  const x = paintLength(keyword[parts[0]] !== undefined ? keyword[parts[0]] : parts[0], rect.width, fontSize);
  const y = paintLength(keyword[parts[1]] !== undefined ? keyword[parts[1]] : parts[1], rect.height, fontSize);
  const z = parts.length > 2 ? paintLength(parts[2], 0, fontSize) : 0;
  return [rect.x + x, rect.y + y, z];
}

const affineFunctionNames = new SetCtor(['translate', 'translatex', 'translatey', 'scale', 'scalex', 'scaley', 'rotate',
  'rotatez', 'skew', 'skewx', 'skewy', 'matrix']);

function affineTransform(operations, rect, fontSize) {
  let m = identityMatrix;
  for (let i = 0; i < operations.length; i++) {
    const { name, args } = operations[i];
    const n = args.length;
    let local = null;
    const len = (k, basis) => paintLength(args[k], basis, fontSize);
    const num = (k) => transformNumber(args[k], true);
    if (name === 'translate' && (n === 1 || n === 2)) local = affine(1, 0, 0, 1, len(0, rect.width), n === 2 ? len(1, rect.height) : 0);
    else if (name === 'translatex' && n === 1) local = affine(1, 0, 0, 1, len(0, rect.width), 0);
    else if (name === 'translatey' && n === 1) local = affine(1, 0, 0, 1, 0, len(0, rect.height));
    else if (name === 'scale' && (n === 1 || n === 2)) local = affine(num(0), 0, 0, n === 2 ? num(1) : num(0), 0, 0);
    else if (name === 'scalex' && n === 1) local = affine(num(0), 0, 0, 1, 0, 0);
    else if (name === 'scaley' && n === 1) local = affine(1, 0, 0, num(0), 0, 0);
    else if ((name === 'rotate' || name === 'rotatez') && n === 1) {
      const angle = transformAngle(args[0]);
      const c = PaintMath.cos(angle);
      const s = PaintMath.sin(angle);
      local = affine(c, s, -s, c, 0, 0);
    } else if (name === 'skew' && (n === 1 || n === 2)) {
      local = affine(1, n === 2 ? PaintMath.tan(transformAngle(args[1])) : 0, PaintMath.tan(transformAngle(args[0])), 1, 0, 0);
    } else if (name === 'skewx' && n === 1) local = affine(1, 0, PaintMath.tan(transformAngle(args[0])), 1, 0, 0);
    else if (name === 'skewy' && n === 1) local = affine(1, PaintMath.tan(transformAngle(args[0])), 0, 1, 0, 0);
    else if (name === 'matrix' && n === 6) local = affine(num(0), num(1), num(2), num(3), num(4), num(5));
    if (local === null || !finiteAffine(local)) return null;
    m = multiplyAffine(m, local);
  }
  return m;
}

// 4 by 4 matrices, column-major.
function matrix4Identity() {
  return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
}
function isAffineMatrix4(m) {
  return m[2] === 0 && m[3] === 0 && m[6] === 0 && m[7] === 0 && m[8] === 0 && m[9] === 0 && m[10] === 1 &&
    m[11] === 0 && m[14] === 0 && m[15] === 1;
}

function rotationMatrix4(x, y, z, angle) {
  const length = PaintMath.sqrt(x * x + y * y + z * z);
  if (length === 0) return matrix4Identity();
  x /= length; y /= length; z /= length;
  const c = PaintMath.cos(angle);
  const s = PaintMath.sin(angle);
  const t = 1 - c;
  return [t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0,
    t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0,
    t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0,
    0, 0, 0, 1];
}

function functionMatrix4(operation, rect, fontSize) {
  const { name, args } = operation;
  const n = args.length;
  const len = (k, basis) => paintLength(args[k], basis, fontSize);
  const zlen = (k) => (StringIndexOf(args[k], '%') >= 0 ? NaN : paintLength(args[k], 0, fontSize));
  const num = (k) => transformNumber(args[k], true);
  const m = matrix4Identity();
  if (name === 'translate' && (n === 1 || n === 2)) { m[12] = len(0, rect.width); m[13] = n === 2 ? len(1, rect.height) : 0; }
  else if (name === 'translatex' && n === 1) m[12] = len(0, rect.width);
  else if (name === 'translatey' && n === 1) m[13] = len(0, rect.height);
  else if (name === 'translatez' && n === 1) m[14] = zlen(0);
  else if (name === 'translate3d' && n === 3) { m[12] = len(0, rect.width); m[13] = len(1, rect.height); m[14] = zlen(2); }
  else if (name === 'scale' && (n === 1 || n === 2)) { m[0] = num(0); m[5] = n === 2 ? num(1) : num(0); }
  else if (name === 'scalex' && n === 1) m[0] = num(0);
  else if (name === 'scaley' && n === 1) m[5] = num(0);
  else if (name === 'scalez' && n === 1) m[10] = num(0);
  else if (name === 'scale3d' && n === 3) { m[0] = num(0); m[5] = num(1); m[10] = num(2); }
  else if ((name === 'rotate' || name === 'rotatez') && n === 1) return rotationMatrix4(0, 0, 1, transformAngle(args[0]));
  else if (name === 'rotatex' && n === 1) return rotationMatrix4(1, 0, 0, transformAngle(args[0]));
  else if (name === 'rotatey' && n === 1) return rotationMatrix4(0, 1, 0, transformAngle(args[0]));
  else if (name === 'rotate3d' && n === 4) return rotationMatrix4(num(0), num(1), num(2), transformAngle(args[3]));
  else if (name === 'skew' && (n === 1 || n === 2)) { m[4] = PaintMath.tan(transformAngle(args[0])); m[1] = n === 2 ? PaintMath.tan(transformAngle(args[1])) : 0; }
  else if (name === 'skewx' && n === 1) m[4] = PaintMath.tan(transformAngle(args[0]));
  else if (name === 'skewy' && n === 1) m[1] = PaintMath.tan(transformAngle(args[0]));
  else if (name === 'matrix' && n === 6) { m[0] = num(0); m[1] = num(1); m[4] = num(2); m[5] = num(3); m[12] = num(4); m[13] = num(5); }
  else if (name === 'matrix3d' && n === 16) { for (let i = 0; i < 16; i++) m[i] = num(i); }
  else if (name === 'perspective' && n === 1) {
    const value = trimCssWhitespace(args[0]);
    if (value !== 'none' && !(paintLength(value, 0, fontSize) >= 0)) return null;
    reportPaintUnsupported('transform-perspective', 'flattened');
  } else return null;
  for (let i = 0; i < 16; i++) if (!NumberIsFinite(m[i])) return null;
  return m;
}

// The local affine matrix of a box for its computed `transform` and `transform-origin`; null when
// there is none or it cannot be read (then reported).
function layoutTransform(rect, transform, origin, fontSize = 16) {
  if (transform === undefined || transform === null) return null;
  const text = trimCssWhitespace('' + transform);
  if (text === '' || text === 'none') return null;
  const operations = transformFunctions(text);
  if (operations === null) {
    reportPaintUnsupported('transform', text);
    return null;
  }
  const o = transformOrigin(rect, origin, fontSize);
  if (!NumberIsFinite(o[0]) || !NumberIsFinite(o[1]) || !NumberIsFinite(o[2])) {
    reportPaintUnsupported('transform', text);
    return null;
  }
  let all2d = true;
  for (let i = 0; i < operations.length; i++) if (!SetHas(affineFunctionNames, operations[i].name)) all2d = false;
  let result = null;
  if (all2d) {
    const m = affineTransform(operations, rect, fontSize);
    if (m !== null) result = multiplyAffine(multiplyAffine(affine(1, 0, 0, 1, o[0], o[1]), m), affine(1, 0, 0, 1, -o[0], -o[1]));
  } else {
    let m = matrix4Identity();
    let readable = true;
    for (let i = 0; i < operations.length && readable; i++) {
      const local = functionMatrix4(operations[i], rect, fontSize);
      if (local === null) readable = false;
      else m = multiplyMatrix4(m, local);
    }
    if (readable) {
      const to = matrix4Identity();
      to[12] = o[0]; to[13] = o[1]; to[14] = o[2];
      const back = matrix4Identity();
      back[12] = -o[0]; back[13] = -o[1]; back[14] = -o[2];
      m = multiplyMatrix4(multiplyMatrix4(to, m), back);
      if (m[3] === 0 && m[7] === 0 && m[15] !== 0) {
        result = affine(m[0] / m[15], m[1] / m[15], m[4] / m[15], m[5] / m[15], m[12] / m[15], m[13] / m[15]);
      }
    }
  }
  if (result === null || !finiteAffine(result)) {
    reportPaintUnsupported('transform', text);
    return null;
  }
  return result;
}

function updateLocalTransform(state, box, values) {
  const transform = composedTransformText(values);
  if (transform === undefined) return null;
  const origin = values['transform-origin'];
  const fontSize = paintFontSize(values);
  const cached = WeakMapGet(localTransformCache, state);
  if (cached !== undefined && cached.transform === transform && cached.origin === origin && cached.fontSize === fontSize &&
      cached.x === box.x && cached.y === box.y && cached.width === box.width && cached.height === box.height &&
      cached.viewportWidth === viewportState.width && cached.viewportHeight === viewportState.height) {
    return cached.matrix;
  }
  const matrix = layoutTransform(paintRect(box.x, box.y, box.width, box.height), transform, origin, fontSize);
  WeakMapSet(localTransformCache, state, { transform, origin, fontSize, x: box.x, y: box.y, width: box.width,
    height: box.height, viewportWidth: viewportState.width, viewportHeight: viewportState.height, matrix });
  return matrix;
}

// A local matrix of layout space seen in the space scrolled by `scroll`: the point is unscrolled,
// transformed and scrolled again.
function scrollConjugatedTransform(local, scroll) {
  const ox = scroll.x;
  const oy = scroll.y;
  return affine(local.a, local.b, local.c, local.d, local.e + local.a * ox + local.c * oy - ox,
    local.f + local.b * ox + local.d * oy - oy);
}

const fontSizeCache = createParseCache();
function paintFontSize(values) {
  const source = values['font-size'];
  if (source === undefined) return 16;
  return cachedParse(fontSizeCache, source, () => {
    const size = paintLength(source, 0, 16);
    return NumberIsFinite(size) && size > 0 ? size : 16;
  });
}

// Whether the box scrolls its content (overflow neither visible nor clip on some axis).
function boxScrolls(values) {
  const x = values['overflow-x'];
  const y = values['overflow-y'];
  return (x === 'auto' || x === 'scroll' || x === 'hidden') || (y === 'auto' || y === 'scroll' || y === 'hidden');
}

// The space the viewport's offset moves the document in (0 when the document cannot scroll), and
// how many sticky boxes the last refresh met (their shifts follow the offsets).
let viewportScrollSpace = 0;
let stickyBoxCount = 0;
const viewportScrollOwner = ObjectFreeze({ viewport: true });
// An element scroller's content is drawn in a space whose matrix is its offset, and a sticky box in
// one whose matrix is its shift, so that a scroll changes those matrices rather than the items.
// Each space's owner is an object of its own per element, the same from one refresh to the next.
let elementScrollSpaces = new MapCtor();
// The scroller of each element scroll space, by the space's id.
let scrollSpaceScrollers = [];
let stickySpaces = [];
let scrollSpaceOwners = new WeakMapCtor();
let stickySpaceOwners = new WeakMapCtor();
function spaceOwnerOf(owners, state) {
  let owner = WeakMapGet(owners, state);
  if (owner === undefined) {
    owner = ObjectFreeze({ element: state });
    WeakMapSet(owners, state, owner);
  }
  return owner;
}
// Elements whose offsets a frame may move without painting: not the root (the viewport scrolls
// it), not controls and SVG roots (they draw their own content); a scroller the user can scroll when
// its content overflows, one only a script scrolls (overflow hidden) once it stands scrolled, so that
// the many boxes that merely hide what overflows them take no space.
const ownContentElements = new SetCtor(['input', 'textarea', 'select', 'button', 'svg']);
function scrollsInSpace(state, box, values, isRoot) {
  if (isRoot || !boxScrolls(values) || SetHas(ownContentElements, state.localName)) return false;
  if (box.inlineFragments !== undefined || box.columnFragments !== undefined) return false;
  if ((typeof box.scrollLeft === 'number' && box.scrollLeft !== 0) || (typeof box.scrollTop === 'number' && box.scrollTop !== 0) ||
      overscrollOffsetFor(state) !== null) return true;
  const x = values['overflow-x'];
  const y = values['overflow-y'];
  const userScrolls = x === 'auto' || x === 'scroll' || y === 'auto' || y === 'scroll';
  return userScrolls && (box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight);
}
// Scroll and sticky spaces are taken while the spaces stay under half the transform-node limit;
// past it scrollers and sticky boxes shift their items' numbers (a tick then paints again), so that
// a page of thousands of them keeps every transform its node.
const scrollSpaceBudget = maximumTransformNodes / 2;
let stickyBoxesWithoutSpace = 0;
// The boxes that could scroll in a space of their own at the last refresh, with whether they wanted
// one: a relayout that changes one of them changes the spaces, which only a build makes.
let scrollCandidates = [];
let scrollCandidateWanted = [];
function scrollSpacesMatchLayout() {
  for (let i = 0; i < scrollCandidates.length; i++) {
    const state = scrollCandidates[i];
    const box = paintBoxOf(state);
    if (box === undefined) continue;
    if (scrollsInSpace(state, box, paintValuesOf(state), false) !== scrollCandidateWanted[i]) return false;
  }
  return true;
}
function elementScrollMatrix(state, box) {
  const band = overscrollOffsetFor(state);
  const x = (typeof box.scrollLeft === 'number' ? box.scrollLeft : 0) + (band === null ? 0 : band.x);
  const y = (typeof box.scrollTop === 'number' ? box.scrollTop : 0) + (band === null ? 0 : band.y);
  return affine(1, 0, 0, 1, -x, -y);
}
function stickyMatrix(state, box) {
  const stuck = stickyShiftOf(state, box);
  return stuck === null ? identityMatrix : affine(1, 0, 0, 1, stuck.x, stuck.y);
}
// Whether the document can scroll or stands scrolled: it then has a scroll space.
function documentScrolls() {
  const limit = viewportScrollLimit();
  return viewportScroll.x !== 0 || viewportScroll.y !== 0 || limit.x > 0 || limit.y > 0 ||
    overscrollOffsetFor(null) !== null;
}
function viewportScrollMatrix() {
  const viewportBand = overscrollOffsetFor(null);
  const pageX = viewportScroll.x + (viewportBand === null ? 0 : viewportBand.x);
  const pageY = viewportScroll.y + (viewportBand === null ? 0 : viewportBand.y);
  return affine(1, 0, 0, 1, -pageX, -pageY);
}

// A space made by the refresh: its number, the next one in a build. A refresh that keeps numbers
// gives a space its owner's last number and a new owner one past every number in use; a space
// whose parent then comes after it changes the topology.
function appendTransformSpace(space) {
  if (inPlaceIds !== null) return spaceInPlace(space);
  if (keptSpaceIds === null) {
    listAppend(transformSpaces, space);
    return transformSpaces.length;
  }
  let id = MapGet(keptSpaceIds, space.element);
  if (id !== undefined && id > 0 && transformSpaces[id - 1] === undefined) MapSet(keptSpaceIds, space.element, 0);
  else {
    id = nextNewSpaceId++;
    listAppend(transformSpacesGained, space.element);
  }
  if (space.parent >= id) propertyTreeTopologyChanged = true;
  transformSpaces[id - 1] = space;
  listAppend(transformSpaceOrder, id);
  return id;
}

// While a patch's refresh keeps every space in place: each owner's number, the numbers read again,
// those whose matrix changed, and whether a space would be made, lost or put under another parent
// (the tree is walked then). The children of each ancestor of the changed boxes that lead to them,
// the subtrees read box by box, and the ancestors the walk reached.
let inPlaceIds = null;
let inPlaceRead = null;
let inPlaceChanged = null;
let inPlaceRefused = false;
let inPlaceChildren = null;
let inPlaceWhole = null;
let inPlaceReached = null;
// Whether the box the walk reads stands in a subtree read box by box (there a space may be made,
// lost or numbered anew: every box below it is read again), and the spaces so made and lost, as
// [number, owner], in the walk's order.
let inPlaceEntryWhole = false;
let inPlaceGained = null;
let inPlaceLost = null;
// The boxes met that may scroll in a space of their own, as a set beside the list.
let scrollCandidateSet = new SetCtor();

function sameAffine(m, n) {
  return m.a === n.a && m.b === n.b && m.c === n.c && m.d === n.d && m.e === n.e && m.f === n.f;
}

// The space a box of the walk makes again, under its last number. In a subtree read box by box an
// element's own space may be new (numbered past every number in use), under another parent (kept
// while its parent's number stays below its own, as every walk parents first by number) or else
// numbered anew, its last number lost.
function spaceInPlace(space) {
  const id = MapGet(inPlaceIds, space.element);
  const before = id === undefined ? undefined : transformSpaces[id - 1];
  if (id !== undefined && SetHas(inPlaceRead, id)) {
    inPlaceRefused = true;
    return 0;
  }
  if (before !== undefined && before.parent === space.parent) {
    if (!sameAffine(before.local, space.local)) SetAdd(inPlaceChanged, id);
    transformSpaces[id - 1] = space;
    SetAdd(inPlaceRead, id);
    return id;
  }
  const own = space.element.type === ELEMENT_NODE && space.svgLayer === undefined;
  if (!inPlaceEntryWhole || (before === undefined && !own)) {
    inPlaceRefused = true;
    return 0;
  }
  if (before !== undefined && space.parent < id) {
    transformSpaces[id - 1] = space;
    SetAdd(inPlaceRead, id);
    SetAdd(inPlaceChanged, id);
    return id;
  }
  // A scroller's or a sticky box's space is named by maps of its own: those move with the walk alone.
  if (!own) {
    inPlaceRefused = true;
    return 0;
  }
  if (before !== undefined) loseSpaceInPlace(id, before.element);
  listAppend(transformSpaces, space);
  const made = transformSpaces.length;
  MapSet(inPlaceIds, space.element, made);
  SetAdd(inPlaceRead, made);
  SetAdd(inPlaceChanged, made);
  listAppend(inPlaceGained, [made, space.element]);
  return made;
}

// A space the refresh in place no longer finds: its number stands for nothing until the next build.
function loseSpaceInPlace(id, owner) {
  transformSpaces[id - 1] = { parent: 0, flags: 0, local: identityMatrix, element: lostSpaceOwner };
  composedTransforms[id] = identityMatrix;
  inverseTransforms[id] = identityMatrix;
  SetAdd(inPlaceRead, id);
  listAppend(inPlaceLost, [id, owner]);
}

// Where a state stands in the tree's order beside another: negative before it (or above it),
// positive after, 0 the same, NaN when they share no tree or a child is not found under its parent.
function treeOrder(a, b) {
  if (a === b) return 0;
  const up = (state) => {
    const out = [];
    for (let node = state; node !== null && node !== undefined; node = node.parent) listAppend(out, node);
    return out;
  };
  const above = up(a);
  const other = up(b);
  let i = above.length - 1;
  let j = other.length - 1;
  if (above[i] !== other[j]) return NaN;
  while (i > 0 && j > 0 && above[i - 1] === other[j - 1]) { i--; j--; }
  if (i === 0) return -1;
  if (j === 0) return 1;
  const parent = above[i];
  const children = withGeneratedChildren(parent, parent.children);
  for (let k = 0; k < children.length; k++) {
    const child = elementStateOf(children[k]);
    if (child === above[i - 1]) return -1;
    if (child === other[j - 1]) return 1;
  }
  return NaN;
}

// Where space `id` comes in a build's walk beside an element's own space (the element `state`):
// the walk reads a box's sticky space, then its own, then its scroll space.
function walkOrderBeside(id, state) {
  const owner = transformSpaces[id - 1].element;
  if (owner === viewportScrollOwner) return -1;
  if (owner.type === ELEMENT_NODE) return treeOrder(owner, state);
  const order = treeOrder(owner.element, state);
  if (order !== 0) return order;
  return WeakMapGet(stickySpaceOwners, owner.element) === owner ? -1 : 1;
}

// The walk's order of the spaces after a refresh in place made or lost some: the lost ones left
// out, each made one put where a build's walk reads it. False when an order cannot be told.
function orderSpacesInPlace() {
  const lost = new SetCtor();
  for (let i = 0; i < inPlaceLost.length; i++) SetAdd(lost, inPlaceLost[i][0]);
  const made = new SetCtor();
  for (let i = 0; i < inPlaceGained.length; i++) SetAdd(made, inPlaceGained[i][0]);
  let order = [];
  const previous = transformSpaceOrder;
  const count = previous === null ? transformSpaces.length : previous.length;
  for (let k = 0; k < count; k++) {
    const id = previous === null ? k + 1 : previous[k];
    if (!SetHas(lost, id) && !SetHas(made, id)) listAppend(order, id);
  }
  for (let g = 0; g < inPlaceGained.length; g++) {
    const id = inPlaceGained[g][0];
    const state = inPlaceGained[g][1];
    // The first space the walk reads after this one: order is a build's, sorted so.
    let low = 0;
    let high = order.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      const beside = walkOrderBeside(order[middle], state);
      if (beside !== beside || beside === 0) return false;
      if (beside < 0) low = middle + 1;
      else high = middle;
    }
    const next = [];
    for (let k = 0; k < low; k++) listAppend(next, order[k]);
    listAppend(next, id);
    for (let k = low; k < order.length; k++) listAppend(next, order[k]);
    order = next;
  }
  transformSpaceOrder = order;
  return true;
}

// Builds the transform spaces over the laid-out tree, parents first. `keepIds`: each space keeps
// the number it had (the kept items name spaces by number), new ones are numbered after them.
function refreshTransformTrees(root, keepIds = false) {
  const previous = transformSpaces;
  transformSpaces = [];
  propertyTreeTopologyChanged = false;
  transformSpacesGained = [];
  transformSpacesLost = [];
  keptSpaceIds = null;
  transformSpaceOrder = null;
  if (keepIds) {
    transformSpaceOrder = [];
    keptSpaceIds = new MapCtor();
    for (let i = 0; i < previous.length; i++) {
      if (previous[i].element !== lostSpaceOwner) MapSet(keptSpaceIds, previous[i].element, i + 1);
    }
    nextNewSpaceId = previous.length + 1;
  }
  composedTransforms = [identityMatrix];
  inverseTransforms = [identityMatrix];
  const stack = [];
  // The document scrolls with the viewport, displaced by its overscroll bands; fixed boxes reset
  // to the screen below.
  plainTransformValues = null;
  viewportScrollSpace = 0;
  stickyBoxCount = 0;
  elementScrollSpaces = new MapCtor();
  scrollSpaceScrollers = [];
  stickySpaces = [];
  stickyBoxesWithoutSpace = 0;
  scrollCandidates = [];
  scrollCandidateWanted = [];
  scrollCandidateSet = new SetCtor();
  if (root !== null) {
    // A document that can scroll is drawn in a space of its own that the viewport's offset moves, so
    // that a scroll changes that space's matrix rather than every item.
    if (documentScrolls()) {
      const local = viewportScrollMatrix();
      viewportScrollSpace = appendTransformSpace({ parent: 0, flags: 0, local, element: viewportScrollOwner });
      composedTransforms[viewportScrollSpace] = local;
      inverseTransforms[viewportScrollSpace] = invertAffine(local);
      listAppend(stack, { state: root, space: viewportScrollSpace, scroll: zeroScroll, root: true });
    } else listAppend(stack, { state: root, space: 0, scroll: zeroScroll, root: true });
  }
  // Boxes a patch paints before the next refresh stand in the document's space.
  boxPaintDefaults.transformNode = viewportScrollSpace;
  // Each box in a call of its own: the engine compiles the small body beside the frame rather than
  // this loop over every box on the main thread in the middle of its run.
  while (stack.length > 0) {
    const entry = stack[stack.length - 1];
    stack.length--;
    refreshTransformSpaceOf(entry, stack);
  }
  if (keptSpaceIds === null) {
    propertyTreeTopologyChanged = previous.length !== transformSpaces.length;
    for (let i = 0; !propertyTreeTopologyChanged && i < previous.length; i++) {
      if (previous[i].element !== transformSpaces[i].element || previous[i].parent !== transformSpaces[i].parent) {
        propertyTreeTopologyChanged = true;
      }
    }
  } else {
    // The numbers no owner took again stand for nothing: no kept item may name one (the patch checks).
    let lost = 0;
    for (let id = 1; id < nextNewSpaceId; id++) {
      if (transformSpaces[id - 1] !== undefined) continue;
      transformSpaces[id - 1] = { parent: 0, flags: 0, local: identityMatrix, element: lostSpaceOwner };
      composedTransforms[id] = identityMatrix;
      inverseTransforms[id] = identityMatrix;
      lost++;
      const owner = previous[id - 1].element;
      if (owner !== lostSpaceOwner) listAppend(transformSpacesLost, [id, owner]);
    }
    // A kept space under another parent keeps its number: the nodes are encoded from the spaces.
    if (lost > lostSpacesKept) propertyTreeTopologyChanged = true;
    keptSpaceIds = null;
  }
  paintState.propertyTreeRevision++;
}

// The values record last found plain in this refresh: no transform, not sticky, and not scrolling
// its content, so that a box of them takes its parent's space and scroll.
let plainTransformValues = null;

// One box's transform space and paint scroll; its children go on the stack.
function refreshTransformSpaceOf(entry, stack) {
  const state = entry.state;
  diagnostics.transformRefreshVisits++;
  if (inPlaceReached !== null) {
    SetAdd(inPlaceReached, state);
    inPlaceEntryWhole = entry.whole === true || SetHas(inPlaceWhole, state);
  }
  const box = paintBoxOf(state);
  let space = entry.space;
  let scroll = entry.scroll;
  if (box !== undefined) {
    const values = paintValuesOf(state);
    if (box.fixedToViewport === true) { space = 0; scroll = zeroScroll; }
    else if (box.outOfFlow === true && box.containingBlock !== null && box.containingBlock !== undefined) {
      const containing = paintBoxOf(box.containingBlock);
      if (containing !== undefined) {
        const record = boxPaint(containing);
        // Its children paint in the space its own transform (or its scroll) makes, which its record holds.
        space = childTransformNodeOf(record);
        scroll = record.childPaintScroll;
      }
    }
    const record = boxPaint(box);
    // A stuck box and what it holds are drawn in a space that shifts them where the scroll leaves
    // them.
    if (values.position === 'sticky' && transformSpaces.length >= scrollSpaceBudget) {
      stickyBoxCount++;
      stickyBoxesWithoutSpace++;
      const stuck = stickyShiftOf(state, box);
      if (stuck !== null) scroll = { x: scroll.x - stuck.x, y: scroll.y - stuck.y };
    } else if (values.position === 'sticky') {
      const stuck = stickyMatrix(state, box);
      const id = appendTransformSpace({ parent: space, flags: 0, local: stuck, element: spaceOwnerOf(stickySpaceOwners, state) });
      composedTransforms[id] = multiplyAffine(composedTransforms[space], stuck);
      inverseTransforms[id] = invertAffine(composedTransforms[id]);
      if (inPlaceIds === null) {
        stickyBoxCount++;
        listAppend(stickySpaces, { id, state, box });
      } else stickyBoxInPlace(id, box);
      space = id;
    }
    if (record.paintScroll !== scroll) record.paintScroll = scroll;
    if (record.transformNode !== space) record.transformNode = space;
    const local = updateLocalTransform(state, box, values);
    if (local !== null) {
      const paintLocal = scrollConjugatedTransform(local, scroll);
      const id = appendTransformSpace({ parent: space, flags: 0, local: paintLocal, element: state });
      composedTransforms[id] = multiplyAffine(composedTransforms[space], paintLocal);
      inverseTransforms[id] = invertAffine(composedTransforms[id]);
      record.transformNode = id;
      space = id;
    }
    const band = overscrollOffsetFor(state);
    const scrollX = (typeof box.scrollLeft === 'number' ? box.scrollLeft : 0) + (band === null ? 0 : band.x);
    const scrollY = (typeof box.scrollTop === 'number' ? box.scrollTop : 0) + (band === null ? 0 : band.y);
    let childScroll = scroll;
    let childSpace = -1;
    const wanted = scrollsInSpace(state, box, values, entry.root === true);
    if (entry.root !== true && boxScrolls(values) && !SetHas(scrollCandidateSet, state)) {
      SetAdd(scrollCandidateSet, state);
      listAppend(scrollCandidates, state);
      listAppend(scrollCandidateWanted, wanted);
    }
    if (wanted && transformSpaces.length < scrollSpaceBudget) {
      const offset = elementScrollMatrix(state, box);
      const id = appendTransformSpace({ parent: space, flags: 0, local: offset, element: spaceOwnerOf(scrollSpaceOwners, state) });
      composedTransforms[id] = multiplyAffine(composedTransforms[space], offset);
      inverseTransforms[id] = invertAffine(composedTransforms[id]);
      MapSet(elementScrollSpaces, state, id);
      scrollSpaceScrollers[id] = state;
      space = id;
      childSpace = id;
    } else if ((scrollX !== 0 || scrollY !== 0) && boxScrolls(values)) childScroll = { x: scroll.x + scrollX, y: scroll.y + scrollY };
    if (record.childTransformNode !== childSpace) record.childTransformNode = childSpace;
    if (record.childPaintScroll !== childScroll) record.childPaintScroll = childScroll;
    scroll = childScroll;
    // What an SVG root draws is its raster's: only its layers have spaces of their own.
    if (paintState.svgRootsConstructed > 0 && isSvgRoot(state)) {
      if (svgLayerNodes) appendSvgOwnerSpaces(state, space);
      return;
    }
  }
  if (state.children === null) return;
  // A refresh in place goes down to the changed boxes alone, and reads their subtrees whole.
  if (inPlaceChildren !== null && entry.whole !== true && !SetHas(inPlaceWhole, state)) {
    const leading = MapGet(inPlaceChildren, state);
    for (let i = 0; leading !== undefined && i < leading.length; i++) {
      listAppend(stack, { state: leading[i], space, scroll, whole: false });
    }
    return;
  }
  // ::before and ::after boxes have transforms of their own too.
  const children = withGeneratedChildren(state, state.children);
  for (let i = children.length - 1; i >= 0; i--) {
    const child = elementStateOf(children[i]);
    if (child === null || plainTransformLeafOf(child, space, scroll)) continue;
    listAppend(stack, inPlaceChildren === null ? { state: child, space, scroll }
      : { state: child, space, scroll, whole: true });
  }
}

// A sticky space read again in place follows its box (a box laid out anew is another object).
function stickyBoxInPlace(id, box) {
  for (let i = 0; i < stickySpaces.length; i++) if (stickySpaces[i].id === id) stickySpaces[i].box = box;
}

// The nearest box above `state` that clips and scrolls what it holds, or null (the viewport).
function nearestScrollerOf(state) {
  for (let node = scrollParentState(state); node !== null && node !== undefined && node.type === ELEMENT_NODE;
       node = scrollParentState(node)) {
    if (paintBoxOf(node) !== undefined && boxScrolls(paintValuesOf(node))) return node;
  }
  return null;
}

// A patch's refresh over the spaces its changed boxes feed, every space kept under its number:
// subtrees laid out or painted anew (`whole`) are read box by box and `placed` boxes (parents that
// grew) alone, with the ancestors of both from `root` down and their spaces. `moved` (lists of
// sibling roots shifted together: a held run's rows) and `resized` (lists of boxes resized in place)
// keep their boxes' records: only the spaces they own are read again, and a sticky space whose
// containing block or scroller was read. False, with nothing to keep, when a space would be made,
// lost or put under another parent: the whole tree is walked then.
function refreshTransformSpacesInPlace(root, whole, placed, moved, resized) {
  if (root === null) return false;
  if (stickyBoxesWithoutSpace > 0 || transformSpaces.length >= scrollSpaceBudget) {
    diagnostics.transformRefreshWalkedForBudget++;
    return false;
  }
  if (documentScrolls() !== (viewportScrollSpace !== 0)) {
    diagnostics.transformRefreshWalkedForDocumentScroll++;
    return false;
  }
  const ids = new MapCtor();
  const owned = new SetCtor();
  let lostBefore = 0;
  for (let i = 0; i < transformSpaces.length; i++) {
    const owner = transformSpaces[i].element;
    if (owner === lostSpaceOwner) lostBefore++;
    if (owner === lostSpaceOwner || owner === viewportScrollOwner) continue;
    // An SVG layer's space is named by its layer too: those are made by the walk alone.
    if (transformSpaces[i].svgLayer !== undefined) {
      diagnostics.transformRefreshWalkedForSvg++;
      return false;
    }
    MapSet(ids, owner, i + 1);
    SetAdd(owned, owner.type === ELEMENT_NODE ? owner : owner.element);
  }
  // The ancestors of the changed boxes, each with its children that lead to them; the changed boxes
  // found under the root must all be reached.
  const chain = new SetCtor();
  const children = new MapCtor();
  const rooted = [];
  const climb = (state) => {
    if (state === root) return false;
    for (let node = state; node !== null && node !== undefined; node = node.parent) {
      if (node === root || SetHas(chain, node)) {
        listAppend(rooted, state);
        return true;
      }
      SetAdd(chain, node);
      const parent = node.parent;
      if (parent === null || parent === undefined) return true;
      const list = MapGet(children, parent);
      if (list === undefined) MapSet(children, parent, [node]);
      else listAppend(list, node);
    }
    return true;
  };
  for (let i = 0; i < whole.length; i++) {
    if (!climb(whole[i])) {
      diagnostics.transformRefreshWalkedForUnreached++;
      return false;
    }
  }
  for (let i = 0; i < placed.length; i++) {
    if (!climb(placed[i])) {
      diagnostics.transformRefreshWalkedForUnreached++;
      return false;
    }
  }
  // The parents of the moved roots: a space whose owner lies below one of them may lie in a move.
  const movedParents = new SetCtor();
  for (let i = 0; i < moved.length; i++) if (moved[i].length > 0) SetAdd(movedParents, moved[i][0].parent);
  let movedStates = null;
  const resizedOwned = new SetCtor();
  for (let i = 0; i < resized.length; i++) {
    for (let k = 0; k < resized[i].length; k++) if (SetHas(owned, resized[i][k])) SetAdd(resizedOwned, resized[i][k]);
  }
  // The walk's state is the module's while it runs: it is let go however the walk ends. A walk that
  // gives way leaves the spaces as they were for the whole tree's walk, which numbers from them.
  let kept = false;
  const spacesBefore = [];
  for (let i = 0; i < transformSpaces.length; i++) listAppend(spacesBefore, transformSpaces[i]);
  let walkedFor = 'transformRefreshWalkedForSpaceChange';
  try {
    inPlaceIds = ids;
    inPlaceGained = [];
    inPlaceLost = [];
    inPlaceRead = new SetCtor();
    inPlaceChanged = new SetCtor();
    inPlaceRefused = false;
    inPlaceChildren = children;
    inPlaceWhole = new SetCtor();
    inPlaceReached = new SetCtor();
    plainTransformValues = null;
    for (let i = 0; i < whole.length; i++) SetAdd(inPlaceWhole, whole[i]);
    if (viewportScrollSpace !== 0) {
      const local = viewportScrollMatrix();
      if (!sameAffine(local, transformSpaces[viewportScrollSpace - 1].local)) SetAdd(inPlaceChanged, viewportScrollSpace);
      transformSpaces[viewportScrollSpace - 1] = { parent: 0, flags: 0, local, element: viewportScrollOwner };
      SetAdd(inPlaceRead, viewportScrollSpace);
    }
    const stack = [{ state: root, space: viewportScrollSpace, scroll: zeroScroll, root: true, whole: false }];
    while (stack.length > 0 && !inPlaceRefused) {
      const entry = stack[stack.length - 1];
      stack.length--;
      refreshTransformSpaceOf(entry, stack);
    }
    for (let i = 0; i < rooted.length && !inPlaceRefused; i++) {
      if (!SetHas(inPlaceReached, rooted[i])) {
        inPlaceRefused = true;
        walkedFor = 'transformRefreshWalkedForUnreached';
      }
    }
    // The spaces the walk did not make again: one whose owner the walk read, or that stands outside
    // the document, is lost; one in a move, resized, or sticky under a block or scroller read is read.
    for (let id = 1; id <= transformSpaces.length && !inPlaceRefused; id++) {
      if (SetHas(inPlaceRead, id)) continue;
      const space = transformSpaces[id - 1];
      const owner = space.element;
      if (owner === lostSpaceOwner) continue;
      const state = owner.type === ELEMENT_NODE ? owner : owner.element;
      let inDocument = false;
      let inWhole = false;
      let inMove = false;
      for (let node = state; node !== null && node !== undefined; node = node.parent) {
        if (node === root) inDocument = true;
        if (SetHas(inPlaceWhole, node)) inWhole = true;
        if (!inMove && SetHas(movedParents, node.parent)) {
          if (movedStates === null) {
            movedStates = new SetCtor();
            for (let i = 0; i < moved.length; i++) {
              for (let k = 0; k < moved[i].length; k++) SetAdd(movedStates, moved[i][k]);
            }
          }
          inMove = SetHas(movedStates, node);
        }
      }
      // An element's own space in a subtree read box by box is lost with its transform (the walk
      // read every box there and made again each space still owned).
      if (inDocument && inWhole && owner === state) {
        loseSpaceInPlace(id, owner);
        continue;
      }
      if (!inDocument || inWhole || SetHas(chain, state)) {
        inPlaceRefused = true;
        break;
      }
      const sticky = owner !== state && WeakMapGet(stickySpaceOwners, state) === owner;
      let read = inMove || SetHas(resizedOwned, state);
      if (!read && sticky) {
        const block = stickyContainingBlockState(state, paintValuesOf(state));
        read = SetHas(chain, block) || block === root || SetHas(chain, nearestScrollerOf(state));
      }
      if (read) readSpaceInPlace(id, space, state, owner, sticky);
    }
    // Spaces made or lost: a build's walk order, within the unused numbers kept and the budget.
    if (!inPlaceRefused && (inPlaceGained.length > 0 || inPlaceLost.length > 0)) {
      if (transformSpaces.length >= scrollSpaceBudget) {
        inPlaceRefused = true;
        walkedFor = 'transformRefreshWalkedForBudget';
      } else if (lostBefore + inPlaceLost.length > lostSpacesKept || !orderSpacesInPlace()) inPlaceRefused = true;
    }
    kept = !inPlaceRefused;
    if (kept) {
      // Each space under one whose matrix changed composes again, parents first.
      const order = transformSpaceOrder;
      const walked = order === null ? transformSpaces.length : order.length;
      for (let k = 0; k < walked; k++) {
        const id = order === null ? k + 1 : order[k];
        const space = transformSpaces[id - 1];
        if (!SetHas(inPlaceChanged, id) && !SetHas(inPlaceChanged, space.parent)) continue;
        SetAdd(inPlaceChanged, id);
        composedTransforms[id] = multiplyAffine(composedTransforms[space.parent], space.local);
        inverseTransforms[id] = invertAffine(composedTransforms[id]);
      }
    }
  } finally {
    inPlaceIds = null;
    inPlaceRead = null;
    inPlaceChanged = null;
    inPlaceRefused = false;
    inPlaceChildren = null;
    inPlaceWhole = null;
    inPlaceReached = null;
    inPlaceEntryWhole = false;
    if (!kept) transformSpaces = spacesBefore;
  }
  const gained = inPlaceGained;
  const lost = inPlaceLost;
  inPlaceGained = null;
  inPlaceLost = null;
  if (!kept) {
    diagnostics[walkedFor]++;
    return false;
  }
  propertyTreeTopologyChanged = false;
  // What the patch checks of the spaces made and lost, as after a walk that keeps the numbers.
  transformSpacesGained = [];
  for (let i = 0; i < gained.length; i++) listAppend(transformSpacesGained, gained[i][1]);
  transformSpacesLost = lost;
  diagnostics.transformSpacesChangedInPlace += gained.length + lost.length;
  paintState.propertyTreeRevision++;
  diagnostics.transformRefreshesInPlace++;
  return true;
}

// One space outside the walk read again from its owner's box.
function readSpaceInPlace(id, space, state, owner, sticky) {
  const box = paintBoxOf(state);
  const record = box === undefined ? undefined : keptBoxPaint(box);
  if (record === undefined) {
    inPlaceRefused = true;
    return;
  }
  diagnostics.transformRefreshVisits++;
  let local;
  if (sticky) {
    local = stickyMatrix(state, box);
    stickyBoxInPlace(id, box);
  } else if (owner !== state) local = elementScrollMatrix(state, box);
  else {
    const matrix = updateLocalTransform(state, box, paintValuesOf(state));
    if (matrix === null) {
      inPlaceRefused = true;
      return;
    }
    local = scrollConjugatedTransform(matrix, record.paintScroll);
  }
  if (sameAffine(local, space.local)) return;
  transformSpaces[id - 1] = { parent: space.parent, flags: 0, local, element: owner };
  SetAdd(inPlaceChanged, id);
}

// A childless box in flow whose values are plain (the rows of a long list, asked once for the values
// they share) takes its parent's space and scroll here, as refreshTransformSpaceOf would give them,
// without an entry of its own: it adds no space, so the spaces keep their order. False when it takes
// the whole step.
function plainTransformLeafOf(state, space, scroll) {
  if (state.children !== null) {
    const children = withGeneratedChildren(state, state.children);
    for (let i = 0; i < children.length; i++) if (elementStateOf(children[i]) !== null) return false;
  }
  const box = paintBoxOf(state);
  if (box === undefined || box.fixedToViewport === true || box.outOfFlow === true ||
      (paintState.svgRootsConstructed > 0 && isSvgRoot(state))) return false;
  const values = paintValuesOf(state);
  if (values !== plainTransformValues) {
    if (values.position === 'sticky' || boxScrolls(values) || composedTransformText(values) !== undefined) return false;
    plainTransformValues = values;
  }
  const record = boxPaint(box);
  if (record.paintScroll !== scroll) record.paintScroll = scroll;
  if (record.transformNode !== space) record.transformNode = space;
  if (record.childPaintScroll !== scroll) record.childPaintScroll = scroll;
  diagnostics.transformRefreshVisits++;
  return true;
}

// Folds the spaces nothing uses into their descendants and numbers the rest as transform nodes.
function encodeTransformTrees() {
  encodedTransformUses = [];
  const use = (space) => { if (space > 0) encodedTransformUses[space] = 1; };
  // Without spaces no use is read (a space's matrix falls back to its composed one): the lists
  // need no scan. The document's scroll space is taken as used: when it is the only space, the
  // lists need none either.
  if (viewportScrollSpace !== 0) encodedTransformUses[viewportScrollSpace] = 1;
  const scanned = transformSpaces.length > (viewportScrollSpace !== 0 ? 1 : 0);
  for (let i = 0; scanned && i < paintState.displayItems.length; i++) {
    use(paintState.displayItems[i].transformNode);
    if (paintState.displayItems[i].textMaskTransformNode !== undefined) use(paintState.displayItems[i].textMaskTransformNode);
  }
  for (let i = 0; scanned && i < paintState.hitTestItems.length; i++) use(paintState.hitTestItems[i].transformNode);
  for (let i = 0; i < paintState.roundedClipNodes.length; i++) use(paintState.roundedClipNodes[i].transformNode);
  for (let i = 0; i < effectNodes.length; i++) {
    const node = effectNodes[i];
    if (node.mask !== null && node.mask !== undefined) use(node.mask.transform);
    if (node.filter !== null && node.filter !== undefined) use(node.filter.transform);
  }
  paintState.paintingPropertySpaces = false;
  encodedTransformFallback = false;
  const previousIds = encodedTransformIds;
  transformNodes = [];
  encodedTransformIds = [0];
  encodedComposedTransforms = [identityMatrix];
  encodedInverseTransforms = [identityMatrix];
  const folded = [identityMatrix];
  // Nodes are numbered in the order the refresh walked the spaces (a build's numbers), so that kept
  // lists encode as a build's do; a space no longer found stands for the root.
  const order = transformSpaceOrder;
  if (order !== null) {
    for (let id = 1; id <= transformSpaces.length; id++) {
      if (transformSpaces[id - 1].element !== lostSpaceOwner) continue;
      encodedTransformIds[id] = 0;
      folded[id] = identityMatrix;
    }
  }
  const walked = order === null ? transformSpaces.length : order.length;
  for (let k = 0; k < walked; k++) {
    const id = order === null ? k + 1 : order[k];
    const space = transformSpaces[id - 1];
    const p = encodedTransformIds[space.parent];
    const local = multiplyAffine(folded[space.parent], space.local);
    const composed = multiplyAffine(encodedComposedTransforms[p], local);
    if (!finiteAffine(local) || !finiteAffine(composed)) {
      reportPaintUnsupported('transform-non-finite', 'composed matrix');
      encodedTransformFallback = true;
      encodedTransformIds[id] = p;
      folded[id] = identityMatrix;
      continue;
    }
    if (encodedTransformUses[id] === 1 && transformNodes.length < maximumTransformNodes) {
      listAppend(transformNodes, { parent: p, flags: 0, local });
      const node = transformNodes.length;
      encodedTransformIds[id] = node;
      encodedComposedTransforms[node] = composed;
      encodedInverseTransforms[node] = invertAffine(composed);
      folded[id] = identityMatrix;
    } else {
      if (encodedTransformUses[id] === 1) {
        reportPaintUnsupported('transform-node-limit', '4096');
        encodedTransformFallback = true;
      }
      encodedTransformIds[id] = p;
      folded[id] = local;
    }
  }
  transformFolded = folded;
  paintState.encodedTreeRevision = paintState.propertyTreeRevision;
  for (let id = 0; id < encodedTransformIds.length; id++) {
    if (previousIds[id] !== encodedTransformIds[id]) { paintState.encodedDisplayItems = []; break; }
  }
  resolveDeferredPaintClips();
}

// The rectangle a deferred clip stands for under the encoded transforms; each one is computed once
// per resolution (`known`), without recursion over the depth of the clip chain.
function resolveDeferredClip(rect, known) {
  const stack = [rect];
  while (stack.length > 0) {
    const top = stack[stack.length - 1];
    const d = top.deferred;
    if (MapHas(known, top)) { stack.length--; continue; }
    const a = d.a.deferred === undefined ? d.a : MapGet(known, d.a);
    const b = d.op !== deferredClipIntersection ? null : d.b.deferred === undefined ? d.b : MapGet(known, d.b);
    if (a === undefined) { listAppend(stack, d.a); continue; }
    if (b === undefined) { listAppend(stack, d.b); continue; }
    let out;
    if (d.op === deferredClipIntersection) out = intersectRect(a, b);
    else if (d.op === deferredClipShift) out = scrolledRect(a, d.x, d.y);
    else out = clipInTransformSpace(a, d.from, d.to);
    MapSet(known, top, out);
    stack.length--;
  }
  return MapGet(known, rect);
}

// Items and hit surfaces whose clips were mapped between spaces during the walk get them again
// from the encoded transforms they are drawn and hit with.
function resolveDeferredPaintClips() {
  // Every deferred clip comes from a mapped one: until one is made, no item or hit holds any.
  if (diagnostics.deferredClipMapsMade === 0) return;
  const known = new MapCtor();
  let changed = false;
  // Answers whether an entry resolved before (a kept one, perhaps already written) changed.
  const resolveOn = (entry) => {
    let source = entry.deferredClip;
    const kept = source !== undefined;
    if (!kept) {
      if (entry.clip === null || entry.clip === undefined || entry.clip.deferred === undefined) return false;
      source = entry.clip;
      entry.deferredClip = source;
    }
    const resolved = resolveDeferredClip(source, known);
    const previous = entry.clip;
    entry.clip = paintRect(resolved.x, resolved.y, resolved.width, resolved.height);
    return kept && !rectsEqual(previous, entry.clip);
  };
  for (let i = 0; i < paintState.displayItems.length; i++) if (resolveOn(paintState.displayItems[i])) changed = true;
  // A kept item whose clip moved is written again like every other.
  if (changed) paintState.encodedDisplayItems = [];
  for (let i = 0; i < paintState.hitTestItems.length; i++) resolveOn(paintState.hitTestItems[i]);
}
let transformFolded = [identityMatrix];
// How many clips were mapped between spaces (each a deferred clip) since the realm began.

function paintMatrixFor(space) {
  if (space === 0) return identityMatrix;
  if (!paintState.paintingPropertySpaces && paintState.encodedTreeRevision === paintState.propertyTreeRevision && encodedTransformUses[space] === 1) {
    const m = encodedComposedTransforms[encodedTransformIds[space]];
    if (m !== undefined) return m;
  }
  const m = composedTransforms[space];
  return m === undefined ? identityMatrix : m;
}

function paintInverseFor(space) {
  if (space === 0) return identityMatrix;
  if (!paintState.paintingPropertySpaces && paintState.encodedTreeRevision === paintState.propertyTreeRevision && encodedTransformUses[space] === 1) {
    const m = encodedInverseTransforms[encodedTransformIds[space]];
    if (m !== undefined) return m;
  }
  const m = inverseTransforms[space];
  return m === undefined ? null : m;
}

// A rectangle of one space seen from another: only an axis-aligned finite mapping keeps it.
function clipInTransformSpace(clip, fromSpace, toSpace) {
  const inverse = paintInverseFor(toSpace);
  if (inverse === null) return paintRect(0, 0, 0, 0);
  const m = multiplyAffine(inverse, paintMatrixFor(fromSpace));
  if (!finiteAffine(m) || m.b !== 0 || m.c !== 0) return paintRect(0, 0, 0, 0);
  return mapRectBounds(m, clip);
}

export { transformSpaces, composedTransforms, inverseTransforms, transformNodes, encodedTransformIds,
  encodedComposedTransforms, encodedInverseTransforms, encodedTransformFallback, propertyTreeTopologyChanged,
  transformSpacesGained, transformSpacesLost, appendTransformSpace,
  ownedTransformSpace, zeroScroll, keptBoxPaint, keepBoxPaint, boxPaint, transformFunctions, stringEndsWithPaint,
  transformAngle, paintPatternMatches, transformOrigin, matrix4Identity, multiplyMatrix4, isAffineMatrix4,
  functionMatrix4, layoutTransform, updateLocalTransform, scrollConjugatedTransform, paintFontSize, boxScrolls,
  refreshTransformTrees, refreshTransformSpacesInPlace, encodeTransformTrees, transformFolded, paintMatrixFor,
  paintInverseFor, clipInTransformSpace,
  viewportScrollSpace, stickyBoxCount, viewportScrollMatrix, resolveDeferredPaintClips, documentScrolls,
  childTransformNodeOf, elementScrollSpaces, scrollSpaceScrollers, stickySpaces, elementScrollMatrix, stickyMatrix, scrollSpacesMatchLayout,
  stickyBoxesWithoutSpace };
