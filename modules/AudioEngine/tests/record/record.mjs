// Records what headless Chromium's Web Audio gives for the graphs of ../graphs/graphs.json
// (OfflineAudioContext renders, stored as little-endian float32, planar, in ../expected/*.f32),
// for BiquadFilterNode.getFrequencyResponse, and for decodeAudioData of the WAV fixtures it
// writes into ../wav (into ../expected/chromium.json).
// Usage: node record.mjs
import { execFileSync } from 'node:child_process';
import { evaluateInChromium } from './chromium.mjs';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const graphs = JSON.parse(readFileSync(join(here, '..', 'graphs', 'graphs.json'), 'utf8')).graphs;

// xorshift32 integers, the same generator the C++ side uses.
function* xorshift(seed) {
  let x = seed >>> 0 || 1;
  for (;;) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    yield x;
  }
}

// WAV fixtures: tag, channels, rate, bits, frames; samples from xorshift over the full range.
const wavCases = [
  { name: 'pcm8-mono', tag: 1, channels: 1, rate: 22050, bits: 8, frames: 96, seed: 31 },
  { name: 'pcm16-stereo', tag: 1, channels: 2, rate: 44100, bits: 16, frames: 80, seed: 32 },
  { name: 'pcm24-mono', tag: 1, channels: 1, rate: 48000, bits: 24, frames: 64, seed: 33 },
  { name: 'pcm32-stereo', tag: 1, channels: 2, rate: 32000, bits: 32, frames: 48, seed: 34 },
  { name: 'float32-mono', tag: 3, channels: 1, rate: 48000, bits: 32, frames: 64, seed: 35 },
  { name: 'float64-stereo', tag: 3, channels: 2, rate: 16000, bits: 64, frames: 40, seed: 36 },
  { name: 'extensible-pcm16', tag: 0xfffe, channels: 2, rate: 48000, bits: 16, frames: 50, seed: 37 },
  { name: 'resample-44100', tag: 1, channels: 1, rate: 44100, bits: 16, frames: 4410, seed: 38, contextRate: 48000 },
  // Headers as streaming writers and careless tools leave them: sizes of 0xFFFFFFFF, sizes of 0,
  // and sizes larger than the file.
  { name: 'streaming-sizes', tag: 1, channels: 2, rate: 48000, bits: 16, frames: 60, seed: 39, sizes: 'streaming' },
  { name: 'zero-sizes', tag: 1, channels: 1, rate: 48000, bits: 16, frames: 70, seed: 40, sizes: 'zero' },
  { name: 'overstated-sizes', tag: 1, channels: 1, rate: 48000, bits: 24, frames: 50, seed: 41, sizes: 'overstated' },
];

