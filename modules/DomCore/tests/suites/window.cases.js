//# realm-only
//# case global-identity
return [window === globalThis, self === window, top === window, parent === window, window.window === window,
Object.getOwnPropertyDescriptor(window, 'document').configurable,
  Object.getOwnPropertyDescriptor(window, 'window').configurable, typeof window.setTimeout, window.setTimeout === setTimeout,
  window.clearTimeout === clearTimeout, window.requestAnimationFrame === requestAnimationFrame,
  typeof window.cancelAnimationFrame, window.queueMicrotask === queueMicrotask, window instanceof Window,
  window instanceof EventTarget, Object.prototype.toString.call(window), typeof Window, Window.prototype.constructor === Window];
//# case read-only-and-replaceable-properties
window.window = 1;
window.self = 2;
window.document = 3;
const beforeScroll = typeof scrollX;
window.scrollX = 5;
const d = Object.getOwnPropertyDescriptor(window, 'scrollX');
return [window.window === window, self === window, document.nodeType, beforeScroll, scrollX, d.writable, d.configurable, 'value' in d,
  typeof Object.getOwnPropertyDescriptor(window, 'scrollY').get];
//# case document-getter
const get = Object.getOwnPropertyDescriptor(window, 'document').get;
let constructed;
try { new get(); constructed = 'constructed'; } catch (e) { constructed = e.name; }
return [typeof get, get.name, get.length, 'prototype' in get, constructed, get.call(window) === document];
//# case window-constructor-and-receivers
const out = [];
try { new Window(); out.push('constructed'); } catch (e) { out.push(e.name); }
try { Window.prototype.focus.call({}); out.push('called'); } catch (e) { out.push(e.name); }
out.push(typeof window.focus, typeof window.blur, window.focus() === undefined);
return out;
//# case window-event-listeners
const seen = [];
const listener = (e) => seen.push([e.type, e.target === window, e.currentTarget === window, this === undefined]);
window.addEventListener('custom', listener);
window.dispatchEvent(new Event('custom'));
window.removeEventListener('custom', listener);
window.dispatchEvent(new Event('custom'));
return [seen, Object.prototype.hasOwnProperty.call(window, 'addEventListener'), typeof window.addEventListener];
//# case uncaught-listener-exception-is-an-error-event
const seen = [];
const onError = (e) => {
  seen.push([e instanceof ErrorEvent, e.type, e.message, e.error, e.cancelable, e.isTrusted, e.target === window, typeof e.filename, typeof e.lineno]);
  e.preventDefault();
};
window.addEventListener('error', onError);
const target = document.createElement('div');
target.addEventListener('x', () => { throw 5; });
target.dispatchEvent(new Event('x'));
target.addEventListener('y', () => { throw new TypeError('bad'); });
target.dispatchEvent(new Event('y'));
window.removeEventListener('error', onError);
return seen;
//# case onerror-handler-receives-fields-and-cancels
let args = null;
let calls = 0;
window.onerror = function (message, filename, lineno, colno, error) {
  calls++;
  args = [message, typeof filename, typeof lineno, typeof colno, error instanceof Error, error.message, this === window];
  return true;
};
const kind = typeof window.onerror;
const target = document.createElement('div');
target.addEventListener('x', () => { throw new Error('boom'); });
target.dispatchEvent(new Event('x'));
window.onerror = null;
return [kind, calls, args, window.onerror];
//# case inline-scripts-run-on-insertion
window.__ran = [];
const s = document.createElement('script');
s.textContent = 'window.__ran.push(["first", document.currentScript === window.__s])';
window.__s = s;
document.body.appendChild(s);
const afterAppend = window.__ran.length;
s.textContent = 'window.__ran.push("again")';
const detached = document.createElement('div');
const t = document.createElement('script');
t.text = 'window.__ran.push("detached")';
detached.appendChild(t);
const beforeInsert = window.__ran.length;
document.body.appendChild(detached);
const empty = document.createElement('script');
document.body.appendChild(empty);
empty.appendChild(document.createTextNode('window.__ran.push("late text")'));
const m = document.createElement('script');
m.type = 'module';
m.textContent = 'window.__ran.push("module")';
document.body.appendChild(m);
m.type = '';
m.textContent = 'window.__ran.push("module again")';
const data = document.createElement('script');
data.type = 'text/plain';
data.textContent = 'window.__ran.push("data")';
document.body.appendChild(data);
const viaHtml = document.createElement('div');
viaHtml.innerHTML = '<script>window.__ran.push("innerHTML")<\/script>';
document.body.appendChild(viaHtml);
const result = [afterAppend, beforeInsert, window.__ran, document.currentScript === s, s.async, t.async, typeof s.src, s.type, m.type];
delete window.__ran;
delete window.__s;
return result;
//# case script-errors-are-error-events
const seen = [];
const onError = (e) => {
  seen.push([e.message, e.error instanceof Error, e.error.name, e.filename === document.URL, e.lineno]);
  e.preventDefault();
};
window.addEventListener('error', onError);
const s = document.createElement('script');
s.textContent = 'throw new Error("inline")';
document.body.appendChild(s);
const broken = document.createElement('script');
broken.textContent = 'this is not javascript';
document.body.appendChild(broken);
window.removeEventListener('error', onError);
return seen.map((entry) => [entry[0].split(':')[0], ...entry.slice(1)]);
//# case large-inline-script
window.__large = 0;
const s = document.createElement('script');
s.textContent = 'window.__large = 1;/*' + 'x'.repeat(70000) + '*/';
document.body.appendChild(s);
const small = document.createElement('script');
small.textContent = 'window.__large += 2;/*' + 'x'.repeat(60000) + '*/';
document.body.appendChild(small);
const result = window.__large;
delete window.__large;
return result;
//# case event-handler-content-attributes
const d = document.createElement('div');
d.id = 'd';
document.body.appendChild(d);
d.setAttribute('onclick', 'window.__clicked = event.type + ":" + this.id; return false');
const kind = typeof d.onclick;
const e = new Event('click', { cancelable: true });
d.dispatchEvent(e);
const clicked = window.__clicked;
const prevented = e.defaultPrevented;
d.removeAttribute('onclick');
const removed = d.onclick;
d.onclick = 5;
const nonFunction = d.onclick;
d.setAttribute('onmouseover', '(');
let compileError = null;
const onError = (ev) => { compileError = ev.error instanceof SyntaxError; ev.preventDefault(); };
window.addEventListener('error', onError);
const broken = d.onmouseover;
window.removeEventListener('error', onError);
delete window.__clicked;
return [kind, clicked, prevented, removed, nonFunction, broken, compileError, d.getAttribute('onmouseover')];
//# case body-forwards-window-handlers
const body = document.body;
body.setAttribute('onresize', 'window.__resized = 1');
const viaAttribute = typeof window.onresize;
const same = body.onresize === window.onresize;
window.dispatchEvent(new Event('resize'));
const resized = window.__resized;
body.removeAttribute('onresize');
const cleared = window.onresize;
const f = () => {};
body.onscroll = f;
const forwarded = window.onscroll === f;
window.onscroll = null;
body.onclick = f;
const notForwarded = window.onclick === f;
body.onclick = null;
delete window.__resized;
return [viaAttribute, same, resized, cleared, forwarded, notForwarded];
//# case body-onerror-attribute-gets-error-arguments
let kinds = null;
window.__errorArgs = (a) => { kinds = a; };
document.body.setAttribute('onerror', 'window.__errorArgs([typeof event, typeof source, typeof lineno, typeof colno, error && error.message]); return true');
const target = document.createElement('div');
target.addEventListener('x', () => { throw new RangeError('range'); });
target.dispatchEvent(new Event('x'));
document.body.removeAttribute('onerror');
delete window.__errorArgs;
return [kinds, window.onerror];
//# case error-event-interface
const full = new ErrorEvent('error', { message: 'm', filename: 'f.js', lineno: 3, colno: 4, error: 7, cancelable: true });
const empty = new ErrorEvent('x');
let missing = null;
try { new ErrorEvent(); } catch (e) { missing = e.name; }
let foreign = null;
try { Object.getOwnPropertyDescriptor(ErrorEvent.prototype, 'message').get.call(new Event('e')); } catch (e) { foreign = e.name; }
return [full.message, full.filename, full.lineno, full.colno, full.error, full.cancelable, empty.message, empty.filename,
  empty.lineno, empty.colno, empty.error, missing, foreign, Object.prototype.toString.call(full)];
