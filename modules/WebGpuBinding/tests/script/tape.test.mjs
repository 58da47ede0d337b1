// The tape script against a stand-in native side: records reach the op array in the documented
// format, and every argument the tape cannot record exactly goes to the native method.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../script/tape.js', import.meta.url), 'utf8');
const [PendingOps, StagedBytes, Depth, Epoch, Active, PassEpoch] = [0, 1, 2, 3, 4, 5];
const OP_SLOTS = 32768;
const STAGING = 4194304;

function makeTape({ commands = true, writes = true, context } = {}) {
  const installer = context ? vm.runInContext(source, context) : vm.runInThisContext(source);
  const opsBuffer = new ArrayBuffer(OP_SLOTS * 8);
  const ctlBuffer = new ArrayBuffer(24);
  const stagingBuffer = new ArrayBuffer(writes ? STAGING : 0);
  const ops = new Float64Array(opsBuffer);
  const ctl = new Int32Array(ctlBuffer);
  const staging = new Uint8Array(stagingBuffer);
  ctl[Epoch] = 1;
  ctl[Active] = 1;
  const natives = [];
  const ids = new Map();
  const batches = [];
  const tapeIdCalls = [];
  const nativeMethod = (name, length) => {
    const f = {
      [name](...args) { natives.push({ name, self: this, args }); return 'native'; },
    }[name];
    Object.defineProperty(f, 'length', { value: length });
    return f;
  };
  const passPrototype = {};
  for (const [name, length] of [['setPipeline', 1], ['setBindGroup', 2], ['setVertexBuffer', 2], ['setIndexBuffer', 2],
    ['draw', 1], ['drawIndexed', 1], ['setViewport', 6], ['setScissorRect', 4], ['end', 0]]) {
    Object.defineProperty(passPrototype, name, { value: nativeMethod(name, length), writable: true, enumerable: true,
      configurable: true });
  }
  const queuePrototype = {};
  Object.defineProperty(queuePrototype, 'writeBuffer', { value: nativeMethod('writeBuffer', 3), writable: true,
    enumerable: true, configurable: true });
  const tapeIdOf = function (object, brand) {
    tapeIdCalls.push(object);
    if (arguments.length !== 2 || typeof brand !== 'number') return undefined;
    const entry = ids.get(object);
    return entry && entry.tag === brand ? entry.id : undefined;
  };
  const drain = () => {
    batches.push({ ops: Array.from(ops.subarray(0, ctl[PendingOps])),
      staged: staging.slice(0, ctl[StagedBytes]) });
    ctl[PendingOps] = 0;
    ctl[StagedBytes] = 0;
  };
  installer(opsBuffer, ctlBuffer, stagingBuffer, passPrototype, queuePrototype, tapeIdOf, drain, commands, writes,
    15, 13, 11, 5, 4, PendingOps, StagedBytes, Depth, Epoch, Active, PassEpoch);
  let next = 1;
  const object = (tag, proto = Object.prototype) => {
    const o = Object.create(proto);
    ids.set(o, { id: next++ * 1048576 + tag, tag });
    return o;
  };
  const pending = () => Array.from(ops.subarray(0, ctl[PendingOps]));
  return { ops, ctl, staging, natives, ids, batches, tapeIdCalls, passPrototype, queuePrototype, object, pending,
    pass: () => object(15, passPrototype), queue: () => object(4, queuePrototype) };
}

test('a draw with only a vertex count records the defaults after a pass switch', () => {
  const t = makeTape();
  const pass = t.pass();
  assert.equal(pass.draw(3), undefined);
  assert.deepEqual(t.pending(), [9, t.ids.get(pass).id, 5, 3, 1, 0, 0]);
  assert.equal(t.natives.length, 0);
});

