// Behaviour the audio libraries rely on, run in the runtime and recorded from Chromium by
// record/record.mjs. Each case is the body of an async function; it returns a JSON-able outcome.
// `wave(samples, rate)` makes a 16-bit mono RIFF WAVE; `errorName(fn)` runs fn and gives the name
// of what it throws, or "none".

//# case decode-callbacks
const ctx = new AudioContext({ sampleRate: 48000 });
const calls = [];
const promised = await ctx.decodeAudioData(wave([0, 1000, -1000, 2000, 0, 0, 0, 0], 48000),
  (b) => calls.push(['success', b.length, b.numberOfChannels, b.sampleRate]),
  (e) => calls.push(['error', e.name]));
let failed = 'none';
await ctx.decodeAudioData(new Uint8Array([1, 2, 3, 4]).buffer, () => calls.push(['unexpected']),
  (e) => calls.push(['error', e.name])).catch((e) => { failed = e.name; });
await new Promise((r) => setTimeout(r, 0));
await ctx.close();
return { calls, promised: [promised.length, promised.duration], failed };

//# case node-constructors
const ctx = new AudioContext({ sampleRate: 48000 });
const gain = new GainNode(ctx, { gain: 0.5 });
const pan = new StereoPannerNode(ctx, { pan: -0.25 });
const osc = new OscillatorNode(ctx, { type: 'square', frequency: 220 });
const src = new AudioBufferSourceNode(ctx, { loop: true, loopStart: 0.25, loopEnd: 0.5 });
const filter = new BiquadFilterNode(ctx, { type: 'highpass', Q: 2 });
const comp = new DynamicsCompressorNode(ctx, { threshold: -30 });
const panner = new PannerNode(ctx, { refDistance: 2 });
const out = {
  gain: gain.gain.value, pan: pan.pan.value, type: osc.type, frequency: osc.frequency.value,
  loop: [src.loop, src.loopStart, src.loopEnd], filter: [filter.type, filter.Q.value],
  threshold: comp.threshold.value, refDistance: panner.refDistance,
  kinds: [gain instanceof AudioNode, osc instanceof AudioNode, Object.prototype.toString.call(gain)],
};
await ctx.close();
return out;

//# case disconnect-forms
const ctx = new AudioContext({ sampleRate: 48000 });
const a = ctx.createGain(), b = ctx.createGain(), c = ctx.createGain();
a.connect(b); a.connect(c); b.connect(ctx.destination); c.connect(ctx.destination);
const out = {};
out.zero = errorName(() => a.disconnect(0));
a.connect(b); a.connect(c);
out.one = errorName(() => a.disconnect(b));
out.again = errorName(() => a.disconnect(b));
out.output = errorName(() => a.disconnect(1));
out.all = errorName(() => a.disconnect());
out.reconnect = errorName(() => a.connect(b));
out.connectReturns = a.connect(c) === c;
await ctx.close();
return out;

//# case disconnect-output-conversion
// The output index converts as a WebIDL unsigned long (NaN and infinities to 0, modulo 2 to the
// 32nd); whether `b` is still connected afterwards tells what was disconnected.
const ctx = new AudioContext({ sampleRate: 48000 });
const a = ctx.createGain(), b = ctx.createGain();
b.connect(ctx.destination);
const values = [['string', 'x'], ['digits', '0'], ['one', '1'], ['nan', NaN], ['infinity', Infinity],
  ['minusOne', -1], ['wrapped', 4294967296], ['fraction', 0.9], ['oneAndAHalf', 1.5], ['null', null],
  ['true', true], ['false', false], ['undefined', undefined], ['object', {}], ['array', []],
  ['valueOfOne', { valueOf() { return 1; } }], ['symbol', Symbol('s')], ['bigint', 0n]];
const out = {};
for (const [name, value] of values) {
  a.connect(b);
  out[name] = [errorName(() => a.disconnect(value)), errorName(() => a.disconnect(b))];
}
await ctx.close();
return out;

