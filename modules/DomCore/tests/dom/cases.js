//# case append-and-siblings
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
const t = d.insertBefore(document.createTextNode('x'), a);
return [d.childNodes.length, d.firstChild === t, t.nextSibling === a, a.previousSibling === t, a.parentNode === d, d.lastChild === a];
//# case append-into-descendant
const d = document.createElement('div');
const s = d.appendChild(document.createElement('span'));
s.appendChild(d);
//# case append-text-to-document
document.implementation.createHTMLDocument('t').appendChild(document.createTextNode('x'));
//# case second-document-element
const doc = document.implementation.createHTMLDocument('t');
doc.appendChild(doc.createElement('html'));
//# case doctype-after-element
const doc = document.implementation.createHTMLDocument('t');
doc.appendChild(doc.implementation.createDocumentType('html', '', ''));
//# case insert-before-non-child
const d = document.createElement('div');
d.insertBefore(document.createElement('p'), document.createElement('p'));
//# case insert-before-self
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
const b = d.appendChild(document.createElement('b'));
d.insertBefore(a, a);
return Array.from(d.childNodes, (n) => n.nodeName);
//# case remove-non-child
document.createElement('div').removeChild(document.createElement('p'));
//# case replace-child
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
const b = d.appendChild(document.createElement('b'));
const i = document.createElement('i');
const old = d.replaceChild(i, a);
return [old === a, Array.from(d.childNodes, (n) => n.nodeName), a.parentNode];
//# case replace-child-with-itself
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
d.appendChild(document.createElement('b'));
d.replaceChild(a, a);
return Array.from(d.childNodes, (n) => n.nodeName);
//# case fragment-insertion
const d = document.createElement('div');
d.appendChild(document.createElement('x'));
const f = document.createDocumentFragment();
f.appendChild(document.createElement('a'));
f.appendChild(document.createTextNode('t'));
f.appendChild(document.createElement('b'));
d.insertBefore(f, d.firstChild);
return [Array.from(d.childNodes, (n) => n.nodeName), f.childNodes.length];
//# case variadic-append
const d = document.createElement('div');
const a = document.createElement('a');
d.append(a, 'text', document.createElement('b'), 5);
return [d.childNodes.length, d.textContent, Array.from(d.childNodes, (n) => n.nodeType)];
//# case prepend-before-after-replaceWith
const d = document.createElement('div');
const m = d.appendChild(document.createElement('m'));
m.before('1', document.createElement('x'));
m.after(document.createElement('y'), '2');
d.prepend('0');
m.replaceWith('M');
return [d.textContent, Array.from(d.childNodes, (n) => n.nodeName)];
//# case replace-children
const d = document.createElement('div');
d.append('a', document.createElement('b'));
d.replaceChildren(document.createElement('c'), 'd');
return [Array.from(d.childNodes, (n) => n.nodeName), d.textContent];
//# case text-content
const d = document.createElement('div');
d.append('a', document.createElement('b'), document.createComment('c'));
d.lastChild.previousSibling.textContent = 'B';
const before = d.textContent;
d.textContent = 'new';
return [before, d.childNodes.length, d.firstChild.nodeType, document.textContent];
//# case text-content-empty
const d = document.createElement('div');
d.append('a', 'b');
d.textContent = '';
return d.childNodes.length;
//# case character-data
const t = document.createTextNode('hello world');
t.appendData('!');
t.insertData(0, '>');
t.deleteData(1, 6);
t.replaceData(0, 1, '<');
return [t.data, t.length, t.substringData(1, 3), t.substringData(2, 100)];
//# case character-data-offset
document.createTextNode('abc').substringData(4, 1);
//# case split-text
const d = document.createElement('div');
const t = d.appendChild(document.createTextNode('abcdef'));
const u = t.splitText(2);
return [t.data, u.data, d.childNodes.length, t.nextSibling === u, u.wholeText, t.wholeText];
//# case split-text-out-of-range
document.createTextNode('abc').splitText(5);
//# case normalize
const d = document.createElement('div');
d.append('a', '', 'b');
const s = d.appendChild(document.createElement('s'));
s.append('c', 'd', '');
d.append('e');
d.normalize();
return [d.childNodes.length, d.firstChild.data, s.childNodes.length, s.firstChild.data];
//# case attributes-basic
const e = document.createElement('div');
e.setAttribute('Data-X', '1');
e.setAttribute('id', 'main');
e.setAttribute('data-x', '2');
return [e.getAttribute('data-x'), e.getAttribute('DATA-X'), e.getAttributeNames(), e.id, e.hasAttribute('ID'), e.attributes.length];
//# case attributes-invalid-name
document.createElement('div').setAttribute('a b', '1');
//# case attributes-remove-toggle
const e = document.createElement('div');
const r = [e.toggleAttribute('hidden'), e.hasAttribute('hidden'), e.toggleAttribute('hidden'), e.toggleAttribute('x', true), e.toggleAttribute('x', true), e.toggleAttribute('x', false)];
e.setAttribute('a', '1');
e.removeAttribute('A');
r.push(e.attributes.length);
return r;
//# case attributes-ns
const e = document.createElement('div');
e.setAttributeNS('http://example.com/', 'p:local', 'v');
const n = e.getAttributeNodeNS('http://example.com/', 'local');
return [e.getAttribute('p:local'), n.prefix, n.localName, n.name, n.namespaceURI, n.ownerElement === e, e.getAttributeNS('http://example.com/', 'local')];
//# case attributes-ns-errors
const out = [];
for (const [ns, name] of [[null, 'p:x'], ['http://a/', 'xml:x'], ['http://a/', 'xmlns'], ['http://www.w3.org/2000/xmlns/', 'x'], ['http://a/', '1x']]) {
  try { document.createElement('div').setAttributeNS(ns, name, ''); out.push('ok'); } catch (e) { out.push(e.name); }
}
return out;
//# case attr-node-identity
const e = document.createElement('div');
e.setAttribute('a', '1');
const n = e.getAttributeNode('a');
n.value = '2';
const same = e.getAttributeNode('a') === n;
const m = e.attributes;
return [e.getAttribute('a'), same, m.a === undefined ? null : m.a.value, m[0] === n, m.item(0) === n, m.getNamedItem('a') === n];
//# case attr-in-use
const a = document.createElement('div');
const b = document.createElement('div');
a.setAttribute('x', '1');
b.setAttributeNode(a.getAttributeNode('x'));
//# case set-attribute-node-replaces
const e = document.createElement('div');
e.setAttribute('x', '1');
const old = e.getAttributeNode('x');
const attr = document.createAttribute('x');
attr.value = '2';
const returned = e.setAttributeNode(attr);
return [returned === old, e.getAttribute('x'), old.ownerElement, attr.ownerElement === e];
//# case class-list
const e = document.createElement('div');
e.className = '  a b  a ';
const l = e.classList;
const r = [l.length, l.value, l[0], l[1], l[2], l.contains('b')];
l.add('c', 'a');
r.push(e.className);
l.remove('a');
r.push(e.className);
r.push(l.toggle('b'), l.toggle('d', true), l.replace('c', 'z'), e.className, Array.from(l));
return r;
//# case wrapper-identity-across-changes
const e = document.createElement('div');
const first = [e.classList, e.style, e.attributes, e.dataset, e.childNodes, e.children];
e.className = 'a b';
e.style.width = '3px';
e.setAttribute('data-k', 'v');
e.append(document.createElement('span'), 'text');
document.body.appendChild(e);
document.body.offsetHeight;
const later = [e.classList, e.style, e.attributes, e.dataset, e.childNodes, e.children];
const r = first.map((view, i) => view === later[i]);
r.push(e.classList.length, e.style.width, e.attributes.length, e.dataset.k, e.childNodes.length, e.children.length);
e.remove();
r.push(e.classList === later[0], e.childNodes === later[4]);
return r;
//# case class-list-errors
const out = [];
const l = document.createElement('div').classList;
for (const f of [() => l.add(''), () => l.add('a b'), () => l.toggle(''), () => l.supports('x')]) {
  try { f(); out.push('ok'); } catch (e) { out.push(e.name); }
}
return out;
//# case live-children
const d = document.createElement('div');
const c = d.children;
const n = d.childNodes;
const r = [c.length, n.length];
d.append('t', document.createElement('a'), document.createElement('b'));
r.push(c.length, n.length, c[0].nodeName, c.item(1).nodeName, c[2], n.item(5));
d.firstElementChild.remove();
r.push(c.length, n.length, d.childElementCount, d.lastElementChild.nodeName);
return r;
//# case live-lists-of-an-empty-element
// Lists taken before an element's first child or attribute see it and those after it.
const d = document.createElement('div');
const n = d.childNodes;
const c = d.children;
const a = d.appendChild(document.createElement('a'));
const r = [n.length, n[0] === a, c.length, c[0] === a, d.firstChild === a, d.lastChild === a];
d.appendChild(document.createTextNode('t'));
d.insertBefore(document.createElement('b'), a);
r.push(n.length, Array.from(n, (x) => x.nodeName), c.length, c[1] === a, a.previousSibling.nodeName, a.nextSibling.nodeName);
a.remove();
d.replaceChildren();
d.appendChild(a);
r.push(n.length, n[0] === a, c.length, d.childElementCount);
const e = document.createElement('i');
const attrs = e.attributes;
e.setAttribute('id', 'x');
const copy = e.cloneNode();
e.setAttribute('class', 'y');
r.push(attrs.length, attrs[0].name, attrs.item(1).name, e.outerHTML, copy.outerHTML, copy.attributes.length);
return r;
//# case collection-named-items
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
a.id = 'first';
const b = d.appendChild(document.createElement('img'));
b.setAttribute('name', 'pic');
const c = d.children;
return [c.namedItem('first') === a, c.first === a, c.pic === b, c.namedItem('none'), 'first' in c, Object.keys(c), c.length];
//# case get-elements-by-tag-name
const d = document.createElement('div');
d.append(document.createElement('p'), document.createElement('span'));
d.firstChild.appendChild(document.createElement('P'));
const ps = d.getElementsByTagName('p');
const all = d.getElementsByTagName('*');
const r = [ps.length, all.length];
d.appendChild(document.createElement('p'));
r.push(ps.length, all.length, d.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'span').length, d.getElementsByTagNameNS('*', 'p').length);
return r;
//# case get-elements-by-class-name
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
a.className = 'x y';
const b = d.appendChild(document.createElement('b'));
b.className = 'y';
const ys = d.getElementsByClassName('y');
const xy = d.getElementsByClassName(' y  x ');
const r = [ys.length, xy.length, d.getElementsByClassName('').length];
b.className = 'x y';
r.push(xy.length);
return r;
//# case node-list-iteration
const d = document.createElement('div');
d.append('a', 'b', 'c');
const out = [];
d.childNodes.forEach((n, i) => out.push(i + n.data));
for (const n of d.childNodes) out.push(n.data);
return [out, Array.from(d.childNodes.keys()), Object.prototype.toString.call(d.childNodes), Object.prototype.toString.call(d.children)];
//# case node-basics
const e = document.createElement('div');
const t = document.createTextNode('x');
const c = document.createComment('c');
const f = document.createDocumentFragment();
return [e.nodeType, e.nodeName, t.nodeType, t.nodeName, c.nodeType, c.nodeName, f.nodeType, f.nodeName, document.nodeType, document.nodeName,
  e.nodeValue, t.nodeValue, document.ownerDocument, e.ownerDocument === document, Node.ELEMENT_NODE, Node.DOCUMENT_POSITION_CONTAINED_BY, e.TEXT_NODE];
