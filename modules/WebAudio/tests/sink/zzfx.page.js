// zzfx into the sink: an effect with the library's randomness, a panned sound, two effects in one
// buffer 150 ms apart, and a looped effect the page stops.
//# requires zzfx/ZzFX.js as-script
globalThis.sinkCase = async function () {
  const ctx = ZZFX.audioContext;
  await ctx.resume();
  await sleep(1500);
  zzfx(1, 0.05, 440, 0, 0.1, 0.1);
  await sleep(700);
  new ZZFXSound([1, 0.1, 330, 0.01, 0.05, 0.05, 1]).play(0.8, 1, 1, -0.5);
  await sleep(700);
  const a = ZZFX.buildSamples(1, 0, 660, 0, 0.08, 0.02);
  const b = ZZFX.buildSamples(0.5, 0, 220, 0, 0.12, 0.02, 2);
  ZZFX.playSamples([a.concat(new Array(Math.round(0.15 * ZZFX.sampleRate)).fill(0), b)]);
  await sleep(900);
  const blip = ZZFX.buildSamples(1, 0, 880, 0, 0.03, 0.03);
  const looped = blip.concat(new Array(Math.round(0.2 * ZZFX.sampleRate) - blip.length).fill(0));
  const source = ZZFX.playSamples([looped], 1, 1, 0, true);
  await sleep(500);
  source.stop();
  await sleep(400);
  return { state: ctx.state, rate: ctx.sampleRate, random: Math.random() };
};
