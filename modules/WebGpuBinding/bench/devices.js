// Devices as games make them: `count` devices one after another, each from its own adapter, with
// a buffer written and a submission waited for; kept alive (`destroy` false) or destroyed and their
// loss awaited before the next. Shared by the runtime's device benchmark and its Dawn for Node
// peer; the answer is the whole run's time in milliseconds.
globalThis.deviceBenchRun = async function (gpu, count, destroy) {
  const start = performance.now();
  const kept = [];
  for (let i = 0; i < count; ++i) {
    const device = await (await gpu.requestAdapter()).requestDevice();
    const buffer = device.createBuffer({ size: 256, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(buffer, 0, new Float32Array(64));
    device.queue.submit([device.createCommandEncoder().finish()]);
    await device.queue.onSubmittedWorkDone();
    if (destroy) {
      device.destroy();
      await device.lost;
    } else {
      kept.push(device);
    }
  }
  const ms = performance.now() - start;
  for (const device of kept) device.destroy();
  return ms;
};
