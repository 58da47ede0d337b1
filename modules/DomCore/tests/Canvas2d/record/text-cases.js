// Canvas text as drawn by the platform's fonts (DejaVu Sans, Liberation Sans, Noto Sans Hebrew, Noto Sans):
// measureText's fields and where fillText lands. Recorded by record.mjs into
// expectations/canvas2d-text.json; the runtime runs them over its text engine.
//# case text-measure-fields
const ctx = canvasOf(4, 4).getContext('2d');
const fields = (m) => [m.width, m.actualBoundingBoxLeft, m.actualBoundingBoxRight, m.actualBoundingBoxAscent,
  m.actualBoundingBoxDescent, m.fontBoundingBoxAscent, m.fontBoundingBoxDescent, m.emHeightAscent, m.emHeightDescent,
  m.hangingBaseline, m.alphabeticBaseline, m.ideographicBaseline];
for (const font of ['20px "DejaVu Sans"', '17px "Liberation Sans"', 'bold 31px "DejaVu Sans"', '13.5px "Liberation Sans"']) {
  ctx.font = font;
  for (const text of ['Hello, world', 'gjpqy', '\u00c5\u00c9|', 'iiiiiiiiiiiiiiiiiiii', ' .']) metrics(font + ' ' + text, fields(ctx.measureText(text)));
}
//# case text-measure-empty
const ctx = canvasOf(4, 4).getContext('2d');
for (const font of ['10px "DejaVu Sans"', '20px "Liberation Sans"']) {
  ctx.font = font;
  for (const baseline of ['alphabetic', 'top', 'middle', 'bottom']) {
    ctx.textBaseline = baseline;
    const m = ctx.measureText('');
    metrics(font + ' ' + baseline, [m.width, m.actualBoundingBoxLeft, m.actualBoundingBoxRight, m.actualBoundingBoxAscent,
      m.actualBoundingBoxDescent, m.fontBoundingBoxAscent, m.fontBoundingBoxDescent, m.hangingBaseline,
      m.alphabeticBaseline, m.ideographicBaseline]);
  }
}
//# case text-font-variant-caps
const ctx = canvasOf(4, 4).getContext('2d');
log(typeof ctx.fontVariantCaps, ctx.fontVariantCaps, ctx.font);
for (const value of ['small-caps', 'all-small-caps', 'petite-caps', 'all-petite-caps', 'unicase', 'titling-caps', 'bogus',
  'SMALL-CAPS', 'normal']) {
  ctx.font = '12px serif';
  ctx.fontVariantCaps = value;
  log(value, ctx.fontVariantCaps, ctx.font);
}
ctx.fontVariantCaps = 'all-small-caps';
ctx.font = 'small-caps 15px serif';
log(ctx.fontVariantCaps, ctx.font);
ctx.font = 'bold 15px serif';
log(ctx.fontVariantCaps, ctx.font);
ctx.fontVariantCaps = 'petite-caps';
ctx.save();
ctx.fontVariantCaps = 'unicase';
ctx.restore();
log(ctx.fontVariantCaps, ctx.font);
//# case text-measure-baselines-and-align
const ctx = canvasOf(4, 4).getContext('2d');
ctx.font = '24px "DejaVu Sans"';
for (const baseline of ['alphabetic', 'top', 'hanging', 'middle', 'ideographic', 'bottom']) {
  for (const align of ['left', 'center', 'right', 'start', 'end']) {
    ctx.textBaseline = baseline;
    ctx.textAlign = align;
    const m = ctx.measureText('Tag');
    metrics(baseline + ' ' + align, [m.actualBoundingBoxLeft, m.actualBoundingBoxRight, m.actualBoundingBoxAscent,
      m.actualBoundingBoxDescent, m.fontBoundingBoxAscent, m.fontBoundingBoxDescent, m.emHeightAscent,
      m.emHeightDescent, m.hangingBaseline, m.alphabeticBaseline, m.ideographicBaseline]);
  }
}
ctx.direction = 'rtl';
ctx.textBaseline = 'alphabetic';
for (const align of ['start', 'end', 'left']) {
  ctx.textAlign = align;
  const m = ctx.measureText('Tag');
  metrics('rtl ' + align, [m.width, m.actualBoundingBoxLeft, m.actualBoundingBoxRight]);
}
//# case text-measure-spacing
const ctx = canvasOf(4, 4).getContext('2d');
ctx.font = '20px "Liberation Sans"';
log(typeof ctx.wordSpacing, ctx.wordSpacing);
const seen = [];
for (const value of ['4px', '-2.5px', '1em', 'bogus', '0', '3pt', 'normal']) {
  ctx.wordSpacing = '0px';
  ctx.wordSpacing = value;
  seen.push(ctx.wordSpacing);
}
log(seen);
for (const [letter, word] of [['0px', '0px'], ['3px', '0px'], ['0px', '7px'], ['2px', '5px'], ['-1px', '0px']]) {
  ctx.letterSpacing = letter;
  ctx.wordSpacing = word;
  for (const text of ['a b  c', 'Wave']) {
    const m = ctx.measureText(text);
    metrics(letter + ' ' + word + ' ' + text, [m.width, m.actualBoundingBoxLeft, m.actualBoundingBoxRight]);
  }
}
//# case text-draw-advances
const ctx = canvasOf(400, 60).getContext('2d');
ctx.font = '17px "Liberation Sans"';
ctx.fillText('iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii', 3, 20);
inkExtent(ctx, 0, 0, 400, 30);
ctx.font = '20px "DejaVu Sans"';
ctx.fillText('Hello, world. Fractional advances.', 3.5, 50);
inkExtent(ctx, 0, 30, 400, 30);
//# case text-draw-spacing
const ctx = canvasOf(400, 100).getContext('2d');
ctx.font = '20px "DejaVu Sans"';
ctx.letterSpacing = '9px';
ctx.fillText('IIII', 10, 25);
for (let i = 0; i < 4; i++) inkExtent(ctx, 10 + i * 14, 0, 14, 30);
inkExtent(ctx, 0, 0, 400, 30);
ctx.letterSpacing = '0px';
ctx.wordSpacing = '30px';
ctx.fillText('I I  I', 10, 60);
inkExtent(ctx, 0, 35, 400, 30);
ctx.textAlign = 'right';
ctx.letterSpacing = '4px';
ctx.fillText('HI HI', 390, 90);
inkExtent(ctx, 200, 65, 200, 35);
//# case text-draw-baselines
const ctx = canvasOf(300, 80).getContext('2d');
ctx.font = '28px "DejaVu Sans"';
const baselines = ['alphabetic', 'top', 'hanging', 'middle', 'ideographic', 'bottom'];
for (let i = 0; i < baselines.length; i++) {
  ctx.textBaseline = baselines[i];
  ctx.fillText('Hg', 5 + i * 48, 40);
  inkExtent(ctx, 5 + i * 48 - 2, 0, 46, 80);
}
//# case text-draw-rtl
// Tall ink only (the rows above the x-height) shows where the neutral and weak characters went.
const ctx = canvasOf(300, 120).getContext('2d');
ctx.font = '20px "DejaVu Sans"';
ctx.direction = 'rtl';
ctx.fillText('abc!', 150, 25);
inkExtent(ctx, 100, 0, 100, 30);
inkExtent(ctx, 100, 8, 100, 5);
ctx.fillText('(1) x', 150, 55);
inkExtent(ctx, 50, 30, 150, 30);
inkExtent(ctx, 50, 38, 150, 5);
ctx.font = '20px "Noto Sans Hebrew", "Noto Sans"';
ctx.fillText('\u05e9\u05dc\u05d5\u05dd 12.', 150, 85);
inkExtent(ctx, 50, 60, 150, 30);
inkExtent(ctx, 50, 68, 150, 3);
ctx.direction = 'ltr';
ctx.fillText('\u05e9\u05dc\u05d5\u05dd 12.', 50, 112);
inkExtent(ctx, 0, 90, 300, 30);
inkExtent(ctx, 0, 98, 300, 3);
//# case text-draw-hinted-rows
// Upright text lands on whole-pixel rows with its ink snapped vertically: the covered area of each
// row of 16 px Liberation Sans on whole and fractional baselines and at twice the scale (the
// outline inside each row stated as 20 px of curve).
const ctx = canvasOf(160, 90).getContext('2d');
ctx.font = '16px "Liberation Sans"';
ctx.fillText('frame 60', 0, 15);
for (let y = 0; y < 18; y++) coverage(ctx, 0, y, 70, 1, 20);
ctx.fillText('frame 60', 80, 15.4);
for (let y = 0; y < 18; y++) coverage(ctx, 80, y, 70, 1, 20);
ctx.translate(0.5, 40.5);
ctx.scale(2, 2);
ctx.textBaseline = 'top';
ctx.fillText('Hg', 0, 0);
ctx.resetTransform();
for (let y = 40; y < 80; y++) coverage(ctx, 0, y, 60, 1, 20);
//# case text-pattern-paints
// Text filled and stroked with a pattern paint, and text drawn through a filter: full blocks, whose
// insides are solid, over a tile of a red and a blue half.
const tile = canvasOf(4, 4);
const tctx = tile.getContext('2d');
tctx.fillStyle = 'rgb(255, 0, 0)';
tctx.fillRect(0, 0, 2, 4);
tctx.fillStyle = 'rgb(0, 0, 255)';
tctx.fillRect(2, 0, 2, 4);
const ctx = canvasOf(240, 60).getContext('2d');
ctx.font = '40px "DejaVu Sans"';
ctx.fillStyle = ctx.createPattern(tile, 'repeat');
ctx.fillText('\u2588', 4, 45);
pixels(ctx, [8, 25], [10, 25], [12, 30], [14, 30]);
coverage(ctx, 0, 0, 60, 60);
ctx.strokeStyle = ctx.createPattern(tile, 'repeat');
ctx.lineWidth = 4;
ctx.strokeText('\u2588', 80, 45);
coverage(ctx, 60, 0, 60, 60);
ctx.filter = 'invert(1)';
ctx.fillStyle = 'rgb(0, 200, 0)';
ctx.fillText('\u2588', 160, 45);
pixels(ctx, [170, 25]);
coverage(ctx, 140, 0, 60, 60);
//# case text-draw-shadow-under-blend
// Text is multiplied apart from its shadow, as shapes are (a full block glyph, so the samples sit
// off its edges).
const ctx = canvasOf(80, 60).getContext('2d');
ctx.fillStyle = 'rgb(255, 255, 255)';
ctx.fillRect(0, 0, 80, 60);
ctx.globalCompositeOperation = 'multiply';
ctx.shadowColor = 'rgb(0, 0, 255)';
ctx.shadowOffsetX = 10;
ctx.fillStyle = 'rgb(255, 255, 0)';
ctx.font = '40px "DejaVu Sans"';
ctx.fillText('\u2588', 5, 45);
pixels(ctx, [8, 30], [24, 30], [42, 30], [60, 30], [10, 5]);
//# case text-draw-pattern-shadow
// Text painted with a pattern casts the shadow of the pattern's opaque texels.
const ctx = canvasOf(80, 60).getContext('2d');
const tile = canvasOf(8, 8);
const tctx = tile.getContext('2d');
tctx.fillStyle = 'rgb(200, 100, 0)';
tctx.fillRect(0, 0, 8, 4);
ctx.shadowColor = 'rgb(0, 0, 255)';
ctx.shadowOffsetX = 40;
ctx.fillStyle = ctx.createPattern(tile, 'repeat');
ctx.font = '40px "DejaVu Sans"';
ctx.fillText('\u2588', 2, 45);
pixels(ctx, [10, 17], [10, 21], [50, 17], [50, 21], [70, 5]);
//# case text-font-kerning
// Kerned and unkerned runs: the pairs AV, VA, WA and AY move apart when kerning is off.
const ctx = canvasOf(400, 120).getContext('2d');
let row = 0;
for (const font of ['40px "DejaVu Sans"', '40px "Liberation Sans"']) {
  ctx.font = font;
  for (const kerning of ['auto', 'normal', 'none']) {
    ctx.fontKerning = kerning;
    metrics(font + ' ' + kerning, [ctx.measureText('AVAWAY').width, ctx.measureText('To Wa.').width]);
  }
  ctx.fontKerning = 'none';
  ctx.fillText('AVAWAY', 5, 40 + row * 60);
  inkExtent(ctx, 0, row * 60, 400, 55);
  ctx.fontKerning = 'normal';
  ctx.letterSpacing = '3px';
  metrics(font + ' normal spaced', [ctx.measureText('AVAWAY').width]);
  ctx.letterSpacing = '0px';
  row++;
}
//# case text-kerning-spaces
// Pairs the fonts kern against a space: Chromium shapes words apart unless fontKerning is 'normal',
// so only 'normal' moves them; the drawn run lands where its measure says.
const ctx = canvasOf(400, 60).getContext('2d');
for (const font of ['40px "Noto Sans"', '40px "Liberation Sans"', '40px "DejaVu Sans"']) {
  ctx.font = font;
  for (const kerning of ['auto', 'normal', 'none']) {
    ctx.fontKerning = kerning;
    metrics(font + ' ' + kerning, ['A T', 'L Y', 'P A', 'Ty. A', ' A '].map((t) => ctx.measureText(t).width));
    ctx.clearRect(0, 0, 400, 60);
    ctx.fillText('A T A', 5, 45);
    inkExtent(ctx, 0, 0, 400, 60);
  }
}
//# case text-stroke-dashed
// Thin and dashed outlines: each glyph's outline stroked (and dashed from each contour's start) and
// filled as Chromium fills it; the two O's stroked hold about 360 px of curved outline.
const ctx = canvasOf(200, 80).getContext('2d');
ctx.font = '24px "DejaVu Sans"';
ctx.strokeStyle = 'rgb(120, 0, 0)';
ctx.strokeText('OXO', 3, 28);
coverage(ctx, 0, 0, 200, 40, 360);
ctx.clearRect(0, 0, 200, 40);
ctx.setLineDash([3, 2]);
ctx.strokeText('OXO', 3, 28);
inkExtent(ctx, 0, 0, 200, 40);
coverage(ctx, 0, 0, 200, 40, 216);
ctx.font = '20px "DejaVu Sans"';
ctx.setLineDash([2, 2]);
ctx.strokeText('HH', 10, 65);
coverage(ctx, 0, 40, 200, 40, 0);
//# case text-mask-correction
// Glyph masks are corrected for the paint's luminance: a partly covered row of an H's bar under a
// white, a green and a dark solid gradient, a gradient whose stops average to grey though it is
// nearly black where the text is, and a pattern of white texels.
const tile = canvasOf(2, 2);
const tctx = tile.getContext('2d');
tctx.fillStyle = 'rgb(255, 255, 255)';
tctx.fillRect(0, 0, 2, 2);
const ctx = canvasOf(40, 40).getContext('2d');
ctx.font = '20px "DejaVu Sans"';
const gradient = (...stops) => {
  const g = ctx.createLinearGradient(0, 0, 4000, 0);
  stops.forEach((s, i) => g.addColorStop(i / (stops.length - 1), s));
  return g;
};
for (const paint of [gradient('#fff', '#fff'), gradient('rgb(0, 255, 0)', 'rgb(0, 255, 0)'),
  gradient('#000', '#000'), gradient('#000', '#fff'), ctx.createPattern(tile, 'repeat')]) {
  ctx.clearRect(0, 0, 40, 40);
  ctx.fillStyle = paint;
  ctx.fillText('H', 10, 28);
  pixels(ctx, [20, 19], [23, 15]);
}
//# case text-measure-long-mixed
// Latin with Braille words from the second family, repeated to 40,000 code units: every Braille word
// is a fallback range of its own. Hebrew words too, in shorter runs.
const ctx = canvasOf(4, 4).getContext('2d');
const fields = (m) => [m.width, m.actualBoundingBoxLeft, m.actualBoundingBoxRight, m.actualBoundingBoxAscent,
  m.actualBoundingBoxDescent];