//# case window-event-property
let during = null;
const d = document.createElement('div');
d.addEventListener('x', (e) => { during = window.event === e; });
d.dispatchEvent(new Event('x'));
return [during, window.event];
//# case navigator-members
return [typeof navigator, typeof navigator.hardwareConcurrency, navigator.hardwareConcurrency > 0, typeof navigator.maxTouchPoints,
  typeof navigator.getGamepads, Array.isArray(navigator.getGamepads()), typeof navigator.userAgent];
//# case navigator-user-agent
const before = navigator.userAgent;
let redefined = 'no';
try { Object.defineProperty(navigator, 'userAgent', { value: 'x' }); redefined = navigator.userAgent; } catch (e) { redefined = e.name; }
return [before.startsWith('VorUzaduzovUrezode'), redefined];
//# case image-and-option-constructors
const image = new Image(10, 20);
const option = new Option('a', 'b', true, false);
const plain = new Option();
let called = null;
try { Image(); } catch (e) { called = e.name; }
return [image instanceof HTMLImageElement, image.getAttribute('width'), image.getAttribute('height'), Image.prototype === HTMLImageElement.prototype,
  option.textContent, option.getAttribute('value'), option.hasAttribute('selected'), option instanceof HTMLOptionElement,
  plain.textContent, plain.hasAttribute('value'), called, image.ownerDocument === document];
