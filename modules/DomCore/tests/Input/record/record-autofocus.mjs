// Runs the autofocus cases of autofocus-cases.json in headless Chromium (script steps, and frame
// steps that wait for the next animation frame) and records each page's log of focus events and
// active elements into expectations/autofocus.json, with the browser's version.
// Usage: node record-autofocus.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, cases } = JSON.parse(readFileSync(join(here, 'autofocus-cases.json'), 'utf8'));
const { version, send, evaluate, close, openPage } = startChromium('tovarin-autofocus-record-');

const results = {};
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage(testCase.html);
    // Let the page's own frame pass, so that only the steps' insertions are candidates.
    await evaluate(sessionId, 'new Promise((resolve) => requestAnimationFrame(() => resolve()))');
    await evaluate(sessionId, logger);
    for (const step of testCase.steps) {
      if (step.frame) await evaluate(sessionId, 'new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))');
      else await evaluate(sessionId, `{${step.script}\n}`);
    }
    results[testCase.name] = await evaluate(sessionId, 'JSON.parse(JSON.stringify(inputLog))');
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'autofocus.json'), JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
