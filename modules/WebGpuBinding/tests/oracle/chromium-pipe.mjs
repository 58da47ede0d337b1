// Opens a page in headless Chromium 156 (WebGPU on SwiftShader) and reads script values from it
// over --remote-debugging-pipe. Used by the recorders and benchmarks run by hand, never by CI.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// The resident memory of `root` and its descendants in MiB, as JSON text: by process type
// ("browser", "gpu-process", "renderer", ...) and their total.
function residentTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  const byType = { total: 0 };
  for (const pid of tree) {
    try {
      const rss = Number(/VmRSS:\s+([0-9]+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
      const type = (/--type=([a-z-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8')) || [, 'browser'])[1];
      byType[type] = (byType[type] || 0) + rss;
      byType.total += rss;
    } catch { /* gone meanwhile, or no memory of its own */ }
  }
  return JSON.stringify(byType);
}

// Each expression is awaited until it gives a string; the strings in order. An entry
// {memory: true} answers the browser's resident memory by process type (residentTree). An entry
// {screenshot: path} instead writes the page as it is shown to that PNG file (its value is the
// path); with `viewport` ({width, height}) the page is laid out at that size first. The compositor
// then runs on SwiftShader's Vulkan too: on its default GL road a screenshot shows WebGPU canvases
// white.
export async function readFromPage(pageUrl, expressions, timeoutMs = 60000, viewport = null) {
  const profile = mkdtempSync(join(tmpdir(), 'webgpu-chromium-'));
  const browser = spawn('/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-background-networking', '--disable-component-update',
    '--no-first-run', '--disable-sync', `--user-data-dir=${profile}`, '--enable-unsafe-webgpu',
    '--use-webgpu-adapter=swiftshader', '--enable-features=Vulkan', '--use-angle=swiftshader',
    ...(viewport ? ['--use-vulkan=swiftshader'] : []), '--remote-debugging-pipe', pageUrl,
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
  const deadline = setTimeout(() => { console.error(`no answer within ${timeoutMs} ms`); browser.kill('SIGKILL'); process.exit(1); },
    timeoutMs);
  const name = basename(fileURLToPath(pageUrl.split('?')[0]));
  let page;
  for (let i = 0; i < 100 && !page; ++i) {
    const { result } = await send('Target.getTargets');
    page = result.targetInfos.find((t) => t.type === 'page' && t.url.split('?')[0].endsWith(name));
    if (!page) await new Promise((r) => setTimeout(r, 100));
  }
  const { result: attached } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  if (viewport) {
    await send('Emulation.setDeviceMetricsOverride',
      { width: viewport.width, height: viewport.height, deviceScaleFactor: 1, mobile: false }, attached.sessionId);
  }
  const values = [];
  for (const expression of expressions) {
    if (typeof expression === 'object' && expression.memory) {
      values.push(residentTree(browser.pid));
      continue;
    }
    if (typeof expression === 'object') {
      const { result } = await send('Page.captureScreenshot', { format: 'png' }, attached.sessionId);
      writeFileSync(expression.screenshot, Buffer.from(result.data, 'base64'));
      values.push(expression.screenshot);
      continue;
    }
    let value;
    for (let i = 0; i < 600 && value === undefined; ++i) {
      const { result } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true },
        attached.sessionId);
      if (result.result && typeof result.result.value === 'string') value = result.result.value;
      else await new Promise((r) => setTimeout(r, 100));
    }
    values.push(value);
  }
  clearTimeout(deadline);
  // The profile is removed once the browser has stopped writing it; its child processes may write
  // a little longer than the browser itself lives, so the removal tries again.
  const exited = browser.exitCode !== null ? Promise.resolve() : new Promise((r) => browser.once('exit', r));
  browser.kill('SIGKILL');
  await exited;
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
  } catch (e) {
    console.error(`the browser profile ${profile} is left behind: ${e.message}`); // the values were read
  }
  return values;
}

// Records what `recording.html` of `directory` leaves in window.webgpuResult into its
// chromium.json (written whole or not at all) and exits.
export async function recordPageResult(directory) {
  const [text] = await readFromPage(pathToFileURL(join(directory, 'recording.html')).href, ['window.webgpuResult']);
  if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
  writeFileSync(join(directory, 'chromium.json.tmp'), text + '\n');
  renameSync(join(directory, 'chromium.json.tmp'), join(directory, 'chromium.json'));
  console.log(text);
  process.exit(0);
}

// What a scene page answers: the scripts (name and text pairs) are loaded in order beside a
// `size` × `size` canvas in the body, and `expression` (which sees `canvas`) gives a promise of the
// result, answered as JSON text (or "failed: " and the error).
export async function readScenePage(scripts, expression, size = 64) {
  const work = mkdtempSync(join(tmpdir(), 'webgpu-scene-'));
  for (const [name, text] of scripts) writeFileSync(join(work, name), text);
  writeFileSync(join(work, 'recording.html'), `<!doctype html><meta charset="utf-8"><body style="margin:0">
${scripts.map(([name]) => `<script src="${name}"></script>`).join('')}<script>
const canvas = document.body.appendChild(document.createElement('canvas'));
canvas.width = ${size}; canvas.height = ${size};
window.webgpuResult = (${expression}).then((result) => JSON.stringify(result), (e) => 'failed: ' + e);
</script>`);
  const [text] = await readFromPage(pathToFileURL(join(work, 'recording.html')).href, ['window.webgpuResult'], 600000);
  rmSync(work, { recursive: true, force: true });
  return text;
}

// Records a 64 × 64 scene page (as readScenePage) into `directory`'s chromium.json.
export async function recordScene(directory, scripts, expression) {
  const text = await readScenePage(scripts, expression);
  if (!text || !text.startsWith('{')) { console.error('the page gave no result: ' + text); process.exit(1); }
  writeFileSync(join(directory, 'chromium.json.tmp'), text + '\n');
  renameSync(join(directory, 'chromium.json.tmp'), join(directory, 'chromium.json'));
  console.log('recorded', JSON.parse(text).pixels.length / 4, 'pixels');
  process.exit(0);
}
