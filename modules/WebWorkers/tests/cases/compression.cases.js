//# case round-trip-each-format
const text = 'hello hello hello compression '.repeat(50);
const input = new Uint8Array(text.length);
for (let i = 0; i < text.length; i++) input[i] = text.charCodeAt(i);
async function through(bytes, stream) {
  const writer = stream.writable.getWriter();
  writer.write(bytes);
  writer.close();
  const parts = [];
  for await (const chunk of stream.readable) parts.push(...chunk);
  return new Uint8Array(parts);
}
const out = [];
for (const format of ['gzip', 'deflate', 'deflate-raw']) {
  const compressed = await through(input, new CompressionStream(format));
  const decompressed = await through(compressed, new DecompressionStream(format));
  out.push([format, String.fromCharCode(...decompressed) === text, compressed.length < input.length]);
}
return out;
//# case compress-empty-input
const out = [];
for (const format of ['gzip', 'deflate', 'deflate-raw']) {
  const cs = new CompressionStream(format);
  const writer = cs.writable.getWriter();
  writer.close();
  const chunks = [];
  for await (const chunk of cs.readable) chunks.push(Array.from(chunk));
  out.push([format, chunks.length, chunks.flat().length]);
}
return out;
//# case corrupt-input-refused
const ds = new DecompressionStream('deflate');
const writer = ds.writable.getWriter();
writer.write(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8])).catch(() => {});
writer.close().catch(() => {});
try {
  for await (const chunk of ds.readable) log('chunk');
  return 'no error';
} catch (e) {
  return e.name;
}
//# case truncated-input-refused
const cs = new CompressionStream('gzip');
const w = cs.writable.getWriter();
w.write(new Uint8Array([...'some text that will be cut'].map((c) => c.charCodeAt(0))));
w.close();
const parts = [];
for await (const chunk of cs.readable) parts.push(...chunk);
const ds = new DecompressionStream('gzip');
const writer = ds.writable.getWriter();
writer.write(new Uint8Array(parts.slice(0, parts.length - 4))).catch(() => {});
writer.close().catch(() => {});
try {
  for await (const chunk of ds.readable) {}
  return 'no error';
} catch (e) {
  return e.name;
}
//# case trailing-data-refused
const cs = new CompressionStream('deflate');
const w = cs.writable.getWriter();
w.write(new Uint8Array([97, 98, 99]));
w.close();
const parts = [];
for await (const chunk of cs.readable) parts.push(...chunk);
const ds = new DecompressionStream('deflate');
const writer = ds.writable.getWriter();
writer.write(new Uint8Array([...parts, 1, 2, 3])).catch(() => {});
writer.close().catch(() => {});
const got = [];
try {
  for await (const chunk of ds.readable) got.push(String.fromCharCode(...chunk));
  return ['no error', got];
} catch (e) {
  return [e.name, got];
}
//# case format-checks
const out = [];
for (const f of ['GZIP', 'brotli', { toString() { return 'gzip'; } }]) {
  try { new CompressionStream(f); out.push('ok'); } catch (e) { out.push(e.name); }
}
return out;
//# case chunk-type-checks
const out = [];
for (const chunk of [5, 'text', new ArrayBuffer(0), new DataView(new ArrayBuffer(2))]) {
  const cs = new CompressionStream('gzip');
  const writer = cs.writable.getWriter();
  const reader = cs.readable.getReader();
  reader.read().catch(() => {});
  try { await writer.write(chunk); out.push('ok'); } catch (e) { out.push(e.name); }
}
return out;
//# case large-output-chunks-in-order
const size = 300000;
const input = new Uint8Array(size);
for (let i = 0; i < size; i++) input[i] = (i * 7) & 255;
const cs = new CompressionStream('gzip');
const w = cs.writable.getWriter();
w.write(input);
w.close();
const compressed = [];
for await (const chunk of cs.readable) compressed.push(chunk);
const ds = new DecompressionStream('gzip');
const dw = ds.writable.getWriter();
for (const c of compressed) dw.write(c);
dw.close();
let total = 0;
let same = true;
let maxChunk = 0;
for await (const chunk of ds.readable) {
  for (let i = 0; i < chunk.length; i++) if (chunk[i] !== input[total + i]) same = false;
  total += chunk.length;
  maxChunk = Math.max(maxChunk, chunk.length);
}
return [total, same, maxChunk <= 65536];
//# case illegal-receiver
try { Object.getOwnPropertyDescriptor(CompressionStream.prototype, 'readable').get.call({}); } catch (e) { return [e.name, Object.prototype.toString.call(new DecompressionStream('gzip'))]; }
