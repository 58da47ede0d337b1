//# case inline-camel-case-writes-the-attribute
const el = document.body.appendChild(document.createElement('div'));
el.style.backgroundColor = 'red';
return [el.getAttribute('style'), el.style.cssText, el.style.length, el.style[0], el.style.item(0), el.style.backgroundColor];
//# case inline-custom-property-empty-removes
const el = document.body.appendChild(document.createElement('div'));
el.style.setProperty('--x', '1');
const before = [el.style.length, el.style.getPropertyValue('--x')];
el.style.setProperty('--x', '');
return [before, el.style.length, el.style.getPropertyValue('--x'), el.getAttribute('style')];
//# case inline-priority-is-case-insensitive
const el = document.body.appendChild(document.createElement('div'));
el.style.setProperty('color', 'red', 'IMPORTANT');
el.style.setProperty('width', '1px', 'bogus');
return [el.style.getPropertyPriority('color'), el.style.cssText, el.style.width];
//# case inline-top-level-colon-refused
const el = document.body.appendChild(document.createElement('div'));
el.style.width = 'a:b';
return [el.style.width, el.style.length, el.getAttribute('style')];
//# case inline-attribute-reparses
const el = document.body.appendChild(document.createElement('div'));
el.setAttribute('style', 'color: red; width: 10px');
const first = [el.style.length, el.style.color, el.style.width, el.style.item(1)];
el.setAttribute('style', 'height: 2px');
return [first, el.style.length, el.style.height, el.style.color];
//# case inline-index-access
const el = document.body.appendChild(document.createElement('div'));
el.style.color = 'red';
el.style.width = '3px';
return [el.style[0], el.style[1], el.style[2], el.style.item(5)];
//# case inline-remove-property-returns-old-value
const el = document.body.appendChild(document.createElement('div'));
el.style.color = 'red';
return [el.style.removeProperty('color'), el.style.removeProperty('color'), el.style.length, el.getAttribute('style')];
//# case inline-css-text-round-trip
const el = document.body.appendChild(document.createElement('div'));
el.style.cssText = 'color: red; margin-top: 2px';
const first = [el.getAttribute('style'), el.style.marginTop];
el.style.cssText = null;
return [first, el.style.cssText, el.style.length];
//# case inline-later-declaration-wins
const el = document.body.appendChild(document.createElement('div'));
el.setAttribute('style', 'color: red; width: 1px; color: blue');
return [el.style.color, el.style.length, el.style.cssText];
//# case inline-css-float
const el = document.body.appendChild(document.createElement('div'));
el.style.cssFloat = 'left';
return [el.style.getPropertyValue('float'), el.style.cssFloat];
//# case inline-delete-removes
const el = document.body.appendChild(document.createElement('div'));
el.style.color = 'red';
delete el.style.color;
return [el.style.length, el.style.color];
//# case inline-element-style-assignment
const el = document.body.appendChild(document.createElement('div'));
el.style = 'color: red; width: 2px';
return [el.style.length, el.getAttribute('style')];
//# case declaration-interface
const el = document.body.appendChild(document.createElement('div'));
let constructed;
try { new CSSStyleDeclaration(); constructed = 'constructed'; } catch (e) { constructed = e.name; }
let invoked;
try { CSSStyleDeclaration.prototype.getPropertyValue.call({}, 'color'); invoked = 'invoked'; } catch (e) { invoked = e.name; }
return [Object.prototype.toString.call(el.style), el.style instanceof CSSStyleDeclaration, constructed, invoked,
  typeof getComputedStyle, el.style.parentRule];
