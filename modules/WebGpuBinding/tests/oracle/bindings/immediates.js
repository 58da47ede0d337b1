// setImmediates as a page calls it on a compute pass: what throws, and what the pass's error scope
// catches, for 16 bytes of immediates (what the CPU Vulkan driver's adapter offers here). Answered
// alike by Chromium (record-immediates.mjs) and the runtime's binding test.
function webgpuImmediateCases(gpu) {
  var cases = {
    noArguments: function (p) { p.setImmediates(); },
    noData: function (p) { p.setImmediates(0); },
    dataNumber: function (p) { p.setImmediates(0, 5); },
    words: function (p) { p.setImmediates(0, new Uint32Array(4)); },
    threeBytes: function (p) { p.setImmediates(0, new Uint8Array(3)); },
    offsetPastEnd: function (p) { p.setImmediates(0, new Uint32Array(4), 5); },
    sizePastEnd: function (p) { p.setImmediates(0, new Uint32Array(4), 1, 4); },
    wordsInside: function (p) { p.setImmediates(4, new Uint32Array(4), 1, 2); },
    bufferBytes: function (p) { p.setImmediates(8, new ArrayBuffer(8), 4); },
    floats: function (p) { p.setImmediates(0, new Float32Array([1, 2])); },
    negativeOffset: function (p) { p.setImmediates(-4, new Uint32Array(1)); },
  };
  return gpu.requestAdapter().then(function (adapter) {
    return adapter.requestDevice({requiredLimits: {maxImmediateSize: 16}});
  }).then(function (device) {
    var out = {};
    var chain = Promise.resolve();
    Object.keys(cases).forEach(function (name) {
      chain = chain.then(function () {
        device.pushErrorScope('validation');
        var thrown = null;
        var encoder = device.createCommandEncoder();
        var pass = encoder.beginComputePass();
        try {
          cases[name](pass);
        } catch (e) {
          thrown = e.name;
        }
        pass.end();
        encoder.finish();
        return device.popErrorScope().then(function (error) {
          out[name] = thrown !== null ? thrown : 'ok' + (error ? ':' + error.constructor.name : '');
        });
      });
    });
    return chain.then(function () { return out; });
  });
}
