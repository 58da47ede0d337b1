// Pages of real size, built the same way in the runtime (dom_core_page_size_bench) and in Chromium
// (page-size-bench.py): elements with a line of text each, under the same font. Each case has a
// build, after which the first frame is drawn, and a change, most of one element's width (prepared
// untimed; it returns the timed step), after which the next frame is drawn. The drivers time both
// frames and read the process memory.
const pageSizeLine = (i) => `Row ${i}: the quick brown fox jumps over the lazy dog`;
function pageSizeSheet(text) {
  const sheet = document.head.appendChild(document.createElement('style'));
  sheet.textContent = text;
}
function pageSizeDivs(count, withText) {
  pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px } .row { height: 18px }');
  const root = document.createElement('div');
  for (let i = 0; i < count; i++) {
    const d = root.appendChild(document.createElement('div'));
    d.className = 'row';
    if (withText) d.textContent = pageSizeLine(i);
  }
  document.body.appendChild(root);
}
// The change: the width of the middle one of the elements the selector finds, found after the
// first frame and before the change is timed. Made again, it takes the width back and gives it
// once more, so that the second and fifth changes undo and redo the first.
let pageSizeTarget = null;
function pageSizeWiden(selector) {
  const list = document.querySelectorAll(selector);
  pageSizeTarget = list[list.length >> 1];
  let count = 0;
  return () => { pageSizeTarget.style.width = count++ % 2 === 0 ? '300px' : ''; };
}
function pageSizeRootClass(count) {
  return {
    elements: Math.max(count, 1),
    build() {
      pageSizeSheet('.dark body { background: #111; color: #ddd } .dark .row { background: #222 }');
      pageSizeDivs(count, true);
    },
    change: () => () => { document.documentElement.className = 'dark'; },
  };
}
function pageSizeList(count) {
  return {
    elements: count * 4 + 5,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px } li { padding: 2px 0 } ' +
        '.badge { margin-left: 6px; padding: 0 5px; border-radius: 8px; background: #36c; color: #fff; font-size: 12px }');
      const ul = document.createElement('ul');
      for (let i = 0; i < count; i++) {
        const li = ul.appendChild(document.createElement('li'));
        li.appendChild(document.createElement('span')).textContent = `Item ${i}: the quick brown fox `;
        const a = li.appendChild(document.createElement('a'));
        a.href = `#item-${i}`;
        a.textContent = 'open';
        const badge = li.appendChild(document.createElement('span'));
        badge.className = 'badge';
        badge.textContent = String(i % 100);
      }
      document.body.appendChild(ul);
    },
    change: () => () => { window.scrollBy(0, 120); },
  };
}
// A data table of 5,000 rows in a scroller, its header cells sticky, striped by `:nth-child`, each row
// a link and two badges among its cells (55,016 elements with the page's own); the change scrolls
// the scroller by one wheel tick (120 px), each time further.
function pageSizeStickyTable(count) {
  return {
    elements: count * 11 + 16,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px } #grid { height: 600px; overflow: auto; border: 1px solid #ccc } ' +
        'table { border-collapse: separate; border-spacing: 0 } th { position: sticky; top: 0; background: #f4f4f4; ' +
        'text-align: left; padding: 4px 8px } td { padding: 2px 8px } tbody tr:nth-child(even) { background: #f7f9fc } ' +
        '.badge { padding: 0 5px; border-radius: 8px; background: #36c; color: #fff; font-size: 12px } .state { background: #2a7 }');
      const scroller = document.createElement('div');
      scroller.id = 'grid';
      const table = scroller.appendChild(document.createElement('table'));
      const head = table.appendChild(document.createElement('thead')).appendChild(document.createElement('tr'));
      for (const name of ['#', 'Name', 'Owner', 'Link', 'Tag', 'State', 'Note']) head.appendChild(document.createElement('th')).textContent = name;
      const body = table.appendChild(document.createElement('tbody'));
      for (let i = 0; i < count; i++) {
        const tr = body.appendChild(document.createElement('tr'));
        tr.appendChild(document.createElement('td')).textContent = String(i);
        tr.appendChild(document.createElement('td')).textContent = `Record ${i}`;
        tr.appendChild(document.createElement('td')).textContent = `owner${i % 37}`;
        const a = tr.appendChild(document.createElement('td')).appendChild(document.createElement('a'));
        a.href = `#row-${i}`;
        a.textContent = 'open';
        const tag = tr.appendChild(document.createElement('td')).appendChild(document.createElement('span'));
        tag.className = 'badge';
        tag.textContent = `t${i % 9}`;
        const state = tr.appendChild(document.createElement('td')).appendChild(document.createElement('span'));
        state.className = 'badge state';
        state.textContent = i % 3 === 0 ? 'done' : 'open';
        tr.appendChild(document.createElement('td')).textContent = 'the quick brown fox';
      }
      document.body.appendChild(scroller);
    },
    change: () => {
      const scroller = document.getElementById('grid');
      return () => { scroller.scrollBy(0, 120); };
    },
  };
}
const pageSizeCases = {
  text10k: { elements: 10000, build: () => pageSizeDivs(10000, true), change: () => pageSizeWiden('.row') },
  // 10,000 paragraphs of two or three lines each at the page's width, as a thread of comments.
  wrapped10k: {
    elements: 10000,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px } p { margin: 0 0 4px }');
      const root = document.createElement('div');
      for (let i = 0; i < 10000; i++) {
        root.appendChild(document.createElement('p')).textContent = `${pageSizeLine(i)}, and then ${i % 7 + 2} more ` +
          `foxes ran past the ${i % 11 + 2} sleeping dogs before the sun went down over the hills by the river` +
          (i % 3 === 0 ? '' : `, where comment ${i * 37 % 1000} says the quick brown fox jumps over the lazy dog again`);
      }
      document.body.appendChild(root);
    },
    change: () => pageSizeWiden('p'),
  },
  // 10,000 floated tiles with a line of text each, rows of them wrapping in the body, and a
  // paragraph beside the last row.
  floatTiles10k: {
    elements: 10001,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px } .tile { float: left; width: 120px; height: 40px; margin: 0 6px 6px 0 }');
      const root = document.body.appendChild(document.createElement('div'));
      for (let i = 0; i < 10000; i++) {
        const d = root.appendChild(document.createElement('div'));
        d.className = 'tile';
        d.textContent = `Tile ${i}: a few words`;
      }
      root.appendChild(document.createElement('p')).textContent = pageSizeLine(10000);
    },
    change: () => pageSizeWiden('.tile'),
  },
  // 24 lists of 20 items of 24 items: 12,024 items in three levels.
  nestedList12k: {
    elements: 12024,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px }');
      const top = document.body.appendChild(document.createElement('ul'));
      let n = 0;
      for (let a = 0; a < 24; a++) {
        const li = top.appendChild(document.createElement('li'));
        li.append(pageSizeLine(n++));
        const ul = li.appendChild(document.createElement('ul'));
        for (let b = 0; b < 20; b++) {
          const li2 = ul.appendChild(document.createElement('li'));
          li2.append(pageSizeLine(n++));
          const ul2 = li2.appendChild(document.createElement('ul'));
          for (let c = 0; c < 24; c++) ul2.appendChild(document.createElement('li')).textContent = pageSizeLine(n++);
        }
      }
    },
    change: () => pageSizeWiden('li'),
  },
  // 50,000 rules; half the elements match two of them.
  rules50k: {
    elements: 10000,
    build() {
      const rules = ['body { font: 16px "DejaVu Sans"; margin: 8px }'];
      for (let i = 0; i < 25000; i++) rules.push(`.c${i} { margin-left: ${i % 13}px }`, `.p .d${i % 97}.c${i} { padding-top: 1px }`);
      pageSizeSheet(rules.join('\n'));
      const root = document.body.appendChild(document.createElement('div'));
      root.className = 'p';
      for (let i = 0; i < 10000; i++) {
        const d = root.appendChild(document.createElement('div'));
        d.className = `row c${i * 5} d${i % 97}`;
        d.textContent = pageSizeLine(i);
      }
    },
    change: () => pageSizeWiden('.row'),
  },
  empty100k: { elements: 100000, build: () => pageSizeDivs(100000, false), change: () => pageSizeWiden('.row') },
  text30k: { elements: 30000, build: () => pageSizeDivs(30000, true), change: () => pageSizeWiden('.row') },
  text50k: { elements: 50000, build: () => pageSizeDivs(50000, true), change: () => pageSizeWiden('.row') },
  text100k: { elements: 100000, build: () => pageSizeDivs(100000, true), change: () => pageSizeWiden('.row') },
  innerHtml100k: {
    elements: 100000,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px } .row { height: 18px }');
      const parts = [];
      for (let i = 0; i < 100000; i++) parts.push(`<div class="row">${pageSizeLine(i)}</div>`);
      document.body.appendChild(document.createElement('div')).innerHTML = parts.join('');
    },
    change: () => pageSizeWiden('.row'),
  },
  list122k: {
    elements: 122000,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px }');
      const ul = document.createElement('ul');
      for (let i = 0; i < 122000; i++) ul.appendChild(document.createElement('li')).textContent = pageSizeLine(i);
      document.body.appendChild(ul);
    },
    change: () => pageSizeWiden('li'),
  },
  // 10,000 rows of four cells.
  table10k: {
    elements: 50000,
    build() {
      pageSizeSheet('body { font: 16px "DejaVu Sans"; margin: 8px } td { padding: 1px 4px }');
      const table = document.createElement('table');
      const body = table.appendChild(document.createElement('tbody'));
      for (let i = 0; i < 10000; i++) {
        const tr = body.appendChild(document.createElement('tr'));
        tr.appendChild(document.createElement('td')).textContent = String(i);
        tr.appendChild(document.createElement('td')).textContent = 'the quick brown fox';
        tr.appendChild(document.createElement('td')).textContent = 'jumps over';
        tr.appendChild(document.createElement('td')).textContent = 'the lazy dog';
      }
      document.body.appendChild(table);
    },
    change: () => pageSizeWiden('td'),
  },
  // 2,000 rows whose colours follow a class on the root element; the change sets that class.
  rootClass2k: {
    elements: 2000,
    build() {
      pageSizeSheet('.dark body { background: #111; color: #ddd } .dark .row { background: #222 }');
      pageSizeDivs(2000, true);
    },
    change: () => () => { document.documentElement.className = 'dark'; },
  },
  // rootClass2k's page with 0, 10 and 200 rows, for what a first frame pays whatever the page's size
  // (not in the drivers' default list).
  rootClass0: pageSizeRootClass(0),
  rootClass10: pageSizeRootClass(10),
  rootClass200: pageSizeRootClass(200),
  // The same rows and rules; the change sets a class on the root that no rule reads.
  rootClassUnread2k: {
    elements: 2000,
    build() {
      pageSizeSheet('.dark body { background: #111; color: #ddd } .dark .row { background: #222 }');
      pageSizeDivs(2000, true);
    },
    change: () => () => { document.documentElement.className = 'light'; },
  },
  // 50,000 list items of a span, a link and a badge each (200,005 elements with the page's own), built in a detached
  // list and attached; the change scrolls the page by one wheel tick (120 px), each time further.
  list50k: pageSizeList(50000),
  // The same list of 5,000 items, small enough for a heap snapshot (not in the drivers' default list).
  list5k: pageSizeList(5000),
  stickyTable5k: pageSizeStickyTable(5000),
  text300k: { elements: 300000, build: () => pageSizeDivs(300000, true), change: () => pageSizeWiden('.row') },
  text1m: { elements: 1000000, build: () => pageSizeDivs(1000000, true), change: () => pageSizeWiden('.row') },
  empty1m: { elements: 1000000, build: () => pageSizeDivs(1000000, false), change: () => pageSizeWiden('.row') },
};
