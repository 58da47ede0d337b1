// Runs bench/canvas-engine-bench.js (after pixi.js-legacy from the setup cache and the bunnymark
// scene) in headless Chromium, --disable-gpu (its CPU raster), and prints its figures, for
// comparison with vadi_dadi_canvas_engine_bench.
// Usage: node canvas-engine-bench.mjs   (Node 20; chromium on PATH or CHROMIUM=/path; ENGINES=/path
// to the canvas-engines folder, default the setup cache's)
import { readFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../../DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const engines = process.env.ENGINES ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'canvas-engines');
const script = [readFileSync(join(here, 'canvas-engine-bench.js'), 'utf8'),
  readFileSync(join(engines, 'pixi.js-legacy/dist/pixi-legacy.js'), 'utf8'),
  readFileSync(join(here, '../tests/canvas-engines/pixi-bunnymark.js'), 'utf8'), 'canvasEngineBenchAfterScene();'].join('\n;\n');
const { version, evaluate, close, openPage } = startChromium('tovarin-canvas-engine-bench-');
try {
  const { sessionId } = await openPage('');
  await evaluate(sessionId, script);
  const result = await evaluate(sessionId, `new Promise((resolve) => {
    const deadline = Date.now() + 120000;
    const poll = () => canvasEngineBenchResult || Date.now() > deadline
      ? resolve(canvasEngineBenchResult || "failed: no figures in time, frames: " + (typeof bunnymark === "object" ? bunnymark.bunnies.length : "none")) : setTimeout(poll, 50);
    poll();
  })`);
  console.log(version);
  console.log(result);
} finally {
  await close();
}
