// The DOM script's text boundaries against the generated Unicode tables and the data set's own
// GraphemeBreakTest.txt.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { createUnicodeTextBoundaries } from '../../script/text/TextBoundaries.js';

const require = createRequire(import.meta.url);
const tables = require(process.env.UNICODE_SCRIPT_TABLES);
const tb = createUnicodeTextBoundaries(tables);
const dataDir = process.env.UNICODE_DATA_DIR ?? '/usr/share/unicode';

const count = (ranges) => ranges.length / 3;

test('tables carry the Unicode 15.0 data set', () => {
  assert.equal(tables.UNICODE_TEXT_BOUNDARIES_VERSION, '15.0.0');
  assert.equal(count(tables.UNICODE_GRAPHEME_BREAK_RANGES), 1371);
  assert.equal(count(tables.UNICODE_INCB_RANGES), 0); // Indic_Conjunct_Break arrives with 15.1
  assert.equal(count(tables.UNICODE_EXTENDED_PICTOGRAPHIC_RANGES), 78);
  let pictographic = 0;
  const p = tables.UNICODE_EXTENDED_PICTOGRAPHIC_RANGES;
  for (let i = 0; i < p.length; i += 3) pictographic += p[i + 1] - p[i] + 1;
  assert.equal(pictographic, 3537);
  assert.equal(count(tables.UNICODE_WORD_RANGES), 753);
  assert.equal(count(tables.UNICODE_PATTERN_WHITE_SPACE_RANGES), 5);
  for (const ranges of [tables.UNICODE_GRAPHEME_BREAK_RANGES, tables.UNICODE_WORD_RANGES]) {
    for (let i = 3; i < ranges.length; i += 3) assert.ok(ranges[i] > ranges[i - 2], 'sorted, no overlap');
  }
});

test('GraphemeBreakTest.txt', () => {
  const lines = readFileSync(`${dataDir}/auxiliary/GraphemeBreakTest.txt`, 'utf8').split('\n');
  let cases = 0;
  for (const raw of lines) {
    const line = raw.split('#')[0].trim();
    if (!line) continue;
    const tokens = line.split(/\s+/);
    let text = '';
    const expected = [];
    for (const token of tokens) {
      if (token === '÷') expected.push(text.length);
      else if (token !== '×') text += String.fromCodePoint(parseInt(token, 16));
    }
    assert.deepEqual(tb.unicodeTextBoundaryMap(text).boundaries, expected, raw);
    cases++;
  }
  assert.equal(cases, 602); // the 15.0 file
});

test('boundaries and word runs', () => {
  const b = (s) => tb.unicodeTextBoundaryMap(s).boundaries;
  assert.deepEqual(tb.unicodeTextBoundaryMap(''), { source: '', boundaries: [0], words: [] });
  assert.deepEqual(b('\r\n'), [0, 2]);
  assert.deepEqual(b('\ra'), [0, 1, 2]);
  assert.deepEqual(b('a\u0001b'), [0, 1, 2, 3]);
  assert.deepEqual(b('\u1100\u1161\u11A8'), [0, 3]); // L V T
  assert.deepEqual(b('\uAC00\u11A8'), [0, 2]);       // LV T
  assert.deepEqual(b('🇫🇷🇩🇪'), [0, 4, 8]);
  assert.deepEqual(b('🇫🇷🇩'), [0, 4, 6]);
  assert.deepEqual(b('👨\u200D👩'), [0, 5]);
  assert.deepEqual(b('a\u200D👩'), [0, 2, 4]);
  assert.deepEqual(b('\uD800a'), [0, 1, 2]);          // a lone surrogate is its own cluster
  assert.deepEqual(b('\uD800\u0301'), [0, 2]);
  assert.deepEqual(tb.unicodeTextBoundaryMap('foo bar').words,
    [{ start: 0, end: 3, kind: 1 }, { start: 3, end: 4, kind: 2 }, { start: 4, end: 7, kind: 1 }]);
  assert.deepEqual(tb.unicodeTextBoundaryMap('!?').words, [{ start: 0, end: 1, kind: 0 }, { start: 1, end: 2, kind: 0 }]);
  assert.equal(tb.unicodeBoundaryBuildSteps, 2);
});

test('boundary queries and selections', () => {
  const map = tb.unicodeTextBoundaryMap('ae\u0301b'); // boundaries 0 1 3 4
  assert.equal(tb.graphemeBoundaryAtOrBefore(map, 2), 1);
  assert.equal(tb.graphemeBoundaryAtOrBefore(map, 3), 3);
  assert.equal(tb.graphemeBoundaryAtOrAfter(map, 2), 3);
  assert.equal(tb.graphemeBoundaryAtOrAfter(map, 9), 4);
  assert.equal(tb.previousGraphemeBoundary(map, 0), 0);
  assert.equal(tb.previousGraphemeBoundary(map, 3), 1);
  assert.equal(tb.nextGraphemeBoundary(map, 1), 3);
  assert.equal(tb.nextGraphemeBoundary(map, 4), 4);
  assert.deepEqual(tb.graphemeSafeSelection(map, 2, 2), [1, 3]);
  assert.deepEqual(tb.graphemeEditSelection(map, 2, 2), [3, 3]);
  assert.deepEqual(tb.graphemeEditSelection(map, 2, 4), [1, 4]);
  const state = {};
  const first = tb.cachedUnicodeTextBoundaryMap(state, 'abc');
  assert.equal(tb.cachedUnicodeTextBoundaryMap(state, 'abc'), first);
  assert.notEqual(tb.cachedUnicodeTextBoundaryMap(state, 'abd'), first);
});
