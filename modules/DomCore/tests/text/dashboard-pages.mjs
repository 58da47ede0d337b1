// Writes dashboard.json: CSS-grid dashboards of cards in auto-fill columns (minmax(220px, 1fr)),
// with wrapping text of varied length, in a scroller without a scroll bar (whose gutter the two
// would not share); record.mjs records them (node record.mjs
// --pages dashboard) into chromium-dashboard.json.
//
//   node dashboard-pages.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const words = ('status build queue latency error rate region west east north south deploy canary rollback ' +
  'memory cache hit ratio throughput requests per second users active sessions alerts open closed').split(' ');
const text = (n, from) => Array.from({ length: n }, (_, i) => words[(i * 5 + from * 3) % words.length]).join(' ');
const css = 'body { margin: 0 } .scroller { height: 600px; overflow: auto; scrollbar-width: none } ' +
  '.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 16px; padding: 16px } ' +
  '.card { border-radius: 8px; padding: 12px; box-shadow: 0 1px 2px #0003, 0 4px 12px #0002; background: #fff } ' +
  '.card h3 { margin: 0 0 6px; font-size: 15px } .card p { margin: 0; font-size: 13px; line-height: 1.4 }';
const cards = (n) => Array.from({ length: n }, (_, i) =>
  `<div class="card"><h3>Card ${i + 1}</h3><p>${text(3 + (i * 7) % 23, i)}</p></div>`).join('');
const pages = [
  { name: 'dashboard-40', width: 1280, css, body: `<div class="scroller"><div class="grid">${cards(40)}</div></div>` },
  { name: 'dashboard-3000', width: 1280, css, body: `<div class="scroller"><div class="grid">${cards(3000)}</div></div>` },
  { name: 'dashboard-narrow', width: 997, css, body: `<div class="scroller"><div class="grid">${cards(300)}</div></div>` },
];
writeFileSync(join(here, 'dashboard.json'), JSON.stringify({
  note: 'Grid dashboards (written by dashboard-pages.mjs; record with node record.mjs --pages dashboard).',
  height: 600, pages }, null, 1) + '\n');
console.log(`wrote ${pages.length} pages`);