//# case node-connected-root
const e = document.createElement('div');
const s = e.appendChild(document.createElement('span'));
const r = [e.isConnected, s.getRootNode() === e];
document.body.appendChild(e);
r.push(e.isConnected, s.isConnected, s.getRootNode() === document, document.contains(s), s.contains(e), e.contains(null), e.contains(e));
e.remove();
r.push(e.isConnected);
return r;
//# case compare-document-position
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
const b = d.appendChild(document.createElement('b'));
const c = a.appendChild(document.createElement('c'));
return [a.compareDocumentPosition(b), b.compareDocumentPosition(a), d.compareDocumentPosition(c), c.compareDocumentPosition(d), c.compareDocumentPosition(b), a.compareDocumentPosition(a)];
//# case compare-document-position-attributes
const e = document.createElement('div');
e.setAttribute('x', '1');
e.setAttribute('y', '2');
const x = e.getAttributeNode('x');
const y = e.getAttributeNode('y');
const child = e.appendChild(document.createElement('span'));
return [x.compareDocumentPosition(y), y.compareDocumentPosition(x), e.compareDocumentPosition(x), x.compareDocumentPosition(e), x.compareDocumentPosition(child), child.compareDocumentPosition(x)];
//# case compare-document-position-disconnected
const a = document.createElement('a');
const b = document.createElement('b');
const r = a.compareDocumentPosition(b);
const s = b.compareDocumentPosition(a);
return [r & 1, r & 32, s & 1, s & 32, (r & 6) !== 0 && (r & 6) !== 6, (r & 6) + (s & 6)];
//# case is-equal-node
const mk = () => { const d = document.createElement('div'); d.setAttribute('a', '1'); d.setAttribute('b', '2'); d.append('t', document.createComment('c')); return d; };
const x = mk();
const y = mk();
const z = mk();
z.setAttribute('b', '3');
const w = document.createElement('div');
w.setAttribute('b', '2');
w.setAttribute('a', '1');
w.append('t', document.createComment('c'));
return [x.isEqualNode(y), x.isEqualNode(z), x.isEqualNode(w), x.isEqualNode(null), x.isSameNode(x), x.isSameNode(y)];
//# case clone-node
const d = document.createElement('div');
d.setAttribute('a', '1');
d.append('t', document.createElement('b'));
const shallow = d.cloneNode();
const deep = d.cloneNode(true);
return [shallow.childNodes.length, shallow.getAttribute('a'), deep.childNodes.length, deep.isEqualNode(d), deep.firstChild === d.firstChild, deep.parentNode];
//# case import-adopt
const other = document.implementation.createHTMLDocument('o');
const e = other.createElement('p');
other.body.appendChild(e);
const imported = document.importNode(e, true);
const r = [imported.ownerDocument === document, e.parentNode === other.body];
document.adoptNode(e);
r.push(e.ownerDocument === document, e.parentNode);
return r;
//# case import-document
document.importNode(document, true);
//# case create-element-interfaces
const names = ['div', 'span', 'p', 'a', 'h3', 'table', 'td', 'unknownthing', 'my-element', 'section', 'img', 'input', 'ul', 'li', 'canvas', 'video', 'ins', 'q', 'xmp'];
return names.map((n) => Object.prototype.toString.call(document.createElement(n)));
//# case create-element-ns
const s = document.createElementNS('http://www.w3.org/2000/svg', 'svg:rect');
const x = document.createElementNS(null, 'Foo');
const h = document.createElementNS('http://www.w3.org/1999/xhtml', 'DIV');
return [s.tagName, s.localName, s.prefix, s.namespaceURI, x.tagName, x.namespaceURI, h.tagName, h.localName, Object.prototype.toString.call(h)];
//# case create-element-invalid
document.createElement('1abc');
//# case document-structure
const doc = document.implementation.createHTMLDocument('Title');
return [doc.documentElement.nodeName, doc.head.nodeName, doc.body.nodeName, doc.doctype.name, doc.childNodes.length, doc.contentType, doc.compatMode, doc.characterSet, doc.head.firstChild.textContent];
//# case create-document
const doc = document.implementation.createDocument('http://www.w3.org/1999/xhtml', 'html', document.implementation.createDocumentType('html', '', ''));
const xml = document.implementation.createDocument(null, 'root');
return [doc.contentType, doc.documentElement.namespaceURI, doc.childNodes.length, xml.documentElement.tagName, Object.prototype.toString.call(xml), xml.createElement('Q').tagName];
//# case get-element-by-id
const d = document.createElement('div');
document.body.appendChild(d);
const a = d.appendChild(document.createElement('a'));
a.id = 'target-id';
const r = [document.getElementById('target-id') === a, document.getElementById('missing')];
d.remove();
r.push(document.getElementById('target-id'));
return r;
//# case illegal-constructors
const out = [];
for (const C of [Node, Element, HTMLElement, CharacterData, NodeList, HTMLCollection, Attr, DocumentType, NamedNodeMap, DOMTokenList, DOMImplementation]) {
  try { new C(); out.push('ok'); } catch (e) { out.push(e.name); }
}
return out;
//# case legal-constructors
return [new Text('x').data, new Comment('y').data, new DocumentFragment().nodeType, new Text().data, new Document().nodeType, new Text('x').ownerDocument === document];
//# case brand-checks
const out = [];
for (const f of [() => Node.prototype.appendChild.call({}, document.createElement('a')), () => Object.getOwnPropertyDescriptor(Element.prototype, 'tagName').get.call(document.createTextNode('x')), () => CharacterData.prototype.appendData.call(document.body, 'x')]) {
  try { f(); out.push('ok'); } catch (e) { out.push(e.name); }
}
return out;
//# case argument-counts
const out = [];
for (const f of [() => document.body.appendChild(), () => document.createElement(), () => document.body.setAttribute('a'), () => document.body.insertBefore(document.createElement('a'))]) {
  try { f(); out.push('ok'); } catch (e) { out.push(e.name); }
}
return out;
//# case insert-adjacent
const d = document.createElement('div');
const p = document.createElement('p');
p.appendChild(d);
d.insertAdjacentElement('beforebegin', document.createElement('a'));
d.insertAdjacentElement('afterend', document.createElement('b'));
d.insertAdjacentText('afterbegin', 'x');
d.insertAdjacentText('beforeend', 'y');
const r = [Array.from(p.childNodes, (n) => n.nodeName), d.textContent];
try { d.insertAdjacentText('nowhere', 'z'); } catch (e) { r.push(e.name); }
return r;
//# case lookup-namespace
const e = document.createElementNS('http://a/', 'p:x');
e.setAttributeNS('http://www.w3.org/2000/xmlns/', 'xmlns:q', 'http://q/');
return [e.lookupNamespaceURI('p'), e.lookupNamespaceURI('q'), e.lookupPrefix('http://q/'), e.lookupPrefix('http://a/'), e.isDefaultNamespace(null), document.body.lookupNamespaceURI(null), document.body.isDefaultNamespace('http://www.w3.org/1999/xhtml')];
//# case hidden-and-title-reflection
const e = document.createElement('div');
e.hidden = true;
e.title = 'tip';
const r = [e.getAttribute('hidden'), e.getAttribute('title'), e.hidden];
e.hidden = false;
r.push(e.hasAttribute('hidden'));
return r;
//# case processing-instruction-and-cdata
const x = document.implementation.createDocument(null, 'r');
const pi = x.createProcessingInstruction('target', 'data');
const cd = x.createCDATASection('c');
const r = [pi.nodeType, pi.nodeName, pi.target, pi.data, cd.nodeType, cd.nodeName];
try { document.createCDATASection('x'); } catch (e) { r.push(e.name); }
try { x.createProcessingInstruction('t', '?>'); } catch (e) { r.push(e.name); }
return r;
//# case move-before
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
const b = d.appendChild(document.createElement('b'));
const c = d.appendChild(document.createElement('c'));
d.moveBefore(c, a);
const r = [Array.from(d.childNodes, (n) => n.nodeName)];
d.moveBefore(a, null);
r.push(Array.from(d.childNodes, (n) => n.nodeName));
for (const f of [() => d.moveBefore(document.createElement('x'), null), () => d.moveBefore(a, document.createElement('y')), () => a.moveBefore(d, null), () => d.moveBefore(a)]) {
  try { f(); r.push('ok'); } catch (e) { r.push(e.name); }
}
return r;
//# case dataset
const e = document.createElement('div');
e.setAttribute('data-foo-bar', '1');
e.setAttribute('data-x', '2');
e.setAttribute('data-Upper', '3');
const ds = e.dataset;
const r = [ds.fooBar, ds.x, ds.upper, Object.keys(ds), 'fooBar' in ds];
ds.someValue = 5;
r.push(e.getAttribute('data-some-value'));
delete ds.x;
r.push(e.hasAttribute('data-x'));
try { ds['a-b'] = 1; r.push('ok'); } catch (err) { r.push(err.name); }
r.push(Object.prototype.toString.call(ds), e.dataset === ds);
return r;
//# case hierarchy-fragments-into-document
const doc = document.implementation.createHTMLDocument('');
const f = doc.createDocumentFragment();
f.append(doc.createElement('a'), doc.createElement('b'));
const out = [];
try { doc.replaceChild(f, doc.documentElement); out.push('ok'); } catch (e) { out.push(e.name); }
const g = doc.createDocumentFragment();
g.append(doc.createElement('only'));
out.push(doc.replaceChild(g, doc.documentElement).nodeName, doc.documentElement.nodeName);
const h = doc.createDocumentFragment();
h.append('text');
try { doc.appendChild(h); out.push('ok'); } catch (e) { out.push(e.name); }
return out;
//# case replace-all-document
const doc = document.implementation.createHTMLDocument('');
doc.replaceChildren(doc.createComment('c'), doc.createElement('root'));
const r = [doc.childNodes.length, doc.documentElement.nodeName];
try { doc.replaceChildren(doc.createElement('x'), doc.createElement('y')); r.push('ok'); } catch (e) { r.push(e.name); }
r.push(doc.childNodes.length);
return r;
//# case collection-identity-and-writes
'use strict';
const d = document.createElement('div');
d.append(document.createElement('div'), document.createElement('div'), document.createElement('div'));
const c = d.getElementsByTagName('div');
const r = [c === d.getElementsByTagName('div'), d.children === d.children, d.childNodes === d.childNodes];
try { c[0] = 1; r.push('assigned'); } catch (e) { r.push(e.name); }
try { Object.defineProperty(c, '0', { value: 1 }); r.push('defined'); } catch (e) { r.push(e.name); }
r.push(delete c[5], c.length);
return r;
//# case collection-names-order
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
a.setAttribute('name', 'same');
const b = d.appendChild(document.createElement('b'));
b.id = 'same';
const l = d.appendChild(document.createElement('i'));
l.id = 'length';
const o = d.appendChild(document.createElement('u'));
o.id = 'ordinary';
const c = d.children;
return [c.namedItem('same') === b, c.same === b, c.length, Object.getOwnPropertyNames(c), 'length' in c, c.ordinary === o];
//# case node-value-null
const t = document.createTextNode('abc');
t.nodeValue = null;
const e = document.createElement('div');
e.nodeValue = 'x';
return [t.data, e.nodeValue, e.childNodes.length];
//# case prepend-first-child-and-replace-with
const d = document.createElement('div');
const a = d.appendChild(document.createElement('a'));
const b = document.createElement('b');
d.prepend(a, b);
const r = [Array.from(d.childNodes, (n) => n.nodeName)];
a.replaceWith(a);
r.push(Array.from(d.childNodes, (n) => n.nodeName));
a.replaceWith();
r.push(Array.from(d.childNodes, (n) => n.nodeName), a.parentNode);
return r;
//# case substring-negative-offset
document.createTextNode('abc').substringData(-1, 2);
//# case replace-data-beyond-end
const t = document.createTextNode('hello');
t.replaceData(2, 100, 'LP');
return t.data;
//# case split-text-middle
const p = document.createElement('p');
const t = p.appendChild(document.createTextNode('hello world'));
const u = t.splitText(5);
return [t.data, u.data, t.nextSibling === u, p.childNodes.length];
//# case normalize-mixed
const d = document.createElement('div');
d.append('a', '', 'b', document.createElement('e'), 'c');
d.normalize();
return [d.childNodes.length, d.firstChild.data, d.lastChild.data];
//# case new-document
const doc = new Document();
return [doc.contentType, doc.URL, doc.childNodes.length, doc.createElement('x').namespaceURI, doc.createElement('X').tagName, Object.prototype.toString.call(doc)];
//# case html-document-titles
const none = document.implementation.createHTMLDocument();
const empty = document.implementation.createHTMLDocument('');
return [none.head.childNodes.length, empty.head.childNodes.length, empty.head.firstChild.childNodes.length, empty.head.firstChild.firstChild.data];
//# case import-node-options
const d = document.createElement('div');
d.append(document.createElement('span'));
return [document.importNode(d).childNodes.length, document.importNode(d, true).childNodes.length, document.importNode(d, false).childNodes.length];
//# case create-element-names
const out = [];
for (const name of [':abc', '\u00e9-x', '_a', 'a\u00e9', 'a:b', 'a b', '1a', '-a', 'a>b']) {
  try { out.push(document.createElement(name).localName); } catch (e) { out.push(e.name); }
}
return out;
//# case create-ns-errors
const out = [];
for (const f of [() => document.createElementNS(null, 'p:x'), () => document.createAttributeNS('http://a/', ':x'), () => document.createElementNS('http://a/', 'p:'), () => document.createElementNS('http://a/', 'a:b:c').localName]) {
  try { out.push(f()); } catch (e) { out.push(e.name); }
}
return out;
//# case html-interfaces-more
return ['h5', 'blockquote', 'listing', 'foo', 'foo-bar', 'FONT', 'menu', 'dir'].map((n) => Object.prototype.toString.call(document.createElement(n)));
//# case table-context-insert-adjacent-and-contextual
const table = document.createElement('table');
const tbody = table.appendChild(document.createElement('tbody'));
document.body.appendChild(table);
tbody.insertAdjacentHTML('beforeend', '<tr><td>1</td></tr>');
const r = document.createRange();
r.selectNodeContents(tbody);
const f = r.createContextualFragment('<tr><td>2</td></tr>');
const row = document.createElement('tr');
row.insertAdjacentHTML('afterbegin', '<td>c</td>x');
return [tbody.innerHTML, f.firstChild.nodeName, f.childNodes.length, row.innerHTML];
//# case template-contents-document
const d = document.createElement('div');
d.innerHTML = '<template><p>x<b>y</b></p><!' + '--c--></template>';
const t = d.firstChild;
const p = t.content.firstChild;
return [p.ownerDocument === document, p.ownerDocument === t.content.ownerDocument, p.firstChild.ownerDocument === p.ownerDocument,
  t.content.lastChild.ownerDocument === p.ownerDocument];
