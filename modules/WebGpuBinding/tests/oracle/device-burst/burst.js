// `count` devices asked for at once, each from its own adapter, none awaited before the next call:
// how many are made and how many refused (by error name), and whether the last one made does work.
// Run unchanged in the runtime's realm and in Chromium (record-chromium.mjs); the answer is plain
// counts.
globalThis.webgpuDeviceBurst = async function (gpu, count) {
  const start = performance.now();
  const requests = [];
  for (let i = 0; i < count; ++i) {
    requests.push(gpu.requestAdapter().then((adapter) => (adapter ? adapter.requestDevice() : 'no adapter')));
  }
  const answers = { devices: 0, refused: {}, noAdapter: 0, lastWorks: false };
  const devices = [];
  for (const outcome of await Promise.allSettled(requests)) {
    if (outcome.status === 'rejected') {
      const name = outcome.reason && outcome.reason.name ? outcome.reason.name : String(outcome.reason);
      answers.refused[name] = (answers.refused[name] || 0) + 1;
    } else if (outcome.value === 'no adapter') {
      ++answers.noAdapter;
    } else {
      ++answers.devices;
      devices.push(outcome.value);
    }
  }
  // A device answered lost (a request the browser cannot meet) says so in `lost`; every other one
  // runs a submission. The loss reasons and messages are counted.
  answers.lost = {};
  answers.working = 0;
  const lost = new Set();
  for (const device of devices) {
    device.lost.then((info) => {
      lost.add(device);
      const key = info.reason + ': ' + info.message;
      answers.lost[key] = (answers.lost[key] || 0) + 1;
    });
  }
  answers.workFailed = {};
  const failed = new Set();
  await Promise.all(devices.map(async (device) => {
    try {
      device.queue.submit([device.createCommandEncoder().finish()]);
      await device.queue.onSubmittedWorkDone();
    } catch (error) {
      failed.add(device);
      const key = (error && error.name) + ': ' + (error && error.message);
      answers.workFailed[key] = (answers.workFailed[key] || 0) + 1;
    }
  }));
  answers.working = devices.filter((device) => !lost.has(device) && !failed.has(device)).length;
  answers.lastWorks = answers.working > 0;
  answers.ms = Math.round(performance.now() - start);
  globalThis.webgpuBurstDevices = devices; // kept for the memory reading
  return answers;
};

// `count` adapters asked for one after another, each awaited: the run's time in milliseconds.
globalThis.webgpuAdapterRun = async function (gpu, count) {
  const start = performance.now();
  let answered = 0;
  for (let i = 0; i < count; ++i) {
    if (await gpu.requestAdapter()) ++answered;
  }
  return { adapters: answered, ms: Math.round(performance.now() - start) };
};
