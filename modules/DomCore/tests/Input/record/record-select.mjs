// Presses the key sequences of select-cases.json on a focused closed select in headless Chromium
// through its DevTools input domain and records the page's event logs into
// expectations/select.json. A `wait` step lets the type-ahead buffer lapse.
// Usage: node record-select.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { modifiers, startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, cases } = JSON.parse(readFileSync(join(here, 'select-cases.json'), 'utf8'));

const { version, send, evaluate, close, openPage } = startChromium('tovarin-select-record-');

const results = {};
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage(testCase.html);
    await evaluate(sessionId, logger);
    for (const step of testCase.steps) {
      if (step.script !== undefined) {
        await evaluate(sessionId, `{${step.script}\n}`);
        continue;
      }
      if (step.wait !== undefined) {
        await new Promise((resolve) => setTimeout(resolve, step.wait));
        continue;
      }
      const key = step.key;
      await send('Input.dispatchKeyEvent', {
        type: key.type === 'down' ? (key.text ? 'keyDown' : 'rawKeyDown') : 'keyUp', key: key.key, code: key.code,
        text: key.text, unmodifiedText: key.text,
        windowsVirtualKeyCode: key.vk, nativeVirtualKeyCode: key.vk, modifiers: modifiers(key),
        autoRepeat: false, location: 0,
      }, sessionId);
    }
    results[testCase.name] = await evaluate(sessionId, 'JSON.parse(JSON.stringify(inputLog))');
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'select.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
