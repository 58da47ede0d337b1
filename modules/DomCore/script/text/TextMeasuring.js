// The DOM script's text measuring: computed values as text styles (cached per computed record,
// families scoped for web fonts in shadow trees), run widths through the host's measureText native
// (cached per font generation, least recently used out first), greedy lines of simple leaves at
// UAX #14 opportunities, and paragraph leaves shaped through the layoutParagraph native with a
// script fallback when the host lays out no paragraphs, first letters, drop caps and display:
// contents parts. Offsets are UTF-16 indices except in paragraph requests (UTF-8 bytes).
//
// A paragraph leaf: text, runs ({ start, end, style, id?, ancestors? }), atoms ({ at, width, height,
// baseline }, box ids from 0), edges (optional: { at, width, edge 1 start or 2 end } of inline
// boxes with padding, border or margin, ids after the atoms'), fontStyle, textAlign, wrap,
// preserveSpaces, contents, firstLetter, parts; its results are cached in leaf.cache.
import '../layout/RenderedText.js'; // evaluated before this module
import { diagnostics } from '../frame/diagnostics.js';
import { ArrayBufferCtor, ArrayCtor, ArrayJoin, ArraySort, Int32ArrayCtor, MapCtor, MapDelete, MapForEach, MapGet,
  MapSet, MathMax, MathMin, MathObject, NumberIsFinite, ObjectCreate, ObjectFreeze, ObjectGetPrototypeOf,
  ObjectSetPrototypeOf, ReflectApply, RegExpExec, SetCtor, SetHas, StringCharCodeAt, StringIndexOf, StringSlice,
  StringToLowerCase, WeakMapCtor, WeakMapGet, WeakMapSet, isCollapsibleSpace, mutationArrayPush, mutationArraySplice,
  newList, publicArray, utf8Length } from '../frame/intrinsics.js';
import { native } from 'layout-host/frame/bootstrap.js';
import { NodeStateRecord, rootState, stateOf } from 'layout-host/tree/node-state.js';
import { isShadowRootState } from 'layout-host/components/event-paths.js';
import { styleIdFor } from 'layout-host/style/StyleSnapshot.js';
import { ArrayPush, FloatArray64, JSONStringify, MathFloor, NumberIsNaN, NumberParseFloat, RegExpTest,
  StringReplaceAll, StringToUpperCase, StringTrim, stringEndsWith, stringStartsWith, uncurryThis } from '../core/Intrinsics.js';
import { cssNumber, finiteLength, reportUnsupportedCss } from '../style/CssValues.js';
import { isOutOfFlow } from '../layout/BoxTreeHelpers.js';
import { TypedArrayCopyWithin } from '../layout/LayoutBuffers.js';
import { lineStrut } from '../layout/NodeLengths.js';
import { MapSize, fixedTextAdvance, layoutMeasureTextNative } from '../layout/LayoutDriver.js';
import { paragraphRecordLength, writeParagraphRecord } from './ParagraphRecord.js';
import { UNICODE_EXTENDED_PICTOGRAPHIC_RANGES, UNICODE_GRAPHEME_BREAK_RANGES, UNICODE_INCB_RANGES,
  UNICODE_LINE_BREAK_CLASSES, UNICODE_LINE_BREAK_RANGES, UNICODE_PATTERN_WHITE_SPACE_RANGES,
  UNICODE_TEXT_BOUNDARIES_VERSION, UNICODE_WORD_RANGES } from 'generated/text/UnicodeTables.mjs';
import { createUnicodeTextBoundaries } from './TextBoundaries.js';
import { createUnicodeLineBreaking } from './LineBreaking.js';
import { layoutFontsGeneration } from 'layout-host/layout/LayoutPass.js';
import { fontFaceSetMembers, noteWebFontDemands, webFontsStyleFaces } from 'layout-host/fonts/WebFonts.js';
import { viewportState } from 'layout-host/window/globals.js';

const layoutLineBreaking = createUnicodeLineBreaking({
  UNICODE_LINE_BREAK_RANGES, UNICODE_LINE_BREAK_CLASSES,
});
const layoutParagraphNative = typeof native.layoutParagraph === 'function' ? native.layoutParagraph : null;
const normalLineHeightNative = typeof native.normalLineHeight === 'function' ? native.normalLineHeight : null;
const measureSlotsView = layoutMeasureTextNative !== null ? new FloatArray64(native.textMeasureBuffer) : null;
// Paragraph requests and answers in numbers (paragraphRecordOf, paragraphAnswerFrom), when the host
// has the buffer.
const paragraphAnswerView = layoutParagraphNative !== null && native.paragraphAnswerBuffer instanceof ArrayBufferCtor
  ? new FloatArray64(native.paragraphAnswerBuffer) : null;
const MapKeys = uncurryThis(Map.prototype.keys);
const MapIteratorNext = uncurryThis(ObjectGetPrototypeOf(new Map().keys()).next);
const maximumTextMeasurements = 2048;
const maximumCachedTextLength = 4096;
let textMeasurementCache = new MapCtor();
let textMeasurementGeneration = -1;

const FONT_STRETCH_KEYWORDS = {
  __proto__: null,
  'ultra-condensed': 50, 'extra-condensed': 62.5, condensed: 75, 'semi-condensed': 87.5, normal: 100,
  'semi-expanded': 112.5, expanded: 125, 'extra-expanded': 150, 'ultra-expanded': 200,
};

function fontStyleFields(value) {
  const text = value === undefined ? 'normal' : StringTrim('' + value);
  if (text === 'italic') return [1, 0];
  if (text === 'oblique') return [2, 14];
  if (stringStartsWith(text, 'oblique ')) {
    const angle = StringTrim(StringSlice(text, 8));
    const degrees = stringEndsWith(angle, 'deg') ? cssNumber(StringSlice(angle, 0, angle.length - 3), NaN) : NaN;
    if (NumberIsFinite(degrees) && degrees >= -90 && degrees <= 90) return [2, degrees];
  }
  return [0, 0];
}

function fontStretchPercent(value) {
  const text = value === undefined ? 'normal' : StringTrim('' + value);
  if (stringEndsWith(text, '%')) {
    const percent = cssNumber(StringSlice(text, 0, text.length - 1), NaN);
    if (NumberIsFinite(percent) && percent >= 0 && percent <= 1000) return percent;
  }
  const keyword = FONT_STRETCH_KEYWORDS[text];
  return keyword === undefined ? 100 : keyword;
}

// Web fonts are scoped by the shadow trees around an element: the style ids of the shadow hosts,
// innermost first, joined with commas; -1 when web fonts are off or there is no host.
function fontScopeFor(element) {
  if (typeof native.webFont !== 'function' || element === undefined || element === null) return -1;
  // A node or its state.
  let state = stateOf(element);
  if (state === undefined && element instanceof NodeStateRecord) state = element;
  if (state === undefined) return -1;
  let scope = '';
  for (let root = rootState(state); isShadowRootState(root) && root.host !== undefined && root.host !== null;
       root = rootState(root.host)) {
    scope = scope === '' ? '' + styleIdFor(root.host) : scope + ',' + styleIdFor(root.host);
  }
  return scope === '' ? -1 : scope;
}

// The font side reads the scope from the U+001F prefix.
function scopedFontFamily(family, scope) {
  if (typeof native.webFont !== 'function' || scope === undefined || scope === null || scope === -1) return family;
  return '\u001f' + scope + ':' + family;
}

// `line-height: normal` of a font; 1.2 em when the host has no usable answer. `slant` is the
// [font style, oblique angle] pair.
function normalLineHeight(fontSize, weight, stretch, slant, family) {
  if (normalLineHeightNative !== null) {
    const height = normalLineHeightNative(fontSize, weight, stretch, slant[0], slant[1], family, fontSize);
    if (NumberIsFinite(height) && height > 0) return height;
  }
  return fontSize * 1.2;
}

// A text style per computed-values record, reused while the values it was built from stand.
let textStyleCache = new WeakMapCtor();
// The entry of each shared (frozen) text style, null until it is first asked for: its JSON text
// cannot change, and writing it costs more than the rest of a leaf's key.
const sharedStyleEntries = new WeakMapCtor();
const TEXT_STYLE_INPUTS = ['font-size', 'line-height', 'font-weight', 'letter-spacing', 'text-align', 'font-family',
  'font-style', 'font-stretch', 'tab-size', 'word-spacing'];

// The text style of computed values: the fields the run measure takes. `element` (optional)
// scopes the family for web fonts in shadow trees. A copy of its own, for the caller to change.
function textStyleFor(values, element = undefined) {
  return { ...textStyleRecord(values, element).style };
}

// The same style, frozen and shared by every caller with those values while they stand: what the
// layout entries keep for each leaf and run (a large page's elements share a few computed values).
// Copies are made from the unfrozen one: a copy of a frozen object is built property by property
// into a larger object.
function sharedTextStyleFor(values, element = undefined) {
  const record = textStyleRecord(values, element);
  if (record.shared === null) {
    record.shared = ObjectFreeze({ ...record.style });
    // Frozen with values of primitives alone, so its style entry can be kept with it.
    WeakMapSet(sharedStyleEntries, record.shared, null);
  }
  return record.shared;
}

function textStyleRecord(values, element) {
  const scope = element === undefined ? -1 : fontScopeFor(element);
  const cached = WeakMapGet(textStyleCache, values);
  if (cached !== undefined && cached.scope === scope && cached.viewportWidth === viewportState.width &&
      cached.viewportHeight === viewportState.height &&
      (!cached.style.lineHeightNormal || cached.fonts === layoutFontsGeneration)) {
    let same = true;
    for (let i = 0; same && i < TEXT_STYLE_INPUTS.length; i++) same = cached.inputs[i] === values[TEXT_STYLE_INPUTS[i]];
    if (same) return cached;
  }
  const fontSize = finiteLength(values['font-size'], 16, 16, 16);
  const weight = cssNumber(values['font-weight'] === 'bold' ? '700' : values['font-weight'] === 'normal' ? '400'
    : values['font-weight'], 400);
  const spacing = values['letter-spacing'];
  const letterSpacing = spacing === undefined || spacing === 'normal' ? 0 : finiteLength(spacing, fontSize, 0, fontSize);
  const family = values['font-family'] === undefined || StringTrim('' + values['font-family']) === ''
    ? 'serif' : '' + values['font-family'];
  const slant = fontStyleFields(values['font-style']);
  const style = {
    fontSize, opticalSize: fontSize, fontWeight: NumberIsFinite(weight) ? weight : 400, lineHeight: 0,
    letterSpacing: NumberIsFinite(letterSpacing) ? letterSpacing : 0, align: values['text-align'],
    fontFamily: scopedFontFamily(family, scope), fontStretch: fontStretchPercent(values['font-stretch']),
    fontStyle: slant[0], obliqueAngle: slant[1], lineHeightNormal: false, tabSize: 8, tabSizeIsLength: false,
    wordSpacing: 0,
  };
  const tabSize = values['tab-size'];
  if (tabSize !== undefined && RegExpTest(/^\s*\+?[\d.]+(e[-+]?\d+)?\s*$/i, '' + tabSize)) {
    const number = cssNumber(tabSize, 8);
    style.tabSize = NumberIsFinite(number) && number >= 0 ? number : 8;
  } else if (tabSize !== undefined) {
    const length = finiteLength(tabSize, fontSize, NaN, fontSize);
    if (NumberIsFinite(length) && length >= 0) {
      style.tabSize = length;
      style.tabSizeIsLength = true;
    }
  }
  const wordSpacing = values['word-spacing'];
  if (wordSpacing !== undefined && wordSpacing !== 'normal') {
    const length = finiteLength(wordSpacing, fontSize, 0, fontSize);
    style.wordSpacing = NumberIsFinite(length) ? length : 0;
  }
  const lineHeight = values['line-height'];
  const number = lineHeight === undefined ? NaN : cssNumber(lineHeight, NaN);
  // A given line height is cut down to the layout unit (1/64 px), as Chromium's line boxes take it:
  // 1.4 of 13 px is 18.1875 there, and a grid of a thousand rows of text drifts by pixels otherwise.
  if (NumberIsFinite(number) && RegExpTest(/^\s*[-+]?[\d.]+(e[-+]?\d+)?\s*$/i, '' + lineHeight)) {
    style.lineHeight = MathMax(0, MathFloor(number * fontSize * 64) / 64);
  } else {
    const length = lineHeight === undefined || lineHeight === 'normal' ? NaN : finiteLength(lineHeight, fontSize, NaN, fontSize);
    if (NumberIsFinite(length)) {
      style.lineHeight = MathMax(0, MathFloor(length * 64) / 64);
    } else {
      style.lineHeightNormal = true;
      style.lineHeight = normalTextLineHeight(style);
    }
  }
  const inputs = newList();
  for (let i = 0; i < TEXT_STYLE_INPUTS.length; i++) inputs[i] = values[TEXT_STYLE_INPUTS[i]];
  const record = { style, shared: null, inputs, scope, viewportWidth: viewportState.width,
                   viewportHeight: viewportState.height, fonts: layoutFontsGeneration };
  if (values !== null && typeof values === 'object') WeakMapSet(textStyleCache, values, record);
  return record;
}

function normalTextLineHeight(style) {
  return normalLineHeight(style.fontSize, style.fontWeight, style.fontStretch, [style.fontStyle, style.obliqueAngle],
                          style.fontFamily);
}

// The font fields of a measure key after the family: style, stretch, oblique angle, optical size.
function fontFields(style) {
  return [style.fontStyle, style.fontStretch, style.obliqueAngle, style.opticalSize];
}

function fontCacheKey(text, style) {
  return JSONStringify([text, style.fontSize, style.fontWeight, style.lineHeight, style.letterSpacing,
                        style.fontFamily, style.fontStyle, style.fontStretch, style.obliqueAngle, style.opticalSize]);
}

// Drops every cached measurement (a display-list build refused what they produced).
function forgetTextMeasurements() {
  textMeasurementCache = new MapCtor();
  fontAnswers = new MapCtor();
}

// Answers that follow from a font alone (every field a measure reads but the text), under `kind`,
// for the fonts they were measured with: a text field's average character width takes 27
// measures, the same for every field of one font (a sheet of 20,000 inputs took them 20,000 times).
let fontAnswers = new MapCtor();
let fontAnswersGeneration = -1;
function fontAnswer(kind, style, compute) {
  if (fontAnswersGeneration !== layoutFontsGeneration || MapSize(fontAnswers) >= 512) {
    fontAnswers = new MapCtor();
    fontAnswersGeneration = layoutFontsGeneration;
  }
  const key = kind + fontCacheKey('', style);
  let answer = MapGet(fontAnswers, key);
  if (answer === undefined) {
    answer = compute(style);
    MapSet(fontAnswers, key, answer);
  }
  return answer;
}

// The advance width of `text` in `style`; leaves the six metrics in measureSlotsView. Texts up to
// maximumCachedTextLength code units are cached, least recently used out first.
function measureTextWidth(text, style, fontGeneration = layoutFontsGeneration) {
  if (layoutMeasureTextNative === null) {
    return text.length * fixedTextAdvance * style.fontSize + MathMax(0, text.length - 1) * (style.letterSpacing || 0);
  }
  if (fontGeneration !== textMeasurementGeneration) {
    textMeasurementCache = new MapCtor();
    textMeasurementGeneration = fontGeneration;
  }
  const cacheable = text.length <= maximumCachedTextLength;
  const key = cacheable ? fontCacheKey(text, style) : '';
  if (cacheable) {
    const hit = MapGet(textMeasurementCache, key);
    if (hit !== undefined) {
      MapDelete(textMeasurementCache, key);
      MapSet(textMeasurementCache, key, hit);
      for (let i = 0; i < 6; i++) measureSlotsView[i] = hit[i];
      return hit[0];
    }
  }
  layoutMeasureTextNative(text, style.fontSize, style.fontWeight, style.lineHeight, style.letterSpacing,
                          style.fontFamily, style.fontStyle, style.fontStretch, style.obliqueAngle, style.opticalSize);
  noteWebFontDemands();
  if (cacheable && measureSlotsView[0] >= 0) {
    let finite = true;
    for (let i = 0; finite && i < 6; i++) finite = NumberIsFinite(measureSlotsView[i]);
    if (finite) {
      // Hits move their entries to the end: the first key is the least recently used.
      if (MapSize(textMeasurementCache) >= maximumTextMeasurements) {
        MapDelete(textMeasurementCache, MapIteratorNext(MapKeys(textMeasurementCache)).value);
      }
      const copy = newList();
      for (let i = 0; i < 6; i++) copy[i] = measureSlotsView[i];
      MapSet(textMeasurementCache, key, copy);
    }
  }
  return measureSlotsView[0];
}

// Line heights of one-line simple leaves under `line-height: normal`: a fallback font taller than
// the primary one grows the line, as it grows a paragraph's line.
let simpleLeafHeights = new MapCtor();
let simpleLeafHeightsGeneration = -1;

function simpleLeafStyle(text, style) {
  if (!style.lineHeightNormal || layoutMeasureTextNative === null) return style;
  if (simpleLeafHeightsGeneration !== layoutFontsGeneration || MapSize(simpleLeafHeights) >= 512) {
    simpleLeafHeights = new MapCtor();
    simpleLeafHeightsGeneration = layoutFontsGeneration;
  }
  const key = fontCacheKey(text, style);
  let height = MapGet(simpleLeafHeights, key);
  if (height === undefined) {
    height = style.lineHeight;
    let from = 0;
    while (from <= text.length) {
      let to = StringIndexOf(text, '\n', from);
      if (to < 0) to = text.length;
      if (to > from) {
        layoutMeasureTextNative(StringSlice(text, from, to), style.fontSize, style.fontWeight, style.lineHeight,
                                style.letterSpacing, style.fontFamily, style.fontStyle, style.fontStretch,
                                style.obliqueAngle, style.opticalSize, true);
        noteWebFontDemands();
        if (NumberIsFinite(measureSlotsView[3])) height = MathMax(height, measureSlotsView[3]);
      }
      from = to + 1;
    }
    MapSet(simpleLeafHeights, key, height);
  }
  return height === style.lineHeight ? style : { ...style, lineHeight: height };
}

// White-space collapsing of a simple leaf's text: pre and pre-wrap keep it, pre-line collapses
// within lines, the rest collapses line feeds too and trims both ends.
function normalizeText(text, whiteSpace) {
  if (whiteSpace === 'pre' || whiteSpace === 'pre-wrap' || whiteSpace === 'break-spaces') return text;
  const keepBreaks = whiteSpace === 'pre-line';
  let out = '';
  let space = false;
  for (let i = 0; i < text.length; i++) {
    const unit = StringCharCodeAt(text, i);
    if (keepBreaks && unit === 0x0A) {
      out += '\n';
      space = false;
    } else if (isCollapsibleSpace(unit)) {
      if (!space) out += ' ';
      space = true;
    } else {
      out += text[i];
      space = false;
    }
  }
  return keepBreaks ? out : StringTrim(out);
}

let textMeasureBoundaries = null;
function textBoundariesOf() {
  if (textMeasureBoundaries === null) {
    textMeasureBoundaries = createUnicodeTextBoundaries({
      UNICODE_TEXT_BOUNDARIES_VERSION, UNICODE_GRAPHEME_BREAK_RANGES, UNICODE_INCB_RANGES,
      UNICODE_EXTENDED_PICTOGRAPHIC_RANGES, UNICODE_WORD_RANGES, UNICODE_PATTERN_WHITE_SPACE_RANGES,
    });
  }
  return textMeasureBoundaries;
}

