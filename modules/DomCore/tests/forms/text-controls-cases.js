// Text controls: value and default value, per-type sanitisation, selection members,
// setSelectionRange, setRangeText, select(), maxLength and rows. Elements stay detached unless a
// case needs the tree.
//# case input-value-strips-line-breaks-textarea-keeps-them
const i = h('input');
const t = h('textarea');
i.value = 'a\r\nb\nc\rd';
t.value = 'a\nb';
return [i.value, t.value, t.value.length, i.defaultValue, t.defaultValue];
//# case input-clean-value-follows-attribute
const i = h('input');
i.setAttribute('value', 'first');
const a = i.value;
i.defaultValue = 'second';
const b = i.value;
i.value = 'typed';
i.defaultValue = 'third';
return [a, b, i.value, i.getAttribute('value'), i.defaultValue];
//# case textarea-clean-value-follows-children
const t = h('textarea', 'ab');
const a = t.value;
t.append('cd');
const b = t.value;
t.firstChild.data = 'xy';
const c = t.value;
t.value = 'set';
t.append('more');
return [a, b, c, t.value, t.defaultValue, t.textContent, t.textLength];
//# case textarea-default-value-writes-text-content
const t = h('textarea', h('b'), 'x');
t.defaultValue = 'plain';
return [t.childNodes.length, t.textContent, t.value];
//# case value-null-is-empty
const i = h('input');
const t = h('textarea');
i.value = 'x'; t.value = 'y';
i.value = null; t.value = null;
const a = [i.value, t.value];
i.value = undefined; t.value = 12;
return [a, i.value, t.value];
//# case sanitisation-per-type
const out = {};
const cases = [['number', ['12', ' 12', '1e3', '1.', '.5', '-0', 'abc', '0x10', 'Infinity', '+1']],
  ['color', ['#ABCDEF', 'red', '#abc', '']], ['email', ['  a@b.c  ', 'a\nb@c.d']], ['url', ['  http://x/  ', 'a\r\nb']],
  ['search', ['a\nb']], ['tel', [' 1 2 ']], ['password', ['p\nq ']], ['text', ['  keep  ']]];
