// The pages drawn through the whole DOM (style, layout, paint, display list, compositor) and by
// Chromium (record.mjs). Each is a body's markup over a width x height viewport at one device pixel
// per CSS pixel; `script` runs after the markup (scroll positions); `probes` name points where a
// small feature shows, compared one pixel each beside the whole-page tolerance (`wholePage: false`
// compares the probes alone).
import { pngDataUrl } from '../record/png.mjs';

const base = '<style>html,body{margin:0;background:#fff} body{font:16px/20px "DejaVu Sans"} div{box-sizing:border-box}</style>';

// A w x h picture of one-pixel stripes and a checker, sharp enough that any resampling shows.
function stripesPng(w, h) {
  return pngDataUrl(w, h, 3, (x, y) => ((x + (y >> 2)) % 2 === 0 ? [20, 30, 200] : [250, 220, 40]));
}
const stripes = stripesPng(24, 16);
const at = (x, y, w, h, style) => `<div style="position:absolute;left:${x}px;top:${y}px;width:${w}px;height:${h}px;${style}"></div>`;

export const pages = [
  { name: 'thin-borders', width: 320, height: 200, html: base +
    at(10, 10, 60, 40, 'border:1px solid #000') +
    at(80, 10, 60, 40, 'border:1px solid #c00;border-bottom-color:#00c') +
    at(150, 10, 60, 40, 'border:1px solid #080;border-radius:8px') +
    at(220, 10, 80, 40, 'border-top:1px solid #000;border-bottom:1px solid #000') +
    at(10, 70, 60, 40, 'border:2px solid #333') +
    at(80, 70, 60, 40, 'border:1px solid rgba(0,0,0,0.5)') +
    at(150, 70, 60, 40, 'border:1px solid #000;background:#fd8') +
    at(220, 70, 80, 40, 'border-left:1px solid #06c;border-right:3px solid #06c') +
    at(10, 130, 300, 1, 'background:#000') +
    at(10, 140, 300, 50, 'border:1px solid #999;border-top-color:#000;border-radius:4px 0 12px 0') },
  { name: 'small-blurry-shadow', width: 320, height: 200, html: base +
    at(30, 30, 20, 20, 'background:#fff;box-shadow:0 0 20px #000') +
    at(110, 30, 30, 30, 'background:#48c;box-shadow:4px 6px 16px rgba(0,0,0,0.8)') +
    at(200, 30, 40, 40, 'background:#fff;border-radius:10px;box-shadow:0 0 24px 2px #c00') +
    at(30, 120, 60, 50, 'background:#fff;box-shadow:inset 0 0 16px #000') +
    at(130, 120, 12, 12, 'background:#000;box-shadow:0 0 30px #06c') +
    at(210, 120, 80, 50, 'background:#eee;border-radius:25px;box-shadow:0 8px 12px -4px rgba(0,0,0,0.6)') },
  { name: 'image-positions', width: 320, height: 120, html: base +
    [0, 0.25, 0.5, 0.75, 0.3, 0.6].map((f, i) =>
      `<img src="${stripes}" style="position:absolute;left:${10 + i * 50 + f}px;top:${10 + f}px;width:24px;height:16px">`).join('') +
    [0.2, 0.5, 0.8].map((f, i) =>
      `<img src="${stripes}" style="position:absolute;left:${10 + i * 100 + f}px;top:${60.4 + f}px;width:48px;height:32px">`).join('') },
  { name: 'gradient-stops', width: 320, height: 220, html: base +
    at(10, 10, 140, 60, 'background:linear-gradient(90deg,red,orange,yellow,green,blue,purple)') +
    at(170, 10, 140, 60, 'background:linear-gradient(180deg,#000 0%,#fff 20%,#000 40%,#fff 60%,#000 80%,#f00 100%)') +
    at(10, 80, 140, 60, 'background:radial-gradient(#fff,#f00,#0f0,#00f,#000)') +
    at(170, 80, 60, 60, 'background:conic-gradient(red,yellow,lime,aqua,blue,magenta,red)') +
    at(240, 80, 70, 60, 'background:radial-gradient(#08f 10%,transparent 30%,#f80 50%,#fff 70%,#080 90%)') +
    at(10, 150, 300, 30, 'background:repeating-linear-gradient(90deg,#000 0px,#000 4px,#f00 4px,#f00 8px,#00f 8px,#00f 12px,#fff 12px,#fff 16px)') +
    at(10, 190, 300, 20, 'background:linear-gradient(90deg,red,rgba(0,0,255,0),lime,transparent,blue)') },
  { name: 'prefixed-gradients', width: 320, height: 150, html: base +
    at(10, 10, 90, 40, 'background:-webkit-linear-gradient(left,#f00,#00f)') +
    at(115, 10, 90, 40, 'background:-webkit-linear-gradient(top left,#ff0,#080)') +
    at(220, 10, 90, 40, 'background:-webkit-linear-gradient(30deg,#000,#fff 60%,#c0c)') +
    at(10, 60, 90, 40, 'background:-webkit-linear-gradient(#08f,#f80)') +
    at(115, 60, 90, 40, 'background:-webkit-repeating-linear-gradient(left,#000 0px,#000 5px,#fff 5px,#fff 10px)') +
    at(220, 60, 90, 40, 'background:-webkit-radial-gradient(center,circle cover,#fff,#f00 50%,#000)') +
    at(10, 110, 90, 30, 'background:-webkit-radial-gradient(ellipse contain,#0cf,#036)') +
    at(115, 110, 90, 30, 'background:-webkit-radial-gradient(#ff0,#00f)') +
    at(220, 110, 90, 30, 'background:-webkit-linear-gradient(bottom,rgba(0,0,0,0),#c00)') },
  { name: 'radial-shapes', width: 320, height: 150, html: base +
    at(10, 10, 90, 60, 'background:radial-gradient(circle,#fff,#f00 40%,#00f 70%,#000)') +
    at(115, 10, 90, 60, 'background:radial-gradient(circle closest-side,#ff0,#080)') +
    at(220, 10, 90, 60, 'background:radial-gradient(closest-corner,#fff,#c0c)') +
    at(10, 80, 90, 60, 'background:radial-gradient(circle 25px,#0cf,#036 90%,#fff)') +
    at(115, 80, 90, 60, 'background:radial-gradient(40px 20px,#f80,#fff)') +
    at(220, 80, 90, 60, 'background:radial-gradient(farthest-side,#000,#fff,#000,#fff,#000,#0f0)') },
  { name: 'radial-positions', width: 320, height: 150, html: base +
    at(10, 10, 90, 60, 'background:radial-gradient(circle at 30% 40%,#fff,#f00 40%,#00f 70%,#000)') +
    at(115, 10, 90, 60, 'background:radial-gradient(at left top,#ff0,#080)') +
    at(220, 10, 90, 60, 'background:radial-gradient(circle closest-side at 20px 20px,#fff,#c0c)') +
    at(10, 80, 90, 60, 'background:radial-gradient(closest-corner at 75% 25%,#0cf,#036)') +
    at(115, 80, 90, 60, 'background:radial-gradient(circle farthest-corner at bottom 10px right 10px,#f80,#fff)') +
    at(220, 80, 90, 60, 'background:radial-gradient(farthest-side at 70% 60%,#000,#fff,#000,#0f0)') },
  { name: 'border-styles', width: 320, height: 260, html: base +
    at(10, 10, 90, 50, 'border:3px dashed #000') +
    at(115, 10, 90, 50, 'border:4px dotted #c00') +
    at(220, 10, 90, 50, 'border:6px double #00c') +
    at(10, 75, 90, 50, 'border:8px groove #888') +
    at(115, 75, 90, 50, 'border:8px ridge #888') +
    at(220, 75, 90, 50, 'border:6px inset #4a4') +
    at(10, 140, 90, 50, 'border:6px outset #4a4') +
    at(115, 140, 90, 50, 'border:2px dashed #06c') +
    at(220, 140, 90, 50, 'border:6px solid #000;border-top-style:dashed;border-right-style:dotted;border-bottom-style:double') +
    at(10, 205, 300, 45, 'border:10px double #333;border-left-style:groove;border-right-style:ridge') },
  { name: 'outline-styles', width: 320, height: 140, html: base +
    at(15, 15, 80, 40, 'outline:3px dashed #000') +
    at(120, 15, 80, 40, 'outline:4px dotted #c00;outline-offset:2px') +
    at(225, 15, 80, 40, 'outline:6px groove #888') +
    at(15, 85, 80, 40, 'outline:6px inset #4a4') +
    at(120, 85, 80, 40, 'outline:6px double #00c') +
    at(225, 85, 80, 40, 'outline:5px ridge #c80;background:#eee') },
  { name: 'generated-content', width: 320, height: 160, html: base + `<style>
.tick{position:absolute;left:10px;top:10px;width:24px;height:24px;border:2px solid #333}
.tick::before{content:'';position:absolute;left:5px;top:5px;width:10px;height:10px;background:#0a0}
.bar::after{content:'';display:block;width:120px;height:8px;margin-top:4px;background:#c60}
.bar{position:absolute;left:60px;top:10px;width:140px;height:40px;background:#eef}
.chip::before{content:'';display:inline-block;width:14px;height:14px;margin-right:6px;background:#06c;border-radius:7px}
.chip{position:absolute;left:10px;top:70px;width:200px;height:30px}
.corner{position:absolute;left:230px;top:20px;width:60px;height:60px;background:#ddd}
.corner::after{content:'';position:absolute;right:0;bottom:0;border:10px solid #a0a;border-top-color:transparent;border-left-color:transparent}
</style><div class="tick"></div><div class="bar"></div><div class="chip"></div><div class="corner"></div>`,
    probes: { 'tick': [22, 22], 'bar': [120, 16], 'chip': [17, 85], 'corner': [284, 74] } },
  { name: 'generated-text', width: 320, height: 120, html: base + `<style>
.m::after{content:' \\bb';color:#c00}
.c::before{content:'\\2713';color:#080;margin-right:4px}
input.box{appearance:none;position:absolute;left:10px;top:70px;width:20px;height:20px;margin:0;border:2px solid #444}
input.box::before{content:'';position:absolute;left:4px;top:4px;width:8px;height:8px;background:#06c}
.late{position:absolute;left:60px;top:70px;width:30px;height:30px;border:1px solid #000}
.late.on::after{content:'';position:absolute;left:5px;top:5px;width:18px;height:18px;background:#c00}
</style><p style="margin:10px"><span class="m"></span> <span class="c"></span></p>
<input class="box" type="checkbox" checked><div class="late"></div>`,
    script: "document.querySelector('.late').classList.add('on')",
    probes: { 'checkbox tick': [20, 80], 'class-added box': [75, 85] } },
  { name: 'underlines-scrolled', width: 320, height: 200, html: base + `<style>
html{scrollbar-width:none} a{color:#00c;text-decoration:underline} p{margin:0 10px;height:40px} .far{margin-top:300px}
</style><p><a href="#a">first link</a></p><p class="far"><a href="#b">below the fold</a> and <a href="#c">another</a></p>
<p><a href="#d">third line link</a></p><div style="height:400px"></div>`,
    script: 'window.scrollTo(0, 280)',
    // Text positions differ from Chromium's by a pixel and the overlay scrollbar shows after a scroll,
    // so only the underlines are compared, where they show, and the top of the page where they once went.
    wholePage: false,
    probes: { 'first underline': [19, 76], 'second link underline': [200, 76], 'third line underline': [60, 116],
      'top left empty': [19, 22], 'top empty': [60, 53] } },
  // The text itself is transparent: only the decorations are compared.
  { name: 'decoration-styles', width: 320, height: 250, html: base + `<style>
p{margin:0;position:absolute;left:10px;color:transparent;text-decoration:underline #c00;text-decoration-skip-ink:none}
</style><p style="top:4px">solid underline here</p><p style="top:28px;text-decoration-style:double">double underline here</p>
<p style="top:52px;text-decoration-style:dotted">dotted underline here</p><p style="top:76px;text-decoration-style:dashed">dashed underline here</p>
<p style="top:100px;text-decoration-style:wavy">wavy underline here</p>
<p style="top:124px;text-decoration:line-through wavy #06c">wavy line through</p>
<p style="top:148px;text-decoration:overline double #080">double overline</p>
<p style="top:172px;text-decoration:underline overline dotted #06c">dotted over and under</p>
<p style="top:200px;text-decoration:overline wavy #c00">wavy overline</p>
<p style="top:224px;text-decoration:line-through double #080">double line through</p>` },
  { name: 'small-caps-text', width: 320, height: 80, html: base + `<style>
p{margin:0;position:absolute;left:10px;font-variant-caps:small-caps}
</style><p style="top:4px">Small Caps Text 42</p><p style="top:28px;font-variant-caps:all-small-caps">All Small Caps</p>
<p style="top:50px;font-size:22px;line-height:26px">Bigger Words</p>`,
    // Text sits a pixel off Chromium's in places (as on the other text pages): the probes show that
    // lower-case letters come out as small capitals, with no ascenders and no full-height capitals.
    wholePage: false,
    probes: { 'small capital stroke': [115, 64], 'no ascender over the small l': [38, 9],
      'no full-height capital A': [13, 31], 'full-height capital B': [13, 60] },
    // Named departures of a probe from the channel tolerance, each with its reason.
    probeDepartures: { 'small capital stroke': { tolerance: 48, reason: 'the small R\'s stem straddles two ' +
      'columns; Chromium darkens such strokes to full ink (0 at the probe) where the player\'s glyph masks keep ' +
      'their coverage (32)' } } },
  { name: 'placeholder-styles', width: 320, height: 170, html: base + `<style>
input,textarea{position:absolute;left:10px;margin:0;padding:2px;border:1px solid #999;outline:none;font:16px "DejaVu Sans";width:280px}
input{height:26px} textarea{height:44px;resize:none}
.own{top:10px;font-style:italic}
.rule{top:45px} .rule::placeholder{font-style:italic;font-weight:bold;color:#c00}
.sized{top:80px;height:30px} .sized::placeholder{font:20px "DejaVu Serif";color:#06c;opacity:0.5}
textarea{top:118px} textarea::placeholder{font-style:italic;color:#080}
</style><input class="own" placeholder="Own italic"><input class="rule" placeholder="Rule bold italic">
<input class="sized" placeholder="Serif twenty"><textarea placeholder="Textarea italic"></textarea>`,
    // Glyph positions inside the fields drift by a fraction of a pixel over a line, so the probes
    // on early glyphs carry the styles.
    wholePage: false,
    probes: { 'own italic grey': [33, 24], 'rule red bold': [16, 61], 'rule red later': [32, 63],
      'serif blue at half opacity': [28, 99], 'textarea green': [24, 135], 'field border': [10, 30] } },
  { name: 'checked-ticks', width: 320, height: 80, html: base + `<style>
input{appearance:none;position:absolute;top:20px;margin:0;width:24px;height:24px;border:2px solid #333;background:#fff}
input:checked{background:#06c;border-color:#06c}
input[type=checkbox]:checked::before{content:"";position:absolute;left:4px;top:4px;width:12px;height:12px;background:#fff}
input[type=radio]{border-radius:50%}
input[type=radio]:checked::before{content:"";display:block;width:10px;height:10px;margin:5px;border-radius:50%;background:#fc0}
.rot:checked::before{transform:rotate(45deg)}
</style><input type="checkbox" checked style="left:20px"><input type="checkbox" style="left:60px">
<input type="radio" name="r" checked style="left:100px"><input type="radio" name="r" style="left:140px">
<input type="checkbox" id="later" style="left:180px"><input type="radio" name="r" id="moved" checked style="left:220px">
<input type="checkbox" class="rot" checked style="left:260px">`,
    script: "document.getElementById('later').click(); document.querySelector('[name=r]').checked = true",
    probes: { 'tick': [32, 32], 'checked fill': [24, 24], 'unchecked box': [72, 32], 'radio dot': [112, 32],
      'unchecked radio': [152, 32], 'clicked box tick': [192, 32], 'clicked box fill': [184, 24],
      'radio moved away': [232, 32], 'rotated tick': [272, 27], 'rotated away': [267, 27] } },
  { name: 'individual-transforms', width: 320, height: 200, html: base + `<style>
div{position:absolute;width:40px;height:20px;background:#06c}
.a{left:10px;top:10px;translate:20px 10px}
.b{left:100px;top:20px;rotate:30deg}
.c{left:180px;top:20px;scale:1.5 0.5}
.d{left:250px;top:20px;scale:-1 1;background:linear-gradient(90deg,#c00 50%,#0a0 50%)}
.e{left:10px;top:90px;translate:30px;rotate:45deg;scale:0.8}
.f{left:110px;top:90px;transform:translateX(30px);rotate:45deg}
.g{left:200px;top:90px;rotate:90deg;transform-origin:0 0;translate:40px 0}
.h{left:10px;top:150px;rotate:x 60deg;height:30px}
.i{left:100px;top:150px;translate:50% 0;scale:1 2;transform:rotate(10deg)}
</style><div class="a"></div><div class="b"></div><div class="c"></div><div class="d"></div><div class="e"></div>
<div class="f"></div><div class="g"></div><div class="h"></div><div class="i"></div>` },
  // The native look of checkboxes and radios follows their checkedness however it was set, with no
  // :checked rule in the page: attribute, property, click, label click, radio group, form reset.
  // Probes alone: the anti-aliased edges of the checked radios' ring differ from Chromium's by
  // about 40 pixels each at this size.
  { name: 'native-checked-states', width: 320, height: 80, wholePage: false, html: base + `<style>
input{position:absolute;margin:0;top:20px;width:26px;height:26px} label{position:absolute;top:60px;width:10px;height:10px}
</style><input type="checkbox" checked style="left:10px"><input type="radio" name="a" checked style="left:40px">
<input type="checkbox" id="cp" style="left:70px"><input type="radio" name="b" id="rp" style="left:100px">
<input type="checkbox" id="cc" style="left:130px"><input type="radio" name="c" id="rc" style="left:160px">
<input type="checkbox" id="cl" style="left:190px"><input type="radio" name="d" id="rl" style="left:220px">
<label for="cl" id="lc"></label><label for="rl" id="lr"></label>
<input type="radio" name="e" id="r1" checked style="left:250px;top:0"><input type="radio" name="e" id="r2" style="left:250px;top:40px">
<form id="f"><input type="checkbox" id="cr" checked style="left:280px;top:0"><input type="checkbox" id="cu" style="left:280px;top:40px"></form>
<input type="checkbox" id="ca" style="left:10px;top:50px"><input type="checkbox" id="ci" style="left:40px;top:50px">`,
    script: "const $ = (id) => document.getElementById(id); $('cp').checked = true; $('rp').checked = true; " +
      "$('cc').click(); $('rc').click(); $('lc').click(); $('lr').click(); $('r2').checked = true; " +
      "$('cr').checked = false; $('cu').checked = true; $('f').reset(); $('ca').setAttribute('checked', ''); $('ci').indeterminate = true; document.activeElement.blur()",
    probes: { 'attribute box': [14, 24], 'attribute dot': [53, 33], 'property box': [74, 24], 'property dot': [113, 33],
      'clicked box': [134, 24], 'clicked dot': [173, 33], 'label box': [194, 24], 'label dot': [233, 33],
      'group left': [263, 13], 'group chosen': [263, 53], 'reset checked': [284, 4], 'reset unchecked': [284, 44],
      'attribute by script': [14, 54], 'indeterminate': [44, 54] } },
  // Glyphs stand on the baseline layout gives their line: half the leading above and below, in
  // tall line boxes (the player's sample game's tiles), with sizes mixed on a line, for each kind
  // of line height, and in form controls.
  { name: 'tall-line-text', width: 400, height: 300, html: base + `<style>
.tile{display:inline-block;width:96px;height:96px;margin:4px;border-radius:8px;background:#6ea85a;color:#0e1f14;
font-size:36px;line-height:96px;text-align:center;vertical-align:top}
.mixed{position:absolute;left:10px;top:112px;line-height:60px;background:#eef}
.big{font-size:32px} .small{font-size:10px}
.lh{position:absolute;top:180px;font-size:20px;background:#eee}
button,input{position:absolute;top:244px;margin:0;font:20px "DejaVu Sans"}
button{left:10px;line-height:40px;padding:0 12px}
input{left:130px;width:150px;height:44px;padding:0 4px;border:1px solid #999}
</style><div class="tile">5</div><div class="tile">12</div><div class="tile">8</div>
<div class="mixed">Mixed <span class="big">Big</span> and <span class="small">small</span> words</div>
<div class="lh" style="left:10px;line-height:normal">normal</div>
<div class="lh" style="left:100px;line-height:2.5">number</div>
<div class="lh" style="left:200px;line-height:48px">length</div>
<div class="lh" style="left:290px;line-height:200%">percent</div>
<button>Start</button><input value="Name">`,
    // Text sits a pixel off Chromium's across in places (as on the other text pages): the probes are
    // strokes of each kind of line, where glyphs a half leading low (27 px in the tiles) would leave
    // the background, and the tile's green where such a 5 would end.
    wholePage: false,
    probes: { 'top bar of the 5': [50, 39], 'foot of the 1 of 12': [161, 60], 'top of the 8': [253, 43],
      'green below the 5': [50, 89], 'stem of the B of Big': [66, 134], 'stem of the b of number': [135, 207],
      'stem of the l of length': [202, 202], 'stem of the N in the field': [137, 266] } },
  // A page that gives the canvas no background shows the browser's white, with text in the initial
  // colour on it.
  { name: 'canvas-without-background', width: 320, height: 80,
    html: '<p style="margin:8px;font:24px/30px DejaVu Sans">Initial colour text</p>',
    wholePage: false,
    probes: { 'canvas corner': [2, 2], 'canvas below the text': [300, 70], 'stem of the I': [19, 17] } },
  // A table in a rounded scroller with sticky header cells, striped rows, badges and a nested
  // scroller after it (their bars, classic in Chromium, hidden), scrolled in steps with a paint
  // between them (each hit test paints first), so that the last steps are drawn by moving the
  // scrollers' and the sticky cells' spaces alone.
  { name: 'sticky-table-scrolled', width: 320, height: 240, html: base + `<style>
#s{position:absolute;left:10px;top:10px;width:280px;height:200px;overflow:auto;border:2px solid #333;border-radius:12px;scrollbar-width:none}
table{border-spacing:0} th{position:sticky;top:0;width:80px;height:24px;padding:0;background:#246}
td{height:18px;padding:0} tbody tr:nth-child(even){background:#e8eef8} .badge{width:30px;height:10px;margin:4px;border-radius:5px;background:#36c}
.state{width:20px;height:10px;margin:4px 4px 4px 40px;border-radius:5px;background:#2a7}
#n{overflow:auto;height:50px;width:200px;background:#fec;scrollbar-width:none} #n div{height:40px}
</style><div id="s"><table><thead><tr><th></th><th></th><th></th></tr></thead><tbody>` +
    Array.from({ length: 60 }, (_, i) => `<tr><td><div class="badge"></div></td><td>${i % 3 === 0 ? '<div class="state"></div>' : ''}</td><td></td></tr>`).join('') +
    `</tbody></table><div id="n"><div style="background:#c84"></div><div style="background:#48c"></div><div style="background:#8c4"></div></div></div>`,
    script: "const s = document.getElementById('s'); s.scrollTop = 40; document.elementFromPoint(1, 1);" +
      " s.scrollTop = 300; document.elementFromPoint(1, 1); s.scrollTop = s.scrollHeight; document.elementFromPoint(1, 1);" +
      " document.getElementById('n').scrollTop = 30; document.elementFromPoint(1, 1); s.scrollTop -= 25;" },
];