ctx.font = '16px "Liberation Sans", "DejaVu Sans"';
const piece = 'Hello world \u2813\u2811\u2807\u2807\u2815 42, ';
for (const count of [1, 2, 100, 2000]) metrics('braille x' + count, fields(ctx.measureText(piece.repeat(count))));
ctx.font = '16px "Noto Sans", "Noto Sans Hebrew"';
for (const count of [1, 2]) metrics('hebrew x' + count, fields(ctx.measureText('Hello world \u05e9\u05dc\u05d5\u05dd 42, '.repeat(count))));
//# case text-font-size-limit
// Sizes at and past the largest font size, in several units, read back and measured.
const ctx = canvasOf(4, 4).getContext('2d');
for (const font of ['1000000px serif', '10001px serif', '10000px serif', '9999.5px serif', '9999.99999px serif',
  '1e9px serif', '1e400px serif', '7501pt serif', '7500pt serif', '105in serif', '265cm serif', '700em serif',
  '70000% serif', 'bold 20000px "DejaVu Sans"', '20000px/30px serif', 'xx-large serif']) {
  ctx.font = '10px sans-serif';
  ctx.font = font;
  log(font, ctx.font);
}
for (const font of ['1000000px "DejaVu Sans"', '10000px "DejaVu Sans"']) {
  ctx.font = font;
  const m = ctx.measureText('Hi');
  metrics(font, [m.width, m.fontBoundingBoxAscent, m.fontBoundingBoxDescent, m.emHeightAscent]);
}
//# case text-white-space-characters
// Tabs, line feeds, vertical tabs, form feeds and carriage returns measure as spaces, wherever they
// stand; a no-break space is a space's width.
const ctx = canvasOf(4, 4).getContext('2d');
ctx.font = '20px "DejaVu Sans"';
for (const text of ['a b', 'a\tb', 'a\nb\r\nc\f', '\t\t', '\rx', 'x\n', 'a\u000bb', 'a\u00a0b']) {
  metrics(JSON.stringify(text), [ctx.measureText(text).width]);
}
//# case text-metrics-brand
// A TextMetrics holds its values out of sight: no own properties, its getters refuse any other object
// (a proxy of one too), and each measure answers for its own text.
const ctx = canvasOf(4, 4).getContext('2d');
ctx.font = '20px "DejaVu Sans"';
const short = ctx.measureText('Score 1'), long = ctx.measureText('Score 22');
log(Object.getOwnPropertyNames(short).length, Object.getOwnPropertySymbols(short).length, Object.keys(long).length,
  short instanceof TextMetrics, short.width < long.width, Object.isExtensible(short));
