// Moves, presses and turns the wheel of the real X pointer (xdotool) over a Chromium window on a
// private X server and records, for each case of pointer-state-cases.json, the wheel events and
// scroll offsets a tick gives and the elements matching :hover and :active (with the styles those
// selectors set) into expectations/pointer-state.json, with the browser's version. Probe steps
// read the page's state after its frames have run.
// Usage: DISPLAY=:N node record-pointer-state.mjs   (Node 20, Xvfb on $DISPLAY, xdotool, chromium)
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, cases } = JSON.parse(readFileSync(join(here, 'pointer-state-cases.json'), 'utf8'));
if (!process.env.DISPLAY) throw new Error('record-pointer-state.mjs needs an X server on $DISPLAY');
const { version, send, evaluate, close, openPage } = startChromium('tovarin-pointer-state-record-', { headless: false });

const xdotool = (...args) => execFileSync('xdotool', args.map(String));
// Two frames and a task: wheel scrolling and hover updates land at the next frame.
const settle = (sessionId, frames = 2) => evaluate(sessionId,
  `new Promise((resolve) => { let n = ${frames}; const step = () => --n > 0 ? requestAnimationFrame(step) : setTimeout(resolve, 60); requestAnimationFrame(step); })`);
const results = {};
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage(testCase.html);
    const { windowId } = await send('Browser.getWindowForTarget', { targetId });
    await send('Browser.setWindowBounds', { windowId, bounds: { left: 0, top: 0, width: 800, height: 600 } });
    await send('Page.bringToFront', {}, sessionId);
    await settle(sessionId, 4);
    await evaluate(sessionId, logger);
    if (testCase.setup) await evaluate(sessionId, `{${testCase.setup}\n}`);
    // The page's client origin on the screen: the window's position plus its frame and toolbar.
    const origin = await evaluate(sessionId,
      '({ x: screenX + (outerWidth - innerWidth) / 2, y: screenY + outerHeight - innerHeight })');
    for (const step of testCase.steps) {
      if (step.pointer) xdotool('mousemove', Math.round(origin.x + step.pointer.x), Math.round(origin.y + step.pointer.y));
      else if (step.leave) xdotool('mousemove', 1270, 1015);
      else if (step.wheel) xdotool('click', step.wheel);
      else if (step.press) xdotool('mousedown', step.press);
      else if (step.release) xdotool('mouseup', step.release);
      else if (step.script) await evaluate(sessionId, `{${step.script}\n}`);
      if (step.probe) {
        await evaluate(sessionId, `stateLog.push(${step.probe})`);
        continue;
      }
      await settle(sessionId, step.frames ?? 2);
    }
    results[testCase.name] = await evaluate(sessionId, 'JSON.parse(JSON.stringify(stateLog))');
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'pointer-state.json'),
    JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
