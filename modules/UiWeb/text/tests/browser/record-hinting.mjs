// Records how headless Chromium lays page text out under each hinting setting of the machine's
// font configuration: for every row of hinting-cases.json, a configuration that includes the
// system's and then sets hinting and hintstyle on every font is written, Chromium runs under it
// (FONTCONFIG_FILE) and the widths of the cases' spans are kept. Writes chromium-hinting.json with
// the browser's version; the text engine's hinting test makes the same configurations.
// Usage: node record-hinting.mjs   (Node 20, chromium on PATH)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { configurations, runs, template } = JSON.parse(readFileSync(join(here, 'hinting-cases.json'), 'utf8'));
const spans = runs.map((r, i) => `<div><span id="r${i}" style="font-family:'${r.family}';font-size:${r.size}px;white-space:pre">${r.text}</span></div>`);
const page = `<!doctype html><meta charset="utf-8"><body style="margin:0">${spans.join('')}<pre id="out"></pre>
<script>document.fonts.ready.then(() => { out.textContent = JSON.stringify(${JSON.stringify(runs)}.map((r, i) =>
  document.getElementById('r' + i).getBoundingClientRect().width)); });</script>`;
const version = spawnSync('chromium', ['--version'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
const recorded = [];
for (const configuration of configurations) {
  const work = mkdtempSync(join(tmpdir(), 'text-hinting-record-'));
  try {
    const conf = join(work, 'fonts.conf');
    writeFileSync(conf, template.replace('@HINTING@', configuration.hinting).replace('@STYLE@', configuration.hintstyle)
      .replace('@CACHE@', join(work, 'cache')));
    writeFileSync(join(work, 'page.html'), page);
    const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, 'profile')}`, '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--virtual-time-budget=5000', '--dump-dom',
      `file://${join(work, 'page.html')}`];
    if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
    const run = spawnSync('chromium', flags, { env: { ...process.env, FONTCONFIG_FILE: conf }, encoding: 'utf8' });
    const match = /<pre id="out">([^<]*)<\/pre>/.exec(run.stdout ?? '');
    if (!match || !match[1]) throw new Error(`Chromium gave no widths under ${JSON.stringify(configuration)}: ${run.stderr}`);
    recorded.push({ ...configuration, widths: JSON.parse(match[1]) });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
writeFileSync(join(here, 'chromium-hinting.json'), JSON.stringify({ browser: version, runs, configurations: recorded }, null, 1) + '\n');
console.log(`Recorded ${recorded.length} configurations with ${version}.`);
