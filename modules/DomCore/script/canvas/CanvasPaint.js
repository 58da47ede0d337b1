// Canvas paint values: CSS colours packed as 0xAARRGGBB, their canvas serialisation, gradients
// (stops kept sorted as they are added) and patterns, and the gradient block of a paint record.
import './CanvasSurfaces.js'; // evaluated before this module
import { MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathObject, NumberCtor, NumberIsFinite, ObjectCreate,
  ObjectSetPrototypeOf, RegExpExec, StringIndexOf, StringSlice, StringToLowerCase, TypeErrorCtor, WeakMapCtor,
  WeakMapGet, WeakMapSet, defineProperty, mutationArraySplice, newList, requireArguments, trimCssWhitespace, uncurry,
  webIdlDomString } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation } from '../frame/bootstrap.js';
import { parseCssColor } from '../style/CssColors.js';
import { ArrayPush, MathFloor, MathRound } from '../core/Intrinsics.js';
import { installInterface } from '../window/globals.js';
import { CanvasWireArray } from './CanvasSurfaces.js';
import { canvasFinite, canvasIdentityTransform, canvasMatrixFromInit } from './CanvasPath.js';
const MathCos = MathObject.cos;
const MathSin = MathObject.sin;
const MathSqrt = MathObject.sqrt;
const MathAtan2 = MathObject.atan2;
const MathCeil = MathObject.ceil;
const MathPI = MathObject.PI;
const NumberToFixed = uncurry(NumberCtor.prototype.toFixed);
const canvasBlack = [0, 0, 0, 1];

function canvasByte(component) {
  const value = MathRound(component * 255);
  return value < 0 ? 0 : value > 255 ? 255 : value;
}
// A CSS colour text as a packed colour with its serialisation, or null when it does not parse.
// Games set the same few colours over and over: the answers are kept, a bounded number of them.
const canvasColorCache = new MapCtor();
let canvasColorCacheSize = 0;
function canvasParseColor(text) {
  const source = webIdlDomString(text);
  const cached = MapGet(canvasColorCache, source);
  if (cached !== undefined) return cached;
  const result = canvasParseColorUncached(source);
  if (source.length <= 64) {
    if (canvasColorCacheSize >= 512) {
      MapForEach(canvasColorCache, (value, key) => { MapDelete(canvasColorCache, key); });
      canvasColorCacheSize = 0;
    }
    MapSet(canvasColorCache, source, result);
    canvasColorCacheSize++;
  }
  return result;
}
function canvasParseColorUncached(source) {
  const parsed = parseCssColor(source, canvasBlack);
  if (parsed === null) return null;
  const r = canvasByte(parsed[0]);
  const g = canvasByte(parsed[1]);
  const b = canvasByte(parsed[2]);
  const a = canvasByte(parsed[3]);
  return { __proto__: null, packed: a * 16777216 + r * 65536 + g * 256 + b, text: canvasColorText(r, g, b, a) };
}
function canvasHexByte(value) {
  const digits = '0123456789abcdef';
  return digits[value >> 4] + digits[value & 15];
}
// Opaque colours serialise as #rrggbb, others as rgba() with the shortest alpha that names the
// same byte.
function canvasColorText(r, g, b, a) {
  if (a === 255) return '#' + canvasHexByte(r) + canvasHexByte(g) + canvasHexByte(b);
  let alpha = '0';
  if (a !== 0) {
    for (let digits = 1; digits <= 4; digits++) {
      const candidate = NumberCtor(NumberToFixed(a / 255, digits));
      if (canvasByte(candidate) === a || digits === 4) { alpha = '' + candidate; break; }
    }
  }
  return 'rgba(' + r + ', ' + g + ', ' + b + ', ' + alpha + ')';
}
function canvasPackedAlpha(packed) {
  return MathFloor(packed / 16777216);
}

