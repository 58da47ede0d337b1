// pixi.js-legacy's bunnymark with forceCanvas on a 200 × 150 canvas (BUNNY_WIDTH × BUNNY_HEIGHT):
// bunnies from a canvas-drawn texture are added BUNNY_BATCH (default 20) a frame up to BUNNY_COUNT
// (default 400) with seeded speeds and fall, bounce and spin as in the classic benchmark.
(function () {
  'use strict';
  const count = typeof BUNNY_COUNT === 'number' ? BUNNY_COUNT : 400;
  const width = typeof BUNNY_WIDTH === 'number' ? BUNNY_WIDTH : 200;
  const height = typeof BUNNY_HEIGHT === 'number' ? BUNNY_HEIGHT : 150;
  const batch = typeof BUNNY_BATCH === 'number' ? BUNNY_BATCH : 20;
  const app = new PIXI.Application({width, height, forceCanvas: true, backgroundColor: 0x204020,
                                    resolution: 1, antialias: false});
  document.body.appendChild(app.view);
  canvasFrames.canvas = app.view;
  const art = document.createElement('canvas');
  art.width = 13;
  art.height = 18;
  const a = art.getContext('2d');
  a.fillStyle = '#f4f0e8';
  a.beginPath();
  a.ellipse(6.5, 12, 5.5, 5.5, 0, 0, Math.PI * 2);
  a.fill();
  a.fillRect(3, 1, 2, 8);
  a.fillRect(8, 1, 2, 8);
  a.fillStyle = '#d04060';
  a.fillRect(4, 11, 2, 2);
  a.fillRect(8, 11, 2, 2);
  const texture = PIXI.Texture.from(art);
  const bunnies = [];
  globalThis.bunnymark = {app, bunnies};
  const gravity = 0.5;
  app.ticker.add(() => {
    for (let i = 0; i < batch && bunnies.length < count; ++i) {
      const bunny = new PIXI.Sprite(texture);
      bunny.anchor.set(0.5, 1);
      bunny.speedX = Math.random() * 5;
      bunny.speedY = Math.random() * 5 - 2.5;
      bunny.scale.set(0.5 + Math.random() * 0.5);
      bunny.rotation = Math.random() - 0.5;
      bunny.alpha = 0.5 + Math.random() * 0.5;
      bunnies.push(bunny);
      app.stage.addChild(bunny);
    }
    for (const bunny of bunnies) {
      bunny.x += bunny.speedX;
      bunny.y += bunny.speedY;
      bunny.speedY += gravity;
      if (bunny.x > width) { bunny.speedX *= -1; bunny.x = width; }
      else if (bunny.x < 0) { bunny.speedX *= -1; bunny.x = 0; }
      if (bunny.y > height) {
        bunny.speedY *= -0.85;
        bunny.y = height;
        if (Math.random() > 0.5) bunny.speedY -= Math.random() * 6;
      } else if (bunny.y < 0) { bunny.speedY = 0; bunny.y = 0; }
    }
  });
})();
