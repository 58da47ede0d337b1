// A Phaser game in WebGL mode with one sprite from a generated texture on a 64 × 64 canvas; once the
// tenth frame is rendered `phaserResult` holds the renderer type and two read-back pixels (sprite,
// background), read before the frame is handed on.
'use strict';
var phaserResult = 'pending';
(function () {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  document.body.appendChild(canvas);
  let frames = 0;
  const game = new Phaser.Game({
    type: Phaser.WEBGL, canvas, width: 64, height: 64, banner: false, audio: {noAudio: true},
    backgroundColor: '#203040', render: {preserveDrawingBuffer: true, antialias: false},
    scene: {
      create() {
        const texels = new Uint8Array(16 * 4);
        for (let i = 0; i < 16; ++i) texels.set([250, 200, 20, 255], i * 4);
        this.textures.addUint8Array('dot', texels, 4, 4);
        this.add.image(20, 20, 'dot').setScale(4);
      },
    },
  });
  game.events.on('postrender', () => {
        if (++frames !== 10) return;
        const gl = game.renderer.gl;
        const sprite = new Uint8Array(4);
        const background = new Uint8Array(4);
        gl.readPixels(20, 64 - 20, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, sprite);
        gl.readPixels(50, 10, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, background);
        phaserResult = JSON.stringify({renderer: game.renderer.type, sprite: Array.from(sprite),
                                       background: Array.from(background)});
  });
})();