//# case window-interfaces-exist
return ['Window', 'ErrorEvent', 'MutationObserver', 'MutationRecord', 'CustomElementRegistry', 'ShadowRoot', 'NodeIterator', 'TreeWalker',
  'NodeFilter', 'Range', 'StaticRange', 'AbstractRange', 'Selection', 'XPathEvaluator', 'XPathExpression', 'XPathResult', 'XMLSerializer',
  'DOMParser', 'Image', 'Option', 'HTMLSlotElement', 'HTMLTemplateElement'].map((name) => [name, typeof window[name],
  Object.getOwnPropertyDescriptor(window, name) ? Object.getOwnPropertyDescriptor(window, name).enumerable : 'absent']);
//# case named-items-on-the-window
document.body.innerHTML = '<img id="logo">';
const one = window.logo instanceof HTMLImageElement;
const second = document.createElement('div');
second.id = 'logo';
document.body.appendChild(second);
const both = [window.logo instanceof HTMLCollection, window.logo.length];
document.body.innerHTML = '';
const gone = ['logo' in window, typeof window.logo];
document.body.innerHTML = '<form name="f"></form><div name="g"></div>';
const form = window.f instanceof HTMLFormElement;
const div = 'g' in window;
const img = document.createElement('img');
img.setAttribute('name', 'pic');
document.body.appendChild(img);
const byName = window.pic === img;
img.removeAttribute('name');
const renamed = 'pic' in window;
document.body.innerHTML = '';
return [one, both, gone, form, div, byName, renamed];
//# case named-items-follow-attribute-changes
const d = document.createElement('div');
document.body.appendChild(d);
const before = 'late' in window;
d.id = 'late';
const after = window.late === d;
d.id = 'later';
const renamed = ['late' in window, window.later === d];
d.remove();
return [before, after, renamed, 'later' in window];
//# case window-operations-detached-with-extra-arguments
// Each operation taken off the window and called without a receiver, with arguments past its last
// parameter: [name, what the call gave].
const cb = () => {};
const image = new ImageData(1, 1);
const describe = (v) => v === undefined ? 'undefined' : v === null ? 'null' : typeof v === 'object' ? Object.prototype.toString.call(v) : typeof v;
const table = [
  ['setTimeout', (f) => { const id = f(cb, 0, 'a', 'b'); clearTimeout(id); return id > 0; }],
  ['setInterval', (f) => { const id = f(cb, 10, 'a'); clearInterval(id); return id > 0; }],
  ['clearTimeout', (f) => f(setTimeout(cb), 'extra', 1)],
  ['clearInterval', (f) => f(setInterval(cb, 10), 'extra', 1)],
  ['requestAnimationFrame', (f) => { const id = f(cb, 0, 'x'); cancelAnimationFrame(id); return id > 0; }],
  ['cancelAnimationFrame', (f) => f(requestAnimationFrame(cb), 'extra')],
  ['queueMicrotask', (f) => f(cb, 1, 2)],
  ['structuredClone', (f) => f({ a: [1] }, undefined, 'extra').a[0]],
  ['getComputedStyle', (f) => f(document.body, null, 'extra').display],
  ['getSelection', (f) => describe(f('extra', 2))],
  ['matchMedia', (f) => f('(min-width: 1px)', 'extra').matches],
  ['scroll', (f) => { f(0, 0, 'extra'); return scrollY; }],
  ['scrollTo', (f) => { f({ top: 0 }, 'extra'); return scrollY; }],
  ['scrollBy', (f) => { f(0, 0, 1); return scrollY; }],
  ['focus', (f) => f('extra')],
  ['blur', (f) => f('extra')],
  ['addEventListener', (f) => f('x', cb, false, 'extra')],
  ['dispatchEvent', (f) => f(new Event('x'), 'extra')],
  ['removeEventListener', (f) => f('x', cb, false, 'extra')],
  ['createImageBitmap', (f) => { const p = f(image, 0, 0, 1, 1, {}, 'extra'); p.catch(() => {}); return describe(p); }],
];
return table.map(([name, call]) => {
  const f = window[name];
  if (typeof f !== 'function') return [name, 'missing'];
  let outcome;
  try { outcome = call(f); } catch (e) { outcome = 'threw ' + e.name; }
  return [name, outcome === undefined ? 'undefined' : outcome];
});
//# case window-operations-with-the-window-as-receiver
const out = [];
for (const name of ['setTimeout', 'requestAnimationFrame', 'getComputedStyle', 'matchMedia', 'getSelection']) {
  const f = window[name];
  const args = name === 'getComputedStyle' ? [document.body] : name === 'matchMedia' ? ['all'] : name === 'getSelection' ? [] : [() => {}];
  let r;
  try { r = f.apply(window, args); r = r === null ? 'null' : typeof r; } catch (e) { r = 'threw ' + e.name; }
  let s;
  try { s = f.apply(globalThis, args); s = s === null ? 'null' : typeof s; } catch (e) { s = 'threw ' + e.name; }
  out.push([name, r, s]);
}
return out;
//# case non-callable-callbacks-are-type-errors
const attempts = {
  requestAnimationFrame: () => requestAnimationFrame(5),
  requestAnimationFrameObject: () => requestAnimationFrame({}),
  queueMicrotask: () => queueMicrotask('x'),
  ResizeObserver: () => new ResizeObserver({}),
  MutationObserver: () => new MutationObserver(1),
  addEventListenerNumber: () => document.body.addEventListener('click', 5),
  customElementsDefine: () => customElements.define('x-non-callable', {}),
  treeWalkerFilter: () => document.createTreeWalker(document.body, NodeFilter.SHOW_ALL, {}).nextNode(),
  nodeIteratorFilter: () => { document.body.innerHTML = '<b></b>'; return document.createNodeIterator(document.body, NodeFilter.SHOW_ALL, { acceptNode: 1 }).nextNode(); },
  toBlob: () => document.createElement('canvas').toBlob(1),
  promiseThen: () => { Promise.resolve().then(5); return 'ok'; },
  matchMediaAddListener: () => { matchMedia('(min-width: 1px)').addListener(5); return 'ok'; },
  fontsForEach: () => document.fonts.forEach(5),
  formDataForEach: () => new FormData().forEach(5),
  nodeListForEach: () => { document.body.innerHTML = '<b></b>'; return document.body.childNodes.forEach(5); },
  domTokenListForEach: () => { document.body.className = 'a'; return document.body.classList.forEach(5); },
  animationFrameCallbackString: () => requestAnimationFrame('1'),
  setIntervalNumber: () => setInterval(),
};
const out = {};
for (const name of Object.keys(attempts)) {
  try {
    const value = attempts[name]();
    out[name] = value === undefined ? 'undefined' : typeof value === 'string' ? value : typeof value;
  } catch (error) {
    out[name] = error instanceof TypeError ? 'TypeError' : error && error.name ? 'other:' + error.name : 'other';
  }
}
return out;
//# case sticky-boxes-are-hit-and-measured-where-they-stick
document.body.innerHTML = '<div id="sc" style="position:absolute;left:0;top:0;width:200px;height:100px;overflow:hidden">' +
  '<div style="height:40px"></div><div id="st" style="position:sticky;top:10px;height:20px;margin:0 30px"></div>' +
  '<section id="sec" style="display:block;height:120px"><div id="in" style="position:sticky;top:0;height:30px"></div></section>' +
  '<div id="tail" style="height:300px"></div></div>' +
  '<div id="sx" style="position:absolute;left:0;top:120px;width:200px;height:40px;overflow:hidden">' +
  '<div style="display:flex;width:600px;height:40px"><div style="flex:none;width:100px"></div>' +
  '<div id="sl" style="flex:none;position:sticky;left:5px;width:20px"></div><div style="flex:none;width:480px"></div></div></div>';
