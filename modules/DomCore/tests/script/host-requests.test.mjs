// Fullscreen and pointer-lock requests on the script side, with natives that record the calls and
// settle the promises as a host would, answering through the hooks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadDom, fakeBootstrap } from './fake-bootstrap.mjs';

const calls = [];
const settlers = new Map();
const promiseFor = (kind, id) => new Promise((resolve, reject) => settlers.set(`${kind}:${id}`, { resolve, reject }));
const settle = (kind) => (id, error) => {
  calls.push([`${kind}Settle`, id, error === null ? null : error.name]);
  const s = settlers.get(`${kind}:${id}`);
  settlers.delete(`${kind}:${id}`);
  if (s) error === null ? s.resolve() : s.reject(error);
};
const bootstrap = fakeBootstrap();
Object.assign(bootstrap, {
  fullscreenAvailable: true,
  fullscreenRequest(element, id, activation) { calls.push(['fullscreenRequest', element.id, id, activation]); return promiseFor('fullscreen', id); },
  fullscreenExit(element, id) { calls.push(['fullscreenExit', element.id, id]); return promiseFor('fullscreen', id); },
  fullscreenSettle: settle('fullscreen'),
  pointerLockRequest(element, id) { calls.push(['pointerLockRequest', element.id, id]); return promiseFor('pointerLock', id); },
  pointerLockExit(element) { calls.push(['pointerLockExit', element.id]); },
  pointerLockSettle: settle('pointerLock'),
});
const hooks = loadDom(process.env.DOM_CORE_PRELUDE, bootstrap);
const events = [];
for (const type of ['fullscreenchange', 'fullscreenerror', 'pointerlockchange', 'pointerlockerror']) {
  document.addEventListener(type, () => events.push(type));
}

test('a granted fullscreen request changes the element once and settles', async () => {
  calls.length = 0; events.length = 0;
  const el = document.createElement('div');
  el.id = 'stage';
  document.body.append(el);
  const first = el.requestFullscreen();
  const second = el.requestFullscreen();
  assert.deepEqual(calls, [['fullscreenRequest', 'stage', 1, false], ['fullscreenRequest', 'stage', 2, false]]);
  hooks.applyFullscreenDecision(1, el, 'granted');
  hooks.applyFullscreenDecision(2, el, 'granted');
  await first; await second;
  assert.equal(document.fullscreenElement, el);
  assert.deepEqual(events, ['fullscreenchange']);
  // Unknown and repeated ids change nothing.
  hooks.applyFullscreenDecision(1, el, 'granted');
  hooks.applyFullscreenDecision(99, el, 'activation-denied');
  assert.deepEqual(events, ['fullscreenchange']);
  const exit = document.exitFullscreen();
  hooks.applyFullscreenDecision(3, el, 'granted');
  await exit;
  assert.equal(document.fullscreenElement, null);
  hooks.applyFullscreenRelease();
  assert.deepEqual(events, ['fullscreenchange', 'fullscreenchange']);
  el.remove();
});

test('a grant for a removed element is a wrong-document error and issues an exit', async () => {
  calls.length = 0; events.length = 0;
  const el = document.createElement('div');
  el.id = 'gone';
  document.body.append(el);
  const request = el.requestFullscreen();
  const id = calls[0][2];
  el.remove();
  hooks.applyFullscreenDecision(id, el, 'granted');
  await assert.rejects(request, { name: 'WrongDocumentError', message: 'The element document is not the active document.' });
  assert.equal(document.fullscreenElement, null);
  assert.deepEqual(events, ['fullscreenerror']);
  assert.equal(calls[1][0], 'fullscreenExit');
});

test('host refusals map to their errors', async () => {
  const el = document.createElement('div');
  document.body.append(el);
  const cases = [['permission-denied', 'NotAllowedError'], ['activation-denied', 'NotAllowedError'],
    ['native-capability-denied', 'NotSupportedError'], ['something-else', 'NotSupportedError']];
  for (const [decision, name] of cases) {
    calls.length = 0;
    const request = el.requestFullscreen();
    hooks.applyFullscreenDecision(calls[0][2], el, decision);
    await assert.rejects(request, { name });
  }
  el.remove();
  const inert = document.implementation.createHTMLDocument('t').createElement('div');
  await assert.rejects(inert.requestFullscreen(), { name: 'TypeError', message: 'The document is not fully active.' });
  await assert.rejects(inert.requestPointerLock(), { name: 'WrongDocumentError' });
});

test('pointer lock grants, releases and refuses', async () => {
  calls.length = 0; events.length = 0;
  const el = document.createElement('canvas');
  el.id = 'view';
  document.body.append(el);
  const request = el.requestPointerLock();
  hooks.applyPointerLockDecision(calls[0][2], el, 'granted');
  await request;
  assert.equal(document.pointerLockElement, el);
  document.exitPointerLock();
  assert.deepEqual(calls.at(-1), ['pointerLockExit', 'view']);
  hooks.applyPointerLockRelease();
  assert.equal(document.pointerLockElement, null);
  const refused = el.requestPointerLock();
  hooks.applyPointerLockDecision(calls.at(-1)[2], el, 'activation-denied');
  await assert.rejects(refused, { name: 'NotAllowedError', message: 'Pointer lock requires user activation.' });
  assert.deepEqual(events, ['pointerlockchange', 'pointerlockchange', 'pointerlockerror']);
  el.remove();
});