//# case dropped-nodes-give-room
// A page fills the node table with GainNodes it holds, swallows one refused creation (the audio
// profile's limit; Chromium has none), drops them all and goes on making nodes and a last tone.
const ctx = new AudioContext({ sampleRate: 48000 });
let held = [];
for (let i = 0; i < 2047; i++) {
  const g = ctx.createGain();
  g.connect(ctx.destination);
  held.push(g);
}
try { ctx.createGain(); } catch (e) { /* the profile's limit */ }
held = null;
const after = [];
for (let i = 0; i < 64; i++) after.push(errorName(() => ctx.createGain().connect(ctx.destination)));
let tone = 'none';
let ended = false;
try {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  gain.gain.value = 0.1;
  osc.connect(gain).connect(ctx.destination);
  osc.onended = () => { ended = true; };
  await ctx.resume();
  osc.start();
  osc.stop(ctx.currentTime + 0.02);
  for (const end = Date.now() + 10000; !ended && Date.now() < end;) await new Promise((r) => setTimeout(r, 5));
} catch (e) {
  tone = e.name;
}
await ctx.close();
return { refused: after.filter((name) => name !== 'none'), tone, ended };

//# case second-context
const first = new AudioContext({ sampleRate: 48000 });
await first.close();
const second = new AudioContext({ sampleRate: 48000 });
const gain = second.createGain();
gain.connect(second.destination);
const out = { first: first.state, secondOpen: second.state !== 'closed' };
await second.close();
out.second = second.state;
return out;

//# case two-contexts-at-once
// Two contexts open side by side: each keeps its own state, clock and graph, a node of one does
// not connect into the other, and closing one leaves the other playing.
const a = new AudioContext({ sampleRate: 48000 });
const b = new AudioContext({ sampleRate: 44100 });
const out = { rates: [a.sampleRate, b.sampleRate] };
for (const end = Date.now() + 20000; (a.state !== 'running' || b.state !== 'running') && Date.now() < end;)
  await new Promise((r) => setTimeout(r, 10));
out.states = [a.state, b.state];
const ga = a.createGain(), gb = b.createGain();
out.cross = errorName(() => ga.connect(gb));
out.crossDestination = errorName(() => gb.connect(a.destination));
ga.connect(a.destination);
gb.connect(b.destination);
const play = (ctx, gain, seconds) => {
  const buffer = ctx.createBuffer(1, Math.round(ctx.sampleRate * seconds), ctx.sampleRate);
  buffer.getChannelData(0).fill(0.1);
  const src = ctx.createBufferSource();
  src.buffer = buffer;
  src.connect(gain);
  const ended = new Promise((resolve) => { src.onended = () => resolve(ctx.currentTime); });
  src.start();
  return ended;
};
const endedA = play(a, ga, 0.05);
const endedB = play(b, gb, 0.05);
await Promise.all([endedA, endedB]);
out.bothEnded = true;
await a.suspend();
out.suspended = [a.state, b.state];
const before = b.currentTime;
for (const end = Date.now() + 20000; b.currentTime <= before && Date.now() < end;) await new Promise((r) => setTimeout(r, 10));
out.otherClockRuns = b.currentTime > before;
await a.close();
out.closed = [a.state, b.state];
const after = await play(b, gb, 0.05);
out.otherStillPlays = after > 0;
await b.close();
return out;

//# case contexts-in-turn
// Closing one context spares the other's decodes; contexts made and closed in turn, as a game may
// make one per level, keep working.
const a = new AudioContext({ sampleRate: 48000 });
const b = new AudioContext({ sampleRate: 48000 });
const decoded = b.decodeAudioData(wave([0, 1000, -1000, 2000], 48000));
await a.close();
const buffer = await decoded;
const out = { spared: [buffer.length, b.state] };
await b.close();
const states = [];
for (let i = 0; i < 12; i++) {
  const ctx = new AudioContext({ sampleRate: 48000 });
  const gain = ctx.createGain();
  gain.connect(ctx.destination);
  states.push(ctx.state !== 'closed');
  await ctx.close();
  states.push(ctx.state, ctx.currentTime >= 0);
}
out.states = states;
return out;