//# case is-attribute-parsed-and-serialized
class XB extends HTMLButtonElement {}
customElements.define('x-parsed-button', XB, { extends: 'button' });
const d = document.createElement('div');
document.body.appendChild(d);
d.innerHTML = '<button is="x-parsed-button">q</button>';
const made = document.createElement('button', { is: 'x-parsed-button' });
const holder = document.createElement('div');
holder.appendChild(made);
return [d.firstChild instanceof XB, d.innerHTML, holder.innerHTML, made.getAttribute('is'), made instanceof XB];
//# case inner-text-setter
const d = document.createElement('div');
d.innerText = 'a\nb\r\nc\rd';
const e = document.createElement('p');
document.body.appendChild(e);
e.innerHTML = '<b>x</b>';
e.outerText;
const wrap = document.createElement('div');
const inner = wrap.appendChild(document.createElement('span'));
inner.outerText = 'one\ntwo';
return [d.innerHTML, d.childNodes.length, typeof e.innerText, wrap.innerHTML, document.createElement('i').innerText];
//# case inner-text-transforms
//# realm-only
const d = document.createElement('div');
document.body.appendChild(d);
d.innerHTML = '<p style="text-transform: capitalize">the quick-brown fox’s o\'neil 3d straße <b>sp</b>lit <i>éclair</i></p>' +
  '<p style="text-transform: uppercase">up <span style="text-transform: none">none</span> ß</p>' +
  '<p style="text-transform: lowercase">LOW <span style="text-transform: capitalize">mIXED word</span></p>';
