// The graph-change and context workloads of the Web Audio benchmark, run alike by the runtime
// (GraphBench.cpp) and by Chromium (graph_bench.mjs). `graphBench(rss)` resolves to the figures;
// `rss` gives the process's resident bytes, or null where the page cannot know them.
globalThis.graphBench = async function (rss) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const running = async (ctx) => {
    for (const end = Date.now() + 20000; ctx.state !== 'running' && Date.now() < end;) await sleep(5);
  };
  const out = {};

  // A fresh AudioContext and its close(), five times: the two right away, and close() alone once
  // the context runs.
  out.closeAtOnceMs = [];
  out.closeRunningMs = [];
  for (let i = 0; i < 5; i++) {
    let t0 = Date.now();
    await new AudioContext().close();
    out.closeAtOnceMs.push(Date.now() - t0);
    const ctx = new AudioContext();
    await running(ctx);
    t0 = Date.now();
    await ctx.close();
    out.closeRunningMs.push(Date.now() - t0);
  }

  const ctx = new AudioContext();
  await running(ctx);
  // The same beside a context that plays.
  out.closeBesideMs = [];
  for (let i = 0; i < 5; i++) {
    const t0 = Date.now();
    const other = new AudioContext();
    await running(other);
    await other.close();
    out.closeBesideMs.push(Date.now() - t0);
  }

  // 2,047 GainNodes held, one more asked for, all dropped: how long creations are refused.
  let held = [];
  for (let i = 0; i < 2047; i++) {
    const g = ctx.createGain();
    g.connect(ctx.destination);
    held.push(g);
  }
  try { ctx.createGain(); } catch (e) { /* the runtime's node limit */ }
  held = null;
  let t0 = Date.now();
  out.refusedCreations = 0;
  for (;;) {
    try { ctx.createGain(); break; } catch (e) { out.refusedCreations++; }
    if (Date.now() - t0 > 20000) break;
    await sleep(10);
  }
  out.refusedForMs = Date.now() - t0;

  // 100,000 connect/disconnect pairs in one task while an oscillator plays through `a`.
  const osc = ctx.createOscillator();
  const a = ctx.createGain(), b = ctx.createGain();
  a.gain.value = 0.01;
  osc.connect(a);
  a.connect(ctx.destination);
  b.connect(ctx.destination);
  osc.start();
  await sleep(200);
  const rssBefore = rss ? rss() : 0;
  t0 = Date.now();
  for (let i = 0; i < 100000; i++) {
    a.connect(b);
    a.disconnect(b);
  }
  out.oneTaskMs = Date.now() - t0;
  if (rss) out.rssMb = [Math.round(rssBefore / 1048576), Math.round(rss() / 1048576)];

  // The same across 100 tasks, then 3 s of wall time: how far the audio clock gets meanwhile.
  const c0 = ctx.currentTime;
  t0 = Date.now();
  for (let k = 0; k < 100; k++) {
    for (let i = 0; i < 1000; i++) {
      a.connect(b);
      a.disconnect(b);
    }
    await sleep(0);
  }
  while (Date.now() - t0 < 3000) await sleep(10);
  out.rewireWallS = (Date.now() - t0) / 1000;
  out.rewireClockS = ctx.currentTime - c0;

  // The one-task pairs again while sounds play upstream of `a`: sixteen looped buffers, each
  // through a gain of its own.
  const loop = ctx.createBuffer(2, ctx.sampleRate, ctx.sampleRate);
  for (let c = 0; c < 2; c++) {
    const data = loop.getChannelData(c);
    for (let i = 0; i < data.length; i++) data[i] = 0.1 * Math.sin(i / (20 + c));
  }
  const sounds = [];
  for (let i = 0; i < 16; i++) {
    const src = ctx.createBufferSource();
    const g = ctx.createGain();
    src.buffer = loop;
    src.loop = true;
    src.connect(g);
    g.connect(a);
    src.start();
    sounds.push(src);
  }
  await sleep(200);
  const rssSounds = rss ? rss() : 0;
  t0 = Date.now();
  for (let i = 0; i < 100000; i++) {
    a.connect(b);
    a.disconnect(b);
  }
  out.oneTaskWithSoundsMs = Date.now() - t0;
  if (rss) out.rssWithSoundsMb = [Math.round(rssSounds / 1048576), Math.round(rss() / 1048576)];
  for (const src of sounds) src.stop();
  osc.stop();
  await ctx.close();
  return out;
};
