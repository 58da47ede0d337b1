// Records the computed transform (or a case's "property") of CSS animations at fixed animation
// times in headless Chromium (animations/chromium.json). Run: node record/animations.mjs
// Timed cases seek a paused animation (or, with "transition", the transition a class starts)
// through the Web Animations API; "held" cases check that
// animation-play-state: paused holds the time (and, with "resume", that it continues from it).
// A case may name the "property" it reads and read it on a "child" of the animated element.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const cases = JSON.parse(fs.readFileSync(path.join(here, '..', 'animations', 'cases.json'), 'utf8')).cases;

// Runs in the page for one case.
async function run(c) {
  document.getElementById('sheet').textContent = c.css;
  const el = document.getElementById('t');
  el.className = 'a';
  const frames = (n) => new Promise((resolve) => {
    const step = () => (n-- > 0 ? requestAnimationFrame(step) : resolve());
    step();
  });
  const out = { name: c.name };
  // With "child", the value is read on a child of the animated element.
  el.innerHTML = c.child ? '<span></span>' : '';
  const read = c.child ? el.firstElementChild : el;
  const value = () => getComputedStyle(read).getPropertyValue(c.property || 'transform');
  if (c.transition) {
    getComputedStyle(el).transform;
    el.classList.add(c.transition);
    const transition = el.getAnimations()[0];
    transition.pause();
    out.samples = c.times.map((time) => {
      transition.currentTime = time;
      return [time, value()];
    });
  } else if (!c.held) {
    const animation = el.getAnimations()[0];
    animation.pause();
    out.samples = c.times.map((time) => {
      animation.currentTime = time;
      return [time, value()];
    });
  } else {
    await frames(2);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const animation = el.getAnimations()[0];
    out.held = [animation.currentTime, value()];
    if (c.resume) {
      el.classList.add(c.resume);
      await frames(2);
      await new Promise((resolve) => setTimeout(resolve, 300));
      // The time and the value are read together, so the pair is consistent.
      out.resumed = [animation.currentTime, value()];
    }
  }
  el.className = '';
  el.getAnimations().forEach((a) => a.cancel());
  el.innerHTML = '';
  return JSON.stringify(out);
}

const browser = new Browser();
const version = await browser.send('Browser.getVersion');
const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
await browser.send('Runtime.evaluate', {
  expression: "document.head.innerHTML = '<style id=sheet></style>'; document.body.innerHTML = '<div id=t></div>'",
}, sessionId);
const results = [];
for (const c of cases) {
  const r = await browser.send('Runtime.evaluate',
    { expression: `(${run.toString()})(${JSON.stringify(c)})`, awaitPromise: true, returnByValue: true }, sessionId);
  if (r.exceptionDetails) throw new Error(`${c.name}: ${JSON.stringify(r.exceptionDetails)}`);
  results.push(r.result.value);
  console.log(r.result.value);
}
await browser.send('Target.closeTarget', { targetId });
await browser.close();
fs.writeFileSync(path.join(here, '..', 'animations', 'chromium.json'),
  '{"browser":' + JSON.stringify(version.product) + ',"cases":[\n' + results.join(',\n') + '\n]}\n');
