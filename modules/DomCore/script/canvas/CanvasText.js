// Canvas text: the font shorthand of a 2D context, measureText, and fillText/strokeText, which send
// the text with a text paint record and a text geometry record; the host rasterises the glyphs.
import './CanvasImages.js'; // evaluated before this module
import { ArrayJoin, FunctionCall, MathMin, NumberCtor, NumberIsFinite, ObjectCreate, ObjectSetPrototypeOf,
  RegExpExec, StringCharCodeAt, StringIncludes, StringIndexOf, StringSlice, TypeErrorCtor, asciiLower,
  asciiWhitespace, defineProperty, newList, trimCssWhitespace, uncurry, webIdlDomString } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, native } from '../frame/bootstrap.js';
import { ArrayPush, MathFloor, MathRound, NumberIsNaN, RegExpTest } from '../core/Intrinsics.js';
import { fontScopeFor, measureSlotsView, measureTextWidth, scopedFontFamily } from '../text/TextMeasuring.js';
import { noteWebFontDemands } from '../fonts/WebFonts.js';
import { installInterface } from '../window/globals.js';
import { defineGetter } from '../window/viewport.js';
import { CanvasPaintWireVersion, canvasMeasureTextNative, canvasRasterIdentityFor, canvasRasterTextNative } from './CanvasSurfaces.js';
import { MathPI, canvasGradientBlockLength, writeCanvasGradientBlock } from './CanvasPaint.js';
import { canvasFinite, canvasPaintScratch, canvasScratchWire, canvasTransformInvertible, canvasVerbScratch } from './CanvasPath.js';
import { CanvasRenderingContext2DInterface, canvasChangeState, canvasCompositeCode, canvasLineCapCodes,
  canvasLineJoinCodes, canvasPatternWire, canvasSyncFilter, requireContext2d } from './CanvasContext2d.js';
const CanvasTextSize = 0;
const CanvasTextWeight = 1;
const CanvasTextStyle = 2;
const CanvasTextX = 3;
const CanvasTextY = 4;
const CanvasTextAlign = 5;
const CanvasTextBaseline = 6;
const CanvasTextColor = 7;
const CanvasTextAlpha = 8;
const CanvasTextComposite = 9;
const CanvasTextShadowColor = 10;
const CanvasTextShadowBlur = 11;
const CanvasTextStretch = 12;
const CanvasTextOblique = 13;
const CanvasTextOpticalSize = 14;
const CanvasTextLetterSpacing = 15;
const CanvasTextShadowOffsetX = 16;
const CanvasTextShadowOffsetY = 17;
const CanvasTextVersion = 18;
const CanvasTextArity = 19;
// Larger fonts draw and measure at this size, as in Chromium.
const canvasTextLargestSize = 10000;
const canvasFontSizeKeywords = {
  __proto__: null, 'xx-small': 9, 'x-small': 10, small: 13, medium: 16, large: 18, 'x-large': 24, 'xx-large': 32, 'xxx-large': 48,
};
// The keywords' sizes for a family that is the monospace generic alone, whose default size is 13px.
const canvasMonospaceSizeKeywords = {
  __proto__: null, 'xx-small': 9, 'x-small': 10, small: 12, medium: 13, large: 16, 'x-large': 20, 'xx-large': 26, 'xxx-large': 39,
};
const canvasFontStretchKeywords = {
  __proto__: null, 'ultra-condensed': 50, 'extra-condensed': 62.5, condensed: 75, 'semi-condensed': 87.5,
  'semi-expanded': 112.5, expanded: 125, 'extra-expanded': 150, 'ultra-expanded': 200,
};
const canvasFontVariantCaps = { __proto__: null, normal: 1, 'small-caps': 1, 'all-small-caps': 1, 'petite-caps': 1,
  'all-petite-caps': 1, unicase: 1, 'titling-caps': 1 };
