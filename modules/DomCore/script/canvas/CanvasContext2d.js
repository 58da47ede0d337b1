// CanvasRenderingContext2D: the whole drawing state (save and restore, transform, current path,
// clip list, styles) lives here; each draw sends finished device-space geometry and one paint
// record to the canvas natives, or a plain rectangle when the state allows the cheaper natives.
// A context's record in a private slot stamped on it: every path call reads it, and a weak map
// lookup a call was a hash probe where the slot is a field load behind a brand check.
import './CanvasPath.js'; // evaluated before this module
import { ArrayPop, FunctionCall, MathMin, MathTrunc, NumberCtor, NumberIsFinite, ObjectCreate, ObjectSetPrototypeOf,
  SymbolIterator, TypeErrorCtor, Uint8ClampedArrayCtor, WeakMapGet, WeakMapSet, defineProperty, newList, publicArray,
  webIdlDomString } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, native } from '../frame/bootstrap.js';
import { SlotStamp, isElementState, isInclusiveAncestor, stateOf } from '../tree/node-state.js';
import { ArrayPush } from '../core/Intrinsics.js';
import { installInterface } from '../window/globals.js';
import { MathAbs } from '../window/viewport.js';
import { CanvasWireArray, canvasFillOpaque, canvasHeightOf, canvasRasterClearBoundsNative, canvasRasterClearNative,
  canvasRasterFillNative, canvasRasterFillPathNative, canvasRasterFilterNative, canvasRasterGetNative,
  canvasRasterIdentityFor, canvasRasterPutNative, canvasRasterStrokeNative, canvasRasterStrokePathNative,
  canvasWidthOf } from './CanvasSurfaces.js';
import { CanvasPatternInterface, MathCos, MathSin, MathSqrt, canvasColorStyle, canvasGradientBlockLength,
  canvasPackedAlpha, canvasParseColor, canvasParseFilter, canvasPatternStates, canvasStyleFrom, canvasStyleValue,
  canvasWireOf, createCanvasGradient, writeCanvasGradientBlock } from './CanvasPaint.js';
import { CanvasVerbClose, CanvasVerbLineTo, CanvasVerbMoveTo, CanvasVerbRegionEnd, canvasAppendPathVerbs,
  canvasComposeTransform, canvasFinite, canvasFlattenPath, canvasFloatMax, canvasIdentityTransform,
  canvasInstallMethods, canvasInvertTransform, canvasMapX, canvasMapY, canvasMatrixFromInit, canvasPaintScratch,
  canvasPathArc, canvasPathClose, canvasPathCubic, canvasPathFinite, canvasPathMethods, canvasPathMoveTo,
  canvasPathQuadratic, canvasPointInPolygons, canvasScratchWire, canvasSequence, canvasTransformInvertible,
  canvasVerbs1, canvasVerbs2, canvasVerbs3, canvasVerbsAppend, canvasVerbsCopy, canvasVerbsGrow, canvasVerbsWire,
  newCanvasPath, newCanvasVerbs, requirePath2D } from './CanvasPath.js';
