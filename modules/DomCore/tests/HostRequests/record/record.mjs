// Runs the fullscreen and pointer-lock cases of cases.json in headless Chromium (key presses for
// user activation through its DevTools input domain) and records each page's log into
// expectations/host-requests.json, with the browser's version.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const { logger, html, result, cases } = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));

const profile = mkdtempSync(join(tmpdir(), 'tovarin-host-requests-record-'));
const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', `--user-data-dir=${join(profile, 'data')}`, '--remote-debugging-pipe',
  'about:blank'];
if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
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
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const results = {};
try {
  for (const testCase of cases) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Page.enable', {}, sessionId);
    await send('Emulation.setFocusEmulationEnabled', { enabled: true }, sessionId);
    const page = `<!doctype html><html><head><meta charset="utf-8"></head><body>${html}</body></html>`;
    await evaluate(sessionId, `document.open(); document.write(${JSON.stringify(page)}); document.close();`);
    await evaluate(sessionId, logger);
    for (const step of testCase.steps) {
      if (step.script !== undefined) {
        await evaluate(sessionId, `{${step.script}\n}`);
      } else if (step.key) {
        for (const type of ['keyDown', 'keyUp']) {
          await send('Input.dispatchKeyEvent', { type, key: 'a', code: 'KeyA', text: type === 'keyDown' ? 'a' : undefined,
            windowsVirtualKeyCode: 65 }, sessionId);
        }
      } else if (step.settle) {
        await sleep(500);
      }
    }
    results[testCase.name] = JSON.parse(await evaluate(sessionId, result));
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'host-requests.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
} finally {
  browser.kill();
  rmSync(profile, { recursive: true, force: true });
}
