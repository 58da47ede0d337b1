// Records the pages of pages.mjs in headless Chromium: each page's screenshot (<name>.png, one CSS
// pixel a device pixel, scrollbars hidden, after its images decoded and its script ran) and
// pages.json with the pages and the browser's version, which the page tests read. Run by hand once:
//   node modules/DomCompositor/tests/pages/record.mjs [page names]   (Node 20, chromium on PATH or
//   CHROMIUM=...); with names, only those pages' screenshots are taken again.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../../DomCore/tests/record-support/devtools-pipe.mjs';
import { pages } from './pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { version, send, evaluate, close, openPage } = startChromium('tovarin-page-pixels-');

const settle = `Promise.all([...document.images].map((i) => i.decode().catch(() => {})))
  .then(() => document.fonts.ready).then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))`;

try {
  const only = process.argv.slice(2);
  for (const page of pages) {
    if (only.length > 0 && !only.includes(page.name)) continue;
    const { targetId, sessionId } = await openPage(page.html);
    await send('Emulation.setDeviceMetricsOverride',
      { width: page.width, height: page.height, deviceScaleFactor: 1, mobile: false }, sessionId);
    await send('Emulation.setScrollbarsHidden', { hidden: true }, sessionId);
    await evaluate(sessionId, settle);
    if (page.script) await evaluate(sessionId, page.script);
    await evaluate(sessionId, settle);
    const shot = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
    writeFileSync(join(here, `${page.name}.png`), Buffer.from(shot.data, 'base64'));
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'pages.json'), JSON.stringify({ browser: version, pages }, null, 1) + '\n');
  console.log(`recorded ${pages.length} pages with ${version}`);
} finally {
  await close();
}
