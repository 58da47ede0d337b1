// Records what headless Chromium does with each game folder of cases.json: the folders are served
// from 127.0.0.1 by Python's http.server, each index.html is loaded as it is, and the lines the page
// logs with console.log (up to its 'done') are kept in order. Writes expected.json; the player's
// folder test publishes the same folders, plays them and compares.
// Usage: node record.mjs   (Node 20, chromium and python3 on PATH)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFolder, startChromium } from '../../../../modules/DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { cases } = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));
const { server, port } = await serveFolder(here);
// Each console.log call as one line, its arguments joined by spaces, as a console shows them.
const hook = `window.__caseLines = [];
const caseLog = console.log;
console.log = function (...args) { window.__caseLines.push(args.map(String).join(' ')); return caseLog.apply(console, args); };`;
const browser = startChromium('tovarin-folders-chromium-');
const recorded = {};
try {
  for (const { folder } of cases) {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    await browser.send('Page.enable', {}, sessionId);
    await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: hook }, sessionId);
    await browser.send('Page.navigate', { url: `http://127.0.0.1:${port}/${folder}/index.html` }, sessionId);
    let lines = [];
    for (let i = 0; i < 200; i++) {
      lines = await browser.evaluate(sessionId, 'window.__caseLines || []');
      if (lines.includes('done')) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (!lines.includes('done')) throw new Error(`${folder}: the page never logged 'done': ${JSON.stringify(lines)}`);
    recorded[folder] = lines;
    await browser.send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expected.json'), JSON.stringify({ browser: browser.version, lines: recorded }, null, 1) + '\n');
  console.log(`Recorded ${Object.keys(recorded).length} folders with ${browser.version}.`);
} finally {
  await browser.close();
  server.kill();
}
