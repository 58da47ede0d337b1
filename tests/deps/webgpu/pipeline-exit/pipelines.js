// A scene that makes 2,000 render pipelines, each from a module of its own so that each is a
// compile of its own, asked for at once without awaiting; the canvas is cleared every frame
// meanwhile. Logged: "pipeline-exit: asked <n>" once every request is made, "pipeline-exit:
// settled <n>" when every compile has answered.
(async () => {
  const canvas = document.getElementById('screen');
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const format = navigator.gpu.getPreferredCanvasFormat();
  const context = canvas.getContext('webgpu');
  context.configure({ device, format });
  const count = 2000;
  const requests = [];
  for (let i = 0; i < count; ++i) {
    const module = device.createShaderModule({
      code: `@vertex fn vs(@builtin(vertex_index) v: u32) -> @builtin(position) vec4f {
               let x = f32(v % 2u) * ${(i % 97) / 97};
               return vec4f(x, f32(v / 2u), 0.0, 1.0);
             }
             @fragment fn fs() -> @location(0) vec4f { return vec4f(${(i % 89) / 89}, 0.5, 0.25, 1.0); }`,
    });
    requests.push(device.createRenderPipelineAsync({
      layout: 'auto',
      vertex: { module, entryPoint: 'vs' },
      fragment: { module, entryPoint: 'fs', targets: [{ format }] },
    }));
  }
  console.log('pipeline-exit: asked ' + requests.length);
  const frame = () => {
    const encoder = device.createCommandEncoder();
    encoder.beginRenderPass({
      colorAttachments: [{ view: context.getCurrentTexture().createView(), loadOp: 'clear', storeOp: 'store',
                           clearValue: { r: 0.1, g: 0.2, b: 0.3, a: 1 } }],
    }).end();
    device.queue.submit([encoder.finish()]);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const answers = await Promise.allSettled(requests);
  console.log('pipeline-exit: settled ' + answers.length);
})().catch((error) => console.log('pipeline-exit: failed ' + error));
Promise.resolve();
