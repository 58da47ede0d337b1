// Records what each page of cases/ logs in headless Chromium into expectations.json, with the
// browser's version. Each case is a classic script, main.js, of its own page, served over HTTP on
// loopback (so errors are not muted as cross-origin); the images of images/ are served under
// assets/ a little late, so that they load after the script, as a game's images do after its entry.
// The test runs the same files as game bundles.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../../DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const browser = startChromium('tovarin-page-events-');
const results = {};
const pages = mkdtempSync(join(tmpdir(), 'tovarin-page-events-pages-'));
const types = { html: 'text/html', js: 'text/javascript', png: 'image/png' };
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  let body;
  try {
    body = readFileSync(join(pages, path));
  } catch {
    response.writeHead(404).end();
    return;
  }
  const send = () => response.writeHead(200, { 'content-type': types[path.split('.').pop()] || 'application/octet-stream' }).end(body);
  if (path.includes('/assets/')) setTimeout(send, 300);
  else send();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
try {
  for (const file of readdirSync(join(here, 'cases')).sort()) {
    const name = file.replace(/\.(js|html)$/, '');
    if (!file.endsWith('.js')) continue;
    const root = mkdtempSync(join(pages, name + '.'));
    copyFileSync(join(here, 'cases', file), join(root, 'main.js'));
    // The game's initial document, if it has one, with the entry run at the end of its body.
    let html = readFileSync(join(here, 'cases', 'blank.document'), 'utf8');
    try {
      html = readFileSync(join(here, 'cases', name + '.html'), 'utf8');
    } catch {}
    writeFileSync(join(root, 'index.html'), html.replace('</body>', '<script src="main.js"></script></body>'));
    mkdirSync(join(root, 'assets'));
    for (const image of readdirSync(join(here, 'images'))) copyFileSync(join(here, 'images', image), join(root, 'assets', image));
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    await browser.send('Page.enable', {}, sessionId);
    await browser.send('Page.navigate', { url: `${origin}/${root.slice(pages.length + 1)}/index.html` }, sessionId);
    const log = await browser.evaluate(sessionId, `new Promise((resolve) => {
      const end = Date.now() + 10000;
      const poll = () => (globalThis.caseDone === true || Date.now() > end)
        ? resolve({ done: globalThis.caseDone === true, log: globalThis.caseLog || null }) : setTimeout(poll, 10);
      poll();
    })`);
    await browser.send('Target.closeTarget', { targetId });
    results[name] = log;
  }
  writeFileSync(join(here, 'expectations.json'), JSON.stringify({ browser: browser.version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${browser.version}`);
} finally {
  server.close();
  await browser.close();
  rmSync(pages, { recursive: true, force: true });
}
