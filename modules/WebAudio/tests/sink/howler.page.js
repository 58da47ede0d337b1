// howler's sprites into the sink: a sprite, its replay on the pooled sound, a looped sprite the page
// stops, a sprite at half volume, then unload.
//# requires howler/dist/howler.js
globalThis.sinkCase = async function () {
  // One second at 48 kHz: three tones with silence between. The first two fill 60 ms of their
  // 100 ms sprites, so the timer that ends a sprite never cuts them; the third is followed by 100 ms
  // of silence inside its looped sprite.
  const samples = new Array(48000).fill(0);
  const tone = (from, to, step, amplitude) => {
    for (let i = from; i < to; i++) samples[i] = Math.round(amplitude * Math.sin((i - from) / step));
  };
  tone(0, 2880, 10, 8000);
  tone(9600, 12480, 7, 16000);
  tone(19200, 24000, 13, 12000);
  const log = [];
  const sound = spriteHowl(samples, log);
  await new Promise((resolve) => sound.once('load', resolve));
  const ended = (id) => new Promise((resolve) => sound.once('end', resolve, id));
  await sleep(1500);
  const first = sound.play('blip');
  await ended(first);
  await sleep(400);
  const replay = sound.play('blip');
  const pooled = sound._sounds.length;
  await ended(replay);
  await sleep(400);
  const hum = sound.play('hum');
  await sleep(750);
  const looping = sound.playing(hum);
  sound.stop(hum);
  await sleep(400);
  const half = sound.play('blop');
  sound.volume(0.5, half);
  await ended(half);
  await sleep(400);
  sound.unload();
  await sleep(300);
  return { log, pooled, looping, stopped: !sound.playing(hum), state: sound.state(), howls: Howler._howls.length,
           context: Howler.ctx.state };
};
