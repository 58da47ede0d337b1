// Times Node's own structuredClone (and its v8 serialiser) on the benchmark's object graph, for
// comparison with js_clone_bench. Run: node clone-graph-node.js [path/to/js_clone_bench]; with the
// benchmark's path it runs the benchmark too and prints each of ours as a ratio to Node's.
const fs = require('fs');
const path = require('path');
const v8 = require('v8');
const vm = require('vm');

vm.runInThisContext(fs.readFileSync(path.join(__dirname, 'clone-graph.js'), 'utf8'));
const graph = globalThis.makeCloneGraph();

const { execFileSync } = require('child_process');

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
  const micros = Number(elapsed) / iterations / 1000;
  console.log(`${label}: ${micros.toFixed(1)} us per clone (${iterations} iterations)`);
  return micros;
}

console.log(`node ${process.version}, v8 ${process.versions.v8}`);
console.log(`serialised size: ${v8.serialize(graph).length} bytes`);
const nodeStructuredClone = time('structuredClone', () => structuredClone(graph));
const nodeRoundTrip = time('v8.deserialize(v8.serialize())', () => v8.deserialize(v8.serialize(graph)));

const benchmark = process.argv[2];
if (benchmark) {
  const out = path.join(fs.mkdtempSync(path.join(require('os').tmpdir(), 'clone-bench-')), 'report.json');
  execFileSync(benchmark, [`--benchmark_out=${out}`, '--benchmark_out_format=json', '--benchmark_min_time=1'], {
    stdio: 'ignore',
  });
  const report = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  const micros = (run) => run.real_time * { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[run.time_unit];
  for (const run of report.benchmarks) {
    if (run.run_type !== 'iteration') continue;
    const base = run.name.includes('ScriptStructuredClone') ? nodeStructuredClone : nodeRoundTrip;
    if (!run.name.includes('RoundTrip') && !run.name.includes('ScriptStructuredClone')) continue;
    console.log(`${run.name}: ${micros(run).toFixed(1)} us, ${(micros(run) / base).toFixed(2)}x Node's ` +
                (base === nodeStructuredClone ? 'structuredClone' : 'serialise round trip'));
  }
}
