// The reference browser's style recalculation on the benchmark documents of StyleBench.cpp:
// RecalcStyleDuration (Performance.getMetrics) for a full style of 1,000, 10,000 and 50,000
// generated elements under the three frameworks, and for one class toggle in 10,000 elements.
// Run: node bench/chromium_recalc.mjs [--bootstrap]  (--bootstrap: Bootstrap's sheet alone)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const frameworks = process.env.TOVARIN_CSS_FRAMEWORKS ||
  path.join(os.homedir(), '.cache', 'tovarin-deps', 'css-frameworks', 'node_modules');
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovarin-bench-'));
const args = ['--headless', '--disable-gpu', '--remote-debugging-pipe', `--user-data-dir=${userDataDir}`,
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--allow-file-access-from-files'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const proc = spawn(process.env.CHROMIUM || '/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
let next = 1;
const waiting = new Map();
const listeners = [];
let buffer = Buffer.alloc(0);
proc.stdio[4].on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  let end;
  while ((end = buffer.indexOf(0)) >= 0) {
    const m = JSON.parse(buffer.subarray(0, end).toString('utf8'));
    buffer = buffer.subarray(end + 1);
    if (m.id && waiting.has(m.id)) {
      const { resolve, reject } = waiting.get(m.id);
      waiting.delete(m.id);
      if (m.error) reject(new Error(JSON.stringify(m.error))); else resolve(m.result);
    } else if (m.method) for (const l of listeners) l(m);
  }
});
const send = (method, params = {}, sessionId) => {
  const id = next++;
  proc.stdio[3].write(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
};

// The same document as StyleBench.cpp's document(count).
function build(count) {
  const tags = ['div', 'span', 'p', 'a', 'li', 'section', 'ul', 'h2'];
  const classes = ['container', 'row', 'col-md-6', 'card', 'card-body', 'btn', 'btn-primary', 'd-flex', 'p-3', 'mt-2',
    'text-muted', 'columns', 'column', 'box', 'button', 'is-primary', 'title', 'tag', 'notification', 'level'];
  const nodes = [document.documentElement, document.body];
  for (let i = 2; i < count; i++) {
    const e = document.createElement(tags[i % 8]);
    e.className = classes[i % 20] + ' ' + classes[(i * 7) % 20];
    if (i === 5000) e.id = 'toggle';
    if (i % 3 === 0) e.textContent = 'x';
    nodes.push(e);
    nodes[i === 2 ? 1 : 1 + Math.floor((i - 2) / 8)].appendChild(e);
  }
}

async function recalc(sessionId) {
  const { metrics } = await send('Performance.getMetrics', {}, sessionId);
  return metrics.find((m) => m.name === 'RecalcStyleDuration').value * 1000;  // milliseconds
}

const bootstrapOnly = process.argv.includes('--bootstrap');
const links = (bootstrapOnly ? ['bootstrap/dist/css/bootstrap.css']
  : ['bootstrap/dist/css/bootstrap.css', 'bulma/css/bulma.css', '@picocss/pico/css/pico.css'])
  .map((f) => `<link rel="stylesheet" href="file://${path.join(frameworks, f)}">`).join('');
const page = path.join(os.tmpdir(), 'tovarin-bench.html');
fs.writeFileSync(page, `<!doctype html><html><head>${links}</head><body></body></html>`);
const version = await send('Browser.getVersion');
console.log(version.product);
for (const count of bootstrapOnly ? [10000] : [1000, 10000, 50000]) {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Page.enable', {}, sessionId);
  await send('Performance.enable', {}, sessionId);
  const loaded = new Promise((r) => listeners.push((m) => m.method === 'Page.loadEventFired' && m.sessionId === sessionId && r()));
  await send('Page.navigate', { url: `file://${page}` }, sessionId);
  await loaded;
  await send('Runtime.evaluate', { expression: 'document.body.offsetTop' }, sessionId);
  const before = await recalc(sessionId);
  await send('Runtime.evaluate', { expression: `(${build.toString()})(${count}); getComputedStyle(document.body.lastElementChild).color` }, sessionId);
  const full = (await recalc(sessionId)) - before;
  let toggle = '';
  if (count === 10000) {
    const t0 = await recalc(sessionId);
    const runs = 20;
    for (let i = 0; i < runs; i++)
      await send('Runtime.evaluate', { expression: "document.getElementById('toggle').classList.toggle('btn'); getComputedStyle(document.getElementById('toggle')).color" }, sessionId);
    toggle = `, class toggle ${(((await recalc(sessionId)) - t0) / runs).toFixed(3)} ms`;
  }
  console.log(`${count} elements: full style ${full.toFixed(1)} ms${toggle}`);
  await send('Target.closeTarget', { targetId });
}
const exited = new Promise((r) => proc.on('exit', r));
try { await send('Browser.close'); } catch { /* closing */ }
await exited;
fs.rmSync(userDataDir, { recursive: true, force: true });
fs.rmSync(page, { force: true });
