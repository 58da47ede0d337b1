// Records how headless Chromium lays out the documents of cases.json: each document in its own
// frame as wide as the runtime's viewport (the content width plus the body's 8 px margins), and
// the box of every element child of the body (getBoundingClientRect); and the pages of pages.json
// (author style sheets) in frames of their viewport width, with the box of every element in the
// body by the layout snapshot's paths, the client rectangles of every inline element and the
// scroll extents of every scroll container, and the client rectangles and bounds of the ranges a
// page's `ranges` scripts make. Chromium
// sees only the fonts the cases list, through a private fontconfig configuration, as the runtime's
// test sees them through a registered-fonts-only text context. Pages whose sheets make ::before or
// ::after boxes are loaded once more through the DevTools protocol, which reports those boxes
// (DOM.getBoxModel on the pseudo-element nodes), by their origin's path and "::before"/"::after".
//
//   node record.mjs                    (or --pages NAME: the pages of NAME.json alone)
//
// Writes chromium-layout.json and chromium-pages.json next to this script; the DOM core's text
// test compares with them.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// `--pages NAME` records only the pages of NAME.json, into chromium-NAME.json.
const pagesAt = process.argv.indexOf('--pages');
const pageSetName = pagesAt > 0 ? process.argv[pagesAt + 1] : null;
if (pagesAt > 0 && (pageSetName === undefined || !/^[a-z0-9-]+$/.test(pageSetName))) {
  throw new Error('--pages wants the name of a page set beside this script (letters, digits and hyphens).');
}
const caseSet = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));
if (pageSetName !== null) caseSet.documents = [];
const pageSet = JSON.parse(readFileSync(join(here, `${pageSetName ?? 'pages'}.json`), 'utf8'));
const attr = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
const htmlOpen = `<html style="font-family:'${caseSet.family}'; font-size:16px; line-height:normal">`;

const frames = caseSet.documents.map((d, i) => {
  const doc = `<!doctype html><html style="font-family:'${caseSet.family}'; font-size:16px; line-height:normal">` +
    `<body>${d.body}</body></html>`;
  return `<iframe id="f${i}" style="border:0; display:block; width:${d.width + 16}px; height:400px" srcdoc="${attr(doc)}"></iframe>`;
});
for (const p of pageSet.pages) {
  const doc = `<!doctype html>${htmlOpen}<head><style>${p.css}</style></head><body>${p.body}</body></html>`;
  frames.push(`<iframe data-page style="border:0; display:block; width:${p.width}px; height:${pageSet.height}px" srcdoc="${attr(doc)}"></iframe>`);
}

