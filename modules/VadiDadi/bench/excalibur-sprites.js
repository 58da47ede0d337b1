// Excalibur with its canvas flag (the Canvas 2D graphics context) on 800 × 600, drawn as a sprite
// game draws: 1,500 seeded actors with Sprite graphics from two canvas-drawn images (some spinning,
// some scaled, some translucent) bouncing off the edges, a static title Label and a Label that
// changes every frame.
(function () {
  'use strict';
  const width = 800, height = 600, count = 1500;
  ex.Flags.useCanvasGraphicsContext();
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  canvasFrames.canvas = canvas;
  const game = new ex.Engine({
    canvasElement: canvas, width, height, displayMode: ex.DisplayMode.Fixed, pixelRatio: 1,
    suppressHiDPIScaling: true, suppressPlayButton: true, suppressConsoleBootMessage: true,
    antialiasing: true, backgroundColor: ex.Color.fromHex('#182030'),
  });
  const art = (w, h, draw) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    draw(c.getContext('2d'));
    return ex.ImageSource.fromHtmlCanvasElement(c);
  };
  const gem = art(16, 16, (g) => {
    g.fillStyle = '#40d0f0';
    g.beginPath();
    g.moveTo(8, 0);
    g.lineTo(16, 8);
    g.lineTo(8, 16);
    g.lineTo(0, 8);
    g.fill();
    g.fillStyle = '#e0ffff';
    g.fillRect(6, 4, 3, 3);
  });
  const bug = art(18, 14, (g) => {
    g.fillStyle = '#e05050';
    g.beginPath();
    g.ellipse(9, 8, 8, 6, 0, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = '#202020';
    g.fillRect(5, 5, 2, 2);
    g.fillRect(11, 5, 2, 2);
  });
  Promise.all([gem.ready, bug.ready]).then(() => {
    const sprites = [gem.toSprite(), bug.toSprite()];
    for (let i = 0; i < count; ++i) {
      const actor = new ex.Actor({
        pos: ex.vec(Math.random() * width, Math.random() * height),
        vel: ex.vec((Math.random() - 0.5) * 240, (Math.random() - 0.5) * 240),
        angularVelocity: i % 4 === 0 ? (Math.random() - 0.5) * 4 : 0,
      });
      actor.graphics.use(sprites[i % 2]);
      if (i % 5 === 0) actor.scale = ex.vec(1.5, 1.5);
      if (i % 7 === 0) actor.graphics.opacity = 0.5 + Math.random() * 0.5;
      actor.on('postupdate', () => {
        if (actor.pos.x < 0 || actor.pos.x > width) actor.vel.x = -actor.vel.x;
        if (actor.pos.y < 0 || actor.pos.y > height) actor.vel.y = -actor.vel.y;
      });
      game.add(actor);
    }
    const font = (size) => new ex.Font({family: 'Liberation Sans', size, unit: ex.FontUnit.Px, color: ex.Color.White});
    game.add(new ex.Label({text: 'BUG SWARM', pos: ex.vec(12, 36), font: font(28)}));
    const score = new ex.Label({text: 'score 0', pos: ex.vec(12, 585), font: font(20)});
    let frames = 0;
    score.on('preupdate', () => { score.text = 'score ' + ++frames * 10; });
    game.add(score);
    return game.start();
  }).catch((e) => { canvasFrames.error = String(e && e.stack || e); });
})();
