//# case readable-backpressure-desired-size
const sizes = [];
let controller;
const rs = new ReadableStream({ start(c) { controller = c; } }, { highWaterMark: 3 });
sizes.push(controller.desiredSize);
controller.enqueue('a');
controller.enqueue('b');
sizes.push(controller.desiredSize);
controller.enqueue('c');
controller.enqueue('d');
sizes.push(controller.desiredSize);
const reader = rs.getReader();
const first = await reader.read();
sizes.push(controller.desiredSize);
controller.close();
sizes.push(controller.desiredSize);
return [sizes, first, rs.locked];
//# case readable-pull-on-demand
let pulls = 0;
const rs = new ReadableStream({ pull(c) { pulls++; c.enqueue(pulls); if (pulls === 3) c.close(); } }, { highWaterMark: 0 });
await Promise.resolve();
const before = pulls;
const reader = rs.getReader();
const values = [];
for (;;) { const { value, done } = await reader.read(); if (done) break; values.push(value); }
return [before, values, pulls];
//# case readable-size-strategy
const rs = new ReadableStream({ start(c) { c.enqueue('abc'); c.enqueue('de'); log(c.desiredSize); } },
  { highWaterMark: 10, size: (chunk) => chunk.length });
return (await rs.getReader().read()).value;
//# case readable-error-and-cancel
const rs = new ReadableStream({ start(c) { c.error(new TypeError('boom')); } });
const out = [];
try { await rs.getReader().read(); } catch (e) { out.push(e.name); }
let cancelReason;
const rs2 = new ReadableStream({ cancel(reason) { cancelReason = reason; } });
out.push(await rs2.cancel('stop'));
out.push(cancelReason);
const reader = rs2.getReader();
out.push(await reader.read());
return out;
//# case readable-constructor-refusals
const out = [];
for (const make of [
  () => new ReadableStream({ pull: 5 }),
  () => new ReadableStream({}, { highWaterMark: -1 }), () => new ReadableStream({}, { size: 5 }),
  () => new ReadableStream().getReader({ mode: 'byob' }).constructor.name,
]) {
  try { const v = make(); out.push(Object.prototype.toString.call(v)); } catch (e) { out.push(e.name); }
}
return out;
//# case locked-stream-refusals
const rs = new ReadableStream();
rs.getReader();
const out = [];
try { rs.getReader(); } catch (e) { out.push(e.name); }
try { rs.tee(); } catch (e) { out.push(e.name); }
try { await rs.cancel(); } catch (e) { out.push(e.name); }
return out;
//# case reader-release-rejects-pending
const rs = new ReadableStream();
const reader = rs.getReader();
const pending = reader.read();
reader.releaseLock();
const out = [];
try { await pending; } catch (e) { out.push(e.name); }
try { await reader.closed; } catch (e) { out.push(e.name); }
out.push(rs.locked);
return out;
//# case tee-delivers-to-both-and-cancels-once
let cancelled;
const rs = new ReadableStream({ start(c) { c.enqueue(1); c.enqueue(2); }, cancel(reason) { cancelled = reason; } });
const [a, b] = rs.tee();
const ra = a.getReader();
const rb = b.getReader();
const values = [await ra.read(), await rb.read(), await ra.read()];
await Promise.all([ra.cancel('x'), rb.cancel('y')]);
return [values.map((r) => r.value), cancelled];
//# case async-iteration
const rs = new ReadableStream({ start(c) { c.enqueue('a'); c.enqueue('b'); c.close(); } });
const values = [];
for await (const v of rs) values.push(v);
const rs2 = new ReadableStream({ start(c) { c.enqueue(1); c.enqueue(2); }, cancel(r) { log('cancel', r); } });
for await (const v of rs2) { values.push(v); break; }
return [values, rs.locked, rs2.locked];
//# case writable-backpressure-and-order
const written = [];
let resolveWrite;
const ws = new WritableStream({
  write(chunk) { written.push(chunk); return new Promise((r) => { resolveWrite = r; }); },
}, { highWaterMark: 2 });
const writer = ws.getWriter();
const sizes = [writer.desiredSize];
writer.write('a');
sizes.push(writer.desiredSize);
writer.write('b');
sizes.push(writer.desiredSize);
await Promise.resolve(); await Promise.resolve();
resolveWrite();
await new Promise((r) => setTimeout(r, 0));
sizes.push(writer.desiredSize);
resolveWrite();
await writer.ready;
const closed = writer.close();
await closed;
return [sizes, written];
//# case writable-abort-signal
const events = [];
const ws = new WritableStream({
  start(c) { c.signal.addEventListener('abort', () => events.push('signal:' + c.signal.reason)); },
  abort(reason) { events.push('sink-abort:' + reason); },
});
await ws.abort('why');
return events;
//# case writable-error-rejects-writes
const ws = new WritableStream({ write() { throw new RangeError('no'); } });
const writer = ws.getWriter();
const out = [];
try { await writer.write(1); } catch (e) { out.push(e.name); }
try { await writer.write(2); } catch (e) { out.push(e.name); }
try { await writer.closed; } catch (e) { out.push(e.name); }
out.push(writer.desiredSize);
return out;
//# case writer-release
const ws = new WritableStream();
const writer = ws.getWriter();
writer.releaseLock();
const out = [ws.locked];
try { writer.desiredSize; } catch (e) { out.push(e.name); }
try { await writer.write(1); } catch (e) { out.push(e.name); }
return out;
//# case transform-passthrough-hwm-zero
const ts = new TransformStream();
const writer = ts.writable.getWriter();
const sizes = [writer.desiredSize];
writer.write('a');
await Promise.resolve();
sizes.push(writer.desiredSize);
const reader = ts.readable.getReader();
const got = await reader.read();
await Promise.resolve();
sizes.push(writer.desiredSize);
return [sizes, got.value];
//# case transform-upper-and-flush
const ts = new TransformStream({
  transform(chunk, c) { c.enqueue(chunk.toUpperCase()); },
  flush(c) { c.enqueue('END'); },
});
const out = [];
const done = (async () => { for await (const v of ts.readable) out.push(v); })();
const writer = ts.writable.getWriter();
await writer.write('a');
writer.write('b');
await writer.close();
await done;
return out;
//# case transform-error-propagates
const ts = new TransformStream({ transform() { throw new TypeError('bad'); } });
const writer = ts.writable.getWriter();
const reader = ts.readable.getReader();
const out = [];
const read = reader.read().then(() => out.push('read:ok'), (e) => out.push('read:' + e.name));
try { await writer.write('x'); } catch (e) { out.push('write:' + e.name); }
await read;
return out;
//# case transform-terminate
const ts = new TransformStream({ start(c) { c.enqueue('only'); c.terminate(); } });
const reader = ts.readable.getReader();
const out = [await reader.read(), await reader.read()];
try { await ts.writable.getWriter().write('x'); } catch (e) { out.push(e.name); }
return out;
//# case pipe-to-and-through
const source = new ReadableStream({ start(c) { for (let i = 0; i < 5; i++) c.enqueue(i); c.close(); } });
const doubled = source.pipeThrough(new TransformStream({ transform(x, c) { c.enqueue(x * 2); } }));
const out = [];
await doubled.pipeTo(new WritableStream({ write(x) { out.push(x); }, close() { out.push('closed'); } }));
return [out, source.locked];
//# case pipe-source-error-aborts-destination
const source = new ReadableStream({ start(c) { c.enqueue(1); c.error(new TypeError('src')); } });
let abortReason;
const dest = new WritableStream({ abort(reason) { abortReason = reason.name; } });
let result;
try { await source.pipeTo(dest); } catch (e) { result = e.name; }
return [result, abortReason];
//# case pipe-destination-error-cancels-source
let cancelled;
const source = new ReadableStream({ pull(c) { c.enqueue('x'); }, cancel(r) { cancelled = r.name; } });
const dest = new WritableStream({ write() { throw new RangeError('dest'); } });
let result;
try { await source.pipeTo(dest); } catch (e) { result = e.name; }
return [result, cancelled];
//# case pipe-with-aborted-signal
let cancelled;
let aborted;
const source = new ReadableStream({ cancel(r) { cancelled = r; } });
const dest = new WritableStream({ abort(r) { aborted = r; } });
let result;
try { await source.pipeTo(dest, { signal: AbortSignal.abort('sig') }); } catch (e) { result = e; }
return [result, cancelled, aborted];
//# case pipe-abort-mid-way
const controller = new AbortController();
const written = [];
const source = new ReadableStream({ pull(c) { c.enqueue(written.length); } }, { highWaterMark: 0 });
const dest = new WritableStream({ write(x) { written.push(x); if (written.length === 3) controller.abort('stop'); } });
let result;
try { await source.pipeTo(dest, { signal: controller.signal }); } catch (e) { result = e; }
return [result, written.length >= 3, source.locked, dest.locked];
//# case pipe-prevent-close
const source = new ReadableStream({ start(c) { c.enqueue('a'); c.close(); } });
const dest = new WritableStream();
await source.pipeTo(dest, { preventClose: true });
const writer = dest.getWriter();
await writer.write('b');
return [dest.locked, writer.desiredSize];
//# case queuing-strategies
const b = new ByteLengthQueuingStrategy({ highWaterMark: 16 });
const c = new CountQueuingStrategy({ highWaterMark: 2 });
let missing;
try { new CountQueuingStrategy({}); } catch (e) { missing = e.name; }
return [b.highWaterMark, b.size(new Uint8Array(5)), b.size(new ArrayBuffer(3)), c.highWaterMark, c.size('x'), missing];
//# case interface-shape
return [Object.prototype.toString.call(new ReadableStream()), Object.keys(ReadableStream.prototype).includes('getReader'),
  ReadableStream.prototype.cancel.length, WritableStreamDefaultWriter.prototype.write.length,
  Object.getOwnPropertyDescriptor(globalThis, 'ReadableStream').enumerable, typeof ReadableStream.prototype[Symbol.asyncIterator]];
//# case long-queue-keeps-order
const rs = new ReadableStream({ start(c) { for (let i = 0; i < 300; i++) c.enqueue(i); c.close(); } });
const reader = rs.getReader();
let ok = true;
for (let i = 0; i < 300; i++) { const { value } = await reader.read(); if (value !== i) ok = false; }
return [ok, (await reader.read()).done];
