//# realm-only
//# case legacy-and-device-event-constructors
const d = (e) => [Object.prototype.toString.call(e), e.type, e.bubbles, e.cancelable];
const h = new HashChangeEvent('hashchange', { oldURL: 'a', newURL: 'b', bubbles: true });
const s = new StorageEvent('storage', { key: 'k', oldValue: null, newValue: 'v', url: 'u', storageArea: localStorage });
const o = new DeviceOrientationEvent('deviceorientation', { alpha: 1.5, beta: null, absolute: 1 });
const t = new TransitionEvent('transitionend', { propertyName: 'opacity', elapsedTime: 0.25, pseudoElement: '::before' });
const g = new DragEvent('dragstart', { clientX: 5, button: 2, dataTransfer: null });
return [d(h), h.oldURL, h.newURL, d(s), s.key, s.oldValue, s.newValue, s.url, s.storageArea === localStorage,
  d(o), o.alpha, o.beta, o.gamma, o.absolute, d(t), t.propertyName, t.elapsedTime, t.pseudoElement,
  d(g), g instanceof MouseEvent, g.clientX, g.button, g.dataTransfer,
  new StorageEvent('x').key, new StorageEvent('x').url, new StorageEvent('x').storageArea,
  new HashChangeEvent('x').newURL, new DeviceOrientationEvent('x').alpha, new TransitionEvent('x').elapsedTime];
//# case device-motion-members
const m = new DeviceMotionEvent('devicemotion', { acceleration: { x: 1, y: 2 }, rotationRate: { alpha: 3 }, interval: 16 });
const none = new DeviceMotionEvent('devicemotion');
return [Object.prototype.toString.call(m.acceleration), m.acceleration.x, m.acceleration.y, m.acceleration.z,
  m.accelerationIncludingGravity, Object.prototype.toString.call(m.rotationRate), m.rotationRate.alpha,
  m.rotationRate.beta, m.interval, none.acceleration, none.rotationRate, none.interval,
  typeof DeviceMotionEventAcceleration, typeof DeviceMotionEventRotationRate];
//# case constructors-that-script-cannot-call
const out = [];
for (const C of [TextEvent, BeforeUnloadEvent, DeviceMotionEventAcceleration, DeviceMotionEventRotationRate]) {
  try { new C('x'); out.push('constructed'); } catch (e) { out.push(e.name); }
}
for (const C of [HashChangeEvent, StorageEvent, DeviceOrientationEvent, DeviceMotionEvent, TransitionEvent, DragEvent]) {
  try { new C(); out.push('constructed'); } catch (e) { out.push(e.name); }
}
try { new DragEvent('x', { dataTransfer: {} }); out.push('constructed'); } catch (e) { out.push(e.name); }
try { new StorageEvent('x', { storageArea: {} }); out.push('constructed'); } catch (e) { out.push(e.name); }
try { HashChangeEvent.prototype.newURL; out.push('read'); } catch (e) { out.push(e.name); }
return out;
//# case create-event-names
const names = ['Event', 'events', 'HTMLEvents', 'SVGEvents', 'CustomEvent', 'UIEvent', 'UIEvents', 'MouseEvent',
  'MouseEvents', 'KeyboardEvent', 'KeyboardEvents', 'FocusEvent', 'TextEvent', 'BeforeUnloadEvent', 'MessageEvent',
  'StorageEvent', 'HashChangeEvent', 'DeviceMotionEvent', 'DeviceOrientationEvent', 'DragEvent', 'TransitionEvent',
  'TouchEvent', 'WheelEvent', 'PointerEvent', 'bogus', 'mouseevent'];
const out = [];
for (const name of names) {
  try {
    const e = document.createEvent(name);
    let dispatch;
    try { document.dispatchEvent(e); dispatch = 'dispatched'; } catch (x) { dispatch = x.name; }
    out.push([name, Object.prototype.toString.call(e), e.type, e.bubbles, e.isTrusted, dispatch]);
  } catch (e) {
    out.push([name, e.name, e.message === '' ? 'empty' : 'message']);
  }
}
try { document.createEvent(); out.push('created'); } catch (e) { out.push(e.name); }
return out;
//# case created-events-initialize-and-dispatch
const seen = [];
document.addEventListener('hello', (e) => seen.push([e.type, e.bubbles, e.cancelable, e.data, e.detail]));
const text = document.createEvent('TextEvent');
const before = [text.data, text.detail];
text.initTextEvent('hello', true, true, window, 'abc');
document.dispatchEvent(text);
const plain = document.createEvent('Event');
plain.initEvent('hello', false, false);
document.dispatchEvent(plain);
const ui = document.createEvent('UIEvents');
ui.initUIEvent('hello', true, false, window, 7);
document.dispatchEvent(ui);
const storage = document.createEvent('StorageEvent');
storage.initStorageEvent('storage', false, false, 'k', null, 'n', 'url', null);
const unload = document.createEvent('BeforeUnloadEvent');
const initial = unload.returnValue;
unload.returnValue = 42;
const textOnly = document.createEvent('TextEvent');
textOnly.initTextEvent('t');
return [before, seen, [storage.type, storage.key, storage.oldValue, storage.newValue, storage.url, storage.storageArea],
  [initial, unload.returnValue, typeof unload.returnValue], textOnly.data];
//# case keyboard-legacy-codes-from-a-dictionary
const k = new KeyboardEvent('keydown', { keyCode: 65, charCode: 97, key: 'a' });
const p = new KeyboardEvent('keypress', { charCode: 97 });
const m = new MouseEvent('mousedown', { button: 2 });
return [k.keyCode, k.charCode, k.which, p.keyCode, p.charCode, p.which, m.which, new KeyboardEvent('x').which,
  new UIEvent('x').which];
