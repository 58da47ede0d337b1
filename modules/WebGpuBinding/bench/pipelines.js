// Synchronous pipeline creation as engines do it at start-up: `count` render pipelines, each from
// a shader module of its own (a different constant, so no cache may serve one pipeline for another)
// or all from one module with a different blend state each. Shared by the runtime's pipeline
// benchmark and its Dawn for Node peer; the run ends when the device has answered its error scope,
// so that every pipeline has been made, and answers how many were refused.
globalThis.pipelineBenchSetup = async function (gpu) {
  const adapter = await gpu.requestAdapter();
  return adapter.requestDevice();
};

globalThis.pipelineBenchRun = async function (device, count, modulePerPipeline, seed) {
  const code = (n) => `
    struct Out { @builtin(position) position: vec4f, @location(0) colour: vec4f };
    @vertex fn vs(@location(0) p: vec3f, @location(1) n: vec3f) -> Out {
      var out: Out;
      out.position = vec4f(p * ${(n + 1).toFixed(1)}e-4, 1.0);
      out.colour = vec4f(n * 0.5 + 0.5, 1.0);
      return out;
    }
    @fragment fn fs(in: Out) -> @location(0) vec4f { return in.colour * ${(n % 97 + 1).toFixed(1)}e-2; }`;
  const shared = device.createShaderModule({ code: code(seed) });
  const factors = ['one', 'zero', 'src-alpha', 'one-minus-src-alpha', 'dst', 'src'];
  const pipelines = [];
  device.pushErrorScope('validation');
  for (let i = 0; i < count; ++i) {
    const module = modulePerPipeline ? device.createShaderModule({ code: code(seed * 100000 + i) }) : shared;
    const blend = { color: { srcFactor: factors[i % 6], dstFactor: factors[Math.floor(i / 6) % 6], operation: 'add' },
      alpha: { srcFactor: factors[Math.floor(i / 36) % 6], dstFactor: 'one', operation: ['add', 'subtract'][Math.floor(i / 216) % 2] } };
    pipelines.push(device.createRenderPipeline({ layout: 'auto',
      vertex: { module, entryPoint: 'vs', buffers: [{ arrayStride: 24, attributes: [
        { shaderLocation: 0, offset: 0, format: 'float32x3' }, { shaderLocation: 1, offset: 12, format: 'float32x3' }] }] },
      fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm', blend }] },
      primitive: { topology: 'triangle-list', cullMode: ['none', 'back'][i % 2] },
      depthStencil: { format: 'depth24plus', depthWriteEnabled: true, depthCompare: 'less' } }));
  }
  const error = await device.popErrorScope();
  return error === null ? 'ok' : 'refused: ' + error.message;
};
