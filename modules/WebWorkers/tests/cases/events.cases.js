//# case dispatch-order-capture-bubble-lone-target
const t = new EventTarget();
t.addEventListener('x', () => log('bubble-1'));
t.addEventListener('x', () => log('capture'), true);
t.addEventListener('x', () => log('bubble-2'));
t.dispatchEvent(new Event('x'));
//# case once-listener-runs-once
const t = new EventTarget();
let n = 0;
t.addEventListener('x', () => { n++; t.dispatchEvent(new Event('y')); }, { once: true });
t.dispatchEvent(new Event('x'));
t.dispatchEvent(new Event('x'));
return n;
//# case duplicate-registration-same-capture
const t = new EventTarget();
const f = () => log('f');
t.addEventListener('x', f);
t.addEventListener('x', f);
t.addEventListener('x', f, true);
t.dispatchEvent(new Event('x'));
//# case passive-prevent-default
const t = new EventTarget();
t.addEventListener('x', (e) => { e.preventDefault(); log(e.defaultPrevented); }, { passive: true });
const e = new Event('x', { cancelable: true });
return [t.dispatchEvent(e), e.defaultPrevented];
//# case prevent-default-not-cancelable
const t = new EventTarget();
t.addEventListener('x', (e) => e.preventDefault());
const e = new Event('x');
return [t.dispatchEvent(e), e.defaultPrevented];
//# case prevent-default-cancelable
const t = new EventTarget();
t.addEventListener('x', (e) => e.preventDefault());
const e = new Event('x', { cancelable: true });
return [t.dispatchEvent(e), e.defaultPrevented, e.returnValue];
//# case stop-immediate-propagation
const t = new EventTarget();
t.addEventListener('x', (e) => { log('a'); e.stopImmediatePropagation(); });
t.addEventListener('x', () => log('b'));
const e = new Event('x');
t.dispatchEvent(e);
//# case handle-event-object
const t = new EventTarget();
const listener = { handleEvent(e) { log(this === listener, e.type, e.currentTarget === t); } };
t.addEventListener('x', listener);
t.dispatchEvent(new Event('x'));
//# case listener-removed-during-dispatch
const t = new EventTarget();
const b = () => log('b');
t.addEventListener('x', () => { log('a'); t.removeEventListener('x', b); });
t.addEventListener('x', b);
t.dispatchEvent(new Event('x'));
//# case listener-added-during-dispatch
const t = new EventTarget();
t.addEventListener('x', () => { log('a'); t.addEventListener('x', () => log('late')); });
t.dispatchEvent(new Event('x'));
log('second');
t.dispatchEvent(new Event('x'));
//# case signal-removes-listener
const t = new EventTarget();
const c = new AbortController();
t.addEventListener('x', () => log('x'), { signal: c.signal });
t.dispatchEvent(new Event('x'));
c.abort();
t.dispatchEvent(new Event('x'));
t.addEventListener('x', () => log('never'), { signal: c.signal });
t.dispatchEvent(new Event('x'));
return c.signal.aborted;
//# case event-state-during-and-after-dispatch
const t = new EventTarget();
const e = new Event('x', { bubbles: true });
t.addEventListener('x', (ev) => log(ev.eventPhase, ev.target === t, ev.currentTarget === t, ev.composedPath().length));
t.dispatchEvent(e);
return [e.eventPhase, e.target === t, e.currentTarget, e.composedPath().length, e.isTrusted];
//# case redispatch-inside-listener
const t = new EventTarget();
const e = new Event('x');
t.addEventListener('x', () => { try { t.dispatchEvent(e); } catch (err) { log(err.name, err instanceof DOMException); } });
t.dispatchEvent(e);
//# case init-event-during-dispatch
const t = new EventTarget();
const e = new Event('x');
t.addEventListener('x', () => { e.initEvent('y', true, true); log(e.type, e.bubbles); });
t.dispatchEvent(e);
e.initEvent('z', true, false);
return [e.type, e.bubbles, e.cancelable, e.target === t];
//# case event-constructor-arguments
const out = [];
try { new Event(); } catch (err) { out.push(err.name); }
try { new Event('x', 5); } catch (err) { out.push(err.name); }
out.push(new Event('x', null).type);
out.push(Object.prototype.toString.call(new Event('x')));
return out;
//# case event-prototype-shape
const d = Object.getOwnPropertyDescriptor(Event.prototype, 'type');
return [d.get.name, d.enumerable, Object.keys(Event.prototype).includes('preventDefault'),
  Object.getOwnPropertyDescriptor(new Event('x'), 'isTrusted').enumerable, Event.AT_TARGET, new Event('x').NONE];
