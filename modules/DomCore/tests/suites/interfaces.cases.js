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
  ['opacity', 'half'], [1, 2], ['z-index', '3'], ['--', 'x'], ['--x', 'a;b'], ['--x', '1)'], ['--x', 'a !important'],
  ['--x', '  '], ['--x', '{a}'], ['--X', '1'], ['--x', 'a}'], ['--x', '[a'], ['--x', '"a'], ['--x', '!'], ['--x', 'url(a b)']];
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
//# case document-collections-forms-images-links
document.body.innerHTML = '<form id=f1></form><img id=i1><a href=x id=a1>x</a><a id=a2>no href</a>' +
  '<map><area href=y id=ar1><area id=ar2></map><form name=f2><img name=i2></form><picture><img id=i3></picture>' +
  '<svg><a href=s id=svga></a><image id=svgi></image></svg><input type=image id=inp>';
const forms = document.forms;
const images = document.images;
const links = document.links;
const ids = (c) => Array.from(c, (e) => e.id || e.getAttribute('name'));
const before = [ids(forms), ids(images), ids(links)];
const f3 = document.createElement('form');
f3.id = 'f3';
document.body.prepend(f3);
document.getElementById('a2').href = 'z';
document.getElementById('i1').remove();
document.getElementById('a1').removeAttribute('href');
return [before, ids(forms), ids(images), ids(links), forms === document.forms, images === document.images,
  links === document.links, Object.prototype.toString.call(forms), forms instanceof HTMLCollection,
  forms.namedItem('f2') === document.querySelector('[name=f2]'), forms.f1 === document.getElementById('f1'),
  images.i2 === document.querySelector('[name=i2]'), forms[0].id, links.item(1).id, forms.length, images.length,
  links.length, typeof Object.getOwnPropertyDescriptor(Document.prototype, 'forms').get,
  Object.getOwnPropertyDescriptor(Document.prototype, 'images').set, 'links' in document];
//# case option-constructor-selectedness
const a = new Option('a', '1');
const b = new Option('b', '2', false, true);
const c = new Option('c', '3', true, false);
const lone = [a.selected, b.selected, b.defaultSelected, c.selected, c.defaultSelected, b.hasAttribute('selected'),
  c.hasAttribute('selected'), new Option('x', 'y', 0, 1).selected, new Option('x', 'y', 1, 0).selected];
const s = document.createElement('select');
s.append(a, b, c);
document.body.append(s);
return [lone, s.selectedIndex, s.value, a.selected, b.selected, c.selected, new Option().outerHTML,
  new Option('t', undefined, true).outerHTML, new Option('<b>', 'v').outerHTML];
//# case hidden-until-found
const d = document.createElement('div');
const out = [];
for (const v of ['until-found', 'UNTIL-FOUND', 'Until-Found', true, false, '', 'x', 0, 1, null, undefined, 'hidden']) {
  d.hidden = v;
  out.push([String(v), d.hidden, d.getAttribute('hidden')]);
}
for (const v of ['until-found', 'UNTIL-found', '', 'hidden', 'nope']) {
  d.setAttribute('hidden', v);
  out.push([v, d.hidden]);
}
d.removeAttribute('hidden');
out.push(d.hidden);
return out;
//# case selectors-focus-hover-and-pseudo-elements
document.body.innerHTML = '<div id=outer><span id=mid><input id=field></span></div><p id=other>x</p>';
const field = document.getElementById('field');
const probe = () => ['#field:focus', ':focus', 'div:focus-within', '#other:focus-within', 'input:focus-visible', ':hover',
  'div:hover', 'p::before', 'p:before', 'p::after', '::-webkit-scrollbar', 'p::part(x)', 'p::first-line', 'p::marker',
  ':not(:focus)', ':is(:focus)', 'p::bogus'].map((s) => {
  try { return [s, Array.from(document.body.querySelectorAll(s), __describe), document.getElementById('other').matches(s), field.matches(s)]; } catch (error) { return [s, error.name]; }
});
const before = probe();
field.focus();
const focused = probe();
field.blur();
return [before, focused, document.activeElement === document.body, probe()[0]];
//# case selectors-nth-child-of-a-list
document.body.innerHTML = '<ul><li id=a class=x>1</li><li id=b>2</li><li id=c class=x>3</li><li id=d class=x>4</li>' +
  '<li id=e class=y>5</li><li id=f class=x>6</li></ul>';
const selectors = [':nth-child(2 of .x)', ':nth-child(odd of .x)', ':nth-child(2n of .x, .y)', ':nth-last-child(1 of .x)',
  ':nth-last-child(2 of .x)', 'li:nth-child(1 of :not(.x))', ':nth-child(1 of li)', ':nth-child(-n+2 of .x)',
  ':nth-child(2 OF .x)', ':nth-child(2 of)', ':nth-child(2 of ::before)', ':nth-of-type(2 of .x)', ':nth-child(2of .x)',
  ':nth-child(even of .x) + li', ':nth-child(1 of #e)', ':nth-child(1 of .x .y)'];
return [__queryAll(document.body, selectors), document.getElementById('c').matches(':nth-child(2 of .x)'),
  document.getElementById('d').closest(':nth-child(3 of .x)') === document.getElementById('d')];
//# case custom-property-values-in-inline-style
const d = document.createElement('div');
return ['1', 'a;b', '1)', 'a !important', '{a}', 'a}', '[a', '!', 'url(a b)', ''].map((v) => {
  d.style.setProperty('--x', 'kept');
  d.style.setProperty('--x', v);
  return [v, d.style.getPropertyValue('--x')];
});
