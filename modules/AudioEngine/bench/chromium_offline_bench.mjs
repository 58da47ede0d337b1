// Chromium's OfflineAudioContext render time on the graph of OfflineRenderBench.cpp (64 looping
// voices through a biquad, a gain, a stereo panner and an equal-power panner, 60 s at 48 kHz
// stereo), and the same with every gain also sending into one convolver with a 2 s stereo
// normalised impulse response; then the oscillator graphs of OfflineRenderBench.cpp (64 sawtooth
// oscillators for 5 s; 64 square, sawtooth and triangle oscillators through low-pass biquads and
// gains into a 2 s convolver and a compressor for 30 s); five runs each, median and range.
// Usage: node chromium_offline_bench.mjs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { evaluateInChromium } from '../tests/record/chromium.mjs';

const page = `<!doctype html><script>
async function once(convolverSend) {
  const ctx = new OfflineAudioContext(2, 48000 * 60, 48000);
  const buffer = ctx.createBuffer(1, 48000, 48000);
  const d = buffer.getChannelData(0);
  let x = 1;
  for (let i = 0; i < d.length; ++i) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; d[i] = (x >>> 8) / 16777216 - 0.5; }
  let conv;
  if (convolverSend) {
    const ir = ctx.createBuffer(2, 96000, 48000);
    for (let c = 0; c < 2; ++c) {
      const h = ir.getChannelData(c);
      for (let i = 0; i < h.length; ++i) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; h[i] = ((x >>> 8) / 16777216 * 2 - 1) * Math.exp(-i / 24000); }
    }
    conv = ctx.createConvolver(); conv.normalize = true; conv.buffer = ir; conv.connect(ctx.destination);
  }
  for (let i = 0; i < 64; ++i) {
    const src = ctx.createBufferSource(); src.buffer = buffer; src.loop = true;
    const f = ctx.createBiquadFilter(); f.frequency.value = 300 + 40 * i;
    const g = ctx.createGain(); g.gain.value = 0.05;
    const sp = ctx.createStereoPanner(); sp.pan.value = (i % 9) / 4.5 - 1;
    const p = ctx.createPanner(); p.panningModel = 'equalpower'; p.positionX.value = (i % 7) - 3; p.positionZ.value = -1 - (i % 5);
    src.connect(f); f.connect(g); g.connect(sp); sp.connect(p); p.connect(ctx.destination);
    if (conv) g.connect(conv);
    src.start(0, (i * 997 % 48000) / 48000);
  }
  const t0 = performance.now();
  await ctx.startRendering();
  return (performance.now() - t0) / 1000;
}
async function oscillators(heavy) {
  const seconds = heavy ? 30 : 5;
  const ctx = new OfflineAudioContext(2, 48000 * seconds, 48000);
  let x = 1, into = ctx.destination;
  if (heavy) {
    const ir = ctx.createBuffer(2, 96000, 48000);
    for (let c = 0; c < 2; ++c) {
      const h = ir.getChannelData(c);
      for (let i = 0; i < h.length; ++i) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; h[i] = ((x >>> 8) / 16777216 * 2 - 1) * Math.exp(-i / 24000); }
    }
    const conv = ctx.createConvolver(); conv.normalize = true; conv.buffer = ir;
    const comp = ctx.createDynamicsCompressor();
    conv.connect(comp); comp.connect(ctx.destination);
    into = conv;
  }
  const types = ['square', 'sawtooth', 'triangle'];
  for (let i = 0; i < 64; ++i) {
    const osc = ctx.createOscillator(); osc.type = heavy ? types[i % 3] : 'sawtooth'; osc.frequency.value = 55 + 17 * i;
    let last = osc;
    if (heavy) {
      const f = ctx.createBiquadFilter(); f.frequency.value = 1500 + 60 * i;
      const g = ctx.createGain(); g.gain.value = 0.02;
      osc.connect(f); f.connect(g); last = g;
    }
    last.connect(into);
    osc.start(0);
  }
  const t0 = performance.now();
  await ctx.startRendering();
  return (performance.now() - t0) / 1000;
}
window.__done = (async () => {
  const runs = [[], [], [], []];
  for (const k of [0, 1]) for (let i = 0; i < 5; ++i) runs[k].push(await once(k === 1));
  for (const k of [2, 3]) for (let i = 0; i < 5; ++i) runs[k].push(await oscillators(k === 3));
  return JSON.stringify(runs);
})();
</script>`;

const work = mkdtempSync(join(tmpdir(), 'audio-bench-'));
try {
  const file = join(work, 'page.html');
  writeFileSync(file, page);
  const all = JSON.parse(await evaluateInChromium(file, join(work, 'profile')));
  const names = ['64 voices, 60 s', '64 voices and a 2 s convolver send, 60 s', '64 sawtooth oscillators, 5 s',
                 '64 oscillators through biquads and gains into a 2 s convolver and a compressor, 30 s'];
  all.forEach((list, k) => {
    const runs = list.sort((a, b) => a - b);
    console.log(`Chromium OfflineAudioContext, ${names[k]}: median ${runs[2].toFixed(3)} s (range ${runs[0].toFixed(3)} to ${runs[4].toFixed(3)})`);
  });
} finally {
  rmSync(work, { recursive: true, force: true });
}
