// Runs before a game's own scripts, the same in Chromium and in the player, so that both play the
// same game: time stands still until the harness moves it on (`gameSteps.advance(frames)`, 1/60 s a
// frame, the due timers first and then the animation frames asked for before it), Math.random is a
// seeded generator, and input is dispatched here as the page's listeners read it (key, code,
// keyCode and which; clicks at a point, after their mousedown and mouseup).
var gameSteps = (function () {
  'use strict';
  const frameMs = 1000 / 60;
  const origin = 1000;
  let now = origin;
  let seed = 0x51f15e;
  Math.random = function () {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  Object.defineProperty(performance, 'now', { value: () => now, configurable: true, writable: true });
  Date.now = () => 1767225600000 + Math.floor(now);

  const nativeFrame = window.requestAnimationFrame.bind(window);
  let frames = [];
  let timers = [];
  let nextId = 1;
  let errors = [];
  window.requestAnimationFrame = function (callback) {
    const id = nextId++;
    frames.push({ id, callback });
    return id;
  };
  window.cancelAnimationFrame = function (id) {
    frames = frames.filter((entry) => entry.id !== id);
  };
  function addTimer(callback, delay, args, repeat) {
    const id = nextId++;
    const wait = Math.max(0, Number(delay) || 0);
    timers.push({ id, callback, args, due: now + wait, wait: repeat ? Math.max(wait, 1) : 0, order: id });
    return id;
  }
  window.setTimeout = (callback, delay, ...args) => addTimer(callback, delay, args, false);
  window.setInterval = (callback, delay, ...args) => addTimer(callback, delay, args, true);
  window.clearTimeout = window.clearInterval = (id) => {
    timers = timers.filter((timer) => timer.id !== id);
  };
  function guarded(run) {
    try {
      run();
    } catch (error) {
      errors.push(String((error && error.stack) || error));
    }
  }
  // The timers due by `now`, earliest first (and in the order they were set for equal times).
  function runTimers() {
    for (;;) {
      let first = null;
      for (const timer of timers) {
        if (timer.due <= now && (!first || timer.due < first.due || (timer.due === first.due && timer.order < first.order)))
          first = timer;
      }
      if (!first) return;
      if (first.wait > 0) {
        first.due += first.wait;
        first.order = nextId++;
      } else {
        timers = timers.filter((timer) => timer !== first);
      }
      guarded(() => (typeof first.callback === 'function' ? first.callback(...first.args) : undefined));
    }
  }
  function keyEvent(type, key, code, keyCode) {
    const event = new KeyboardEvent(type, { key, code, bubbles: true, cancelable: true });
    Object.defineProperty(event, 'keyCode', { get: () => keyCode });
    Object.defineProperty(event, 'which', { get: () => keyCode });
    (document.activeElement || document.body).dispatchEvent(event);
  }
  function mouseEvent(type, target, x, y) {
    target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, buttons: type === 'mousedown' ? 1 : 0,
                                                bubbles: true, cancelable: true, view: window }));
  }
  return {
    advance(count) {
      for (let i = 0; i < count; ++i) {
        now += frameMs;
        runTimers();
        const run = frames;
        frames = [];
        for (const entry of run) guarded(() => entry.callback(now));
      }
      return errors.length;
    },
    key(type, key, code, keyCode) {
      guarded(() => keyEvent(type, key, code, keyCode));
      return errors.length;
    },
    click(x, y) {
      guarded(() => {
        const target = document.elementFromPoint(x, y) || document.body;
        for (const type of ['mousedown', 'mouseup', 'click']) mouseEvent(type, target, x, y);
      });
      return errors.length;
    },
    // Resolves once the page has drawn two more frames of its own.
    painted() {
      return new Promise((resolve) => nativeFrame(() => nativeFrame(() => resolve(true))));
    },
    errors() {
      return errors.join('\n');
    },
  };
})();
