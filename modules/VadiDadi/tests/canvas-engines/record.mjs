// Runs each scene of scenes.json (clock.js, the engine from the setup cache, the scene) in headless
// Chromium and records the frames clock.js reads back into chromium-frames.json: each frame's
// straight RGBA pixels deflated and in Base64, with the browser's version. Run once; CI reads the
// file and starts no browser.
// Usage: node record.mjs [scene]   (Node 20; chromium on PATH or CHROMIUM=/path; ENGINES=/path to
// the canvas-engines folder, default the setup cache's)
import { readFileSync, writeFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { startChromium } from '../../../DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const engines = process.env.ENGINES ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'canvas-engines');
const { scenes } = JSON.parse(readFileSync(join(here, 'scenes.json'), 'utf8'));
const output = join(here, 'chromium-frames.json');
const recorded = existsSync(output) ? JSON.parse(readFileSync(output, 'utf8')) : { scenes: {} };

// The one script both sides run for a scene.
export function sceneScript(scene) {
  return [readFileSync(join(here, 'clock.js'), 'utf8'), readFileSync(join(engines, scene.engine), 'utf8'),
    readFileSync(join(here, scene.script), 'utf8')].join('\n;\n');
}

const { version, send, evaluate, close } = startChromium('tovarin-canvas-engines-record-');
// An empty page of its own URL (a page on about:blank cannot resolve the relative URLs engines probe).
const pageDir = mkdtempSync(join(tmpdir(), 'tovarin-canvas-engines-page-'));
writeFileSync(join(pageDir, 'page.html'), '<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
async function openPage() {
  const { targetId } = await send('Target.createTarget', { url: `file://${pageDir}/page.html` });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await evaluate(sessionId, `new Promise((resolve) => { const wait = () => document.readyState === 'complete'
    ? resolve() : setTimeout(wait, 10); wait(); })`);
  return { targetId, sessionId };
}
try {
  for (const [name, scene] of Object.entries(scenes)) {
    if (process.argv[2] !== undefined && process.argv[2] !== name) continue;
    const { targetId, sessionId } = await openPage();
    await evaluate(sessionId, sceneScript(scene));
    const answer = JSON.parse(await evaluate(sessionId, `new Promise((resolve) => {
      const deadline = Date.now() + 120000;
      const poll = () => {
        if (canvasFrames.done || Date.now() > deadline) {
          resolve(JSON.stringify({done: canvasFrames.done, error: canvasFrames.error, width: canvasFrames.width,
                                  height: canvasFrames.height, frames: canvasFrames.frames}));
        } else setTimeout(poll, 50);
      };
      poll();
    })`));
    await send('Target.closeTarget', { targetId });
    if (!answer.done || answer.error) throw new Error(`${name}: ${answer.done ? answer.error : 'not done in time'}`);
    const frames = {};
    for (const [frame, pixels] of Object.entries(answer.frames)) {
      frames[frame] = deflateSync(Buffer.from(pixels, 'base64'), { level: 9 }).toString('base64');
    }
    recorded.scenes[name] = { width: answer.width, height: answer.height, frames };
    console.log(`${name}: ${answer.width} x ${answer.height}, frames ${Object.keys(frames).join(', ')}`);
  }
  recorded.browser = version;
  writeFileSync(output, JSON.stringify(recorded, null, 1) + '\n');
} finally {
  await close();
  rmSync(pageDir, { recursive: true, force: true });
}
