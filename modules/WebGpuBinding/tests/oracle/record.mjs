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

// Reads `size` bytes of `source` (a buffer) back through a mappable copy.
async function readBuffer(device, source, size) {
  const readback = device.createBuffer({ size, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
  const encoder = device.createCommandEncoder();
  encoder.copyBufferToBuffer(source, 0, readback, 0, size);
  device.queue.submit([encoder.finish()]);
  await readback.mapAsync(GPUMapMode.READ);
  const out = Array.from(new Uint8Array(readback.getMappedRange()));
  readback.unmap();
  return out;
}

// The scene the native test draws through object tokens; both sides share these sources.
const SIZE = 16;
const TRIANGLE = `
struct Tint { colour : vec4f }
@group(0) @binding(0) var<uniform> tint : Tint;
@vertex fn vs(@location(0) p : vec2f) -> @builtin(position) vec4f { return vec4f(p, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4f { return tint.colour; }`;
const COMPUTE = `
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id : vec3u) {
  data[id.x] = data[id.x] * 3u + id.x;
}`;
const BROKEN = `@vertex fn vs() -> @builtin(position) vec4f {
  return undefinedThing;
}`;
const vertices = new Float32Array([-0.75, -0.75, 0.75, -0.75, 0.0, 0.8]);
const tint = new Float32Array([0.25, 0.5, 1.0, 1.0]);

function trianglePipeline(device, module) {
  return device.createRenderPipeline({
    layout: 'auto',
    vertex: { module, entryPoint: 'vs', buffers: [{ arrayStride: 8, attributes: [{ shaderLocation: 0, offset: 0, format: 'float32x2' }] }] },
    fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] },
    primitive: { topology: 'triangle-list' },
  });
}

