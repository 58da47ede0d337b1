// Records the cases of every suite here (<suite>.js, each case introduced by a "//# case <name>"
// line) from headless Chromium into expectations/<suite>.json, with the browser's version. The
// cases of one suite run in order in one page; harness.js resets the body between them.
// Usage: node record.mjs [suite...]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadSuite, suiteNames } from './suites.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const harness = readFileSync(join(here, 'harness.js'), 'utf8');

function record(suite) {
  const cases = loadSuite(suite);
  const page = `<!doctype html><html><head><meta charset="utf-8"><script>
${harness}
function __runAll() {
const cases = [
${cases.map((c) => `[${JSON.stringify(c.name)}, function () {\n${c.body}\n}]`).join(',\n')}
];
const results = {};
for (const [name, fn] of cases) results[name] = JSON.parse(__runSuiteCase(fn));
const out = document.createElement('pre');
out.id = 'results';
out.textContent = JSON.stringify(results);
document.documentElement.replaceChildren(out);
}
</script></head><body><script>__runAll();</script></body></html>`;
  const profile = mkdtempSync(join(tmpdir(), 'tovarin-suite-record-'));
  try {
    const file = join(profile, 'page.html');
    writeFileSync(file, page);
    const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
    if (!match) throw new Error(`no results in the dumped document of ${suite}`);
    const text = match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
      .replace(/&nbsp;/g, '\u00a0').replace(/&amp;/g, '&');
    const results = JSON.parse(text);
    writeFileSync(join(here, 'expectations', `${suite}.json`),
      JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
    console.log(`${suite}: recorded ${Object.keys(results).length} cases with ${version}`);
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

const wanted = process.argv.slice(2);
for (const suite of wanted.length > 0 ? wanted : suiteNames()) record(suite);
