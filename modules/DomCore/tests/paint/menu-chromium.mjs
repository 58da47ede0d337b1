// Chromium's frame costs for the menu of bench/PaintBench.cpp (run by hand, beside
// dom_core_paint_bench): 400 rows of five elements, one icon's opacity animated for 120 frames,
// then 30 frames each toggling a class on the root that recolours every row. Reads the DevTools
// timeline trace and prints the mean per frame of style recalculation, layout, pre-paint + paint
// + layerize, and their sum. Usage: node menu-chromium.mjs   (chromium on PATH or CHROMIUM=/path)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const chromium = process.env.CHROMIUM || 'chromium';
const rows = Array.from({ length: 400 }, (_, i) => `<div class="row" style="left:${(i % 4) * 320 + 8}px;top:${Math.floor(i / 4) * 36}px">` +
  `<div class="icon"${i === 0 ? ' id="animated"' : ''}></div><span class="label">Menu entry ${i}</span>` +
  `<span class="price">${i * 10}</span><div class="badge"></div></div>`).join('');
const html = `<!doctype html><html><head><style>
html{background:rgb(10,10,20)} body{margin:0;font:16px sans-serif;color:rgb(230,230,240)}
.row{position:absolute;width:304px;height:32px;box-sizing:border-box;border:1px solid rgb(90,90,120);border-radius:6px;background:rgb(40,40,60)}
.alt .row{background:rgb(60,40,40)}
.icon{position:absolute;left:3px;top:3px;width:24px;height:24px;background:linear-gradient(rgb(255,200,0),rgb(255,80,0))}
#animated{opacity:0.5}
.label{position:absolute;left:35px;top:5px} .price{position:absolute;left:229px;top:5px;color:rgb(255,220,120)}
.badge{position:absolute;left:279px;top:7px;width:16px;height:16px;z-index:1;background:rgb(200,40,40);box-shadow:0 2px 4px rgba(0,0,0,.5)}
</style></head><body>${rows}</body></html>`;

function devtools(args) {
  const child = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const pending = new Map();
  const events = [];
  let next = 1;
  let buffer = '';
  child.stdio[4].on('data', (chunk) => {
    buffer += chunk.toString('utf8');
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error)));
        else resolve(message.result);
      } else events.push(message);
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });
  const waitFor = async (method) => {
    for (;;) {
      const at = events.findIndex((e) => e.method === method);
      if (at >= 0) return events.splice(at, 1)[0];
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  return { child, send, waitFor, events };
}

const profile = mkdtempSync(join(tmpdir(), 'tovarin-menu-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--hide-scrollbars', `--user-data-dir=${join(profile, 'data')}`, '--remote-debugging-pipe'];
if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
const browser = devtools(args);
try {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 720, deviceScaleFactor: 1, mobile: false }, sessionId);
  await browser.send('Page.enable', {}, sessionId);
  await browser.send('Page.navigate', { url: 'data:text/html;base64,' + Buffer.from(html).toString('base64') }, sessionId);
  await browser.waitFor('Page.loadEventFired');
  const run = async (label, script) => {
    await browser.send('Tracing.start', { categories: 'devtools.timeline', transferMode: 'ReportEvents' });
    await browser.send('Runtime.evaluate', { expression: script, awaitPromise: true }, sessionId);
    await browser.send('Tracing.end');
    const trace = [];
    for (;;) {
      const at = browser.events.findIndex((e) => e.method === 'Tracing.dataCollected' || e.method === 'Tracing.tracingComplete');
      if (at < 0) { await new Promise((r) => setTimeout(r, 20)); continue; }
      const event = browser.events.splice(at, 1)[0];
      if (event.method === 'Tracing.tracingComplete') break;
      trace.push(...event.params.value);
    }
    const sum = (names) => trace.filter((e) => e.ph === 'X' && names.includes(e.name)).reduce((t, e) => t + (e.dur || 0), 0) / 1000;
    const frames = trace.filter((e) => e.name === 'BeginMainThreadFrame' || e.name === 'BeginFrame').length || 1;
    const style = sum(['UpdateLayoutTree']);
    const layout = sum(['Layout']);
    const paint = sum(['PrePaint', 'Paint', 'Layerize', 'UpdateLayer', 'PaintImage']);
    const n = Number(/frames=(\d+)/.exec(script)[1]);
    console.log(`${label}: per frame style ${(style / n).toFixed(3)} ms, layout ${(layout / n).toFixed(3)} ms, ` +
      `pre-paint+paint+layerize ${(paint / n).toFixed(3)} ms, sum ${((style + layout + paint) / n).toFixed(3)} ms (${frames} frame events)`);
  };
  await run('animated opacity', `new Promise((done) => { let f = 0; /* frames=120 */
    const step = () => { document.getElementById('animated').style.opacity = String(0.25 + 0.5 * (f % 60) / 60);
      if (++f < 120) requestAnimationFrame(step); else requestAnimationFrame(() => done()); }; requestAnimationFrame(step); })`);
  await run('root class toggle', `new Promise((done) => { let f = 0; /* frames=30 */
    const step = () => { document.documentElement.classList.toggle('alt');
      if (++f < 30) requestAnimationFrame(step); else requestAnimationFrame(() => done()); }; requestAnimationFrame(step); })`);
  console.log(await browser.send('Browser.getVersion').then((v) => v.product));
} finally {
  const exited = new Promise((resolve) => browser.child.once('exit', resolve));
  browser.child.kill();
  await exited;
  rmSync(profile, { recursive: true, force: true });
}
