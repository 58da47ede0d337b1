// Records the behaviour tables from headless Chromium: every case of tests/cases/<table>.cases.js
// runs in a fresh page through the same harness the runtime tests use, and the outcomes are
// written to tests/expectations/<table>.json with the browser's version. Tables named
// "<table>-departures" hold what the runtime keeps where it departs from the browser on purpose;
// they are written by hand and never recorded.
// Usage: node record.mjs [table ...]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumVersion, pageResults } from './chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const casesDir = join(here, '..', 'cases');
const outDir = join(here, '..', 'expectations');
const version = chromiumVersion();
const harness = readFileSync(join(casesDir, 'harness.js'), 'utf8');

function loadCases(table) {
  const cases = [];
  for (const line of readFileSync(join(casesDir, `${table}.cases.js`), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

// One page per table; the page's promise of all outcomes is awaited in the browser.
async function runInChromium(cases) {
  const page = `<!doctype html><meta charset="utf-8"><script>
globalThis.makeScriptUrl = (source) => URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
globalThis.makeWorker = (source) => new Worker(makeScriptUrl(source));
globalThis.makeTree = () => {
  const root = document.createElement('div'), mid = document.createElement('div'), leaf = document.createElement('span');
  root.append(mid);
  mid.append(leaf);
  return [root, mid, leaf];
};
${harness}
const cases = [
${cases.map((c) => `[${JSON.stringify(c.name)}, async function (log) {\n${c.body}\n}]`).join(',\n')}
];
globalThis.__results = (async () => {
  const results = {};
  for (const [name, fn] of cases) {
    results[name] = await Promise.race([__runCase(fn), new Promise((r) => setTimeout(() => r('timed out'), 10000))]);
  }
  return JSON.stringify(results);
})();
</script>`;
  return JSON.parse(await pageResults(page));
}

const tables = process.argv.length > 2 ? process.argv.slice(2)
  : readdirSync(casesDir).filter((f) => f.endsWith('.cases.js') && !f.endsWith('-departures.cases.js')).map((f) => f.slice(0, -9));
for (const table of tables) {
  const cases = loadCases(table);
  const results = await runInChromium(cases);
  const ordered = {};
  for (const c of cases) ordered[c.name] = results[c.name];
  writeFileSync(join(outDir, `${table}.json`), JSON.stringify({ browser: version, cases: ordered }, null, 2) + '\n');
  console.log(`${table}: ${cases.length} cases recorded with ${version}`);
}
