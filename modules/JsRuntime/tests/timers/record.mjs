// Records, from headless Chromium under virtual time, when a timer scheduled with each delay of
// `cases` first runs (in whole ms), or the name of what scheduling threw, and how often the
// delay's valueOf ran. Writes RecordedTimerDelays.inc, a C++ table the timer tests include.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();

// [scheduler, delay expression]; `calls` counts valueOf runs.
const cases = [
  ['setTimeout', '10'], ['setTimeout', '"10"'], ['setTimeout', '" 10 "'], ['setTimeout', '"1e1"'],
  ['setTimeout', '"0x0a"'], ['setTimeout', '"10ms"'], ['setTimeout', '""'], ['setTimeout', 'null'],
  ['setTimeout', 'undefined'], ['setTimeout', 'true'], ['setTimeout', 'false'], ['setTimeout', '[10]'],
  ['setTimeout', '[]'], ['setTimeout', '{}'],
  ['setTimeout', '{ valueOf() { calls++; return 10; } }'],
  ['setTimeout', '{ valueOf() { calls++; return "10"; } }'],
  ['setTimeout', '{ toString() { calls++; return "10"; } }'],
  ['setTimeout', '{ valueOf() { calls++; throw new RangeError("no"); } }'],
  ['setTimeout', 'Symbol()'], ['setTimeout', '10n'],
  ['setTimeout', 'NaN'], ['setTimeout', '-10'], ['setTimeout', '-0.5'], ['setTimeout', '10.9'],
  ['setTimeout', 'Infinity'], ['setTimeout', '-Infinity'], ['setTimeout', '2 ** 31 - 1'], ['setTimeout', '2 ** 31'],
  ['setTimeout', '2 ** 32 + 10'], ['setTimeout', '-(2 ** 32) + 10'], ['setTimeout', '2 ** 32 * 3 + 20.75'],
  ['setTimeout', '1e300'], ['setTimeout', 'Number.MAX_VALUE'], ['setTimeout', '"Infinity"'],
  ['setInterval', '"10"'], ['setInterval', 'null'], ['setInterval', '{ valueOf() { calls++; return 20; } }'],
];

const page = `<!doctype html><html><body><pre id="out"></pre><script>
const cases = [${cases.map(([s, d]) => `[${JSON.stringify(s)}, ${JSON.stringify(d)}, (scheduler, state) => scheduler(() => state.fired.push(), ${d})]`).join(',\n')}];
let calls = 0;
const results = [];
const channel = new MessageChannel();
channel.port1.onmessage = (event) => run(event.data);
// One case a task, started from a message so that no timer nesting clamps it. Timers of 0 .. 30 ms
// scheduled just after the case's timer tell its delay in whole ms by how many of them run before
// it; one that has not run after 100 ms waits.
function run(i) {
  if (i === cases.length) {
    document.getElementById('out').textContent = JSON.stringify(results);
    return;
  }
  const [scheduler, delay, schedule] = cases[i];
  calls = 0;
  let before = 0, at = null;
  const state = { fired: { push() { if (at === null) at = before; } } };
  let threw = null, id;
  try {
    id = schedule(globalThis[scheduler], state);
  } catch (e) {
    threw = e.name;
  }
  const made = calls;
  for (let ms = 0; ms <= 30; ++ms) setTimeout(() => { ++before; }, ms);
  setTimeout(() => {
    if (scheduler === 'setInterval') clearInterval(id);
    else clearTimeout(id);
    results.push({ scheduler, delay, calls: made,
                   outcome: threw ? 'throws ' + threw : at !== null ? 'runs at ' + at : 'waits' });
    channel.port2.postMessage(i + 1);
  }, 100);
}
channel.port2.postMessage(0);
</script></body></html>`;

const work = mkdtempSync(join(tmpdir(), 'timer-record-'));
try {
  const file = join(work, 'page.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(work, 'profile')}`, '--virtual-time-budget=20000',
    '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const text = /<pre id="out">([^<]*)<\/pre>/.exec(dom)[1].replace(/&quot;/g, '"').replace(/&gt;/g, '>')
    .replace(/&lt;/g, '<').replace(/&amp;/g, '&');
  const results = JSON.parse(text);
  if (results.length !== cases.length) throw new Error('not every case was recorded');
  const lines = results.map((r) => `    {${JSON.stringify(r.scheduler)}, ${JSON.stringify(r.delay)}, ${r.calls}, ${JSON.stringify(r.outcome)}},`);
  writeFileSync(join(here, 'RecordedTimerDelays.inc'),
    `// Recorded by record.mjs with ${version}: scheduler, delay, valueOf runs, outcome.\n${lines.join('\n')}\n`);
  console.log(`recorded ${results.length} cases with ${version}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
