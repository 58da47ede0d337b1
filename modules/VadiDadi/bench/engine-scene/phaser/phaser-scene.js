// Phaser 3 on its canvas renderer at 960 × 540, drawn as a side-scrolling game draws: a two-layer
// tilemap from generated data and a generated tileset scrolling under the camera, 2,000 images from
// four canvas textures bouncing over it (some spun, some translucent), about 600 additive particles
// from three moving emitters, and 24 Text objects whose text changes every frame. Every 60 frames it
// logs "engine-scene: frame N at EPOCH_MS", which the side-by-side script turns into a frame rate.
(function () {
  'use strict';
  const width = 960, height = 540, tile = 32, mapWidth = 160, mapHeight = 17, count = 2000;
  const items = [];
  const labels = [];
  let emitters = [];
  let frames = 0;
  const art = (scene, key, w, h, draw) => {
    const texture = scene.textures.createCanvas(key, w, h);
    draw(texture.getContext());
    texture.refresh();
  };
  new Phaser.Game({
    type: Phaser.CANVAS, parent: document.body, width, height, banner: false, audio: {noAudio: true},
    backgroundColor: '#101828', seed: ['engine-scene'], fps: {smoothStep: false},
    scene: {
      create() {
        for (const [key, [w, h, draw]] of Object.entries(engineSceneArt.pictures)) art(this, key, w, h, draw);
        const {ground, decoration} = engineSceneArt.map(mapWidth, mapHeight);
        const map = this.make.tilemap({tileWidth: tile, tileHeight: tile, width: mapWidth, height: mapHeight});
        const tiles = map.addTilesetImage('tiles', 'tiles', tile, tile, 0, 0);
        map.createBlankLayer('ground', tiles).putTilesAt(ground, 0, 0);
        map.createBlankLayer('decoration', tiles).putTilesAt(decoration, 0, 0);
        this.cameras.main.setBounds(0, 0, mapWidth * tile, mapHeight * tile);

        const kinds = ['coin', 'gem', 'ship', 'block'];
        for (let i = 0; i < count; ++i) {
          const kind = kinds[i % 4];
          const item = this.add.image(Math.random() * width, Math.random() * height, kind).setScrollFactor(0);
          engineSceneArt.start(item, kind);
          if (i % 9 === 0) item.setAlpha(0.4 + Math.random() * 0.5);
          items.push(item);
        }

        // Three emitters of 200 sparks a second each, living a second: about 600 alive.
        for (let i = 0; i < 3; ++i) {
          const emitter = this.add.particles(width * (i + 1) / 4, height / 2, 'spark', {
            speed: {min: 30, max: 150}, angle: {min: 0, max: 360}, lifespan: 1000, frequency: 25,
            quantity: 5, scale: {start: 1.2, end: 0.2}, alpha: {start: 1, end: 0}, blendMode: 'ADD',
          }).setScrollFactor(0);
          emitter.phase = i * 2.1;
          emitters.push(emitter);
        }

        for (let i = 0; i < 24; ++i) {
          const label = this.add.text(10 + (i % 6) * 158, 8 + Math.floor(i / 6) * 22, '', {
            fontFamily: 'Liberation Sans', fontSize: '16px', color: i % 2 ? '#ffe060' : '#ffffff',
          }).setScrollFactor(0);
          labels.push(label);
        }
        console.log('engine-scene: ready');
      },
      update() {
        ++frames;
        const camera = this.cameras.main;
        [camera.scrollX, camera.scrollY] = engineSceneArt.scroll(frames, mapWidth, width);
        for (const item of items) engineSceneArt.bounce(item, item, width, height);
        for (const emitter of emitters) [emitter.x, emitter.y] = engineSceneArt.emitterAt(frames, emitter.phase, width, height);
        for (let i = 0; i < labels.length; ++i) {
          labels[i].setText(`lane ${i + 1}: ${(frames * (i + 3)) % 100000}`);
        }
        if (frames % 60 === 0) console.log(`engine-scene: frame ${frames} at ${Date.now()}`);
      },
    },
  });
})();
