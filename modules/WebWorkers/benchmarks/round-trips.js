// 10,000 round trips to an echoing worker, as one page script shared by web_workers_bench and
// chromium_peer.mjs: `roundTrips(makeWorker, kind, count)` resolves with the milliseconds taken.
// kind "object": a 1 KB plain object cloned both ways; kind "transfer": a 1 MB ArrayBuffer
// transferred there and back.
globalThis.echoWorkerSource = `onmessage = (e) => {
  if (e.data instanceof ArrayBuffer) postMessage(e.data, [e.data]);
  else postMessage(e.data);
};`;
globalThis.roundTrips = function roundTrips(makeWorker, kind, count) {
  const worker = makeWorker(echoWorkerSource);
  let payload;
  if (kind === 'transfer') {
    payload = new ArrayBuffer(1 << 20);
  } else {
    payload = { id: 1, name: 'ping', values: [] };
    for (let i = 0; i < 120; i++) payload.values.push(i);
    payload.text = 'x'.repeat(1024 - JSON.stringify(payload).length);
  }
  const send = () => {
    if (kind === 'transfer') worker.postMessage(payload, [payload]);
    else worker.postMessage(payload);
  };
  return new Promise((resolve, reject) => {
    let left = count + 100; // the first 100 warm up
    let start = 0;
    worker.onerror = (e) => reject(new Error(e.message));
    worker.onmessage = (e) => {
      if (kind === 'transfer') {
        payload = e.data;
        if (payload.byteLength !== 1 << 20) reject(new Error('short buffer'));
      }
      left--;
      if (left === count) start = performance.now();
      if (left === 0) {
        const elapsed = performance.now() - start;
        worker.terminate();
        resolve(elapsed);
        return;
      }
      send();
    };
    send();
  });
};