// Draws the triangle directly or through a bundle, counting passed samples; answers the texels.
async function drawTriangle(device, throughBundle) {
  const module = device.createShaderModule({ code: TRIANGLE });
  const pipeline = trianglePipeline(device, module);
  const vertexBuffer = device.createBuffer({ size: vertices.byteLength, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(vertexBuffer, 0, vertices);
  const uniform = device.createBuffer({ size: 16, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(uniform, 0, tint);
  const group = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries: [{ binding: 0, resource: { buffer: uniform } }] });
  const target = device.createTexture({ size: [SIZE, SIZE], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC });
  const queries = device.createQuerySet({ type: 'occlusion', count: 1 });
  const resolved = device.createBuffer({ size: 8, usage: GPUBufferUsage.QUERY_RESOLVE | GPUBufferUsage.COPY_SRC });
  const texels = device.createBuffer({ size: 256 * SIZE, usage: GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
  const encoder = device.createCommandEncoder();
  const pass = encoder.beginRenderPass({
    colorAttachments: [{ view: target.createView(), loadOp: 'clear', storeOp: 'store', clearValue: { r: 0, g: 0, b: 0, a: 1 } }],
    occlusionQuerySet: queries,
  });
  pass.beginOcclusionQuery(0);
  if (throughBundle) {
    const bundleEncoder = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });
    bundleEncoder.setPipeline(pipeline);
    bundleEncoder.setBindGroup(0, group);
    bundleEncoder.setVertexBuffer(0, vertexBuffer);
    bundleEncoder.draw(3);
    pass.executeBundles([bundleEncoder.finish()]);
  } else {
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.setVertexBuffer(0, vertexBuffer);
    pass.draw(3);
  }
  pass.endOcclusionQuery();
  pass.end();
  encoder.resolveQuerySet(queries, 0, 1, resolved, 0);
  encoder.copyTextureToBuffer({ texture: target }, { buffer: texels, bytesPerRow: 256 }, [SIZE, SIZE]);
  device.queue.submit([encoder.finish()]);
  const padded = await readBuffer(device, texels, 256 * SIZE);
  const rows = [];
  for (let y = 0; y < SIZE; ++y) rows.push(...padded.slice(y * 256, y * 256 + SIZE * 4));
  const samples = await readBuffer(device, resolved, 8);
  return { texels: rows, samplesPassed: samples };
}

async function dispatch(device) {
  const module = device.createShaderModule({ code: COMPUTE });
  const pipeline = device.createComputePipeline({ layout: 'auto', compute: { module, entryPoint: 'main' } });
  const data = device.createBuffer({ size: 64, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(data, 0, new Uint32Array(Array.from({ length: 16 }, (_, i) => i * 7 + 1)));
  const group = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries: [{ binding: 0, resource: { buffer: data } }] });
  const encoder = device.createCommandEncoder();
  const pass = encoder.beginComputePass();
  pass.setPipeline(pipeline);
  pass.setBindGroup(0, group);
  pass.dispatchWorkgroups(4);
  pass.end();
  device.queue.submit([encoder.finish()]);
  return readBuffer(device, data, 64);
}

// A write between two submitted copies lands between them.
async function writeOrder(device) {
  const source = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
  const first = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
  const second = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
  for (const [bytes, destination] of [[1, first], [2, second]]) {
    device.queue.writeBuffer(source, 0, new Uint8Array(16).fill(bytes));
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(source, 0, destination, 0, 16);
    device.queue.submit([encoder.finish()]);
  }
  return [...(await readBuffer(device, first, 16)), ...(await readBuffer(device, second, 16))];
}

// A texture written between submissions and copied out, rows narrower than the copy pitch.
async function textureWrite(device) {
  const texture = device.createTexture({ size: [3, 2], format: 'rgba8unorm', usage: GPUTextureUsage.COPY_DST | GPUTextureUsage.COPY_SRC });
  const texels = device.createBuffer({ size: 512, usage: GPUBufferUsage.COPY_SRC | GPUBufferUsage.COPY_DST });
  const bytes = new Uint8Array(Array.from({ length: 3 * 4 * 2 + 4 }, (_, i) => (i * 29 + 3) & 0xff));
  device.queue.writeTexture({ texture, origin: [0, 0] }, bytes, { offset: 4, bytesPerRow: 12, rowsPerImage: 2 }, [3, 2]);
  const encoder = device.createCommandEncoder();
  encoder.copyTextureToBuffer({ texture }, { buffer: texels, bytesPerRow: 256 }, [3, 2]);
  device.queue.submit([encoder.finish()]);
  const padded = await readBuffer(device, texels, 512);
  return [...padded.slice(0, 12), ...padded.slice(256, 268)];
}

async function scoped(device, work) {
  device.pushErrorScope('validation');
  work();
  return outcome(device.popErrorScope());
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
cases.triangle = await drawTriangle(device, false);
cases.bundleTriangle = await drawTriangle(device, true);
cases.dispatch = await dispatch(device);
cases.writeOrder = await writeOrder(device);
cases.textureWrite = await textureWrite(device);
cases.copyWithoutCopySrc = await scoped(device, () => {
  const from = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST });
  const to = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST });
  const encoder = device.createCommandEncoder();
  encoder.copyBufferToBuffer(from, 0, to, 0, 16);
  device.queue.submit([encoder.finish()]);
});
cases.submitDestroyedBuffer = await scoped(device, () => {
  const from = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_SRC });
  const to = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST });
  const encoder = device.createCommandEncoder();
  encoder.copyBufferToBuffer(from, 0, to, 0, 16);
  const commands = encoder.finish();
  from.destroy();
  device.queue.submit([commands]);
});
cases.openPassAtFinish = await scoped(device, () => {
  const encoder = device.createCommandEncoder();
  encoder.beginComputePass();
  device.queue.submit([encoder.finish()]);
});
{
  const module = device.createShaderModule({ code: BROKEN });
  const info = await module.getCompilationInfo();
  cases.brokenShaderMessages = info.messages.map((m) => ({ type: m.type, lineNum: m.lineNum }));
  cases.brokenPipelineAsync = await outcome(device.createRenderPipelineAsync({
    layout: 'auto', vertex: { module, entryPoint: 'vs' }, primitive: { topology: 'point-list' },
  }));
  const good = device.createShaderModule({ code: COMPUTE });
  cases.computePipelineAsync = await outcome(device.createComputePipelineAsync({ layout: 'auto', compute: { module: good, entryPoint: 'main' } }));
}

const kept = device.createBuffer({ size: 16, usage: GPUBufferUsage.MAP_READ });
device.destroy();
await device.lost;
device.pushErrorScope('validation');
cases.lostScope = await outcome(device.popErrorScope());
cases.lostWorkDone = await outcome(device.queue.onSubmittedWorkDone());
cases.lostMap = await outcome(kept.mapAsync(GPUMapMode.READ));
{
  const module = device.createShaderModule({ code: COMPUTE });
  cases.lostCompilationInfo = await outcome(module.getCompilationInfo());
  cases.lostPipelineAsync = await outcome(device.createComputePipelineAsync({ layout: 'auto', compute: { module, entryPoint: 'main' } }));
}

writeFileSync(out, JSON.stringify({ bytes, size: SIZE, vertices: Array.from(vertices), tint: Array.from(tint), shaders: { triangle: TRIANGLE, compute: COMPUTE, broken: BROKEN }, cases }, null, 2) + '\n');
process.exit(0);