//# case start-before-connect
// Sources started before they are connected play, and are heard once connected.
const ctx = new AudioContext({ sampleRate: 48000 });
const buffer = ctx.createBuffer(1, 2400, 48000);
buffer.getChannelData(0).fill(0.1);
const src = ctx.createBufferSource();
src.buffer = buffer;
const ended = new Promise((resolve) => { src.onended = resolve; });
const osc = ctx.createOscillator();
const out = { start: errorName(() => src.start()), oscillator: errorName(() => osc.start()) };
out.connect = errorName(() => src.connect(ctx.destination));
await ended;
out.ended = true;
out.stop = errorName(() => osc.stop());
await ctx.close();
return out;

//# case buffer-across-contexts
// An AudioBuffer belongs to no context: one context's buffer plays in another and feeds its
// convolver, and what the page writes into it before a start is what plays.
const a = new AudioContext({ sampleRate: 48000 });
const b = new AudioContext({ sampleRate: 48000 });
const buffer = a.createBuffer(1, 2400, 48000);
buffer.getChannelData(0).fill(0.1);
const src = b.createBufferSource();
const out = { assign: errorName(() => { src.buffer = buffer; }) };
buffer.getChannelData(0).fill(0.2);
src.connect(b.destination);
const ended = new Promise((resolve) => { src.onended = resolve; });
out.start = errorName(() => src.start());
await ended;
const convolver = b.createConvolver();
out.convolver = errorName(() => { convolver.buffer = buffer; });
const again = a.createBufferSource();
out.home = errorName(() => { again.buffer = buffer; again.connect(a.destination); again.start(); again.stop(); });
out.read = [buffer.getChannelData(0)[0], buffer.length, src.buffer === buffer];
await a.close();
await b.close();
return out;

//# case starts-running
const ctx = new AudioContext({ sampleRate: 48000 });
for (const end = Date.now() + 20000; ctx.state !== 'running' && Date.now() < end;) await new Promise((r) => setTimeout(r, 10));
const out = { state: ctx.state };
await ctx.close();
out.closed = ctx.state;
return out;

//# case running-at-once
// Phaser reads the state of the context it has just made to decide whether to wait for a gesture.
const ctx = new AudioContext({ sampleRate: 48000 });
const first = ctx.state;
const changes = [];
ctx.onstatechange = () => changes.push(ctx.state);
for (const end = Date.now() + 2000; changes.length === 0 && Date.now() < end;) await new Promise((r) => setTimeout(r, 10));
const out = { first, changes: changes.slice(), state: ctx.state };
await ctx.close();
return out;

//# case disconnect-plays-on
// A playing source that is disconnected plays on unheard and ends when its buffer does.
const ctx = new AudioContext({ sampleRate: 48000 });
const buffer = ctx.createBuffer(1, 9600, 48000);
buffer.getChannelData(0).fill(0.25);
const src = ctx.createBufferSource();
src.buffer = buffer;
src.connect(ctx.destination);
const ended = new Promise((resolve) => { src.onended = resolve; });
src.start();
const started = ctx.currentTime;
src.disconnect();
await ended;
const out = { playedOn: ctx.currentTime - started >= 0.19 };
await ctx.close();
return out;

//# case rewire-while-playing
const ctx = new AudioContext({ sampleRate: 48000 });
const buffer = ctx.createBuffer(1, 48000, 48000);
buffer.getChannelData(0).fill(0.25);
const src = ctx.createBufferSource();
src.buffer = buffer;
src.loop = true;
const master = ctx.createGain();
src.connect(master);
master.connect(ctx.destination);
src.start();
const filter = ctx.createBiquadFilter();
const out = {};
out.unplug = errorName(() => master.disconnect());
out.filter = errorName(() => { master.connect(filter); filter.connect(ctx.destination); });
out.back = errorName(() => { filter.disconnect(); master.disconnect(); master.connect(ctx.destination); });
src.stop();
await ctx.close();
return out;

