// Two AudioContexts open at once, at two rates: each plays a burst, the second from a buffer the
// first made, then, with the first closed, the second plays on.
globalThis.sinkCase = async function () {
  const running = async (ctx) => {
    for (const end = Date.now() + 20000; ctx.state !== 'running' && Date.now() < end;) await sleep(10);
  };
  const a = new AudioContext();
  const b = new AudioContext({ sampleRate: 44100 });
  await running(a);
  await running(b);
  const burst = (ctx, hz, amplitude, seconds, maker = ctx) => {
    const buffer = maker.createBuffer(2, Math.round(maker.sampleRate * seconds), maker.sampleRate);
    for (let c = 0; c < 2; c++) {
      const data = buffer.getChannelData(c);
      for (let i = 0; i < data.length; i++) data[i] = amplitude * Math.sin((2 * Math.PI * hz * i) / maker.sampleRate);
    }
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.connect(ctx.destination);
    const ended = new Promise((resolve) => { src.onended = resolve; });
    src.start(ctx.currentTime + 0.05);
    return ended;
  };
  await sleep(500);
  await burst(a, 440, 0.3, 0.15);
  await sleep(400);
  await burst(b, 660, 0.1, 0.2, a);
  await sleep(400);
  await a.close();
  await burst(b, 330, 0.2, 0.1);
  await sleep(400);
  const states = [a.state, b.state, a.sampleRate, b.sampleRate];
  await b.close();
  return { states };
};
