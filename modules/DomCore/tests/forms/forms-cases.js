// Form owners, control lists, radio groups, labels, input state, the range control, select and
// option, FormData and reset. Trees are built without the parser and connected when needed.
//# case form-owner-by-attribute-and-ancestor
const outer = h('form#outer');
const other = h('form#other');
const named = h('input');
named.setAttribute('form', 'other');
const empty = h('input');
empty.setAttribute('form', '');
const plain = h('input');
outer.append(named, empty, plain);
document.body.append(outer, other);
const result = [named.form === other, empty.form, plain.form === outer, Array.from(outer.elements, (e) => e === plain), outer.length, other.length];
outer.remove(); other.remove();
return result;
//# case form-owner-detached-falls-back-to-ancestor
const f = h('form');
const i = h('input');
i.setAttribute('form', 'nowhere');
f.append(i);
return [i.form === f, f.elements.length];
//# case form-elements-skip-image-buttons
const f = h('form');
const img = h('input');
img.type = 'image';
f.append(h('input'), img, h('button'), h('fieldset', h('select')), h('div', h('textarea')), h('output'), h('object'), h('img'));
return [Array.from(f.elements, (e) => e.localName), f.length];
//# case form-elements-live
const f = h('form');
const list = f.elements;
f.append(h('input'));
const one = list.length;
f.append(h('select'));
return [one, list.length, list === f.elements, Object.prototype.toString.call(h('fieldset').elements)];
//# case fieldset-elements
const fs = h('fieldset', h('input'), h('fieldset', h('button')), h('span'));
return Array.from(fs.elements, (e) => e.localName);
//# case radio-group-checking-unchecks
const f = h('form');
const a = h('input'); a.type = 'radio'; a.name = 'g';
const b = h('input'); b.type = 'radio'; b.name = 'g';
const c = h('input'); c.type = 'radio'; c.name = 'G';
f.append(a, b, c);
a.checked = true;
c.checked = true;
b.checked = true;
return [a.checked, b.checked, c.checked];
//# case radio-groups-in-different-forms
const f1 = h('form');
const f2 = h('form');
const a = h('input'); a.type = 'radio'; a.name = 'g';
const b = h('input'); b.type = 'radio'; b.name = 'g';
f1.append(a); f2.append(b);
a.checked = true;
b.checked = true;
return [a.checked, b.checked];
//# case checkbox-checked-and-default
const i = h('input');
i.type = 'checkbox';
const before = [i.checked, i.defaultChecked];
i.defaultChecked = true;
const followed = i.checked;
i.checked = false;
i.setAttribute('checked', '');
return [before, followed, i.checked, i.defaultChecked];
//# case label-control
const wrap = h('label', h('input'), h('input'));
wrap.firstChild.type = 'hidden';
const target = h('select#pick');
const byFor = h('label');
byFor.htmlFor = 'pick';
const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
svg.id = 'vector';
const toSvg = h('label');
toSvg.htmlFor = 'vector';
const form = h('form', target);
document.body.append(wrap, byFor, toSvg, form, svg);
const result = [wrap.control === wrap.lastChild, byFor.control === target, byFor.form === form, toSvg.control, wrap.form, byFor.getAttribute('for')];
for (const n of [wrap, byFor, toSvg, form, svg]) n.remove();
return result;
//# case input-type-normalization
const i = h('input');
const out = [i.type];
for (const v of ['CHECKBOX', 'bogus', 'datetime', 'range', '']) { i.setAttribute('type', v); out.push(i.type); }
return out;
//# case input-value-modes
const t = h('input');
t.setAttribute('value', 'a\nb\rc');
const clean = t.value;
t.value = 'x\ny';
const dirty = t.value;
t.setAttribute('value', 'changed');
const hidden = h('input');
hidden.type = 'hidden';
hidden.value = 'v';
const nulled = h('input');
nulled.value = null;
return [clean, dirty, t.value, t.defaultValue, hidden.getAttribute('value'), nulled.value];
//# case range-defaults
const r = h('input');
r.type = 'range';
const out = [r.value, r.valueAsNumber];
r.min = '10'; r.max = '0';
out.push(r.value);
return out;
//# case range-step-snapping
const a = h('input'); a.type = 'range'; a.min = '0'; a.max = '1'; a.step = '0.1'; a.value = '0.35';
const b = h('input'); b.type = 'range'; b.min = '1'; b.max = '9'; b.step = '3'; b.value = '9';
const c = h('input'); c.type = 'range'; c.step = 'ANY'; c.value = '33.333';
const d = h('input'); d.type = 'range'; d.value = '-5';
const e = h('input'); e.type = 'range'; e.setAttribute('value', '7'); e.step = '5';
return [a.value, b.value, c.value, d.value, e.value];
//# case range-step-any-throws
const r = h('input'); r.type = 'range'; r.step = 'any';
r.stepUp();
//# case range-step-up-down
const r = h('input'); r.type = 'range'; r.step = '5';
r.stepUp();
const up = r.value;
r.stepDown(3);
const down = r.value;
r.stepUp(100);
return [up, down, r.value];
//# case range-value-as-number
const r = h('input'); r.type = 'range';
r.valueAsNumber = 25;
const set = r.value;
r.valueAsNumber = NaN;
return [set, r.value];
//# case range-value-as-number-infinite
const r = h('input'); r.type = 'range';
r.valueAsNumber = Infinity;
//# case text-value-as-number-throws
h('input').valueAsNumber = 1;
//# case text-step-throws
h('input').stepUp();
//# case select-default-selection
const s = h('select', h('option', 'a'), h('option', 'b'), h('option', 'c'));
const first = [s.selectedIndex, s.value, s.options.length, s.length, s.type];
s.selectedIndex = -1;
const cleared = [s.selectedIndex, s.value];
s.selectedIndex = 2;
return [first, cleared, s.selectedIndex, s.value, s.options[2].selected, s.selectedOptions.length];
//# case select-appended-selected-option-wins
const s = h('select', h('option', 'a'), h('option', 'b'));
s.selectedIndex = 1;
const o = h('option', 'c');
o.setAttribute('selected', '');
s.append(o);
return [s.selectedIndex, s.value, o.selected];
//# case select-option-list-shape
const s = h('select', h('div', h('option#wrapped')), h('optgroup', h('option#grouped'), h('optgroup', h('option#nested'))), h('option#plain'));
return Array.from(s.options, (o) => o.id);
//# case select-multiple
const s = h('select', h('option', 'a'), h('option', 'b'), h('option', 'c'));
s.multiple = true;
const none = [s.selectedIndex, s.type];
s.options[0].selected = true;
s.options[2].selected = true;
return [none, s.selectedIndex, Array.from(s.selectedOptions, (o) => o.text)];
//# case select-value-setter
const s = h('select', h('option', 'a'), h('option', 'b'));
s.value = 'b';
const set = [s.selectedIndex, s.value];
s.value = 'zzz';
return [set, s.selectedIndex, s.value];
//# case select-disabled-first-option-skipped
const a = h('option', 'a');
a.disabled = true;
const s = h('select', a, h('option', 'b'));
return [s.selectedIndex, s.size, s.item(1).text, s.namedItem('x')];
//# case select-add-and-remove
const s = h('select', h('option#a'), h('option#b'));
s.add(h('option#c'));
s.add(h('option#first'), 0);
s.add(h('option#beforeb'), s.options[2]);
s.remove(1);
return Array.from(s.options, (o) => o.id);
//# case select-add-foreign-reference
const s = h('select', h('option'));
s.add(h('option'), h('option'));
//# case select-add-non-option
h('select').add(h('div'));
//# case option-members
const o = h('option', '  spaced   text ');
const out = [o.value, o.text, o.label, o.index, o.form];
o.label = '';
o.value = 'v';
out.push(o.label, o.value);
o.text = 'new';
out.push(o.textContent);
const g = h('optgroup');
out.push(g.label, g.disabled);
return out;
//# case formdata-from-form
const f = h('form');
const text = h('input'); text.name = 't'; text.value = 'typed';
const box = h('input'); box.type = 'checkbox'; box.name = 'box'; box.checked = true;
const off = h('input'); off.type = 'checkbox'; off.name = 'off';
const valued = h('input'); valued.type = 'radio'; valued.name = 'r'; valued.value = 'yes'; valued.checked = true;
const dis = h('input'); dis.name = 'dis'; dis.disabled = true;
const sub = h('input'); sub.type = 'submit'; sub.name = 'go';
const button = h('button'); button.name = 'b';
const noname = h('input'); noname.value = 'x';
const sel = h('select', h('option', 'one'), h('option', 'two'));
sel.name = 's'; sel.selectedIndex = 1;
const area = h('textarea', 'area text'); area.name = 'ta';
const list = h('datalist', h('input'));
list.firstChild.name = 'inlist';
const fs = h('fieldset', h('input'));
fs.disabled = true;
fs.firstChild.name = 'infs';
f.append(text, box, off, valued, dis, sub, button, noname, sel, area, list, fs);
return [...new FormData(f)];
//# case formdata-submitter
const f = h('form');
const sub = h('input'); sub.type = 'submit'; sub.name = 'go';
const b = h('button'); b.name = 'bn'; b.value = 'bv';
f.append(sub, b);
return [[...new FormData(f, sub)], [...new FormData(f, b)]];
//# case formdata-submitter-not-submit-button
const f = h('form');
const i = h('input');
f.append(i);
new FormData(f, i);
//# case formdata-submitter-other-form
const f = h('form');
const b = h('button');
h('form').append(b);
new FormData(f, b);
//# case formdata-methods
const d = new FormData();
d.append('a', 1);
d.append('b', '2');
d.append('a', '3');
const out = [d.get('a'), d.getAll('a'), d.has('b'), d.get('zz')];
d.set('a', 'only');
out.push([...d]);
d.delete('b');
out.push([...d.keys()], [...d.values()]);
const seen = [];
d.forEach(function (value, name, object) { seen.push([value, name, object === d, this.tag]); }, { tag: 't' });
out.push(seen, Object.prototype.toString.call(d));
d.append('\ud800', 'lone');
out.push([...d.keys()][1] === '\ufffd');
return out;
//# case formdata-append-needs-two-arguments
new FormData().append('a');
//# case formdata-filename-without-blob
new FormData().append('a', 'b', 'name.txt');
//# case formdata-foreach-not-callable
new FormData().forEach(5);
//# case formdata-bad-form-argument
new FormData(h('div'));
//# case formdata-event-and-reentry
const f = h('form', h('input'));
f.firstChild.name = 'n';
const seen = [];
f.addEventListener('formdata', (e) => {
  seen.push(e.type, e.bubbles, e.cancelable, [...e.formData].length);
  try { new FormData(f); } catch (error) { seen.push(error.name); }
});
new FormData(f);
return seen;
//# case form-reset
const f = h('form');
const t = h('input'); t.setAttribute('value', 'orig');
const c = h('input'); c.type = 'checkbox'; c.setAttribute('checked', '');
const s = h('select', h('option', 'a'), h('option', 'b'));
f.append(t, c, s);
t.value = 'changed'; c.checked = false; s.selectedIndex = 1;
let fired = 0;
f.addEventListener('reset', () => fired++);
f.reset();
return [fired, t.value, c.checked, s.selectedIndex];
//# case form-reset-cancelled
const f = h('form');
const t = h('input');
f.append(t);
t.value = 'kept';
f.addEventListener('reset', (e) => e.preventDefault());
f.reset();
return t.value;
//# case form-request-submit-order
const f = h('form', h('input'));
document.body.append(f);
const seen = [];
f.addEventListener('submit', (e) => { seen.push('submit', e.cancelable); e.preventDefault(); });
f.addEventListener('formdata', () => seen.push('formdata'));
f.requestSubmit();
f.remove();
return seen;
//# case form-check-validity
const f = h('form', h('input'));
return [f.checkValidity(), f.reportValidity()];
//# case options-collection-length
const s = h('select', h('option#a'), h('option#b'));
const options = s.options;
options.length = 200000;
const capped = options.length;
options.length = 1;
const shrunk = Array.from(options, (o) => o.id);
options.length = 3;
s.length = 2;
return [capped, shrunk, options.length, s.length, s.innerHTML, Object.prototype.toString.call(options), options instanceof HTMLCollection];
//# case options-collection-add-remove-selected-index
const s = h('select', h('option#a'), h('option#b'));
const options = s.options;
options.add(h('option#c'), 0);
options.remove(1);
options.selectedIndex = 1;
return [Array.from(options, (o) => o.id), options.selectedIndex, s.selectedIndex, s.value === s.options[1].value];
//# case options-collection-clear-by-length
const s = h('select', h('option', 'a'), h('option', 'b'));
s.options.length = 0;
return [s.length, s.selectedIndex, s.value];
//# case output-value-modes
const o = h('output', 'initial');
const f = h('form', o);
const out = [o.value, o.defaultValue, o.type];
o.defaultValue = 'def';
out.push(o.value, o.defaultValue);
o.value = 'shown';
out.push(o.value, o.defaultValue);
o.defaultValue = 'changed';
out.push(o.value, o.defaultValue);
f.reset();
out.push(o.value, o.defaultValue);
return out;
