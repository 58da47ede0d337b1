// The DOM script's text measuring and paragraph shaping (script/text/TextMeasuring.js) evaluated
// with the modules it builds on, over a scripted measure native: 8 px per code unit at 16 px (16
// for CJK ideographs), ascent 0.75 em and descent 0.25 em; a text holding "T" has a 30 px line
// under line-height normal, as a taller fallback font would give it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

// The layout half and the text modules bundled on their own (script/tests/text-alone.js).
const textAlone = readFileSync(process.env.TEXT_ALONE_SCRIPT, 'utf8');

// A realm of the modules over `native`, with the tree's few members they reach given as stand-ins;
// `layoutFontsGeneration` is the harness's to set.
function realm(native) {
  globalThis.__layoutBootstrap = native;
  globalThis.__layoutHost = {
    NodeStateRecord: class NodeStateRecord {},
    noteWebFontDemands() {},
    stateOf(node) { return node !== null && typeof node === 'object' ? node.state : undefined; },
    rootState(state) { while (state.parent !== null) state = state.parent; return state; },
    isShadowRootState(state) { return state.type === 11 && state.host != null; },
    styleIdFor(state) { return state.styleId; },
  };
  vm.runInThisContext(textAlone, { filename: 'tovarin://dom-core/text-alone.js' });
  const modules = globalThis.__textAlone;
  modules.setFonts(0);
  return { ...modules, list: (items) => Array.prototype.slice.call(items) };
}

const cjk = (unit) => unit >= 0x3000 && unit <= 0x9fff;
function measuringNative(extra = {}) {
  const buffer = new ArrayBuffer(80);
  const slots = new Float64Array(buffer);
  const calls = { measure: 0, normal: 0, paragraph: 0 };
  const native = {
    textMeasureBuffer: buffer,
    measureText(text, fontSize, weight, lineHeight, spacing, family, style, stretch, angle, optical, normal) {
      calls.measure++;
      let width = 0;
      for (let i = 0; i < text.length; i++) width += (cjk(text.charCodeAt(i)) ? 16 : 8) * fontSize / 16 + spacing;
      slots.set([width, 0.75 * fontSize, 0.25 * fontSize, normal && text.includes('T') ? 30 : lineHeight,
                 0.75 * fontSize, 0.25 * fontSize]);
    },
    normalLineHeight(fontSize) { calls.normal++; return fontSize * 1.25; },
    ...extra,
  };
  return { native, calls, slots };
}

const values = (more = {}) => ({ 'font-size': '16px', 'line-height': '20px', 'font-weight': '400',
  'letter-spacing': 'normal', 'text-align': 'start', 'font-family': 'Sans', 'font-style': 'normal',
  'font-stretch': 'normal', ...more });

test('text styles from computed values', () => {
  const { native } = measuringNative();
  const r = realm(native);
  const cases = [
    [{ 'font-style': 'oblique' }, { fontStyle: 2, obliqueAngle: 14 }],
    [{ 'font-style': 'oblique 100deg' }, { fontStyle: 0, obliqueAngle: 0 }],
    [{ 'font-style': 'oblique -20deg' }, { fontStyle: 2, obliqueAngle: -20 }],
    [{ 'font-style': 'italic' }, { fontStyle: 1, obliqueAngle: 0 }],
    [{ 'font-stretch': '150%' }, { fontStretch: 150 }],
    [{ 'font-stretch': '1500%' }, { fontStretch: 100 }],
    [{ 'font-stretch': 'condensed' }, { fontStretch: 75 }],
    [{ 'font-size': '20px', 'line-height': '1.5' }, { lineHeight: 30, lineHeightNormal: false }],
    [{ 'font-size': '20px', 'line-height': '150%' }, { lineHeight: 30 }],
    [{ 'font-size': '20px', 'line-height': 'normal' }, { lineHeight: 25, lineHeightNormal: true }],
    [{ 'letter-spacing': '0.1em', 'font-size': '20px' }, { letterSpacing: 2 }],
    [{ 'font-family': '' }, { fontFamily: 'serif' }],
    [{ 'font-weight': 'bold' }, { fontWeight: 700 }],
  ];
  for (const [input, want] of cases) {
    const style = r.textStyleFor(values(input));
    for (const key of Object.keys(want)) assert.equal(style[key], want[key], `${JSON.stringify(input)} ${key}`);
  }
  // No usable native answer: 1.2 em.
  for (const bad of [0, NaN, -3, Infinity]) {
    const fallback = realm(measuringNative({ normalLineHeight: () => bad }).native);
    assert.equal(fallback.textStyleFor(values({ 'font-size': '20px', 'line-height': 'normal' })).lineHeight, 24);
  }
});

