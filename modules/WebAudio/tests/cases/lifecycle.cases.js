// What a game does to a context at load and at the end of a level, run in the runtime and recorded
// from Chromium by record/record.mjs: every sound decoded at once, many suspend and resume calls
// left unawaited, close called twice and while decodes are pending. Each case is the body of an
// async function returning a JSON-able outcome.

//# case decode-one-hundred-at-once
const ctx = new AudioContext({ sampleRate: 48000 });
const samples = [];
for (let i = 0; i < 4800; i++) samples.push(Math.round(8000 * Math.sin(i / 10)));
const outcomes = await Promise.all(Array.from({ length: 100 }, (_, i) =>
  ctx.decodeAudioData(wave(samples.slice(0, 480 + i * 40), 48000)).then((b) => b.length, (e) => e.name)));
await ctx.close();
return { decoded: outcomes.filter((o) => typeof o === 'number').length, lengths: [outcomes[0], outcomes[99]],
  refused: outcomes.filter((o) => typeof o !== 'number') };

//# case suspend-resume-two-hundred-unawaited
const ctx = new AudioContext({ sampleRate: 48000 });
const calls = [];
for (let i = 0; i < 200; i++) calls.push((i % 2 === 0 ? ctx.suspend() : ctx.resume()).then(() => 'ok', (e) => e.name));
const outcomes = await Promise.all(calls);
const state = ctx.state;
await ctx.close();
return { state, failed: outcomes.filter((o) => o !== 'ok') };

//# case close-twice
const ctx = new AudioContext({ sampleRate: 48000 });
const first = await ctx.close().then(() => 'resolved', (e) => e.name);
const second = await ctx.close().then(() => 'resolved', (e) => e.name);
const both = new AudioContext({ sampleRate: 48000 });
const together = await Promise.all([both.close(), both.close()].map((p) => p.then(() => 'resolved', (e) => e.name)));
return { first, second, together, state: ctx.state };

//# case close-with-fifty-decodes-pending
const ctx = new AudioContext({ sampleRate: 48000 });
const samples = [];
for (let i = 0; i < 9600; i++) samples.push(Math.round(8000 * Math.sin(i / 7)));
const pending = Array.from({ length: 50 }, () => ctx.decodeAudioData(wave(samples, 48000)).then((b) => b.length, (e) => e.name));
const closed = await ctx.close().then(() => 'resolved', (e) => e.name);
const outcomes = await Promise.all(pending);
const after = await ctx.decodeAudioData(wave(samples, 48000)).then(() => 'resolved', (e) => e.name);
return { closed, decoded: outcomes.filter((o) => o === 9600).length, other: outcomes.filter((o) => o !== 9600), after };

//# case decode-after-close
// Asked while the close is under way and after it, with valid and broken bytes, by promise and
// by callback: what each decode settles to and the buffer's rate.
const samples = [];
for (let i = 0; i < 2400; i++) samples.push(Math.round(8000 * Math.sin(i / 5)));
const settle = (p) => p.then((b) => [b.length, b.sampleRate], (e) => e.name);
const ctx = new AudioContext({ sampleRate: 48000 });
const closing = ctx.close();
const during = settle(ctx.decodeAudioData(wave(samples, 24000)));
const brokenDuring = settle(ctx.decodeAudioData(new Uint8Array([1, 2, 3, 4]).buffer));
await closing;
const after = await settle(ctx.decodeAudioData(wave(samples, 24000)));
const brokenAfter = await settle(ctx.decodeAudioData(new Uint8Array(64).buffer));
const callbacks = await new Promise((resolve) => {
  const log = [];
  const p = ctx.decodeAudioData(wave(samples, 48000), (b) => log.push('success ' + b.length),
    (e) => log.push('error ' + (e && e.name)));
  p.then(() => resolve(log), (e) => resolve(log.concat('rejected ' + e.name)));
});
return { during: await during, brokenDuring: await brokenDuring, after, brokenAfter, callbacks, state: ctx.state };

//# case buffers-outlive-their-context
// A level's sounds kept past its context: buffers decoded and made before the close, one decoded
// after it, read and written once the context is gone, then played in a new context.
const samples = [];
for (let i = 0; i < 2400; i++) samples.push(Math.round(8000 * Math.sin(i / 5)));
const sum = (b) => { let s = 0; for (let c = 0; c < b.numberOfChannels; c++) for (const v of b.getChannelData(c)) s += Math.abs(v); return Math.round(s * 1000); };
const ctx = new AudioContext({ sampleRate: 48000 });
const before = await ctx.decodeAudioData(wave(samples, 48000));
const unread = await ctx.decodeAudioData(wave(samples.slice(0, 1200), 48000));
const made = ctx.createBuffer(2, 1000, 48000);
made.copyToChannel(new Float32Array(1000).fill(0.25), 1);
await ctx.close();
const after = await ctx.decodeAudioData(wave(samples, 12000));
after.copyToChannel(new Float32Array(after.length).fill(0.5), 0);
after.copyToChannel(new Float32Array(100).fill(-1), 0, 9550);
const copied = new Float32Array(10);
unread.copyFromChannel(copied, 0, 100);
const tail = new Float32Array(10).fill(7);
made.copyFromChannel(tail, 1, 995);
const next = new AudioContext({ sampleRate: 48000 });
const source = next.createBufferSource();
source.buffer = after;
source.connect(next.destination);
const ended = new Promise((resolve) => { source.onended = () => resolve('ended'); });
source.start();
const played = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve('not ended'), 3000))]);
await next.close();
return {
  sums: [sum(before), sum(unread), sum(made), sum(after)],
  shapes: [after.numberOfChannels, after.length, after.sampleRate, unread.length],
  copied: Math.round(copied.reduce((a, v) => a + Math.abs(v), 0) * 1000), tail: Array.from(tail),
  played,
};
