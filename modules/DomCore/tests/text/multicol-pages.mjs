// Writes multicol.json: the multi-column pages record.mjs records (node record.mjs --pages multicol)
// into chromium-multicol.json. A table of hand-made cases, then pages made at random from a fixed
// seed: counts, widths, gaps, rules, spanners, fixed heights, breaks and text of varied length.
//
//   node multicol-pages.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const words = ('lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et ' +
  'dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi aliquip ex ea commodo').split(' ');
const text = (n, from = 0) => Array.from({ length: n }, (_, i) => words[(i * 7 + from) % words.length]).join(' ');
const blocks = (n, h, gap = 10) => Array.from({ length: n }, (_, i) =>
  `<div style="height:${h + (i % 3) * 7}px;margin-bottom:${gap}px;background:#8ac"></div>`).join('');
const paragraphs = (n, len) => Array.from({ length: n }, (_, i) => `<p>${text(len + i * 5, i)}</p>`).join('');

const base = 'body { margin: 8px } p { margin: 0 0 8px }';
const table = [
  { name: 'count-blocks', css: `${base} .mc { column-count: 3; column-gap: 20px }`, body: `<div class="mc">${blocks(7, 40)}</div><div style="height:10px"></div>` },
  { name: 'width-paragraphs', css: `${base} .mc { column-width: 110px }`, body: `<div class="mc">${paragraphs(4, 12)}</div><p>after</p>` },
  { name: 'rule-gap', css: `${base} .mc { column-count: 2; column-gap: 30px; column-rule: 4px solid #c00; padding: 5px; border: 2px solid }`,
    body: `<div class="mc">${paragraphs(3, 20)}</div>` },
  { name: 'span-all', css: `${base} .mc { column-count: 3 } h2 { column-span: all; margin: 6px 0; font-size: 20px }`,
    body: `<div class="mc">${paragraphs(2, 15)}<h2>Across</h2>${paragraphs(3, 10)}</div><p>after</p>` },
  { name: 'fill-auto-height', css: `${base} .mc { column-count: 2; height: 120px; column-fill: auto; column-gap: 10px; width: 300px }`,
    body: `<div class="mc">${blocks(8, 30)}</div><p>after</p>` },
  { name: 'balance-height', css: `${base} .mc { column-count: 3; height: 200px }`, body: `<div class="mc">${blocks(6, 30)}</div>` },
  { name: 'break-inside-avoid', css: `${base} .mc { column-count: 3; column-gap: 12px } .card { break-inside: avoid; border: 1px solid; padding: 4px; margin-bottom: 6px }`,
    body: `<div class="mc">${Array.from({ length: 6 }, (_, i) => `<div class="card">${text(6 + i * 4, i)}</div>`).join('')}</div>` },
  { name: 'break-before-column', css: `${base} .mc { column-count: 3 } .b { break-before: column }`,
    body: `<div class="mc"><p>${text(8)}</p><p class="b">${text(10, 3)}</p><p>${text(6, 5)}</p><p class="b">${text(4, 2)}</p></div>` },
  { name: 'nested-blocks', css: `${base} .mc { column-count: 2; column-gap: 16px } .box { padding: 6px; margin: 4px 0; background: #eee }`,
    body: `<div class="mc"><div class="box"><p>${text(14)}</p><div class="box"><p>${text(18, 2)}</p></div></div><div class="box"><p>${text(9, 4)}</p></div></div>` },
  { name: 'canvases', css: `${base} .mc { column-count: 3 } canvas { display: block; margin-bottom: 5px }`,
    body: `<div class="mc">${Array.from({ length: 7 }, (_, i) => `<canvas width="${60 + i * 5}" height="${30 + (i % 3) * 20}"></canvas>`).join('')}</div>` },
  { name: 'long-text', css: `${base} .mc { column-count: 2; column-gap: 24px; line-height: 20px }`, body: `<div class="mc"><p>${text(120)}</p></div><p>after</p>` },
  { name: 'short-text', css: `${base} .mc { column-count: 4 }`, body: `<div class="mc">${text(3)}</div>` },
  { name: 'columns-shorthand', css: `${base} .mc { columns: 120px 3; column-gap: 8px }`, body: `<div class="mc">${paragraphs(5, 8)}</div>` },
  // Changed after a first layout: the columns are cut again.
  { name: 'changed-block-height', css: `${base} .mc { column-count: 3; column-gap: 10px }`, body: `<div class="mc">${blocks(6, 30)}</div><p>after</p>`,
    script: "document.body.offsetHeight; document.querySelector('.mc').firstElementChild.style.height = '90px';" },
  { name: 'changed-text', css: `${base} .mc { column-count: 2; column-rule: 2px solid }`, body: `<div class="mc"><p id="t">${text(10)}</p><p>${text(30, 2)}</p></div>`,
    script: `document.body.offsetHeight; document.getElementById('t').textContent = '${text(60, 4)}';` },
  { name: 'changed-count', css: `${base} .mc { column-count: 2 } .mc.more { column-count: 4 }`, body: `<div class="mc">${paragraphs(3, 14)}</div>`,
    script: "document.body.offsetHeight; document.querySelector('.mc').classList.add('more');" },
  { name: 'break-after-column', css: `${base} .mc { column-count: 2 } .a { break-after: column }`,
    body: `<div class="mc"><div class="a">${text(5)}</div><div>${text(7, 1)}</div></div>` },
];

