// Sends the mouse, pen, touch and wheel sequences of gesture-cases.json (range sliders, touch panning) to
// headless Chromium through its DevTools input domain and records each page's geometry and event
// log into expectations/gestures.json, with the browser's version.
// Usage: node record-gestures.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { logger, geometry, cases } = JSON.parse(readFileSync(join(here, 'gesture-cases.json'), 'utf8'));
const { version, send, evaluate, close, openPage } = startChromium('tovarin-gesture-record-');

// A text step names its point in characters of the field's font from its content's left edge, and
// for a textarea its line (18 px apart, inside the lines of both engines' normal line height).
// A transformed field takes the point from its layout box through its transform about its origin.
const textPoint = (step) => `(() => { const t = document.getElementById('t');
  const c = document.createElement('canvas').getContext('2d'); c.font = getComputedStyle(t).font;
  const cs = getComputedStyle(t);
  if (cs.transform !== 'none') {
    const m = new DOMMatrix(cs.transform); const [ox, oy] = cs.transformOrigin.split(' ').map(parseFloat);
    const x = t.clientLeft + ${step.at} * c.measureText('a').width;
    const y = ${step.line === undefined ? 't.offsetHeight / 2' : `t.clientTop + ${step.line + 0.5} * 18`};
    const p = m.transformPoint(new DOMPoint(x - ox, y - oy));
    return Object.assign(${JSON.stringify(step)}, { x: Math.round(t.offsetLeft + ox + p.x), y: Math.round(t.offsetTop + oy + p.y) });
  }
  const r = t.getBoundingClientRect(); return Object.assign(${JSON.stringify(step)}, {
    x: Math.round(r.left + t.clientLeft + ${step.at} * c.measureText('a').width),
    y: Math.round(${step.line === undefined ? 'r.top + r.height / 2' : `r.top + t.clientTop + ${step.line + 0.5} * 18`}) }); })()`;

const results = {};
const buttonBits = { left: 1, right: 2, middle: 4 };
try {
  for (const testCase of cases) {
    const { targetId, sessionId } = await openPage(testCase.html, { bodyStyle: 'margin:0', touch: true });
    await evaluate(sessionId, logger);
    if (testCase.setup) await evaluate(sessionId, `{${testCase.setup}\n}`);
    const boxes = await evaluate(sessionId, geometry);
    for (const step of testCase.steps) {
      if (step.script !== undefined) {
        await evaluate(sessionId, step.script.startsWith('await ') ? `(async () => { ${step.script} })()` : `{${step.script}\n}`);
      } else if (step.wheel !== undefined) {
        const w = step.wheel;
        await send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: w.x, y: w.y, deltaX: w.deltaX, deltaY: w.deltaY }, sessionId);
        // Wheel events reach the page asynchronously: wait for a frame and a task.
        await evaluate(sessionId, 'new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)))');
      } else if (step.touch !== undefined || step.textTouch !== undefined) {
        const t = step.touch ?? await evaluate(sessionId, textPoint(step.textTouch));
        const type = { start: 'touchStart', move: 'touchMove', end: 'touchEnd', cancel: 'touchCancel' }[t.type];
        await send('Input.dispatchTouchEvent', {
          type, touchPoints: t.type === 'end' || t.type === 'cancel' ? [] : [{ x: t.x, y: t.y, id: 1, radiusX: 0.5, radiusY: 0.5, force: 1 }],
        }, sessionId);
      } else {
        const m = step.textMouse !== undefined ? await evaluate(sessionId, textPoint(step.textMouse)) : step.mouse ?? step.pen;
        const type = { move: 'mouseMoved', press: 'mousePressed', release: 'mouseReleased' }[m.type];
        const buttons = m.type === 'press' ? buttonBits[m.button] : m.type === 'release' ? 0 : (m.buttons ?? 0);
        await send('Input.dispatchMouseEvent', {
          type, x: m.x, y: m.y, button: m.button ?? (buttons & 1 ? 'left' : 'none'), buttons, clickCount: m.clickCount ?? 0,
          pointerType: step.pen !== undefined ? 'pen' : 'mouse', modifiers: m.shift ? 8 : 0,
        }, sessionId);
      }
    }
    const log = await evaluate(sessionId, 'JSON.parse(JSON.stringify(inputLog))');
    results[testCase.name] = { geometry: boxes, log };
    await send('Target.closeTarget', { targetId });
  }
  writeFileSync(join(here, 'expectations', 'gestures.json'), JSON.stringify({ browser: version, cases: results }, null, 1) + '\n');
  console.log(`recorded ${Object.keys(results).length} cases with ${version}`);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await close();
}
