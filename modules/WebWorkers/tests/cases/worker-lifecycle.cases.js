//# case messages-posted-before-start-wait-for-the-entry
const w = makeWorker(`let ready = false;
const end = Date.now() + 200; while (Date.now() < end) {}
onmessage = (e) => postMessage([e.data, ready]);
ready = true;`);
for (let i = 0; i < 3; i++) w.postMessage(i);
const got = await new Promise((resolve) => {
  const out = [];
  w.onmessage = (e) => { out.push(e.data); if (out.length === 3) resolve(out); };
});
w.terminate();
return got;
//# case burst-of-1000-from-the-worker-arrives-in-order
const w = makeWorker(`for (let i = 0; i < 1000; i++) postMessage({ i, pad: 'x'.repeat(100) });`);
const got = await new Promise((resolve) => {
  let n = 0; let inOrder = true;
  w.onmessage = (e) => { inOrder = inOrder && e.data.i === n; n++; if (n === 1000) resolve([n, inOrder]); };
});
w.terminate();
return got;
//# case burst-of-1000-to-the-worker-arrives-in-order
const w = makeWorker(`let n = 0; let inOrder = true;
onmessage = (e) => { inOrder = inOrder && e.data === n; n++; if (n === 1000) postMessage([n, inOrder]); };`);
for (let i = 0; i < 1000; i++) w.postMessage(i);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.terminate();
return got;
//# case burst-both-ways-at-once
const w = makeWorker(`let n = 0;
onmessage = (e) => { n++; if (n === 1000) postMessage('all in'); };
for (let i = 0; i < 1000; i++) postMessage(i);`);
for (let i = 0; i < 1000; i++) w.postMessage(i);
const got = await new Promise((resolve) => {
  let numbers = 0; let done = false;
  const check = () => { if (numbers === 1000 && done) resolve([numbers, done]); };
  w.onmessage = (e) => { if (e.data === 'all in') done = true; else numbers++; check(); };
});
w.terminate();
return got;
//# case throwing-entry-delivers-what-it-posted-and-keeps-running
const w = makeWorker(`for (let i = 0; i < 10; i++) postMessage(i);
onmessage = (e) => postMessage('pong ' + e.data);
throw new Error('entry broke');`);
const events = [];
await new Promise((resolve) => {
  w.onmessage = (e) => { events.push(e.data); if (e.data === 'pong ping') resolve(); };
  w.onerror = (e) => {
    events.push([e.type, e.message, e.lineno, e.colno, e.cancelable, e.error]);
    e.preventDefault();
    w.postMessage('ping');
  };
});
w.terminate();
return events;
//# case message-event-shape
const w = makeWorker(`postMessage({ a: 1 });`);
const [e, current] = await new Promise((resolve) => { w.onmessage = (event) => resolve([event, event.currentTarget === w]); });
w.terminate();
return [e instanceof MessageEvent, e instanceof Event, e.type, e.data.a, e.origin, e.lastEventId, e.source,
  Array.isArray(e.ports), e.ports.length, e.isTrusted, e.bubbles, e.cancelable, e.target === w, current,
  Object.prototype.toString.call(e)];
//# case worker-is-an-event-target
const w = makeWorker(`onmessage = (e) => postMessage(e.data + 1);`);
const seen = [];
const listener = (e) => seen.push('listener ' + e.data);
w.addEventListener('message', listener);
w.addEventListener('message', (e) => seen.push('second ' + e.data), { once: true });
w.onmessage = (e) => seen.push('handler ' + e.data);
w.postMessage(1);
await new Promise((resolve) => w.addEventListener('message', resolve, { once: true }));
w.removeEventListener('message', listener);
w.postMessage(10);
await new Promise((resolve) => w.addEventListener('message', resolve, { once: true }));
w.terminate();
return [seen, w instanceof EventTarget, w instanceof Worker, Object.prototype.toString.call(w),
  typeof Worker.prototype.postMessage, typeof Worker.prototype.terminate, 'onmessage' in Worker.prototype,
  Object.prototype.hasOwnProperty.call(w, 'onmessage'), w.onerror, w.onmessageerror];
