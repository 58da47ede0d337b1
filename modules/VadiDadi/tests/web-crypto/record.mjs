// Records what headless Chromium answers to cases.js into expected.json (run by hand, with
// Node 20: node record.mjs). CI compares against the file and never runs the browser.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const cases = readFileSync(join(here, 'cases.js'), 'utf8');
const profile = mkdtempSync(join(tmpdir(), 'web-crypto-record-'));
const page = join(profile, 'cases.html');
writeFileSync(page, `<!doctype html><body><pre id="out"></pre><script>${cases}
webCryptoCases().then((r) => { document.getElementById('out').textContent = JSON.stringify(r); });
</script></body>`);
const browser = process.env.CHROMIUM || 'chromium';
const flags = ['--headless', '--disable-gpu', `--user-data-dir=${profile}`, '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--virtual-time-budget=10000', '--dump-dom'];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
// A secure context is needed for crypto.subtle: a file URL counts as one.
const dom = execFileSync(browser, [...flags, `file://${page}`], { encoding: 'utf8' });
const version = execFileSync(browser, ['--version'], { encoding: 'utf8' }).trim();
rmSync(profile, { recursive: true, force: true });
const match = dom.match(/<pre id="out">([^<]*)<\/pre>/);
if (!match) throw new Error('no results in the dumped page');
const results = JSON.parse(match[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
writeFileSync(join(here, 'expected.json'), JSON.stringify({ browser: version, results }, null, 2) + '\n');
console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
