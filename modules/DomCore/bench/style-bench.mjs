// Chromium's style cost on the page of bench/style-menu.js, beside dom_core_style_bench: an
// animation frame that restyles the one animated element (the animation's time is set and its
// style read back), a class toggle on the root element, and a class toggle on one menu entry, each
// forced by reading a computed style (style recalculation only, no layout read).
// Usage: node style-bench.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const page = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
${readFileSync(join(here, 'style-menu.js'), 'utf8')}
const menu = buildStyleMenu();
getComputedStyle(menu.animated).opacity;
function measure(rounds, step) {
  for (let i = 0; i < 5; i++) step(i);
  const start = performance.now();
  for (let i = 0; i < rounds; i++) step(i);
  return (performance.now() - start) / rounds;
}
const animation = document.getAnimations()[0];
const leaf = menu.menu.lastChild.lastChild;
const results = {
  animatedFrameMs: measure(2000, (i) => { animation.currentTime = i * 16.7; getComputedStyle(menu.animated).opacity; }),
  rootToggleMs: measure(100, () => { document.documentElement.classList.toggle('dark'); getComputedStyle(leaf).color; }),
  entryToggleMs: measure(500, () => { menu.menu.children[50].classList.toggle('picked'); getComputedStyle(leaf).color; }),
  elements: document.getElementsByTagName('*').length,
};
const out = document.createElement('pre');
out.id = 'results';
out.textContent = JSON.stringify(results);
document.body.appendChild(out);
</script></body></html>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-style-bench-'));
try {
  const file = join(profile, 'page.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const match = /<pre id="results">([\s\S]*?)<\/pre>/.exec(dom);
  if (!match) throw new Error('no results in the dumped document');
  console.log(version);
  console.log(JSON.parse(match[1]));
} finally {
  rmSync(profile, { recursive: true, force: true });
}
