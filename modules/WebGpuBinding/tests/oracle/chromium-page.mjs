// Loads a page in headless Chromium (WebGPU on SwiftShader) and answers a script expression of it
// once that is a string, over the debugging pipe: the one road of the WebGPU recorders.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function evaluateInChromium(pageUrl, expressions) {
  const profile = mkdtempSync(join(tmpdir(), 'webgpu-record-'));
  const browser = spawn('/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-background-networking', '--disable-component-update',
    '--no-first-run', '--disable-sync', `--user-data-dir=${profile}`, '--enable-unsafe-webgpu',
    '--use-webgpu-adapter=swiftshader', '--enable-features=Vulkan', '--use-angle=swiftshader',
    '--remote-debugging-pipe', pageUrl,
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const [toBrowser, fromBrowser] = [browser.stdio[3], browser.stdio[4]];
  let nextId = 1;
  const waiting = new Map();
  let pending = '';
  fromBrowser.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let end;
    while ((end = pending.indexOf('\0')) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (message.id && waiting.has(message.id)) {
        waiting.get(message.id)(message);
        waiting.delete(message.id);
      }
    }
  });
  const send = (method, params = {}, sessionId) => {
    const id = nextId++;
    toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    return new Promise((resolve) => waiting.set(id, resolve));
  };
  const deadline = setTimeout(() => { console.error('no answer within 60 s'); browser.kill('SIGKILL'); process.exit(1); }, 60000);
  let page;
  for (let i = 0; i < 100 && !page; ++i) {
    const { result } = await send('Target.getTargets');
    page = result.targetInfos.find((t) => t.type === 'page' && t.url === pageUrl);
    if (!page) await new Promise((r) => setTimeout(r, 100));
  }
  const { result: attached } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  const answers = [];
  for (const expression of expressions) {
    let text;
    for (let i = 0; i < 100; ++i) {
      const { result } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true },
        attached.sessionId);
      if (result.result && typeof result.result.value === 'string') { text = result.result.value; break; }
      await new Promise((r) => setTimeout(r, 100));
    }
    answers.push(text);
  }
  clearTimeout(deadline);
  browser.kill('SIGKILL');
  rmSync(profile, { recursive: true, force: true });
  return answers;
}