// Fast properties, as the draw tables have.
const canvasTextAlignCodes = ObjectSetPrototypeOf({ start: 0, end: 2, left: 0, right: 2, center: 1 }, null);
const canvasTextBaselineCodes = ObjectSetPrototypeOf({ alphabetic: 0, top: 1, middle: 2, bottom: 3, hanging: 4, ideographic: 5 }, null);
const canvasTextDirectionCodes = ObjectSetPrototypeOf({ inherit: 1, ltr: 1, rtl: 2 }, null);
const canvasLengthUnits = { __proto__: null, px: 1, pt: 4 / 3, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6 };

const canvasLargestFontSize = 10000;
function canvasDefaultFont() {
  return { __proto__: null, text: '10px sans-serif', size: 10, weight: 400, style: 0, oblique: 0, stretch: 100,
    smallCaps: false, family: 'sans-serif', named: '', sized: '10px sans-serif' };
}
// `base`: the default font size relative sizes follow (px).
function canvasFontLength(text, base) {
  const match = RegExpExec(/^([+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[+-]?[0-9]+)?)([a-z%]*)$/, text);
  if (match === null) return NaN;
  const value = NumberCtor(match[1]);
  const unit = match[2];
  if (unit === '%') return value / 100 * base;
  if (unit === 'em') return value * base;
  // The root's size: the document default, 16px, whatever the family.
  if (unit === 'rem') return value * 16;
  const factor = canvasLengthUnits[unit];
  return factor === undefined ? NaN : value * factor;
}
function canvasFormatNumber(value) {
  return '' + (MathRound(value * 1000000) / 1000000);
}
// The CSS font shorthand, or null when it does not parse.
function canvasParseFont(source) {
  const text = trimCssWhitespace(source);
  const tokens = newList();
  const ends = newList();
  let i = 0;
  while (i < text.length) {
    while (i < text.length && asciiWhitespace(text[i])) i++;
    const start = i;
    while (i < text.length && !asciiWhitespace(text[i])) i++;
    if (i > start) { ArrayPush(tokens, StringSlice(text, start, i)); ArrayPush(ends, i); }
    if (tokens.length > 0 && !canvasFontPrefixToken(asciiLower(tokens[tokens.length - 1]))) break;
  }
  if (tokens.length === 0) return null;
  const font = canvasDefaultFont();
  let index = 0;
  let seenStyle = false, seenWeight = false, seenVariant = false, seenStretch = false, namedStyle = true;
  for (; index < tokens.length - 1; index++) {
    const token = asciiLower(tokens[index]);
    if (token === 'normal') continue;
    if (!seenStyle && (token === 'italic' || token === 'oblique')) {
      seenStyle = true; font.style = token === 'italic' ? 1 : 2; font.oblique = token === 'oblique' ? 14 : 0;
      // An oblique angle slants the face; Chromium then names no style at all.
      const angle = token === 'oblique' && index + 2 < tokens.length ? canvasObliqueAngle(asciiLower(tokens[index + 1])) : null;
      if (angle !== null) {
        if (!(angle >= -90 && angle <= 90)) return null;
        font.oblique = angle;
        namedStyle = false;
        index++;
      }
      continue;
    }
    if (!seenVariant && token === 'small-caps') { seenVariant = true; font.smallCaps = true; continue; }
    if (!seenWeight && (token === 'bold' || token === 'bolder' || token === 'lighter')) {
      seenWeight = true; font.weight = token === 'lighter' ? 100 : 700; continue;
    }
    if (!seenWeight && RegExpTest(/^[0-9]+(\.[0-9]+)?$/, token)) {
      const weight = NumberCtor(token);
      if (weight < 1 || weight > 1000) return null;
      seenWeight = true; font.weight = weight; continue;
    }
    if (!seenStretch && canvasFontStretchKeywords[token] !== undefined) {
      seenStretch = true; font.stretch = canvasFontStretchKeywords[token]; continue;
    }
    break;
  }
  // The size (with an optional line height), then the family list in the rest of the text.
  let sizeToken = asciiLower(tokens[index]);
  const restStart = ends[index];
  let rest = StringSlice(text, restStart);
  const slash = StringIndexOf(sizeToken, '/');
  if (slash >= 0) {
    rest = StringSlice(sizeToken, slash + 1) + rest;
    sizeToken = StringSlice(sizeToken, 0, slash);
    // Drop the line height (the canvas ignores it).
    rest = trimCssWhitespace(rest);
    let end = 0;
    while (end < rest.length && !asciiWhitespace(rest[end])) end++;
    if (end === 0) return null;
    rest = StringSlice(rest, end);
  } else {
    rest = trimCssWhitespace(rest);
    if (rest[0] === '/') {
      rest = trimCssWhitespace(StringSlice(rest, 1));
      let end = 0;
      while (end < rest.length && !asciiWhitespace(rest[end])) end++;
      if (end === 0) return null;
      rest = StringSlice(rest, end);
    }
  }
  const family = trimCssWhitespace(rest);
  // Relative sizes follow the default font size, 16px, or 13px for the monospace generic alone.
  const monospaceAlone = asciiLower(family) === 'monospace';
  const base = monospaceAlone ? 13 : 16;
  const keyword = (monospaceAlone ? canvasMonospaceSizeKeywords : canvasFontSizeKeywords)[sizeToken];
  // larger and smaller step from the default size by 1.2.
  const size = keyword !== undefined ? keyword : sizeToken === 'larger' ? base * 1.2 : sizeToken === 'smaller' ? base / 1.2
    : canvasFontLength(sizeToken, base);
  if (NumberIsNaN(size) || size < 0) return null;
  if (family === '' || StringIncludes(family, ';') || StringIncludes(family, '{')) return null;
  // Chromium holds font sizes (an overflowing one too) at 10,000 px.
  font.size = MathMin(size, canvasLargestFontSize);
  font.family = family;
  // Chromium's order: style (an oblique face is named italic), weight, small caps; the stretch
  // is drawn but not named, and the size keeps six significant digits.
  let serialized = '';
  if (font.style !== 0 && namedStyle) serialized += 'italic ';
  if (font.weight === 700) serialized += 'bold ';
  else if (font.weight !== 400) serialized += canvasFormatNumber(font.weight) + ' ';
  // The named style and weight, and the size and family, kept apart for fontVariantCaps.
  font.named = serialized;
  font.sized = NumberCtor(canvasNumberToPrecision(font.size, 6)) + 'px ' + canvasFamilyText(family);
  font.text = canvasFontText(font);
  return font;
}
function canvasFontText(font) {
  return font.named + (font.smallCaps ? 'small-caps ' : '') + font.sized;
}
// The font with small caps on or off (a copy: saved states share font records).
function canvasFontWithSmallCaps(font, smallCaps) {
  if (font.smallCaps === smallCaps) return font;
  const copy = { __proto__: null, text: '', size: font.size, weight: font.weight, style: font.style,
    oblique: font.oblique, stretch: font.stretch, smallCaps, family: font.family, named: font.named, sized: font.sized };
  copy.text = canvasFontText(copy);
  return copy;
}
const canvasNumberToPrecision = uncurry(NumberCtor.prototype.toPrecision);
const canvasGenericFamilies = { __proto__: null, serif: true, 'sans-serif': true, monospace: true, cursive: true,
  fantasy: true, 'system-ui': true, math: true, emoji: true, fangsong: true };
