// One benchmark body shared by the runtime benchmark (dom_core_canvas_bench) and headless Chromium
// (canvas-bench.mjs): `runCanvasBench(kind)` does one round of the named work on canvases made
// once, and reads one pixel back so the drawing is finished inside the round.
globalThis.canvasBenchSetup = function () {
  const make = (w, h) => { const c = document.createElement('canvas'); c.width = w; c.height = h; return c; };
  const target = make(1920, 1080);
  const ctx = target.getContext('2d');
  const sprite = make(64, 64);
  const s = sprite.getContext('2d');
  for (let i = 0; i < 64; i += 8) { s.fillStyle = `rgb(${i * 4}, ${255 - i * 4}, 128)`; s.fillRect(i, 0, 8, 64); }
  const tile = make(8, 8);
  const t = tile.getContext('2d');
  t.fillStyle = '#c33'; t.fillRect(0, 0, 4, 4); t.fillRect(4, 4, 4, 4);
  t.fillStyle = '#3c3'; t.fillRect(4, 0, 4, 4); t.fillRect(0, 4, 4, 4);
  const pattern = ctx.createPattern(tile, 'repeat');
  const image = ctx.getImageData(0, 0, 1920, 1080);
  globalThis.canvasBench = { ctx, sprite, pattern, image };
};
// The score lines of fillText, strokeText and measureText; the New kinds never give one twice.
let canvasBenchSerial = 0;
function canvasBenchLine(kind, i) {
  return 'Score: ' + (kind.endsWith('New') ? 1000000 + canvasBenchSerial++ : 100000 + i * 37) + ' lives 3';
}
// Short HUD labels of mixed scripts as games show them: Latin, Cyrillic, CJK and emoji beside a
// number that changes, each label a few words.
const canvasBenchLabels = [
  (n) => 'HP ' + n % 100 + '/100',
  (n) => 'Очки: ' + n,
  (n) => '得分 ' + n,
  (n) => '⭐ ' + n % 1000 + ' 💎 ' + n % 97,
  (n) => 'Lv ' + n % 60 + ' 勇者 Иван',
  (n) => 'Gold ' + n + ' 🪙',
  (n) => 'Уровень ' + n % 40 + ' – Boss',
  (n) => '残り ' + n % 300 + '秒',
];
function canvasBenchMixed(kind, i) {
  const n = kind.endsWith('New') ? 1000000 + canvasBenchSerial++ : 1000 + i * 37;
  return canvasBenchLabels[i % canvasBenchLabels.length](n);
}
globalThis.runCanvasBench = function (kind) {
  const { ctx, sprite, pattern, image } = globalThis.canvasBench;
  if (kind.startsWith('mixed')) {
    // 1,000 short mixed-script labels filled, outlined or measured, at 18 px in the system's sans.
    ctx.font = '18px sans-serif';
    ctx.fillStyle = '#123';
    ctx.strokeStyle = '#123';
    ctx.lineWidth = 1;
    const x = (i) => (i * 13) % 1700, y = (i) => 30 + (i * 7) % 1000;
    if (kind.startsWith('mixedFillText')) {
      for (let i = 0; i < 1000; i++) ctx.fillText(canvasBenchMixed(kind, i), x(i), y(i));
    } else if (kind.startsWith('mixedStrokeText')) {
      for (let i = 0; i < 1000; i++) ctx.strokeText(canvasBenchMixed(kind, i), x(i), y(i));
    } else {
      let sum = 0;
      for (let i = 0; i < 1000; i++) sum += ctx.measureText(canvasBenchMixed(kind, i)).width;
      globalThis.canvasBenchSum = sum;
    }
  } else if (kind === 'fillText' || kind === 'fillTextNew') {
    // 1,000 twenty-character texts: a score line that changes and moves.
    ctx.font = '20px "DejaVu Sans"';
    ctx.fillStyle = '#123';
    for (let i = 0; i < 1000; i++) ctx.fillText(canvasBenchLine(kind, i), (i * 13) % 1700, 30 + (i * 7) % 1000);
  } else if (kind === 'strokeText' || kind === 'strokeTextNew') {
    // The same score lines outlined.
    ctx.font = '20px "DejaVu Sans"';
    ctx.strokeStyle = '#123';
    ctx.lineWidth = 1;
    for (let i = 0; i < 1000; i++) {
      ctx.strokeText(canvasBenchLine(kind, i), (i * 13) % 1700, 30 + (i * 7) % 1000);
    }
  } else if (kind === 'tiltedStrokeTextNew') {
    // Score lines never given before, outlined on a tilted stamp: a turned transform puts each
    // glyph at a phase of its own.
    ctx.font = '20px "DejaVu Sans"';
    ctx.strokeStyle = '#123';
    ctx.lineWidth = 1;
    for (let i = 0; i < 1000; i++) {
      ctx.setTransform(0.98, -0.2, 0.2, 0.98, (i * 13) % 1700, 30 + (i * 7) % 1000);
      ctx.strokeText(canvasBenchLine(kind, i), 0, 0);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  } else if (kind === 'measureText' || kind === 'measureTextNew') {
    // 1,000 measures of changing twenty-character texts; the widths summed so none is skipped.
    ctx.font = '20px "DejaVu Sans"';
    let sum = 0;
    for (let i = 0; i < 1000; i++) sum += ctx.measureText(canvasBenchLine(kind, i)).width;
    globalThis.canvasBenchSum = sum;
  } else if (kind === 'drawImageRotated') {
    // 1,000 rotated nine-argument draws of a 64 x 64 sprite's quarter.
    for (let i = 0; i < 1000; i++) {
      ctx.setTransform(Math.cos(i), Math.sin(i), -Math.sin(i), Math.cos(i), (i * 17) % 1900, (i * 11) % 1060);
      ctx.drawImage(sprite, 16, 16, 32, 32, -24, -24, 48, 48);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  } else if (kind === 'patternFill') {
    ctx.fillStyle = pattern;
    ctx.fillRect(0, 0, 1280, 720);
  } else if (kind === 'imageData') {
    ctx.putImageData(ctx.getImageData(0, 0, 1920, 1080), 0, 0);
  } else if (kind === 'putImageData') {
    ctx.putImageData(image, 0, 0);
  }
  return ctx.getImageData(0, 0, 1, 1).data[3];
};
