// Rectangles, affine matrices, corner radii and colours shared by paint, hit testing and the
// display-list writers. Lists are filled by index so no guest-patched Array method is ever used.
import '../style/StyleGlobals.js'; // evaluated before this module
import { Float64ArrayCtor, JSONObject, MapCtor, MapGet, MapHas, MapSet, MathMax, MathMin, MathObject, NumberCtor,
  NumberIsFinite, ObjectCtor, ObjectDefineProperty, ObjectFreeze, RegExpExec, StringIndexOf, StringSlice,
  StringToLowerCase, trimCssWhitespace } from '../frame/intrinsics.js';
import { parseCssModernColor } from '../style/CssColors.js';
import { viewportState } from '../window/globals.js';
const PaintMath = ObjectFreeze({
  __proto__: null,
  abs: MathObject.abs, sqrt: MathObject.sqrt, cos: MathObject.cos, sin: MathObject.sin, tan: MathObject.tan,
  atan2: MathObject.atan2, hypot: MathObject.hypot, floor: MathObject.floor, round: MathObject.round,
  PI: MathObject.PI, SQRT2: MathObject.SQRT2,
});
const paintJsonStringify = JSONObject.stringify;
const paintNumberParse = NumberCtor.parseFloat;
const ObjectIs = ObjectCtor.is;
const unclippedAxisExtent = 1e9;

function listAppend(list, value) {
  list[list.length] = value;
  return list;
}

function paintRect(x, y, width, height) {
  return { x, y, width, height };
}

// Display and hit items keep their bounds as four numbers in shared chunks, not a rectangle object
// each (about 104 bytes with its three boxed numbers, against 32): a large page keeps about three
// an element. Bounds are replaced, never changed in place, so records given one rectangle share its
// slot; a chunk lives while any record keeps it.
const packedRectsPerChunk = 1024;
let packedRectChunk = new Float64ArrayCtor(4 * packedRectsPerChunk);
let packedRectsUsed = 0;
let lastPackedRect = null;
let lastPackedChunk = packedRectChunk;
let lastPackedAt = 0;
// The slot holding `rect` (lastPackedChunk holds it after the call).
function packRect(rect) {
  const x = rect.x, y = rect.y, width = rect.width, height = rect.height;
  if (rect === lastPackedRect) {
    const c = lastPackedChunk, at = lastPackedAt;
    if (ObjectIs(c[at], +x) && ObjectIs(c[at + 1], +y) && ObjectIs(c[at + 2], +width) && ObjectIs(c[at + 3], +height)) return at;
  }
  if (packedRectsUsed === packedRectsPerChunk) {
    packedRectChunk = new Float64ArrayCtor(4 * packedRectsPerChunk);
    packedRectsUsed = 0;
  }
  const c = packedRectChunk;
  const at = 4 * packedRectsUsed++;
  c[at] = x; c[at + 1] = y; c[at + 2] = width; c[at + 3] = height;
  lastPackedRect = rect;
  lastPackedChunk = c;
  lastPackedAt = at;
  return at;
}
// A record's packed bounds read as `bounds` (a new rectangle each read) and replaced by assigning it.
function definePackedBounds(prototype) {
  ObjectDefineProperty(prototype, 'bounds', {
    __proto__: null,
    configurable: false,
    enumerable: false,
    get() {
      const c = this.boundsChunk, at = this.boundsAt;
      return paintRect(c[at], c[at + 1], c[at + 2], c[at + 3]);
    },
    set(rect) {
      this.boundsAt = packRect(rect);
      this.boundsChunk = lastPackedChunk;
    },
  });
}
function boundsX(item) {
  const c = item.boundsChunk;
  return c !== undefined ? c[item.boundsAt] : item.bounds.x;
}
function boundsY(item) {
  const c = item.boundsChunk;
  return c !== undefined ? c[item.boundsAt + 1] : item.bounds.y;
}
const unboundedClip = ObjectFreeze(paintRect(-unclippedAxisExtent, -unclippedAxisExtent,
  2 * unclippedAxisExtent, 2 * unclippedAxisExtent));

// A clip rectangle that depends on transforms not yet encoded carries `deferred`, how to compute it
// again once they are (resolveDeferredPaintClips): its numbers until then are the walk's estimate.
const deferredClipMap = 0;
const deferredClipIntersection = 1;
const deferredClipShift = 2;