const out = [d.innerText, d.firstChild.innerText];
d.remove();
return out;
//# case inner-text-capitalize-sharp-s
//# realm-only
const p = document.createElement('p');
p.style.textTransform = 'capitalize';
p.textContent = 'ßa straße';
document.body.appendChild(p);
const text = p.innerText;
p.remove();
return text;
//# case inner-text-detached
const d = document.createElement('div');
d.innerHTML = '<p>a</p><p>b <i>c</i></p><scr' + 'ipt>x</scr' + 'ipt>';
return [d.innerText, d.outerText];
//# case document-members
const doc = document.implementation.createHTMLDocument('first');
const before = doc.title;
doc.title = '  second   title ';
return [before, doc.title, doc.head.querySelectorAll('title').length, doc.defaultView, document.defaultView === window,
  document.location === window.location, typeof document.location.hash, document.scrollingElement === document.documentElement,
  document.visibilityState, document.hidden, document.rootElement, doc.readyState, typeof document.elementsFromPoint];
//# case document-title-svg-and-missing-head
const doc = document.implementation.createHTMLDocument('');
doc.documentElement.removeChild(doc.head);
doc.title = 'x';
const none = doc.title;
const xml = document.implementation.createDocument('http://www.w3.org/2000/svg', 'svg', null);
xml.title = 'svg title';
return [none, doc.querySelector('title'), xml.title, xml.documentElement.firstChild && xml.documentElement.firstChild.localName,
  xml.rootElement && xml.rootElement.localName];
