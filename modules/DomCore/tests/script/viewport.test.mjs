// Resize observers, DOMRectReadOnly and viewport application order, headless against the
// script-side bootstrap with a scripted animation-frame scheduler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadDom, fakeBootstrap } from './fake-bootstrap.mjs';

const frames = [];
globalThis.requestAnimationFrame = (callback) => { frames.push(callback); return frames.length; };
globalThis.cancelAnimationFrame = (id) => { frames[id - 1] = null; };
const runFrames = () => { const pending = frames.splice(0); for (const f of pending) if (f) f(0); };
const bootstrap = fakeBootstrap();
bootstrap.initialViewport = { width: 800, height: 600, devicePixelRatio: 1 };
// Node's own global is an event target the script cannot take over; the window's members come
// from the bootstrap's events instead.
bootstrap.installWindowInterface = false;
const hooks = loadDom(process.env.DOM_CORE_PRELUDE, bootstrap);
const apply = (w, h, extra = {}) => hooks.applyViewport(w, h, extra.dpr ?? 1, 1, extra.visibility ?? 'visible',
  extra.touch ?? 0, 0, 0, 0, 0, 0, 0, extra.keyboardBottom ?? 0, 0, extra.regions ?? []);

test('an observed element is reported once per observation at the next frame', () => {
  const calls = [];
  const target = document.createElement('div');
  const observer = new ResizeObserver(function (entries, self) { calls.push([this === observer, self === observer, entries.length,
    entries[0].target === target, entries[0].contentRect.width, entries[0].contentBoxSize[0].inlineSize,
    Object.isFrozen(entries[0].borderBoxSize)]); });
  observer.observe(target);
  assert.equal(calls.length, 0);
  runFrames();
  assert.deepEqual(calls, [[true, true, 1, true, 0, 0, true]]);
  runFrames();
  assert.equal(calls.length, 1);
  observer.observe(target, { box: 'border-box' });
  runFrames();
  assert.equal(calls.length, 2);
  observer.disconnect();
  observer.observe(target);
  observer.unobserve(target);
  runFrames();
  assert.equal(calls.length, 2);
});

test('resize observer refusals', () => {
  assert.throws(() => new ResizeObserver(5), { name: 'TypeError', message: 'ResizeObserver callback must be a function' });
  const observer = new ResizeObserver(() => {});
  assert.throws(() => observer.observe(document.createElement('p'), { box: 'device-pixel-content-box' }),
    { message: "Unsupported ResizeObserver box option 'device-pixel-content-box'" });
  assert.throws(() => observer.observe({}), TypeError);
  assert.throws(() => ResizeObserver.prototype.disconnect.call({}), { message: 'Illegal invocation' });
  assert.throws(() => new ResizeObserverEntry(), { message: 'Illegal constructor' });
});

test('DOMRectReadOnly edges and fromRect', () => {
  const r = DOMRectReadOnly.fromRect({ x: 10, width: -4, y: 2, height: 3 });
  assert.deepEqual([r.left, r.right, r.top, r.bottom], [6, 10, 2, 5]);
  assert.deepEqual(new DOMRectReadOnly().toJSON(), { x: 0, y: 0, width: 0, height: 0, top: 0, right: 0, bottom: 0, left: 0 });
  assert.throws(() => Object.getOwnPropertyDescriptor(DOMRectReadOnly.prototype, 'x').get.call({}),
    { message: 'Illegal invocation' });
});

test('viewports apply in order, nested applications wait for the running one', () => {
  const seen = [];
  const list = matchMedia('(max-width: 500px)');
  list.addListener((e) => {
    seen.push(['media', e.matches, innerWidth]);
    if (innerWidth === 400) apply(300, 600);
    seen.push(['after nested', innerWidth]);
  });
  screen.orientation.addEventListener('change', () => seen.push(['orientation', screen.orientation.type]));
  apply(400, 600);
  assert.deepEqual(seen, [['media', true, 400], ['after nested', 400], ['orientation', 'portrait-primary']]);
  assert.equal(innerWidth, 300);
  apply(800, 600);
});

test('screen orientation lock rejects', async () => {
  await assert.rejects(screen.orientation.lock('sideways'), { name: 'TypeError', message: 'Invalid orientation lock type' });
  await assert.rejects(screen.orientation.lock('portrait'), { name: 'NotSupportedError' });
  assert.throws(() => new Screen(), { message: 'Illegal constructor' });
  assert.equal(screen.colorDepth, 24);
});

test('audio without a media bridge refuses to play; a video source fails with its events', async () => {
  await assert.rejects(new Audio('https://example.com/a.ogg').play(), { name: 'NotSupportedError', message: 'Audio playback is unavailable' });
  const inert = document.implementation.createHTMLDocument('t').createElement('audio');
  await assert.rejects(inert.play(), { name: 'InvalidStateError' });
  const video = document.createElement('video');
  const seen = [];
  for (const type of ['loadstart', 'error']) video.addEventListener(type, () => seen.push(type));
  const played = video.play();
  video.src = 'https://example.com/clip.webm';
  await assert.rejects(played, { name: 'NotSupportedError', message: 'Failed to load because no supported source was found.' });
  assert.deepEqual(seen, ['loadstart', 'error']);
  assert.equal(video.error.code, MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED);
  await assert.rejects(video.play(), { message: 'The element has no supported sources.' });
});
