// The DOM script's line breaking against the data set's LineBreakTest.txt, and greedy lines.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { createUnicodeLineBreaking } from '../../script/text/LineBreaking.js';

const require = createRequire(import.meta.url);
const tables = require(process.env.UNICODE_SCRIPT_TABLES);
const lb = createUnicodeLineBreaking(tables);
const dataDir = process.env.UNICODE_DATA_DIR ?? '/usr/share/unicode';

test('LineBreakTest.txt', () => {
  const lines = readFileSync(`${dataDir}/auxiliary/LineBreakTest.txt`, 'utf8').split('\n');
  let cases = 0;
  const failures = [];
  for (const raw of lines) {
    const line = raw.split('#')[0].trim();
    if (!line) continue;
    let text = '';
    const expected = [];
    for (const token of line.split(/\s+/)) {
      if (token === '÷') { if (text.length > 0) expected.push(text.length); }
      else if (token !== '×') text += String.fromCodePoint(parseInt(token, 16));
    }
    const got = [...lb.unicodeLineBreaks(text).keys()].sort((a, b) => a - b);
    if (JSON.stringify(got) !== JSON.stringify(expected)) failures.push(raw);
    cases++;
  }
  assert.equal(cases, 7654); // the 15.0 file
  assert.deepEqual(failures.slice(0, 5), []);
  assert.equal(failures.length, 0);
});

test('greedy lines break at opportunities, not only at spaces', () => {
  const width = (s) => s.length * 10;
  const text = (t, w) => lb.measuredTextLines(t, w, width).map((l) => t.slice(l.start, l.end));
  assert.deepEqual(text('hello world', 60), ['hello ', 'world']);
  assert.deepEqual(text('日本語のテキスト', 30), ['日本語', 'のテキ', 'スト']);
  assert.deepEqual(text('averylongword', 30), ['averylongword']);
  assert.deepEqual(text('a\nb', 100), ['a', 'b']); // a line ends before its line feed
});