const page = `<!doctype html><meta charset="utf-8"><body style="margin:0">${frames.join('\n')}
<pre id="out"></pre>
<script>
window.onload = async () => {
  const results = [];
  const pages = [];
  // A page's script runs in its frame before its boxes are read (scroll positions, for one).
  const scripts = ${JSON.stringify(pageSet.pages.map((p) => p.script ?? '')).replace(/</g, '\\u003c')};
  // The multi-column pages keep the pieces of blocks cut across columns too.
  const blockPieces = ${JSON.stringify(pageSetName === 'multicol')};
  const rangeScripts = ${JSON.stringify(pageSet.pages.map((p) => p.ranges ?? [])).replace(/</g, '\\u003c')};
  let pageIndex = 0;
  // The layout snapshot's path part: the name, then #id, or :nth(i) among same-named siblings.
  const part = (e) => {
    if (e.id) return e.localName + '#' + e.id;
    const same = [...e.parentElement.children].filter((c) => c.localName === e.localName);
    return same.length > 1 ? e.localName + ':nth(' + same.indexOf(e) + ')' : e.localName;
  };
  for (const frame of document.querySelectorAll('iframe[data-page]')) {
    const doc = frame.contentDocument;
    await doc.fonts.ready;
    const script = scripts[pageIndex++];
    if (script !== '') frame.contentWindow.eval(script);
    const boxes = [];
    const paths = new Map();
    const visit = (e, path) => {
      paths.set(e, path);
      const r = e.getBoundingClientRect();
      if (path !== 'body') {
        // The CSSOM View metrics of HTML elements, with the offset parent by its path.
        const metrics = e instanceof doc.defaultView.HTMLElement ? {
          offsetWidth: e.offsetWidth, offsetHeight: e.offsetHeight, offsetLeft: e.offsetLeft, offsetTop: e.offsetTop,
          clientWidth: e.clientWidth, clientHeight: e.clientHeight, clientTop: e.clientTop, clientLeft: e.clientLeft,
          offsetParent: e.offsetParent === null ? null : e.offsetParent,
          clientRects: e.getClientRects().length,
        } : null;
        // A scroll container's scrollable extent (form controls and replaced elements clip their
        // own content).
        const style = doc.defaultView.getComputedStyle(e);
        const replaced = ['input', 'textarea', 'select', 'button', 'img', 'canvas', 'video', 'iframe'].includes(e.localName);
        if (metrics !== null && !replaced && (style.overflowX !== 'visible' || style.overflowY !== 'visible')) {
          metrics.scrollWidth = e.scrollWidth;
          metrics.scrollHeight = e.scrollHeight;
        }
        const box = { path, x: r.x, y: r.y, w: r.width, h: r.height, metrics };
        // An inline's fragments: one rectangle per line (or per piece of a line); a block's pieces
        // where columns cut it.
        if (style.display === 'inline' || (blockPieces && e.getClientRects().length > 1)) {
          box.rects = [...e.getClientRects()].map((q) => ({ x: q.x, y: q.y, w: q.width, h: q.height }));
        }
        boxes.push(box);
      }
      for (const c of e.children) visit(c, path + '>' + part(c));
    };
    visit(doc.body, 'body');
    for (const box of boxes) {
      if (box.metrics && box.metrics.offsetParent !== null) box.metrics.offsetParent = paths.get(box.metrics.offsetParent) ?? 'outside';
    }
    const rect = (q) => ({ x: q.x, y: q.y, w: q.width, h: q.height });
    const ranges = rangeScripts[pageIndex - 1].map((body) => {
      const range = frame.contentWindow.eval('(() => {' + body + '})()');
      return { rects: [...range.getClientRects()].map(rect), bounds: rect(range.getBoundingClientRect()) };
    });
    pages.push({ boxes, ranges });
  }
  for (const frame of document.querySelectorAll('iframe:not([data-page])')) {
    const doc = frame.contentDocument;
    await doc.fonts.ready;
    const boxes = [];
    const counts = {};
    for (const element of doc.body.children) {
      const name = element.localName;
      const index = counts[name] = (counts[name] ?? -1) + 1;
      const r = element.getBoundingClientRect();
      boxes.push({ name, index, x: r.x, y: r.y, w: r.width, h: r.height });
    }
    results.push(boxes);
  }
  document.getElementById('out').textContent = JSON.stringify({ results, pages });
};
</script>`;

