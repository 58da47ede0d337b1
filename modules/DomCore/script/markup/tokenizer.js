// HTML tokenizer: a scanning tokenizer that cuts whole tokens out of the source with string
// searches, decoding character references over whole runs afterwards.
// Sets are filled by loops, never from iterables the guest could have patched.
import '../interfaces/document-scripts.js'; // evaluated before this module
import { HTML_NAMESPACE, MapGet, MapHas, MathMin, NumberCtor, ObjectFreeze, ObjectSetPrototypeOf, SetAdd, SetCtor,
  SetHas, StringCharCodeAt, StringCtor, StringIndexOf, StringSlice, asciiLower, mutationArraySet, newList, uncurry } from '../frame/intrinsics.js';
import { splitSpaces } from '../interfaces/html-elements.js';
import { legacyCharacterReferences, namedCharacterReferences } from 'generated/markup/entities.js';
import { TokenAttribute } from './tree-builder.js';
function nameSet(text) {
  const names = splitSpaces(text);
  const set = new SetCtor();
  for (let i = 0; i < names.length; i++) SetAdd(set, names[i]);
  return set;
}
// Character tests on code units.
function codeAlpha(c) {
  return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
}
function codeDigit(c) {
  return c >= 0x30 && c <= 0x39;
}
function codeAlphaNumeric(c) {
  return codeAlpha(c) || codeDigit(c);
}
const htmlVoidElements = nameSet('area base basefont bgsound br col embed frame hr img input keygen link meta param source track wbr');
const htmlRawTextElements = nameSet('script style xmp iframe noembed noframes noscript plaintext');
function htmlTextMode(name) {
  if (name === 'plaintext') return 'plaintext';
  if (SetHas(htmlRawTextElements, name)) return 'raw';
  if (name === 'title' || name === 'textarea') return 'rcdata';
  return null;
}
const windows1252 = [0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
  0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
  0x203A, 0x0153, 0x9D, 0x017E, 0x0178];
