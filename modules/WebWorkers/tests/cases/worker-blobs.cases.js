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
//# case seeded-nested-to-worker-and-back
// Values drawn from a seed: trees of objects, arrays, Maps and Sets over a few blobs, files, images,
// rectangles, matrices, views and buffers met more than once, some with a cycle, some buffers in the transfer list and some
// detached before the post. The worker writes what it got as text and sends the value back.
async function shapeOf(value, seen = new Map()) {
  const bytes = (view) => Array.from(view).join('.');
  if (value === null || typeof value !== 'object') return typeof value === 'string' ? JSON.stringify(value) : String(value);
  if (seen.has(value)) return '#' + seen.get(value);
  seen.set(value, seen.size);
  const parts = [];
  if (Array.isArray(value)) {
    for (const item of value) parts.push(await shapeOf(item, seen));
    return '[' + parts.join(',') + ']';
  }
  if (value instanceof Map) {
    for (const [k, v] of value) parts.push((await shapeOf(k, seen)) + '=>' + (await shapeOf(v, seen)));
    return 'Map{' + parts.join(',') + '}';
  }
  if (value instanceof Set) {
    for (const item of value) parts.push(await shapeOf(item, seen));
    return 'Set{' + parts.join(',') + '}';
  }
  if (value instanceof ArrayBuffer) return 'AB(' + value.byteLength + ':' + bytes(new Uint8Array(value)) + ')';
  if (value instanceof Uint8Array) return 'U8(' + bytes(value) + ')';
  if (value instanceof ImageData) return 'Image(' + value.width + 'x' + value.height + ':' + bytes(value.data) + ')';
  if (value instanceof DOMMatrixReadOnly) {
    const m = value.toFloat64Array();
    return Object.prototype.toString.call(value) + '(' + value.is2D + ':' + Array.from(m, (n) => Object.is(n, -0) ? '-0' : String(n)).join(' ') + ')';
  }
  if (value instanceof DOMRectReadOnly) {
    return 'Rect(' + [value.x, value.y, value.width, value.height, value.top, value.left].map((n) => Object.is(n, -0) ? '-0' : String(n)).join(' ') + ')';
  }
  if (value instanceof Blob) {
    const head = [Object.prototype.toString.call(value), value.type, value.size, bytes(new Uint8Array(await value.arrayBuffer()))];
    if (value instanceof File) head.push(value.name, value.lastModified);
    return '<' + head.join(',') + '>';
  }
  for (const key of Object.keys(value)) parts.push(key + ':' + (await shapeOf(value[key], seen)));
  return '{' + parts.join(',') + '}';
}
function drawn(seed) {
  // xorshift32: exact in 32-bit integers, so both engines draw the same.
  let state = seed;
  const next = (n) => { state ^= state << 13; state ^= state >>> 17; state ^= state << 5; return (state >>> 0) % n; };
  const makers = [() => new Blob(['b' + next(100), new Uint8Array([next(256)])], { type: next(2) ? 'a/b' : '' }),
    () => new File([String(next(1000))], 'f' + next(10) + '.txt', { type: 'text/plain', lastModified: next(100000) }),
    () => new Uint8Array([next(256), next(256)]), () => new Uint8Array([1, 2, 3, 4]).buffer, () => new Blob([]).slice(0, 0, 'x/y'),
    () => new ImageData(new Uint8ClampedArray([next(256), 0, 0, 255, 0, next(256), 0, 255]), 1 + next(2)),
    () => new DOMRectReadOnly(next(9) - 4, next(100) / 8, -next(3), [NaN, -0, Infinity, 1e300][next(4)]),
    () => (next(2) ? new DOMMatrix([next(5), -0, 1, 2, 3, next(7)]) : new DOMMatrixReadOnly(Array.from({ length: 16 }, () => next(9) - 4)))];
  const pool = [0, 1, 2, 3].map(() => makers[next(makers.length)]());
  const transfer = [];
  let detached = null;
  for (const item of pool) {
    const buffer = item instanceof ArrayBuffer ? item : item instanceof Uint8Array ? item.buffer
      : item instanceof ImageData ? item.data.buffer : null;
    if (buffer === null || transfer.includes(buffer)) continue;
    const pick = next(4);
    if (pick === 0) transfer.push(buffer);
    // An image whose pixels went away is a departure of its own (worker-blobs-departures).
    if (pick === 1 && detached === null && !(item instanceof ImageData)) {
      structuredClone(buffer, { transfer: [buffer] });
      detached = buffer;
    }
  }
  const build = (depth) => {
    const pick = next(depth > 2 ? 2 : 6);
    if (pick === 0) return pool[next(pool.length)];
    if (pick === 1) return next(2) === 0 ? next(100) : 's' + next(10);
    const n = 1 + next(3);
    const children = [];
    for (let i = 0; i < n; i++) children.push(build(depth + 1));
    if (pick === 2) return children;
    if (pick === 3) return Object.fromEntries(children.map((c, i) => ['k' + i, c]));
    if (pick === 4) return new Map(children.map((c, i) => [i % 2 === 0 ? c : 'k' + i, c]));
    return new Set(children);
  };
  const root = { tree: build(0), first: pool[0] };
  if (next(3) === 0) root.self = root;
  // A detached buffer in the value refuses the whole post.
  if (detached !== null && next(2) === 0) root.gone = detached;
  return { root, transfer };
}
const w = makeWorker(`const shapeOf = ${shapeOf};
onmessage = async (e) => { postMessage([await shapeOf(e.data), e.data]); };
onmessageerror = () => postMessage(['messageerror', null]);`);
const out = [];
for (let seed = 1; seed <= 48; seed++) {
  const { root, transfer } = drawn(seed);
  const reply = new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
  try {
    w.postMessage(root, transfer);
  } catch (e) {
    out.push(seed + ' refused ' + e.name);
    continue;
  }
  const [there, back] = await reply;
  out.push([seed, transfer.map((b) => b.byteLength).join('.'), there, await shapeOf(back)].join(' | '));
}
w.terminate();
return out;
//# case image-data-to-worker-and-back
// Pixels, size and colour space both ways, and the pixels' buffer in the transfer list moving
// beside a copy.
const describe = (v) => [Object.prototype.toString.call(v), v instanceof ImageData, v.width, v.height, v.colorSpace,
  Object.prototype.toString.call(v.data), Array.from(v.data).join('.')].join();