function makeWav(c) {
  const width = c.bits / 8;
  const dataSize = c.frames * c.channels * width;
  const fmtSize = c.tag === 0xfffe ? 40 : 16;
  const buf = Buffer.alloc(12 + 8 + fmtSize + 8 + dataSize);
  let o = 0;
  buf.write('RIFF', o); o += 4; buf.writeUInt32LE(buf.length - 8, o); o += 4; buf.write('WAVE', o); o += 4;
  buf.write('fmt ', o); o += 4; buf.writeUInt32LE(fmtSize, o); o += 4;
  buf.writeUInt16LE(c.tag, o); buf.writeUInt16LE(c.channels, o + 2); buf.writeUInt32LE(c.rate, o + 4);
  buf.writeUInt32LE(c.rate * c.channels * width, o + 8); buf.writeUInt16LE(c.channels * width, o + 12);
  buf.writeUInt16LE(c.bits, o + 14);
  if (c.tag === 0xfffe) {
    buf.writeUInt16LE(22, o + 16); buf.writeUInt16LE(c.bits, o + 18); buf.writeUInt32LE(3, o + 20);
    buf.writeUInt16LE(1, o + 24); // sub-format: PCM, then the rest of the GUID
    Buffer.from([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71]).copy(buf, o + 26);
  }
  o += fmtSize;
  buf.write('data', o); o += 4; buf.writeUInt32LE(dataSize, o); o += 4;
  const gen = xorshift(c.seed);
  for (let i = 0; i < c.frames * c.channels; ++i) {
    const x = gen.next().value;
    if (c.tag === 3 && c.bits === 32) { buf.writeFloatLE(((x >>> 8) / 16777216) * 2.5 - 1.25, o); }
    else if (c.tag === 3) { buf.writeDoubleLE((x / 4294967296) * 2 - 1, o); }
    else if (c.bits === 8) { buf.writeUInt8(x & 0xff, o); }
    else if (c.bits === 16) { buf.writeInt16LE((x & 0xffff) - 32768, o); }
    else if (c.bits === 24) { buf.writeIntLE((x & 0xffffff) - 8388608, o, 3); }
    else { buf.writeInt32LE(x | 0, o); }
    o += width;
  }
  const dataSizeAt = 12 + 8 + fmtSize + 4;
  if (c.sizes === 'streaming') { buf.writeUInt32LE(0xffffffff, 4); buf.writeUInt32LE(0xffffffff, dataSizeAt); }
  if (c.sizes === 'zero') { buf.writeUInt32LE(0, 4); buf.writeUInt32LE(0, dataSizeAt); }
  if (c.sizes === 'overstated') { buf.writeUInt32LE(buf.length - 8 + 4000, 4); buf.writeUInt32LE(dataSize + 4000, dataSizeAt); }
  return buf;
}

// A band-limited sweep, so that resamplers compare on their passband rather than on noise at
// the Nyquist frequency.
function writeSweep(wav, frames, rate, offset) {
  for (let i = 0; i < frames; ++i) {
    const t = i / rate;
    wav.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * (200 * t + 40000 * t * t))), offset + 2 * i);
  }
}

const wavs = wavCases.map(c => {
  const bytes = makeWav(c);
  if (c.contextRate) writeSweep(bytes, c.frames, c.rate, 44);
  writeFileSync(join(here, '..', 'wav', `${c.name}.wav`), bytes);
  return { name: c.name, rate: c.contextRate ?? c.rate, b64: bytes.toString('base64') };
});

// Codec fixtures: a 0.1 s mono sweep encoded by the reference encoders; the tests decode them
// with the engine, compare with Chromium's decode recorded here and with the reference decoders.
mkdirSync(join(here, '..', 'codec'), { recursive: true });
const sweep = { name: 'sweep', tag: 1, channels: 1, rate: 48000, bits: 16, frames: 4800 };
{
  const wav = makeWav({ ...sweep, seed: 1 });
  for (let i = 0; i < sweep.frames; ++i) {
    const t = i / sweep.rate;
    wav.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * (200 * t + 4000 * t * t))), 44 + 2 * i);
  }
  const source = join(here, '..', 'codec', 'sweep.wav');
  writeFileSync(source, wav);
  const dir = join(here, '..', 'codec');
  // The encoders stamp random stream serials: existing fixtures are kept (delete them to remake).
  const encode = (file, command, args) => { if (!existsSync(join(dir, file))) execFileSync(command, args); };
  encode('sweep.opus', 'opusenc', ['--quiet', '--bitrate', '64', source, join(dir, 'sweep.opus')]);
  encode('sweep.ogg', 'oggenc', ['--quiet', '-q', '4', '-o', join(dir, 'sweep.ogg'), source]);
  encode('sweep.mp3', 'lame', ['--quiet', '-b', '128', source, join(dir, 'sweep.mp3')]);
}
const codecs = ['sweep.opus', 'sweep.ogg', 'sweep.mp3'].map(name => ({
  name, rate: 48000, b64: readFileSync(join(here, '..', 'codec', name)).toString('base64') }));

const responseCases = [];
for (const type of ['lowpass', 'highpass', 'bandpass', 'lowshelf', 'highshelf', 'peaking', 'notch', 'allpass'])
  responseCases.push({ type, frequency: 1500, Q: 4, gain: 5, detune: -200 });