test('arguments the tape cannot record go to the native method with the same receiver and arguments', () => {
  const cases = [
    ['draw', [3.5]], ['draw', [-1]], ['draw', ['3']], ['draw', []], ['draw', [3, 2 ** 32]],
    ['drawIndexed', [3, 1, 0, 2 ** 31]], ['drawIndexed', [3, 1, 0, -(2 ** 31) - 1]],
    ['setViewport', [0, 0, 1, 1, 0]], ['setViewport', [0, 0, Infinity, 1, 0, 1]], ['setViewport', [0, 0, 1e39, 1, 0, 1]],
    ['setScissorRect', [0, 0, 1]], ['setScissorRect', [0, 0, 1, -1]],
    ['setBindGroup', [0, 'group', []]], ['setBindGroup', [0, 'group', undefined, 0, 0]], ['setBindGroup', [0, null]],
    ['setBindGroup', [-1, 'group']], ['setPipeline', [{}]], ['setPipeline', [null]],
    ['setVertexBuffer', [0, 'buffer', 2 ** 53]], ['setVertexBuffer', [0, 'buffer', 0, 1.5]], ['setVertexBuffer', [0, {}]],
    ['setIndexBuffer', ['buffer', 'uint8']], ['setIndexBuffer', ['buffer', new String('uint16')]],
  ];
  for (const [name, given] of cases) {
    const t = makeTape();
    const pass = t.pass();
    const args = given.map((a) => a === 'group' ? t.object(11) : a === 'buffer' ? t.object(5) : a);
    assert.equal(pass[name](...args), 'native', `${name}(${given})`);
    assert.equal(t.natives.length, 1);
    assert.equal(t.natives[0].self, pass);
    assert.deepEqual(t.natives[0].args, args);
    assert.deepEqual(t.pending(), [], `${name}(${given}) recorded nothing`);
  }
});

test('each recordable call writes its op code and operands', () => {
  const t = makeTape();
  const pass = t.pass();
  const pipeline = t.object(13), group = t.object(11), buffer = t.object(5);
  const id = (o) => t.ids.get(o).id;
  pass.setPipeline(pipeline);
  pass.setBindGroup(2, group, undefined);
  pass.setVertexBuffer(1, buffer);
  pass.setVertexBuffer(1, buffer, 16, 64);
  pass.setIndexBuffer(buffer, 'uint32', 8);
  pass.setIndexBuffer(buffer, 'uint16', 0, 12);
  pass.drawIndexed(6, 2, 1, -4, 3);
  pass.setViewport(0.5, 1, 640, 480, 0, 1);
  pass.setScissorRect(1, 2, 3, 4);
  assert.deepEqual(t.pending(), [9, id(pass), 1, id(pipeline), 2, 2, id(group), 3, 1, id(buffer), 0, 0, 0,
    3, 1, id(buffer), 16, 1, 64, 4, id(buffer), 1, 8, 0, 0, 4, id(buffer), 0, 0, 1, 12, 6, 6, 2, 1, -4, 3,
    7, 0.5, 1, 640, 480, 0, 1, 8, 1, 2, 3, 4]);
  assert.equal(t.natives.length, 0);
});

test('the pass switch is written only when the pass changes', () => {
  const t = makeTape();
  const a = t.pass(), b = t.pass(), queue = t.queue(), buffer = t.object(5);
  a.draw(1); a.draw(2); b.draw(3); a.draw(4);
  const A = t.ids.get(a).id, B = t.ids.get(b).id;
  assert.deepEqual(t.pending(), [9, A, 5, 1, 1, 0, 0, 5, 2, 1, 0, 0, 9, B, 5, 3, 1, 0, 0, 9, A, 5, 4, 1, 0, 0]);
  // A write between two draws of one pass repeats no switch; a batch of only a write has none.
  queue.writeBuffer(buffer, 0, new Uint8Array(4));
  a.draw(5);
  assert.deepEqual(t.pending().slice(26), [10, t.ids.get(queue).id, t.ids.get(buffer).id, 0, 0, 4, 5, 5, 1, 0, 0]);
  const u = makeTape();
  const q = u.queue(), buf = u.object(5);
  q.writeBuffer(buf, 4, new Uint32Array([7]));
  assert.deepEqual(u.pending(), [10, u.ids.get(q).id, u.ids.get(buf).id, 4, 0, 4]);
});