// The break opportunities of `text` after position 0, ascending, with the mandatory ones marked.
function lineBreakOpportunities(text) {
  const breaks = layoutLineBreaking.unicodeLineBreaks(text);
  const offsets = newList();
  const iterator = MapKeys(breaks);
  for (let step = MapIteratorNext(iterator); !step.done; step = MapIteratorNext(iterator)) {
    if (step.value > 0) offsets[offsets.length] = step.value;
  }
  ArraySort(offsets, (a, b) => a - b);
  return { offsets, breaks };
}

// The advance of one line's text whose preserved tabs go to their tab stops.
function tabbedTextWidth(line, style) {
  let tab = StringIndexOf(line, '\t', 0);
  if (tab < 0) return measureTextWidth(line, style);
  const stops = tabStops(style);
  let x = 0;
  let from = 0;
  while (tab >= 0) {
    if (tab > from) x += measureTextWidth(StringSlice(line, from, tab), style);
    x += tabAdvance(stops, x);
    from = tab + 1;
    tab = StringIndexOf(line, '\t', from);
  }
  if (from < line.length) x += measureTextWidth(StringSlice(line, from), style);
  return x;
}

// The lines of a simple text leaf at `availableWidth` (Infinity for none), greedily at UAX #14
// opportunities: { text, width }. A line fits within 0.25 px; at a width of 0 or less the lines are
// the min-content pieces. Long words break at graphemes under overflow-wrap anywhere or break-word.
function measuredTextLines(text, whiteSpace, overflowWrap, availableWidth, style) {
  const wraps = whiteSpace !== 'nowrap' && whiteSpace !== 'pre';
  const breakWords = overflowWrap === 'anywhere' || overflowWrap === 'break-word';
  const preserve = whiteSpace === 'pre-wrap' || whiteSpace === 'break-spaces';
  const widthOf = preserve || whiteSpace === 'pre' ? (line) => tabbedTextWidth(line, style)
    : (line) => measureTextWidth(line, style);
  const lines = newList();
  const emit = (line) => mutationArrayPush(lines, { text: line, width: line === '' ? 0 : widthOf(line) });
  let from = 0;
  while (from <= text.length) {
    let to = StringIndexOf(text, '\n', from);
    if (to < 0) to = text.length;
    const source = StringSlice(text, from, to);
    from = to + 1;
    if (source === '' || !wraps || !NumberIsFinite(availableWidth)) {
      emit(source);
      continue;
    }
    const offsets = lineBreakOpportunities(source).offsets;
    let map = null;
    const graphemes = () => (map === null ? (map = textBoundariesOf().unicodeTextBoundaryMap(source)) : map);
    const trimEnd = (end, start) => {
      while (!preserve && end > start && isCollapsibleSpace(StringCharCodeAt(source, end - 1))) end--;
      return end;
    };
    const fit = availableWidth + 0.25;
    let start = 0;
    let k = 0;
    while (start < source.length) {
      while (k < offsets.length && offsets[k] <= start) k++;
      if (availableWidth > 0 && widthOf(StringSlice(source, start, trimEnd(source.length, start))) <= fit) {
        emit(StringSlice(source, start, trimEnd(source.length, start)));
        break;
      }
      let split;
      const first = k < offsets.length ? offsets[k] : source.length;
      if (availableWidth <= 0 && overflowWrap === 'anywhere') {
        split = textBoundariesOf().graphemeBoundaryAtOrAfter(graphemes(), start + 1);
      } else if (availableWidth <= 0) {
        split = first;
      } else {
        // The last opportunity whose line fits, by binary search over the opportunities.
        let low = k;
        let high = offsets.length - 1;
        let found = -1;
        while (low <= high) {
          const middle = MathFloor((low + high + 1) / 2);
          if (widthOf(StringSlice(source, start, trimEnd(offsets[middle], start))) <= fit) {
            found = middle;
            low = middle + 1;
          } else {
            high = middle - 1;
          }
        }
        if (found >= 0) {
          split = offsets[found];
        } else if (breakWords) {
          // The longest prefix of the first piece that fits, at a grapheme boundary.
          let lo = 1;
          let hi = first - start;
          while (lo < hi) {
            const middle = MathFloor((lo + hi + 1) / 2);
            if (widthOf(StringSlice(source, start, start + middle)) <= fit) lo = middle;
            else hi = middle - 1;
          }
          split = textBoundariesOf().graphemeBoundaryAtOrBefore(graphemes(), start + lo);
          if (split <= start) split = textBoundariesOf().graphemeBoundaryAtOrAfter(graphemes(), start + 1);
        } else {
          split = first;
        }
      }
      if (split <= start) split = source.length;
      emit(StringSlice(source, start, trimEnd(split, start)));
      start = split;
      while (!preserve && start < source.length && isCollapsibleSpace(StringCharCodeAt(source, start))) start++;
    }
  }
  return lines;
}

const maximumParagraphResults = 16;
const maximumInlineFontMetrics = 128;
// The engine hands widths back in single precision: a line that fitted still fits.
const fallbackLineTolerance = 0.001;

function utf8Width(code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// A paragraph leaf's text position (UTF-16) for a UTF-8 byte offset of its request.
function paragraphIndexOfByte(leaf, byte) {
  if (leaf.byteOffsets === undefined) leaf.byteOffsets = paragraphByteOffsets(leaf.text);
  const offsets = leaf.byteOffsets;
  const length = leaf.text.length;
  if (offsets === null) return byte >= 0 && byte <= length && byte % 1 === 0 ? byte : length;
  const index = offsets[byte];
  return index === undefined || index < 0 ? length : index;
}

function paragraphStepBytes(text, i) {
  const unit = StringCharCodeAt(text, i);
  if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.length) {
    const low = StringCharCodeAt(text, i + 1);
    if (low >= 0xDC00 && low <= 0xDFFF) return 4;
  }
  return utf8Width(unit);
}

// A text of characters below 0x80 alone is found by the engine's own scan: the count below takes a
// call a character, and a page's paragraphs are mostly such text.
const paragraphWideUnit = /[^\x00-\x7f]/;

// The UTF-16 index at each UTF-8 byte offset of a text, -1 inside a character; null for ASCII
// text, where the two agree. A typed array, since a paragraph runs to a million characters.
function paragraphByteOffsets(text) {
  if (RegExpExec(paragraphWideUnit, text) === null) return null;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const step = paragraphStepBytes(text, i);
    if (step === 4) i++;
    bytes += step;
  }
  if (bytes === text.length) return null;
  const offsets = new Int32ArrayCtor(bytes + 1);
  let at = 0;
  for (let i = 0; i < text.length; i++) {
    const step = paragraphStepBytes(text, i);
    offsets[at] = i;
    for (let k = 1; k < step; k++) offsets[at + k] = -1;
    at += step;
    if (step === 4) i++;
  }
  offsets[at] = text.length;
  return offsets;
}

// The text between two byte offsets of a paragraph leaf.
function paragraphText(leaf, start, end) {
  return StringSlice(leaf.text, paragraphIndexOfByte(leaf, start), paragraphIndexOfByte(leaf, end));
}

// A sub-leaf of the byte range [start, end): its text, runs clipped to it and the atoms standing
// in it, with no first letter and no parts.
function paragraphSlice(leaf, start, end) {
  const from = paragraphIndexOfByte(leaf, start);
  const to = paragraphIndexOfByte(leaf, end);
  const text = StringSlice(leaf.text, from, to);
  const runs = newList();
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    const a = MathMax(from, run.start);
    const b = MathMin(to, run.end);
    if (a < b || (text === '' && runs.length === 0 && run.start <= from && from <= run.end)) {
      mutationArrayPush(runs, { ...run, id: run.id === undefined ? i : run.id, start: a - from, end: MathMax(a, b) - from });
    }
  }
  const atoms = newList();
  const source = leaf.atoms === undefined ? newList() : leaf.atoms;
  for (let i = 0; i < source.length; i++) {
    if (source[i].at >= from && source[i].at < to) {
      mutationArrayPush(atoms, { ...source[i], id: source[i].id === undefined ? i : source[i].id, at: source[i].at - from });
    }
  }
  const edges = newList();
  const edgeSource = leaf.edges === undefined ? newList() : leaf.edges;
  for (let i = 0; i < edgeSource.length; i++) {
    const edge = edgeSource[i];
    if (edge.at >= from && (edge.at < to || (edge.at === to && edge.edge === 2))) {
      mutationArrayPush(edges, { ...edge, id: edge.id === undefined ? source.length + i : edge.id, at: edge.at - from });
    }
  }
  const slice = { ...leaf, text, runs, atoms, edges, byteOffsets: undefined, byteLength: end - start, cache: undefined,
                  firstLetter: undefined, parts: undefined, firstLine: undefined, floatBands: undefined,
                  floatBandsKey: undefined, floatFree: undefined };
  return slice;
}

function paragraphRunStyleFields(run, style) {
  run.fontSize = style.fontSize;
  run.opticalSize = style.opticalSize > 0 ? style.opticalSize : style.fontSize;
  run.fontWeight = style.fontWeight;
  run.lineHeight = style.lineHeight;
  run.letterSpacing = style.letterSpacing;
  run.fontFamily = style.fontFamily;
  run.fontStretch = style.fontStretch;
  run.fontStyle = style.fontStyle;
  run.obliqueAngle = style.obliqueAngle;
  run.lineHeightNormal = style.lineHeightNormal === true;
  run.tabSize = style.tabSize === undefined ? 8 : style.tabSize;
  run.tabSizeIsLength = style.tabSizeIsLength === true;
  run.wordSpacing = style.wordSpacing === undefined ? 0 : style.wordSpacing;
  return run;
}

// The inline boxes of a leaf in text order: its atoms (ids from 0, edge 0) and the start and end
// edges of inline boxes with padding, border or margin (`leaf.edges`, ids after the atoms').
// `at` is a UTF-16 index, `index` the UTF-8 offset.
function paragraphBoxes(leaf) {
  const boxes = newList();
  const atoms = leaf.atoms === undefined ? newList() : leaf.atoms;
  for (let i = 0; i < atoms.length; i++) {
    const atom = atoms[i];
    // an inline's start and end edges (padding, border and margin) travel as edge atoms
    mutationArrayPush(boxes, { at: atom.at, id: atom.id === undefined ? i : atom.id, width: atom.width, height: atom.height,
                               baseline: MathMin(atom.height, MathMax(0, atom.baseline)),
                               edge: atom.edge === 1 || atom.edge === 2 ? atom.edge : 0 });
  }
  const edges = leaf.edges === undefined ? newList() : leaf.edges;
  for (let i = 0; i < edges.length; i++) {
    const edge = edges[i];
    mutationArrayPush(boxes, { at: edge.at, id: edge.id === undefined ? atoms.length + i : edge.id, width: MathMax(0, edge.width), height: 0,
                               baseline: 0, edge: edge.edge === 2 ? 2 : 1 });
  }
  // Stable by position: atoms and edges at one offset keep their order of listing. Most come in
  // that order already: the sort (a copy of the list each call) only when they do not.
  if (!paragraphBoxesInOrder(boxes)) ArraySort(boxes, compareParagraphBoxes);
  paragraphBoxByteIndices(leaf.text, boxes);
  return boxes;
}

function compareParagraphBoxes(a, b) {
  return a.at !== b.at ? a.at - b.at : a.id - b.id;
}

function paragraphBoxesInOrder(boxes) {
  for (let i = 1; i < boxes.length; i++) if (compareParagraphBoxes(boxes[i - 1], boxes[i]) > 0) return false;
  return true;
}

// Each box's UTF-8 offset (what utf8Length(StringSlice(text, 0, at)) gives) in one pass over the
// text for boxes in order, without a slice per box; an offset cut inside a surrogate pair counts
// its lone first half as U+FFFD's three bytes, as the slice would.
function paragraphBoxByteIndices(text, boxes) {
  let pos = 0;
  let bytes = 0;
  let last = 0;
  for (let i = 0; i < boxes.length; i++) {
    const at = boxes[i].at;
    if (!(at >= last && at <= text.length && MathFloor(at) === at)) {
      boxes[i].index = utf8Length(StringSlice(text, 0, at));
      continue;
    }
    last = at;
    while (pos < at) {
      const unit = StringCharCodeAt(text, pos);
      if (unit < 0x80) { bytes += 1; pos++; }
      else if (unit < 0x800) { bytes += 2; pos++; }
      else if (unit >= 0xd800 && unit <= 0xdbff && pos + 1 < text.length &&
               StringCharCodeAt(text, pos + 1) >= 0xdc00 && StringCharCodeAt(text, pos + 1) <= 0xdfff) {
        if (pos + 1 >= at) break;
        bytes += 4;
        pos += 2;
      } else { bytes += 3; pos++; }
    }
    boxes[i].index = pos < at ? bytes + 3 : bytes;
  }
}

// The request the native paragraph layout takes for a leaf with boxes: its runs' ranges and ids
// (their styles are paragraphRunEntries'), its boxes and settings.
function paragraphRequest(leaf, width, widthKind, boxes) {
  const text = leaf.text;
  const runs = newList();
  const nextId = leaf.nextId === undefined ? leaf.runs.length : leaf.nextId;
  // The paragraph's own font comes first, as an empty run: the strut of every line.
  if (text !== '') mutationArrayPush(runs, { start: 0, end: 0, id: nextId });
  let byte = 0;
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    const length = utf8Length(StringSlice(text, run.start, run.end));
    mutationArrayPush(runs, { start: byte, end: byte + length, id: run.id === undefined ? i : run.id });
    byte += length;
  }
  const requestBoxes = newList();
  for (let i = 0; i < boxes.length; i++) {
    const box = boxes[i];
    mutationArrayPush(requestBoxes, { index: box.index, id: box.id, width: box.width, height: box.height,
                                      baseline: box.baseline, edge: box.edge });
  }
  const request = paragraphSettings(leaf, width, widthKind);
  request.text = text;
  request.runs = runs;
  request.boxes = requestBoxes;
  return request;
}

// The style entries of paragraphRequest's runs, in their order: the paragraph's font first.
function paragraphRunEntries(leaf) {
  const entries = newList();
  if (leaf.text !== '') mutationArrayPush(entries, paragraphStyleEntry(leaf.fontStyle));
  for (let i = 0; i < leaf.runs.length; i++) mutationArrayPush(entries, paragraphStyleEntry(leaf.runs[i].style));
  return entries;
}

// A request's fields after its text, runs and boxes.
function paragraphSettings(leaf, width, widthKind) {
  return {
    width: NumberIsFinite(width) ? MathMax(0, width) : 0, widthKind, wrap: leaf.wrap, preserveSpaces: leaf.preserveSpaces,
    align: logicalTextAlign(leaf), direction: leaf.direction === 'rtl' ? 2 : 1,
    wordBreak: leaf.wordBreak === 'break-all' ? 1 : leaf.wordBreak === 'keep-all' ? 2 : 0,
    overflowWrap: paragraphOverflowWrap(leaf),
  };
}

// The request of a leaf of text alone (no boxes) whose quick key holds its style entries. Its runs
// hold only their ranges and ids, all a shaped paragraph keeps of them; the strut run of the
// paragraph's font first, then one for each of the leaf's runs, in the order of the entries.
function quickParagraphRequest(leaf, width, widthKind) {
  const text = leaf.text;
  const request = paragraphSettings(leaf, width, widthKind);
  const runs = newList();
  if (text !== '') mutationArrayPush(runs, { start: 0, end: 0, id: leaf.nextId === undefined ? leaf.runs.length : leaf.nextId });
  let byte = 0;
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    // Text of one-byte characters alone (no byte offsets) is as many bytes as it is long.
    const length = leaf.byteOffsets === null ? run.end - run.start : utf8Length(StringSlice(text, run.start, run.end));
    mutationArrayPush(runs, { start: byte, end: byte + length, id: run.id === undefined ? i : run.id });
    byte += length;
  }
  request.text = text;
  request.runs = runs;
  request.boxes = newList();
  return request;
}

// The families the record last written by paragraphRecordOf names, in its indices' order.
const paragraphRecordFamilies = newList();

// A request's record where the host reads it: the answer buffer where it fits, or an array of its
// own. Run i's style is entries[i + entryAt].
function paragraphRecordOf(request, entries, entryAt) {
  const runs = request.runs;
  const length = paragraphRecordLength(runs.length, request.boxes.length);
  const view = paragraphAnswerView !== null && length <= paragraphAnswerView.length ? paragraphAnswerView
    : new FloatArray64(length);
  paragraphRecordFamilies.length = 0;
  // The runs cover the text.
  const bytes = runs.length === 0 ? 0 : runs[runs.length - 1].end;
  writeParagraphRecord(view, 0, bytes, request, entries, entryAt, paragraphRecordFamilies, null);
  return view;
}

// The host's layout of a record paragraphRecordOf wrote: its fragment count with the answer in the
// answer buffer, a buffer of the answer's own, or '' when the host lays out no paragraphs.
function askParagraphLayout(text, record) {
  const numbers = record === paragraphAnswerView ? true : record;
  const families = paragraphRecordFamilies;
  if (families.length === 1) return layoutParagraphNative(text, numbers, families[0]);
  if (families.length === 2) return layoutParagraphNative(text, numbers, families[0], families[1]);
  const args = [text, numbers];
  for (let i = 0; i < families.length; i++) ArrayPush(args, families[i]);
  return ReflectApply(layoutParagraphNative, undefined, args);
}

// The cache key of a paragraph with boxes as text: its record's numbers, its runs' style tokens
// (which stand for their families) and its text. Kept only on the script's own fallback shapes,
// which hold no request to compare (see sameBoxesParagraph).
function paragraphRecordKey(leaf, record, request, entries) {
  const length = paragraphRecordLength(request.runs.length, request.boxes.length);
  let key = leaf.contents === true ? 'contents:' : 'boxes:';
  for (let i = 0; i < length; i++) key += record[i] + ',';
  for (let i = 0; i < request.runs.length; i++) key += entries[i].token;
  return key + '|' + request.text;
}

// Paragraphs with boxes are kept by a hash of what their key holds (the record's numbers, the
// runs' style serials, the text and whether the leaf is a contents part), a small integer: a key
// of text was as long as the record printed out, once per paragraph. Two requests may share a
// hash, so a shape found by it is taken only after sameBoxesParagraph compares the whole request.
// The number of bits is a diagnostic setting, so that tests can make every paragraph collide.
const paragraphHashBits = typeof native.paragraphKeyHashBits === 'number' && native.paragraphKeyHashBits >= 1 &&
  native.paragraphKeyHashBits <= 30 ? native.paragraphKeyHashBits : 30;
const paragraphHashMask = paragraphHashBits === 30 ? 0x3fffffff : (1 << paragraphHashBits) - 1;
const MathImul = MathObject.imul;
const paragraphHashNumber = new FloatArray64(1);
const paragraphHashWords = new Int32ArrayCtor(paragraphHashNumber.buffer);

// FNV-1a over 32-bit words.
function hashWord(hash, word) {
  return MathImul(hash ^ word, 16777619);
}

// A number's bits, zero and negative zero alike and every NaN alike, as the compare takes them.
function hashNumber(hash, value) {
  if (value === 0) return hashWord(hash, 0);
  if (value !== value) return hashWord(hash, 0x7ff80000);
  paragraphHashNumber[0] = value;
  return hashWord(hashWord(hash, paragraphHashWords[0]), paragraphHashWords[1]);
}

function paragraphRecordHash(leaf, record, request, entries) {
  const length = paragraphRecordLength(request.runs.length, request.boxes.length);
  let hash = hashWord(-2128831035, leaf.contents === true ? 1 : 0);
  for (let i = 0; i < length; i++) hash = hashNumber(hash, record[i]);
  for (let i = 0; i < request.runs.length; i++) hash = hashWord(hash, entries[i].serial);
  const text = request.text;
  for (let i = 0; i < text.length; i++) hash = hashWord(hash, StringCharCodeAt(text, i));
  return (hash >>> 0) & paragraphHashMask;
}

