//# case echo-structured-clone
const w = makeWorker(`onmessage = (e) => postMessage(e.data);`);
const reply = await new Promise((resolve) => {
  w.onmessage = (e) => resolve(e.data);
  w.postMessage({ n: 1, s: 'x', list: [1, [2]], map: new Map([[1, 'a']]), date: new Date(0), nested: { deep: true } });
});
w.terminate();
return [reply.n, reply.s, reply.list, reply.map instanceof Map, reply.map.get(1), reply.date instanceof Date, reply.date.getTime(), reply.nested.deep];
//# case dom-exception-travels
const w = makeWorker(`const seen = (c) => [Object.prototype.toString.call(c), c instanceof DOMException,
  Object.getPrototypeOf(c) === DOMException.prototype, Object.getOwnPropertyNames(c).sort(), c.name, c.message, c.code];
onmessage = (e) => postMessage([seen(e.data.plain), seen(e.data.sub), seen(e.data.own), e.data.buffer.byteLength,
  new DOMException('back', 'NotSupportedError')]);`);
class Mine extends DOMException {}
const own = new DOMException('own', 'DataCloneError');
own.extra = 1;
const buffer = new ArrayBuffer(4);
const reply = await new Promise((resolve) => {
  w.onmessage = (e) => resolve(e.data);
  w.postMessage({ plain: new DOMException('m', 'AbortError'), sub: new Mine('sub', 'SyntaxError'), own, buffer }, [buffer]);
});
w.terminate();
const back = reply.pop();
return [...reply, buffer.byteLength, Object.prototype.toString.call(back), back instanceof DOMException,
  Object.getOwnPropertyNames(back), back.name, back.message, back.code];
//# case transfer-detaches-in-sender
const w = makeWorker(`onmessage = (e) => postMessage([e.data.byteLength, new Uint8Array(e.data)[3]]);`);
const buffer = new ArrayBuffer(16);
new Uint8Array(buffer)[3] = 42;
const reply = new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.postMessage(buffer, [buffer]);
const afterPost = buffer.byteLength;
const got = await reply;
w.terminate();
return [afterPost, got];
//# case messages-arrive-in-order
const w = makeWorker(`let n = 0; onmessage = (e) => { postMessage([e.data, n++]); };`);
const got = [];
await new Promise((resolve) => {
  w.onmessage = (e) => { got.push(e.data[0] === e.data[1]); if (got.length === 50) resolve(); };
  for (let i = 0; i < 50; i++) w.postMessage(i);
});
w.terminate();
return [got.length, got.every((x) => x)];
//# case post-without-data
const w = makeWorker(`onmessage = (e) => postMessage(typeof e.data);`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage(undefined); });
w.terminate();
return got;
//# case uncloneable-value-throws-at-sender
const w = makeWorker(``);
const out = [];
try { w.postMessage(() => 1); } catch (e) { out.push(e.name); }
const buffer = new ArrayBuffer(4);
try { w.postMessage(buffer, [buffer, buffer]); } catch (e) { out.push(e.name); }
out.push(buffer.byteLength);
w.terminate();
return out;
//# case worker-scope-shape
const w = makeWorker(`postMessage([typeof self, self === globalThis, typeof postMessage, typeof close,
  Object.prototype.toString.call(self), typeof addEventListener, self instanceof EventTarget]);`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.terminate();
return got;
//# case worker-listener-receives-messages
const w = makeWorker(`addEventListener('message', (e) => postMessage('listener:' + e.data + ':' + e.isTrusted));`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage('hi'); });
w.terminate();
return got;
//# case uncaught-error-reaches-parent-onerror
const w = makeWorker(`setTimeout(() => { throw new Error('boom'); }, 0);`);
const got = await new Promise((resolve) => { w.onerror = (e) => { e.preventDefault(); resolve([e.type, e.message.includes('boom')]); }; });
w.terminate();
return got;
//# case terminate-then-post-is-silent
const w = makeWorker(`onmessage = (e) => postMessage(e.data);`);
w.terminate();
w.terminate();
w.postMessage('ignored');
const got = [];
w.onmessage = (e) => got.push(e.data);
await new Promise((resolve) => setTimeout(resolve, 100));
return got;
