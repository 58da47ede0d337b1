// Records what headless Chromium answers for every road of roads.js with every string of
// strings.js into expectations.json, with the browser's version. Chromium sees DejaVu Sans alone,
// through a private fontconfig configuration, as the runtime's test sees it through a
// registered-fonts-only text context.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const script = readFileSync(join(here, 'strings.js'), 'utf8') + readFileSync(join(here, 'roads.js'), 'utf8');

const page = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
${script.replace(/<\//g, '<\\/')}
window.onload = async () => {
  await document.fonts.ready;
  const out = document.createElement('pre');
  out.id = 'results';
  const outcomes = illFormedOutcomes();
  const messages = await illFormedMessages();
  for (const name of Object.keys(outcomes)) outcomes[name]['message channel'] = messages[name];
  out.textContent = JSON.stringify(outcomes);
  document.documentElement.replaceChildren(out);
};
</script></body></html>`;

// Page boxes come from a configuration of the fonts directory alone, as the DOM text suite records
// them (tests/text/record.mjs); canvas text from one with the system's slight hinting, which keeps
// fractional advances, as the canvas recordings have them.
const layoutRoads = new Set(['box', 'box as replaced', 'family box']);
const hinting = `<include ignore_missing="yes">/etc/fonts/conf.d/10-hinting-slight.conf</include>
<include ignore_missing="yes">/etc/fonts/conf.d/10-yes-antialias.conf</include>`;

function recordWith(work, extra) {
  const fonts = join(work, 'fonts');
  mkdirSync(fonts, { recursive: true });
  try { symlinkSync(font, join(fonts, 'DejaVuSans.ttf')); } catch (e) { if (e.code !== 'EEXIST') throw e; }
  const conf = join(work, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<dir>${fonts}</dir><cachedir>${join(work, 'cache')}</cachedir>${extra}</fontconfig>`);
  const file = join(work, 'page.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(work, 'profile')}`, '--virtual-time-budget=10000',
    '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', env: { ...process.env, FONTCONFIG_FILE: conf },
    stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 26 });
  const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
  if (!match) throw new Error('no results in the dumped document');
  const text = match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  return JSON.parse(text);
}

const work = mkdtempSync(join(tmpdir(), 'tovarin-ill-formed-record-'));
try {
  const cases = recordWith(join(work, 'canvas'), hinting);
  const layout = recordWith(join(work, 'layout'), '');
  for (const [name, outcomes] of Object.entries(cases)) {
    for (const road of layoutRoads) outcomes[road] = layout[name][road];
  }
  writeFileSync(join(here, 'expectations.json'), JSON.stringify({ browser: version, font, cases }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(cases).length} strings with ${version}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
