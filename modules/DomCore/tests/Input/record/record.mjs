// Sends the input sequences of cases.json to headless Chromium through its DevTools input domain
// and records the page's event logs into expectations/input.json, with the browser's version.
// `node record.mjs scroll` records the scrolling cases instead, with each page's geometry, into
// expectations/scroll.json.
// Usage: node record.mjs [scroll]   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { modifiers, startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, cases, pointerLogger, pointerCases, scrollLogger, scrollGeometry, scrollCases } =
  JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));
const scrolling = process.argv[2] === 'scroll';

const { version, send, evaluate, close, openPage } = startChromium('tovarin-input-record-');

const results = {};
const buttonBits = { left: 1, right: 2, middle: 4 };
try {
  for (const testCase of scrolling ? scrollCases : [...cases, ...pointerCases]) {
    const pointer = pointerCases.includes(testCase);
    const { targetId, sessionId } = await openPage(testCase.html, { touch: true });
    if (pointer) await evaluate(sessionId, 'document.body.style.margin = "0"');
    await evaluate(sessionId, scrolling ? scrollLogger : pointer ? pointerLogger : logger);
    if (testCase.setup) await evaluate(sessionId, `{${testCase.setup}\n}`);
    const geometry = scrolling ? await evaluate(sessionId, scrollGeometry) : null;
    for (const step of testCase.steps) {
      if (step.script !== undefined) {
        await evaluate(sessionId, step.script.startsWith("await ") ? `(async () => { ${step.script} })()` : `{${step.script}\n}`);
        continue;
      }
      if (step.touch !== undefined) {
        const t = step.touch;
        const type = { start: 'touchStart', move: 'touchMove', end: 'touchEnd' }[t.type];
        await send('Input.dispatchTouchEvent', {
          type, touchPoints: t.type === 'end' ? [] : [{ x: t.x, y: t.y, id: 1, radiusX: 0.5, radiusY: 0.5, force: 1 }],
        }, sessionId);
        continue;
      }
      if (step.wheel !== undefined) {
        const w = step.wheel;
        await send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: w.x, y: w.y, deltaX: w.deltaX, deltaY: w.deltaY }, sessionId);
        // Wheel events reach the page asynchronously: wait for a frame and a task.
        await evaluate(sessionId, 'new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)))');
        continue;
      }
      if (step.mouse !== undefined) {
        const m = step.mouse;
        const type = { move: 'mouseMoved', press: 'mousePressed', release: 'mouseReleased' }[m.type];
        const buttons = m.type === 'press' ? buttonBits[m.button] : m.type === 'release' ? 0 : (m.buttons ?? 0);
        await send('Input.dispatchMouseEvent', {
          type, x: m.x, y: m.y, button: m.button ?? (buttons & 1 ? 'left' : 'none'), buttons,
          clickCount: m.clickCount ?? 0,
        }, sessionId);
        continue;
      }
      const key = step.key;
      await send('Input.dispatchKeyEvent', {
        // A key with text is a keyDown, whose character Chromium turns into keypress and the
        // activation it carries; the others are raw so no character event follows.
        type: key.type === 'down' ? (key.text ? 'keyDown' : 'rawKeyDown') : 'keyUp', key: key.key, code: key.code,
        text: key.text, unmodifiedText: key.text,
        windowsVirtualKeyCode: key.vk, nativeVirtualKeyCode: key.vk, modifiers: modifiers(key),
        autoRepeat: !!key.repeat, location: key.location ?? 0,
      }, sessionId);
    }
    const log = await evaluate(sessionId, 'JSON.parse(JSON.stringify(inputLog))');
    results[testCase.name] = scrolling ? { geometry, log } : log;
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', scrolling ? 'scroll.json' : 'input.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