//# case get-elements-by-name
const d = document.createElement('div');
d.innerHTML = '<input name="a"><p name="a"></p><svg><g name="a"></g></svg><span name="b"></span>';
document.body.appendChild(d);
const live = document.getElementsByName('a');
const first = live.length;
d.appendChild(document.createElement('div')).setAttribute('name', 'a');
return [first, live.length, Object.prototype.toString.call(live), live[0].localName];
//# case history-object
return [typeof window.history, history === window.history, history.length >= 1, typeof history.pushState,
  typeof history.replaceState, history.state, Object.prototype.toString.call(history)];
//# case radio-node-list
const form = document.createElement('form');
form.innerHTML = '<input type=radio name=mode value=a><input type=radio name=mode value=b><input type=text name=solo value=s>';
document.body.appendChild(form);
form.elements.mode[1].checked = true;
const list = form.elements.mode;
const before = list.value;
list.value = 'a';
return [Object.prototype.toString.call(list), list.length, before, form.elements.mode[0].checked, list.value,
  form.elements.solo.value, typeof RadioNodeList, list instanceof NodeList];
//# case options-index-setter
const s = document.createElement('select');
s.innerHTML = '<option>a</option><option>b</option><option>c</option>';
s.options[1] = null;
const afterNull = Array.from(s.options, (o) => o.text);
s.options[4] = new Option('e');
const padded = Array.from(s.options, (o) => o.text);
s.options[0] = new Option('z');
return [afterNull, padded, Array.from(s.options, (o) => o.text), s.length];
//# case submit-and-formdata-events
const fd = new FormData();
const e1 = new SubmitEvent('submit', { submitter: null, bubbles: true });
const e2 = new FormDataEvent('formdata', { formData: fd });
let threw = null;
try { new FormDataEvent('formdata'); } catch (e) { threw = e.name; }
return [e1.submitter, e1.bubbles, e2.formData === fd, threw, Object.prototype.toString.call(e1), e2 instanceof Event];
//# case selection-base-extent
const p = document.createElement('p');
p.textContent = 'hello';
document.body.appendChild(p);
const sel = getSelection();
sel.removeAllRanges();
const empty = [sel.baseNode, sel.baseOffset, sel.extentNode, sel.extentOffset];
sel.setBaseAndExtent(p.firstChild, 1, p.firstChild, 4);
return [empty, sel.baseNode === p.firstChild, sel.baseOffset, sel.extentNode === p.firstChild, sel.extentOffset];
//# case clone-form-state
const c = document.createElement('input');
c.type = 'checkbox';
c.checked = true;
const v = document.createElement('input');
v.value = 'typed';
const s = document.createElement('select');
s.innerHTML = '<option>a</option><option>b</option>';
s.options[1].selected = true;
const sc = s.cloneNode(true);
const r = document.createElement('input');
r.type = 'radio';
r.checked = true;
r.removeAttribute('checked');
return [c.cloneNode().checked, v.cloneNode().value, v.cloneNode().getAttribute('value'), r.cloneNode().checked,
  sc.options[1].selected, sc.selectedIndex, s.options[1].cloneNode(true).selected];