// Whether `shape`, found by a paragraph's hash, was made of the same request: its text, settings,
// runs (their ranges, ids and style entries, which stand for the record's style numbers and
// families), boxes and contents flag. A fallback shape compares its key of text.
function sameBoxesParagraph(shape, leaf, record, request, entries) {
  if (!(shape instanceof HostShapedParagraph)) {
    return typeof shape.recordKey === 'string' && shape.recordKey === paragraphRecordKey(leaf, record, request, entries);
  }
  if (shape.text !== request.text || shape.contents !== (leaf.contents === true) ||
      !sameShapeWidth(shape.requestWidth, request.width) || shape.widthKind !== request.widthKind ||
      shape.wrap !== request.wrap || shape.preserveSpaces !== request.preserveSpaces || shape.align !== request.align ||
      shape.direction !== request.direction || shape.wordBreak !== request.wordBreak ||
      shape.overflowWrap !== request.overflowWrap) {
    return false;
  }
  const runs = request.runs;
  const parts = shape.runParts;
  if (parts.length !== runs.length * 4) return false;
  for (let i = 0; i < runs.length; i++) {
    const run = runs[i];
    if (!sameShapeWidth(parts[i * 4], run.start) || !sameShapeWidth(parts[i * 4 + 1], run.end) ||
        !sameShapeWidth(parts[i * 4 + 2], run.id) || parts[i * 4 + 3] !== entries[i].fields) {
      return false;
    }
  }
  const boxes = request.boxes;
  const kept = shape.boxes;
  if ((kept === null ? 0 : kept.length) !== boxes.length) return false;
  for (let i = 0; i < boxes.length; i++) {
    const a = kept[i];
    const b = boxes[i];
    if (!sameShapeWidth(a.index, b.index) || !sameShapeWidth(a.id, b.id) || !sameShapeWidth(a.width, b.width) ||
        !sameShapeWidth(a.height, b.height) || !sameShapeWidth(a.baseline, b.baseline) || !sameShapeWidth(a.edge, b.edge)) {
      return false;
    }
  }
  return true;
}

// A leaf with boxes keeps its last shape in its own slots (as a leaf of text alone does, by its
// hash instead of its fields' key) and its others by hash in its cache.
function leafBoxesShapeOf(leaf, hash, record, request, entries) {
  if (leaf.shapeFonts === layoutFontsGeneration && leaf.shapeFields === hash &&
      sameBoxesParagraph(leaf.shape, leaf, record, request, entries)) {
    return leaf.shape;
  }
  if (leaf.cache === undefined || leaf.cache.fonts !== layoutFontsGeneration) return undefined;
  const cached = MapGet(leaf.cache.results, hash);
  return cached !== undefined && sameBoxesParagraph(cached, leaf, record, request, entries) ? cached : undefined;
}

function rememberBoxesShape(leaf, hash, width, widthKind, shape) {
  if (leaf.shapeFonts !== layoutFontsGeneration || leaf.shapeFields === hash) {
    leaf.shapeFonts = layoutFontsGeneration;
    leaf.shapeFields = hash;
    leaf.shapeWidth = width;
    leaf.shapeWidthKind = widthKind;
    leaf.shape = shape;
    return;
  }
  if (leaf.cache === undefined || leaf.cache.fonts !== layoutFontsGeneration) {
    leaf.cache = { fonts: layoutFontsGeneration, results: new MapCtor() };
  }
  if (MapSize(leaf.cache.results) >= maximumParagraphResults) leaf.cache.results = new MapCtor();
  MapSet(leaf.cache.results, hash, shape);
}

// overflow-wrap as the paragraph layout takes it (0 normal, 1 anywhere, 2 break-word); the legacy
// word-break: break-word is overflow-wrap: anywhere.
function paragraphOverflowWrap(leaf) {
  if (leaf.overflowWrap === 'anywhere' || leaf.wordBreak === 'break-word') return 1;
  return leaf.overflowWrap === 'break-word' ? 2 : 0;
}

// A leaf's text-align as the paragraph layout takes it (0 start, 1 center, 2 end): left and right
// are physical, so in a right-to-left paragraph left is its end.
function logicalTextAlign(leaf) {
  const align = leaf.textAlign;
  const rtl = leaf.direction === 'rtl';
  if (align === 'center') return 1;
  if (align === 'end' || (align === 'right' && !rtl) || (align === 'left' && rtl)) return 2;
  return 0;
}

// The share of a line's free space left of it: 0 at the left, 0.5 centred, 1 at the right.
function textAlignShare(leaf) {
  const align = logicalTextAlign(leaf);
  if (align === 1) return 0.5;
  return (align === 2) !== (leaf.direction === 'rtl') ? 1 : 0;
}

// Whether a leaf holds any content: text or an atomic inline (edges alone are no content).
function paragraphContentCount(leaf) {
  if (leaf.contentCount !== undefined) return leaf.contentCount;
  return leaf.text.length + (leaf.atoms === undefined ? 0 : leaf.atoms.length);
}

// The shaped result of a paragraph leaf at `width` of `widthKind` (0 definite, 1 min-content,
// 2 max-content): { width, height, minContent, maxContent, fragments, request, fallback,
// firstBaseline }, cached per leaf and font generation. Fragment offsets are UTF-16 indices into
// leaf.text; `baseline` is the line's baseline from the paragraph's top.
// Styles as short tokens in the keys of shaped paragraphs and measured leaves, and their run fields
// shared by every paragraph the host shaped in them: a style's JSON text is kept once, not once per
// leaf. Tokens are never reused, so one made after the table is emptied matches no earlier key;
// `serial` is the token's number, for keys held as numbers.
let paragraphStyleEntries = new MapCtor();
let nextParagraphStyleToken = 0;
const maximumParagraphStyleEntries = 4096;

function paragraphStyleEntry(style) {
  const kept = WeakMapGet(sharedStyleEntries, style);
  if (kept) return kept;
  const json = JSONStringify(style);
  let entry = MapGet(paragraphStyleEntries, json);
  if (entry === undefined) {
    if (MapSize(paragraphStyleEntries) >= maximumParagraphStyleEntries) paragraphStyleEntries = new MapCtor();
    const serial = nextParagraphStyleToken++;
    entry = { token: '#' + serial, serial, fields: paragraphRunStyleFields({}, style) };
    MapSet(paragraphStyleEntries, json, entry);
  }
  if (kept === null) WeakMapSet(sharedStyleEntries, style, entry);
  return entry;
}

function paragraphStyleToken(style) {
  return paragraphStyleEntry(style).token;
}

function paragraphStyleSerial(style) {
  return paragraphStyleEntry(style).serial;
}

// A list of `length` slots without a prototype, its storage no larger than that: a list grown by
// pushes keeps room for more, and a paragraph's few runs and fragments are kept for its lifetime.
function exactList(length) {
  return ObjectSetPrototypeOf(new ArrayCtor(length), null);
}

// A shape's runParts: start, end, id and style entry of each run of its request, the strut run of
// the paragraph's font first.
function paragraphRunParts(leaf, request) {
  const runs = request.runs;
  const runParts = exactList(runs.length * 4);
  const strut = request.text !== '' ? 1 : 0;
  // The entries the leaf's quick key found, while it stands for the leaf: a style's JSON text
  // costs more than the rest of the record.
  const entries = leaf.quickKeyEntries !== undefined && leaf.quickKeyText === leaf.text && leaf.quickKeyRuns === leaf.runs &&
    leaf.quickKeyStyle === leaf.fontStyle ? leaf.quickKeyEntries : null;
  for (let i = 0; i < runs.length; i++) {
    runParts[i * 4] = runs[i].start;
    runParts[i * 4 + 1] = runs[i].end;
    runParts[i * 4 + 2] = runs[i].id;
    if (entries !== null) {
      runParts[i * 4 + 3] = entries[i < strut ? 0 : i - strut + 1].fields;
    } else {
      const style = i < strut ? leaf.fontStyle : leaf.runs[i - strut].style;
      runParts[i * 4 + 3] = paragraphStyleEntry(style).fields;
    }
  }
  return runParts;
}

// A paragraph the host shaped. Its request is kept as its parts (the text, each run's range and
// shared style fields, the boxes and the settings) and made again only when read: most results
// are only measured, and the request's text (its runs and their fonts) cost more than the result.
class HostShapedParagraph {
  // `parts`, where given, is the runParts of a shape of the same leaf fields (see shapeServedAhead).
  constructor(shaped, fragments, leaf, request, parts) {
    // The number fields start as null: a field made from a small integer changes its kind at the
    // first fraction (or null) stored in it, and every paragraph shaped before then takes the
    // new kind one by one as it is next read (a page of floated tiles reading 10,000 of them in
    // its boxes, each read a miss that kept the boxes' loop from being optimized).
    this.width = null;
    this.height = null;
    this.minContent = null;
    this.maxContent = null;
    this.width = shaped.width;
    this.height = shaped.height;
    this.minContent = shaped.minContent;
    this.maxContent = shaped.maxContent;
    this.fragments = fragments;
    this.fallback = false;
    this.firstBaseline = NaN;
    this.text = request.text;
    // A contents part's shape is given its trailing break line (see paragraphLineTops).
    this.contents = leaf.contents === true;
    this.runParts = parts === undefined ? paragraphRunParts(leaf, request) : parts;
    this.boxes = request.boxes.length === 0 ? null : request.boxes;
    this.requestWidth = null;
    this.requestWidth = request.width;
    this.widthKind = request.widthKind;
    this.wrap = request.wrap;
    this.preserveSpaces = request.preserveSpaces;
    this.align = request.align;
    this.direction = request.direction;
    this.wordBreak = request.wordBreak;
    this.overflowWrap = request.overflowWrap;
  }
  get request() {
    const runs = newList();
    const parts = this.runParts;
    for (let i = 0; i < parts.length; i += 4) {
      const fields = parts[i + 3];
      mutationArrayPush(runs, {
        start: parts[i], end: parts[i + 1], id: parts[i + 2], fontSize: fields.fontSize, opticalSize: fields.opticalSize,
        fontWeight: fields.fontWeight, lineHeight: fields.lineHeight, letterSpacing: fields.letterSpacing,
        fontFamily: fields.fontFamily, fontStretch: fields.fontStretch, fontStyle: fields.fontStyle,
        obliqueAngle: fields.obliqueAngle, lineHeightNormal: fields.lineHeightNormal, tabSize: fields.tabSize,
        tabSizeIsLength: fields.tabSizeIsLength, wordSpacing: fields.wordSpacing,
      });
    }
    const boxes = newList();
    if (this.boxes !== null) {
      for (let i = 0; i < this.boxes.length; i++) {
        const box = this.boxes[i];
        mutationArrayPush(boxes, { index: box.index, id: box.id, width: box.width, height: box.height,
                                   baseline: box.baseline, edge: box.edge });
      }
    }
    return {
      text: this.text, runs: publicArray(runs), boxes: publicArray(boxes), width: this.requestWidth,
      widthKind: this.widthKind, wrap: this.wrap, preserveSpaces: this.preserveSpaces, align: this.align,
      direction: this.direction, wordBreak: this.wordBreak, overflowWrap: this.overflowWrap,
    };
  }
}
ObjectSetPrototypeOf(HostShapedParagraph.prototype, null);

// A paragraph answer the host wrote: the width, height, minContent and maxContent, then ten
// numbers for each fragment. A value that is not finite reads as null, as the shapes have always
// held it, and a whole number as a small integer (a typed array's element is a heap number of its
// own).
function paragraphAnswerNumber(value) {
  const whole = value | 0;
  if (whole === value && (whole !== 0 || 1 / value > 0)) return whole;
  return NumberIsFinite(value) ? value : null;
}

// `count` fragments of ten numbers each from `view` at `at`, as layoutParagraph writes them.
function paragraphFragmentsFrom(leaf, view, at, count) {
  if (leaf.byteOffsets === undefined) leaf.byteOffsets = paragraphByteOffsets(leaf.text);
  // One-byte text's byte offsets are its text positions (paragraphIndexOfByte's), read without a
  // call a fragment.
  const oneByte = leaf.byteOffsets === null;
  const length = leaf.text.length;
  const fragments = exactList(count);
  for (let i = 0; i < count; i++, at += 10) {
    const start = paragraphAnswerNumber(view[at + 1]);
    const end = paragraphAnswerNumber(view[at + 2]);
    fragments[i] = {
      id: paragraphAnswerNumber(view[at]),
      start: !oneByte ? paragraphIndexOfByte(leaf, start) : start >= 0 && start <= length && start % 1 === 0 ? start : length,
      end: !oneByte ? paragraphIndexOfByte(leaf, end) : end >= 0 && end <= length && end % 1 === 0 ? end : length,
      x: paragraphAnswerNumber(view[at + 3]), y: paragraphAnswerNumber(view[at + 4]),
      width: paragraphAnswerNumber(view[at + 5]), height: paragraphAnswerNumber(view[at + 6]),
      baseline: paragraphAnswerNumber(view[at + 7]), line: paragraphAnswerNumber(view[at + 8]),
      kind: paragraphAnswerNumber(view[at + 9]),
    };
  }
  return fragments;
}

// A layout answer in `view` (the answer buffer, of `count` fragments, or a buffer of the answer's
// own, count -1): sizes, then the fragments.
function paragraphAnswerFrom(leaf, view, count) {
  const fragments = paragraphFragmentsFrom(leaf, view, 4, count < 0 ? MathFloor((view.length - 4) / 10) : count);
  return {
    width: paragraphAnswerNumber(view[0]), height: paragraphAnswerNumber(view[1]),
    minContent: paragraphAnswerNumber(view[2]), maxContent: paragraphAnswerNumber(view[3]), fragments,
  };
}

function shapeParagraph(leaf, width, widthKind) {
  if (leaf.firstLetter !== undefined && leaf.firstLetter !== null) return shapeDropCap(leaf, width, widthKind);
  if (leaf.parts !== undefined && leaf.parts !== null) return shapeContentsParagraphs(leaf, width, widthKind);
  if (leaf.firstLine !== undefined && leaf.firstLine !== null) return shapeFirstLine(leaf, width, widthKind);
  if (leaf.floatBands !== undefined && leaf.floatBands !== null) return shapeBesideFloats(leaf, width, widthKind);
  if (leaf.byteOffsets === undefined) leaf.byteOffsets = paragraphByteOffsets(leaf.text);
  // A paragraph of text alone (no atoms or inline edges, whose sizes settle during the pass) is
  // found by a key of its own fields before its request is built.
  const quick = paragraphQuickFields(leaf);
  if (quick !== null) {
    const hit = leafShapeOf(leaf, quick, width, widthKind);
    if (hit !== undefined) return hit;
    const kept = keptParagraphShape(quick, leaf.text, width, widthKind);
    if (kept !== undefined) {
      rememberLeafShape(leaf, quick, width, widthKind, kept);
      return kept;
    }
    const unbroken = unbrokenParagraphShape(leaf, width, widthKind);
    if (unbroken !== undefined) {
      rememberLeafShape(leaf, quick, width, widthKind, unbroken);
      keepParagraphShape(quick, leaf.text, width, widthKind, unbroken);
      return unbroken;
    }
  }
  // A leaf of text alone has no boxes.
  const boxes = quick !== null ? null : paragraphBoxes(leaf);
  if (paragraphContentCount(leaf) === 0) {
    const fragments = newList();
    for (let i = 0; boxes !== null && i < boxes.length; i++) {
      mutationArrayPush(fragments, { id: boxes[i].id, start: 0, end: 0, x: 0, y: 0, width: 0, height: 0, baseline: 0,
                                     line: 0, kind: 1, emptyLine: true });
    }
    return { width: 0, height: 0, minContent: 0, maxContent: 0, fragments, request: null, fallback: false,
             firstBaseline: NaN };
  }
  const request = quick !== null ? quickParagraphRequest(leaf, width, widthKind) : paragraphRequest(leaf, width, widthKind, boxes);
  // A leaf of text alone takes its runs' style entries from its quick key (the strut's first, also
  // for an empty text, whose request has no strut run) and is found by that key.
  const entries = quick !== null ? leaf.quickKeyEntries : paragraphRunEntries(leaf);
  const record = paragraphRecordOf(request, entries, quick !== null && request.text === '' ? 1 : 0);
  const hash = quick !== null ? -1 : paragraphRecordHash(leaf, record, request, entries);
  if (hash >= 0) {
    const own = leafBoxesShapeOf(leaf, hash, record, request, entries);
    if (own !== undefined) return own;
    const kept = keptBoxesShape(hash, width, widthKind, leaf, record, request, entries);
    if (kept !== undefined) {
      rememberBoxesShape(leaf, hash, width, widthKind, kept);
      return kept;
    }
  }
  // The script's own shaping asks nothing of the host: its key of text is made before the record
  // could be written over.
  const fallbackKey = hash >= 0 && layoutParagraphNative === null ? paragraphRecordKey(leaf, record, request, entries) : undefined;
  let result = null;
  if (layoutParagraphNative !== null) diagnostics.paragraphShapeCount++;
  const answer = layoutParagraphNative === null ? '' : askParagraphLayout(request.text, record);
  // Read before anything else can ask for a layout and write the buffer again.
  const shaped = typeof answer === 'number' ? paragraphAnswerFrom(leaf, paragraphAnswerView, answer)
    : answer instanceof ArrayBufferCtor ? paragraphAnswerFrom(leaf, new FloatArray64(answer), -1) : null;
  if (layoutParagraphNative !== null) noteWebFontDemands();
  if (shaped !== null) {
    result = new HostShapedParagraph(shaped, shaped.fragments, leaf, request);
  } else {
    result = fallbackParagraph(leaf, width, widthKind);
    result.request = null;
    result.fallback = true;
  }
  result.firstBaseline = NaN;
  for (let i = 0; i < result.fragments.length && !NumberIsFinite(result.firstBaseline); i++) {
    if (result.fragments[i].line === 0) result.firstBaseline = result.fragments[i].baseline;
  }
  if (hash >= 0) {
    if (!(result instanceof HostShapedParagraph)) result.recordKey = fallbackKey;
    rememberBoxesShape(leaf, hash, width, widthKind, result);
    keepParagraphShape(hash, null, width, widthKind, result);
  } else {
    rememberLeafShape(leaf, quick, width, widthKind, result);
    keepParagraphShape(quick, leaf.text, width, widthKind, result);
  }
  return result;
}

// The leaves of text alone the solve is about to shape, handed to the host to shape ahead on its
// threads (at max-content: shaping does not read the width) while the solve runs: leaves of
// one-byte text whose lines start at the left and that have no shape kept yet. A page of fewer is
// not worth it, and web faces may still load, so a page with any is left alone.
const prepareParagraphsNative = typeof native.prepareParagraphs === 'function' ? native.prepareParagraphs : null;
const takeParagraphsServedAheadNative = typeof native.takeParagraphsServedAhead === 'function'
  ? native.takeParagraphsServedAhead : null;
// The leaves of the batch's records, in its order, until the solve's end.
let paragraphsAheadLeaves = null;
// Beside them, a leaf with edges' request and style entries as its record was written from them
// (null for the others): its shape after the solve keeps them rather than a second build of both.
let paragraphsAheadRequests = null;
const leastParagraphsAhead = 256;
let paragraphsAheadTaken = true;
let paragraphsAheadPending = false;
// Leaves of more runs are left to the solve.
const maximumParagraphAheadRuns = 32;

