//# realm-only
//# case css-namespace-shape
const d = Object.getOwnPropertyDescriptor(window, 'CSS');
const s = Object.getOwnPropertyDescriptor(CSS, 'supports');
const e = Object.getOwnPropertyDescriptor(CSS, 'escape');
const out = [typeof CSS, Object.prototype.toString.call(CSS), d.writable, d.enumerable, d.configurable,
  typeof s.value, s.writable, s.enumerable, s.configurable, CSS.supports.length, CSS.escape.length, CSS.supports.name,
  Object.getPrototypeOf(CSS) === Object.prototype];
for (const call of [() => new CSS(), () => CSS.supports(), () => CSS.escape(), () => CSS.escape(Symbol())]) {
  try { out.push(call()); } catch (error) { out.push(error.name); }
}
const detached = CSS.supports;
out.push(detached('display', 'block'), CSS.escape(undefined), CSS.escape(12), CSS.escape(null), CSS.supports('display', 'flex', 'extra'));
return out;
//# case css-supports-property-and-value
const pairs = [['display', 'flex'], ['DISPLAY', 'grid'], ['display', 'flexx'], ['color', 'red !important'],
  ['color', 'red; x: y'], ['color', 'red}'], ['--x', 'anything {'], ['--x', ''], ['--x', ' 1 '], ['colour', 'red'],
  ['margin', '1px 2px'], ['margin', '1px 2px 3px 4px 5px'], ['width', 'calc(1px + 2%)'], ['transform', 'rotate(10deg)'],
  ['color', ' red '], ['display', 'inherit'], ['color', 'var(--a)'], [' color', 'red'], ['color:', 'red'], ['color', ''],
  ['background', 'url(a.png) no-repeat red'], ['-webkit-transform', 'none'], ['Color', 'RED'], ['opacity', '0.5'],
  ['opacity', 'half'], [1, 2], ['z-index', '3'], ['--', 'x']];
return pairs.map(([p, v]) => [p, v, CSS.supports(p, v)]);
//# case css-supports-condition-text
const texts = ['(display: flex)', 'display: flex', 'display:flex', '(display: flexx)', 'not (display: flexx)',
  'not (display: flex)', '(display: flex) and (color: red)', '(display: flex) or (color: bogus)',
  '(display: flex) and (color: bogus)', '(display: flex) and (color: red) or (color: blue)', 'selector(a > b)',
  'selector(a >)', 'selector(p:hover)', '((display: flex))', '(not (color: bogus))', 'foo(bar)', '(foo)', '', ' ',
  'not(display: flex)', '(--x: 1)', 'display: flex; color: red', '(display: flex) AND (color: red)', 'color: red !important',
  '(color: red) and ((display: flex) or (x: y))', 'display', '(display)', 'not (foo) or (color: red)',
  '(display: flex)and (color: red)', '  (display: flex)  ', 'DISPLAY: FLEX'];
return texts.map((t) => [t, CSS.supports(t)]);
//# case css-escape-identifiers
const inputs = ['a', 'abc-def_ghi', '0a', '-', '-0', '-9x', '--', '-a', 'a b', '\0', 'a\0b', '\u0001\u001f\u007f',
  '#id.cls', '\u00e9\ud834\udf06', '\ud800', '\udc00x', '', '_x', '1', ':hover', 'a\u0080', '\u00a0', 'a"b\'c\\d', '\t\n'];
// Surrogates are given as code points, so lone ones survive the JSON of the outcome.
return inputs.map((s) => CSS.escape(s).replace(/[\ud800-\udfff]/g, (c) => 'U+' + c.charCodeAt(0).toString(16)));