//# case transfer-through-the-options-dictionary
const w = makeWorker(`onmessage = (e) => { const b = e.data; postMessage(b, { transfer: [b] }); postMessage(b.byteLength); };`);
const buffer = new ArrayBuffer(1 << 20);
new Uint8Array(buffer)[(1 << 20) - 1] = 7;
const replies = [];
const done = new Promise((resolve) => { w.onmessage = (e) => { replies.push(e.data); if (replies.length === 2) resolve(); }; });
w.postMessage(buffer, { transfer: [buffer] });
const sentLength = buffer.byteLength;
await done;
w.terminate();
return [sentLength, replies[0] instanceof ArrayBuffer, replies[0].byteLength, new Uint8Array(replies[0])[(1 << 20) - 1], replies[1]];
//# case uncaught-error-carries-its-position
const w = makeWorker(`
setTimeout(() => {
  postMessage('armed');
    self.late.call();
}, 0);
setTimeout(() => postMessage('after'), 50);`);
const events = [];
await new Promise((resolve) => {
  w.onmessage = (e) => { events.push(e.data); if (e.data === 'after') resolve(); };
  w.onerror = (e) => { events.push([e.type, e.lineno, e.colno, e.message, e.error, typeof e.filename]); e.preventDefault(); };
});
w.terminate();
return events;
//# case import-scripts-runs-each-in-order
const first = makeScriptUrl(`self.order = (self.order || []).concat('first');`);
const second = makeScriptUrl(`self.order = (self.order || []).concat('second'); self.fromSecond = 42;`);
const w = makeWorker(`importScripts(${JSON.stringify(first)}, ${JSON.stringify(second)});
let missing;
try { importScripts('blob:null/00000000-0000-4000-8000-000000000000'); } catch (e) { missing = [e.name, e instanceof DOMException]; }
postMessage([self.order, self.fromSecond, typeof importScripts, missing]);`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.terminate();
return got;
//# case self-close-drops-the-queued-messages
const w = makeWorker(`onmessage = (e) => { postMessage('got ' + e.data); close(); };`);
const got = [];
w.onmessage = (e) => got.push(e.data);
let errors = 0;
w.onerror = () => { errors++; };
w.postMessage(1);
w.postMessage(2);
await new Promise((resolve) => { const check = () => got.length > 0 ? resolve() : setTimeout(check, 10); check(); });
await new Promise((resolve) => setTimeout(resolve, 200));
return [got, errors];
//# case terminate-during-a-long-task
const w = makeWorker(`onmessage = () => { postMessage('start'); const end = Date.now() + 3000; while (Date.now() < end) {} postMessage('end'); };`);
const got = [];
await new Promise((resolve) => {
  w.onmessage = (e) => { got.push(e.data); if (e.data === 'start') { w.terminate(); resolve(); } };
  w.postMessage('go');
});
await new Promise((resolve) => setTimeout(resolve, 200));
const next = makeWorker(`onmessage = (e) => postMessage(e.data);`);
const echoed = await new Promise((resolve) => { next.onmessage = (e) => resolve(e.data); next.postMessage('fresh'); });
next.terminate();
return [got, echoed];
//# case nested-worker-answers-through-its-parent
const inner = makeScriptUrl(`onmessage = (e) => postMessage('inner ' + e.data);`);
const w = makeWorker(`const nested = new Worker(${JSON.stringify(inner)});
nested.onmessage = (e) => postMessage(['via outer', e.data, e instanceof MessageEvent]);
onmessage = (e) => nested.postMessage(e.data);`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage('hello'); });
w.terminate();
return got;
//# case message-channel-to-a-worker
const w = makeWorker(`onmessage = (e) => {
  const port = e.data.port;
  port.onmessage = (m) => port.postMessage('echo ' + m.data);
  port.postMessage(['ready', e.ports.length, e.ports[0] === port, port instanceof MessagePort, e.data.label]);
};`);
const channel = new MessageChannel();
channel.port1.postMessage('early');
const got = [];
const done = new Promise((resolve) => {
  channel.port1.onmessage = (e) => {
    got.push(e.data);
    if (got.length === 1) { channel.port1.postMessage('a'); channel.port1.postMessage('b'); }
    if (got.length === 4) resolve();
  };
});
w.postMessage({ port: channel.port2, label: 'take this' }, [channel.port2]);
await done;
w.terminate();
return got;
//# case worker-sends-a-port-to-its-parent
const w = makeWorker(`const channel = new MessageChannel();
channel.port1.onmessage = (e) => channel.port1.postMessage(e.data * 2);
postMessage('port follows', [channel.port2]);`);
const e = await new Promise((resolve) => { w.onmessage = resolve; });
const port = e.ports[0];
const answer = await new Promise((resolve) => { port.onmessage = (m) => resolve(m.data); port.postMessage(21); });
w.terminate();
return [e.data, e.ports.length, port instanceof MessagePort, answer];
//# case ports-that-cannot-travel
const w = makeWorker(`onmessage = (e) => postMessage(e.ports.length);`);
const channel = new MessageChannel();
const out = [];
try { w.postMessage({ p: channel.port1 }); } catch (e) { out.push(e.name); }
const got = new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.postMessage(null, { transfer: [channel.port2] });
try { w.postMessage(null, [channel.port2]); } catch (e) { out.push(e.name); }
out.push(await got);
w.terminate();
return out;
//# case a-port-moves-on-to-a-nested-worker
const inner = makeScriptUrl(`onmessage = (e) => {
  const port = e.ports[0];
  port.onmessage = (m) => port.postMessage('inner got ' + m.data);
  port.postMessage('inner ready');
};`);
const w = makeWorker(`const nested = new Worker(${JSON.stringify(inner)});
onmessage = (e) => nested.postMessage(null, [e.ports[0]]);`);
const channel = new MessageChannel();
const got = [];
const done = new Promise((resolve) => {
  channel.port1.onmessage = (e) => { got.push(e.data); if (got.length === 1) channel.port1.postMessage('x'); else resolve(); };
});
channel.port1.postMessage('early');
w.postMessage(null, [channel.port2]);
await done;
w.terminate();
return got;
//# case a-port-travels-through-a-port-in-one-realm
const a = new MessageChannel();
const b = new MessageChannel();
b.port1.postMessage('waiting');
const got = await new Promise((resolve) => {
  a.port2.onmessage = (e) => {
    const moved = e.ports[0];
    moved.onmessage = (m) => resolve([e.data.p === moved, moved === b.port2, Object.isFrozen(e.ports), m.data]);
  };
  a.port1.postMessage({ p: b.port2 }, [b.port2]);
});
const refused = [];
try { a.port1.postMessage(null, [a.port1]); } catch (e) { refused.push(e.name); }
try { a.port1.postMessage(null, [b.port2]); } catch (e) { refused.push(e.name); }
return [got, refused];
//# case a-port-travels-through-a-port-to-a-worker
const w = makeWorker(`onmessage = (e) => {
  const a = e.ports[0];
  a.onmessage = (m) => { const b = m.ports[0]; b.postMessage(['via b', m.data.label, m.ports.length, m.data.b === b]); };
};`);
const a = new MessageChannel();
const b = new MessageChannel();
w.postMessage(null, [a.port2]);
a.port1.postMessage({ label: 'b follows', b: b.port2 }, [b.port2]);
const got = await new Promise((resolve) => { b.port1.onmessage = (e) => resolve(e.data); });
w.terminate();
return got;
