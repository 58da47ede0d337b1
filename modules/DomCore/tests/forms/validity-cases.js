//# case constraint-flags-and-messages
// Each control built from its attributes and value: [description, willValidate, the set flags,
// valid, validationMessage, checkValidity].
const flagNames = ['badInput', 'customError', 'patternMismatch', 'rangeOverflow', 'rangeUnderflow', 'stepMismatch',
  'tooLong', 'tooShort', 'typeMismatch', 'valueMissing'];
const control = (tag, attributes, value) => {
  const e = document.createElement(tag);
  for (const [name, v] of Object.entries(attributes)) e.setAttribute(name, v);
  if (value !== undefined) e.value = value;
  return e;
};
const table = [
  ['text required empty', control('input', { required: '' })],
  ['text required filled', control('input', { required: '' }, 'x')],
  ['text required readonly', control('input', { required: '', readonly: '' })],
  ['text required disabled', control('input', { required: '', disabled: '' })],
  ['hidden required', control('input', { type: 'hidden', required: '' })],
  ['range required', control('input', { type: 'range', required: '' })],
  ['checkbox required', control('input', { type: 'checkbox', required: '' })],
  ['checkbox required checked', control('input', { type: 'checkbox', required: '', checked: '' })],
  ['radio required', control('input', { type: 'radio', required: '', name: 'solo' })],
  ['file required', control('input', { type: 'file', required: '' })],
  ['email bare', control('input', { type: 'email' }, 'abc')],
  ['email no local part', control('input', { type: 'email' }, '@b.c')],
  ['email no domain', control('input', { type: 'email' }, 'a@')],
  ['email bad local symbol', control('input', { type: 'email' }, 'a(b@c.d')],
  ['email bad domain symbol', control('input', { type: 'email' }, 'a@b_c.d')],
  ['email leading dot', control('input', { type: 'email' }, 'a@.b')],
  ['email double dot', control('input', { type: 'email' }, 'a@b..c')],
  ['email trailing dot', control('input', { type: 'email' }, 'a@b.')],
  ['email good', control('input', { type: 'email' }, 'a.b+c@d-e.fg')],
  ['email multiple one bad', control('input', { type: 'email', multiple: '' }, 'a@b.c, x, y@z')],
  ['email multiple good', control('input', { type: 'email', multiple: '' }, 'a@b.c , d@e')],
  ['url bare', control('input', { type: 'url' }, 'abc')],
  ['url absolute', control('input', { type: 'url' }, 'https://example.com/x')],
  ['url scheme only', control('input', { type: 'url' }, 'mailto:x')],
  ['url http without host', control('input', { type: 'url' }, 'http://')],
  ['number under min', control('input', { type: 'number', min: '5' }, '3')],
  ['number over max', control('input', { type: 'number', max: '10' }, '12')],
  ['number over large max', control('input', { type: 'number', max: '1000' }, '1200')],
  ['number step', control('input', { type: 'number', step: '2' }, '3')],
  ['number step from min', control('input', { type: 'number', min: '1', step: '0.5' }, '1.75')],
  ['number step near max', control('input', { type: 'number', min: '0', max: '5', step: '2' }, '5')],
  ['number step any', control('input', { type: 'number', step: 'any' }, '3.14159')],
  ['number default step', control('input', { type: 'number' }, '1.5')],
  ['number step from value attribute', control('input', { type: 'number', value: '0.5' }, '2.5')],
  ['number not a number', control('input', { type: 'number', required: '' }, 'abc')],
  ['range out of range', control('input', { type: 'range', min: '0', max: '10' }, '50')],
  ['pattern mismatch', control('input', { pattern: '[a-z]+' }, 'abc1')],
  ['pattern match whole', control('input', { pattern: 'a|b' }, 'b')],
  ['pattern anchored', control('input', { pattern: 'a|b' }, 'ab')],
  ['pattern invalid', control('input', { pattern: '(' }, 'x')],
  ['pattern empty value', control('input', { pattern: '[0-9]+' })],
  ['pattern on email list', control('input', { type: 'email', multiple: '', pattern: '.+@x' }, 'a@x,b@y')],
  ['minlength from script', control('input', { minlength: '5' }, 'abc')],
  ['maxlength from script', control('input', { maxlength: '2' }, 'abc')],
  ['textarea required', control('textarea', { required: '' })],
  ['textarea readonly', control('textarea', { required: '', readonly: '' })],
  ['select required empty', control('select', { required: '' })],
  ['button', control('button', {})],
  ['button reset', control('button', { type: 'reset' })],
  ['fieldset', control('fieldset', {})],
  ['output', control('output', {})],
  ['object', control('object', {})],
];
return table.map(([label, e]) => {
  const v = e.validity;
  return [label, e.willValidate, flagNames.filter((n) => v[n]), v.valid, e.validationMessage, e.checkValidity()];
});
//# case select-placeholder-and-radio-groups
const select = (html, attributes) => {
  const s = document.createElement('select');
  for (const [n, v] of Object.entries(attributes)) s.setAttribute(n, v);
  s.innerHTML = html;
  return [s.validity.valueMissing, s.validationMessage];
};
const form = document.createElement('form');
form.innerHTML = '<input type=radio name=g required><input type=radio name=g id=second><input type=radio name=other>';
const [first, second, other] = form.elements;
const before = [first.validity.valueMissing, second.validity.valueMissing, other.validity.valueMissing, second.validationMessage];
second.checked = true;
return [
  select('<option value="">Pick</option><option>a</option>', { required: '' }),
  select('<option value="">Pick</option><option selected>a</option>', { required: '' }),
  select('<optgroup><option value="">Pick</option></optgroup>', { required: '' }),
  select('<option value="">Pick</option>', { required: '', multiple: '' }),
  select('<option value="">Pick</option>', { required: '', size: '2' }),
  select('<option value="x">Pick</option>', { required: '' }),
  select('<option value="">Pick</option>', {}),
  before, [first.validity.valueMissing, second.validity.valueMissing, first.validationMessage],
];
//# case custom-validity
const out = [];
for (const tag of ['input', 'select', 'textarea', 'button', 'fieldset', 'output', 'object']) {
  const e = document.createElement(tag);
  e.setCustomValidity('Not this one');
  const set = [e.validity.customError, e.validity.valid, e.validationMessage, e.checkValidity()];
  e.setCustomValidity('');
  out.push([tag, set, e.validity.customError, e.validity.valid]);
}
const i = document.createElement('input');
i.required = true;
i.setCustomValidity('Custom first');
const both = [i.validity.valueMissing, i.validity.customError, i.validationMessage];
const errors = [];
try { i.setCustomValidity(); } catch (e) { errors.push(e.name); }
i.setCustomValidity(null);
errors.push(i.validationMessage);
try { Object.getOwnPropertyDescriptor(ValidityState.prototype, 'valid').get.call({}); } catch (e) { errors.push(e.name); }
try { new ValidityState(); } catch (e) { errors.push(e.name); }
return [out, both, errors, i.validity === i.validity, i.validity instanceof ValidityState,
  Object.prototype.toString.call(i.validity), Object.keys(ValidityState.prototype)];
