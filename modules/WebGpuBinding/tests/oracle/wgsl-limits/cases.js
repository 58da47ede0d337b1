// WGSL quantities as a page meets them: for each module, whether the module is refused (a
// compilation error, with its line:column), its compute pipeline is refused (a validation error),
// or both are made, and how long that took. Each case runs alone on a fresh device (a case may end
// the GPU process), answered alike by Chromium 156 (record-chromium.mjs) and Dawn for Node
// (record-node.mjs).
function webgpuWgslLimitSources() {
  var entry = function (body, decls) {
    return (decls || '') + '@group(0) @binding(0) var<storage, read_write> out : array<f32>;\n' +
      '@compute @workgroup_size(1) fn main() {\n' + body + '\n}\n';
  };
  var cases = {};
  [2048, 2049, 4096, 16384, 262144, 16777216].forEach(function (n) {
    cases['private' + n] = entry('p[arrayLength(&out) - 1u] = 1.0; out[0] = p[u32(out[1])];',
      'var<private> p : array<f32, ' + n + '>;\n');
    cases['function' + n] = entry('var p : array<f32, ' + n + '>; p[arrayLength(&out) - 1u] = 1.0; out[0] = p[u32(out[1])];');
  });
  // Two private arrays of 8 KiB each, each alone within 8 KiB, together over it.
  cases.privateTwoHalves = entry('p[u32(out[1])] = 1.0; q[u32(out[2])] = 2.0; out[0] = p[0] + q[0];',
    'var<private> p : array<f32, 2048>;\nvar<private> q : array<f32, 2048>;\n');
  // A large private array that the entry point never reaches.
  cases.privateUnused = entry('out[0] = 1.0;', 'var<private> p : array<f32, 16777216>;\n');
  cases.functionInCallee = 'fn g(i : u32) -> f32 { var p : array<f32, 16777216>; p[i] = 1.0; return p[0]; }\n' +
    entry('out[0] = g(u32(out[1]));');
  // 1,000 private arrays of 65,520 bytes.
  var many = '';
  var sum = '0.0';
  for (var i = 0; i < 1000; ++i) {
    many += 'var<private> a' + i + ' : array<f32, 16380>;\n';
    if (i % 100 === 0) sum += ' + a' + i + '[u32(out[1])]';
  }
  cases.privateThousandArrays = entry('out[0] = ' + sum + ';', many);
  [4096, 4097].forEach(function (n) {
    cases['workgroupF32_' + n] = entry('w[u32(out[1])] = 1.0; out[0] = w[0];', 'var<workgroup> w : array<f32, ' + n + '>;\n');
  });
  // vec3f has a 16-byte stride in an array: 1,024 of them fill 16 KiB exactly.
  [1024, 1025].forEach(function (n) {
    cases['workgroupVec3_' + n] = entry('w[u32(out[1])] = vec3f(1.0); out[0] = w[0].x;', 'var<workgroup> w : array<vec3f, ' + n + '>;\n');
  });
  // A struct of a vec3f and an f32 is 16 bytes; one of an f32 and a vec3f is 32.
  [['VecThenF32_1024', 'a : vec3f, b : f32', 1024], ['F32ThenVec_512', 'a : f32, b : vec3f', 512],
    ['F32ThenVec_513', 'a : f32, b : vec3f', 513]].forEach(function (c) {
    cases['workgroupStruct' + c[0]] = entry('w[u32(out[1])].a = w[0].a; out[0] = ' + (c[1].indexOf('b : f32') >= 0 ? 'w[0].b' : 'w[0].b.x') + ';',
      'struct s { ' + c[1] + ' }\nvar<workgroup> w : array<s, ' + c[2] + '>;\n');
  });
  [4096, 4097].forEach(function (n) {
    cases['workgroupAtomic_' + n] = entry('atomicAdd(&w[u32(out[1])], 1u); out[0] = f32(atomicLoad(&w[0]));', 'var<workgroup> w : array<atomic<u32>, ' + n + '>;\n');
  });
  cases.workgroupTwoHalves = entry('w[u32(out[1])] = 1.0; v[u32(out[1])] = 1.0; out[0] = w[0] + v[0];',
    'var<workgroup> w : array<f32, 2048>;\nvar<workgroup> v : array<f32, 2049>;\n');
  cases.workgroupUnused = entry('out[0] = 1.0;', 'var<workgroup> w : array<f32, 1048576>;\n');
  cases.workgroupOverride_4096 = entry('w[u32(out[1])] = 1.0; out[0] = w[0];', 'override n : u32 = 4096u;\nvar<workgroup> w : array<f32, n>;\n');
  cases.workgroupOverride_4097 = entry('w[u32(out[1])] = 1.0; out[0] = w[0];', 'override n : u32 = 4097u;\nvar<workgroup> w : array<f32, n>;\n');
  cases.workgroupOverrideExpression = entry('w[u32(out[1])] = 1.0; out[0] = w[0];', 'override n : u32 = 2048u;\nvar<workgroup> w : array<f32, n * 2u + 1u>;\n');
  var nest = function (n, open, close, inner) {
    return open.repeat(n) + inner + close.repeat(n);
  };
  [64, 127, 128, 129, 255, 256, 1000].forEach(function (n) {
    cases['nestedParens_' + n] = entry('out[0] = ' + nest(n, '(', ')', 'out[1]') + ';');
    cases['nestedBlocks_' + n] = entry(nest(n, '{', '}', 'out[0] = 1.0;'));
    cases['nestedNegation_' + n] = entry('out[0] = ' + '-'.repeat(n).split('').join(' ') + ' out[1];');
    cases['nestedIndex_' + n] = 'var<private> a : array<u32, 4>;\n' + entry('out[0] = f32(' + nest(n, 'a[', ']', '0') + ');');
    cases['nestedArrayType_' + n] = entry('out[0] = 1.0;', 'alias t = ' + nest(n, 'array<', ', 1>', 'f32') + ';\n');
    cases['nestedCalls_' + n] = 'fn g(x : f32) -> f32 { return x; }\n' + entry('out[0] = ' + nest(n, 'g(', ')', 'out[1]') + ';');
    cases['nestedIf_' + n] = entry(nest(n, 'if (out[1] > 0.0) {', '}', 'out[0] = 1.0;'));
  });
  // Functions each calling the one below twice: 2^(depth+1) - 1 calls once inlined.
  [8, 12, 16].forEach(function (depth) {
    var chain = 'fn f0(x : f32) -> f32 { return x + 1.0; }\n';
    for (var k = 1; k <= depth; ++k) chain += 'fn f' + k + '(x : f32) -> f32 { return f' + (k - 1) + '(f' + (k - 1) + '(x)); }\n';
    cases['doublingChain_' + depth] = chain + entry('out[0] = f' + depth + '(out[1]);');
  });
  return cases;
}

function webgpuWgslLimitCase(gpu, code) {
  return gpu.requestAdapter().then(function (adapter) {
    return adapter.requestDevice();
  }).then(function (device) {
    var start = performance.now();
    var took = function () { return ' (' + Math.round(performance.now() - start) + ' ms)'; };
    device.pushErrorScope('validation');
    var module = device.createShaderModule({code: code});
    return module.getCompilationInfo().then(function (info) {
      var errors = info.messages.filter(function (m) { return m.type === 'error'; });
      return device.popErrorScope().then(function (error) {
        if (errors.length > 0 || error) {
          return 'module' + (errors.length > 0 ? ':' + errors[0].lineNum + ':' + errors[0].linePos + ' ' + errors[0].message.split('\n')[0] : '');
        }
        device.pushErrorScope('validation');
        var thrown = null;
        try {
          device.createComputePipeline({layout: 'auto', compute: {module: module, entryPoint: 'main'}});
        } catch (e) {
          thrown = e.name;
        }
        return device.popErrorScope().then(function (error2) {
          var answer = thrown !== null ? 'throw:' + thrown : error2 ? 'pipeline:' + error2.message.split('\n')[0] : 'ok';
          return answer === 'ok' ? answer + took() : answer;
        });
      });
    });
  });
}
