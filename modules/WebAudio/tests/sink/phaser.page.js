// A Phaser game on a canvas into the sink: its loader takes a sound, `sound.add(key).play()` plays it,
// then two more sounds of the same key play at once, one of them delayed by 300 ms at half volume.
//# requires phaser/dist/phaser.js
globalThis.sinkCase = async function () {
  const samples = new Array(7200).fill(0);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(10000 * Math.sin(i / 9));
  const log = [];
  const scene = await new Promise((resolve) => {
    new Phaser.Game({
      type: Phaser.CANVAS, width: 64, height: 48, banner: false,
      scene: {
        preload() {
          this.load.on('filecomplete', (key) => log.push('loaded ' + key));
          this.load.on('loaderror', (file) => log.push('loaderror ' + file.key));
          this.load.audio('tone', waveUri(samples, 48000));
        },
        create() { resolve(this); },
      },
    });
  });
  log.push('decoded ' + scene.cache.audio.get('tone').duration);
  log.push('locked ' + scene.sound.locked);
  await sleep(1500);
  const first = scene.sound.add('tone');
  first.once('complete', () => log.push('first complete'));
  log.push('first ' + first.play());
  await sleep(600);
  const second = scene.sound.add('tone');
  const third = scene.sound.add('tone');
  third.once('complete', () => log.push('third complete'));
  log.push('second ' + second.play());
  log.push('third ' + third.play({ delay: 0.3, volume: 0.5 }));
  await sleep(1000);
  log.push('playing ' + scene.sound.getAllPlaying().length);
  scene.sys.game.destroy(true);
  await sleep(200);
  return log;
};