const sc = document.getElementById('sc');
const sx = document.getElementById('sx');
const ids = (list) => list.map((e) => e.id || e.localName);
const probe = () => [[100, 15], [100, 25], [10, 15], [100, 45], [100, 70], [8, 130], [50, 130]].map(([x, y]) => ids(document.elementsFromPoint(x, y)));
const measure = () => ['st', 'in', 'sl'].map((id) => { const e = document.getElementById(id); const r = e.getBoundingClientRect(); return [id, r.x, r.y, r.width, r.height, e.offsetLeft, e.offsetTop]; });
const out = [measure(), probe()];
sc.scrollTop = 60;
sx.scrollLeft = 150;
out.push(measure(), probe());
sc.scrollTop = 170;
out.push(measure(), probe());
return out;
//# case elements-from-point-lists-every-box-under-the-point
document.body.innerHTML = '<div id="a" style="position:absolute;left:0;top:0;width:100px;height:100px"><div id="a1" style="width:50px;height:50px"></div></div>' +
  '<div id="b" style="position:absolute;left:20px;top:20px;width:100px;height:100px;pointer-events:none"></div>' +
  '<div id="c" style="position:absolute;left:30px;top:30px;width:100px;height:100px"><div id="c1" style="position:absolute;left:200px;top:0;width:10px;height:10px"></div></div>' +
  '<div id="z" style="position:absolute;left:0;top:0;width:40px;height:40px;z-index:-1"></div>';
