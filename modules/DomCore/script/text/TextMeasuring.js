// The DOM script's text measuring: computed values as text styles, run widths through the host's
// measureText native (cached per font generation), greedy lines at UAX #14 opportunities, and
// paragraph leaves shaped through the layoutParagraph native with a script fallback when the host
// lays out no paragraphs. Offsets are UTF-16 indices except in paragraph requests (UTF-8 bytes).

const layoutLineBreaking = createUnicodeLineBreaking({
  UNICODE_LINE_BREAK_RANGES, UNICODE_LINE_BREAK_CLASSES,
});
const layoutParagraphNative = typeof native.layoutParagraph === 'function' ? native.layoutParagraph : null;
const normalLineHeightNative = typeof native.normalLineHeight === 'function' ? native.normalLineHeight : null;
const measureSlotsView = layoutMeasureTextNative !== null ? new FloatArray64(native.textMeasureBuffer) : null;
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

// The text style of computed values: the fields the run measure takes.
function textStyleFor(values) {
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  const weight = cssNumber(values['font-weight'] === 'bold' ? '700' : values['font-weight'] === 'normal' ? '400'
    : values['font-weight'], 400);
  const spacing = values['letter-spacing'];
  const letterSpacing = spacing === undefined || spacing === 'normal' ? 0 : finiteLength(spacing, 0, 0, fontSize);
  const family = values['font-family'] === undefined || StringTrim('' + values['font-family']) === ''
    ? 'serif' : '' + values['font-family'];
  const slant = fontStyleFields(values['font-style']);
  const style = {
    fontSize, opticalSize: fontSize, fontWeight: NumberIsFinite(weight) ? weight : 400, lineHeight: 0,
    letterSpacing: NumberIsFinite(letterSpacing) ? letterSpacing : 0, align: values['text-align'],
    fontFamily: family, fontStretch: fontStretchPercent(values['font-stretch']), fontStyle: slant[0],
    obliqueAngle: slant[1], lineHeightNormal: false,
  };
  const lineHeight = values['line-height'];
  const number = lineHeight === undefined ? NaN : cssNumber(lineHeight, NaN);
  if (NumberIsFinite(number) && RegExpTest(/^\s*[-+]?[\d.]+(e[-+]?\d+)?\s*$/i, '' + lineHeight)) {
    style.lineHeight = MathMax(0, number * fontSize);
  } else {
    const length = lineHeight === undefined || lineHeight === 'normal' ? NaN : finiteLength(lineHeight, 0, NaN, fontSize);
    if (NumberIsFinite(length)) {
      style.lineHeight = MathMax(0, length);
    } else {
      style.lineHeightNormal = true;
      style.lineHeight = normalTextLineHeight(style);
    }
  }
  return style;
}

function normalTextLineHeight(style) {
  if (normalLineHeightNative === null) return 1.2 * style.fontSize;
  return normalLineHeightNative(style.fontSize, style.fontWeight, style.fontStretch, style.fontStyle,
                                style.obliqueAngle, style.fontFamily, style.opticalSize);
}

function fontCacheKey(text, style) {
  return JSONStringify([text, style.fontSize, style.fontWeight, style.lineHeight, style.letterSpacing,
                        style.fontFamily, style.fontStyle, style.fontStretch, style.obliqueAngle, style.opticalSize]);
}

// The advance width of `text` in `style`; leaves the six metrics in measureSlotsView.
function measureTextWidth(text, style) {
  if (layoutMeasureTextNative === null) {
    return text.length * fixedTextAdvance * style.fontSize + MathMax(0, text.length - 1) * (style.letterSpacing || 0);
  }
  const generation = native.textMeasureGeneration();
  if (generation !== textMeasurementGeneration) {
    textMeasurementCache = new MapCtor();
    textMeasurementGeneration = generation;
  }
  const cacheable = text.length <= maximumCachedTextLength;
  const key = cacheable ? fontCacheKey(text, style) : '';
  if (cacheable) {
    const hit = MapGet(textMeasurementCache, key);
    if (hit !== undefined) {
      for (let i = 0; i < 6; i++) measureSlotsView[i] = hit[i];
      return hit[0];
    }
  }
  layoutMeasureTextNative(text, style.fontSize, style.fontWeight, style.lineHeight, style.letterSpacing,
                          style.fontFamily, style.fontStyle, style.fontStretch, style.obliqueAngle, style.opticalSize);
  noteWebFontDemands();
  if (cacheable) {
    if (MapSize(textMeasurementCache) >= maximumTextMeasurements) {
      // Insertion order: the oldest entry goes first.
      MapDelete(textMeasurementCache, MapIteratorNext(MapKeys(textMeasurementCache)).value);
    }
    const copy = newList();
    for (let i = 0; i < 6; i++) copy[i] = measureSlotsView[i];
    MapSet(textMeasurementCache, key, copy);
  }
  return measureSlotsView[0];
}

