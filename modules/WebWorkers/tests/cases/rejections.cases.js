//# case window-unhandled-event-fields-and-order
const seen = [];
const error = new Error('e1');
let p;
const listener = (e) => {
  if (e.promise !== p) return;
  seen.push(['unhandledrejection', e.reason === error, e.cancelable, e.bubbles, e.composed, e.isTrusted,
    e instanceof PromiseRejectionEvent, e.target === globalThis, e.currentTarget === globalThis, e.eventPhase,
    Object.prototype.toString.call(e)]);
  e.preventDefault();
};
addEventListener('unhandledrejection', listener);
p = Promise.reject(error);
queueMicrotask(() => seen.push('microtask'));
setTimeout(() => seen.push('timeout-0'), 0);
seen.push('sync');
await new Promise((resolve) => setTimeout(resolve, 250));
removeEventListener('unhandledrejection', listener);
return seen;
//# case window-handled-in-the-same-task-fires-nothing
const seen = [];
const record = (e) => { if (mine.includes(e.promise)) { seen.push(e.type); e.preventDefault(); } };
addEventListener('unhandledrejection', record);
addEventListener('rejectionhandled', record);
const a = Promise.reject(1);
a.catch(() => {});
const b = Promise.reject(2);
queueMicrotask(() => b.catch(() => {}));
const c = Promise.reject(3);
Promise.resolve().then(() => Promise.resolve()).then(() => c.catch(() => {}));
const mine = [a, b, c];
await new Promise((resolve) => setTimeout(resolve, 50));
removeEventListener('unhandledrejection', record);
removeEventListener('rejectionhandled', record);
return seen;
//# case window-handled-after-a-later-task-fires-rejectionhandled
const seen = [];
let p;
const unhandled = (e) => { if (e.promise === p) { seen.push('unhandledrejection'); e.preventDefault(); } };
const handled = (e) => {
  if (e.promise !== p) return;
  seen.push(['rejectionhandled', e.reason, e.cancelable, e.bubbles, e.isTrusted, e instanceof PromiseRejectionEvent]);
};
addEventListener('unhandledrejection', unhandled);
addEventListener('rejectionhandled', handled);
p = Promise.reject('late');
await new Promise((resolve) => setTimeout(resolve, 250));
p.catch((reason) => seen.push('catch ' + reason));
seen.push('attached');
setTimeout(() => seen.push('timeout-0'), 0);
p.catch(() => seen.push('second catch'));
await new Promise((resolve) => setTimeout(resolve, 30));
removeEventListener('unhandledrejection', unhandled);
removeEventListener('rejectionhandled', handled);
return seen;
//# case window-handled-by-a-timer-queued-before-the-rejection
const seen = [];
let p;
const record = (e) => { if (e.promise === p) { seen.push(e.type); e.preventDefault(); } };
addEventListener('unhandledrejection', record);
addEventListener('rejectionhandled', record);
setTimeout(() => { seen.push('timer'); p.catch(() => {}); }, 0);
p = Promise.reject('early timer');
await new Promise((resolve) => setTimeout(resolve, 50));
removeEventListener('unhandledrejection', record);
removeEventListener('rejectionhandled', record);
return seen;
//# case window-prevent-default-and-handler-attributes
const seen = [];
let p;
const previous = [onunhandledrejection, onrejectionhandled];
onunhandledrejection = (e) => { if (e.promise === p) { seen.push(['handler', e.defaultPrevented]); return false; } };
const after = (e) => { if (e.promise === p) seen.push(['listener', e.defaultPrevented]); };
addEventListener('unhandledrejection', after);
p = Promise.reject(7);
await new Promise((resolve) => setTimeout(resolve, 250));
onrejectionhandled = (e) => { if (e.promise === p) seen.push(['onrejectionhandled', e.reason]); };
p.catch(() => {});
await new Promise((resolve) => setTimeout(resolve, 30));
removeEventListener('unhandledrejection', after);
onunhandledrejection = previous[0];
onrejectionhandled = previous[1];
return seen;
//# case window-reasons-of-several-types-in-rejection-order
const seen = [];
const object = { a: 1 };
const error = new TypeError('bad');
const symbol = Symbol('s');
const inner = Promise.resolve(5);
const reasons = [undefined, null, 42, 'text', object, error, symbol, inner, 10n];
const promises = [];
const listener = (e) => {
  const index = promises.indexOf(e.promise);
  if (index < 0) return;
  seen.push([index, typeof e.reason, e.reason === reasons[index]]);
  e.preventDefault();
};
addEventListener('unhandledrejection', listener);
for (const reason of reasons) promises.push(Promise.reject(reason));
const thrown = (async () => { throw new RangeError('async'); })();
promises.push(thrown);
reasons.push(undefined);
thrown.catch(() => {}).then(() => {});
const derivedFrom = Promise.reject('chained');
const derived = derivedFrom.then((x) => x);
promises.push(derivedFrom, derived);
reasons.push('chained', 'chained');
await new Promise((resolve) => setTimeout(resolve, 250));
removeEventListener('unhandledrejection', listener);
return seen;
//# case window-promise-rejection-event-constructor
const out = [];
const p = Promise.resolve();
const e = new PromiseRejectionEvent('custom', { promise: p, reason: 5, cancelable: true });
out.push([e.type, e.promise === p, e.reason, e.cancelable, e.bubbles, e.isTrusted, Object.prototype.toString.call(e)]);
const noReason = new PromiseRejectionEvent('x', { promise: p });
out.push(['reason' in noReason, noReason.reason]);
for (const build of [() => new PromiseRejectionEvent('x'), () => new PromiseRejectionEvent('x', {}), () => new PromiseRejectionEvent()]) {
  try { build(); out.push('built'); } catch (error) { out.push(error.name); }
}
try { const plain = new PromiseRejectionEvent('x', { promise: 5 }); out.push(['plain', typeof plain.promise]); } catch (error) { out.push(error.name); }
try { Object.getOwnPropertyDescriptor(PromiseRejectionEvent.prototype, 'promise').get.call(new Event('x')); out.push('read'); } catch (error) { out.push(error.name); }
out.push([PromiseRejectionEvent.length, Object.getPrototypeOf(PromiseRejectionEvent.prototype) === Event.prototype,
  Object.keys(PromiseRejectionEvent.prototype).join(',')]);
