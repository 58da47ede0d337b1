// Headless Chromium for the recorder and the benchmark peer: `pageResults(page)` serves the page
// from loopback over http (a file page's opaque origin refuses nested workers and importScripts of
// its blob URLs), drives the browser over the DevTools pipe (fd 3 in, fd 4 out) so that real time
// passes while workers answer, and returns the string the page's `globalThis.__results` promise
// resolves to. CHROMIUM=/path overrides the browser.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const chromium = process.env.CHROMIUM || 'chromium';
export const chromiumVersion = () => execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();

export async function pageResults(page) {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${server.address().port}/page.html`;
  const profile = mkdtempSync(join(tmpdir(), 'tovarin-chromium-'));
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
        if (typeof result.value === 'string') return result.value;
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
