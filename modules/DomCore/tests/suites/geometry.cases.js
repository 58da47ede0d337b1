//# realm-only
//# case geometry-interface-shapes
// Each interface's constructor, prototype chain and members: kind, length, flags.
const member = (holder, key) => {
  const d = Object.getOwnPropertyDescriptor(holder, key);
  const kind = 'value' in d ? (typeof d.value === 'function' ? 'method' : typeof d.value) : (d.set ? 'accessor' : 'getter');
  return [key, kind, typeof d.value === 'function' ? d.value.length : null, typeof d.value === 'function' ? d.value.name : d.get.name,
    d.set ? d.set.name : null, d.enumerable, d.configurable, 'writable' in d ? d.writable : null];
};
const shape = (name) => {
  const ctor = window[name];
  const w = Object.getOwnPropertyDescriptor(window, name);
  const own = Object.getOwnPropertyNames(ctor.prototype).filter((k) => k !== 'constructor').sort();
  const statics = Object.getOwnPropertyNames(ctor).filter((k) => !['length', 'name', 'prototype'].includes(k)).sort();
  return [name, typeof ctor, ctor.length, ctor.name, w.writable, w.enumerable, w.configurable,
    Object.getPrototypeOf(ctor.prototype) === Object.prototype ? 'Object' : Object.getPrototypeOf(ctor.prototype).constructor.name,
    Object.getPrototypeOf(ctor) === Function.prototype ? 'Function' : Object.getPrototypeOf(ctor).name,
    Object.prototype.toString.call(ctor.prototype), own.map((k) => member(ctor.prototype, k)),
    statics.map((k) => member(ctor, k)), Object.getOwnPropertySymbols(ctor.prototype).map(String)];
};
return ['DOMPointReadOnly', 'DOMPoint', 'DOMRectReadOnly', 'DOMRect', 'DOMQuad'].map(shape);
//# case geometry-constructors-convert-their-arguments
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const p = (v) => [Object.prototype.toString.call(v), n(v.x), n(v.y), n(v.z), n(v.w)];
const r = (v) => [Object.prototype.toString.call(v), n(v.x), n(v.y), n(v.width), n(v.height), n(v.top), n(v.right), n(v.bottom), n(v.left)];
const order = [];
const logged = (name, value) => ({ valueOf() { order.push(name); return value; } });
const prim = { [Symbol.toPrimitive](hint) { order.push('prim:' + hint); return 7; } };
const out = [p(new DOMPoint()), p(new DOMPointReadOnly(1, 2)), p(new DOMPoint('3', null, undefined, '')),
  p(new DOMPoint(NaN, -0, Infinity, -1e309)), p(new DOMPoint(logged('x', 1), logged('y', 2), logged('z', 3), logged('w', 4))),
  p(new DOMPoint(prim, '0x10', ' 5 ', [8])), p(new DOMPoint(1, 2, 3, 4, 5)), p(new DOMPoint(true, false, {}, [])),
  r(new DOMRect()), r(new DOMRectReadOnly(1, 2, -3, -4)), r(new DOMRect(NaN, 1, 2, 3)), r(new DOMRect(1, 2, Infinity, -Infinity)),
  r(new DOMRect(-0, -0, 0, -0)), r(new DOMRect(logged('x', 1), logged('y', 2), logged('w', 3), logged('h', 4))),
  r(new DOMRect(1e308, 1e308, 1e308, 1e308)), order];
