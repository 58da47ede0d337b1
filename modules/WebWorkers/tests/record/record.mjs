// Records the behaviour tables from headless Chromium: every case of tests/cases/<table>.cases.js
// runs in a fresh page through the same harness the runtime tests use, and the outcomes are
// written to tests/expectations/<table>.json with the browser's version. Tables named
// "<table>-departures" hold what the runtime keeps where it departs from the browser on purpose;
// they are written by hand and never recorded.
// Usage: node record.mjs [table ...]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const casesDir = join(here, '..', 'cases');
const outDir = join(here, '..', 'expectations');
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const harness = readFileSync(join(casesDir, 'harness.js'), 'utf8');

function loadCases(table) {
  const cases = [];
  for (const line of readFileSync(join(casesDir, `${table}.cases.js`), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

function runInChromium(cases) {
  const profile = mkdtempSync(join(tmpdir(), 'tovarin-record-'));
  try {
    const page = `<!doctype html><meta charset="utf-8"><pre id="out">pending</pre><script>
${harness}
const cases = [
${cases.map((c) => `[${JSON.stringify(c.name)}, async function (log) {\n${c.body}\n}]`).join(',\n')}
];
(async () => {
  const results = {};
  for (const [name, fn] of cases) {
    results[name] = await Promise.race([__runCase(fn), new Promise((r) => setTimeout(() => r('timed out'), 5000))]);
  }
  document.getElementById('out').textContent = JSON.stringify(results);
})();
</script>`;
    const file = join(profile, 'page.html');
    writeFileSync(file, page);
    const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--virtual-time-budget=30000',
      '--dump-dom', `file://${file}`];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    const dom = execFileSync(chromium, args, { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
    const match = /<pre id="out">([\s\S]*?)<\/pre>/.exec(dom);
    const text = match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
    if (text === 'pending') throw new Error('cases did not finish in the page');
    return JSON.parse(text);
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

const tables = process.argv.length > 2 ? process.argv.slice(2)
  : readdirSync(casesDir).filter((f) => f.endsWith('.cases.js') && !f.endsWith('-departures.cases.js')).map((f) => f.slice(0, -9));
for (const table of tables) {
  const cases = loadCases(table);
  const results = runInChromium(cases);
  const ordered = {};
  for (const c of cases) ordered[c.name] = results[c.name];
  writeFileSync(join(outDir, `${table}.json`), JSON.stringify({ browser: version, cases: ordered }, null, 2) + '\n');
  console.log(`${table}: ${cases.length} cases recorded with ${version}`);
}