test('text styles are cached per record while their inputs stand', () => {
  const { native, calls } = measuringNative();
  const r = realm(native);
  const record = values({ 'line-height': 'normal' });
  const first = r.textStyleFor(record);
  const second = r.textStyleFor(record);
  assert.notEqual(first, second, 'a copy each time');
  assert.deepEqual(first, second);
  assert.equal(calls.normal, 1);
  second.fontSize = 99;
  assert.equal(r.textStyleFor(record).fontSize, 16, 'a caller changing its copy changes nothing');
  record['font-size'] = '32px';
  assert.equal(r.textStyleFor(record).lineHeight, 40);
  assert.equal(calls.normal, 2);
  // A new font generation asks again for line-height normal only.
  r.setFonts(5);
  r.textStyleFor(record);
  assert.equal(calls.normal, 3);
  const fixed = values();
  r.textStyleFor(fixed);
  r.setFonts(6);
  r.textStyleFor(fixed);
  assert.equal(calls.normal, 3);
});

test('families are scoped by the shadow hosts around an element when web fonts are on', () => {
  const documentState = { type: 9, parent: null };
  const outerHost = { type: 1, parent: documentState, styleId: 3 };
  const outerRoot = { type: 11, parent: null, host: outerHost };
  const innerHost = { type: 1, parent: outerRoot, styleId: 5 };
  const innerRoot = { type: 11, parent: null, host: innerHost };
  const inside = { state: { type: 1, parent: innerRoot } };
  const plain = { state: { type: 1, parent: documentState } };
  const withFonts = realm(measuringNative({ webFont() {} }).native);
  assert.equal(withFonts.fontScopeFor(inside), '5,3');
  assert.equal(withFonts.fontScopeFor(plain), -1);
  assert.equal(withFonts.fontScopeFor({}), -1);
  assert.equal(withFonts.scopedFontFamily('Sans', '5,3'), '\u001f5,3:Sans');
  assert.equal(withFonts.scopedFontFamily('Sans', -1), 'Sans');
  assert.equal(withFonts.textStyleFor(values(), inside).fontFamily, '\u001f5,3:Sans');
  assert.equal(withFonts.textStyleFor(values(), plain).fontFamily, 'Sans');
  const without = realm(measuringNative().native);
  assert.equal(without.fontScopeFor(inside), -1);
  assert.equal(without.scopedFontFamily('Sans', '5,3'), 'Sans');
});

test('measurements are cached least recently used, for short finite texts only', () => {
  const { native, calls, slots } = measuringNative();
  const r = realm(native);
  const style = r.textStyleFor(values());
  const long = 'x'.repeat(4097);
  const limit = 'x'.repeat(4096);
  r.measureTextWidth(limit, style);
  r.measureTextWidth(limit, style);
  assert.equal(calls.measure, 1);
  r.measureTextWidth(long, style);
  r.measureTextWidth(long, style);
  assert.equal(calls.measure, 3);
  // A hit refills the shared slots.
  r.measureTextWidth('ab', style);
  slots.fill(0);
  assert.equal(r.measureTextWidth('ab', style), 16);
  assert.deepEqual([...slots].slice(0, 6), [16, 12, 4, 20, 12, 4]);
  // 2,048 entries: the least recently used goes, not the oldest when that was hit since.
  r.forgetTextMeasurements();
  for (let i = 0; i < 2048; i++) r.measureTextWidth('t' + i, style);
  r.measureTextWidth('t0', style);
  const before = calls.measure;
  r.measureTextWidth('new', style);
  r.measureTextWidth('t0', style);
  assert.equal(calls.measure, before + 1, 't0 was hit, so it stays');
  r.measureTextWidth('t1', style);
  assert.equal(calls.measure, before + 2, 't1 was evicted');
  // Another font generation measures again.
  r.measureTextWidth('ab', style, 7);
  assert.equal(calls.measure, before + 3);
  // Refused widths and non-finite slots are answered but never cached.
  const refusing = measuringNative();
  let refused = 0;
  const refusedSlots = new Float64Array(refusing.native.textMeasureBuffer);
  refusing.native.measureText = () => { refused++; refusedSlots.set([-1, 0, 0, 0, 0, 0]); };
  const rr = realm(refusing.native);
  assert.equal(rr.measureTextWidth('a', style), -1);
  rr.measureTextWidth('a', style);
  assert.equal(refused, 2);
  refusing.native.measureText = () => { refused++; refusedSlots.set([4, NaN, 0, 0, 0, 0]); };
  const rn = realm(refusing.native);
  rn.measureTextWidth('a', style);
  rn.measureTextWidth('a', style);
  assert.equal(refused, 4);
});

test('simple leaves grow their normal line height for taller fallback fonts', () => {
  const { native, calls } = measuringNative();
  const r = realm(native);
  const normal = r.textStyleFor(values({ 'line-height': 'normal' }));
  const grown = r.simpleLeafStyle('aT\nb', normal);
  assert.equal(grown.lineHeight, 30);
  assert.notEqual(grown, normal);
  const count = calls.measure;
  r.simpleLeafStyle('aT\nb', normal);
  assert.equal(calls.measure, count, 'cached');
  assert.equal(r.simpleLeafStyle('ab', normal), normal, 'no taller font: the style itself');
  const fixed = r.textStyleFor(values());
  assert.equal(r.simpleLeafStyle('aT', fixed), fixed);
});

