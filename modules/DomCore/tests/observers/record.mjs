// Records what the observers of cases.json report in headless Chromium: each case in a tab of its
// own, its setup run, then each step followed by two animation frames; the page's __log is written
// to expectations.json with the browser's version. The DOM core's observer test replays the steps
// with a frame pumped after each.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { cases } = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));
const { version, send, evaluate, close, openPage } = startChromium('tovarin-observer-record-');
const twoFrames = 'new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))';
const results = {};
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage(testCase.html);
    await evaluate(sessionId, `{${testCase.setup}\n}`);
    for (const step of testCase.steps) {
      await evaluate(sessionId, `{${step}\n}`);
      await evaluate(sessionId, twoFrames);
    }
    results[testCase.name] = await evaluate(sessionId, 'JSON.parse(JSON.stringify(__log))');
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations.json'), JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