//# case error-event-fields
const a = new ErrorEvent('error', { message: 'm', filename: 'f', lineno: -1, colno: Infinity, error: 7 });
const b = new ErrorEvent('error', {});
return [a.message, a.filename, a.lineno, a.colno, a.error, b.lineno, b.message];
//# case custom-and-progress-events
const c = new CustomEvent('c', { detail: { a: 1 } });
const p = new ProgressEvent('p', { lengthComputable: true, loaded: 3, total: 10 });
return [c.detail, new CustomEvent('c').detail, p.lengthComputable, p.loaded, p.total];
//# case dom-exception-codes
const names = ['IndexSizeError', 'NotFoundError', 'InvalidStateError', 'AbortError', 'TimeoutError', 'DataCloneError', 'OperationError', 'EncodingError'];
return [names.map((n) => new DOMException('m', n).code), DOMException.ABORT_ERR, new DOMException().name,
  new DOMException('x') instanceof Error, Object.prototype.toString.call(new DOMException())];
//# case dom-exception-shape
const shape = (e) => [Object.getOwnPropertyNames(e).sort(), Object.keys(e), JSON.stringify(e), String(e),
  e instanceof Error, e instanceof DOMException, typeof e.stack, e.name, e.message, e.code];
const proto = DOMException.prototype;
const accessors = ['name', 'message', 'code'].map((n) => {
  const d = Object.getOwnPropertyDescriptor(proto, n);
  if (!d) return 'none';
  let foreign = 'returned';
  try { d.get.call({}); } catch (err) { foreign = err.name; }
  let primitive = 'returned';
  try { d.get.call(5); } catch (err) { primitive = err.name; }
  return [typeof d.get, typeof d.set, d.enumerable, d.configurable, d.get.name, foreign, primitive];
});
const e = new DOMException('m', 'NotFoundError');
e.message = 'written';
e.name = 'Written';
class Mine extends DOMException {}
const mine = new Mine('sub', 'SyntaxError');
const thrown = (() => { try { structuredClone(Symbol()); } catch (err) { return err; } })();
return [shape(e), shape(new DOMException()), shape(mine), mine instanceof Mine,
  shape(thrown).filter((_, i) => i !== 3 && i !== 8), accessors,
  Object.getOwnPropertyNames(proto).filter((n) => !/^[A-Z_]+$/.test(n)).sort(),
  Object.getPrototypeOf(DOMException) === Error, Object.getPrototypeOf(proto) === Error.prototype,
  proto.toString === Error.prototype.toString, Object.prototype.toString.call(proto)];
//# case dom-exception-clone
const seen = (c) => [Object.prototype.toString.call(c), c instanceof DOMException, Object.getPrototypeOf(c) === DOMException.prototype,
  Object.getOwnPropertyNames(c).sort(), typeof c.stack, c.name, c.message, c.code];
class Mine extends DOMException { get name() { return 'Mine'; } }
const own = new DOMException('own', 'DataCloneError');
own.extra = 1;
Object.defineProperty(own, 'message', { value: 'shadow', enumerable: true });
const moved = new DOMException('p', 'SyntaxError');
Object.setPrototypeOf(moved, { get name() { return 'Fake'; }, get message() { return 'fake'; } });
const thrown = (() => { try { structuredClone(Symbol()); } catch (err) { return err; } })();
const buffer = new ArrayBuffer(8);
const withTransfer = structuredClone({ e: new DOMException('t', 'AbortError'), buffer }, { transfer: [buffer] });
const one = new DOMException('same', 'TimeoutError');
const nested = structuredClone({ list: [one, { deep: one }], map: new Map([['k', new DOMException('v', 'NotFoundError')]]) });
return [seen(structuredClone(new DOMException('m', 'AbortError'))), seen(structuredClone(new Mine('sub', 'InvalidStateError'))),
  seen(structuredClone(own)), seen(structuredClone(moved)), seen(structuredClone(thrown)).filter((_, i) => i !== 6), seen(structuredClone(new DOMException())),
  seen(withTransfer.e), withTransfer.buffer.byteLength, buffer.byteLength,
  seen(nested.list[0]), nested.list[0] === nested.list[1].deep, seen(nested.map.get('k'))];
