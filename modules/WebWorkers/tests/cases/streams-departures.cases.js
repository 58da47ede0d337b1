//# case null-source-refused
try { new ReadableStream(null); return 'accepted'; } catch (e) { return e.name; }
//# case null-sink-and-transformer-accepted
return [Object.prototype.toString.call(new WritableStream(null)), Object.prototype.toString.call(new TransformStream(null))];
//# case readable-from
const fromArray = [];
for await (const v of ReadableStream.from([1, Promise.resolve(2), 3])) fromArray.push(v);
async function* gen() { yield 'x'; yield 'y'; }
const fromGen = [];
for await (const v of ReadableStream.from(gen())) fromGen.push(v);
let stringError;
try { ReadableStream.from('abc'); } catch (e) { stringError = e.name; }
return [fromArray, fromGen, stringError];
//# case read-result-ignores-object-prototype-then
Object.prototype.then = function (resolve) { resolve('hijacked'); };
try {
  const rs = new ReadableStream({ start(c) { c.enqueue('v'); } });
  const result = await rs.getReader().read();
  return [result.value, Object.keys(result)];
} finally {
  delete Object.prototype.then;
}
//# case byte-streams-and-non-object-strategies-refused
const out = [];
for (const make of [() => new ReadableStream({ type: 'bytes' }), () => new ReadableStream({}, 5)]) {
  try { make(); out.push('accepted'); } catch (e) { out.push(e.name); }
}
return out;
