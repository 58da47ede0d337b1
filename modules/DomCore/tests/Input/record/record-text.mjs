// Types the key sequences of text-cases.json into text controls in headless Chromium through its
// DevTools input domain and records the page's event logs into expectations/text-input.json.
// `node record-text.mjs composition` plays the input-method steps of composition-cases.json
// instead (an update sets the candidate, a commit inserts the text, which ends the composition)
// into expectations/composition.json.
// Usage: node record-text.mjs [composition]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { modifiers, startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const composition = process.argv[2] === 'composition';
const { logger, cases } = JSON.parse(readFileSync(join(here, composition ? 'composition-cases.json' : 'text-cases.json'), 'utf8'));

const { version, send, evaluate, close, openPage } = startChromium('tovarin-text-input-record-');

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
      if (step.composition !== undefined) {
        const { phase, text, cursor } = step.composition;
        if (phase === 'updated') {
          const at = cursor === undefined || cursor < 0 ? text.length : cursor;
          await send('Input.imeSetComposition', { text, selectionStart: at, selectionEnd: at }, sessionId);
        } else if (phase === 'committed') {
          await send('Input.insertText', { text }, sessionId);
        }
        continue;
      }
      const key = step.key;
      await send('Input.dispatchKeyEvent', {
        type: key.type === 'down' ? (key.text ? 'keyDown' : 'rawKeyDown') : 'keyUp', key: key.key, code: key.code,
        text: key.text, unmodifiedText: key.text,
        windowsVirtualKeyCode: key.vk, nativeVirtualKeyCode: key.vk, modifiers: modifiers(key),
        autoRepeat: false, location: key.location ?? 0,
      }, sessionId);
    }
    results[testCase.name] = await evaluate(sessionId, 'JSON.parse(JSON.stringify(inputLog))');
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', composition ? 'composition.json' : 'text-input.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
