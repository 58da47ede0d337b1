// Runs one behaviour case: `fn` is an async function of `log` made from the case's text; the outcome is a
// JSON text of the log lines and the returned value (or the thrown error), formatted the same way
// in the browser and in the runtime.
globalThis.__formatCaseValue = function format(value) {
  if (value === undefined) return 'undefined';
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  if (typeof value === 'bigint') return value + 'n';
  if (typeof value === 'symbol' || typeof value === 'function') return String(value);
  if (value instanceof Error || (typeof DOMException === 'function' && value instanceof DOMException)) {
    return value.name + ': ' + value.message;
  }
  if (ArrayBuffer.isView(value)) return Object.prototype.toString.call(value) + '[' + Array.from(value).join(',') + ']';
  if (value instanceof ArrayBuffer) return 'ArrayBuffer(' + value.byteLength + ')';
  if (Array.isArray(value)) return value.map(format);
  if (typeof value === 'object' && value !== null) {
    const proto = Object.getPrototypeOf(value);
    if (proto !== Object.prototype && proto !== null) return Object.prototype.toString.call(value);
    const out = {};
    for (const key of Object.keys(value)) out[key] = format(value[key]);
    return out;
  }
  return value;
};
globalThis.__runCase = function runCase(fn) {
  const lines = [];
  const log = (...values) => { lines.push(values.map((v) => JSON.stringify(__formatCaseValue(v))).join(' ')); };
  return fn(log).then(
    (value) => JSON.stringify({ log: lines, value: __formatCaseValue(value) }),
    (error) => JSON.stringify({ log: lines, error: __formatCaseValue(error) }));
};
// Runs `fn`, a function that closes over nothing, here and in a fresh worker made from its text;
// gives [here, there] (a throw on either side as its name and message).
globalThis.__hereAndInWorker = async function hereAndInWorker(fn) {
  const settle = (p) => Promise.resolve(p).then((v) => v, (e) => 'threw ' + e.name + ': ' + e.message);
  const here = await settle(Promise.resolve().then(fn));
  const w = makeWorker(`Promise.resolve().then(${fn}).then((v) => v, (e) => 'threw ' + e.name + ': ' + e.message)
    .then((v) => postMessage(v));`);
  const there = await new Promise((resolve) => {
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => { e.preventDefault(); resolve('worker error ' + e.message); };
  });
  w.terminate();
  return [here, there];
};