import { canvasDrawImage, canvasImageSource, createImageDataObject, imageDataStates } from './CanvasImages.js';
import { canvasDefaultFont, canvasDrawText, canvasMeasureText } from './CanvasText.js';
import { OffscreenCanvasRenderingContext2DInterface } from './CanvasElement.js';
import { domMatrixCreate } from './DomMatrix.js';
import { focusState } from '../input/Focus.js';
class CanvasContextSlot extends SlotStamp {
  #record;
  constructor(object, record) {
    super(object);
    this.#record = record;
  }
  static read(value) {
    return value !== null && typeof value === 'object' && #record in value ? value.#record : undefined;
  }
  // The calls a long path makes one per point read the record themselves: before the engine has
  // optimized their caller, the calls to read it were a third of what a point cost.
  static moveTo(x, y) {
    if (this === null || typeof this !== 'object' || !(#record in this)) {
      throw illegalInvocation('CanvasRenderingContext2D');
    }
    const record = this.#record;
    if (typeof x !== 'number') x = NumberCtor(x);
    if (typeof y !== 'number') y = NumberCtor(y);
    const m = canvasFloatMax;
    if (x >= -m && x <= m && y >= -m && y <= m) canvasPathMoveTo(record.path, record.state.transform, x, y);
  }
  static lineTo(x, y) {
    if (this === null || typeof this !== 'object' || !(#record in this)) {
      throw illegalInvocation('CanvasRenderingContext2D');
    }
    const record = this.#record;
    if (typeof x !== 'number') x = NumberCtor(x);
    if (typeof y !== 'number') y = NumberCtor(y);
    const m = canvasFloatMax;
    if (!(x >= -m && x <= m && y >= -m && y <= m)) return;
    const path = record.path, t = record.state.transform;
    if (!path.hasPoint) {
      canvasPathMoveTo(path, t, x, y);
      return;
    }
    // canvasPathLineTo's steps, written out.
    const dx = t[0] * x + t[2] * y + t[4], dy = t[1] * x + t[3] * y + t[5];
    const list = path.verbs, at = list.length;
    if (at + 3 > list.capacity) canvasVerbsGrow(list, at + 3);
    list.length = at + 3;
    const d = list.data;
    d[at] = CanvasVerbLineTo; d[at + 1] = dx; d[at + 2] = dy;
    path.lastX = dx;
    path.lastY = dy;
  }
}
// The code tables every draw reads: a literal with a null prototype is a dictionary, each lookup a
// hash probe, where a plain literal given a null prototype keeps fast properties.
// Each operation's wire number (the path rasteriser's order).
const canvasCompositeCodes = ObjectSetPrototypeOf({ 'source-over': 0, 'destination-out': 1, lighter: 2,
  'destination-over': 3, 'source-in': 4, 'source-out': 5, 'source-atop': 6, 'destination-in': 7,
  'destination-atop': 8, copy: 9, xor: 10, multiply: 11, screen: 12, overlay: 13, darken: 14, lighten: 15,
  'color-dodge': 16, 'color-burn': 17, 'hard-light': 18, 'soft-light': 19, difference: 20, exclusion: 21,
  hue: 22, saturation: 23, color: 24, luminosity: 25 }, null);
const canvasLineCapCodes = ObjectSetPrototypeOf({ butt: 0, round: 1, square: 2 }, null);
const canvasLineJoinCodes = ObjectSetPrototypeOf({ miter: 0, round: 1, bevel: 2 }, null);
const canvasEmptyClip = new CanvasWireArray(0);
const canvasEmptyDash = new CanvasWireArray(0);
const canvasSqrt2 = MathSqrt(2);
const canvasClearPaint = [0, 0xff000000, 1, 1, 0, 0, 0, 0];
const canvasNoFilter = [];
const canvasSmoothingQualities = { __proto__: null, low: 0, medium: 1, high: 2 };

// The drawing state: every member is a value or an object a change replaces whole (clip() builds a
// new region list), so the undo log of save() (canvasChangeState) keeps previous members by reference.
class CanvasDrawingState {
  constructor() {
    this.transform = [1, 0, 0, 1, 0, 0];
    this.fillStyle = canvasColorStyle(0xff000000, '#000000');
    this.strokeStyle = canvasColorStyle(0xff000000, '#000000');
    this.globalAlpha = 1;
    this.composite = 'source-over';
    this.lineWidth = 1;
    this.lineCap = 'butt';
    this.lineJoin = 'miter';
    this.miterLimit = 10;
    this.lineDash = newList();
    this.lineDashOffset = 0;
    this.shadowBlur = 0;
    this.shadowColor = canvasColorStyle(0, 'rgba(0, 0, 0, 0)');
    this.shadowOffsetX = 0;
    this.shadowOffsetY = 0;
    // The clip regions (each a verb list ending in the region-end verb) and their wire.
    this.clipRegions = null;
    this.clipWire = canvasEmptyClip;
    this.font = canvasDefaultFont();
    this.textAlign = 'start';
    this.textBaseline = 'alphabetic';
    this.direction = 'inherit';
    this.letterSpacing = '0px';
    this.letterSpacingPixels = 0;
    this.wordSpacing = '0px';
    this.wordSpacingPixels = 0;
    this.fontKerning = 'auto';
    this.fontVariantCaps = 'normal';
    this.fontSource = '10px sans-serif';
    this.textRendering = 'auto';
    this.imageSmoothingEnabled = true;
    this.imageSmoothingQuality = 'low';
    this.filter = 'none';
    this.filterSteps = canvasNoFilter;
  }
}
ObjectSetPrototypeOf(CanvasDrawingState.prototype, null);
function newCanvasDrawingState() {
  return new CanvasDrawingState();
}
function resetCanvasContext2d(context) {
  if (context === null) return;
  const record = CanvasContextSlot.read(context);
  record.state = newCanvasDrawingState();
  record.saves = newList();
  record.undo = newList();
  record.path = newCanvasPath();
}
// The saved drawing states as an undo log: save() notes how long the log is; a change to the
// current state while a save is open first logs the changed members' names and previous values;
// restore() puts back, newest first, what the log holds since its save. A save costs one number
// and a changed member two slots, where a copy of the whole state took some 400 bytes of the script
// heap (650,000 unbalanced saves exhausted it). `set(state, value)` makes the change of `keys`.
function canvasChangeState(record, keys, set, value) {
  const state = record.state;
  if (record.saves.length === 0) {
    set(state, value);
    return;
  }
  const log = record.undo;
  // Games set the same alpha and composite between every save and restore: an unchanged member is
  // not logged, so the log needs no cutting back (a store to an array's length is a call into the
  // engine's runtime even from optimized code).
  if (keys.length === 1) {
    const key = keys[0], before = state[key];
    set(state, value);
    if (state[key] !== before) ArrayPush(log, key, before);
    return;
  }
  const at = log.length;
  for (let i = 0; i < keys.length; i++) ArrayPush(log, keys[i], state[keys[i]]);
  set(state, value);
  for (let i = 0; i < keys.length; i++) if (state[keys[i]] !== log[at + 2 * i + 1]) return;
  log.length = at; // nothing changed
}
const canvasTransformKeys = ['transform'];
const canvasClipKeys = ['clipRegions', 'clipWire'];
const canvasLineDashKeys = ['lineDash'];
function requireContext2d(value) {
  const record = CanvasContextSlot.read(value);
  if (record === undefined) throw illegalInvocation('CanvasRenderingContext2D');
  return record;
}
class CanvasRenderingContext2DInterface {
  constructor() {
    throw illegalConstructor();
  }
}
class CanvasContextRecord {
  constructor(surface, settings) {
    this.surface = surface;
    this.state = newCanvasDrawingState();
    this.saves = newList();
    this.undo = newList();
    this.path = newCanvasPath();
    this.alpha = settings.alpha;
    this.willReadFrequently = settings.willReadFrequently;
    // The filter steps the natives last took for this canvas.
    this.sentFilter = canvasNoFilter;
  }
}
ObjectSetPrototypeOf(CanvasContextRecord.prototype, null);
const canvasFocusRingStyle = canvasColorStyle(0xff101010, '#101010');
function createCanvasContext2d(surface, settings) {
  const context = ObjectCreate(surface.offscreen || surface.transferred === true ? OffscreenCanvasRenderingContext2DInterface.prototype
    : CanvasRenderingContext2DInterface.prototype);
  new CanvasContextSlot(context, new CanvasContextRecord(surface, settings));
  return context;
}

// -- what a draw needs of the state
const canvasFilterKinds = { __proto__: null, blur: 0, brightness: 1, contrast: 2, grayscale: 3, 'hue-rotate': 4,
  invert: 5, opacity: 6, saturate: 7, sepia: 8, 'drop-shadow': 9 };
// Hands the natives the context's filter when it changed since the last draw.
function canvasSyncFilter(record) {
  const steps = record.state.filterSteps;
  if (steps === record.sentFilter || canvasRasterFilterNative === undefined) return;
  const wire = newList();
  for (let i = 0; i < steps.length; i++) {
    const kind = canvasFilterKinds[steps[i].name];
    if (kind === undefined) continue; // url() references no filter element here
    const values = steps[i].values;
    ArrayPush(wire, kind, values.length > 0 ? values[0] : 0, values.length > 1 ? values[1] : 0,
      values.length > 2 ? values[2] : 0, values.length > 3 ? values[3] : 0);
  }
  FunctionCall(canvasRasterFilterNative, native, canvasRasterIdentityFor(record.surface), canvasWireOf(wire));
  record.sentFilter = steps;
}
function canvasFiltered(state) {
  return state.filterSteps.length !== 0;
}
function canvasShadowActive(state) {
  return canvasPackedAlpha(state.shadowColor.packed) !== 0 &&
    (state.shadowBlur > 0 || state.shadowOffsetX !== 0 || state.shadowOffsetY !== 0);
}
function canvasCompositeCode(state) {
  return canvasCompositeCodes[state.composite];
}
function canvasFillPaint(state, style, rule) {
  const wire = canvasScratchWire(canvasPaintScratch, 8 + canvasGradientBlockLength(style));
  wire[0] = rule;
  wire[1] = style.kind === 'color' ? style.packed : 0;
  wire[2] = state.globalAlpha;
  wire[3] = canvasCompositeCode(state);
  wire[4] = state.shadowColor.packed;
  wire[5] = MathMin(state.shadowBlur, 128);
  wire[6] = state.shadowOffsetX;
  wire[7] = state.shadowOffsetY;
  writeCanvasGradientBlock(wire, 8, style, state.transform);
  return wire;
}
function canvasStrokePaint(state) {
  const style = state.strokeStyle;
  const t = state.transform;
  const bevel = state.lineJoin === 'bevel';
  const wire = canvasScratchWire(canvasPaintScratch, 17 + canvasGradientBlockLength(style));
  wire[0] = style.kind === 'color' ? style.packed : 0;
  wire[1] = state.globalAlpha;
  wire[2] = canvasCompositeCode(state);
  wire[3] = state.shadowColor.packed;
  wire[4] = MathMin(state.shadowBlur, 128);
  wire[5] = state.lineWidth;
  wire[6] = canvasLineCapCodes[state.lineCap];
  // A bevel join travels as a miter join with miter limit 0: every join takes the bevel fallback.
  wire[7] = state.lineJoin === 'round' ? 1 : 0;
  wire[8] = bevel ? 0 : state.miterLimit;
  for (let i = 0; i < 6; i++) wire[9 + i] = t[i];
  wire[15] = state.shadowOffsetX;
  wire[16] = state.shadowOffsetY;
  writeCanvasGradientBlock(wire, 17, style, t);
  return wire;
}
function canvasDashWire(state) {
  const dash = state.lineDash;
  if (dash.length === 0) return canvasEmptyDash;
  const wire = new CanvasWireArray(dash.length + 1);
  wire[0] = state.lineDashOffset;
  for (let i = 0; i < dash.length; i++) wire[i + 1] = dash[i];
  return wire;
}
function canvasHasClip(state) {
  return state.clipRegions !== null;
}
// Rectangle paths are sent at once and never kept, so one list serves them all.
const canvasRectScratch = newCanvasVerbs(16);
function canvasRectPath(t, x, y, w, h) {
  const list = canvasRectScratch;
  list.length = 0;
  canvasVerbs3(list, CanvasVerbMoveTo, canvasMapX(t, x, y), canvasMapY(t, x, y));
  canvasVerbs3(list, CanvasVerbLineTo, canvasMapX(t, x + w, y), canvasMapY(t, x + w, y));
  canvasVerbs3(list, CanvasVerbLineTo, canvasMapX(t, x + w, y + h), canvasMapY(t, x + w, y + h));
  canvasVerbs3(list, CanvasVerbLineTo, canvasMapX(t, x, y + h), canvasMapY(t, x, y + h));
  canvasVerbs1(list, CanvasVerbClose);
  return list;
}
function canvasFillWire(record, verbs, rule, style) {
  const state = record.state;
  if (!canvasTransformInvertible(state.transform) || !canvasPathFinite(verbs)) return;
  canvasSyncFilter(record);
  const identity = canvasRasterIdentityFor(record.surface);
  if (style.kind === 'pattern') {
    const pattern = canvasPatternWire(record, style);
    if (pattern === null) return;
    FunctionCall(canvasRasterFillPathNative, native, identity, canvasVerbsWire(verbs), state.clipWire,
      canvasFillPaint(state, style, rule), pattern.source, pattern.identity, pattern.block);
    return;
  }
  FunctionCall(canvasRasterFillPathNative, native, identity, canvasVerbsWire(verbs), state.clipWire,
    canvasFillPaint(state, style, rule));
}
// A pattern paint travels as its image source and a block: whether each axis repeats, the
// smoothing and its quality, and the matrix from the image's pixels to the canvas (the current
// transform after the pattern's own). Null when there is nothing to draw with.
function canvasPatternWire(record, style) {
  const state = record.state;
  const pattern = WeakMapGet(canvasPatternStates, style.object);
  let source;
  try { source = canvasImageSource(pattern.image, 'fill'); } catch (error) { return null; }
  if (source === null) return null;
  const m = canvasComposeTransform(state.transform, pattern.transform);
  if (canvasInvertTransform(m) === null) return null;
  const block = new CanvasWireArray(10);
  block[0] = pattern.repetition === 'repeat' || pattern.repetition === 'repeat-x' ? 1 : 0;
  block[1] = pattern.repetition === 'repeat' || pattern.repetition === 'repeat-y' ? 1 : 0;
  block[2] = state.imageSmoothingEnabled ? 1 : 0;
  block[3] = canvasSmoothingQualities[state.imageSmoothingQuality];
  for (let i = 0; i < 6; i++) block[4 + i] = m[i];
  if (source.kind === 'canvas') {
    // A canvas without a 2D raster is transparent: nothing to draw.
    if (source.surface.contextKind !== '2d') return null;
    return { __proto__: null, source: canvasRasterIdentityFor(source.surface), identity: 0, block };
  }
  return { __proto__: null, source: source.object, identity: source.identity, block };
}
function canvasStrokeWire(record, verbs) {
  const state = record.state;
  if (!canvasTransformInvertible(state.transform) || !canvasPathFinite(verbs)) return;
  canvasSyncFilter(record);
  const identity = canvasRasterIdentityFor(record.surface);
  if (state.strokeStyle.kind === 'pattern') {
    const pattern = canvasPatternWire(record, state.strokeStyle);
    if (pattern === null) return;
    FunctionCall(canvasRasterStrokePathNative, native, identity, canvasVerbsWire(verbs), state.clipWire,
      canvasStrokePaint(state), canvasDashWire(state), pattern.source, pattern.identity, pattern.block);
    return;
  }
  FunctionCall(canvasRasterStrokePathNative, native, identity, canvasVerbsWire(verbs), state.clipWire,
    canvasStrokePaint(state), canvasDashWire(state));
}
function canvasFillRule(value, method) {
  if (value === undefined) return 0;
  const text = webIdlDomString(value);
  if (text === 'nonzero') return 0;
  if (text === 'evenodd') return 1;
  throw new TypeErrorCtor("Failed to execute '" + method + "' on 'CanvasRenderingContext2D': The provided value '" + text +
    "' is not a valid enum value of type CanvasFillRule.");
}
// fill(), stroke(), clip() and isPointInPath() take an optional Path2D first.
function canvasPathArguments(record, args, method) {
  if (args.length > 0 && args[0] !== null && typeof args[0] === 'object') {
    const source = requirePath2D(args[0], method);
    const mapped = newCanvasPath();
    canvasAppendPathVerbs(mapped, source, record.state.transform);
    return { __proto__: null, verbs: mapped.verbs, rest: 1 };
  }
  return { __proto__: null, verbs: record.path.verbs, rest: 0 };
}

function canvasRequireArguments(method, given, count) {
  if (given < count) {
    throw new TypeErrorCtor("Failed to execute '" + method + "' on 'CanvasRenderingContext2D': " + count +
      ' arguments required, but only ' + given + ' present.');
  }
}
function canvasNumberArguments(method, args, count) {
  canvasRequireArguments(method, args.length, count);
  const out = new CanvasWireArray(count);
  for (let i = 0; i < count; i++) out[i] = NumberCtor(args[i]);
  return out;
}
function canvasAxisAligned(t) { return t[1] === 0 && t[2] === 0; }
function canvasTranslationOnly(t) { return t[0] === 1 && t[1] === 0 && t[2] === 0 && t[3] === 1; }

function canvasFillRect(record, x, y, w, h) {
  if (!canvasFinite(x, y, w, h) || w === 0 || h === 0) return;
  const state = record.state;
  const t = state.transform;
  const style = state.fillStyle;
  if (!canvasTransformInvertible(t)) return;
  if (canvasAxisAligned(t) && !canvasHasClip(state) && state.globalAlpha === 1 && state.composite === 'source-over' &&
      !canvasShadowActive(state) && style.kind === 'color' && !canvasFiltered(state)) {
    let left = t[0] * x + t[4], right = t[0] * (x + w) + t[4];
    let top = t[3] * y + t[5], bottom = t[3] * (y + h) + t[5];
    if (right < left) { const s = left; left = right; right = s; }
    if (bottom < top) { const s = top; top = bottom; bottom = s; }
    if (!canvasFinite(left, top, right, bottom)) return;
    const identity = canvasRasterIdentityFor(record.surface);
    FunctionCall(canvasRasterFillNative, native, identity, left, top, right - left, bottom - top, style.packed);
    return;
  }
  canvasFillWire(record, canvasRectPath(t, x, y, w, h), 0, style);
}
function canvasStrokeRect(record, x, y, w, h) {
  if (!canvasFinite(x, y, w, h) || (w === 0 && h === 0)) return;
  const state = record.state;
  const t = state.transform;
  const style = state.strokeStyle;
  if (!canvasTransformInvertible(t)) return;
  if (w !== 0 && h !== 0 && canvasTranslationOnly(t) && !canvasHasClip(state) && state.globalAlpha === 1 &&
      state.composite === 'source-over' && !canvasShadowActive(state) && style.kind === 'color' && !canvasFiltered(state) &&
      state.lineCap === 'butt' && state.lineJoin === 'miter' && state.miterLimit >= canvasSqrt2 && state.lineDash.length === 0) {
    let left = x + t[4], top = y + t[5];
    if (w < 0) { left += w; w = -w; }
    if (h < 0) { top += h; h = -h; }
    const identity = canvasRasterIdentityFor(record.surface);
    FunctionCall(canvasRasterStrokeNative, native, identity, left, top, w, h, state.lineWidth, style.packed);
    return;
  }
  if (w === 0 || h === 0) {
    // A rectangle with one empty side strokes as a line.
    const list = canvasRectScratch;
    list.length = 0;
    canvasVerbs3(list, CanvasVerbMoveTo, canvasMapX(t, x, y), canvasMapY(t, x, y));
    canvasVerbs3(list, CanvasVerbLineTo, canvasMapX(t, x + w, y + h), canvasMapY(t, x + w, y + h));
    canvasStrokeWire(record, list);
    return;
  }
  canvasStrokeWire(record, canvasRectPath(t, x, y, w, h));
}
function canvasClearRect(record, x, y, w, h) {
  if (!canvasFinite(x, y, w, h) || w === 0 || h === 0) return;
  const state = record.state;
  const t = state.transform;
  if (!canvasTransformInvertible(t)) return;
  if (record.surface.opaque) {
    canvasClearOpaque(record, x, y, w, h);
    return;
  }
  if (!canvasHasClip(state) && canvasTranslationOnly(t)) {
    let left = x + t[4], top = y + t[5];
    if (w < 0) { left += w; w = -w; }
    if (h < 0) { top += h; h = -h; }
    if (!canvasFinite(left, top)) return;
    const identity = canvasRasterIdentityFor(record.surface);
    FunctionCall(canvasRasterClearNative, native, identity, left, top, w, h);
    return;
  }
  if (!canvasHasClip(state) && canvasAxisAligned(t)) {
    let left = t[0] * x + t[4], right = t[0] * (x + w) + t[4];
    let top = t[3] * y + t[5], bottom = t[3] * (y + h) + t[5];
    if (right < left) { const s = left; left = right; right = s; }
    if (bottom < top) { const s = top; top = bottom; bottom = s; }
    const bounded = (v) => NumberIsFinite(v) && MathAbs(v) <= 10000000;
    if (bounded(left) && bounded(top) && bounded(right) && bounded(bottom)) {
      const identity = canvasRasterIdentityFor(record.surface);
      FunctionCall(canvasRasterClearBoundsNative, native, identity, left, top, right, bottom);
      return;
    }
  }
  const verbs = canvasRectPath(t, x, y, w, h);
  if (!canvasPathFinite(verbs)) return;
  const identity = canvasRasterIdentityFor(record.surface);
  FunctionCall(canvasRasterFillPathNative, native, identity, canvasVerbsWire(verbs), state.clipWire, canvasWireOf(canvasClearPaint));
}
// An opaque canvas clears to opaque black, under the transform and clip as any clear.
function canvasClearOpaque(record, x, y, w, h) {
  const state = record.state;
  const t = state.transform;
  const identity = canvasRasterIdentityFor(record.surface);
  if (!canvasHasClip(state) && canvasAxisAligned(t)) {
    let left = t[0] * x + t[4], right = t[0] * (x + w) + t[4];
    let top = t[3] * y + t[5], bottom = t[3] * (y + h) + t[5];
    if (right < left) { const s = left; left = right; right = s; }
    if (bottom < top) { const s = top; top = bottom; bottom = s; }
    if (canvasFinite(left, top, right, bottom)) {
      FunctionCall(canvasRasterFillNative, native, identity, left, top, right - left, bottom - top, 0xff000000);
    }
    return;
  }
  const verbs = canvasRectPath(t, x, y, w, h);
  if (!canvasPathFinite(verbs)) return;
  const paint = canvasScratchWire(canvasPaintScratch, 8);
  paint[0] = 0; paint[1] = 0xff000000; paint[2] = 1; paint[3] = 0;
  paint[4] = 0; paint[5] = 0; paint[6] = 0; paint[7] = 0;
  FunctionCall(canvasRasterFillPathNative, native, identity, canvasVerbsWire(verbs), state.clipWire, paint);
}
function canvasClip(record, verbs, rule) {
  const state = record.state;
  const regions = newList();
  if (state.clipRegions !== null) for (let i = 0; i < state.clipRegions.length; i++) ArrayPush(regions, state.clipRegions[i]);
  // A region whose points are not finite clips everything away.
  const region = canvasPathFinite(verbs) ? canvasVerbsCopy(verbs) : newCanvasVerbs(2);
  canvasVerbs2(region, CanvasVerbRegionEnd, rule);
  ArrayPush(regions, region);
  const wire = newCanvasVerbs(64);
  for (let i = 0; i < regions.length; i++) canvasVerbsAppend(wire, regions[i]);
  // Kept by the state (and handed again while the clip stays), so not a scratch array.
  const kept = new CanvasWireArray(wire.length);
  for (let i = 0; i < wire.length; i++) kept[i] = wire.data[i];
  canvasChangeState(record, canvasClipKeys, canvasSetClip, [regions, kept]);
}
function canvasSetClip(state, clip) {
  state.clipRegions = clip[0];
  state.clipWire = clip[1];
}
function canvasSetLineDash(state, list) {
  state.lineDash = list;
}
// Whether a point lies within half the line width of the path's outline, measured in user space;
// butt caps end at the points, square caps reach half a width beyond them, round ones around them.
// Joins count as round and dashes are not applied.
// The dashes of a user-space polyline (flat x, y list) as open polylines; the pattern starts
// again on each subpath, shifted by the dash offset.
function canvasDashPolyline(points, dash, offset) {
  let total = 0;
  for (let i = 0; i < dash.length; i++) total += dash[i];
  const pieces = newList();
  if (!(total > 0)) return pieces;
  let phase = offset % total;
  if (phase < 0) phase += total;
  let index = 0;
  while (phase >= dash[index]) { phase -= dash[index]; index = (index + 1) % dash.length; }
  let left = dash[index] - phase;
  let current = (index & 1) === 0 ? [points[0], points[1]] : null;
  for (let k = 0; k + 3 < points.length; k += 2) {
    const x0 = points[k], y0 = points[k + 1], x1 = points[k + 2], y1 = points[k + 3];
    const length = MathSqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    let at = 0;
    while (length - at > left) {
      at += left;
      const px = x0 + (x1 - x0) * at / length, py = y0 + (y1 - y0) * at / length;
      if (current !== null) { ArrayPush(current, px, py); ArrayPush(pieces, current); current = null; }
      else current = [px, py];
      index = (index + 1) % dash.length;
      left = dash[index];
    }
    left -= length - at;
    if (current !== null) ArrayPush(current, x1, y1);
  }
  if (current !== null && current.length >= 4) ArrayPush(pieces, current);
  return pieces;
}
function canvasIsPointInStroke(record, verbs, x, y) {
  const state = record.state;
  if (!canvasFinite(x, y)) return false;
  const inverse = canvasInvertTransform(state.transform);
  if (inverse === null) return false;
  const px = canvasMapX(inverse, x, y), py = canvasMapY(inverse, x, y);
  const half = state.lineWidth / 2;
  const polygons = canvasFlattenPath(verbs);
  // Each subpath in user space, where the line width and the dashes are measured.
  const lines = newList();
  for (let p = 0; p < polygons.length; p++) {
    const list = polygons[p];
    const user = newList();
    for (let k = 0; k < list.length; k += 2) ArrayPush(user, canvasMapX(inverse, list[k], list[k + 1]), canvasMapY(inverse, list[k], list[k + 1]));
    const n = user.length / 2;
    const closed = n > 2 && user[0] === user[user.length - 2] && user[1] === user[user.length - 1];
    if (state.lineDash.length === 0) { ArrayPush(lines, { __proto__: null, points: user, closed }); continue; }
    const pieces = canvasDashPolyline(user, state.lineDash, state.lineDashOffset);
    for (let i = 0; i < pieces.length; i++) ArrayPush(lines, { __proto__: null, points: pieces[i], closed: false });
  }
  for (let p = 0; p < lines.length; p++) {
    const list = lines[p].points;
    const closed = lines[p].closed;
    const n = list.length / 2;
    for (let k = 0; k + 1 < n; k++) {
      const x0 = list[2 * k], y0 = list[2 * k + 1], x1 = list[2 * k + 2], y1 = list[2 * k + 3];
      const dx = x1 - x0, dy = y1 - y0;
      const length2 = dx * dx + dy * dy;
      let t = length2 === 0 ? 0 : ((px - x0) * dx + (py - y0) * dy) / length2;
      const first = k === 0 && !closed, last = k + 2 === n && !closed;
      if (state.lineCap === 'square' && length2 > 0) {
        const reach = half / MathSqrt(length2);
        if ((first && t < -reach) || (last && t > 1 + reach)) continue;
        const along = t < 0 ? t : t > 1 ? t - 1 : 0;
        const across = MathAbs((px - x0) * dy - (py - y0) * dx) / MathSqrt(length2);
        if ((first && t < 0) || (last && t > 1)) {
          if (across <= half && MathAbs(along) <= reach) return true;
          continue;
        }
      }
      if (state.lineCap === 'butt' && ((first && t < 0) || (last && t > 1))) continue;
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      const cx = x0 + t * dx - px, cy = y0 + t * dy - py;
      if (cx * cx + cy * cy <= half * half) return true;
    }
  }
  return false;
}
function canvasIsPointInPath(record, verbs, x, y, rule) {
  if (!canvasFinite(x, y)) return false;
  return canvasPointInPolygons(canvasFlattenPath(verbs), x, y, rule === 1);
}

// -- transforms
function canvasSetTransform(state, m) {
  if (!canvasFinite(m[0], m[1], m[2], m[3], m[4], m[5])) return;
  state.transform = [m[0], m[1], m[2], m[3], m[4], m[5]];
}
function canvasPutTransform(state, t) {
  state.transform = t;
}
// translate(), scale() and rotate() compose their matrix here, without the argument and matrix
// arrays of the general transform(): engines call them for every sprite of a frame. The sums are
// canvasComposeTransform's with its inner matrix written out, so signed zeros come out the same.
function canvasTranslatedTransform(t, x, y) {
  return [t[0] + t[2] * 0, t[1] + t[3] * 0, t[0] * 0 + t[2], t[1] * 0 + t[3],
    t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5]];
}
function canvasScaledTransform(t, x, y) {
  return [t[0] * x + t[2] * 0, t[1] * x + t[3] * 0, t[0] * 0 + t[2] * y, t[1] * 0 + t[3] * y,
    t[0] * 0 + t[2] * 0 + t[4], t[1] * 0 + t[3] * 0 + t[5]];
}
function canvasRotatedTransform(t, cos, sin) {
  return [t[0] * cos + t[2] * sin, t[1] * cos + t[3] * sin, t[0] * -sin + t[2] * cos, t[1] * -sin + t[3] * cos,
    t[0] * 0 + t[2] * 0 + t[4], t[1] * 0 + t[3] * 0 + t[5]];
}
function canvasApplyTransform(state, m) {
  if (!canvasFinite(m[0], m[1], m[2], m[3], m[4], m[5])) return;
  state.transform = canvasComposeTransform(state.transform, m);
}
function canvasTransformObject(t) {
  return domMatrixCreate(true, [t[0], t[1], 0, 0, t[2], t[3], 0, 0, 0, 0, 1, 0, t[4], t[5], 0, 1], true);
}

{
  const proto = CanvasRenderingContext2DInterface.prototype;
  canvasInstallMethods(proto, canvasPathMethods((receiver) => {
    const record = requireContext2d(receiver);
    return { path: record.path, t: record.state.transform };
  }));
  // The calls a long path makes one per point: the record read once and the range checks inline
  // (canvasSinglePrecision's: NaN compares false), with no record object or rest array a call. A
  // number argument is taken as it is: the conversion is a call into the engine's runtime, even
  // from optimized code.
  const m = canvasFloatMax;
  canvasInstallMethods(proto, {
    closePath() { canvasPathClose(requireContext2d(this).path); },
    moveTo: CanvasContextSlot.moveTo,
    lineTo: CanvasContextSlot.lineTo,
    quadraticCurveTo(cpx, cpy, x, y) {
      const record = requireContext2d(this);
      cpx = NumberCtor(cpx); cpy = NumberCtor(cpy); x = NumberCtor(x); y = NumberCtor(y);
      if (cpx >= -m && cpx <= m && cpy >= -m && cpy <= m && x >= -m && x <= m && y >= -m && y <= m) {
        canvasPathQuadratic(record.path, record.state.transform, cpx, cpy, x, y);
      }
    },
    bezierCurveTo(cp1x, cp1y, cp2x, cp2y, x, y) {
      const record = requireContext2d(this);
      cp1x = NumberCtor(cp1x); cp1y = NumberCtor(cp1y); cp2x = NumberCtor(cp2x); cp2y = NumberCtor(cp2y);
      x = NumberCtor(x); y = NumberCtor(y);
      if (cp1x >= -m && cp1x <= m && cp1y >= -m && cp1y <= m && cp2x >= -m && cp2x <= m && cp2y >= -m && cp2y <= m &&
          x >= -m && x <= m && y >= -m && y <= m) {
        canvasPathCubic(record.path, record.state.transform, cp1x, cp1y, cp2x, cp2y, x, y);
      }
    },
    arc(x, y, radius, startAngle, endAngle, anticlockwise = false) {
      const record = requireContext2d(this);
      x = NumberCtor(x); y = NumberCtor(y);
      const r = NumberCtor(radius), s = NumberCtor(startAngle), e = NumberCtor(endAngle);
      if (!(x >= -m && x <= m && y >= -m && y <= m && r >= -m && r <= m && s >= -m && s <= m && e >= -m && e <= m)) {
        return;
      }
      if (r < 0) throw domException('IndexSizeError', 'The radius provided (' + r + ') is negative.');
      canvasPathArc(record.path, record.state.transform, x, y, r, s, e, !!anticlockwise);
    },
  });
  const accessor = (name, get, set, keys = [name]) => {
    defineProperty(proto, name, {
      get: { [name]() { return get(requireContext2d(this).state, this); } }[name],
      set: { [name](value) { canvasChangeState(requireContext2d(this), keys, set, value); } }[name],
      enumerable: true, configurable: true,
    });
  };
  const finiteSetter = (key, accept) => (state, value) => {
    const number = NumberCtor(value);
    if (NumberIsFinite(number) && accept(number)) state[key] = number;
  };
  const keywordSetter = (key, table) => (state, value) => {
    const text = webIdlDomString(value);
    if (table[text] !== undefined) state[key] = text;
  };
  accessor('fillStyle', (state) => canvasStyleValue(state.fillStyle), (state, value) => {
    const style = canvasStyleFrom(value);
    if (style !== null) state.fillStyle = style;
  });
  accessor('strokeStyle', (state) => canvasStyleValue(state.strokeStyle), (state, value) => {
    const style = canvasStyleFrom(value);
    if (style !== null) state.strokeStyle = style;
  });
  accessor('shadowColor', (state) => state.shadowColor.text, (state, value) => {
    const parsed = canvasParseColor(value);
    if (parsed !== null) state.shadowColor = canvasColorStyle(parsed.packed, parsed.text);
  });
  accessor('globalAlpha', (state) => state.globalAlpha, finiteSetter('globalAlpha', (v) => v >= 0 && v <= 1));
  accessor('globalCompositeOperation', (state) => state.composite, keywordSetter('composite', canvasCompositeCodes),
    ['composite']);
  accessor('lineWidth', (state) => state.lineWidth, finiteSetter('lineWidth', (v) => v > 0));
  accessor('miterLimit', (state) => state.miterLimit, finiteSetter('miterLimit', (v) => v > 0));
  accessor('lineCap', (state) => state.lineCap, keywordSetter('lineCap', canvasLineCapCodes));
  accessor('lineJoin', (state) => state.lineJoin, keywordSetter('lineJoin', canvasLineJoinCodes));
  accessor('lineDashOffset', (state) => state.lineDashOffset, finiteSetter('lineDashOffset', () => true));
  accessor('shadowBlur', (state) => state.shadowBlur, finiteSetter('shadowBlur', (v) => v >= 0));
  accessor('shadowOffsetX', (state) => state.shadowOffsetX, finiteSetter('shadowOffsetX', () => true));
  accessor('shadowOffsetY', (state) => state.shadowOffsetY, finiteSetter('shadowOffsetY', () => true));
  accessor('imageSmoothingEnabled', (state) => state.imageSmoothingEnabled, (state, value) => { state.imageSmoothingEnabled = !!value; });
  accessor('imageSmoothingQuality', (state) => state.imageSmoothingQuality, keywordSetter('imageSmoothingQuality', canvasSmoothingQualities));
  accessor('filter', (state) => state.filter, (state, value) => {
    const text = webIdlDomString(value);
    const steps = canvasParseFilter(text);
    if (steps === null) return;
    state.filter = text;
    state.filterSteps = steps;
  }, ['filter', 'filterSteps']);
  defineProperty(proto, 'canvas', {
    get: function canvas() {
      const surface = requireContext2d(this).surface;
      return surface.transferred === true ? surface.offscreenOwner : surface.owner;
    }, enumerable: true, configurable: true,
  });
  canvasInstallMethods(proto, {
    getContextAttributes() {
      const record = requireContext2d(this);
      return { alpha: record.alpha, colorSpace: 'srgb', desynchronized: false, willReadFrequently: record.willReadFrequently };
    },
    isContextLost() { requireContext2d(this); return false; },
    save() {
      const record = requireContext2d(this);
      ArrayPush(record.saves, record.undo.length);
    },
    restore() {
      const record = requireContext2d(this);
      if (record.saves.length === 0) return;
      const at = ArrayPop(record.saves);
      const log = record.undo, state = record.state;
      if (log.length === at) return;
      for (let i = log.length - 2; i >= at; i -= 2) state[log[i]] = log[i + 1];
      log.length = at;
    },
    reset() {
      const record = requireContext2d(this);
      resetCanvasContext2d(this);
      const surface = record.surface;
      if (surface.acquired && surface.identity !== 0) {
        FunctionCall(canvasRasterClearNative, native, surface.identity, 0, 0, canvasWidthOf(surface), canvasHeightOf(surface));
        canvasFillOpaque(surface);
      }
    },
    scale(x, y) {
      const record = requireContext2d(this);
      canvasRequireArguments('scale', arguments.length, 2);
      const sx = NumberCtor(x), sy = NumberCtor(y);
      if (!NumberIsFinite(sx) || !NumberIsFinite(sy)) return;
      canvasChangeState(record, canvasTransformKeys, canvasPutTransform, canvasScaledTransform(record.state.transform, sx, sy));
    },
    rotate(angle) {
      const record = requireContext2d(this);
      canvasRequireArguments('rotate', arguments.length, 1);
      const a = NumberCtor(angle);
      if (!NumberIsFinite(a)) return;
      canvasChangeState(record, canvasTransformKeys, canvasPutTransform,
        canvasRotatedTransform(record.state.transform, MathCos(a), MathSin(a)));
    },
    translate(x, y) {
      const record = requireContext2d(this);
      canvasRequireArguments('translate', arguments.length, 2);
      const tx = NumberCtor(x), ty = NumberCtor(y);
      if (!NumberIsFinite(tx) || !NumberIsFinite(ty)) return;
      canvasChangeState(record, canvasTransformKeys, canvasPutTransform, canvasTranslatedTransform(record.state.transform, tx, ty));
    },
    transform(a, b, c, d, e, f) {
      const record = requireContext2d(this);
      canvasChangeState(record, canvasTransformKeys, canvasApplyTransform, canvasNumberArguments('transform', arguments, 6));
    },
    setTransform(a, b, c, d, e, f) {
      const record = requireContext2d(this);
      if (arguments.length <= 1) {
        canvasChangeState(record, canvasTransformKeys, canvasSetTransform,
          arguments.length === 0 || a === undefined || a === null ? canvasIdentityTransform : canvasMatrixFromInit(a));
        return;
      }
      canvasRequireArguments('setTransform', arguments.length, 6);
      const m = [NumberCtor(a), NumberCtor(b), NumberCtor(c), NumberCtor(d), NumberCtor(e), NumberCtor(f)];
      if (!canvasFinite(m[0], m[1], m[2], m[3], m[4], m[5])) return;
      canvasChangeState(record, canvasTransformKeys, canvasPutTransform, m);
    },
    resetTransform() {
      canvasChangeState(requireContext2d(this), canvasTransformKeys, canvasSetTransform, canvasIdentityTransform);
    },
    getTransform() {
      return canvasTransformObject(requireContext2d(this).state.transform);
    },
    setLineDash(segments) {
      const record = requireContext2d(this);
      if (segments === null || typeof segments !== 'object' || typeof segments[SymbolIterator] !== 'function') {
        throw new TypeErrorCtor("Failed to execute 'setLineDash' on 'CanvasRenderingContext2D': The provided value cannot be converted to a sequence.");
      }
      const values = canvasSequence(segments);
      const list = newList();
      for (let i = 0; i < values.length; i++) {
        const number = NumberCtor(values[i]);
        if (!NumberIsFinite(number) || number < 0) return;
        ArrayPush(list, number);
      }
      if ((list.length & 1) === 1) { const n = list.length; for (let i = 0; i < n; i++) ArrayPush(list, list[i]); }
      canvasChangeState(record, canvasLineDashKeys, canvasSetLineDash, list);
    },
    getLineDash() {
      return publicArray(requireContext2d(this).state.lineDash);
    },
    beginPath() {
      // The verb storage is reused: fill, stroke and clip copy what they keep.
      const path = requireContext2d(this).path;
      path.verbs.length = 0;
      path.hasPoint = false;
    },
    fill(...args) {
      const record = requireContext2d(this);
      const { verbs, rest } = canvasPathArguments(record, args, 'fill');
      canvasFillWire(record, verbs, canvasFillRule(args[rest], 'fill'), record.state.fillStyle);
    },
    stroke(...args) {
      const record = requireContext2d(this);
      const { verbs } = canvasPathArguments(record, args, 'stroke');
      canvasStrokeWire(record, verbs);
    },
    clip(...args) {
      const record = requireContext2d(this);
      const { verbs, rest } = canvasPathArguments(record, args, 'clip');
      canvasClip(record, verbs, canvasFillRule(args[rest], 'clip'));
    },
    // A focus ring round the path (the current one, or the Path2D given first) when the element is
    // focused and inside this canvas: a 5-pixel line of the focus ring colour, in device pixels,
    // through the clip and with nothing else of the drawing state.
    drawFocusIfNeeded(element) {
      const record = requireContext2d(this);
      const args = arguments;
      const withPath = args.length > 1;
      if (args.length < 1) {
        throw new TypeErrorCtor("Failed to execute 'drawFocusIfNeeded' on 'CanvasRenderingContext2D': 1 argument required, but only 0 present.");
      }
      const target = args[withPath ? 1 : 0];
      const state = target !== null && typeof target === 'object' ? stateOf(target) : undefined;
      if (state === undefined || !isElementState(state)) {
        throw new TypeErrorCtor("Failed to execute 'drawFocusIfNeeded' on 'CanvasRenderingContext2D': parameter " +
          (withPath ? 2 : 1) + " is not of type 'Element'.");
      }
      const { verbs } = withPath ? canvasPathArguments(record, args, 'drawFocusIfNeeded')
        : { __proto__: null, verbs: record.path.verbs };
      const surface = record.surface;
      if (focusState.activeElement !== state || surface.state === null || surface.offscreen ||
          !isInclusiveAncestor(surface.state, state) || state === surface.state) return;
      const kept = record.state;
      const ring = newCanvasDrawingState();
      ring.clipRegions = kept.clipRegions;
      ring.clipWire = kept.clipWire;
      ring.strokeStyle = canvasFocusRingStyle;
      ring.lineWidth = 5;
      record.state = ring;
      try {
        canvasStrokeWire(record, verbs);
      } finally {
        record.state = kept;
      }
    },
    isPointInPath(...args) {
      const record = requireContext2d(this);
      const { verbs, rest } = canvasPathArguments(record, args, 'isPointInPath');
      if (args.length < rest + 2) {
        throw new TypeErrorCtor("Failed to execute 'isPointInPath' on 'CanvasRenderingContext2D': 2 arguments required, but only " +
          args.length + ' present.');
      }
      return canvasIsPointInPath(record, verbs, NumberCtor(args[rest]), NumberCtor(args[rest + 1]),
        canvasFillRule(args[rest + 2], 'isPointInPath'));
    },
    isPointInStroke(...args) {
      const record = requireContext2d(this);
      const { verbs, rest } = canvasPathArguments(record, args, 'isPointInStroke');
      if (args.length < rest + 2) {
        throw new TypeErrorCtor("Failed to execute 'isPointInStroke' on 'CanvasRenderingContext2D': 2 arguments required, but only " +
          args.length + ' present.');
      }
      return canvasIsPointInStroke(record, verbs, NumberCtor(args[rest]), NumberCtor(args[rest + 1]));
    },
    fillRect(x, y, w, h) {
      const record = requireContext2d(this);
      const v = canvasNumberArguments('fillRect', arguments, 4);
      canvasFillRect(record, v[0], v[1], v[2], v[3]);
    },
    strokeRect(x, y, w, h) {
      const record = requireContext2d(this);
      const v = canvasNumberArguments('strokeRect', arguments, 4);
      canvasStrokeRect(record, v[0], v[1], v[2], v[3]);
    },
    clearRect(x, y, w, h) {
      const record = requireContext2d(this);
      const v = canvasNumberArguments('clearRect', arguments, 4);
      canvasClearRect(record, v[0], v[1], v[2], v[3]);
    },
    createLinearGradient(x0, y0, x1, y1) {
      requireContext2d(this);
      const v = canvasNumberArguments('createLinearGradient', arguments, 4);
      if (!canvasFinite(v[0], v[1], v[2], v[3])) {
        throw new TypeErrorCtor("Failed to execute 'createLinearGradient' on 'CanvasRenderingContext2D': The provided double value is non-finite.");
      }
      return createCanvasGradient(1, v[0], v[1], 0, v[2], v[3], 0);
    },
    createRadialGradient(x0, y0, r0, x1, y1, r1) {
      requireContext2d(this);
      const v = canvasNumberArguments('createRadialGradient', arguments, 6);
      if (!canvasFinite(v[0], v[1], v[2], v[3], v[4], v[5])) {
        throw new TypeErrorCtor("Failed to execute 'createRadialGradient' on 'CanvasRenderingContext2D': The provided double value is non-finite.");
      }
      if (v[2] < 0 || v[5] < 0) {
        throw domException('IndexSizeError', "Failed to execute 'createRadialGradient' on 'CanvasRenderingContext2D': The " +
          (v[2] < 0 ? 'r0' : 'r1') + ' provided is less than 0.');
      }
      return createCanvasGradient(2, v[0], v[1], v[2], v[3], v[4], v[5]);
    },
    createConicGradient(startAngle, x, y) {
      requireContext2d(this);
      const v = canvasNumberArguments('createConicGradient', arguments, 3);
      if (!canvasFinite(v[0], v[1], v[2])) {
        throw new TypeErrorCtor("Failed to execute 'createConicGradient' on 'CanvasRenderingContext2D': The provided double value is non-finite.");
      }
      // The start angle travels in the second point's x.
      return createCanvasGradient(3, v[1], v[2], 0, v[0], 0, 0);
    },
    createPattern(image, repetition) {
      requireContext2d(this);
      if (arguments.length < 2) {
        throw new TypeErrorCtor("Failed to execute 'createPattern' on 'CanvasRenderingContext2D': 2 arguments required, but only " +
          arguments.length + ' present.');
      }
      const source = canvasImageSource(image, 'createPattern');
      if (source === null) return null;
      const text = repetition === null ? '' : webIdlDomString(repetition);
      if (text !== '' && text !== 'repeat' && text !== 'repeat-x' && text !== 'repeat-y' && text !== 'no-repeat') {
        throw domException('SyntaxError', "Failed to execute 'createPattern' on 'CanvasRenderingContext2D': The provided type ('" +
          text + "') is not one of 'repeat', 'no-repeat', 'repeat-x', or 'repeat-y'.");
      }
      const pattern = ObjectCreate(CanvasPatternInterface.prototype);
      WeakMapSet(canvasPatternStates, pattern, { __proto__: null, image, repetition: text === '' ? 'repeat' : text,
        transform: [1, 0, 0, 1, 0, 0] });
      return pattern;
    },
    drawImage(image) {
      const record = requireContext2d(this);
      // The numbers are read from arguments: a rest array was an allocation of every draw.
      const count = arguments.length;
      if (count === 9) {
        canvasDrawImage(record, image, count, arguments[1], arguments[2], arguments[3], arguments[4], arguments[5],
          arguments[6], arguments[7], arguments[8]);
      } else {
        canvasDrawImage(record, image, count, arguments[1], arguments[2], arguments[3], arguments[4]);
      }
    },
    createImageData(sw, sh, settings = undefined) {
      requireContext2d(this);
      if (arguments.length < 1) {
        throw new TypeErrorCtor("Failed to execute 'createImageData' on 'CanvasRenderingContext2D': 1 argument required, but only 0 present.");
      }
      if (arguments.length === 1) {
        const other = sw !== null && typeof sw === 'object' ? WeakMapGet(imageDataStates, sw) : undefined;
        if (other === undefined) {
          throw new TypeErrorCtor("Failed to execute 'createImageData' on 'CanvasRenderingContext2D': parameter 1 is not of type 'ImageData'.");
        }
        return createImageDataObject(other.width, other.height, null);
      }
      const w = enforcedLong(sw, 'createImageData');
      const h = enforcedLong(sh, 'createImageData');
      if (w === 0 || h === 0) {
        throw domException('IndexSizeError', "Failed to execute 'createImageData' on 'CanvasRenderingContext2D': The source " +
          (w === 0 ? 'width' : 'height') + ' is 0.');
      }
      return createImageDataObject(MathAbs(w), MathAbs(h), null);
    },
    getImageData(sx, sy, sw, sh, settings = undefined) {
      const record = requireContext2d(this);
      if (arguments.length < 4) {
        throw new TypeErrorCtor("Failed to execute 'getImageData' on 'CanvasRenderingContext2D': 4 arguments required, but only " +
          arguments.length + ' present.');
      }
      let x = enforcedLong(sx, 'getImageData'), y = enforcedLong(sy, 'getImageData');
      let w = enforcedLong(sw, 'getImageData'), h = enforcedLong(sh, 'getImageData');
      if (w === 0 || h === 0) {
        throw domException('IndexSizeError', "Failed to execute 'getImageData' on 'CanvasRenderingContext2D': The source " +
          (w === 0 ? 'width' : 'height') + ' is 0.');
      }
      if (w < 0) { x += w; w = -w; }
      if (h < 0) { y += h; h = -h; }
      const result = createImageDataObject(w, h, null);
      const identity = canvasRasterIdentityFor(record.surface);
      FunctionCall(canvasRasterGetNative, native, identity, WeakMapGet(imageDataStates, result).data, w, h, x, y);
      return result;
    },
    putImageData(imagedata, dx, dy, dirtyX, dirtyY, dirtyWidth, dirtyHeight) {
      const record = requireContext2d(this);
      if (arguments.length !== 3 && arguments.length < 7) {
        throw new TypeErrorCtor("Failed to execute 'putImageData' on 'CanvasRenderingContext2D': " +
          (arguments.length < 3 ? '3 arguments required, but only ' + arguments.length + ' present.' : 'Valid arities are: [3, 7], but ' + arguments.length + ' arguments provided.'));
      }
      const data = imagedata !== null && typeof imagedata === 'object' ? WeakMapGet(imageDataStates, imagedata) : undefined;
      if (data === undefined) {
        throw new TypeErrorCtor("Failed to execute 'putImageData' on 'CanvasRenderingContext2D': parameter 1 is not of type 'ImageData'.");
      }
      const x = enforcedLong(dx, 'putImageData'), y = enforcedLong(dy, 'putImageData');
      canvasPutImageData(record, data, x, y, arguments.length === 3 ? null :
        [enforcedLong(dirtyX, 'putImageData'), enforcedLong(dirtyY, 'putImageData'),
          enforcedLong(dirtyWidth, 'putImageData'), enforcedLong(dirtyHeight, 'putImageData')]);
    },
    fillText(text, x, y, maxWidth = undefined) {
      const record = requireContext2d(this);
      canvasDrawText(record, arguments, 'fillText', 0);
    },
    strokeText(text, x, y, maxWidth = undefined) {
      const record = requireContext2d(this);
      canvasDrawText(record, arguments, 'strokeText', 1);
    },
    measureText(text) {
      const record = requireContext2d(this);
      if (arguments.length < 1) {
        throw new TypeErrorCtor("Failed to execute 'measureText' on 'CanvasRenderingContext2D': 1 argument required, but only 0 present.");
      }
      return canvasMeasureText(record, webIdlDomString(text));
    },
  });
}
installInterface('CanvasRenderingContext2D', CanvasRenderingContext2DInterface);

// The [EnforceRange] long conversion the image-data methods declare: a value that is not finite,
// or whose integer part lies outside the 32-bit range, is a TypeError rather than 0 or a wrap.
function enforcedLong(value, method) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) {
    throw new TypeErrorCtor("Failed to execute '" + method + "' on 'CanvasRenderingContext2D': Value is not of type 'long'.");
  }
  const whole = MathTrunc(number);
  if (whole < -2147483648 || whole > 2147483647) {
    throw new TypeErrorCtor("Failed to execute '" + method + "' on 'CanvasRenderingContext2D': Value is outside the 'long' value range.");
  }
  return whole === 0 ? 0 : whole;
}