// A family list as Chromium serialises it: names that are one identifier bare, others quoted;
// unquoted names with spaces keep single spaces. The text as given when it does not split.
function canvasFamilyText(family) {
  const names = newList();
  let i = 0;
  while (i < family.length) {
    while (i < family.length && asciiWhitespace(family[i])) i++;
    let name = '', quoted = false;
    if (family[i] === '"' || family[i] === "'") {
      const quote = family[i++];
      quoted = true;
      while (i < family.length && family[i] !== quote) {
        if (family[i] === '\\' && i + 1 < family.length) i++;
        name += family[i++];
      }
      if (i >= family.length) return family;
      i++;
      while (i < family.length && asciiWhitespace(family[i])) i++;
    } else {
      let words = '';
      while (i < family.length && family[i] !== ',') {
        if (family[i] === '\\' && i + 1 < family.length) { words += family[i + 1]; i += 2; continue; }
        if (family[i] === '"' || family[i] === "'") return family;
        words += family[i++];
      }
      const parts = newList();
      let word = '';
      for (let k = 0; k <= words.length; k++) {
        if (k === words.length || asciiWhitespace(words[k])) { if (word !== '') ArrayPush(parts, word); word = ''; }
        else word += words[k];
      }
      if (parts.length === 0) return family;
      name = ArrayJoin(parts, ' ');
    }
    if (i < family.length && family[i] !== ',') return family;
    i++;
    const identifier = RegExpTest(/^-?[A-Za-z_\u0080-\uffff][A-Za-z0-9_\-\u0080-\uffff]*$/, name) &&
      !(quoted && canvasGenericFamilies[asciiLower(name)] !== undefined);
    // A generic keyword is its keyword, in lower case.
    let text = !quoted && canvasGenericFamilies[asciiLower(name)] !== undefined ? asciiLower(name) : name;
    if (!identifier) {
      text = '"';
      for (let k = 0; k < name.length; k++) text += name[k] === '"' || name[k] === '\\' ? '\\' + name[k] : name[k];
      text += '"';
    }
    ArrayPush(names, text);
  }
  return ArrayJoin(names, ', ');
}
function canvasObliqueAngle(token) {
  const match = RegExpExec(/^([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+))(deg|rad|grad|turn)$/, token);
  if (match === null) return null;
  const scale = match[2] === 'deg' ? 1 : match[2] === 'rad' ? 180 / MathPI : match[2] === 'grad' ? 0.9 : 360;
  return NumberCtor(match[1]) * scale;
}
function canvasFontPrefixToken(token) {
  if (canvasObliqueAngle(token) !== null) return true;
  return token === 'normal' || token === 'italic' || token === 'oblique' || token === 'small-caps' || token === 'bold' ||
    token === 'bolder' || token === 'lighter' || RegExpTest(/^[0-9]+(\.[0-9]+)?$/, token) ||
    canvasFontStretchKeywords[token] !== undefined;
}

