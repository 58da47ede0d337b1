// The DOM script's colour parser on its own (frame intrinsics and the style helpers in a fresh
// context): the grammar's edge cases, and every named colour against Chromium's recorded answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const reports = [];
const source = ['script/frame/intrinsics.js', 'script/style/StyleIntrinsics.js', 'script/style/CssScanner.js',
  'script/style/CssColors.js'].map((path) => readFileSync(join(root, path), 'utf8')).join('\n');
const css = vm.runInNewContext(`(function () {\nconst native = { reportUnsupportedCss(f, d) { reports.push(f + ' ' + d); } };\n${source}\n` +
  'return { parseCssColor, cssPaintColor, cssHueDegrees }; })()', { reports });
const named = JSON.parse(readFileSync(join(root, 'tests', 'style', 'expectations', 'named-colors.json'), 'utf8'));

const rgb = (c) => c === null ? null : Array.from(c, (v, i) => i < 3 ? Math.round(v * 255) : Math.round(v * 1000) / 1000);

test('colour grammar', () => {
  const cases = [
    ['rgba(28, 35, 31, .25)', [28, 35, 31, 0.25]],
    ['rgb(255, 50%, 0)', null],
    ['rgb(300, 0, 0)', [255, 0, 0, 1]],
    ['hsl(120 100% 50%)', [0, 255, 0, 1]],
    ['hsl(0 0 0)', null],
    ['#abc', [170, 187, 204, 1]],
    ['#ABC', [170, 187, 204, 1]],
    ['#abcde', null],
    ['#11223380', [17, 34, 51, 0.502]],
    ['rgb(10 20 30 / 50%)', [10, 20, 30, 0.5]],
    ['color(display-p3 1 0 0)', [255, 0, 0, 1]],
    ['color(srgb 0.5 none 1)', [128, 0, 255, 1]],
    ['currentcolor', null],
    ['transparent', [0, 0, 0, 0]],
    ['hsla(240, 100%, 50%, 0.5)', [0, 0, 255, 0.5]],
    ['nonsense', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(rgb(css.parseCssColor(text)), want, text);
  assert.deepEqual(rgb(css.parseCssColor('currentColor', [0, 0, 1, 1])), [0, 0, 255, 1]);
  assert.equal(css.cssHueDegrees('0.5turn'), 180);
  assert.equal(css.cssHueDegrees('100grad'), 90);
});

test('an unreadable colour is reported once and paints transparent', () => {
  assert.deepEqual(Array.from(css.cssPaintColor('currentcolor')), [0, 0, 0, 0]);
  assert.deepEqual(Array.from(css.cssPaintColor('currentcolor')), [0, 0, 0, 0]);
  assert.deepEqual(reports, ['css-color currentcolor']);
});

test('named colours match Chromium', () => {
  assert.ok(Object.keys(named.colors).length >= 148);
  for (const [name, want] of Object.entries(named.colors)) {
    const c = rgb(css.parseCssColor(name));
    const text = c[3] === 1 ? `rgb(${c[0]}, ${c[1]}, ${c[2]})` : `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${c[3]})`;
    assert.equal(text, want, name);
  }
});