for (const make of [() => DOMPoint(), () => DOMRect(), () => DOMQuad(), () => new DOMPoint(Symbol()), () => new DOMRect(1n),
  () => new DOMPoint({ valueOf() { throw new RangeError('mine'); } }), () => new DOMRectReadOnly(0, Symbol.iterator)]) {
  try { out.push(make()); } catch (e) { out.push([e.name, e.message]); }
}
return out;
//# case geometry-attributes-set-and-refuse
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const point = new DOMPoint(1, 2, 3, 4);
point.x = '5'; point.y = NaN; point.z = -0; point.w = { valueOf: () => 9 };
const ro = new DOMPointReadOnly(1, 2, 3, 4);
ro.x = 10;
const strictWrite = (target, key) => { 'use strict'; try { target[key] = 1; return 'set'; } catch (e) { return e.name; } };
const rect = new DOMRect(1, 2, 3, 4);
rect.x = -10; rect.width = '-5'; rect.height = NaN;
const rro = new DOMRectReadOnly(1, 2, 3, 4);
rro.width = 100;
const out = [[n(point.x), n(point.y), n(point.z), n(point.w)], [ro.x, strictWrite(ro, 'x'), strictWrite(point, 'x')],
  [n(rect.x), n(rect.width), n(rect.height), n(rect.top), n(rect.right), n(rect.bottom), n(rect.left)],
  [rro.width, strictWrite(rro, 'width'), strictWrite(rect, 'top'), rect.top, strictWrite(rect, 'left')]];
for (const write of [() => { point.x = Symbol(); }, () => { rect.y = 2n; }]) {
  try { write(); out.push('written'); } catch (e) { out.push(e.name); }
}
out.push(point.x, rect.y);
return out;
//# case geometry-members-refuse-a-foreign-receiver
const calls = [];
const get = (proto, key) => Object.getOwnPropertyDescriptor(proto, key).get;
const set = (proto, key) => Object.getOwnPropertyDescriptor(proto, key).set;
const tries = [
  ['point x of {}', () => get(DOMPointReadOnly.prototype, 'x').call({})],
  ['point x of rect', () => get(DOMPointReadOnly.prototype, 'x').call(new DOMRect())],
  ['point x of matrix', () => get(DOMPointReadOnly.prototype, 'x').call(new DOMMatrix())],
  ['point x of prototype', () => DOMPoint.prototype.x],
  ['point set x of read-only', () => set(DOMPoint.prototype, 'x').call(new DOMPointReadOnly(), 1)],
  ['point set x of null', () => set(DOMPoint.prototype, 'x').call(null, 1)],
  ['point toJSON of rect', () => DOMPointReadOnly.prototype.toJSON.call(new DOMRect())],
  ['point matrixTransform of {}', () => DOMPointReadOnly.prototype.matrixTransform.call({})],
  ['rect width of point', () => get(DOMRectReadOnly.prototype, 'width').call(new DOMPoint())],
  ['rect top of 5', () => get(DOMRectReadOnly.prototype, 'top').call(5)],
  ['rect set x of read-only', () => set(DOMRect.prototype, 'x').call(new DOMRectReadOnly(), 1)],
  ['rect toJSON of quad', () => DOMRectReadOnly.prototype.toJSON.call(new DOMQuad())],
  ['quad p1 of {}', () => get(DOMQuad.prototype, 'p1').call({})],
  ['quad getBounds of rect', () => DOMQuad.prototype.getBounds.call(new DOMRect())],
  ['quad toJSON of undefined', () => DOMQuad.prototype.toJSON.call(undefined)],
  ['borrowed prototype', () => Object.create(DOMPoint.prototype).x],
  ['fromPoint of another this', () => DOMPoint.fromPoint.call(undefined, { x: 1 }).x],
  ['fromRect of another this', () => Object.prototype.toString.call(DOMRect.fromRect.call(Math, { x: 1 }))],
];
return tries.map(([name, call]) => { try { return [name, 'returned', call()]; } catch (e) { return [name, e.name, e.message]; } });
//# case geometry-from-and-to-json
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const p = (v) => [Object.prototype.toString.call(v), n(v.x), n(v.y), n(v.z), n(v.w)];
const r = (v) => [Object.prototype.toString.call(v), n(v.x), n(v.y), n(v.width), n(v.height)];
const out = [p(DOMPoint.fromPoint()), p(DOMPoint.fromPoint({ x: 1, z: '3' })), p(DOMPointReadOnly.fromPoint(null)),
  p(DOMPointReadOnly.fromPoint({ w: NaN, y: -0 })), p(DOMPoint.fromPoint(new DOMPointReadOnly(1, 2, 3, 4))),
  p(DOMPoint.fromPoint(new DOMRect(5, 6, 7, 8))), p(DOMPoint.fromPoint(Object.assign(() => 0, { x: 2 }))),
  r(DOMRect.fromRect()), r(DOMRect.fromRect({ x: 1, width: '2', height: undefined })), r(DOMRectReadOnly.fromRect(new DOMPoint(3, 4))),
  r(DOMRectReadOnly.fromRect({ y: -0, height: Infinity })), DOMPoint.fromPoint(new DOMPoint()) instanceof DOMPoint,
  DOMPointReadOnly.fromPoint(new DOMPoint()) instanceof DOMPoint,
  JSON.stringify(new DOMPoint(1, -0, NaN, 4)), JSON.stringify(new DOMPointReadOnly(1, 2)), JSON.stringify(new DOMRect(1, 2, -3, 4)),
  JSON.stringify(new DOMRectReadOnly(NaN, 1, 2, 3)), Object.keys(new DOMPoint().toJSON()), Object.keys(new DOMRect().toJSON()),
  Object.getPrototypeOf(new DOMPoint().toJSON()) === Object.prototype, Object.keys(new DOMPoint(1, 2)), Object.keys(new DOMRect())];
