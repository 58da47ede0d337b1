// Decode time of a 3-minute 44.1 kHz stereo track as OGG Vorbis (oggenc -q 4) and MP3 (lame -b 128)
// into a 48 kHz context: ours (audio_engine_decode_bench) beside Chromium's OfflineAudioContext
// decodeAudioData, five runs each, median and range. Then how long ours takes to refuse what the
// realm's 192 MiB budget cannot hold: a 10-minute 16 kHz stereo MP3 and a 4 MB 3 kHz WAV.
// Usage: node decode_bench.mjs PATH/TO/audio_engine_decode_bench
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { evaluateInChromium } from '../tests/record/chromium.mjs';

const bench = process.argv[2];
if (!bench) throw new Error('usage: node decode_bench.mjs PATH/TO/audio_engine_decode_bench');
const work = mkdtempSync(join(tmpdir(), 'audio-decode-bench-'));

// Chords of partials with a little noise, so that the encoders have work to do.
function wav(file, seconds, rate, channels, bits) {
  const frames = Math.round(seconds * rate), width = bits / 8;
  const buf = Buffer.alloc(44 + frames * channels * width);
  buf.write('RIFF', 0); buf.writeUInt32LE(buf.length - 8, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * channels * width, 28); buf.writeUInt16LE(channels * width, 32);
  buf.writeUInt16LE(bits, 34); buf.write('data', 36); buf.writeUInt32LE(frames * channels * width, 40);
  let x = 1;
  for (let i = 0, o = 44; i < frames; ++i) {
    const t = i / rate, chord = Math.floor(t / 2) % 4;
    for (let c = 0; c < channels; ++c) {
      x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
      let v = 0.02 * ((x >>> 8) / 16777216 - 0.5);
      for (let k = 1; k <= 4; ++k) v += 0.15 / k * Math.sin(2 * Math.PI * (110 * (chord + 2) * k + c * 3) * t);
      if (bits === 8) { buf.writeUInt8(Math.round(128 + 127 * v), o); o += 1; }
      else { buf.writeInt16LE(Math.round(32767 * v), o); o += 2; }
    }
  }
  writeFileSync(join(work, file), buf);
  return join(work, file);
}

try {
  const track = wav('track.wav', 180, 44100, 2, 16);
  execFileSync('oggenc', ['--quiet', '-q', '4', '-o', join(work, 'track.ogg'), track]);
  execFileSync('lame', ['--quiet', '-b', '128', track, join(work, 'track.mp3')]);
  const long = wav('long.wav', 600, 16000, 2, 16);
  execFileSync('lame', ['--quiet', '-b', '64', long, join(work, 'long.mp3')]);
  wav('low.wav', 4 * 1024 * 1024 / 3000, 3000, 1, 8);
  rmSync(track);
  rmSync(long);

  console.log(execFileSync(bench, [join(work, 'track.ogg'), join(work, 'track.mp3')]).toString().trim());
  console.log(execFileSync(bench, ['--refuse', String(192 * 1024 * 1024), join(work, 'long.mp3'), join(work, 'low.wav')]).toString().trim());

  const server = createServer((request, response) => {
    try {
      const body = readFileSync(join(work, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
      response.writeHead(200).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  writeFileSync(join(work, 'page.html'), `<!doctype html><script>
window.__done = (async () => {
  const out = {};
  for (const name of ['track.ogg', 'track.mp3']) {
    const bytes = await (await fetch(name)).arrayBuffer();
    const runs = [];
    let frames = 0;
    for (let i = 0; i < 5; ++i) {
      const ctx = new OfflineAudioContext(2, 1, 48000);
      const t0 = performance.now();
      const buffer = await ctx.decodeAudioData(bytes.slice(0));
      runs.push((performance.now() - t0) / 1000);
      frames = buffer.length;
    }
    out[name] = { runs: runs.sort((a, b) => a - b), frames };
  }
  return JSON.stringify(out);
})();
</script>`);
  try {
    const chromium = JSON.parse(await evaluateInChromium(`${origin}/page.html`, join(work, 'profile')));
    for (const [name, { runs, frames }] of Object.entries(chromium)) {
      console.log(`Chromium ${name}: median ${runs[2].toFixed(3)} s (range ${runs[0].toFixed(3)} to ${runs[4].toFixed(3)}), ${frames} frames`);
    }
  } finally {
    server.close();
  }
} finally {
  // Chromium may still be writing its profile as it goes.
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
