// AudioBuffers a game makes without a context: the constructor's options and their range errors,
// and a made buffer read, written and played in a context.

//# case constructor-options
const out = [];
const options = [undefined, null, 5, {}, { sampleRate: 44100 }, { length: 1 }, { length: 1, sampleRate: 44100 },
  { length: 0, sampleRate: 44100 }, { length: 10, sampleRate: 44100, numberOfChannels: 0 },
  { length: 10, sampleRate: 44100, numberOfChannels: 32 }, { length: 10, sampleRate: 44100, numberOfChannels: 33 },
  { length: 10, sampleRate: 2999 }, { length: 10, sampleRate: 3000 }, { length: 10, sampleRate: 768000 },
  { length: 10, sampleRate: 768001 }, { length: 10, sampleRate: NaN }, { length: 10, sampleRate: Infinity },
  { length: -1, sampleRate: 44100 }, { length: 2.9, sampleRate: 44100.5, numberOfChannels: 2.7 },
  { length: '8', sampleRate: '48000', numberOfChannels: '3' }, { length: 4294967296 + 4, sampleRate: 8000 },
  { length: 10, sampleRate: 8000, numberOfChannels: -1 }, { length: 0, sampleRate: 1, numberOfChannels: 0 },
  { length: 0, sampleRate: 1 }, { length: 1, sampleRate: 1, numberOfChannels: 0 }, { length: 0, sampleRate: 8000, numberOfChannels: 0 }];
for (const o of options) {
  try {
    const b = new AudioBuffer(o);
    out.push([b.length, b.sampleRate, b.numberOfChannels, b.duration, Object.prototype.toString.call(b)].join());
  } catch (e) { out.push(e.name + ': ' + e.message); }
}
try { AudioBuffer({ length: 1, sampleRate: 8000 }); out.push('called'); } catch (e) { out.push(e.name); }
try { new AudioBuffer(); out.push('made'); } catch (e) { out.push(e.name + ': ' + e.message); }
const read = [];
try {
  new AudioBuffer({ get sampleRate() { read.push('sampleRate'); return 8000; }, get length() { read.push('length'); return 1; },
    get numberOfChannels() { read.push('numberOfChannels'); return 1; } });
} catch (e) { read.push(e.name); }
out.push(read.join());
try { new AudioBuffer({ get length() { throw new RangeError('from length'); }, sampleRate: 8000 }); } catch (e) { out.push(e.name + ': ' + e.message); }
out.push(AudioBuffer.length);
return out;

//# case made-buffer-in-a-context
const b = new AudioBuffer({ length: 4, sampleRate: 8000, numberOfChannels: 2 });
const zero = Array.from(b.getChannelData(1));
b.copyToChannel(new Float32Array([0.5, -0.25]), 0, 1);
const copy = new Float32Array(4);
b.copyFromChannel(copy, 0);
const ctx = new AudioContext({ sampleRate: 8000 });
const source = ctx.createBufferSource();
source.buffer = b;
source.connect(ctx.destination);
source.start();
const ended = await new Promise((resolve) => { source.onended = () => resolve('ended'); setTimeout(() => resolve('no end'), 3000); });
const again = ctx.createBuffer(1, 2, 8000);
await ctx.close();
return { zero, copy: Array.from(copy), ended, after: Array.from(b.getChannelData(0)), same: b.getChannelData(0) === b.getChannelData(0),
  created: again instanceof AudioBuffer };