//# case abort-signal-basics
const c = new AbortController();
const order = [];
c.signal.addEventListener('abort', (e) => order.push('listener:' + e.isTrusted + ':' + e.bubbles));
c.signal.onabort = () => order.push('handler');
c.abort('why');
c.abort('again');
let thrown;
try { c.signal.throwIfAborted(); } catch (err) { thrown = err; }
return [order, c.signal.aborted, c.signal.reason, thrown];
//# case abort-signal-default-reason
const c = new AbortController();
c.abort();
return [c.signal.reason instanceof DOMException, c.signal.reason.name, AbortSignal.abort().reason.name];
//# case abort-signal-any
const a = new AbortController();
const b = new AbortController();
const any = AbortSignal.any([a.signal, AbortSignal.any([b.signal])]);
const order = [];
any.addEventListener('abort', () => order.push('any'));
b.signal.addEventListener('abort', () => order.push('b'));
b.abort('B');
return [order, any.aborted, any.reason, AbortSignal.any([]).aborted, AbortSignal.any([AbortSignal.abort('x')]).reason];
//# case abort-signal-timeout
const s = AbortSignal.timeout(5);
const e = await new Promise((resolve) => s.addEventListener('abort', () => resolve(s.reason)));
let negative;
try { AbortSignal.timeout(-1); } catch (err) { negative = err.name; }
return [e.name, e instanceof DOMException, negative];
//# case abort-signal-constructor
try { new AbortSignal(); } catch (err) { return [err.name, AbortSignal.length]; }
//# case message-channel-order
const { port1, port2 } = new MessageChannel();
port1.postMessage('a');
port1.postMessage({ b: [1, 2] });
await Promise.resolve();
log('before-start');
await new Promise((resolve) => {
  let count = 0;
  port2.onmessage = (e) => {
    log(e.data, e instanceof MessageEvent, e.isTrusted);
    Promise.resolve().then(() => log('microtask', count));
    if (++count === 2) setTimeout(resolve, 0);
  };
});
//# case message-port-close-and-clone-errors
const { port1, port2 } = new MessageChannel();
port2.close();
port1.postMessage('dropped');
const out = [];
try { port1.postMessage(() => 1); } catch (err) { out.push(err.name); }
try { port1.postMessage(port2); } catch (err) { out.push(err.name); }
try { new MessagePort(); } catch (err) { out.push(err.name); }
try { new MessageEvent('message', { ports: [{}] }); } catch (err) { out.push(err.name); }
return out;
//# case message-port-transfer-detaches
const { port1, port2 } = new MessageChannel();
const buffer = new ArrayBuffer(8);
const got = new Promise((resolve) => { port2.onmessage = (e) => resolve(e.data.byteLength); });
port1.postMessage(buffer, [buffer]);
return [buffer.byteLength, await got];
//# case message-event-init
const e = new MessageEvent('message', { data: 5, origin: 'o', lastEventId: 'id' });
return [e.data, e.origin, e.lastEventId, e.source, e.ports.length, Object.isFrozen(e.ports), new MessageEvent('m').data];
//# case listeners-and-handlers-stay-on-their-own-target
const a = new EventTarget();
const b = new EventTarget();
const c = new EventTarget();
b.addEventListener('x', () => log('b'));
a.dispatchEvent(new Event('x'));
b.dispatchEvent(new Event('x'));
c.dispatchEvent(new Event('x'));
const first = new AbortController();
const second = new AbortController();
first.signal.onabort = () => log('first');
log(second.signal.onabort === null);
second.abort();
first.abort();
c.addEventListener('x', () => log('c'));
a.dispatchEvent(new Event('x'));
b.dispatchEvent(new Event('x'));
c.dispatchEvent(new Event('x'));
