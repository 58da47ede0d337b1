//# case decoder-stream-every-split
// Each sample cut in two at every byte, decoded with stream: true and then to the end.
return __hereAndInWorker(() => {
  const samples = [[0x61, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0x7a], [0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x41],
    [0xe2, 0x82, 0x41, 0xf0, 0x9f, 0xc3], [0xc0, 0xaf, 0xed, 0xa0, 0x80, 0xf4, 0x90, 0x80, 0x80, 0xff], [0xf0, 0x9f, 0x98]];
  const hex = (s) => Array.from({ length: s.length }, (_, i) => s.charCodeAt(i).toString(16)).join(' ');
  const out = [];
  for (const sample of samples) {
    for (const fatal of [false, true]) {
      for (const ignoreBOM of [false, true]) {
        const row = [];
        const bytes = new Uint8Array(sample);
        for (let i = 0; i <= bytes.length; i++) {
          const d = new TextDecoder('utf-8', { fatal, ignoreBOM });
          let text = '';
          try {
            text += d.decode(bytes.subarray(0, i), { stream: true });
            text += d.decode(bytes.subarray(i));
            row.push(hex(text));
          } catch (e) { row.push(hex(text) + '!' + e.name); }
        }
        out.push(fatal + ' ' + ignoreBOM + ': ' + row.join(' | '));
      }
    }
  }
  return out;
});
//# case decoder-stream-seeded-chunks
// Byte strings drawn from a seed over the bytes that start, continue and break sequences, cut into
// chunks at drawn places, through TextDecoder's stream option and through TextDecoderStream.
return __hereAndInWorker(async () => {
  const alphabet = [0x41, 0x7f, 0x80, 0xbf, 0xc2, 0xc3, 0xa9, 0xe0, 0xa0, 0xe2, 0x82, 0xac, 0xed, 0x9f, 0xef, 0xbb,
    0xf0, 0x90, 0x9f, 0x98, 0xf4, 0x8f, 0xf5, 0xff];
  const hex = (s) => Array.from({ length: s.length }, (_, i) => s.charCodeAt(i).toString(16)).join(' ');
  const out = [];
  for (let seed = 1; seed <= 40; seed++) {
    // xorshift32: exact in 32-bit integers, so both engines draw the same.
    let state = seed;
    const next = (n) => { state ^= state << 13; state ^= state >>> 17; state ^= state << 5; return (state >>> 0) % n; };
    const length = next(24);
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = alphabet[next(alphabet.length)];
    if (next(3) === 0 && length >= 3) bytes.set([0xef, 0xbb, 0xbf], 0);
    const cuts = [0];
    while (cuts[cuts.length - 1] < length) cuts.push(Math.min(length, cuts[cuts.length - 1] + next(5)));
    const fatal = next(3) === 0, ignoreBOM = next(2) === 0;
    const d = new TextDecoder('utf-8', { fatal, ignoreBOM });
    let viaDecode = '';
    try {
      for (let i = 1; i < cuts.length; i++) viaDecode += d.decode(bytes.subarray(cuts[i - 1], cuts[i]), { stream: true }) + '/';
      viaDecode += d.decode();
      viaDecode = hex(viaDecode);
    } catch (e) { viaDecode = hex(viaDecode) + '!' + e.name; }
    const stream = new TextDecoderStream('utf-8', { fatal, ignoreBOM });
    const writer = stream.writable.getWriter();
    for (let i = 1; i < cuts.length; i++) writer.write(bytes.slice(cuts[i - 1], cuts[i])).catch(() => {});
    writer.close().catch(() => {});
    const chunks = [];
    try {
      for await (const chunk of stream.readable) chunks.push(hex(chunk));
    } catch (e) { chunks.push('!' + e.name); }
    out.push([seed, Array.from(bytes).join('.'), cuts.join('.'), fatal, ignoreBOM, viaDecode, chunks.join(' / ')].join(' ; '));
  }
  return out;
});
//# case decoder-stream-bom-and-ends
return __hereAndInWorker(() => {
  const hex = (s) => Array.from({ length: s.length }, (_, i) => s.charCodeAt(i).toString(16)).join(' ');
  const u = (...b) => new Uint8Array(b);
  const run = (f) => { try { return hex(f()); } catch (e) { return e.name + ': ' + e.message; } };
  const out = {};
  const d = new TextDecoder();
  out.bomInThree = run(() => d.decode(u(0xef), { stream: true }) + '|' + d.decode(u(0xbb), { stream: true }) + '|' + d.decode(u(0xbf, 0x41)));
  out.bomAgainAfterFlush = run(() => d.decode(u(0xef, 0xbb, 0xbf, 0x42)));
  out.bomAfterText = run(() => d.decode(u(0x41), { stream: true }) + '|' + d.decode(u(0xef, 0xbb, 0xbf)));
  out.bomAfterEmptyChunk = run(() => d.decode(u(), { stream: true }) + '|' + d.decode(u(0xef, 0xbb, 0xbf, 0x43)));
  out.ignoreBom = run(() => { const i = new TextDecoder('utf-8', { ignoreBOM: true }); return i.decode(u(0xef, 0xbb), { stream: true }) + '|' + i.decode(u(0xbf)); });
  out.pendingThenEnd = run(() => d.decode(u(0xe2, 0x82), { stream: true }) + '|' + d.decode());
  out.pendingThenNewStream = run(() => d.decode(u(0xe2, 0x82), { stream: true }) + '|' + d.decode(u(0x41)) + '|' + d.decode(u(0xac)));
  const f = new TextDecoder('utf-8', { fatal: true });
  out.fatalPendingThenEnd = run(() => f.decode(u(0xf0, 0x9f), { stream: true }) + '|' + f.decode());
  out.afterFatalEnd = run(() => f.decode(u(0x41)));
  out.fatalMidStream = run(() => f.decode(u(0x41, 0xff, 0x42), { stream: true }));
  out.afterFatalMidStream = run(() => f.decode(u(0x43), { stream: true }) + '|' + f.decode(u(0x44)));
  out.fatalCutThenBad = run(() => f.decode(u(0xe2), { stream: true }) + '|' + f.decode(u(0x41), { stream: true }));
  out.afterFatalCut = run(() => f.decode(u(0x82, 0xac)));
  const w = new TextDecoder('windows-1252');
  out.windows1252 = run(() => w.decode(u(0x80, 0xef), { stream: true }) + '|' + w.decode(u(0xbb, 0xbf)) + '|' + w.decode(u(0xef, 0xbb, 0xbf)));
  out.streamOptionForms = run(() => [d.decode(u(0xc3), { stream: 1 }), d.decode(u(0xa9), { stream: '' }), d.decode(u(0xc3), null), d.decode(u(0xc3), {})].join('|'));
  out.undefinedInputStream = run(() => d.decode(u(0xc3), { stream: true }) + '|' + d.decode(undefined, { stream: true }) + '|' + d.decode(u(0xa9)));
  for (const [key, make] of [['decodeNumberOptions', () => d.decode(u(0x41), 5)], ['decodeStringOptions', () => d.decode(u(0x42), 'x')],
    ['decodeFunctionOptions', () => d.decode(u(0x43), Object.assign(() => {}, { stream: true })) + '|' + d.decode(u(0xc3), Object.assign(() => {}, { stream: true })) + '|' + d.decode()],
    ['decoderPrimitiveOptions', () => new TextDecoder('utf-8', 5).fatal],
    ['streamPrimitiveOptions', () => new TextDecoderStream('utf-8', 'y').fatal], ['streamNullOptions', () => new TextDecoderStream('utf-8', null).fatal],
    ['streamOptionGetterThrows', () => d.decode(u(0x41), { get stream() { throw new RangeError('from stream'); } })]]) {
    try { out[key] = String(make()); } catch (e) { out[key] = e.name + ': ' + e.message; }
  }
  return out;
});
//# case encoder-stream-chunks
// Each written chunk's bytes as the readable side gives them, a lead surrogate at a chunk's end
// waiting for the next.
return __hereAndInWorker(async () => {
  const inputs = [['a\ud83d', '\ude00b'], ['\ud83d'], ['\ud83d', 'x'], ['\ude00'], ['', '\u00e9', ''], [123, true, null],
    ['\ud83d', '\ud83d', '\ude00'], ['x\ud800\udbff', '\udfff'], ['\u20ac'.repeat(3)]];
  const out = [];
  for (const chunks of inputs) {
    const stream = new TextEncoderStream();
    const writer = stream.writable.getWriter();
    for (const chunk of chunks) writer.write(chunk);
    writer.close();
    const got = [];
    for await (const chunk of stream.readable) got.push(Object.prototype.toString.call(chunk) + ' ' + Array.from(chunk).join('.'));
    out.push(got.join(' / '));
  }
  const refused = new TextEncoderStream();
  const w = refused.writable.getWriter();
  w.write(Symbol('s')).catch(() => {});
  try { await refused.readable.getReader().read(); out.push('read'); } catch (e) { out.push(e.name); }
  return out;
});
//# case text-stream-shapes
return __hereAndInWorker(() => {
  const out = [];
  const e = new TextEncoderStream();
  const d = new TextDecoderStream('Latin1', { fatal: 1, ignoreBOM: 'y' });
  out.push(Object.prototype.toString.call(e), Object.prototype.toString.call(d), e.encoding, d.encoding, d.fatal, d.ignoreBOM,
    new TextDecoderStream().fatal, e.readable instanceof ReadableStream, e.writable instanceof WritableStream,
    d.readable instanceof ReadableStream, d.writable instanceof WritableStream, e.readable === e.readable);
  for (const make of [() => new TextDecoderStream('nope'), () => TextEncoderStream(), () => TextDecoderStream(),
    () => Object.getOwnPropertyDescriptor(TextDecoderStream.prototype, 'encoding').get.call({}),
    () => Object.getOwnPropertyDescriptor(TextEncoderStream.prototype, 'readable').get.call(d),
    () => structuredClone(new TextEncoderStream()), () => structuredClone(new TextDecoderStream())]) {
    try { make(); out.push('made'); } catch (err) { out.push(err.name); }
  }
  out.push(Object.getOwnPropertyNames(TextEncoderStream.prototype).sort().join(), Object.getOwnPropertyNames(TextDecoderStream.prototype).sort().join());
  return out;
});
//# case decoder-stream-refuses-chunks
return __hereAndInWorker(async () => {
  const out = [];
  for (const chunk of ['text', 12, null, {}, new ArrayBuffer(2), new DataView(new ArrayBuffer(1)), new Uint16Array([0x4141])]) {
    const stream = new TextDecoderStream();
    const writer = stream.writable.getWriter();
    writer.write(chunk).catch(() => {});
    writer.close().catch(() => {});
    const got = [];
    try {
      for await (const text of stream.readable) got.push(JSON.stringify(text));
      out.push(got.join(','));
    } catch (e) { out.push(got.join(',') + '!' + e.name); }
  }
  const fatal = new TextDecoderStream('utf-8', { fatal: true });
  const writer = fatal.writable.getWriter();
  writer.write(new Uint8Array([0x41, 0xe2])).catch(() => {});
  writer.close().catch(() => {});
  const got = [];
  try { for await (const text of fatal.readable) got.push(text); out.push(got.join()); } catch (e) { out.push(got.join() + '!' + e.name); }
  return out;
});
