// Chromium's OfflineAudioContext render time on the graph of OfflineRenderBench.cpp (64 looping
// voices through a biquad, a gain, a stereo panner and an equal-power panner, 60 s at 48 kHz
// stereo); five runs, median and range. Usage: node chromium_offline_bench.mjs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { evaluateInChromium } from '../tests/record/chromium.mjs';

const page = `<!doctype html><script>
async function once() {
  const ctx = new OfflineAudioContext(2, 48000 * 60, 48000);
  const buffer = ctx.createBuffer(1, 48000, 48000);
  const d = buffer.getChannelData(0);
  let x = 1;
  for (let i = 0; i < d.length; ++i) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; d[i] = (x >>> 8) / 16777216 - 0.5; }
  for (let i = 0; i < 64; ++i) {
    const src = ctx.createBufferSource(); src.buffer = buffer; src.loop = true;
    const f = ctx.createBiquadFilter(); f.frequency.value = 300 + 40 * i;
    const g = ctx.createGain(); g.gain.value = 0.05;
    const sp = ctx.createStereoPanner(); sp.pan.value = (i % 9) / 4.5 - 1;
    const p = ctx.createPanner(); p.panningModel = 'equalpower'; p.positionX.value = (i % 7) - 3; p.positionZ.value = -1 - (i % 5);
    src.connect(f); f.connect(g); g.connect(sp); sp.connect(p); p.connect(ctx.destination);
    src.start(0, (i * 997 % 48000) / 48000);
  }
  const t0 = performance.now();
  await ctx.startRendering();
  return (performance.now() - t0) / 1000;
}
window.__done = (async () => { const runs = []; for (let i = 0; i < 5; ++i) runs.push(await once()); return JSON.stringify(runs); })();
</script>`;

const work = mkdtempSync(join(tmpdir(), 'audio-bench-'));
try {
  const file = join(work, 'page.html');
  writeFileSync(file, page);
  const runs = JSON.parse(await evaluateInChromium(file, join(work, 'profile'))).sort((a, b) => a - b);
  console.log(`Chromium OfflineAudioContext, 64 voices, 60 s: median ${runs[2].toFixed(3)} s (range ${runs[0].toFixed(3)} to ${runs[4].toFixed(3)})`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