//# case clone-template-contents
const t = document.createElement('template');
t.innerHTML = '<p>in</p>';
const deep = t.cloneNode(true);
const shallow = t.cloneNode(false);
return [deep.content.childNodes.length, deep.innerHTML, shallow.content.childNodes.length, deep.content !== t.content];
//# case clone-script-already-started
//# realm-only
window.__cloneRuns = 0;
const s = document.createElement('script');
s.textContent = 'window.__cloneRuns++';
document.body.appendChild(s);
const copy = s.cloneNode(true);
document.body.appendChild(copy);
const fresh = document.createElement('script');
fresh.textContent = 'window.__cloneRuns += 10';
const freshCopy = fresh.cloneNode(true);
document.body.appendChild(freshCopy);
return window.__cloneRuns;
//# case clone-is-value
const b = document.createElement('button', { is: 'x-not-defined-button' });
const copy = b.cloneNode();
const holder = document.createElement('div');
holder.appendChild(copy);
return [holder.innerHTML, copy.getAttribute('is')];
//# case host-including-ancestor-checks
const out = [];
const h = document.createElement('div');
const root = h.attachShadow({ mode: 'open' });
try { root.appendChild(h); out.push('accepted'); } catch (e) { out.push(e.name); }
const inner = root.appendChild(document.createElement('span'));
try { inner.appendChild(h); out.push('accepted'); } catch (e) { out.push(e.name); }
const t = document.createElement('template');
try { t.content.appendChild(t); out.push('accepted'); } catch (e) { out.push(e.name); }
const wrap = document.createElement('div');
wrap.appendChild(t);
try { t.content.appendChild(wrap); out.push('accepted'); } catch (e) { out.push(e.name); }
return out;
//# case shadow-connectedness
const h = document.createElement('div');
document.body.appendChild(h);
const root = h.attachShadow({ mode: 'open' });
const s = root.appendChild(document.createElement('span'));
const nested = s.attachShadow({ mode: 'closed' }).appendChild(document.createElement('b'));
const detached = document.createElement('div').attachShadow({ mode: 'open' }).appendChild(document.createElement('i'));
return [s.isConnected, nested.isConnected, detached.isConnected, s.getRootNode() === root, s.getRootNode({ composed: true }) === document];
//# case inserted-script-error-reported
//# realm-only
const seen = [];
const onError = (e) => { seen.push([e.message, e.error && e.error.message]); e.preventDefault(); };
window.addEventListener('error', onError);
const s = document.createElement('script');
s.textContent = 'throw new Error("boom")';
let threw = null;
try { document.body.appendChild(s); } catch (e) { threw = e.name; }
window.removeEventListener('error', onError);
return [threw, seen, s.parentNode === document.body];
//# case removed-focused-element
//# realm-only
const b = document.createElement('button');
document.body.appendChild(b);
b.focus();
const focused = document.activeElement === b;
b.remove();
return [focused, document.activeElement === document.body];
//# case normalize-moves-ranges
const p = document.createElement('p');
p.append('ab', 'cd', '', 'ef');
document.body.appendChild(p);
const r = document.createRange();
r.setStart(p.childNodes[1], 1);
r.setEnd(p.childNodes[3], 2);
const whole = document.createRange();
whole.setStart(p, 2);
whole.setEnd(p, 4);
p.normalize();
return [p.childNodes.length, r.startContainer === p.firstChild, r.startOffset, r.endContainer === p.firstChild, r.endOffset,
  whole.startContainer === p.firstChild, whole.startOffset, whole.endContainer === p, whole.endOffset];