function canvasPutImageData(record, data, x, y, dirty) {
  const identity = canvasRasterIdentityFor(record.surface);
  if (dirty === null) {
    FunctionCall(canvasRasterPutNative, native, identity, data.data, data.width, data.height, x, y);
    return;
  }
  let dirtyX = dirty[0], dirtyY = dirty[1], dirtyW = dirty[2], dirtyH = dirty[3];
  if (dirtyW < 0) { dirtyX += dirtyW; dirtyW = -dirtyW; }
  if (dirtyH < 0) { dirtyY += dirtyH; dirtyH = -dirtyH; }
  if (dirtyX < 0) { dirtyW += dirtyX; dirtyX = 0; }
  if (dirtyY < 0) { dirtyH += dirtyY; dirtyY = 0; }
  if (dirtyX + dirtyW > data.width) dirtyW = data.width - dirtyX;
  if (dirtyY + dirtyH > data.height) dirtyH = data.height - dirtyY;
  if (dirtyW <= 0 || dirtyH <= 0) return;
  const part = new Uint8ClampedArrayCtor(dirtyW * dirtyH * 4);
  const source = data.data;
  for (let row = 0; row < dirtyH; row++) {
    const from = ((dirtyY + row) * data.width + dirtyX) * 4;
    const to = row * dirtyW * 4;
    for (let k = 0; k < dirtyW * 4; k++) part[to + k] = source[from + k];
  }
  FunctionCall(canvasRasterPutNative, native, identity, part, dirtyW, dirtyH, x + dirtyX, y + dirtyY);
}

export { canvasLineCapCodes, canvasLineJoinCodes, canvasSmoothingQualities, resetCanvasContext2d, canvasChangeState,
  requireContext2d, CanvasRenderingContext2DInterface, createCanvasContext2d, canvasSyncFilter, canvasFiltered,
  canvasShadowActive, canvasCompositeCode, canvasHasClip, canvasPatternWire, canvasTranslationOnly };
