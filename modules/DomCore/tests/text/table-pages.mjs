// Writes tables.json: data tables of many rows (14 px, 12 px and 16.8 px lines in padded, bordered
// cells, and seeded ones of other sizes, line heights, paddings and spacings), each row holding a
// link, a padded badge, a `<time>` and a code in another font, in a scroller without a scroll bar;
// record.mjs records them (node record.mjs --pages tables) into chromium-tables.json. A row's place
// is the sum of the rows above it, so the last rows show how the engine adds fractional heights.
//
//   node table-pages.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const states = ['open', 'paid', 'late', 'void'];
const pad = (n) => String(n).padStart(2, '0');
const row = (i) => `<tr><td class="id">${10000 + i}</td><td><a href="#customer-${i}">Customer ${i % 997}</a></td>` +
  `<td><span class="badge ${states[i % 4]}">${states[i % 4]}</span></td><td class="amount">${(i * 37 % 10000) / 100} EUR</td>` +
  `<td><time datetime="2026-${pad(i % 12 + 1)}-${pad(i % 28 + 1)}">2026-${pad(i % 12 + 1)}-${pad(i % 28 + 1)}</time></td>` +
  `<td><span class="code">INV-${(i * 7919) % 100000}</span></td></tr>`;
const rows = (n) => Array.from({ length: n }, (_, i) => row(i)).join('');
const head = '<thead><tr><th>Invoice</th><th>Customer</th><th>Status</th><th>Amount</th><th>Date</th><th>Code</th></tr></thead>';
const css = (size) => `body { font: ${size}px "DejaVu Sans"; margin: 8px } ` +
  '.scroller { height: 560px; overflow: auto; border: 1px solid #ccc; scrollbar-width: none } ' +
  'table { border-collapse: separate; border-spacing: 0; width: 100% } ' +
  'thead th { position: sticky; top: 0; background: #fafafa; border-bottom: 2px solid #ccc; text-align: left; padding: 6px 8px } ' +
  'td { padding: 4px 8px; border-bottom: 1px solid #eee } tbody tr:nth-child(even) { background: #f6f8fa } ' +
  'a { color: #0b57d0 } .badge { border-radius: 10px; padding: 1px 8px; font-size: 12px; color: #fff } ' +
  '.open { background: #1a73e8 } .paid { background: #188038 } .late { background: #d93025 } .void { background: #80868b } ' +
  '.amount { text-align: right } .code { font-family: "DejaVu Sans Mono", monospace; color: #555 }';
const pages = [
  { name: 'data-table-14px', width: 900, css: css(14), body: `<div class="scroller"><table>${head}<tbody>${rows(240)}</tbody></table></div>` },
  { name: 'data-table-12px', width: 760, css: css(12), body: `<div class="scroller"><table>${head}<tbody>${rows(120)}</tbody></table></div>` },
  // Lines of 16.8 px: rows of 25.8 px, off the layout unit, summed down 240 rows.
  { name: 'data-table-fractional', width: 900, css: css(14) + ' td { line-height: 1.2 }',
    body: `<div class="scroller"><table>${head}<tbody>${rows(240)}</tbody></table></div>` },
  // Spacing between the rows (fractional, as Chromium takes it: in whole pixels), and rows in two groups.
  { name: 'data-table-spaced', width: 820, css: css(13).replace('border-spacing: 0', 'border-spacing: 2.7px 1.5px'),
    body: `<div class="scroller"><table>${head}<tbody>${rows(60)}</tbody><tbody>${rows(60)}</tbody></table></div>` },
];
// Seeded tables of 40 rows: font sizes, line heights, paddings and spacings drawn from ranges that
// reach off the whole pixel and the layout unit.
let seed = 19;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const pick = (list) => list[Math.floor(random() * list.length)];
for (let k = 0; k < 6; k++) {
  const size = pick([11, 12, 13, 14, 15, 16, 17]);
  const line = pick(['normal', 'normal', '1.15', '1.3', '1.45', '17.5px']);
  const pad = pick(['4px 8px', '3.5px 6px', '2.25px 5px', '5.3px 7px']);
  const spacing = pick(['0', '1px', '0.5px 2.5px', '3.2px 1.7px']);
  const badge = pick([10, 11, 12, 13]);
  const extra = ` td { padding: ${pad}; line-height: ${line} } table { border-spacing: ${spacing} } .badge { font-size: ${badge}px }`;
  pages.push({ name: `data-table-seeded-${k}`, width: 860, css: css(size) + extra,
    body: `<div class="scroller"><table>${head}<tbody>${rows(40)}</tbody></table></div>` });
}
writeFileSync(join(here, 'tables.json'), JSON.stringify({
  note: 'Data tables (written by table-pages.mjs; record with node record.mjs --pages tables).',
  height: 600, pages }, null, 1) + '\n');
console.log(`wrote ${pages.length} pages`);
