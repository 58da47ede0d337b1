//# case blobs-to-worker-and-back
// The worker describes what it got and sends it back with a blob of its own; the page describes the
// reply. Repeated references stay one object on both sides.
const describe = async (v) => [Object.prototype.toString.call(v), v instanceof Blob, v instanceof File, v.type, v.size,
  Array.from(new Uint8Array(await v.arrayBuffer())).join('.'), v instanceof File ? v.name : '', v instanceof File ? v.lastModified : ''].join();
const w = makeWorker(`onmessage = async (e) => {
  const d = e.data;
  const describe = ${describe};
  const seen = [await describe(d.blob), await describe(d.file), await describe(d.sliced), await describe(d.list[0]),
    d.list[0] === d.blob, d.map.get('k') === d.file, d.set.has(d.blob), await d.blob.text(), Object.getPrototypeOf(d.blob) === Blob.prototype];
  postMessage({ seen, back: d, own: new File(['w\\u00e9'], 'w.txt', { type: 'x/y', lastModified: 5 }), again: d.blob });
};`);
const blob = new Blob(['a\u00e9', new Uint8Array([0, 255])], { type: 'Text/Plain' });
const file = new File(['xyz'], 'n\u00e4me.txt', { type: 'image/png', lastModified: 1234567 });
const sliced = new Blob(['0123456789']).slice(2, 6, 'c/d');
const reply = await new Promise((resolve) => {
  w.onmessage = (e) => resolve(e.data);
  w.onerror = (e) => { e.preventDefault(); resolve({ error: e.message }); };
  w.postMessage({ blob, file, sliced, list: [blob], map: new Map([['k', file]]), set: new Set([blob]) });
});
w.terminate();
if (reply.error) return reply.error;
return [reply.seen, await describe(reply.back.blob), await describe(reply.back.file), await describe(reply.own),
  reply.back.blob === reply.again, reply.back.list[0] === reply.back.blob, reply.back.blob === blob];
//# case blob-transfer-list-and-refusals
// A blob is no transferable; a file in a message with a transferred buffer arrives beside it.
const w = makeWorker(`onmessage = (e) => postMessage([e.data.file.name, e.data.buffer.byteLength, e.data.file.size]);`);
const out = [];
try { w.postMessage(new Blob(['x']), [new Blob(['x'])]); out.push('posted'); } catch (e) { out.push(e.name); }
const buffer = new ArrayBuffer(8);
const got = await new Promise((resolve) => {
  w.onmessage = (e) => resolve(e.data);
  w.postMessage({ file: new File(['abc'], 'f'), buffer }, [buffer]);
});
out.push(got, buffer.byteLength);
w.terminate();
return out;
