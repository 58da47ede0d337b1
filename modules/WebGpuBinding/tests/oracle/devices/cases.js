// Adapters, devices and a destroyed device's answers, and a few argument checks, run unchanged in
// the runtime's realm, in Node with Dawn for Node (record.mjs) and in Chromium (record-chromium.mjs).
// Each case answers a plain value: settlement kinds, exception names, bytes; never message texts.
var webgpuDeviceCases = (function () {
  'use strict';

  function thrown(fn) {
    try {
      fn();
      return 'returned';
    } catch (e) {
      return e && e.name ? e.name : String(e);
    }
  }

  async function settled(promise) {
    try {
      const value = await promise;
      if (value === null) return 'null';
      if (value === undefined) return 'resolved';
      return value.constructor.name;
    } catch (e) {
      return 'rejected:' + (e && e.name ? e.name : String(e));
    }
  }

  // The error class a validation scope catches around `fn` ('null' for none), after what it threw.
  async function scoped(device, fn) {
    device.pushErrorScope('validation');
    const threw = thrown(fn);
    const caught = await settled(device.popErrorScope());
    return threw === 'returned' ? caught : threw + '/' + caught;
  }

  // A word written and read back through a storage buffer by a compute pass on `device`.
  async function works(device) {
    const module = device.createShaderModule({ code:
      '@group(0) @binding(0) var<storage, read_write> data : array<u32>;\n' +
      '@compute @workgroup_size(1) fn main() { data[0] = data[0] + 5u; }\n' });
    const storage = device.createBuffer({ size: 4, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(storage, 0, new Uint32Array([37]));
    const pipeline = device.createComputePipeline({ layout: 'auto', compute: { module: module } });
    const readback = device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries: [{ binding: 0, resource: { buffer: storage } }] }));
    pass.dispatchWorkgroups(1);
    pass.end();
    encoder.copyBufferToBuffer(storage, 0, readback, 0, 4);
    device.queue.submit([encoder.finish()]);
    await readback.mapAsync(GPUMapMode.READ);
    const word = new Uint32Array(readback.getMappedRange())[0];
    readback.unmap();
    return word;
  }

  async function adapters(gpu) {
    const first = await gpu.requestAdapter();
    const second = await gpu.requestAdapter();
    const a = await first.requestDevice();
    const b = await second.requestDevice();
    const again = await settled(first.requestDevice());
    const out = {
      distinctAdapters: first !== second,
      distinctDevices: a !== b,
      bothWork: [await works(a), await works(b)],
      consumedAdapterAgain: again,
      freshAdapterAfterUse: (await gpu.requestAdapter()) === null ? 'null' : 'GPUAdapter',
    };
    a.destroy();
    b.destroy();
    return out;
  }

  async function refused(gpu) {
    const adapter = await gpu.requestAdapter();
    const tooMany = await settled(adapter.requestDevice({ requiredLimits: { maxBindGroups: adapter.limits.maxBindGroups + 1 } }));
    const unknownLimit = await settled(adapter.requestDevice({ requiredLimits: { noSuchLimit: 1 } }));
    const unknownFeature = await settled(adapter.requestDevice({ requiredFeatures: ['no-such-feature'] }));
    const next = await gpu.requestAdapter();
    const device = next === null ? null : await next.requestDevice();
    const out = { tooMany, unknownLimit, unknownFeature, nextAdapter: next === null ? 'null' : 'GPUAdapter',
      nextWorks: device === null ? null : await works(device) };
    if (device) device.destroy();
    return out;
  }

  // Each answer of a destroyed device on its own: a step that throws answers what it threw.
  async function destroyed(gpu) {
    const adapter = await gpu.requestAdapter();
    const device = await adapter.requestDevice();
    const buffer = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ });
    const pending = device.queue.onSubmittedWorkDone();
    device.destroy();
    const step = async function (fn) {
      try {
        return await fn();
      } catch (e) {
        return 'threw:' + (e && e.name ? e.name : String(e));
      }
    };
    const out = {};
    out.lost = await step(async function () {
      const info = await device.lost;
      return [info.constructor.name, info.reason];
    });
    out.workDonePendingAtDestroy = await settled(pending);
    out.workDoneAfter = await step(function () { return settled(device.queue.onSubmittedWorkDone()); });
    out.createBuffer = await step(function () {
      const made = device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_DST });
      return made === undefined ? 'undefined' : made.constructor.name;
    });
    out.mapState = await step(function () { return String(buffer.mapState); });
    out.limitsRead = await step(function () { return typeof adapter.limits.maxBindGroups; });
    out.deviceLimitsRead = await step(function () { return typeof device.limits.maxBindGroups; });
    out.popErrorScope = await step(function () {
      device.pushErrorScope('validation');
      return settled(device.popErrorScope());
    });
    out.emptyPopErrorScope = await step(function () { return settled(device.popErrorScope()); });
    out.mapAsync = await step(function () { return settled(buffer.mapAsync(GPUMapMode.READ)); });
    out.draw = thrown(function () {
      const texture = device.createTexture({ size: [1, 1], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT });
      const encoder = device.createCommandEncoder();
      const pass = encoder.beginRenderPass({ colorAttachments: [{ view: texture.createView(), loadOp: 'clear', storeOp: 'store' }] });
      pass.draw(3);
      pass.end();
      device.queue.submit([encoder.finish()]);
    });
    out.writeBuffer = thrown(function () { device.queue.writeBuffer(buffer, 0, new Uint32Array(4)); });
    out.mappedAtCreation = await step(function () {
      const made = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST, mappedAtCreation: true });
      const range = made.getMappedRange(8);
      if (range === undefined) return 'undefined';
      const before = range.constructor.name + ':' + range.byteLength;
      made.unmap();
      return before + ':' + range.byteLength;
    });
    out.size2To53 = thrown(function () { device.createBuffer({ size: Math.pow(2, 53), usage: GPUBufferUsage.COPY_DST }); });
    const module = device.createShaderModule({ code:
      '@vertex fn v() -> @builtin(position) vec4f { return vec4f(0); }\n' +
      '@fragment fn f() -> @location(0) vec4f { return vec4f(1); }\n' +
      '@compute @workgroup_size(1) fn c() {}\n' });
    out.renderPipelineAsync = await step(function () {
      return settled(device.createRenderPipelineAsync({ layout: 'auto', vertex: { module: module },
        fragment: { module: module, targets: [{ format: 'rgba8unorm' }] } }));
    });
    out.computePipelineAsync = await step(function () {
      return settled(device.createComputePipelineAsync({ layout: 'auto', compute: { module: module } }));
    });
    out.destroyAgain = thrown(function () { device.destroy(); });
    return out;
  }

  async function argumentChecks(gpu) {
    const adapter = await gpu.requestAdapter();
    const device = await adapter.requestDevice();
    const out = {};
    out.mappedAtCreationSize6 = await scoped(device, function () {
      device.createBuffer({ size: 6, usage: GPUBufferUsage.COPY_DST, mappedAtCreation: true });
    });
    const mapped = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST, mappedAtCreation: true });
    mapped.getMappedRange(0, 8);
    out.overlappingRange = thrown(function () { mapped.getMappedRange(4, 8); });
    out.disjointRange = thrown(function () { mapped.getMappedRange(8, 8); });
    mapped.unmap();
    const layout = device.createBindGroupLayout({ entries: [{ binding: 0, visibility: GPUShaderStage.COMPUTE,
      buffer: { type: 'storage', hasDynamicOffset: true } }] });
    const storage = device.createBuffer({ size: 1024, usage: GPUBufferUsage.STORAGE });
    const group = device.createBindGroup({ layout: layout, entries: [{ binding: 0, resource: { buffer: storage, size: 16 } }] });
    const offsets = function (fn) {
      return scoped(device, function () {
        const pass = device.createCommandEncoder().beginComputePass();
        fn(pass);
      });
    };
    out.dynamicOffsets = {
      twoTo53: await offsets(function (pass) { pass.setBindGroup(0, group, [Math.pow(2, 53)]); }),
      twoTo32: await offsets(function (pass) { pass.setBindGroup(0, group, [Math.pow(2, 32)]); }),
      negative: await offsets(function (pass) { pass.setBindGroup(0, group, [-1]); }),
      arrayStartPastEnd: await offsets(function (pass) { pass.setBindGroup(0, group, new Uint32Array([0]), 2, 0); }),
      arrayLengthPastEnd: await offsets(function (pass) { pass.setBindGroup(0, group, new Uint32Array([0]), 0, 2); }),
      arrayInRange: await offsets(function (pass) { pass.setBindGroup(0, group, new Uint32Array([7, 0]), 1, 1); }),
    };
    const target = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST });
    const source = new ArrayBuffer(16);
    structuredClone(source, { transfer: [source] });
    out.detachedWriteBuffer = thrown(function () { device.queue.writeBuffer(target, 0, source); });
    out.detachedViewWriteBuffer = thrown(function () {
      const bytes = new Uint8Array(16);
      structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
      device.queue.writeBuffer(target, 0, bytes);
    });
    out.preferredCanvasFormat = gpu.getPreferredCanvasFormat();
    out.size2To53 = await scoped(device, function () {
      device.createBuffer({ size: Math.pow(2, 53), usage: GPUBufferUsage.COPY_DST });
    });
    // A mapped range lends the buffer's memory: it cannot be transferred away, and after the unmap
    // and the destroy nothing can reach that memory any more.
    const lender = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST, mappedAtCreation: true });
    const lent = lender.getMappedRange();
    let moved = null;
    out.mappedRangeTransfer = thrown(function () { moved = structuredClone(lent, { transfer: [lent] }); });
    out.mappedRangeLengthAfterTransfer = lent.byteLength;
    out.mappedRangeClone = thrown(function () { structuredClone(lent); });
    lender.unmap();
    lender.destroy();
    out.mappedRangeLengthAfterUnmap = lent.byteLength;
    out.mappedRangeWriteAfterDestroy = thrown(function () {
      new Uint8Array(moved === null ? lent : moved).fill(7);
    });
    // A destroyed buffer still makes a valid bind group; the submit that uses it fails.
    const bufferLayout = device.createBindGroupLayout({ entries: [{ binding: 0, visibility: GPUShaderStage.COMPUTE,
      buffer: { type: 'storage' } }] });
    const gone = device.createBuffer({ size: 16, usage: GPUBufferUsage.STORAGE });
    gone.destroy();
    let goneGroup = null;
    out.bindGroupOfDestroyedBuffer = await scoped(device, function () {
      goneGroup = device.createBindGroup({ layout: bufferLayout, entries: [{ binding: 0, resource: { buffer: gone } }] });
    });
    const goneModule = device.createShaderModule({ code:
      '@group(0) @binding(0) var<storage, read_write> data : array<u32>;\n' +
      '@compute @workgroup_size(1) fn main() { data[0] = 1u; }\n' });
    const gonePipeline = device.createComputePipeline({ layout: device.createPipelineLayout({ bindGroupLayouts: [bufferLayout] }),
      compute: { module: goneModule } });
    const dispatch = function (group) {
      const encoder = device.createCommandEncoder();
      const pass = encoder.beginComputePass();
      pass.setPipeline(gonePipeline);
      pass.setBindGroup(0, group);
      pass.dispatchWorkgroups(1);
      pass.end();
      return encoder.finish();
    };
    out.bindGroupOfDestroyedBufferFinish = await scoped(device, function () { dispatch(goneGroup); });
    const goneCommands = dispatch(goneGroup);
    out.bindGroupOfDestroyedBufferSubmit = await scoped(device, function () { device.queue.submit([goneCommands]); });
    out.textureViewFormats = await scoped(device, function () {
      device.createTexture({ size: [1, 1], format: 'rgba8unorm', usage: GPUTextureUsage.TEXTURE_BINDING,
        viewFormats: ['rgba8unorm-srgb'] }).createView({ format: 'rgba8unorm-srgb' });
    });
    device.destroy();
    return out;
  }

  // Every uncaptured error reaches the handler, however many there are.
  async function uncaptured(gpu) {
    const device = await (await gpu.requestAdapter()).requestDevice();
    const count = 20000;
    let seen = 0;
    device.onuncapturederror = function () { ++seen; };
    for (let i = 0; i < count; ++i) device.createBuffer({ size: 4, usage: 0 });
    // Each round trip to the queue lets more of them arrive; all come within a few.
    for (let trips = 0; seen < count && trips < 50; ++trips) await device.queue.onSubmittedWorkDone();
    device.destroy();
    return { made: count, seen: seen };
  }

  // A case that throws answers what it threw; the next cases still run.
  async function guarded(fn, gpu) {
    try {
      return await fn(gpu);
    } catch (e) {
      return 'threw:' + (e && e.name ? e.name : String(e));
    }
  }

  return async function run(gpu) {
    return {
      argumentChecks: await guarded(argumentChecks, gpu),
      destroyed: await guarded(destroyed, gpu),
      refused: await guarded(refused, gpu),
      adapters: await guarded(adapters, gpu),
      uncaptured: await guarded(uncaptured, gpu),
    };
  };
})();
