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

  // What each object holds of its own, its prototype chain, and its attributes as read through
  // the prototype's getters, on itself and on an object of another kind.
  function ownProperties(objects) {
    const chain = function (o) {
      const names = [];
      for (let p = Object.getPrototypeOf(o); p !== null; p = Object.getPrototypeOf(p)) {
        names.push(Object.prototype.hasOwnProperty.call(p, 'constructor') ? p.constructor.name : '?');
      }
      return names;
    };
    const getter = function (o, name) {
      for (let p = Object.getPrototypeOf(o); p !== null; p = Object.getPrototypeOf(p)) {
        const d = Object.getOwnPropertyDescriptor(p, name);
        if (d) return d.get ? [p.constructor.name, typeof d.set, d.enumerable, d.configurable] : 'data';
      }
      return 'none';
    };
    const attributes = {
      scopeError: ['message'], madeValidation: ['message'], madeOutOfMemory: ['message'], madeInternal: ['message'],
      pipelineError: ['message', 'name', 'reason'], lostInfo: ['message', 'reason'], compilationInfo: ['messages'],
      compilationMessage: ['message', 'type', 'lineNum', 'linePos', 'offset', 'length'],
    };
    const out = {};
    Object.keys(objects).forEach(function (key) {
      const o = objects[key];
      const read = {};
      attributes[key].forEach(function (name) {
        const g = getter(o, name);
        const value = o[name];
        read[name] = { getter: g, type: Array.isArray(value) ? 'array' : typeof value,
          foreign: Array.isArray(g) ? thrown(function () {
            let p = Object.getPrototypeOf(o);
            while (!Object.getOwnPropertyDescriptor(p, name)) p = Object.getPrototypeOf(p);
            Object.getOwnPropertyDescriptor(p, name).get.call({});
          }) : 'none' };
      });
      out[key] = { own: Object.getOwnPropertyNames(o).sort(), chain: chain(o), attributes: read,
        keys: Object.keys(o), json: JSON.stringify(o) };
    });
    out.madeMessage = objects.madeValidation.message;
    out.madeMessageWritten = (function () {
      const e = new GPUInternalError('a');
      return [thrown(function () { e.message = 'b'; }), e.message];
    })();
    return out;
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

  // The same program through an explicit layout, its input staged through a texture copy chain.
  async function explicitLayout(device) {
    const input = new Uint32Array([10, 20, 30, 40, 50, 60, 70, 80]);
    const staging = device.createBuffer({ size: 256 * 2, usage: GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(staging, 0, input.subarray(0, 4));
    device.queue.writeBuffer(staging, 256, input.subarray(4));
    const a = device.createTexture({ size: [4, 2], format: 'r32uint', usage: GPUTextureUsage.COPY_DST | GPUTextureUsage.COPY_SRC });
    const b = device.createTexture({ size: [4, 2], format: 'r32uint', usage: GPUTextureUsage.COPY_DST | GPUTextureUsage.COPY_SRC });
    const storage = device.createBuffer({ size: 256 * 2, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
    const layout = device.createBindGroupLayout({
      entries: [{ binding: 0, visibility: GPUShaderStage.COMPUTE, buffer: { type: 'storage' } }],
    });
    const module = device.createShaderModule({ code: shader });
    const pipeline = device.createComputePipeline({
      layout: device.createPipelineLayout({ bindGroupLayouts: [layout] }), compute: { module: module },
    });
    const group = device.createBindGroup({ layout: layout, entries: [{ binding: 0, resource: { buffer: storage, offset: 0, size: 32 } }] });
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToTexture({ buffer: staging, bytesPerRow: 256 }, { texture: a }, [4, 2]);
    encoder.copyTextureToTexture({ texture: a }, { texture: b }, { width: 4, height: 2 });
    encoder.copyTextureToBuffer({ texture: b, origin: [0, 0] }, { buffer: storage, bytesPerRow: 256 }, [4, 1]);
    encoder.copyTextureToBuffer({ texture: b, origin: { y: 1 } }, { buffer: storage, offset: 16, bytesPerRow: 256 }, [4, 1]);
    const pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.dispatchWorkgroups(2);
    pass.end();
    device.queue.submit([encoder.finish()]);
    const sampler = device.createSampler({ magFilter: 'linear', addressModeU: 'repeat', maxAnisotropy: 1 });
    return { words: await readBuffer(device, storage, 32), sampler: sampler.constructor.name };
  }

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

  const drawShader =
    '@vertex fn vs(@location(0) p : vec2<f32>) -> @builtin(position) vec4<f32> { return vec4<f32>(p, 0.0, 1.0); }\n' +
    '@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.5, 0.25, 1.0); }\n';

  // Bytes of a 4x4 RGBA8 texture through a copy into a buffer with 256-byte rows; the first row.
  async function readTexture(device, texture) {
    const readback = device.createBuffer({ size: 256 * 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    const encoder = device.createCommandEncoder();
    encoder.copyTextureToBuffer({ texture: texture }, { buffer: readback, bytesPerRow: 256 }, [4, 4]);
    device.queue.submit([encoder.finish()]);
    await readback.mapAsync(GPUMapMode.READ);
    const rows = [];
    for (let y = 0; y < 4; ++y) rows.push(Array.from(new Uint8Array(readback.getMappedRange(y * 256, 16))));
    readback.unmap();
    return rows;
  }

  // A clear, then a triangle from a vertex buffer over the left half of a 4x4 target.
  async function render(device) {
    const texture = device.createTexture({
      size: { width: 4, height: 4 }, format: 'rgba8unorm',
      usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC,
    });
    const vertices = new Float32Array([-1, -1, 0, -1, -1, 3, 0, 3, 0, -1, -1, 3]);
    const vertexBuffer = device.createBuffer({ size: vertices.byteLength, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(vertexBuffer, 0, vertices);
    const module = device.createShaderModule({ code: drawShader });
    const pipeline = device.createRenderPipeline({
      layout: 'auto',
      vertex: { module: module, entryPoint: 'vs',
        buffers: [{ arrayStride: 8, attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 0 }] }] },
      fragment: { module: module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] },
      primitive: { topology: 'triangle-list' },
    });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({
      colorAttachments: [{ view: texture.createView(), clearValue: [0, 0, 1, 1], loadOp: 'clear', storeOp: 'store' }],
    });
    pass.setPipeline(pipeline);
    pass.setVertexBuffer(0, vertexBuffer);
    pass.draw(6);
    pass.end();
    device.queue.submit([encoder.finish()]);
    return {
      attributes: [texture.width, texture.height, texture.depthOrArrayLayers, texture.mipLevelCount,
        texture.sampleCount, texture.dimension, texture.format, texture.usage, String(texture.textureBindingViewDimension)],
      rows: await readTexture(device, texture),
    };
  }

  // A triangle over half of a 4x4 target inside an occlusion query: whether samples passed.
  async function occlusion(device) {
    const set = device.createQuerySet({ type: 'occlusion', count: 2, label: 'occlusion' });
    const texture = device.createTexture({ size: [4, 4], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT });
    const vertices = new Float32Array([-1, -1, 0, -1, -1, 3]);
    const vertexBuffer = device.createBuffer({ size: vertices.byteLength, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(vertexBuffer, 0, vertices);
    const module = device.createShaderModule({ code: drawShader });
    const pipeline = device.createRenderPipeline({
      layout: 'auto',
      vertex: { module: module, buffers: [{ arrayStride: 8, attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 0 }] }] },
      fragment: { module: module, targets: [{ format: 'rgba8unorm' }] },
    });
    const resolved = device.createBuffer({ size: 16, usage: GPUBufferUsage.QUERY_RESOLVE | GPUBufferUsage.COPY_SRC });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({
      colorAttachments: [{ view: texture.createView(), loadOp: 'clear', storeOp: 'store' }],
      occlusionQuerySet: set,
    });
    pass.setPipeline(pipeline);
    pass.setVertexBuffer(0, vertexBuffer);
    pass.beginOcclusionQuery(0);
    pass.draw(3);
    pass.endOcclusionQuery();
    pass.beginOcclusionQuery(1);
    pass.endOcclusionQuery();
    pass.end();
    encoder.resolveQuerySet(set, 0, 2, resolved, 0);
    device.queue.submit([encoder.finish()]);
    const words = await readBuffer(device, resolved, 16);
    return { type: set.type, count: set.count, label: set.label, drawn: words[0] + words[1] > 0, empty: words[2] + words[3] };
  }

  function capabilities(adapter, device) {
    const names = Object.getOwnPropertyNames(GPUSupportedLimits.prototype).filter(function (n) { return n !== 'constructor'; });
    return {
      limitsAreNumbers: names.every(function (n) { return typeof adapter.limits[n] === 'number' && typeof device.limits[n] === 'number'; }),
      deviceWithinAdapter: names.every(function (n) {
        return n.indexOf('min') === 0 ? device.limits[n] >= adapter.limits[n] : device.limits[n] <= adapter.limits[n];
      }),
      sameObjects: [adapter.limits === adapter.limits, adapter.features === adapter.features, adapter.info === adapter.info,
        device.limits === device.limits, device.features === device.features],
      featureNamesAreStrings: Array.from(adapter.features).every(function (f) { return typeof f === 'string'; }),
      deviceFeaturesFromAdapter: Array.from(device.features).every(function (f) { return adapter.features.has(f); }),
      unknownFeature: adapter.features.has('no-such-feature'),
      sizeMatches: adapter.features.size === Array.from(adapter.features).length,
      infoTypes: [typeof adapter.info.vendor, typeof adapter.info.architecture, typeof adapter.info.device,
        typeof adapter.info.description, typeof adapter.info.subgroupMinSize, typeof adapter.info.isFallbackAdapter],
      deviceInfoVendor: device.adapterInfo.vendor === adapter.info.vendor,
      foreignLimits: thrown(function () {
        Object.getOwnPropertyDescriptor(GPUSupportedLimits.prototype, 'maxBindGroups').get.call({});
      }),
      foreignFeatures: thrown(function () { GPUSupportedFeatures.prototype.has.call({}, 'x'); }),
    };
  }

  async function writeTexture(device) {
    const texture = device.createTexture({ size: [4, 4], format: 'rgba8unorm', usage: GPUTextureUsage.COPY_DST | GPUTextureUsage.COPY_SRC });
    const texels = new Uint8Array(8 * 4);
    for (let i = 0; i < texels.length; ++i) texels[i] = i * 7;
    device.queue.writeTexture({ texture: texture, origin: { x: 1, y: 2 } }, texels, { bytesPerRow: 8 }, { width: 2, height: 2 });
    return readTexture(device, texture);
  }

  // What a listener hears of an error no scope caught.
  async function uncaptured(device) {
    const heard = [];
    const done = new Promise(function (resolve) {
      device.addEventListener('uncapturederror', function listener(event) {
        device.removeEventListener('uncapturederror', listener);
        heard.push(['listener', event.type, event.error.constructor.name, event instanceof GPUUncapturedErrorEvent,
          event instanceof Event, typeof event.error.message]);
        resolve();
      });
    });
    device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE });
    // Chromium now and then drops the event; its recording waits at most 3 s for it.
    await Promise.race([done, new Promise(function (r) { setTimeout(r, 3000); })]);
    return { heard: heard, isTarget: device instanceof EventTarget };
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
    out.explicitLayout = await explicitLayout(device);
    const asyncModule = device.createShaderModule({ code: shader + drawShader });
    out.asyncPipelines = {
      compute: await settled(device.createComputePipelineAsync({ layout: 'auto', compute: { module: asyncModule, entryPoint: 'main' } })),
      render: await settled(device.createRenderPipelineAsync({
        layout: 'auto',
        vertex: { module: asyncModule, entryPoint: 'vs',
          buffers: [{ arrayStride: 8, attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 0 }] }] },
        fragment: { module: asyncModule, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] },
      })),
      badEntryPoint: await settled(device.createComputePipelineAsync({ layout: 'auto', compute: { module: asyncModule, entryPoint: 'nope' } })),
    };
    out.render = await render(device);
    out.writeTexture = await writeTexture(device);
    out.occlusion = await occlusion(device);
    out.capabilities = capabilities(adapter, device);
    out.uncaptured = await uncaptured(device);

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
      swizzleIdentity: await scoped(device, function () {
        device.createTexture({ size: [1, 1], format: 'rgba8unorm', usage: GPUTextureUsage.TEXTURE_BINDING })
          .createView({ swizzle: 'rgba' });
      }),
      swizzleOther: await scoped(device, function () {
        device.createTexture({ size: [1, 1], format: 'rgba8unorm', usage: GPUTextureUsage.TEXTURE_BINDING })
          .createView({ swizzle: 'bgra' });
      }),
      badFormat: await scoped(device, function () {
        device.createTexture({ size: [1, 1], format: 'rgba9unorm', usage: GPUTextureUsage.TEXTURE_BINDING });
      }),
      zeroSizedTexture: await scoped(device, function () {
        device.createTexture({ size: [0, 1], format: 'rgba8unorm', usage: GPUTextureUsage.TEXTURE_BINDING });
      }),
      missingLoadOp: await scoped(device, function () {
        const t = device.createTexture({ size: [1, 1], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT });
        device.createCommandEncoder().beginRenderPass({ colorAttachments: [{ view: t.createView(), storeOp: 'store' }] });
      }),
      drawAfterEnd: await scoped(device, function () {
        const t = device.createTexture({ size: [1, 1], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT });
        const pass = device.createCommandEncoder().beginRenderPass({
          colorAttachments: [{ view: t.createView(), loadOp: 'clear', storeOp: 'store' }] });
        pass.end();
        pass.draw(3);
      }),
      badAnisotropy: await scoped(device, function () { device.createSampler({ maxAnisotropy: 0 }); }),
      layoutWithoutResource: await scoped(device, function () {
        device.createBindGroupLayout({ entries: [{ binding: 0, visibility: GPUShaderStage.COMPUTE }] });
      }),
      // Empty layout members take their dictionaries' defaults (as three.js's layouts rely on).
      layoutDefaults: await scoped(device, function () {
        device.createBindGroupLayout({ entries: [
          { binding: 0, visibility: GPUShaderStage.COMPUTE, buffer: {} },
          { binding: 1, visibility: GPUShaderStage.COMPUTE, sampler: {} },
          { binding: 2, visibility: GPUShaderStage.COMPUTE, texture: {} },
          { binding: 3, visibility: GPUShaderStage.COMPUTE, storageTexture: { format: 'rgba8unorm' } }] });
      }),
      debugGroups: await scoped(device, function () {
        const encoder = device.createCommandEncoder();
        encoder.pushDebugGroup('frame');
        const pass = encoder.beginComputePass();
        pass.pushDebugGroup('pass');
        pass.insertDebugMarker('here');
        pass.popDebugGroup();
        pass.end();
        encoder.insertDebugMarker('after');
        encoder.popDebugGroup();
        encoder.finish();
      }),
      unbalancedDebugGroup: await scoped(device, function () {
        const encoder = device.createCommandEncoder();
        encoder.popDebugGroup();
        encoder.finish();
      }),
      indirectDispatchFromUnflaggedBuffer: await scoped(device, function () {
        const encoder = device.createCommandEncoder();
        const pass = encoder.beginComputePass();
        pass.dispatchWorkgroupsIndirect(device.createBuffer({ size: 12, usage: GPUBufferUsage.STORAGE }), 0);
        pass.end();
        encoder.finish();
      }),
      destroyTwice: await scoped(device, function () {
        const b = device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_DST });
        b.destroy();
        b.destroy();
      }),
    };
    const badInfo = await device.createShaderModule({ code: 'fn main( {' }).getCompilationInfo();
    const goodInfo = await device.createShaderModule({ code: shader }).getCompilationInfo();
    out.compilationInfo = [badInfo.constructor.name, badInfo.messages.length > 0, badInfo.messages[0].type,
      badInfo.messages[0].lineNum, typeof badInfo.messages[0].message, goodInfo.messages.length];
    device.pushErrorScope('validation');
    device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE });
    const scopeError = await device.popErrorScope();
    const pipelineError = await device.createComputePipelineAsync({ layout: 'auto',
      compute: { module: device.createShaderModule({ code: shader }), entryPoint: 'no_such_entry' } })
      .then(function () { return null; }, function (e) { return e; });
    // A pipeline error is a platform object that no clone writes, made or thrown, alone or held.
    out.pipelineErrorClone = [pipelineError, new GPUPipelineError('made', { reason: 'internal' }),
      { inside: [pipelineError] }].map(function (value) {
      try {
        const copy = structuredClone(value);
        return ['cloned', Object.getPrototypeOf(copy).constructor.name, copy.name];
      } catch (error) {
        return [error.name, error instanceof DOMException];
      }
    });
    // No WebGPU object is serialisable, whether the binding made it natively or in script.
    out.platformObjectClones = {
      scopeError: scopeError, madeValidation: new GPUValidationError('made'), madeOutOfMemory: new GPUOutOfMemoryError('m'),
      madeInternal: new GPUInternalError('m'), compilationInfo: badInfo, compilationMessage: badInfo.messages[0],
      limits: device.limits, features: device.features, adapterInfo: device.adapterInfo, queue: device.queue,
      device: device, buffer: device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_DST }),
      wgslFeatures: gpu.wgslLanguageFeatures, gpu: gpu,
    };
    Object.keys(out.platformObjectClones).forEach(function (key) {
      const value = out.platformObjectClones[key];
      try {
        const copy = structuredClone(value);
        out.platformObjectClones[key] = ['cloned', Object.prototype.toString.call(copy)];
      } catch (error) {
        out.platformObjectClones[key] = [error.name];
      }
    });
    const lost = device.lost;
    out.lostIsSame = lost === device.lost;
    device.destroy();
    const info = await lost;
    out.lost = [info.constructor.name, info.reason, typeof info.message];
    out.ownProperties = ownProperties({ scopeError: scopeError, madeValidation: new GPUValidationError('made'),
      madeOutOfMemory: new GPUOutOfMemoryError('made'), madeInternal: new GPUInternalError('made'),
      pipelineError: pipelineError, lostInfo: info, compilationInfo: badInfo, compilationMessage: badInfo.messages[0] });
    return out;
  };
})();