// The width the solve is expected to ask a paragraph for, to lay it out at ahead: its block's
// content width from style (a set width in pixels, or the containing block's width less the
// block's pixel margins, borders and paddings, up through blocks in flow to the viewport), or 0
// where that is not known, laid out at max-content (served where its lines stand unbroken); -1
// leaves it to the solve. Floats are asked at their set width alone; absolute boxes and flex and
// grid items are asked for their min-content first, which no answer ahead serves; nor do table
// cells', but for a cell's single word of ASCII letters and digits, which no width breaks (laid out
// at max-content). A wrong guess costs the threads' work and a fall back to the solve.
function paragraphAheadWidth(leaf, entry, entries, widths) {
  if (entry === undefined || entry.parentIndex === undefined || entry.parentIndex < 0) return -1;
  const parent = entries[entry.parentIndex];
  const values = parent === undefined ? undefined : parent.values;
  if (values === undefined || values === null) return -1;
  if (values.display === 'table-cell') return paragraphUnbreakableWord(leaf.text) ? 0 : -1;
  // The answer follows from the block's values and its parent alone: rows of one style in one
  // block take the last row's.
  const outerIndex = parent.parentIndex;
  if (values === aheadPickValues && outerIndex === aheadPickOuter) return aheadPickWidth;
  const width = paragraphAheadBlockWidth(entry.parentIndex, values, outerIndex, entries, widths);
  aheadPickValues = values;
  aheadPickOuter = outerIndex;
  aheadPickWidth = width;
  return width;
}
let aheadPickValues = null;
let aheadPickOuter = -2;
let aheadPickWidth = -1;

// paragraphAheadWidth for a leaf of block `index` of `values` inside entry `outerIndex`.
function paragraphAheadBlockWidth(index, values, outerIndex, entries, widths) {
  const display = values.display;
  if ((display !== 'block' && display !== 'list-item' && display !== 'flow-root') ||
      values.position === 'absolute' || values.position === 'fixed') {
    return -1;
  }
  const outer = outerIndex !== undefined && outerIndex >= 0 ? entries[outerIndex] : undefined;
  const outerDisplay = outer === undefined || outer.values === undefined || outer.values === null ? 'block' : outer.values.display;
  if (typeof outerDisplay === 'string' && (StringIndexOf(outerDisplay, 'flex') >= 0 || StringIndexOf(outerDisplay, 'grid') >= 0)) {
    return -1;
  }
  const floated = values.float !== undefined && values.float !== 'none';
  if (floated && NumberIsNaN(paragraphAheadPixels(values.width))) return -1;
  const width = paragraphAheadContentWidth(index, entries, widths, false);
  return NumberIsFinite(width) && width > 0 ? width : floated ? -1 : 0;
}

// Whether a text is one word of ASCII letters and digits (no break opportunity between them).
function paragraphUnbreakableWord(text) {
  if (typeof text !== 'string' || text.length === 0 || text.length > 64) return false;
  for (let i = 0; i < text.length; i++) {
    const code = StringCharCodeAt(text, i);
    if (!((code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122))) return false;
  }
  return true;
}

// A block's content width from its style and its containing blocks', NaN where style does not
// settle it (percentages, scrolling boxes, vertical writing modes, floats and boxes that are not
// blocks in flow); `widths` keeps the containing blocks' answers by entry index (a page's
// paragraphs are each in a block of its own, so theirs are not kept).
function paragraphAheadContentWidth(index, entries, widths, keep) {
  const known = widths[index];
  if (known !== undefined) return known;
  const entry = entries[index];
  const values = entry === undefined ? undefined : entry.values;
  let width = NaN;
  if (values !== undefined && values !== null) {
    const set = paragraphAheadPixels(values.width);
    let containing = NaN;
    if (NumberIsNaN(set) && values.width === 'auto' && (values.float === undefined || values.float === 'none')) {
      const parentIndex = entry.parentIndex;
      containing = parentIndex === undefined || parentIndex < 0 ? viewportState.width
        : paragraphAheadContentWidth(parentIndex, entries, widths, true);
    }
    // Rows of one style share their values: the last block's answer serves the next one's.
    if (values === aheadWidthValues && (containing === aheadWidthContaining ||
                                        (NumberIsNaN(containing) && NumberIsNaN(aheadWidthContaining)))) {
      width = aheadWidth;
    } else {
      width = paragraphAheadStyleWidth(values, set, containing);
      aheadWidthValues = values;
      aheadWidthContaining = containing;
      aheadWidth = width;
    }
  }
  if (keep) widths[index] = width;
  return width;
}
let aheadWidthValues = null;
let aheadWidthContaining = NaN;
let aheadWidth = NaN;

// The content width of a block of these values, of the set width in pixels `set` or inside a
// containing block `containing` wide.
function paragraphAheadStyleWidth(values, set, containing) {
  const display = values.display;
  const overflowX = values['overflow-x'];
  const overflowY = values['overflow-y'];
  const mode = values['writing-mode'];
  if ((display !== 'block' && display !== 'list-item' && display !== 'flow-root') ||
      values.position === 'absolute' || values.position === 'fixed' ||
      (overflowX !== undefined && overflowX !== 'visible' && overflowX !== 'hidden' && overflowX !== 'clip') ||
      (overflowY !== undefined && overflowY !== 'visible' && overflowY !== 'hidden' && overflowY !== 'clip') ||
      (mode !== undefined && mode !== 'horizontal-tb')) {
    return NaN;
  }
  const sides = paragraphAheadPixels(values['padding-left']) + paragraphAheadPixels(values['padding-right']) +
    paragraphAheadPixels(values['border-left-width']) + paragraphAheadPixels(values['border-right-width']);
  const borderBox = values['box-sizing'] === 'border-box';
  const low = values['min-width'] === undefined || values['min-width'] === 'auto' ? 0 : paragraphAheadPixels(values['min-width']);
  const high = values['max-width'] === undefined || values['max-width'] === 'none' ? Infinity : paragraphAheadPixels(values['max-width']);
  let width;
  if (!NumberIsNaN(set)) {
    width = MathMax(MathMin(set, high), low) - (borderBox ? sides : 0);
  } else {
    const content = containing - paragraphAheadMargin(values['margin-left']) - paragraphAheadMargin(values['margin-right']) - sides;
    width = borderBox ? MathMax(MathMin(content + sides, high), low) - sides : MathMax(MathMin(content, high), low);
  }
  return width < 0 ? 0 : width;
}

// A computed length in pixels as a number, NaN for anything else.
function paragraphAheadPixels(value) {
  return typeof value === 'string' && StringSlice(value, -2) === 'px' ? NumberParseFloat(value) : NaN;
}

// A margin beside an auto width: an auto margin is nothing there.
function paragraphAheadMargin(value) {
  return value === 'auto' ? 0 : paragraphAheadPixels(value);
}

// The width a leaf is laid out at ahead (see paragraphAheadWidth), or -1 when it is not: a
// function of its own, so that the engine optimizes it as it is called rather than the loop
// around it on the stack.
function paragraphAheadPick(leaf, entry, entries, contentWidths, kept) {
  if (leaf.paragraph !== true || leaf.controlWidth !== undefined ||
      leaf.controlHeight !== undefined || !paragraphOfTextAlone(leaf) || leaf.text === '' || leaf.direction === 'rtl' ||
      leaf.runs.length >= maximumParagraphAheadRuns || leaf.shapeFonts === layoutFontsGeneration ||
      typeof leaf.wrap !== 'boolean' || typeof leaf.preserveSpaces !== 'boolean' || logicalTextAlign(leaf) !== 0) {
    return -1;
  }
  const edges = paragraphEdgesAlone(leaf);
  // Shapes kept from an earlier solve are found by a hash made per request: such a leaf waits.
  if (edges && kept) return -1;
  const width = entries === null ? 0 : paragraphAheadWidth(leaf, entry, entries, contentWidths);
  if (width < 0) return -1;
  if (leaf.byteOffsets === undefined) leaf.byteOffsets = paragraphByteOffsets(leaf.text);
  if (leaf.byteOffsets !== null) return -1;
  // Its record's text is its runs' (see paragraphRecordOf), the batch's the leaf's.
  if (edges) return leaf.runs.length > 0 && leaf.runs[leaf.runs.length - 1].end === leaf.text.length ? width : -1;
  const quick = paragraphQuickFields(leaf);
  if (quick === null || (kept && (shapeEntry(currentParagraphShapes, quick, leaf.text) !== undefined ||
                                  shapeEntry(keptParagraphShapes, quick, leaf.text) !== undefined))) {
    return -1;
  }
  return width;
}

// Whether a leaf's inline boxes are all inline edges (an inline's padding, border and margin),
// whose widths the collection gave it, and at least one: no atom, whose size the solve finds.
function paragraphEdgesAlone(leaf) {
  const atoms = leaf.atoms;
  const edges = leaf.edges;
  const count = (atoms === undefined ? 0 : atoms.length) + (edges === undefined ? 0 : edges.length);
  if (count === 0) return false;
  for (let i = 0; atoms !== undefined && i < atoms.length; i++) {
    if (atoms[i].entry >= 0 || (atoms[i].edge !== 1 && atoms[i].edge !== 2)) return false;
  }
  return true;
}

// The values a picked leaf's record takes.
function paragraphAheadLength(leaf) {
  const boxes = (leaf.atoms === undefined ? 0 : leaf.atoms.length) + (leaf.edges === undefined ? 0 : leaf.edges.length);
  return paragraphRecordLength(leaf.runs.length + 1, boxes);
}

// A picked leaf's record written at `at`, at max-content or at `width`: where the next record
// starts. A leaf with edges writes the record shapeParagraph would, and adds what it was written
// from to `requests` (null for the others).
function writeParagraphAhead(numbers, at, leaf, width, familyIndex, families, requests) {
  if (paragraphEdgesAlone(leaf)) {
    const widthKind = width > 0 ? 0 : 2;
    const request = paragraphRequest(leaf, width, widthKind, paragraphBoxes(leaf));
    const entries = paragraphRunEntries(leaf);
    ArrayPush(requests, { width, widthKind, request, entries });
    return writeParagraphRecord(numbers, at, leaf.text.length, request, entries, 0, families, familyIndex);
  }
  ArrayPush(requests, null);
  const request = servedAheadRequest(leaf, width, width > 0 ? 0 : 2, true);
  return writeParagraphRecord(numbers, at, leaf.text.length, request, leaf.quickKeyEntries, 0, families, familyIndex);
}

// `remeasured` names the leaves the solve measures again as a comma-separated list, null for all;
// `entries` the solve's entries (their parents' styles), or null.
function prepareParagraphsAhead(leaves, count, remeasured, entries) {
  if (prepareParagraphsNative === null || !paragraphsAheadTaken || paragraphAnswerView === null || count < leastParagraphsAhead ||
      (remeasured !== null && remeasured.length < leastParagraphsAhead * 2) ||
      webFontsStyleFaces.length > 0 || fontFaceSetMembers.length > 0) {
    return;
  }
  // The named indices are read as the loop goes: it may stop early, and a split of a large
  // solve's list costs more than the loop.
  let cursor = 0;
  const kept = keptParagraphShapeFonts === layoutFontsGeneration &&
    (MapSize(currentParagraphShapes) > 0 || MapSize(keptParagraphShapes) > 0);
  const picked = newList();
  const pickedNodes = newList();
  let pickedWidths = new FloatArray64(1024);
  // The containing blocks' content widths, by entry index, as the leaves ask for them.
  const contentWidths = newList();
  aheadWidthValues = null;
  aheadPickValues = null;
  let size = 0;
  let examined = 0;
  // No leaf stands past the list's end.
  const last = MathMin(count, leaves.length);
  for (let n = 0; remeasured === null ? n < last : cursor < remeasured.length; n++) {
    let index = n;
    if (remeasured !== null) {
      index = 0;
      for (let code = StringCharCodeAt(remeasured, cursor); code >= 48 && code <= 57;
           code = StringCharCodeAt(remeasured, ++cursor)) {
        index = index * 10 + code - 48;
      }
      cursor++;
    }
    const leaf = leaves[index];
    if (leaf === undefined || leaf === null) continue;
    // A page whose first paragraphs mostly would not be served is left alone early.
    if (++examined === leastParagraphsAhead * 2 && picked.length < leastParagraphsAhead / 2) return;
    const width = paragraphAheadPick(leaf, entries === null ? null : entries[index], entries, contentWidths, kept);
    if (width < 0) continue;
    if (picked.length === pickedWidths.length) {
      const grown = new FloatArray64(pickedWidths.length * 2);
      for (let k = 0; k < pickedWidths.length; k++) grown[k] = pickedWidths[k];
      pickedWidths = grown;
    }
    pickedWidths[picked.length] = width;
    ArrayPush(picked, leaf);
    // A leaf beside floats keeps what the engine asks of it: the script answers those.
    ArrayPush(pickedNodes, leaf.floatBandsKey === undefined && leaf.askedByEngine === undefined ? index : -1);
    size += paragraphAheadLength(leaf);
  }
  if (picked.length < leastParagraphsAhead) return;
  const numbers = new FloatArray64(size);
  const texts = newList();
  const families = newList();
  const familyIndex = new MapCtor();
  // Each record's node: the solve takes those leaves' measures from the batch without a call.
  const nodes = new FloatArray64(picked.length);
  const recordLeaves = newList();
  const recordRequests = newList();
  let at = 0;
  // The last record written: a leaf of its fields' key (every field of the record but the width)
  // at its width writes the same numbers, which rows of one style and text length do in turn.
  let lastKey = null;
  let lastWidth = NaN;
  let lastAt = 0;
  let lastEnd = 0;
  for (let i = 0; i < picked.length; i++) {
    const leaf = picked[i];
    const width = pickedWidths[i];
    let next;
    // A leaf with edges has no key of its fields: its record is written in full.
    const key = paragraphQuickFields(leaf) === null ? null : leaf.quickKey;
    if (lastKey !== null && key === lastKey && width === lastWidth) {
      TypedArrayCopyWithin(numbers, at, lastAt, lastEnd);
      next = at + lastEnd - lastAt;
      ArrayPush(recordRequests, null);
    } else {
      next = writeParagraphAhead(numbers, at, leaf, width, familyIndex, families, recordRequests);
      lastKey = key;
      lastWidth = width;
      lastAt = at;
      lastEnd = next;
    }
    at = next;
    nodes[texts.length] = pickedNodes[i];
    ArrayPush(recordLeaves, picked[i]);
    ArrayPush(texts, picked[i].text);
  }
  const args = [at === size ? numbers : new FloatArray64(numbers.buffer, 0, at), ArrayJoin(texts, ''),
                new FloatArray64(nodes.buffer, 0, texts.length)];
  for (let i = 0; i < families.length; i++) ArrayPush(args, families[i]);
  paragraphsAheadTaken = ReflectApply(prepareParagraphsNative, undefined, args) === true;
  paragraphsAheadPending = paragraphsAheadTaken;
  paragraphsAheadLeaves = paragraphsAheadTaken ? recordLeaves : null;
  paragraphsAheadRequests = paragraphsAheadTaken ? recordRequests : null;
}

// After the solve: the leaves it measured from the batch without a call into script are given the
// shapes its callback would have made of them (shapeParagraph at the request it last made), all in
// one pass over what the host kept of them, so that the boxes find them made.
function shapeParagraphsServedAhead() {
  const leaves = paragraphsAheadLeaves;
  const requests = paragraphsAheadRequests;
  paragraphsAheadLeaves = null;
  paragraphsAheadRequests = null;
  if (leaves === null || takeParagraphsServedAheadNative === null) return;
  const taken = takeParagraphsServedAheadNative();
  noteWebFontDemands();
  if (!(taken instanceof ArrayBufferCtor)) return;
  const view = new FloatArray64(taken);
  servedAheadParts = new MapCtor();
  for (let at = 0; at + 8 <= view.length;) {
    const leaf = leaves[view[at]];
    // As the engine's call would give them: a whole width as a small integer, not a heap number
    // (the leaf and its shape keep it in a field of the kind the callback's shapes gave it).
    const width = paragraphAnswerNumber(view[at + 1]);
    const widthKind = view[at + 2] | 0;
    const count = view[at + 3] | 0;
    const next = at + 8 + count * 10;
    if (next > view.length) break;
    if (leaf !== undefined) shapeServedAhead(leaf, view, at, width, widthKind, count, requests[view[at]]);
    at = next;
  }
  servedAheadScratch.text = '';
  servedAheadParts = null;
}

// The runParts of the pass's shapes by their leaves' fields key: a leaf of one-byte text alone
// takes its runs' byte ranges, ids and style entries from its key, so the leaves of one key share
// one list, as a shape taken at another width shares its source's.
let servedAheadParts = null;

const servedAheadSizes = { width: 0, height: 0, minContent: 0, maxContent: 0 };
const servedAheadRuns = [];
const servedAheadScratch = {
  width: 0, widthKind: 0, wrap: false, preserveSpaces: false, align: 0, direction: 1, wordBreak: 0, overflowWrap: 0,
  text: '', runs: servedAheadRuns, boxes: [],
};

// quickParagraphRequest's request of a leaf of one-byte text, in one object and its runs' objects
// written again for each leaf: HostShapedParagraph reads it and keeps none of it.
function servedAheadRequest(leaf, width, widthKind, withRuns) {
  const request = servedAheadScratch;
  request.width = NumberIsFinite(width) ? MathMax(0, width) : 0;
  request.widthKind = widthKind;
  request.wrap = leaf.wrap;
  request.preserveSpaces = leaf.preserveSpaces;
  request.align = logicalTextAlign(leaf);
  request.direction = leaf.direction === 'rtl' ? 2 : 1;
  request.wordBreak = leaf.wordBreak === 'break-all' ? 1 : leaf.wordBreak === 'keep-all' ? 2 : 0;
  request.overflowWrap = paragraphOverflowWrap(leaf);
  const text = leaf.text;
  request.text = text;
  if (!withRuns) return request;
  const runs = servedAheadRuns;
  const count = leaf.runs.length + (text !== '' ? 1 : 0);
  while (runs.length < count) ArrayPush(runs, { start: 0, end: 0, id: 0 });
  runs.length = count;
  let at = 0;
  if (text !== '') {
    const strut = runs[at++];
    strut.start = 0;
    strut.end = 0;
    strut.id = leaf.nextId === undefined ? leaf.runs.length : leaf.nextId;
  }
  let byte = 0;
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    const length = run.end - run.start;
    const part = runs[at++];
    part.start = byte;
    part.end = byte + length;
    part.id = run.id === undefined ? i : run.id;
    byte += length;
  }
  return request;
}

// The shape `make` builds from the host's answer at `at` (its sizes and fragments), with its first
// baseline. The shape keeps only the numbers of its answer and request: theirs are made once for the
// pass.
function servedAheadShape(leaf, view, at, count, make) {
  const fragments = paragraphFragmentsFrom(leaf, view, at + 8, count);
  const sizes = servedAheadSizes;
  sizes.width = paragraphAnswerNumber(view[at + 4]);
  sizes.height = paragraphAnswerNumber(view[at + 5]);
  sizes.minContent = paragraphAnswerNumber(view[at + 6]);
  sizes.maxContent = paragraphAnswerNumber(view[at + 7]);
  diagnostics.paragraphShapeCount++;
  const result = make(sizes, fragments);
  for (let i = 0; i < fragments.length && !NumberIsFinite(result.firstBaseline); i++) {
    if (fragments[i].line === 0) result.firstBaseline = fragments[i].baseline;
  }
  return result;
}