const canvasGradientStates = new WeakMapCtor();
class CanvasGradientInterface {
  constructor() {
    throw illegalConstructor();
  }
}
function requireCanvasGradient(value) {
  const state = value !== null && typeof value === 'object' ? WeakMapGet(canvasGradientStates, value) : undefined;
  if (state === undefined) throw illegalInvocation('CanvasGradient');
  return state;
}
{
  const addColorStop = {
    addColorStop(offset, color) {
      const state = requireCanvasGradient(this);
      requireArguments("Failed to execute 'addColorStop' on 'CanvasGradient':", arguments.length, 2);
      const at = NumberCtor(offset);
      if (!NumberIsFinite(at)) {
        throw new TypeErrorCtor("Failed to execute 'addColorStop' on 'CanvasGradient': The provided double value is non-finite.");
      }
      if (at < 0 || at > 1) {
        throw domException('IndexSizeError',
          "Failed to execute 'addColorStop' on 'CanvasGradient': The provided value (" + at + ') is outside the range (0.0, 1.0).');
      }
      const parsed = canvasParseColor(color);
      if (parsed === null) {
        throw domException('SyntaxError', "Failed to execute 'addColorStop' on 'CanvasGradient': The value provided ('" +
          webIdlDomString(color) + "') could not be parsed as a color.");
      }
      // Before the first stop with a greater offset: equal offsets keep their order of addition.
      const stops = state.stops;
      let index = stops.length;
      for (let i = 0; i < stops.length; i++) {
        if (stops[i].offset > at) { index = i; break; }
      }
      mutationArraySplice(stops, index, 0, { __proto__: null, offset: at, packed: parsed.packed });
    },
  }.addColorStop;
  defineProperty(CanvasGradientInterface.prototype, 'addColorStop',
    { value: addColorStop, writable: true, enumerable: true, configurable: true });
}
installInterface('CanvasGradient', CanvasGradientInterface);
function createCanvasGradient(kind, x0, y0, r0, x1, y1, r1) {
  const gradient = ObjectCreate(CanvasGradientInterface.prototype);
  WeakMapSet(canvasGradientStates, gradient, { __proto__: null, kind, x0, y0, r0, x1, y1, r1, stops: newList() });
  return gradient;
}

const canvasPatternStates = new WeakMapCtor();
class CanvasPatternInterface {
  constructor() {
    throw illegalConstructor();
  }
}
{
  const setTransform = {
    setTransform(transform = undefined) {
      const state = WeakMapGet(canvasPatternStates, this);
      if (state === undefined) throw illegalInvocation('CanvasPattern');
      const m = transform === undefined || transform === null ? canvasIdentityTransform : canvasMatrixFromInit(transform);
      if (canvasFinite(m[0], m[1], m[2], m[3], m[4], m[5])) state.transform = [m[0], m[1], m[2], m[3], m[4], m[5]];
    },
  }.setTransform;
  defineProperty(CanvasPatternInterface.prototype, 'setTransform',
    { value: setTransform, writable: true, enumerable: true, configurable: true });
}
installInterface('CanvasPattern', CanvasPatternInterface);

// The paint style a context keeps for fillStyle or strokeStyle: a colour, gradient or pattern.
class CanvasStyle {
  constructor(kind, packed, text, object) {
    this.kind = kind;
    this.packed = packed;
    this.text = text;
    this.object = object;
  }
}
ObjectSetPrototypeOf(CanvasStyle.prototype, null);
function canvasColorStyle(packed, text) {
  return new CanvasStyle('color', packed, text, null);
}
// The value assigned to fillStyle or strokeStyle, or null when the assignment is ignored.
function canvasStyleFrom(value) {
  if (value !== null && typeof value === 'object') {
    if (WeakMapGet(canvasGradientStates, value) !== undefined) {
      return new CanvasStyle('gradient', 0, '', value);
    }
    if (WeakMapGet(canvasPatternStates, value) !== undefined) {
      return new CanvasStyle('pattern', 0, '', value);
    }
  }
  const parsed = canvasParseColor(value);
  return parsed === null ? null : canvasColorStyle(parsed.packed, parsed.text);
}
function canvasStyleValue(style) {
  return style.kind === 'color' ? style.text : style.object;
}
// The gradient block of a gradient style (none for a colour): kind, both circles, the transform
// current at the draw, the stops and the -1 terminator.
function canvasGradientBlockLength(style) {
  if (style.kind !== 'gradient') return 0;
  return 15 + 2 * WeakMapGet(canvasGradientStates, style.object).stops.length;
}
function writeCanvasGradientBlock(wire, at, style, transform) {
  if (style.kind !== 'gradient') return;
  const gradient = WeakMapGet(canvasGradientStates, style.object);
  const stops = gradient.stops;
  wire[at] = gradient.kind;
  wire[at + 1] = gradient.x0; wire[at + 2] = gradient.y0; wire[at + 3] = gradient.r0;
  wire[at + 4] = gradient.x1; wire[at + 5] = gradient.y1; wire[at + 6] = gradient.r1;
  for (let i = 0; i < 6; i++) wire[at + 7 + i] = transform[i];
  wire[at + 13] = stops.length;
  for (let i = 0; i < stops.length; i++) {
    wire[at + 14 + 2 * i] = stops[i].offset;
    wire[at + 15 + 2 * i] = stops[i].packed;
  }
  wire[at + 14 + 2 * stops.length] = -1;
}
function canvasWireOf(list) {
  const wire = new CanvasWireArray(list.length);
  for (let i = 0; i < list.length; i++) wire[i] = list[i];
  return wire;
}

// ctx.filter: a CSS filter list as a list of { name, values } steps, [] for "none", or null when the
// text is not one (the context then keeps its filter). Lengths are in pixels, angles in degrees,
// amounts as fractions; a drop shadow carries its x, y, blur and packed colour.
const canvasFilterLengthUnits = { __proto__: null, px: 1, pt: 4 / 3, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4,
  q: 96 / 101.6, em: 10, rem: 16 };
