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
  assert.throws(() => Node.prototype.appendChild.call({}, document.body), { message: 'Illegal invocation on Node' });
});