const order = [];
const watched = new Proxy({}, { get(t, k) { order.push(String(k)); return undefined; } });
DOMPoint.fromPoint(watched);
DOMRect.fromRect(watched);
DOMQuad.fromQuad(watched);
DOMQuad.fromRect(watched);
out.push(order);
for (const call of [() => DOMPoint.fromPoint(5), () => DOMPoint.fromPoint('x'), () => DOMRect.fromRect(true),
  () => DOMPoint.fromPoint({ x: Symbol() }), () => DOMRect.fromRect({ get width() { throw new URIError('w'); } }),
  () => DOMQuad.fromQuad(1), () => DOMQuad.fromRect(Symbol())]) {
  try { out.push(p(call())); } catch (e) { out.push([e.name, e.message]); }
}
return out;
//# case geometry-quads
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const p = (v) => [Object.prototype.toString.call(v), n(v.x), n(v.y), n(v.z), n(v.w)];
const r = (v) => [Object.prototype.toString.call(v), n(v.x), n(v.y), n(v.width), n(v.height)];
const q = (v) => [Object.prototype.toString.call(v), p(v.p1), p(v.p2), p(v.p3), p(v.p4), r(v.getBounds())];
const source = new DOMPoint(1, 2, 3, 4);
const made = new DOMQuad(source, { x: 5 }, undefined, { y: 6, w: 0 });
const first = made.p1;
source.x = 100;
made.p1.x = -7;
made.p3.y = NaN;
const bounds = made.getBounds();
const out = [q(new DOMQuad()), q(made), first === made.p1, first === source, made.p1 instanceof DOMPoint, r(bounds),
  bounds instanceof DOMRect, bounds === made.getBounds(), q(DOMQuad.fromRect({ x: 1, y: 2, width: 3, height: 4 })),
  q(DOMQuad.fromRect({ x: 1, width: -2, height: NaN })), q(DOMQuad.fromRect()), q(DOMQuad.fromQuad({ p1: { x: 1 }, p3: new DOMPoint(2, 3) })),
  q(DOMQuad.fromQuad()), q(new DOMQuad({ x: Infinity }, { x: -Infinity })), q(new DOMQuad({ x: 1, y: 1 }, { x: 3, y: 1 }, { x: 3, y: 5 }, { x: 1, y: 5 })),
  JSON.stringify(new DOMQuad({ x: 1 })), Object.keys(new DOMQuad().toJSON()), new DOMQuad().toJSON().p1 instanceof DOMPoint,
  new DOMQuad().toJSON().p1 === new DOMQuad().p1];