//# case events-survive-replaced-array-iterator
//# realm-only
const saved = Array.prototype[Symbol.iterator];
let n = 0;
try {
  Array.prototype[Symbol.iterator] = function* () {};
  const t = new EventTarget();
  t.addEventListener('x', () => n++);
  t.addEventListener('x', () => n++);
  t.dispatchEvent(new Event('x'));
  const el = document.createElement('div');
  el.addEventListener('click', () => n++);
  el.click();
} finally {
  Array.prototype[Symbol.iterator] = saved;
}
return n;
//# case removed-focused-element-events
//# realm-only
const wrap = document.createElement('div');
const b = wrap.appendChild(document.createElement('button'));
document.body.appendChild(wrap);
b.focus();
const seen = [];
b.addEventListener('blur', () => seen.push('blur'));
b.addEventListener('focusout', () => seen.push('focusout'));
document.addEventListener('focusin', () => seen.push('focusin'), { once: true });
wrap.remove();
const after = document.activeElement === document.body;
b.focus();
return [after, seen, document.activeElement === b];
//# case create-element-names-repeated
// Each name twice in either document, so a name made once in one is made again in both.
const names = ['DIV', 'div', 'Div', 'x-made-twice', 'X-MADE-TWICE', 'script', 'SCRIPT', 'foo', 'FOO', 'svg'];
const xml = document.implementation.createDocument(null, 'r');
const seen = [];
for (let round = 0; round < 2; round++) {
  for (const name of names) {
    const e = document.createElement(name);
    const x = xml.createElement(name);
    seen.push([e.localName, e.tagName, e.namespaceURI, Object.getPrototypeOf(e) === HTMLUnknownElement.prototype,
               e instanceof HTMLScriptElement, x.localName, x.tagName, x.namespaceURI]);
  }
}
class MadeTwice extends HTMLElement {}
customElements.define('x-made-twice', MadeTwice);
const upgraded = document.createElement('x-made-twice');
return [seen, upgraded instanceof MadeTwice, document.createElement('X-MADE-TWICE') instanceof MadeTwice];
//# case text-content-of-empty-elements
const d = document.createElement('div');
const observer = new MutationObserver(() => {});
observer.observe(d, { childList: true });
d.textContent = 'a';
d.textContent = '';
d.textContent = '';
d.textContent = null;
d.textContent = 'b';
const f = document.createDocumentFragment();
f.textContent = 'c';
return [observer.takeRecords().map((r) => [r.addedNodes.length, r.removedNodes.length, r.previousSibling, r.nextSibling]),
        d.childNodes.length, d.firstChild.data, f.childNodes.length, f.firstChild.data];
