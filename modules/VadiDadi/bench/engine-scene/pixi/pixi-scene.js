// pixi.js-legacy 7 on its canvas renderer (forceCanvas) at 960 × 540, the same game as the Phaser
// scene: a two-layer tilemap from generated data scrolling under a camera (a window of tile sprites
// whose textures follow the map, as pixi has no tilemap of its own), 2,000 sprites from four canvas
// textures bouncing over it (some spun, some translucent), about 600 additive particles from three
// moving emitters (a pooled emitter: pixi has none of its own) and 24 Text objects whose text
// changes every frame. Every 60 frames it logs "engine-scene: frame N at EPOCH_MS".
(function () {
  'use strict';
  const width = 960, height = 540, tile = 32, mapWidth = 160, mapHeight = 17, count = 2000;
  const app = new PIXI.Application({width, height, forceCanvas: true, backgroundColor: 0x101828, resolution: 1});
  document.body.appendChild(app.view);
  const art = (w, h, draw) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    draw(canvas.getContext('2d'));
    return PIXI.Texture.from(canvas);
  };

  const pictures = {};
  for (const [key, [w, h, draw]] of Object.entries(engineSceneArt.pictures)) pictures[key] = art(w, h, draw);
  const sheet = pictures.tiles, textures = pictures;
  const tiles = [];
  for (let i = 0; i < 16; ++i) {
    tiles.push(new PIXI.Texture(sheet.baseTexture, new PIXI.Rectangle((i % 8) * tile, Math.floor(i / 8) * tile, tile, tile)));
  }
  const {ground, decoration} = engineSceneArt.map(mapWidth, mapHeight);
  // Each layer is a window one column wider than the view; the camera moves it and sets its tiles.
  const columns = Math.ceil(width / tile) + 1;
  const layer = (data) => {
    const container = new PIXI.Container();
    const cells = [];
    for (let y = 0; y < mapHeight; ++y) {
      for (let x = 0; x < columns; ++x) {
        const cell = new PIXI.Sprite(tiles[0]);
        cell.position.set(x * tile, y * tile);
        container.addChild(cell);
        cells.push(cell);
      }
    }
    app.stage.addChild(container);
    return (scrollX, scrollY) => {
      const first = Math.floor(scrollX / tile);
      container.position.set(-(scrollX - first * tile), -scrollY);
      for (let y = 0; y < mapHeight; ++y) {
        for (let x = 0; x < columns; ++x) {
          const cell = cells[y * columns + x];
          const index = first + x < mapWidth ? data[y][first + x] : -1;
          cell.visible = index >= 0;
          if (index >= 0) cell.texture = tiles[index];
        }
      }
    };
  };
  const layers = [layer(ground), layer(decoration)];

  const items = [];
  const kinds = ['coin', 'gem', 'ship', 'block'];
  const sprites = new PIXI.Container();
  app.stage.addChild(sprites);
  for (let i = 0; i < count; ++i) {
    const kind = kinds[i % 4];
    const item = new PIXI.Sprite(textures[kind]);
    item.anchor.set(0.5);
    item.position.set(Math.random() * width, Math.random() * height);
    engineSceneArt.start(item, kind);
    if (i % 9 === 0) item.alpha = 0.4 + Math.random() * 0.5;
    sprites.addChild(item);
    items.push(item);
  }

  // Three emitters of 200 sparks a second each, living a second: about 600 alive, from one pool.
  const sparks = new PIXI.Container();
  app.stage.addChild(sparks);
  const free = [];
  const alive = [];
  const emitters = [0, 1, 2].map((i) => ({x: width * (i + 1) / 4, y: height / 2, phase: i * 2.1, due: 0}));
  const emit = (emitter) => {
    const spark = free.pop() || sparks.addChild(new PIXI.Sprite(textures.spark));
    spark.anchor.set(0.5);
    spark.blendMode = PIXI.BLEND_MODES.ADD;
    spark.visible = true;
    const angle = Math.random() * Math.PI * 2, speed = 30 + Math.random() * 120;
    spark.position.set(emitter.x, emitter.y);
    spark.vx = Math.cos(angle) * speed;
    spark.vy = Math.sin(angle) * speed;
    spark.age = 0;
    alive.push(spark);
  };
  const stepSparks = (ms) => {
    for (const emitter of emitters) {
      emitter.due += ms;
      for (; emitter.due >= 25; emitter.due -= 25) {
        for (let k = 0; k < 5; ++k) emit(emitter);
      }
    }
    for (let i = alive.length - 1; i >= 0; --i) {
      const spark = alive[i];
      spark.age += ms;
      if (spark.age >= 1000) {
        spark.visible = false;
        alive[i] = alive[alive.length - 1];
        alive.pop();
        free.push(spark);
        continue;
      }
      const life = spark.age / 1000;
      spark.x += spark.vx * ms / 1000;
      spark.y += spark.vy * ms / 1000;
      spark.scale.set(1.2 - life);
      spark.alpha = 1 - life;
    }
  };

  const labels = [];
  for (let i = 0; i < 24; ++i) {
    const label = new PIXI.Text('', {fontFamily: 'Liberation Sans', fontSize: 16, fill: i % 2 ? '#ffe060' : '#ffffff'});
    label.position.set(10 + (i % 6) * 158, 8 + Math.floor(i / 6) * 22);
    app.stage.addChild(label);
    labels.push(label);
  }

  let frames = 0;
  app.ticker.add(() => {
    ++frames;
    const [scrollX, scrollY] = engineSceneArt.scroll(frames, mapWidth, width);
    for (const set of layers) set(scrollX, scrollY);
    for (const item of items) engineSceneArt.bounce(item, item, width, height);
    for (const emitter of emitters) [emitter.x, emitter.y] = engineSceneArt.emitterAt(frames, emitter.phase, width, height);
    // The ticker's time, capped as Phaser caps its step, so a stall does not burst the emitters.
    stepSparks(Math.min(app.ticker.deltaMS, 100));
    for (let i = 0; i < labels.length; ++i) labels[i].text = `lane ${i + 1}: ${(frames * (i + 3)) % 100000}`;
    if (frames % 60 === 0) console.log(`engine-scene: frame ${frames} at ${Date.now()}`);
  });
  console.log('engine-scene: ready');
})();
