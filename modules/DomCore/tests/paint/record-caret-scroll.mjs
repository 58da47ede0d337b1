// Records, from headless Chromium, the scroll events of a text field whose caret moves past its
// edges: typing inside the view, typing on past the right edge (the events of the last key), the
// caret sent home and then one character right inside the view. Each step waits a frame and a
// task. Writes expectations/caret-scroll.json.
// Usage: node record-caret-scroll.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { version, send, evaluate, close, openPage } = startChromium('tovarin-caret-scroll-record-');
const field = "<input id=t style='position:absolute;left:10px;top:10px;width:50px;height:20px;margin:0;padding:0;" +
  "border:0;font:10px/12px monospace'>";
try {
  const { sessionId } = await openPage(field, { bodyStyle: 'margin:0' });
  await evaluate(sessionId, `globalThis.scrollLog = []; { const t = document.getElementById('t');
    for (const type of ['scroll', 'scrollend']) t.addEventListener(type, (e) => scrollLog.push(type + ':' + (e.target === t) + ':' + e.bubbles));
    t.focus(); }`);
  const settle = () => evaluate(sessionId, 'new Promise((r) => requestAnimationFrame(() => setTimeout(r, 150)))');
  const take = () => evaluate(sessionId, 'scrollLog.splice(0)');
  const key = async (name, vk, text) => {
    await send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', key: name, code: text ? 'KeyW' : name,
      windowsVirtualKeyCode: vk, text }, sessionId);
    await send('Input.dispatchKeyEvent', { type: 'keyUp', key: name, code: text ? 'KeyW' : name, windowsVirtualKeyCode: vk }, sessionId);
    await settle();
  };
  const steps = {};
  for (let i = 0; i < 3; i++) await key('w', 87, 'w');
  steps.typingInside = await take();
  for (let i = 3; i < 29; i++) await key('w', 87, 'w');
  await take();
  await key('w', 87, 'w');
  steps.typingPastTheEdge = await take();
  steps.scrollLeftAfterTyping = await evaluate(sessionId, 'document.getElementById("t").scrollLeft');
  await key('Home', 36);
  steps.caretHome = await take();
  await key('ArrowRight', 39);
  steps.caretInside = await take();
  writeFileSync(join(here, 'expectations', 'caret-scroll.json'), JSON.stringify({ browser: version, steps }, null, 1) + '\n');
  console.log(`recorded caret scroll events with ${version}`);
} finally {
  await close();
}