test('white space of simple leaves', () => {
  const r = realm(measuringNative().native);
  const cases = [
    ['  a \n\t b  ', 'normal', 'a b'],
    ['  a \n\t b  ', 'nowrap', 'a b'],
    ['  a  \n  b ', 'pre-line', ' a \n b '],
    ['  a \n b', 'pre', '  a \n b'],
    ['  a \n b', 'pre-wrap', '  a \n b'],
  ];
  for (const [text, whiteSpace, want] of cases) assert.equal(r.normalizeText(text, whiteSpace), want, whiteSpace);
});

test('simple leaves break greedily at line break opportunities', () => {
  const r = realm(measuringNative().native);
  const style = r.textStyleFor(values());
  const lines = (text, whiteSpace, wrap, width) =>
    r.list(r.measuredTextLines(text, whiteSpace, wrap, width, style)).map((l) => l.text);
  const cases = [
    // text, white-space, overflow-wrap, width, lines
    ['ab cd  ef', 'normal', 'normal', 0, ['ab', 'cd', 'ef']],
    ['ab c', 'normal', 'anywhere', 0, ['a', 'b', 'c']],
    ['one two three', 'normal', 'normal', 60, ['one two', 'three']],
    ['one two', 'normal', 'normal', 55.75, ['one two'], 'within 0.25 px'],
    ['one two', 'normal', 'normal', 55.7, ['one', 'two']],
    ['one two\nthree', 'nowrap', 'normal', 10, ['one two', 'three']],
    ['one  two\nthree', 'pre', 'normal', 10, ['one  two', 'three']],
    ['one two', 'pre-wrap', 'normal', 40, ['one ', 'two']],
    ['abcdefghij', 'normal', 'normal', 30, ['abcdefghij']],
    ['abcdefghij', 'normal', 'break-word', 30, ['abc', 'def', 'ghi', 'j']],
    ['ab abcdefgh', 'normal', 'anywhere', 40, ['ab', 'abcde', 'fgh']],
    // Ideographs break between each other, not at spaces only.
    ['日本語日本語', 'normal', 'normal', 48, ['日本語', '日本語']],
    ['日本語', 'normal', 'normal', 0, ['日', '本', '語']],
    ['a\n\nb', 'normal', 'normal', 100, ['a', '', 'b']],
    ['x', 'normal', 'normal', Infinity, ['x']],
  ];
  for (const [text, whiteSpace, wrap, width, want, why] of cases) {
    assert.deepEqual(lines(text, whiteSpace, wrap, width), want, `${text} at ${width} ${why ?? ''}`);
  }
  assert.deepEqual(r.list(r.measuredTextLines('one two', 'normal', 'normal', 40, style)).map((l) => l.width), [24, 24]);
});

// A paragraph leaf as the layout collection builds it: UTF-16 runs, atoms at UTF-16 indices.
function leaf(r, text, runs, more = {}) {
  const style = r.textStyleFor(values());
  return { paragraph: true, text, fontStyle: style, textAlign: 'start', wrap: true, preserveSpaces: false,
           atoms: [], runs: runs.map(([start, end, extra]) => ({ start, end, style: { ...style, ...extra } })), ...more };
}

test('the fallback shaper sets groups on lines', () => {
  const r = realm(measuringNative().native);
  const texts = (l, shaped) => r.list(shaped.fragments).filter((f) => f.kind === 0)
    .map((f) => [f.line, l.text.slice(f.start, f.end)]);
  const ab = leaf(r, 'a b', [[0, 3]]);
  const narrow = r.shapeParagraph(ab, 20, 0);
  assert.equal(narrow.fallback, true);
  assert.equal(narrow.request, null);
  assert.deepEqual(texts(ab, narrow), [[0, 'a'], [1, 'b']], 'the space at the break is dropped');
  assert.equal(narrow.minContent, 8);
  assert.equal(narrow.maxContent, 24);
  // The strut with the text natives: the font's rounded ascent and descent (the stub's 0.75 and
  // 0.25 em) with the 20 px line's leading, baselines from the top; each fallback run stands 0.8 em
  // above its baseline.
  assert.equal(narrow.height, 40);
  const round = (v) => Math.round(v * 1000) / 1000;
  assert.deepEqual(r.list(narrow.fragments).map((f) => [round(f.y), f.height, round(f.baseline)]),
                   [[1.2, 16, 14], [21.2, 16, 34]]);
  assert.equal(narrow.firstBaseline, 14);
  // Ideographs wrap in the fallback too.
  const ideographs = leaf(r, '日本語日本語', [[0, 6]]);
  assert.deepEqual([...new Set(r.list(r.shapeParagraph(ideographs, 48, 0).fragments).map((f) => f.line))], [0, 1]);
  // A line feed ends its line; a trailing one adds none.
  const broken = leaf(r, 'a\n\nb\n', [[0, 5]]);
  const shaped = r.shapeParagraph(broken, 100, 0);
  assert.deepEqual(texts(broken, shaped), [[0, 'a'], [2, 'b']]);
  assert.equal(shaped.height, 60);
  // Centred lines, and a line wider than the box starts at its start.
  const centred = leaf(r, 'ab cd', [[0, 5]], { textAlign: 'center' });
  assert.deepEqual(r.list(r.shapeParagraph(centred, 30, 0).fragments).map((f) => f.x), [7, 7]);
  assert.deepEqual(r.list(r.shapeParagraph(centred, 10, 0).fragments).map((f) => f.x), [0, 0]);
  // No wrapping: one line, min-content equal to max-content.
  const nowrap = leaf(r, 'ab cd', [[0, 5]], { wrap: false });
  const one = r.shapeParagraph(nowrap, 10, 0);
  assert.equal(one.minContent, one.maxContent);
  assert.deepEqual([...new Set(r.list(one.fragments).map((f) => f.line))], [0]);
});

