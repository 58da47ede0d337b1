import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBootstrap, loadDom } from './fake-bootstrap.mjs';

test('a text-measure buffer of another size stops construction', () => {
  for (const bytes of [48, 88]) {
    const bootstrap = fakeBootstrap();
    bootstrap.textMeasureBuffer = new ArrayBuffer(bytes);
    assert.throws(() => loadDom(undefined, bootstrap),
      { name: 'TypeError', message: 'Text measure buffer must carry ten metric slots.' });
  }
});

test('the events bridge must be an own data property', () => {
  const bootstrap = fakeBootstrap();
  const events = bootstrap.events;
  delete bootstrap.events;
  Object.defineProperty(bootstrap, 'events', { get: () => events, configurable: true });
  assert.throws(() => loadDom(undefined, bootstrap), { name: 'TypeError' });
  assert.throws(() => loadDom(undefined, Object.create(fakeBootstrap())), { name: 'TypeError' });
});

test('text controls without the native session stop construction', () => {
  const bootstrap = fakeBootstrap();
  bootstrap.textControlsEnabled = true;
  assert.throws(() => loadDom(undefined, bootstrap), { name: 'TypeError' });
});

test('with a sound bootstrap the script builds the document and deletes its private globals', () => {
  globalThis.__tovarinMarkUncloneable = (value) => value;
  const hooks = loadDom();
  assert.equal(globalThis.__domCoreBootstrap, undefined);
  assert.equal(globalThis.__tovarinMarkUncloneable, undefined);
  assert.equal(hooks.document, document);
  assert.equal(innerWidth, 1280);
});