const strictWrite = () => { 'use strict'; try { made.p1 = new DOMPoint(); return 'set'; } catch (e) { return e.name; } };
out.push(strictWrite(), made.p1 === first);
for (const make of [() => new DOMQuad(5), () => new DOMQuad(null, 'x'), () => new DOMQuad({ z: Symbol() }), () => DOMQuad.fromQuad({ p2: 3 })]) {
  try { out.push(q(make())); } catch (e) { out.push([e.name, e.message]); }
}
return out;
//# case geometry-matrix-transforms-points
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const p = (v) => [Object.prototype.toString.call(v), n(v.x), n(v.y), n(v.z), n(v.w)];
const m = new DOMMatrix().translate(10, 20).scale(2);
const out = [p(m.transformPoint()), p(m.transformPoint({ x: 1, y: 1 })), p(m.transformPoint(new DOMPointReadOnly(1, 2, 3, 0))),
  p(new DOMMatrixReadOnly().rotate(90).transformPoint({ x: 1 })), p(new DOMPoint(1, 2).matrixTransform(m)),
  p(new DOMPointReadOnly(1, 2).matrixTransform({ a: 3, e: 1 })), p(new DOMPoint(1, 2, 3, 4).matrixTransform()),
  p(new DOMPoint(1, 1).matrixTransform(new DOMMatrix([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 1]))),
  m.transformPoint() instanceof DOMPoint, new DOMPointReadOnly().matrixTransform(m) instanceof DOMPoint,
  p(new DOMPoint(Infinity, 1).matrixTransform(new DOMMatrix())), p(new DOMMatrix().transformPoint({ x: Infinity, z: -0 })),
  p(new DOMPoint(1, Infinity, 0, 1).matrixTransform(new DOMMatrix().rotate(0, 0, 0))), p(new DOMPoint(NaN, 1, 0, 2).matrixTransform())];
for (const call of [() => new DOMPoint().matrixTransform({ is2D: true, m33: 2 }), () => new DOMPoint().matrixTransform(5),
  () => new DOMPoint().matrixTransform({ a: 1, m11: 2 }), () => m.transformPoint(7), () => m.transformPoint({ x: Symbol() }),
  () => DOMMatrix.fromMatrix({ is2D: true, m33: 2 }), () => new DOMMatrix().multiply({ is2D: true, m43: 1 })]) {
  try { out.push(p(call())); } catch (e) { out.push([e.name, e.message]); }
}
return out;
//# case geometry-subclasses-and-clones
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const tag = (v) => Object.prototype.toString.call(v);
class MyPoint extends DOMPoint { get sum() { return this.x + this.y; } }
class MyRect extends DOMRectReadOnly {}
class MyQuad extends DOMQuad {}
const mine = new MyPoint(1, 2);
const mineRect = new MyRect(1, 2, 3, 4);
const mineQuad = new MyQuad({ x: 1 });
const copy = (v) => structuredClone(v);
const pc = copy(new DOMPoint(1, -0, NaN, 4));
const rc = copy(new DOMRect(-1, 2, -3, Infinity));
const quad = new DOMQuad({ x: 1, y: 2 }, { x: 3, w: 0 });
quad.p3.z = -0;
const qc = copy(quad);
const shared = new DOMPoint(9, 9);
const pair = copy({ a: shared, b: [shared] });
const out = [mine instanceof MyPoint, mine instanceof DOMPoint, mine.sum, MyPoint.fromPoint({ x: 1 }) instanceof MyPoint,
  mineRect.width, mineQuad.p1.x, mineQuad.getBounds() instanceof DOMRect,
  [tag(pc), n(pc.x), n(pc.y), n(pc.z), n(pc.w)], [tag(rc), n(rc.x), n(rc.width), n(rc.height), n(rc.bottom)],
  [tag(qc), tag(qc.p1), n(qc.p1.y), n(qc.p2.w), n(qc.p3.z), qc.p1 === qc.p1, qc.getBounds().width],
  tag(copy(new DOMPointReadOnly(1))), tag(copy(new DOMRectReadOnly())), Object.getPrototypeOf(copy(mine)) === DOMPoint.prototype,
  Object.getPrototypeOf(copy(mineRect)) === DOMRectReadOnly.prototype, tag(copy(mineQuad)), pair.a === pair.b[0], tag(pair.a),
  tag(copy(document.body.getBoundingClientRect()))];
