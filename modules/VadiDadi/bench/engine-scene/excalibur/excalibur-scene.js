// Excalibur on its Canvas 2D graphics context at 960 × 540, the same game as the Phaser scene: two
// TileMaps from generated data and a generated tileset scrolling under the camera, 2,000 screen
// actors from four canvas images bouncing over it (some spun, some translucent), about 600 additive
// particles from three moving ParticleEmitters (Excalibur has no blend modes: the spark graphic
// draws with 'lighter' on the canvas context) and 24 Labels whose text changes every frame. Every
// 10 frames it logs "engine-scene: frame N at EPOCH_MS" (the scene runs near 10 frames a second
// in Chromium, so 60 would leave a measuring window one or two marks).
(function () {
  'use strict';
  const width = 960, height = 540, tile = 32, mapWidth = 160, mapHeight = 17, count = 2000;
  ex.Flags.useCanvasGraphicsContext();
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  const game = new ex.Engine({
    canvasElement: canvas, width, height, displayMode: ex.DisplayMode.Fixed, pixelRatio: 1,
    suppressHiDPIScaling: true, suppressPlayButton: true, suppressConsoleBootMessage: true,
    antialiasing: true, backgroundColor: ex.Color.fromHex('#101828'),
  });
  const art = (w, h, draw) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    draw(c.getContext('2d'));
    return ex.ImageSource.fromHtmlCanvasElement(c);
  };
  class AdditiveSprite extends ex.Sprite {
    _drawImage(context, x, y) {
      // Graphic.draw saves and restores the context around this.
      context.__ctx.globalCompositeOperation = 'lighter';
      super._drawImage(context, x, y);
    }
  }

  const images = {};
  for (const [key, [w, h, draw]] of Object.entries(engineSceneArt.pictures)) images[key] = art(w, h, draw);
  const tileImage = images.tiles;

  Promise.all(Object.values(images).map((image) => image.ready)).then(() => {
    const sheet = ex.SpriteSheet.fromImageSource({
      image: tileImage, grid: {rows: 2, columns: 8, spriteWidth: tile, spriteHeight: tile},
    });
    const ground = new ex.TileMap({pos: ex.vec(0, 0), tileWidth: tile, tileHeight: tile, columns: mapWidth, rows: mapHeight});
    const decoration = new ex.TileMap({pos: ex.vec(0, 0), tileWidth: tile, tileHeight: tile, columns: mapWidth, rows: mapHeight});
    decoration.z = 1;
    const data = engineSceneArt.map(mapWidth, mapHeight);
    for (let y = 0; y < mapHeight; ++y) {
      for (let x = 0; x < mapWidth; ++x) {
        ground.getTile(x, y).addGraphic(sheet.sprites[data.ground[y][x]]);
        if (data.decoration[y][x] >= 0) decoration.getTile(x, y).addGraphic(sheet.sprites[data.decoration[y][x]]);
      }
    }
    game.add(ground);
    game.add(decoration);

    const items = [];
    const kinds = ['coin', 'gem', 'ship', 'block'];
    const sprites = Object.fromEntries(kinds.map((kind) => [kind, images[kind].toSprite()]));
    for (let i = 0; i < count; ++i) {
      const kind = kinds[i % 4];
      const item = new ex.Actor({pos: ex.vec(Math.random() * width, Math.random() * height), coordPlane: ex.CoordPlane.Screen, z: 2});
      item.graphics.use(sprites[kind]);
      engineSceneArt.start(item, kind);
      if (i % 9 === 0) item.graphics.opacity = 0.4 + Math.random() * 0.5;
      game.add(item);
      items.push(item);
    }

    // Three emitters of 200 sparks a second each, living a second: about 600 alive. The sparks live
    // in the world, so the emitters follow the camera to stay in view.
    const spark = new AdditiveSprite({image: images.spark});
    const emitters = [];
    for (let i = 0; i < 3; ++i) {
      const emitter = new ex.ParticleEmitter({
        pos: ex.vec(width * (i + 1) / 4, height / 2), z: 3, emitterType: ex.EmitterType.Circle, radius: 0,
        emitRate: 200, isEmitting: true, random: new ex.Random(7 + i),
        particle: {life: 1000, minSpeed: 30, maxSpeed: 150, minAngle: 0, maxAngle: Math.PI * 2, opacity: 1, fade: true, graphic: spark},
      });
      emitter.phase = i * 2.1;
      game.add(emitter);
      emitters.push(emitter);
    }

    const labels = [];
    for (let i = 0; i < 24; ++i) {
      const font = new ex.Font({family: 'Liberation Sans', size: 16, unit: ex.FontUnit.Px, color: ex.Color.fromHex(i % 2 ? '#ffe060' : '#ffffff')});
      const label = new ex.Label({text: '', pos: ex.vec(10 + (i % 6) * 158, 22 + Math.floor(i / 6) * 22), font, coordPlane: ex.CoordPlane.Screen, z: 4});
      game.add(label);
      labels.push(label);
    }

    let frames = 0;
    game.on('preupdate', () => {
      ++frames;
      const camera = game.currentScene.camera;
      const [scrollX, scrollY] = engineSceneArt.scroll(frames, mapWidth, width);
      camera.pos = ex.vec(scrollX + width / 2, scrollY + height / 2);
      for (const item of items) engineSceneArt.bounce(item, item.pos, width, height);
      for (const emitter of emitters) {
        const [x, y] = engineSceneArt.emitterAt(frames, emitter.phase, width, height);
        emitter.pos = ex.vec(scrollX + x, scrollY + y);
      }
      for (let i = 0; i < labels.length; ++i) labels[i].text = `lane ${i + 1}: ${(frames * (i + 3)) % 100000}`;
      if (frames % 10 === 0) console.log(`engine-scene: frame ${frames} at ${Date.now()}`);
    });
    return game.start();
  }).then(() => console.log('engine-scene: ready'), (e) => console.log('engine-scene: failed ' + (e && e.stack || e)));
})();