function intersectRect(a, b) {
  const x = MathMax(a.x, b.x);
  const y = MathMax(a.y, b.y);
  const right = MathMin(a.x + a.width, b.x + b.width);
  const bottom = MathMin(a.y + a.height, b.y + b.height);
  const out = paintRect(x, y, MathMax(0, right - x), MathMax(0, bottom - y));
  if (a.deferred !== undefined || b.deferred !== undefined) out.deferred = { op: deferredClipIntersection, a, b };
  return out;
}

function unionRects(a, b) {
  if (a === null) return b;
  if (b === null) return a;
  const x = MathMin(a.x, b.x);
  const y = MathMin(a.y, b.y);
  return paintRect(x, y, MathMax(a.x + a.width, b.x + b.width) - x, MathMax(a.y + a.height, b.y + b.height) - y);
}

function scrolledRect(rect, scrollX, scrollY) {
  if (scrollX === 0 && scrollY === 0) return rect;
  const out = paintRect(rect.x - scrollX, rect.y - scrollY, rect.width, rect.height);
  if (rect.deferred !== undefined) out.deferred = { op: deferredClipShift, a: rect, x: scrollX, y: scrollY };
  return out;
}

function rectIsEmpty(rect) {
  return !(rect.width > 0 && rect.height > 0);
}

