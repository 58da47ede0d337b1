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
