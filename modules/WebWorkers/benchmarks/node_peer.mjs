// The Node 20 peer of web_workers_bench: the same round trips on worker_threads, the same 256 MB
// through a web TransformStream and the same 64 MB gzip round trip through CompressionStream.
// Usage: node node_peer.mjs
import { Worker } from 'node:worker_threads';
import { performance } from 'node:perf_hooks';

const echo = `
const { parentPort } = require('node:worker_threads');
parentPort.on('message', (data) => {
  if (data && data.buffer) parentPort.postMessage({ buffer: data.buffer }, [data.buffer]);
  else parentPort.postMessage(data);
});`;

async function roundTrips(label, count, makeMessage) {
  const worker = new Worker(echo, { eval: true });
  let message = makeMessage();
  const once = () => new Promise((resolve) => {
    worker.once('message', (reply) => { message = reply; resolve(); });
    if (message.buffer) worker.postMessage(message, [message.buffer]);
    else worker.postMessage(message);
  });
  for (let i = 0; i < 200; i++) await once();
  const start = performance.now();
  for (let i = 0; i < count; i++) await once();
  const perTrip = ((performance.now() - start) * 1000) / count;
  console.log(`${label}: ${perTrip.toFixed(1)} us per round trip`);
  await worker.terminate();
}

async function streamThroughput() {
  const chunk = new Uint8Array(65536);
  const total = 256 << 20;
  const runs = [];
  for (let run = 0; run < 3; run++) {
    let sent = 0;
    let received = 0;
    const start = performance.now();
    await new ReadableStream({ pull(c) { if (sent >= total) { c.close(); return; } c.enqueue(chunk); sent += chunk.length; } })
      .pipeThrough(new TransformStream({ transform(x, c) { c.enqueue(x); } }))
      .pipeTo(new WritableStream({ write(x) { received += x.length; } }));
    runs.push(performance.now() - start);
    if (received !== total) throw new Error('short');
  }
  const ms = runs.reduce((a, b) => a + b) / runs.length;
  console.log(`transform stream 256 MB: ${ms.toFixed(0)} ms (${((256 / ms) * 1000).toFixed(0)} MB/s)`);
}

async function gzipRoundTrip() {
  const chunk = new Uint8Array(65536);
  for (let i = 0; i < chunk.length; i++) chunk[i] = (i * 2654435761 >>> 24) & 0x3f;
  const total = 64 << 20;
  const runs = [];
  for (let run = 0; run < 3; run++) {
    let sent = 0;
    let received = 0;
    const start = performance.now();
    await new ReadableStream({ pull(c) { if (sent >= total) { c.close(); return; } c.enqueue(chunk); sent += chunk.length; } })
      .pipeThrough(new CompressionStream('gzip'))
      .pipeThrough(new DecompressionStream('gzip'))
      .pipeTo(new WritableStream({ write(x) { received += x.length; } }));
    runs.push(performance.now() - start);
    if (received !== total) throw new Error('short');
  }
  const ms = runs.reduce((a, b) => a + b) / runs.length;
  console.log(`gzip round trip 64 MB: ${ms.toFixed(0)} ms (${((64 / ms) * 1000).toFixed(0)} MB/s)`);
}

await roundTrips('worker round trip, small object', 20000, () => ({ id: 1, name: 'ping', values: [1, 2, 3] }));
await roundTrips('worker round trip, transferred 16 MB buffer', 2000, () => ({ buffer: new ArrayBuffer(16 << 20) }));
await streamThroughput();
await gzipRoundTrip();
