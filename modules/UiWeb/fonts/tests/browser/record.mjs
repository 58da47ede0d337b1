// Records how headless Chromium matches the font cases of cases.json: it lays every case out
// with the fixture fonts (web faces as data URLs, system faces through the private fontconfig
// configuration the runtime's tests use) and writes the width of each span.
//
//   node record.mjs [build dir]      (default: <repo>/build)
//
// Writes chromium-font-matching.json next to this script; the runtime test compares against it.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../../../..');
const build = resolve(process.argv[2] ?? join(repo, 'build'));
const testDir = join(build, 'modules/UiWeb/fonts/tests');
const fixtures = join(testDir, 'fixtures');
const fontsConf = join(testDir, 'fonts.conf');
const caseSet = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));

function cssStyle(c) {
  if (c.style === 'italic') return 'italic';
  if (c.style === 'oblique') return `oblique ${c.angle ?? 14}deg`;
  return 'normal';
}

function faceRule(face) {
  const data = readFileSync(join(fixtures, face.file)).toString('base64');
  const style = face.style === 1 ? 'italic' : face.style === 2 ? `oblique ${face.oblique[0]}deg ${face.oblique[1]}deg` : 'normal';
  const range = face.unicode ? `unicode-range: ${face.unicode.map(([a, b]) => `U+${a.toString(16)}-${b.toString(16)}`).join(', ')};` : '';
  return `@font-face { font-family: "${face.family}"; src: url(data:font/ttf;base64,${data}) format("truetype");
    font-weight: ${face.weight[0]} ${face.weight[1]}; font-stretch: ${face.stretch[0]}% ${face.stretch[1]}%;
    font-style: ${style}; ${range} font-display: block; }`;
}

const spans = caseSet.cases.map((c, i) => {
  const style = `font-family: ${c.family}; font-size: ${caseSet.fontSize}px; font-weight: ${c.weight ?? 400};
    font-stretch: ${c.stretch ?? 100}%; font-style: ${cssStyle(c)}; font-synthesis: none; font-kerning: none;
    white-space: pre; letter-spacing: 0`;
  return `<div><span id="c${i}" style="${style.replace(/\s+/g, ' ')}">${c.text}</span></div>`;
});

const lists = (caseSet.familyLists ?? []).map((text, i) => `<div id="l${i}" data-text="${encodeURIComponent(text)}"></div>`);

const page = `<!doctype html><meta charset="utf-8"><style>${caseSet.webFaces.map(faceRule).join('\n')}</style>
<body>${spans.join('\n')}${lists.join('\n')}<pre id="out"></pre><pre id="lists"></pre>
<script>
(async () => {
  const spans = [...document.querySelectorAll('span[id^=c]')];
  // The faces a span uses load once laid out; font-display: block keeps fallbacks out meanwhile.
  document.body.offsetWidth;
  await document.fonts.ready;
  await new Promise(r => setTimeout(r, 50));
  document.getElementById('out').textContent = JSON.stringify(spans.map(s => s.getBoundingClientRect().width));
  // A family list as the browser keeps it: its specified value, empty when it was refused.
  const lists = [...document.querySelectorAll('div[id^=l]')].map(d => {
    d.style.fontFamily = decodeURIComponent(d.dataset.text);
    return encodeURIComponent(d.style.fontFamily);
  });
  document.getElementById('lists').textContent = JSON.stringify(lists);
})();
</script>`;

const work = mkdtempSync(join(tmpdir(), 'font-record-'));
try {
  const pagePath = join(work, 'page.html');
  writeFileSync(pagePath, page);
  const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, 'profile')}`,
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--virtual-time-budget=10000', '--dump-dom', `file://${pagePath}`];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const env = { ...process.env, FONTCONFIG_FILE: fontsConf };
  const run = spawnSync('chromium', flags, { env, encoding: 'utf8', maxBuffer: 64 << 20 });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(run.stdout ?? '');
  if (!match || !match[1]) throw new Error(`Chromium gave no measurements: ${run.stderr}`);
  const widths = JSON.parse(match[1]);
  const listMatch = /<pre id="lists">([^<]*)<\/pre>/.exec(run.stdout ?? '');
  const lists = listMatch ? JSON.parse(listMatch[1]).map(decodeURIComponent) : [];
  const version = spawnSync('chromium', ['--version'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  const results = caseSet.cases.map((c, i) => ({ ...c, width: widths[i] }));
  writeFileSync(join(here, 'chromium-font-matching.json'),
    JSON.stringify({ browser: version, fontSize: caseSet.fontSize, results,
      familyLists: (caseSet.familyLists ?? []).map((text, i) => ({ text, specified: lists[i] })) }, null, 2) + '\n');
  console.log(`Recorded ${results.length} cases with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
