import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadDom, invalidations } from './fake-bootstrap.mjs';

const hooks = loadDom();

test('the bootstrap global is gone and the hook object is frozen', () => {
  assert.equal(globalThis.__domCoreBootstrap, undefined);
  assert.ok(Object.isFrozen(hooks));
  assert.equal(typeof hooks.buildDisplayList, 'function');
  assert.equal(hooks.clearSvgOwnerDamage, undefined);
});

test('appendChild, insertBefore and removeChild keep the tree consistent', () => {
  const div = document.createElement('DIV');
  assert.equal(div.tagName, 'DIV');
  assert.equal(div.localName, 'div');
  const a = div.appendChild(document.createElement('a'));
  const t = div.insertBefore(document.createTextNode('x'), a);
  assert.equal(div.firstChild, t);
  assert.equal(t.nextSibling, a);
  assert.equal(a.previousSibling, t);
  assert.equal(div.childNodes.length, 2);
  div.removeChild(t);
  assert.equal(div.childNodes.length, 1);
  assert.equal(t.parentNode, null);
  assert.throws(() => a.appendChild(div), { name: 'HierarchyRequestError' });
  assert.throws(() => document.appendChild(document.createTextNode('t')), { name: 'HierarchyRequestError' });
});

test('mutations in one frame raise the native dirty flag once', () => {
  hooks.buildDisplayList();
  const before = invalidations.count;
  document.body.appendChild(document.createElement('p'));
  document.body.appendChild(document.createElement('p'));
  assert.equal(invalidations.count, before + 1);
  hooks.buildDisplayList();
  document.body.lastChild.remove();
  assert.equal(invalidations.count, before + 2);
});

test('a 100,000-deep tree is walked, copied and compared without recursion', () => {
  const root = document.createElement('div');
  let node = root;
  for (let i = 0; i < 100000; i++) node = node.appendChild(document.createElement('span'));
  node.appendChild(document.createTextNode('leaf'));
  assert.equal(root.textContent, 'leaf');
  const copy = root.cloneNode(true);
  assert.ok(copy.isEqualNode(root));
  assert.equal(root.getElementsByTagName('span').length, 100000);
  assert.ok(root.contains(node));
  root.normalize();
});

test('guest patches of prototypes do not reach DOM operations', () => {
  const saved = Object.getOwnPropertyDescriptor(Array.prototype, '0');
  let setterCalls = 0;
  Object.defineProperty(Array.prototype, '0', { set() { setterCalls++; }, get() { return 'patched'; }, configurable: true });
  Object.defineProperty(Object.prototype, 'get', { value: () => 'evil', configurable: true, writable: true });
  const originalGet = WeakMap.prototype.get;
  WeakMap.prototype.get = () => undefined;
  const originalPush = Array.prototype.push;
  Array.prototype.push = () => { throw new Error('patched push'); };
  try {
    const ul = document.createElement('ul');
    const li = ul.appendChild(document.createElement('li'));
    li.setAttribute('class', 'a b');
    assert.equal(ul.firstChild, li);
    assert.equal(ul.children.length, 1);
    assert.equal(li.classList.length, 2);
    assert.equal(li.getAttributeNames().length, 1);
    assert.equal(setterCalls, 0);
  } finally {
    WeakMap.prototype.get = originalGet;
    Array.prototype.push = originalPush;
    delete Object.prototype.get;
    delete Array.prototype[0];
    if (saved) Object.defineProperty(Array.prototype, '0', saved);
  }
});

test('constructors guests may not call are refused', () => {
  assert.throws(() => new Node(), { name: 'TypeError', message: 'Illegal constructor' });
  assert.throws(() => new HTMLCollection(), { name: 'TypeError', message: 'Illegal constructor' });
  assert.equal(new Text('hi').data, 'hi');
  assert.throws(() => Node.prototype.appendChild.call({}, document.body), { message: 'Illegal invocation' });
});

test('processing instructions read and write pseudo-attributes of their data', () => {
  const pi = document.createProcessingInstruction('xml-stylesheet', 'href="a.css" type=\'text/css\'');
  assert.equal(pi.sheet, null);
  assert.deepEqual(pi.getAttributeNames(), ['href', 'type']);
  assert.equal(pi.getAttribute('type'), 'text/css');
  // a pair glued to the previous value, a repeated name, or a missing "=" leaves none at all
  for (const data of ['a="1"b="2"', 'a="1" a="2"', 'a "1"', 'a="1" junk']) {
    const other = document.createProcessingInstruction('t', data);
    assert.equal(other.hasAttributes(), false, data);
    assert.equal(other.getAttribute('a'), null, data);
  }
  const records = [];
  const observer = new MutationObserver((list) => records.push(...list));
  const parent = document.createElement('div');
  parent.appendChild(pi);
  observer.observe(pi, { characterData: true });
  pi.setAttribute('media', 'a<b "c"');
  assert.equal(pi.data, 'href="a.css" type="text/css" media="a&lt;b &quot;c&quot;"');
  assert.equal(pi.toggleAttribute('href'), false);
  assert.equal(pi.toggleAttribute('alternate', true), true);
  assert.equal(pi.toggleAttribute('alternate', true), true);
  pi.removeAttribute('absent');
  assert.equal(pi.data, 'type="text/css" media="a&lt;b &quot;c&quot;" alternate=""');
  assert.throws(() => pi.setAttribute('', 'x'), { name: 'InvalidCharacterError', message: 'The attribute name must not be empty.' });
  assert.throws(() => pi.setAttribute('a=b', 'x'), { name: 'InvalidCharacterError', message: 'The attribute name contains an invalid character.' });
  observer.takeRecords().forEach((r) => records.push(r));
  assert.equal(records.length, 3);
  assert.throws(() => Object.getOwnPropertyDescriptor(ProcessingInstruction.prototype, 'target').get.call(document.body),
    { message: 'Illegal invocation' });
});