test('atoms and inline box edges in the fallback shaper', () => {
  const r = realm(measuringNative().native);
  // "ab" + atom + " cd": the atom sticks to the word before it only through a start edge.
  const withAtom = leaf(r, 'ab cd', [[0, 5]], { atoms: [{ at: 2, width: 30, height: 40, baseline: 30 }] });
  const shaped = r.shapeParagraph(withAtom, 1000, 0);
  const box = r.list(shaped.fragments).find((f) => f.kind === 1);
  assert.deepEqual([box.id, box.x, box.y, box.width, box.height], [0, 16, 0, 30, 40]);
  // The line's ascent is the atom's baseline.
  assert.equal(shaped.fragments[0].baseline, 30);
  assert.equal(shaped.height, 40, 'ascent 30 and descent 10 from the atom');
  assert.equal(shaped.minContent, 30);
  // Edges: padding before "cd" travels with it and counts in its width.
  const edged = leaf(r, 'ab cd', [[0, 5]], { edges: [{ at: 3, width: 10, edge: 1 }, { at: 5, width: 6, edge: 2 }] });
  const wide = r.shapeParagraph(edged, 1000, 0);
  assert.deepEqual(r.list(wide.fragments).map((f) => [f.kind, f.id, f.x]), [[0, 0, 0], [0, 0, 16], [1, 0, 24], [0, 0, 34], [1, 1, 50]]);
  assert.equal(wide.minContent, 32, 'start edge, word and end edge are one group');
  const narrow = r.shapeParagraph(edged, 40, 0);
  assert.deepEqual(r.list(narrow.fragments).map((f) => [f.kind, f.line, f.x]), [[0, 0, 0], [1, 1, 0], [0, 1, 10], [1, 1, 26]]);
  // A leaf with boxes and no content: one empty-line fragment per box.
  const empty = leaf(r, '', [[0, 0]], { edges: [{ at: 0, width: 4, edge: 1 }, { at: 0, width: 4, edge: 2 }] });
  const none = r.shapeParagraph(empty, 100, 0);
  assert.equal(none.height, 0);
  assert.deepEqual(r.list(none.fragments).map((f) => [f.id, f.kind, f.emptyLine]), [[0, 1, true], [1, 1, true]]);
});

// A paragraph record as the host reads it (see the host's paragraph_record), its families by name.
function readRecord(record, families) {
  const runs = [];
  const boxes = [];
  let at = 11;
  for (let i = 0; i < record[1]; i++, at += 16) {
    runs.push({ start: record[at], end: record[at + 1], id: record[at + 2], style: Array.from(record.subarray(at + 3, at + 15)),
                fontFamily: families[record[at + 15]] });
  }
  for (let i = 0; i < record[2]; i++, at += 6) {
    boxes.push({ index: record[at], id: record[at + 1], width: record[at + 2], height: record[at + 3],
                 baseline: record[at + 4], edge: record[at + 5] });
  }
  return { textBytes: record[0], width: record[3], widthKind: record[4], wrap: record[5], preserveSpaces: record[6],
           align: record[7], direction: record[8], wordBreak: record[9], overflowWrap: record[10], runs, boxes, length: at };
}

// The twelve numbers a record holds for a run style.
const styleNumbers = (style) => [style.fontSize, style.opticalSize > 0 ? style.opticalSize : style.fontSize, style.fontWeight,
  style.lineHeight, style.letterSpacing, style.fontStretch, style.fontStyle, style.obliqueAngle, style.lineHeightNormal ? 1 : 0,
  style.tabSize, style.tabSizeIsLength ? 1 : 0, style.wordSpacing];

