// Runs the image cases of cases.json in headless Chromium on a page served from fixtures/ (file:
// URLs, so every image name resolves beside the page) and records each case's log into
// expectations/images.json, with the browser's version. The "bitmap-" cases (ImageBitmap and
// createImageBitmap) need Blob, so the runtime side runs them in a packaged game realm.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { harness, cases } = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));
const page = pathToFileURL(join(here, 'fixtures', 'index.html')).href;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const { version, send, evaluate, close } = startChromium('tovarin-images-record-');
const results = {};
try {
  for (const testCase of cases) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Page.enable', {}, sessionId);
    await send('Page.navigate', { url: page }, sessionId);
    while ((await evaluate(sessionId, 'document.readyState')) !== 'complete') await sleep(20);
    await evaluate(sessionId, harness.join('\n'));
    const body = testCase.script.join('\n');
    results[testCase.name] = JSON.parse(await evaluate(sessionId,
      `(async () => {\n${body}\n})().catch((e) => log('threw', e.name, e.message)).then(() => JSON.stringify(__log))`));
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'images.json'), JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
} finally {
  await close();
}
