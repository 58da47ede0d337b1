// Runs the call scenes on a WebGL 2 context and writes what each call answered. Loaded by
// record.sh after `const input = {...}` (the scenes file).
'use strict';
function runScenes(input) {
  const out = {browser: navigator.userAgent, enums: {}, scenes: {}};
  const enumValue = (gl, name) => {
    if (/^0x[0-9a-fA-F]+$/.test(name)) return parseInt(name, 16);
    if (!(name in gl)) throw new Error('unknown enum ' + name);
    out.enums[name] = gl[name];
    return gl[name];
  };
  const typed = {u8: Uint8Array, u16: Uint16Array, u32: Uint32Array, i32: Int32Array, f32: Float32Array, i8: Int8Array, i16: Int16Array};
  for (const scene of input.scenes) {
    const canvas = document.createElement('canvas');
    canvas.width = 16; canvas.height = 16;
    const gl = canvas.getContext('webgl2', {antialias: false, preserveDrawingBuffer: true});
    const vars = {};
    const arg = (a, outputs) => {
      if (a === null || typeof a === 'number' || typeof a === 'boolean') return a;
      if (typeof a === 'string') {
        if (a.startsWith('$')) return vars[a.slice(1)];
        return enumValue(gl, a);
      }
      if ('str' in a) return a.str;
      if ('src' in a) return input.sources[a.src];
      if ('out' in a) { const v = new typed[a.out](a.length); if ('fill' in a) v.fill(a.fill); outputs.push(v); return v; }
      if ('imageData' in a) return new ImageData(new Uint8ClampedArray(a.imageData.data), a.imageData.width, a.imageData.height);
      if ('u32list' in a) return a.u32list.map((n) => typeof n === 'string' ? enumValue(gl, n) : n);
      if ('strlist' in a) return a.strlist.slice();
      for (const k of Object.keys(typed)) if (k in a) return new typed[k](a[k]);
      throw new Error('bad argument ' + JSON.stringify(a));
    };
    const encode = (v, op) => {
      if (v === undefined || v === null) return null;
      if (typeof v === 'boolean' || typeof v === 'number' || typeof v === 'string') return v;
      if (ArrayBuffer.isView(v)) return Array.from(v);
      if (Array.isArray(v)) return v.map((e) => encode(e, op));
      for (const [name, value] of Object.entries(vars)) if (value === v) return '$' + name;
      if (op === 'getExtension') return '<ext>';
      if (v instanceof WebGLActiveInfo) return {size: v.size, type: v.type, name: v.name};
      if (v instanceof WebGLShaderPrecisionFormat) return {rangeMin: v.rangeMin, rangeMax: v.rangeMax, precision: v.precision};
      return '<' + v.constructor.name + '>';
    };
    const log = [];
    for (const call of scene.calls) {
      const outputs = [];
      const args = (call.args || []).map((a) => arg(a, outputs));
      const entry = {};
      try {
        // `on` names a variable whose method is called, as an extension's.
        const target = call.on ? vars[call.on.slice(1)] : gl;
        const result = target[call.op](...args);
        if (call.as) vars[call.as] = result;
        entry.result = encode(result, call.op);
        if (outputs.length) entry.output = Array.from(outputs[0]);
      } catch (e) {
        entry.threw = e.name;
      }
      if (scene.errors !== 'manual') entry.error = gl.getError();
      log.push(entry);
    }
    out.scenes[scene.name] = log;
  }
  return out;
}
document.getElementById('out').textContent = JSON.stringify(runScenes(input));
