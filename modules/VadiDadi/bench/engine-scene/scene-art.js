// What the three engine scenes share, loaded after seed.js and before the engine: the pictures each
// draws on a canvas of its engine's (a size and a drawing each) and the map's seeded data.
(function () {
  'use strict';
  const tile = 32;
  const radial = (g, inner, stops) => {
    const gradient = g.createRadialGradient(...inner);
    for (const [at, colour] of stops) gradient.addColorStop(at, colour);
    return gradient;
  };
  const pictures = {
    // Eight ground tiles and eight decoration tiles (transparent around their shape).
    tiles: [tile * 8, tile * 2, (g) => {
      for (let i = 0; i < 8; ++i) {
        g.fillStyle = `hsl(${100 + i * 12}, 35%, ${18 + i * 3}%)`;
        g.fillRect(i * tile, 0, tile, tile);
        g.fillStyle = `hsl(${90 + i * 12}, 45%, ${28 + i * 3}%)`;
        for (let k = 0; k < 6; ++k) g.fillRect(i * tile + ((k * 11 + i * 5) % 28), (k * 7 + i * 3) % 28, 4, 4);
        g.fillStyle = `hsl(${30 + i * 20}, 60%, 55%)`;
        g.beginPath();
        g.arc(i * tile + 16, tile + 16, 6 + (i % 4) * 2, 0, Math.PI * 2);
        g.fill();
        g.fillRect(i * tile + 4, tile + 26, 24, 4);
      }
    }],
    coin: [16, 16, (g) => {
      g.fillStyle = radial(g, [6, 6, 1, 8, 8, 8], [[0, '#fff8c0'], [0.6, '#e0b020'], [1, 'rgba(160, 96, 0, 0)']]);
      g.fillRect(0, 0, 16, 16);
    }],
    gem: [14, 14, (g) => {
      g.fillStyle = '#40d0f0';
      g.beginPath();
      g.moveTo(7, 0);
      g.lineTo(14, 7);
      g.lineTo(7, 14);
      g.lineTo(0, 7);
      g.fill();
    }],
    ship: [24, 20, (g) => {
      g.fillStyle = '#60f080';
      g.beginPath();
      g.moveTo(23, 10);
      g.lineTo(2, 2);
      g.lineTo(7, 10);
      g.lineTo(2, 18);
      g.closePath();
      g.fill();
    }],
    block: [12, 12, (g) => {
      g.fillStyle = '#f06070';
      g.fillRect(0, 0, 12, 12);
      g.fillStyle = '#ffd0d8';
      g.fillRect(2, 2, 4, 4);
    }],
    spark: [16, 16, (g) => {
      g.fillStyle = radial(g, [8, 8, 0, 8, 8, 8],
                           [[0, 'rgba(255, 240, 200, 1)'], [0.4, 'rgba(255, 140, 40, 0.6)'], [1, 'rgba(255, 60, 0, 0)']]);
      g.fillRect(0, 0, 16, 16);
    }],
  };
  // The map's data: rolling ground below a seeded skyline, decoration (tiles 8 to 15, or -1 for
  // none) on a third of the cells; rows of columns.
  const map = (width, height) => {
    const ground = [], decoration = [];
    let top = 9;
    for (let y = 0; y < height; ++y) {
      ground.push([]);
      decoration.push([]);
    }
    for (let x = 0; x < width; ++x) {
      top = Math.max(4, Math.min(13, top + Math.floor(Math.random() * 3) - 1));
      for (let y = 0; y < height; ++y) {
        ground[y].push(y >= top ? Math.floor(Math.random() * 8) : (x + y) % 3 === 0 ? 6 + (y % 2) : 0);
        decoration[y].push(Math.random() < 0.33 ? 8 + Math.floor(Math.random() * 8) : -1);
      }
    }
    return {ground, decoration};
  };
  // One frame's motion, the same in each engine: the camera's scroll, an item started and bouncing in
  // the view (its place read and written through `at`, the engine's own point), an emitter's path.
  const scroll = (frames, mapWidth, width) => [(frames * 3) % (mapWidth * tile - width), 2 + Math.sin(frames / 40) * 2];
  const start = (item, kind) => {
    item.vx = (Math.random() - 0.5) * 5;
    item.vy = (Math.random() - 0.5) * 5;
    item.spin = kind === 'ship' || kind === 'block' ? (Math.random() - 0.5) * 0.1 : 0;
  };
  const bounce = (item, at, width, height) => {
    at.x += item.vx;
    at.y += item.vy;
    if (at.x < 0 || at.x > width) item.vx = -item.vx;
    if (at.y < 0 || at.y > height) item.vy = -item.vy;
    if (item.spin) item.rotation += item.spin;
  };
  const emitterAt = (frames, phase, width, height) =>
    [width / 2 + Math.sin(frames / 50 + phase) * 380, height / 2 + Math.cos(frames / 35 + phase) * 200];
  globalThis.engineSceneArt = {tile, pictures, map, scroll, start, bounce, emitterAt};
})();
