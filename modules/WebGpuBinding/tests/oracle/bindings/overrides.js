// Pipeline override constants as a page passes them to createComputePipeline: what throws, what the
// validation scope catches, and, for the pipelines made, the values a dispatch reads back. Answered
// alike by Dawn for Node (record-overrides.mjs) and the runtime's binding test.
function webgpuOverrideCases(gpu) {
  var shader =
    'override a : u32 = 1u;\n' +
    'override b : i32 = 1;\n' +
    'override c : f32 = 1.0;\n' +
    'override wx : u32 = 1u;\n' +
    'override n : u32 = 1u;\n' +
    'var<workgroup> shared_ : array<u32, n>;\n' +
    '@group(0) @binding(0) var<storage, read_write> out : array<u32>;\n' +
    '@compute @workgroup_size(wx) fn main() {\n' +
    '  shared_[0] = a;\n' +
    '  out[0] = shared_[0]; out[1] = bitcast<u32>(b); out[2] = bitcast<u32>(c);\n' +
    '}\n';
  var cases = {
    five: {a: 5},
    seventyThousand: {a: 70000, b: -70000, c: 0.5},
    largestU32: {a: 4294967295},
    notANumber: {a: NaN},
    infinity: {c: Infinity},
    negativeInfinity: {c: -Infinity},
    unknownKey: {nope: 1},
    negativeU32: {a: -1},
    pastU32: {a: 4294967296},
    pastI32: {b: 2147483648},
    belowI32: {b: -2147483649},
    pastF32: {c: 1e39},
    workgroupZero: {wx: 0},
    workgroupPastLimit: {wx: 1024 * 1024 * 1024},
    workgroupArrayPastLimit: {n: 268435456},
    workgroupPastInvocations: {wx: 257},
  };
  return gpu.requestAdapter().then(function (adapter) {
    return adapter.requestDevice();
  }).then(function (device) {
    var module = device.createShaderModule({code: shader});
    var out = {};
    var chain = Promise.resolve();
    Object.keys(cases).forEach(function (name) {
      chain = chain.then(function () {
        device.pushErrorScope('validation');
        var thrown = null;
        var pipeline = null;
        try {
          pipeline = device.createComputePipeline({layout: 'auto', compute: {module: module, entryPoint: 'main', constants: cases[name]}});
        } catch (e) {
          thrown = e.name;
        }
        return device.popErrorScope().then(function (error) {
          out[name] = thrown !== null ? thrown : 'ok' + (error ? ':' + error.constructor.name : '');
          if (thrown !== null || error) return null;
          var storage = device.createBuffer({size: 16, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC});
          var readback = device.createBuffer({size: 16, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});
          var group = device.createBindGroup({layout: pipeline.getBindGroupLayout(0), entries: [{binding: 0, resource: {buffer: storage}}]});
          var encoder = device.createCommandEncoder();
          var pass = encoder.beginComputePass();
          pass.setPipeline(pipeline);
          pass.setBindGroup(0, group);
          pass.dispatchWorkgroups(1);
          pass.end();
          encoder.copyBufferToBuffer(storage, 0, readback, 0, 16);
          device.queue.submit([encoder.finish()]);
          return readback.mapAsync(GPUMapMode.READ).then(function () {
            var words = new Uint32Array(readback.getMappedRange().slice(0));
            var floats = new Float32Array(words.buffer);
            out[name] += ':' + [words[0], words[1] | 0, floats[2]].join(',');
            readback.unmap();
          });
        });
      });
    });
    // The render stages take theirs the same way.
    var render = device.createShaderModule({code:
      'override depth : f32 = 0.5;\n' +
      '@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, depth, 1.0); }\n' +
      'override red : f32 = 1.0;\n' +
      '@fragment fn fs() -> @location(0) vec4f { return vec4f(red, 0.0, 0.0, 1.0); }\n'});
    var stages = {
      renderValues: [{depth: 0.25}, {red: 0.5}],
      // A key names an override of the module, whichever stage reads it.
      renderOtherStagesKeys: [{red: 0.5}, {depth: 0.25}],
      renderUnknownVertexKey: [{nope: 1}, {}],
      renderUnknownFragmentKey: [{}, {nope: 1}],
      renderNotANumber: [{depth: NaN}, {}],
    };
    Object.keys(stages).forEach(function (name) {
      chain = chain.then(function () {
        device.pushErrorScope('validation');
        var thrown = null;
        try {
          device.createRenderPipeline({layout: 'auto',
            vertex: {module: render, entryPoint: 'vs', constants: stages[name][0]},
            fragment: {module: render, entryPoint: 'fs', constants: stages[name][1], targets: [{format: 'rgba8unorm'}]},
            primitive: {topology: 'point-list'}});
        } catch (e) {
          thrown = e.name;
        }
        return device.popErrorScope().then(function (error) {
          out[name] = thrown !== null ? thrown : 'ok' + (error ? ':' + error.constructor.name : '');
        });
      });
    });
    return chain.then(function () { return out; });
  });
}
