// Phaser 3 with its canvas renderer on a 200 × 150 canvas: a scrolling TileSprite from an 8 × 8
// canvas texture, seeded sprites that move, spin and blend (each of sixteen of Phaser's blend modes,
// which its canvas renderer draws as composite operations), and a Text that counts frames.
(function () {
  'use strict';
  const canvas = document.createElement('canvas');
  canvas.width = 200;
  canvas.height = 150;
  document.body.appendChild(canvas);
  canvasFrames.canvas = canvas;
  const blends = ['NORMAL', 'ADD', 'MULTIPLY', 'SCREEN', 'OVERLAY', 'DARKEN', 'LIGHTEN', 'COLOR_DODGE', 'COLOR_BURN',
                  'HARD_LIGHT', 'SOFT_LIGHT', 'DIFFERENCE', 'EXCLUSION', 'HUE', 'SATURATION', 'LUMINOSITY'];
  let sprites = [];
  let tiles = null;
  let label = null;
  let frames = 0;
  new Phaser.Game({
    type: Phaser.CANVAS, canvas, width: 200, height: 150, banner: false, audio: {noAudio: true},
    backgroundColor: '#183050', fps: {smoothStep: false},
    scene: {
      create() {
        const tile = this.textures.createCanvas('tile', 8, 8);
        const t = tile.getContext();
        t.fillStyle = '#2a4f7a';
        t.fillRect(0, 0, 8, 8);
        t.fillStyle = '#e0c040';
        t.fillRect(0, 0, 4, 4);
        t.fillRect(4, 4, 4, 4);
        tile.refresh();
        const ball = this.textures.createCanvas('ball', 24, 24);
        const b = ball.getContext();
        const gradient = b.createRadialGradient(9, 9, 2, 12, 12, 12);
        gradient.addColorStop(0, '#ffffff');
        gradient.addColorStop(0.5, '#40c0ff');
        gradient.addColorStop(1, 'rgba(0, 64, 160, 0)');
        b.fillStyle = gradient;
        b.fillRect(0, 0, 24, 24);
        ball.refresh();
        tiles = this.add.tileSprite(100, 40, 200, 80, 'tile');
        for (let i = 0; i < 16; ++i) {
          const sprite = this.add.image(Math.random() * 200, Math.random() * 150, 'ball');
          sprite.setBlendMode(Phaser.BlendModes[blends[i % blends.length]]);
          sprite.setScale(0.75 + Math.random());
          sprite.setAlpha(0.6 + Math.random() * 0.4);
          sprite.vx = (Math.random() - 0.5) * 3;
          sprite.vy = (Math.random() - 0.5) * 3;
          sprite.spin = (Math.random() - 0.5) * 0.1;
          sprites.push(sprite);
        }
        label = this.add.text(6, 122, 'frame 0', {fontFamily: 'Liberation Sans', fontSize: '16px', color: '#ffffff'});
      },
      update() {
        ++frames;
        tiles.tilePositionX += 0.5;
        tiles.tilePositionY += 0.25;
        for (const sprite of sprites) {
          sprite.x += sprite.vx;
          sprite.y += sprite.vy;
          if (sprite.x < 0 || sprite.x > 200) sprite.vx = -sprite.vx;
          if (sprite.y < 0 || sprite.y > 150) sprite.vy = -sprite.vy;
          sprite.rotation += sprite.spin;
        }
        label.setText('frame ' + frames);
      },
    },
  });
})();
