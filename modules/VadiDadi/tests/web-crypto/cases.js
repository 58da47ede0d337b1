// Web Crypto cases run both in headless Chromium (record.mjs) and in a realm with the web-crypto
// module; each result is a plain value, or the name of the error it threw or rejected with.
async function webCryptoCases() {
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
  const outcome = async (run) => {
    try {
      return { value: await run() };
    } catch (error) {
      return { error: error && error.name };
    }
  };
  const bytes = (text) => new TextEncoderLike(text);
  function TextEncoderLike(text) {
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i);
    return out;
  }
  const window = new Uint8Array([0, 0, 97, 98, 99, 0]);
  const results = {
    digestEmpty: await outcome(async () => hex(await crypto.subtle.digest('SHA-256', new Uint8Array(0)))),
    digestAbc: await outcome(async () => hex(await crypto.subtle.digest('SHA-256', bytes('abc')))),
    digestArrayBuffer: await outcome(async () => hex(await crypto.subtle.digest('SHA-256', bytes('abc').buffer))),
    digestViewWindow: await outcome(async () =>
      hex(await crypto.subtle.digest({ name: 'sha-256' }, new DataView(window.buffer, 2, 3)))),
    digestLongInput: await outcome(async () => hex(await crypto.subtle.digest('SHA-256', new Uint8Array(100000).fill(7)))),
    digestByteLength: await outcome(async () => (await crypto.subtle.digest('SHA-256', bytes('x'))).byteLength),
    digestString: await outcome(() => crypto.subtle.digest('SHA-256', 'text')),
    digestNoName: await outcome(() => crypto.subtle.digest({}, new Uint8Array(1))),
    digestUnknown: await outcome(() => crypto.subtle.digest('SHA-257', new Uint8Array(1))),
    syncThrow: (() => { try { crypto.subtle.digest('SHA-256', 'x').catch(() => {}); return false; } catch (e) { return true; } })(),
    randomSameArray: (() => { const a = new Uint32Array(4); return crypto.getRandomValues(a) === a; })(),
    randomFloat: await outcome(() => crypto.getRandomValues(new Float32Array(2))),
    randomDataView: await outcome(() => crypto.getRandomValues(new DataView(new ArrayBuffer(4)))),
    randomQuotaEdge: await outcome(() => crypto.getRandomValues(new Uint8Array(65536)).length),
    randomQuotaOver: await outcome(() => crypto.getRandomValues(new Uint8Array(65537))),
    randomBigInt: await outcome(() => crypto.getRandomValues(new BigUint64Array(2)).length),
    randomNotAllZero: (() => crypto.getRandomValues(new Uint8Array(64)).some((b) => b !== 0))(),
    uuidShape: /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID()),
    uuidDiffers: crypto.randomUUID() !== crypto.randomUUID(),
    cryptoTag: Object.prototype.toString.call(crypto),
    subtleTag: Object.prototype.toString.call(crypto.subtle),
    cryptoEnumerable: Object.keys(globalThis).includes('crypto'),
    digestType: typeof crypto.subtle.digest,
    digestSha1: await outcome(async () => hex(await crypto.subtle.digest('SHA-1', bytes('abc')))),
    digestNumber: await outcome(() => crypto.subtle.digest(42, new Uint8Array(1))),
    subtleEncrypt: typeof crypto.subtle.encrypt,
  };
  return results;
}
