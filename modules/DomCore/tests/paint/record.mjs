// Records, from headless Chromium, what the paint tests compare against: for each page of
// pages.mjs every element's border box (with transforms switched off: layout boxes), its computed
// values, its text runs and line fragments, the paint order of its layer (DevTools DOMSnapshot.captureSnapshot with
// paint order) and a grid of document.elementFromPoint answers. Writes expectations/paint.json.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pages } from './pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM || 'chromium';
const version = execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim();
const width = 400;
const height = 300;
const step = 7;
// Off the whole pixel, so no grid point lies on a box edge.
const origin = 1.5;

const properties = ['display', 'position', 'float', 'z-index', 'opacity', 'transform', 'transform-origin', 'overflow-x',
  'overflow-y', 'visibility', 'pointer-events', 'color', 'background-color', 'background-image', 'background-clip',
  'background-origin', 'border-top-color', 'border-right-color', 'border-bottom-color', 'border-left-color',
  'border-top-left-radius', 'border-top-right-radius', 'border-bottom-right-radius', 'border-bottom-left-radius',
  'box-shadow', 'filter', 'backdrop-filter', 'clip-path', 'mask-image', 'isolation', 'will-change', 'mix-blend-mode', 'contain', 'outline-style', 'outline-width',
  'outline-color', 'outline-offset', 'font-size', 'font-family', 'font-weight', 'font-style', 'line-height',
  'text-align', 'text-shadow', 'text-decoration-line', 'text-decoration-color', 'letter-spacing',
  'border-collapse', 'empty-cells', 'caption-side', 'direction'];

// Runs in the page: boxes without transforms, values, text runs and the hit grid.
function recordPage(properties, width, height, step, origin) {
  const elements = [...document.querySelectorAll('*')];
  elements.forEach((element, k) => element.setAttribute('data-k', String(k)));
  const off = document.createElement('style');
  off.textContent = '*{transform:none!important}';
  document.head.appendChild(off);
  const records = elements.map((element, k) => {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const runs = [];
    for (const child of element.childNodes) {
      if (child.nodeType !== 3 || child.data.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(child);
      for (const r of range.getClientRects()) runs.push({ x: r.x, y: r.y, width: r.width, height: r.height, text: child.data.trim() });
    }
    const px = (name) => parseFloat(style.getPropertyValue(name)) || 0;
    return {
      k, tag: element.localName, parent: element.parentElement ? elements.indexOf(element.parentElement) : -1,
      box: { x: rect.x, y: rect.y, width: rect.width, height: rect.height,
        border: [px('border-top-width'), px('border-right-width'), px('border-bottom-width'), px('border-left-width')],
        padding: [px('padding-top'), px('padding-right'), px('padding-bottom'), px('padding-left')],
        display: style.display === 'none', textRuns: runs, scrollLeft: element.scrollLeft, scrollTop: element.scrollTop,
        fragments: style.display === 'inline' ? [...element.getClientRects()].map((r) => ({ x: r.x, y: r.y, width: r.width, height: r.height })) : [] },
      values: {},
    };
  });
  off.remove();
  elements.forEach((element, k) => {
    const style = getComputedStyle(element);
    for (const name of properties) records[k].values[name] = style.getPropertyValue(name);
  });
  const hits = [];
  for (let y = origin; y < height; y += step) {
    for (let x = origin; x < width; x += step) {
      const hit = document.elementFromPoint(x, y);
      hits.push(hit === null ? -1 : Number(hit.getAttribute('data-k')));
    }
  }
  return JSON.stringify({ elements: records, hits });
}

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
  return { child, send, waitFor };
}

const profile = mkdtempSync(join(tmpdir(), 'tovarin-paint-record-'));
const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--hide-scrollbars', `--user-data-dir=${join(profile, 'data')}`,
  '--remote-debugging-pipe'];
if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
const browser = devtools(args);
try {
  const out = { browser: version, viewport: { width, height }, hitStep: step, hitOrigin: origin, pages: {} };
  for (const page of pages) {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    await browser.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }, sessionId);
    await browser.send('Page.enable', {}, sessionId);
    const html = '<!doctype html><html><head><meta charset="utf-8"></head><body>' + page.html + '</body></html>';
    await browser.send('Page.navigate', { url: 'data:text/html;base64,' + Buffer.from(html).toString('base64') }, sessionId);
    await browser.waitFor('Page.loadEventFired');
    if (page.setup) await browser.send('Runtime.evaluate', { expression: page.setup }, sessionId);
    const evaluated = await browser.send('Runtime.evaluate', {
      expression: `(${recordPage})(${JSON.stringify(properties)}, ${width}, ${height}, ${step}, ${origin})`, returnByValue: true,
    }, sessionId);
    const recorded = JSON.parse(evaluated.result.value);
    const snapshot = await browser.send('DOMSnapshot.captureSnapshot', { computedStyles: [], includePaintOrder: true }, sessionId);
    const doc = snapshot.documents[0];
    const strings = snapshot.strings;
    const kOfNode = new Map();
    doc.nodes.attributes.forEach((list, node) => {
      for (let i = 0; i < list.length; i += 2) if (strings[list[i]] === 'data-k') kOfNode.set(node, Number(strings[list[i + 1]]));
    });
    const layerOrder = {};
    doc.layout.nodeIndex.forEach((node, i) => {
      if (kOfNode.has(node)) layerOrder[kOfNode.get(node)] = doc.layout.paintOrders[i];
    });
    const stacking = new Set((doc.layout.stackingContexts?.index || []).map((i) => doc.layout.nodeIndex[i]));
    const stackingContexts = [...kOfNode].filter(([node]) => stacking.has(node)).map(([, k]) => k).sort((a, b) => a - b);
    out.pages[page.name] = { elements: recorded.elements, layerPaintOrder: layerOrder, stackingContexts, hits: recorded.hits };
    await browser.send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'paint.json'), JSON.stringify(out) + '\n');
  console.log(`recorded ${pages.length} pages with ${version}`);
} finally {
  const exited = new Promise((resolve) => browser.child.once('exit', resolve));
  browser.child.kill();
  await exited;
  rmSync(profile, { recursive: true, force: true });
}
