// Fresh contexts one after another, as a game makes one at start and another after a level: each
// starts a burst the moment it is made, without waiting for it to run, and notes whether its clock
// moved within half a second and the burst ended within two seconds of the context being made.
globalThis.sinkCase = async function () {
  const contexts = [];
  for (let n = 0; n < 3; n++) {
    const made = Date.now();
    const ctx = new AudioContext();
    const rate = ctx.sampleRate;
    const buffer = ctx.createBuffer(1, Math.round(rate * 0.1), rate);
    const data = buffer.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = 0.25 * Math.sin((2 * Math.PI * 440 * (n + 1) * i) / rate);
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.connect(ctx.destination);
    let ended = null;
    src.onended = () => { ended = Date.now(); };
    src.start(0);
    let moved = null;
    for (const end = made + 3000; (moved === null || ended === null) && Date.now() < end;) {
      if (moved === null && ctx.currentTime > 0) moved = Date.now();
      await sleep(5);
    }
    contexts.push({ clockWithinHalfASecond: moved !== null && moved - made <= 500,
                    endedWithinTwoSeconds: ended !== null && ended - made <= 2000, state: ctx.state });
    await sleep(400);
    await ctx.close();
    await sleep(400);
  }
  return { contexts };
};
