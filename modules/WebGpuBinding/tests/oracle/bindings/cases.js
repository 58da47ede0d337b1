// Script cases run unchanged in the runtime's realm and, by record.mjs, in Node with Dawn for
// Node. Each case answers a plain value: settlement kinds, exception names and bytes; message
// texts differ between implementations and are not compared.
var webgpuCases = (function () {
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

  // The error class a validation scope catches around `fn`, or 'null'.
  async function scoped(device, fn) {
    device.pushErrorScope('validation');
    const threw = thrown(fn);
    const caught = await settled(device.popErrorScope());
    return threw === 'returned' ? caught : threw + '/' + caught;
  }

  async function readBuffer(device, source, size) {
    const readback = device.createBuffer({ size: size, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(source, 0, readback, 0, size);
    device.queue.submit([encoder.finish()]);
    await readback.mapAsync(GPUMapMode.READ);
    const out = Array.from(new Uint32Array(readback.getMappedRange()));
    readback.unmap();
    return out;
  }

  const shader =
    '@group(0) @binding(0) var<storage, read_write> data : array<u32>;\n' +
    '@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id : vec3<u32>) {\n' +
    '  data[id.x] = data[id.x] * 3u + id.x;\n' +
    '}\n';

  async function compute(device) {
    const input = new Uint32Array([1, 2, 3, 4, 5, 6, 7, 8]);
    const storage = device.createBuffer({
      size: input.byteLength,
      usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST,
    });
    device.queue.writeBuffer(storage, 0, input);
    const module = device.createShaderModule({ code: shader });
    const pipeline = device.createComputePipeline({ layout: 'auto', compute: { module: module, entryPoint: 'main' } });
    const group = device.createBindGroup({
      layout: pipeline.getBindGroupLayout(0),
      entries: [{ binding: 0, resource: { buffer: storage } }],
    });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.dispatchWorkgroups(2);
    pass.end();
    device.queue.submit([encoder.finish()]);
    return readBuffer(device, storage, input.byteLength);
  }

  return async function run(gpu) {
    const out = {};
    const adapter = await gpu.requestAdapter();
    out.adapter = adapter === null ? 'null' : adapter.constructor.name;
    const device = await adapter.requestDevice();
    out.device = device.constructor.name;
    out.queueIsQueue = device.queue instanceof GPUQueue;
    out.sameQueue = device.queue === device.queue;
    out.compute = await compute(device);

    out.flags = [GPUBufferUsage.MAP_READ, GPUBufferUsage.STORAGE, GPUBufferUsage.QUERY_RESOLVE, GPUMapMode.WRITE,
      GPUShaderStage.COMPUTE, GPUTextureUsage.RENDER_ATTACHMENT, GPUColorWrite.ALL];
    out.illegalConstructor = thrown(function () { return new GPUBuffer(); });
    const buffer = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST, label: 'first' });
    out.bufferAttributes = [buffer.size, buffer.usage, buffer.mapState, buffer.label];
    buffer.label = 'renamed';
    out.relabelled = buffer.label;
    out.wrongReceiver = thrown(function () { GPUBuffer.prototype.unmap.call(device); });
    out.wrongReceiverAttribute = thrown(function () {
      Object.getOwnPropertyDescriptor(GPUBuffer.prototype, 'size').get.call(device.queue);
    });

    // Conversions: required members, ranges and brands.
    out.conversions = {
      noSize: thrown(function () { device.createBuffer({ usage: 8 }); }),
      negativeSize: thrown(function () { device.createBuffer({ size: -1, usage: 8 }); }),
      infiniteSize: thrown(function () { device.createBuffer({ size: Infinity, usage: 8 }); }),
      fractionalSize: thrown(function () { device.createBuffer({ size: 4.9, usage: 8 }).destroy(); }),
      stringSize: thrown(function () { device.createBuffer({ size: '8', usage: 8 }).destroy(); }),
      hugeUsage: thrown(function () { device.createBuffer({ size: 4, usage: 4294967296 }); }),
      wrongBrand: thrown(function () { device.queue.writeBuffer(device, 0, new Uint32Array(1)); }),
      submitNothing: thrown(function () { device.queue.submit(); }),
      submitNonIterable: thrown(function () { device.queue.submit(5); }),
      submitWrongBrand: thrown(function () { device.queue.submit([buffer]); }),
      badFilter: thrown(function () { device.pushErrorScope('everything'); }),
      noCode: thrown(function () { device.createShaderModule({}); }),
    };

    // Settlements.
    out.settlements = {
      emptyScopeStack: await settled(device.popErrorScope()),
      mapUnmappable: await settled(buffer.mapAsync(GPUMapMode.READ)),
      workDone: await settled(device.queue.onSubmittedWorkDone()),
      badUsage: await scoped(device, function () {
        device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE });
      }),
      goodBuffer: await scoped(device, function () { device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_DST }); }),
      badShader: await scoped(device, function () { device.createShaderModule({ code: 'fn main( {' }); }),
      passUsedAfterEnd: await scoped(device, function () {
        const encoder = device.createCommandEncoder();
        const pass = encoder.beginComputePass();
        pass.end();
        pass.end();
      }),
      finishTwice: await scoped(device, function () {
        const encoder = device.createCommandEncoder();
        encoder.finish();
        encoder.finish();
      }),
      resubmit: await scoped(device, function () {
        const commands = device.createCommandEncoder().finish();
        device.queue.submit([commands]);
        device.queue.submit([commands]);
      }),
      destroyTwice: await scoped(device, function () {
        const b = device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_DST });
        b.destroy();
        b.destroy();
      }),
    };
    return out;
  };
})();
