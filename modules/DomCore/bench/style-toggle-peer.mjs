// A class toggle on the root of the 2,000-element menus, here and in headless Chromium, in one run.
// The engine's style pass alone (ui_style_bench BM_MenuRootClassToggle: the menu of
// bench/style-menu.js as a whole-tree request with invalidation, without and with style sharing and
// row references) and the realm's flush with its style pass and layout (dom_core_style_bench
// BM_RootClassToggleRestyle), beside Chromium's style recalculation (bench/style-bench.mjs); the
// whole frame (dom_core_paint_bench RootClassToggle: style, layout and paint) beside Chromium's
// style + layout + paint per frame (tests/paint/menu-chromium.mjs). Each side runs `ROUNDS` times
// (5 unless given); medians and ranges in milliseconds.
// Usage: node style-toggle-peer.mjs <build dir>   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.argv[2];
if (!build) {
  console.error('usage: node style-toggle-peer.mjs <build dir>');
  process.exit(2);
}
const rounds = Number(process.env.ROUNDS || 5);

function runtime(binary, filter) {
  // The realm logs to standard output: the report goes to a file.
  const dir = mkdtempSync(join(tmpdir(), 'tovarin-style-toggle-'));
  try {
    const file = join(dir, 'report.json');
    execFileSync(join(build, binary),
      [`--benchmark_filter=${filter}`, `--benchmark_repetitions=${rounds}`, `--benchmark_out=${file}`, '--benchmark_out_format=json'],
      { stdio: 'ignore' });
    // Counters of aggregate rows may be NaN, which JSON has no word for.
    const report = JSON.parse(readFileSync(file, 'utf8').replace(/-?\b(nan|NaN|inf|Infinity)\b/g, 'null'));
    const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
    return report.benchmarks.filter((b) => b.run_type === 'iteration').map((b) => b.real_time * scale[b.time_unit]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function chromium(script, pattern) {
  const values = [];
  for (let i = 0; i < rounds; i++) {
    // The figure is what counts: a browser torn down at the end may leave the script a failing status.
    const out = spawnSync(process.execPath, [script], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).stdout ?? '';
    const match = pattern.exec(out);
    if (!match) throw new Error(`no figure in the output of ${script}:\n${out}`);
    values.push(Number(match[1]));
  }
  return values;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  const f = (v) => v.toFixed(v < 10 ? 2 : 1);
  return `${f(median)} ms (${f(sorted[0])}–${f(sorted[sorted.length - 1])})`;
}

const engine = (args) => runtime('modules/UiWeb/style/tests/ui_style_bench', `BM_MenuRootClassToggle/${args}$`);
const rows = [
  ['native style pass, no sharing, no row references', engine('0/0')],
  ['native style pass', engine('1/1')],
  ['style and layout flush, runtime', runtime('modules/DomCore/dom_core_style_bench', 'BM_RootClassToggleRestyle$')],
  ['style recalculation, Chromium', chromium(join(here, 'style-bench.mjs'), /rootToggleMs: ([\d.]+)/)],
  ['whole frame, runtime', runtime('modules/DomCore/dom_core_paint_bench', 'RootClassToggle$')],
  ['whole frame, Chromium (style + layout + paint)',
    chromium(join(here, '../tests/paint/menu-chromium.mjs'), /root class toggle: .* sum ([\d.]+) ms/)],
];
console.log(`root class toggle over ${rounds} rounds: median (range)`);
for (const [label, values] of rows) console.log(`  ${label.padEnd(50)} ${summary(values)}`);