function rectsEqual(a, b) {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function boundsOverlap(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// -- affine matrices: (x, y) maps to (a x + c y + e, b x + d y + f)
const identityMatrix = ObjectFreeze({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 });

function affine(a, b, c, d, e, f) {
  return { a, b, c, d, e, f };
}

function multiplyAffine(outer, inner) {
  return affine(
    outer.a * inner.a + outer.c * inner.b,
    outer.b * inner.a + outer.d * inner.b,
    outer.a * inner.c + outer.c * inner.d,
    outer.b * inner.c + outer.d * inner.d,
    outer.a * inner.e + outer.c * inner.f + outer.e,
    outer.b * inner.e + outer.d * inner.f + outer.f);
}

function invertAffine(m) {
  const det = m.a * m.d - m.b * m.c;
  if (det === 0 || !NumberIsFinite(det)) return null;
  const inverse = affine(m.d / det, -m.b / det, -m.c / det, m.a / det,
    (m.c * m.f - m.d * m.e) / det, (m.b * m.e - m.a * m.f) / det);
  return finiteAffine(inverse) ? inverse : null;
}

function finiteAffine(m) {
  return NumberIsFinite(m.a) && NumberIsFinite(m.b) && NumberIsFinite(m.c) && NumberIsFinite(m.d) &&
    NumberIsFinite(m.e) && NumberIsFinite(m.f);
}

function isIdentityMatrix(m) {
  return m.a === 1 && m.b === 0 && m.c === 0 && m.d === 1 && m.e === 0 && m.f === 0;
}

function mapPoint(m, x, y) {
  return { x: m.a * x + m.c * y + m.e, y: m.b * x + m.d * y + m.f };
}

function mapRectBounds(m, rect) {
  if (isIdentityMatrix(m)) return rect;
  const p1 = mapPoint(m, rect.x, rect.y);
  const p2 = mapPoint(m, rect.x + rect.width, rect.y);
  const p3 = mapPoint(m, rect.x, rect.y + rect.height);
  const p4 = mapPoint(m, rect.x + rect.width, rect.y + rect.height);
  const x = MathMin(p1.x, p2.x, p3.x, p4.x);
  const y = MathMin(p1.y, p2.y, p3.y, p4.y);
  return paintRect(x, y, MathMax(p1.x, p2.x, p3.x, p4.x) - x, MathMax(p1.y, p2.y, p3.y, p4.y) - y);
}

// -- corner radii: four horizontal radii (TL, TR, BR, BL), then four vertical ones when elliptical
const zeroRadii = ObjectFreeze([0, 0, 0, 0]);

function radiusY(radii, index) {
  return radii.length >= 8 ? radii[4 + index] : radii[index];
}

function radiiAreZero(radii) {
  for (let i = 0; i < radii.length; i++) if (radii[i] !== 0) return false;
  return true;
}

function constrainedRadii(radii, width, height) {
  const w = MathMax(width, 1e-9);
  const h = MathMax(height, 1e-9);
  const ratio = MathMax((radii[0] + radii[1]) / w, (radii[3] + radii[2]) / w,
    (radiusY(radii, 0) + radiusY(radii, 3)) / h, (radiusY(radii, 1) + radiusY(radii, 2)) / h);
  if (!(ratio > 1)) return radii;
  const scale = 1 / ratio;
  const out = [];
  for (let i = 0; i < radii.length; i++) out[i] = radii[i] * scale;
  return out;
}

// A radius value: a length against `basis` (percentages of it); negative or unreadable is 0.
function paintRadiusLength(source, basis, fontSize) {
  const value = paintLength(source, basis, fontSize);
  return NumberIsFinite(value) && value > 0 ? value : 0;
}

function radiusPartHasPercentage(source) {
  return StringIndexOf('' + source, '%') >= 0;
}

function expandFourRadii(parts) {
  if (parts.length === 0) return ['0', '0', '0', '0'];
  if (parts.length === 1) return [parts[0], parts[0], parts[0], parts[0]];
  if (parts.length === 2) return [parts[0], parts[1], parts[0], parts[1]];
  if (parts.length === 3) return [parts[0], parts[1], parts[2], parts[1]];
  return [parts[0], parts[1], parts[2], parts[3]];
}

const cornerLonghands = ['border-top-left-radius', 'border-top-right-radius', 'border-bottom-right-radius',
  'border-bottom-left-radius'];

// The shorthand's computed text names all four corners: every box without rounded corners reads
// '0px 0px 0px 0px', which must not take the parsing path.
function radiusValueIsZero(value) {
  return value === undefined || value === '' || value === '0px' || value === '0' || value === '0px 0px 0px 0px';
}

function cssRadii(values, width, height = width, fontSize = 16) {
  const shorthand = values['border-radius'];
  if (radiusValueIsZero(shorthand) && radiusValueIsZero(values['border-top-left-radius']) &&
      radiusValueIsZero(values['border-top-right-radius']) && radiusValueIsZero(values['border-bottom-right-radius']) &&
      radiusValueIsZero(values['border-bottom-left-radius'])) return zeroRadii;
  let horizontal = [0, 0, 0, 0];
  let vertical = null;
  if (typeof shorthand === 'string' && shorthand !== '' && shorthand !== '0px') {
    const slash = StringIndexOf(shorthand, '/');
    const first = expandFourRadii(paintSplitWhitespace(slash < 0 ? shorthand : StringSlice(shorthand, 0, slash)));
    const second = slash < 0 ? null : expandFourRadii(paintSplitWhitespace(StringSlice(shorthand, slash + 1)));
    for (let i = 0; i < 4; i++) horizontal[i] = paintRadiusLength(first[i], width, fontSize);
    let percent = false;
    for (let i = 0; i < 4; i++) if (radiusPartHasPercentage(first[i])) percent = true;
    if (second !== null || (width !== height && percent)) {
      const source = second !== null ? second : first;
      vertical = [];
      for (let i = 0; i < 4; i++) vertical[i] = paintRadiusLength(source[i], height, fontSize);
    }
  }
  for (let i = 0; i < 4; i++) {
    const longhand = values[cornerLonghands[i]];
    if (typeof longhand !== 'string' || longhand === '' || longhand === '0px') continue;
    const parts = paintSplitWhitespace(longhand);
    horizontal[i] = paintRadiusLength(parts[0], width, fontSize);
    const verticalValue = paintRadiusLength(parts.length > 1 ? parts[1] : parts[0], height, fontSize);
    if (parts.length > 1 || (width !== height && radiusPartHasPercentage(parts[0]))) {
      if (vertical === null) vertical = [horizontal[0], horizontal[1], horizontal[2], horizontal[3]];
    }
    if (vertical !== null) vertical[i] = parts.length > 1 || radiusPartHasPercentage(parts[0]) ? verticalValue : horizontal[i];
  }
  if (vertical === null) return horizontal;
  let same = true;
  for (let i = 0; i < 4; i++) {
    if (horizontal[i] === 0 || vertical[i] === 0) { horizontal[i] = 0; vertical[i] = 0; }
    if (horizontal[i] !== vertical[i]) same = false;
  }
  return same ? horizontal : [horizontal[0], horizontal[1], horizontal[2], horizontal[3],
    vertical[0], vertical[1], vertical[2], vertical[3]];
}

// Bounded memo of parsed values: a document repeats the same few values over all its boxes.
function createParseCache() {
  return { map: new MapCtor() };
}
function cachedParse(cache, key, compute) {
  let value = MapGet(cache.map, key);
  if (value === undefined && !MapHas(cache.map, key)) {
    value = compute();
    if (cache.map.size >= 2048) cache.map = new MapCtor();
    MapSet(cache.map, key, value);
  }
  return value;
}

// -- value helpers: whitespace split with parentheses kept together, lengths, colours
function paintSplitWhitespace(source) {
  const out = [];
  let depth = 0;
  let current = '';
  const text = '' + source;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '(') depth++;
    else if (ch === ')') depth = MathMax(0, depth - 1);
    if (depth === 0 && (ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r' || ch === '\f')) {
      if (current !== '') listAppend(out, current);
      current = '';
      continue;
    }
    current += ch;
  }
  if (current !== '') listAppend(out, current);
  return out;
}

// Splits at top-level commas, each piece trimmed.
function paintSplitCommas(source) {
  if (StringIndexOf('' + source, ',') < 0) return [trimCssWhitespace('' + source)];
  const out = [];
  let depth = 0;
  let current = '';
  const text = '' + source;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '(') depth++;
    else if (ch === ')') depth = MathMax(0, depth - 1);
    if (depth === 0 && ch === ',') {
      listAppend(out, trimCssWhitespace(current));
      current = '';
      continue;
    }
    current += ch;
  }
  listAppend(out, trimCssWhitespace(current));
  return out;
}

