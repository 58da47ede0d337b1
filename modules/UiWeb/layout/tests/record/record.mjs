// Records the layout corpus in headless Chromium: for every page in ../corpus, the layout-table
// records that Chromium's computed styles encode to and the boxes Chromium laid out. Writes
// ../expectations/chromium-corpus.json. Run: node tests/record/record.mjs (Node 20, chromium).
// With --bench it records the benchmark pages of ../../bench/pages into ../../bench/pages.json,
// with Chromium's forced-reflow times; with --rendered-text the innerText cases of
// ../rendered-text into ../expectations/chromium-rendered-text.json.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const bench = process.argv.includes('--bench');
const renderedText = process.argv.includes('--rendered-text');
const corpusDir = bench ? join(here, '..', '..', 'bench', 'pages')
  : renderedText ? join(here, '..', 'rendered-text') : join(here, '..', 'corpus');
const output = bench ? join(here, '..', '..', 'bench', 'pages.json')
  : renderedText ? join(here, '..', 'expectations', 'chromium-rendered-text.json')
  : join(here, '..', 'expectations', 'chromium-corpus.json');
const probe = readFileSync(join(here, 'probe.js'), 'utf8');
const chromium = process.env.CHROMIUM || 'chromium';
const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

function chromiumArgs(userDataDir) {
  return [
    '--headless',
    ...(asRoot ? ['--no-sandbox'] : []),
    '--disable-gpu',
    '--hide-scrollbars',
    '--window-size=800,600',
    '--force-device-scale-factor=1',
    `--user-data-dir=${userDataDir}`,
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ];
}

function unescapeHtml(text) {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
}

const work = mkdtempSync(join(tmpdir(), 'layout-record-'));
try {
  const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
  const cases = [];
  for (const file of readdirSync(corpusDir).filter((f) => f.endsWith('.html')).sort()) {
    const source = readFileSync(join(corpusDir, file), 'utf8');
    const page = join(work, file);
    writeFileSync(page, `${source}\n<script>\n${probe}\n</script>\n`);
    const dom = execFileSync(chromium, [...chromiumArgs(join(work, 'profile')), '--dump-dom', `file://${page}`], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
      maxBuffer: 64 * 1024 * 1024,
    });
    const open = '<pre id="layout-record">';
    const at = dom.lastIndexOf(open);
    if (at < 0) throw new Error(`no layout record in ${file}`);
    const record = JSON.parse(unescapeHtml(dom.slice(at + open.length, dom.indexOf('</pre>', at))));
    cases.push(renderedText ? { name: file.replace(/\.html$/, ''), cases: record.renderedText }
      : { name: file.replace(/\.html$/, ''), ...record });
    process.stdout.write(`${file}: ${record.nodes.length} boxes\n`);
  }
  writeFileSync(output, `${JSON.stringify({ chromium: version, cases }, null, 0)}\n`);
  process.stdout.write(`wrote ${output}\n`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
