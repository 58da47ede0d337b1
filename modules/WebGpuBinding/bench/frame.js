// One frame of a draw-heavy scene: many small draws with their bind groups and vertex buffers, and
// per-frame uniform writes. Shared by the runtime's tape benchmark and its Dawn for Node peer.
globalThis.tapeBenchSetup = async function (gpu) {
  const adapter = await gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const module = device.createShaderModule({ code: `
    @group(0) @binding(0) var<uniform> offset: vec4f;
    @vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f { return vec4f(p * 0.01 + offset.xy, 0.0, 1.0); }
    @fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.5, 0.0, 1.0); }` });
  const pipeline = device.createRenderPipeline({ layout: 'auto',
    vertex: { module, entryPoint: 'vs', buffers: [{ arrayStride: 8, attributes: [{ shaderLocation: 0, offset: 0, format: 'float32x2' }] }] },
    fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] } });
  const vertices = device.createBuffer({ size: 24, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(vertices, 0, new Float32Array([-1, -1, 1, -1, 0, 1]));
  const uniforms = [], groups = [];
  for (let i = 0; i < 64; ++i) {
    const u = device.createBuffer({ size: 256, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    uniforms.push(u);
    groups.push(device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries: [{ binding: 0, resource: { buffer: u } }] }));
  }
  const target = device.createTexture({ size: [256, 256], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT });
  const view = target.createView();
  const data = new Float32Array(4);
  return function frame(draws) {
    for (let i = 0; i < uniforms.length; ++i) {
      data[0] = (i % 8) / 4 - 1;
      data[1] = Math.floor(i / 8) / 4 - 1;
      device.queue.writeBuffer(uniforms[i], 0, data);
    }
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{ view, loadOp: 'clear', storeOp: 'store' }] });
    pass.setPipeline(pipeline);
    pass.setVertexBuffer(0, vertices);
    for (let i = 0; i < draws; ++i) {
      pass.setBindGroup(0, groups[i % groups.length]);
      pass.draw(3);
    }
    pass.end();
    device.queue.submit([encoder.finish()]);
    return device.queue.onSubmittedWorkDone();
  };
};