const paintLengthPattern = /^(-?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(px|%|em|rem|vw|vh|pt)?$/i;

// A computed length in CSS pixels, percentages against `basis`; NaN when unreadable.
function paintLength(source, basis, fontSize = 16) {
  if (typeof source === 'number') return source;
  const text = trimCssWhitespace('' + source);
  if (text === '0') return 0;
  const match = RegExpExec(paintLengthPattern, text);
  if (match === null) {
    if (StringSlice(StringToLowerCase(text), 0, 5) === 'calc(') return paintCalcLength(text, basis, fontSize);
    return NaN;
  }
  const value = paintNumberParse(match[1]);
  const unit = match[2] === undefined ? '' : StringToLowerCase(match[2]);
  if (unit === 'px') return value;
  if (unit === '%') return value * basis / 100;
  if (unit === 'em' || unit === 'rem') return value * fontSize;
  if (unit === 'vw') return value * viewportState.width / 100;
  if (unit === 'vh') return value * viewportState.height / 100;
  if (unit === 'pt') return value * 4 / 3;
  return value === 0 ? 0 : NaN;
}

// calc(A + B) or calc(A - B) of two length terms, the form computed values take.
function paintCalcLength(text, basis, fontSize) {
  const terms = paintCalcTerms(text);
  if (terms === null) return NaN;
  return terms.fraction * basis + terms.pixels;
}

function paintCalcTerms(text) {
  const inner = trimCssWhitespace(StringSlice(text, 5, text.length - 1));
  const parts = paintSplitWhitespace(inner);
  let fraction = 0;
  let pixels = 0;
  let sign = 1;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (part === '+') { sign = 1; continue; }
    if (part === '-') { sign = -1; continue; }
    const match = RegExpExec(paintLengthPattern, part);
    if (match === null) return null;
    const value = paintNumberParse(match[1]) * sign;
    const unit = match[2] === undefined ? '' : StringToLowerCase(match[2]);
    if (unit === '%') fraction += value / 100;
    else if (unit === 'px' || value === 0) pixels += value;
    else return null;
    sign = 1;
  }
  return { fraction, pixels };
}

// A background position component (also used for clip-path points and gradient stops):
// { fraction, pixels }, or null when unreadable.
function paintPositionComponent(source) {
  const text = StringToLowerCase(trimCssWhitespace('' + source));
  if (text === 'left' || text === 'top') return { fraction: 0, pixels: 0 };
  if (text === 'center') return { fraction: 0.5, pixels: 0 };
  if (text === 'right' || text === 'bottom') return { fraction: 1, pixels: 0 };
  if (text === '0') return { fraction: 0, pixels: 0 };
  if (StringSlice(text, 0, 5) === 'calc(') return paintCalcTerms(text);
  const match = RegExpExec(paintLengthPattern, text);
  if (match === null) return null;
  const value = paintNumberParse(match[1]);
  const unit = match[2] === undefined ? '' : match[2];
  if (unit === '%') return { fraction: value / 100, pixels: 0 };
  if (unit === 'px') return { fraction: 0, pixels: value };
  return value === 0 ? { fraction: 0, pixels: 0 } : null;
}

