// The game's half of vadi_dadi_pipeline_game_bench, run after WebGpuBinding/bench/pipelines.js as
// one installed game's entry: the same runs the pipeline benchmark makes outside a game (each of
// `PIPELINE_GAME_COUNT` render pipelines from a module of its own, then all from one module), timed
// by the page. An animation-frame loop keeps running meanwhile, as a game's would. When done
// `pipelineGameResult` holds the JSON of each kind's median and range in milliseconds.
var pipelineGameResult = '';
(function () {
  'use strict';
  const count = globalThis.PIPELINE_GAME_COUNT || 2000;
  const rounds = globalThis.PIPELINE_GAME_ROUNDS || 3;
  const summary = (times) => {
    times.sort((a, b) => a - b);
    return {median: Math.round(times[times.length >> 1]), min: Math.round(times[0]), max: Math.round(times[times.length - 1])};
  };
  let frames = 0;
  const tick = () => { ++frames; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  (async () => {
    const device = await pipelineBenchSetup(navigator.gpu);
    const out = {pipelines: count, rounds};
    let seed = 1;
    for (const perPipeline of [true, false]) {
      const times = [];
      for (let r = 0; r < rounds; ++r) {
        const start = performance.now();
        const answer = await pipelineBenchRun(device, count, perPipeline, seed++);
        times.push(performance.now() - start);
        if (answer !== 'ok') throw new Error(answer);
      }
      out[perPipeline ? 'moduleEach' : 'oneModule'] = summary(times);
    }
    out.frames = frames;
    pipelineGameResult = JSON.stringify(out);
  })().catch((e) => { pipelineGameResult = 'failed: ' + (e && e.stack || e); });
})();
