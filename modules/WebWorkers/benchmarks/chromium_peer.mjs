// Chromium's figures for benchmarks/round-trips.js: the same page script in headless Chromium,
// served from loopback, five runs of each kind; prints the median and range per run of 10,000
// round trips. Usage: node chromium_peer.mjs   (CHROMIUM=/path to override)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const script = readFileSync(join(here, 'round-trips.js'), 'utf8');
const page = `<!doctype html><script>${script}
const makeWorker = (source) => new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
globalThis.__results = (async () => {
  const out = {};
  for (const kind of ['object', 'transfer']) {
    const runs = [];
    for (let i = 0; i < 5; i++) runs.push(await roundTrips(makeWorker, kind, 10000));
    out[kind] = runs;
  }
  return JSON.stringify(out);
})();
</script>`;
const server = createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(page);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const profile = mkdtempSync(join(tmpdir(), 'tovarin-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--remote-debugging-pipe', 'about:blank'];
if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
const browser = spawn(process.env.CHROMIUM || 'chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
let nextId = 1;
const pending = new Map();
let buffered = '';
browser.stdio[4].on('data', (data) => {
  buffered += data.toString('utf8');
  let end;
  while ((end = buffered.indexOf('\0')) >= 0) {
    const message = JSON.parse(buffered.slice(0, end));
    buffered = buffered.slice(end + 1);
    if (message.id !== undefined && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(JSON.stringify(message.error)));
      else resolve(message.result);
    }
  }
});
const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
  const id = nextId++;
  pending.set(id, { resolve, reject });
  browser.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
});
const summary = (runs) => {
  const sorted = [...runs].sort((a, b) => a - b);
  return `median ${sorted[2].toFixed(0)} ms, range ${sorted[0].toFixed(0)}-${sorted[4].toFixed(0)} ms per 10,000 round trips`;
};
try {
  const { targetId } = await send('Target.createTarget', { url: `http://127.0.0.1:${server.address().port}/` });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const expression = `new Promise((resolve) => { const check = () => globalThis.__results ? globalThis.__results.then(resolve) : setTimeout(check, 20); check(); })`;
  let results;
  for (let attempt = 0; !results; attempt++) {
    try {
      const { result } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (typeof result.value === 'string') results = JSON.parse(result.value);
    } catch (error) {
      if (attempt >= 50) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  console.log(`chromium, 1 KB object: ${summary(results.object)}`);
  console.log(`chromium, transferred 1 MB buffer: ${summary(results.transfer)}`);
} finally {
  const exited = new Promise((resolve) => browser.once('exit', resolve));
  send('Browser.close').catch(() => {});
  const timer = setTimeout(() => browser.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
  server.close();
  rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
}
