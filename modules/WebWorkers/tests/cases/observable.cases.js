//# case shared-producer-two-observers
let runs = 0;
let subscriber;
const o = new Observable((s) => { runs++; subscriber = s; });
o.subscribe((v) => log('a', v));
o.subscribe((v) => log('b', v));
subscriber.next(1);
subscriber.complete();
o.subscribe({ next: (v) => log('c', v), complete: () => log('c done') });
subscriber.next(2);
return runs;
//# case abort-during-next-delivery
const c = new AbortController();
let subscriber;
const o = new Observable((s) => { subscriber = s; s.addTeardown(() => log('teardown 1')); s.addTeardown(() => log('teardown 2')); });
o.subscribe((v) => { log('got', v); c.abort(); }, { signal: c.signal });
subscriber.next(1);
subscriber.next(2);
return [subscriber.active, subscriber.signal.aborted];
//# case take-and-drop
const source = () => new Observable((s) => { for (let i = 0; i < 5; i++) s.next(i); s.complete(); });
const out = [];
await source().take(2).forEach((v) => out.push('t' + v));
await source().drop(3).forEach((v) => out.push('d' + v));
let subscribed = false;
await new Observable(() => { subscribed = true; }).take(0).toArray();
return [out, subscribed];
//# case map-filter-indexes
const o = Observable.from([10, 20, 30, 40]);
const mapped = await o.map((v, i) => v + i).toArray();
const filtered = await o.filter((v, i) => i % 2 === 0).toArray();
const indexes = [];
await o.forEach((v, i) => indexes.push(i));
return [mapped, filtered, indexes];
//# case flat-map-and-switch-map-indexes
const flat = [];
await Observable.from([1, 2]).flatMap((v, i) => { flat.push('i' + i); return [v, v * 10]; }).forEach((v) => flat.push(v));
const switched = [];
await Observable.from(['a', 'b']).switchMap((v, i) => { switched.push('i' + i); return [v + '1', v + '2']; }).forEach((v) => switched.push(v));
return [flat, switched];
//# case promise-methods
const o = () => Observable.from([1, 2, 3]);
const empty = () => new Observable((s) => s.complete());
const out = [await o().toArray(), await o().first(), await o().last(), await o().reduce((a, v) => a + v),
  await o().reduce((a, v) => a + v, 10), await o().every((v) => v > 0), await o().some((v) => v > 2), await o().find((v) => v === 2)];
for (const attempt of [() => empty().first(), () => empty().last(), () => empty().reduce((a, v) => a)]) {
  try { await attempt(); out.push('resolved'); } catch (e) { out.push(e.name); }
}
out.push(await empty().reduce((a, v) => a, undefined, {}));
return out;
//# case from-conversions
const out = [];
out.push(await Observable.from(Promise.resolve(7)).toArray());
async function* gen() { yield 1; yield 2; }
out.push(await Observable.from(gen()).toArray());
try { Observable.from(5); } catch (e) { out.push(e.name); }
const o = new Observable(() => {});
out.push(Observable.from(o) === o);
return out;
//# case abort-stops-async-generator
const c = new AbortController();
let returned = false;
async function* gen() { try { for (let i = 0; ; i++) { yield i; await new Promise((r) => setTimeout(r, 1)); } } finally { returned = true; } }
const got = [];
await new Promise((resolve) => {
  Observable.from(gen()).subscribe((v) => { got.push(v); if (v === 2) { c.abort(); setTimeout(resolve, 20); } }, { signal: c.signal });
});
return [got, returned];
//# case when-on-event-target
const t = new EventTarget();
const c = new AbortController();
const got = [];
t.when('ping').subscribe((e) => got.push(e.type + ':' + (e.currentTarget === t)), { signal: c.signal });
t.dispatchEvent(new Event('ping'));
t.dispatchEvent(new Event('ping'));
c.abort();
t.dispatchEvent(new Event('ping'));
return got;
//# case already-aborted-signal-still-runs-callback
let ran = false;
let active;
new Observable((s) => { ran = true; active = s.active; }).subscribe({}, { signal: AbortSignal.abort() });
return [ran, active];
//# case take-until-and-finally
let subscriber;
let notifier;
const out = [];
const source = new Observable((s) => { subscriber = s; });
const stop = new Observable((s) => { notifier = s; });
source.takeUntil(stop).finally(() => out.push('finally')).subscribe({ next: (v) => out.push(v), complete: () => out.push('complete') });
subscriber.next(1);
notifier.next('stop');
subscriber.next(2);
return out;
//# case catch-replaces-error
const out = await new Observable((s) => { s.next(1); s.error(new Error('x')); }).catch(() => Observable.from([2, 3])).toArray();
return out;
//# case interface-shape
return [typeof Observable, typeof Subscriber, Object.prototype.toString.call(new Observable(() => {})),
  Object.getOwnPropertyDescriptor(Observable, 'from').enumerable, typeof EventTarget.prototype.when];
