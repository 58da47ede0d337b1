// A compute program written with typegpu: particles of a struct with vec3 members (typegpu lays
// them out), a uniform struct, ten integration dispatches and a histogram of atomic counters,
// read back through typegpu. Runs the same in Node (record.mjs) and in a game.
globalThis.typegpuCompute = async function (gpu, TypeGPU) {
  const { tgpu, d } = TypeGPU;
  const adapter = await gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const root = tgpu.initFromDevice({ device });
  let errors = 0;
  device.addEventListener('uncapturederror', () => {
    errors += 1;
  });

  const Particle = d.struct({ position: d.vec3f, velocity: d.vec3f, mass: d.f32 });
  const Params = d.struct({ dt: d.f32, gravity: d.vec3f, bounce: d.f32 });
  const count = 256;
  const initial = [];
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let i = 0; i < count; ++i) {
    initial.push({
      position: d.vec3f(random() * 10 - 5, random() * 10, random() * 10 - 5),
      velocity: d.vec3f(random() - 0.5, random() * 2, random() - 0.5),
      mass: 0.5 + random() * 2,
    });
  }
  const particles = root.createMutable(d.arrayOf(Particle, count), initial);
  const params = root.createUniform(Params, { dt: 1 / 30, gravity: d.vec3f(0, -9.81, 0), bounce: 0.7 });
  const histogram = root.createMutable(d.arrayOf(d.atomic(d.u32), 16));

  const step = tgpu.computeFn({ in: { gid: d.builtin.globalInvocationId }, workgroupSize: [64] })`{
    let i = in.gid.x;
    if (i >= 256u) { return; }
    var p = particles[i];
    p.velocity += params.gravity * params.dt / p.mass;
    p.position += p.velocity * params.dt;
    if (p.position.y < 0.0) {
      p.position.y = -p.position.y;
      p.velocity.y = -p.velocity.y * params.bounce;
    }
    particles[i] = p;
  }`.$uses({ particles, params });

  const bucket = tgpu.computeFn({ in: { gid: d.builtin.globalInvocationId }, workgroupSize: [64] })`{
    let i = in.gid.x;
    if (i >= 256u) { return; }
    let height = clamp(particles[i].position.y, 0.0, 15.99);
    atomicAdd(&histogram[u32(height)], 1u);
  }`.$uses({ particles, histogram });

  const stepPipeline = root.createComputePipeline({ compute: step });
  const bucketPipeline = root.createComputePipeline({ compute: bucket });
  for (let n = 0; n < 10; ++n) {
    stepPipeline.dispatchWorkgroups(count / 64);
  }
  bucketPipeline.dispatchWorkgroups(count / 64);

  const read = await particles.read();
  const counts = await histogram.read();
  // Every float as its bits, so the comparison is exact.
  const bits = new Uint32Array(1);
  const floats = new Float32Array(bits.buffer);
  const hex = (x) => {
    floats[0] = x;
    return bits[0].toString(16);
  };
  const result = {
    wgsl: tgpu.resolve([step]).length > 0,
    positions: read.map((p) => [p.position.x, p.position.y, p.position.z].map(hex).join(' ')),
    velocities: read.map((p) => [p.velocity.x, p.velocity.y, p.velocity.z].map(hex).join(' ')),
    masses: read.map((p) => hex(p.mass)),
    histogram: Array.from(counts),
    errors,
  };
  root.destroy();
  return result;
};