// One leaf's shape from the host's numbers at `at`, where nothing has shaped it at that request
// since the batch was made (as shapeParagraph's quick road would from the answer buffer).
function shapeServedAhead(leaf, view, at, width, widthKind, count, written) {
  if (paragraphEdgesAlone(leaf)) {
    shapeEdgesServedAhead(leaf, view, at, width, widthKind, count, written);
    return;
  }
  const quick = paragraphQuickFields(leaf);
  if (quick === null || leaf.byteOffsets !== null || leafShapeOf(leaf, quick, width, widthKind) !== undefined) return;
  const parts = MapGet(servedAheadParts, quick);
  const result = servedAheadShape(leaf, view, at, count, (sizes, fragments) =>
    new HostShapedParagraph(sizes, fragments, leaf, servedAheadRequest(leaf, width, widthKind, parts === undefined), parts));
  if (parts === undefined) MapSet(servedAheadParts, quick, result.runParts);
  rememberLeafShape(leaf, quick, width, widthKind, result);
  keepParagraphShape(quick, leaf.text, width, widthKind, result);
}

// shapeServedAhead for a leaf with inline edges: the shape and the keeping by hash that
// shapeParagraph makes of the same request (`written`'s where its record was written at this
// width and kind: the leaf is not changed between).
function shapeEdgesServedAhead(leaf, view, at, width, widthKind, count, written) {
  if (leaf.byteOffsets !== null) return;
  const same = written !== undefined && written !== null && written.width === width && written.widthKind === widthKind;
  const request = same ? written.request : paragraphRequest(leaf, width, widthKind, paragraphBoxes(leaf));
  const entries = same ? written.entries : paragraphRunEntries(leaf);
  const record = paragraphRecordOf(request, entries, 0);
  const hash = paragraphRecordHash(leaf, record, request, entries);
  if (leafBoxesShapeOf(leaf, hash, record, request, entries) !== undefined) return;
  const result = servedAheadShape(leaf, view, at, count, (sizes, fragments) =>
    new HostShapedParagraph(sizes, fragments, leaf, request));
  rememberBoxesShape(leaf, hash, width, widthKind, result);
  keepParagraphShape(hash, null, width, widthKind, result);
}

// After the solve: the host lets the paragraphs shaped ahead go.
function endParagraphsAhead() {
  paragraphsAheadLeaves = null;
  paragraphsAheadRequests = null;
  if (!paragraphsAheadPending) return;
  paragraphsAheadPending = false;
  prepareParagraphsNative(new FloatArray64(0), '', '');
}

// A paragraph whose lines the host does not break again at a width (no wrapping, max-content, or
// a width not below its max-content) lays out the same at every such width when its lines start
// at the left edge: one shape serves them all, the request's width its only difference. This is
// the host's own test for breaking again, in its single precision.
const paragraphRebreakFactor = 0.9999847412109375;
const paragraphMathFround = MathObject.fround;

function paragraphLaysOutUnbroken(leaf, width, widthKind, shape) {
  if (!(width >= 0 && width <= 1048576)) return false;
  if (leaf.wrap !== true || widthKind === 2) return true;
  // At min-content the host always breaks the lines again, but a paragraph of one line whose
  // min-content is its max-content (a cell of one word) keeps that line: its unbroken shape serves.
  if (widthKind === 1) {
    return shape.minContent === shape.maxContent && leaf.wordBreak !== 'break-all' && leaf.wordBreak !== 'keep-all' &&
      paragraphOverflowWrap(leaf) === 0 && paragraphLineCount(shape) === 1;
  }
  return widthKind === 0 &&
    paragraphMathFround(width) >= paragraphMathFround(paragraphMathFround(shape.maxContent) * paragraphRebreakFactor);
}

// Whether a paragraph leaf lays out as its text and runs alone: no first letter or first line of
// its own, no parts (inline boxes) and no float bands.
function paragraphOfTextAlone(leaf) {
  return (leaf.firstLetter === undefined || leaf.firstLetter === null) && (leaf.parts === undefined || leaf.parts === null) &&
    (leaf.firstLine === undefined || leaf.firstLine === null) && (leaf.floatBands === undefined || leaf.floatBands === null);
}

function paragraphLinesStartLeft(leaf) {
  return leaf.direction !== 'rtl' && logicalTextAlign(leaf) === 0;
}

// A kept shape of the leaf's fields and text that laid out unbroken at its own width and does so
// at this one too: the kept shapes serve for this, not a map of unbroken shapes beside them.
function unbrokenParagraphShape(leaf, width, widthKind) {
  if (keptParagraphShapeFonts !== layoutFontsGeneration || !paragraphLinesStartLeft(leaf)) return undefined;
  const fields = paragraphQuickFields(leaf);
  let shape = unbrokenShapeIn(leaf, shapeEntry(currentParagraphShapes, fields, leaf.text), width, widthKind);
  if (shape === undefined) shape = unbrokenShapeIn(leaf, shapeEntry(keptParagraphShapes, fields, leaf.text), width, widthKind);
  if (shape === undefined) return undefined;
  return unbrokenShapeAt(shape, width, widthKind);
}

// `shape`, which lays out unbroken at its own width and at `width`, as the shape at `width`.
function unbrokenShapeAt(shape, width, widthKind) {
  if (shape.requestWidth === width && shape.widthKind === widthKind) return shape;
  // Its own request, for paint lays the paragraph out again from it.
  const copy = ObjectCreate(HostShapedParagraph.prototype);
  copy.width = shape.width;
  copy.height = shape.height;
  copy.minContent = shape.minContent;
  copy.maxContent = shape.maxContent;
  copy.fragments = shape.fragments;
  copy.fallback = false;
  copy.firstBaseline = shape.firstBaseline;
  copy.text = shape.text;
  copy.runParts = shape.runParts;
  copy.boxes = shape.boxes;
  copy.requestWidth = width;
  copy.widthKind = widthKind;
  copy.wrap = shape.wrap;
  copy.preserveSpaces = shape.preserveSpaces;
  copy.align = shape.align;
  copy.direction = shape.direction;
  copy.wordBreak = shape.wordBreak;
  copy.overflowWrap = shape.overflowWrap;
  return copy;
}

// The shape of paragraph leaf `leaf` at `width` (available, not at an intrinsic size) taken from
// `shape`, its last one, where both lay its lines out unbroken and they start at the left (the
// shape the kept shapes would give); undefined otherwise. For a leaf whose fields and text are
// those `shape` was made of.
function standingParagraphShape(leaf, shape, width) {
  if (!(shape instanceof HostShapedParagraph) || keptParagraphShapeFonts !== layoutFontsGeneration ||
      shape.text !== leaf.text || !paragraphOfTextAlone(leaf) || !paragraphLinesStartLeft(leaf) ||
      paragraphQuickFields(leaf) === null || !paragraphLaysOutUnbroken(leaf, shape.requestWidth, shape.widthKind, shape) ||
      !paragraphLaysOutUnbroken(leaf, width, 0, shape)) return undefined;
  return unbrokenShapeAt(shape, width, 0);
}

// A leaf of text alone keeps its first shape in slots of its own, and a table only once it is
// shaped at a second width: most leaves are shaped once, and a table each cost more than the shape.
// Its fields' key, its text and the width name all the shape depends on, so a slot outlives
// changes to the leaf's other fields; the slots hold the shapes of the text its quick key was made
// for (a leaf given another text starts them anew, see paragraphQuickFields).
function leafShapeOf(leaf, fields, width, widthKind) {
  if (leaf.shapeFonts !== layoutFontsGeneration) return undefined;
  if (leaf.shapeFields === fields && leaf.shapeWidthKind === widthKind && sameShapeWidth(leaf.shapeWidth, width)) {
    return leaf.shape;
  }
  return leaf.cache !== undefined && leaf.cache.fonts === layoutFontsGeneration
    ? MapGet(leaf.cache.results, width + '|' + widthKind + '|' + fields) : undefined;
}

// What shapeParagraph(leaf, width, 0) gives when the leaf, of text alone, keeps its shape at that
// width in its own slot (the solve's measure or the shapes made after it made it), without its
// other roads: the boxes ask each leaf once, after the solve has shaped it, and are the first
// to ask after a solve measured natively, before the engine has optimized shapeParagraph.
function paragraphShapeAt(leaf, width) {
  if (leaf.shapeFonts === layoutFontsGeneration && leaf.shapeWidthKind === 0 && sameShapeWidth(leaf.shapeWidth, width) &&
      leaf.shapeFields === leaf.quickKey && leaf.quickKeyText === leaf.text && leaf.quickKeyRuns === leaf.runs &&
      leaf.quickKeyStyle === leaf.fontStyle && leaf.byteOffsets !== undefined && paragraphOfTextAlone(leaf) &&
      (leaf.atoms === undefined || leaf.atoms.length === 0) && (leaf.edges === undefined || leaf.edges.length === 0)) {
    return leaf.shape;
  }
  return shapeParagraph(leaf, width, 0);
}

function rememberLeafShape(leaf, fields, width, widthKind, shape) {
  if (leaf.shapeFonts !== layoutFontsGeneration) {
    leaf.shapeFonts = layoutFontsGeneration;
    leaf.shapeFields = fields;
    leaf.shapeWidth = width;
    leaf.shapeWidthKind = widthKind;
    leaf.shape = shape;
    return;
  }
  if (leaf.shapeFields === fields && leaf.shapeWidthKind === widthKind && sameShapeWidth(leaf.shapeWidth, width)) {
    leaf.shape = shape;
    return;
  }
  if (leaf.cache === undefined || leaf.cache.fonts !== layoutFontsGeneration) {
    leaf.cache = { fonts: layoutFontsGeneration, results: new MapCtor() };
  }
  if (MapSize(leaf.cache.results) >= maximumParagraphResults) leaf.cache.results = new MapCtor();
  MapSet(leaf.cache.results, width + '|' + widthKind + '|' + fields, shape);
}

// Widths that printed alike in a key are alike: zero and negative zero, NaN and NaN.
function sameShapeWidth(a, b) {
  return a === b || (a !== a && b !== b);
}

function shapeIsAtWidth(shape, width, widthKind) {
  return shape.widthKind === widthKind && sameShapeWidth(shape.requestWidth, width);
}

// Everything paragraphRequest takes from a leaf of text alone but its text, as one string, with
// the width asked for; null for a leaf with atoms or inline edges.
function paragraphQuickKey(leaf, width, widthKind) {
  const fields = paragraphQuickFields(leaf);
  return fields === null ? null : width + '|' + widthKind + '|' + fields;
}

// The fields' keys in use, each kept once with its style entries: leaves of one style and length
// share them.
let quickFieldKeys = new MapCtor();
const maximumQuickFieldKeys = 10000;
// The style entries of the leaf being keyed, emptied after each.
const quickEntriesScratch = [];

// Everything paragraphRequest takes from a leaf of text alone but its text, which goes beside it
// (the leaf's own string): a key that held the text too was a second copy of every leaf's text.
// Leaves are made whole by the collection, so this is made once per leaf.
function paragraphQuickFields(leaf) {
  if ((leaf.atoms !== undefined && leaf.atoms.length > 0) || (leaf.edges !== undefined && leaf.edges.length > 0)) return null;
  return paragraphTextFields(leaf);
}

// What a paragraph with inline boxes (atoms, inline edges) is measured from: the fields of its text
// and runs, then each box as paragraphBoxes gives it (place, id, size, baseline, kind). Atoms are
// sized within a pass, so the key is read at each solve.
function paragraphBoxesFields(leaf) {
  let key = paragraphTextFields(leaf) + '|boxes';
  const atoms = leaf.atoms === undefined ? newList() : leaf.atoms;
  for (let i = 0; i < atoms.length; i++) {
    const atom = atoms[i];
    key += ':' + atom.at + ',' + (atom.id === undefined ? i : atom.id) + ',' + atom.width + ',' + atom.height + ',' +
      MathMin(atom.height, MathMax(0, atom.baseline)) + ',' + (atom.edge === 1 || atom.edge === 2 ? atom.edge : 0);
  }
  const edges = leaf.edges === undefined ? newList() : leaf.edges;
  for (let i = 0; i < edges.length; i++) {
    const edge = edges[i];
    key += ':' + edge.at + ',' + (edge.id === undefined ? atoms.length + i : edge.id) + ',' + MathMax(0, edge.width) + ',e' +
      (edge.edge === 2 ? 2 : 1);
  }
  return key;
}

function paragraphTextFields(leaf) {
  if (leaf.quickKeyText !== leaf.text || leaf.quickKeyRuns !== leaf.runs || leaf.quickKeyStyle !== leaf.fontStyle) {
    // The leaf's own shapes were of its last text.
    if (leaf.quickKeyText !== undefined && leaf.quickKeyText !== leaf.text) {
      if (leaf.shapeFonts !== undefined) leaf.shapeFonts = -1;
      if (leaf.cache !== undefined) leaf.cache = undefined;
    }
    const runs = leaf.runs;
    let kept = runs.length === 1 ? headQuickFields(leaf, runs[0]) : undefined;
    if (kept === undefined) kept = writtenQuickFields(leaf, runs);
    leaf.quickKey = kept.fields;
    leaf.quickKeyEntries = kept.entries;
    leaf.quickKeyText = leaf.text;
    leaf.quickKeyRuns = leaf.runs;
    leaf.quickKeyStyle = leaf.fontStyle;
  }
  return leaf.quickKey;
}

// The kept key of a leaf's fields, written out. Concatenated: the leaves keep the table's string
// of their key, not their own, so only a key met first stays as pieces (flattened by the
// lookup); a list joined cost each leaf two more lists, one of them given a prototype.
function writtenQuickFields(leaf, runs) {
  // The style entries of the paragraph's font and of each run, for its shape's record: listed
  // only for a key met first, as leaves of one key share its entries.
  const scratch = quickEntriesScratch;
  scratch[0] = paragraphStyleEntry(leaf.fontStyle);
  let joined = 'quick:' + (leaf.contents === true) + ',' + leaf.nextId + ',' + leaf.wrap + ',' + leaf.preserveSpaces +
    ',' + leaf.textAlign + ',' + leaf.direction + ',' + leaf.wordBreak + ',' + leaf.overflowWrap + ',' + scratch[0].token;
  for (let i = 0; i < runs.length; i++) {
    const run = runs[i];
    scratch[i + 1] = paragraphStyleEntry(run.style);
    joined += ';' + run.start + ',' + run.end + ',' + run.id + ',' + scratch[i + 1].token;
  }
  // The style tokens name their entries, so leaves of one key share its entries too.
  let kept = MapGet(quickFieldKeys, joined);
  if (kept === undefined) {
    if (MapSize(quickFieldKeys) >= maximumQuickFieldKeys) quickFieldKeys = new MapCtor();
    const entries = exactList(runs.length + 1);
    for (let i = 0; i <= runs.length; i++) entries[i] = scratch[i];
    kept = { fields: joined, entries };
    MapSet(quickFieldKeys, joined, kept);
  }
  for (let i = 0; i <= runs.length; i++) scratch[i] = undefined;
  if (runs.length === 1) noteQuickHead(leaf, runs[0], kept);
  return kept;
}

// Rows of one style differ in their text's length alone: a leaf of one run whose fields but its
// run's end are those of a leaf keyed before finds its key by that end, without writing it again.
// By the run's style (shared styles alone, whose entries and tokens stand), its fields as the
// last leaf of it had them and its keys by end, while the keys' table stands.
const quickHeads = new WeakMapCtor();
const maximumQuickHeadEnds = 4096;

function sameQuickHead(head, leaf, run) {
  return head.keys === quickFieldKeys && head.style === leaf.fontStyle && head.start === run.start && head.id === run.id &&
    head.contents === (leaf.contents === true) && head.nextId === leaf.nextId && head.wrap === leaf.wrap &&
    head.preserveSpaces === leaf.preserveSpaces && head.textAlign === leaf.textAlign && head.direction === leaf.direction &&
    head.wordBreak === leaf.wordBreak && head.overflowWrap === leaf.overflowWrap;
}

function headQuickFields(leaf, run) {
  const head = WeakMapGet(quickHeads, run.style);
  return head === undefined || !sameQuickHead(head, leaf, run) ? undefined : MapGet(head.byEnd, run.end);
}

function noteQuickHead(leaf, run, kept) {
  const style = run.style;
  if (style === null || typeof style !== 'object' || !WeakMapGet(sharedStyleEntries, style) ||
      !WeakMapGet(sharedStyleEntries, leaf.fontStyle)) {
    return;
  }
  let head = WeakMapGet(quickHeads, style);
  if (head === undefined || !sameQuickHead(head, leaf, run) || MapSize(head.byEnd) >= maximumQuickHeadEnds) {
    head = {
      keys: quickFieldKeys, style: leaf.fontStyle, start: run.start, id: run.id, contents: leaf.contents === true,
      nextId: leaf.nextId, wrap: leaf.wrap, preserveSpaces: leaf.preserveSpaces, textAlign: leaf.textAlign,
      direction: leaf.direction, wordBreak: leaf.wordBreak, overflowWrap: leaf.overflowWrap, byEnd: new MapCtor(),
    };
    WeakMapSet(quickHeads, style, head);
  }
  MapSet(head.byEnd, run.end, kept);
}

// Shaped paragraphs by request, kept across layout passes: every pass collects new leaves, and a
// paragraph no change reached must not be shaped again. Two generations, the shapes of the last
// pass and those of this one, so that what no pass asks for any more is let go. Each key (a request's
// text, or a leaf's fields and then its text) holds the shape laid out at its own request's width and kind, or a
// list of widths, kinds and shapes, three slots each: a key with the width in it was a second copy
// of the leaf's text.
let keptParagraphShapes = new MapCtor();
let currentParagraphShapes = new MapCtor();
let keptParagraphShapeFonts = -1;
// Native paragraph layouts run (the layout debug snapshot's work count).
const maximumKeptParagraphShapes = 100000;

function keptParagraphShape(key, text, width, widthKind) {
  if (keptParagraphShapeFonts !== layoutFontsGeneration) {
    keptParagraphShapes = new MapCtor();
    currentParagraphShapes = new MapCtor();
    currentParagraphShapeCount = 0;
    keptParagraphShapeFonts = layoutFontsGeneration;
    return undefined;
  }
  let shape = shapeAtWidth(shapeEntry(currentParagraphShapes, key, text), width, widthKind);
  if (shape === undefined) {
    shape = shapeAtWidth(shapeEntry(keptParagraphShapes, key, text), width, widthKind);
    if (shape !== undefined) keepParagraphShape(key, text, width, widthKind, shape);
  }
  return shape;
}

// A kept shape of a paragraph with boxes, found by its hash and taken only when its request is
// the same (see sameBoxesParagraph).
function keptBoxesShape(hash, width, widthKind, leaf, record, request, entries) {
  if (keptParagraphShapeFonts !== layoutFontsGeneration) return keptParagraphShape(hash, null, width, widthKind);
  let shape = sameBoxesShapeIn(MapGet(currentParagraphShapes, hash), width, widthKind, leaf, record, request, entries);
  if (shape === undefined) {
    shape = sameBoxesShapeIn(MapGet(keptParagraphShapes, hash), width, widthKind, leaf, record, request, entries);
    if (shape !== undefined) keepParagraphShape(hash, null, width, widthKind, shape);
  }
  return shape;
}

function sameBoxesShapeIn(list, width, widthKind, leaf, record, request, entries) {
  if (list === undefined) return undefined;
  if (list instanceof HostShapedParagraph) {
    return shapeIsAtWidth(list, width, widthKind) && sameBoxesParagraph(list, leaf, record, request, entries) ? list : undefined;
  }
  for (let i = 0; i < list.length; i += 3) {
    const shape = list[i + 2];
    if (list[i + 1] === widthKind && sameShapeWidth(list[i], width) && sameBoxesParagraph(shape, leaf, record, request, entries)) {
      return shape;
    }
  }
  return undefined;
}