// The size text is shaped and drawn at: whole 64ths of a pixel, as the font rasterizer takes it
// (Chromium measures 19.2px text at 19.1875px); the font keeps the size it was given.
function canvasTextDrawnSize(font) {
  return MathFloor(MathMin(font.size, canvasTextLargestSize) * 64) / 64;
}
function canvasTextStyleOf(record) {
  const font = record.state.font;
  return {
    __proto__: null, fontSize: canvasTextDrawnSize(font), opticalSize: MathMin(font.size, canvasTextLargestSize),
    fontWeight: font.weight, lineHeight: 0,
    letterSpacing: record.state.letterSpacingPixels,
    fontFamily: scopedFontFamily(font.family, fontScopeFor(record.surface.state)), fontStretch: font.stretch,
    fontStyle: font.style, obliqueAngle: font.oblique, lineHeightNormal: false,
  };
}
function canvasTextAlignCode(state) {
  const rtl = state.direction === 'rtl';
  if (state.textAlign === 'start') return rtl ? 2 : 0;
  if (state.textAlign === 'end') return rtl ? 0 : 2;
  return canvasTextAlignCodes[state.textAlign];
}
// Tabs, line feeds, vertical tabs (as in Chromium), form feeds and carriage returns draw as spaces.
// Copied in slices between them (most texts have none): a character-by-character concatenation of
// a long text is a rope the collector chases.
const canvasSpaceCharacters = /[\t\n\v\f\r]/g;
function canvasPreparedText(text) {
  // One scan of the code units (U+0009 to U+000D) first: a regular expression run per call cost
  // more than the rest of a short measure's script.
  const length = text.length;
  let at = 0;
  while (at < length) {
    const unit = StringCharCodeAt(text, at);
    if (unit <= 13 && unit >= 9) break;
    at++;
  }
  if (at === length) return text;
  canvasSpaceCharacters.lastIndex = at;
  let found = RegExpExec(canvasSpaceCharacters, text);
  let out = '';
  let from = 0;
  while (found !== null) {
    out += StringSlice(text, from, found.index) + ' ';
    from = found.index + 1;
    found = RegExpExec(canvasSpaceCharacters, text);
  }
  return out + StringSlice(text, from);
}
// The text paint block of a draw (or a measure, with no style).
function canvasTextPaint(state, x, y, style) {
  const font = state.font;
  const paint = canvasScratchWire(canvasPaintScratch, CanvasTextArity + (style === null ? 0 : canvasGradientBlockLength(style)));
  paint[CanvasTextSize] = canvasTextDrawnSize(font);
  paint[CanvasTextWeight] = font.weight;
  paint[CanvasTextStyle] = font.style;
  paint[CanvasTextX] = x;
  paint[CanvasTextY] = y;
  paint[CanvasTextAlign] = canvasTextAlignCode(state);
  paint[CanvasTextBaseline] = canvasTextBaselineCodes[state.textBaseline];
  paint[CanvasTextColor] = style === null ? 0xff000000 : style.kind === 'color' ? style.packed
    : style.kind === 'pattern' ? 0xff000000 : 0;
  paint[CanvasTextAlpha] = state.globalAlpha;
  paint[CanvasTextComposite] = canvasCompositeCode(state);
  paint[CanvasTextShadowColor] = state.shadowColor.packed;
  paint[CanvasTextShadowBlur] = MathMin(state.shadowBlur, 128);
  paint[CanvasTextStretch] = font.stretch;
  paint[CanvasTextOblique] = font.oblique;
  paint[CanvasTextOpticalSize] = MathMin(font.size, canvasTextLargestSize);
  paint[CanvasTextLetterSpacing] = state.letterSpacingPixels;
  paint[CanvasTextShadowOffsetX] = state.shadowOffsetX;
  paint[CanvasTextShadowOffsetY] = state.shadowOffsetY;
  paint[CanvasTextVersion] = CanvasPaintWireVersion;
  if (style !== null) writeCanvasGradientBlock(paint, CanvasTextArity, style, state.transform);
  return paint;
}
// The text geometry block: transform, maxWidth, mode, stroke state, word spacing, direction, dashes.
// Reused from call to call (the verb pool: a text call sends no path).
function canvasTextGeometry(state, maxWidth, mode) {
  const t = state.transform;
  const dashes = mode === 1 ? state.lineDash.length : 0;
  const g = canvasScratchWire(canvasVerbScratch, 17 + dashes);
  g[0] = t[0]; g[1] = t[1]; g[2] = t[2]; g[3] = t[3]; g[4] = t[4]; g[5] = t[5];
  g[6] = maxWidth; g[7] = mode; g[8] = state.lineWidth; g[9] = canvasLineJoinCodes[state.lineJoin];
  g[10] = state.miterLimit; g[11] = canvasLineCapCodes[state.lineCap]; g[12] = state.lineDashOffset; g[13] = dashes;
  g[14] = state.wordSpacingPixels; g[15] = canvasTextDirectionCodes[state.direction];
  g[16] = state.fontKerning === 'none' ? 1 : state.fontKerning === 'normal' ? 2 : 0;
  for (let i = 0; i < dashes; i++) g[17 + i] = state.lineDash[i];
  return g;
}
function canvasDrawText(record, args, method, mode) {
  if (args.length < 3) {
    throw new TypeErrorCtor("Failed to execute '" + method + "' on 'CanvasRenderingContext2D': 3 arguments required, but only " +
      args.length + ' present.');
  }
  const text = canvasPreparedText(webIdlDomString(args[0]));
  const x = NumberCtor(args[1]);
  const y = NumberCtor(args[2]);
  let maxWidth = 0;
  if (args.length > 3 && args[3] !== undefined) {
    const given = NumberCtor(args[3]);
    if (!(given > 0)) return;
    if (NumberIsFinite(given)) maxWidth = given;
  }
  if (!canvasFinite(x, y) || text === '') return;
  const state = record.state;
  const style = mode === 0 ? state.fillStyle : state.strokeStyle;
  if (!canvasTransformInvertible(state.transform)) return;
  // A pattern paints the glyph coverage, which the text raster gives for an opaque colour.
  const pattern = style.kind === 'pattern' ? canvasPatternWire(record, style) : null;
  if (style.kind === 'pattern' && pattern === null) return;
  const font = state.font;
  if (font.size === 0) return;
  const paint = canvasTextPaint(state, x, y, style);
  const geometry = canvasTextGeometry(state, maxWidth, mode);
  const identity = canvasRasterIdentityFor(record.surface);
  const family = scopedFontFamily(font.family, fontScopeFor(record.surface.state));
  canvasSyncFilter(record);
  const drawn = pattern === null
    ? FunctionCall(canvasRasterTextNative, native, identity, text, family, state.clipWire, paint, geometry)
    : FunctionCall(canvasRasterTextNative, native, identity, text, family, state.clipWire, paint, geometry,
      pattern.source, pattern.identity, pattern.block);
  if (drawn === false) throw domException('InvalidStateError', 'This host cannot rasterize text for a 2D canvas.');
  if (typeof noteWebFontDemands === 'function') noteWebFontDemands();
}