const canvasFilterAngleUnits = { __proto__: null, deg: 1, rad: 180 / MathPI, grad: 0.9, turn: 360 };
const canvasFilterAmounts = { __proto__: null, brightness: 1, contrast: 1, grayscale: 1, invert: 1, opacity: 1,
  saturate: 1, sepia: 1 };
function canvasFilterNumber(text) {
  const match = RegExpExec(/^([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[+-]?[0-9]+)?)([a-z%]*)$/, StringToLowerCase(text));
  if (match === null) return null;
  return { __proto__: null, value: NumberCtor(match[1]), unit: match[2] };
}
function canvasFilterLength(text) {
  const n = canvasFilterNumber(text);
  if (n === null) return null;
  if (n.unit === '') return n.value === 0 ? 0 : null;
  const scale = canvasFilterLengthUnits[n.unit];
  return scale === undefined ? null : n.value * scale;
}
// Splits at top-level spaces, keeping parenthesised groups whole.
function canvasFilterWords(text) {
  const words = newList();
  let depth = 0, start = -1;
  for (let i = 0; i <= text.length; i++) {
    const ch = i < text.length ? text[i] : ' ';
    if (ch === '(') depth++;
    else if (ch === ')') depth--;
    const space = ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r' || ch === '\f';
    if (space && depth === 0) {
      if (start >= 0) { ArrayPush(words, StringSlice(text, start, i)); start = -1; }
    } else if (start < 0) start = i;
  }
  return depth === 0 ? words : null;
}
function canvasFilterDropShadow(args) {
  const words = canvasFilterWords(args);
  if (words === null) return null;
  const lengths = newList();
  let color = null, lengthsDone = false;
  for (let i = 0; i < words.length; i++) {
    const length = canvasFilterLength(words[i]);
    if (length !== null && !lengthsDone) { ArrayPush(lengths, length); continue; }
    if (lengths.length > 0) lengthsDone = true;
    if (color !== null) return null;
    color = canvasParseColor(words[i]);
    if (color === null) return null;
  }
  if (lengths.length < 2 || lengths.length > 3 || (lengths.length === 3 && lengths[2] < 0)) return null;
  return [lengths[0], lengths[1], lengths.length === 3 ? lengths[2] : 0, color === null ? 0xff000000 : color.packed];
}
function canvasFilterStep(word) {
  const open = StringIndexOf(word, '(');
  if (open <= 0 || word[word.length - 1] !== ')') return null;
  const name = StringToLowerCase(StringSlice(word, 0, open));
  const args = trimCssWhitespace(StringSlice(word, open + 1, word.length - 1));
  if (name === 'url') return { __proto__: null, name, values: [] };
  if (name === 'blur') {
    if (args === '') return { __proto__: null, name, values: [0] };
    const length = canvasFilterLength(args);
    return length === null || length < 0 ? null : { __proto__: null, name, values: [length] };
  }
  if (name === 'hue-rotate') {
    if (args === '') return { __proto__: null, name, values: [0] };
    const n = canvasFilterNumber(args);
    if (n === null) return null;
    const scale = n.unit === '' ? (n.value === 0 ? 1 : undefined) : canvasFilterAngleUnits[n.unit];
    return scale === undefined ? null : { __proto__: null, name, values: [n.value * scale] };
  }
  if (name === 'drop-shadow') {
    const values = canvasFilterDropShadow(args);
    return values === null ? null : { __proto__: null, name, values };
  }
  if (canvasFilterAmounts[name] !== undefined) {
    if (args === '') return { __proto__: null, name, values: [1] };
    const n = canvasFilterNumber(args);
    if (n === null || (n.unit !== '' && n.unit !== '%') || n.value < 0) return null;
    return { __proto__: null, name, values: [n.unit === '%' ? n.value / 100 : n.value] };
  }
  return null;
}
function canvasParseFilter(text) {
  const trimmed = trimCssWhitespace(text);
  if (StringToLowerCase(trimmed) === 'none') return [];
  const words = canvasFilterWords(trimmed);
  if (words === null || words.length === 0) return null;
  const steps = newList();
  for (let i = 0; i < words.length; i++) {
    const step = canvasFilterStep(words[i]);
    if (step === null) return null;
    ArrayPush(steps, step);
  }
  return steps;
}

export { MathCos, MathSin, MathSqrt, MathAtan2, MathCeil, MathPI, NumberToFixed, canvasParseColor, canvasPackedAlpha,
  createCanvasGradient, canvasPatternStates, CanvasPatternInterface, canvasColorStyle, canvasStyleFrom,
  canvasStyleValue, canvasGradientBlockLength, writeCanvasGradientBlock, canvasWireOf, canvasParseFilter };
