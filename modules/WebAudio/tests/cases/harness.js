// Shared by the runtime and the Chromium recording: helpers for the cases and the runner.
globalThis.wave = function wave(samples, rate) {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const tag = (at, text) => { for (let i = 0; i < 4; i++) bytes[at + i] = text.charCodeAt(i); };
  tag(0, 'RIFF'); view.setUint32(4, 36 + samples.length * 2, true); tag(8, 'WAVE');
  tag(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, rate, true); view.setUint32(28, rate * 2, true); view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  tag(36, 'data'); view.setUint32(40, samples.length * 2, true);
  samples.forEach((s, i) => view.setInt16(44 + i * 2, s, true));
  return bytes.buffer;
};
// A data: URI of `wave(samples, rate)`.
globalThis.waveUri = function waveUri(samples, rate) {
  const bytes = new Uint8Array(wave(samples, rate));
  let binary = '';
  for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
  return 'data:audio/wav;base64,' + btoa(binary);
};
// A howler sound of three sprites over `samples` (48 kHz) that logs its load and play errors:
// blip at 0-100 ms, blop at 200-300 ms and hum, looped, at 400-600 ms.
globalThis.spriteHowl = function spriteHowl(samples, log) {
  return new Howl({
    src: [waveUri(samples, 48000)], format: ['wav'],
    sprite: { blip: [0, 100], blop: [200, 100], hum: [400, 200, true] },
    onloaderror: (id, e) => log.push('loaderror ' + e),
    onplayerror: (id, e) => log.push('playerror ' + e),
  });
};
globalThis.errorName = function errorName(fn) {
  try {
    fn();
    return 'none';
  } catch (error) {
    return error && error.name ? error.name : String(error);
  }
};
globalThis.__runCase = async function (body) {
  try {
    return JSON.stringify({ value: await body() });
  } catch (error) {
    return JSON.stringify({ threw: error && error.name ? error.name : String(error) });
  }
};
// The page globals howler looks at, for realms that are not pages; it loads data: URIs itself and
// plays through Web Audio.
globalThis.pageGlobals = function pageGlobals() {
  if (typeof window !== 'undefined') return;
  globalThis.window = globalThis;
  globalThis.location = { protocol: 'https:', href: 'https://game.invalid/' };
  globalThis.navigator = { userAgent: 'Tovarin', vendor: '', platform: 'Linux', appVersion: '' };
  globalThis.document = { addEventListener() {}, removeEventListener() {} };
  globalThis.Audio = class { canPlayType() { return 'probably'; } };
  base64Globals();
};
// atob and btoa for realms that have none.
globalThis.base64Globals = function base64Globals() {
  if (typeof btoa === 'function' && typeof atob === 'function') return;
  const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  globalThis.btoa = (text) => {
    let out = '';
    for (let i = 0; i < text.length; i += 3) {
      const n = (text.charCodeAt(i) << 16) | ((text.charCodeAt(i + 1) || 0) << 8) | (text.charCodeAt(i + 2) || 0);
      out += digits[n >> 18] + digits[(n >> 12) & 63] + (i + 1 < text.length ? digits[(n >> 6) & 63] : '=') +
        (i + 2 < text.length ? digits[n & 63] : '=');
    }
    return out;
  };
  globalThis.atob = (text) => {
    let out = '';
    const clean = text.replace(/=+$/, '');
    for (let i = 0; i < clean.length; i += 4) {
      const n = (digits.indexOf(clean[i]) << 18) | (digits.indexOf(clean[i + 1]) << 12) |
        ((digits.indexOf(clean[i + 2]) & 63) << 6) | (digits.indexOf(clean[i + 3]) & 63);
      out += String.fromCharCode(n >> 16);
      if (i + 2 < clean.length) out += String.fromCharCode((n >> 8) & 255);
      if (i + 3 < clean.length) out += String.fromCharCode(n & 255);
    }
    return out;
  };
};
