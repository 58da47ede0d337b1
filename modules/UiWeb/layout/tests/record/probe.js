// Runs inside a corpus page in Chromium: encodes every box into layout-table node and track
// records from Chromium's computed styles, and records the boxes Chromium laid out. The result is
// written into a pre element (id layout-record) for the recorder to read from the dumped DOM.
(function () {
  'use strict';
  const NODE_STRIDE = 103;
  const TRACK_STRIDE = 6;
  const UNIT = { px: 0, percent: 1, auto: 2, none: 3, min: 4, max: 5, fr: 6, fit: 7, stretch: 8, content: 9 };

  // Phase 1: the rendered page. Collect boxes in the order the DOM script would.
  const entries = [];
  const skipped = new Set(['HEAD', 'SCRIPT', 'STYLE', 'TITLE', 'META', 'LINK']);
  function positioned(style) {
    return style.position !== 'static' || style.transform !== 'none';
  }
  function containingIndex(element, fixed) {
    for (let a = element.parentElement; a; a = a.parentElement) {
      const i = entryIndex.get(a);
      if (i === undefined) continue;
      const style = getComputedStyle(a);
      if (style.transform !== 'none' || (!fixed && style.position !== 'static')) return i;
    }
    return -1;
  }
  const entryIndex = new Map();
  // The debug snapshot's path of an element: local name, then #id, or :nth(i) among same-named
  // siblings; parts joined by '>' from the document element's children down.
  function snapshotPath(element) {
    if (element === document.documentElement) return '';
    const parent = element.parentElement;
    let part = element.localName;
    if (element.id) part += '#' + element.id;
    else if (parent) {
      const same = Array.from(parent.children).filter((c) => c.localName === element.localName);
      if (same.length > 1) part += ':nth(' + same.indexOf(element) + ')';
    }
    const above = parent ? snapshotPath(parent) : '';
    return above ? above + '>' + part : part;
  }
  let hasText = false;
  function walk(element, parentIndex) {
    if (skipped.has(element.tagName)) return;
    const style = getComputedStyle(element);
    if (style.display === 'none') return;
    if (style.display === 'contents') {
      for (const child of element.children) walk(child, parentIndex);
      return;
    }
    let directText = '';
    for (const node of element.childNodes) {
      if (node.nodeType === 3) directText += node.data;
    }
    directText = directText.replace(/[ \t\n\f\r]+/g, ' ').trim();
    if (directText !== '') hasText = true;
    const index = entries.length;
    const outOfFlow = style.position === 'absolute' || style.position === 'fixed';
    let parent = parentIndex;
    let fixedToViewport = false;
    if (outOfFlow) {
      parent = containingIndex(element, style.position === 'fixed');
      fixedToViewport = style.position === 'fixed' && parent === -1;
    }
    const rect = element.getBoundingClientRect();
    entries.push({
      element,
      parent,
      fixedToViewport,
      display: style.display,
      minWidth: style.minWidth,
      minHeight: style.minHeight,
      box: [rect.x, rect.y, rect.width, rect.height, element.scrollWidth, element.scrollHeight],
      id: element.id || element.tagName.toLowerCase(),
      path: snapshotPath(element),
    });
    entryIndex.set(element, index);
    // Its direct text becomes one measured leaf right after it (text-only elements only).
    if (directText !== '') {
      entries.push({ leaf: true, parent: index, text: directText, fontSize: parseFloat(style.fontSize),
                     lineHeight: parseFloat(style.lineHeight), box: null, id: '#text', path: snapshotPath(element) + '/#text' });
    }
    for (const child of element.children) walk(child, index);
  }
  walk(document.documentElement, -1);

  // Phase 2: computed (not used) values, read with the document undisplayed.
  const root = document.documentElement;
  root.style.setProperty('display', 'none', 'important');
  const nodes = [];
  const tracks = [];

  function number(text) {
    return parseFloat(text);
  }
  function pair(view, slot, text, { allowAuto = true, noneUnit = null, sizing = false, content = false } = {}) {
    text = (text || '').trim();
    let value = 0;
    let unit = UNIT.px;
    if (text === 'none' && noneUnit !== null) unit = noneUnit;
    else if (text === 'auto' || text === 'normal' || text === '') unit = allowAuto ? UNIT.auto : UNIT.px;
    else if (sizing && text === 'min-content') unit = UNIT.min;
    else if (sizing && text === 'max-content') unit = UNIT.max;
    else if (sizing && text === 'fit-content') unit = UNIT.fit;
    else if (sizing && (text === 'stretch' || text === '-webkit-fill-available')) unit = UNIT.stretch;
    else if (content && text === 'content') unit = UNIT.content;
    else if (text.endsWith('%')) {
      value = number(text) / 100;
      unit = UNIT.percent;
    } else if (text.endsWith('px')) value = number(text);
    else throw new Error('unsupported length ' + text);
    view[slot] = value;
    view[slot + 1] = unit;
  }
  const itemCodes = {
    start: 1, 'self-start': 1, end: 2, 'self-end': 2, center: 3, stretch: 4, baseline: 5, 'first baseline': 5,
    'flex-start': 8, 'flex-end': 9, 'safe start': 10, 'safe self-start': 10, 'safe end': 11, 'safe self-end': 11,
    'safe center': 12, 'safe flex-start': 13, 'safe flex-end': 14,
  };
  const contentCodes = {
    start: 1, end: 2, center: 3, stretch: 4, 'space-between': 5, 'space-around': 6, 'space-evenly': 7,
    'flex-start': 8, 'flex-end': 9, 'safe start': 10, 'safe end': 11, 'safe center': 12, 'safe flex-start': 13,
    'safe flex-end': 14,
  };
  function splitTop(text) {
    const out = [];
    let depth = 0;
    let current = '';
    for (const ch of text) {
      if (ch === '(' || ch === '[') depth++;
      if (ch === ')' || ch === ']') depth--;
      if (/\s/.test(ch) && depth === 0) {
        if (current) out.push(current);
        current = '';
      } else current += ch;
    }
    if (current) out.push(current);
    return out;
  }
  function functionArgs(text, name) {
    const open = text.indexOf('(');
    if (open < 0 || text.slice(0, open).toLowerCase() !== name || !text.endsWith(')')) return null;
    const inner = text.slice(open + 1, -1);
    const out = [];
    let depth = 0;
    let current = '';
    for (const ch of inner) {
      if (ch === '(') depth++;
      if (ch === ')') depth--;
      if (ch === ',' && depth === 0) {
        out.push(current.trim());
        current = '';
      } else current += ch;
    }
    out.push(current.trim());
    return out;
  }
  function bound(text) {
    if (text === 'auto') return [0, UNIT.auto];
    if (text === 'min-content') return [0, UNIT.min];
    if (text === 'max-content') return [0, UNIT.max];
    if (text.endsWith('fr')) return [Math.max(0, number(text) || 0), UNIT.fr];
    if (text.endsWith('%')) return [(number(text) || 0) / 100, UNIT.percent];
    return [Math.max(0, number(text) || 0), UNIT.px];
  }
  function writeTrack(token) {
    const record = new Array(TRACK_STRIDE).fill(0);
    const minmax = functionArgs(token, 'minmax');
    if (minmax && minmax.length === 2) {
      record[0] = 6;
      [record[1], record[2]] = bound(minmax[0]);
      [record[3], record[4]] = bound(minmax[1]);
    } else if (token === 'auto') record[0] = 3;
    else if (token === 'min-content') record[0] = 4;
    else if (token === 'max-content') record[0] = 5;
    else if (token.endsWith('fr')) {
      record[0] = 2;
      record[1] = Math.max(0, number(token) || 0);
    } else if (token.endsWith('%')) {
      record[0] = 1;
      record[1] = (number(token) || 0) / 100;
    } else {
      record[0] = 0;
      record[1] = Math.max(0, number(token) || 0);
    }
    tracks.push(record);
  }
  function stripNames(token) {
    return token.replace(/\[[^\]]*\]/g, '').trim();
  }
  function writeTemplate(view, slot, text, auto) {
    if (!text || text === 'none' || (auto && text === 'auto')) return;
    const start = tracks.length;
    for (const raw of splitTop(text)) {
      const token = stripNames(raw);
      if (!token) continue;
      const repeat = functionArgs(token, 'repeat');
      if (repeat) {
        if (auto || repeat.length !== 2) throw new Error('unsupported repeat ' + token);
        const mode = repeat[0].toLowerCase();
        const members = splitTop(repeat[1]).map(stripNames).filter((m) => m);
        tracks.push([7, mode === 'auto-fill' ? 1 : mode === 'auto-fit' ? 2 : 0,
          mode === 'auto-fill' || mode === 'auto-fit' ? 0 : parseInt(mode, 10), members.length, 0, 0]);
        for (const member of members) writeTrack(member);
      } else writeTrack(token);
    }
    view[slot] = start;
    view[slot + 1] = tracks.length - start;
  }
  function gridLine(view, slot, text) {
    const words = text.trim().split(/\s+/);
    if (text === 'auto') return;
    if (words[0] === 'span') {
      view[slot] = 2;
      view[slot + 1] = words.length > 1 ? parseInt(words[1], 10) : 1;
    } else {
      view[slot] = 1;
      view[slot + 1] = parseInt(words[0], 10);
    }
  }
  const tableRoles = {
    table: 1, 'inline-table': 2, 'table-row-group': 3, 'table-header-group': 4, 'table-footer-group': 5,
    'table-row': 6, 'table-cell': 7, 'table-caption': 8, 'table-column': 9, 'table-column-group': 10,
  };
  const borderStyles = { none: 0, inset: 2, groove: 3, outset: 4, ridge: 5, dotted: 6, dashed: 7, solid: 8, double: 9, hidden: 10 };
  const overflowCode = (v) => ({ clip: 1, hidden: 2, auto: 3, scroll: 3 })[v] || 0;

  const encoderProperties = [
    'display', 'position', 'top', 'right', 'bottom', 'left', 'width', 'height', 'max-width', 'max-height',
    'margin-top', 'margin-right', 'margin-bottom', 'margin-left', 'padding-top', 'padding-right', 'padding-bottom',
    'padding-left', 'border-top-width', 'border-right-width', 'border-bottom-width', 'border-left-width',
    'border-top-style', 'border-right-style', 'border-bottom-style', 'border-left-style', 'row-gap', 'column-gap',
    'box-sizing', 'overflow-x', 'overflow-y', 'flex-direction', 'flex-wrap', 'flex-grow', 'flex-shrink',
    'flex-basis', 'align-items', 'align-self', 'align-content', 'justify-content', 'justify-items', 'justify-self',
    'grid-template-columns', 'grid-template-rows', 'grid-auto-columns', 'grid-auto-rows', 'grid-auto-flow',
    'grid-column-start', 'grid-column-end', 'grid-row-start', 'grid-row-end', 'aspect-ratio', 'table-layout',
    'border-collapse', 'border-spacing', 'vertical-align', 'caption-side', 'font-size', 'transform', 'line-height',
    'white-space', 'font-family', 'filter', 'backdrop-filter',
  ];
  const computed = [];
  const leaves = {};
  for (const entry of entries) {
    if (entry.leaf) {
      const view = new Array(NODE_STRIDE).fill(0);
      view[0] = entry.parent;
      view[1] = 1;
      for (const slot of [4, 6, 8, 10, 12, 14, 16, 18, 55]) view[slot + 1] = UNIT.auto;
      view[21] = UNIT.none;
      view[23] = UNIT.none;
      view[54] = 1;
      view[67] = -1;
      view[68] = -1;
      view[94] = 1;
      view[95] = 1;
      view[98] = 1;
      leaves[nodes.length] = { text: entry.text, fontSize: entry.fontSize, lineHeight: entry.lineHeight };
      nodes.push(view);
      computed.push(null);
      continue;
    }
    const s = getComputedStyle(entry.element);
    const values = {};
    for (const name of encoderProperties) values[name] = s.getPropertyValue(name);
    values.display = entry.display;
    values['min-width'] = entry.minWidth;
    values['min-height'] = entry.minHeight;
    const element = entry.element;
    computed.push({
      parent: entry.parent,
      fixedToViewport: entry.fixedToViewport,
      localName: element.localName,
      documentElement: element === root,
      attributes: {
        colspan: element.getAttribute('colspan'),
        rowspan: element.getAttribute('rowspan'),
        span: element.getAttribute('span'),
      },
      values,
    });
    const view = new Array(NODE_STRIDE).fill(0);
    const display = entry.display;
    view[0] = entry.parent;
    view[1] = entry.fixedToViewport ? 2 : 0;
    view[2] = /flex/.test(display) ? 1 : /grid/.test(display) ? 2 : 0;
    const outOfFlow = s.position === 'absolute' || s.position === 'fixed';
    view[3] = outOfFlow ? 2 : s.position === 'relative' ? 1 : 0;
    const insets = [['top', 4], ['right', 6], ['bottom', 8], ['left', 10]];
    for (const [name, slot] of insets) {
      if (s.position === 'static') {
        view[slot + 1] = UNIT.auto;
      } else pair(view, slot, s.getPropertyValue(name));
    }
    pair(view, 12, s.width, { sizing: true });
    pair(view, 14, s.height, { sizing: true });
    pair(view, 16, entry.minWidth);
    pair(view, 18, entry.minHeight);
    pair(view, 20, s.maxWidth, { noneUnit: UNIT.none });
    pair(view, 22, s.maxHeight, { noneUnit: UNIT.none });
    pair(view, 24, s.marginTop);
    pair(view, 26, s.marginRight);
    pair(view, 28, s.marginBottom);
    pair(view, 30, s.marginLeft);
    pair(view, 32, s.paddingTop, { allowAuto: false });
    pair(view, 34, s.paddingRight, { allowAuto: false });
    pair(view, 36, s.paddingBottom, { allowAuto: false });
    pair(view, 38, s.paddingLeft, { allowAuto: false });
    view[40] = number(s.borderTopWidth) || 0;
    view[41] = number(s.borderRightWidth) || 0;
    view[42] = number(s.borderBottomWidth) || 0;
    view[43] = number(s.borderLeftWidth) || 0;
    pair(view, 44, s.rowGap, { allowAuto: false });
    pair(view, 46, s.columnGap, { allowAuto: false });
    view[48] = s.boxSizing === 'border-box' ? 1 : 0;
    const isRoot = entry.element === root;
    view[49] = isRoot ? 0 : overflowCode(s.overflowX);
    view[50] = isRoot ? 0 : overflowCode(s.overflowY);
    view[51] = { column: 1, 'row-reverse': 2, 'column-reverse': 3 }[s.flexDirection] || 0;
    view[52] = { wrap: 1, 'wrap-reverse': 2 }[s.flexWrap] || 0;
    view[53] = Math.max(0, number(s.flexGrow) || 0);
    view[54] = Math.max(0, number(s.flexShrink));
    pair(view, 55, s.flexBasis, { sizing: true, content: true });
    view[57] = itemCodes[s.alignItems] || 0;
    view[58] = itemCodes[s.alignSelf] || 0;
    view[59] = contentCodes[s.alignContent] || 0;
    view[60] = contentCodes[s.justifyContent] || 0;
    view[61] = itemCodes[s.justifyItems] || 0;
    view[62] = itemCodes[s.justifySelf] || 0;
    view[67] = -1;
    view[68] = -1;
    if (view[2] === 2) {
      writeTemplate(view, 63, s.gridTemplateColumns, false);
      writeTemplate(view, 65, s.gridTemplateRows, false);
      const flow = s.gridAutoFlow;
      view[69] = (/column/.test(flow) ? 1 : 0) + (/dense/.test(flow) ? 2 : 0);
      writeTemplate(view, 78, s.gridAutoColumns, true);
      writeTemplate(view, 80, s.gridAutoRows, true);
    }
    const parentEntry = entry.parent >= 0 ? entries[entry.parent] : null;
    if (parentEntry && /grid/.test(parentEntry.display)) {
      gridLine(view, 70, s.gridColumnStart);
      gridLine(view, 72, s.gridColumnEnd);
      gridLine(view, 74, s.gridRowStart);
      gridLine(view, 76, s.gridRowEnd);
    }
    if (s.aspectRatio !== 'auto') {
      const parts = s.aspectRatio.replace('auto', '').trim().split('/').map(number);
      view[88] = parts.length === 2 ? parts[0] / parts[1] : parts[0];
    }
    view[89] = tableRoles[display] || 0;
    view[90] = s.tableLayout === 'fixed' ? 1 : 0;
    view[91] = s.borderCollapse === 'collapse' ? 1 : 0;
    const spacing = s.borderSpacing.split(/\s+/).map(number);
    view[92] = Math.max(0, spacing[0] || 0);
    view[93] = Math.max(0, spacing.length > 1 ? spacing[1] : spacing[0] || 0);
    const tag = entry.element.tagName;
    view[94] = 1;
    view[95] = 1;
    view[98] = 1;
    if (tag === 'TD' || tag === 'TH') {
      view[94] = Math.min(1000, Math.max(1, entry.element.colSpan));
      const rowspanText = entry.element.getAttribute('rowspan');
      view[95] = rowspanText === null ? 1 : Math.min(65534, Math.max(0, parseInt(rowspanText, 10)));
    }
    if (tag === 'COL' || tag === 'COLGROUP') view[98] = Math.min(1000, Math.max(1, entry.element.span));
    view[96] = { top: 1, middle: 2, bottom: 3 }[s.verticalAlign] || 0;
    view[97] = s.captionSide === 'bottom' ? 1 : 0;
    view[99] = borderStyles[s.borderTopStyle] || 0;
    view[100] = borderStyles[s.borderRightStyle] || 0;
    view[101] = borderStyles[s.borderBottomStyle] || 0;
    view[102] = borderStyles[s.borderLeftStyle] || 0;
    nodes.push(view);
  }
  root.style.removeProperty('display');

  // The advance of the corpus's monospace text, measured over many characters.
  const probeSpan = document.createElement('span');
  probeSpan.style.cssText = 'font: 10px "DejaVu Sans Mono"; white-space: pre; position: absolute';
  probeSpan.textContent = 'x'.repeat(1000);
  document.body.appendChild(probeSpan);
  const advance = probeSpan.getBoundingClientRect().width / 1000;
  probeSpan.remove();

  // The document as a tree for the script's own collection: elements name their entry (whose
  // computed values they use), skipped ones are undisplayed, text nodes keep their data.
  function domTree(element) {
    const index = entryIndex.get(element);
    const node = { name: element.localName, entry: index === undefined ? -1 : index, children: [] };
    if (index === undefined) {
      const display = skipped.has(element.tagName) ? 'none' : getComputedStyle(element).display;
      node.display = display;
      if (display === 'none') return node;
    }
    for (const child of element.childNodes) {
      if (child.nodeType === 3) node.children.push({ text: child.data });
      else if (child.nodeType === 1 && child.tagName !== 'SCRIPT' && child.id !== 'layout-record') node.children.push(domTree(child));
    }
    return node;
  }
  const record = {
    dom: domTree(document.documentElement),
    viewport: { w: document.documentElement.clientWidth, h: document.documentElement.clientHeight },
    hasText,
    textAdvancePerPx: advance / 10,
    leaves,
    ids: entries.map((e) => e.id),
    paths: entries.map((e) => e.path),
    computed,
    nodes,
    tracks,
    boxes: entries.map((e) => e.box),
  };
  const pre = document.createElement('pre');
  pre.id = 'layout-record';
  pre.textContent = JSON.stringify(record);
  document.body.appendChild(pre);
})();