// Greedy lines of text[0, length) no wider than maxWidth where the break opportunities allow:
// trailing spaces hang, a piece without an opportunity overflows, hard breaks always break.
// `widthOf(start, end)` measures a piece. Lines are { start, end, width }.
function greedyTextLines(text, maxWidth, widthOf) {
  const breaks = layoutLineBreaking.unicodeLineBreaks(text);
  const offsets = newList();
  const iterator = MapKeys(breaks);
  for (let step = MapIteratorNext(iterator); !step.done; step = MapIteratorNext(iterator)) offsets[offsets.length] = step.value;
  ArraySort(offsets, (a, b) => a - b);
  const lines = newList();
  const trimmedEnd = (start, end) => {
    while (end > start) {
      const unit = StringCharCodeAt(text, end - 1);
      if (unit !== 0x20 && unit !== 0x09 && unit !== 0x0A && unit !== 0x0D) break;
      end--;
    }
    return end;
  };
  let start = 0;
  let fit = -1;
  let fitWidth = 0;
  for (let k = 0; k < offsets.length; k++) {
    const at = offsets[k];
    if (at <= start) continue;
    const width = widthOf(start, trimmedEnd(start, at));
    if (width > maxWidth + 1e-3 && fit > start) {
      mutationArrayPush(lines, { start, end: fit, width: fitWidth });
      start = fit;
      fit = -1;
      k--;
      continue;
    }
    if (MapGet(breaks, at) === 2) {
      mutationArrayPush(lines, { start, end: at, width });
      start = at;
      fit = -1;
    } else {
      fit = at;
      fitWidth = width;
    }
  }
  if (start < text.length || lines.length === 0) {
    mutationArrayPush(lines, { start, end: text.length, width: widthOf(start, trimmedEnd(start, text.length)) });
  }
  return lines;
}

// The lines of a simple text leaf at `wrapWidth` (Infinity for none): { text, width }.
function measuredTextLines(text, whiteSpace, overflowWrap, wrapWidth, style) {
  const wraps = whiteSpace !== 'nowrap' && whiteSpace !== 'pre';
  const lines = greedyTextLines(text, wraps ? wrapWidth : Infinity,
                                (start, end) => measureTextWidth(StringSlice(text, start, end), style));
  const out = newList();
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    mutationArrayPush(out, { text: StringSlice(text, line.start, line.end), width: line.width });
  }
  return out;
}

function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = StringCharCodeAt(text, i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.length) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

// A paragraph leaf's text position (UTF-16) for a UTF-8 byte offset of its request.
function paragraphIndexOfByte(leaf, byte) {
  const index = MapGet(leaf.byteOffsets, byte);
  return index === undefined ? leaf.text.length : index;
}

function paragraphByteOffsets(text) {
  const offsets = new MapCtor();
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    MapSet(offsets, bytes, i);
    const unit = StringCharCodeAt(text, i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.length) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  MapSet(offsets, bytes, text.length);
  return offsets;
}

function paragraphRunStyleFields(run, style) {
  run.fontSize = style.fontSize;
  run.opticalSize = style.opticalSize;
  run.fontWeight = style.fontWeight;
  run.lineHeight = style.lineHeight;
  run.letterSpacing = style.letterSpacing;
  run.fontFamily = style.fontFamily;
  run.fontStretch = style.fontStretch;
  run.fontStyle = style.fontStyle;
  run.obliqueAngle = style.obliqueAngle;
  run.lineHeightNormal = style.lineHeightNormal;
  return run;
}

