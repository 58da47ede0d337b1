// A pipeline over a module the driver compiles for minutes (1,000 private arrays of 65,520 bytes),
// made by each of the four creation calls on a device of its own (the render ones also drawn with
// once, as `renderSyncDraw` and `renderAsyncDraw`), with a second device drawing on
// a canvas of its own meanwhile. `webgpuPipelineDeadlineCase(gpu, kind, canvas, limitMs)` answers
// what the page saw: when the call returned and the device was lost (milliseconds from the call),
// the loss's reason, how the page's timer and animation frames went meanwhile (counts and the
// longest gaps), what calls on the lost device answer, and whether the other device still works.
// Answered by Chromium 156 (record-chromium.mjs) and by the player's test.
'use strict';
function webgpuPipelineDeadlineModule() {
  let decls = '';
  let sum = '0.0';
  for (let i = 0; i < 1000; ++i) {
    decls += 'var<private> a' + i + ' : array<f32, 16380>;\n';
    if (i % 100 === 0) sum += ' + a' + i + '[u32(out[1])]';
  }
  return decls + '@group(0) @binding(0) var<storage, read_write> out : array<f32>;\n' +
    '@compute @workgroup_size(1) fn main() { out[0] = ' + sum + '; }\n' +
    '@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }\n' +
    '@fragment fn fs(@builtin(position) at : vec4f) -> @location(0) vec4f { return vec4f(' +
    sum.replace(/u32\(out\[1\]\)/g, 'u32(at.x)') + '); }\n';
}

// The page's own clock of liveness: a 10 ms timer and an animation-frame counter, each with the
// longest gap it saw since `reset`.
const webgpuPipelineLiveness = (() => {
  const live = {ticks: 0, frames: 0, maxTickGap: 0, maxFrameGap: 0, lastTick: 0, lastFrame: 0};
  live.reset = () => {
    const now = performance.now();
    live.ticks = 0; live.frames = 0; live.maxTickGap = 0; live.maxFrameGap = 0;
    live.lastTick = now; live.lastFrame = now;
  };
  setInterval(() => {
    const now = performance.now();
    live.maxTickGap = Math.max(live.maxTickGap, now - live.lastTick);
    live.lastTick = now;
    ++live.ticks;
  }, 10);
  (function frame() {
    const now = performance.now();
    live.maxFrameGap = Math.max(live.maxFrameGap, now - live.lastFrame);
    live.lastFrame = now;
    ++live.frames;
    requestAnimationFrame(frame);
  })();
  return live;
})();