// The ::before and ::after boxes of the pages that have them, by page index: each page alone in a
// tab of its viewport width, driven over --remote-debugging-pipe.
async function recordPseudoBoxes(work, conf) {
  const wanted = pageSet.pages.map((p, i) => i).filter((i) => /::(before|after)/.test(pageSet.pages[i].css));
  const out = new Map();
  if (wanted.length === 0) return out;
  const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, 'profile-pipe')}`,
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const browser = spawn('chromium', flags, { env: { ...process.env, FONTCONFIG_FILE: conf },
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  let buffered = '';
  fromBrowser.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      const pending = waiting.get(message.id);
      if (pending === undefined) continue;
      waiting.delete(message.id);
      if (message.error) pending.reject(new Error(JSON.stringify(message.error)));
      else pending.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    toBrowser.write(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }) + '\0');
  });
  try {
    for (const i of wanted) {
      const p = pageSet.pages[i];
      const file = join(work, `pseudo-${i}.html`);
      writeFileSync(file, `<!doctype html>${htmlOpen}<head><style>${p.css}</style></head><body>${p.body}</body></html>`);
      const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      await send('Emulation.setDeviceMetricsOverride', { width: p.width, height: pageSet.height, deviceScaleFactor: 1,
                                                          mobile: false }, sessionId);
      await send('Page.navigate', { url: `file://${file}` }, sessionId);
      const evaluate = (expression) => send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true },
                                            sessionId);
      await evaluate(`new Promise((done) => { const ready = () => document.fonts.ready.then(() => done(1));
        if (document.readyState === 'complete') ready(); else addEventListener('load', ready); })`);
      if (p.script) await evaluate(p.script);
      const { root } = await send('DOM.getDocument', { depth: -1 }, sessionId);
      const boxes = [];
      const visit = async (node, path) => {
        for (const pseudo of node.pseudoElements ?? []) {
          if (pseudo.pseudoType !== 'before' && pseudo.pseudoType !== 'after') continue;
          const model = await send('DOM.getBoxModel', { nodeId: pseudo.nodeId }, sessionId).catch(() => null);
          if (model === null) continue;
          const q = model.model.border;
          const xs = [q[0], q[2], q[4], q[6]];
          const ys = [q[1], q[3], q[5], q[7]];
          const x = Math.min(...xs);
          const y = Math.min(...ys);
          boxes.push({ path: path + '::' + pseudo.pseudoType, x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y });
        }
        const elements = (node.children ?? []).filter((c) => c.nodeType === 1);
        for (const c of elements) {
          const name = c.localName;
          const attributes = c.attributes ?? [];
          const idAt = attributes.findIndex((a, k) => k % 2 === 0 && a === 'id');
          const id = idAt >= 0 ? attributes[idAt + 1] : '';
          const same = elements.filter((e) => e.localName === name);
          const part = id ? name + '#' + id : same.length > 1 ? name + ':nth(' + same.indexOf(c) + ')' : name;
          await visit(c, name === 'body' ? 'body' : path === '' ? part : path + '>' + part);
        }
      };
      const html = root.children.find((c) => c.nodeType === 1);
      const body = (html.children ?? []).find((c) => c.localName === 'body');
      await visit(body, 'body');
      out.set(i, boxes);
      await send('Target.closeTarget', { targetId });
    }
    await send('Browser.close').catch(() => {});
  } finally {
    browser.kill();
  }
  return out;
}

const work = mkdtempSync(join(tmpdir(), 'dom-text-record-'));
try {
  const fontDir = join(work, 'fonts');
  mkdirSync(fontDir);
  for (const f of caseSet.fonts) symlinkSync(f, join(fontDir, basename(f)));
  const conf = join(work, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<dir>${fontDir}</dir><cachedir>${join(work, 'cache')}</cachedir></fontconfig>`);
  const pagePath = join(work, 'page.html');
  writeFileSync(pagePath, page);
  const flags = ['--headless', '--disable-gpu', `--user-data-dir=${join(work, 'profile')}`,
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--virtual-time-budget=10000', '--dump-dom', `file://${pagePath}`];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const run = spawnSync('chromium', flags, { env: { ...process.env, FONTCONFIG_FILE: conf }, encoding: 'utf8',
    maxBuffer: 64 << 20 });
  const match = /<pre id="out">([^<]*)<\/pre>/.exec(run.stdout ?? '');
  if (!match || !match[1]) throw new Error(`Chromium gave no boxes: ${run.stderr}`);
  const { results: out, pages } = JSON.parse(match[1].replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"'));
  const generated = await recordPseudoBoxes(work, conf);
  const version = spawnSync('chromium', ['--version'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  if (pageSetName === null) writeFileSync(join(here, 'chromium-layout.json'), JSON.stringify({
    browser: version,
    fonts: caseSet.fonts,
    family: caseSet.family,
    documents: caseSet.documents.map((d, i) => ({ ...d, boxes: out[i] })),
  }, null, 1) + '\n');
  writeFileSync(join(here, pageSetName === null ? 'chromium-pages.json' : `chromium-${pageSetName}.json`), JSON.stringify({
    browser: version,
    fonts: caseSet.fonts,
    family: caseSet.family,
    pages: pageSet.pages.map((p, i) => {
      const page = { ...p, boxes: pages[i].boxes };
      if (p.ranges !== undefined) page.rangeRects = pages[i].ranges;
      if (generated.has(i)) page.pseudoBoxes = generated.get(i);
      return page;
    }),
  }, null, 1) + '\n');
  console.log(`Recorded ${caseSet.documents.length} documents and ${pageSet.pages.length} pages with ${version}.`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
