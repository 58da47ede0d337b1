// Times Node's own structuredClone (and its v8 serialiser) on the benchmark's object graph, for
// comparison with js_clone_bench. Run: node clone-graph-node.js
const fs = require('fs');
const path = require('path');
const v8 = require('v8');
const vm = require('vm');

vm.runInThisContext(fs.readFileSync(path.join(__dirname, 'clone-graph.js'), 'utf8'));
const graph = globalThis.makeCloneGraph();

function time(label, f) {
  for (let i = 0; i < 200; ++i) f();
  let iterations = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 2_000_000_000n) {
    for (let i = 0; i < 50; ++i) f();
    iterations += 50;
    elapsed = process.hrtime.bigint() - start;
  }
  console.log(`${label}: ${(Number(elapsed) / iterations / 1000).toFixed(1)} us per clone (${iterations} iterations)`);
}

console.log(`node ${process.version}, v8 ${process.versions.v8}`);
console.log(`serialised size: ${v8.serialize(graph).length} bytes`);
time('structuredClone', () => structuredClone(graph));
time('v8.deserialize(v8.serialize())', () => v8.deserialize(v8.serialize(graph)));
