//# realm-only
//# case mutation-records-child-list
const target = document.createElement('div');
document.body.appendChild(target);
const observer = new MutationObserver(() => {});
observer.observe(target, { childList: true });
const a = document.createElement('a');
const b = document.createElement('b');
target.appendChild(a);
target.insertBefore(b, a);
target.removeChild(a);
target.textContent = 'text';
target.innerHTML = '<i></i><u></u>';
const i = target.firstChild;
target.replaceChild(document.createElement('s'), i);
const f = document.createDocumentFragment();
f.append(document.createElement('p'), document.createElement('q'));
target.append(f);
const records = observer.takeRecords();
observer.disconnect();
return records.map((r) => [r.type, __describe(r.target), Array.from(r.addedNodes, __describe), Array.from(r.removedNodes, __describe),
  __describe(r.previousSibling), __describe(r.nextSibling)]);
//# case mutation-records-attributes-and-data
const target = document.createElement('div');
target.id = 'd';
const text = target.appendChild(document.createTextNode('abc'));
const observer = new MutationObserver(() => {});
observer.observe(target, { attributes: true, attributeOldValue: true, characterData: true, characterDataOldValue: true, subtree: true });
target.setAttribute('title', 'one');
target.setAttribute('title', 'two');
target.removeAttribute('title');
target.setAttributeNS('urn:x', 'x:k', 'v');
target.classList.add('c');
text.data = 'def';
text.appendData('g');
text.deleteData(0, 1);
const records = observer.takeRecords();
observer.disconnect();
return records.map((r) => [r.type, __describe(r.target), r.attributeName, r.attributeNamespace, r.oldValue]);
//# case mutation-observer-options
const d = document.createElement('div');
const out = [];
const o = new MutationObserver(() => {});
for (const options of [{}, { attributeOldValue: false }, { attributeFilter: 'class' }, { attributeFilter: [1] }, { characterDataOldValue: true },
  { attributes: false, attributeOldValue: true }, { childList: true }, undefined, 5]) {
  try { o.observe(d, options); out.push('ok'); } catch (e) { out.push(e.name); }
}
d.setAttribute('1', 'x');
d.setAttribute('2', 'y');
const names = o.takeRecords().map((r) => r.attributeName);
o.disconnect();
let construct = null;
try { new MutationObserver(5); } catch (e) { construct = e.name; }
return [out, names, construct, Object.prototype.toString.call(o)];
//# case mutation-observer-filter-and-reobserve
const d = document.createElement('div');
const o = new MutationObserver(() => {});
o.observe(d, { attributeFilter: ['a'] });
o.observe(d, { attributeFilter: ['b'] });
d.setAttribute('a', '1');
d.setAttribute('b', '1');
const records = o.takeRecords().map((r) => r.attributeName);
o.disconnect();
d.setAttribute('b', '2');
return [records, o.takeRecords().length];
//# case transient-observers-see-removed-subtrees
const parent = document.createElement('div');
const child = parent.appendChild(document.createElement('span'));
const o = new MutationObserver(() => {});
o.observe(parent, { attributes: true, subtree: true });
parent.removeChild(child);
child.setAttribute('x', '1');
const records = o.takeRecords().map((r) => [r.attributeName, __describe(r.target)]);
o.disconnect();
return records;
//# case record-lists-are-stable
const d = document.createElement('div');
const o = new MutationObserver(() => {});
o.observe(d, { childList: true });
d.appendChild(document.createElement('a'));
const [record] = o.takeRecords();
const first = record.addedNodes;
d.appendChild(document.createElement('b'));
o.disconnect();
return [first === record.addedNodes, first.length, Object.prototype.toString.call(record), typeof MutationRecord];
//# case custom-element-define-and-upgrade
const log = [];
document.body.innerHTML = '<x-one id="a"></x-one><div><x-one id="b"></x-one></div>';
const before = [document.getElementById('a').matches(':defined'), document.getElementById('a') instanceof HTMLElement];
class XOne extends HTMLElement {
  constructor() { super(); log.push('construct ' + this.id); }
  connectedCallback() { log.push('connected ' + this.id); }
  disconnectedCallback() { log.push('disconnected ' + this.id); }
  static get observedAttributes() { return ['title']; }
  attributeChangedCallback(name, oldValue, newValue) { log.push('attribute ' + name + ' ' + oldValue + ' ' + newValue); }
}
customElements.define('x-one', XOne);
log.push('defined');
const a = document.getElementById('a');
a.setAttribute('title', 't');
a.setAttribute('lang', 'en');
log.push('set');
a.remove();
log.push('removed');
document.body.appendChild(a);
const created = document.createElement('x-one');
created.id = 'c';
log.push('created');
document.body.appendChild(created);
const constructed = new XOne();
return [before, log, a instanceof XOne, a.matches(':defined'), customElements.get('x-one') === XOne, customElements.getName(XOne),
  constructed instanceof XOne, constructed.localName];
