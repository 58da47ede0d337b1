// Phaser 3 with its canvas renderer on a 320 × 180 canvas, drawn as a busy arcade game draws, more
// draws a frame than the player's recording runs ahead of its raster workers: a TileSprite
// background, 1,100 seeded images at fractional places (some translucent), additive particles
// fading out (drawn with 'lighter'), and four Text objects whose canvases are drawn again every frame. After each frame the scene draws a small canvas onto
// the game's canvas, changes it, and draws it again with 'lighter': each draw sees the source as it
// was. Nothing is turned or scaled, and no tile is cut from a sheet: those edges depart from
// Chromium's on their own (its scaled images' edges are not antialiased, its cut tiles bleed).
(function () {
  'use strict';
  const width = 320, height = 180, tile = 16;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.appendChild(canvas);
  canvasFrames.canvas = canvas;
  const items = [];
  const labels = [];
  let frames = 0;
  const board = document.createElement('canvas');
  board.width = 24;
  board.height = 12;
  const art = (scene, key, w, h, draw) => {
    const texture = scene.textures.createCanvas(key, w, h);
    draw(texture.getContext());
    texture.refresh();
  };
  const game = new Phaser.Game({
    type: Phaser.CANVAS, canvas, width, height, banner: false, audio: {noAudio: true},
    backgroundColor: '#101828', seed: ['crowd'], fps: {smoothStep: false},
    scene: {
      create() {
        art(this, 'tiles', tile * 4, tile * 2, (g) => {
          for (let i = 0; i < 4; ++i) {
            g.fillStyle = `hsl(${100 + i * 25}, 40%, ${20 + i * 6}%)`;
            g.fillRect(i * tile, 0, tile, tile);
            g.fillStyle = `hsl(${20 + i * 60}, 70%, 60%)`;
            g.fillRect(i * tile + 4, tile + 4, 8, 8);
          }
        });
        art(this, 'dot', 6, 6, (g) => {
          g.fillStyle = '#f0d040';
          g.fillRect(1, 0, 4, 6);
          g.fillRect(0, 1, 6, 4);
        });
        art(this, 'bar', 8, 3, (g) => {
          g.fillStyle = '#60e0f0';
          g.fillRect(0, 0, 8, 3);
        });
        art(this, 'spark', 8, 8, (g) => {
          const glow = g.createRadialGradient(4, 4, 0, 4, 4, 4);
          glow.addColorStop(0, 'rgba(255, 220, 160, 1)');
          glow.addColorStop(1, 'rgba(255, 80, 0, 0)');
          g.fillStyle = glow;
          g.fillRect(0, 0, 8, 8);
        });
        this.add.tileSprite(0, 0, width, height, 'tiles').setOrigin(0, 0).setScrollFactor(0);
        for (let i = 0; i < 1100; ++i) {
          const item = this.add.image(Math.random() * width, Math.random() * height, i % 3 ? 'dot' : 'bar')
            .setScrollFactor(0);
          item.vx = (Math.random() - 0.5) * 3;
          item.vy = (Math.random() - 0.5) * 3;
          if (i % 5 === 0) item.setAlpha(0.5);
          items.push(item);
        }
        this.add.particles(width / 2, height / 2, 'spark', {
          speed: {min: 20, max: 80}, angle: {min: 0, max: 360}, lifespan: 800, frequency: 20, quantity: 2,
          alpha: {start: 1, end: 0}, blendMode: 'ADD',
        }).setScrollFactor(0);
        for (let i = 0; i < 4; ++i) {
          labels.push(this.add.text(4 + i * 78, 4, '', {fontFamily: 'Liberation Sans', fontSize: '12px', color: '#ffffff'})
            .setScrollFactor(0));
        }
      },
      update() {
        ++frames;
        for (const item of items) {
          item.x += item.vx;
          item.y += item.vy;
          if (item.x < 0 || item.x > width) item.vx = -item.vx;
          if (item.y < 0 || item.y > height) item.vy = -item.vy;
        }
        for (let i = 0; i < labels.length; ++i) labels[i].setText(`n${i} ${(frames * (i + 7)) % 1000}`);
      },
    },
  });
  game.events.on('postrender', () => {
    const c = canvas.getContext('2d');
    const b = board.getContext('2d');
    b.globalCompositeOperation = 'copy';
    b.fillStyle = `rgb(${(frames * 9) % 256}, 40, 200)`;
    b.fillRect(0, 0, 24, 12);
    c.save();
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.globalAlpha = 1;
    c.globalCompositeOperation = 'source-over';
    c.drawImage(board, 4, 160);
    b.fillStyle = 'rgba(0, 255, 0, 0.5)';
    b.fillRect(6, 0, 12, 12);
    c.globalCompositeOperation = 'lighter';
    c.drawImage(board, 32, 160);
    c.drawImage(board, 40, 164);
    c.restore();
  });
})();