//# case buffers-and-params
const ctx = new AudioContext({ sampleRate: 48000 });
const buffer = ctx.createBuffer(2, 100, 24000);
const data = buffer.getChannelData(1);
data[3] = 0.5;
buffer.copyToChannel(new Float32Array([0.25, 0.75]), 0);
const gain = ctx.createGain();
const chained = gain.gain.setValueAtTime(0.5, 0).linearRampToValueAtTime(1, 1) === gain.gain;
const out = {
  same: buffer.getChannelData(1) === data, first: Array.from(buffer.getChannelData(0).subarray(0, 3)),
  duration: buffer.duration, length: buffer.length, rate: buffer.sampleRate, chained,
  badChannel: errorName(() => buffer.getChannelData(2)),
  illegal: errorName(() => new AudioBuffer()),
};
await ctx.close();
return out;

//# case non-finite-values
// Web IDL: a float or double that is not unrestricted refuses NaN and the infinities with a
// TypeError, before any range check of the operation.
const ctx = new AudioContext({ sampleRate: 48000 });
const gain = ctx.createGain();
const osc = ctx.createOscillator();
const src = ctx.createBufferSource();
const panner = ctx.createPanner();
const filter = ctx.createBiquadFilter();
const p = gain.gain;
const out = {};
for (const [label, value] of [['nan', NaN], ['inf', Infinity], ['-inf', -Infinity]]) {
  const cases = {
    setValueAtTime: () => p.setValueAtTime(1, value),
    setValueAtTimeValue: () => p.setValueAtTime(value, 0),
    linearRampValue: () => p.linearRampToValueAtTime(value, 1),
    linearRampTime: () => p.linearRampToValueAtTime(1, value),
    exponentialRampValue: () => p.exponentialRampToValueAtTime(value, 1),
    exponentialRampTime: () => p.exponentialRampToValueAtTime(1, value),
    setTargetValue: () => p.setTargetAtTime(value, 0, 1),
    setTargetTime: () => p.setTargetAtTime(1, value, 1),
    setTargetConstant: () => p.setTargetAtTime(1, 0, value),
    curveTime: () => p.setValueCurveAtTime(new Float32Array([0, 1]), value, 1),
    curveDuration: () => p.setValueCurveAtTime(new Float32Array([0, 1]), 0, value),
    curveValue: () => p.setValueCurveAtTime(new Float32Array([0, value]), 10, 1),
    cancel: () => p.cancelScheduledValues(value),
    value: () => { p.value = value; },
    start: () => ctx.createOscillator().start(value),
    stop: () => { const o = ctx.createOscillator(); o.start(); o.stop(value); },
    startOffset: () => ctx.createBufferSource().start(0, value),
    startDuration: () => ctx.createBufferSource().start(0, 0, value),
    loopStart: () => { src.loopStart = value; },
    loopEnd: () => { src.loopEnd = value; },
    refDistance: () => { panner.refDistance = value; },
    maxDistance: () => { panner.maxDistance = value; },
    rolloffFactor: () => { panner.rolloffFactor = value; },
    coneInnerAngle: () => { panner.coneInnerAngle = value; },
    coneOuterGain: () => { panner.coneOuterGain = value; },
    setPosition: () => panner.setPosition(value, 0, 0),
    setOrientation: () => panner.setOrientation(value, 0, 0),
    listenerPosition: () => ctx.listener.setPosition(value, 0, 0),
    createBufferRate: () => ctx.createBuffer(1, 10, value),
    gainOption: () => new GainNode(ctx, { gain: value }),
    frequencyOption: () => new OscillatorNode(ctx, { frequency: value }),
    filterOption: () => new BiquadFilterNode(ctx, { Q: value }),
    contextRate: () => new AudioContext({ sampleRate: value }),
  };
  for (const [name, f] of Object.entries(cases)) out[name + ' ' + label] = errorName(f);
}
await ctx.close();
return out;
