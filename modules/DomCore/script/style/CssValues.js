// The least of the style code's value helpers that layout encoding needs: splitting values,
// function arguments, numbers and CSS lengths (with calc(), min(), max() and clamp()), and the
// once-per-case report of unsupported CSS.
import '../core/Intrinsics.js'; // evaluated before this module
import { MathMax, MathMin, NumberIsFinite, RegExpExec, SetAdd, SetCtor, SetHas, StringCharCodeAt, StringIndexOf,
  StringSlice, StringToLowerCase } from '../frame/intrinsics.js';
import { ArrayPush, NumberParseFloat, RegExpTest, StringTrim } from '../core/Intrinsics.js';
import { viewportState } from 'layout-host/window/globals.js';

const CSS_WHITESPACE = /[ \t\n\f\r]/;
const reportedUnsupportedCss = new SetCtor();
// The host's sink for reports; the DOM core replaces it with its native report.
let unsupportedCssSink = null;
// The layout tests' own sink.
function setUnsupportedCssSink(sink) {
  unsupportedCssSink = sink;
}

function reportUnsupportedCss(feature, detail) {
  const key = feature + '\u0000' + detail;
  if (SetHas(reportedUnsupportedCss, key)) return;
  SetAdd(reportedUnsupportedCss, key);
  if (unsupportedCssSink !== null) unsupportedCssSink(feature, detail);
}

// Splits at top-level white space; brackets, parentheses and quoted text stay together.
function splitWhitespace(source) {
  const out = [];
  let depth = 0;
  let quote = '';
  let current = '';
  const text = '' + source;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote !== '') {
      current += ch;
      if (ch === '\\' && i + 1 < text.length) current += text[++i];
      else if (ch === quote) quote = '';
      continue;
    }
    if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(' || ch === '[') depth++;
    else if ((ch === ')' || ch === ']') && depth > 0) depth--;
    if (depth === 0 && RegExpTest(CSS_WHITESPACE, ch)) {
      if (current !== '') ArrayPush(out, current);
      current = '';
    } else {
      current += ch;
    }
  }
  if (current !== '') ArrayPush(out, current);
  return out;
}

// The top-level comma-separated arguments of name(...), the name matched without regard to case;
// null when the value is not that function.
function cssFunctionArguments(value, name) {
  const text = StringTrim('' + value);
  const open = StringIndexOf(text, '(');
  if (open < 0 || text[text.length - 1] !== ')') return null;
  if (StringToLowerCase(StringTrim(StringSlice(text, 0, open))) !== StringToLowerCase(name)) return null;
  const out = [];
  let depth = 0;
  let current = '';
  for (let i = open + 1; i < text.length - 1; i++) {
    const ch = text[i];
    if (ch === '(') depth++;
    else if (ch === ')') depth--;
    if (depth < 0) return null;
    if (ch === ',' && depth === 0) {
      ArrayPush(out, StringTrim(current));
      current = '';
    } else {
      current += ch;
    }
  }
  if (depth !== 0) return null;
  ArrayPush(out, StringTrim(current));
  return out;
}

const CSS_NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

function cssNumber(source, fallback) {
  const text = StringTrim('' + source);
  if (!RegExpTest(CSS_NUMBER, text)) return fallback;
  const value = NumberParseFloat(text);
  return NumberIsFinite(value) ? value : fallback;
}

// Absolute units in px; font-relative ones scale the font size (rem uses the initial 16 px).
const CSS_UNIT_PX = { __proto__: null, px: 1, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6, pt: 96 / 72, pc: 16 };
const CSS_LENGTH_TOKEN = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)([a-z%]*)/i;

