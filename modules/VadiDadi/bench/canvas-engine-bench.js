// One benchmark body for the player (vadi_dadi_canvas_engine_bench) and headless Chromium
// (canvas-engine-bench.mjs). A case runs as one classic script: this file, tests/canvas-engines/clock.js
// (time moves 1/60 s a drawn frame, Math.random seeded), canvasEngineBenchStart(name), the engine and
// the case's scene (cases below). Each of the clock's ticks that runs the engine is a frame, timed
// with the real clock together with a one-pixel read-back that finishes its drawing; frames
// WARM_FRAMES + 1 to WARM_FRAMES + MEASURED_FRAMES are measured. canvasEngineBenchPhase becomes
// 'measuring' after the last warming frame and 'done' after the last measured one, when canvasEngineBenchResult holds the JSON of the frame times' median
// and range in milliseconds and the measured window's wall time; the runners add the process CPU time
// of that window. The pixi case then also times a PNG toBlob of a 1920 × 1080 canvas.
var canvasEngineBenchNow = performance.now.bind(performance);
var canvasEngineBenchPhase = 'warming';
var canvasEngineBenchResult = '';
// A promise of the phase (or of an error the clock caught), for a runner that should not poll the page.
var canvasEngineBenchWaiters = [];
function canvasEngineBenchWhen(phase) {
  'use strict';
  return new Promise((resolve) => {
    if (canvasEngineBenchPhase === phase || canvasFrames.error) { resolve(canvasFrames.error); return; }
    // A scene's failure stops its frames; a slow check ends the wait then.
    const check = setInterval(() => { if (canvasFrames.error) done(canvasFrames.error); }, 500);
    const done = (error) => { clearInterval(check); resolve(error); };
    canvasEngineBenchWaiters.push({phase, done});
  });
}
function canvasEngineBenchSetPhase(phase) {
  'use strict';
  canvasEngineBenchPhase = phase;
  const ready = canvasEngineBenchWaiters.filter((waiter) => waiter.phase === phase);
  canvasEngineBenchWaiters = canvasEngineBenchWaiters.filter((waiter) => waiter.phase !== phase);
  for (const waiter of ready) waiter.done('');
}
var canvasEngineBenchCases = {
  // pixi.js-legacy's bunnymark, 5,000 sprites on 800 × 600.
  'pixi-bunnymark': {engine: 'pixi.js-legacy/dist/pixi-legacy.js', scene: 'tests/canvas-engines/pixi-bunnymark.js'},
  'phaser-sprites': {engine: 'phaser/dist/phaser.js', scene: 'bench/phaser-sprites.js'},
  'excalibur-sprites': {engine: 'excalibur/build/dist/excalibur.js', scene: 'bench/excalibur-sprites.js'},
};
// clock.js's ticks, timed from here: each runs all the engine's frame callbacks of one frame.
var canvasEngineBenchTick = (tick, time) => tick(time);
if (typeof window === 'object') {
  const native = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (tick) => native((time) => canvasEngineBenchTick(tick, time));
}
var BUNNY_COUNT = 5000, BUNNY_BATCH = 5000, BUNNY_WIDTH = 800, BUNNY_HEIGHT = 600;
function canvasEngineBenchStart(name) {
  'use strict';
  const WARM_FRAMES = 60, MEASURED_FRAMES = 120;
  const now = canvasEngineBenchNow;
  const summary = (times) => {
    times.sort((a, b) => a - b);
    return {median: +times[times.length >> 1].toFixed(2), min: +times[0].toFixed(2), max: +times[times.length - 1].toFixed(2)};
  };
  const out = {case: name};
  const frameTimes = [];
  let frame = 0;
  let windowStart = 0;
  // The engine's frame requests to clock.js mark the clock's ticks that ran the engine.
  let ran = false;
  const request = window.requestAnimationFrame;
  window.requestAnimationFrame = (callback) => request((time) => {
    if (canvasEngineBenchPhase === 'done') return;
    ran = true;
    callback(time);
  });
  canvasEngineBenchTick = (tick, time) => {
    if (canvasEngineBenchPhase === 'done') { tick(time); return; }
    const measured = frame >= WARM_FRAMES;
    const start = now();
    ran = false;
    tick(time);
    if (!ran) return;
    ++frame;
    const canvas = canvasFrames.canvas;
    if (canvas) canvas.getContext('2d').getImageData(0, 0, 1, 1);
    if (!measured) {
      // The runners read the CPU time when a phase begins, between frames.
      if (frame === WARM_FRAMES) {
        windowStart = now();
        canvasEngineBenchSetPhase('measuring');
      }
      return;
    }
    const end = now();
    frameTimes.push(end - start);
    if (frameTimes.length < MEASURED_FRAMES) return;
    out.frames = frameTimes.length;
    out.windowMs = +(end - windowStart).toFixed(1);
    out.frame = summary(frameTimes);
    canvasEngineBenchSetPhase('done');
    if (name === 'pixi-bunnymark') blobs();
    else canvasEngineBenchResult = JSON.stringify(out);
  };

  function blobs() {
    const canvas = document.createElement('canvas');
    canvas.width = 1920;
    canvas.height = 1080;
    const c = canvas.getContext('2d');
    const gradient = c.createLinearGradient(0, 0, 1920, 1080);
    gradient.addColorStop(0, '#204080');
    gradient.addColorStop(1, '#e0a040');
    c.fillStyle = gradient;
    c.fillRect(0, 0, 1920, 1080);
    for (let i = 0; i < 400; ++i) {
      c.fillStyle = `hsla(${(i * 37) % 360}, 70%, 55%, 0.7)`;
      c.beginPath();
      c.arc((i * 97) % 1920, (i * 53) % 1080, 10 + (i % 40), 0, Math.PI * 2);
      c.fill();
    }
    const times = [];
    const round = () => {
      const begin = now();
      canvas.toBlob((blob) => {
        if (!blob) { canvasEngineBenchResult = 'failed: toBlob gave no blob'; return; }
        times.push(now() - begin);
        if (times.length < 12) { round(); return; }
        out.toBlob = summary(times.slice(2));
        out.toBlobBytes = blob.size;
        canvasEngineBenchResult = JSON.stringify(out);
      }, 'image/png');
    };
    round();
  }
}