const StringFromCodePoint = StringCtor.fromCodePoint;
const NumberParseInt = NumberCtor.parseInt;
const crPattern = /\r\n?/g;
const nulPattern = /\0/g;
const StringReplace = uncurry(StringCtor.prototype.replace);
function preprocessHtmlInput(text) {
  return StringIndexOf(text, '\r') < 0 ? text : StringReplace(text, crPattern, '\n');
}
function htmlNulls(text, replacement) {
  return StringIndexOf(text, '\0') < 0 ? text : StringReplace(text, nulPattern, replacement);
}
function rcdataContextNulls(text) {
  if (StringIndexOf(text, '\0') < 0) return text;
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c === 0) {
      let j = i - 1;
      while (j >= 0 && codeAlpha(StringCharCodeAt(text, j))) j--;
      const afterLt = j >= 0 && StringCharCodeAt(text, j) === 0x3C && j === i - 1;
      const afterEndTag = j >= 1 && StringCharCodeAt(text, j) === 0x2F && StringCharCodeAt(text, j - 1) === 0x3C;
      out += afterLt || afterEndTag ? '\uFFFD' : '\0';
    } else {
      out += text[i];
    }
  }
  return out;
}
function isHexDigit(c) {
  return codeDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
}
function numericReference(value) {
  if (value === 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return '\uFFFD';
  if (value >= 0x80 && value <= 0x9F) return StringFromCodePoint(windows1252[value - 0x80]);
  return StringFromCodePoint(value);
}
function decodeEntities(text, attribute = false) {
  let amp = StringIndexOf(text, '&');
  if (amp < 0) return text;
  let out = '';
  let from = 0;
  const length = text.length;
  while (amp >= 0) {
    out += StringSlice(text, from, amp);
    let i = amp + 1;
    let replacement = null;
    if (i < length && StringCharCodeAt(text, i) === 0x23) {
      i++;
      const hex = i < length && (StringCharCodeAt(text, i) | 0x20) === 0x78;
      if (hex) i++;
      const start = i;
      let value = 0;
      while (i < length && (hex ? isHexDigit(StringCharCodeAt(text, i)) : codeDigit(StringCharCodeAt(text, i)))) {
        // Saturate: anything beyond the code point range stays beyond it.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + NumberParseInt(text[i], 16);
        i++;
      }
      if (i > start) {
        replacement = numericReference(value);
        if (i < length && StringCharCodeAt(text, i) === 0x3B) i++;
      }
    } else {
      const start = i;
      while (i < length && i - start < 32 && codeAlphaNumeric(StringCharCodeAt(text, i))) i++;
      const name = StringSlice(text, start, i);
      if (i < length && StringCharCodeAt(text, i) === 0x3B && MapHas(namedCharacterReferences, name)) {
        replacement = MapGet(namedCharacterReferences, name);
        i++;
      } else {
        for (let n = MathMin(6, name.length); n > 0; n--) {
          const prefix = StringSlice(name, 0, n);
          if (!SetHas(legacyCharacterReferences, prefix)) continue;
          const next = start + n < length ? StringCharCodeAt(text, start + n) : -1;
          if (attribute && (next === 0x3D || codeAlphaNumeric(next))) break;
          replacement = MapGet(namedCharacterReferences, prefix);
          i = start + n;
          break;
        }
      }
    }
    if (replacement === null) {
      out += '&';
      from = amp + 1;
    } else {
      out += replacement;
      from = i;
    }
    amp = StringIndexOf(text, '&', from);
  }
  return out + StringSlice(text, from);
}
function isTagWhitespace(c) {
  return c === 0x09 || c === 0x0A || c === 0x0C || c === 0x20 || c === 0x0D;
}
const noTokenAttributes = ObjectFreeze(newList());

class HtmlToken {
  constructor() {
    this.type = 'eof';
    this.name = '';
    this.data = '';
    this.decode = false;
    this.selfClosing = false;
    this.attributes = noTokenAttributes;
    this.attributeCount = 0;
    this.publicId = null;
    this.systemId = null;
    this.forceQuirks = false;
  }
}
ObjectSetPrototypeOf(HtmlToken.prototype, null);
class HtmlTokenizer {
  constructor(source) {
    this.source = preprocessHtmlInput(source);
    this.position = 0;
    this.plaintext = false;
    this.token = new HtmlToken();
  }
  reset(type) {
    const token = this.token;
    token.type = type;
    token.name = '';
    token.data = '';
    token.decode = false;
    token.selfClosing = false;
    token.attributeCount = 0;
    token.publicId = null;
    token.systemId = null;
    token.forceQuirks = false;
    return token;
  }
  text(data, decode) {
    const token = this.reset('text');
    token.data = data;
    token.decode = decode;
    return token;
  }
  comment(data) {
    const token = this.reset('comment');
    token.data = htmlNulls(data, '\uFFFD');
    return token;
  }
  readToken(frame) {
    const source = this.source;
    const length = source.length;
    const start = this.position;
    if (start >= length) return this.reset('eof');
    if (this.plaintext) {
      this.position = length;
      return this.text(StringSlice(source, start), false);
    }
    if (frame !== null && frame.textMode !== null) {
      let end;
      if (frame.textMode === 'plaintext' || frame.tagName === null) end = length;
      else if (frame.tagName === 'script') end = findScriptEnd(source, start);
      else end = findRawTextEnd(source, start, frame.tagName);
      if (end > start) {
        this.position = end;
        return this.text(StringSlice(source, start, end), frame.textMode === 'rcdata');
      }
    }
    const c = StringCharCodeAt(source, start);
    if (c !== 0x3C) {
      let end = StringIndexOf(source, '<', start);
      if (end < 0) end = length;
      this.position = end;
      return this.text(StringSlice(source, start, end), true);
    }
    const next = start + 1 < length ? StringCharCodeAt(source, start + 1) : -1;
    if (next === 0) {
      this.position = start + 2;
      return this.text('<\uFFFD', false);
    }
    if (codeAlpha(next)) return this.readTag(start + 1, 'start');
    if (next === 0x2F) {
      const after = start + 2 < length ? StringCharCodeAt(source, start + 2) : -1;
      if (after === -1) {
        this.position = length;
        return this.text('</', false);
      }
      if (codeAlpha(after)) return this.readTag(start + 2, 'end');
      if (after === 0x3E) {
        this.position = start + 3;
        return this.reset('ignored');
      }
      return this.bogusComment(start + 2);
    }
    if (next === 0x3F) return this.readProcessingInstruction(start + 2);
    if (next === 0x21) {
      if (StringSlice(source, start + 2, start + 4) === '--') return this.readComment(start + 4);
      if (StringSlice(source, start + 2, start + 9) === '[CDATA[' && frame !== null &&
          frame.namespace !== HTML_NAMESPACE && frame.namespace !== null) {
        let end = StringIndexOf(source, ']]>', start + 9);
        this.position = end < 0 ? length : end + 3;
        return this.text(htmlNulls(StringSlice(source, start + 9, end < 0 ? length : end), '\uFFFD'), false);
      }
      if (asciiLower(StringSlice(source, start + 2, start + 9)) === 'doctype') return this.readDoctype(start + 9);
      return this.bogusComment(start + 2);
    }
    this.position = start + 1;
    return this.text('<', false);
  }
  bogusComment(from) {
    const source = this.source;
    const end = StringIndexOf(source, '>', from);
    this.position = end < 0 ? source.length : end + 1;
    return this.comment(StringSlice(source, from, end < 0 ? source.length : end));
  }
  readTag(from, type) {
    const source = this.source;
    const length = source.length;
    let i = from;
    while (i < length) {
      const c = StringCharCodeAt(source, i);
      if (isTagWhitespace(c) || c === 0x2F || c === 0x3E) break;
      i++;
    }
    const token = this.reset(type);
    token.name = htmlNulls(asciiLower(StringSlice(source, from, i)), '\uFFFD');
    let seenNames = null;
    for (;;) {
      while (i < length && isTagWhitespace(StringCharCodeAt(source, i))) i++;
      if (i >= length) {
        this.position = length;
        return this.reset('ignored');
      }
      const c = StringCharCodeAt(source, i);
      if (c === 0x3E) {
        this.position = i + 1;
        break;
      }
      if (c === 0x2F) {
        if (i + 1 < length && StringCharCodeAt(source, i + 1) === 0x3E) {
          token.selfClosing = true;
          this.position = i + 2;
          break;
        }
        i++;
        continue;
      }
      const nameStart = i;
      i++; // a leading "=" belongs to the name
      while (i < length) {
        const d = StringCharCodeAt(source, i);
        if (isTagWhitespace(d) || d === 0x2F || d === 0x3E || d === 0x3D) break;
        i++;
      }
      const name = htmlNulls(asciiLower(StringSlice(source, nameStart, i)), '\uFFFD');
      let j = i;
      while (j < length && isTagWhitespace(StringCharCodeAt(source, j))) j++;
      let value = '';
      if (j < length && StringCharCodeAt(source, j) === 0x3D) {
        j++;
        while (j < length && isTagWhitespace(StringCharCodeAt(source, j))) j++;
        const q = j < length ? StringCharCodeAt(source, j) : -1;
        if (q === 0x22 || q === 0x27) {
          let end = StringIndexOf(source, q === 0x22 ? '"' : "'", j + 1);
          if (end < 0) end = length;
          value = StringSlice(source, j + 1, end);
          i = end + 1;
        } else {
          let end = j;
          while (end < length && !isTagWhitespace(StringCharCodeAt(source, end)) && StringCharCodeAt(source, end) !== 0x3E) end++;
          value = StringSlice(source, j, end);
          i = end;
        }
        value = decodeEntities(htmlNulls(value, '\uFFFD'), true);
      }
      if (type === 'end') continue;
      // A repeated name is dropped: a scan while the tag has few attributes, a set past that so a
      // tag with thousands stays linear.
      let repeated = false;
      if (token.attributeCount < 16) {
        for (let k = 0; k < token.attributeCount; k++) {
          if (token.attributes[k].name === name) { repeated = true; break; }
        }
      } else {
        if (seenNames === null) {
          seenNames = new SetCtor();
          for (let k = 0; k < token.attributeCount; k++) SetAdd(seenNames, token.attributes[k].name);
        }
        repeated = SetHas(seenNames, name);
        if (!repeated) SetAdd(seenNames, name);
      }
      if (repeated) continue;
      if (token.attributes === noTokenAttributes) token.attributes = newList();
      const index = token.attributeCount++;
      const entry = token.attributes[index];
      if (entry === undefined) mutationArraySet(token.attributes, index, new TokenAttribute(name, value));
      else { entry.name = name; entry.value = value; }
    }
    if (token.name === '') return this.text('<', false);
    return token;
  }
  readComment(from) {
    const source = this.source;
    const length = source.length;
    if (StringCharCodeAt(source, from) === 0x3E) { this.position = from + 1; return this.comment(''); }
    if (StringSlice(source, from, from + 2) === '->') { this.position = from + 2; return this.comment(''); }
    let i = from;
    for (;;) {
      const dash = StringIndexOf(source, '--', i);
      if (dash < 0) {
        this.position = length;
        return this.comment(StringSlice(source, from));
      }
      let k = dash + 2;
      while (k < length && StringCharCodeAt(source, k) === 0x2D) k++;
      // "--->" style runs: the comment ends at "-->" with the extra dashes kept as data.
      const close = k < length ? StringCharCodeAt(source, k) : -1;
      if (close === 0x3E) {
        this.position = k + 1;
        return this.comment(StringSlice(source, from, k - 2));
      }
      if (k === dash + 2 && close === 0x21 && k + 1 < length && StringCharCodeAt(source, k + 1) === 0x3E) {
        this.position = k + 2;
        return this.comment(StringSlice(source, from, dash));
      }
      if (close === -1) {
        this.position = length;
        return this.comment(StringSlice(source, from, dash));
      }
      i = k - 1;
    }
  }
  readProcessingInstruction(from) {
    const source = this.source;
    const length = source.length;
    if (from >= length) { this.position = length; return this.reset('ignored'); }
    const first = StringCharCodeAt(source, from);
    if (!codeAlpha(first) && first !== 0x5F) return this.bogusComment(from - 1);
    let i = from;
    while (i < length) {
      const c = StringCharCodeAt(source, i);
      if (!codeAlphaNumeric(c) && c !== 0x5F && c !== 0x2D) break;
      i++;
    }
    if (i >= length) { this.position = length; return this.reset('ignored'); }
    const target = StringSlice(source, from, i);
    const after = StringCharCodeAt(source, i);
    const lower = asciiLower(target);
    if ((!isTagWhitespace(after) && after !== 0x3F && after !== 0x3E) || lower === 'xml' || lower === 'xml-stylesheet') {
      return this.bogusComment(from - 1);
    }
    while (i < length && isTagWhitespace(StringCharCodeAt(source, i))) i++;
    const end = StringIndexOf(source, '>', i);
    if (end < 0) { this.position = length; return this.reset('ignored'); }
    let dataEnd = end;
    if (dataEnd > i && StringCharCodeAt(source, dataEnd - 1) === 0x3F) dataEnd--;
    this.position = end + 1;
    const token = this.reset('pi');
    token.name = target;
    token.data = htmlNulls(StringSlice(source, i, dataEnd), '\uFFFD');
    return token;
  }
  readDoctype(from) {
    const source = this.source;
    const length = source.length;
    const token = this.reset('doctype');
    let i = from;
    while (i < length && isTagWhitespace(StringCharCodeAt(source, i))) i++;
    let nameEnd = i;
    while (nameEnd < length && !isTagWhitespace(StringCharCodeAt(source, nameEnd)) && StringCharCodeAt(source, nameEnd) !== 0x3E) nameEnd++;
    token.name = htmlNulls(asciiLower(StringSlice(source, i, nameEnd)), '\uFFFD');
    if (token.name === '') token.forceQuirks = true;
    i = nameEnd;
    while (i < length && isTagWhitespace(StringCharCodeAt(source, i))) i++;
    const readQuoted = () => {
      while (i < length && isTagWhitespace(StringCharCodeAt(source, i))) i++;
      const q = i < length ? StringCharCodeAt(source, i) : -1;
      if (q !== 0x22 && q !== 0x27) { token.forceQuirks = true; return null; }
      const end = StringIndexOf(source, q === 0x22 ? '"' : "'", i + 1);
      const close = StringIndexOf(source, '>', i + 1);
      if (end < 0 || (close >= 0 && close < end)) {
        token.forceQuirks = true;
        const stop = close < 0 ? length : close;
        const value = StringSlice(source, i + 1, stop);
        i = stop;
        return htmlNulls(value, '\uFFFD');
      }
      const value = StringSlice(source, i + 1, end);
      i = end + 1;
      return htmlNulls(value, '\uFFFD');
    };
    if (i >= length) token.forceQuirks = true;
    else if (StringCharCodeAt(source, i) !== 0x3E) {
      const keyword = asciiLower(StringSlice(source, i, i + 6));
      if (keyword === 'public') {
        i += 6;
        token.publicId = readQuoted();
        if (token.publicId !== null) {
          while (i < length && isTagWhitespace(StringCharCodeAt(source, i))) i++;
          const q = i < length ? StringCharCodeAt(source, i) : -1;
          if (q === 0x22 || q === 0x27) token.systemId = readQuoted();
          else if (q !== 0x3E) token.forceQuirks = true;
        }
      } else if (keyword === 'system') {
        i += 6;
        token.systemId = readQuoted();
      } else {
        token.forceQuirks = true;
      }
    }
    const end = StringIndexOf(source, '>', i);
    if (end < 0) { token.forceQuirks = true; this.position = length; } else this.position = end + 1;
    return token;
  }
}
ObjectSetPrototypeOf(HtmlTokenizer.prototype, null);
// The first "</name" followed by ">", "/" or whitespace, ASCII case-insensitively.
function findRawTextEnd(source, from, name) {
  let i = from;
  for (;;) {
    const lt = StringIndexOf(source, '</', i);
    if (lt < 0) return source.length;
    const after = lt + 2 + name.length;
    if (asciiLower(StringSlice(source, lt + 2, after)) === name) {
      const c = after < source.length ? StringCharCodeAt(source, after) : -1;
      if (c === 0x3E || c === 0x2F || isTagWhitespace(c)) return lt;
    }
    i = lt + 2;
  }
}
function scriptTagAt(source, i) {
  if (asciiLower(StringSlice(source, i, i + 6)) !== 'script') return false;
  const c = i + 6 < source.length ? StringCharCodeAt(source, i + 6) : -1;
  return c === 0x2F || c === 0x3E || isTagWhitespace(c);
}
// The end of script data, following the escaped and double-escaped states.
function findScriptEnd(source, from) {
  const length = source.length;
  let state = 0; // 0 data, 1 escaped, 2 double escaped
  let i = from;
  while (i < length) {
    const c = StringCharCodeAt(source, i);
    if (c === 0x3C) {
      if (state === 0 && StringSlice(source, i + 1, i + 4) === '!--') { state = 1; i += 4; continue; }
      if (StringCharCodeAt(source, i + 1) === 0x2F && scriptTagAt(source, i + 2)) {
        if (state === 2) { state = 1; i += 8; continue; }
        return i;
      }
      if (state === 1 && scriptTagAt(source, i + 1)) { state = 2; i += 7; continue; }
    } else if (c === 0x2D && state !== 0 && StringSlice(source, i, i + 3) === '-->') {
      state = 0;
      i += 3;
      continue;
    }
    i++;
  }
  return length;
}

export { nameSet, htmlVoidElements, htmlTextMode, NumberParseInt, StringReplace, htmlNulls, decodeEntities,
  noTokenAttributes, HtmlTokenizer };
