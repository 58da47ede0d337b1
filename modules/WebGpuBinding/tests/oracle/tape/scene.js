// A small scene drawn with every command the tape records (pipelines, bind groups, vertex and index
// buffers, viewports, scissors, draws, queue writes), read back as pixels. Run in the runtime with
// the tape on and off, and in Node with Dawn for Node (record.mjs) for the expected pixels.
globalThis.tapeScene = async function (gpu) {
  const adapter = await gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const W = 64, H = 64;
  const module = device.createShaderModule({ code: `
    struct U { color: vec4f, offset: vec2f };
    @group(0) @binding(0) var<uniform> u: U;
    @vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f { return vec4f(p + u.offset, 0.0, 1.0); }
    @fragment fn fs() -> @location(0) vec4f { return u.color; }` });
  const pipeline = device.createRenderPipeline({
    layout: 'auto',
    vertex: { module, entryPoint: 'vs',
      buffers: [{ arrayStride: 8, attributes: [{ shaderLocation: 0, offset: 0, format: 'float32x2' }] }] },
    fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] },
    primitive: { topology: 'triangle-list' },
  });
  const vertices = device.createBuffer({ size: 48, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(vertices, 0, new Float32Array([-0.5, -0.5, 0.5, -0.5, 0, 0.5, -1, -1, -0.4, -1, -1, -0.4]));
  const indices = device.createBuffer({ size: 8, usage: GPUBufferUsage.INDEX | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(indices, 0, new Uint16Array([3, 4, 5, 0]));
  const colors = [[1, 0, 0, 0, 0], [0, 1, 0, 0.3, 0.2], [0, 0, 1, -0.3, 0.3], [1, 1, 0, 0.6, -0.4]];
  const groups = colors.map(([r, g, b, x, y]) => {
    const uniform = device.createBuffer({ size: 256, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    const data = new Float32Array(64);
    data.set([r, g, b, 1, x, y]);
    device.queue.writeBuffer(uniform, 0, data, 0, 8);
    return device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries: [{ binding: 0, resource: { buffer: uniform } }] });
  });
  const target = device.createTexture({ size: [W, H], format: 'rgba8unorm',
    usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC });
  const read = device.createBuffer({ size: 256 * H, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
  const encoder = device.createCommandEncoder();
  const view = target.createView();
  let pass = encoder.beginRenderPass({ colorAttachments: [{ view, loadOp: 'clear', clearValue: [0, 0, 0, 1], storeOp: 'store' }] });
  pass.setPipeline(pipeline);
  pass.setVertexBuffer(0, vertices);
  pass.setViewport(0, 0, W, H, 0, 1);
  pass.setScissorRect(0, 0, W, H);
  for (let i = 0; i < 3; ++i) {
    pass.setBindGroup(0, groups[i]);
    pass.draw(3);
  }
  pass.setIndexBuffer(indices, 'uint16');
  pass.setBindGroup(0, groups[3]);
  pass.drawIndexed(3);
  pass.setScissorRect(0, 0, W / 2, H);
  pass.setViewport(0, 0, W / 2, H / 2, 0, 1);
  pass.setBindGroup(0, groups[1]);
  pass.draw(3, 1, 0, 0);
  pass.end();
  // A second pass over the first: the recorded pass switch follows the pass object.
  pass = encoder.beginRenderPass({ colorAttachments: [{ view, loadOp: 'load', storeOp: 'store' }] });
  pass.setPipeline(pipeline);
  pass.setVertexBuffer(0, vertices, 24, 24);
  pass.setBindGroup(0, groups[2]);
  pass.draw(3);
  pass.end();
  // A third pass replays a render bundle recorded once.
  const bundleEncoder = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'], label: 'bundle' });
  bundleEncoder.setPipeline(pipeline);
  bundleEncoder.setVertexBuffer(0, vertices);
  bundleEncoder.setIndexBuffer(indices, 'uint16');
  bundleEncoder.setBindGroup(0, groups[3]);
  bundleEncoder.pushDebugGroup('bundle');
  bundleEncoder.draw(3, 1, 3, 0);
  bundleEncoder.popDebugGroup();
  bundleEncoder.setBindGroup(0, groups[0]);
  bundleEncoder.drawIndexed(3, 1, 0, 0, 0);
  const bundle = bundleEncoder.finish();
  pass = encoder.beginRenderPass({ colorAttachments: [{ view, loadOp: 'load', storeOp: 'store' }] });
  pass.setViewport(W / 2, 0, W / 2, H / 2, 0, 1);
  pass.executeBundles([bundle]);
  pass.end();
  encoder.copyTextureToBuffer({ texture: target }, { buffer: read, bytesPerRow: 256 }, [W, H]);
  device.queue.submit([encoder.finish()]);
  await read.mapAsync(GPUMapMode.READ);
  const bytes = new Uint8Array(read.getMappedRange());
  // Rows of RGBA pixels as hex, one string per row.
  const rows = [];
  for (let y = 0; y < H; ++y) {
    let row = '';
    for (let x = 0; x < W * 4; ++x) row += (bytes[y * 256 + x] + 256).toString(16).slice(1);
    rows.push(row);
  }
  read.unmap();
  return { rows };
};
