// Rewiring while sounds play: a looped burst through the master gain, then through a lowpass put on
// the master bus (as games do during pause) and back; then a looped burst whose source is
// unplugged for a while and plugged in again.
globalThis.sinkCase = async function () {
  const ctx = new AudioContext();
  for (const end = Date.now() + 20000; ctx.state !== 'running' && Date.now() < end;) await sleep(10);
  const rate = ctx.sampleRate;
  const period = 0.3;
  // 100 ms of a 2 kHz tone, then 200 ms of silence.
  const buffer = ctx.createBuffer(1, Math.round(rate * period), rate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < Math.round(rate * 0.1); i++) data[i] = 0.25 * Math.sin((2 * Math.PI * 2000 * i) / rate);
  const master = ctx.createGain();
  master.connect(ctx.destination);
  const filter = ctx.createBiquadFilter();
  filter.type = 'lowpass';
  filter.frequency.value = 500;
  const loop = () => {
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.loop = true;
    src.connect(master);
    const start = ctx.currentTime + 0.05;
    src.start(start);
    return { src, start };
  };
  // Waits for the middle of the silence after the burst of period n, so that no change cuts a sound.
  const inSilence = async (start, n) => {
    for (const at = start + n * period + 0.2; ctx.currentTime < at;) await sleep(2);
  };
  await sleep(500);
  const first = loop();
  await inSilence(first.start, 2);
  master.disconnect();
  master.connect(filter);
  filter.connect(ctx.destination);
  await inSilence(first.start, 5);
  filter.disconnect();
  master.disconnect();
  master.connect(ctx.destination);
  await inSilence(first.start, 8);
  first.src.stop();
  await sleep(600);
  const second = loop();
  await inSilence(second.start, 1);
  second.src.disconnect();
  await inSilence(second.start, 3);
  second.src.connect(master);
  await inSilence(second.start, 5);
  second.src.stop();
  await sleep(400);
  await ctx.close();
  return { state: ctx.state };
};
