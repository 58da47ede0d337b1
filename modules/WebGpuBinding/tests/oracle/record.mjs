// Records the session's operation table with Dawn for Node (npm webgpu, fetched by tools/setup.sh)
// on the software Vulkan driver. Run once, by hand:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node record.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" operations.json
// The native test compares error kinds, settlement and bytes with the file; message texts differ
// between the two Dawn builds and are not recorded.
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';

const [pkg, out] = process.argv.slice(2);
if (!pkg || !out) {
  console.error('usage: node record.mjs <webgpu package directory> <output file>');
  process.exit(2);
}
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
const gpu = create([]);

// How a promise settled: "resolved", "null", an error class name, or the rejection's name.
async function outcome(promise) {
  try {
    const value = await promise;
    if (value === null) return 'null';
    if (value === undefined) return 'resolved';
    return value.constructor.name;
  } catch (error) {
    return error.name;
  }
}

async function mapRead(device, bytes) {
  const buffer = device.createBuffer({ size: 16, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(buffer, 0, new Uint8Array(bytes));
  const settled = await outcome(buffer.mapAsync(GPUMapMode.READ, 8));
  const read = settled === 'resolved' ? Array.from(new Uint8Array(buffer.getMappedRange(8))) : [];
  return { settled, bytes: read };
}

const adapter = await gpu.requestAdapter();
const device = await adapter.requestDevice();
const bytes = Array.from({ length: 16 }, (_, i) => (i * 37 + 11) & 0xff);
const cases = {};

device.pushErrorScope('validation');
cases.cleanScope = await outcome(device.popErrorScope());
device.pushErrorScope('validation');
device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.MAP_WRITE });
cases.validationScope = await outcome(device.popErrorScope());
cases.emptyScopeStack = await outcome(device.popErrorScope());
cases.workDone = await outcome(device.queue.onSubmittedWorkDone());
cases.mapRead = await mapRead(device, bytes);

const kept = device.createBuffer({ size: 16, usage: GPUBufferUsage.MAP_READ });
device.destroy();
await device.lost;
device.pushErrorScope('validation');
cases.lostScope = await outcome(device.popErrorScope());
cases.lostWorkDone = await outcome(device.queue.onSubmittedWorkDone());
cases.lostMap = await outcome(kept.mapAsync(GPUMapMode.READ));

writeFileSync(out, JSON.stringify({ bytes, cases }, null, 2) + '\n');
process.exit(0);