//# case inline-set-property-null-removes
const el = document.body.appendChild(document.createElement('div'));
el.style.setProperty('color', 'red');
el.style.setProperty('color', null);
return [el.style.length, el.style.color];
//# engine computed-sheet-colour
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.x { color: #ff0000; background-color: rgba(0, 0, 255, 0.5) }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'x';
const cs = getComputedStyle(el);
const out = [cs.color, cs.backgroundColor, cs.getPropertyValue('background-color'), cs['background-color']];
s.remove();
return out;
//# engine computed-long-sheets
// Sheets long enough to be parsed ahead: written into a connected element, inserted written,
// written then rewritten before anything reads them, and parsed from markup; the last rule of each
// wins.
const sheet = (tag, last) => {
  const rules = [];
  for (let i = 0; i < 2000; i++) rules.push(`.${tag} { color: rgb(${i % 256}, 1, 2); margin-left: ${i % 7}px }`);
  rules.push(`.${tag} { color: rgb(${last}, 5, 6); background-image: url(x${last}.png) }`);
  return rules.join('\n');
};
const connected = document.head.appendChild(document.createElement('style'));
connected.textContent = sheet('p', 10);
const inserted = document.createElement('style');
inserted.textContent = sheet('q', 20);
document.head.appendChild(inserted);
const rewritten = document.head.appendChild(document.createElement('style'));
rewritten.textContent = sheet('r', 30);
rewritten.textContent = sheet('r', 40);
const holder = document.body.appendChild(document.createElement('div'));
holder.innerHTML = '<style>' + sheet('s', 50) + '</style>';
const out = [];
for (const tag of ['p', 'q', 'r', 's']) {
  const el = document.body.appendChild(document.createElement('div'));
  el.className = tag;
  const cs = getComputedStyle(el);
  out.push(cs.color, cs.marginLeft, cs.backgroundImage.replace(/^url\("?.*\/([^/]+?)"?\)$/, '$1'));
}
connected.remove();
inserted.remove();
rewritten.remove();
holder.remove();
return out;
//# engine computed-sheets-in-and-out-layer-winners
// Sheets with layers put in and taken out around one element: a sheet put first that declares a
// layer moves it before another (important declarations: the earlier layer wins), an anonymous
// layer, and unlayered rules over layered ones.
const el = document.body.appendChild(document.createElement('div'));
el.className = 'r';
const out = [];
const read = () => { const cs = getComputedStyle(el); out.push([cs.marginLeft, cs.color, cs.paddingTop]); };
const a = document.head.appendChild(document.createElement('style'));
a.textContent = '@layer m, l; @layer l { .r { margin-left: 1px !important; color: rgb(0, 0, 1) } } ' +
  '@layer m { .r { margin-left: 9px !important; color: rgb(0, 0, 9) } }';
read();
const b = document.head.insertBefore(document.createElement('style'), a);
b.textContent = '@layer l; @layer l { .r { padding-top: 2px } } @layer m { .r { padding-top: 3px } }';
read();
const c = document.head.appendChild(document.createElement('style'));
c.textContent = '@layer { .r { color: rgb(7, 7, 7); padding-top: 5px !important } } .r { padding-top: 4px }';
read();
b.remove();
read();
a.remove();
read();
c.remove();
read();
return out;
//# engine computed-sheets-in-and-out-keyframes
// Keyframes of one name in two sheets: the later sheet's win; taken out, the earlier's again, then
// none. The animation is held at its first frame.
const el = document.body.appendChild(document.createElement('div'));
el.style.animation = 'k 1000s linear paused';
const out = [];
const read = () => { const cs = getComputedStyle(el); out.push([cs.animationName, cs.marginLeft]); };
read();
const a = document.head.appendChild(document.createElement('style'));
a.textContent = '@keyframes k { from { margin-left: 3px } to { margin-left: 40px } }';
read();
const b = document.head.appendChild(document.createElement('style'));
b.textContent = '@keyframes k { from { margin-left: 6px } to { margin-left: 40px } }';
read();
document.head.insertBefore(b, a);
read();
a.remove();
read();
b.remove();
read();
return out;
//# engine computed-sheets-in-and-out-registered-properties
// A custom property registered by two sheets: the later registration's inheritance and initial
// value hold, and the earlier's once it is taken out.
const parent = document.body.appendChild(document.createElement('div'));
parent.style.setProperty('--w', '8px');
const child = parent.appendChild(document.createElement('span'));
const out = [];
const read = () => out.push([getComputedStyle(child).getPropertyValue('--w'),
  getComputedStyle(document.body).getPropertyValue('--w')]);
read();
const a = document.head.appendChild(document.createElement('style'));
a.textContent = '@property --w { syntax: "<length>"; inherits: false; initial-value: 3px }';
read();
const b = document.head.appendChild(document.createElement('style'));
b.textContent = '@property --w { syntax: "<length>"; inherits: true; initial-value: 5px }';
read();
b.remove();
read();
a.remove();
read();
return out;
//# engine computed-sheets-in-and-out-has
// A sheet with a :has() rule put in and taken out, with the element's children changed between.
const el = document.body.appendChild(document.createElement('div'));
el.className = 'h';
const out = [];
const read = () => out.push(getComputedStyle(el).marginLeft);
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.h:has(> b) { margin-left: 7px } .h:has(> i) { margin-left: 2px }';
read();
const b = el.appendChild(document.createElement('b'));
read();
s.remove();
read();
document.head.appendChild(s);
read();
b.remove();
read();
s.remove();
return out;
//# engine computed-initial-values
const el = document.body.appendChild(document.createElement('div'));
const cs = getComputedStyle(el);
return [cs.position, cs.opacity, cs.zIndex, cs.boxSizing, cs.display, cs.visibility, cs.flexDirection, cs.fontStyle,
  cs.transform, cs.cursor, cs.getPropertyPriority('color')];
//# engine computed-inheritance
const parent = document.body.appendChild(document.createElement('div'));
parent.style.color = 'rgb(1, 2, 3)';
parent.style.fontSize = '20px';
const child = parent.appendChild(document.createElement('span'));
const cs = getComputedStyle(child);
return [cs.color, cs.fontSize, cs.display, getComputedStyle(parent).display];
//# engine computed-under-display-none
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.hidden { display: none } .hidden .inner { color: rgb(0, 128, 0); --k: 5 }';
const parent = document.body.appendChild(document.createElement('div'));
parent.className = 'hidden';
const child = parent.appendChild(document.createElement('p'));
child.className = 'inner';
const out = [getComputedStyle(parent).display, getComputedStyle(child).display, getComputedStyle(child).color,
  getComputedStyle(child).getPropertyValue('--k')];
s.remove();
return out;
//# engine computed-custom-properties
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.c { --gap: 12px; --missing-ref: var(--nope); width: var(--gap) }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'c';
const cs = getComputedStyle(el);
const out = [cs.getPropertyValue('--gap'), cs.getPropertyValue('--missing-ref'), cs.getPropertyValue('--absent'), cs.width];
s.remove();
return out;
//# engine computed-is-read-only
const el = document.body.appendChild(document.createElement('div'));
const cs = getComputedStyle(el);
let set;
try { cs.setProperty('color', 'red'); set = 'set'; } catch (e) { set = e.name; }
let removed;
try { cs.removeProperty('color'); removed = 'removed'; } catch (e) { removed = e.name; }
return [set, removed, cs.color, typeof cs[0], cs[100000], cs.length > 100];
//# engine computed-follows-mutations
const el = document.body.appendChild(document.createElement('div'));
const cs = getComputedStyle(el);
const first = cs.color;
el.style.color = 'rgb(4, 5, 6)';
const second = getComputedStyle(el).color;
el.remove();
return [first, second, getComputedStyle(el).color, getComputedStyle(el).length];
//# engine computed-hidden-attribute
const el = document.body.appendChild(document.createElement('div'));
el.hidden = true;
const a = getComputedStyle(el).display;
el.hidden = false;
return [a, getComputedStyle(el).display];
//# engine computed-user-agent-defaults
const tags = ['span', 'table', 'td', 'button', 'li', 'b', 'em', 'code', 'head', 'img'];
return tags.map((t) => {
  const el = document.body.appendChild(document.createElement(t));
  const cs = getComputedStyle(el);
  return [t, cs.display, cs.fontWeight, cs.fontStyle];
});
//# engine computed-pseudo-element-without-box
const el = document.body.appendChild(document.createElement('div'));
return [getComputedStyle(el, '::before').display, getComputedStyle(el, '::before').content];
//# engine computed-pseudo-element-styles
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.p { color: rgb(0, 0, 255); font-size: 20px } .p::before { content: "x"; color: rgb(255, 0, 0); margin-left: 3px }' +
  ' .p::after { content: attr(data-a); display: block; padding-top: 1em } .p::first-letter { font-size: 30px }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'p';
el.setAttribute('data-a', 'tail');
el.textContent = 'Word';
const plain = document.body.appendChild(document.createElement('div'));
const read = (e, p) => { const cs = getComputedStyle(e, p); return [cs.color, cs.content, cs.display, cs.marginLeft, cs.paddingTop, cs.fontSize]; };
const out = [read(el, '::before'), read(el, '::after'), read(el, ':before'), read(el, '::AFTER'), getComputedStyle(el, '::first-letter').fontSize,
  getComputedStyle(plain, '::before').color, getComputedStyle(plain, '::before').content];
s.remove();
return out;
//# engine computed-vertical-align-from-sheets-and-inline-style
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.m td { vertical-align: middle } .b { vertical-align: bottom } .x { vertical-align: 12% }';
const table = document.body.appendChild(document.createElement('table'));
table.className = 'm';
const row = table.appendChild(document.createElement('tbody')).appendChild(document.createElement('tr'));
const cells = [0, 1, 2, 3].map(() => row.appendChild(document.createElement('td')));
cells[1].className = 'b';
cells[2].style.verticalAlign = 'top';
const span = document.body.appendChild(document.createElement('span'));
span.className = 'x';
const out = [cells.map((c) => getComputedStyle(c).verticalAlign), getComputedStyle(row).verticalAlign, getComputedStyle(span).verticalAlign,
  cells[2].style.verticalAlign];
s.remove();
return out;
//# engine inline-invalid-values-are-refused
const el = document.body.appendChild(document.createElement('div'));
const tries = [['width', 'bogus'], ['width', '-5px'], ['height', '10px'], ['color', 'nocolour'], ['color', 'red'], ['display', 'flexy'],
  ['margin', '1px 2px 3px 4px 5px'], ['opacity', 'half'], ['vertical-align', 'middle'], ['vertical-align', 'sideways'],
  ['z-index', '1.5'], ['width', 'var(--w)'], ['border', '1px solid red'], ['border', 'thick dotted 5px'], ['transform', 'rotate(10)'],
  ['padding-left', '-1px'], ['color', 'red; width: 3px']];
const out = tries.map(([name, value]) => {
  el.removeAttribute('style');
  el.style.setProperty(name, value);
  return [name, value, el.style.getPropertyValue(name) !== ''];
});
el.setAttribute('style', 'width: bogus; height: 4px; color: nocolour; opacity: 0.5');
out.push([el.style.width, el.style.height, el.style.color, el.style.opacity, el.style.length]);
el.removeAttribute('style');
el.style.width = '7px';
el.style.width = 'bogus';
out.push(el.style.width);
return out;
//# engine marker-style-without-marker-rules
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.b { color: rgb(0, 100, 0); font-size: 12px; list-style: square inside; text-transform: uppercase }' +
  ' .l { list-style: disc inside; direction: rtl } .m { list-style: inside "* " } ol { letter-spacing: 1px }';
const make = (parent, tag, cls) => {
  const el = parent.appendChild(document.createElement(tag));
  if (cls) el.className = cls;
  el.textContent = 'x';
  return el;
};
const ul = document.body.appendChild(document.createElement('ul'));
const ol = document.body.appendChild(document.createElement('ol'));
const els = [make(ul, 'li'), make(ul, 'li', 'b'), make(ul, 'li', 'l'), make(ul, 'li', 'm'), make(ol, 'li')];
const props = ['color', 'font-size', 'content', 'white-space', 'letter-spacing', 'text-transform', 'display', 'margin-left',
  'margin-right', 'direction', 'background-color'];
const out = els.map((e) => {
  const marker = getComputedStyle(e, '::marker');
  return props.map((p) => p + ': ' + marker.getPropertyValue(p)).join('; ');
});
s.remove();
return out;
//# engine marker-computed-style
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.a li::marker { color: rgb(200, 0, 0); font-size: 20px; content: "> "; margin-left: 9px; background-color: blue;' +
  ' white-space: normal; letter-spacing: 2px } .b { color: rgb(0, 100, 0); font-size: 12px; list-style: square inside }' +
  ' .c::marker { content: counter(list-item) ") " } .d { list-style-type: "- " } .e::marker { font-weight: bold;' +
  ' text-transform: uppercase; line-height: 30px; padding-left: 4px; direction: rtl; font-variant-numeric: normal }' +
  ' .f { list-style: none } .g::marker { color: inherit } div::marker { color: rgb(1, 2, 3) } .h { list-style: decimal inside }' +
  ' .i::marker { text-shadow: 1px 1px red; text-decoration-line: underline; opacity: 0.5 } .j { list-style-image: url("data:,dot") }' +
  ' .k { list-style: circle inside; font-size: 20px } .l { list-style: disc inside; direction: rtl } .m { list-style: inside \'* \' }' +
  ' .n::marker { content: "x" } .n { list-style-position: inside }';
const make = (parent, tag, cls) => {
  const el = parent.appendChild(document.createElement(tag));
  if (cls) el.className = cls;
  el.textContent = 'x';
  return el;
};
const plain = document.body.appendChild(document.createElement('ul'));
const styled = document.body.appendChild(document.createElement('ol'));
styled.className = 'a';
const els = [make(plain, 'li'), make(styled, 'li'), make(plain, 'li', 'b'), make(styled, 'li', 'c'), make(plain, 'li', 'd'),
  make(plain, 'li', 'e'), make(plain, 'li', 'f'), make(plain, 'li', 'b g'), make(document.body, 'div'),
  make(document.body, 'summary'), make(plain, 'li', 'h'), make(plain, 'li', 'i'), make(plain, 'li', 'j')];
const nested = make(plain, 'li').appendChild(document.createElement('ul'));
const deeper = make(nested, 'li').appendChild(document.createElement('ol')).appendChild(document.createElement('li'))
  .appendChild(document.createElement('ul'));
els.push(nested.firstChild, make(deeper, 'li'), make(plain, 'li', 'k'), make(plain, 'li', 'l'), make(plain, 'li', 'm'),
  make(plain, 'li', 'n'));
const props = ['color', 'font-size', 'content', 'margin-left', 'background-color', 'white-space', 'letter-spacing', 'font-weight',
  'text-transform', 'line-height', 'padding-left', 'direction', 'display', 'margin-right', 'text-shadow', 'text-decoration-line',
  'opacity'];
const lists = ['list-style-type', 'list-style-position', 'list-style-image'];
const out = els.map((e) => {
  const marker = getComputedStyle(e, '::marker');
  const own = getComputedStyle(e);
  return props.map((p) => p + ': ' + marker.getPropertyValue(p)).join('; ') + ' / ' + lists.map((p) => own.getPropertyValue(p)).join(', ');
});
s.remove();
return out;
//# case checked-selector-matches-checkedness
const box = document.body.appendChild(document.createElement('form'));
box.innerHTML = '<input type="checkbox" id="a" checked><input type="checkbox" id="b"><input type="radio" name="g" id="c" checked>' +
  '<input type="radio" name="g" id="d"><input type="text" id="e" checked><select id="f"><option id="g">x</option><option id="h">y</option></select>';
const ids = () => Array.from(box.querySelectorAll(':checked'), (e) => e.id).join(' ');
const first = ids();
document.getElementById('b').checked = true;
document.getElementById('d').checked = true;
document.getElementById('f').selectedIndex = 1;
const second = ids();
const a = document.getElementById('a');
a.checked = false;
return [first, second, a.matches(':checked'), a.matches(':not(:checked)'), box.querySelector('input:checked + input').id,
  document.getElementById('h').matches('option:checked')];
//# engine individual-transforms-through-inline-style
const el = document.body.appendChild(document.createElement('div'));
el.style.translate = '10px 5px';
el.style.rotate = 'y 0.25turn';
el.style.scale = '150%';
el.style.aspectRatio = '2';
el.style.setProperty('translate', 'bogus');
const cs = getComputedStyle(el);
const out = [el.style.translate, el.style.rotate, cs.translate, cs.rotate, cs.scale,
  cs.aspectRatio, cs.getPropertyValue('translate')];
el.style.cssText = 'translate: 1em 0; font-size: 10px; scale: 1 1 1';
out.push(getComputedStyle(el).translate, getComputedStyle(el).scale);
return out;
//# engine nested-rules-through-the-page
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.panel { color: rgb(1, 2, 3); & .title { margin-left: 4px; } .row3 { overscroll-behavior: contain; }' +
  ' input:checked + & { margin-top: 6px; } @media screen { .row { overscroll-behavior: contain; } } @supports (display: grid) { & .title { margin-bottom: 3px; } } }' +
  ' .panel, .card { &.wide { padding-left: 8px; } a:hover { color: red; } margin-right: 2px; } .row2 { overscroll-behavior: contain }';
const check = document.body.appendChild(document.createElement('input'));
check.type = 'checkbox';
const panel = document.body.appendChild(document.createElement('div'));
panel.className = 'panel wide';
const title = panel.appendChild(document.createElement('h2'));
title.className = 'title';
const row = panel.appendChild(document.createElement('div'));
row.className = 'row';
const row2 = panel.appendChild(document.createElement('div'));
row2.className = 'row2';
const row3 = panel.appendChild(document.createElement('div'));
row3.className = 'row3';
const read = () => [getComputedStyle(panel).color, getComputedStyle(panel).marginTop, getComputedStyle(panel).paddingLeft,
  getComputedStyle(panel).marginRight, getComputedStyle(title).marginLeft, getComputedStyle(title).marginBottom, getComputedStyle(row).overscrollBehaviorX,
  getComputedStyle(row2).overscrollBehaviorX, getComputedStyle(row3).overscrollBehaviorX];
const first = read();
check.checked = true;
const second = read();
s.remove();
return [first, second];
//# engine checked-follows-checkedness-and-selectedness
const s = document.head.appendChild(document.createElement('style'));
s.textContent = ':checked { margin-left: 11px } input:not(:checked) { margin-right: 13px } .box:has(:checked) { margin-top: 7px }' +
  ' .box:has(input:checked) + p { margin-top: 9px } option:checked { margin-right: 2px }';
const box = document.body.appendChild(document.createElement('div'));
box.className = 'box';
const after = document.body.appendChild(document.createElement('p'));
const make = (type, checked) => {
  const el = box.appendChild(document.createElement('input'));
  el.type = type;
  if (checked) el.setAttribute('checked', '');
  return el;
};
const a = make('checkbox', true), b = make('checkbox', false), r1 = make('radio', true), r2 = make('radio', false);
const t = make('text', true), c = make('checkbox', false);
r1.name = 'g';
r2.name = 'g';
const select = box.appendChild(document.createElement('select'));
for (const v of ['x', 'y', 'z']) select.appendChild(document.createElement('option')).textContent = v;
const all = [a, b, r1, r2, t, c, ...select.options, box, after];
const read = () => all.map((e) => { const cs = getComputedStyle(e); return cs.marginLeft + ' ' + cs.marginRight + ' ' + cs.marginTop; });
const first = read();
a.checked = false;
b.click();
r2.checked = true;
select.selectedIndex = 2;
c.setAttribute('checked', '');
const second = read();
b.checked = false;
r2.checked = false;
c.checked = false;
c.setAttribute('checked', '');
select.options[0].selected = true;
const third = read();
s.remove();
return [first, second, third];
//# engine placeholder-shown-follows-the-value-and-placeholder
const s = document.head.appendChild(document.createElement('style'));
s.textContent = ':placeholder-shown { margin-left: 5px } input:not(:placeholder-shown) { margin-right: 3px }';
const make = (tag, type, placeholder, value) => {
  const el = document.body.appendChild(document.createElement(tag));
  if (type) el.type = type;
  if (placeholder !== null) el.setAttribute('placeholder', placeholder);
  if (value !== null && tag === 'textarea') el.textContent = value;
  else if (value !== null) el.value = value;
  return el;
};
const els = [make('input', null, 'Name', null), make('input', null, 'Name', 'Ada'), make('input', null, '', null),
  make('input', null, null, null), make('input', 'checkbox', 'x', null), make('input', 'email', 'mail', null),
  make('textarea', null, 'Notes', null), make('textarea', null, 'Notes', 'text'), make('input', null, '\n', null)];
const read = () => els.map((e) => getComputedStyle(e).marginLeft + ' ' + getComputedStyle(e).marginRight);
const first = read();
els[0].value = 'typed';
els[1].value = '';
els[3].setAttribute('placeholder', 'Later');
const second = read();
s.remove();
return [first, second];
//# engine computed-placeholder-styles
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.f { color: rgb(0, 0, 255); font-size: 20px } .f::placeholder { font-style: italic; font-weight: 700; opacity: 0.5 }' +
  ' .r::placeholder { color: rgb(200, 0, 0); font-family: serif } div::placeholder { color: rgb(0, 200, 0) }';
const make = (name, cls) => {
  const e = document.body.appendChild(document.createElement(name));
  e.className = cls;
  e.setAttribute('placeholder', 'hint');
  return e;
};
const field = make('input', 'f');
const plain = make('input', '');
const area = make('textarea', 'f r');
const read = (e) => { const cs = getComputedStyle(e, '::placeholder'); return [cs.color, cs.fontStyle, cs.fontWeight, cs.fontSize, cs.opacity]; };
const out = [read(field), read(plain), read(area), getComputedStyle(area, '::placeholder').fontFamily];
s.remove();
return out;
//# engine computed-first-line-values
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.fl { color: rgb(1, 2, 3); font-size: 12px } .fl::first-line { color: rgb(200, 0, 0); font-size: 2em;' +
  ' letter-spacing: 2px; text-decoration: underline; background-color: rgb(0, 0, 9); padding-left: 5px; margin-top: 3px }' +
  ' span.fl::first-line { color: rgb(0, 90, 0) }';
const p = document.body.appendChild(document.createElement('p'));
p.className = 'fl';
p.textContent = 'Some words';
const span = document.body.appendChild(document.createElement('span'));
span.className = 'fl';
const plain = document.body.appendChild(document.createElement('p'));
const names = ['color', 'font-size', 'letter-spacing', 'text-decoration-line', 'background-color', 'padding-left',
  'margin-top', 'line-height', 'display'];
const read = (el) => { const cs = getComputedStyle(el, '::first-line'); return names.map((n) => cs.getPropertyValue(n)); };
return [read(p), read(span), read(plain)];
//# engine computed-pseudo-element-inherits-without-a-rule
const el = document.body.appendChild(document.createElement('div'));
el.style.cssText = 'color: rgb(1, 2, 3); font-size: 30px; margin-left: 7px; --k: 4';
const cs = getComputedStyle(el, '::after');
return [cs.color, cs.fontSize, cs.marginLeft, cs.display, cs.content, cs.getPropertyValue('--k'), getComputedStyle(el, '::first-letter').color];
//# layout resolved-percentage-width-and-padding
const outer = document.body.appendChild(document.createElement('div'));
outer.style.cssText = 'width: 200px; position: relative';
const inner = outer.appendChild(document.createElement('div'));
inner.id = 'a';
inner.style.cssText = 'width: 50%; padding: 5% 4px; margin: 0 auto; border: 2px solid';
return __resolved(['a'], ['width', 'height', 'padding-top', 'padding-left', 'margin-left', 'margin-right']);
//# layout resolved-border-box-width
const el = document.body.appendChild(document.createElement('div'));
el.id = 'b';
el.style.cssText = 'box-sizing: border-box; width: 100px; height: 40px; padding: 10px; border: 3px solid';
return __resolved(['b'], ['width', 'height', 'padding-right', 'padding-bottom']);
//# layout resolved-auto-height
const el = document.body.appendChild(document.createElement('div'));
el.id = 'c';
el.style.cssText = 'width: 30px';
const child = el.appendChild(document.createElement('div'));
child.style.cssText = 'height: 17px';
return __resolved(['c'], ['width', 'height']);
//# layout resolved-inline-keeps-auto
const el = document.body.appendChild(document.createElement('span'));
el.id = 'd';
el.style.cssText = 'width: 30px; padding-left: 2px';
return __resolved(['d'], ['width', 'height', 'padding-left']);
//# layout resolved-insets
const outer = document.body.appendChild(document.createElement('div'));
outer.style.cssText = 'position: relative; width: 300px; height: 200px';
const abs = outer.appendChild(document.createElement('div'));
abs.id = 'e';
abs.style.cssText = 'position: absolute; right: 10%; bottom: 20px; width: 50px; height: 50px';
const st = outer.appendChild(document.createElement('div'));
st.id = 'f';
st.style.cssText = 'top: 5px; left: 7px';
return __resolved(['e', 'f'], ['top', 'right', 'bottom', 'left', 'width']);
//# layout resolved-display-none-keeps-computed
const el = document.body.appendChild(document.createElement('div'));
el.id = 'g';
el.style.cssText = 'display: none; width: 50%; margin-left: auto';
return __resolved(['g'], ['width', 'margin-left']);
//# layout resolved-flex-auto-margins
const row = document.body.appendChild(document.createElement('div'));
row.style.cssText = 'display: flex; width: 300px; height: 100px';
const item = row.appendChild(document.createElement('div'));
item.id = 'h';
item.style.cssText = 'width: 50px; height: 20px; margin: auto';
const other = row.appendChild(document.createElement('div'));
other.id = 'i';
other.style.cssText = 'flex: 1; margin: 5% 2em 0 10px; padding: 1em 10%';
return __resolved(['h', 'i'], ['width', 'height', 'margin-top', 'margin-right', 'margin-bottom', 'margin-left', 'padding-top', 'padding-left']);
//# layout resolved-relative-insets
const outer = document.body.appendChild(document.createElement('div'));
outer.style.cssText = 'width: 400px; height: 100px';
const a = outer.appendChild(document.createElement('div'));
a.id = 'j';
a.style.cssText = 'position: relative; left: 10px; top: 10%';
const b = outer.appendChild(document.createElement('div'));
b.id = 'k';
b.style.cssText = 'position: relative; right: 5%; bottom: 3px; width: 25%';
const c = outer.appendChild(document.createElement('div'));
c.id = 'l';
c.style.cssText = 'position: relative; height: 10px';
return __resolved(['j', 'k', 'l'], ['top', 'right', 'bottom', 'left', 'width', 'height']);
//# layout resolved-absolute-in-padded-block
const outer = document.body.appendChild(document.createElement('div'));
outer.style.cssText = 'position: relative; width: 200px; height: 150px; padding: 10px; border: 5px solid; margin: 7px';
const abs = outer.appendChild(document.createElement('div'));
abs.id = 'm';
abs.style.cssText = 'position: absolute; left: 10%; top: 0; width: 30%; height: 20%; margin: 4px';
const fixed = document.body.appendChild(document.createElement('div'));
fixed.id = 'n';
fixed.style.cssText = 'position: fixed; right: 0; top: 10px; width: 100px; height: 30px';
// The viewport's height is the headless window's, so the fixed box's bottom is left out.
const inBlock = __resolved(['m'], ['top', 'right', 'bottom', 'left', 'width', 'height', 'margin-left']);
const inViewport = __resolved(['n'], ['top', 'right', 'left', 'width', 'height']);
return { values: { ...inBlock.values, ...inViewport.values }, boxes: { ...inBlock.boxes, ...inViewport.boxes } };
//# layout resolved-grid-tracks-and-centred-block
const grid = document.body.appendChild(document.createElement('div'));
grid.style.cssText = 'display: grid; grid-template-columns: 100px 1fr; column-gap: 10px; width: 400px; padding: 0 5px';
const first = grid.appendChild(document.createElement('div'));
first.id = 'o';
first.style.cssText = 'height: 30px';
const second = grid.appendChild(document.createElement('div'));
second.id = 'p';
second.style.cssText = 'padding: 2px; border: 1px solid';
const block = document.body.appendChild(document.createElement('div'));
block.id = 'q';
block.style.cssText = 'width: 50%; max-width: 300px; margin: 0 auto; box-sizing: border-box; padding: 0 10px';
return __resolved(['o', 'p', 'q'], ['width', 'height', 'margin-left', 'margin-right', 'padding-left']);
//# laid-out resolved-grid-track-lists
// Each grid: its style, how many fixed-size items it holds, and where one more item is placed.
const grids = [
  ['a', 'grid-template-columns: 100px 1fr 2fr; grid-template-rows: 20px auto; width: 400px; column-gap: 10px', 6, ''],
  ['b', 'grid-template-columns: repeat(3, 50px); grid-template-rows: repeat(2, minmax(10px, auto))', 3, ''],
  ['c', 'grid-template-columns: repeat(auto-fill, minmax(60px, 1fr)); width: 300px; gap: 5px', 7, ''],
  ['d', 'grid-template-columns: 25% auto fit-content(40px); width: 200px; padding: 0 10px', 3, ''],
  ['k', 'grid-template-columns: fit-content(10%) fit-content(20px) fit-content(2em) fit-content(90px); width: 500px', 0, ''],
  ['e', 'grid-template-columns: 2em 3em; font-size: 10px', 2, 'grid-column: 4'],
  ['f', 'grid-auto-columns: 30px; grid-auto-flow: column; grid-template-rows: 15px', 3, ''],
  ['g', 'grid-template-columns: 40px 40px', 2, 'grid-column: -5 / -4'],
  ['h', 'display: inline-grid; grid-template-columns: minmax(auto, 100px) 20px; grid-template-rows: 1fr; height: 50px', 2, ''],
  ['i', 'grid-template-columns: 20px', 0, ''],
  ['j', 'grid-template-columns: 10px 20px; justify-content: space-between; width: 100px; align-content: end; height: 60px; grid-template-rows: 10px', 2, ''],
];
for (const [id, style, count, extra] of grids) {
  const grid = document.body.appendChild(document.createElement('div'));
  grid.id = id;
  grid.style.cssText = 'display: grid; ' + style;
  for (let k = 0; k < count; k++) grid.appendChild(document.createElement('div')).style.cssText = 'height: 12px; min-width: 35px';
  if (extra !== '') grid.appendChild(document.createElement('div')).style.cssText = 'height: 8px; ' + extra;
}
// Items as narrow as one 30 px block and as wide as two side by side.
for (let k = 0; k < 4; k++) {
  const item = document.getElementById('k').appendChild(document.createElement('div'));
  item.style.fontSize = '0';
  for (let b = 0; b < 2; b++) item.appendChild(document.createElement('span')).style.cssText = 'display: inline-block; width: 30px; height: 5px';
}
return __resolved(grids.map((g) => g[0]), ['grid-template-columns', 'grid-template-rows']);
//# laid-out resolved-grid-track-line-names
const grids = [
  ['n', 'grid-template-columns: [a] 100px [b c] 1fr [d]; width: 300px'],
  ['o', 'grid-template-columns: [start] repeat(2, [x] 40px [y]) [end]; grid-template-rows: [top] 10px'],
  ['p', 'grid-template-columns: repeat(auto-fit, [col] 50px); width: 160px'],
  ['q', 'grid-template-columns: [a] 30px [b]; grid-template-rows: [r] 5px; width: 330px'],
];
for (const [id, style] of grids) {
  const grid = document.body.appendChild(document.createElement('div'));
  grid.id = id;
  grid.style.cssText = 'display: grid; ' + style;
  for (let k = 0; k < 2; k++) grid.appendChild(document.createElement('div')).style.cssText = 'height: 12px';
}
// One more item past the explicit columns of the last grid, one before them.
document.getElementById('q').appendChild(document.createElement('div')).style.cssText = 'grid-column: 3; height: 4px';
document.getElementById('q').appendChild(document.createElement('div')).style.cssText = 'grid-column: -3 / -2; height: 4px';
return __resolved(grids.map((g) => g[0]), ['grid-template-columns', 'grid-template-rows']);
//# laid-out resolved-grid-tracks-only-on-grid-boxes
const made = [
  ['s', 'display: block; grid-template-columns: 100px 1fr; grid-template-rows: repeat(2, 2em)'],
  ['t', 'display: flex; grid-template-columns: [a] 10px'],
  ['u', 'display: none; grid-template-columns: 10px 1fr'],
  ['v', 'display: grid; grid-template-columns: none; grid-template-rows: none'],
];
for (const [id, style] of made) {
  const el = document.body.appendChild(document.createElement('div'));
  el.id = id;
  el.style.cssText = style;
}
const hidden = document.getElementById('u').appendChild(document.createElement('div'));
hidden.id = 'w';
hidden.style.cssText = 'display: grid; grid-template-columns: 5px 6px';
const contents = document.body.appendChild(document.createElement('div'));
contents.id = 'x';
contents.style.cssText = 'display: contents; grid-template-columns: 5px 1fr';
contents.appendChild(document.createElement('div'));
return __resolved([...made.map((m) => m[0]), 'w', 'x'], ['grid-template-columns', 'grid-template-rows']);
//# engine shimmed-properties-compute-through-carriers
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.k { -webkit-backdrop-filter: saturate(120%); paint-order: stroke; touch-action: pan-left pinch-zoom;' +
  ' overscroll-behavior: contain none; background-clip: content-box; filter: blur(2px); --tovarin-fill: red }' +
  ' .k .c { color: rgb(0, 0, 0) }' +
  ' .bad { paint-order: stroke stroke; touch-action: pan-left pan-x; appearance: bogus }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'k';
const child = el.appendChild(document.createElement('div'));
child.className = 'c';
const bad = document.body.appendChild(document.createElement('div'));
bad.className = 'bad';
const box = document.body.appendChild(document.createElement('input'));
box.setAttribute('type', 'checkbox');
const text = document.body.appendChild(document.createElement('input'));
const cs = getComputedStyle(el);
const b = getComputedStyle(bad);
const out = [cs.backdropFilter, cs.paintOrder, cs.touchAction, cs.overscrollBehaviorX, cs.overscrollBehaviorY,
  cs.backgroundClip, cs.filter, cs.getPropertyValue('--tovarin-fill'), getComputedStyle(child).paintOrder,
  getComputedStyle(child).touchAction, b.paintOrder, b.touchAction, b.appearance,
  getComputedStyle(box).appearance, getComputedStyle(text).appearance];
s.remove();
return out;
//# engine shimmed-properties-written-with-escapes-or-capitals
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.e1 { p\\61 int-order: markers }';
const t = document.head.appendChild(document.createElement('style'));
t.textContent = '.e2 { TOUCH-ACTION: pan-y; Paint-Order: markers }';
const a = document.body.appendChild(document.createElement('div'));
a.className = 'e1';
const b = document.body.appendChild(document.createElement('div'));
b.className = 'e2';
const out = [getComputedStyle(a).paintOrder, getComputedStyle(b).touchAction, getComputedStyle(b).paintOrder];
s.remove();
t.remove();
return out;
//# engine inline-shimmed-property-reaches-the-engine
const el = document.body.appendChild(document.createElement('div'));
el.style.setProperty('paint-order', 'markers');
el.style.backgroundClip = 'padding-box';
const cs = getComputedStyle(el);
return [el.style.paintOrder, cs.paintOrder, cs.backgroundClip];
//# engine computed-background-image-url
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.u { background-image: url("https://example.com/a%20b.png"), linear-gradient(red, blue); cursor: url("https://example.com/c.cur"), pointer }' +
  ' .v { background-image: url("https://example.com/a%20b.png") }';
const a = document.body.appendChild(document.createElement('div'));
a.className = 'u';
const b = document.body.appendChild(document.createElement('div'));
b.className = 'v';
const out = [getComputedStyle(a).backgroundImage, getComputedStyle(a).cursor, getComputedStyle(b).backgroundImage];
s.remove();
return out;
//# engine inline-style-urls-resolve-against-the-document-base
const base = document.head.appendChild(document.createElement('base'));
base.href = 'https://example.com/games/one/';
const a = document.body.appendChild(document.createElement('div'));
a.style.backgroundImage = 'url(art/bg.png), url("/top.png")';
const b = document.body.appendChild(document.createElement('div'));
b.setAttribute('style', "cursor: url('hand.cur') 2 3, pointer; background-image: url(data:image/png;base64,AAAA)");
const c = document.body.appendChild(document.createElement('div'));
c.style.backgroundImage = 'url("https://cdn.example.org/x.png")';
const sheet = document.head.appendChild(document.createElement('style'));
sheet.textContent = '.s { background-image: url(sheet.png) }';
const d = document.body.appendChild(document.createElement('div'));
d.className = 's';
const out = [getComputedStyle(a).backgroundImage, getComputedStyle(b).cursor, getComputedStyle(b).backgroundImage,
  getComputedStyle(c).backgroundImage, getComputedStyle(d).backgroundImage];
sheet.remove();
base.remove();
return out;
//# engine shim-rewrite-resets-and-environment
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.r { background-clip: content-box; background: red } .i { background-clip: content-box }' +
  ' .i .c { background: inherit } .e { padding: env(safe-area-inset-top) 3px }' +
  ' .t { touch-action: pan-y } .t .c2 { all: inherit }';
const make = (cls, parent = document.body) => { const el = parent.appendChild(document.createElement('div')); el.className = cls; return el; };
const r = make('r');
const i = make('i');
const ic = make('c', i);
const e = make('e');
const t = make('t');
const tc = make('c2', t);
const out = [getComputedStyle(r).backgroundClip, getComputedStyle(r).backgroundColor, getComputedStyle(ic).backgroundClip,
  getComputedStyle(e).paddingTop, getComputedStyle(e).paddingLeft,
  getComputedStyle(tc).touchAction];
s.remove();
return out;
//# case sheet-rules-cascade-beside-inline-style
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.a { color: rgb(1, 2, 3); margin-top: 5px !important } #x.a { color: rgb(4, 5, 6) }' +
  ' div > span { font-weight: bolder } .a span.k { font-size: 2em } [data-q="v"] { padding: 1px 2px } @media (max-width: 1px) { .a { color: rgb(9, 9, 9) } }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'a';
el.id = 'x';
el.style.marginTop = '1px';
el.style.marginLeft = '3px';
const span = el.appendChild(document.createElement('span'));
span.className = 'k';
span.setAttribute('data-q', 'v');
const cs = getComputedStyle(el);
const sp = getComputedStyle(span);
const out = [cs.color, cs.marginTop, cs.marginLeft, sp.color, sp.fontWeight, sp.fontSize, sp.paddingLeft, sp.paddingTop];
s.remove();
return out;
//# engine shimmed-colours-and-text-stroke
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.p { accent-color: #ff0000; -webkit-text-stroke: 2px rgba(0, 0, 255, 0.5); color: rgb(0, 128, 0); font-size: 10px }' +
  ' .p .q { -webkit-text-stroke: 0.5em }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'p';
const child = el.appendChild(document.createElement('div'));
child.className = 'q';
const cs = getComputedStyle(el);
const cc = getComputedStyle(child);
const out = [cs.accentColor, cs.webkitTextStrokeWidth, cs.webkitTextStrokeColor, cc.accentColor, cc.webkitTextStrokeWidth,
  cc.webkitTextStrokeColor];
s.remove();
return out;
//# engine legacy-mask-composite-maps-onto-mask-composite
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.m1 { -webkit-mask-composite: xor } .m2 { -webkit-mask-composite: source-in } .m3 { -webkit-mask-composite: bogus }';
const out = ['m1', 'm2', 'm3'].map((c) => {
  const el = document.body.appendChild(document.createElement('div'));
  el.className = c;
  return getComputedStyle(el).maskComposite;
});
s.remove();
return out;
//# case computed-in-a-document-that-does-not-render
const doc = document.implementation.createHTMLDocument('t');
const el = doc.body.appendChild(doc.createElement('div'));
el.style.color = 'red';
const cs = getComputedStyle(el);
return [cs.display, cs.color, cs.length, cs.getPropertyValue('color'), el.style.color];
//# engine inline-background-is-validated
const el = document.body.appendChild(document.createElement('div'));
el.style.background = 'rgb(1, 2, 3)';
const first = [el.style.length > 0, getComputedStyle(el).backgroundColor];
el.style.background = 'bogus-keyword';
const second = getComputedStyle(el).backgroundColor;
el.style.background = 'linear-gradient(red';
return [first, second, getComputedStyle(el).backgroundColor];
//# engine cssom-shorthands-expand-and-reassemble
// Each row is set alone on a fresh declaration: the text, the shorthand's value and every longhand stored.
const el = document.body.appendChild(document.createElement('div'));
const rows = [['margin', '1px'], ['margin', '1px 2px'], ['margin', '1px 2px 3px'], ['margin', '1px 2px 3px 4px'],
  ['margin', '1px 2px 1px 2px'], ['margin', '0'], ['margin', 'auto 1PX'], ['margin', 'inherit'], ['margin', 'var(--m)'],
  ['padding', '5% 1em'], ['inset', '1px auto'], ['margin-inline', '1px 2px'], ['padding-block', '3px'],
  ['border', '1px solid red'], ['border', 'solid'], ['border', '2px dashed'], ['border', 'none'], ['border', '#FF0000 1px solid'],
  ['border-top', '3px dotted blue'], ['border-width', '1px 2px'], ['border-style', 'solid dashed'], ['border-color', 'red blue green'],
  ['border-radius', '5px'], ['border-radius', '1px 2px / 3px'], ['outline', '2px solid red'], ['outline', 'auto'],
  ['overflow', 'hidden'], ['overflow', 'hidden auto'], ['gap', '10px'], ['gap', '1px 2px'],
  ['place-items', 'center'], ['place-content', 'start end'], ['place-self', 'auto center'],
  ['flex', '1'], ['flex', '1 1 auto'], ['flex', 'none'], ['flex', 'auto'], ['flex', '2 3 10px'], ['flex-flow', 'row wrap'],
  ['grid-area', '1 / 2 / 3 / 4'], ['grid-row', '1 / span 2'], ['grid-column', '2'],
  ['list-style', 'square inside'], ['list-style', 'none'], ['text-decoration', 'underline red'], ['text-decoration', 'underline'],
  ['transition', 'opacity 1s ease-in 0.5s'], ['transition', 'all 2s'], ['animation', 'spin 1s linear infinite'],
  ['background', 'red'], ['background', 'url(a.png) no-repeat center / cover'], ['background', 'none'],
  ['font', '12px serif'], ['font', 'bold italic 16px/2 Arial, sans-serif'], ['font', 'small-caps 10px monospace'],
  ['margin', '1px 2px 3px 4px 5px'], ['border-inline-start', '1px solid'], ['inset-block', '1px 2px'],
  ['transition', 'opacity 1s, color 2s linear'], ['background', 'url(a.png), red'], ['flex', 'inherit'],
  ['border', 'var(--b) solid'], ['place-items', 'bogus'], ['font', '12px'], ['border-top', '1px'], ['border-left', 'red dashed'],
  ['margin', 'var(--a) !important'], ['background-position', '10px top'], ['background-position', 'center'],
  ['white-space', 'nowrap'], ['white-space', 'pre-wrap'], ['text-wrap', 'nowrap'], ['border-block', '1px solid red'],
  ['border-inline', '2px dashed'], ['grid-gap', '1px 2px'], ['grid-row-gap', '3px']];
const out = [];
for (const [name, value] of rows) {
  el.removeAttribute('style');
  el.style.setProperty(name, value);
  const items = [];
  for (let i = 0; i < el.style.length; i++) items.push(el.style.item(i) + '=' + el.style.getPropertyValue(el.style.item(i)));
  out.push([name, value, el.style.cssText, el.style.getPropertyValue(name), items.join('; ')]);
}
return out;
//# engine cssom-shorthands-the-engine-does-not-parse
const el = document.body.appendChild(document.createElement('div'));
el.style.setProperty('columns', '3 100px');
return [el.style.cssText, el.style.length, el.style.columns, el.style.columnWidth];
//# engine cssom-mask-position-longhands
const el = document.body.appendChild(document.createElement('div'));
el.style.setProperty('mask-position', 'left 5px');
return [el.style.cssText, el.style.length, el.style.item(0), el.style.getPropertyValue(el.style.item(0))];
//# engine cssom-longhand-values-serialise
const el = document.body.appendChild(document.createElement('div'));
const rows = [['color', '#FF0000'], ['color', '#f008'], ['color', 'RED'], ['color', 'rgb(1,2,3)'], ['color', 'rgba(1, 2, 3, 0.5)'],
  ['color', 'rgb(1 2 3 / 50%)'], ['color', 'hsl(120, 100%, 50%)'], ['color', 'transparent'], ['color', 'currentColor'],
  ['color', 'oklch(0.7 0.1 200)'], ['width', '10.50px'], ['width', '0'], ['width', '1E1px'], ['width', 'calc(1px + 2px)'],
  ['width', '50%'], ['width', '9.390625px'], ['width', '1.23456789px'], ['width', 'auto'], ['opacity', '0.50'], ['opacity', '50%'],
  ['display', 'BLOCK'], ['z-index', '05'], ['transform', 'translateX(10px) rotate(45DEG)'], ['font-family', '"Arial", Times New Roman'],
  ['line-height', '1.50'], ['font-weight', 'bold'], ['transition-duration', '500ms'], ['background-image', 'url(a.png)'],
  ['box-shadow', '1px 2px red'], ['box-shadow', 'inset 0 0 3PX #000, 1px 1px blue'], ['width', 'calc(10% - 2%)'],
  ['text-shadow', '1px 1px 2px black'], ['margin-top', '-0.5em'], ['width', '1e-7px'], ['width', '123456789px'],
  ['margin-left', '1e-35px'], ['margin-left', '2.5e+25px'], ['margin-left', '-0.0000123456789px'], ['margin-left', '999999.5px'],
  ['margin-left', '0.1e1px'], ['margin-left', '-0px'], ['line-height', '0.000125'], ['margin-left', '0.000012345px'],
  ['margin-left', '0.1234567px'], ['margin-left', '0.00001234px'], ['margin-left', '1.23456789e-5px'], ['margin-left', '0.0001234567px'],
  ['width', 'calc(100% - 20px)'], ['width', 'calc( 2px*3 )'], ['margin-left', 'calc(1em + 2px)'], ['width', 'min(10px, 5%)'], ['--x', '  Foo   BAR  '], ['--y', '{a:b}'], ['float', 'left']];
const out = [];
for (const [name, value] of rows) {
  el.removeAttribute('style');
  el.style.setProperty(name, value);
  out.push([name, value, el.style.getPropertyValue(name), el.style.cssText]);
}
return out;
//# engine cssom-declarations-change-in-place
// Longhands set over a shorthand, removed from it, or of mixed priority; the text each leaves.
const el = document.body.appendChild(document.createElement('div'));
const read = () => [el.style.cssText, el.style.length, el.style.margin, el.style.border, el.getAttribute('style')];
const out = [];
el.style.margin = '1px';
el.style.marginTop = '5px';
out.push(read());
el.style.removeProperty('margin-left');
out.push(read());
el.style.cssText = 'margin: 1px';
el.style.setProperty('margin-top', '1px', 'important');
out.push(read(), el.style.getPropertyPriority('margin'), el.style.getPropertyPriority('margin-top'));
el.style.cssText = 'margin: 1px 2px !important';
out.push(read(), el.style.getPropertyPriority('margin'), el.style.removeProperty('margin'), read());
el.style.cssText = 'color: red; margin: 1px; margin-top: 2px; color: blue';
out.push(read(), el.style.item(0), el.style.item(4));
el.style.cssText = 'border: 1px solid red';
el.style.borderTopColor = 'blue';
out.push(read(), el.style.borderColor, el.style.borderWidth);
el.style.borderTopColor = 'red';
out.push(read());
el.setAttribute('style', 'padding: 1px 2px; color: green');
el.style.color = 'red';
out.push(el.getAttribute('style'), el.style.paddingLeft, el.style.padding);
el.style.cssText = 'margin: var(--a) 1px; color: red';
out.push(read(), el.style.marginTop, el.style.getPropertyValue('margin'));
el.style.marginTop = '3px';
out.push(read());
el.style.cssText = 'border-width: 1px; border-style: solid; border-color: red';
out.push(read());
el.style.cssText = 'color: red !important; width: 1px; margin: 1px !important; margin-top: 2px; height: 3px';
out.push(read(), el.style.item(0), el.style.marginTop, el.style.getPropertyPriority('margin'));
el.style.cssText = 'margin: 1px; margin-inline-start: 4px; padding: 1px 2px; padding-left: 9px';
out.push(read(), el.style.padding, el.style.marginInlineStart);
el.style.cssText = 'overflow: hidden; gap: 3px; outline: 1px solid; list-style: none';
el.style.removeProperty('overflow-y');
out.push(read(), el.style.overflow, el.style.outline, el.style.listStyle);
return out;
//# engine cssom-names-camel-dashed-and-float
const el = document.body.appendChild(document.createElement('div'));
el.style.backgroundColor = 'red';
el.style['border-left-width'] = '2px';
el.style.cssFloat = 'left';
el.style.WebkitTransform = 'scale(2)';
const out = [el.style['background-color'], el.style.borderLeftWidth, el.style.float, el.style.cssFloat, el.style.getPropertyValue('float'),
  el.style.transform, el.style.cssText, el.style.length];
el.style.setProperty('MARGIN-TOP', '4px');
el.style.float = 'right';
out.push(el.style.marginTop, el.style.cssFloat, el.style.cssText);
return out;
//# engine computed-shorthands-serialise
const el = document.body.appendChild(document.createElement('div'));
el.style.cssText = 'margin: 1px 2px; padding: 3px; border: 2px solid rgb(255, 0, 0); border-radius: 4px 5px;' +
  ' font: italic bold 12px/30px serif; outline: 1px dashed rgb(0, 0, 255); overflow: hidden auto; gap: 1px 2px;' +
  ' flex: 2 1 5px; inset: 1px; position: relative; list-style: square; text-decoration: underline;' +
  ' background: rgb(0, 128, 0); transition: opacity 1s; place-items: center start';
const other = document.body.appendChild(document.createElement('div'));
other.style.cssText = 'border-top: 1px solid red; margin: 1px 2px 3px 4px; border-color: red blue';
const names = ['margin', 'padding', 'border', 'border-top', 'border-width', 'border-style', 'border-color', 'border-radius', 'font',
  'outline', 'overflow', 'gap', 'flex', 'inset', 'text-decoration', 'background', 'transition', 'place-items',
  'flex-flow', 'grid-area'];
const cs = getComputedStyle(el);
const co = getComputedStyle(other);
return [names.map((n) => n + '=' + cs.getPropertyValue(n)), names.map((n) => n + '=' + co.getPropertyValue(n)), cs.margin, cs.borderTop];
//# engine computed-shorthands-of-uncomputed-longhands
const el = document.body.appendChild(document.createElement('div'));
el.style.cssText = 'list-style: square; columns: 2';
const cs = getComputedStyle(el);
return [cs.listStyle, cs.columns];
//# engine cssom-longhands-reach-the-cascade
// What the cascade gets from declarations changed through the object: longhands over shorthands,
// a shorthand left to substitution and then broken up, important ones kept over later normal ones.
const el = document.body.appendChild(document.createElement('div'));
const read = () => { const cs = getComputedStyle(el); return [cs.marginTop, cs.marginRight, cs.marginLeft, cs.borderTopWidth, cs.borderTopColor, cs.color]; };
el.style.setProperty('--a', '3px');
el.style.margin = '1px 2px';
el.style.marginTop = '5px';
el.style.border = '4px solid rgb(0, 0, 255)';
el.style.borderTopColor = 'rgb(0, 128, 0)';
const first = read();
el.style.margin = 'var(--a) 6px';
const second = read();
el.style.marginTop = '7px';
const third = read();
el.style.cssText = 'color: rgb(1, 2, 3) !important; color: rgb(4, 5, 6); margin: 1px !important; margin-left: 9px';
return [first, second, third, read(), el.getAttribute('style')];
//# engine cssom-serialisation-is-stable
// The text each declaration serialises to parses back to the same declarations.
const el = document.body.appendChild(document.createElement('div'));
const texts = ['margin: 1px 2px; margin-top: 3px', 'border: 1px solid red; border-left-style: dashed', 'font: bold 12px/1.5 "Open Sans", serif',
  'background: url(x.png) no-repeat 10% 20% / 5px red', 'transition: opacity 1s, transform 2s ease-out 1s', 'flex: 1; gap: 1px 1px',
  'outline: thin dotted; list-style: inside', 'padding: var(--p) 1px; color: RED !important', 'grid-area: a / b; place-self: end',
  'border-radius: 1px 2px 3px / 4px', 'inset: 0 auto; overflow: clip visible', 'animation: x 1s 2 alternate both', 'width: calc(1px + 2px)'];
return texts.map((text) => {
  el.style.cssText = text;
  const once = el.style.cssText;
  el.style.cssText = once;
  return [once, el.style.cssText === once, el.style.length];
});
//# engine cssom-style-rules-expand-and-serialise
// A <style> element's rules: shorthands stored as longhands on the rule's declarations, the text
// each rule gives back, rules added and removed, and the cascade following each change.
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.r { margin: 1px 2px; color: #FF0000 } @media all { .r { padding: 1px } }\n.q{border:1px solid red}';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'r q';
const sheet = s.sheet;
const rule = sheet.cssRules[0];
const out = [sheet.cssRules.length, document.styleSheets.length > 0, sheet.ownerNode === s, rule.type, rule.selectorText,
  rule.cssText, rule.style.length, rule.style.marginLeft, rule.style.margin, rule.style.parentRule === rule, sheet.cssRules[1].type,
  sheet.cssRules[2].cssText, sheet.cssRules[2].style.borderTop, rule.parentStyleSheet === sheet];
rule.style.marginTop = '5px';
rule.style.setProperty('border-left', '2px dashed blue', 'important');
out.push(rule.cssText, getComputedStyle(el).marginTop, getComputedStyle(el).marginRight, getComputedStyle(el).borderLeftStyle);
out.push(sheet.insertRule('.r { padding-left: 7px }', 1), sheet.cssRules.length, sheet.cssRules[1].cssText, getComputedStyle(el).paddingLeft);
sheet.deleteRule(0);
out.push(sheet.cssRules.length, getComputedStyle(el).marginTop, getComputedStyle(el).color);
const tries = [];
for (const attempt of [() => sheet.insertRule('bogus {', 9), () => sheet.insertRule('nope'), () => sheet.deleteRule(7)]) {
  try { attempt(); tries.push('ok'); } catch (error) { tries.push(error.name); }
}
rule.selectorText = '!!';
out.push(tries, rule.selectorText);
s.textContent = '.r { margin-top: 8px }';
out.push(s.sheet === sheet, s.sheet.cssRules.length, getComputedStyle(el).marginTop);
s.remove();
out.push(s.sheet);
return out;
//# engine style-element-text-changes-restyle
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.r { margin-top: 3px }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'r';
const out = [getComputedStyle(el).marginTop];
s.textContent = '.r { margin-top: 8px }';
out.push(getComputedStyle(el).marginTop);
s.firstChild.data = '.r { margin-top: 9px }';
out.push(getComputedStyle(el).marginTop);
s.appendChild(document.createTextNode('.r { margin-left: 2px }'));
out.push(getComputedStyle(el).marginLeft);
s.remove();
return out;
//# case misplaced-import-rules-are-dropped
const texts = ['@import url(a.css); p { color: red }', 'p { color: red } @import url(a.css); b { }',
  '@charset "utf-8"; @layer one; @import url(a.css); @import "b.css" screen; i { }',
  '@namespace s url(http://www.w3.org/2000/svg); @import url(a.css); p { }', '@media all { } @import url(a.css);',
  '@import url(a.css); @namespace s url(http://www.w3.org/2000/svg); @import url(b.css);'];
const out = [];
for (const text of texts) {
  const s = document.head.appendChild(document.createElement('style'));
  s.textContent = text;
  out.push(Array.from(s.sheet.cssRules, (rule) => rule.type));
  s.remove();
}
return out;
//# case insert-rule-keeps-imports-first
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '@import url(a.css); p { color: red }';
const sheet = s.sheet;
const out = [];
for (const [text, index] of [['@import url(b.css)', 2], ['@import url(b.css)', 1], ['div { }', 0], ['div { }', 1],
  ['@import url(c.css)', 0], ['@media all { }', 0], ['@layer x;', 0], ['@import url(d.css)', 1],
  ['@namespace s url(http://www.w3.org/2000/svg)', 0], ['@charset "utf-8";', 0]]) {
  try { out.push([text, index, sheet.insertRule(text, index)]); } catch (error) { out.push([text, index, error.name]); }
}
out.push(Array.from(sheet.cssRules, (rule) => rule.type));
s.remove();
return out;
//# engine computed-text-and-flow-properties
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.a { float: right; order: 3; text-indent: 1em; word-spacing: 2px; writing-mode: vertical-lr; counter-reset: n 5; ' +
  'counter-increment: n; word-break: keep-all; font-variant-caps: small-caps; user-select: none; hyphens: auto }';
const el = document.body.appendChild(document.createElement('div'));
el.className = 'a';
const child = el.appendChild(document.createElement('span'));
const names = ['float', 'order', 'text-indent', 'word-spacing', 'writing-mode', 'counter-reset', 'counter-increment',
  'word-break', 'font-variant-caps', 'user-select', 'hyphens', 'clear', 'isolation', 'text-overflow'];
const cs = getComputedStyle(el);
const out = [cs.cssFloat, cs.wordSpacing, cs.writingMode, names.map((n) => cs.getPropertyValue(n)),
  names.map((n) => getComputedStyle(child).getPropertyValue(n))];
s.remove();
return out;
//# engine resolved-transforms-and-origins
// Read through the runtime's own layout: the boxes a browser reports for a transformed element are
// the transformed ones, which are no layout boxes to feed.
const specs = [['a', 'transform: rotate(45deg) translate(10px, 5px); transform-origin: 10px 20%'],
  ['b', 'transform: translate(50%, 10px) scale(2)'], ['c', 'transform: rotateX(30deg)'],
  ['d', 'transform: matrix(1, 2, 3, 4, 5, 6); transform-origin: right bottom'], ['e', 'transform: skew(10deg) translateZ(0)'],
  ['f', 'transform: translateX(-50%) translateY(-25%); transform-origin: left 30px 4px'], ['g', 'transform: none; transform-origin: 25% 75%'],
  ['h', 'transform: perspective(100px) translate3d(1px, 2px, 3px); perspective-origin: 25% bottom'],
  ['i', 'transform: rotate(0.5turn) scaleX(-1); perspective: 50px']];
for (const [id, css] of specs) {
  const el = document.body.appendChild(document.createElement('div'));
  el.id = id;
  el.style.cssText = 'width: 200px; height: 100px; padding: 5px; border: 5px solid; ' + css;
}
const span = document.body.appendChild(document.createElement('span'));
span.id = 's';
span.style.cssText = 'transform: rotate(10deg); transform-origin: 0 0';
span.textContent = 'x';
return __resolved([...specs.map(([id]) => id), 's'], ['transform', 'transform-origin', 'perspective-origin']).values;
//# engine user-agent-defaults-of-common-elements
const specs = [['a', { href: '#x' }], ['a', {}], ['dialog', {}], ['dialog', { open: '' }], ['mark', {}], ['u', {}], ['ins', {}],
  ['s', {}], ['del', {}], ['strike', {}], ['q', {}], ['details', {}], ['summary', {}], ['noscript', {}], ['iframe', {}],
  ['audio', {}], ['video', {}], ['datalist', {}], ['div', {}], ['p', {}], ['section', {}], ['li', {}], ['blockquote', {}],
  ['span', {}], ['abbr', { title: 't' }], ['address', {}], ['area', {}], ['search', {}], ['div', { popover: '' }],
  ['progress', {}], ['meter', {}], ['output', {}], ['bdi', {}], ['bdo', { dir: 'rtl' }], ['nav', {}], ['article', {}],
  ['aside', {}], ['figure', {}], ['hr', {}], ['main', {}], ['header', {}], ['ul', {}], ['ol', {}], ['dl', {}], ['dt', {}], ['dd', {}],
  ['h1', {}], ['h2', {}], ['form', {}], ['fieldset', {}], ['legend', {}], ['table', {}], ['td', {}], ['th', {}], ['tr', {}],
  ['caption', {}], ['pre', {}], ['img', {}], ['canvas', {}], ['label', {}], ['small', {}], ['sub', {}], ['kbd', {}], ['wbr', {}]];
const names = ['display', 'color', 'background-color', 'text-decoration-line', 'cursor', 'unicode-bidi', 'position', 'margin-top',
  'padding-top', 'border-top-width', 'border-top-style', 'font-style', 'font-weight', 'vertical-align', 'overflow-x'];
const out = [];
for (const [tag, attrs] of specs) {
  const el = document.body.appendChild(document.createElement(tag));
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  const cs = getComputedStyle(el);
  out.push([tag, Object.keys(attrs).join(' '), names.map((n) => cs.getPropertyValue(n)).join(' | ')]);
  el.remove();
}
return out;
//# engine form-state-pseudo-classes-in-sheets
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.t:required { --q: required } .t:optional { --o: optional } .t:read-only { --ro: read-only } ' +
  '.t:read-write { --rw: read-write } .t:required:read-write { outline-style: dotted }';
const specs = [['input', {}], ['input', { required: '' }], ['input', { readonly: '' }], ['input', { disabled: '' }],
  ['input', { type: 'checkbox', required: '' }], ['input', { type: 'checkbox' }], ['input', { type: 'hidden', required: '' }],
  ['input', { type: 'button', required: '' }], ['input', { type: 'range' }], ['input', { type: 'number', readonly: '' }],
  ['input', { type: 'email', required: '' }], ['input', { type: 'submit' }], ['input', { type: 'color' }], ['input', { type: 'file', required: '' }],
  ['input', { type: 'date' }], ['textarea', {}], ['textarea', { required: '', readonly: '' }], ['textarea', { disabled: '' }],
  ['select', {}], ['select', { required: '' }], ['button', {}], ['div', {}], ['div', { contenteditable: '' }],
  ['div', { contenteditable: 'false' }], ['span', { required: '' }], ['output', {}], ['fieldset', {}]];
const out = [];
for (const [tag, attrs] of specs) {
  const el = document.body.appendChild(document.createElement(tag));
  el.className = 't';
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  const cs = getComputedStyle(el);
  out.push([tag, Object.entries(attrs).map(([n, v]) => v === '' ? n : n + '=' + v).join(' '),
    ['--q', '--o', '--ro', '--rw'].map((n) => cs.getPropertyValue(n).trim()).join(' '), cs.outlineStyle]);
  el.remove();
}
// Editable content and changed attributes restyle.
const host = document.body.appendChild(document.createElement('div'));
host.setAttribute('contenteditable', 'true');
const inner = host.appendChild(document.createElement('p'));
inner.className = 't';
const field = document.body.appendChild(document.createElement('input'));
field.className = 't';
const before = getComputedStyle(field).getPropertyValue('--rw').trim();
field.setAttribute('readonly', '');
field.setAttribute('required', '');
out.push(getComputedStyle(inner).getPropertyValue('--rw').trim(), before, getComputedStyle(field).getPropertyValue('--ro').trim(),
  getComputedStyle(field).getPropertyValue('--q').trim());
s.remove();
return out;
//# engine registered-custom-properties
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '@property --w { syntax: "<length>"; inherits: false; initial-value: 10px } ' +
  '@property --c { syntax: "*"; inherits: true; initial-value: a b } .p { --w: 30px; --c: x } .q { --w: initial }';
const parent = document.body.appendChild(document.createElement('div'));
parent.className = 'p';
const child = parent.appendChild(document.createElement('div'));
const reset = parent.appendChild(document.createElement('div'));
reset.className = 'q';
const other = document.body.appendChild(document.createElement('div'));
const read = (el) => ['--w', '--c'].map((n) => getComputedStyle(el).getPropertyValue(n));
const out = [read(parent), read(child), read(reset), read(other)];
s.remove();
out.push(read(other));
return out;
//# engine logical-longhands-read-their-physical-sides
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.l { width: 120px; height: 10px; min-height: 5px; max-width: 300px; margin: 1px 2px 3px 4px; padding: 5px 6px 7px 8px; ' +
  'border-style: solid; border-width: 1px 2px 3px 4px; border-left-color: rgb(1, 2, 3); position: relative; left: 9px; top: 2px; ' +
  'border-top-left-radius: 3px; border-bottom-right-radius: 6px; scroll-margin-left: 4px }';
const names = ['inline-size', 'block-size', 'min-block-size', 'max-inline-size', 'margin-inline-start', 'margin-inline-end',
  'margin-block-start', 'margin-block-end', 'padding-inline-start', 'padding-block-end', 'border-inline-start-width',
  'border-inline-start-color', 'border-block-end-style', 'inset-inline-start', 'inset-block-start', 'border-start-start-radius',
  'border-end-end-radius', 'border-start-end-radius'];
const out = [];
for (const dir of ['ltr', 'rtl']) {
  const el = document.body.appendChild(document.createElement('div'));
  el.className = 'l';
  el.dir = dir;
  const cs = getComputedStyle(el);
  out.push(names.map((n) => n + ' ' + cs.getPropertyValue(n)), cs.marginInlineStart, cs.inlineSize);
  el.remove();
}
s.remove();
return out;
//# engine default-and-indeterminate-in-sheets
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.t:default { --d: default } .t:indeterminate { --i: indeterminate }';
const form = document.body.appendChild(document.createElement('form'));
form.innerHTML = '<input class="t" type="checkbox" checked><input class="t" type="checkbox"><input class="t" type="checkbox" id="ind">' +
  '<input class="t" type="radio" name="g"><input class="t" type="radio" name="g"><input class="t" type="radio" name="h" checked>' +
  '<input class="t" type="radio" name="h"><select><option class="t">a</option><option class="t" selected>b</option></select>' +
  '<progress class="t"></progress><progress class="t" value="3" max="5"></progress><input class="t" type="text">';
form.querySelector('#ind').indeterminate = true;
const read = () => Array.from(form.querySelectorAll('.t'), (el) =>
  [getComputedStyle(el).getPropertyValue('--d').trim(), getComputedStyle(el).getPropertyValue('--i').trim()].join('/'));
const out = [read()];
form.querySelector('[name=g]').checked = true;
form.querySelector('#ind').indeterminate = false;
form.querySelector('progress').setAttribute('value', '1');
out.push(read());
s.remove();
return out;
//# engine validity-pseudo-classes-in-sheets
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.t:valid { outline-style: solid } .t:invalid { text-decoration-line: underline }';
const specs = [['input', {}], ['input', { required: '' }], ['input', { required: '', value: 'x' }], ['input', { type: 'email', value: 'a' }],
  ['input', { type: 'number', min: '5', value: '3' }], ['input', { pattern: '[0-9]+', value: 'ab' }], ['input', { type: 'checkbox', required: '' }],
  ['input', { type: 'hidden', required: '' }], ['input', { required: '', disabled: '' }], ['input', { required: '', readonly: '' }],
  ['input', { type: 'submit' }], ['input', { type: 'url', value: 'nope' }], ['input', { type: 'radio', required: '' }],
  ['textarea', { required: '' }], ['textarea', { required: '', readonly: '' }], ['select', { required: '' }], ['select', {}],
  ['button', {}], ['button', { type: 'button' }], ['fieldset', {}], ['output', {}], ['form', {}], ['div', {}], ['object', {}],
  ['progress', {}], ['option', {}], ['span', { required: '' }]];
const out = [];
// Properties that do not inherit, so a control's state does not leak from its form's.
const read = (el) => { const cs = getComputedStyle(el); return cs.outlineStyle + '/' + cs.textDecorationLine; };
for (const [tag, attrs] of specs) {
  const el = document.body.appendChild(document.createElement(tag));
  el.className = 't';
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  out.push([tag, Object.entries(attrs).map(([n, v]) => v === '' ? n : n + '=' + v).join(' '), read(el)]);
  el.remove();
}
// A radio without a name is in no group, so it never misses a value; a named one does.
for (const name of ['', 'g']) {
  const radio = document.body.appendChild(document.createElement('input'));
  radio.type = 'radio';
  radio.className = 't';
  radio.required = true;
  if (name) radio.name = name;
  out.push(['radio', name, read(radio), radio.validity.valueMissing, radio.matches(':invalid')]);
  radio.remove();
}
// Changes of value, attributes, properties, checkedness, custom errors and descendants restyle the
// control and the form and fieldset around it.
const form = document.body.appendChild(document.createElement('form'));
form.className = 't';
const set = form.appendChild(document.createElement('fieldset'));
set.className = 't';
const field = set.appendChild(document.createElement('input'));
field.className = 't';
const box = form.appendChild(document.createElement('input'));
box.type = 'checkbox';
box.className = 't';
const state = () => [field.isConnected ? read(field) : '-', read(box), read(set), read(form)].join(' ');
const steps = [['start', () => {}], ['required', () => { field.required = true; }], ['value', () => { field.value = 'x'; }],
  ['pattern', () => { field.pattern = '[0-9]'; }], ['value2', () => { field.value = '7'; }], ['custom', () => { field.setCustomValidity('no'); }],
  ['custom-cleared', () => { field.setCustomValidity(''); }], ['disabled', () => { field.value = ''; field.disabled = true; }],
  ['enabled', () => { field.disabled = false; }], ['readonly', () => { field.readOnly = true; }], ['writable', () => { field.readOnly = false; }],
  ['box-required', () => { box.required = true; }], ['box-checked', () => { box.checked = true; }], ['box-unchecked', () => { box.click(); }],
  ['type', () => { field.type = 'checkbox'; }], ['type-back', () => { field.type = 'email'; field.value = 'a'; field.required = false; }],
  ['removed', () => { field.remove(); }], ['appended', () => { const extra = set.appendChild(document.createElement('textarea'));
    extra.required = true; }], ['moved-out', () => { document.body.appendChild(set.lastChild); }]];
for (const [name, step] of steps) {
  step();
  out.push(name + ': ' + state());
}
// The read-only and required states follow their properties too.
s.textContent += ' .t:read-only { --ro: ro } .t:required { --q: q }';
const plain = document.body.appendChild(document.createElement('input'));
plain.className = 't';
const flags = () => getComputedStyle(plain).getPropertyValue('--ro').trim() + '/' + getComputedStyle(plain).getPropertyValue('--q').trim();
out.push(flags());
plain.readOnly = true;
out.push(flags());
plain.required = true;
out.push(flags());
plain.readOnly = false;
plain.required = false;
out.push(flags());
s.remove();
return out;
//# engine scope-rules-restyle-when-roots-and-limits-change
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '@scope (.card) to (.stop) { .t { outline-style: solid } :scope { outline-style: dotted } } ' +
  '@scope (.card) { .t { padding-top: 1px } } @scope (.near) { .t { padding-top: 2px } }';
const outer = document.body.appendChild(document.createElement('div'));
const middle = outer.appendChild(document.createElement('div'));
const leaf = middle.appendChild(document.createElement('span'));
leaf.className = 't';
const read = () => [outer, middle, leaf].map((el) => getComputedStyle(el).outlineStyle + ' ' + getComputedStyle(el).paddingTop).join(' | ');
const out = [read()];
outer.className = 'card';
out.push(read());
middle.className = 'stop';
out.push(read());
middle.className = 'near';
out.push(read());
outer.className = 'near';
middle.className = 'card';
out.push(read());
outer.className = '';
middle.className = '';
out.push(read());
s.remove();
return out;
//# engine-layout container-queries-and-units
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.c { container-type: inline-size; width: 400px; } .c.small { width: 200px; } ' +
  '.sz { container: box / size; width: 300px; height: 100px; } ' +
  '@container (min-width: 300px) { .t { padding-left: 11px } } ' +
  '@container (width < 300px) { .t { padding-right: 12px } } ' +
  '@container (300px <= inline-size <= 500px) and (not (orientation: portrait)) { .t { margin-left: 13px } } ' +
  '@container box (height > 50px) { .t { margin-top: 14px } } ' +
  '@container (aspect-ratio > 2) { .t { margin-right: 15px } } ' +
  '@container (block-size > 0px) { .t { margin-bottom: 16px } } ' +
  '@container nosuch (width > 0px) { .t { border-top: 3px solid } } ' +
  '@container (min-width: 100px) or (hover) { .t { padding-top: 2px } } ' +
  '@container (width > 100px) { @container (width > 250px) { .t { padding-bottom: 5px } } } ' +
  '@container box style(--x: 1) { .t { border-left: 4px solid } } ' +
  '.t { width: 50cqw; max-width: 90cqi; } .sz .t { height: 10cqh; min-height: 1cqmin; } .q { width: 25cqmax; } .sz .q { height: 5cqb; }';
document.body.insertAdjacentHTML('beforeend', '<div id="c" class="c"><div id="t" class="t"></div></div>' +
  '<div id="c2" class="c small"><div id="t2" class="t"></div></div>' +
  '<div id="sz" class="sz"><div id="u" class="t"></div><div id="c3" class="c" style="width: 50%"><div id="t3" class="t"></div>' +
  '<div id="q3" class="q"></div></div></div><div id="free"><div id="t4" class="t"></div><div id="q4" class="q"></div></div>');
const ids = ['t', 't2', 'u', 't3', 'q3', 't4', 'q4'];
const props = ['padding-left', 'padding-right', 'margin-left', 'margin-top', 'margin-right', 'margin-bottom', 'border-top-width',
  'padding-top', 'padding-bottom', 'border-left-width', 'width', 'height', 'min-height', 'max-width'];
const before = __resolved(ids, props).values;
// A container resized by script: the queries and units below it follow at the next read.
document.getElementById('c').className = 'c small';
document.getElementById('c2').style.width = '320px';
document.getElementById('sz').style.height = '200px';
const after = __resolved(ids, props);
s.remove();
return { values: { before, after: after.values }, boxes: after.boxes };
//# engine-layout inverse-trigonometry-in-transforms
const specs = [['a', 'transform: rotate(asin(0.5))'], ['b', 'transform: rotate(calc(acos(0) / 2)) skewX(atan(0.5))'],
  ['c', 'transform: rotate(atan2(-1px, 1px)) translate(10px)'], ['d', 'transform: rotate(atan2(1, 0)); rotate: acos(-1)'],
  ['e', 'transform: rotate(asin(2))']];
for (const [id, css] of specs) {
  const el = document.body.appendChild(document.createElement('div'));
  el.id = id;
  el.style.cssText = 'width: 100px; height: 50px; ' + css;
}
return __resolved(specs.map(([id]) => id), ['transform', 'rotate']);
//# engine scope-rules-rooted-at-the-style-elements-parent
const box = document.body.appendChild(document.createElement('div'));
box.innerHTML = '<style>@scope { p { padding-top: 3px } :scope { padding-left: 4px } } @scope to (.stop) { span { padding-right: 5px } }</style>' +
  '<p id="in"></p><section class="stop"><span id="cut"></span></section><span id="kept"></span>';
const after = document.body.appendChild(document.createElement('p'));
const read = (el) => { const cs = getComputedStyle(el); return [cs.paddingTop, cs.paddingLeft, cs.paddingRight].join(' '); };
return [read(box), read(document.getElementById('in')), read(document.getElementById('cut')), read(document.getElementById('kept')),
  read(after)];
//# engine-layout container-queries-nested-in-style-rules
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.wrap { container-type: inline-size; width: 300px; font-size: 20px; } ' +
  '.item { padding-left: 1px; @container (width > 250px) { padding-left: 7px; & .inner { margin-left: 3px } } } ' +
  '.item { @container (width > 10em) { padding-right: 9px } } ' +
  '.item { @media (min-width: 1px) { @container (width <= 250px) { margin-top: 4px } } }';
document.body.insertAdjacentHTML('beforeend', '<div class="wrap" id="w"><div class="item" id="i"><div class="inner" id="n"></div></div></div>');
const ids = ['i', 'n'];
const props = ['padding-left', 'padding-right', 'margin-left', 'margin-top'];
const before = __resolved(ids, props).values;
document.getElementById('w').style.width = '200px';
const after = __resolved(ids, props);
s.remove();
return { values: { before, after: after.values }, boxes: after.boxes };
//# engine-layout container-queries-answer-style-reads-after-a-resize
// Reads that need no layout of their own still see the container's new size.
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.box { container-type: inline-size; width: 300px; } @container (width > 250px) { .t { color: rgb(1, 2, 3); opacity: 0.5 } }';
document.body.insertAdjacentHTML('beforeend', '<div class="box" id="b"><span class="t" id="t">x</span></div>');
const read = () => { const cs = getComputedStyle(document.getElementById('t')); return cs.color + ' ' + cs.opacity; };
const out = [read()];
document.getElementById('b').style.width = '200px';
out.push(read());
document.getElementById('b').style.width = '260px';
out.push(read());
s.remove();
return { values: out, boxes: {} };
//# engine-layout container-queries-follow-containers-that-come-and-go
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.outer { container-type: inline-size; width: 500px; } .inner { width: 200px; } .inner.c { container-type: size; height: 50px; } ' +
  '@container (width < 300px) { .t { margin-left: 5px } } @container (width >= 300px) { .t { margin-left: 6px } } ' +
  '.t { width: 10cqw; }';
document.body.insertAdjacentHTML('beforeend', '<div class="outer"><div class="inner" id="i"><div class="t" id="t"></div></div></div>');
const read = () => { const cs = getComputedStyle(document.getElementById('t')); return cs.marginLeft + ' ' + cs.width; };
const inner = document.getElementById('i');
const out = [read()];
inner.classList.add('c');
out.push(read());
inner.classList.remove('c');
out.push(read());
inner.parentElement.classList.remove('outer');
out.push(read());
s.remove();
return { values: out, boxes: {} };
//# engine-layout container-units-of-sibling-containers-alike-but-in-size
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.row { display: grid; grid-template-columns: 100px 300px; } .card { container-type: inline-size; } ' +
  '.t { width: 50cqw; height: 1px; } @container (width > 150px) { .t { margin-left: 2px } }';
document.body.insertAdjacentHTML('beforeend', '<div class="row"><div class="card"><div class="t" id="ta"></div></div>' +
  '<div class="card"><div class="t" id="tb"></div></div></div>');
return __resolved(['ta', 'tb'], ['width', 'margin-left']);
//# engine math-in-times-hues-and-custom-property-cycles
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '#t1 { transition-duration: calc(1s * sin(30deg)); animation-delay: calc(2s * cos(60deg)) } ' +
  '#c1 { color: hsl(calc(60deg * 2) 100% 50%) } #c2 { color: hsl(calc(0.25turn + 30deg) 100% 50%) } ' +
  '#c3 { color: lch(50 40 calc(45deg * 2)) } #c4 { color: hwb(calc(1rad * 2) 10% 10%) } ' +
  '#v1 { --a: var(--b, 1px); --b: var(--a, 2px); width: var(--a, 5px); height: var(--b, 6px) } ' +
  '#v2 { --p: var(--q, var(--r, 3px)); --q: var(--p); width: var(--p, 7px) } ' +
  '#f1 { font-variant: small-caps } #f2 { font-variant: common-ligatures tabular-nums } #f3 { font-variant: ordinal ordinal }';
document.body.insertAdjacentHTML('beforeend', '<div id="t1"></div><div id="c1"></div><div id="c2"></div><div id="c3"></div>' +
  '<div id="c4"></div><div id="v1"></div><div id="v2"></div><div id="f1"></div><div id="f2"></div><div id="f3"></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const probe = document.createElement('div');
const accepted = ['ordinal ordinal', 'small-caps small-caps', 'normal small-caps', 'none', 'sub super', 'small-caps ordinal'].map((v) => {
  probe.style.fontVariant = '';
  probe.style.fontVariant = v;
  return [v, probe.style.fontVariant];
});
const out = [cs('t1').transitionDuration, cs('t1').animationDelay, cs('c1').color, cs('c2').color, cs('c3').color, cs('c4').color,
  cs('v1').width, cs('v1').height, cs('v1').getPropertyValue('--a'), cs('v2').width, cs('v2').getPropertyValue('--p'),
  cs('f1').fontVariant, cs('f2').fontVariant, cs('f3').fontVariant, accepted];
s.remove();
return out;
//# engine scope-limited-by-its-own-root-selector
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '@scope (.card) to (.card) { p { color: rgb(0, 128, 0) } :scope { border-left-width: 3px; border-left-style: solid } } ' +
  '@scope (.box) to (.stop) { span { color: rgb(0, 0, 255) } }';
document.body.insertAdjacentHTML('beforeend', '<div class="card" id="outer"><p id="p1">a</p><div class="card" id="inner"><p id="p2">b</p></div></div>' +
  '<div class="box"><span id="s1">x</span><div class="stop"><span id="s2">y</span></div></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const out = [cs('p1').color, cs('p2').color, cs('outer').borderLeftWidth, cs('inner').borderLeftWidth, cs('s1').color, cs('s2').color];
s.remove();
return out;
//# engine incremental-root-class-reaches-matching-descendants
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-dark .inc-row { color: rgb(250, 250, 250); background-color: rgb(5, 5, 10) } ' +
  '.inc-dark .inc-row .inc-badge { border-top: 2px solid rgb(255, 80, 80) } .inc-row { color: rgb(20, 20, 20) }';
document.body.insertAdjacentHTML('beforeend', '<div id="r1" class="inc-row"><span id="r1s">a</span><b id="r1b" class="inc-badge">b</b></div>' +
  '<div id="plain"><i id="plainI">c</i></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => [cs('r1').color, cs('r1').backgroundColor, cs('r1s').color, cs('r1b').borderTopWidth, cs('r1b').color,
  cs('plain').color, cs('plainI').color];
const before = read();
document.documentElement.classList.add('inc-dark');
const dark = read();
document.documentElement.classList.remove('inc-dark');
return [before, dark, read()];
//# engine incremental-leaf-class-and-id
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-hot { color: rgb(200, 0, 0) } #inc-picked { margin-left: 7px } .inc-hot > em { font-size: 30px }';
document.body.insertAdjacentHTML('beforeend', '<ul><li id="l1">a<em id="l1e">x</em></li><li id="l2">b</li><li id="l3">c</li></ul>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => [cs('l1').color, cs('l1e').color, cs('l1e').fontSize, cs('l2').color, cs('l2').marginLeft, cs('l3').color];
const before = read();
document.getElementById('l1').className = 'inc-hot';
document.getElementById('l2').id = 'inc-picked';
const after = [cs('l1').color, cs('l1e').color, cs('l1e').fontSize, cs('inc-picked').color, cs('inc-picked').marginLeft, cs('l3').color];
document.getElementById('inc-picked').id = 'l2';
document.getElementById('l1').className = '';
return [before, after, read()];
//# engine incremental-sibling-combinators
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-on + .inc-s { color: rgb(0, 100, 0) } .inc-on ~ .inc-s { margin-left: 3px } .inc-s { color: rgb(9, 9, 9) }';
document.body.insertAdjacentHTML('beforeend', '<div id="s1" class="inc-s">1</div><div id="s2" class="inc-s">2</div>' +
  '<div id="s3" class="inc-s">3</div><div id="s4" class="inc-s">4</div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => ['s1', 's2', 's3', 's4'].map((id) => [cs(id).color, cs(id).marginLeft]);
const before = read();
document.getElementById('s2').classList.add('inc-on');
const on = read();
document.getElementById('s2').classList.remove('inc-on');
document.getElementById('s3').classList.add('inc-on');
return [before, on, read()];
//# engine incremental-has-reaches-ancestors
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-card:has(.inc-sel) { border-left: 4px solid rgb(0, 0, 200) } .inc-card:has(> .inc-sel) .inc-t { color: rgb(0, 150, 0) }';
document.body.insertAdjacentHTML('beforeend', '<div id="c1" class="inc-card"><p id="c1p">a</p><div><span id="c1s">s</span></div>' +
  '<span id="c1t" class="inc-t">t</span></div><div id="c2" class="inc-card"><span id="c2t" class="inc-t">u</span></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => [cs('c1').borderLeftWidth, cs('c1t').color, cs('c2').borderLeftWidth, cs('c2t').color];
const before = read();
document.getElementById('c1s').classList.add('inc-sel');
const deep = read();
document.getElementById('c1p').classList.add('inc-sel');
const child = read();
document.getElementById('c1s').classList.remove('inc-sel');
document.getElementById('c1p').classList.remove('inc-sel');
return [before, deep, child, read()];
//# engine incremental-nth-child-after-insertion-and-removal
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-n > :nth-child(2n) { color: rgb(0, 0, 170) } .inc-n > :nth-child(2 of .inc-k) { margin-left: 5px } ' +
  '.inc-n > :last-child { font-size: 20px }';
document.body.insertAdjacentHTML('beforeend', '<div class="inc-n" id="n"><p id="n1" class="inc-k">1</p><p id="n2">2</p>' +
  '<p id="n3" class="inc-k">3</p><p id="n4" class="inc-k">4</p></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => ['n1', 'n2', 'n3', 'n4'].map((id) => [cs(id).color, cs(id).marginLeft, cs(id).fontSize]);
const before = read();
const extra = document.createElement('p');
extra.id = 'n0';
document.getElementById('n').insertBefore(extra, document.getElementById('n1'));
const inserted = read();
document.getElementById('n2').classList.add('inc-k');
const ofClass = read();
extra.remove();
document.getElementById('n4').remove();
return [before, inserted, ofClass, ['n1', 'n2', 'n3'].map((id) => [cs(id).color, cs(id).marginLeft, cs(id).fontSize])];
//# engine incremental-attribute-selectors
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '[data-inc-mode="on"] .inc-a { color: rgb(1, 120, 1) } [data-inc-mode] > span { margin-left: 2px } ' +
  'input[disabled] + label { color: rgb(130, 130, 130) } [data-inc-x^="ab"] { font-size: 22px }';
document.body.insertAdjacentHTML('beforeend', '<section id="a0"><div><span id="a1" class="inc-a">x</span></div><span id="a2">y</span>' +
  '</section><input id="a3"><label id="a4">l</label><div id="a5">z</div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => [cs('a1').color, cs('a1').marginLeft, cs('a2').marginLeft, cs('a4').color, cs('a5').fontSize];
const before = read();
document.getElementById('a0').setAttribute('data-inc-mode', 'on');
document.getElementById('a3').disabled = true;
document.getElementById('a5').setAttribute('data-inc-x', 'abc');
const set = read();
document.getElementById('a0').setAttribute('data-inc-mode', 'off');
document.getElementById('a5').setAttribute('data-inc-x', 'xab');
return [before, set, read()];
//# engine incremental-inheritance-through-a-subtree
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-big { font-size: 24px; color: rgb(90, 0, 90) } .inc-box { width: 2em; border-top: 1px solid } ' +
  '.inc-own { color: rgb(0, 0, 1) } .inc-ex { border-bottom-style: inherit; border-bottom-width: inherit } ' +
  '.inc-bb { border-bottom: 3px dashed }';
document.body.insertAdjacentHTML('beforeend', '<div id="h0"><div id="h1"><span id="h2" class="inc-box">a</span>' +
  '<span id="h3" class="inc-own">b</span></div><p id="h4" class="inc-ex">c</p></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => [cs('h1').fontSize, cs('h2').color, cs('h2').width, cs('h2').borderTopColor, cs('h3').color,
  cs('h3').fontSize, cs('h4').borderBottomStyle, cs('h4').borderBottomWidth];
const before = read();
document.getElementById('h0').className = 'inc-big';
const big = read();
document.getElementById('h0').className = 'inc-bb';
const bordered = read();
document.getElementById('h0').className = '';
return [before, big, bordered, read()];
//# engine incremental-inline-style-and-display
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-flex { display: flex }';
document.body.insertAdjacentHTML('beforeend', '<div id="i0"><span id="i1">a</span><span id="i2" style="color: rgb(3, 3, 3)">b</span></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => [cs('i0').color, cs('i0').display, cs('i1').color, cs('i1').display, cs('i2').color, cs('i1').fontSize];
const before = read();
document.getElementById('i0').style.color = 'rgb(40, 50, 60)';
document.getElementById('i0').style.fontSize = '9px';
const inline = read();
document.getElementById('i0').classList.add('inc-flex');
const flex = read();
document.getElementById('i0').removeAttribute('style');
document.getElementById('i0').classList.remove('inc-flex');
return [before, inline, flex, read()];
//# engine incremental-root-font-size-and-checked
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-root-big { font-size: 20px } .inc-rem { width: 2rem; font-size: 1rem } ' +
  'input:checked + label { color: rgb(0, 80, 160) } input:not(:checked) ~ .inc-after { margin-left: 6px }';
document.body.insertAdjacentHTML('beforeend', '<div id="m1" class="inc-rem">r</div><input type="checkbox" id="m2"><label id="m3">l</label>' +
  '<span id="m4" class="inc-after">t</span>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => [cs('m1').width, cs('m1').fontSize, cs('m3').color, cs('m4').marginLeft];
const before = read();
document.documentElement.classList.add('inc-root-big');
document.getElementById('m2').checked = true;
const changed = read();
document.documentElement.classList.remove('inc-root-big');
document.getElementById('m2').checked = false;
return [before, changed, read()];
//# engine incremental-many-alike-rows-after-one-change
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-open .inc-it { margin-top: 3px; color: rgb(0, 90, 0) } .inc-odd { font-size: 12px }';
const list = document.body.appendChild(document.createElement('div'));
for (let i = 0; i < 8; i++) {
  const item = list.appendChild(document.createElement('p'));
  item.className = i === 5 ? 'inc-it inc-odd' : 'inc-it';
  item.appendChild(document.createElement('span')).textContent = 'x';
}
const read = () => Array.from(list.querySelectorAll('p, span'), (e) => {
  const cs = getComputedStyle(e);
  return [cs.marginTop, cs.color, cs.fontSize];
});
const before = read();
list.className = 'inc-open';
const open = read();
list.className = '';
return [before, open, read()];
//# engine incremental-has-in-subjects-only
const s = document.body.appendChild(document.createElement('style'));
s.textContent = '.inc-hc:has(.inc-on) { color: rgb(0, 0, 210) } .inc-hc:has(+ .inc-on) { margin-left: 4px } ' +
  '.inc-hc:has(> p.inc-on) { font-size: 21px } .inc-hc:has(~ div .inc-on) { margin-right: 3px }';
document.body.insertAdjacentHTML('beforeend', '<div class="inc-hc" id="k1"><p id="k1p">a</p><div><span id="k1s">b</span></div></div>' +
  '<div class="inc-hc" id="k2"><i id="k2i">c</i></div><div id="k3"><b id="k3b">d</b></div>');
const cs = (id) => getComputedStyle(document.getElementById(id));
const read = () => ['k1', 'k2', 'k1p', 'k2i'].map((id) => [cs(id).color, cs(id).marginLeft, cs(id).fontSize, cs(id).marginRight]);
const el = (id) => document.getElementById(id);
const before = read();
el('k1s').classList.add('inc-on');
const deep = read();
el('k1p').classList.add('inc-on');
const child = read();
el('k2').classList.add('inc-on');
const sibling = read();
el('k3b').classList.add('inc-on');
const later = read();
el('k1s').classList.remove('inc-on');
el('k1p').classList.remove('inc-on');
el('k2').classList.remove('inc-on');
return [before, deep, child, sibling, later, read()];
//# engine snapshot-attribute-runs-ids-classes-and-text
// Rows whose attribute names and values alternate or repeat, ids among them, a class and an id in
// another namespace (neither is the element's), an empty and a non-empty text child, and a link.
const sheet = document.head.appendChild(document.createElement('style'));
sheet.textContent = '.a { margin-left: 1px } .b { margin-left: 2px } #x { padding-left: 3px } #y { padding-left: 8px } ' +
  '[data-k="1"] { padding-top: 4px } div:empty { border-left: 5px solid } a:link { margin-top: 6px } ' +
  '[class] { padding-right: 7px }';
const root = document.body.appendChild(document.createElement('div'));
const rows = [];
for (let i = 0; i < 6; i++) {
  const d = root.appendChild(document.createElement('div'));
  if (i % 2 === 0) d.className = 'a';
  else d.setAttribute('class', 'b');
  d.setAttribute('data-k', String(i % 3));
  rows.push(d);
}
rows[2].id = 'x';
rows[3].setAttribute('id', 'y');
rows[4].appendChild(document.createTextNode(''));
rows[5].appendChild(document.createTextNode('t'));
const other = root.appendChild(document.createElement('div'));
other.setAttributeNS('urn:x', 'class', 'a');
other.setAttributeNS('urn:x', 'id', 'x');
const link = root.appendChild(document.createElement('a'));
link.href = '#';
link.textContent = 'l';
const read = (e) => {
  const s = getComputedStyle(e);
  return [s.marginLeft, s.paddingLeft, s.paddingTop, s.borderLeftWidth, s.marginTop, s.paddingRight];
};
const out = [...rows, other, link].map(read);
root.remove();
sheet.remove();
return out;
//# engine computed-custom-states
// A custom element's states match `:state()` in page sheets, as they change, inside a shadow tree
// (`:host(:state())`) and beside a descendant rule.
const s = document.head.appendChild(document.createElement('style'));
s.textContent = 'x-toggle { color: rgb(1, 1, 1) } x-toggle:state(on) { color: rgb(0, 128, 0) } ' +
  'x-toggle:state(on):state(big) { margin-left: 7px } x-toggle:state(on) span { color: rgb(200, 0, 0) }';
if (!customElements.get('x-toggle')) {
  customElements.define('x-toggle', class extends HTMLElement {
    constructor() {
      super();
      this.internals = this.attachInternals();
      const root = this.attachShadow({ mode: 'open' });
      root.innerHTML = '<style>:host(:state(on)) { background-color: rgb(0, 0, 9) }</style><slot></slot>';
    }
  });
}
const el = document.body.appendChild(document.createElement('x-toggle'));
const child = el.appendChild(document.createElement('span'));
const read = () => {
  const cs = getComputedStyle(el);
  return [cs.color, cs.marginLeft, cs.backgroundColor, getComputedStyle(child).color];
};
const out = [read()];
el.internals.states.add('on');
out.push(read());
el.internals.states.add('big');
out.push(read());
el.internals.states.delete('on');
out.push(read());
el.internals.states.add('on');
el.internals.states.clear();
out.push(read());
el.remove();
s.remove();
return out;
//# engine inline-font-shorthand-holds-only-what-it-can-say
// A longhand set after `font`: the shorthand serializes only where its grammar can say the value
// (small-caps alone of the capitals, stretch keywords), else the longhands do, and the font stays.
const out = [];
for (const [p, v] of [['fontVariantCaps', 'all-small-caps'], ['fontVariantCaps', 'small-caps'],
  ['fontVariantCaps', 'petite-caps'], ['fontVariantCaps', 'unicase'], ['fontStretch', '75%'],
  ['fontStretch', 'condensed'], ['fontStretch', '80%'], ['fontStyle', 'oblique 10deg']]) {
  const e = document.createElement('div');
  document.body.append(e);
  e.style.font = '40px "DejaVu Sans"';
  e.style[p] = v;
  const cs = getComputedStyle(e);
  out.push([p, v, e.style.font, e.style.getPropertyValue('font-variant-caps'), e.style.getPropertyValue('font-size'),
    cs.fontSize, cs.fontVariantCaps, cs.fontStretch, cs.fontFamily]);
  e.remove();
}
return out;
//# engine disabled-fieldsets-in-generated-forms
// Forms in many shapes: fieldsets nested up to three deep, some disabled, with first and later
// legends holding controls and fieldsets of their own; then fieldsets toggled, legends put in
// front, taken out and controls moved into them.
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.t:disabled { outline-style: solid } .t:enabled { outline-style: dashed } .t:read-write { padding-left: 5px }' +
  ' .t:read-only { padding-left: 4px } .t:invalid { text-decoration-line: underline } fieldset:disabled > .t { margin-top: 1px }';
let seed = 0x2468ace;
const random = () => { seed = (seed + 0x6D2B79F5) >>> 0; let t = seed; t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61); return ((t ^ (t >>> 14)) >>> 0) / 4294967296; };
const pick = (list) => list[Math.floor(random() * list.length)];
let made = 0;
const add = (parent, tag) => { const e = parent.appendChild(document.createElement(tag)); e.className = 't'; e.id = 'd' + made++; return e; };
const control = (parent) => {
  const kind = pick(['input', 'input', 'select', 'textarea', 'button', 'output', 'required', 'optgroup']);
  if (kind === 'select' || kind === 'optgroup') {
    const select = add(parent, 'select');
    const group = kind === 'optgroup' ? add(select, 'optgroup') : select;
    if (kind === 'optgroup' && random() < 0.5) group.disabled = true;
    add(group, 'option').textContent = 'a';
    add(select, 'option').textContent = 'b';
  } else if (kind === 'required') {
    add(parent, 'input').required = true;
  } else {
    add(parent, kind);
  }
};
const build = (parent, depth) => {
  for (let n = 1 + Math.floor(random() * 3); n > 0; n--) {
    const kind = depth < 3 ? pick(['control', 'control', 'legend', 'fieldset', 'fieldset', 'div']) : pick(['control', 'legend', 'div']);
    if (kind === 'control') control(parent);
    else if (kind === 'div') control(add(parent, 'div'));
    else if (kind === 'legend') {
      const legend = add(parent, 'legend');
      control(legend);
      if (depth < 3 && random() < 0.3) { const inner = add(legend, 'fieldset'); inner.disabled = random() < 0.5; build(inner, depth + 1); }
    } else {
      const set = add(parent, 'fieldset');
      set.disabled = random() < 0.5;
      if (random() < 0.6) control(add(set, 'legend'));
      build(set, depth + 1);
    }
  }
};
// Options and groups under disabled selects, groups and fieldsets, and a datalist's.
const fixed = add(document.body, 'form');
fixed.innerHTML = '<select disabled><option>a</option><optgroup><option>b</option></optgroup><optgroup disabled><option>c</option>' +
  '</optgroup></select><fieldset disabled><select><option>d</option><optgroup><option>e</option></optgroup></select>' +
  '<legend><select><option>f</option></select></legend><legend><select><option>g</option></select></legend></fieldset>' +
  '<select><option disabled>h</option><optgroup label="x"><option>i</option></optgroup></select>' +
  '<datalist><option>j</option><option disabled>k</option></datalist><fieldset><legend></legend><fieldset disabled>' +
  '<legend><fieldset><input></fieldset></legend><legend><fieldset><input></fieldset></legend></fieldset></fieldset>';
for (const e of fixed.querySelectorAll('*')) { e.className = 't'; e.id = 'd' + made++; }
const forms = [fixed];
for (let i = 0; i < 24; i++) {
  const form = add(document.body, 'form');
  const set = add(form, 'fieldset');
  set.disabled = random() < 0.7;
  if (random() < 0.7) control(add(set, 'legend'));
  build(set, 1);
  forms.push(form);
}
const read = () => Array.from(document.querySelectorAll('.t'), (e) => {
  const cs = getComputedStyle(e);
  return e.id + ' ' + e.localName + ' ' + [':disabled', ':enabled', ':invalid'].map((q) => e.matches(q) ? 1 : 0).join('') +
    ' ' + [cs.outlineStyle, cs.paddingLeft, cs.textDecorationLine, cs.marginTop].join(',');
}).join('\n');
const out = [read()];
const steps = [
  () => { for (const set of document.querySelectorAll('fieldset')) if (random() < 0.4) set.disabled = !set.disabled; },
  () => { for (const set of document.querySelectorAll('fieldset')) if (random() < 0.3) { const legend = document.createElement('legend');
    legend.className = 't'; legend.id = 'd' + made++; control(legend); set.prepend(legend); } },
  () => { for (const set of document.querySelectorAll('fieldset')) { const first = set.querySelector(':scope > legend');
    if (first && random() < 0.4) first.remove(); } },
  () => { for (const legend of document.querySelectorAll('fieldset > legend')) { const input = legend.parentNode.querySelector(':scope > input, :scope > div > input');
    if (input && random() < 0.5) legend.append(input); } },
  () => { for (const set of document.querySelectorAll('fieldset')) { const first = set.querySelector(':scope > legend');
    if (first && random() < 0.3) set.append(first); } },
  () => { for (const e of document.querySelectorAll('input, select, textarea, button, optgroup')) if (random() < 0.2) e.disabled = !e.disabled; },
];
for (const step of steps) { step(); out.push(read()); }
for (const form of forms) form.remove();
s.remove();
return out;
//# engine range-states-of-inputs
// Each kind of input with range limits: no limits, one, both, reversed and unparsable ones, and
// values below, inside and above them, empty, unparsable and off the step; then read-only,
// disabled and datalist-held ones, and changes of the value, the limits and the type.
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.t:in-range { margin-left: 1px } .t:out-of-range { margin-left: 2px } .t:out-of-range:invalid { margin-top: 3px }';
const types = {
  number: ['2', '8', '1', '5', '9', '5.5', '2'],
  range: ['2', '8', '1', '5', '9', '5.5', '2'],
  date: ['2020-01-10', '2020-01-20', '2020-01-01', '2020-01-15', '2020-02-01', '2020-01-11', '2'],
  month: ['2020-03', '2020-06', '2020-01', '2020-04', '2020-09', '2020-04', '2'],
  week: ['2020-W10', '2020-W20', '2020-W05', '2020-W15', '2020-W30', '2020-W11', '2'],
  time: ['09:00', '17:00', '08:00', '12:00', '18:00', '12:00:30', '60'],
  'datetime-local': ['2020-01-01T09:00', '2020-01-01T17:00', '2020-01-01T08:00', '2020-01-01T12:00', '2020-01-01T18:00',
    '2020-01-01T12:00:30', '60'],
  text: ['2', '8', '1', '5', '9', '5.5', '2'],
  checkbox: ['2', '8', '1', '5', '9', '5.5', '2'],
};
const out = [];
const read = (e) => [e.matches(':in-range') ? 1 : 0, e.matches(':out-of-range') ? 1 : 0, getComputedStyle(e).marginLeft,
  getComputedStyle(e).marginTop].join(' ');
for (const [type, [min, max, below, inside, above, offStep, step]] of Object.entries(types)) {
  const limits = [[], [['min', min]], [['max', max]], [['min', min], ['max', max]], [['min', max], ['max', min]],
    [['min', 'x'], ['max', max]], [['min', 'x'], ['max', 'y']]];
  for (const limit of limits) {
    for (const [value, attrs] of [[below, []], [inside, []], [above, []], ['', []], ['bad', []], [offStep, [['step', step]]]]) {
      const e = document.body.appendChild(document.createElement('input'));
      e.className = 't';
      e.type = type;
      for (const [name, v] of [...limit, ...attrs]) e.setAttribute(name, v);
      e.value = value;
      out.push([type, limit.map(([n, v]) => n + '=' + v).join(' '), value, read(e)]);
      e.remove();
    }
  }
}
// Barred from validation: read-only, disabled, in a disabled fieldset (outside and inside its
// first legend), in a datalist; and a hidden one.
const holder = document.body.appendChild(document.createElement('div'));
holder.innerHTML = '<input class="t" type="number" min="2" max="8" value="9" readonly>' +
  '<input class="t" type="number" min="2" max="8" value="9" disabled><fieldset disabled><legend>' +
  '<input class="t" type="number" min="2" max="8" value="9"></legend><input class="t" type="number" min="2" max="8" value="9"></fieldset>' +
  '<datalist><input class="t" type="number" min="2" max="8" value="9"></datalist><input class="t" type="hidden" min="2" max="8" value="9">' +
  '<input class="t" type="date" min="2020-01-10" max="2020-01-20" value="2020-01-30" readonly>';
out.push(Array.from(holder.querySelectorAll('.t'), read));
holder.remove();
// Changes: the value, the limits and the type.
const e = document.body.appendChild(document.createElement('input'));
e.className = 't';
e.type = 'number';
const changes = [['start', () => {}], ['min', () => { e.min = '3'; }], ['value below', () => { e.value = '1'; }],
  ['value inside', () => { e.value = '4'; }], ['max below it', () => { e.max = '3.5'; }], ['max gone', () => { e.removeAttribute('max'); }],
  ['value above', () => { e.value = '100'; }], ['min gone', () => { e.removeAttribute('min'); }], ['max again', () => { e.max = '10'; }],
  ['value back inside', () => { e.value = '6'; }], ['as text', () => { e.type = 'text'; }], ['as range', () => { e.type = 'range'; }], ['as number', () => { e.type = 'number'; }],
  ['read-only', () => { e.readOnly = true; }], ['writable', () => { e.readOnly = false; }], ['disabled', () => { e.disabled = true; }],
  ['enabled', () => { e.disabled = false; }], ['as date', () => { e.type = 'date'; e.min = '2020-01-10'; e.value = '2020-01-01'; }],
  ['value at the limit', () => { e.value = '2020-01-10'; }], ['reversed time', () => { e.type = 'time'; e.min = '22:00'; e.max = '02:00'; e.value = '23:00'; }],
  ['inside the gap', () => { e.value = '12:00'; }], ['past midnight', () => { e.value = '01:00'; }]];
for (const [name, change] of changes) { change(); out.push([name, e.value, read(e)]); }
e.remove();
s.remove();
return out;
//# engine default-buttons-of-forms
// A form's default button is its first submit button in tree order, wherever it sits (a fieldset,
// a `form` attribute from outside); then buttons put in front, taken out, moved and retyped, and
// default checkedness and selectedness changed.
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.t:default { margin-top: 3px } .t:not(:default) { margin-left: 1px }';
const shapes = [
  '<button class="t">a</button><button class="t">b</button>',
  '<button class="t" type="button">a</button><button class="t" type="reset">b</button><button class="t" type="SUBMIT">c</button>',
  '<input class="t" type="text"><input class="t" type="image"><input class="t" type="submit">',
  '<button class="t" type="bogus">a</button><input class="t" type="submit">',
  '<button class="t" disabled>a</button><button class="t">b</button>',
  '<fieldset><legend><button class="t">a</button></legend></fieldset><input class="t" type="submit">',
  '<fieldset disabled><input class="t" type="submit"></fieldset><button class="t">b</button>',
  '<input class="t" type="reset"><input class="t" type="button"><input class="t" type="checkbox" checked><input class="t" type="radio">',
  '<select class="t"><option class="t">a</option><option class="t" selected>b</option><option class="t" selected>c</option></select>',
  '<select class="t" multiple><option class="t" selected>a</option><option class="t" selected>b</option></select>',
];
const out = [];
const read = (root) => Array.from(root.querySelectorAll('.t'), (e) => (e.matches(':default') ? 'D' : '-') + ' ' +
  getComputedStyle(e).marginTop + ' ' + getComputedStyle(e).marginLeft).join(' | ');
for (const shape of shapes) {
  const form = document.body.appendChild(document.createElement('form'));
  form.innerHTML = shape;
  out.push(read(form));
  form.remove();
}
// Buttons outside any form, and one owned by a form through its `form` attribute, ahead of it.
const area = document.body.appendChild(document.createElement('div'));
area.innerHTML = '<button class="t" id="lone">x</button><button class="t" form="f2" id="ahead">y</button>' +
  '<form id="f2"><button class="t" id="inside">z</button><input class="t" type="checkbox" id="box"></form>' +
  '<form id="f3"><button class="t" form="f2" id="away">w</button><button class="t" id="own">v</button></form>';
const f2 = area.querySelector('#f2');
const steps = [['start', () => {}],
  ['ahead taken out', () => { area.querySelector('#ahead').remove(); }],
  ['a submit put in front', () => { const b = document.createElement('button'); b.className = 't'; b.id = 'front'; f2.prepend(b); }],
  ['front made a button', () => { area.querySelector('#front').type = 'button'; }],
  ['front made a submit', () => { area.querySelector('#front').type = 'submit'; }],
  ['front moved last', () => { f2.append(area.querySelector('#front')); }],
  ['inside made reset', () => { area.querySelector('#inside').setAttribute('type', 'reset'); }],
  ['own retargeted', () => { area.querySelector('#own').setAttribute('form', 'f2'); }],
  ['own back', () => { area.querySelector('#own').removeAttribute('form'); }],
  ['an image input in front', () => { const i = document.createElement('input'); i.type = 'image'; i.className = 't'; f2.prepend(i); }],
  ['box checked by default', () => { area.querySelector('#box').defaultChecked = true; }],
  ['box checked only', () => { area.querySelector('#box').defaultChecked = false; area.querySelector('#box').checked = true; }],
  ['f2 taken out', () => { f2.remove(); }],
];
// Out of the document only matches() answers (computed styles of such elements read empty).
const matched = (root) => Array.from(root.querySelectorAll('.t'), (e) => (e.matches(':default') ? 'D' : '-')).join('');
for (const [name, step] of steps) { step(); out.push([name, read(area) + (f2.isConnected ? '' : ' / ' + matched(f2))]); }
area.remove();
s.remove();
return out;
//# engine form-associated-custom-elements-in-disabled-fieldsets
// A form-associated custom element takes :disabled from its own attribute and from a disabled
// fieldset around it (outside the first legend), as the built-in controls do; a plain custom
// element takes neither state.
const s = document.head.appendChild(document.createElement('style'));
s.textContent = '.t:disabled { outline-style: solid } .t:enabled { outline-style: dashed }';
if (!customElements.get('form-knob')) {
  customElements.define('form-knob', class extends HTMLElement { static formAssociated = true; });
  customElements.define('plain-knob', class extends HTMLElement {});
}
const form = document.body.appendChild(document.createElement('form'));
form.innerHTML = '<form-knob class="t"></form-knob><form-knob class="t" disabled></form-knob><plain-knob class="t"></plain-knob>' +
  '<fieldset disabled><legend><form-knob class="t"></form-knob></legend><form-knob class="t"></form-knob>' +
  '<plain-knob class="t"></plain-knob></fieldset>';
const read = () => Array.from(form.querySelectorAll('.t'), (e) =>
  (e.matches(':disabled') ? 'D' : '-') + (e.matches(':enabled') ? 'E' : '-') + ' ' + getComputedStyle(e).outlineStyle).join(' | ');
const out = [read()];
const set = form.querySelector('fieldset');
set.disabled = false;
out.push(read());
set.disabled = true;
form.querySelector('form-knob').setAttribute('disabled', '');
out.push(read());
form.remove();
s.remove();
return out;
