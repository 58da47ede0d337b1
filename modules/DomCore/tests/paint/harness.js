// Runs in a DOM realm whose script exposes its paint internals as `__paint` (the test splices
// that in). Builds a recorded page's elements, feeds paint the recorded boxes and values through
// the layout seam, and answers paint-order and hit-grid questions by recorded element number.
'use strict';
const paintTest = {
  nodes: [],
  kOf: new WeakMap(),
  boxes: new WeakMap(),
  values: new WeakMap(),
  reports: [],
  revision: 1,
  // Layout's switch that forbids every reuse of its boxes.
  alwaysResolve: false,

  load(page, viewport, sharedValues = false) {
    __paint.setViewport(viewport.width, viewport.height);
    __paint.setUnsupportedSink((feature, detail) => this.reports.push(feature + ':' + detail));
    const doc = document;
    for (const parent of [doc.head, doc.body]) while (parent.firstChild) parent.firstChild.remove();
    const nodes = [];
    for (const e of page.elements) {
      let node;
      if (e.tag === 'html') node = doc.documentElement;
      else if (e.tag === 'head') node = doc.head;
      else if (e.tag === 'body') node = doc.body;
      else {
        node = doc.createElement(e.tag);
        for (const [name, value] of Object.entries(e.attributes || {})) node.setAttribute(name, value);
        nodes[e.parent].appendChild(node);
      }
      nodes[e.k] = node;
    }
    this.nodes = nodes;
    const states = nodes.map((node) => __paint.stateOf(node));
    const positioned = (e) => e.values.position !== 'static' || e.values.transform !== 'none';
    // Siblings of equal values may share one record, as the style engine gives them.
    const shared = new Map();
    page.elements.forEach((e, k) => {
      const state = states[k];
      this.kOf.set(state, k);
      const key = e.parent + ' ' + JSON.stringify(e.values);
      if (sharedValues && !shared.has(key)) shared.set(key, e.values);
      this.values.set(state, sharedValues ? shared.get(key) : e.values);
      if (e.box.display) return;
      // Recorded boxes are where they were drawn; layout boxes sit where they would be unscrolled.
      let b = e.box;
      let dx = 0;
      let dy = 0;
      for (let p = e.parent; p >= 0; p = page.elements[p].parent) {
        dx += page.elements[p].box.scrollLeft || 0;
        dy += page.elements[p].box.scrollTop || 0;
      }
      if (dx !== 0 || dy !== 0) {
        const moved = (r) => Object.assign({}, r, { x: r.x + dx, y: r.y + dy });
        b = Object.assign({}, b, { x: b.x + dx, y: b.y + dy, textRuns: b.textRuns.map(moved),
          fragments: b.fragments === undefined ? undefined : b.fragments.map(moved) });
      }
      const outOfFlow = e.values.position === 'absolute' || e.values.position === 'fixed';
      let containing = null;
      if (e.values.position === 'absolute') {
        let p = e.parent;
        while (p > 0 && !positioned(page.elements[p])) p = page.elements[p].parent;
        containing = p >= 0 ? states[p] : null;
      } else if (e.values.position === 'fixed') {
        // A transformed ancestor contains fixed boxes; otherwise the viewport does.
        let p = e.parent;
        while (p >= 0 && page.elements[p].values.transform === 'none') p = page.elements[p].parent;
        containing = p >= 0 ? states[p] : null;
      }
      this.boxes.set(state, {
        x: b.x, y: b.y, width: b.width, height: b.height,
        borderTopWidth: b.border[0], borderRightWidth: b.border[1], borderBottomWidth: b.border[2], borderLeftWidth: b.border[3],
        contentX: b.x + b.border[3] + b.padding[3], contentY: b.y + b.border[0] + b.padding[0],
        contentWidth: Math.max(0, b.width - b.border[1] - b.border[3] - b.padding[1] - b.padding[3]),
        contentHeight: Math.max(0, b.height - b.border[0] - b.border[2] - b.padding[0] - b.padding[2]),
        fixedToViewport: e.values.position === 'fixed' && containing === null, outOfFlow, containingBlock: containing,
        escapesClip: false, textRuns: b.textRuns, hidden: false,
        inlineFragments: b.fragments !== undefined && b.fragments.length > 0 ? b.fragments : undefined, scrollLeft: b.scrollLeft || 0, scrollTop: b.scrollTop || 0,
      });
    });
    this.tableParts(page, states);
    const self = this;
    __paint.installPaintLayoutSource({
      boxOf(state) { return self.boxes.get(state); },
      valuesOf(state) { return self.values.get(state); },
      flush() {},
      revision() { return self.revision; },
      alwaysResolves() { return self.alwaysResolve; },
    });
  },

  // What the table layout reports, from the recorded boxes: each table's row groups, rows and
  // cells, a cell area per cell for its row and its row group, and the grid below the captions.
  // Collapsed edges are left to the tests that give them.
  tableParts(page, states) {
    const roles = { 'table-row-group': 3, 'table-header-group': 4, 'table-footer-group': 5, 'table-row': 6, 'table-cell': 7 };
    const isTable = (e) => e.values.display === 'table' || e.values.display === 'inline-table';
    const tableOf = (k) => {
      for (let p = page.elements[k].parent; p >= 0; p = page.elements[p].parent) if (isTable(page.elements[p])) return p;
      return -1;
    };
    page.elements.forEach((e, k) => {
      const box = this.boxes.get(states[k]);
      if (box === undefined) return;
      if (isTable(e)) {
        Object.assign(box, { tableLayers: [], tableCellAreas: [], tableEdges: [], tableGridOffset: 0, tableGridHeight: box.height });
      }
      const role = roles[e.values.display];
      if (role === undefined && !isTable(e)) return;
      box.collapsedTable = e.values['border-collapse'] === 'collapse';
      if (role === undefined) return;
      box.tableLayer = role;
      const table = tableOf(k);
      if (table >= 0) this.boxes.get(states[table]).tableLayers.push(states[k]);
    });
    page.elements.forEach((e, k) => {
      const box = this.boxes.get(states[k]);
      if (box === undefined) return;
      if (e.values.display === 'table-caption') {
        const table = this.boxes.get(states[e.parent]);
        table.tableGridHeight -= box.height;
        if (e.values['caption-side'] !== 'bottom') table.tableGridOffset += box.height;
      }
      // A lone cell's anonymous table reports nothing.
      if (roles[e.values.display] !== 7 || tableOf(k) < 0) return;
      const table = this.boxes.get(states[tableOf(k)]);
      const row = page.elements[e.parent];
      const rect = { x: box.x, y: box.y, width: box.width, height: box.height };
      table.tableCellAreas.push({ element: states[e.parent], rect });
      if (roles[page.elements[row.parent].values.display] <= 5) table.tableCellAreas.push({ element: states[row.parent], rect });
    });
  },

  elementNumber(node) {
    if (node === null) return -1;
    const k = this.kOf.get(__paint.stateOf(node));
    return k === undefined ? -2 : k;
  },

  hitGrid(width, height, step, origin) {
    const out = [];
    for (let y = origin; y < height; y += step) {
      for (let x = origin; x < width; x += step) out.push(this.elementNumber(__paint.rawHitTest(x, y).element));
    }
    return out;
  },

  // Per grid point, what the corners of the 1 px square from it hit.
  hitSquareGrid(width, height, step, origin) {
    const out = [];
    for (let y = origin; y < height; y += step) {
      for (let x = origin; x < width; x += step) {
        out.push([[1, 0], [0, 1], [1, 1]].map(([dx, dy]) => this.elementNumber(__paint.rawHitTest(x + dx, y + dy).element)));
      }
    }
    return out;
  },

  // Element numbers in the order of their first hit surface.
  paintSequence() {
    __paint.ensurePaintLists('hit-test');
    const seen = new Set();
    const out = [];
    for (const item of __paint.hitTestItems()) {
      const k = this.kOf.get(item.element);
      if (k !== undefined && !seen.has(k)) { seen.add(k); out.push(k); }
    }
    return out;
  },
};
globalThis.paintTest = paintTest;
