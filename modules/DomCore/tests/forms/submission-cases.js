// Form submission: submit and reset buttons clicked, requestSubmit() and submit(), form owners by
// attribute, disabled buttons, constraint validation in front of the submit event, cancelled and
// nested submissions. Each case logs its events with submissionLog (forms/harness.js) and takes its
// elements out of the document again.
//# case submit-buttons-by-click
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const field = h('input#field'); field.name = 'a'; field.value = '1';
const none = h('button#none', 'x');
const sub = h('button#sub', 'x'); sub.type = 'submit'; sub.name = 'b'; sub.value = '2';
const plain = h('button#plain', 'x'); plain.type = 'button'; plain.name = 'p';
const isub = h('input#isub'); isub.type = 'submit'; isub.name = 'c';
const img = h('input#img'); img.type = 'image'; img.name = 'd';
const bogus = h('button#bogus', 'x'); bogus.setAttribute('type', 'bogus'); bogus.name = 'e'; bogus.value = '5';
const check = h('input#check'); check.type = 'checkbox'; check.name = 'k';
f.append(field, none, sub, plain, isub, img, bogus, check);
box.append(f);
for (const b of [none, sub, plain, isub, img, bogus, check]) { log.push('-- ' + b.id); b.click(); }
box.remove();
return log;
//# case dispatched-and-cancelled-clicks
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const sub = h('button#sub', h('span#inner', 'x'));
f.append(sub);
box.append(f);
log.push('-- dispatched');
sub.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
log.push('-- middle button');
sub.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 1 }));
log.push('-- inner span');
document.getElementById('inner').click();
log.push('-- not bubbling from the span');
document.getElementById('inner').dispatchEvent(new MouseEvent('click', { cancelable: true }));
log.push('-- cancelled click');
const cancel = (e) => e.preventDefault();
sub.addEventListener('click', cancel);
sub.click();
sub.removeEventListener('click', cancel);
log.push('-- plain event');
sub.dispatchEvent(new Event('click', { bubbles: true, cancelable: true }));
box.remove();
return log;
//# case form-attribute-owners
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f1 = h('form#f1');
const f2 = h('form#f2');
const inside = h('button#inside', 'x'); inside.setAttribute('form', 'f2');
const outside = h('button#outside', 'x'); outside.setAttribute('form', 'f1');
const orphan = h('button#orphan', 'x');
const nowhere = h('button#nowhere', 'x'); nowhere.setAttribute('form', 'missing');
const r = h('button#r', 'x'); r.type = 'reset'; r.setAttribute('form', 'f2');
f1.append(inside, nowhere);
box.append(f1, f2, outside, orphan, r);
for (const b of [inside, outside, orphan, nowhere, r]) { log.push('-- ' + b.id); b.click(); }
box.remove();
return log;
//# case disabled-and-detached-buttons
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const off = h('button#off', 'x'); off.disabled = true;
const set = h('fieldset', h('button#fenced', 'x'));
const legendSet = h('fieldset', h('legend', h('button#legend', 'x')));
set.disabled = true;
legendSet.disabled = true;
f.append(off, set, legendSet);
box.append(f);
const detached = h('form#detached', h('button#loose', 'x'));
for (const b of [off, document.getElementById('fenced'), document.getElementById('legend'), detached.firstChild]) {
  log.push('-- ' + b.id);
  b.click();
}
box.remove();
return log;
//# case request-submit-submitters
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const other = h('form#other');
const field = h('input#field'); field.name = 'a'; field.value = '1';
const sub = h('button#sub', 'x'); sub.name = 'b'; sub.value = '2';
const plain = h('button#plain', 'x'); plain.type = 'button';
const foreign = h('button#foreign', 'x');
f.append(field, sub, plain);
other.append(foreign);
box.append(f, other);
const attempt = (label, call) => {
  log.push('-- ' + label);
  try { call(); } catch (e) { log.push('threw ' + e.name + ' ' + (e instanceof TypeError)); }
};
attempt('none', () => f.requestSubmit());
attempt('null', () => f.requestSubmit(null));
attempt('sub', () => f.requestSubmit(sub));
attempt('plain', () => f.requestSubmit(plain));
attempt('foreign', () => f.requestSubmit(foreign));
attempt('a div', () => f.requestSubmit(h('div')));
attempt('detached', () => h('form', h('input')).requestSubmit());
box.remove();
return log;
//# case submit-method-skips-events-and-validation
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
box.dataset.submit = 'go';
const sink = h('iframe'); sink.name = 'submit-method-sink';
const f = h('form#f');
f.target = 'submit-method-sink';
f.action = 'about:blank';
const field = h('input#field'); field.name = 'a'; field.required = true;
const sub = h('button#sub', 'x'); sub.name = 'b';
f.append(field, sub);
box.append(sink, f);
log.push('-- submit()');
f.submit();
log.push('-- detached submit()');
h('form', h('input')).submit();
box.remove();
return [log, document.activeElement === field];
//# case validation-blocks-submission
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const field = h('input#field'); field.name = 'a'; field.required = true;
const other = h('input#other'); other.name = 'o'; other.type = 'email'; other.value = 'not an address';
const sub = h('button#sub', 'x');
const skip = h('button#skip', 'x'); skip.formNoValidate = true;
f.append(field, other, sub, skip);
box.append(f);
const out = [];
log.push('-- invalid');
sub.click();
out.push(document.activeElement && document.activeElement.id);
document.activeElement.blur();
log.push('-- formnovalidate');
skip.click();
log.push('-- requestSubmit');
f.requestSubmit();
document.activeElement.blur();
log.push('-- cancelled invalid');
const cancel = (e) => e.preventDefault();
field.addEventListener('invalid', cancel);
sub.click();
out.push(document.activeElement && document.activeElement.id);
field.removeEventListener('invalid', cancel);
log.push('-- novalidate');
f.noValidate = true;
sub.click();
f.noValidate = false;
log.push('-- valid');
field.value = 'x';
other.value = 'a@b.c';
sub.click();
box.remove();
return [log, out];
//# case unprevented-submission-keeps-the-document
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
box.dataset.submit = 'go';
const sink = h('iframe'); sink.name = 'unprevented-sink';
const f = h('form#f');
f.target = 'unprevented-sink';
f.action = 'about:blank';
const field = h('input#field'); field.name = 'a'; field.value = 'v';
const sub = h('button#sub', 'x');
f.append(field, sub);
box.append(sink, f);
const before = location.href;
sub.click();
box.remove();
return [log, location.href === before, f.isConnected];
//# case reset-buttons
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const t = h('input#t'); t.defaultValue = 'start';
const c = h('input#c'); c.type = 'checkbox'; c.defaultChecked = true;
const r = h('button#r', 'x'); r.type = 'reset';
const ir = h('input#ir'); ir.type = 'reset';
f.append(t, c, r, ir);
box.append(f);
const out = [];
t.value = 'changed'; c.checked = false;
r.click();
out.push(t.value, c.checked);
t.value = 'again'; c.checked = false;
ir.click();
out.push(t.value, c.checked);
f.addEventListener('reset', (e) => e.preventDefault());
t.value = 'kept';
r.click();
out.push(t.value);
box.remove();
return [log, out];
//# case nested-and-repeated-submissions
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const sub = h('button#sub', 'x');
const second = h('button#second', 'x');
f.append(sub, second);
box.append(f);
let depth = 0;
f.addEventListener('submit', () => {
  if (depth++ > 0) return;
  log.push('nested requestSubmit');
  f.requestSubmit(second);
  log.push('nested click');
  second.click();
});
sub.click();
log.push('-- again');
depth = 0;
f.requestSubmit(second);
box.remove();
return log;
//# case label-forwards-to-submit-button
//# realm-only: trusted submission events and capture listeners
const box = h('div');
document.body.append(box);
const log = submissionLog(box);
const f = h('form#f');
const sub = h('button#sub', 'x');
const label = h('label#label', 'go');
label.htmlFor = 'sub';
f.append(sub);
box.append(f, label);
label.click();
box.remove();
return log;