test('inside native work or once inactive every call falls back', () => {
  for (const [word, value] of [[Depth, 1], [Active, 0]]) {
    const t = makeTape();
    const pass = t.pass(), queue = t.queue(), buffer = t.object(5);
    t.ctl[word] = value;
    assert.equal(pass.draw(3), 'native');
    assert.equal(queue.writeBuffer(buffer, 0, new Uint8Array(4)), 'native');
    assert.deepEqual(t.pending(), []);
    assert.equal(t.tapeIdCalls.length, 0);
  }
});

test('ids are asked once per epoch; a new epoch or pass epoch renews the caches and the switch', () => {
  const t = makeTape();
  const pass = t.pass(), pipeline = t.object(13);
  pass.setPipeline(pipeline); pass.setPipeline(pipeline); pass.draw(1);
  assert.equal(t.tapeIdCalls.length, 2);
  t.ctl[PassEpoch] += 1;
  pass.draw(1);
  assert.equal(t.tapeIdCalls.length, 3);
  assert.deepEqual(t.pending().slice(-7), [9, t.ids.get(pass).id, 5, 1, 1, 0, 0]);
  t.ctl[Epoch] += 1;
  pass.setPipeline(pipeline);
  assert.equal(t.tapeIdCalls.length, 5);
  // A refused id is not cached: the object is asked about again.
  const stranger = {};
  pass.setPipeline(stranger); pass.setPipeline(stranger);
  assert.equal(t.tapeIdCalls.filter((o) => o === stranger).length, 2);
});

test('a full tape drains first and the batch starts again with a pass switch', () => {
  const t = makeTape();
  const pass = t.pass();
  let draws = 0;
  while (t.batches.length === 0) pass.draw(draws++);
  // Each draw keeps room for a switch: the tape drains when 8 more slots would not fit.
  const kept = t.batches[0].ops.length;
  assert.equal(kept, 2 + (draws - 1) * 5);
  assert.ok(kept + 8 > OP_SLOTS && kept + 3 <= OP_SLOTS);
  assert.deepEqual(t.pending(), [9, t.ids.get(pass).id, 5, draws - 1, 1, 0, 0]);
});

test('writeBuffer copies the viewed bytes at call time', () => {
  const t = makeTape();
  const queue = t.queue(), buffer = t.object(5);
  const data = new Float32Array([0, 1, 2, 3, 4, 5, 6, 7]);
  queue.writeBuffer(buffer, 256, data, 2, 4);
  data[2] = 99;
  assert.deepEqual(t.pending(), [10, t.ids.get(queue).id, t.ids.get(buffer).id, 256, 0, 16]);
  assert.deepEqual(Array.from(new Float32Array(t.staging.slice(0, 16).buffer)), [2, 3, 4, 5]);
  assert.equal(t.ctl[StagedBytes], 16);
  // An ArrayBuffer counts in bytes; a view with an offset starts there.
  const bytes = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  queue.writeBuffer(buffer, 0, bytes.buffer, 4, 8);
  queue.writeBuffer(buffer, 0, new Uint8Array(bytes.buffer, 8, 4));
  assert.deepEqual(Array.from(t.staging.slice(16, 28)), [5, 6, 7, 8, 9, 10, 11, 12, 9, 10, 11, 12]);
  assert.deepEqual(t.pending().slice(6), [10, t.ids.get(queue).id, t.ids.get(buffer).id, 0, 16, 8,
    10, t.ids.get(queue).id, t.ids.get(buffer).id, 0, 24, 4]);
});

