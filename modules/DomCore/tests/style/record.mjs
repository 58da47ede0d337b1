// Records the outcomes of cases.js from headless Chromium into expectations/style.json (and the
// named and modern colours into their files), with the
// browser's version. Cases run in order in one page loaded with --dump-dom, each from the same body.
// Usage: node record.mjs [modern-colors]   (Node 20, chromium on PATH or CHROMIUM=/path; modern-colors
// records only the modern colours)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// Cases by kind: "case" runs everywhere, "engine" needs the style engine, "layout" needs layout boxes,
// "laid-out" the runtime's own layout (what it reads is not in the boxes), "engine-layout" both the
// style engine and layout boxes.
export function loadStyleCases() {
  const cases = [];
  for (const line of readFileSync(join(here, 'cases.js'), 'utf8').split('\n')) {
    const match = /^\/\/# (case|engine|layout|laid-out|engine-layout) (.+)$/.exec(line);
    if (match) cases.push({ kind: match[1], name: match[2], body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const chromium = process.env.CHROMIUM || 'chromium';
  const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
  const cases = loadStyleCases();
  const harness = readFileSync(join(here, 'harness.js'), 'utf8');
  const page = `<!doctype html><html><head><meta charset="utf-8"><style>body { margin: 0 }</style></head><body><script>
${harness}
const cases = [
${cases.map((c) => `[${JSON.stringify(c.name)}, function () {\n${c.body}\n}]`).join(',\n')}
];
const results = {};
const keep = document.body.firstChild;
for (const [name, fn] of cases) {
  results[name] = JSON.parse(__runStyleCase(fn));
  document.body.replaceChildren(keep);
}
const out = document.createElement('pre');
out.id = 'results';
out.textContent = JSON.stringify(results);
document.documentElement.replaceChildren(out);
</script></body></html>`;
  const profile = mkdtempSync(join(tmpdir(), 'tovarin-style-record-'));
  try {
    if (process.argv[2] === 'modern-colors') {
      recordModernColors(chromium, version, profile);
    } else {
      const results = dumpResults(chromium, profile, 'page', page);
      writeFileSync(join(here, 'expectations', 'style.json'),
        JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
      console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
      recordNamedColors(chromium, version, profile);
      recordModernColors(chromium, version, profile);
    }
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

// Chromium's computed colour of every name the script's colour table lists.
function recordNamedColors(chromium, version, profile) {
  const table = readFileSync(join(here, '..', '..', 'script', 'style', 'CssColors.js'), 'utf8');
  const names = [...table.matchAll(/([a-z]+) [0-9a-f]{6,8}\b/g)].map((m) => m[1]);
  const page = `<!doctype html><html><body><div id="probe"></div><script>
const probe = document.getElementById('probe');
const colors = {};
for (const name of ${JSON.stringify(names)}) {
  probe.style.color = 'rgb(1, 2, 3)';
  probe.style.color = name;
  colors[name] = getComputedStyle(probe).color;
}
const out = document.createElement('pre');
out.id = 'results';
out.textContent = JSON.stringify(colors);
document.body.replaceChildren(out);
</script></body></html>`;
  const colors = dumpResults(chromium, profile, 'colors', page);
  writeFileSync(join(here, 'expectations', 'named-colors.json'),
    JSON.stringify({ browser: version, colors }, null, 1) + '\n');
  console.log(`recorded ${names.length} named colours`);
}

// The page's results (a <pre id="results"> holding JSON) from Chromium's dumped document.
function dumpResults(chromium, profile, name, page) {
  const file = join(profile, `${name}.html`);
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--window-size=800,600', `--user-data-dir=${join(profile, `data-${name}`)}`,
    '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
  if (!match) throw new Error(`no results in the dumped document of ${name}`);
  return JSON.parse(match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
}

// The sRGB bytes Chromium paints (on a canvas) for the colour texts in other spaces (lab(),
// oklch(), color() ...) that the style engine's recorded Color 4 page computes. Run alone with
// "node record.mjs modern-colors".
function recordModernColors(chromium, version, profile) {
  const recorded = JSON.parse(readFileSync(join(here, '..', '..', '..', 'UiWeb', 'style', 'tests', 'expectations', 'color4.json'), 'utf8'));
  const texts = new Set();
  for (const node of recorded.nodes)
    for (const value of node.values)
      if (/^(lab|lch|oklab|oklch|color)\(/.test(value)) texts.add(value);
  const page = `<!doctype html><html><body><script>
const canvas = document.createElement('canvas');
canvas.width = canvas.height = 1;
const context = canvas.getContext('2d', { willReadFrequently: true });
const colors = {};
for (const text of ${JSON.stringify([...texts])}) {
  context.clearRect(0, 0, 1, 1);
  context.fillStyle = text;
  context.fillRect(0, 0, 1, 1);
  colors[text] = Array.from(context.getImageData(0, 0, 1, 1).data);
}
const out = document.createElement('pre');
out.id = 'results';
out.textContent = JSON.stringify(colors);
document.body.replaceChildren(out);
</script></body></html>`;
  const colors = dumpResults(chromium, profile, 'modern', page);
  writeFileSync(join(here, 'expectations', 'modern-colors.json'), JSON.stringify({ browser: version, colors }, null, 1) + '\n');
  console.log(`recorded ${texts.size} colours`);
}