// The shaped result of a paragraph leaf at `width` of `widthKind` (0 definite, 1 min-content,
// 2 max-content): { width, height, minContent, maxContent, fragments, firstBaseline }, cached per
// leaf and font generation. Fragment offsets are UTF-16 indices into leaf.text.
function shapeParagraph(leaf, width, widthKind) {
  const text = leaf.text;
  if (leaf.byteOffsets === undefined) leaf.byteOffsets = paragraphByteOffsets(text);
  const runs = newList();
  if (text !== '') mutationArrayPush(runs, paragraphRunStyleFields({ start: 0, end: 0, id: leaf.runs.length }, leaf.fontStyle));
  let byte = 0;
  for (let i = 0; i < leaf.runs.length; i++) {
    const run = leaf.runs[i];
    const length = utf8Length(StringSlice(text, run.start, run.end));
    mutationArrayPush(runs, paragraphRunStyleFields({ start: byte, end: byte + length, id: i }, run.style));
    byte += length;
  }
  // Atomic inlines travel as inline boxes at their UTF-8 offsets, as big as their margin boxes.
  const boxes = newList();
  const atoms = leaf.atoms === undefined ? null : leaf.atoms;
  for (let i = 0; atoms !== null && i < atoms.length; i++) {
    const atom = atoms[i];
    mutationArrayPush(boxes, { index: utf8Length(StringSlice(text, 0, atom.at)), id: i, width: atom.width,
                               height: atom.height, baseline: MathMin(atom.height, MathMax(0, atom.baseline)),
                               edge: atom.edge === undefined ? 0 : atom.edge });
  }
  const request = {
    text, runs: publicArray(runs), boxes: publicArray(boxes), width: NumberIsFinite(width) ? MathMax(0, width) : 0, widthKind,
    wrap: leaf.wrap, preserveSpaces: leaf.preserveSpaces,
    align: leaf.textAlign === 'center' ? 1 : leaf.textAlign === 'right' || leaf.textAlign === 'end' ? 2 : 0,
  };
  const key = JSONStringify(request);
  const generation = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  if (leaf.cache === undefined || leaf.cache.fonts !== generation) leaf.cache = { fonts: generation, results: new MapCtor() };
  const cached = MapGet(leaf.cache.results, key);
  if (cached !== undefined) return cached;
  let result = null;
  if (layoutParagraphNative !== null) {
    const answer = layoutParagraphNative(key);
    noteWebFontDemands();
    if (answer !== '') {
      const shaped = JSONParse(answer);
      const fragments = newList();
      for (let i = 0; i < shaped.fragments.length; i++) {
        const f = shaped.fragments[i];
        mutationArrayPush(fragments, {
          id: f.id, start: paragraphIndexOfByte(leaf, f.start), end: paragraphIndexOfByte(leaf, f.end), x: f.x, y: f.y,
          width: f.width, height: f.height, baseline: f.baseline, line: f.line, kind: f.kind,
        });
      }
      result = { width: shaped.width, height: shaped.height, minContent: shaped.minContent,
                 maxContent: shaped.maxContent, fragments, fallback: false };
    }
  }
  if (result === null) result = fallbackParagraph(leaf, width, widthKind);
  result.firstBaseline = result.fragments.length > 0 ? result.fragments[0].y + result.fragments[0].baseline : NaN;
  if (MapSize(leaf.cache.results) >= 16) leaf.cache.results = new MapCtor();
  MapSet(leaf.cache.results, key, result);
  return result;
}

// The run of `leaf` holding text index `at`.
function paragraphRunAt(leaf, at) {
  const runs = leaf.runs;
  for (let i = 0; i < runs.length; i++) if (at < runs[i].end) return i;
  return runs.length - 1;
}

// The width of text[start, end) of a paragraph leaf, run by run.
function paragraphPieceWidth(leaf, start, end) {
  let width = 0;
  for (let i = 0; i < leaf.runs.length && start < end; i++) {
    const run = leaf.runs[i];
    const from = MathMax(start, run.start);
    const to = MathMin(end, run.end);
    if (from < to) width += measureTextWidth(StringSlice(leaf.text, from, to), run.style);
  }
  return width;
}

// Greedy lines of a paragraph with atoms: each atom is an object replacement character (a break
// opportunity on both sides) as wide as its box. Lines come back in text indices with the atoms
// they hold.
function atomParagraphLines(leaf, limit) {
  const text = leaf.text;
  const atoms = leaf.atoms;
  let breakText = '';
  const source = newList();
  const atomOf = newList();
  let next = 0;
  // An inline's start edge holds on to the text after it and its end edge to the text before it,
  // as opening and closing punctuation do.
  const stand = (atom) => atom.edge === 1 ? '(' : atom.edge === 2 ? ')' : '\uFFFC';
  for (let i = 0; i <= text.length; i++) {
    while (next < atoms.length && atoms[next].at === i) {
      breakText += stand(atoms[next]);
      mutationArrayPush(source, i);
      mutationArrayPush(atomOf, next);
      next++;
    }
    if (i === text.length) break;
    breakText += text[i];
    mutationArrayPush(source, i);
    mutationArrayPush(atomOf, -1);
  }
  while (next < atoms.length) {
    breakText += stand(atoms[next]);
    mutationArrayPush(source, text.length);
    mutationArrayPush(atomOf, next++);
  }
  const sourceAt = (index) => index < source.length ? source[index] : text.length;
  const widthOf = (start, end) => {
    let width = 0;
    let from = start;
    for (let i = start; i <= end; i++) {
      if (i === end || atomOf[i] >= 0) {
        if (i > from) width += paragraphPieceWidth(leaf, sourceAt(from), sourceAt(i));
        if (i < end) width += atoms[atomOf[i]].width;
        from = i + 1;
      }
    }
    return width;
  };
  const broken = greedyTextLines(breakText, limit, widthOf);
  const lines = [];
  for (let l = 0; l < broken.length; l++) {
    const line = broken[l];
    const held = newList();
    for (let i = line.start; i < line.end; i++) if (atomOf[i] >= 0) mutationArrayPush(held, atomOf[i]);
    ArrayPush(lines, { start: sourceAt(line.start), end: sourceAt(line.end), width: line.width, atoms: held });
  }
  return lines;
}