// Resolves a CSS length text to px: absolute and font-relative units, percentages of `basis`,
// viewport units, calc(), min(), max() and clamp(); NaN when it cannot.
// Computed values are mostly plain px lengths: those skip the expression parser.
const CSS_PX_LENGTH = /^[+-]?(?:\d+\.?\d*|\.\d+)px$/;
// Whether a text is what CSS_PX_LENGTH matches, read by its characters: the pattern's exec makes a
// match record each call (several an element in the apply and the inline edges).
function isPxLengthText(text) {
  const end = text.length - 2;
  let at = 0;
  if (at < end && (StringCharCodeAt(text, at) === 0x2b || StringCharCodeAt(text, at) === 0x2d)) at++;
  let digits = 0;
  while (at < end && isAsciiDigit(StringCharCodeAt(text, at))) { at++; digits++; }
  if (at < end && StringCharCodeAt(text, at) === 0x2e) {
    at++;
    while (at < end && isAsciiDigit(StringCharCodeAt(text, at))) { at++; digits++; }
  }
  return digits > 0 && at === end && StringCharCodeAt(text, end) === 0x70 && StringCharCodeAt(text, end + 1) === 0x78;
}
function isAsciiDigit(unit) {
  return unit >= 0x30 && unit <= 0x39;
}
function cssLength(value, basis, fontSize) {
  const text = StringTrim('' + value);
  if (text === '') return NaN;
  if (isPxLengthText(text)) return NumberParseFloat(text);
  const parser = { text: StringToLowerCase(text), at: 0, basis, fontSize };
  const result = parseCssSum(parser);
  skipCssSpace(parser);
  return parser.at === parser.text.length ? result : NaN;
}

function finiteLength(source, basis, fallback, fontSize) {
  const length = cssLength(source, basis, fontSize);
  return NumberIsFinite(length) ? length : fallback;
}

function skipCssSpace(parser) {
  while (parser.at < parser.text.length && RegExpTest(CSS_WHITESPACE, parser.text[parser.at])) parser.at++;
}

function parseCssSum(parser) {
  let total = parseCssProduct(parser);
  for (;;) {
    skipCssSpace(parser);
    const op = parser.text[parser.at];
    if (op !== '+' && op !== '-') return total;
    parser.at++;
    const term = parseCssProduct(parser);
    total = op === '+' ? total + term : total - term;
  }
}

function parseCssProduct(parser) {
  let total = parseCssFactor(parser);
  for (;;) {
    skipCssSpace(parser);
    const op = parser.text[parser.at];
    if (op !== '*' && op !== '/') return total;
    parser.at++;
    const factor = parseCssFactor(parser);
    total = op === '*' ? total * factor : total / factor;
  }
}

function parseCssFactor(parser) {
  skipCssSpace(parser);
  const rest = StringSlice(parser.text, parser.at);
  if (rest[0] === '(') {
    parser.at++;
    const inner = parseCssSum(parser);
    skipCssSpace(parser);
    if (parser.text[parser.at] !== ')') return NaN;
    parser.at++;
    return inner;
  }
  const fn = RegExpExec(/^(calc|min|max|clamp)\(/, rest);
  if (fn !== null) {
    parser.at += fn[0].length;
    const args = [];
    for (;;) {
      ArrayPush(args, parseCssSum(parser));
      skipCssSpace(parser);
      const ch = parser.text[parser.at];
      parser.at++;
      if (ch === ')') break;
      if (ch !== ',') return NaN;
    }
    const name = fn[1];
    if (name === 'calc') return args.length === 1 ? args[0] : NaN;
    if (name === 'clamp') return args.length === 3 ? MathMax(args[0], MathMin(args[1], args[2])) : NaN;
    let best = args[0];
    for (let i = 1; i < args.length; i++) best = name === 'min' ? MathMin(best, args[i]) : MathMax(best, args[i]);
    return best;
  }
  const token = RegExpExec(CSS_LENGTH_TOKEN, rest);
  if (token === null) return NaN;
  parser.at += token[0].length;
  const number = NumberParseFloat(token[1]);
  const unit = token[2];
  if (unit === '') return number;
  if (unit === '%') return (number / 100) * parser.basis;
  if (unit === 'em') return number * parser.fontSize;
  if (unit === 'rem') return number * 16;
  if (unit === 'ex') return number * parser.fontSize * 0.5;
  if (unit === 'ch') return number * parser.fontSize * 0.5;
  if (unit === 'vw' || unit === 'vh' || unit === 'vmin' || unit === 'vmax') {
    const w = viewportState.width;
    const h = viewportState.height;
    const size = unit === 'vw' ? w : unit === 'vh' ? h : unit === 'vmin' ? MathMin(w, h) : MathMax(w, h);
    return (number / 100) * size;
  }
  const scale = CSS_UNIT_PX[unit];
  return scale === undefined ? NaN : number * scale;
}

// The viewport the layout runs in (CSS px) is the window's viewportState.

export { CSS_WHITESPACE, reportUnsupportedCss, splitWhitespace, cssFunctionArguments, cssNumber, CSS_PX_LENGTH, isPxLengthText,
  cssLength, finiteLength, setUnsupportedCssSink, reportedUnsupportedCss };