// What calls on a lost device answer: as after any loss, objects, no exceptions, no errors.
async function webgpuAfterLossAnswers(device) {
  const answers = {};
  const trivial = () => ({layout: 'auto', compute: {module: device.createShaderModule({
    code: '@compute @workgroup_size(1) fn main() {}'}), entryPoint: 'main'}});
  const settle = (promise) => Promise.race([promise.then((v) => 'resolved ' + (v === null ? 'null' : v.constructor.name),
    (e) => 'rejected ' + e.name), new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
  try {
    device.pushErrorScope('validation');
    device.createBuffer({size: 4, usage: GPUBufferUsage.UNIFORM});
    device.createComputePipeline(trivial());
    answers.calls = 'returned';
  } catch (e) {
    answers.calls = 'threw ' + e.name;
  }
  answers.errorScope = await settle(device.popErrorScope());
  answers.async = await settle(device.createComputePipelineAsync(trivial()));
  return answers;
}

async function webgpuPipelineDeadlineCase(gpu, kind, canvas, limitMs) {
  const record = {kind};
  const adapter = await gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const other = await (await gpu.requestAdapter()).requestDevice();
  // The other device clears its canvas on every frame and counts the frames it drew.
  const context = canvas.getContext('webgpu');
  context.configure({device: other, format: gpu.getPreferredCanvasFormat(), alphaMode: 'opaque'});
  let otherFrames = 0;
  let otherLost = false;
  other.lost.then(() => { otherLost = true; });
  (function draw() {
    if (otherLost) return;
    const encoder = other.createCommandEncoder();
    encoder.beginRenderPass({colorAttachments: [{view: context.getCurrentTexture().createView(),
      loadOp: 'clear', storeOp: 'store', clearValue: {r: 0, g: (otherFrames % 2) * 0.5, b: 1, a: 1}}]}).end();
    other.queue.submit([encoder.finish()]);
    ++otherFrames;
    requestAnimationFrame(draw);
  })();
  const module = device.createShaderModule({code: webgpuPipelineDeadlineModule()});
  const compute = {layout: 'auto', compute: {module, entryPoint: 'main'}};
  const render = {layout: 'auto', vertex: {module, entryPoint: 'vs'},
    fragment: {module, entryPoint: 'fs', targets: [{format: 'rgba8unorm'}]}, primitive: {topology: 'point-list'}};
  let lostInfo = null;
  const lost = device.lost.then((info) => { lostInfo = info; });
  webgpuPipelineLiveness.reset();
  const otherAtCall = otherFrames;
  const start = performance.now();
  let made;
  try {
    if (kind === 'computeSync') made = device.createComputePipeline(compute);
    else if (kind.startsWith('renderSync')) made = device.createRenderPipeline(render);
    else if (kind === 'computeAsync') made = device.createComputePipelineAsync(compute);
    else made = device.createRenderPipelineAsync(render);
    record.call = 'returned';
  } catch (e) {
    record.call = 'threw ' + e.name;
  }
  record.returnedMs = Math.round(performance.now() - start);
  if (made && typeof made.then === 'function') {
    made.then((p) => { record.promise = 'resolved ' + p.constructor.name; record.promiseMs = Math.round(performance.now() - start); },
      (e) => { record.promise = 'rejected ' + e.name; record.promiseMs = Math.round(performance.now() - start); });
  } else if (made) {
    record.made = made.constructor.name;
  }
  const deadline = new Promise((r) => setTimeout(r, limitMs));
  // The `...Draw` kinds draw one point with the pipeline once it is there, and say when.
  if (kind.endsWith('Draw') && made) {
    const pipeline = typeof made.then === 'function' ? await Promise.race([made.catch(() => null), lost, deadline]) : made;
    if (pipeline && !lostInfo) {
      const target = device.createTexture({size: [1, 1], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT});
      const encoder = device.createCommandEncoder();
      const pass = encoder.beginRenderPass({colorAttachments: [{view: target.createView(), loadOp: 'clear', storeOp: 'store'}]});
      pass.setPipeline(pipeline);
      pass.draw(1);
      pass.end();
      device.queue.submit([encoder.finish()]);
      record.drawnMs = Math.round(performance.now() - start);
      const done = device.queue.onSubmittedWorkDone().then(() => 'done', (e) => 'rejected ' + e.name);
      done.then((answer) => { record.drawDone = answer; record.drawDoneMs = Math.round(performance.now() - start); });
    }
  }
  await Promise.race([lost, deadline]);
  const live = webgpuPipelineLiveness;
  // A gap still open counts too.
  const end = performance.now();
  live.maxTickGap = Math.max(live.maxTickGap, end - live.lastTick);
  live.maxFrameGap = Math.max(live.maxFrameGap, end - live.lastFrame);
  record.lostMs = lostInfo ? Math.round(performance.now() - start) : null;
  record.reason = lostInfo ? lostInfo.reason : null;
  record.messageIsText = lostInfo ? typeof lostInfo.message === 'string' && lostInfo.message.length > 0 : null;
  record.ticks = live.ticks;
  record.frames = live.frames;
  record.maxTickGapMs = Math.round(live.maxTickGap);
  record.maxFrameGapMs = Math.round(live.maxFrameGap);
  record.otherFramesDrawn = otherFrames - otherAtCall;
  if (!lostInfo) return record;
  record.afterLoss = await webgpuAfterLossAnswers(device);
  // The other device, and a new one, still map a buffer (unless they were lost with it).
  const probe = async (d) => {
    let buffer;
    try {
      buffer = d.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ, mappedAtCreation: true});
    } catch (e) {
      return 'threw ' + e.name;
    }
    new Uint32Array(buffer.getMappedRange())[0] = 42;
    buffer.unmap();
    const read = await Promise.race([buffer.mapAsync(GPUMapMode.READ).then(() => new Uint32Array(buffer.getMappedRange())[0],
      (e) => 'rejected ' + e.name), new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
    return read;
  };
  record.otherLost = otherLost;
  record.otherRead = await probe(other);
  const within = (promise) => Promise.race([promise, new Promise((r) => setTimeout(() => r('no answer'), 10000))]);
  const fresh = await within(gpu.requestAdapter());
  const freshDevice = fresh && fresh !== 'no answer' ? await within(fresh.requestDevice()) : fresh;
  record.freshRead = freshDevice && freshDevice !== 'no answer' ? await probe(freshDevice) : String(freshDevice);
  // After the loss, the page's frames and timers go on.
  live.reset();
  await new Promise((r) => setTimeout(r, 300));
  record.liveAfterLoss = live.ticks >= 5 && live.frames >= 3;
  return record;
}
