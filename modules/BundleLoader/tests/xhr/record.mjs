// Records what headless Chromium's XMLHttpRequest, atob and btoa do in cases.js: the fixture files
// (fixtures.mjs) are served from 127.0.0.1 by Python's http.server and the cases run in a page of
// that origin. Writes expected.json; the packaged-fetch test runs the same cases over a bundle of
// the same files and compares.  Usage: node record.mjs   (Node 20, chromium and python3 on PATH)
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFolder, startChromium } from '../../../DomCore/tests/record-support/devtools-pipe.mjs';
import { fixtures } from './fixtures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = mkdtempSync(join(tmpdir(), 'tovarin-xhr-'));
mkdirSync(join(root, 'data'));
for (const [path, bytes] of Object.entries(fixtures())) writeFileSync(join(root, 'data', path), bytes);
writeFileSync(join(root, 'index.html'), '<!doctype html><meta charset="utf-8"><script src="cases.js"></script>');
writeFileSync(join(root, 'cases.js'), readFileSync(join(here, 'cases.js')));
const { server, port } = await serveFolder(root);
const browser = startChromium('tovarin-xhr-chromium-');
try {
  const { targetId } = await browser.send('Target.createTarget', { url: `http://127.0.0.1:${port}/index.html` });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  let ready = false;
  for (let i = 0; i < 100 && !ready; i++) {
    ready = await browser.evaluate(sessionId, "typeof runXhrCases === 'function'");
    if (!ready) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const log = await browser.evaluate(sessionId, "runXhrCases('data/')");
  writeFileSync(join(here, 'expected.json'), JSON.stringify({ browser: browser.version, log }, null, 1) + '\n');
  console.log(`Recorded ${Object.keys(log).length} entries with ${browser.version}.`);
} finally {
  await browser.close();
  server.kill();
  rmSync(root, { recursive: true, force: true });
}