const w = makeWorker(`const describe = ${describe};
onmessage = (e) => {
  const d = e.data;
  if (d === null) { postMessage('null arrived'); return; }
  const own = new ImageData(new Uint8ClampedArray([9, 8, 7, 6]), 1);
  postMessage({ seen: [describe(d.image), d.list[0] === d.image, d.pixels ? d.pixels.byteLength : -1,
    d.image.data.buffer === d.pixels], back: d.image, own, ownAgain: own });
};`);
const image = new ImageData(2, 1);
image.data.set([1, 2, 3, 4, 250, 251, 252, 253]);
const ask = (value, transfer) => new Promise((resolve) => {
  w.onmessage = (e) => resolve(e.data);
  try { w.postMessage(value, transfer); } catch (e) { resolve(e.name); }
});
const out = [];
const reply = await ask({ image, list: [image] });
out.push(reply.seen, describe(reply.back), describe(reply.own), reply.own === reply.ownAgain, image.data.length);
const moved = new ImageData(1, 1);
moved.data.set([5, 6, 7, 8]);
const transferred = await ask({ image: moved, list: [moved], pixels: moved.data.buffer }, [moved.data.buffer]);
out.push(transferred.seen, moved.data.length, moved.width);
w.terminate();
return out;
//# case rects-to-worker-and-back
// Rectangles keep their four numbers (negative sizes, -0, NaN and infinities among them) and come
// back as the reading realm's own; the worker's own rectangle and its JSON too.
const text = (r) => [Object.prototype.toString.call(r), r instanceof DOMRectReadOnly, Object.getPrototypeOf(r) === DOMRectReadOnly.prototype,
  ...[r.x, r.y, r.width, r.height, r.top, r.right, r.bottom, r.left].map((n) => Object.is(n, -0) ? '-0' : String(n))].join();
const w = makeWorker(`const text = ${text};
onmessage = (e) => {
  const own = DOMRectReadOnly.fromRect({ x: 1, width: -2 });
  postMessage({ seen: e.data.map(text), back: e.data, own, json: JSON.stringify(own), same: e.data[0] === e.data[1] });
};`);
const rects = [new DOMRectReadOnly(-1.25, 2, -3, 1e300)];
rects.push(rects[0], new DOMRectReadOnly(NaN, -0, Infinity, -Infinity), new DOMRectReadOnly());
const reply = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage(rects); });
w.terminate();
return [reply.seen, reply.back.map(text), text(reply.own), reply.json, reply.same, reply.back[0] === reply.back[1]];
//# case matrices-to-worker-and-back
// Matrices keep is2D and their sixteen values (-0, NaN and the smallest double among them) and
// their own interface; a worker makes and multiplies matrices but parses no transform text.
const num = (x) => (Object.is(x, -0) ? '-0' : String(x));
const names = ['m11', 'm12', 'm13', 'm14', 'm21', 'm22', 'm23', 'm24', 'm31', 'm32', 'm33', 'm34', 'm41', 'm42', 'm43', 'm44'];
const text = (m) => [Object.prototype.toString.call(m), Object.getPrototypeOf(m) === DOMMatrix.prototype,
  Object.getPrototypeOf(m) === DOMMatrixReadOnly.prototype, m.is2D, m.isIdentity, ...names.map((n) => num(m[n]))].join();
const w = makeWorker(`const num = ${num}; const names = ${JSON.stringify(names)}; const text = ${text};
onmessage = (e) => {
  const tried = [];
  for (const make of [() => new DOMMatrix('scale(2)'), () => new DOMMatrix(''), () => new DOMMatrixReadOnly('none'),
    () => new DOMMatrix().setMatrixValue('translate(1px, 2px)'), () => DOMMatrix.fromMatrix({ a: 2, d: 3 }).toString(),
    () => new DOMMatrix([1, 2, 3, 4, 5, 6]).toString()]) {
    try { const m = make(); tried.push(typeof m === 'string' ? m : text(m)); } catch (err) { tried.push(err.name + ': ' + err.message); }
  }
  const product = e.data[0].multiply(new DOMMatrix([2, 0, 0, 2, 1, 1]));
  postMessage({ seen: e.data.map(text), back: e.data, product, productText: text(product), tried, same: e.data[0] === e.data[3] });
};`);
const flat = new DOMMatrix([1.5, -0, 3, 4, 5e-324, -6]);
const deep = new DOMMatrix();
deep.m33 = 2; deep.m43 = NaN; deep.m14 = -0;
const matrices = [flat, deep, new DOMMatrixReadOnly([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]), flat];
const reply = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage(matrices); });
w.terminate();
return [reply.seen, reply.back.map(text), reply.productText, text(reply.product), reply.tried, reply.same, reply.back[0] === reply.back[3]];
