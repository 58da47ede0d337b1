// A Phaser 3 game in WebGL mode on a 160 x 120 canvas filling the page: a dark background and two
// sprites, one of them half transparent, from generated textures. `phaserSprites` counts the
// frames rendered.
'use strict';
var phaserSprites = 0;
(function () {
  document.body.style.margin = '0';
  const canvas = document.createElement('canvas');
  canvas.width = 160;
  canvas.height = 120;
  canvas.style.display = 'block';
  document.body.appendChild(canvas);
  const square = (scene, key, rgba) => {
    const texels = new Uint8Array(16 * 4);
    for (let i = 0; i < 16; ++i) texels.set(rgba, i * 4);
    scene.textures.addUint8Array(key, texels, 4, 4);
  };
  const game = new Phaser.Game({
    type: Phaser.WEBGL, canvas, width: 160, height: 120, banner: false, audio: {noAudio: true},
    backgroundColor: '#203040', render: {antialias: false},
    scene: {
      create() {
        square(this, 'gold', [250, 200, 20, 255]);
        square(this, 'mint', [40, 220, 160, 255]);
        this.add.image(40, 40, 'gold').setScale(8);
        this.add.image(110, 80, 'mint').setScale(8).setAlpha(0.5);
      },
    },
  });
  game.events.on('postrender', () => { phaserSprites++; });
})();