test('paragraph requests go to the native layout once per font generation', () => {
  const requests = [];
  let fragments = 2;
  const { native, calls } = measuringNative({
    layoutParagraph(text, record, ...families) {
      calls.paragraph++;
      requests.push(readRecord(record, families));
      // "é" is two bytes: the fragment's byte offsets come back as UTF-16 indices. No answer
      // buffer here: the answer comes in a buffer of its own.
      const answer = [40, 20, 16, 40, 0, 0, 4, 0, 0, 24, 20, 15, 0, 0, 0, 4, 6, 24, 0, 16, 20, 15, 0, 1];
      for (let i = 2; i < fragments; i++) answer.push(0, 5, 6, 40, 20 * i, 8, 20, 15, i, 0);
      return new Float64Array(answer).buffer;
    },
  });
  const r = realm(native);
  const l = leaf(r, 'éa b', [[0, 2], [2, 4, { fontWeight: 700 }]],
                 { textAlign: 'right', atoms: [{ at: 3, width: 16, height: 20, baseline: 15 }] });
  const first = r.shapeParagraph(l, 50, 0);
  assert.equal(r.shapeParagraph(l, 50, 0), first);
  assert.equal(calls.paragraph, 1);
  assert.equal(first.fallback, false);
  assert.deepEqual(r.list(first.fragments).map((f) => [f.start, f.end]), [[0, 3], [3, 4]]);
  assert.equal(first.firstBaseline, 15);
  const request = requests[0];
  assert.deepEqual(request.runs.map((run) => [run.start, run.end, run.id, run.style[2]]),
                   [[0, 0, 2, 400], [0, 3, 0, 400], [3, 5, 1, 700]], 'the paragraph strut first, then byte ranges');
  assert.deepEqual(request.boxes, [{ index: 4, id: 0, width: 16, height: 20, baseline: 15, edge: 0 }]);
  assert.deepEqual([request.width, request.widthKind, request.wrap, request.preserveSpaces, request.align],
                   [50, 0, 1, 0, 2]);
  r.shapeParagraph(l, Infinity, 2);
  assert.equal(requests[1].width, 0);
  r.setFonts(3);
  r.shapeParagraph(l, 50, 0);
  assert.equal(calls.paragraph, 3);
  // An answer of more fragments than the answer buffer holds reads whole.
  fragments = 300;
  r.setFonts(4);
  const long = r.shapeParagraph(l, 50, 0);
  assert.equal(long.fragments.length, 300);
  assert.deepEqual([long.fragments[299].line, long.fragments[299].y, long.fragments[299].start], [299, 20 * 299, 4]);
  // An empty answer falls back to the script's shaper.
  const empty = realm(measuringNative({ layoutParagraph: () => '' }).native);
  assert.equal(empty.shapeParagraph(leaf(empty, 'a b', [[0, 3]]), 20, 0).fallback, true);
  // Sixteen results per leaf at most.
  for (let w = 0; w < 20; w++) r.shapeParagraph(l, 100 + w, 0);
  assert.ok(l.cache.results.size <= 16);
});

// Every paragraph goes to the host as its record: in the answer buffer where it fits, in an array
// of its own where it does not, its runs' families named beside it once each, the text as its
// first argument.
test('paragraphs are asked for as records, in the answer buffer or in an array of their own', () => {
  const buffer = new ArrayBuffer(8 * 644);
  const slots = new Float64Array(buffer);
  const calls = [];
  const { native } = measuringNative({
    paragraphAnswerBuffer: buffer,
    layoutParagraph(text, record, ...families) {
      const inBuffer = record === true;
      calls.push({ text, inBuffer, families, record: readRecord(inBuffer ? slots : record, families) });
      slots.set([40, 20, 16, 40, 0, 0, 2, 0, 0, 40, 20, 15, 0, 0]);
      return 1;
    },
  });
  const many = 'abcdefghij'.repeat(4);
  const manyRuns = Array.from({ length: 40 }, (_, i) => [i, i + 1, i % 2 ? { fontWeight: 700 } : {}]);
  const cases = [
    ['one run', 'Row 1: a fox', [[0, 12]], {}, 300, 0, true],
    ['two runs over two-byte text', 'héllo wörld', [[0, 6], [6, 11, { fontWeight: 700, letterSpacing: 1.5 }]],
     { textAlign: 'center', direction: 'rtl' }, 123.25, 0, true],
    ['max-content, spaces kept', 'a  b', [[0, 4, { fontSize: 13.5 }]], { preserveSpaces: true, wrap: false }, 0, 2, true],
    ['an atom and an inline\'s edges', 'ab cd', [[0, 5]],
     { atoms: [{ at: 2, width: 16, height: 20, baseline: 15 }], edges: [{ at: 3, width: 10, edge: 1 }, { at: 5, width: 6, edge: 2 }] },
     200, 0, true],
    ['forty runs, past the buffer', many, manyRuns, {}, 500, 0, false],
  ];
  const r = realm(native);
  for (const [name, text, runs, more, width, kind, inBuffer] of cases) {
    calls.length = 0;
    const l = leaf(r, text, runs, more);
    const shaped = r.shapeParagraph(l, width, kind);
    assert.equal(shaped.width, 40, name);
    assert.equal(calls.length, 1, name);
    const [call] = calls;
    assert.equal(call.text, text, name);
    assert.equal(call.inBuffer, inBuffer, name);
    assert.deepEqual(call.families, [l.fontStyle.fontFamily], name);
    const bytes = (from, to) => Buffer.byteLength(text.slice(from, to));
    const rtl = more.direction === 'rtl';
    const expected = {
      textBytes: Buffer.byteLength(text), width, widthKind: kind, wrap: l.wrap ? 1 : 0, preserveSpaces: l.preserveSpaces ? 1 : 0,
      align: more.textAlign === 'center' ? 1 : 0, direction: rtl ? 2 : 1, wordBreak: 0, overflowWrap: 0,
      runs: [{ start: 0, end: 0, id: runs.length, style: styleNumbers(l.fontStyle), fontFamily: l.fontStyle.fontFamily },
             ...l.runs.map((run, i) => ({ start: bytes(0, run.start), end: bytes(0, run.end), id: i, style: styleNumbers(run.style),
                                          fontFamily: run.style.fontFamily }))],
      boxes: name.startsWith('an atom') ? [{ index: 2, id: 0, width: 16, height: 20, baseline: 15, edge: 0 },
                                           { index: 3, id: 1, width: 10, height: 0, baseline: 0, edge: 1 },
                                           { index: 5, id: 2, width: 6, height: 0, baseline: 0, edge: 2 }] : [],
    };
    const { length, ...read } = call.record;
    assert.deepEqual(read, expected, name);
    assert.equal(length, 11 + expected.runs.length * 16 + expected.boxes.length * 6, name);
  }
  // A text with an unpaired surrogate counts the three bytes of the U+FFFD the host reads for it.
  calls.length = 0;
  r.shapeParagraph(leaf(r, 'a\ud800b', [[0, 3]]), 100, 0);
  assert.deepEqual(calls.map((c) => [c.record.textBytes, c.record.runs[1].end]), [[5, 5]]);
});

