// Renders every page of ../reference/cases.json in headless Chromium and writes the screenshots
// next to it (<name>.png) with chromium.json naming the browser's version. Run by hand with Node 20:
//   node modules/DomCompositor/tests/record/record.mjs [chromium binary]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pngDataUrl } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const referenceDir = path.join(here, '..', 'reference');
const chromium = process.argv[2] || 'chromium';
const cases = JSON.parse(fs.readFileSync(path.join(referenceDir, 'cases.json'), 'utf8')).cases;

// The same checkerboard the C++ side builds: cell (x / cell + y / cell) even takes the first colour.
function patternPng(p) {
  return pngDataUrl(p.width, p.height, 4, (x, y) => {
    const c = p.colors[(Math.floor(x / p.cell) + Math.floor(y / p.cell)) % 2];
    return [c[0], c[1], c[2], Math.round(c[3] * 255)];
  });
}

const rgba = (c) => `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${c[3]})`;
const px = (v) => `${v}px`;
function radius(item) {
  if (!item.radii) return '';
  const h = item.radii.map(px).join(' ');
  const v = (item.radiiY || item.radii).map(px).join(' ');
  return `border-radius: ${h} / ${v};`;
}
function stopsOf(item) {
  return item.colors.map((c, i) => `${rgba(c)} ${item.stops[i] * 100}%`).join(', ');
}
function box(item, extra) {
  const [x, y, w, h] = item.bounds;
  const rotate = item.rotate ? `transform: rotate(${item.rotate}deg);` : '';
  return `<div style="position:absolute; box-sizing:border-box; left:${px(x)}; top:${px(y)}; width:${px(w)}; ` +
    `height:${px(h)}; ${radius(item)} ${rotate} ${extra}"></div>`;
}
function html(item, page) {
  switch (item.kind) {
    case 'solid': return box(item, `background:${rgba(item.color)};`);
    case 'border': {
      const colors = item.colors ? item.colors.map(rgba).join(' ') : rgba(item.color);
      return box(item, `border-style:solid; border-width:${item.widths.map(px).join(' ')}; border-color:${colors};`);
    }
    case 'shadow':
      return box(item, `box-shadow:${item.inset ? 'inset ' : ''}${px(item.offset[0])} ${px(item.offset[1])} ` +
        `${px(item.blur)} ${px(item.spread)} ${rgba(item.color)};`);
    case 'linear':
      return box(item, `background:${item.repeating ? 'repeating-' : ''}linear-gradient(${item.angle}deg, ${stopsOf(item)});`);
    case 'radial': return box(item, `background:radial-gradient(closest-side, ${stopsOf(item)});`);
    case 'conic': return box(item, `background:conic-gradient(from ${item.angle + 90}deg, ${stopsOf(item)});`);
    case 'backdrop': return box(item, `backdrop-filter: blur(${item.blur}px); background:${rgba(item.color)};`);
    case 'image': {
      const [x, y, w, h] = item.bounds;
      return `<img src="${patternPng(item.pattern)}" style="position:absolute; left:${px(x)}; top:${px(y)}; ` +
        `width:${px(w)}; height:${px(h)}; ${radius(item)}">`;
    }
    case 'group': {
      const parts = (item.filter || []).map((f) => {
        if ('grayscale' in f) return `grayscale(${f.grayscale})`;
        if ('sepia' in f) return `sepia(${f.sepia})`;
        if ('blur' in f) return `blur(${f.blur}px)`;
        const [dx, dy, r, c] = f.dropShadow;
        return `drop-shadow(${px(dx)} ${px(dy)} ${px(r)} ${rgba(c)})`;
      });
      if (item.blur) parts.push(`blur(${item.blur}px)`);
      const filter = parts.length ? `filter: ${parts.join(' ')};` : '';
      return `<div style="position:absolute; left:0; top:0; width:${px(page.width)}; height:${px(page.height)}; ` +
        `opacity:${item.opacity}; ${filter}">${item.items.map((i) => html(i, page)).join('')}</div>`;
    }
    default: throw new Error(`unknown item kind ${item.kind}`);
  }
}

// One browser driven over --remote-debugging-pipe: each page is loaded into a tab whose viewport is
// set exactly (CSS size and device scale), then captured as PNG.
function browser() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dom-compositor-record-'));
  const flags = ['--headless', '--disable-gpu', '--hide-scrollbars', '--remote-debugging-pipe',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    `--user-data-dir=${path.join(work, 'profile')}`, 'about:blank'];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const child = spawn(chromium, flags, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  let nextId = 1;
  const waiting = new Map();
  const events = [];
  let buffer = Buffer.alloc(0);
  child.stdio[4].on('data', (data) => {
    buffer = Buffer.concat([buffer, data]);
    let end;
    while ((end = buffer.indexOf(0)) >= 0) {
      const message = JSON.parse(buffer.subarray(0, end).toString('utf8'));
      buffer = buffer.subarray(end + 1);
      if (message.id && waiting.has(message.id)) {
        const { resolve, reject } = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error)));
        else resolve(message.result);
      } else if (message.method) {
        for (const e of events.splice(0)) e(message);
      }
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const close = async () => {
    try { await send('Browser.close'); } catch { /* already gone */ }
    await exited;
    fs.rmSync(work, { recursive: true, force: true });
  };
  return { send, close, work };
}

const b = browser();
const version = (await b.send('Browser.getVersion')).product;
for (const page of cases) {
  const file = path.join(b.work, `${page.name}.html`);
  fs.writeFileSync(file, `<!doctype html><html><head><style>html, body { margin: 0; background: #fff; ` +
    `overflow: hidden; }</style></head><body>${page.items.map((i) => html(i, page)).join('')}</body></html>`);
  const { targetId } = await b.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await b.send('Target.attachToTarget', { targetId, flatten: true });
  await b.send('Emulation.setDeviceMetricsOverride', { width: page.width, height: page.height,
    deviceScaleFactor: page.dpr || 1, mobile: false }, sessionId);
  await b.send('Page.enable', {}, sessionId);
  await b.send('Page.navigate', { url: 'file://' + file }, sessionId);
  // The page has no resources to wait for but its data-URL images; let them decode and paint.
  await b.send('Runtime.evaluate', { expression: 'Promise.all([...document.images].map((i) => i.decode()))' +
    '.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))',
    awaitPromise: true }, sessionId);
  const shot = await b.send('Page.captureScreenshot', { format: 'png' }, sessionId);
  const out = path.join(referenceDir, `${page.name}.png`);
  fs.writeFileSync(out, Buffer.from(shot.data, 'base64'));
  await b.send('Target.closeTarget', { targetId });
  console.log(`${page.name}: ${out}`);
}
await b.close();
fs.writeFileSync(path.join(referenceDir, 'chromium.json'), JSON.stringify({
  chromium: version, flags: '--headless --disable-gpu --hide-scrollbars --remote-debugging-pipe',
  viewport: 'Emulation.setDeviceMetricsOverride with each page\'s size and device scale',
  cases: cases.map((c) => c.name),
}, null, 2) + '\n');
