// The WebGPU surface of a realm: every global named GPU... or WGSL..., with the own properties of
// its prototype (or, for a namespace, of itself) as kind and length. Run unchanged in the runtime
// and, by record-chromium.mjs, in Chromium.
var webgpuSurface = function () {
  'use strict';
  const out = {};
  function shape(descriptor) {
    if ('value' in descriptor) {
      const kind = typeof descriptor.value === 'function' ? 'method/' + descriptor.value.length : 'value:' + typeof descriptor.value;
      return kind + (descriptor.enumerable ? ' e' : '') + (descriptor.writable ? ' w' : '') + (descriptor.configurable ? ' c' : '');
    }
    return (descriptor.set ? 'accessor' : 'getter') + (descriptor.enumerable ? ' e' : '') + (descriptor.configurable ? ' c' : '');
  }
  Object.getOwnPropertyNames(globalThis).filter(function (n) { return /^(GPU|WGSL)/.test(n); }).sort().forEach(function (name) {
    const value = globalThis[name];
    const target = typeof value === 'function' ? value.prototype : value;
    const members = {};
    Object.getOwnPropertyNames(target).sort().forEach(function (member) {
      if (member !== 'constructor') members[member] = shape(Object.getOwnPropertyDescriptor(target, member));
    });
    const parent = typeof value === 'function' ? Object.getPrototypeOf(value.prototype) : null;
    members['[[kind]]'] = typeof value === 'function' ? 'interface/' + value.length : 'namespace';
    members['[[parent]]'] = parent && parent.constructor ? parent.constructor.name : 'none';
    out[name] = members;
  });
  return out;
};
