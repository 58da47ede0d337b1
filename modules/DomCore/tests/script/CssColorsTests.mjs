// The DOM script's colour parser: the grammar's edge cases, and every named colour against
// Chromium's recorded answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { fakeBootstrap } from './fake-bootstrap.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const reports = [];
// The DOM script bundled with script-probe.js, over a bootstrap that keeps its unsupported-CSS reports.
globalThis.__domCoreBootstrap = { ...fakeBootstrap(), reportUnsupportedCss(f, d) { reports.push(f + ' ' + d); } };
vm.runInThisContext(readFileSync(process.env.DOM_SCRIPT_PROBE, 'utf8'), { filename: 'tovarin://dom-core/prelude.js' });
const css = globalThis.__scriptProbe;
reports.length = 0;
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

// The modern colour texts the style engine computes paint as Chromium paints them (8-bit sRGB
// from a canvas; out-of-gamut colours are clipped per channel, as here).
test('modern computed colours paint as the reference browser paints them', () => {
  const recorded = JSON.parse(readFileSync(join(root, 'tests', 'style', 'expectations', 'modern-colors.json'), 'utf8'));
  const failures = [];
  for (const [text, want] of Object.entries(recorded.colors)) {
    const got = css.parseCssColor(text);
    if (got === null) {
      failures.push(`${text}: unreadable`);
      continue;
    }
    const alpha = Math.round(got[3] * 255);
    // Canvas readback un-premultiplies 8-bit values: translucent channels carry that rounding.
    const slack = want[3] === 255 ? 1 : Math.ceil(255 / Math.max(1, want[3]));
    const bytes = [0, 1, 2].map((i) => Math.round(got[i] * 255));
    if (want[3] === 0) {
      if (alpha !== 0) failures.push(`${text}: alpha ${alpha}, browser 0`);
      continue;
    }
    if (Math.abs(alpha - want[3]) > 1 || bytes.some((v, i) => Math.abs(v - want[i]) > slack))
      failures.push(`${text}: ${bytes.join(',')},${alpha}, browser ${want.join(',')}`);
  }
  assert.deepEqual(failures, []);
});
