// Records how headless Chromium's decodeAudioData trims MPEG audio made by the reference encoders
// (lame, and ffmpeg through libmp3lame): the files of ../codec/gapless-*.mp3, made here from a
// short sweep, decoded at their own rate (frames and the first channel's samples) and in a
// 48 kHz context (frames), into ../expected/mp3-gapless.json.
// Usage: node record_mp3.mjs   (Node 20; chromium, lame and ffmpeg on PATH)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { evaluateInChromium } from './chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const codec = join(here, '..', 'codec');
const work = mkdtempSync(join(tmpdir(), 'audio-mp3-record-'));

// A 0.3 s sweep, each channel its own, as 16-bit PCM.
function sweepWav(rate, channels) {
  const frames = Math.round(rate * 0.3);
  const buf = Buffer.alloc(44 + frames * channels * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(buf.length - 8, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * channels * 2, 28); buf.writeUInt16LE(channels * 2, 32);
  buf.writeUInt16LE(16, 34); buf.write('data', 36); buf.writeUInt32LE(frames * channels * 2, 40);
  for (let i = 0; i < frames; ++i) {
    const t = i / rate;
    for (let c = 0; c < channels; ++c)
      buf.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * ((200 + 100 * c) * t + 3000 * t * t))), 44 + 2 * (i * channels + c));
  }
  const file = join(work, `sweep-${rate}-${channels}.wav`);
  writeFileSync(file, buf);
  return file;
}

const cases = [
  { name: 'gapless-lame-cbr-48000-mono.mp3', rate: 48000, channels: 1, tool: 'lame', args: ['--quiet', '-b', '128'] },
  { name: 'gapless-lame-cbr-44100-stereo.mp3', rate: 44100, channels: 2, tool: 'lame', args: ['--quiet', '-b', '160'] },
  { name: 'gapless-lame-vbr-44100-stereo.mp3', rate: 44100, channels: 2, tool: 'lame', args: ['--quiet', '-V', '4'] },
  { name: 'gapless-lame-cbr-22050-mono.mp3', rate: 22050, channels: 1, tool: 'lame', args: ['--quiet', '-b', '64'] },
  { name: 'gapless-lame-untagged-44100-mono.mp3', rate: 44100, channels: 1, tool: 'lame', args: ['--quiet', '-b', '128', '-t'] },
  { name: 'gapless-ffmpeg-44100-stereo.mp3', rate: 44100, channels: 2, tool: 'ffmpeg', args: ['-b:a', '128k'] },
  { name: 'gapless-ffmpeg-48000-mono.mp3', rate: 48000, channels: 1, tool: 'ffmpeg', args: ['-b:a', '96k'] },
];

try {
  for (const c of cases) {
    const out = join(codec, c.name);
    if (existsSync(out)) continue; // encoders stamp versions: existing fixtures are kept (delete to remake)
    const source = sweepWav(c.rate, c.channels);
    if (c.tool === 'lame') execFileSync('lame', [...c.args, source, out]);
    else execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', source, '-c:a', 'libmp3lame', ...c.args, out]);
  }
  const files = cases.map(c => ({ name: c.name, rate: c.rate, b64: readFileSync(join(codec, c.name)).toString('base64') }));
  const page = `<!doctype html><script>
const files = ${JSON.stringify(files)};
function bytes(b64) { const s = atob(b64), u = new Uint8Array(s.length); for (let i = 0; i < s.length; ++i) u[i] = s.charCodeAt(i); return u.buffer; }
function b64(f32) {
  const u8 = new Uint8Array(f32.buffer, f32.byteOffset, f32.byteLength);
  let s = '';
  for (let i = 0; i < u8.length; i += 8192) s += String.fromCharCode.apply(null, u8.subarray(i, i + 8192));
  return btoa(s);
}
window.__done = (async () => {
  const out = [];
  for (const f of files) {
    const own = await new OfflineAudioContext(1, 1, f.rate).decodeAudioData(bytes(f.b64));
    const at48 = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(bytes(f.b64));
    out.push({ name: f.name, rate: f.rate, channels: own.numberOfChannels, frames: own.length,
               samples: b64(own.getChannelData(0)), framesAt48000: at48.length });
  }
  return JSON.stringify(out);
})();
</script>`;
  const file = join(work, 'page.html');
  writeFileSync(file, page);
  const decoded = JSON.parse(await evaluateInChromium(file, join(work, 'profile')));
  const browser = execFileSync('chromium', ['--version']).toString().trim();
  const tools = { lame: execFileSync('lame', ['--version']).toString().split('\n')[0],
                  ffmpeg: execFileSync('ffmpeg', ['-version']).toString().split('\n')[0] };
  writeFileSync(join(here, '..', 'expected', 'mp3-gapless.json'),
                JSON.stringify({ browser, tools, files: decoded.map((d, i) => ({ ...d, made: `${cases[i].tool} ${cases[i].args.join(' ')}` })) }, null, 1) + '\n');
  console.log(`recorded ${decoded.length} files with ${browser}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
