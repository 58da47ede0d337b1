// Runs the fullscreen and pointer-lock cases of cases.json in headless Chromium (key presses for
// user activation through its DevTools input domain) and records each page's log into
// expectations/host-requests.json, with the browser's version.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, html, result, cases } = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));

const { version, send, evaluate, close, openPage } = startChromium('tovarin-host-requests-record-');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const results = {};
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage(html);
    await evaluate(sessionId, logger);
    for (const step of testCase.steps) {
      if (step.script !== undefined) {
        await evaluate(sessionId, `{${step.script}\n}`);
      } else if (step.key) {
        for (const type of ['keyDown', 'keyUp']) {
          await send('Input.dispatchKeyEvent', { type, key: 'a', code: 'KeyA', text: type === 'keyDown' ? 'a' : undefined,
            windowsVirtualKeyCode: 65 }, sessionId);
        }
      } else if (step.settle) {
        await sleep(500);
      }
    }
    results[testCase.name] = JSON.parse(await evaluate(sessionId, result));
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'host-requests.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
} finally {
  await close();
}