// The script's own paragraph layout: greedy lines over the runs, one text fragment per run piece
// on a line; lines as tall as their tallest run.
function fallbackParagraph(leaf, width, widthKind) {
  const text = leaf.text;
  const pieceWidth = (start, end) => paragraphPieceWidth(leaf, start, end);
  const withAtoms = leaf.atoms !== undefined && leaf.atoms.length > 0;
  const linesAt = (limit) => withAtoms ? atomParagraphLines(leaf, limit) : greedyTextLines(text, limit, pieceWidth);
  const unlimited = linesAt(Infinity);
  let maxContent = 0;
  for (let i = 0; i < unlimited.length; i++) maxContent = MathMax(maxContent, unlimited[i].width);
  const narrowest = linesAt(0);
  let minContent = 0;
  for (let i = 0; i < narrowest.length; i++) minContent = MathMax(minContent, narrowest[i].width);
  const limit = !leaf.wrap ? Infinity : widthKind === 0 ? width : widthKind === 1 ? 0 : Infinity;
  const lines = limit === Infinity ? unlimited : limit === 0 ? narrowest : linesAt(limit);
  const fragments = newList();
  let y = 0;
  let widest = 0;
  const available = widthKind === 0 && NumberIsFinite(width) ? width : maxContent;
  for (let l = 0; l < lines.length; l++) {
    const line = lines[l];
    let lineHeight = 0;
    let ascent = 0;
    for (let i = paragraphRunAt(leaf, line.start); i < leaf.runs.length; i++) {
      const run = leaf.runs[i];
      if (run.start >= MathMax(line.end, line.start + 1)) break;
      const strut = lineStrut(run.style, null, true);
      lineHeight = MathMax(lineHeight, run.style.lineHeight);
      ascent = MathMax(ascent, strut.above);
    }
    // The line's atoms raise it to their baselines and heights.
    const lineAtoms = line.atoms === undefined ? newList() : line.atoms;
    const atoms = leaf.atoms;
    let descent = lineHeight - ascent;
    for (let k = 0; k < lineAtoms.length; k++) {
      const atom = atoms[lineAtoms[k]];
      ascent = MathMax(ascent, atom.baseline);
      descent = MathMax(descent, atom.height - atom.baseline);
    }
    lineHeight = MathMax(lineHeight, ascent + descent);
    const free = MathMax(0, available - line.width);
    let x = leaf.textAlign === 'center' ? free / 2 : leaf.textAlign === 'right' || leaf.textAlign === 'end' ? free : 0;
    let nextAtom = 0;
    const placeAtomsBefore = (position) => {
      while (nextAtom < lineAtoms.length && atoms[lineAtoms[nextAtom]].at <= position) {
        const atom = atoms[lineAtoms[nextAtom]];
        mutationArrayPush(fragments, { id: lineAtoms[nextAtom], start: atom.at, end: atom.at, x, y: y + ascent - atom.baseline,
                                       width: atom.width, height: atom.height, baseline: ascent, line: l, kind: 1 });
        x += atom.width;
        nextAtom++;
      }
    };
    for (let i = paragraphRunAt(leaf, line.start); i < leaf.runs.length; i++) {
      const run = leaf.runs[i];
      const from = MathMax(line.start, run.start);
      const to = MathMin(line.end, run.end);
      if (run.start >= line.end && line.end > line.start) break;
      if (from >= to && line.end > line.start) continue;
      // Text pieces split where atoms sit.
      let at = from;
      while (true) {
        placeAtomsBefore(at);
        const stop = nextAtom < lineAtoms.length && atoms[lineAtoms[nextAtom]].at < to ? atoms[lineAtoms[nextAtom]].at : to;
        const pieceWidthValue = measureTextWidth(StringSlice(text, at, stop), run.style);
        if (stop > at || (from === to && nextAtom === lineAtoms.length)) {
          mutationArrayPush(fragments, { id: i, start: at, end: stop, x, y, width: pieceWidthValue, height: lineHeight,
                                         baseline: ascent, line: l, kind: 0 });
        }
        x += pieceWidthValue;
        if (stop >= to) break;
        at = stop;
      }
      if (line.end === line.start) break;
    }
    placeAtomsBefore(Infinity);
    widest = MathMax(widest, line.width);
    y += lineHeight;
  }
  return { width: widest, height: y, minContent, maxContent, fragments, fallback: true };
}
