// Runs before the engine, the same in the player and in Chromium: Math.random is a seeded generator,
// so both sides lay out the same map and sprites.
(function () {
  'use strict';
  let seed = 0x4c1e2b77;
  Math.random = function () {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
})();