responseCases.push({ type: 'peaking', frequency: 900, Q: 0, gain: 6, detune: 0 });
responseCases.push({ type: 'lowpass', frequency: 30000, Q: 1, gain: 0, detune: 0 });
const responseFrequencies = [0, 20, 100, 440, 1000, 1500, 3000, 8000, 15000, 23999, 24000, 24001, -1];

// Normalised impulse responses whose scale Chromium applies is measured: mono, stereo and
// four-channel, at two rates.
const convolverScaleCases = [
  { channels: 1, frames: 3000, sampleRate: 48000, seed: 61, decay: 800 },
  { channels: 2, frames: 12000, sampleRate: 48000, seed: 62, decay: 3000 },
  { channels: 4, frames: 600, sampleRate: 48000, seed: 63, decay: 200 },
  { channels: 2, frames: 4410, sampleRate: 44100, seed: 64, decay: 1500 },
];

const page = `<!doctype html><pre id="out"></pre><script>
const graphs = ${JSON.stringify(graphs)};
const wavs = ${JSON.stringify(wavs.concat(codecs))};
const responseCases = ${JSON.stringify(responseCases)};
const responseFrequencies = ${JSON.stringify(responseFrequencies)};
const convolverScaleCases = ${JSON.stringify(convolverScaleCases)};
${xorshift.toString()}
function fill(shape) {
  const gen = xorshift(shape.seed);
  const chans = [];
  for (let c = 0; c < shape.channels; ++c) {
    const d = new Float32Array(shape.frames);
    // An impulse response decays: noise times exp(-frame / decay).
    for (let i = 0; i < shape.frames; ++i)
      d[i] = (((gen.next().value >>> 8) / 16777216) * 2 - 1) * (shape.decay ? Math.exp(-i / shape.decay) : 1);
    chans.push(d);
  }
  return chans;
}
function b64(f32) {
  const u8 = new Uint8Array(f32.buffer, f32.byteOffset, f32.byteLength);
  let s = '';
  for (let i = 0; i < u8.length; i += 8192) s += String.fromCharCode.apply(null, u8.subarray(i, i + 8192));
  return btoa(s);
}
function automate(param, events, rate) {
  for (const e of events) {
    const [m, ...a] = e;
    if (m === 'setValueAtTime' || m === 'linearRampToValueAtTime' || m === 'exponentialRampToValueAtTime') param[m](a[0], a[1] / rate);
    else if (m === 'setTargetAtTime') param.setTargetAtTime(a[0], a[1] / rate, a[2] / rate);
    else if (m === 'setValueCurveAtTime') param.setValueCurveAtTime(new Float32Array(a[0]), a[1] / rate, a[2] / rate);
  }
}
async function render(g) {
  const ctx = new OfflineAudioContext(g.channels, g.frames, g.sampleRate);
  const buffers = {};
  for (const [id, shape] of Object.entries(g.buffers || {})) {
    if (shape.wav) {
      // A WAV fixture decoded at the context's rate.
      const bin = atob(wavs.find(w => w.name === shape.wav).b64), bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
      buffers[id] = await ctx.decodeAudioData(bytes.buffer);
      continue;
    }
    const b = ctx.createBuffer(shape.channels, shape.frames, shape.sampleRate);
    fill(shape).forEach((d, c) => b.copyToChannel(d, c));
    buffers[id] = b;
  }
  const nodes = { destination: ctx.destination };
  const starts = [];
  for (const n of g.nodes) {
    let node;
    if (n.type === 'buffer') {
      node = ctx.createBufferSource(); node.buffer = buffers[n.buffer]; node.loop = !!n.loop;
      if (n.loopStart !== undefined) node.loopStart = n.loopStart / g.sampleRate;
      if (n.loopEnd !== undefined) node.loopEnd = n.loopEnd / g.sampleRate;
      if (n.playbackRate !== undefined) node.playbackRate.value = n.playbackRate;
    } else if (n.type === 'oscillator') {
      node = ctx.createOscillator(); node.type = n.oscillator; node.frequency.value = n.frequency;
    } else if (n.type === 'gain') {
      node = ctx.createGain(); node.gain.value = n.gain;
    } else if (n.type === 'biquad') {
      node = ctx.createBiquadFilter(); node.type = n.filter; node.frequency.value = n.frequency;
      if (n.Q !== undefined) node.Q.value = n.Q;
      if (n.gain !== undefined) node.gain.value = n.gain;
      if (n.detune !== undefined) node.detune.value = n.detune;
    } else if (n.type === 'stereoPanner') {
      node = ctx.createStereoPanner(); node.pan.value = n.pan;
    } else if (n.type === 'waveShaper') {
      node = ctx.createWaveShaper(); node.curve = new Float32Array(n.curve);
      if (n.oversample) node.oversample = n.oversample;
    } else if (n.type === 'compressor') {
      node = ctx.createDynamicsCompressor();
      for (const k of ['threshold', 'knee', 'ratio', 'attack', 'release']) if (n[k] !== undefined) node[k].value = n[k];
    } else if (n.type === 'convolver') {
      node = ctx.createConvolver(); node.normalize = !!n.normalize;
      if (n.channelCount !== undefined) node.channelCount = n.channelCount;
      if (n.channelCountMode !== undefined) node.channelCountMode = n.channelCountMode;
      node.buffer = buffers[n.buffer];
    } else if (n.type === 'panner') {
      node = ctx.createPanner(); node.panningModel = 'equalpower';
      [node.positionX.value, node.positionY.value, node.positionZ.value] = n.position;
      if (n.orientation) [node.orientationX.value, node.orientationY.value, node.orientationZ.value] = n.orientation;
      for (const k of ['distanceModel', 'refDistance', 'maxDistance', 'rolloffFactor', 'coneInnerAngle', 'coneOuterAngle', 'coneOuterGain'])
        if (n[k] !== undefined) node[k] = n[k];
    }
    for (const [p, events] of Object.entries(n.automation || {})) automate(node[p], events, g.sampleRate);
    nodes[n.id] = node;
    if (n.start !== undefined) starts.push(n);
  }
  for (const [a, b] of g.connections) nodes[a].connect(nodes[b]);
  for (const n of starts) {
    const node = nodes[n.id];
    if (n.type === 'buffer') {
      if (n.duration !== undefined) node.start(n.start / g.sampleRate, n.offset / buffers[n.buffer].sampleRate, n.duration / g.sampleRate);
      else node.start(n.start / g.sampleRate, (n.offset || 0) / buffers[n.buffer].sampleRate);
    } else node.start(n.start / g.sampleRate);
    if (n.stop !== undefined) node.stop(n.stop / g.sampleRate);
  }
  // Rewires happen while the render is suspended at their frame; those of one frame go together.
  const byFrame = new Map();
  for (const [frame, ...op] of g.rewires || []) {
    if (!byFrame.has(frame)) byFrame.set(frame, []);
    byFrame.get(frame).push(op);
  }
  for (const [frame, ops] of byFrame) {
    ctx.suspend(frame / g.sampleRate).then(() => {
      for (const [verb, a, b] of ops) {
        if (verb === 'connect') nodes[a].connect(nodes[b]);
        else nodes[a].disconnect();
      }
      ctx.resume();
    });
  }
  const out = await ctx.startRendering();
  const all = new Float32Array(g.channels * g.frames);
  for (let c = 0; c < g.channels; ++c) all.set(out.getChannelData(c), c * g.frames);
  // A compressor's meter after the render: its steady-state gain reduction.
  const meters = {};
  for (const n of g.nodes) if (n.type === 'compressor') meters[n.id] = nodes[n.id].reduction;
  return { samples: b64(all), meters };
}
// The gain Chromium gives a normalised impulse response: a unit impulse through it, compared
// with the raw response by least squares on each output channel.
async function convolverScale(c) {
  const ctx = new OfflineAudioContext(2, c.frames + 128, c.sampleRate);
  const ir = ctx.createBuffer(c.channels, c.frames, c.sampleRate);
  const raw = fill(c);
  raw.forEach((d, k) => ir.copyToChannel(d, k));
  const one = ctx.createBuffer(c.channels === 4 ? 2 : 1, 1, c.sampleRate);
  for (let k = 0; k < one.numberOfChannels; ++k) one.getChannelData(k)[0] = k === 0 ? 1 : 0;
  const src = ctx.createBufferSource(); src.buffer = one;
  const conv = ctx.createConvolver(); conv.normalize = true; conv.buffer = ir;
  src.connect(conv); conv.connect(ctx.destination); src.start(0);
  const out = await ctx.startRendering();
  // With a unit impulse on the left input only, left output follows channel 0 of the response.
  const y = out.getChannelData(0), h = raw[0];
  let yh = 0, hh = 0;
  for (let i = 0; i < c.frames; ++i) { yh += y[i] * h[i]; hh += h[i] * h[i]; }
  return { ...c, scale: yh / hh };
}
window.__done = (async () => {
  const result = { renders: {}, responses: [], wavs: [], meters: {}, convolverScales: [] };
  for (const g of graphs) {
    const r = await render(g);
    result.renders[g.name] = r.samples;
    if (Object.keys(r.meters).length) result.meters[g.name] = r.meters;
  }
  for (const c of convolverScaleCases) result.convolverScales.push(await convolverScale(c));
  const ctx = new OfflineAudioContext(1, 128, 48000);
  for (const r of responseCases) {
    const f = ctx.createBiquadFilter();
    f.type = r.type; f.frequency.value = r.frequency; f.Q.value = r.Q; f.gain.value = r.gain; f.detune.value = r.detune;
    const hz = new Float32Array(responseFrequencies), mag = new Float32Array(hz.length), ph = new Float32Array(hz.length);
    f.getFrequencyResponse(hz, mag, ph);
    result.responses.push({ ...r, magnitudes: Array.from(mag, v => isNaN(v) ? null : v), phases: Array.from(ph, v => isNaN(v) ? null : v) });
  }
  for (const w of wavs) {
    const bin = atob(w.b64), bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
    const c = new OfflineAudioContext(1, 128, w.rate);
    let decoded;
    try { decoded = await c.decodeAudioData(bytes.buffer); }
    catch (e) { result.wavs.push({ name: w.name, contextRate: w.rate, error: String(e) }); continue; }
    const all = new Float32Array(decoded.numberOfChannels * decoded.length);
    for (let k = 0; k < decoded.numberOfChannels; ++k) all.set(decoded.getChannelData(k), k * decoded.length);
    result.wavs.push({ name: w.name, contextRate: w.rate, channels: decoded.numberOfChannels, frames: decoded.length,
                       sampleRate: decoded.sampleRate, samples: b64(all) });
  }
  return JSON.stringify(result);
})().catch(e => 'ERROR ' + e);
</script>`;