// A small generator of its own (mulberry32), so the pages are the same on every machine.
function random(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const r = random(20270102);
const pick = (n) => Math.floor(r() * n);
const generated = Array.from({ length: 24 }, (_, i) => {
  const count = 1 + pick(4);
  const byWidth = pick(3) === 0;
  const gap = [0, 8, 16, 30][pick(4)];
  const fixed = pick(4) === 0 ? 100 + pick(200) : 0;
  const fill = fixed > 0 && pick(2) === 0 ? 'auto' : 'balance';
  const rule = pick(3) === 0 ? ` column-rule: ${1 + pick(5)}px solid #48c;` : '';
  const css = `${base} .mc { ${byWidth ? `column-width: ${60 + pick(120)}px` : `column-count: ${count}`}; column-gap: ${gap}px;` +
    `${fixed > 0 ? ` height: ${fixed}px; column-fill: ${fill};` : ''}${rule} } .s { column-span: all; margin: 4px 0 } .k { break-inside: avoid }`;
  const parts = [];
  const n = 2 + pick(7);
  for (let k = 0; k < n; k++) {
    const kind = pick(6);
    if (kind === 0) parts.push(`<div style="height:${10 + pick(60)}px;margin-bottom:${pick(12)}px;background:#ca8"></div>`);
    else if (kind === 1 && k > 0 && k < n - 1 && pick(3) === 0) parts.push(`<div class="s">${text(2 + pick(6), k)}</div>`);
    else if (kind === 2) parts.push(`<div class="k" style="padding:3px">${text(4 + pick(20), k)}</div>`);
    else parts.push(`<p>${text(1 + pick(40), k)}</p>`);
  }
  return { name: `generated-${i}`, css, body: `<div class="mc">${parts.join('')}</div><p>after</p>` };
});

// Spanners below the container's children, containers inside containers, and boxes cut across
// columns with their decorations sliced (the default) or cloned on every piece.
const card = (i, n) => `<div class="c">${text(n, i)}</div>`;
const fragmented = [
  { name: 'span-in-a-child', css: `${base} .mc { column-count: 3; column-gap: 12px } .box { padding: 5px; border: 2px solid; margin: 6px 0 }` +
      ' h2 { column-span: all; margin: 4px 0; font-size: 18px }',
    body: `<div class="mc"><div class="box">${paragraphs(2, 14)}<h2>Across</h2>${paragraphs(2, 9)}</div><p>${text(12)}</p></div><p>after</p>` },
  { name: 'span-two-deep', css: `${base} .mc { column-count: 2; column-gap: 20px; padding: 4px } section { margin: 0 10px; padding: 3px 0 }` +
      ' .s { column-span: all; background: #eee; margin: 8px 2px; padding: 2px }',
    body: `<div class="mc"><p>${text(10)}</p><section><div>${text(20, 2)}<div class="s">${text(6, 1)}</div>${text(16, 3)}</div></section>` +
      `<p>${text(8, 4)}</p></div>` },
  { name: 'span-two-spanners-deep', css: `${base} .mc { column-count: 3 } .o { border-left: 3px solid } .s { column-span: all }`,
    body: `<div class="mc"><div class="o">${paragraphs(2, 8)}<div class="s">one</div>${paragraphs(2, 10)}<div class="s">two</div>` +
      `${paragraphs(1, 20)}</div></div>` },
  { name: 'span-inside-a-new-context', css: `${base} .mc { column-count: 2 } .f { overflow: hidden } .s { column-span: all }`,
    body: `<div class="mc"><div class="f">${paragraphs(2, 10)}<div class="s">not across</div>${paragraphs(2, 12)}</div></div>` },
  { name: 'nested-container', css: `${base} .mc { column-count: 2; column-gap: 16px } .in { column-count: 2; column-gap: 6px; border: 1px solid }`,
    body: `<div class="mc"><p>${text(14)}</p><div class="in">${paragraphs(2, 10)}</div><p>${text(12, 3)}</p></div>` },
  { name: 'nested-small-inside', css: `${base} .mc { column-count: 3; column-gap: 10px } .in { column-count: 2; column-gap: 4px }`,
    body: `<div class="mc">${blocks(2, 40)}<div class="in">${blocks(4, 12, 4)}</div>${blocks(3, 30)}</div>` },
  { name: 'nested-three-deep', css: `${base} .mc { column-count: 2; column-gap: 10px } .mc .mc { margin: 4px 0 }`,
    body: `<div class="mc"><p>${text(8)}</p><div class="mc"><p>${text(10, 2)}</p><div class="mc">${paragraphs(2, 6)}</div></div>` +
      `<p>${text(9, 5)}</p></div>` },
  { name: 'slice-cards', css: `${base} .mc { column-count: 3; column-gap: 14px } .c { border: 3px solid #48c; padding: 6px; margin-bottom: 8px }`,
    body: `<div class="mc">${card(0, 30)}${card(1, 12)}${card(2, 40)}</div><p>after</p>` },
  { name: 'clone-cards', css: `${base} .mc { column-count: 3; column-gap: 14px }` +
      ' .c { border: 3px solid #48c; padding: 6px; margin-bottom: 8px; box-decoration-break: clone }',
    body: `<div class="mc">${card(0, 30)}${card(1, 12)}${card(2, 40)}</div><p>after</p>` },
  { name: 'clone-fixed-height', css: `${base} .mc { column-count: 2; height: 150px; column-fill: auto }` +
      ' .c { padding: 10px 4px 14px; border-bottom: 5px solid; box-decoration-break: clone }',
    body: `<div class="mc">${card(0, 50)}</div><p>after</p>` },
  { name: 'clone-inside-clone', css: `${base} .mc { column-count: 2 } .c { padding: 4px; border: 2px solid; box-decoration-break: clone }`,
    body: `<div class="mc"><div class="c">${text(10)}<div class="c">${text(40, 2)}</div>${text(8, 3)}</div></div>` },

  { name: 'nested-kept-whole', css: `${base} .mc { column-count: 3; column-gap: 10px } .in { column-count: 2; column-gap: 5px;` +
      ' break-inside: avoid; column-rule: 1px solid; padding: 2px }',
    body: `<div class="mc"><p>${text(16)}</p><div class="in">${paragraphs(2, 8)}</div><p>${text(20, 2)}</p></div><p>after</p>` },
  { name: 'nested-in-a-fixed-height', css: `${base} .mc { column-count: 2; height: 220px; column-fill: auto } .in { columns: 3; column-gap: 4px }`,
    body: `<div class="mc"><div class="in">${paragraphs(3, 6)}</div>${paragraphs(3, 16)}</div>` },
  { name: 'nested-with-a-spanner', css: `${base} .mc { column-count: 2 } .in { column-count: 2; break-inside: avoid; margin: 6px 0 }` +
      ' .in h3 { column-span: all; margin: 2px 0 }',
    body: `<div class="mc"><p>${text(12)}</p><div class="in">${paragraphs(1, 10)}<h3>In</h3>${paragraphs(1, 8)}</div><p>${text(30, 1)}</p></div>` },
  // Changed after a first layout: cut again with the new edges, spanner and inner count.
  { name: 'changed-to-clone', css: `${base} .mc { column-count: 3 } .c { border: 4px solid; padding: 5px } .c.on { box-decoration-break: clone }`,
    body: `<div class="mc">${card(0, 60)}</div><p>after</p>`,
    script: "document.body.offsetHeight; document.querySelector('.c').classList.add('on');" },
  { name: 'changed-to-a-deep-spanner', css: `${base} .mc { column-count: 2 } section { padding: 4px } .on { column-span: all }`,
    body: `<div class="mc"><section>${paragraphs(2, 12)}<div id="s">across</div>${paragraphs(2, 10)}</section></div>`,
    script: "document.body.offsetHeight; document.getElementById('s').className = 'on';" },
  { name: 'changed-inner-count', css: `${base} .mc { column-count: 2 } .in { column-count: 2; break-inside: avoid } .in.more { column-count: 3 }`,
    body: `<div class="mc"><p>${text(10)}</p><div class="in">${paragraphs(2, 9)}</div><p>${text(14, 2)}</p></div>`,
    script: "document.body.offsetHeight; document.querySelector('.in').classList.add('more');" },
];

// Pages made at random from a seed of their own: outer containers by count or width, gaps and
// rules, containers nested two deep (kept whole), spanners one and two boxes below the container,
// cards kept whole or cut with their edges sliced or cloned, text and boxes of varied heights.
const r2 = random(20270103);
const pick2 = (n) => Math.floor(r2() * n);
function contentOf(depth, items) {
  const parts = [];
  for (let k = 0; k < items; k++) {
    const kind = pick2(depth > 0 ? 6 : 9);
    const seed = pick2(20);
    if (kind === 0) parts.push(`<div style="height:${8 + pick2(70)}px;margin-bottom:${pick2(12)}px;background:#ca8"></div>`);
    else if (kind === 1) parts.push(`<div class="k">${text(4 + pick2(24), seed)}</div>`);
    else if (kind === 2) parts.push(`<div class="c ${pick2(2) === 0 ? 'clone' : 'slice'}">${text(10 + pick2(50), seed)}</div>`);
    else if (kind === 6 && k > 0 && k < items - 1) parts.push(`<div class="s">${text(2 + pick2(5), seed)}</div>`);
    else if (kind === 7) {
      // A spanner one or two boxes down.
      const spanner = `<div class="s">${text(2 + pick2(5), seed)}</div>`;
      const inner = `${text(6 + pick2(20), seed)}${spanner}${text(4 + pick2(20), seed + 1)}`;
      parts.push(pick2(2) === 0 ? `<section>${inner}</section>` : `<section><div class="w">${inner}</div></section>`);
    } else if (kind === 8 && depth < 2) {
      parts.push(`<div class="in" style="column-count:${2 + pick2(2)};column-gap:${[4, 8, 12][pick2(3)]}px">` +
        `${contentOf(depth + 1, 1 + pick2(3))}</div>`);
    } else parts.push(`<p>${text(1 + pick2(36), seed)}</p>`);
  }
  return parts.join('');
}
const generatedNested = Array.from({ length: 24 }, (_, i) => {
  const byWidth = pick2(3) === 0;
  const gap = [0, 8, 16, 30][pick2(4)];
  const rule = pick2(3) === 0 ? ` column-rule: ${1 + pick2(4)}px solid #48c;` : '';
  // Pages taller than the view: no scrollbar takes width from them.
  const css = `html { scrollbar-width: none } ${base} .mc { ${byWidth ? `column-width: ${70 + pick2(100)}px` : `column-count: ${1 + pick2(4)}`}; column-gap: ${gap}px;${rule} }` +
    ' .s { column-span: all; margin: 4px 0; background: #eee } .k { break-inside: avoid; padding: 3px }' +
    ` .c { border: ${1 + pick2(4)}px solid #48c; padding: ${pick2(9)}px; margin-bottom: ${pick2(10)}px }` +
    ' .clone { box-decoration-break: clone } section { padding: 3px 0; margin: 0 6px } .w { border-left: 2px solid }' +
    ' .in { break-inside: avoid; margin: 4px 0 }';
  return { name: `nested-generated-${i}`, css, body: `<div class="mc">${contentOf(0, 3 + pick2(6))}</div><p>after</p>` };
});

const pages = [...table, ...generated, ...fragmented, ...generatedNested].map((p) => ({ width: 420, ...p }));
writeFileSync(join(here, 'multicol.json'), JSON.stringify({
  note: 'Multi-column pages (written by multicol-pages.mjs; record with node record.mjs --pages multicol).',
  height: 600, pages }, null, 1) + '\n');
console.log(`wrote ${pages.length} pages`);
