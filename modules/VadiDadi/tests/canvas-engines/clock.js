// Runs before an engine and its scene, the same in Chromium and in the player: time stands still
// except that each animation frame in which the engine drew moves it on by exactly 1/60 s,
// Math.random is a seeded generator, and the scene's canvas is read back after the frames
// `canvasFrames.at` names. When the last is read `canvasFrames.done` is true; each frame is held as
// Base64 of its straight RGBA pixels (getImageData), `canvasFrames.error` names what threw.
var canvasFrames = {at: [1, 60, 300], frames: {}, width: 0, height: 0, canvas: null, done: false, error: ''};
(function () {
  'use strict';
  const frameMs = 1000 / 60;
  const origin = 1000;
  let now = origin;
  let frame = 0;
  let seed = 0x2f6b3a91;
  Math.random = function () {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const clock = () => now;
  Object.defineProperty(performance, 'now', {value: clock, configurable: true, writable: true});
  Date.now = () => 1767225600000 + Math.floor(now);

  const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  function base64(bytes) {
    const out = [];
    for (let i = 0; i < bytes.length; i += 3) {
      const n = (bytes[i] << 16) | ((bytes[i + 1] || 0) << 8) | (bytes[i + 2] || 0);
      out.push(letters[n >> 18], letters[(n >> 12) & 63],
               i + 1 < bytes.length ? letters[(n >> 6) & 63] : '=', i + 2 < bytes.length ? letters[n & 63] : '=');
    }
    return out.join('');
  }
  function capture() {
    const canvas = canvasFrames.canvas;
    if (!canvas) {
      canvasFrames.error = 'the scene named no canvas';
      return;
    }
    canvasFrames.width = canvas.width;
    canvasFrames.height = canvas.height;
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    canvasFrames.frames[frame] = base64(pixels);
  }

  const nativeFrame = window.requestAnimationFrame.bind(window);
  let queue = [];
  let nextId = 1;
  window.requestAnimationFrame = function (callback) {
    const id = nextId++;
    queue.push({id, callback});
    return id;
  };
  window.cancelAnimationFrame = function (id) {
    queue = queue.filter((entry) => entry.id !== id);
  };
  const last = canvasFrames.at[canvasFrames.at.length - 1];
  function tick() {
    const run = queue;
    queue = [];
    if (run.length > 0) {
      ++frame;
      now = origin + frame * frameMs;
      try {
        for (const entry of run) entry.callback(now);
        if (canvasFrames.at.includes(frame)) capture();
      } catch (e) {
        canvasFrames.error = String(e && e.stack || e);
      }
    }
    if (frame >= last || canvasFrames.error) {
      canvasFrames.done = true;
      return;
    }
    nativeFrame(tick);
  }
  nativeFrame(tick);
})();