// The entries of the kept shapes' maps: a request's text is a key alone, a leaf of text alone is
// found by its fields' key and then by its text (null `text` for the former).
let currentParagraphShapeCount = 0;

function shapeEntry(map, key, text) {
  if (text === null) return MapGet(map, key);
  const byText = MapGet(map, key);
  return byText === undefined ? undefined : MapGet(byText, text);
}

// A shape kept by keepParagraphShape sits alone at its own request's width, or in a list beside
// the width it was asked for.
function unbrokenShapeIn(leaf, list, width, widthKind) {
  if (list === undefined) return undefined;
  if (list instanceof HostShapedParagraph) {
    return paragraphLaysOutUnbroken(leaf, list.requestWidth, list.widthKind, list) &&
      paragraphLaysOutUnbroken(leaf, width, widthKind, list) ? list : undefined;
  }
  for (let i = list.length - 3; i >= 0; i -= 3) {
    const shape = list[i + 2];
    if (shape instanceof HostShapedParagraph && paragraphLaysOutUnbroken(leaf, list[i], list[i + 1], shape) &&
        paragraphLaysOutUnbroken(leaf, width, widthKind, shape)) {
      return shape;
    }
  }
  return undefined;
}

function shapeAtWidth(list, width, widthKind) {
  if (list === undefined) return undefined;
  if (list instanceof HostShapedParagraph) return shapeIsAtWidth(list, width, widthKind) ? list : undefined;
  for (let i = 0; i < list.length; i += 3) {
    if (list[i + 1] === widthKind && sameShapeWidth(list[i], width)) return list[i + 2];
  }
  return undefined;
}

function keepParagraphShape(key, text, width, widthKind, shape) {
  if (keptParagraphShapeFonts !== layoutFontsGeneration) return;
  if (currentParagraphShapeCount >= maximumKeptParagraphShapes) ageParagraphShapes();
  // The map that holds the entry (a leaf of text alone's is its fields' own, by text), found once
  // for the read and the write: a page's first layout keeps a shape for each of its leaves.
  let within = currentParagraphShapes;
  let at = key;
  if (text !== null) {
    within = MapGet(currentParagraphShapes, key);
    if (within === undefined) {
      within = new MapCtor();
      MapSet(currentParagraphShapes, key, within);
    }
    at = text;
  }
  let list = MapGet(within, at);
  if (list === undefined || (list instanceof HostShapedParagraph && shapeIsAtWidth(list, width, widthKind))) {
    if (list === undefined) currentParagraphShapeCount++;
    MapSet(within, at, shape instanceof HostShapedParagraph && shapeIsAtWidth(shape, width, widthKind) ? shape
      : [width, widthKind, shape]);
    return;
  }
  if (list instanceof HostShapedParagraph) {
    list = [list.requestWidth, list.widthKind, list];
    MapSet(within, at, list);
  } else if (list.length >= maximumParagraphResults * 3) {
    MapSet(within, at, [width, widthKind, shape]);
    return;
  }
  for (let i = 0; i < list.length; i += 3) {
    if (list[i + 1] === widthKind && sameShapeWidth(list[i], width)) {
      list[i + 2] = shape;
      return;
    }
  }
  ArrayPush(list, width, widthKind, shape);
}

// A layout pass begins: the shapes the last one used stay at hand through this one.
function ageParagraphShapes() {
  keptParagraphShapes = currentParagraphShapes;
  currentParagraphShapes = new MapCtor();
  currentParagraphShapeCount = 0;
}

// The fallback strut of a text style: 0.8 and 0.2 em around the baseline; a line height below the
// font size makes the leading negative, as in CSS.
function fallbackStrut(style) {
  // With the text natives, the font's rounded ascent and descent, as the inline boxes on the line
  // take them (a strut of 0.8 and 0.2 em put a 14 px line's baseline 0.8 px above theirs), and the
  // leading above taken down to a whole pixel, as the text engine's lines and Chromium's have it.
  if (layoutMeasureTextNative === null) return lineStrut(style, null, false);
  const metrics = inlineFontMetrics(style);
  const ascent = strutMathRound(metrics.ascent);
  const descent = strutMathRound(metrics.descent);
  if (!(ascent + descent > 0)) return lineStrut(style, null, false);
  const leading = style.lineHeight - ascent - descent;
  const above = MathFloor(leading / 2);
  return { above: ascent + above, below: descent + leading - above };
}
const strutMathRound = MathObject.round;

// The tab stops of a text style: every tab-size spaces (each widened by letter and word spacing)
// or every tab-size length; a stop nearer than half a space is passed for the next, as Chromium
// places them.
function tabStops(style) {
  const space = measureTextWidth(' ', { ...style, letterSpacing: 0 });
  const interval = style.tabSizeIsLength === true ? style.tabSize
    : (style.tabSize === undefined ? 8 : style.tabSize) * (space + (style.letterSpacing || 0) + (style.wordSpacing || 0));
  return { interval: NumberIsFinite(interval) ? interval : 0, minimum: space / 2, letterSpacing: style.letterSpacing || 0 };
}

// The advance of a tab at `x` from the line's start.
function tabAdvance(stops, x) {
  if (!(stops.interval > 0)) return stops.letterSpacing;
  let offset = x % stops.interval;
  if (offset < 0) offset += stops.interval;
  let distance = stops.interval - offset;
  if (distance < stops.minimum) distance += stops.interval;
  return distance;
}

// A group of one preserved tab takes its advance from where it stands on the line.
function placeTabGroup(group, x) {
  if (group.pieces.length !== 1 || group.pieces[0].tab === undefined) return;
  group.pieces[0].width = tabAdvance(group.pieces[0].tab, x);
  group.width = group.pieces[0].width;
}

// The script's own paragraph layout, for a host that lays out no paragraphs: pieces of text
// between spaces, line feeds and line break opportunities, and the inline boxes, grouped into
// unbreakable groups and set greedily on lines.
function fallbackParagraph(leaf, width, widthKind) {
  const text = leaf.text;
  const preserve = leaf.preserveSpaces === true;
  const opportunities = layoutLineBreaking.unicodeLineBreaks(text);
  const pieces = newList();
  for (let r = 0; r < leaf.runs.length; r++) {
    const run = leaf.runs[r];
    const style = run.style;
    const strut = fallbackStrut(style);
    const add = (start, end) => {
      const piece = StringSlice(text, start, end);
      const lineFeed = piece === '\n';
      mutationArrayPush(pieces, {
        id: run.id === undefined ? r : run.id, start, end, text: piece, kind: 0,
        width: lineFeed ? 0 : measureTextWidth(StringReplaceAll(piece, '\u00a0', ' '), style),
        glyphAscent: 0.8 * style.fontSize, glyphDescent: 0.2 * style.fontSize, ascent: strut.above,
        descent: strut.below, space: piece === ' ' || (preserve && piece === '\t'), lineFeed,
        breakBefore: start > 0 && MapGet(opportunities, start) !== undefined,
        tab: preserve && piece === '\t' ? tabStops(style) : undefined,
      });
    };
    let from = run.start;
    for (let i = run.start; i < run.end; i++) {
      const unit = StringCharCodeAt(text, i);
      if (unit === 0x20 || unit === 0x0A || (preserve && unit === 0x09)) {
        if (i > from) add(from, i);
        add(i, i + 1);
        from = i + 1;
      } else if (i > from && MapGet(opportunities, i) !== undefined && StringCharCodeAt(text, i - 1) !== 0x20) {
        // A break opportunity inside a word (between ideographs, after a hyphen).
        add(from, i);
        from = i;
      }
    }
    if (run.end > from) add(from, run.end);
  }
  const boxes = paragraphBoxes(leaf);
  for (let b = 0; b < boxes.length; b++) {
    const box = boxes[b];
    const piece = { id: box.id, start: box.at, end: box.at, kind: 1, width: box.width, ascent: box.baseline,
                    descent: box.height - box.baseline, height: box.height, order: b, edge: box.edge,
                    breakBefore: box.edge === 1 && box.at > 0 && MapGet(opportunities, box.at) !== undefined };
    let at = pieces.length;
    for (let i = 0; i < pieces.length; i++) {
      const p = pieces[i];
      if (p.start >= box.at && (p.kind === 0 || p.order > b)) {
        at = i;
        break;
      }
    }
    mutationArraySplice(pieces, at, 0, piece);
  }
  // Groups: what may not be broken apart.
  const groups = newList();
  for (let i = 0; i < pieces.length; i++) {
    const p = pieces[i];
    const atomic = p.kind === 1 && p.edge === 0;
    const word = (p.kind === 0 && !p.space && !p.lineFeed) || (p.kind === 1 && p.edge > 0);
    const last = groups.length > 0 ? groups[groups.length - 1] : null;
    if (atomic && last !== null && last.startEdgesOnly) {
      mutationArrayPush(last.pieces, p);
      last.atomic = true;
      last.word = false;
      last.startEdgesOnly = false;
    } else if (p.kind === 1 && p.edge === 2 && last !== null && last.atomic) {
      mutationArrayPush(last.pieces, p);
    } else if (word && last !== null && last.word && (!p.breakBefore || last.startEdgesOnly)) {
      mutationArrayPush(last.pieces, p);
      last.startEdgesOnly = last.startEdgesOnly && p.kind === 1 && p.edge === 1;
    } else {
      const members = newList();
      mutationArrayPush(members, p);
      mutationArrayPush(groups, { pieces: members, word, atomic, startEdgesOnly: p.kind === 1 && p.edge === 1,
                                  space: p.kind === 0 && p.space, lineFeed: p.kind === 0 && p.lineFeed });
    }
  }
  for (let g = 0; g < groups.length; g++) {
    let sum = 0;
    for (let i = 0; i < groups[g].pieces.length; i++) sum += groups[g].pieces[i].width;
    groups[g].width = sum;
  }
  // Min- and max-content.
  let minContent = 0;
  let maxContent = 0;
  let running = 0;
  for (let g = 0; g < groups.length; g++) {
    const group = groups[g];
    if (group.lineFeed) {
      maxContent = MathMax(maxContent, running);
      running = 0;
    } else {
      placeTabGroup(group, running);
      running += group.width;
    }
    if (!group.space) minContent = MathMax(minContent, group.width);
  }
  maxContent = MathMax(maxContent, running);
  if (!leaf.wrap) minContent = maxContent;
  const available = widthKind === 2 || !leaf.wrap ? Infinity : widthKind === 1 ? minContent : width;
  // Lines: a line feed ends its line; a group that does not fit starts a new one.
  const lines = newList();
  let line = newList();
  let used = 0;
  const dropTrailingSpaces = (pieceList) => {
    while (pieceList.length > 0 && pieceList[pieceList.length - 1].kind === 0 && pieceList[pieceList.length - 1].space) {
      used -= pieceList[pieceList.length - 1].width;
      pieceList.length--;
    }
  };
  for (let g = 0; g < groups.length; g++) {
    const group = groups[g];
    if (!group.space && !group.lineFeed && used > 0 && used + group.width > available + fallbackLineTolerance) {
      // Preserved spaces before the break hang at the end of their line.
      if (!preserve) dropTrailingSpaces(line);
      mutationArrayPush(lines, line);
      line = newList();
      used = 0;
    }
    if (group.space && line.length === 0 && !preserve) continue;
    placeTabGroup(group, used);
    for (let i = 0; i < group.pieces.length; i++) mutationArrayPush(line, group.pieces[i]);
    used += group.width;
    if (group.lineFeed) {
      mutationArrayPush(lines, line);
      line = newList();
      used = 0;
    }
  }
  if (line.length > 0 || lines.length === 0) mutationArrayPush(lines, line);
  // Fragments, line by line.
  const paragraphStrut = fallbackStrut(leaf.fontStyle);
  const fragments = newList();
  const factor = textAlignShare(leaf);
  let y = 0;
  let widest = 0;
  const lineTops = new MapCtor();
  for (let l = 0; l < lines.length; l++) {
    const pieceList = lines[l];
    MapSet(lineTops, l, y);
    if (!preserve) dropTrailingSpaces(pieceList);
    let lineWidth = 0;
    let ascent = paragraphStrut.above;
    let descent = paragraphStrut.below;
    for (let i = 0; i < pieceList.length; i++) {
      const p = pieceList[i];
      lineWidth += p.width;
      ascent = MathMax(ascent, p.ascent);
      descent = MathMax(descent, p.descent);
    }
    // A line wider than the box starts at its start edge.
    let x = widthKind === 0 && NumberIsFinite(width) ? MathMax(0, width - lineWidth) * factor : 0;
    const baseline = y + ascent;
    let previous = null;
    for (let i = 0; i < pieceList.length; i++) {
      const p = pieceList[i];
      if (p.kind === 0 && p.lineFeed) continue;
      if (p.kind === 0) {
        if (leaf.contents === true && previous !== null && previous.kind === 0 && previous.id === p.id &&
            previous.end === p.start) {
          previous.end = p.end;
          previous.width += p.width;
        } else {
          previous = { id: p.id, start: p.start, end: p.end, x, y: baseline - p.glyphAscent, width: p.width,
                       height: p.glyphAscent + p.glyphDescent, baseline, line: l, kind: 0 };
          mutationArrayPush(fragments, previous);
        }
      } else {
        previous = { id: p.id, start: p.start, end: p.end, x, y: baseline - p.ascent, width: p.width,
                     height: p.height, baseline, line: l, kind: 1 };
        mutationArrayPush(fragments, previous);
      }
      x += p.width;
    }
    widest = MathMax(widest, lineWidth);
    y += ascent + descent;
  }
  return { width: widest, height: y, minContent, maxContent, fragments, request: null, fallback: true, lineTops };
}

// The metrics of "M" in a style: the ascent and descent of the font an inline box's content area
// takes.
let inlineFontMetricsCache = new MapCtor();
let inlineFontMetricsGeneration = -1;
function inlineFontMetrics(style) {
  if (inlineFontMetricsGeneration !== layoutFontsGeneration) {
    inlineFontMetricsCache = new MapCtor();
    inlineFontMetricsGeneration = layoutFontsGeneration;
  }
  const key = fontCacheKey('', style);
  const hit = MapGet(inlineFontMetricsCache, key);
  if (hit !== undefined) return hit;
  let metrics = { ascent: 0.8 * style.fontSize, descent: 0.2 * style.fontSize };
  if (layoutMeasureTextNative !== null) {
    measureTextWidth('M', style);
    metrics = { ascent: measureSlotsView[1], descent: measureSlotsView[2] };
  }
  if (MapSize(inlineFontMetricsCache) >= maximumInlineFontMetrics) inlineFontMetricsCache = new MapCtor();
  MapSet(inlineFontMetricsCache, key, metrics);
  return metrics;
}

// CSS text-transform of a run's text.
const transformWordStart = /[\p{L}\p{N}]/u;
const transformWordPart = /[\p{L}\p{N}\p{M}\p{Pc}'\u2019]/u;
function transformedText(text, transform) {
  if (transform === undefined || transform === null || transform === 'none') return text;
  if (transform === 'uppercase') return StringToUpperCase(text);
  if (transform === 'lowercase') return StringToLowerCase(text);
  if (transform !== 'capitalize') {
    reportUnsupportedCss('text-transform', '' + transform);
    return text;
  }
  let out = '';
  let inWord = false;
  for (let i = 0; i < text.length;) {
    const unit = StringCharCodeAt(text, i);
    const pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.length &&
      StringCharCodeAt(text, i + 1) >= 0xDC00 && StringCharCodeAt(text, i + 1) <= 0xDFFF;
    const character = StringSlice(text, i, i + (pair ? 2 : 1));
    i += pair ? 2 : 1;
    if (!inWord && RegExpTest(transformWordStart, character)) {
      // The first code point of the upper-case mapping, the rest of it lower-cased (sharp s gives Ss).
      const upper = StringToUpperCase(character);
      const head = StringCharCodeAt(upper, 0) >= 0xD800 && StringCharCodeAt(upper, 0) <= 0xDBFF && upper.length > 1 ? 2 : 1;
      out += StringSlice(upper, 0, head) + StringToLowerCase(StringSlice(upper, head));
      inWord = true;
    } else {
      out += character;
      if (inWord && !RegExpTest(transformWordPart, character)) inWord = false;
    }
  }
  return out;
}

// The inline children of an element: its shadow tree's when it hosts one, else its own.
function inlineChildren(element) {
  const state = stateOf(element) ?? element;
  const root = state.shadowRootState;
  const children = root !== undefined && root !== null ? root.children : state.children;
  return children === null || children === undefined ? newList() : children;
}

const INLINE_LEVEL_DISPLAYS = new SetCtor(['inline', 'inline-block', 'inline-flex', 'inline-grid', 'inline-table',
  'contents']);
function inlineLevel(element, values) {
  if (values === null || values === undefined || isOutOfFlow(values)) return false;
  const state = stateOf(element) ?? element;
  if (state !== undefined && state.localName === 'textarea' &&
      (values.width === undefined || values.width === 'auto' || values.width === 'min-content' ||
       values.width === 'max-content' || values.width === 'fit-content')) return false;
  return SetHas(INLINE_LEVEL_DISPLAYS, values.display);
}

// The line strut of a shaped result: the fallback strut for the script's own shaping, else the
// paragraph font's own metrics.
function paragraphStrut(leaf, result) {
  if (result === null || result.fallback || (!(result instanceof HostShapedParagraph) && result.request === null)) {
    return fallbackStrut(leaf.fontStyle);
  }
  return lineStrut(leaf.fontStyle, inlineFontMetrics(leaf.fontStyle), false);
}

// Line number to the line's top. A contents result whose text ends in a line break gets
// `trailingBreakLine`: the line after that break is its last.
function paragraphLineTops(leaf, result) {
  if (leaf.contents === true && stringEndsWith(leaf.text, '\n')) result.trailingBreakLine = true;
  if (result.lineTops !== undefined) return result.lineTops;
  // The engine's fragments start at their lines' tops.
  const tops = new MapCtor();
  for (let i = 0; i < result.fragments.length; i++) {
    const f = result.fragments[i];
    const top = MapGet(tops, f.line);
    if (top === undefined || f.y < top) MapSet(tops, f.line, f.y);
  }
  return tops;
}

function paragraphLineCount(result) {
  let lines = 0;
  for (let i = 0; i < result.fragments.length; i++) lines = MathMax(lines, result.fragments[i].line + 1);
  return lines;
}

function isFirstLetterPunctuation(character) {
  return RegExpTest(/^[\p{Ps}\p{Pe}\p{Pi}\p{Pf}\p{Po}]$/u, character);
}

function codePointAtIndex(text, at) {
  const unit = StringCharCodeAt(text, at);
  const pair = unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.length &&
    StringCharCodeAt(text, at + 1) >= 0xDC00 && StringCharCodeAt(text, at + 1) <= 0xDFFF;
  return StringSlice(text, at, at + (pair ? 2 : 1));
}

// The ::first-letter unit of a text, [start, end) in UTF-16, or null: leading white space (no line
// feed among it) is skipped, punctuation before the letter belongs to it, and punctuation right
// after it too.
function firstLetterUnit(text) {
  let at = 0;
  while (at < text.length) {
    const unit = StringCharCodeAt(text, at);
    if (unit === 0x0A) return null;
    if (unit !== 0x20 && unit !== 0x09 && unit !== 0x0D && unit !== 0x0C) break;
    at++;
  }
  const start = at;
  while (at < text.length && isFirstLetterPunctuation(codePointAtIndex(text, at))) at += codePointAtIndex(text, at).length;
  if (at >= text.length || isCollapsibleSpace(StringCharCodeAt(text, at))) return null;
  const map = textBoundariesOf().unicodeTextBoundaryMap(text);
  let end = textBoundariesOf().graphemeBoundaryAtOrAfter(map, at + 1);
  while (end < text.length && isFirstLetterPunctuation(codePointAtIndex(text, end))) {
    end = textBoundariesOf().graphemeBoundaryAtOrAfter(map, end + 1);
  }
  return { start, end };
}

function boxSide(computed, name, basis, fontSize) {
  const length = finiteLength(computed[name], basis, 0, fontSize);
  return NumberIsFinite(length) ? length : 0;
}

function boxBorder(computed, side, fontSize) {
  const style = computed['border-' + side + '-style'];
  if (style === undefined || style === 'none' || style === 'hidden') return 0;
  return MathMax(0, boxSide(computed, 'border-' + side + '-width', 0, fontSize));
}

// The padding, border and margin of a box on one side.
function boxEdge(computed, side, basis, fontSize) {
  return MathMax(0, boxSide(computed, 'padding-' + side, basis, fontSize)) + boxBorder(computed, side, fontSize) +
    boxSide(computed, 'margin-' + side, basis, fontSize);
}

// Applies a ::first-letter style (`computed`, its computed values) to a paragraph leaf: the
// letter's text gets runs of its own; a floated letter becomes the leaf's drop cap, any other gets
// its horizontal padding, border and margin as inline box edges.
function applyFirstLetter(leaf, computed) {
  if (computed === undefined || computed === null || leaf.text === '') return;
  const atoms = leaf.atoms === undefined ? newList() : leaf.atoms;
  for (let i = 0; i < atoms.length; i++) if (atoms[i].at === 0 && atoms[i].width > 0) return;
  const unit = firstLetterUnit(leaf.text);
  if (unit === null) return;
  const style = textStyleFor(computed);
  const runs = newList();
  if (leaf.sources === undefined) leaf.sources = new MapCtor();
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    if (run.end <= unit.start || run.start >= unit.end) {
      mutationArrayPush(runs, run);
      continue;
    }
    // Before the letter, the letter, after it.
    const bounds = newList();
    bounds[0] = run.start;
    bounds[1] = MathMin(run.end, MathMax(run.start, unit.start));
    bounds[2] = MathMin(run.end, unit.end);
    bounds[3] = run.end;
    for (let k = 0; k < 3; k++) {
      const start = bounds[k];
      const end = bounds[k + 1];
      if (start >= end) continue;
      mutationArrayPush(runs, k === 1 ? { ...run, start, end, style, computed, firstLetter: true } : { ...run, start, end });
    }
  }
  // Run ids are their indices: the split runs are numbered afresh.
  for (let i = 0; i < runs.length; i++) {
    runs[i].id = i;
    MapSet(leaf.sources, i, runs[i]);
  }
  leaf.runs = runs;
  leaf.nextId = runs.length;
  leaf.cache = undefined;
  const float = computed.float;
  if (float === 'left' || float === 'right') {
    leaf.firstLetter = { start: unit.start, end: unit.end, computed, style };
    return;
  }
  const fontSize = style.fontSize;
  const left = boxEdge(computed, 'left', 0, fontSize);
  const right = boxEdge(computed, 'right', 0, fontSize);
  const edges = leaf.edges === undefined ? newList() : leaf.edges;
  const first = atoms.length + edges.length;
  if (left !== 0) mutationArrayPush(edges, { at: unit.start, width: MathMax(0, left), edge: 1, id: first });
  if (right !== 0) mutationArrayPush(edges, { at: unit.end, width: MathMax(0, right), edge: 2, id: first + (left !== 0 ? 1 : 0) });
  leaf.edges = edges;
}

