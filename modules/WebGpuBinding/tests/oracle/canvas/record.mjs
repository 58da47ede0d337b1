// Records what cases.js answers in headless Chromium (WebGPU on SwiftShader) into chromium.json.
// Run once by hand (`node record-chromium.mjs`); CI reads the file and starts no browser.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const profile = mkdtempSync(join(tmpdir(), 'webgpu-canvas-record-'));
const browser = spawn('/usr/bin/chromium', [
  '--headless', '--no-sandbox', '--disable-background-networking', '--disable-component-update',
  '--no-first-run', '--disable-sync', `--user-data-dir=${profile}`, '--enable-unsafe-webgpu',
  '--use-webgpu-adapter=swiftshader', '--enable-features=Vulkan', '--use-angle=swiftshader',
  '--remote-debugging-pipe', pathToFileURL(join(here, 'recording.html')).href,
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
function send(method, params = {}, sessionId) {
  const id = nextId++;
  toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  return new Promise((resolve) => waiting.set(id, resolve));
}

const deadline = setTimeout(() => { console.error('no answer within 60 s'); browser.kill('SIGKILL'); process.exit(1); }, 60000);
let page;
for (let i = 0; i < 100 && !page; ++i) {
  const { result } = await send('Target.getTargets');
  page = result.targetInfos.find((t) => t.type === 'page' && t.url.endsWith('recording.html'));
  if (!page) await new Promise((r) => setTimeout(r, 100));
}
const { result: attached } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
let text;
for (let i = 0; i < 100; ++i) {
  const { result } = await send('Runtime.evaluate',
    { expression: 'window.webgpuResult', awaitPromise: true, returnByValue: true }, attached.sessionId);
  if (result.result && typeof result.result.value === 'string') { text = result.result.value; break; }
  await new Promise((r) => setTimeout(r, 100));
}
clearTimeout(deadline);
browser.kill('SIGKILL');
rmSync(profile, { recursive: true, force: true });
if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
writeFileSync(join(here, 'chromium.json.tmp'), text + '\n');
renameSync(join(here, 'chromium.json.tmp'), join(here, 'chromium.json'));
console.log(text);
process.exit(0);