for (const [type, values] of cases) {
  const i = h('input');
  i.type = type;
  out[type] = values.map((v) => { i.value = v; return i.value; });
}
return out;
//# case sanitisation-of-the-value-attribute
const i = h('input');
i.type = 'number';
i.setAttribute('value', 'nope');
const a = i.value;
i.setAttribute('value', '5');
const c = h('input');
c.type = 'color';
c.setAttribute('value', '#FFFFFF');
return [a, i.value, c.value, h('input').value];
//# case default-value-types-write-the-attribute
const out = [];
for (const type of ['button', 'submit', 'reset', 'hidden', 'image', 'checkbox', 'radio']) {
  const i = h('input');
  i.type = type;
  i.value = 'v\nw';
  out.push([type, i.value, i.getAttribute('value')]);
}
return out;
//# case fresh-selection
const i = h('input');
i.setAttribute('value', 'hello');
const t = h('textarea', 'abc');
return [i.selectionStart, i.selectionEnd, i.selectionDirection, t.selectionStart, t.selectionEnd, t.selectionDirection];
//# case value-assignment-moves-the-caret-to-the-end
const i = h('input');
i.value = 'hello world';
const a = [i.selectionStart, i.selectionEnd, i.selectionDirection];
i.setSelectionRange(2, 4, 'backward');
i.value = 'hello world';
const b = [i.selectionStart, i.selectionEnd, i.selectionDirection];
i.value = 'hi';
return [a, b, [i.selectionStart, i.selectionEnd, i.selectionDirection]];
//# case set-selection-range-orders-and-clamps
const i = h('input');
i.value = '0123456789';
const out = [];
for (const args of [[5, 2], [2, 5], [3, 100], [100, 200], [-1, 4], [1, 3, 'forward'], [1, 3, 'backward'], [1, 3, 'sideways'], [4, 4, 'forward'], [1.9, 3.2]]) {
  i.setSelectionRange(...args);
  out.push([i.selectionStart, i.selectionEnd, i.selectionDirection]);
}
let error = null;
try { i.setSelectionRange(1); } catch (e) { error = e.name; }
return [out, error];
//# case selection-setters
const t = h('textarea');
t.value = 'abcdefgh';
const out = [];
t.selectionStart = 6; out.push([t.selectionStart, t.selectionEnd]);
t.selectionEnd = 2; out.push([t.selectionStart, t.selectionEnd]);
t.selectionEnd = 5; t.selectionStart = 3; out.push([t.selectionStart, t.selectionEnd]);
t.selectionDirection = 'backward'; out.push(t.selectionDirection);
t.selectionDirection = 'bogus'; out.push(t.selectionDirection);
t.selectionStart = 50; out.push([t.selectionStart, t.selectionEnd]);
return out;
//# case selection-members-of-non-selectable-types
const out = {};
for (const type of ['email', 'number', 'color', 'date', 'checkbox', 'text', 'password', 'url', 'tel', 'search']) {
  const i = h('input');
  i.type = type;
  let setter = 'ok';
  try { i.selectionStart = 0; } catch (e) { setter = e.name + ': ' + e.message; }
  let range = 'ok';
  try { i.setSelectionRange(0, 0); } catch (e) { range = e.name; }
  out[type] = [i.selectionStart, i.selectionEnd, i.selectionDirection, setter, range];
}
return out;
//# case select-selects-all
const i = h('input');
i.value = 'abcdef';
i.select();
const t = h('textarea', 'line1\nline2');
t.select();
const e = h('input');
e.type = 'email';
e.value = 'a@b.c';
e.select();
return [i.selectionStart, i.selectionEnd, i.selectionDirection, t.selectionStart, t.selectionEnd];
//# case set-range-text-modes
const i = h('input');
const out = [];
for (const mode of ['select', 'start', 'end', 'preserve', undefined]) {
  i.value = '0123456789';
  i.setSelectionRange(3, 6);
  if (mode === undefined) i.setRangeText('XY');
  else i.setRangeText('XY', 1, 4, mode);
  out.push([mode ?? 'none', i.value, i.selectionStart, i.selectionEnd, i.selectionDirection]);
}
i.value = '0123456789';
i.setSelectionRange(8, 9);
i.setRangeText('abcdef', 1, 3);
out.push([i.value, i.selectionStart, i.selectionEnd]);
i.setRangeText('', 100, 200);
out.push([i.value, i.selectionStart, i.selectionEnd]);
const errors = [];
try { i.setRangeText('z', 5, 2); } catch (e) { errors.push(e.name); }
try { i.setRangeText('z', 1); } catch (e) { errors.push(e.name); }
try { i.setRangeText('z', 1, 2, 'bogus'); } catch (e) { errors.push(e.name); }
const email = h('input'); email.type = 'email';
try { email.setRangeText('z'); } catch (e) { errors.push(e.name); }
return [out, errors];
//# case set-range-text-line-breaks
const i = h('input');
i.value = 'ab';
i.setRangeText('x\ny', 1, 1);
const t = h('textarea');
t.value = 'ab';
t.setRangeText('x\ny', 1, 1, 'end');
return [i.value, t.value, t.selectionStart];
//# case max-length
const i = h('input');
const out = [i.maxLength];
i.setAttribute('maxlength', ' +12abc'); out.push(i.maxLength);
i.setAttribute('maxlength', '99999999999'); out.push(i.maxLength);
i.setAttribute('maxlength', '-3'); out.push(i.maxLength);
i.setAttribute('maxlength', ''); out.push(i.maxLength);
i.maxLength = 7; out.push(i.getAttribute('maxlength'));
for (const v of [-1, 4294967295, 2147483648]) {
  try { i.maxLength = v; out.push('set ' + i.getAttribute('maxlength')); } catch (e) { out.push(e.name); }
}
i.maxLength = 2;
i.value = 'longer than two';
out.push(i.value);
return out;
//# case textarea-rows
const t = h('textarea');
const out = [t.rows];
for (const v of ['0', '5', 'x', ' 3']) { t.setAttribute('rows', v); out.push(t.rows); }
for (const v of [0, 9, -1, 4294967297]) { t.rows = v; out.push(t.getAttribute('rows')); }
return out;
//# case placeholder-read-only-disabled
const i = h('input');
i.placeholder = 'hint';
i.readOnly = true;
i.disabled = true;
const a = [i.getAttribute('placeholder'), i.hasAttribute('readonly'), i.hasAttribute('disabled')];
i.readOnly = false;
return [a, i.readOnly, i.disabled, h('textarea').placeholder, h('textarea').readOnly];
//# case textarea-type-and-text-length
const t = h('textarea', 'a\uD83D\uDE00b');
return [t.type, t.textLength, t.value.length];
//# case form-data-uses-textarea-value
const f = h('form');
const t = h('textarea', 'child');
t.name = 'note';
f.append(t);
const a = new FormData(f).get('note');
t.value = 'typed';
return [a, new FormData(f).get('note')];
//# case changing-type-keeps-the-value
const i = h('input');
i.value = 'abc';
i.setSelectionRange(1, 2);
i.type = 'email';
const a = [i.value, i.selectionStart];
i.type = 'text';
return [a, i.value, i.selectionStart, i.selectionEnd];
//# case clones-copy-the-value
const i = h('input');
i.setAttribute('value', 'attr');
i.value = 'typed';
const t = h('textarea', 'child');
t.value = 'set';
const ci = i.cloneNode();
const ct = t.cloneNode(true);
const clean = h('input');
clean.setAttribute('value', 'a');
const cc = clean.cloneNode();
cc.setAttribute('value', 'b');
ci.setAttribute('value', 'later');
return [ci.value, ct.value, ct.textContent, cc.value, ci.selectionStart, ct.selectionEnd];
//# case form-reset-cleans-the-value
const f = h('form');
const i = h('input');
i.setAttribute('value', 'default');
const t = h('textarea', 'child');
f.append(i, t);
i.value = 'x'; t.value = 'y';
i.setSelectionRange(0, 1); t.setSelectionRange(0, 1);
f.reset();
const a = [i.value, t.value, i.selectionStart, i.selectionEnd, t.selectionStart, t.selectionEnd];
t.append('more');
i.setAttribute('value', 'new');
return [a, i.value, t.value];
//# case range-inputs-keep-their-own-value-and-no-selection
const r = h('input');
r.type = 'range';
r.value = '30';
const a = r.value;
r.value = 'bogus';
let error = null;
try { r.setSelectionRange(0, 0); } catch (e) { error = e.name; }
r.select();
return [a, r.value, r.selectionStart, r.selectionDirection, error, r.defaultValue];
