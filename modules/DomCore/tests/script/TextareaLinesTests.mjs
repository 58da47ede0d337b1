// Textarea wrapping over a scripted measure provider: 10 px per code unit unless a case says more.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { createUnicodeTextBoundaries } from '../../script/text/TextBoundaries.js';
import { createTextareaVisualLines } from '../../script/text/TextareaLines.js';

const require = createRequire(import.meta.url);
const tables = require(process.env.UNICODE_SCRIPT_TABLES);
const boundaries = createUnicodeTextBoundaries(tables);
const style = { fontSize: 16, opticalSize: 16, fontWeight: 400, lineHeight: 20, letterSpacing: 0, align: 'start',
  fontFamily: 'x', fontStretch: 100, fontStyle: 0, obliqueAngle: 0 };

function lines(measureTextWidth) {
  return createTextareaVisualLines({ boundaries, measureTextWidth });
}
const fixed = lines((text) => text.length * 10);
const texts = (map) => map.lines.map((l) => map.source.slice(l.start, l.end));

test('wrapping', () => {
  assert.deepEqual(texts(fixed.textareaVisualLineMap('hello world', 75, style, 1)), ['hello ', 'world']);
  assert.deepEqual(texts(fixed.textareaVisualLineMap('abcdefghij', 35, style, 1)), ['abc', 'def', 'ghi', 'j']);
  assert.deepEqual(texts(fixed.textareaVisualLineMap('abc', 5, style, 1)), ['a', 'b', 'c']); // wider than the box
  const crlf = fixed.textareaVisualLineMap('ab\r\n', 100, style, 1);
  assert.deepEqual(texts(crlf), ['ab', '']);
  assert.deepEqual(crlf.lines.map((l) => [l.kind, l.breakEnd]), [['hard', 4], ['hard', 4]]);
  assert.deepEqual(crlf.resolveOffset(4), { offset: 4, lineIndex: 1, affinity: 'upstream' });
  assert.deepEqual(texts(fixed.textareaVisualLineMap('', 100, style, 1)), ['']);
  const centred = fixed.textareaVisualLineMap('ab', 100, { ...style, align: 'center' }, 1);
  assert.equal(centred.lines[0].origin.x, 40);
});

test('offsets and fragments', () => {
  const map = fixed.textareaVisualLineMap('hello world\nnext', 75, style, 1);
  assert.deepEqual(map.resolveOffset(6), { offset: 6, lineIndex: 1, affinity: 'downstream' });
  assert.deepEqual(map.resolveOffset(6, 'upstream'), { offset: 6, lineIndex: 0, affinity: 'upstream' });
  assert.deepEqual(map.resolveOffset(2), { offset: 2, lineIndex: 0, affinity: 'within' });
  assert.deepEqual(map.resolveOffset(11), { offset: 11, lineIndex: 1, affinity: 'upstream' });
  assert.deepEqual(map.intersectRange(8, 14), [{ lineIndex: 1, start: 8, end: 11 }, { lineIndex: 2, start: 12, end: 14 }]);
  assert.equal(fixed.textareaVisualLineMapMatches(map, 'hello world\nnext', 75, style, 1), true);
  assert.equal(fixed.textareaVisualLineMapMatches(map, 'hello world\nnext', 75, style, 2), false);
});

test('prefix widths that shrink are tolerated, broken ones refused', () => {
  // Kerning with marks: a longer prefix measuring a little narrower keeps the running maximum.
  const kerned = lines((text) => (text.length === 3 ? 19 : text.length * 10));
  assert.deepEqual(texts(kerned.textareaVisualLineMap('abcdef', 25, style, 1)), ['abc', 'def']);
  for (const bad of [NaN, -1, Infinity]) {
    const broken = lines(() => bad);
    assert.throws(() => broken.textareaVisualLineMap('abc', 100, style, 1),
      { name: 'RangeError', message: 'TextMeasureProvider prefix widths must be finite, non-negative and nondecreasing' });
  }
});