// Atoms and edges of generated leaves (texts of one-, two-, three- and four-byte characters and
// unpaired surrogates; boxes listed out of order, several at one offset, some inside a surrogate
// pair): the request lists them by offset, then atoms before edges in their listing, each at the
// UTF-8 bytes Node's encoder counts for the text before it.
test('paragraph boxes of generated leaves are in order at their byte offsets', () => {
  let seed = 0x2545f491;
  const random = (n) => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 8) % n; };
  const units = ['a', ' ', 'é', '€', '😀', '\ud800', '\udc00', 'Ж'];
  const requests = [];
  const { native } = measuringNative({
    layoutParagraph(text, record, ...families) {
      requests.push(readRecord(record, families));
      return new Float64Array([40, 20, 16, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]).buffer;
    },
  });
  const r = realm(native);
  for (let c = 0; c < 300; c++) {
    let text = '';
    for (let n = 1 + random(11); n > 0; n--) text += units[random(units.length)];
    const at = () => random(text.length + 1);
    const atoms = Array.from({ length: random(4) }, () => ({ at: at(), width: 5, height: 10, baseline: 8 }));
    const edges = Array.from({ length: random(5) }, () => ({ at: at(), width: 3, edge: 1 + random(2) }));
    requests.length = 0;
    r.shapeParagraph(leaf(r, text, [[0, text.length]], { atoms, edges }), 1000 + c, 0);
    if (atoms.length + edges.length === 0) continue;
    const listed = [...atoms.map((a, i) => ({ at: a.at, id: i })), ...edges.map((e, i) => ({ at: e.at, id: atoms.length + i }))];
    listed.sort((a, b) => a.at - b.at || a.id - b.id);
    const name = JSON.stringify([text, atoms.map((a) => a.at), edges.map((e) => e.at)]);
    assert.equal(requests.length, 1, name);
    assert.deepEqual(requests[0].boxes.map((b) => [b.id, b.index]),
                     listed.map((b) => [b.id, Buffer.byteLength(text.slice(0, b.at))]), name);
  }
});

