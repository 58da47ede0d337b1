// Excalibur with its canvas flag (the Canvas 2D graphics context) on a 200 × 150 canvas: seeded
// actors with rectangle and circle graphics that move, spin and bounce, and a label.
(function () {
  'use strict';
  ex.Flags.useCanvasGraphicsContext();
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  canvasFrames.canvas = canvas;
  const game = new ex.Engine({
    canvasElement: canvas, width: 200, height: 150, displayMode: ex.DisplayMode.Fixed, pixelRatio: 1,
    suppressHiDPIScaling: true, suppressPlayButton: true, suppressConsoleBootMessage: true,
    antialiasing: true, backgroundColor: ex.Color.fromHex('#302018'), fixedUpdateFps: undefined,
  });
  const colours = ['#e04040', '#40e080', '#4080f0', '#f0d040'];
  for (let i = 0; i < 12; ++i) {
    const actor = new ex.Actor({
      pos: ex.vec(20 + Math.random() * 160, 20 + Math.random() * 110),
      vel: ex.vec((Math.random() - 0.5) * 120, (Math.random() - 0.5) * 120),
      angularVelocity: (Math.random() - 0.5) * 4,
    });
    const colour = ex.Color.fromHex(colours[i % colours.length]);
    actor.graphics.use(i % 2 ? new ex.Circle({radius: 6 + Math.random() * 6, color: colour})
                             : new ex.Rectangle({width: 10 + Math.random() * 14, height: 8 + Math.random() * 10,
                                                 color: colour}));
    actor.graphics.opacity = 0.7 + Math.random() * 0.3;
    actor.on('postupdate', () => {
      if (actor.pos.x < 0 || actor.pos.x > 200) actor.vel.x = -actor.vel.x;
      if (actor.pos.y < 0 || actor.pos.y > 150) actor.vel.y = -actor.vel.y;
    });
    game.add(actor);
  }
  const label = new ex.Label({text: 'Excalibur', pos: ex.vec(8, 132),
                              font: new ex.Font({family: 'Liberation Sans', size: 14, unit: ex.FontUnit.Px,
                                                 color: ex.Color.White})});
  game.add(label);
  game.start().catch((e) => { canvasFrames.error = String(e && e.stack || e); });
})();