const width = Object.getOwnPropertyDescriptor(TextMetrics.prototype, 'width').get;
log(width.call(long) === long.width, width.call(short) === short.width);
for (const [label, target] of [['prototype object', Object.create(TextMetrics.prototype)], ['plain object', {}],
  ['proxy', new Proxy(short, {})], ['context', ctx], ['prototype', TextMetrics.prototype]]) {
  attempt(label, () => width.call(target));
}
attempt('constructor', () => new TextMetrics());
//# case text-long-runs
// Runs of more than 64 characters, where one-byte graphemes drawn one glyph each keep no cluster
// records and a long run's ink boxes are looked up by glyph: spaces, tabs, vertical tabs (drawn as
// nothing), line breaks, a word past the word cache's longest, letter and word spacing, and a
// Hebrew and Greek tail. Then strokes and fills running far past the canvas, turned, and with
// shadows that fall inside the canvas from glyphs outside it.
const ctx = canvasOf(300, 80).getContext('2d');
const texts = ['lorem ipsum dolor '.repeat(4) + '\tsit\tamet', 'alpha\u000bbeta gamma\u000bdelta '.repeat(3),
  'one\ntwo\r\nthree\ffour '.repeat(4), 'x'.repeat(40) + 'Supercalifragilisticexpialidocious'.repeat(3) + ' end',
  'plain ascii words here and there '.repeat(2) + '\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u03b1\u03b2\u03b3 x'];
