// The game's half of vadi_dadi_pipeline_game_bench's device run, after WebGpuBinding/bench/devices.js
// as one installed game's entry: the runs the device benchmark makes outside a game
// (`DEVICE_GAME_ALIVE` devices kept alive, then `DEVICE_GAME_CHURN` made and destroyed), timed by
// the page, while an animation-frame loop keeps running as a game's would. When done
// `deviceGameResult` holds the JSON of each run's milliseconds and the frames meanwhile.
var deviceGameResult = '';
(function () {
  'use strict';
  const alive = globalThis.DEVICE_GAME_ALIVE || 64;
  const churn = globalThis.DEVICE_GAME_CHURN || 300;
  let frames = 0;
  const tick = () => { ++frames; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  (async () => {
    const out = {alive, churn};
    out.aliveMs = Math.round(await deviceBenchRun(navigator.gpu, alive, false));
    out.churnMs = Math.round(await deviceBenchRun(navigator.gpu, churn, true));
    out.frames = frames;
    deviceGameResult = JSON.stringify(out);
  })().catch((e) => { deviceGameResult = 'failed: ' + (e && e.stack || e); });
})();