//# case invalid-events-and-form-validity
//# realm-only
const seen = [];
const form = document.createElement('form');
form.innerHTML = '<input id=a required><input id=b value=ok required><input id=c type=email value=bad>' +
  '<fieldset><input id=d required disabled></fieldset><output id=e></output><button id=f></button>';
document.body.appendChild(form);
for (const e of form.elements) e.addEventListener('invalid', (event) => {
  seen.push([e.id, event.bubbles, event.cancelable, event.isTrusted, event.type]);
});
form.addEventListener('invalid', (event) => seen.push(['form', event.target.id]), true);
const results = [form.checkValidity(), seen.splice(0)];
form.elements.c.addEventListener('invalid', (event) => event.preventDefault());
form.elements.a.addEventListener('invalid', (event) => event.preventDefault());
results.push(form.reportValidity(), seen.splice(0), document.activeElement === document.body);
form.elements.a.value = 'x';
form.elements.c.value = 'x@y';
results.push(form.checkValidity(), seen.splice(0), form.elements.a.checkValidity(), form.elements.b.reportValidity());
form.elements.a.value = '';
const standalone = document.createElement('input');
standalone.required = true;
standalone.addEventListener('invalid', () => seen.push('standalone'));
results.push(standalone.checkValidity(), standalone.reportValidity(), seen.splice(0));
results.push(form.elements.a.reportValidity(), document.activeElement === form.elements.a);
form.remove();
return results;
//# case report-validity-focuses-the-first-unhandled-control
//# realm-only
const form = document.createElement('form');
form.innerHTML = '<input id=a required><input id=b required><input id=c required>';
document.body.appendChild(form);
const [a, b, c] = form.elements;
a.addEventListener('invalid', (e) => e.preventDefault());
const reported = form.reportValidity();
const focused = document.activeElement.id;
a.value = 'x';
b.value = 'y';
const alone = c.reportValidity();
const afterAlone = document.activeElement.id;
const checked = [a.checkValidity(), document.activeElement.id];
form.remove();
return [reported, focused, alone, afterAlone, checked];
