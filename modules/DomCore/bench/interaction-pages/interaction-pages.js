// Interaction pages: a spreadsheet, a dashboard, two data tables, a feed, an inline SVG chart and an
// article in web fonts, each built in a detached container and attached, and one case per
// interaction on it. Cases join pageSizeCases, so page-size-bench's drivers time them the same way on
// both sides: the build to its first frame, then the interaction (prepared untimed; change() returns
// the timed step) to the frame after it, and again for the second and fifth. Which cell, card, row or
// item an interaction picks comes from a seeded generator, the same on both sides.
function interactionRandom(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
function interactionSheet(text) {
  const sheet = document.head.appendChild(document.createElement('style'));
  sheet.textContent = text;
}
function interactionElement(parent, tag, className, text) {
  const e = parent.appendChild(document.createElement(tag));
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}
// A key typed into a focused input as a page's own script can: keydown, the character put in at the
// caret, input, keyup.
function interactionKey(input, key) {
  const keyEvent = (type) => (typeof KeyboardEvent === 'function' ? new KeyboardEvent(type, { key, bubbles: true, cancelable: true })
    : new Event(type, { bubbles: true, cancelable: true }));
  if (!input.dispatchEvent(keyEvent('keydown'))) return;
  input.value += key;
  input.dispatchEvent(typeof InputEvent === 'function' ? new InputEvent('input', { data: key, inputType: 'insertText', bubbles: true })
    : new Event('input', { bubbles: true }));
  input.dispatchEvent(keyEvent('keyup'));
}
// A wheel tick (120 px) down the page, each time further, with `input` focused and holding text, its
// caret painted.
function interactionScrollFocused(input) {
  if (input.value === '') input.value = 'revenue';
  input.focus();
  return () => { window.scrollBy(0, 120); };
}
// A class on the body that changes the font size; made again, it is taken off and put back.
function interactionBodyClass(name) {
  let count = 0;
  return () => { document.body.classList.toggle(name, count++ % 2 === 0); };
}

// A spreadsheet: a formula bar over 500 rows of 40 cells, an input in each, collapsed borders, the
// row under the pointer highlighted.
const sheetColumns = 40;
const sheetColumnName = (c) => (c < 26 ? '' : String.fromCharCode(64 + Math.floor(c / 26))) + String.fromCharCode(65 + (c % 26));
let sheetBody = null;
let sheetBar = null;
function sheetRow(r) {
  const tr = document.createElement('tr');
  interactionElement(tr, 'th', 'rowhead', String(r + 1));
  for (let c = 0; c < sheetColumns; c++) {
    const input = interactionElement(tr, 'td').appendChild(document.createElement('input'));
    input.value = (r * 7 + c * 13) % 5 === 0 ? '' : String((r * 31 + c * 17) % 1000);
    input.dataset.cell = sheetColumnName(c) + (r + 1);
  }
  return tr;
}
function sheetBuild() {
  interactionSheet('body { font: 13px "DejaVu Sans"; margin: 0 } body.large { font-size: 16px } ' +
    '.bar { padding: 4px 8px; border-bottom: 1px solid #bbb; background: #f3f3f3 } .bar b { display: inline-block; width: 60px } ' +
    'table { border-collapse: collapse } th, td { border: 1px solid #d0d0d0; padding: 0 } ' +
    'thead th, .rowhead { background: #eee; color: #555; font-weight: normal; padding: 1px 4px } ' +
    'td input { border: 0; width: 64px; padding: 1px 3px; font: inherit; background: transparent } ' +
    'td input:focus { outline: 2px solid #1a73e8 } tr:hover td { background: #eef3fd } td.edited { background: #fff8d6 }');
  const app = document.createElement('div');
  sheetBar = interactionElement(app, 'div', 'bar');
  interactionElement(sheetBar, 'b', '', 'A1');
  sheetBar.appendChild(document.createTextNode(''));
  const table = interactionElement(app, 'table');
  const head = interactionElement(interactionElement(table, 'thead'), 'tr');
  interactionElement(head, 'th', '', '');
  for (let c = 0; c < sheetColumns; c++) interactionElement(head, 'th', '', sheetColumnName(c));
  sheetBody = interactionElement(table, 'tbody');
  for (let r = 0; r < 500; r++) sheetBody.appendChild(sheetRow(r));
  // The formula bar follows the cell being edited; an edited cell is marked.
  table.addEventListener('input', (event) => {
    const input = event.target;
    sheetBar.firstChild.textContent = input.dataset.cell;
    sheetBar.lastChild.data = input.value;
    input.parentNode.classList.add('edited');
  });
  document.body.appendChild(app);
}
const sheetElements = 41052;

// A dashboard: a search box over a grid of 3,000 cards with rounded corners, two shadows and
// wrapping text.
const dashWords = ['revenue', 'latency', 'signups', 'errors', 'queue', 'storage', 'region', 'weekly', 'cache', 'orders', 'refunds', 'uptime'];
let dashGrid = null;
let dashTitles = [];
function dashBuild() {
  interactionSheet('body { font: 14px "DejaVu Sans"; margin: 0; background: #f4f5f7 } ' +
    'header { display: flex; align-items: center; gap: 16px; padding: 12px 20px; background: #fff; border-bottom: 1px solid #ddd } ' +
    'header h1 { font-size: 20px; margin: 0 } .search { width: 280px; padding: 6px 10px; border: 1px solid #bbb; border-radius: 6px; font: inherit } ' +
    '.search:focus { border-color: #1a73e8; outline: none } .status { color: #666 } ' +
    '.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 12px; padding: 16px 20px } ' +
    '.card { background: #fff; border-radius: 10px; padding: 12px 14px; box-shadow: 0 1px 2px rgba(0,0,0,.18), 0 6px 16px rgba(0,0,0,.08) } ' +
    '.card h3 { margin: 0 0 6px; font-size: 15px } .card p { margin: 0 0 8px; color: #444; line-height: 1.35 } ' +
    '.meta { display: flex; justify-content: space-between } .tag { background: #e8f0fe; color: #1a56c4; border-radius: 9px; padding: 1px 8px; font-size: 12px } ' +
    '.value { font-weight: bold }');
  const app = document.createElement('div');
  const header = interactionElement(app, 'header');
  interactionElement(header, 'h1', '', 'Operations');
  const search = interactionElement(header, 'input', 'search');
  search.placeholder = 'Search cards';
  const status = interactionElement(header, 'span', 'status', '3000 cards');
  dashGrid = interactionElement(app, 'main', 'grid');
  dashTitles = [];
  for (let i = 0; i < 3000; i++) dashCard(i);
  // The box counts the cards whose title holds what is typed.
  search.addEventListener('input', () => {
    const query = search.value.toLowerCase();
    let n = 0;
    for (const title of dashTitles) if (title.includes(query)) n++;
    status.textContent = `${n} of ${dashTitles.length} cards`;
  });
  document.body.appendChild(app);
}

function dashCard(i) {
  const card = interactionElement(dashGrid, 'div', 'card');
  const word = dashWords[i % dashWords.length];
  const title = `${word} ${i}`;
  dashTitles.push(title);
  interactionElement(card, 'h3', '', title);
  interactionElement(card, 'p', '', `The ${word} figure for team ${i % 37} over the last ${i % 28 + 2} days, ` +
    (i % 3 === 0 ? 'steady against the week before.' : `up ${i % 19}% after the change to the ${dashWords[(i * 7) % dashWords.length]} pipeline in region ${i % 9}.`));
  const meta = interactionElement(card, 'div', 'meta');
  interactionElement(meta, 'span', 'tag', dashWords[(i * 5) % dashWords.length]);
  interactionElement(meta, 'span', 'value', String((i * 7919) % 10000));
}

// A data table in a scroller under a sticky header: striped rows, a link, a status badge and a date
// in each.
const tableStates = ['open', 'paid', 'late', 'void'];
let tableBody = null;
let tableNext = 0;
function tableRow(i) {
  const tr = document.createElement('tr');
  interactionElement(tr, 'td', 'id', String(10000 + i));
  const a = interactionElement(interactionElement(tr, 'td'), 'a', '', `Customer ${i % 997}`);
  a.href = `#customer-${i}`;
  const state = tableStates[i % 4];
  interactionElement(interactionElement(tr, 'td'), 'span', `badge ${state}`, state);
  interactionElement(tr, 'td', 'amount', `${(i * 37 % 10000) / 100} EUR`);
  const time = interactionElement(interactionElement(tr, 'td'), 'time', '', `2026-${String(i % 12 + 1).padStart(2, '0')}-${String(i % 28 + 1).padStart(2, '0')}`);
  time.dateTime = time.textContent;
  interactionElement(interactionElement(tr, 'td'), 'span', 'code', `INV-${(i * 7919) % 100000}`);
  return tr;
}
// `scrolls` false: the table stands in the document, which scrolls it.
function tableBuild(rows, scrolls = true) {
  interactionSheet('body { font: 14px "DejaVu Sans"; margin: 8px } .scroller { height: 640px; overflow: auto; border: 1px solid #ccc } ' +
    'table { border-collapse: separate; border-spacing: 0; width: 100% } ' +
    'thead th { position: sticky; top: 0; background: #fafafa; border-bottom: 2px solid #ccc; text-align: left; padding: 6px 8px } ' +
    'td { padding: 4px 8px; border-bottom: 1px solid #eee } tbody tr:nth-child(even) { background: #f6f8fa } ' +
    'a { color: #0b57d0 } .badge { border-radius: 10px; padding: 1px 8px; font-size: 12px; color: #fff } ' +
    '.open { background: #1a73e8 } .paid { background: #188038 } .late { background: #d93025 } .void { background: #80868b } ' +
    '.amount { text-align: right } .code { font-family: "DejaVu Sans Mono", monospace; color: #555 }');
  const scroller = document.createElement('div');
  if (scrolls) scroller.className = 'scroller';
  const table = interactionElement(scroller, 'table');
  const head = interactionElement(interactionElement(table, 'thead'), 'tr');
  for (const name of ['Invoice', 'Customer', 'Status', 'Amount', 'Date', 'Code']) interactionElement(head, 'th', '', name);
  tableBody = interactionElement(table, 'tbody');
  for (let i = 0; i < rows; i++) tableBody.appendChild(tableRow(i));
  tableNext = rows;
  document.body.appendChild(scroller);
}
function tableAppend() {
  return () => { tableBody.appendChild(tableRow(tableNext++)); };
}
// A row put in before a seeded row of the first screenful (about 20 rows): every stripe after it flips.
function tableInsert() {
  const random = interactionRandom(41);
  return () => { tableBody.insertBefore(tableRow(tableNext++), tableBody.children[1 + Math.floor(random() * 19)]); };
}
// 100 rows in a run from a seeded place, a run further each time.
function interactionRemoveRun(parent, seed) {
  const random = interactionRandom(seed);
  return () => {
    const start = Math.floor(random() * (parent.children.length - 100));
    const run = Array.prototype.slice.call(parent.children, start, start + 100);
    for (const e of run) e.remove();
  };
}

// A feed of 100,000 items, an author and a line of text each.
let feedRoot = null;
function feedBuild() {
  interactionSheet('body { font: 15px "DejaVu Sans"; margin: 0 } .feed { max-width: 640px; margin: 0 auto } ' +
    '.item { padding: 8px 12px; border-bottom: 1px solid #e6e6e6 } .item b { color: #1d3557; margin-right: 6px }');
  feedRoot = document.createElement('div');
  feedRoot.className = 'feed';
  for (let i = 0; i < 100000; i++) feedItem(i);
  document.body.appendChild(feedRoot);
}
function feedItem(i) {
  const item = interactionElement(feedRoot, 'div', 'item');
  interactionElement(item, 'b', '', `@user${i % 4999}`);
  item.appendChild(document.createTextNode(`posted ${i % 60} minutes ago: the quick brown fox number ${i} jumps over the lazy dog`));
}
function feedText() {
  const random = interactionRandom(7);
  let n = 0;
  return () => {
    const item = feedRoot.children[Math.floor(random() * feedRoot.children.length)];
    item.lastChild.data = `edited ${++n} times: a new line of text for this item, a little longer than it was before`;
  };
}

// An inline SVG chart: 40 groups of a panel, 40 dots and two labels.
const svgNs = 'http://www.w3.org/2000/svg';
let svgGroups = [];
let svgDots = [];
function svgBuild() {
  interactionSheet('body { font: 12px "DejaVu Sans"; margin: 8px } svg text { font-size: 11px; fill: #333 }');
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('width', '1240');
  svg.setAttribute('height', '860');
  svgGroups = [];
  svgDots = [];
  const random = interactionRandom(3);
  for (let g = 0; g < 40; g++) {
    const group = svg.appendChild(document.createElementNS(svgNs, 'g'));
    svgGroups.push(group);
    group.setAttribute('transform', `translate(${(g % 8) * 155},${Math.floor(g / 8) * 170})`);
    const panel = group.appendChild(document.createElementNS(svgNs, 'rect'));
    for (const [k, v] of [['width', 145], ['height', 160], ['rx', 6], ['fill', '#f7f9fc'], ['stroke', '#c9d3e0']]) panel.setAttribute(k, v);
    for (let d = 0; d < 40; d++) {
      const dot = group.appendChild(document.createElementNS(svgNs, 'circle'));
      dot.setAttribute('cx', String(10 + random() * 125));
      dot.setAttribute('cy', String(30 + random() * 120));
      dot.setAttribute('r', String(2 + random() * 4));
      dot.setAttribute('fill', d % 2 ? '#4e79a7' : '#f28e2b');
      svgDots.push(dot);
    }
    const title = group.appendChild(document.createElementNS(svgNs, 'text'));
    title.setAttribute('x', '8');
    title.setAttribute('y', '16');
    title.textContent = `Series ${g + 1}`;
    const note = group.appendChild(document.createElementNS(svgNs, 'text'));
    note.setAttribute('x', '8');
    note.setAttribute('y', '154');
    note.textContent = `n = 40`;
  }
  const holder = document.createElement('div');
  holder.appendChild(svg);
  document.body.appendChild(holder);
}
function svgFills() {
  const random = interactionRandom(11);
  const colors = ['#59a14f', '#e15759', '#76b7b2', '#edc948', '#b07aa1'];
  let n = 0;
  return () => {
    const color = colors[n++ % colors.length];
    for (let i = 0; i < 100; i++) svgDots[Math.floor(random() * svgDots.length)].setAttribute('fill', color);
  };
}
function svgMove() {
  const random = interactionRandom(13);
  return () => {
    const g = Math.floor(random() * svgGroups.length);
    svgGroups[g].setAttribute('transform', `translate(${(g % 8) * 155 + 20 + Math.floor(random() * 40)},${Math.floor(g / 8) * 170 + 10})`);
  };
}

// An article of 200 blocks, a heading and a paragraph each, in four web font faces.
function fontsBuild() {
  const face = (family, file, weight, style) => `@font-face { font-family: "${family}"; font-weight: ${weight}; font-style: ${style}; ` +
    `src: url("file:///usr/share/fonts/truetype/dejavu/${file}") format("truetype") } `;
  interactionSheet(face('Reader Serif', 'DejaVuSerif.ttf', 400, 'normal') + face('Reader Serif', 'DejaVuSerif-Bold.ttf', 700, 'normal') +
    face('Reader Serif', 'DejaVuSerif-Italic.ttf', 400, 'italic') + face('Reader Head', 'DejaVuSansCondensed-Bold.ttf', 700, 'normal') +
    'body { font: 16px "Reader Serif", serif; margin: 0 } body.large { font-size: 19px } ' +
    'article { max-width: 720px; margin: 0 auto; padding: 0 16px } section { margin: 0 0 18px } ' +
    'h2 { font: 700 1.4em "Reader Head", sans-serif; margin: 0 0 6px } p { margin: 0; line-height: 1.5; font-style: italic }');
  const article = document.createElement('article');
  for (let i = 0; i < 200; i++) {
    const section = interactionElement(article, 'section');
    interactionElement(section, 'h2', '', `Chapter ${i + 1}: the river and the hills`);
    interactionElement(section, 'p', '', `In the ${i % 12 + 1}th month the quick brown fox jumped over the lazy dog ${i % 9 + 2} times, ` +
      'and every time the dog slept on. The hills turned from green to gold, the river ran low and then high again, ' +
      (i % 2 ? 'and the people of the valley wrote it all down in a book that nobody read for a hundred years.' : 'and nobody wrote any of it down.'));
  }
  document.body.appendChild(article);
}

// A list of 12,500 rows of a label, a value and a badge (50,003 elements) under a sheet of its own;
// a few rows are `.hot`. A <style> with one rule for them is put in and taken out in turn.
let rulesList = null;
function rulesBuild() {
  interactionSheet('body { font: 14px "DejaVu Sans"; margin: 0 } .row { display: flex; gap: 8px; ' +
    'padding: 2px 6px; border-bottom: 1px solid #eee } .row span { flex: 1 } .row b { color: #345 } ' +
    '.row i { padding: 0 4px; border-radius: 3px; background: #def } .row:nth-child(even) { background: #fafafa }');
  rulesList = document.createElement('div');
  rulesList.className = 'list';
  for (let i = 0; i < 12500; i++) {
    const row = interactionElement(rulesList, 'div', i % 1250 === 7 ? 'row hot' : 'row');
    interactionElement(row, 'span', '', `entry ${i}`);
    interactionElement(row, 'b', '', String((i * 37) % 1000));
    interactionElement(row, 'i', '', i % 3 === 0 ? 'new' : 'old');
  }
  document.body.appendChild(rulesList);
}
// `text`: the put-in sheet's rules (the `.hot` rows' colour and weight by default).
function rulesSheetInOut(text = '.hot { color: rgb(200, 30, 30); font-weight: 700 }') {
  let sheet = null;
  return () => {
    if (sheet === null) {
      sheet = document.head.appendChild(document.createElement('style'));
      sheet.textContent = text;
    } else {
      sheet.remove();
      sheet = null;
    }
  };
}

// A list of 5,000 rows (10,001 elements) under 50,000 class rules, half of them through a
// descendant combinator; one row's class is changed to another that rules read, a frame.
let rulesClassRows = null;
function rulesClassBuild() {
  const rules = ['body { font: 14px "DejaVu Sans"; margin: 0 } .row { padding: 2px 6px }'];
  for (let i = 0; i < 25000; i++) rules.push(`.c${i} { margin-left: ${i % 13}px }`, `.list .d${i % 97}.c${i} b { color: rgb(${i % 250}, 40, 90) }`);
  interactionSheet(rules.join('\n'));
  const list = document.createElement('div');
  list.className = 'list';
  for (let i = 0; i < 5000; i++) {
    const row = interactionElement(list, 'div', `row c${i * 5} d${i % 97}`);
    interactionElement(row, 'b', '', `entry ${i}`);
  }
  rulesClassRows = list.children;
  document.body.appendChild(list);
}
function rulesClassChange() {
  const random = interactionRandom(11);
  return () => {
    const i = Math.floor(random() * rulesClassRows.length);
    rulesClassRows[i].className = `row c${Math.floor(random() * 25000)} d${i % 97}`;
  };
}

// A form of 2,000 fieldsets (a checkbox and its label, a required field and a note each; 10,003
// elements) under a sheet with :checked and :invalid rules; one checkbox toggled a frame.
let formRoot = null;
function formBuild(labelRule = 'font-weight: 700; color: #1a6') {
  interactionSheet('body { font: 14px "DejaVu Sans"; margin: 0 } fieldset { margin: 4px; padding: 4px; border: 1px solid #ccc } ' +
    `input:checked + label { ${labelRule} } input:invalid { outline: 2px solid #d33 } ` +
    'fieldset:has(input:checked) { background: #efe } small { color: #777 }');
  formRoot = document.createElement('form');
  for (let i = 0; i < 2000; i++) {
    const set = interactionElement(formRoot, 'fieldset');
    const box = interactionElement(set, 'input');
    box.type = 'checkbox';
    box.id = `box${i}`;
    const label = interactionElement(set, 'label', '', `option ${i}`);
    label.htmlFor = box.id;
    const field = interactionElement(set, 'input');
    field.required = true;
    if (i % 3 === 0) field.value = `v${i}`;
    interactionElement(set, 'small', '', 'required');
  }
  document.body.appendChild(formRoot);
}
function formToggle() {
  const random = interactionRandom(31);
  return () => {
    const boxes = formRoot.querySelectorAll('input[type=checkbox]');
    const box = boxes[Math.floor(random() * boxes.length)];
    box.checked = !box.checked;
  };
}
// A form of 2,000 fieldsets (a checkbox and its label, a number field with limits, a submit button
// and a note each; 12,001 elements) under a sheet with :checked, :invalid, :disabled, range and
// :default rules; one fieldset disabled or enabled a frame.
let formStatesRoot = null;
function formStatesBuild() {
  interactionSheet('body { font: 14px "DejaVu Sans"; margin: 0 } fieldset { margin: 4px; padding: 4px; border: 1px solid #ccc } ' +
    'input:checked + label { font-weight: 700; color: #1a6 } input:invalid { outline: 2px solid #d33 } ' +
    'fieldset:disabled { background: #eee } fieldset:disabled label { color: #999 } input:out-of-range { color: #d33 } ' +
    'input:in-range { color: #163 } button:default { font-weight: 700 } :disabled { opacity: 0.6 } small { color: #777 }');
  formStatesRoot = document.createElement('form');
  for (let i = 0; i < 2000; i++) {
    const set = interactionElement(formStatesRoot, 'fieldset');
    const box = interactionElement(set, 'input');
    box.type = 'checkbox';
    box.id = `state${i}`;
    const label = interactionElement(set, 'label', '', `option ${i}`);
    label.htmlFor = box.id;
    const field = interactionElement(set, 'input');
    field.type = 'number';
    field.min = '0';
    field.max = '10';
    field.value = ['', '5', '12', '-1'][i % 4];
    interactionElement(set, 'button', '', 'send');
    interactionElement(set, 'small', '', 'from 0 to 10');
  }
  document.body.appendChild(formStatesRoot);
}
function formStatesDisable() {
  const random = interactionRandom(37);
  return () => {
    const sets = formStatesRoot.querySelectorAll('fieldset');
    const set = sets[Math.floor(random() * sets.length)];
    set.disabled = !set.disabled;
  };
}
// 1,000 components (a host with a shadow root of a header, a body and a slot for its light title;
// 4,003 elements with the shadow trees') in a list; one more component added a frame.
let shadowList = null;
const shadowSheet = ':host { display: block; margin: 2px; border: 1px solid #ccd; border-radius: 4px } ' +
  'header { font-weight: 700; padding: 2px 6px } .body { padding: 4px 6px; color: #333 } ::slotted(span) { color: #25a }';
function shadowComponent(i) {
  const host = document.createElement('div');
  host.className = 'card';
  const root = host.attachShadow({ mode: 'open' });
  const style = root.appendChild(document.createElement('style'));
  style.textContent = shadowSheet;
  interactionElement(root, 'header', '', `component ${i}`).appendChild(document.createElement('slot'));
  interactionElement(root, 'div', 'body', `the body of component ${i}`);
  interactionElement(host, 'span', '', ` #${i}`);
  return host;
}
function shadowBuild() {
  interactionSheet('body { font: 14px "DejaVu Sans"; margin: 0 } .list { max-width: 720px }');
  shadowList = document.createElement('div');
  shadowList.className = 'list';
  for (let i = 0; i < 1000; i++) shadowList.appendChild(shadowComponent(i));
  document.body.appendChild(shadowList);
}
function shadowAppend() {
  let i = 1000;
  return () => { shadowList.appendChild(shadowComponent(i++)); };
}

Object.assign(pageSizeCases, {
  // The spreadsheet (41,052 elements): a key typed into a cell, a row appended, the body's font size.
  sheetType: {
    elements: sheetElements,
    build: sheetBuild,
    change() {
      const random = interactionRandom(5);
      const inputs = sheetBody.querySelectorAll('input');
      const input = inputs[Math.floor(random() * inputs.length)];
      input.focus();
      return () => interactionKey(input, String(Math.floor(random() * 10)));
    },
  },
  // A field of another cell focused each time: its ring drawn, the last one's taken away.
  sheetFocusCell: {
    elements: sheetElements,
    build: sheetBuild,
    change() {
      const random = interactionRandom(7);
      const inputs = sheetBody.querySelectorAll('input');
      return () => inputs[Math.floor(random() * inputs.length)].focus();
    },
  },
  sheetAppendRow: {
    elements: sheetElements,
    build: sheetBuild,
    change() {
      let r = sheetBody.children.length;
      return () => { sheetBody.appendChild(sheetRow(r++)); };
    },
  },
  sheetFontClass: { elements: sheetElements, build: sheetBuild, change: () => interactionBodyClass('large') },
  sheetScroll: { elements: sheetElements, build: sheetBuild, change: () => interactionScrollFocused(sheetBody.querySelector('input')) },
  // The dashboard (18,011): a key typed into the search box, 100 cards removed.
  dashType: {
    elements: 18011,
    build: dashBuild,
    change() {
      const search = document.querySelector('.search');
      search.focus();
      const random = interactionRandom(9);
      return () => interactionKey(search, 'abcdefghijklmnopqrstuvwxyz'[Math.floor(random() * 26)]);
    },
  },
  dashScroll: { elements: 18011, build: dashBuild, change: () => interactionScrollFocused(document.querySelector('.search')) },
  dashRemove100: { elements: 18011, build: dashBuild, change: () => interactionRemoveRun(dashGrid, 17) },
  // A card appended at the grid's end.
  dashAppendCard: { elements: 18011, build: dashBuild, change() { let i = 3000; return () => dashCard(i++); } },
  // The 5,000-row table (55,020): a row appended, 100 rows removed.
  table5kAppendRow: { elements: 55020, build: () => tableBuild(5000), change: tableAppend },
  table5kInsertRow: { elements: 55020, build: () => tableBuild(5000), change: tableInsert },
  table5kRemove100: { elements: 55020, build: () => tableBuild(5000), change: () => interactionRemoveRun(tableBody, 19) },
  // The same table in the document, no scroller around it: 100 rows removed.
  tablePage5kRemove100: { elements: 55020, build: () => tableBuild(5000, false), change: () => interactionRemoveRun(tableBody, 19) },
  // The 10,000-row table (110,020): 100 rows removed, a row appended.
  table10kRemove100: { elements: 110020, build: () => tableBuild(10000), change: () => interactionRemoveRun(tableBody, 23) },
  table10kAppendRow: { elements: 110020, build: () => tableBuild(10000), change: tableAppend },
  // The feed (200,001): 100 items removed, one item's text changed.
  feedRemove100: { elements: 200001, build: feedBuild, change: () => interactionRemoveRun(feedRoot, 29) },
  feedText: { elements: 200001, build: feedBuild, change: feedText },
  // An item appended at the feed's end.
  feedAppendItem: { elements: 200001, build: feedBuild, change() { let i = 100000; return () => feedItem(i++); } },
  // The SVG chart (1,762): 100 fills changed, a group moved.
  svgFills100: { elements: 1762, build: svgBuild, change: svgFills },
  svgMoveGroup: { elements: 1762, build: svgBuild, change: svgMove },
  // The article in web fonts (601): the body's font size.
  fontsFontClass: { elements: 601, build: fontsBuild, change: () => interactionBodyClass('large') },
  // The list under its own sheet (50,003): a <style> with one class rule put in, taken out, put in...
  rulesSheetInOut: { elements: 50003, build: rulesBuild, change: rulesSheetInOut },
  // The form (10,003): a checkbox toggled.
  rulesClass50k: { elements: 10001, build: rulesClassBuild, change: rulesClassChange },
  // The same page: a <style> of one rule put in and taken out beside the 50,000-rule sheet.
  rulesClassSheetInOut: { elements: 10001, build: rulesClassBuild, change: rulesSheetInOut },
  // The two pages with the <style> in layers: an order statement and the rule in a layer block.
  rulesLayerSheetInOut: { elements: 50003, build: rulesBuild,
    change: () => rulesSheetInOut('@layer base, hot; @layer hot { .hot { color: rgb(200, 30, 30); font-weight: 700 } }') },
  rulesClassLayerSheetInOut: { elements: 10001, build: rulesClassBuild,
    change: () => rulesSheetInOut('@layer base, hot; @layer hot { .hot { color: rgb(200, 30, 30) } }') },
  formToggleBox: { elements: 10003, build: formBuild, change: formToggle },
  // The same form whose checked label only changes colour (every rule of the toggle paints only).
  formToggleTint: { elements: 10003, build: () => formBuild('color: #1a6'), change: formToggle },
  // The form of form states (12,001): a fieldset disabled or enabled.
  formFieldsetDisable: { elements: 12001, build: formStatesBuild, change: formStatesDisable },
  // The component list (6,003 with the shadow trees): a component added.
  shadowAddComponent: { elements: 6003, build: shadowBuild, change: shadowAppend },
});
