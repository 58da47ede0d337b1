// Runs bench/canvas-engine-bench.js's cases in headless Chromium, --disable-gpu (its CPU raster),
// each in a page of its own, and prints one JSON line per case with its figures, cpuPerFrameMs (the
// user and system time of all Chromium's processes over the measured frames, per frame) and
// scriptThreadCpuPerFrameMs (the renderers' main threads').
// For comparison with vadi_dadi_canvas_engine_bench.
// Usage: node canvas-engine-bench.mjs [case...]   (Node 20; chromium on PATH or CHROMIUM=/path;
// ENGINES=/path to the canvas-engines folder, default the setup cache's; all cases by default)
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { startChromium } from '../../DomCore/tests/record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const module = join(here, '..');
const engines = process.env.ENGINES ||
  join(readFileSync(join(homedir(), '.cache/tovarin-deps/current'), 'utf8').trim(), 'canvas-engines');
const body = readFileSync(join(here, 'canvas-engine-bench.js'), 'utf8');
const cases = new Function(`${body}; return canvasEngineBenchCases;`)();
const names = process.argv.length > 2 ? process.argv.slice(2) : Object.keys(cases);
const tick = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// User and system seconds of every process descended from this one (the browser and its children),
// and of the renderers' main threads (where the page's script runs).
function chromiumCpuSeconds() {
  const parents = new Map();
  const times = new Map();
  const read = (path) => {
    const stat = readFileSync(path, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { parent: Number(fields[1]), seconds: (Number(fields[11]) + Number(fields[12])) / tick };
  };
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { parent, seconds } = read(`/proc/${entry}/stat`);
      parents.set(Number(entry), parent);
      times.set(Number(entry), seconds);
    } catch { continue; }
  }
  let total = 0, main = 0;
  for (const [pid, seconds] of times) {
    let ours = false;
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) {
      if (p === process.pid) { ours = true; break; }
    }
    if (!ours) continue;
    total += seconds;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer'))
        main += read(`/proc/${pid}/task/${pid}/stat`).seconds;
    } catch { /* the process ended */ }
  }
  return { total, main };
}

const { version, send, evaluate, close } = startChromium('tovarin-canvas-engine-bench-');
// An empty page of its own URL, as the engines' acceptance recordings use.
const pageDir = mkdtempSync(join(tmpdir(), 'tovarin-canvas-engine-bench-page-'));
writeFileSync(join(pageDir, 'page.html'), '<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
try {
  console.log(version);
  for (const name of names) {
    const entry = cases[name];
    if (!entry) throw new Error(`no case ${name}; cases: ${Object.keys(cases).join(', ')}`);
    const { targetId } = await send('Target.createTarget', { url: `file://${pageDir}/page.html` });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await evaluate(sessionId, `new Promise((resolve) => { const wait = () => document.readyState === 'complete'
      ? resolve() : setTimeout(wait, 10); wait(); })`);
    await evaluate(sessionId, [body, readFileSync(join(module, 'tests/canvas-engines/clock.js'), 'utf8'),
      `canvasEngineBenchStart(${JSON.stringify(name)});`, readFileSync(join(engines, entry.engine), 'utf8'),
      readFileSync(join(module, entry.scene), 'utf8')].join('\n;\n'));
    const phase = (wanted) => evaluate(sessionId, `canvasEngineBenchWhen(${JSON.stringify(wanted)})`);
    let failure = await phase('measuring');
    const cpuBefore = chromiumCpuSeconds();
    failure = failure || await phase('done');
    const cpuAfter = chromiumCpuSeconds();
    const result = failure ? `failed: ${failure}` : await evaluate(sessionId, `new Promise((resolve) => {
      const poll = () => canvasEngineBenchResult ? resolve(canvasEngineBenchResult) : setTimeout(poll, 20);
      poll();
    })`);
    await send('Target.closeTarget', { targetId });
    if (!result.startsWith('{')) throw new Error(`${name}: ${result}`);
    const figures = JSON.parse(result);
    figures.cpuPerFrameMs = +((cpuAfter.total - cpuBefore.total) * 1000 / figures.frames).toFixed(2);
    figures.scriptThreadCpuPerFrameMs = +((cpuAfter.main - cpuBefore.main) * 1000 / figures.frames).toFixed(2);
    console.log(JSON.stringify(figures));
  }
} finally {
  await close();
  rmSync(pageDir, { recursive: true, force: true });
}