//# case custom-element-define-errors
const out = [];
const attempt = (f) => { try { f(); out.push('ok'); } catch (e) { out.push(e.name + ': ' + (e.name === 'TypeError' ? 'type' : e.message.length > 0)); } };
class A extends HTMLElement {}
attempt(() => customElements.define('nohyphen', A));
attempt(() => customElements.define('x-arrow', () => {}));
attempt(() => customElements.define('x-a', A));
attempt(() => customElements.define('x-a', class extends HTMLElement {}));
attempt(() => customElements.define('x-b', A));
attempt(() => customElements.define('x-c', class extends HTMLElement {}, { extends: 'x-a' }));
attempt(() => customElements.define('Upper-case', class extends HTMLElement {}));
attempt(() => customElements.define('font-face', class extends HTMLElement {}));
attempt(() => new A());
attempt(() => new HTMLElement());
return [out.map((s) => s.split(':')[0]), customElements.get('x-none')];
//# case custom-element-constructor-failures
const errors = [];
const onError = (e) => { errors.push(e.error && e.error.name); e.preventDefault(); };
window.addEventListener('error', onError);
document.body.innerHTML = '<x-bad id="a"></x-bad>';
class XBad extends HTMLElement { constructor() { super(); return document.createElement('div'); } }
customElements.define('x-bad', XBad);
window.removeEventListener('error', onError);
const a = document.getElementById('a');
return [errors, a instanceof XBad, a.matches(':defined')];
//# case custom-element-when-defined
const rejected = [];
customElements.whenDefined('nohyphen').catch((e) => rejected.push(e.name));
const p = customElements.whenDefined('x-later');
const same = p === customElements.whenDefined('x-later');
class XLater extends HTMLElement {}
customElements.define('x-later', XLater);
return [same, typeof p.then, rejected.length];
//# case shadow-root-basics
const host = document.createElement('div');
document.body.appendChild(host);
const root = host.attachShadow({ mode: 'open' });
root.innerHTML = '<p id="inner">x</p><slot id="s"></slot><slot id="named" name="n"></slot>';
const light = host.appendChild(document.createElement('span'));
const named = host.appendChild(document.createElement('b'));
named.slot = 'n';
const text = host.appendChild(document.createTextNode('t'));
const errors = [];
try { host.attachShadow({ mode: 'open' }); } catch (e) { errors.push(e.name); }
try { document.createElement('img').attachShadow({ mode: 'open' }); } catch (e) { errors.push(e.name); }
try { document.createElement('div').attachShadow({ mode: 'bad' }); } catch (e) { errors.push(e.name); }
const closedHost = document.createElement('section');
const closed = closedHost.attachShadow({ mode: 'closed' });
return [host.shadowRoot === root, root.host === host, root.mode, root instanceof DocumentFragment, root instanceof ShadowRoot,
  root.getElementById('inner').textContent, document.getElementById('inner'), root.querySelector('p').id,
  Array.from(root.getElementById('s').assignedNodes(), (n) => n.nodeName), Array.from(root.getElementById('named').assignedElements(), __describe),
  light.assignedSlot === root.getElementById('s'), text.assignedSlot === root.getElementById('s'), errors, closedHost.shadowRoot, closed.mode,
  root.getElementById('inner').getRootNode() === root, root.getElementById('inner').getRootNode({ composed: true }) === document,
  root.innerHTML.length, Object.prototype.toString.call(root)];
