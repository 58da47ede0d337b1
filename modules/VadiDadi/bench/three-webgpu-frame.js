// Frame times of the acceptance test's three.js WebGPURenderer scene (tests/three-webgpu/scene.js,
// loaded first): per frame the pose and render() call ("render", where recording costs show) and
// the time until the queue reports that frame's work done ("frame"). The first `warmUp` frames
// are not kept. Run by ThreeWebGpuFrameBench.cpp and, in Chromium, by three-webgpu-frame.mjs.
'use strict';
function threeWebGpuFrames(THREE, canvas, frameCount, warmUp) {
  const { renderer, scene, camera, pose } = threeWebGpuSceneParts(THREE, canvas);
  renderer.info.autoReset = false; // draws are counted over all frames, a frame's share at the end
  const render = [];
  const frame = [];
  return renderer.init().then(() => {
    if (!renderer.backend.isWebGPUBackend) throw new Error('three chose its WebGL back end');
    const device = renderer.backend.device;
    let n = 0;
    const next = () => {
      if (n >= frameCount + warmUp) return { render, frame, draws: renderer.info.render.drawCalls / n };
      const start = performance.now();
      pose(n);
      renderer.render(scene, camera);
      const rendered = performance.now();
      return device.queue.onSubmittedWorkDone().then(() => {
        if (n >= warmUp) {
          render.push(rendered - start);
          frame.push(performance.now() - start);
        }
        ++n;
        return next();
      });
    };
    return next();
  });
}
