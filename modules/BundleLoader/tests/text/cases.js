// TextDecoder cases, run as they are both in Chromium (record.sh) and in the runtime's prelude test.
// textCases() returns one entry per case: the decoded code units, or the error's name and message.
function textCases() {
  const bytes = {
    ascii: [0x41, 0x62, 0x7a],
    twoByte: [0xc3, 0xa9],
    threeByte: [0xe2, 0x82, 0xac],
    fourByte: [0xf0, 0x9f, 0x98, 0x80],
    bom: [0xef, 0xbb, 0xbf, 0x41],
    loneContinuation: [0x41, 0x80, 0x42],
    overlongTwo: [0xc0, 0xaf],
    overlongThree: [0xe0, 0x80, 0xaf],
    overlongFour: [0xf0, 0x80, 0x80, 0xaf],
    surrogate: [0xed, 0xa0, 0x80],
    aboveMax: [0xf4, 0x90, 0x80, 0x80],
    f5: [0xf5, 0x80, 0x80, 0x80],
    ff: [0xff],
    truncatedTwo: [0x41, 0xc3],
    truncatedThree: [0xe2, 0x82],
    truncatedFour: [0xf0, 0x9f, 0x98],
    brokenMiddle: [0xe2, 0x41, 0x82, 0xac],
    maxScalar: [0xf4, 0x8f, 0xbf, 0xbf],
    empty: [],
    high1252: [0x80, 0x81, 0x8d, 0x9f, 0xa0, 0xff],
  };
  const run = (f) => {
    try {
      const v = f();
      return typeof v === 'string' ? { units: units(v) } : { value: v };
    } catch (e) {
      return { error: e.name, message: e.message };
    }
  };
  function units(s) { const out = []; for (let i = 0; i < s.length; ++i) out.push(s.charCodeAt(i)); return out; }
  const out = [];
  for (const label of ['utf-8', 'windows-1252']) {
    for (const fatal of [false, true]) {
      for (const ignoreBOM of [false, true]) {
        for (const name of Object.keys(bytes)) {
          out.push({ name: `${label} fatal=${fatal} ignoreBOM=${ignoreBOM} ${name}`,
                     result: run(() => new TextDecoder(label, { fatal, ignoreBOM }).decode(new Uint8Array(bytes[name]))) });
        }
      }
    }
  }
  const proto = TextDecoder.prototype;
  const kind = (key) => { const d = Object.getOwnPropertyDescriptor(proto, key); return d ? (d.get ? 'getter' : 'value') : 'absent'; };
  out.push({ name: 'prototype members', result: { value: ['encoding', 'fatal', 'ignoreBOM'].map(kind).join() } });
  out.push({ name: 'own properties', result: { value: Object.getOwnPropertyNames(new TextDecoder('utf-8', { fatal: true })).join() } });
  out.push({ name: 'fatal getters', result: run(() => [new TextDecoder().fatal, new TextDecoder('utf-8', { fatal: 1 }).fatal,
    new TextDecoder('latin1', { fatal: true }).fatal, new TextDecoder('utf-8', { ignoreBOM: 'x' }).ignoreBOM].join()) });
  out.push({ name: 'fatal getter on another object', result: run(() => Object.getOwnPropertyDescriptor(proto, 'fatal').get.call({})) });
  out.push({ name: 'fatal is read-only', result: run(() => { const d = new TextDecoder(); d.fatal = true; return String(d.fatal); }) });
  out.push({ name: 'a fatal decoder decodes again after an error', result: run(() => {
    const d = new TextDecoder('utf-8', { fatal: true });
    try { d.decode(new Uint8Array([0xff])); } catch (e) { /* expected */ }
    return d.decode(new Uint8Array([0x41]));
  }) });
  out.push({ name: 'fatal over a view into a larger buffer', result: run(() =>
    new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array([0xff, 0x41, 0x42, 0xff]).subarray(1, 3))) });
  out.push({ name: 'fatal over a DataView of bad bytes', result: run(() =>
    new TextDecoder('utf-8', { fatal: true }).decode(new DataView(new Uint8Array([0x41, 0xc3]).buffer))) });
  return out;
}