// A leaf of one run in shared styles takes the key of a leaf keyed before whose fields but its
// run's end were its own; each case, keyed right after the first leaf's fields, changes one field
// of them, and its key is the one written for a twin whose run style is an unshared copy (the same
// style entry, never looked up).
test('leaves of one run in shared styles are keyed as their fields are written', () => {
  const r = realm(measuringNative().native);
  const plain = r.sharedTextStyleFor(values());
  const bold = r.sharedTextStyleFor(values({ 'font-weight': '700' }));
  const base = { paragraph: true, text: 'Row 1', fontStyle: plain, textAlign: 'start', wrap: true, preserveSpaces: false,
                 atoms: [], start: 0, end: 5, id: undefined, style: plain };
  const cases = [
    ['the same fields', {}],
    ['a longer text', { text: 'Row 10', end: 6 }],
    ['another run style', { style: bold }],
    ['another paragraph style', { fontStyle: bold }],
    ['a run id', { id: 3 }],
    ['a next id', { nextId: 2 }],
    ['no wrapping', { wrap: false }],
    ['spaces kept', { preserveSpaces: true }],
    ['centred', { textAlign: 'center' }],
    ['right to left', { direction: 'rtl' }],
    ['break-all', { wordBreak: 'break-all' }],
    ['overflow-wrap anywhere', { overflowWrap: 'anywhere' }],
    ['contents', { contents: true }],
    ['a run from 1', { text: ' Row 1', start: 1, end: 5 }],
  ];
  const make = (fields, copy) => {
    const { start, end, id, style, ...rest } = { ...base, ...fields };
    const run = { start, end, style: copy ? { ...style } : style };
    if (id !== undefined) run.id = id;
    return { ...rest, runs: [run] };
  };
  const first = r.paragraphQuickKey(make({}, false), 100, 0);
  const keys = new Set();
  for (const [name, fields] of cases) {
    assert.equal(r.paragraphQuickKey(make({}, false), 100, 0), first, name);
    const key = r.paragraphQuickKey(make(fields, false), 100, 0);
    assert.equal(key, r.paragraphQuickKey(make(fields, true), 100, 0), name);
    keys.add(key);
  }
  assert.equal(keys.size, cases.length, 'each case a key of its own');
  assert.ok(keys.has(first), 'the same fields, the same key');
});

test('text-transform', () => {
  const r = realm(measuringNative().native);
  const cases = [
    ["o'neil and 'quoted' words", 'capitalize', "O'neil And 'Quoted' Words"],
    ['ßa straße', 'capitalize', 'Ssa Straße'],
    ['hello-world x2 2x', 'capitalize', 'Hello-World X2 2x'],
    ['Hello', 'uppercase', 'HELLO'],
    ['Hello', 'lowercase', 'hello'],
    ['Hello', 'none', 'Hello'],
    ['Hello', undefined, 'Hello'],
    ['Hello', 'full-width', 'Hello'],
  ];
  for (const [text, transform, want] of cases) assert.equal(r.transformedText(text, transform), want, `${transform}`);
  assert.ok(r.reports.has('text-transform\u0000full-width'));
});

test('UTF-8 offsets of paragraph leaves', () => {
  const r = realm(measuringNative().native);
  assert.deepEqual([0x41, 0x7ff, 0x800, 0xffff, 0x10000].map(r.utf8Width), [1, 2, 3, 3, 4]);
  assert.equal(r.utf8Length('aé€😀'), 1 + 2 + 3 + 4);
  assert.equal(r.utf8Length('\ud800a'), 4, 'a lone surrogate counts as U+FFFD');
  const l = leaf(r, 'aé€😀b', [[0, 2], [2, 6]], { atoms: [{ at: 3, width: 1, height: 1, baseline: 1 }] });
  assert.equal(r.paragraphText(l, 1, 6), 'é€');
  const slice = r.paragraphSlice(l, 3, 10);
  assert.equal(slice.text, '€😀');
  assert.deepEqual(r.list(slice.runs).map((run) => [run.start, run.end]), [[0, 3]]);
  assert.deepEqual(r.list(slice.atoms).map((atom) => atom.at), [1]);
  // The UTF-16 index at each byte offset, as the encoder lays the characters out (null where they agree).
  const encoder = new TextEncoder();
  const expected = (text) => {
    const offsets = [];
    for (let i = 0; i < text.length;) {
      const point = text.codePointAt(i);
      const units = point > 0xffff ? 2 : 1;
      const bytes = encoder.encode(text.slice(i, i + units)).length;
      offsets.push(i, ...new Array(bytes - 1).fill(-1));
      i += units;
    }
    offsets.push(text.length);
    return offsets.length === text.length + 1 ? null : offsets;
  };
  for (const text of ['', 'Row 1: a fox', 'tab\tand \x7f', '\x80', 'a\u07ffb\u0800', 'a\ud800', '\udc00b', '😀 x', 'e\u0301']) {
    const offsets = r.paragraphByteOffsets(text);
    assert.deepEqual(offsets === null ? null : Array.from(offsets), expected(text), JSON.stringify(text));
  }
});

test('inline font metrics are cached per font', () => {
  const { native, calls } = measuringNative();
  const r = realm(native);
  const style = r.textStyleFor(values());
  assert.deepEqual(r.inlineFontMetrics(style), { ascent: 12, descent: 4 });
  const count = calls.measure;
  r.inlineFontMetrics(style);
  assert.equal(calls.measure, count);
  const plain = realm({ textMeasureBuffer: new ArrayBuffer(80) });
  assert.deepEqual(plain.inlineFontMetrics(style), { ascent: 12.8, descent: 3.2 });
});

test('first-letter units', () => {
  const r = realm(measuringNative().native);
  const cases = [
    ['Hello', [0, 1]],
    ['  "Hello', [2, 4], 'the opening quote belongs to the letter'],
    ['(a) b', [0, 3], 'and the closing punctuation after it'],
    ['e\u0301x', [0, 2], 'a whole grapheme'],
    [' \n a', null, 'a line feed before the letter'],
    ['...', null],
    ['" x', null, 'white space after the punctuation'],
    ['', null],
  ];
  for (const [text, want, why] of cases) {
    const unit = r.firstLetterUnit(text);
    assert.deepEqual(unit === null ? null : [unit.start, unit.end], want, `${text} ${why ?? ''}`);
  }
});

