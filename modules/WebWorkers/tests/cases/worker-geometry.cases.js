//# case geometry-made-and-used-here-and-in-a-worker
// Points, rectangles, quads and matrices made and used in the page and in a worker: the same
// numbers, interfaces, JSON and thrown errors on both sides.
return await __hereAndInWorker(() => {
  const num = (x) => (Object.is(x, -0) ? '-0' : String(x));
  const p = (v) => Object.prototype.toString.call(v) + '(' + [v.x, v.y, v.z, v.w].map(num).join(' ') + ')';
  const r = (v) => Object.prototype.toString.call(v) + '(' + [v.x, v.y, v.width, v.height, v.top, v.right, v.bottom, v.left].map(num).join(' ') + ')';
  const q = (v) => Object.prototype.toString.call(v) + '[' + [v.p1, v.p2, v.p3, v.p4].map(p).join(',') + ' ' + r(v.getBounds()) + ']';
  const m = (v) => Object.prototype.toString.call(v) + '(' + v.is2D + ':' + Array.from(v.toFloat64Array(), num).join(' ') + ')';
  const out = [];
  const tries = [
    () => p(new DOMPoint(1, -0, NaN)), () => p(new DOMPointReadOnly(1, 2, 3, 4)), () => p(DOMPoint.fromPoint({ x: 5, w: 0 })),
    () => p(DOMPointReadOnly.fromPoint({ y: Infinity })), () => JSON.stringify(new DOMPoint(1, 2, 3, 4)),
    () => { const v = new DOMPoint(); v.x = 3; v.w = -1; return p(v); },
    () => { const v = new DOMPointReadOnly(); v.x = 3; return p(v); },
    () => p(new DOMPoint(1, 2).matrixTransform(new DOMMatrix([2, 0, 0, 3, 10, 20]))),
    () => p(new DOMPoint(1, 2, 3).matrixTransform({ m13: 1, is2D: false })),
    () => r(new DOMRect(1, 2, -3, 4)), () => r(DOMRect.fromRect({ x: -0, height: NaN })),
    () => { const v = new DOMRect(); v.width = 5; v.x = -2; return r(v); }, () => JSON.stringify(new DOMRectReadOnly(1, 2, 3, 4)),
    () => q(new DOMQuad({ x: 1 }, { x: 4, y: 1 }, { x: 4, y: 5 }, { y: 5 })), () => q(DOMQuad.fromRect({ x: 1, y: 2, width: 3, height: -4 })),
    () => q(DOMQuad.fromQuad({ p1: { x: NaN }, p3: { x: 2, y: 2 } })), () => JSON.stringify(DOMQuad.fromRect({ width: 1, height: 1 })),
    () => { const v = new DOMQuad(); v.p1.x = 7; return q(v); },
    () => m(new DOMMatrix([1, 2, 3, 4, 5, 6]).translate(1, 2).scale(2).rotate(90)),
    () => m(new DOMMatrix([2, 0, 0, 2, 4, 6]).inverse()), () => m(new DOMMatrix([0, 0, 0, 0, 1, 1]).inverse()),
    () => m(new DOMMatrix().rotateAxisAngle(1, 0, 0, 90).flipX().skewY(10)), () => m(DOMMatrix.fromFloat32Array(new Float32Array([1.1, 2, 3, 4, 5, 6]))),
    () => p(new DOMMatrix([1, 0, 0, 1, 5, 5]).transformPoint({ x: 1, y: 1 })), () => Array.from(new DOMMatrix([1, 2, 3, 4, 5, 6]).toFloat32Array()).join(),
    () => JSON.stringify(new DOMMatrixReadOnly([1, 2, 3, 4, 5, 6])),
    () => new DOMPoint(Symbol()), () => DOMPoint.fromPoint(5), () => DOMRect.fromRect('x'), () => new DOMQuad(1),
    () => new DOMMatrix([1, 2, 3]), () => DOMMatrix.fromMatrix({ a: 1, m11: 2 }), () => DOMPointReadOnly(), () => DOMRect(),
    () => DOMQuad.prototype.getBounds.call({}), () => Object.getOwnPropertyDescriptor(DOMRectReadOnly.prototype, 'x').get.call(new DOMPoint()),
  ];
  for (const t of tries) {
    try { out.push(t()); } catch (e) { out.push(e.constructor.name + ' ' + e.name + ': ' + e.message); }
  }
  return out;
});
//# case geometry-cloned-here-and-in-a-worker
// structuredClone of each kind in the page and in a worker: the clone is the reading realm's own
// interface with the same numbers, a read-only kind stays read-only, and what a kind does not keep
// (own properties, a subclass) is dropped alike.
return await __hereAndInWorker(() => {
  const num = (x) => (Object.is(x, -0) ? '-0' : String(x));
  const text = (v) => {
    const kind = Object.prototype.toString.call(v);
    if (v instanceof DOMQuad) return kind + '[' + [v.p1, v.p2, v.p3, v.p4].map(text).join(',') + ']';
    if (v instanceof DOMMatrixReadOnly) return kind + '(' + v.is2D + ':' + Array.from(v.toFloat64Array(), num).join(' ') + ')';
    if (v instanceof DOMRectReadOnly) return kind + '(' + [v.x, v.y, v.width, v.height].map(num).join(' ') + ')';
    if (v instanceof DOMPointReadOnly) return kind + '(' + [v.x, v.y, v.z, v.w].map(num).join(' ') + ')';
    return kind;
  };
  class Sub extends DOMPoint { get extra() { return 1; } }
  const tagged = new DOMRect(1, 2, 3, 4);
  tagged.note = 'own';
  const deep = new DOMMatrix();
  deep.m34 = -0.5; deep.m41 = NaN;
  const quad = new DOMQuad({ x: 1, y: -0 }, { x: 2 }, { x: 2, y: 2, z: 1, w: 2 }, { y: 5 });
  const values = [new DOMPoint(1, -0, NaN, Infinity), new DOMPointReadOnly(-1, 2), tagged, new DOMRectReadOnly(NaN, -0, 1e300, -5),
    quad, deep, new DOMMatrixReadOnly([1, 2, 3, 4, 5, 6]), new Sub(3, 4)];
  const out = [];
  for (const v of values) {
    const c = structuredClone(v);
    out.push([text(c), Object.getPrototypeOf(c) === Object.getPrototypeOf(v), c === v, 'note' in c, 'extra' in c].join());
  }
  const sharedPoint = new DOMPoint(9, 9);
  const list = structuredClone([sharedPoint, { again: sharedPoint }, quad, quad]);
  out.push(list[0] === list[1].again, list[2] === list[3], list[2].p1 !== quad.p1);
  const ro = structuredClone(new DOMPointReadOnly(1, 2));
  ro.x = 5;
  out.push(ro.x, 'x' in Object.getOwnPropertyNames(ro));
  return out;
});
//# case geometry-to-a-worker-and-back
// Each kind posted to a worker and back, bare and nested with repeats: the worker describes what it
// got, uses it (a point transformed, a quad's bounds) and sends it back beside kinds of its own.
const num = (x) => (Object.is(x, -0) ? '-0' : String(x));
const text = (v) => {
  const kind = Object.prototype.toString.call(v);
  if (v instanceof DOMQuad) return kind + '[' + [v.p1, v.p2, v.p3, v.p4].map(text).join(',') + ']';
  if (v instanceof DOMMatrixReadOnly) return kind + '(' + v.is2D + ':' + Array.from(v.toFloat64Array(), num).join(' ') + ')';
  if (v instanceof DOMRectReadOnly) return kind + '(' + [v.x, v.y, v.width, v.height].map(num).join(' ') + ')';
  if (v instanceof DOMPointReadOnly) return kind + '(' + [v.x, v.y, v.z, v.w].map(num).join(' ') + ')';
  return kind;
};
const w = makeWorker(`const num = ${num}; const text = ${text};
onmessage = (e) => {
  const d = e.data;
  const seen = [d.all.map(text), d.all[0] === d.again, text(d.all[0].matrixTransform(d.all[5])), text(d.all[4].getBounds()),
    Object.getPrototypeOf(d.all[1]) === DOMPointReadOnly.prototype, Object.getPrototypeOf(d.all[3]) === DOMRect.prototype];
  const own = [new DOMPoint(-0, 1), DOMQuad.fromRect({ width: 2, height: 3 }), new DOMRect(5, 6, 7, 8), new DOMMatrix([1, 0, 0, 1, 2, 3])];
  postMessage({ seen, back: d, own, ownAgain: own[1] });
};`);
const point = new DOMPoint(1.5, -0, 3, 1);
const all = [point, new DOMPointReadOnly(NaN, 2), new DOMRectReadOnly(-1, 2, -3, 4), new DOMRect(1, 1, 1, 1),
  new DOMQuad({ x: 0 }, { x: 4 }, { x: 4, y: 4 }, { y: 4 }), new DOMMatrix([2, 0, 0, 2, 1, 1]), new DOMMatrixReadOnly()];