//# case slot-fallback-and-flatten
const host = document.createElement('div');
const root = host.attachShadow({ mode: 'open' });
root.innerHTML = '<slot id="s"><i>fallback</i></slot>';
const slot = root.getElementById('s');
const empty = [slot.assignedNodes().length, slot.assignedNodes({ flatten: true }).map((n) => n.nodeName)];
host.appendChild(document.createElement('u'));
const filled = [slot.assignedNodes().map((n) => n.nodeName), slot.assignedNodes({ flatten: true }).map((n) => n.nodeName)];
host.firstChild.slot = 'other';
return [empty, filled, slot.assignedNodes().length];
//# case composed-event-paths
const host = document.createElement('div');
host.id = 'host';
document.body.appendChild(host);
const root = host.attachShadow({ mode: 'open' });
root.innerHTML = '<div id="wrap"><slot id="s"></slot></div><p id="inner"></p>';
const light = host.appendChild(document.createElement('span'));
light.id = 'light';
const seen = [];
const record = (label) => (e) => seen.push([label, __describe(e.target), e.composedPath().map((n) => n === window ? 'window' : n === document ? 'document' : n instanceof ShadowRoot ? 'shadow-root' : __describe(n)).join(' ')]);
light.addEventListener('ping', record('light'));
root.getElementById('wrap').addEventListener('ping', record('wrap'));
host.addEventListener('ping', record('host'));
document.addEventListener('ping', record('document'));
light.dispatchEvent(new Event('ping', { bubbles: true }));
const inner = root.getElementById('inner');
inner.addEventListener('pong', record('inner'));
host.addEventListener('pong', record('host'));
inner.dispatchEvent(new Event('pong', { bubbles: true, composed: true }));
inner.dispatchEvent(new Event('pong', { bubbles: true, composed: false }));
return seen;
//# case template-contents
document.body.innerHTML = '<template id="t"><p id="tp">x</p><span></span></template>';
const t = document.getElementById('t');
const content = t.content;
const clone = content.cloneNode(true);
return [t.childNodes.length, content.childNodes.length, content instanceof DocumentFragment, content.ownerDocument === document,
  document.getElementById('tp'), t.innerHTML, clone.childNodes.length, document.body.innerHTML, content === t.content,
  document.createElement('template').content.childNodes.length];
