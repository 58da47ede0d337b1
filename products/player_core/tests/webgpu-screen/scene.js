// A game's page as the player and Chromium both run it: a coloured body and one canvas over the
// whole 160 × 120 window (with `inset`, over its middle 80 × 60 only, the page around it). `mode`
// says what the canvas does (in `alphaMode`, 'opaque' by default): 'once' clears it through WebGPU once,
// 'frames' clears it on every animation frame, 'blank' never draws into it. `webgpuScreenFrames`
// counts the animation frames run; `webgpuScreenState` is 'drawing', then 'drawn' (or 'failed: …').
// With `webgpuScreenProbe` set, the first clear also copies the canvas texel at the centre into
// `webgpuScreenTexel` (a promise of its bytes) for the recording.
var webgpuScreenColours = { once: [0.8, 0.4, 0.2, 1], frames: [0.2, 0.6, 0.4, 1] };
function webgpuScreen(canvas, mode, inset, alphaMode) {
  document.body.style.margin = '0';
  document.body.style.background = 'rgb(40, 60, 80)';
  canvas.style.display = 'block';
  canvas.style.width = inset ? '80px' : '160px';
  canvas.style.height = inset ? '60px' : '120px';
  if (inset) {
    canvas.style.position = 'absolute';
    canvas.style.left = '40px';
    canvas.style.top = '30px';
  }
  globalThis.webgpuScreenFrames = 0;
  globalThis.webgpuScreenState = 'drawing';
  (function tick() { ++globalThis.webgpuScreenFrames; requestAnimationFrame(tick); })();
  if (mode === 'blank') {
    globalThis.webgpuScreenState = 'drawn';
    return;
  }
  const clear = (device, context) => {
    const encoder = device.createCommandEncoder();
    const texture = context.getCurrentTexture();
    encoder.beginRenderPass({ colorAttachments: [{ view: texture.createView(),
      loadOp: 'clear', storeOp: 'store', clearValue: webgpuScreenColours[mode] }] }).end();
    let probe = null;
    if (globalThis.webgpuScreenProbe && !globalThis.webgpuScreenTexel) {
      probe = device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ });
      encoder.copyTextureToBuffer({ texture, origin: [80, 60] }, { buffer: probe, bytesPerRow: 256 }, [1, 1]);
    }
    device.queue.submit([encoder.finish()]);
    if (probe) {
      globalThis.webgpuScreenTexel = probe.mapAsync(GPUMapMode.READ).then(() => Array.from(new Uint8Array(probe.getMappedRange())));
    }
  };
  // The host may give navigator.gpu after the entry ran.
  (function start() {
    if (typeof navigator === 'undefined' || !navigator.gpu) { requestAnimationFrame(start); return; }
    navigator.gpu.requestAdapter().then((adapter) => adapter.requestDevice()).then((device) => {
      const context = canvas.getContext('webgpu');
      const usage = GPUTextureUsage.RENDER_ATTACHMENT | (globalThis.webgpuScreenProbe ? GPUTextureUsage.COPY_SRC : 0);
      context.configure({ device, format: navigator.gpu.getPreferredCanvasFormat(), alphaMode: alphaMode || 'opaque', usage });
      clear(device, context);
      if (mode === 'frames') (function frame() { clear(device, context); requestAnimationFrame(frame); })();
      return device.queue.onSubmittedWorkDone();
    }).then(() => { globalThis.webgpuScreenState = 'drawn'; },
      (e) => { globalThis.webgpuScreenState = 'failed: ' + (e && e.message); });
  })();
}
