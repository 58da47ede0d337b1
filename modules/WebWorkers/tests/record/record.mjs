// Records the behaviour tables from headless Chromium: every case of tests/cases/<table>.cases.js
// runs in a fresh page through the same harness the runtime tests use, and the outcomes are
// written to tests/expectations/<table>.json with the browser's version. Tables named
// "<table>-departures" hold what the runtime keeps where it departs from the browser on purpose;
// they are written by hand and never recorded.
// Usage: node record.mjs [table ...]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const casesDir = join(here, '..', 'cases');
const outDir = join(here, '..', 'expectations');
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const harness = readFileSync(join(casesDir, 'harness.js'), 'utf8');

function loadCases(table) {
  const cases = [];
  for (const line of readFileSync(join(casesDir, `${table}.cases.js`), 'utf8').split('\n')) {
    if (line.startsWith('//# case ')) cases.push({ name: line.slice(9), body: '' });
    else if (cases.length > 0) cases[cases.length - 1].body += line + '\n';
  }
  return cases;
}

// One page per table, driven over the DevTools pipe (fd 3 in, fd 4 out) so that real time passes
// while workers answer; the page's promise of all outcomes is awaited with Runtime.evaluate.
async function runInChromium(cases) {
  const profile = mkdtempSync(join(tmpdir(), 'tovarin-record-'));
  const page = `<!doctype html><meta charset="utf-8"><script>
globalThis.makeScriptUrl = (source) => URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
globalThis.makeWorker = (source) => new Worker(makeScriptUrl(source));
globalThis.makeTree = () => {
  const root = document.createElement('div'), mid = document.createElement('div'), leaf = document.createElement('span');
  root.append(mid);
  mid.append(leaf);
  return [root, mid, leaf];
};
${harness}
const cases = [
${cases.map((c) => `[${JSON.stringify(c.name)}, async function (log) {\n${c.body}\n}]`).join(',\n')}
];
globalThis.__results = (async () => {
  const results = {};
  for (const [name, fn] of cases) {
    results[name] = await Promise.race([__runCase(fn), new Promise((r) => setTimeout(() => r('timed out'), 10000))]);
  }
  return JSON.stringify(results);
})();
</script>`;
  // Served from loopback over http: a file page's opaque origin refuses nested workers and
  // importScripts of its blob URLs.
  const server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${server.address().port}/page.html`;
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const input = browser.stdio[3];
  const output = browser.stdio[4];
  let nextId = 1;
  const pending = new Map();
  let buffered = '';
  output.on('data', (data) => {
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
    input.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  });
  try {
    const { targetId } = await send('Target.createTarget', { url: pageUrl });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const expression = `new Promise((resolve) => { const check = () => globalThis.__results ? resolve(globalThis.__results) : setTimeout(check, 20); check(); })`;
    // The first evaluation may land in the blank document the page replaces.
    for (let attempt = 0; ; attempt++) {
      try {
        const { result } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
        if (typeof result.value === 'string') return JSON.parse(result.value);
      } catch (error) {
        if (attempt >= 50) throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  } finally {
    const exited = new Promise((resolve) => browser.once('exit', resolve));
    send('Browser.close').catch(() => {});
    const timer = setTimeout(() => browser.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
    server.close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  }
}

const tables = process.argv.length > 2 ? process.argv.slice(2)
  : readdirSync(casesDir).filter((f) => f.endsWith('.cases.js') && !f.endsWith('-departures.cases.js')).map((f) => f.slice(0, -9));
for (const table of tables) {
  const cases = loadCases(table);
  const results = await runInChromium(cases);
  const ordered = {};
  for (const c of cases) ordered[c.name] = results[c.name];
  writeFileSync(join(outDir, `${table}.json`), JSON.stringify({ browser: version, cases: ordered }, null, 2) + '\n');
  console.log(`${table}: ${cases.length} cases recorded with ${version}`);
}