//# case leaf-child-lists-by-every-route
// Each route that gives a childless node its first child, beside leaves that must stay empty.
const make = () => document.createElement('div');
const leaves = [make(), make(), document.createDocumentFragment()];
const lists = leaves.map((n) => n.childNodes);
const routes = [
  (n) => n.appendChild(document.createElement('i')),
  (n) => n.insertBefore(document.createTextNode('t'), null),
  (n) => { const f = document.createDocumentFragment(); f.append('a', document.createElement('b')); n.appendChild(f); },
  (n) => n.append('x', 'y'),
  (n) => n.prepend(document.createElement('p')),
  (n) => n.replaceChildren(document.createElement('s'), 'z'),
  (n) => { n.innerHTML = '<em>e</em><u></u>'; },
  (n) => n.insertAdjacentHTML('beforeend', '<q>q</q>'),
  (n) => { n.textContent = 'text'; },
  (n) => { const src = make(); src.append(document.createElement('a'), 'b'); n.appendChild(src.cloneNode(true)); },
  (n) => n.appendChild(document.createElement('template')).content.appendChild(document.createElement('col')),
];
const out = routes.map((route) => {
  const n = make();
  const live = n.childNodes;
  const children = n.children;
  route(n);
  return [live.length, children.length, n.innerHTML];
});
const clone = document.createElement('section');
clone.append(make(), make());
clone.firstChild.append('only');
const copy = clone.cloneNode(true);
out.push([copy.firstChild.childNodes.length, copy.lastChild.childNodes.length, copy.innerHTML]);
const emptied = make();
emptied.append('a');
emptied.firstChild.remove();
emptied.append(document.createElement('b'));
out.push([emptied.childNodes.length, emptied.innerHTML]);
out.push(leaves.map((n) => n.childNodes.length), lists.map((l) => l.length), make().childNodes.length,
  document.createDocumentFragment().childNodes.length, document.createTextNode('t').childNodes.length,
  document.createTextNode('t').hasChildNodes(), make().firstChild, make().lastElementChild);
return out;
//# case plain-and-namespaced-attribute-records
const d = document.createElement('div');
d.className = 'row';
d.setAttribute('data-x', '1');
d.setAttributeNS('http://www.w3.org/1999/xlink', 'xlink:href', '#a');
d.setAttributeNS(null, 'plain', 'p');
d.setAttributeNS('urn:n', 'local', 'n');
const attrs = Array.from(d.attributes, (a) => [a.name, a.localName, a.prefix, a.namespaceURI, a.value, a.ownerElement === d]);
const cls = d.getAttributeNode('class');
const again = d.attributes.getNamedItem('class');
d.className = 'other';
const seen = [cls === again, cls.value, d.attributes[0] === cls];
const removed = d.removeAttributeNode(cls);
seen.push(removed === cls, removed.ownerElement, removed.value, d.hasAttribute('class'));
removed.value = 'detached';
seen.push(removed.value, d.getAttribute('class'));
const e = document.createElement('span');
e.setAttributeNode(removed);
seen.push(removed.ownerElement === e, e.className, e.getAttributeNode('class') === removed);
let inUse;
try { d.setAttributeNode(removed); inUse = 'no error'; } catch (error) { inUse = error.name; }
seen.push(inUse);
const made = document.createAttribute('title');
made.value = 't';
seen.push(made.ownerElement, made.prefix, made.namespaceURI, d.setAttributeNode(made), d.title, made.ownerElement === d);
const replaced = document.createAttribute('title');
replaced.value = 'u';
seen.push(d.setAttributeNode(replaced) === made, made.ownerElement, d.title, Array.from(d.attributes, (a) => a.name));
d.toggleAttribute('hidden');
seen.push(d.hidden, d.getAttributeNodeNS('http://www.w3.org/1999/xlink', 'href').prefix,
  d.removeAttributeNS('urn:n', 'local'), d.attributes.length);
const c = d.cloneNode(false);
seen.push(Array.from(c.attributes, (a) => [a.name, a.prefix, a.namespaceURI, a.value]));
const lone = document.createElement('p');
lone.setAttribute('id', 'q');
const q = lone.attributes.id;
lone.removeAttribute('id');
seen.push(q.ownerElement, q.value, lone.attributes.length, lone.getAttributeNode('id'));
return [attrs, seen];
//# case element-and-text-names-by-kind
const ns = document.createElementNS('urn:x', 'p:thing');
const plain = document.createElementNS('urn:x', 'thing');
const html = document.createElement('div');
const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg:rect');
const t = document.createTextNode('t');
const c = document.createComment('c');
const f = document.createDocumentFragment();
const other = document.implementation.createHTMLDocument('');
const adopted = other.adoptNode(document.createElementNS('urn:x', 'q:name'));
return [
  [ns.prefix, ns.localName, ns.tagName, ns.namespaceURI, ns.lookupPrefix('urn:x'), ns.lookupNamespaceURI('p')],
  [plain.prefix, plain.localName, plain.tagName, plain.isDefaultNamespace('urn:x')],
  [html.prefix, html.localName, html.tagName, html.nodeName, html.namespaceURI],
  [svg.prefix, svg.tagName, svg.localName],
  [t.nodeName, t.nodeValue, t.lookupPrefix('urn:x'), t.textContent, t.parentElement, t.childNodes.length],
  [c.nodeName, c.data, f.nodeName, f.textContent, f.children.length],
  [adopted.tagName, adopted.prefix, adopted.ownerDocument === other],
  [document.createElement('div').outerHTML, new XMLSerializer().serializeToString(ns)],
];