const reply = await new Promise((resolve) => {
  w.onmessage = (e) => resolve(e.data);
  w.onerror = (e) => { e.preventDefault(); resolve({ error: e.message }); };
  w.postMessage({ all, again: point });
});
w.terminate();
if (reply.error) return reply.error;
return [reply.seen, reply.back.all.map(text), reply.back.all[0] === reply.back.again, reply.own.map(text), reply.own[1] === reply.ownAgain,
  Object.getPrototypeOf(reply.own[0]) === DOMPoint.prototype];
//# case blobs-files-and-images-made-here-and-in-a-worker
// Blob, File and ImageData made and read in the page and in a worker, and cloned there.
return await __hereAndInWorker(async () => {
  const out = [];
  const bytes = async (b) => Array.from(new Uint8Array(await b.arrayBuffer())).join('.');
  const blob = new Blob(['h\u00e9', new Uint8Array([1, 2]), new Blob(['z'])], { type: 'A/B' });
  const file = new File([blob, 'x'], 'f.bin', { type: 'c/d', lastModified: 42 });
  out.push(blob.size, blob.type, await bytes(blob), await blob.slice(-3, -1, 'q').text(), file.name, file.size, file.lastModified,
    file.type, await file.text(), Object.prototype.toString.call(file), file instanceof Blob);
  const image = new ImageData(new Uint8ClampedArray([1, 2, 3, 4, 5, 6, 7, 8]), 2, 1);
  out.push(image.width, image.height, image.colorSpace, Array.from(image.data).join('.'), new ImageData(1, 2).data.length);
  const c = structuredClone({ blob, file, image });
  out.push(await bytes(c.blob), c.file.name, c.file.lastModified, Array.from(c.image.data).join('.'), c.image.data === image.data);
  for (const bad of [() => new ImageData(0, 1), () => new ImageData(new Uint8ClampedArray(6), 1), () => new ImageData(new Uint8ClampedArray(8), 3),
    () => new File(['x']), () => new Blob('x'), () => new ImageData(1, 1, { colorSpace: 'cmyk' })]) {
    try { bad(); out.push('made'); } catch (e) { out.push(e.constructor.name + ' ' + e.name + ': ' + e.message); }
  }
  return out;
});
//# case clone-refusals-here-and-in-a-worker
// What a structured clone refuses, in the page and in a worker: the error's interface, name and code.
return await __hereAndInWorker(() => {
  const out = [];
  const refused = (f) => {
    try { f(); return 'cloned'; } catch (e) {
      return [e.constructor.name, e.name, e.code, e instanceof DOMException].join(' | ');
    }
  };
  const detached = new ArrayBuffer(4);
  structuredClone(detached, { transfer: [detached] });
  out.push(refused(() => structuredClone(() => 1)), refused(() => structuredClone(Symbol('s'))),
    refused(() => structuredClone({ a: new DOMPoint(), f() {} })), refused(() => structuredClone(new WeakMap())),
    refused(() => structuredClone(detached)), refused(() => structuredClone(new DOMPoint(), { transfer: [new DOMPoint()] })),
    refused(() => structuredClone(new Blob(['x']), { transfer: [new Blob(['x'])] })),
    refused(() => { const b = new ArrayBuffer(1); structuredClone(b, { transfer: [b, b] }); }),
    refused(() => structuredClone(new Error('e', { cause: () => 1 }))), refused(() => structuredClone(DOMPoint.prototype)),
    refused(() => structuredClone(Object.create(DOMRect.prototype))));
  return out;
});
//# case refusals-posted-to-a-worker-and-back
// A post that cannot be cloned throws on the sending side, in the page and in the worker, and the
// next message arrives as sent.
const w = makeWorker(`onmessage = (e) => {
  const out = [];
  for (const bad of [() => 1, Symbol('s'), { point: new DOMPoint(), f() {} }, new WeakSet()]) {
    try { postMessage(bad); out.push('posted'); } catch (err) { out.push([err.constructor.name, err.name, err.code].join(' ')); }
  }
  postMessage({ out, got: Object.prototype.toString.call(e.data) + ' ' + e.data.x });
};`);
const out = [];
for (const bad of [() => 1, Symbol('s'), { quad: new DOMQuad(), f() {} }, new WeakMap()]) {
  try { w.postMessage(bad); out.push('posted'); } catch (err) { out.push([err.constructor.name, err.name, err.code].join(' ')); }
}
const reply = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage(new DOMPoint(7)); });
w.terminate();
return [out, reply.out, reply.got];
