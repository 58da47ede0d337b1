// Phaser 3 with its canvas renderer on 800 × 600, drawn as a sprite-heavy arcade game draws: a
// full-screen background image, 3,000 seeded images from three canvas textures (coins that only
// move, stars scaled up and down, ships turned to their heading, some translucent) bouncing off the
// edges, and a static title and a score Text that changes every frame.
(function () {
  'use strict';
  const width = 800, height = 600, count = 3000;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.appendChild(canvas);
  canvasFrames.canvas = canvas;
  const items = [];
  let score = null;
  let frames = 0;
  new Phaser.Game({
    type: Phaser.CANVAS, canvas, width, height, banner: false, audio: {noAudio: true},
    backgroundColor: '#000000', fps: {smoothStep: false},
    scene: {
      create() {
        const bg = this.textures.createCanvas('bg', width, height);
        const g = bg.getContext();
        const sky = g.createLinearGradient(0, 0, 0, height);
        sky.addColorStop(0, '#101838');
        sky.addColorStop(1, '#402850');
        g.fillStyle = sky;
        g.fillRect(0, 0, width, height);
        g.fillStyle = 'rgba(255, 255, 255, 0.6)';
        for (let i = 0; i < 200; ++i) g.fillRect(Math.floor(Math.random() * width), Math.floor(Math.random() * height), 1, 1);
        bg.refresh();
        const coin = this.textures.createCanvas('coin', 16, 16);
        const c = coin.getContext();
        const shine = c.createRadialGradient(6, 6, 1, 8, 8, 8);
        shine.addColorStop(0, '#fff8c0');
        shine.addColorStop(0.6, '#e0b020');
        shine.addColorStop(1, 'rgba(160, 96, 0, 0)');
        c.fillStyle = shine;
        c.fillRect(0, 0, 16, 16);
        coin.refresh();
        const star = this.textures.createCanvas('star', 12, 12);
        const s = star.getContext();
        s.fillStyle = '#a0e0ff';
        s.beginPath();
        for (let i = 0; i < 10; ++i) {
          const r = i % 2 ? 2.5 : 6, a = i * Math.PI / 5;
          s.lineTo(6 + r * Math.sin(a), 6 - r * Math.cos(a));
        }
        s.fill();
        star.refresh();
        const ship = this.textures.createCanvas('ship', 20, 20);
        const p = ship.getContext();
        p.fillStyle = '#60f080';
        p.beginPath();
        p.moveTo(19, 10);
        p.lineTo(2, 2);
        p.lineTo(6, 10);
        p.lineTo(2, 18);
        p.closePath();
        p.fill();
        ship.refresh();
        this.add.image(width / 2, height / 2, 'bg');
        for (let i = 0; i < count; ++i) {
          const kind = i % 20 < 12 ? 'coin' : i % 20 < 17 ? 'star' : 'ship';
          const item = this.add.image(Math.random() * width, Math.random() * height, kind);
          item.vx = (Math.random() - 0.5) * 6;
          item.vy = (Math.random() - 0.5) * 6;
          if (kind === 'star') item.pulse = Math.random() * Math.PI * 2;
          if (kind === 'ship') item.rotation = Math.atan2(item.vy, item.vx);
          if (i % 7 === 0) item.setAlpha(0.5 + Math.random() * 0.5);
          items.push(item);
        }
        this.add.text(12, 10, 'SPRITE STORM', {fontFamily: 'Liberation Sans', fontSize: '28px', color: '#ffe060'});
        score = this.add.text(12, 560, 'score 0', {fontFamily: 'Liberation Sans', fontSize: '20px', color: '#ffffff'});
      },
      update() {
        ++frames;
        for (const item of items) {
          item.x += item.vx;
          item.y += item.vy;
          let turned = false;
          if (item.x < 0 || item.x > width) { item.vx = -item.vx; turned = true; }
          if (item.y < 0 || item.y > height) { item.vy = -item.vy; turned = true; }
          if (item.pulse !== undefined) item.setScale(1 + 0.5 * Math.sin(item.pulse + frames * 0.05));
          else if (turned && item.texture.key === 'ship') item.rotation = Math.atan2(item.vy, item.vx);
        }
        score.setText('score ' + frames * 10);
      },
    },
  });
})();
