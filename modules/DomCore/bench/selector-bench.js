// The selector benchmark body, shared by headless Chromium and the DOM script: a 10,000-element
// tree and 10,000 querySelectorAll calls cycling through mixed selectors.
const selectorBenchSelectors = [
  'div', '.item', '#n4242', 'section > p', 'article .item span', 'li:nth-child(2n+1)', '[data-kind="b"]',
  'p.note:not(.hidden)', ':is(h2, h3) + p', 'ul li:last-child', '[title^="t1"]', 'section:has(> .hidden)',
  'div.row > .cell:first-child', 'span[lang|=en]', 'article p ~ ul', '*:empty', 'main section article',
  '.a.b', 'li:not(:first-child):not(:last-child)', 'p:nth-of-type(3)',
];
function buildSelectorBenchTree() {
  const root = document.createElement('main');
  let made = 1;
  let serial = 0;
  const tags = ['section', 'article', 'div', 'p', 'ul', 'span', 'h2', 'h3'];
  function fill(parent, depth) {
    for (let i = 0; i < 6 && made < 10000; i++) {
      const tag = depth > 4 ? 'span' : tags[(serial + depth) % tags.length];
      const e = document.createElement(tag);
      e.id = 'n' + serial;
      if (serial % 3 === 0) e.className = 'item' + (serial % 7 === 0 ? ' a b' : '');
      if (serial % 5 === 0) e.setAttribute('data-kind', serial % 2 ? 'a' : 'b');
      if (serial % 11 === 0) e.setAttribute('title', 't' + serial);
      if (serial % 13 === 0) { e.className += ' note'; e.setAttribute('lang', 'en-GB'); }
      if (serial % 17 === 0) e.className += ' hidden';
      if (tag === 'ul') for (let k = 0; k < 3 && made < 10000; k++) { e.appendChild(document.createElement('li')); made++; }
      serial++;
      made++;
      parent.appendChild(e);
      if (depth < 6 && tag !== 'ul') fill(e, depth + 1);
    }
  }
  while (made < 10000) fill(root, 0);
  document.body.appendChild(root);
  return root;
}
function runSelectorBench(calls) {
  let found = 0;
  for (let i = 0; i < calls; i++) found += document.querySelectorAll(selectorBenchSelectors[i % selectorBenchSelectors.length]).length;
  return found;
}