// The text style fields a ::first-line sets on the runs that inherit them from its block.
const FIRST_LINE_STYLE_FIELDS = ['fontSize', 'opticalSize', 'fontWeight', 'lineHeight', 'letterSpacing', 'fontFamily',
  'fontStretch', 'fontStyle', 'obliqueAngle', 'lineHeightNormal'];

// Gives a paragraph leaf a ::first-line style (`computed`, its computed values; `blockValues`,
// its block's): the runs of its first line take the style's font where their elements inherit
// the block's, and its colour, background and decorations where they inherit the block's colour.
// A drop cap keeps the paragraph as it is.
function applyFirstLine(leaf, computed, blockValues) {
  if (computed === undefined || computed === null || leaf.text === '' || leaf.firstLetter !== undefined) return;
  const lineStyle = textStyleFor(computed);
  const block = leaf.fontStyle;
  const runs = newList();
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    if (run.firstLetter === true) {
      mutationArrayPush(runs, { ...run, id: run.id === undefined ? i : run.id });
      continue;
    }
    const style = { ...run.style };
    let inherits = run.values === undefined || run.values === null || run.values.color === blockValues.color;
    for (let k = 0; k < FIRST_LINE_STYLE_FIELDS.length; k++) {
      const field = FIRST_LINE_STYLE_FIELDS[k];
      if (run.style[field] === block[field]) style[field] = lineStyle[field];
      else inherits = false;
    }
    // Paint draws a run of the line's style in it; an element of its own font or colour keeps its own.
    mutationArrayPush(runs, { ...run, id: run.id === undefined ? i : run.id, style,
                              computed: inherits ? computed : run.computed, firstLine: inherits });
  }
  // Its text-transform, where the text keeps its length (positions stay those of the DOM text).
  let text = leaf.text;
  const transform = computed['text-transform'];
  if (transform !== undefined && transform !== blockValues['text-transform']) {
    const transformed = transformedText(leaf.text, transform);
    if (transformed.length === leaf.text.length) text = transformed;
  }
  leaf.firstLine = { runs, text, fontStyle: lineStyle, styled: undefined, plain: undefined, tails: new MapCtor() };
  leaf.cache = undefined;
}

// The right edge of a shaped paragraph's first line.
function firstLineRight(shaped) {
  let right = 0;
  for (let i = 0; i < shaped.fragments.length; i++) {
    const f = shaped.fragments[i];
    if (f.line === 0) right = MathMax(right, f.x + f.width);
  }
  return right;
}

// A paragraph with a ::first-line style: all of it shaped in that style gives the first line;
// the rest is shaped in its own style below it. Beside floats (`leaf.floatBands`) the first line
// takes the room they leave it, lower down where its text does not fit there, and the rest is set
// round them below it.
function shapeFirstLine(leaf, width, widthKind) {
  const bands = widthKind === 0 && NumberIsFinite(width) && leaf.floatBands !== undefined && leaf.floatBands !== null
    ? leaf.floatBands : null;
  const key = 'first-line:' + width + ':' + widthKind + (bands === null ? '' : ':floats:' + leaf.floatBandsKey);
  if (leaf.cache === undefined || leaf.cache.fonts !== layoutFontsGeneration) {
    leaf.cache = { fonts: layoutFontsGeneration, results: new MapCtor() };
  }
  const cached = MapGet(leaf.cache.results, key);
  if (cached !== undefined) return cached;
  const line = leaf.firstLine;
  if (line.styled === undefined) {
    const free = { firstLine: undefined, cache: undefined, floatBands: undefined, floatBandsKey: undefined, floatFree: undefined };
    line.styled = { ...leaf, text: line.text, byteOffsets: undefined, runs: line.runs, fontStyle: line.fontStyle, ...free };
    line.plain = { ...leaf, ...free };
  }
  // Where the first line stands beside the floats: its top and the room they leave it.
  let lineTop = 0;
  let room = { left: 0, right: 0 };
  let lineWidth = width;
  const full = bands === null ? null : shapeParagraph(line.styled, width, 0);
  const fullTops = full === null ? null : paragraphLineTops(line.styled, full);
  const guess = full === null ? 0 : MapGet(fullTops, 1) !== undefined ? MapGet(fullTops, 1) : full.height;
  for (let rounds = bands === null ? 0 : 2 * bands.length + 2; rounds > 0; rounds--) {
    room = floatRoomOf(bands, lineTop, lineTop + MathMax(guess, 1));
    let narrow = shapeParagraph(line.styled, MathMax(0, width - room.left - room.right), 0);
    let narrowTops = paragraphLineTops(line.styled, narrow);
    const own = floatRoomOf(bands, lineTop, lineTop + (MapGet(narrowTops, 1) !== undefined ? MapGet(narrowTops, 1) : narrow.height));
    if (own.left !== room.left || own.right !== room.right) {
      room = own;
      narrow = shapeParagraph(line.styled, MathMax(0, width - room.left - room.right), 0);
      narrowTops = paragraphLineTops(line.styled, narrow);
    }
    lineWidth = MathMax(0, width - room.left - room.right);
    if ((room.left === 0 && room.right === 0) || firstLineRight(narrow) <= lineWidth + fallbackLineTolerance) break;
    // Too narrow beside the floats: down to where the first of them beside the line ends.
    const bottom = lineTop + (MapGet(narrowTops, 1) !== undefined ? MapGet(narrowTops, 1) : narrow.height);
    let below = Infinity;
    for (let i = 0; i < bands.length; i++) {
      if (bands[i].top < bottom && bands[i].bottom > lineTop) below = MathMin(below, bands[i].bottom);
    }
    if (!NumberIsFinite(below) || below <= lineTop) break;
    lineTop = below;
    room = { left: 0, right: 0 };
    lineWidth = width;
  }
  const whole = shapeParagraph(line.styled, lineWidth, widthKind);
  const minContent = MathMax(firstLineRight(shapeParagraph(line.styled, 0, 1)), shapeParagraph(line.plain, 0, 1).minContent);
  const maxContent = MathMax(firstLineRight(shapeParagraph(line.styled, 0, 2)), shapeParagraph(line.plain, 0, 2).maxContent);
  // The second line starts at its first fragment's text.
  let next = -1;
  for (let i = 0; i < whole.fragments.length; i++) {
    const f = whole.fragments[i];
    if (f.line >= 1 && (next < 0 || f.start < next)) next = f.start;
  }
  const fragments = newList();
  // A first line moved beside or below floats.
  const placed = (f) => (room.left === 0 && lineTop === 0 ? { ...f, firstLine: true }
    : { ...f, x: f.x + room.left, y: f.y + lineTop, baseline: f.baseline + lineTop, firstLine: true });
  let result;
  if (next < 0) {
    for (let i = 0; i < whole.fragments.length; i++) mutationArrayPush(fragments, placed(whole.fragments[i]));
    if (bands === null) {
      result = { ...whole, fragments, minContent, maxContent, paintFragments: undefined };
    } else {
      const lineTops = new MapCtor();
      MapForEach(paragraphLineTops(line.styled, whole), (y, l) => MapSet(lineTops, l, y + lineTop));
      result = { ...whole, width: MathMax(width, whole.width + room.left), height: whole.height + lineTop, fragments,
                 minContent, maxContent, paintFragments: undefined, lineTops,
                 firstBaseline: whole.firstBaseline === undefined ? undefined : whole.firstBaseline + lineTop };
    }
  } else {
    // The first line alone gives its height; the rest goes below it.
    let pair = MapGet(line.tails, next);
    if (pair === undefined) {
      const split = utf8Length(StringSlice(leaf.text, 0, next));
      pair = { head: paragraphSlice(line.styled, 0, utf8Length(StringSlice(line.text, 0, next))),
               tail: paragraphSlice(line.plain, split, utf8Length(leaf.text)) };
      MapSet(line.tails, next, pair);
    }
    const head = shapeParagraph(pair.head, lineWidth, widthKind);
    const top = lineTop + head.height;
    // The rest is set round the floats that reach below the first line.
    let tail = pair.tail;
    if (bands !== null) {
      const shifted = [];
      for (let i = 0; i < bands.length; i++) {
        const band = bands[i];
        if (band.bottom > top) ArrayPush(shifted, { top: band.top - top, bottom: band.bottom - top, left: band.left, right: band.right });
      }
      if (shifted.length > 0) {
        const shiftedKey = JSONStringify(shifted);
        if (pair.floated === undefined || pair.floated.key !== shiftedKey) {
          pair.floated = { key: shiftedKey,
                           leaf: { ...pair.tail, floatBands: shifted, floatBandsKey: shiftedKey, floatFree: undefined, cache: undefined } };
        }
        tail = pair.floated.leaf;
      }
    }
    const rest = shapeParagraph(tail, width, widthKind);
    const headLines = MathMax(1, paragraphLineCount(head));
    const lineTops = new MapCtor();
    MapForEach(paragraphLineTops(pair.head, head), (y, l) => MapSet(lineTops, l, y + lineTop));
    MapForEach(paragraphLineTops(tail, rest), (y, l) => MapSet(lineTops, l + headLines, y + top));
    for (let i = 0; i < head.fragments.length; i++) mutationArrayPush(fragments, placed(head.fragments[i]));
    for (let i = 0; i < rest.fragments.length; i++) {
      const f = rest.fragments[i];
      mutationArrayPush(fragments, { ...f, start: f.start + next, end: f.end + next, y: f.y + top, baseline: f.baseline + top,
                                     line: f.line + headLines });
    }
    const headBaseline = head.firstBaseline === undefined || lineTop === 0 ? head.firstBaseline : head.firstBaseline + lineTop;
    result = { width: MathMax(head.width + room.left, rest.width), height: top + rest.height, minContent, maxContent, fragments,
               request: head.request, fallback: head.fallback || rest.fallback, lineTops, firstBaseline: headBaseline };
  }
  if (MapSize(leaf.cache.results) >= maximumParagraphResults) leaf.cache.results = new MapCtor();
  MapSet(leaf.cache.results, key, result);
  return result;
}

// A paragraph with a floated first letter: the letter shaped alone, the rest in slices beside it
// (narrowed while they start within its height) and below it.
// The drop cap's own fragments, placed at letterX on the first line of the paragraph's box.
function dropCapFragments(letterShape, letter, letterX, insetLeft, insetTop) {
  const fragments = newList();
  for (let i = 0; i < letterShape.fragments.length; i++) {
    const f = letterShape.fragments[i];
    mutationArrayPush(fragments, { ...f, start: f.start + letter.start, end: f.end + letter.start, x: f.x + letterX + insetLeft,
                                   y: f.y + insetTop, baseline: f.baseline + insetTop, line: 0 });
  }
  return fragments;
}

function shapeDropCap(leaf, width, widthKind) {
  const key = 'drop-cap:' + width + ':' + widthKind +
    (leaf.floatBandsKey === undefined || leaf.floatBandsKey === null ? '' : ':floats:' + leaf.floatBandsKey);
  if (leaf.cache === undefined || leaf.cache.fonts !== layoutFontsGeneration) {
    leaf.cache = { fonts: layoutFontsGeneration, results: new MapCtor() };
  }
  const cached = MapGet(leaf.cache.results, key);
  if (cached !== undefined) return cached;
  const letter = leaf.firstLetter;
  const computed = letter.computed;
  const definite = widthKind === 0 && NumberIsFinite(width);
  const basis = definite ? width : 0;
  const letterBytes = [utf8Length(StringSlice(leaf.text, 0, letter.start)), utf8Length(StringSlice(leaf.text, 0, letter.end))];
  const letterLeaf = paragraphSlice(leaf, letterBytes[0], letterBytes[1]);
  letterLeaf.wrap = false;
  letterLeaf.fontStyle = letter.style;
  const letterShape = shapeParagraph(letterLeaf, 0, 2);
  const fontSize = letter.style.fontSize;
  const insetLeft = boxEdge(computed, 'left', basis, fontSize);
  const insetTop = boxEdge(computed, 'top', basis, fontSize);
  const letterWidth = letterShape.maxContent + insetLeft + boxEdge(computed, 'right', basis, fontSize);
  const letterHeight = letter.style.lineHeight + insetTop + boxEdge(computed, 'bottom', basis, fontSize);
  const right = computed.float === 'right' && definite;
  // Beside other floats the letter stands in the room they leave at the top, and the rest of the
  // text is set round both.
  if (definite && leaf.floatBands !== undefined && leaf.floatBands !== null) {
    return shapeDropCapBesideFloats(leaf, width, key, letterShape, letterBytes, letterWidth, letterHeight, insetLeft,
                                    insetTop, right);
  }
  const fragments = dropCapFragments(letterShape, letter, right ? width - letterWidth : 0, insetLeft, insetTop);
  const lineTops = new MapCtor();
  MapSet(lineTops, 0, 0);
  let y = 0;
  let line = 0;
  let start = letter.end;
  let widest = definite ? width : letterWidth;
  let maxContent = 0;
  let minContent = letterWidth;
  let fallback = false;
  let firstSlice = null;
  while (start < leaf.text.length) {
    const beside = definite && y < letterHeight;
    const sliceWidth = beside ? MathMax(0, width - letterWidth) : width;
    const slice = paragraphSlice(leaf, utf8Length(StringSlice(leaf.text, 0, start)), utf8Length(leaf.text));
    let shaped = shapeParagraph(slice, sliceWidth, definite ? 0 : widthKind);
    if (firstSlice === null) firstSlice = shaped;
    fallback = fallback || shaped.fallback;
    maxContent = MathMax(maxContent, shaped.maxContent);
    minContent = MathMax(minContent, shaped.minContent);
    const tops = paragraphLineTops(slice, shaped);
    let keptLines = paragraphLineCount(shaped);
    let shift = 0;
    if (beside) {
      keptLines = 0;
      while (keptLines < paragraphLineCount(shaped)) {
        const top = MapGet(tops, keptLines);
        if (keptLines > 0 && (top === undefined || y + top >= letterHeight)) break;
        keptLines++;
      }
      let lineRight = 0;
      for (let i = 0; i < shaped.fragments.length; i++) {
        const f = shaped.fragments[i];
        if (f.line === 0) lineRight = MathMax(lineRight, f.x + f.width);
      }
      if (lineRight > sliceWidth + fallbackLineTolerance) {
        // Too narrow beside the letter: the text goes below it.
        y = MathMax(y, letterHeight);
        continue;
      }
      shift = right ? 0 : letterWidth;
    }
    let next = leaf.text.length;
    let height = 0;
    const from = start;
    for (let i = 0; i < shaped.fragments.length; i++) {
      const f = shaped.fragments[i];
      if (f.line >= keptLines) {
        if (f.kind === 0 && f.end > f.start) next = MathMin(next, f.start + from);
        continue;
      }
      mutationArrayPush(fragments, { ...f, start: f.start + from, end: f.end + from, x: f.x + shift, y: f.y + y,
                                     baseline: f.baseline + y, line: f.line + line });
      height = MathMax(height, f.y + f.height);
    }
    for (let l = 0; l < keptLines; l++) {
      const top = MapGet(tops, l);
      MapSet(lineTops, l + line, y + (top === undefined ? 0 : top));
    }
    const keptAll = keptLines >= paragraphLineCount(shaped);
    const nextTop = keptAll ? undefined : MapGet(tops, keptLines);
    y += keptAll ? shaped.height : nextTop === undefined ? height : nextTop;
    line += MathMax(1, keptLines);
    if (!definite) widest = MathMax(widest, letterWidth + shaped.width);
    if (keptAll || next <= start || next >= leaf.text.length) break;
    start = next;
  }
  const strut = paragraphStrut(leaf, firstSlice);
  const result = {
    width: widest, height: MathMax(y, letterHeight), minContent, maxContent: letterWidth + maxContent, fragments,
    request: null, fallback, paintFragments: fragments, lineTops,
    firstBaseline: strut.above,
  };
  if (MapSize(leaf.cache.results) >= maximumParagraphResults) leaf.cache.results = new MapCtor();
  MapSet(leaf.cache.results, key, result);
  return result;
}

