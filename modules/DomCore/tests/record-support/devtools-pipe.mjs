// Headless Chromium driven over its DevTools pipe, for the recorder scripts: a fresh profile, the
// flags every recording uses, protocol commands, page evaluation and a clean close.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// `headless: false` opens a real window on $DISPLAY (for recordings driven by X input); `gpu`
// replaces --disable-gpu with those flags (the WebGL recordings' llvmpipe road); `onEvent` is given
// every protocol event.
export function startChromium(profilePrefix, { headless = true, gpu = null, env = null, args: extra = [], onEvent = null } = {}) {
  const chromium = process.env.CHROMIUM || 'chromium';
  const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
  const profile = mkdtempSync(join(tmpdir(), profilePrefix));
  const args = [...(headless ? ['--headless'] : []), ...(gpu ?? ['--disable-gpu']), '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--remote-debugging-pipe',
    ...extra, 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
    ...(env === null ? {} : { env: { ...process.env, ...env } }) });
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];

  let nextId = 1;
  const pending = new Map();
  let buffer = '';
  fromBrowser.on('data', (chunk) => {
    buffer += chunk.toString('utf8');
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.method !== undefined && onEvent !== null) onEvent(message);
      const waiter = pending.get(message.id);
      if (waiter) {
        pending.delete(message.id);
        if (message.error) waiter.reject(new Error(JSON.stringify(message.error)));
        else waiter.resolve(message.result);
      }
    }
  });
  function send(method, params = {}, sessionId = undefined) {
    const id = nextId++;
    toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  }
  async function evaluate(session, expression) {
    const answer = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, session);
    if (answer.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(answer.exceptionDetails)}`);
    return answer.result.value;
  }
  async function close() {
    const exited = new Promise((resolve) => browser.once('exit', resolve));
    send('Browser.close').catch(() => {});
    setTimeout(() => browser.kill(), 5000).unref();
    await exited;
    rmSync(profile, { recursive: true, force: true });
  }
  // A new page holding `html` in its body, with focus emulated (and touch when asked), as every
  // input recording starts.
  async function openPage(html, { bodyStyle = '', touch = false } = {}) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Page.enable', {}, sessionId);
    await send('Emulation.setFocusEmulationEnabled', { enabled: true }, sessionId);
    if (touch) await send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 }, sessionId);
    const body = bodyStyle === '' ? '<body>' : `<body style="${bodyStyle}">`;
    const page = `<!doctype html><html><head><meta charset="utf-8"></head>${body}${html}</body></html>`;
    await evaluate(sessionId, `document.open(); document.write(${JSON.stringify(page)}); document.close();`);
    return { targetId, sessionId };
  }
  return { version, send, evaluate, close, openPage };
}

// DevTools modifier bits: Alt 1, Control 2, Meta 4, Shift 8.
export function modifiers(key) {
  return (key.alt ? 1 : 0) | (key.ctrl ? 2 : 0) | (key.meta ? 4 : 0) | (key.shift ? 8 : 0);
}

// `directory` served from 127.0.0.1 by Python's http.server, as a static site serves a folder:
// { server, port } once it listens.
export async function serveFolder(directory) {
  const server = spawn('python3', ['-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', directory],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /port (\d+)/.exec(text);
      if (match) resolve(Number(match[1]));
    });
    server.once('exit', () => reject(new Error('http.server exited')));
  });
  return { server, port };
}
