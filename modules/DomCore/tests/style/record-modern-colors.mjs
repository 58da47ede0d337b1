// Records the sRGB bytes Chromium paints for the modern colour texts the style engine computes
// (lab(), oklch(), color() and the like, taken from the style engine's recorded Color 4 page)
// into expectations/modern-colors.json. Usage: node record-modern-colors.mjs (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const recorded = JSON.parse(readFileSync(join(here, '..', '..', '..', 'UiWeb', 'style', 'tests', 'expectations', 'color4.json'), 'utf8'));
const texts = new Set();
for (const node of recorded.nodes)
  for (const value of node.values)
    if (/^(lab|lch|oklab|oklch|color)\(/.test(value)) texts.add(value);

const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const profile = mkdtempSync(join(tmpdir(), 'modern-colors-'));
try {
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
  const file = join(profile, 'colors.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
  if (!match) throw new Error('no colours in the dumped document');
  writeFileSync(join(here, 'expectations', 'modern-colors.json'),
    JSON.stringify({ browser: version, colors: JSON.parse(match[1]) }, null, 1) + '\n');
  console.log(`recorded ${texts.size} colours`);
} finally {
  rmSync(profile, { recursive: true, force: true });
}