//# case element-internals-and-states
class XField extends HTMLElement {
  static formAssociated = true;
  constructor() { super(); this.internals = this.attachInternals(); }
}
customElements.define('x-field', XField);
class XPlain extends HTMLElement {}
customElements.define('x-plain', XPlain);
document.body.innerHTML = '<form id="f"><fieldset id="fs"><x-field id="a"></x-field></fieldset></form><x-plain id="p"></x-plain>';
const a = document.getElementById('a');
const out = [];
try { a.attachInternals(); } catch (e) { out.push(e.name); }
try { document.createElement('div').attachInternals(); } catch (e) { out.push(e.name); }
const plainInternals = document.getElementById('p').attachInternals();
try { plainInternals.form; } catch (e) { out.push(e.name); }
out.push(__describe(a.internals.form), a.internals.willValidate, a.matches(':enabled'));
document.getElementById('fs').disabled = true;
document.getElementById('fs').setAttribute('disabled', '');
out.push(a.matches(':disabled'), a.internals.willValidate);
document.getElementById('fs').removeAttribute('disabled');
try { a.internals.setValidity({ valueMissing: true }); } catch (e) { out.push(e.name); }
a.internals.setValidity({ valueMissing: true }, 'needed');
out.push(a.internals.validity.valueMissing, a.internals.validity.valid, a.internals.validationMessage, a.matches(':invalid'), a.matches(':valid'));
let invalidEvents = 0;
a.addEventListener('invalid', () => invalidEvents++);
out.push(a.internals.checkValidity(), invalidEvents);
a.internals.setValidity({});
out.push(a.matches(':valid'), a.internals.checkValidity());
const states = plainInternals.states;
states.add('open');
out.push(document.getElementById('p').matches(':state(open)'), states.has('open'), states.size, [...states].join(','));
states.delete('open');
out.push(document.getElementById('p').matches(':state(open)'), Object.prototype.toString.call(states), Object.prototype.toString.call(plainInternals));
return out;
//# case markup-upgrades-before-returning
const log = [];
class XMark extends HTMLElement {
  constructor() { super(); log.push('construct ' + this.getAttribute('n')); }
  connectedCallback() { log.push('connected ' + this.getAttribute('n')); }
}
customElements.define('x-mark', XMark);
const detached = document.createElement('div');
detached.innerHTML = '<x-mark n="1"></x-mark>';
log.push('set detached');
document.body.innerHTML = '<x-mark n="2"></x-mark><x-mark n="3"></x-mark>';
log.push('set connected');
const copy = document.body.firstChild.cloneNode();
log.push('cloned');
document.body.insertAdjacentHTML('beforeend', '<x-mark n="4"></x-mark>');
log.push('inserted');
return [log, detached.firstChild instanceof XMark, copy instanceof XMark];
//# case scripts-in-shadow-trees
window.__shadowScript = [];
const host = document.createElement('div');
const root = host.attachShadow({ mode: 'open' });
const s = document.createElement('script');
s.textContent = 'window.__shadowScript.push(document.currentScript)';
root.appendChild(s);
const beforeConnect = window.__shadowScript.length;
document.body.appendChild(host);
const result = [beforeConnect, window.__shadowScript.length, window.__shadowScript[0]];
delete window.__shadowScript;
return result;
//# case clonable-shadow-roots
const host = document.createElement('div');
host.innerHTML = '<b slot="x">light</b><i>plain</i>';
const root = host.attachShadow({ mode: 'open', clonable: true, delegatesFocus: true, serializable: true });
root.innerHTML = '<slot name="x"></slot><span><slot></slot></span>';
const inner = root.querySelector('span').attachShadow({ mode: 'closed', clonable: true });
inner.innerHTML = '<u>deep</u>';
const plain = document.createElement('div').attachShadow({ mode: 'open' });
const shallow = host.cloneNode();
const deep = host.cloneNode(true);
const describe = (r) => r === null ? null : [r.mode, r.clonable, r.delegatesFocus, r.serializable, r.slotAssignment, r.innerHTML];
const errors = [];
for (const f of [() => root.cloneNode(), () => root.cloneNode(true), () => document.importNode(root, true)]) {
  try { f(); errors.push('cloned'); } catch (e) { errors.push(e.name); }
}
const deepSlot = deep.shadowRoot.querySelector('slot[name=x]');
return [describe(shallow.shadowRoot), shallow.childNodes.length, describe(deep.shadowRoot), deep.innerHTML,
  deep.shadowRoot !== root, deepSlot.assignedNodes().map((n) => n.outerHTML),
  deep.firstChild.assignedSlot === deepSlot, deep.lastChild.assignedSlot === deep.shadowRoot.querySelector('span slot'),
  describe(plain.host.cloneNode(true).shadowRoot), describe(document.importNode(host, false).shadowRoot),
  deep.shadowRoot.querySelector('span').shadowRoot, errors];
//# case clonable-shadow-root-manual-slots
const host = document.createElement('div');
host.innerHTML = '<p>a</p>';
const root = host.attachShadow({ mode: 'open', clonable: true, slotAssignment: 'manual' });
root.innerHTML = '<slot></slot>';
root.firstChild.assign(host.firstChild);
const copy = host.cloneNode(true);
return [copy.shadowRoot.slotAssignment, copy.shadowRoot.firstChild.assignedNodes().length, host.shadowRoot.firstChild.assignedNodes().length];
