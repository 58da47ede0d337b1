// Records the tree-construction cases of tree-cases.dat and the XML cases of xml-cases.js from headless Chromium into
// expectations/markup.json and expectations/xml.json, with the browser's version.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const harness = readFileSync(join(here, 'harness.js'), 'utf8');
const cases = readFileSync(join(here, 'tree-cases.dat'), 'utf8');
const xmlCases = readFileSync(join(here, 'xml-cases.js'), 'utf8');
const page = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
${harness}
const text = ${JSON.stringify(cases).replace(/</g, '\\u003c')};
${xmlCases.replace(/<\//g, '<\\/')}
const results = __runMarkupCases(text) + '\u0001' + __runXmlCases(__xmlCases);
const out = document.createElement('pre');
out.id = 'results';
out.textContent = results;
document.documentElement.replaceChildren(out);
</script></body></html>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-markup-record-'));
try {
  const file = join(profile, 'page.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
  if (!match) throw new Error('no results in the dumped document');
  const text = match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&nbsp;/g, '\u00a0')
    .replace(/&amp;/g, '&');
  const [html, xml] = text.split('\u0001');
  const results = JSON.parse(html);
  writeFileSync(join(here, 'expectations', 'markup.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  const xmlResults = JSON.parse(xml);
  // Chromium follows some reports with a line of explanation; the reports alone are kept (every
  // error text of the runtime stands in the departures, so these lines are never compared).
  for (const result of Object.values(xmlResults)) {
    if (typeof result.errors !== 'string') continue;
    const reports = result.errors.split('\n').filter((line) => /^(error|warning) on line /.test(line)).join('\n');
    if (reports === result.errors) continue;
    const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    if (result.tree) result.tree = result.tree.map((line) => line.replace(JSON.stringify(result.errors), JSON.stringify(reports)));
    if (result.xml) result.xml = result.xml.replace(escape(result.errors), escape(reports));
    result.errors = reports;
  }
  writeFileSync(join(here, 'expectations', 'xml.json'),
    JSON.stringify({ browser: version, cases: xmlResults }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} markup and ${Object.keys(xmlResults).length} XML cases with ${version}`);
} finally {
  rmSync(profile, { recursive: true, force: true });
}
