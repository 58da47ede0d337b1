// The token-level CSS readers the style side shares: comments, strings, identifiers with escapes,
// priorities and top-level splitting. Each accepts a narrow grammar and answers null or -1 outside it.
import './StyleIntrinsics.js'; // evaluated before this module
import { FunctionCall, NumberCtor, SetAdd, SetCtor, SetHas, StringCharCodeAt, StringIndexOf, StringSlice,
  asciiAlphaNumeric, asciiLower, asciiWhitespace, newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { styleListPush, styleStartsWith, styleStringFromCodePoint } from './StyleIntrinsics.js';
const styleReportedCss = new SetCtor();
const reportUnsupportedCssNative = typeof native.reportUnsupportedCss === 'function' ? native.reportUnsupportedCss : null;
// Reports a CSS construct the host does not support, once per feature and detail.
function reportStyleUnsupportedCss(feature, detail) {
  const key = feature + ' ' + detail;
  if (SetHas(styleReportedCss, key)) return;
  SetAdd(styleReportedCss, key);
  if (reportUnsupportedCssNative !== null) FunctionCall(reportUnsupportedCssNative, native, feature, detail);
}
function cssIdentifierChar(c) {
  if (c === undefined) return false;
  const code = StringCharCodeAt(c, 0);
  return asciiAlphaNumeric(c) || c === '_' || c === '-' || code >= 0x80;
}
function cssHexDigit(c) {
  return c !== undefined && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}
// Length of the escape at a backslash; 0 when it starts none.
function cssEscapeLength(text, index) {
  const next = text[index + 1];
  if (next === undefined || next === '\n' || next === '\r' || next === '\f') return 0;
  if (!cssHexDigit(next)) return 2;
  let end = index + 1;
  while (end < text.length && end < index + 7 && cssHexDigit(text[end])) end++;
  if (text[end] === '\r' && text[end + 1] === '\n') return end + 2 - index;
  if (asciiWhitespace(text[end])) end++;
  return end - index;
}
function unescapeCssIdentifier(text) {
  if (StringIndexOf(text, '\\') < 0) return text;
  let out = '';
  for (let i = 0; i < text.length;) {
    if (text[i] !== '\\') { out += text[i++]; continue; }
    const length = cssEscapeLength(text, i);
    if (length === 0) { out += '\\'; i++; continue; }
    if (!cssHexDigit(text[i + 1])) { out += text[i + 1]; i += 2; continue; }
    let end = i + 1;
    while (end < text.length && end < i + 7 && cssHexDigit(text[end])) end++;
    const code = NumberCtor('0x' + StringSlice(text, i + 1, end));
    out += code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\ufffd' : styleStringFromCodePoint(code);
    i += length;
  }
  return out;
}
function cssIdentifierRunEnd(text, start) {
  let i = start;
  while (i < text.length) {
    if (text[i] === '\\') {
      const length = cssEscapeLength(text, i);
      if (length === 0) break;
      i += length;
    } else if (cssIdentifierChar(text[i])) {
      i++;
    } else {
      break;
    }
  }
  return i;
}
// End of a comment or string starting at `index`, else -1. A string also ends before a line break.
function cssInertEnd(text, index) {
  const c = text[index];
  if (c === '/' && text[index + 1] === '*') {
    const close = StringIndexOf(text, '*/', index + 2);
    return close < 0 ? text.length : close + 2;
  }
  if (c !== '"' && c !== "'") return -1;
  let i = index + 1;
  while (i < text.length) {
    const d = text[i];
    if (d === '\\') { i += text[i + 1] === '\r' && text[i + 2] === '\n' ? 3 : 2; continue; }
    if (d === c) return i + 1;
    if (d === '\n' || d === '\r' || d === '\f') return i;
    i++;
  }
  return text.length;
}
function cssSkipTrivia(text, start) {
  let i = start;
  for (;;) {
    while (i < text.length && asciiWhitespace(text[i])) i++;
    if (text[i] === '/' && text[i + 1] === '*') {
      const close = StringIndexOf(text, '*/', i + 2);
      i = close < 0 ? text.length : close + 2;
      continue;
    }
    return i;
  }
}
function stripCssComments(text) {
  if (StringIndexOf(text, '/*') < 0) return text;
  let out = '';
  for (let i = 0; i < text.length;) {
    if (text[i] === '/' && text[i + 1] === '*') {
      const close = StringIndexOf(text, '*/', i + 2);
      i = close < 0 ? text.length : close + 2;
      out += ' ';
      continue;
    }
    const inert = cssInertEnd(text, i);
    if (inert > i) { out += StringSlice(text, i, inert); i = inert; continue; }
    out += text[i++];
  }
  return out;
}
// The segment's single identifier, unescaped and lower-cased unless custom; "" otherwise.
function cssDeclarationName(segment) {
  const start = cssSkipTrivia(segment, 0);
  const end = cssIdentifierRunEnd(segment, start);
  if (end === start || cssSkipTrivia(segment, end) !== segment.length) return '';
  const name = unescapeCssIdentifier(StringSlice(segment, start, end));
  return styleStartsWith(name, '--') ? name : asciiLower(name);
}
// The lower-cased identifiers of a keyword-only value, or null.
function cssIdentifierTokens(text) {
  const tokens = newList();
  let i = cssSkipTrivia(text, 0);
  while (i < text.length) {
    const end = cssIdentifierRunEnd(text, i);
    if (end === i) return null;
    styleListPush(tokens, asciiLower(unescapeCssIdentifier(StringSlice(text, i, end))));
    const next = cssSkipTrivia(text, end);
    if (next === end && next < text.length) return null;
    i = next;
  }
  return tokens;
}
// The end of a declaration value: the first `{`, `;` or `}` outside brackets and inert runs.
function cssDeclarationValueEnd(text, start) {
  let depth = 0;
  for (let i = start; i < text.length;) {
    const inert = cssInertEnd(text, i);
    if (inert >= 0) { i = inert; continue; }
    const c = text[i];
    if (c === '\\') { i += 2; continue; }
    if (c === '(' || c === '[') depth++;
    else if ((c === ')' || c === ']') && depth > 0) depth--;
    else if (depth === 0 && (c === ';' || c === '}' || c === '{')) return { __proto__: null, index: i, block: c === '{' };
    i++;
  }
  return { __proto__: null, index: text.length, block: false };
}
// Index of a trailing `!important` priority (through trivia and escapes), else -1.
function cssPriorityStart(text) {
  let bang = -1;
  for (let i = 0; i < text.length;) {
    const inert = cssInertEnd(text, i);
    if (inert >= 0 && text[i] !== '/') { i = inert; continue; }
    if (text[i] === '/' && text[i + 1] === '*') { i = inert; continue; }
    if (text[i] === '\\') { i += 2; continue; }
    if (text[i] === '!') {
      const start = cssSkipTrivia(text, i + 1);
      const end = cssIdentifierRunEnd(text, start);
      if (end > start && asciiLower(unescapeCssIdentifier(StringSlice(text, start, end))) === 'important' &&
          cssSkipTrivia(text, end) === text.length) {
        bang = i;
        break;
      }
    }
    i++;
  }
  return bang;
}
function cssDeclarationBody(text) {
  const at = cssPriorityStart(text);
  if (at < 0) return { __proto__: null, body: text, priority: '' };
  return { __proto__: null, body: StringSlice(text, 0, at), priority: ' !important' };
}
// Items between separators at bracket depth 0, outside strings and comments, each trimmed.
function splitStyleTopLevel(text, separator = ',') {
  const items = newList();
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length;) {
    const inert = cssInertEnd(text, i);
    if (inert >= 0) { i = inert; continue; }
    const c = text[i];
    if (c === '\\') { i += 2; continue; }
    if (c === '(' || c === '[' || c === '{') depth++;
    else if ((c === ')' || c === ']' || c === '}') && depth > 0) depth--;
    else if (depth === 0 && c === separator) {
      styleListPush(items, trimCssWhitespace(StringSlice(text, start, i)));
      start = i + 1;
    }
    i++;
  }
  styleListPush(items, trimCssWhitespace(StringSlice(text, start)));
  return items;
}

export { reportUnsupportedCssNative, reportStyleUnsupportedCss, cssIdentifierChar, unescapeCssIdentifier,
  cssIdentifierRunEnd, cssInertEnd, cssSkipTrivia, stripCssComments, cssDeclarationName, cssIdentifierTokens,
  cssDeclarationValueEnd, cssPriorityStart, cssDeclarationBody, splitStyleTopLevel };
