// Reflected attributes: content values read through the IDL attribute, and IDL writes read back
// from the content attribute.
//# case reflect-string-members
const b = document.createElement('button');
const before = [b.name, b.value, b.formTarget];
b.name = 12;
b.setAttribute('formtarget', '_blank');
const m = document.createElement('meta');
m.httpEquiv = 'content-language';
return [before, b.getAttribute('name'), b.formTarget, m.getAttribute('http-equiv'), m.httpEquiv, document.createElement('img').useMap];
//# case reflect-boolean-members
const d = document.createElement('details');
const s = document.createElement('select');
const before = [d.open, s.disabled];
d.open = 'yes';
s.setAttribute('disabled', 'false');
const set = [d.getAttribute('open'), s.disabled];
d.open = 0;
s.disabled = '';
return [before, set, d.hasAttribute('open'), s.hasAttribute('disabled')];
//# case reflect-enumerated-button-type
const b = document.createElement('button');
const out = [b.type];
for (const v of ['RESET', 'button', 'bogus', '', 'submit ']) { b.setAttribute('type', v); out.push(b.type); }
b.type = 'Menu';
out.push(b.getAttribute('type'), b.type);
return out;
//# case reflect-enumerated-missing-and-invalid
const b = document.createElement('button');
const i = document.createElement('img');
const c = document.createElement('td');
const out = [b.formMethod, b.formEnctype, i.crossOrigin, i.decoding, c.scope, i.referrerPolicy];
b.setAttribute('formmethod', 'PUT');
b.setAttribute('formenctype', 'x');
i.setAttribute('crossorigin', '');
i.setAttribute('decoding', 'SYNC');
c.setAttribute('scope', 'ROWGROUP');
i.setAttribute('referrerpolicy', 'Origin');
out.push(b.formMethod, b.formEnctype, i.crossOrigin, i.decoding, c.scope, i.referrerPolicy);
i.crossOrigin = null;
out.push(i.hasAttribute('crossorigin'));
i.crossOrigin = 'USE-CREDENTIALS';
out.push(i.crossOrigin, i.getAttribute('crossorigin'));
return out;
//# case reflect-signed-integers
const li = document.createElement('li');
const ol = document.createElement('ol');
const out = [li.value, ol.start];
for (const v of ['  42', '-7', '+3', '3.9', 'x', '2147483648', '-2147483648', '-0', '\u00a012']) {
  li.setAttribute('value', v);
  ol.setAttribute('start', v);
  out.push([li.value, ol.start]);
}
li.value = 2147483648;
ol.start = -5.5;
out.push(li.getAttribute('value'), ol.getAttribute('start'));
return out;
//# case reflect-clamped-spans
const td = document.createElement('td');
const col = document.createElement('col');
const out = [td.colSpan, td.rowSpan, col.span];
for (const v of ['0', 'x', '5000', '-1', '70000', '3', '99999999999']) {
  td.setAttribute('colspan', v);
  td.setAttribute('rowspan', v);
  col.setAttribute('span', v);
  out.push([td.colSpan, td.rowSpan, col.span]);
}
td.colSpan = 0;
td.rowSpan = -1;
col.span = 4294967295;
out.push(td.getAttribute('colspan'), td.getAttribute('rowspan'), col.getAttribute('span'));
return out;
//# case reflect-marquee-integers
const m = document.createElement('marquee');
const out = [m.hspace, m.vspace, m.scrollAmount, m.scrollDelay, m.loop];
m.setAttribute('scrollamount', '-3');
m.setAttribute('loop', ' 5');
out.push(m.scrollAmount, m.loop);
m.setAttribute('loop', '0');
out.push(m.loop);
m.loop = -1;
out.push(m.getAttribute('loop'));
m.hspace = 3000000000;
out.push(m.getAttribute('hspace'));
return out;
//# case reflect-marquee-loop-zero-throws
document.createElement('marquee').loop = 0;
//# case reflect-meter-values
const m = document.createElement('meter');
const read = () => [m.value, m.min, m.max, m.low, m.high, m.optimum];
const out = [read()];
m.setAttribute('min', '10');
m.setAttribute('max', '5');
out.push(read());
m.setAttribute('min', '0');
m.setAttribute('max', '100');
m.setAttribute('low', '-5');
m.setAttribute('high', '150');
m.setAttribute('value', '1e1');
m.setAttribute('optimum', 'x');
out.push(read());
m.setAttribute('value', ' .5');
out.push(m.value);
m.value = 7.25;
out.push(m.getAttribute('value'));
return out;
//# case reflect-meter-non-finite-throws
document.createElement('meter').value = Infinity;
//# case reflect-progress-values
const p = document.createElement('progress');
const out = [p.value, p.max];
p.setAttribute('max', '-3');
p.setAttribute('value', '2');
out.push(p.value, p.max);
p.setAttribute('max', '10');
p.setAttribute('value', '20');
out.push(p.value, p.max);
p.max = 0;
p.value = -4;
out.push(p.getAttribute('max'), p.getAttribute('value'));
return out;
//# case reflect-url-members
const i = document.createElement('img');
const q = document.createElement('q');
const out = [i.src, q.cite];
i.setAttribute('src', '  https://example.com/a b.png ');
q.setAttribute('cite', 'https://[bad');
out.push(i.src, q.cite);
return out;
//# case reflect-form-action
const f = document.createElement('form');
const out = [f.action === document.URL];
f.setAttribute('action', '');
out.push(f.action === document.URL);
f.setAttribute('action', ' https://example.com/submit?x=1 ');
out.push(f.action);
f.setAttribute('action', 'https://a b/');
out.push(f.action);
const b = document.createElement('button');
out.push(b.formAction === document.URL);
return out;
//# case reflect-base-url-in-document
const doc = document.implementation.createHTMLDocument('t');
const base = doc.createElement('base');
base.setAttribute('href', 'https://example.com/dir/page.html');
doc.head.append(base);
const a = doc.createElement('a');
a.setAttribute('href', 'x/y?q#h');
const img = doc.createElement('img');
img.setAttribute('src', '../up.png');
return [a.href, img.src, base.href];
//# case reflect-base-url-javascript-ignored
const doc = document.implementation.createHTMLDocument('t');
const bad = doc.createElement('base');
bad.setAttribute('href', 'javascript:void(0)');
const good = doc.createElement('base');
good.setAttribute('href', 'https://example.com/');
doc.head.append(bad, good);
const a = doc.createElement('a');
a.setAttribute('href', 'rel');
return [a.href, a.protocol, a.host];
//# case reflect-hyperlink-components
const a = document.createElement('a');
a.href = 'https://user:pw@example.com:8080/p/q?s=1#frag';
const out = [a.protocol, a.username, a.password, a.host, a.hostname, a.port, a.pathname, a.search, a.hash, a.origin, String(a), a.toString()];
a.port = '9090';
a.hash = 'next';
a.search = '?t=2';
a.pathname = '/other';
a.protocol = 'http';
out.push(a.getAttribute('href'));
return out;
//# case reflect-hyperlink-unparsable
const a = document.createElement('a');
a.setAttribute('href', 'https://[bad');
const out = [a.href, a.host, a.protocol, a.pathname, a.origin];
a.hash = 'x';
out.push(a.getAttribute('href'));
const none = document.createElement('area');
out.push(none.href, none.protocol, none.host);
return out;
//# case reflect-hyperlink-file-port
const a = document.createElement('a');
a.href = 'file:///tmp/x.txt';
a.port = '80';
a.username = 'u';
const out = [a.href, a.port, a.host];
a.href = 'mailto:someone@example.com';
a.host = 'example.org';
a.pathname = 'x';
out.push(a.href);
return out;
//# case reflect-rel-list
const a = document.createElement('a');
a.rel = 'noopener  Noreferrer';
const list = a.relList;
const out = [list.length, list.value, list === a.relList, list.supports('NOOPENER'), list.supports('stylesheet')];
list.add('opener');
out.push(a.getAttribute('rel'), a.rel);
const link = document.createElement('link');
out.push(link.relList.supports('stylesheet'), link.relList.supports('noopener'));
a.relList = 'x y';
out.push(a.getAttribute('rel'));
return out;
//# case reflect-sandbox-and-for
const f = document.createElement('iframe');
const o = document.createElement('output');
f.sandbox.add('allow-scripts');
o.htmlFor = 'a b';
const out = [f.getAttribute('sandbox'), f.sandbox.supports('allow-forms'), f.sandbox.supports('bogus'), o.htmlFor.length, o.getAttribute('for')];
let threw = null;
try { o.htmlFor.supports('a'); } catch (e) { threw = e.name; }
out.push(threw);
return out;
//# case reflect-wrong-receiver
const get = Object.getOwnPropertyDescriptor(HTMLButtonElement.prototype, 'name').get;
get.call(document.createElement('input'));
//# case reflect-members-enumerable
const d = Object.getOwnPropertyDescriptor(HTMLTableCellElement.prototype, 'colSpan');
return [d.enumerable, d.configurable, typeof d.get, typeof d.set, Object.getOwnPropertyDescriptor(HTMLAnchorElement.prototype, 'origin').set === undefined];
//# case reflected-accessor-names
const out = [];
for (const [name, property] of [['HTMLInputElement', 'value'], ['HTMLInputElement', 'type'], ['HTMLInputElement', 'checked'],
  ['HTMLInputElement', 'form'], ['HTMLInputElement', 'name'], ['HTMLInputElement', 'min'], ['HTMLSelectElement', 'form'],
  ['HTMLTextAreaElement', 'name'], ['HTMLInputElement', 'defaultValue'], ['HTMLInputElement', 'indeterminate']]) {
  const d = Object.getOwnPropertyDescriptor(window[name].prototype, property);
  out.push([name, property, d.get.name, d.set ? d.set.name : null, d.get.length, d.set ? d.set.length : null]);
}
return out;
