// Records the outcomes of the form, table, reflection and storage cases (*-cases.js) from headless
// Chromium into expectations/<suite>.json, with the browser's version. Each suite runs in one page
// loaded with --dump-dom; every case starts from the same body.
// Usage: node record.mjs [suite...]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();

export function loadCases(suite) {
  const cases = [];
  for (const line of readFileSync(join(here, `${suite}-cases.js`), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

const harness = readFileSync(join(here, '..', 'dom', 'harness.js'), 'utf8') + readFileSync(join(here, 'harness.js'), 'utf8');

function record(suite) {
  const cases = loadCases(suite);
  const page = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
${harness}
const cases = [
${cases.map((c) => `[${JSON.stringify(c.name)}, function () {\n${c.body}\n}]`).join(',\n')}
];
const results = {};
for (const [name, fn] of cases) {
  results[name] = JSON.parse(__runDomCase(fn));
  document.body.replaceChildren(document.body.firstChild);
}
try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}
const out = document.createElement('pre');
out.id = 'results';
out.textContent = JSON.stringify(results);
document.documentElement.replaceChildren(out);
</script></body></html>`;
  const profile = mkdtempSync(join(tmpdir(), 'tovarin-forms-record-'));
  try {
    const file = join(profile, 'page.html');
    writeFileSync(file, page);
    const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 26 });
    const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
    if (!match) throw new Error(`no results in the dumped document for ${suite}`);
    const text = match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
    const results = JSON.parse(text);
    writeFileSync(join(here, 'expectations', `${suite}.json`),
      JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
    console.log(`${suite}: recorded ${Object.keys(results).length} cases with ${version}`);
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

const suites = process.argv.length > 2 ? process.argv.slice(2)
  : readdirSync(here).filter((f) => f.endsWith('-cases.js')).map((f) => f.slice(0, -'-cases.js'.length));
for (const suite of suites) record(suite);
