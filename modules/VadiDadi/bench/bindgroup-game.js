// The game's half of vadi_dadi_pipeline_game_bench's bind-group run, after
// WebGpuBinding/bench/bindgroups.js as one installed game's entry: each animation frame makes
// `BINDGROUP_GAME_DRAWS` bind groups and draws, and the next frame is asked for once its queue's work
// is done, as the benchmark outside a game waits between frames. Two warm-up frames, then
// `BINDGROUP_GAME_FRAMES` timed by the page; `bindGroupGameResult` then holds the JSON of the median
// and range of a frame's script time in milliseconds.
var bindGroupGameResult = '';
(function () {
  'use strict';
  const draws = globalThis.BINDGROUP_GAME_DRAWS || 5000;
  const frames = globalThis.BINDGROUP_GAME_FRAMES || 12;
  const fail = (e) => { bindGroupGameResult = 'failed: ' + (e && e.stack || e); };
  bindGroupBenchSetup(navigator.gpu).then((frame) => {
    const times = [];
    let made = 0;
    const tick = () => {
      try {
        const { ms, done } = frame(draws);
        if (made++ >= 2) times.push(ms);
        if (times.length === frames) {
          times.sort((a, b) => a - b);
          const round = (v) => Math.round(v * 10) / 10;
          bindGroupGameResult = JSON.stringify({draws, frames, median: round(times[times.length >> 1]),
            min: round(times[0]), max: round(times[times.length - 1])});
          return;
        }
        done.then(() => requestAnimationFrame(tick), fail);
      } catch (e) {
        fail(e);
      }
    };
    requestAnimationFrame(tick);
  }, fail);
})();