// A floated first letter beside other floats (`leaf.floatBands`): the letter stands where they leave
// room at the paragraph's top, and the rest of the text is set round them and it.
function shapeDropCapBesideFloats(leaf, width, key, letterShape, letterBytes, letterWidth, letterHeight, insetLeft,
                                  insetTop, right) {
  const letter = leaf.firstLetter;
  const bands = leaf.floatBands;
  const free = shapeParagraph({ ...leaf, floatBands: undefined, floatBandsKey: undefined, floatFree: undefined, cache: undefined },
                              width, 0);
  const room = floatRoomOf(bands, 0, letterHeight);
  const letterX = right ? width - room.right - letterWidth : room.left;
  const fragments = dropCapFragments(letterShape, letter, letterX, insetLeft, insetTop);
  const lineTops = new MapCtor();
  MapSet(lineTops, 0, 0);
  let height = letterHeight;
  let fallback = false;
  let firstBaseline = free.firstBaseline;
  if (letter.end < leaf.text.length) {
    const combined = [];
    for (let i = 0; i < bands.length; i++) ArrayPush(combined, bands[i]);
    ArrayPush(combined, { top: 0, bottom: letterHeight, left: right ? 0 : room.left + letterWidth,
                          right: right ? room.right + letterWidth : 0 });
    const combinedKey = JSONStringify(combined);
    if (letter.rest === undefined || letter.rest.key !== combinedKey) {
      const slice = paragraphSlice(leaf, letterBytes[1], utf8Length(leaf.text));
      letter.rest = { key: combinedKey, leaf: { ...slice, floatBands: combined, floatBandsKey: combinedKey } };
    }
    const restLeaf = letter.rest.leaf;
    const rest = shapeParagraph(restLeaf, width, 0);
    fallback = rest.fallback;
    for (let i = 0; i < rest.fragments.length; i++) {
      const f = rest.fragments[i];
      mutationArrayPush(fragments, { ...f, start: f.start + letter.end, end: f.end + letter.end });
    }
    MapForEach(paragraphLineTops(restLeaf, rest), (y, l) => MapSet(lineTops, l, y));
    height = MathMax(height, rest.height);
    if (NumberIsFinite(rest.firstBaseline)) firstBaseline = rest.firstBaseline;
  }
  const result = {
    width, height, minContent: free.minContent, maxContent: free.maxContent, fragments, request: null, fallback,
    paintFragments: fragments, lineTops, firstBaseline,
  };
  if (MapSize(leaf.cache.results) >= maximumParagraphResults) leaf.cache.results = new MapCtor();
  MapSet(leaf.cache.results, key, result);
  return result;
}

// The room floats leave a line from `top` to `bottom` of a paragraph (`bands` as in
// shapeBesideFloats): what they take on the left and on the right.
function floatRoomOf(bands, top, bottom) {
  let left = 0;
  let right = 0;
  for (let i = 0; i < bands.length; i++) {
    const band = bands[i];
    if (band.top < bottom && band.bottom > top) {
      left = MathMax(left, band.left);
      right = MathMax(right, band.right);
    }
  }
  return { left, right };
}

// The bands of a paragraph beside floats for room queries from the top down: sorted by their tops,
// a band joins the ones looked at once a query reaches below its top, and leaves them once a query
// starts below its bottom, so a paragraph set below thousands of floats looks at the few beside
// each line. A query that starts above an earlier one looks at every band.
function floatBandSweep(bands) {
  const order = newList();
  for (let i = 0; i < bands.length; i++) ArrayPush(order, bands[i]);
  ArraySort(order, (a, b) => a.top - b.top);
  return { bands, order, next: 0, near: newList(), floor: -Infinity };
}

// The bands of `sweep` that may stand beside [top, bottom): every one that does, and a few others.
function sweptFloatBands(sweep, top, bottom) {
  if (top < sweep.floor) return sweep.bands;
  const order = sweep.order;
  while (sweep.next < order.length && order[sweep.next].top < bottom) ArrayPush(sweep.near, order[sweep.next++]);
  if (top > sweep.floor) {
    sweep.floor = top;
    const near = newList();
    for (let i = 0; i < sweep.near.length; i++) if (sweep.near[i].bottom > top) ArrayPush(near, sweep.near[i]);
    sweep.near = near;
  }
  return sweep.near;
}

// A paragraph beside floats: `leaf.floatBands` lists, from the paragraph's top, the stretches
// [top, bottom) where floats' margin boxes take `left` and `right` of its width. The text is shaped
// in slices, each as wide as the room its first line has, and keeps the slice's lines while their
// room stays the same; a first line that does not fit in the room goes down to where a float ends.
function shapeBesideFloats(leaf, width, widthKind) {
  const bands = leaf.floatBands;
  const plain = leaf.floatFree !== undefined ? leaf.floatFree
    : (leaf.floatFree = { ...leaf, floatBands: undefined, floatBandsKey: undefined, floatFree: undefined, cache: undefined });
  if (widthKind !== 0 || !NumberIsFinite(width)) return shapeParagraph(plain, width, widthKind);
  const key = 'floats:' + leaf.floatBandsKey + ':' + width;
  if (leaf.cache === undefined || leaf.cache.fonts !== layoutFontsGeneration) {
    leaf.cache = { fonts: layoutFontsGeneration, results: new MapCtor() };
  }
  const cached = MapGet(leaf.cache.results, key);
  if (cached !== undefined) return cached;
  const whole = shapeParagraph(plain, width, 0);
  const fragments = newList();
  const lineTops = new MapCtor();
  let y = 0;
  let line = 0;
  let start = 0;
  let widest = 0;
  let fallback = whole.fallback;
  let firstBaseline = NaN;
  // Each round keeps a line or moves down past a float's bottom, so this bounds the rounds.
  let rounds = 2 * (leaf.text.length + bands.length) + 4;
  const sweep = floatBandSweep(bands);
  const roomOf = (top, bottom) => floatRoomOf(sweptFloatBands(sweep, top, bottom), top, bottom);
  const wholeTops = paragraphLineTops(plain, whole);
  const guess = paragraphLineCount(whole) > 1 && MapGet(wholeTops, 1) !== undefined ? MapGet(wholeTops, 1) : whole.height;
  // Where each shape's first line ends: a paragraph pushed down past many floats tries the same
  // shape on each of their rows.
  const firstLineRights = new MapCtor();
  const firstLineRight = (shaped) => {
    let right = MapGet(firstLineRights, shaped);
    if (right === undefined) {
      right = 0;
      for (let i = 0; i < shaped.fragments.length; i++) {
        const f = shaped.fragments[i];
        if (f.line === 0) right = MathMax(right, f.x + f.width);
      }
      MapSet(firstLineRights, shaped, right);
    }
    return right;
  };
  // The slice of the text from `start` and its shapes by width: a paragraph pushed down past many
  // floats tries the same slice at the same width on each of their rows.
  let slice = null;
  let sliceStart = -1;
  let sliceShapes = null;
  const shapeSlice = (sliceWidth) => {
    let known = MapGet(sliceShapes, sliceWidth);
    if (known === undefined) {
      const shaped = shapeParagraph(slice, sliceWidth, 0);
      known = { shaped, tops: paragraphLineTops(slice, shaped) };
      MapSet(sliceShapes, sliceWidth, known);
    }
    return known;
  };
  while (start < leaf.text.length && rounds-- > 0) {
    if (start !== sliceStart) {
      slice = start === 0 ? plain : paragraphSlice(plain, utf8Length(StringSlice(leaf.text, 0, start)), utf8Length(leaf.text));
      sliceStart = start;
      sliceShapes = new MapCtor();
    }
    // The room of the first line: guessed from the whole paragraph's first line, then from the
    // slice's own.
    let room = roomOf(y, y + MathMax(guess, 1));
    let known = shapeSlice(MathMax(0, width - room.left - room.right));
    let shaped = known.shaped;
    let tops = known.tops;
    const lineBottom = (result, sliceTops, l) => {
      const next = MapGet(sliceTops, l + 1);
      return next === undefined ? result.height : next;
    };
    const own = roomOf(y, y + lineBottom(shaped, tops, 0));
    if (own.left !== room.left || own.right !== room.right) {
      room = own;
      known = shapeSlice(MathMax(0, width - room.left - room.right));
      shaped = known.shaped;
      tops = known.tops;
    }
    fallback = fallback || shaped.fallback;
    const sliceWidth = MathMax(0, width - room.left - room.right);
    const lines = paragraphLineCount(shaped);
    if (room.left > 0 || room.right > 0) {
      if (firstLineRight(shaped) > sliceWidth + fallbackLineTolerance) {
        // Too narrow beside the floats: down to where the first of them beside the line ends.
        let below = Infinity;
        const bottom = y + lineBottom(shaped, tops, 0);
        const near = sweptFloatBands(sweep, y, bottom);
        for (let i = 0; i < near.length; i++) {
          if (near[i].top < bottom && near[i].bottom > y) below = MathMin(below, near[i].bottom);
        }
        if (NumberIsFinite(below) && below > y) {
          y = below;
          continue;
        }
      }
    }
    let kept = 1;
    while (kept < lines) {
      const top = MapGet(tops, kept);
      if (top === undefined) break;
      const next = roomOf(y + top, y + lineBottom(shaped, tops, kept));
      if (next.left !== room.left || next.right !== room.right) break;
      kept++;
    }
    let next = leaf.text.length;
    const from = start;
    for (let i = 0; i < shaped.fragments.length; i++) {
      const f = shaped.fragments[i];
      if (f.line >= kept) {
        if (f.kind === 0 && f.end > f.start) next = MathMin(next, f.start + from);
        continue;
      }
      mutationArrayPush(fragments, { ...f, start: f.start + from, end: f.end + from, x: f.x + room.left, y: f.y + y,
                                     baseline: f.baseline + y, line: f.line + line });
      widest = MathMax(widest, f.x + room.left + f.width);
      if (!NumberIsFinite(firstBaseline) && f.line === 0) firstBaseline = f.baseline + y;
    }
    for (let l = 0; l < kept; l++) {
      const top = MapGet(tops, l);
      MapSet(lineTops, l + line, y + (top === undefined ? 0 : top));
    }
    const keptAll = kept >= lines;
    y += keptAll ? shaped.height : MapGet(tops, kept);
    line += kept;
    if (keptAll || next <= start || next >= leaf.text.length) break;
    start = next;
  }
  const result = {
    width: MathMax(width, widest), height: y, minContent: whole.minContent, maxContent: whole.maxContent, fragments,
    request: null, fallback, paintFragments: fragments, lineTops, firstBaseline,
  };
  if (MapSize(leaf.cache.results) >= maximumParagraphResults) leaf.cache.results = new MapCtor();
  MapSet(leaf.cache.results, key, result);
  return result;
}

// The white space of runs under display: contents elements: the innermost such element whose
// white-space differs from its composed parent's decides; consecutive runs with the same pair
// form a group. One group settles the leaf's wrap and preserveSpaces; several become `parts`.
function prepareContentsParagraph(leaf) {
  const pairOf = (whiteSpace) => ({ wrap: whiteSpace !== 'nowrap' && whiteSpace !== 'pre',
                                    preserve: whiteSpace === 'pre' || whiteSpace === 'pre-wrap' || whiteSpace === 'break-spaces' });
  const groups = newList();
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    let whiteSpace = leaf.whiteSpace;
    const ancestors = run.ancestors === undefined ? newList() : run.ancestors;
    for (let k = ancestors.length - 1; k >= 0; k--) {
      const a = ancestors[k];
      if (a.values.display === 'contents' && a.parentValues !== null && a.parentValues !== undefined &&
          a.values['white-space'] !== a.parentValues['white-space']) {
        whiteSpace = a.values['white-space'];
        break;
      }
    }
    const pair = pairOf(whiteSpace);
    const last = groups.length > 0 ? groups[groups.length - 1] : null;
    if (last !== null && last.wrap === pair.wrap && last.preserve === pair.preserve) last.end = run.end;
    else mutationArrayPush(groups, { start: run.start, end: run.end, wrap: pair.wrap, preserve: pair.preserve });
  }
  if (groups.length <= 1) {
    if (groups.length === 1) {
      leaf.wrap = groups[0].wrap;
      leaf.preserveSpaces = groups[0].preserve;
    }
    return;
  }
  // Boxes: those before a group's end, end edges at it, and the rest with the last group.
  const atoms = leaf.atoms === undefined ? newList() : leaf.atoms;
  const edges = leaf.edges === undefined ? newList() : leaf.edges;
  const hasBoxes = (group, last) => {
    for (let i = 0; i < atoms.length; i++) if (atoms[i].at >= group.start && (last || atoms[i].at < group.end)) return true;
    for (let i = 0; i < edges.length; i++) {
      const at = edges[i].at;
      if (at >= group.start && (last || at < group.end || (at === group.end && edges[i].edge === 2))) return true;
    }
    return false;
  };
  const collapsibleOnly = (group, last) => {
    if (group.preserve || hasBoxes(group, last)) return false;
    for (let i = group.start; i < group.end; i++) {
      const unit = StringCharCodeAt(leaf.text, i);
      if (unit !== 0x20 && unit !== 0x09 && unit !== 0x0C) return false;
    }
    return true;
  };
  const kept = newList();
  let carried = null;
  for (let g = 0; g < groups.length; g++) {
    const group = groups[g];
    if (carried !== null) {
      group.start = carried.start;
      carried = null;
    }
    const previous = kept.length > 0 ? kept[kept.length - 1] : null;
    const only = collapsibleOnly(group, g === groups.length - 1);
    if (only && (previous === null || previous.wrap !== group.wrap) && g + 1 < groups.length && groups[g + 1].wrap) {
      carried = group;
    } else if (previous !== null && previous.wrap === group.wrap && (only || previous.preserve === group.preserve)) {
      previous.end = group.end;
    } else {
      mutationArrayPush(kept, group);
    }
  }
  if (kept.length === 1) {
    leaf.wrap = kept[0].wrap;
    leaf.preserveSpaces = kept[0].preserve;
    return;
  }
  if (leaf.cache === undefined) leaf.cache = { fonts: layoutFontsGeneration, results: new MapCtor() };
  if (leaf.cache.parts === undefined) leaf.cache.parts = new MapCtor();
  const parts = newList();
  for (let g = 0; g < kept.length; g++) {
    const group = kept[g];
    const end = g === kept.length - 1 ? leaf.text.length : group.end;
    const part = paragraphSlice(leaf, utf8Length(StringSlice(leaf.text, 0, group.start)), utf8Length(StringSlice(leaf.text, 0, end)));
    if (g < kept.length - 1) {
      // Boxes at the part's end stay only when they end an inline box.
      const partEdges = newList();
      for (let i = 0; i < part.edges.length; i++) if (part.edges[i].at < part.text.length || part.edges[i].edge === 2) mutationArrayPush(partEdges, part.edges[i]);
      part.edges = partEdges;
    } else {
      const partAtoms = newList();
      for (let i = 0; i < atoms.length; i++) {
        if (atoms[i].at >= group.start) mutationArrayPush(partAtoms, { ...atoms[i], id: atoms[i].id === undefined ? i : atoms[i].id, at: atoms[i].at - group.start });
      }
      part.atoms = partAtoms;
    }
    part.wrap = group.wrap;
    part.preserveSpaces = group.preserve;
    part.collapsible = collapsibleOnly({ ...group, end }, g === kept.length - 1);
    part.start = group.start;
    part.contents = true;
    const cacheKey = group.start + ':' + end;
    const cache = MapGet(leaf.cache.parts, cacheKey);
    if (cache !== undefined) part.cache = cache;
    else {
      part.cache = { fonts: layoutFontsGeneration, results: new MapCtor() };
      MapSet(leaf.cache.parts, cacheKey, part.cache);
    }
    mutationArrayPush(parts, part);
  }
  leaf.parts = parts;
}

// The parts of a contents paragraph shaped one after another and stacked: a part that starts
// with a line break, or follows a part ending in one, continues the previous part's last line.
function shapeContentsParagraphs(leaf, width, widthKind) {
  const fragments = newList();
  const paintFragments = newList();
  const lineTops = new MapCtor();
  let height = 0;
  let line = 0;
  let widest = 0;
  let minContent = 0;
  let maxContent = 0;
  let fallback = null;
  let previous = null;
  let previousTrailing = false;
  for (let p = 0; p < leaf.parts.length; p++) {
    const part = leaf.parts[p];
    if (part.collapsible) continue;
    const shaped = shapeParagraph(part, width, widthKind);
    if (fallback === null) fallback = shaped.fallback;
    const tops = paragraphLineTops(part, shaped);
    const lines = MathMax(1, paragraphLineCount(shaped));
    const startsWithBreak = part.text !== '' && (StringCharCodeAt(part.text, 0) === 0x0A || StringCharCodeAt(part.text, 0) === 0x0D);
    let shared = false;
    let sharedTop = 0;
    if (previous !== null && (startsWithBreak || previousTrailing)) {
      shared = true;
      line -= 1;
      const top = MapGet(lineTops, line);
      sharedTop = top === undefined ? 0 : top;
      if (previousTrailing) {
        height = sharedTop;
      } else {
        const second = MapGet(tops, 1);
        height = MathMax(sharedTop, height - (second === undefined ? shaped.height : second));
      }
    }
    const base = height;
    for (let l = 0; l < lines; l++) {
      const top = MapGet(tops, l);
      MapSet(lineTops, line + l, l === 0 && shared ? sharedTop : base + (top === undefined ? 0 : top));
    }
    for (let i = 0; i < shaped.fragments.length; i++) {
      const f = shaped.fragments[i];
      const placed = { ...f, start: f.start + part.start, end: f.end + part.start, y: f.y + base, baseline: f.baseline + base,
                       line: f.line + line };
      mutationArrayPush(fragments, placed);
      mutationArrayPush(paintFragments, placed);
    }
    line += lines;
    widest = MathMax(widest, shaped.width);
    minContent = MathMax(minContent, shaped.minContent);
    maxContent = MathMax(maxContent, shaped.maxContent);
    height = base + shaped.height;
    previous = shaped;
    previousTrailing = shaped.trailingBreakLine === true;
  }
  const result = { width: widest, height, minContent, maxContent, fragments, request: null,
                   fallback: fallback === null ? false : fallback, paintFragments, lineTops, firstBaseline: NaN };
  for (let i = 0; i < fragments.length && !NumberIsFinite(result.firstBaseline); i++) {
    if (fragments[i].line === 0) result.firstBaseline = fragments[i].baseline;
  }
  return result;
}

export { measureSlotsView, MapIteratorNext, FONT_STRETCH_KEYWORDS, fontScopeFor, scopedFontFamily, textStyleFor,
  sharedTextStyleFor, fontCacheKey, fontAnswer, forgetTextMeasurements, measureTextWidth, measuredTextLines,
  paragraphContentCount, paragraphStyleToken, paragraphStyleSerial, shapeParagraph, prepareParagraphsAhead, shapeParagraphsServedAhead,
  endParagraphsAhead, paragraphOfTextAlone, paragraphLinesStartLeft, standingParagraphShape, paragraphShapeAt,
  paragraphQuickKey, paragraphQuickFields, paragraphBoxesFields, ageParagraphShapes, transformWordPart, transformedText, paragraphLineTops,
  firstLetterUnit, applyFirstLetter, applyFirstLine, floatRoomOf, normalLineHeight, simpleLeafStyle, normalizeText, fallbackParagraph, inlineFontMetrics, utf8Width, paragraphText, paragraphSlice, inlineLevel, inlineChildren, prepareContentsParagraph, paragraphByteOffsets };