const paintNamedColors = {
  __proto__: null,
  transparent: [0, 0, 0, 0], black: [0, 0, 0, 1], white: [1, 1, 1, 1], red: [1, 0, 0, 1],
  green: [0, 128 / 255, 0, 1], blue: [0, 0, 1, 1], yellow: [1, 1, 0, 1], gray: [128 / 255, 128 / 255, 128 / 255, 1],
  grey: [128 / 255, 128 / 255, 128 / 255, 1], orange: [1, 165 / 255, 0, 1], purple: [128 / 255, 0, 128 / 255, 1],
  lime: [0, 1, 0, 1], cyan: [0, 1, 1, 1], aqua: [0, 1, 1, 1], magenta: [1, 0, 1, 1], fuchsia: [1, 0, 1, 1],
  silver: [192 / 255, 192 / 255, 192 / 255, 1], navy: [0, 0, 128 / 255, 1], teal: [0, 128 / 255, 128 / 255, 1],
  maroon: [128 / 255, 0, 0, 1], olive: [128 / 255, 128 / 255, 0, 1],
};
const paintRgbPattern = /^rgba?\(\s*([-\d.e+]+)(%?)[\s,]+([-\d.e+]+)(%?)[\s,]+([-\d.e+]+)(%?)\s*(?:[,/]\s*([-\d.e+]+)(%?)\s*)?\)$/i;
const paintHexPattern = /^#([0-9a-f]{3,8})$/i;

function clampUnit(value) {
  return value < 0 ? 0 : value > 1 ? 1 : value;
}

// A colour as RGBA channels in [0, 1] (not premultiplied); null when unreadable. Computed values
// arrive as rgb()/rgba() or in their own space (oklch(), color()); hex and a few names are read for
// values that did not go through an engine.
// Parsed colours by source text: the same few values repeat over every box of a document.
let paintColorCache = new MapCtor();
const paintColorCacheLimit = 1024;
const blackColor = ObjectFreeze([0, 0, 0, 1]);

function paintCssColor(source, currentColor = null) {
  const key = '' + source;
  let color = MapGet(paintColorCache, key);
  if (color === undefined) {
    color = parsePaintCssColor(key);
    if (color !== null && color !== 'currentcolor') ObjectFreeze(color);
    if (paintColorCache.size >= paintColorCacheLimit) paintColorCache = new MapCtor();
    MapSet(paintColorCache, key, color);
  }
  if (color === 'currentcolor') return currentColor === null ? blackColor : currentColor;
  return color;
}

function parsePaintCssColor(source) {
  const text = StringToLowerCase(trimCssWhitespace(source));
  if (text === 'currentcolor') return 'currentcolor';
  const named = paintNamedColors[text];
  if (named !== undefined) return [named[0], named[1], named[2], named[3]];
  let match = RegExpExec(paintRgbPattern, text);
  if (match !== null) {
    const channel = (value, percent) => clampUnit(paintNumberParse(value) / (percent === '%' ? 100 : 255));
    const alpha = match[7] === undefined ? 1 : clampUnit(paintNumberParse(match[7]) / (match[8] === '%' ? 100 : 1));
    const color = [channel(match[1], match[2]), channel(match[3], match[4]), channel(match[5], match[6]), alpha];
    for (let i = 0; i < 4; i++) if (!NumberIsFinite(color[i])) return null;
    return color;
  }
  match = RegExpExec(paintHexPattern, text);
  if (match !== null) {
    const hex = match[1];
    if (hex.length === 3 || hex.length === 4) {
      const c = (i) => NumberCtor('0x' + hex[i] + hex[i]) / 255;
      return [c(0), c(1), c(2), hex.length === 4 ? c(3) : 1];
    }
    if (hex.length === 6 || hex.length === 8) {
      const c = (i) => NumberCtor('0x' + StringSlice(hex, i, i + 2)) / 255;
      return [c(0), c(2), c(4), hex.length === 8 ? c(6) : 1];
    }
  }
  // Colours computed in other spaces (oklch(), color(display-p3 ...)) paint in sRGB.
  if (RegExpExec(/^(color|lab|lch|oklab|oklch)\(/, text) !== null) return parseCssModernColor(text);
  return null;
}

export { PaintMath, paintJsonStringify, paintNumberParse, ObjectIs, unclippedAxisExtent, listAppend, paintRect,
  lastPackedChunk, packRect, definePackedBounds, boundsX, boundsY, unboundedClip, deferredClipMap,
  deferredClipIntersection, deferredClipShift, intersectRect, unionRects, scrolledRect, rectIsEmpty, rectsEqual,
  boundsOverlap, identityMatrix, affine, multiplyAffine, invertAffine, finiteAffine, isIdentityMatrix, mapPoint,
  mapRectBounds, zeroRadii, radiusY, radiiAreZero, constrainedRadii, cornerLonghands, radiusValueIsZero, cssRadii,
  createParseCache, cachedParse, paintSplitWhitespace, paintSplitCommas, paintLength, paintPositionComponent,
  clampUnit, blackColor, paintCssColor };
