// Records getComputedStyle of every element of the corpus pages in headless Chromium into
// expectation files (tests/expectations/<page>.json). Run: node record/record.mjs [page...]
// Pages load their sheets from tests/corpus (and frameworks from TOVARIN_CSS_FRAMEWORKS).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const corpus = path.join(here, '..', 'corpus');
const expectations = path.join(here, '..', 'expectations');
const frameworks = process.env.TOVARIN_CSS_FRAMEWORKS ||
  path.join(os.homedir(), '.cache', 'tovarin-deps', 'css-frameworks', 'node_modules');
const properties = fs.readFileSync(path.join(here, '..', '..', 'properties.txt'), 'utf8')
  .split('\n').filter((l) => l.trim() && !l.startsWith('#'))
  .map((l) => l.split('|').map((f) => f.trim()))
  .filter((f) => f[4] !== '-').map((f) => f[0]);

// Runs in the page: the elements (document order), their inputs and computed values.
function collect(propertyNames) {
  const style = document.createElement('style');
  // Rendered elements would give used values; an unrendered tree gives computed values.
  style.textContent = 'html{display:none!important}';
  document.head.appendChild(style);
  const all = Array.from(document.querySelectorAll('html, body, body *'));
  const index = new Map(all.map((e, i) => [e, i]));
  const nodes = all.map((e) => {
    const cs = getComputedStyle(e);
    const values = propertyNames.map((p) => cs.getPropertyValue(p));
    const attrs = [];
    for (const a of e.attributes) if (!a.namespaceURI) attrs.push([a.name, a.value]);
    const hasText = Array.from(e.childNodes).some((c) => c.nodeType === 3 && c.data.length > 0);
    const node = { name: e.localName, parent: e.parentElement && index.has(e.parentElement) ? index.get(e.parentElement) : -1,
      id: e.id, classes: Array.from(e.classList), attrs, hasText, values };
    if (e.namespaceURI !== 'http://www.w3.org/1999/xhtml') node.namespaceURI = e.namespaceURI;
    return node;
  });
  return JSON.stringify(nodes);
}

async function record(browser, page) {
  const file = path.join(corpus, page);
  let html = fs.readFileSync(file, 'utf8');
  // Sheets in document order: <link rel=stylesheet href> (corpus-relative or "framework:") and <style>.
  const sheets = [];
  const re = /<link[^>]*href="([^"]+)"[^>]*>|<style>([\s\S]*?)<\/style>/g;
  let m;
  while ((m = re.exec(html))) {
    if (m[1]) sheets.push({ file: m[1] });
    else sheets.push({ text: m[2] });
  }
  // Framework sheets are served from the installed packages.
  html = html.replace(/href="framework:([^"]+)"/g, (_, p) => `href="file://${path.join(frameworks, p)}"`);
  // A fixed location, so relative URLs resolve to the same text on every recording.
  const temp = path.join('/tmp/tovarin-corpus', page);
  fs.mkdirSync(path.dirname(temp), { recursive: true });
  fs.writeFileSync(temp, html.replace(/href="(?!file:)([^"]+)"/g, (_, p) => `href="file://${path.join(corpus, p)}"`));
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  await browser.send('Page.enable', {}, sessionId);
  await browser.send('Emulation.setDeviceMetricsOverride', { width: 1024, height: 768, deviceScaleFactor: 1, mobile: false }, sessionId);
  const loaded = browser.waitFor('Page.loadEventFired', sessionId);
  await browser.send('Page.navigate', { url: `file://${temp}` }, sessionId);
  await loaded;
  const result = await browser.send('Runtime.evaluate',
    { expression: `(${collect.toString()})(${JSON.stringify(properties)})`, returnByValue: true }, sessionId);
  await browser.send('Target.closeTarget', { targetId });
  fs.rmSync(temp, { force: true });
  return { sheets, nodes: JSON.parse(result.result.value) };
}

const browser = new Browser();
const version = await browser.send('Browser.getVersion');
const pages = process.argv.length > 2 ? process.argv.slice(2) : fs.readdirSync(corpus).filter((f) => f.endsWith('.html'));
for (const page of pages) {
  const { sheets, nodes } = await record(browser, page);
  const out = { browser: version.product, page, viewport: [1024, 768], properties, sheets, nodes };
  const pageUrl = `file:///tmp/tovarin-corpus/${page}`;
  fs.mkdirSync(expectations, { recursive: true });
  // One element per line, so a changed expectation reviews like code.
  const text = '{"browser":' + JSON.stringify(out.browser) + ',"page":' + JSON.stringify(page) + ',"pageUrl":' + JSON.stringify(pageUrl) + ',"viewport":[1024,768],\n' +
    '"properties":' + JSON.stringify(properties) + ',\n"sheets":' + JSON.stringify(sheets) + ',\n"nodes":[\n' +
    nodes.map((n) => JSON.stringify(n)).join(',\n') + '\n]}\n';
  fs.writeFileSync(path.join(expectations, page.replace(/\.html$/, '.json')), text);
  console.log(`${page}: ${nodes.length} elements`);
}
await browser.close();
