// Three WebGPU canvases over a grey page, cleared every frame, placed and cleared as the WebGL
// scene's plain, translucent and opaque canvases (../webgl-canvases), so Chromium's screen of that
// page is what they must show: canvas compositing takes a context's alpha mode the same way for
// both APIs. `webgpuCanvasesDrawn` counts the frames drawn.
(function () {
  document.body.style.margin = '0';
  document.body.style.background = 'rgb(200, 200, 200)';
  globalThis.webgpuCanvasesDrawn = 0;
  const place = (left, top) => {
    const canvas = document.createElement('canvas');
    canvas.width = 70;
    canvas.height = 50;
    canvas.style.position = 'absolute';
    canvas.style.left = left + 'px';
    canvas.style.top = top + 'px';
    document.body.appendChild(canvas);
    return canvas.getContext('webgpu');
  };
  const scenes = [
    [place(0, 0), 'opaque', [0.2, 0.4, 0.6, 1]],
    [place(0, 50), 'premultiplied', [0, 0, 0.5, 0.5]],
    [place(70, 50), 'opaque', [0.5, 0, 0, 0]],
  ];
  const start = (device) => {
    for (const [context, alphaMode] of scenes) context.configure({device, format: 'bgra8unorm', alphaMode});
    const frame = () => {
      const encoder = device.createCommandEncoder();
      for (const [context, , clearValue] of scenes) {
        encoder.beginRenderPass({colorAttachments: [{view: context.getCurrentTexture().createView(),
          loadOp: 'clear', storeOp: 'store', clearValue}]}).end();
      }
      device.queue.submit([encoder.finish()]);
      globalThis.webgpuCanvasesDrawn++;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  // The host may give `navigator.gpu` after the entry ran.
  const wait = () => {
    if (typeof navigator === 'undefined' || !navigator.gpu) { requestAnimationFrame(wait); return; }
    navigator.gpu.requestAdapter().then((adapter) => adapter.requestDevice()).then(start);
  };
  wait();
})();