// Benchmark pages: Chromium's forced reflow after a width change, timed the way a page would.
(function () {
  'use strict';
  const app = document.getElementById('app');
  if (!app || !document.body.hasAttribute('data-bench')) return;
  const times = [];
  const original = app.style.width;
  for (let i = 0; i < 40; i++) {
    app.style.width = (i % 2 ? 1200 : 1100) + 'px';
    const start = performance.now();
    void app.offsetHeight;
    times.push(performance.now() - start);
  }
  app.style.width = original;
  void app.offsetHeight;
  // A colour-only change: Chromium still walks style, but lays nothing out.
  const colourStart = performance.now();
  app.style.color = 'rgb(1, 2, 3)';
  void app.offsetHeight;
  const colour = performance.now() - colourStart;
  times.sort((a, b) => a - b);
  const record = document.getElementById('layout-record');
  const data = JSON.parse(record.textContent);
  data.chromiumReflowMs = { median: times[times.length >> 1], min: times[0], colourChangeMs: colour };
  record.textContent = JSON.stringify(data);
})();

// Rendered-text pages: each case's innerText with its tree and the styles the walk reads.
(function () {
  'use strict';
  if (!document.body.hasAttribute('data-rendered-text')) return;
  const styleKeys = ['display', 'visibility', 'white-space', 'position', 'float', 'text-transform'];
  function tree(node) {
    if (node.nodeType === 3) return { text: node.data };
    const s = getComputedStyle(node);
    const style = {};
    for (const key of styleKeys) style[key] = s.getPropertyValue(key);
    return { name: node.localName, style, children: Array.from(node.childNodes).filter((c) => c.nodeType === 1 || c.nodeType === 3).map(tree) };
  }
  // Each case with its parent, so that the text beside an inline case is there too.
  const cases = Array.from(document.querySelectorAll('.case')).map((c) => {
    // A case directly in the body is a block: nothing beside it reaches its text.
    if (c.parentElement === document.body) return { tree: tree(c), index: -1, innerText: c.innerText };
    const siblings = Array.from(c.parentElement.childNodes).filter((n) => n.nodeType === 1 || n.nodeType === 3);
    return { tree: tree(c.parentElement), index: siblings.indexOf(c), innerText: c.innerText };
  });
  const record = document.getElementById('layout-record');
  const data = JSON.parse(record.textContent);
  data.renderedText = cases;
  record.textContent = JSON.stringify(data);
})();
