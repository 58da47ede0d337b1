// Parses the 1 MB document of markup-bench.js with DOMParser and innerHTML, in headless Chromium
// and in the DOM script under Node's V8 (script-side bootstrap), and prints the mean milliseconds
// per parse (10 rounds after 2 warm-up rounds).
// Usage: DOM_CORE_PRELUDE=build/modules/DomCore/generated/dom-core-prelude.js node markup-bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { loadDom } from '../tests/script/fake-bootstrap.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const body = readFileSync(join(here, 'markup-bench.js'), 'utf8');
const measure = `
const out = {};
for (const kind of ['DOMParser', 'innerHTML']) {
  for (let i = 0; i < 2; i++) runMarkupBench(kind);
  const start = performance.now();
  for (let i = 0; i < 10; i++) runMarkupBench(kind);
  out[kind] = ((performance.now() - start) / 10).toFixed(1);
}`;
const page = `<!doctype html><body><script>${body}${measure}
const pre = document.createElement('pre'); pre.id = 'out'; pre.textContent = JSON.stringify(out);
document.documentElement.replaceChildren(pre);
</script>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-markup-bench-'));
try {
  const file = join(profile, 'bench.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  console.log('chromium ms per parse', /<pre id="out">([^<]*)<\/pre>/.exec(dom)[1].replace(/&quot;/g, '"'));
} finally {
  rmSync(profile, { recursive: true, force: true });
}
loadDom();
vm.runInThisContext(body + measure + '\nglobalThis.__markupBenchOut = out;');
console.log('runtime ms per parse', JSON.stringify(globalThis.__markupBenchOut));
