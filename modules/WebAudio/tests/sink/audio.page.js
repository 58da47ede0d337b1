// An <audio> music track from the game's files into the sink, played as an element, then again
// through createMediaElementSource and a gain at half.
globalThis.sinkAssets = {
  'music.wav': () => {
    const samples = new Array(19200).fill(0);
    for (let i = 0; i < samples.length; i++) samples[i] = Math.round(9000 * Math.sin(i / 11) + 3000 * Math.sin(i / 3));
    return wave(samples, 48000);
  },
};
globalThis.sinkCase = async function () {
  const log = [];
  const audio = document.createElement('audio');
  audio.addEventListener('canplaythrough', () => log.push('canplaythrough ' + audio.duration), { once: true });
  audio.src = 'music.wav';
  audio.load();
  const ended = () => new Promise((resolve) => audio.addEventListener('ended', resolve, { once: true }));
  await sleep(1500);
  const first = ended();
  await audio.play();
  await first;
  log.push('ended ' + audio.ended + ' ' + audio.paused);
  await sleep(400);
  const ctx = new AudioContext();
  const source = ctx.createMediaElementSource(audio);
  const gain = ctx.createGain();
  gain.gain.value = 0.5;
  source.connect(gain).connect(ctx.destination);
  const second = ended();
  audio.currentTime = 0;
  await audio.play();
  await second;
  log.push('ended ' + audio.ended);
  await sleep(400);
  await ctx.close();
  return log;
};