for (const font of ['16px "DejaVu Sans"', '15px "Liberation Sans"']) {
  ctx.font = font;
  for (const [letter, word] of [['0px', '0px'], ['1.5px', '3px']]) {
    ctx.letterSpacing = letter;
    ctx.wordSpacing = word;
    for (const text of texts) {
      const m = ctx.measureText(text);
      metrics(font + ' ' + letter + ' ' + JSON.stringify(text.slice(0, 12)), [m.width, m.actualBoundingBoxLeft,
        m.actualBoundingBoxRight, m.actualBoundingBoxAscent, m.actualBoundingBoxDescent]);
    }
  }
}
ctx.letterSpacing = '0px';
ctx.wordSpacing = '0px';
ctx.font = '20px "DejaVu Sans"';
const long = 'lorem ipsum dolor '.repeat(30);
const draw = (label, action) => {
  ctx.save();
  ctx.clearRect(0, 0, 300, 80);
  action();
  ctx.restore();
  log(label);
  inkExtent(ctx, 0, 0, 300, 80);
  coverage(ctx, 0, 0, 300, 80, 0);
};
ctx.lineWidth = 2;
draw('stroke past both sides', () => ctx.strokeText(long, -2000, 40));
draw('stroke with a wide line', () => { ctx.lineWidth = 14; ctx.strokeText(long, -2000, 40); });
draw('stroke below the canvas, shadow inside', () => {
  ctx.shadowColor = 'rgb(0, 0, 255)';
  ctx.shadowOffsetY = -60;
  ctx.strokeText(long, -2000, 110);
});
draw('fill left of the canvas, blurred shadow inside', () => {
  ctx.shadowColor = 'rgb(0, 0, 255)';
  ctx.shadowOffsetX = 2400;
  ctx.shadowBlur = 3;
  ctx.fillText(long, -2500, 40);
});
draw('stroke turned', () => { ctx.translate(150, 40); ctx.rotate(0.35); ctx.strokeText(long, -2000, 6); });
draw('stroke turned and scaled', () => { ctx.translate(150, 40); ctx.rotate(-1.2); ctx.scale(2, 0.5); ctx.strokeText(long, -1000, 6); });
//# case text-long-lines
// Lines of 80,000 code units, drawn from a laid-out prefix where only it can reach the canvas: from
// the left, stroked, right-aligned, centred, right to left, with a part far along or their end in the
// canvas, condensed past drawing, and right-aligned with a letter only their end holds.
const ctx = canvasOf(300, 80).getContext('2d');
ctx.font = '20px "DejaVu Sans"';
const long = 'lorem ipsum dolor '.repeat(4445);
const width = ctx.measureText(long).width;
metrics('width', [width]);
const draw = (label, action) => {
  ctx.save();
  ctx.clearRect(0, 0, 300, 80);
  action();
  ctx.restore();
  log(label);
  inkExtent(ctx, 0, 0, 300, 80);
  coverage(ctx, 0, 0, 300, 80, 0);
};
draw('fill from the left', () => ctx.fillText(long, 10, 40));
draw('stroke from the left', () => { ctx.lineWidth = 2; ctx.strokeText(long, 10, 40); });
draw('fill right-aligned', () => { ctx.textAlign = 'right'; ctx.fillText(long, 290, 40); });
draw('stroke centred', () => { ctx.textAlign = 'center'; ctx.strokeText(long, 150, 40); });
draw('fill right to left', () => { ctx.direction = 'rtl'; ctx.fillText(long, 290, 40); });
draw('fill far along in the canvas', () => ctx.fillText(long, -60000, 40));
draw('stroke its end in the canvas', () => ctx.strokeText(long, 200 - width, 40));
draw('fill condensed past drawing', () => ctx.fillText(long, 10, 40, 280));
draw('fill right-aligned, a letter only its end holds', () => {
  ctx.textAlign = 'right';
  ctx.fillText(long + 'Zap', 290, 40);
});
