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
