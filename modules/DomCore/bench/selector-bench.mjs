// 10,000 querySelectorAll calls with mixed selectors (selector-bench.js) over a 10,000-element
// tree, in headless Chromium and in the DOM script under Node's V8 (script-side bootstrap); prints
// the total milliseconds, the mean per call and the matches found (which must agree).
// Usage: DOM_CORE_PRELUDE=build/modules/DomCore/generated/dom-core-prelude.js node selector-bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { loadDom } from '../tests/script/fake-bootstrap.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const body = readFileSync(join(here, 'selector-bench.js'), 'utf8');
const measure = `
buildSelectorBenchTree();
const elements = document.querySelectorAll('*').length;
runSelectorBench(200);
const start = performance.now();
const found = runSelectorBench(10000);
const total = performance.now() - start;
const out = { elements, calls: 10000, totalMs: total.toFixed(0), msPerCall: (total / 10000).toFixed(3), found };`;
const page = `<!doctype html><body><script>${body}${measure}
const pre = document.createElement('pre'); pre.id = 'out'; pre.textContent = JSON.stringify(out);
document.documentElement.replaceChildren(pre);
</script>`;
const profile = mkdtempSync(join(tmpdir(), 'tovarin-selector-bench-'));
try {
  const file = join(profile, 'bench.html');
  writeFileSync(file, page);
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--dump-dom', `file://${file}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const dom = execFileSync(chromium, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 600000 });
  console.log('chromium', /<pre id="out">([^<]*)<\/pre>/.exec(dom)[1].replace(/&quot;/g, '"'));
} finally {
  rmSync(profile, { recursive: true, force: true });
}
loadDom();
vm.runInThisContext(body + measure + '\nglobalThis.__selectorBenchOut = out;');
console.log('runtime ', JSON.stringify(globalThis.__selectorBenchOut));
