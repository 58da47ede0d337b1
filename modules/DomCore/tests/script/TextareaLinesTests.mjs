// Textarea wrapping over a scripted measure provider: 10 px per code unit unless a case says more.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const tables = require(process.env.UNICODE_SCRIPT_TABLES);
const { createUnicodeTextBoundaries } = require('../../script/text/TextBoundaries.js');
const { createTextareaVisualLines } = require('../../script/text/TextareaLines.js');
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