const ids = (list) => list.map((e) => e.id || e.localName);
return [[35, 35], [10, 10], [45, 45], [235, 35], [-1, 5], [5, 5000]].map(([x, y]) => [x, y, ids(document.elementsFromPoint(x, y))]);
//# case structured-clone-refuses-every-kind-of-node
// Nodes of every kind, the newest of a run of new ones among them, alone and inside other values,
// beside objects that only look like nodes: [what, the clone's outcome].
const made = [];
for (let i = 0; i < 600; i++) made.push(document.createElement('div'));
const parsed = document.createElement('div');
parsed.innerHTML = '<p class="x">a<b>b</b></p><!--c-->';
const outcome = (value) => {
  try { structuredClone(value); return 'cloned'; } catch (e) { return e.name; }
};
const table = [
  ['document', document],
  ['body', document.body],
  ['first made', made[0]],
  ['last made', made[made.length - 1]],
  ['made just now', document.createElement('span')],
  ['text', document.createTextNode('t')],
  ['comment', document.createComment('c')],
  ['fragment', document.createDocumentFragment()],
  ['attribute', document.createAttribute('a')],
  ['parsed element', parsed.firstChild.lastChild],
  ['parsed text', parsed.firstChild.firstChild],
  ['parsed comment', parsed.lastChild],
  ['doctype', document.implementation.createDocumentType('x', '', '')],
  ['new document', document.implementation.createHTMLDocument('')],
  ['in an array', [1, made[300]]],
  ['in a map', new Map([['k', { deep: made[599] }]])],
  ['made from the prototype', Object.create(HTMLDivElement.prototype)],
  ['plain object', { a: [1] }],
];
return table.map(([what, value]) => [what, outcome(value)]);
