// Strings that are not well-formed UTF-16, made the same way in Chromium (record.mjs) and in the
// runtime's realm: each fault (a lone high or low surrogate, a reversed pair, runs of them) alone and
// at the start, in the middle and at the end of neighbours (Latin, emoji, CJK, right-to-left text,
// and JSON's specials: quotes, backslashes, "\u" and control characters), plus the halves that
// `slice` leaves of an emoji. Well-formed controls ride along, so a road that mangles every string
// shows as well as one that mangles only these. Each entry is [name, string].
globalThis.illFormedStrings = function () {
  const faults = [
    ['high', '\uD83D'],
    ['low', '\uDE00'],
    ['reversed', '\uDE00\uD83D'],
    ['highs', '\uD83D\uD83D\uD83D\uD83D\uD83D'],
    ['lows', '\uDC00\uDC00\uDC00'],
    ['alternating', '\uDFFF\uD800\uDFFF\uD800'],
    ['edges', '\uD800\uDBFF\uDC00'],
  ];
  const neighbours = [
    ['latin', 'Score '],
    ['emoji', '\uD83D\uDE00'],
    ['cjk', '\u6F22\u5B57'],
    ['rtl', '\u05E9\u05DC\u05D5\u05DD'],
    ['quote', '"'],
    ['backslash', '\\'],
    ['escape', '\\u'],
    ['controls', '\n\t'],
  ];
  const out = [];
  for (const [fault, text] of faults) {
    out.push([fault, text]);
    for (const [name, around] of neighbours) {
      out.push([fault + ' at start of ' + name, text + around]);
      out.push([fault + ' in ' + name, around + text + around]);
      out.push([fault + ' at end of ' + name, around + text]);
    }
  }
  const emoji = '\uD83D\uDE00';
  out.push(['first half of an emoji', ('Score ' + emoji).slice(0, 7)]);
  out.push(['second half of an emoji', (emoji + ' x').slice(1)]);
  out.push(['halves swapped', emoji[1] + emoji[0]]);
  out.push(['well-formed emoji', 'Score ' + emoji]);
  out.push(['well-formed mixed', 'a\u6F22\u05E9' + emoji + '"\\']);
  out.push(['replacement itself', 'Score \uFFFD']);
  return out;
};

// The string as a USV string: each lone surrogate becomes U+FFFD.
globalThis.illFormedAsUsv = function (text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) { out += text[i] + text[i + 1]; i++; continue; }
    }
    out += c >= 0xD800 && c <= 0xDFFF ? '\uFFFD' : text[i];
  }
  return out;
};

// Byte sequences that are not well-formed UTF-8, made the same way on every side: each fault
// (truncated, overlong, surrogate, past U+10FFFF, stray continuation, bytes never used) alone and
// between ASCII letters, plus well-formed sequences of each width. Each entry is [name, bytes].
globalThis.illFormedByteSequences = function () {
  const faults = [
    ['two cut', [0xC3]], ['three cut after one', [0xE6]], ['three cut after two', [0xE6, 0xBC]],
    ['four cut after one', [0xF0]], ['four cut after two', [0xF0, 0x9F]], ['four cut after three', [0xF0, 0x9F, 0x98]],
    ['overlong two', [0xC0, 0xAF]], ['overlong two high', [0xC1, 0xBF]], ['overlong three', [0xE0, 0x80, 0xAF]],
    ['overlong four', [0xF0, 0x80, 0x80, 0xAF]], ['surrogate high', [0xED, 0xA0, 0x80]],
    ['surrogate low', [0xED, 0xBF, 0xBF]], ['surrogate pair', [0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80]],
    ['past the last', [0xF4, 0x90, 0x80, 0x80]], ['lead F5', [0xF5, 0x80, 0x80, 0x80]], ['lead FF', [0xFF]],
    ['lead FE', [0xFE, 0xFE, 0xFF, 0xFF]], ['continuation', [0x80]], ['continuations', [0x80, 0xBF, 0x80]],
    ['lead then ascii', [0xE2, 0x41]], ['lead then lead', [0xE2, 0xE2, 0x82, 0xAC]],
    ['five byte form', [0xF8, 0x88, 0x80, 0x80, 0x80]], ['six byte form', [0xFC, 0x84, 0x80, 0x80, 0x80, 0x80]],
    ['two then cut three', [0xC3, 0xA9, 0xE2, 0x82]],
  ];
  const wellFormed = [['ascii', [0x41]], ['two', [0xC3, 0xA9]], ['three', [0xE2, 0x82, 0xAC]],
    ['four', [0xF0, 0x9F, 0x98, 0x80]], ['last', [0xF4, 0x8F, 0xBF, 0xBF]], ['replacement', [0xEF, 0xBF, 0xBD]],
    ['byte order mark inside', [0x41, 0xEF, 0xBB, 0xBF]]];
  const out = [];
  for (const [name, bytes] of faults) {
    out.push([name, bytes]);
    out.push([name + ' between letters', [0x61].concat(bytes, [0x62])]);
    out.push([name + ' twice', bytes.concat(bytes)]);
  }
  for (const [name, bytes] of wellFormed) out.push(['well-formed ' + name, bytes]);
  return out;
};