for (const v of [Object.create(DOMPoint.prototype), Object.create(DOMQuad.prototype)]) {
  try { out.push(tag(copy(v)), Object.keys(copy(v)).length); } catch (e) { out.push(e.name); }
}
return out;
//# case geometry-element-rectangles-are-dom-rects
document.body.innerHTML = '<div style="position:absolute;left:10px;top:20px;width:30px;height:40px"><span>ab</span></div>';
const div = document.body.firstChild;
const box = div.getBoundingClientRect();
const list = div.firstChild.getClientRects();
const before = [box.x, box.width];
box.x = 99;
box.width = -1;
return [Object.prototype.toString.call(box), box instanceof DOMRect, Object.getPrototypeOf(box) === DOMRect.prototype, before,
  [box.x, box.left, box.width, box.right], div.getBoundingClientRect().x, div.getBoundingClientRect() === div.getBoundingClientRect(),
  list.length > 0, list[0] instanceof DOMRect, Object.prototype.toString.call(list[0]),
  Object.keys(box.toJSON())];
//# case geometry-seeded-values
// Values drawn by a seeded generator from the edges of doubles, through constructors, setters,
// dictionaries, edges, bounds and matrix products.
let seed = 20270103;
const next = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const pool = [0, -0, 1, -1, 0.5, -2.5, 1e308, -1e308, 5e-324, NaN, Infinity, -Infinity, 2 ** 53, '3', '', ' -4 ', null,
  undefined, true, [7], { valueOf: () => 9 }];
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const pick = () => pool[next(pool.length)];
const out = [];
for (let i = 0; i < 40; i++) {
  const r = new DOMRect(pick(), pick(), pick(), pick());
  const p = new DOMPoint(pick(), pick(), pick(), pick());
  const field = ['x', 'y', 'width', 'height'][next(4)];
  r[field] = pick();
  const init = { x: pick(), y: pick(), width: pick(), height: pick() };
  const q = DOMQuad.fromRect(init);
  q.p2.x = pick();
  const b = q.getBounds();
  const m = new DOMMatrix([pick(), pick(), pick(), pick(), pick(), pick()].map((v) => (v === undefined ? 0 : v)));
  const t = p.matrixTransform(m);
  out.push([[r.x, r.y, r.width, r.height, r.top, r.right, r.bottom, r.left].map(n), [p.x, p.y, p.z, p.w].map(n),
    [b.x, b.y, b.width, b.height].map(n), [t.x, t.y, t.z, t.w].map(n)]);
}
return out;
//# case geometry-client-rect-lists
document.body.innerHTML = '<p style="width:60px;font:16px/20px monospace;margin:0">aaaa bbbb cccc</p>';
const span = document.createElement('span');
span.textContent = 'x y z w';
document.body.firstChild.append(span);
const list = span.getClientRects();
const d = Object.getOwnPropertyDescriptor(list, 0);
const out = [Object.prototype.toString.call(list), list instanceof DOMRectList, typeof DOMRectList, DOMRectList.length,
  Object.getOwnPropertyNames(DOMRectList.prototype).sort(), DOMRectList.prototype.item.length, list.length > 1,
  Object.keys(list).length === list.length, [d.writable, d.enumerable, d.configurable], list.item(0) === list[0],
  list.item(-1), list.item(99), list.item('1') === list[1], list.item(4294967296) === list[0], list[list.length],
  typeof list[Symbol.iterator], list[Symbol.iterator] === Array.prototype.values, Array.from(list).length === list.length,
  list.length === span.getClientRects().length, list === span.getClientRects(), 'length' in list, Object.hasOwn(list, 'length'),
  document.createElement('div').getClientRects().length, Object.prototype.toString.call(document.createElement('div').getClientRects())];
list[0] = 5;
out.push(list[0] instanceof DOMRect);
for (const call of [() => new DOMRectList(), () => DOMRectList.prototype.item.call({}, 0), () => list.item(),
  () => Object.getOwnPropertyDescriptor(DOMRectList.prototype, 'length').get.call([])]) {
  try { out.push(['returned', call() ?? null]); } catch (e) { out.push([e.name, e.message]); }
}
try { (() => { 'use strict'; list[0] = 1; })(); out.push('written'); } catch (e) { out.push(e.name); }
return out;