test('first letters split runs and add their edges, or float as drop caps', () => {
  const r = realm(measuringNative().native);
  const letter = { ...values({ 'font-size': '32px', 'line-height': '40px' }), 'padding-left': '3px', 'margin-right': '2px',
                   'border-left-style': 'solid', 'border-left-width': '1px' };
  const l = leaf(r, 'Hello world', [[0, 5], [5, 11]]);
  r.applyFirstLetter(l, letter);
  assert.deepEqual(r.list(l.runs).map((run) => [run.start, run.end, run.style.fontSize, run.id]),
                   [[0, 1, 32, 0], [1, 5, 16, 1], [5, 11, 16, 2]]);
  assert.deepEqual(r.list(l.edges).map((e) => [e.at, e.width, e.edge]), [[0, 4, 1], [1, 2, 2]]);
  assert.equal(l.firstLetter, undefined);
  const shaped = r.shapeParagraph(l, 1000, 0);
  assert.deepEqual(r.list(shaped.fragments).map((f) => [f.kind, f.start, f.x]),
                   [[1, 0, 0], [0, 0, 4], [1, 1, 20], [0, 1, 22], [0, 5, 54], [0, 6, 62]]);
  // A visible atom first: no first letter.
  const atomFirst = leaf(r, 'Hi', [[0, 2]], { atoms: [{ at: 0, width: 5, height: 5, baseline: 5 }] });
  r.applyFirstLetter(atomFirst, letter);
  assert.equal(atomFirst.runs.length, 1);
  const floated = leaf(r, 'Hi there', [[0, 8]]);
  r.applyFirstLetter(floated, { ...letter, float: 'left' });
  assert.deepEqual([floated.firstLetter.start, floated.firstLetter.end], [0, 1]);
});

test('a floated first letter narrows only the lines that start within its height', () => {
  const r = realm(measuringNative().native);
  const text = 'Xaaaa bbbb cccc dddd eeee ffff gggg hhhh';
  const l = leaf(r, text, [[0, text.length]]);
  r.applyFirstLetter(l, { ...values({ 'font-size': '32px', 'line-height': '40px' }), float: 'left' });
  // The letter is 16 px wide and 40 px tall; lines are 20 px: two beside it at 100 − 16 px.
  const shaped = r.shapeParagraph(l, 100, 0);
  const lines = new Map();
  for (const f of r.list(shaped.fragments)) {
    if (f.kind !== 0 || f.start === 0) continue;
    if (!lines.has(f.line)) lines.set(f.line, { x: f.x, text: '' });
    lines.get(f.line).text += text.slice(f.start, f.end);
  }
  const got = [...lines.values()].map((line) => [line.x, line.text.trim()]);
  assert.deepEqual(got, [[16, 'aaaa bbbb'], [16, 'cccc dddd'], [0, 'eeee ffff'], [0, 'gggg hhhh']]);
  assert.equal(shaped.height, 80);
  assert.equal(shaped.maxContent, 16 + 8 * (text.length - 1));
  assert.equal(r.shapeParagraph(l, 100, 0), shaped, 'cached');
});

test('contents parts with their own white space are shaped and stacked', () => {
  const r = realm(measuringNative().native);
  const pre = [{ values: { display: 'contents', 'white-space': 'pre' }, parentValues: { 'white-space': 'normal' } }];
  const same = [{ values: { display: 'contents', 'white-space': 'normal' }, parentValues: { 'white-space': 'normal' } }];
  const l = leaf(r, 'one two  x  y three', [[0, 8], [8, 14], [14, 19]], { whiteSpace: 'normal', contents: true });
  l.runs[1].ancestors = pre;
  l.runs[2].ancestors = same;
  r.prepareContentsParagraph(l);
  assert.deepEqual(r.list(l.parts).map((part) => [part.text, part.wrap, part.preserveSpaces]),
                   [['one two ', true, false], [' x  y ', false, true], ['three', true, false]]);
  const shaped = r.shapeParagraph(l, 1000, 0);
  assert.deepEqual([...new Set(r.list(shaped.fragments).map((f) => f.line))], [0, 1, 2]);
  assert.equal(shaped.height, 60);
  assert.deepEqual(r.list(shaped.fragments).filter((f) => f.kind === 0).map((f) => l.text.slice(f.start, f.end)),
                   ['one two', ' x  y ', 'three']);
  // One white-space pair: the leaf takes it and keeps no parts.
  const plain = leaf(r, 'a b', [[0, 3]], { whiteSpace: 'normal' });
  plain.runs[0].ancestors = pre;
  r.prepareContentsParagraph(plain);
  assert.deepEqual([plain.parts, plain.wrap, plain.preserveSpaces], [undefined, false, true]);
});
