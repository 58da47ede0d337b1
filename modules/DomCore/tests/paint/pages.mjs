// The pages whose paint order and hit tests are recorded from Chromium (record.mjs). Each is one
// body's markup over a 400 by 300 viewport; boxes are placed so edges rarely fall on grid points.
const base = '<style>body{margin:0;font:16px/20px "DejaVu Sans",sans-serif} div{box-sizing:border-box}</style>';

export const pages = [
  { name: 'z-index', html: base + `
<div style="position:absolute;left:10px;top:10px;width:150px;height:120px;background:#c00;z-index:2"></div>
<div style="position:absolute;left:60px;top:40px;width:150px;height:120px;background:#0c0;z-index:1"></div>
<div style="position:relative;left:100px;top:100px;width:200px;height:150px;background:#00c">
  <div style="position:absolute;left:-30px;top:-30px;width:80px;height:80px;background:#cc0;z-index:-1"></div>
  <div style="width:120px;height:60px;background:#0cc"></div>
</div>
<div style="position:absolute;left:250px;top:20px;width:120px;height:120px;background:#888;z-index:3;opacity:0.9">
  <div style="position:absolute;left:-40px;top:60px;width:80px;height:80px;background:#f80;z-index:-5"></div>
</div>
<div style="position:absolute;left:230px;top:120px;width:100px;height:100px;background:#808;z-index:3"></div>` },
  { name: 'positioned-auto', html: base + `
<div style="position:relative;width:180px;height:100px;background:#468">
  <div style="position:absolute;left:120px;top:40px;width:120px;height:120px;background:#c84;z-index:-1"></div>
</div>
<div style="margin-top:-60px;margin-left:60px;width:180px;height:100px;background:#4a4"></div>
<div style="position:relative;margin-top:-50px;margin-left:140px;width:120px;height:90px;background:#a4a"></div>
<div style="display:flex;margin-top:-30px">
  <div style="width:100px;height:80px;background:#f44;z-index:1;margin-right:-40px"></div>
  <div style="width:100px;height:80px;background:#44f"></div>
</div>` },
  { name: 'transforms', html: base + `
<div style="position:absolute;left:40px;top:40px;width:120px;height:80px;background:#a33;transform:rotate(30deg)"></div>
<div style="position:absolute;left:200px;top:30px;width:100px;height:100px;background:#3a3;transform:scale(1.5) translate(10px,5px)">
  <div style="width:40px;height:40px;margin:30px;background:#33a"></div>
</div>
<div style="position:absolute;left:60px;top:170px;width:140px;height:90px;background:#aa3;transform:skewX(-20deg)"></div>
<div style="position:absolute;left:250px;top:180px;width:100px;height:80px;background:#3aa;transform-origin:0 0;transform:rotate(-15deg) scale(0.8)"></div>` },
  { name: 'radii', html: base + `
<div style="position:absolute;left:20px;top:20px;width:140px;height:140px;background:#c33;border-radius:50%"></div>
<div style="position:absolute;left:180px;top:20px;width:200px;height:100px;background:#3c3;border-radius:50%"></div>
<div style="position:absolute;left:180px;top:140px;width:200px;height:140px;background:#33c;border-radius:40px 10px 60px 0;overflow:hidden">
  <div style="width:260px;height:200px;margin:-20px;background:#cc3"></div>
</div>
<div style="position:absolute;left:20px;top:180px;width:140px;height:100px;background:#c3c;border-radius:20px / 50px;border:6px solid #333"></div>` },
  { name: 'overflow', html: base + `
<div style="position:absolute;left:20px;top:20px;width:160px;height:120px;overflow:hidden;background:#ddd">
  <div style="width:300px;height:60px;background:#a55"></div>
  <div style="position:relative;left:80px;width:200px;height:200px;background:#5a5"></div>
</div>
<div style="position:absolute;left:220px;top:20px;width:150px;height:100px;overflow-x:hidden;overflow-y:visible;background:#ccd">
  <div style="width:260px;height:180px;margin-left:-30px;background:rgba(80,80,200,0.8)"></div>
</div>
<div style="position:absolute;left:20px;top:170px;width:160px;height:110px;overflow:hidden;background:#eee">
  <div style="position:absolute;left:120px;top:150px;width:120px;height:120px;background:#d80"></div>
  <div style="transform:translate(60px,40px);width:160px;height:100px;background:#08d"></div>
</div>` },
  { name: 'pointer-events', html: base + `
<div style="position:absolute;left:20px;top:20px;width:200px;height:150px;background:#79c"></div>
<div style="position:absolute;left:60px;top:60px;width:200px;height:150px;background:rgba(200,100,50,0.5);pointer-events:none">
  <div style="position:absolute;left:80px;top:80px;width:100px;height:60px;background:#393;pointer-events:auto"></div>
</div>
<div style="position:absolute;left:230px;top:30px;width:150px;height:120px;background:#c9c;visibility:hidden">
  <div style="width:60px;height:60px;margin:20px;background:#963;visibility:visible"></div>
</div>
<div style="position:absolute;left:240px;top:170px;width:140px;height:110px;background:#999;opacity:0.4;clip-path:polygon(50% 0, 100% 100%, 0 100%)"></div>` },
  { name: 'fixed-and-text', html: base + `
<div style="height:120px;background:#eed;padding:10px">Some paragraph text that wraps over a few lines of this box.</div>
<div style="position:fixed;right:20px;bottom:20px;width:120px;height:80px;background:#246;color:white">Fixed</div>
<p style="margin:20px;background:#dee;outline:3px solid #c00">Outlined text</p>
<span style="position:relative;z-index:2;background:#fc8;padding:4px">inline span</span>` },
  { name: 'effects', html: base + `
<div style="position:absolute;left:20px;top:20px;width:150px;height:100px;background:#c44;filter:blur(1px)"></div>
<div style="position:absolute;left:60px;top:60px;width:150px;height:100px;background:#4c4;backdrop-filter:blur(3px);opacity:0.9"></div>
<div style="display:grid;position:absolute;left:220px;top:20px;grid-template-columns:80px 80px">
  <div style="background:#44c;height:80px;z-index:2;margin-right:-40px"></div>
  <div style="background:#cc4;height:80px;z-index:1"></div>
</div>
<div style="position:absolute;left:20px;top:180px;width:160px;height:100px;background:#888;opacity:0.8">
  <div style="opacity:0.5;width:80px;height:80px;background:#f0f;margin:10px"></div>
  <div style="position:absolute;left:100px;top:-20px;width:80px;height:60px;background:#0ff;z-index:-1"></div>
</div>
<div style="position:absolute;left:220px;top:150px;width:150px;height:130px;background:#eee;transform:translateX(10px)">
  <div style="position:absolute;left:-30px;top:40px;width:60px;height:60px;background:#f80;z-index:-1"></div>
  <div style="margin:20px 0 0 60px;width:60px;height:60px;background:#08f;transform:rotate(45deg)"></div>
</div>` },
  { name: 'menu', html: base + `<style>
.row{position:absolute;width:180px;height:32px;box-sizing:border-box;border:1px solid rgb(90,90,120);border-radius:6px;background:rgb(40,40,60);color:#eee}
.row:nth-child(3n){opacity:0.7}
.icon{position:absolute;left:3px;top:3px;width:24px;height:24px;border-radius:50%;background:linear-gradient(rgb(255,200,0),rgb(255,80,0))}
.label{position:absolute;left:35px;top:5px} .badge{position:absolute;left:160px;top:-6px;width:16px;height:16px;z-index:1;border-radius:8px;background:rgb(200,40,40);box-shadow:0 2px 4px rgba(0,0,0,.5)}
.hud{position:fixed;left:0;right:0;bottom:0;height:40px;background:rgba(0,0,0,0.6);z-index:5;pointer-events:none}
.hud button{pointer-events:auto;margin:6px;width:80px;height:28px;border-radius:14px;border:2px solid #fff;background:#36c}
</style>` + Array.from({ length: 20 }, (_, i) => `<div class="row" style="left:${(i % 2) * 195 + 8}px;top:${Math.floor(i / 2) * 30 + 4}px">` +
    `<div class="icon"></div><span class="label">Entry ${i}</span>${i % 4 === 1 ? '<div class="badge"></div>' : ''}</div>`).join('') +
    '<div class="hud"><button>Play</button><button>Quit</button></div>' },
  { name: 'scrolled', setup: "document.getElementById('a').scrollTop = 70; document.getElementById('b').scrollTop = 120; document.getElementById('c').scrollLeft = 40;",
    html: base + `
<div id="a" style="position:absolute;left:20px;top:20px;width:200px;height:150px;overflow:hidden;background:#eee">
  <div style="height:100px;background:#a33"></div>
  <div style="height:100px;background:#3a3"></div>
  <div style="position:relative;left:50px;height:100px;background:#33a;z-index:1"></div>
</div>
<div id="b" style="position:absolute;left:240px;top:20px;width:140px;height:200px;overflow:hidden;border-radius:20px">
  <div style="height:400px;padding-top:150px;background:linear-gradient(#f00,#00f)"><div style="height:50px;background:#ff0"></div></div>
</div>
<div id="c" style="position:absolute;left:20px;top:200px;width:180px;height:80px;overflow:hidden;background:#ccc">
  <div style="width:400px;height:60px;background:linear-gradient(90deg,#0f0,#f0f)"><div style="margin-left:100px;width:60px;height:40px;background:#000"></div></div>
</div>` },
  { name: 'floats', html: base + `
<div style="float:left;width:120px;height:100px;margin:10px;background:#c44"></div>
<div style="height:70px;margin-right:120px;background:#4c4">Text beside</div>
<div style="float:right;width:110px;height:130px;margin-top:-40px;background:#44c">
  <div style="position:absolute;left:200px;top:40px;width:90px;height:90px;background:#fa0;z-index:-1"></div>
  <div style="width:60px;height:60px;margin-left:-40px;background:#0cc"></div>
</div>
<div style="height:90px;margin-top:-30px;background:rgb(200,200,60)">Block text under the floats</div>
<div style="float:left;position:relative;left:30px;width:90px;height:60px;margin-top:-50px;background:#a3a"></div>
<div style="height:60px;background:#777"></div>` },
  // The inline block is a line high: text is hit on its runs a line high, not on the whole line box.
  { name: 'block-phases', html: base + `
<div style="height:60px;padding:10px;background:#dde">Earlier block text</div>
<div style="height:80px;margin-top:-55px;margin-left:60px;width:200px;background:#7a7"></div>
<div style="margin-top:10px">Inline <span style="background:#fa6;padding:6px 0">span background</span> and
  <span style="display:inline-block;width:70px;height:20px;background:#69c;vertical-align:top"></span></div>
<div style="height:60px;margin-top:-40px;width:300px;background:rgba(120,60,60,0.9)"></div>
<div style="display:flex;margin-top:10px">
  <div style="width:100px;height:60px;background:#c6c"></div>
  <div style="width:100px;height:60px;background:#6cc;margin-left:-30px"></div>
</div>
<div style="height:40px;margin-top:-30px;width:150px;margin-left:20px;background:#cc6"></div>
<div style="position:relative;left:250px;top:-150px;width:100px;height:60px;background:#a33"></div>
<div style="opacity:0.8;width:100px;height:60px;margin:-90px 0 0 300px;background:#3a3"></div>` },
  { name: 'nested-stacking', html: base + `
<div style="position:absolute;left:10px;top:10px;width:160px;height:160px;background:#c33;z-index:1">
  <div style="position:absolute;left:100px;top:100px;width:120px;height:120px;background:#3c3;z-index:100"></div>
</div>
<div style="position:absolute;left:140px;top:40px;width:150px;height:150px;background:#33c;z-index:2"></div>
<div style="position:relative;left:220px;top:120px;width:150px;height:120px;background:#cc3">
  <div style="opacity:0.9;width:100px;height:100px;margin:40px 0 0 -40px;background:#3cc"></div>
  <div style="position:absolute;left:-60px;top:-20px;width:60px;height:60px;background:#c3c;z-index:-1"></div>
</div>
<div style="display:grid;grid-template-columns:100px 100px;position:absolute;left:10px;top:200px;width:220px;background:#888">
  <div style="height:70px;background:#f88;z-index:-1;margin-top:-20px"></div>
  <div style="height:70px;background:#8f8;margin-left:-40px"></div>
</div>
<div style="z-index:5;width:80px;height:60px;margin:-30px 0 0 300px;background:#222"></div>
<div style="position:sticky;top:0;width:80px;height:40px;margin-left:310px;background:#a60"></div>` },
  { name: 'clips-and-stacking', html: base + `
<div style="position:relative;width:400px;height:300px">
  <div style="position:absolute;left:10px;top:10px;width:160px;height:130px;overflow:hidden;background:#ddd">
    <div style="position:absolute;left:100px;top:80px;width:120px;height:120px;background:#c44;z-index:-1"></div>
    <div style="position:relative;left:-30px;top:20px;width:100px;height:60px;background:#4c4;z-index:3"></div>
  </div>
  <div style="margin:10px 0 0 200px;width:160px;height:120px;overflow:hidden;background:#ccd">
    <div style="position:absolute;left:300px;top:90px;width:90px;height:90px;background:#44c"></div>
    <div style="position:relative;left:100px;top:40px;width:120px;height:50px;background:#cc4"></div>
    <div style="position:fixed;left:330px;top:0;width:60px;height:50px;background:#c4c"></div>
  </div>
  <div style="position:absolute;left:20px;top:160px;width:180px;height:120px;overflow:hidden;border-radius:40px;background:#aaa;z-index:1">
    <div style="position:absolute;left:-20px;top:-20px;width:100px;height:100px;background:#2a8"></div>
    <div style="opacity:0.8;width:220px;height:40px;margin-top:80px;background:#82a"></div>
  </div>
  <div style="position:absolute;left:230px;top:170px;width:150px;height:110px;overflow:hidden;opacity:0.9;background:#eed">
    <div style="position:absolute;left:90px;top:60px;width:100px;height:80px;background:#d62;z-index:-2"></div>
  </div>
</div>` },
  // Properties that make stacking contexts without painting anything of their own.
  { name: 'stacking-triggers', html: base + `<style>.t{width:110px;height:80px;margin:0 0 10px 20px;background:#ccd}
.t>div{position:relative;left:60px;top:30px;width:80px;height:50px;background:#c63;z-index:-1}</style>
<div class="t" style="isolation:isolate"><div></div></div>
<div class="t" style="will-change:transform"><div></div></div>
<div class="t" style="mix-blend-mode:multiply"><div></div></div>
<div style="position:absolute;left:220px;top:0;width:180px">
  <div class="t" style="contain:paint"><div></div></div>
  <div class="t" style="will-change:opacity"><div></div></div>
  <div class="t" style="will-change:left"><div></div></div>
</div>` },
  { name: 'inline-fragments', html: base + `
<p style="margin:10px;width:220px">Before the span <span style="background:#f96;padding:4px 10px;border:3px solid #333;border-radius:8px">that wraps over three lines of this narrow paragraph</span> after it.</p>
<div style="margin:20px 10px;width:180px;font-size:24px;line-height:34px">Big <span style="background:rgba(60,120,200,0.7);position:relative;z-index:1;padding:0 6px">relative inline wrapping</span> end</div>
<p style="position:absolute;left:250px;top:20px;width:120px;margin:0">One <span style="background:#9c6;border-left:8px solid #060;border-right:8px solid #600">two three four five</span> six</p>` },
  // Tables: rows and row groups paint under their cells only, the spacing stays the table's.
  { name: 'table-separated', html: base + `
<table style="position:absolute;left:10px;top:8px;border-spacing:10px 8px;border:4px solid #333;background:#eee;font:14px/18px 'DejaVu Sans',sans-serif">
<caption style="height:30px;background:#fc9">Caption</caption>
<thead style="background:#9cf"><tr><td style="width:60px;height:30px">A</td><td style="width:80px">B</td><td style="width:70px;background:#c66">C</td></tr></thead>
<tbody style="background:#cfc">
<tr style="background:#fcf"><td style="height:40px;border:3px solid #06c">D</td><td rowspan="2" style="background:#66c;padding:10px">E</td><td style="pointer-events:none">F</td></tr>
<tr><td style="height:40px;border-radius:12px;background:#ca6">G</td><td style="empty-cells:hide;background:#000;border:2px solid red"></td></tr>
</tbody></table>
<div style="display:table;position:absolute;left:20px;top:200px;border-spacing:12px;background:#ccc">
  <div style="display:table-row;background:#8c8"><div style="display:table-cell;width:100px;height:50px">x</div><div style="display:table-cell;width:100px;position:relative;z-index:1;background:#c88">y</div></div>
</div>` },
  { name: 'table-collapsed', html: base + `
<table style="position:absolute;left:20px;top:20px;border-collapse:collapse;border:6px solid #333;background:#ffd">
<tr style="background:#ddf"><td style="border:2px solid #c00;width:80px;height:40px">a</td><td style="border:4px solid #0a0;width:90px">b</td></tr>
<tr><td style="border:3px dashed #00c;height:50px;background:#fcc">c</td><td style="border:3px double #c0c;pointer-events:none">d</td></tr>
</table>
<table style="position:absolute;left:250px;top:20px;border-spacing:6px;z-index:2;background:#dde;visibility:hidden">
  <tr><td style="visibility:visible;background:#fa0;width:60px;height:60px">v</td><td style="width:40px"></td></tr>
  <tr style="visibility:visible;background:#8af"><td style="height:40px"></td><td>w</td></tr>
</table>
<table style="position:absolute;left:30px;top:170px;border-spacing:0;opacity:0.8;background:#eef">
  <tbody style="position:relative;background:#fea"><tr><td style="width:90px;height:40px;padding:4px">p</td><td style="width:90px">q</td></tr></tbody>
</table>` },
  // Column groups and columns paint under their cells only and are never hit.
  { name: 'table-columns', html: base + `
<table style="position:absolute;left:10px;top:10px;border-spacing:6px;background:#eee">
<colgroup style="background:#fc8"><col><col style="background:#8cf"></colgroup><col style="background:#c8f">
<tr><td style="width:70px;height:50px">a</td><td style="width:70px">b</td><td style="width:70px">c</td></tr>
<tr style="background:rgba(0,128,0,0.3)"><td style="height:40px">d</td><td style="background:#ff0">e</td><td>f</td></tr>
<caption style="caption-side:bottom;height:24px;background:#ddd">Below</caption>
</table>
<div style="position:absolute;left:200px;top:60px;width:100px;height:60px;background:rgba(200,0,0,0.5)"></div>
<div style="position:absolute;left:280px;top:150px"><div style="display:table-cell;width:80px;height:60px;background:#6a6;vertical-align:middle;border:2px solid #363">lone cell</div></div>` },
  // Rows, floats (over a block they overlap) and flex items sharing their values, broken by ones that
  // hold a child or differ in a transform, an opacity or a clip: each of those paints and hits as its own.
  { name: 'like-rows', html: base + `
<style>.r{height:19px;white-space:nowrap}.s{position:relative;opacity:.5}.t{transform:translateX(120px)}.o{opacity:.6}
.c{overflow:hidden;width:50px}.f{float:left;width:50px;height:19px;margin:0 6px 4px 0}</style>
<div class="r">alpha row</div>
<div class="r">bravo row</div>
<div class="r">charlie <span class="s">held</span> row</div>
<div class="r">delta row</div>
<div class="r">echo row</div>
<div class="r">foxtrot row</div>
<div class="r t">golf row</div>
<div class="r">hotel row</div>
<div class="r o">india row</div>
<div class="r">juliet row</div>
<div class="r c">kilo row that runs past its clip</div>
<div class="r">lima row</div>
<div class="r"><b style="display:block;position:relative;left:200px">mike</b></div>
<div class="r">november row</div>
<div class="r">oscar row</div>
<div style="position:absolute;left:230px;top:0;width:170px">
<div class="f">t1</div><div class="f">t2</div><div class="f">t3 <span class="s">in</span></div><div class="f">t4</div>
<div class="f o">t5</div><div class="f">t6</div><div class="f">t7</div><div class="f t">t8</div><div class="f">t9</div>
<div style="height:50px;background:#eee"></div>
</div>
<div style="position:absolute;left:230px;top:70px;width:170px;display:flex;flex-wrap:wrap">
<div class="f">a1</div><div class="f">a2</div><div class="f"><b style="position:relative;left:20px">a3</b></div>
<div class="f">a4</div><div class="f c">a5 runs past its clip</div><div class="f">a6</div>
</div>` },
  // Rows and floats of one parent taking turns among a few values records (two margins, floats
  // between the rows): each takes the layer of the sibling of its own record, so a float still hits
  // over the rows and the block it overlaps, and a row under the floats.
  { name: 'like-rows-turns', html: base + `
<style>.r{height:19px;white-space:nowrap}.m{margin-left:12px}.f{float:right;width:60px;height:19px;margin:0 0 2px 6px}</style>
<div class="r">alpha row</div>
<div class="r m">bravo row</div>
<div class="f">f1</div>
<div class="r">charlie row</div>
<div class="r m">delta row</div>
<div class="f m">f2</div>
<div class="r">echo row</div>
<div class="f">f3</div>
<div class="r m">foxtrot row</div>
<div class="f m">f4</div>
<div class="f">f5</div>
<div class="r">golf row</div>
<div style="height:40px;margin-top:-30px;background:#eee"></div>
<div class="r m">hotel row</div>
<div class="r">india row</div>
<div style="position:absolute;left:250px;top:210px;width:80px;height:50px;background:#c8f;opacity:.8"></div>
<div style="position:absolute;left:290px;top:230px;width:80px;height:50px;background:#8cf;z-index:1"></div>` },
  // Rows sharing their values inside groups that give them an effect, a space or a scroll: a group
  // of lowered opacity (one inside another), a translated group, a scroller scrolled part way and a
  // fixed box; each row paints and hits in its group's effect, space and scroll.
  { name: 'like-rows-groups', setup: "document.getElementById('s').scrollTop = 23;", html: base + `
<style>.r{height:19px;white-space:nowrap;background:#dde}.g{width:170px;margin-bottom:4px}</style>
<div class="g" style="opacity:.5"><div class="r">alpha row</div><div class="r">bravo row</div>
<div style="opacity:.6"><div class="r">charlie row</div><div class="r">delta row</div></div><div class="r">echo row</div></div>
<div class="g" style="transform:translate(30px,6px)"><div class="r">foxtrot row</div><div class="r">golf row</div>
<div class="r">hotel row</div></div>
<div id="s" class="g" style="height:60px;overflow:auto"><div class="r">india row</div><div class="r">juliet row</div>
<div class="r">kilo row</div><div class="r">lima row</div><div class="r">mike row</div><div class="r">november row</div></div>
<div class="r">oscar row</div>
<div style="position:fixed;left:220px;top:20px;width:160px"><div class="r">papa row</div><div class="r">quebec row</div>
<div style="opacity:.7"><div class="r">romeo row</div></div><div class="r">sierra row</div></div>` },
];