// A textarea's state and box as the paint code hands them over: maps are cached per value, width,
// style and measure generation; refreshing clamps and reveals the caret's line.
function control(generation = { value: 1 }) {
  let measured = 0;
  const api = createTextareaVisualLines({
    boundaries,
    measureTextWidth: (text) => { measured++; return text.length * 10; },
    textMeasureGeneration: () => generation.value,
    textStyleFor: (values) => ({ ...style, letterSpacing: values.letterSpacing ?? 0 }),
    textControlValue: (element, state) => state.value,
    clampTextControlSelection: (element, state) => {
      state.selectionEnd = Math.min(state.selectionEnd, state.value.length);
      state.selectionStart = Math.min(state.selectionStart, state.selectionEnd);
    },
  });
  return { api, generation, measured: () => measured };
}
const textarea = (value, extra = {}) => ({ kind: 'textarea', value, selectionStart: value.length, selectionEnd: value.length,
  visualAffinity: 'downstream', verticalOffset: 0, ensureCaretVisible: false, visualLines: null, unicodeMap: null, ...extra });

test('cached maps follow the value, width and measure generation', () => {
  const c = control();
  const state = textarea('hello world');
  const first = c.api.cachedTextareaVisualLineMap(state, 'visualLines', state.value, 75, style);
  const count = c.measured();
  assert.equal(c.api.cachedTextareaVisualLineMap(state, 'visualLines', state.value, 75, style), first);
  assert.equal(c.measured(), count, 'a matching map measures nothing');
  assert.equal(state.unicodeMap.source, 'hello world', 'the value map is shared with the editing code');
  assert.notEqual(c.api.cachedTextareaVisualLineMap(state, 'visualLines', state.value, 80, style), first);
  const wide = state.visualLines;
  c.generation.value = 2;
  assert.notEqual(c.api.cachedTextareaVisualLineMap(state, 'visualLines', state.value, 80, style), wide);
  const hint = c.api.cachedTextareaVisualLineMap(state, 'placeholderVisualLines', 'hint', 80, style);
  assert.equal(state.placeholderVisualLines, hint);
  assert.equal(state.visualLines.source, 'hello world');
});

test('refreshing scrolls the least that shows the caret line and clamps to the lines', () => {
  const c = control();
  const box = { contentWidth: 100, contentHeight: 40, clientHeight: 44, hidden: false, values: {} };
  // Six lines of 20 px in a 40 px view: the caret on the last line scrolls to 6 * 20 - 40.
  const state = textarea('a\nb\nc\nd\ne\nf', { ensureCaretVisible: true });
  const { map } = c.api.refreshTextareaVisualLines({}, state, box);
  assert.equal(map.lines.length, 6);
  assert.equal(state.verticalOffset, 80);
  assert.equal(state.ensureCaretVisible, false);
  assert.equal(state.scrollHeight, 6 * 20 + 4);
  // The caret back on the first line scrolls up to it; a stale offset past the limit is clamped.
  state.selectionStart = state.selectionEnd = 0;
  state.ensureCaretVisible = true;
  c.api.refreshTextareaVisualLines({}, state, box);
  assert.equal(state.verticalOffset, 0);
  state.verticalOffset = 500;
  c.api.refreshTextareaVisualLines({}, state, box);
  assert.equal(state.verticalOffset, 80);
  // An empty value has one line: nothing to scroll, and the scroll height is the client height.
  const empty = textarea('', { verticalOffset: 30 });
  c.api.refreshTextareaVisualLines({}, empty, box);
  assert.deepEqual([empty.verticalOffset, empty.scrollHeight], [0, 44]);
  assert.equal(c.api.refreshTextareaVisualLines({}, { ...state, kind: 'input' }, box), null);
  assert.equal(c.api.refreshTextareaVisualLines({}, state, { ...box, hidden: true }), null);
});

test('negative letter spacing is measured and drawn as zero', () => {
  const c = control();
  const state = textarea('abc');
  const { style: used } = c.api.refreshTextareaVisualLines({}, state, { contentWidth: 100, contentHeight: 40, values: { letterSpacing: -1 } });
  assert.equal(used.letterSpacing, 0);
  assert.equal(state.visualLines.letterSpacing, 0);
});
