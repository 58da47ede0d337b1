// Copies, cuts and pastes in text controls of headless Chromium: each case seeds the clipboard,
// presses the primary-key shortcuts with their editing commands through the DevTools input
// domain, and records the page's event log and the clipboard text at the end into
// expectations/clipboard.json. The clipboard is seeded and read through the data of a copy and
// a paste event on a scratch field, outside the logged part.
// Usage: node record-clipboard.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { modifiers, startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, cases } = JSON.parse(readFileSync(join(here, 'clipboard-cases.json'), 'utf8'));

const { version, send, evaluate, close, openPage } = startChromium('tovarin-clipboard-record-');

const results = {};
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage(testCase.html);
    const scratch = async (command, listener) => {
      await evaluate(sessionId, `{ const f = document.createElement('input'); f.id = 'scratch'; f.value = 'x';
        document.body.append(f); f.focus(); f.select();
        document.addEventListener('${command}', ${listener}, { once: true }); }`);
      const vk = command === 'copy' ? 67 : 86;
      const letter = command === 'copy' ? 'c' : 'v';
      for (const type of ['rawKeyDown', 'keyUp']) {
        await send('Input.dispatchKeyEvent', { type, key: letter, code: 'Key' + letter.toUpperCase(), windowsVirtualKeyCode: vk,
          nativeVirtualKeyCode: vk, modifiers: modifiers({ ctrl: true }), commands: type === 'rawKeyDown' ? [command] : [] },
        sessionId);
      }
      await evaluate(sessionId, `document.getElementById('scratch').remove()`);
    };
    await scratch('copy', `(e) => { e.clipboardData.setData('text/plain', ${JSON.stringify(testCase.clipboard)}); e.preventDefault(); }`);
    await evaluate(sessionId, logger);
    for (const step of testCase.steps) {
      if (step.script !== undefined) {
        await evaluate(sessionId, `{${step.script}\n}`);
        continue;
      }
      const key = step.key;
      await send('Input.dispatchKeyEvent', {
        type: key.type === 'down' ? 'rawKeyDown' : 'keyUp', key: key.key, code: key.code,
        windowsVirtualKeyCode: key.vk, nativeVirtualKeyCode: key.vk, modifiers: modifiers(key),
        commands: key.command ? [key.command] : [],
      }, sessionId);
    }
    const log = await evaluate(sessionId, 'JSON.parse(JSON.stringify(inputLog))');
    await scratch('paste', `(e) => { globalThis.clipboardText = e.clipboardData.getData('text/plain'); e.preventDefault(); e.stopImmediatePropagation(); }`);
    const clipboard = await evaluate(sessionId, 'globalThis.clipboardText');
    results[testCase.name] = { log, clipboard };
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'clipboard.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
