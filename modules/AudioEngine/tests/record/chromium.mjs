// Runs a page (a file path or a loopback http URL) in headless Chromium and returns the string its
// `window.__done` promise resolves to.
import { spawn } from 'node:child_process';

// Drives Chromium over its DevTools pipe: the renders finish on the audio thread, after the page
// has gone idle, so the page's promise is awaited instead of dumping the DOM. `whileOpen`, when
// given, runs first with the page's session: (send(method, params), sessionId).
export async function evaluateInChromium(file, profile, whileOpen) {
  const url = file.startsWith('http://') ? file : `file://${file}`;
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
                `--user-data-dir=${profile}`, '--remote-debugging-pipe', url];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const child = spawn('chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const [toChrome, fromChrome] = [child.stdio[3], child.stdio[4]];
  let next = 0, pending = new Map(), text = '';
  fromChrome.setEncoding('utf8');
  fromChrome.on('data', d => {
    text += d;
    for (let i; (i = text.indexOf('\0')) >= 0; text = text.slice(i + 1)) {
      const msg = JSON.parse(text.slice(0, i));
      if (msg.id && pending.has(msg.id)) { pending.get(msg.id)(msg); pending.delete(msg.id); }
    }
  });
  const send = (method, params = {}, sessionId) => new Promise(resolve => {
    const msg = { id: ++next, method, params };
    if (sessionId) msg.sessionId = sessionId;
    pending.set(msg.id, resolve);
    toChrome.write(JSON.stringify(msg) + '\0');
  });
  try {
    let page;
    for (const deadline = Date.now() + 30000; !page && Date.now() < deadline;) {
      const targets = await send('Target.getTargets');
      page = (targets.result?.targetInfos || []).find(t => t.type === 'page' && t.url.startsWith(url.slice(0, 5)));
      if (!page) await new Promise(r => setTimeout(r, 100));
    }
    if (!page) throw new Error('Chromium opened no page');
    const { result: { sessionId } } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
    if (whileOpen) await whileOpen((method, params) => send(method, params, sessionId));
    for (const deadline = Date.now() + 120000; Date.now() < deadline;) {
      const r = await send('Runtime.evaluate', { expression: 'window.__done', awaitPromise: true, returnByValue: true }, sessionId);
      const value = r.result?.result?.value;
      if (typeof value === 'string') return value;
      await new Promise(r => setTimeout(r, 100));
    }
    throw new Error('the page gave no result');
  } finally {
    child.kill('SIGKILL');
  }
}