// A measure's values in private fields of the TextMetrics itself, set by its constructor: one
// object of one shape a call, where a stamped slot and a record of the values were two objects and
// a shape change.
const textMetricsToken = ObjectCreate(null);
class TextMetricsInterface {
  #width;
  #actualBoundingBoxLeft;
  #actualBoundingBoxRight;
  #fontBoundingBoxAscent;
  #fontBoundingBoxDescent;
  #actualBoundingBoxAscent;
  #actualBoundingBoxDescent;
  #hangingBaseline;
  #alphabeticBaseline;
  #ideographicBaseline;
  constructor(token, width, left, right, fontAscent, fontDescent, ascent, descent, hanging, alphabetic, ideographic) {
    if (token !== textMetricsToken) throw illegalConstructor();
    this.#width = width;
    this.#actualBoundingBoxLeft = left;
    this.#actualBoundingBoxRight = right;
    this.#fontBoundingBoxAscent = fontAscent;
    this.#fontBoundingBoxDescent = fontDescent;
    this.#actualBoundingBoxAscent = ascent;
    this.#actualBoundingBoxDescent = descent;
    this.#hangingBaseline = hanging;
    this.#alphabeticBaseline = alphabetic;
    this.#ideographicBaseline = ideographic;
  }
  static #checked(object) {
    if (object === null || typeof object !== 'object' || !(#width in object)) throw illegalInvocation('TextMetrics');
    return object;
  }
  static {
    // Chromium has no emHeightAscent or emHeightDescent.
    const proto = this.prototype;
    const checked = TextMetricsInterface.#checked;
    defineGetter(proto, 'width', function width() { return checked(this).#width; });
    defineGetter(proto, 'actualBoundingBoxLeft', function actualBoundingBoxLeft() { return checked(this).#actualBoundingBoxLeft; });
    defineGetter(proto, 'actualBoundingBoxRight', function actualBoundingBoxRight() { return checked(this).#actualBoundingBoxRight; });
    defineGetter(proto, 'fontBoundingBoxAscent', function fontBoundingBoxAscent() { return checked(this).#fontBoundingBoxAscent; });
    defineGetter(proto, 'fontBoundingBoxDescent', function fontBoundingBoxDescent() { return checked(this).#fontBoundingBoxDescent; });
    defineGetter(proto, 'actualBoundingBoxAscent', function actualBoundingBoxAscent() { return checked(this).#actualBoundingBoxAscent; });
    defineGetter(proto, 'actualBoundingBoxDescent', function actualBoundingBoxDescent() { return checked(this).#actualBoundingBoxDescent; });
    defineGetter(proto, 'hangingBaseline', function hangingBaseline() { return checked(this).#hangingBaseline; });
    defineGetter(proto, 'alphabeticBaseline', function alphabeticBaseline() { return checked(this).#alphabeticBaseline; });
    defineGetter(proto, 'ideographicBaseline', function ideographicBaseline() { return checked(this).#ideographicBaseline; });
  }
}
// The script sees no arguments, as in Chromium.
defineProperty(TextMetricsInterface, 'length', { value: 0, writable: false, enumerable: false, configurable: true });
installInterface('TextMetrics', TextMetricsInterface);
function canvasMeasureText(record, source) {
  const text = canvasPreparedText(source);
  const state = record.state;
  // The provider measures what fillText would draw: fractional advances, spacing and the ink box
  // (user units from the start on the alphabetic baseline, y down).
  // Empty text has no ink and no width; the font's box is measured on a space.
  const empty = text === '';
  let width, ascent, descent, emAscent, emDescent;
  // Without an ink box the font's box and the advance stand for it.
  let inked = false, inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
  if (canvasMeasureTextNative !== undefined &&
      measureSlotsView !== null && FunctionCall(canvasMeasureTextNative, native, empty ? ' ' : text,
        scopedFontFamily(state.font.family, fontScopeFor(record.surface.state)), canvasTextPaint(state, 0, 0, null),
        canvasTextGeometry(state, 0, 0))) {
    width = empty ? 0 : measureSlotsView[0];
    ascent = measureSlotsView[1];
    descent = measureSlotsView[2];
    emAscent = measureSlotsView[4];
    emDescent = measureSlotsView[5];
    inked = true;
    if (!empty) {
      inkLeft = measureSlotsView[6];
      inkTop = measureSlotsView[7];
      inkRight = measureSlotsView[8];
      inkBottom = measureSlotsView[9];
    }
    if (typeof noteWebFontDemands === 'function') noteWebFontDemands();
  } else {
    // Without the provider: the run measure, and the font's box guessed from its size.
    const style = canvasTextStyleOf(record);
    width = text === '' ? 0 : measureTextWidth(text, style);
    ascent = style.fontSize * 0.8;
    descent = style.fontSize * 0.2;
    if (measureSlotsView !== null && text !== '' && NumberIsFinite(measureSlotsView[1]) && NumberIsFinite(measureSlotsView[2])) {
      ascent = measureSlotsView[1];
      descent = measureSlotsView[2];
    }
    emAscent = ascent * style.fontSize / (ascent + descent || 1);
    emDescent = style.fontSize - emAscent;
    inked = empty;
  }
  // The font box is the font's ascent and descent in whole pixels, as Chromium reports them.
  const fontAscent = MathRound(ascent);
  const fontDescent = MathRound(descent);
  const align = canvasTextAlignCode(state);
  const start = align === 0 ? 0 : align === 1 ? width / 2 : width;
  // How far the chosen baseline lies above the alphabetic one.
  const baseline = state.textBaseline;
  const shift = baseline === 'top' ? emAscent : baseline === 'hanging' ? fontAscent * 0.8
    : baseline === 'middle' ? (emAscent - emDescent) / 2 : baseline === 'ideographic' ? -fontDescent
    : baseline === 'bottom' ? -emDescent : 0;
  if (!inked) inkRight = width;
  const inkAscent = inked ? -inkTop : fontAscent;
  const inkDescent = inked ? inkBottom : fontDescent;
  return new TextMetricsInterface(textMetricsToken, width, start - inkLeft, inkRight - start, fontAscent - shift,
    fontDescent + shift, inkAscent - shift, inkDescent + shift, fontAscent * 0.8 - shift, -shift, -fontDescent - shift);
}

{
  const proto = CanvasRenderingContext2DInterface.prototype;
  const accessor = (name, get, set, keys = [name]) => {
    defineProperty(proto, name, {
      get: { [name]() { return get(requireContext2d(this).state); } }[name],
      set: { [name](value) { canvasChangeState(requireContext2d(this), keys, set, value); } }[name],
      enumerable: true, configurable: true,
    });
  };
  const keyword = (key, table) => (state, value) => {
    const text = webIdlDomString(value);
    if (table[text] !== undefined) state[key] = text;
  };
  accessor('font', (state) => state.font.text, (state, value) => {
    // The text last given is not parsed again, as in Chromium: the caps set since then stay.
    const source = webIdlDomString(value);
    if (source === state.fontSource) return;
    const parsed = canvasParseFont(source);
    if (parsed !== null) {
      state.font = parsed;
      state.fontSource = source;
      // The shorthand sets the caps too: small-caps or normal.
      state.fontVariantCaps = parsed.smallCaps ? 'small-caps' : 'normal';
    }
  }, ['font', 'fontSource', 'fontVariantCaps']);
  accessor('textAlign', (state) => state.textAlign, keyword('textAlign', canvasTextAlignCodes));
  accessor('textBaseline', (state) => state.textBaseline, keyword('textBaseline', canvasTextBaselineCodes));
  accessor('direction', (state) => state.direction, keyword('direction', { __proto__: null, ltr: 1, rtl: 1, inherit: 1 }));
  // CSS lengths; em follows the context's font size.
  const spacing = (key, pixelsKey) => (state, value) => {
    const text = trimCssWhitespace(webIdlDomString(value));
    const match = RegExpExec(/^([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[+-]?[0-9]+)?)([a-zA-Z]+)$/, text);
    if (match === null) return;
    const unit = asciiLower(match[2]);
    const number = NumberCtor(match[1]);
    const pixels = unit === 'em' ? number * state.font.size : unit === 'rem' ? number * 16
      : canvasLengthUnits[unit] === undefined ? NaN : number * canvasLengthUnits[unit];
    if (!NumberIsFinite(pixels)) return;
    // Six significant digits, as Chromium gives them back: trailing zeros go except in exponent form.
    const digits = canvasNumberToPrecision(number, 6);
    state[key] = (StringIncludes(digits, 'e') ? digits : '' + NumberCtor(digits)) + match[2];
    state[pixelsKey] = pixels;
  };
  accessor('letterSpacing', (state) => state.letterSpacing, spacing('letterSpacing', 'letterSpacingPixels'),
    ['letterSpacing', 'letterSpacingPixels']);
  accessor('wordSpacing', (state) => state.wordSpacing, spacing('wordSpacing', 'wordSpacingPixels'),
    ['wordSpacing', 'wordSpacingPixels']);
  accessor('fontKerning', (state) => state.fontKerning, keyword('fontKerning', { __proto__: null, auto: 1, normal: 1, none: 1 }));
  // Only small-caps is named in the font shorthand, as Chromium serialises it.
  accessor('fontVariantCaps', (state) => state.fontVariantCaps, (state, value) => {
    const text = webIdlDomString(value);
    if (canvasFontVariantCaps[text] === undefined) return;
    state.fontVariantCaps = text;
    state.font = canvasFontWithSmallCaps(state.font, text === 'small-caps');
  }, ['fontVariantCaps', 'font']);
  accessor('textRendering', (state) => state.textRendering,
    keyword('textRendering', { __proto__: null, auto: 1, optimizeSpeed: 1, optimizeLegibility: 1, geometricPrecision: 1 }));
}

export { canvasDefaultFont, canvasDrawText, canvasMeasureText };