return out;
//# case worker-unhandled-handled-and-prevent-default
const w = makeWorker(`
const seen = [];
let late;
const interesting = new Set();
onunhandledrejection = (e) => {
  if (!interesting.has(e.promise)) return;
  seen.push(['on', e.reason === undefined ? 'undefined' : String(e.reason), e.cancelable, e.isTrusted, e instanceof PromiseRejectionEvent, e.target === self]);
  if (e.reason === 'prevented') e.preventDefault();
};
addEventListener('unhandledrejection', (e) => { if (interesting.has(e.promise)) seen.push(['listener', e.defaultPrevented]); });
addEventListener('rejectionhandled', (e) => { if (interesting.has(e.promise)) seen.push(['rejectionhandled', e.reason, e.promise === late]); });
const same = Promise.reject('same task');
same.catch(() => {});
interesting.add(same);
late = Promise.reject('late');
interesting.add(late);
interesting.add(Promise.reject('prevented'));
interesting.add(Promise.reject(undefined));
queueMicrotask(() => seen.push('microtask'));
setTimeout(() => seen.push('timeout-0'), 0);
setTimeout(() => {
  late.catch(() => seen.push('catch'));
  seen.push('attached');
  setTimeout(() => postMessage(seen), 30);
}, 250);
`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.terminate();
return got;
//# case worker-scope-rejection-handlers-shape
const w = makeWorker(`postMessage([typeof PromiseRejectionEvent, onunhandledrejection, onrejectionhandled,
  'onunhandledrejection' in self, 'onrejectionhandled' in self]);`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.terminate();
return got;
//# case worker-unhandled-rejection-does-not-reach-the-parent
const w = makeWorker(`Promise.reject(new Error('in worker')); setTimeout(() => postMessage('done'), 30);`);
const seen = [];
w.onerror = (e) => { seen.push('error'); e.preventDefault(); };
const parentListener = (e) => seen.push('parent ' + e.type);
addEventListener('unhandledrejection', parentListener);
seen.push(await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); }));
removeEventListener('unhandledrejection', parentListener);
w.terminate();
return seen;