const work = mkdtempSync(join(tmpdir(), 'audio-record-'));
try {
  const file = join(work, 'page.html');
  writeFileSync(file, page);
  if (process.env.AUDIO_RECORD_KEEP) writeFileSync(process.env.AUDIO_RECORD_KEEP, page);
  const text = await evaluateInChromium(file, join(work, 'profile'));
  if (!text.startsWith('{')) throw new Error(text);
  const result = JSON.parse(text);
  for (const [name, data] of Object.entries(result.renders))
    writeFileSync(join(here, '..', 'expected', `${name}.f32`), Buffer.from(data, 'base64'));
  const version = execFileSync('chromium', ['--version'], { encoding: 'utf8' }).trim();
  writeFileSync(join(here, '..', 'expected', 'chromium.json'), JSON.stringify({
    chromium: version, responseFrequencies, responses: result.responses, wavs: result.wavs,
    compressorMeters: result.meters, convolverScales: result.convolverScales }, null, 1) + '\n');
  for (const c of result.convolverScales)
    console.log(`normalised ${c.channels}-channel ${c.frames}-frame response at ${c.sampleRate} Hz: scale ${c.scale}`);
  console.log(`recorded ${Object.keys(result.renders).length} graphs, ${result.responses.length} responses and ${result.wavs.length} WAV decodes with ${version}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
