// Frames that make a bind group for each of their draws, as engines that rebuild their groups
// every frame do: `draws` bind groups over slices of one uniform buffer, each set and drawn once
// in one render pass. Shared by the runtime's bind-group benchmark and its Dawn for Node peer; a
// frame's time is the script's, up to the submit.
globalThis.bindGroupBenchSetup = async function (gpu) {
  const device = await (await gpu.requestAdapter()).requestDevice();
  const module = device.createShaderModule({ code: `
    @group(0) @binding(0) var<uniform> offset: vec4f;
    @vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f { return vec4f(p * 0.01 + offset.xy, 0.0, 1.0); }
    @fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.5, 0.0, 1.0); }` });
  const pipeline = device.createRenderPipeline({ layout: 'auto',
    vertex: { module, entryPoint: 'vs', buffers: [{ arrayStride: 8, attributes: [{ shaderLocation: 0, offset: 0, format: 'float32x2' }] }] },
    fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] } });
  const vertices = device.createBuffer({ size: 24, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
  const uniforms = device.createBuffer({ size: 256 * 64, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
  const layout = pipeline.getBindGroupLayout(0);
  const view = device.createTexture({ size: [256, 256], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT }).createView();
  // Script time of one frame in milliseconds; `done` is its queue's work-done promise.
  return function frame(draws) {
    const start = performance.now();
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{ view, loadOp: 'clear', storeOp: 'store' }] });
    pass.setPipeline(pipeline);
    pass.setVertexBuffer(0, vertices);
    for (let i = 0; i < draws; ++i) {
      pass.setBindGroup(0, device.createBindGroup({ layout,
        entries: [{ binding: 0, resource: { buffer: uniforms, offset: (i % 64) * 256, size: 16 } }] }));
      pass.draw(3);
    }
    pass.end();
    device.queue.submit([encoder.finish()]);
    return { ms: performance.now() - start, done: device.queue.onSubmittedWorkDone() };
  };
};