test('writes the native method would treat specially fall back', () => {
  const shared = new SharedArrayBuffer(8);
  const cases = [
    ['offset 2', 2, () => new Uint8Array(8)], ['six bytes', 0, () => new Uint8Array(6)],
    ['over 4 MiB', 0, () => new Uint8Array(STAGING + 4)], ['empty view', 0, () => new Uint8Array(0)],
    ['data view', 0, () => new DataView(new ArrayBuffer(8))], ['shared buffer', 0, () => shared],
    ['view on a shared buffer', 0, () => new Uint8Array(shared)], ['empty buffer', 0, () => new ArrayBuffer(0)],
    ['resizable buffer', 0, () => new Uint8Array(new ArrayBuffer(8, { maxByteLength: 16 }))],
    ['detached', 0, () => { const b = new ArrayBuffer(8); const v = new Uint8Array(b); structuredClone(b, { transfer: [b] }); return v; }],
    ['not bytes', 0, () => [1, 2, 3, 4]], ['string offset', '0', () => new Uint8Array(4)],
  ];
  for (const [what, offset, data] of cases) {
    const t = makeTape();
    const queue = t.queue(), buffer = t.object(5);
    assert.equal(queue.writeBuffer(buffer, offset, data()), 'native', what);
    assert.deepEqual(t.pending(), [], what);
  }
  const t = makeTape();
  const queue = t.queue(), buffer = t.object(5);
  assert.equal(queue.writeBuffer(buffer, 0, new Uint8Array(8), 4, 8), 'native', 'range past the end');
  assert.equal(queue.writeBuffer(buffer, 0, new Uint16Array(4), 1, 1), 'native', 'two bytes');
  assert.equal(queue.writeBuffer(t.object(13), 0, new Uint8Array(4)), 'native', 'not a buffer');
});

test('a write that does not fit the staged bytes left drains first and lands at offset 0', () => {
  const t = makeTape();
  const queue = t.queue(), buffer = t.object(5);
  queue.writeBuffer(buffer, 0, new Uint8Array(STAGING - 8));
  queue.writeBuffer(buffer, 0, new Uint8Array(16).fill(3));
  assert.equal(t.batches.length, 1);
  assert.equal(t.batches[0].staged.length, STAGING - 8);
  assert.deepEqual(t.pending(), [10, t.ids.get(queue).id, t.ids.get(buffer).id, 0, 0, 16]);
});

test('game changes to builtins after start do not change recording', () => {
  const context = vm.createContext({});
  const t = makeTape({ context });
  vm.runInContext(`
    Reflect.apply = () => { throw new Error('apply'); };
    WeakMap.prototype.get = () => { throw new Error('get'); };
    WeakMap.prototype.set = () => { throw new Error('set'); };
    Object.defineProperty(Object.getPrototypeOf(Uint8Array.prototype), 'length', { get() { throw new Error('len'); } });
    Object.prototype.get = function () { return 1; };
    Number.isInteger = () => false;
  `, context);
  const pass = t.pass(), queue = t.queue(), buffer = t.object(5);
  pass.draw(3);
  queue.writeBuffer(buffer, 0, new Uint8Array(4));
  assert.equal(pass.draw(-1), 'native');
  assert.equal(t.pending().length, 7 + 6);
});

test('replacements keep the name, length and property flags of the native methods', () => {
  const t = makeTape();
  const draw = Object.getOwnPropertyDescriptor(t.passPrototype, 'draw');
  assert.equal(draw.value.name, 'draw');
  assert.equal(draw.value.length, 1);
  assert.deepEqual([draw.writable, draw.enumerable, draw.configurable], [true, true, true]);
  assert.deepEqual(Object.getOwnPropertyDescriptor(draw.value, 'length'),
    { value: 1, writable: false, enumerable: false, configurable: true });
  assert.throws(() => new draw.value(3), TypeError);
  assert.equal(t.queuePrototype.writeBuffer.length, 3);
  assert.equal(t.passPrototype.end.name, 'end'); // untouched
});

test('switches choose what is replaced', () => {
  const off = makeTape({ commands: false, writes: true });
  assert.equal(off.pass().draw(3), 'native');
  off.queue().writeBuffer(off.object(5), 0, new Uint8Array(4));
  assert.equal(off.pending().length, 6);
  const noWrites = makeTape({ commands: true, writes: false });
  assert.equal(noWrites.queue().writeBuffer(noWrites.object(5), 0, new Uint8Array(4)), 'native');
});
