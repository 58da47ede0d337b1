// Records the outcomes of cases.js from headless Chromium into expectations/dom.json, with the
// browser's version. Each case runs in a fresh document of one page loaded with --dump-dom.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();

export function loadCases() {
  const cases = [];
  for (const line of readFileSync(join(here, 'cases.js'), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

const cases = loadCases();
const harness = readFileSync(join(here, 'harness.js'), 'utf8');
const page = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
${harness}
const cases = [
${cases.map((c) => `[${JSON.stringify(c.name)}, function () {\n${c.body}\n}]`).join(',\n')}
];
const results = {};
for (const [name, fn] of cases) {
  results[name] = JSON.parse(__runDomCase(fn));
  // every case starts from the same body
  document.body.replaceChildren(document.body.firstChild);
}
const out = document.createElement('pre');
out.id = 'results';
out.textContent = JSON.stringify(results);
document.documentElement.replaceChildren(out);
</script></body></html>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-dom-record-'));
try {
  const file = join(profile, 'page.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
  if (!match) throw new Error('no results in the dumped document');
  const text = match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  const results = JSON.parse(text);
  writeFileSync(join(here, 'expectations', 'dom.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} finally {
  rmSync(profile, { recursive: true, force: true });
}
