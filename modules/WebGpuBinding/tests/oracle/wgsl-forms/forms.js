// Whether each module of `forms` ({name: {source}}) is valid: 'ok' or 'module:LINE:COLUMN message'.
// Answered alike by Chromium 156 (record-chromium.mjs) and Dawn for Node (record-node.mjs).
function webgpuWgslForms(gpu, forms) {
  return gpu.requestAdapter().then(function (adapter) {
    return adapter.requestDevice();
  }).then(function (device) {
    var out = {};
    var chain = Promise.resolve();
    Object.keys(forms).forEach(function (name) {
      chain = chain.then(function () {
        // The compilation messages alone: Dawn for Node aborts on a second error scope here.
        var module = device.createShaderModule({code: forms[name].source});
        return module.getCompilationInfo().then(function (info) {
          var errors = info.messages.filter(function (m) { return m.type === 'error'; });
          out[name] = errors.length === 0 ? 'ok'
            : 'module:' + errors[0].lineNum + ':' + errors[0].linePos + ' ' + errors[0].message.split('\n')[0];
        });
      });
    });
    return chain.then(function () { return out; });
  });
}
