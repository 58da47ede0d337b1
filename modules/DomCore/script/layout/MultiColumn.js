// Multi-column containers. The engine lays a container's content out in one flow as wide as a
// column; the flow is then cut into columns (between block boxes and between lines, never inside
// a monolithic box) and every box and text run of a later column moves across and up.
import { MapForEach, MathMax, MathMin, MathObject } from '../frame/intrinsics.js';
import { ArrayPush, MathFloor } from '../core/Intrinsics.js';
import { finiteLength } from '../style/CssValues.js';
import { paragraphLineTops, paragraphShapeAt } from 'layout-host/text/TextMeasuring.js';
import { fullLayoutRecord, layoutBoxesView, layoutNodesView } from './LayoutBuffers.js';
import { LAYOUT_NODE_STRIDE, LAYOUT_OUT_STRIDE, LAYOUT_SLOT, layoutLengthUnits, layoutTableRoles } from './LayoutTables.js';
import { innerDisplay, isOutOfFlow } from './BoxTreeHelpers.js';
import { leafTextLines } from './LayoutDriver.js';

// The containers of the last pass, each { index, end, count, width, gap, ... }; null for none.
let multiColumnPass = null;

// The boxes cut across columns: { index, pieces, width, height } (the flow's size).
let multiColumnCutBoxes = null;

// The leaves whose runs move line by line, by leaf index: the container they belong to.
let multiColumnLeafOwners = null;

const MathCeil = MathObject.ceil;

const MONOLITHIC_TAGS = { __proto__: null, img: 1, canvas: 1, video: 1, iframe: 1, svg: 1, input: 1, textarea: 1,
  select: 1, button: 1, object: 1, embed: 1 };

// A count of at least one, or 0 for auto (and for any text that is no count).
function columnCountOf(values) {
  const text = values['column-count'];
  const count = text === undefined || text === 'auto' ? NaN : +text;
  return count >= 1 && count <= 100000 ? MathFloor(count) : 0;
}

// A width above zero (px), or 0 for auto (and for any text that is no length).
function columnWidthOf(values, fontSize) {
  const text = values['column-width'];
  if (text === undefined || text === 'auto') return 0;
  const width = finiteLength(text, 0, NaN, fontSize);
  return width > 0 ? width : 0;
}

function isMultiColumn(values) {
  if (columnCountOf(values) === 0 && columnWidthOf(values, 16) === 0) return false;
  const display = values.display;
  if (layoutTableRoles[display] !== undefined) return false;
  const inner = innerDisplay(display);
  return inner === 'block' || inner === 'flow-root';
}

function subtreeEnd(entries, m) {
  let k = m + 1;
  while (k < entries.length) {
    let p = entries[k].parentIndex;
    while (p > m) p = entries[p].parentIndex;
    if (p !== m) break;
    k++;
  }
  return k;
}

// The used column count and width (px) for content width `available`.
function usedColumns(values, available, fontSize) {
  const gapText = values['column-gap'];
  const given = gapText === 'normal' || gapText === undefined ? fontSize : finiteLength(gapText, available, 0, fontSize);
  const gap = given > 0 ? given : 0;
  const count = columnCountOf(values);
  const width = columnWidthOf(values, fontSize);
  let n;
  if (width <= 0) {
    n = count;
  } else {
    n = MathMax(1, MathFloor((available + gap) / (width + gap)));
    if (count > 0) n = MathMin(n, count);
  }
  const column = MathMax(0, (available - (n - 1) * gap) / n);
  return { count: n, width: column, gap };
}

// Whether any entry is a multi-column container.
function holdsMultiColumns(entries) {
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (!entry.isTextLeaf && entry.values !== undefined && isMultiColumn(entry.values)) return true;
  }
  return false;
}

// A pass with containers is solved afresh every time: its box table ends cut into columns, and the
// records do not carry the column properties, so the memo of the last solve cannot stand for it.
let multiColumnSolves = 0;
function multiColumnSignature(entries, signature) {
  if (holdsMultiColumns(entries)) ArrayPush(signature, 'columns', ++multiColumnSolves);
}

// Finds the outermost containers and writes each one's record so that its content takes a
// column's width: the border box keeps its solved width and the padding on the inline end takes
// up the rest. Whether there is any container.
function prepareMultiColumns(entries) {
  multiColumnPass = null;
  multiColumnLeafOwners = null;
  let list = null;
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (entry.isTextLeaf || entry.element === undefined || entry.values === undefined) continue;
    if (!isMultiColumn(entry.values)) continue;
    if (list === null) list = [];
    const container = prepareContainer(entries, i, 0);
    ArrayPush(list, container);
    // Containers inside this one are prepared once the engine has laid it out a column wide.
    i = container.end - 1;
  }
  multiColumnPass = list;
  return list !== null;
}

// Prepares the containers directly inside those of level `depth - 1`, now that the engine has
// laid those out a column wide. Whether there was any.
function prepareNestedMultiColumns(entries, depth) {
  if (multiColumnPass === null) return false;
  const found = [];
  for (let c = 0; c < multiColumnPass.length; c++) {
    const outer = multiColumnPass[c];
    if (outer.depth !== depth - 1) continue;
    for (let i = outer.index + 1; i < outer.end; i++) {
      const entry = entries[i];
      if (entry.isTextLeaf || entry.element === undefined || entry.values === undefined) continue;
      if (isOutOfFlow(entry.values) || entry.values.display === 'none') {
        i = subtreeEnd(entries, i) - 1;
        continue;
      }
      if (!isMultiColumn(entry.values)) continue;
      const container = prepareContainer(entries, i, depth);
      ArrayPush(found, container);
      i = container.end - 1;
    }
  }
  if (found.length === 0) return false;
  // The pass lists containers in document order: outer ones are placed before those inside them.
  const list = [];
  let f = 0;
  for (let c = 0; c < multiColumnPass.length; c++) {
    while (f < found.length && found[f].index < multiColumnPass[c].index) ArrayPush(list, found[f++]);
    ArrayPush(list, multiColumnPass[c]);
  }
  while (f < found.length) ArrayPush(list, found[f++]);
  multiColumnPass = list;
  return true;
}

function prepareContainer(entries, i, depth) {
  const entry = entries[i];
  const end = subtreeEnd(entries, i);
  const at = i * LAYOUT_OUT_STRIDE;
  const b = layoutBoxesView;
  const inner = b[at + 2] - b[at + 7] - b[at + 9] - b[at + 11] - b[at + 13];
  const fontSize = finiteLength(entry.values['font-size'], 0, 16, 16);
  const used = usedColumns(entry.values, MathMax(0, inner), fontSize);
  const heightText = entry.values.height;
  const container = { index: i, end, depth, count: used.count, width: used.width, gap: used.gap,
    paddingRight: b[at + 7], definiteHeight: heightText !== 'auto' && heightText !== undefined && heightText !== '',
    contentHeight: b[at + 3] - b[at + 6] - b[at + 8] - b[at + 10] - b[at + 12],
    fill: entry.values['column-fill'], columns: null, contentExtent: 0, shiftX: 0, shiftY: 0 };
  fullLayoutRecord(i);
  const r = i * LAYOUT_NODE_STRIDE;
  const v = layoutNodesView;
  v[r + LAYOUT_SLOT.width] = b[at + 2];
  v[r + LAYOUT_SLOT.width + 1] = layoutLengthUnits.px;
  v[r + LAYOUT_SLOT.boxSizing] = 1;
  v[r + LAYOUT_SLOT.paddingRight] = b[at + 7] + MathMax(0, inner - used.width);
  v[r + LAYOUT_SLOT.paddingRight + 1] = layoutLengthUnits.px;
  widenSpanners(entries, i, end, MathMax(0, inner - used.width));
  if (container.definiteHeight) {
    v[r + LAYOUT_SLOT.height] = b[at + 3];
    v[r + LAYOUT_SLOT.height + 1] = layoutLengthUnits.px;
  }
  // A container holds its own formatting context: no margin collapses through it.
  if ((v[r + LAYOUT_SLOT.flags] & 128) === 0) v[r + LAYOUT_SLOT.flags] += 128;
  return container;
}

// Whether box `k` spans container `m`'s columns: `column-span: all` on an in-flow block whose
// ancestors up to the container are plain blocks of its flow (a box that makes a formatting context
// of its own, or is kept whole, holds its spanners in).
function spansContainer(entries, k, m) {
  const values = entries[k].values;
  if (values['column-span'] !== 'all' || isOutOfFlow(values) || isFloating(values)) return false;
  for (let p = entries[k].parentIndex; p !== m; p = entries[p].parentIndex) {
    if (p === undefined || p < m) return false;
    const parent = entries[p];
    if (parent.values === undefined || isOutOfFlow(parent.values) || isFloating(parent.values)) return false;
    if (isMonolithic(parent, true) || isMultiColumn(parent.values)) return false;
  }
  return true;
}

function isFloating(values) {
  return values.float !== undefined && values.float !== 'none';
}

// A spanner reaches across the container's content box: past the padding that narrows the flow,
// and past the edges of the boxes it stands in (as the engine placed them at the container's
// full width).
function widenSpanners(entries, m, end, extra) {
  const b = layoutBoxesView;
  const at = m * LAYOUT_OUT_STRIDE;
  const contentLeft = b[at] + b[at + 9] + b[at + 13];
  const contentRight = b[at] + b[at + 2] - b[at + 7] - b[at + 11];
  for (let k = m + 1; k < end; k++) {
    const entry = entries[k];
    if (entry.isTextLeaf || entry.values === undefined || !spansContainer(entries, k, m)) continue;
    fullLayoutRecord(k);
    const r = k * LAYOUT_NODE_STRIDE;
    const fontSize = finiteLength(entry.values['font-size'], 0, 16, 16);
    const left = finiteLength(entry.values['margin-left'], 0, 0, fontSize);
    const right = finiteLength(entry.values['margin-right'], 0, 0, fontSize);
    const o = k * LAYOUT_OUT_STRIDE;
    const insetLeft = entry.parentIndex === m ? 0 : b[o] - left - contentLeft;
    const insetRight = entry.parentIndex === m ? 0 : contentRight - (b[o] + b[o + 2] + right);
    layoutNodesView[r + LAYOUT_SLOT.marginRight] = right - insetRight - extra;
    layoutNodesView[r + LAYOUT_SLOT.marginRight + 1] = layoutLengthUnits.px;
    if (insetLeft !== 0) {
      layoutNodesView[r + LAYOUT_SLOT.marginLeft] = left - insetLeft;
      layoutNodesView[r + LAYOUT_SLOT.marginLeft + 1] = layoutLengthUnits.px;
    }
  }
}

function isMonolithic(entry, avoided) {
  const values = entry.values;
  if (MONOLITHIC_TAGS[entry.localName] === 1) return true;
  // AD-HOC: a container inside another moves whole with its own columns; it is not cut across
  // the outer container's columns.
  if (isMultiColumn(values)) return true;
  if (avoided && (values['break-inside'] === 'avoid' || values['break-inside'] === 'avoid-column')) return true;
  if (values['overflow-x'] !== 'visible' || values['overflow-y'] !== 'visible') return true;
  const inner = innerDisplay(values.display);
  if (inner !== 'block' && inner !== 'flow-root') return true;
  return layoutTableRoles[values.display] !== undefined;
}

// The lines of text leaf `k` as [top, bottom] pairs in page coordinates of the flow.
// A paragraph breaks between lines only where `orphans` lines stand before and `widows` after:
// the lines it may not part are one unit.
function pushLines(lines, values, out) {
  const n = lines.length;
  if (n === 0) return;
  const orphans = MathMax(1, MathFloor(+values.orphans || 2));
  const widows = MathMax(1, MathFloor(+values.widows || 2));
  let start = 0;
  for (let i = 1; i <= n; i++) {
    if (i < n && (i < orphans || n - i < widows)) continue;
    ArrayPush(out, { top: lines[start].top, bottom: lines[i - 1].bottom, kind: 0 });
    start = i;
  }
}

function leafLines(entries, k, out) {
  const at = k * LAYOUT_OUT_STRIDE;
  const b = layoutBoxesView;
  const y = b[at + 1];
  const width = b[at + 2];
  const height = b[at + 3];
  const leaf = entries[k].leaf;
  if (leaf === undefined || height <= 0) return;
  if (leaf.paragraph === true) {
    const shaped = paragraphShapeAt(leaf, width);
    const tops = paragraphLineTops(leaf, shaped);
    const list = [];
    MapForEach(tops, (top, line) => { list[line] = top; });
    // The fragments may start below their line's top (by the same amount on every line): the
    // first line starts at the leaf's top.
    let lift = 0;
    for (let line = 0; line < list.length; line++) if (list[line] !== undefined) { lift = list[line]; break; }
    let last = -1;
    for (let line = 0; line < list.length; line++) {
      if (list[line] === undefined) continue;
      list[line] -= lift;
      if (last >= 0) ArrayPush(out, { top: y + list[last], bottom: y + list[line], kind: 0 });
      last = line;
    }
    if (last >= 0) ArrayPush(out, { top: y + list[last], bottom: y + height, kind: 0 });
    else ArrayPush(out, { top: y, bottom: y + height, kind: 0 });
    return;
  }
  const lines = leafTextLines(leaf, width);
  const lineHeight = leaf.fontStyle.lineHeight;
  for (let i = 0; i < lines.length; i++) ArrayPush(out, { top: y + i * lineHeight, bottom: y + (i + 1) * lineHeight, kind: 0 });
}

// The flow's units in order: lines, monolithic boxes, spanners and forced breaks.
function flowUnits(entries, from, end, container, out) {
  for (let k = from; k < end; k++) {
    const entry = entries[k];
    if (entry.isTextLeaf) {
      const lines = [];
      leafLines(entries, k, lines);
      const parent = entries[entry.parentIndex];
      pushLines(lines, parent !== undefined && parent.values !== undefined ? parent.values : {}, out);
      continue;
    }
    if (entry.element === undefined || entry.values === undefined) continue;
    const subEnd = subtreeEnd(entries, k);
    const values = entry.values;
    const at = k * LAYOUT_OUT_STRIDE;
    const top = layoutBoxesView[at + 1];
    const bottom = top + layoutBoxesView[at + 3];
    if (isOutOfFlow(values) || values.display === 'none') {
      k = subEnd - 1;
      continue;
    }
    if (values['break-before'] === 'column') ArrayPush(out, { top, bottom: top, kind: 2 });
    if (spansContainer(entries, k, container.index)) {
      ArrayPush(out, { top, bottom, kind: 3, index: k, direct: entry.parentIndex === container.index,
        marginTop: finiteLength(values['margin-top'], 0, 0, 16), marginBottom: finiteLength(values['margin-bottom'], 0, 0, 16) });
      k = subEnd - 1;
      continue;
    }
    const avoid = values['break-inside'] === 'avoid' || values['break-inside'] === 'avoid-column';
    if (avoid && !isMonolithic(entry, false) && subEnd > k + 1) {
      // Kept whole where it fits in a column, else cut as its content allows.
      const inner = [];
      flowUnits(entries, k + 1, subEnd, container, inner);
      ArrayPush(out, { top, bottom, kind: 5, inner, before: marginTopOf(values), after: marginBottomOf(values) });
      k = subEnd - 1;
    } else if (isMonolithic(entry, true) || subEnd === k + 1) {
      // An empty block may be cut anywhere; other boxes move whole.
      ArrayPush(out, { top, bottom, kind: isMonolithic(entry, true) ? 1 : 4, before: marginTopOf(values),
        after: marginBottomOf(values) });
      k = subEnd - 1;
    } else {
      const first = out.length;
      flowUnits(entries, k + 1, subEnd, container, out);
      keepEdgesWithContent(out, first, top, bottom, marginTopOf(values), marginBottomOf(values));
      if (values['box-decoration-break'] === 'clone') {
        cloneEdges(out, first, k, layoutBoxesView[at + 6] + layoutBoxesView[at + 10], layoutBoxesView[at + 8] + layoutBoxesView[at + 12]);
      }
      k = subEnd - 1;
    }
    if (values['break-after'] === 'column') ArrayPush(out, { top: bottom, bottom, kind: 2 });
  }
}

// A box's top edge (border and padding) stays with its first unit and its bottom edge with its
// last, unless a forced break or a spanner stands there.
// The last unit of a box also notes the box's bottom margin (`after`), which a column before a
// spanner keeps whole.
function keepEdgesWithContent(units, first, top, bottom, marginTop, marginBottom) {
  if (units.length <= first) return;
  const head = units[first];
  if (head.kind !== 2 && head.kind !== 3 && head.top >= top) {
    head.top = top;
    head.before = MathMax(head.before ?? 0, marginTop);
  }
  const tail = units[units.length - 1];
  if (tail.kind === 2 || tail.kind === 3) return;
  if (tail.bottom < bottom) {
    // Where its own content ends, for the shortage of a cut inside it.
    if (tail.ownBottom === undefined) tail.ownBottom = tail.bottom;
    tail.bottom = bottom;
  }
  if (tail.bottom <= bottom) tail.after = MathMax(tail.after ?? 0, marginBottom);
}

function marginTopOf(values) {
  return finiteLength(values['margin-top'], 0, 0, finiteLength(values['font-size'], 0, 16, 16));
}

function marginBottomOf(values) {
  return finiteLength(values['margin-bottom'], 0, 0, finiteLength(values['font-size'], 0, 16, 16));
}

function insertUnit(units, at, unit) {
  for (let k = units.length; k > at; k--) units[k] = units[k - 1];
  units[at] = unit;
}

// Column starts (flow coordinates) when columns are `height` tall, starting at `start`; `needed`
// counts the columns the content takes (one more where a column overflows before a forced break).
// Each column also notes its first and last unit, and `offsets` how far its content stands below
// its top: the edges that boxes cloned across the break repeat there.
function placeColumns(units, from, to, start, height) {
  const placed = { starts: [start], offsets: [0], firsts: [null], lasts: [], insides: [false], needed: 1, s: start, offset: 0,
    last: null, shortage: Infinity };
  placeUnits(units, from, to, height, placed);
  ArrayPush(placed.lasts, placed.last);
  return placed;
}

// `inside`: the column starts inside `unit` (an empty block cut at the column's foot).
function startColumn(placed, at, unit, inside) {
  ArrayPush(placed.lasts, placed.last);
  placed.s = at;
  placed.offset = unit === null ? 0 : cloneLead(unit, -1, inside);
  ArrayPush(placed.starts, at);
  ArrayPush(placed.offsets, placed.offset);
  ArrayPush(placed.firsts, unit);
  ArrayPush(placed.insides, inside);
  placed.needed++;
}

function placeUnits(units, from, to, height, placed) {
  const starts = placed.starts;
  const room = height + 1 / 128;
  for (let i = from; i < to; i++) {
    const u = units[i];
    if (u.kind === 2) {
      // The space before a forced break stays in its column.
      if (u.top - placed.s + placed.offset > room) placed.needed++;
      if (u.top > placed.s && (i > from || starts.length > 1 || u.top > starts[0])) startColumn(placed, u.top, null, false);
      continue;
    }
    if (u.kind === 4) {
      // Cut at each column's foot; one that has not begun by a foot starts the next column (the
      // margin before it ends with the column).
      while (u.bottom + cloneTrail(u, -1, false) - placed.s + placed.offset > room && height > 0) {
        const cut = placed.s + height - placed.offset - cloneTrail(u, -1, true);
        if (cut <= u.top) {
          startColumn(placed, u.top, u, false);
          continue;
        }
        if (cut <= placed.s) break;
        placed.shortage = MathMin(placed.shortage, (u.ownBottom ?? u.bottom) - cut);
        placed.last = u;
        startColumn(placed, cut, u, true);
      }
      placed.last = u;
      continue;
    }
    const extent = u.bottom + cloneTrail(u, -1, false) - placed.s + placed.offset;
    // The least stretch that would have kept a unit moved to the next column in this one.
    if (extent > room && u.top > placed.s) placed.shortage = MathMin(placed.shortage, extent - height);
    if (u.kind === 5 && u.bottom - u.top > room) {
      // Too tall to keep whole: it starts a column of its own, then is cut as its content allows.
      if (u.top > placed.s && extent > room) startColumn(placed, u.top, u, false);
      placeUnits(u.inner, 0, u.inner.length, height, placed);
      continue;
    }
    if (extent > room && u.top > placed.s) startColumn(placed, u.top, u, false);
    placed.last = u;
  }
}

// The edges repeated above a column that starts at `unit` (below one that ends at it) by the
// boxes with `box-decoration-break: clone` cut there, counting only those outside box `outside`
// (the boxes before it in the document; -1 for all). `inside`: the break is inside the unit, so
// every box around it repeats its edges, its own first and last unit too.
function cloneLead(unit, outside, inside) {
  return cloneEdgeSum(unit, outside, inside, true);
}

function cloneTrail(unit, outside, inside) {
  return cloneEdgeSum(unit, outside, inside, false);
}

function cloneEdgeSum(unit, outside, inside, top) {
  const clones = unit === null || unit === undefined ? undefined : unit.clones;
  let sum = 0;
  for (let i = 0; clones !== undefined && i < clones.length; i++) {
    if (outside >= 0 && clones[i].index >= outside) continue;
    const clone = clones[i];
    sum += top ? (inside ? clone.fullLead : clone.lead) : (inside ? clone.fullTrail : clone.trail);
  }
  return sum;
}

// Box `index` (its units from `first` on) repeats its top edge (`lead`, px) above every column
// it goes on in and its bottom edge (`trail`) below every column it goes on from. Outer boxes
// are listed first.
function cloneEdges(units, first, index, lead, trail) {
  const last = units.length - 1;
  for (let i = first; i <= last; i++) {
    const u = units[i];
    if (u.kind === 2 || u.kind === 3) continue;
    const entry = { index, lead: i > first ? lead : 0, trail: i < last ? trail : 0, fullLead: lead, fullTrail: trail };
    const list = [entry];
    for (let j = 0; u.clones !== undefined && j < u.clones.length; j++) ArrayPush(list, u.clones[j]);
    u.clones = list;
  }
}

// The shortest column height (in 1/64 px) at which the units fit in `count` columns.
function balancedHeight(units, from, to, start, end, count, limit) {
  let low = 0;
  // A row's first box keeps its top margin below the spanner before it.
  if (from < to && (units[from].kind === 0 || units[from].kind === 1)) low = units[from].bottom - start;
  for (let i = from; i < to; i++) {
    const u = units[i];
    if (u.kind === 0 || u.kind === 1) low = MathMax(low, u.bottom - u.top);
    if (u.kind === 5) low = MathMax(low, limit >= 0 ? MathMin(limit, u.bottom - u.top) : u.bottom - u.top);
  }
  // The columns are at least the content's share (its trailing margin too, which a column's foot
  // may then cut off).
  low = MathMax(low, MathCeil((end - start) / count * 64) / 64);
  let high = MathMax(low, end - start);
  if (limit >= 0) high = MathMin(high, limit);
  if (low >= high) return high;
  // As Chromium balances: a first guess, stretched by the least shortage the columns meet until
  // the content fits (in layout units).
  let guess = MathCeil(low * 64) / 64;
  for (let pass = 0; pass < 24 && guess < high; pass++) {
    const placed = placeColumns(units, from, to, start, guess);
    if (placed.needed <= count) return guess;
    if (!(placed.shortage > 0) || placed.shortage === Infinity) break;
    guess = MathMin(high, MathCeil((guess + placed.shortage) * 64) / 64);
  }
  let lo = MathFloor(low * 64);
  let hi = MathFloor(high * 64) + 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (placeColumns(units, from, to, start, mid / 64).needed <= count) hi = mid;
    else lo = mid + 1;
  }
  return MathMin(lo / 64, limit >= 0 ? limit : lo / 64);
}

// Cuts the flow of each container of nesting level `depth` into columns and sets its height: the
// boxes move once the engine has laid out what follows the containers again (see
// placeMultiColumnBoxes). Whether any height changed.
function cutMultiColumns(entries, depth) {
  if (multiColumnPass === null) return false;
  let changed = false;
  for (let c = 0; c < multiColumnPass.length; c++) {
    const container = multiColumnPass[c];
    if (container.depth !== depth) continue;
    const m = container.index;
    const at = m * LAYOUT_OUT_STRIDE;
    const b = layoutBoxesView;
    const contentTop = b[at + 1] + b[at + 6] + b[at + 10];
    const contentBottom = contentTop + MathMax(0, b[at + 3] - b[at + 6] - b[at + 8] - b[at + 10] - b[at + 12]);
    const units = [];
    flowUnits(entries, m + 1, container.end, container, units);
    const limit = container.definiteHeight ? container.contentHeight : -1;
    // Where the content ends: its last box's margin too, which a definite height hides.
    let naturalEnd = contentTop;
    for (let k = m + 1; k < container.end; k++) {
      const entry = entries[k];
      if (entry.parentIndex !== m || entry.values === undefined || isOutOfFlow(entry.values)) continue;
      const o = k * LAYOUT_OUT_STRIDE;
      const margin = entry.isTextLeaf ? 0 : finiteLength(entry.values['margin-bottom'], 0, 0, finiteLength(entry.values['font-size'], 0, 16, 16));
      naturalEnd = MathMax(naturalEnd, b[o + 1] + b[o + 3] + margin);
    }
    if (!container.definiteHeight) naturalEnd = MathMax(naturalEnd, contentBottom);
    // Rows of columns between spanners, in flow coordinates: each { from, to, starts, height, top, visualTop }.
    const rows = [];
    let visual = contentTop;
    let flowStart = contentTop;
    let from = 0;
    let last = contentTop;
    // Where the row's content ends with the margins of the boxes that end in it.
    let reach = contentTop;
    for (let i = 0; i <= units.length; i++) {
      if (i < units.length && units[i].kind !== 3) {
        last = MathMax(last, units[i].bottom);
        reach = MathMax(reach, units[i].bottom + (units[i].after ?? 0));
        continue;
      }
      const flowEnd = i < units.length ? units[i].top - units[i].marginTop : MathMax(last, naturalEnd);
      // Rows before a spanner are balanced; the last one fills columns of the height left.
      const left = limit >= 0 ? MathMax(0, limit - (visual - contentTop)) : -1;
      const auto = container.fill === 'auto' && limit >= 0 && i === units.length;
      // Before a spanner the share takes the last box's bottom margin where the spanner is the
      // container's child; one inside a box cuts that box, and the margin with it.
      const shareEnd = i === units.length ? MathMax(last, flowEnd) : units[i].direct ? MathMax(last, reach) : last;
      const height = auto ? left : balancedHeight(units, from, i, flowStart, shareEnd, container.count, left);
      const placed = from < i ? placeColumns(units, from, i, flowStart, height) : null;
      const starts = placed !== null ? placed.starts : [flowStart];
      const used = from < i ? height : 0;
      ArrayPush(rows, { starts, height: used, top: flowStart, end: flowEnd, visualTop: visual, contentEnd: reach, lastBottom: last,
        offsets: placed !== null ? placed.offsets : [0], firsts: placed !== null ? placed.firsts : [null],
        lasts: placed !== null ? placed.lasts : [null], insides: placed !== null ? placed.insides : [false] });
      visual += used;
      if (i < units.length) {
        const spanner = units[i];
        // Two spanners in a row collapse their margins between them; nothing else does.
        const before = from === i && i > 0 && units[i - 1].kind === 3 ? units[i - 1].marginBottom : 0;
        visual += before > 0 && spanner.marginTop > 0 ? MathMax(0, spanner.marginTop - before) : spanner.marginTop;
        ArrayPush(rows, { spanner: spanner.index, top: spanner.top, end: spanner.bottom, dy: visual - spanner.top });
        visual += spanner.bottom - spanner.top + spanner.marginBottom;
        flowStart = spanner.bottom + spanner.marginBottom;
        // The box after it keeps its top margin below the spanner's.
        const next = i + 1 < units.length ? units[i + 1] : null;
        if (next !== null && next.kind !== 3 && next.before > 0) flowStart = MathMin(flowStart, next.top - next.before);
        last = flowStart;
        reach = flowStart;
      }
      from = i + 1;
    }
    container.rows = rows;
    container.contentTop = contentTop;
    const extent = visual - contentTop;
    container.contentExtent = extent;
    if (!container.definiteHeight) {
      const r = m * LAYOUT_NODE_STRIDE;
      const border = b[at + 6] + b[at + 8] + b[at + 10] + b[at + 12];
      layoutNodesView[r + LAYOUT_SLOT.height] = extent + border;
      layoutNodesView[r + LAYOUT_SLOT.height + 1] = layoutLengthUnits.px;
      changed = true;
    }
  }
  return changed;
}

// The shift of flow point y (relative to the container's content top) as { dx, dy, column } .
function columnShift(container, y) {
  const rows = container.rows;
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    const next = r + 1 < rows.length ? rows[r + 1].top : Infinity;
    if (y >= next && r + 1 < rows.length) continue;
    if (row.spanner !== undefined) return { dx: 0, dy: row.dy, column: 0, row: r };
    const starts = row.starts;
    let c = 0;
    while (c + 1 < starts.length && y >= starts[c + 1]) c++;
    return { dx: c * (container.width + container.gap), dy: row.visualTop - starts[c] + row.offsets[c], column: c, row: r };
  }
  return { dx: 0, dy: 0, column: 0, row: 0 };
}

// Moves the boxes of every container's content into its columns, once the engine has placed the
// containers (offsets were cut relative to their content tops). Boxes cut across columns take the
// bounds of their pieces.
function placeMultiColumnBoxes(entries) {
  if (multiColumnPass === null) return;
  const b = layoutBoxesView;
  multiColumnLeafOwners = [];
  const cut = [];
  multiColumnCutBoxes = cut;
  for (let c = 0; c < multiColumnPass.length; c++) {
    const container = multiColumnPass[c];
    const m = container.index;
    const at = m * LAYOUT_OUT_STRIDE;
    const contentTop = b[at + 1] + b[at + 6] + b[at + 10];
    // The engine's boxes stand at the flow's place as cut; rows are in the cut's coordinates.
    const delta = contentTop - container.contentTop;
    container.placedDelta = delta;
    // The padding on the inline end reads as the author's again.
    b[at + 7] = container.paddingRight;
    for (let k = m + 1; k < container.end; k++) {
      const entry = entries[k];
      if (entry.isTextLeaf) {
        multiColumnLeafOwners[k] = container;
        continue;
      }
      const o = k * LAYOUT_OUT_STRIDE;
      const top = b[o + 1] - delta;
      const bottom = top + b[o + 3];
      const first = columnShift(container, top);
      const nested = nestedContainerAt(c, k);
      if (nested !== null) {
        // A container inside moves whole, its content (still in the single flow) with it; its own
        // columns are placed after.
        for (let q = k; q < nested.end; q++) {
          if (entries[q].isTextLeaf) continue;
          b[q * LAYOUT_OUT_STRIDE] += first.dx;
          b[q * LAYOUT_OUT_STRIDE + 1] += first.dy;
        }
        for (let n = c + 1; n < multiColumnPass.length && multiColumnPass[n].index < nested.end; n++) {
          multiColumnPass[n].shiftX += first.dx;
          multiColumnPass[n].shiftY += first.dy;
        }
        k = nested.end - 1;
        continue;
      }
      const lastShift = columnShift(container, MathMax(top, bottom - 1 / 64));
      if (first.row === lastShift.row && first.column === lastShift.column) {
        b[o] += first.dx;
        b[o + 1] += first.dy;
        continue;
      }
      // Cut: the bounds of its pieces (a piece ends at its column's foot).
      const rowFirst = container.rows[first.row];
      const x0 = b[o] + first.dx;
      const x1 = b[o] + b[o + 2] + lastShift.dx;
      const y0 = top + first.dy + delta;
      let y1 = bottom + lastShift.dy + delta;
      if (lastShift.row === first.row && rowFirst.spanner === undefined) {
        y1 = MathMax(y1, rowFirst.visualTop + rowFirst.height + delta);
      }
      const yTop = first.column !== lastShift.column && rowFirst.spanner === undefined ? MathMin(y0, rowFirst.visualTop + delta) : y0;
      const pieces = [];
      const w = b[o + 2];
      const holdsMargins = b[o + 8] + b[o + 12] > 0;
      // Every piece of a cloned box has all its edges.
      const cloned = entry.values !== undefined && entry.values['box-decoration-break'] === 'clone';
      for (let r = first.row; r <= lastShift.row; r++) {
        const row = container.rows[r];
        if (row.spanner !== undefined) continue;
        const c0 = r === first.row ? first.column : 0;
        const c1 = r === lastShift.row ? lastShift.column : row.starts.length - 1;
        for (let col = c0; col <= c1; col++) {
          const from = MathMax(top, row.starts[col]);
          const to = MathMin(bottom, col + 1 < row.starts.length ? row.starts[col + 1] : bottom);
          // A piece that goes on from the column before starts below the edges repeated there by
          // the boxes outside it.
          const pieceTop = from > row.starts[col] || r === first.row && col === c0
            ? row.visualTop + row.offsets[col] + (from - row.starts[col]) + delta
            : row.visualTop + cloneLead(row.firsts[col], k, row.insides[col]) + delta;
          // A piece that goes on reaches its column's foot; one that goes on past a spanner ends
          // where the row's content does (with the last boxes' margins where its bottom edge,
          // though sliced off, keeps them from collapsing through it), at most at the row's foot.
          const beforeSpanner = r < lastShift.row && col === row.starts.length - 1;
          const rowEnd = holdsMargins ? row.contentEnd : row.lastBottom;
          const pieceBottom = col === c1 && r === lastShift.row ? row.visualTop + row.offsets[col] + (to - row.starts[col]) + delta
            : beforeSpanner ? row.visualTop + MathMin(row.height, row.offsets[col] + MathMin(bottom, rowEnd) - row.starts[col]) + delta
              : row.visualTop + row.height - cloneTrail(row.lasts[col], k, row.insides[col + 1] === true) + delta;
          ArrayPush(pieces, { x: b[o] + col * (container.width + container.gap), y: pieceTop, width: w,
            height: MathMax(0, pieceBottom - pieceTop), cloned });
        }
      }
      let sum = 0;
      for (let q = 0; q < pieces.length; q++) sum += pieces[q].height;
      ArrayPush(cut, { index: k, pieces, width: w, height: sum });
      if (pieces.length > 0) {
        // The union of its pieces.
        let left = Infinity, right = -Infinity, up = Infinity, down = -Infinity;
        for (let q = 0; q < pieces.length; q++) {
          const piece = pieces[q];
          left = MathMin(left, piece.x);
          right = MathMax(right, piece.x + piece.width);
          up = MathMin(up, piece.y);
          down = MathMax(down, piece.y + piece.height);
        }
        b[o] = left;
        b[o + 1] = up;
        b[o + 2] = right - left;
        b[o + 3] = down - up;
        continue;
      }
      b[o] = MathMin(x0, x1 - b[o + 2]);
      b[o + 1] = yTop;
      b[o + 2] = MathMax(x1, x0 + b[o + 2]) - b[o];
      b[o + 3] = y1 - yTop;
    }
  }
}

// The container of the pass that starts at entry `k` inside pass container `c`, or null.
function nestedContainerAt(c, k) {
  for (let n = c + 1; n < multiColumnPass.length && multiColumnPass[n].index <= k; n++) {
    if (multiColumnPass[n].index === k) return multiColumnPass[n];
  }
  return null;
}

// Moves a leaf's runs (and the inline edges from its lines) into their columns; `runs` and `edges`
// hold page coordinates of the single flow (a container inside another first moves as the outer
// one moved it).
function shiftRunsIntoColumns(leafIndex, runs, edges, edgesFrom) {
  if (multiColumnLeafOwners === null) return;
  const container = multiColumnLeafOwners[leafIndex];
  if (container === undefined) return;
  const delta = container.placedDelta;
  const lineShift = [];
  const outerX = container.shiftX;
  const outerY = container.shiftY;
  for (let i = 0; i < runs.length; i++) {
    const run = runs[i];
    const s = columnShift(container, run.y + outerY - delta);
    run.x += s.dx + outerX;
    run.y += s.dy + outerY;
    if (run.lineBaseline !== undefined) run.lineBaseline += s.dy + outerY;
    if (run.line !== undefined) lineShift[run.line] = s;
  }
  for (let i = edgesFrom; edges !== undefined && i < edges.length; i++) {
    const edge = edges[i];
    if (edge.leaf !== leafIndex) continue;
    const s = lineShift[edge.line];
    if (s === undefined) continue;
    edge.x += s.dx + outerX;
    edge.lineBaseline += s.dy + outerY;
  }
}

// The rules a container paints: one down the middle of each gap between two columns of a row
// that both hold content, as tall as the row; null for none.
function columnRules(container, values, box) {
  const style = values['column-rule-style'];
  const width = finiteLength(values['column-rule-width'], 0, 0, 16);
  if (style === undefined || style === 'none' || style === 'hidden' || !(width > 0)) return null;
  const rules = [];
  const delta = container.placedDelta;
  for (let r = 0; r < container.rows.length; r++) {
    const row = container.rows[r];
    if (row.spanner !== undefined || !(row.height > 0)) continue;
    for (let c = 0; c + 1 < row.starts.length; c++) {
      const x = box.contentX + (c + 1) * container.width + c * container.gap + (container.gap - width) / 2;
      ArrayPush(rules, { x, y: row.visualTop + delta, width, height: row.height });
    }
  }
  return rules.length === 0 ? null : rules;
}

// Gives the boxes cut across columns their pieces (the client rectangles) and their client area as
// the flow laid them out, once the boxes are made.
function settleCutBoxes(entries, boxOf) {
  for (let c = 0; multiColumnPass !== null && c < multiColumnPass.length; c++) {
    const container = multiColumnPass[c];
    const entry = entries[container.index];
    const box = boxOf(entry.element);
    if (box === undefined || box === null) continue;
    const rules = columnRules(container, entry.values, box);
    if (rules !== null) box.columnRules = rules;
  }
  const cut = multiColumnCutBoxes;
  multiColumnCutBoxes = null;
  for (let i = 0; cut !== null && i < cut.length; i++) {
    const box = boxOf(entries[cut[i].index].element);
    if (box === undefined || box === null) continue;
    box.columnFragments = cut[i].pieces;
    const across = box.borderLeftWidth + box.borderRightWidth;
    const down = box.borderTopWidth + box.borderBottomWidth;
    box.clientWidth = MathMax(0, cut[i].width - across);
    box.clientHeight = MathMax(0, cut[i].height - down);
  }
}

export { prepareMultiColumns, prepareNestedMultiColumns, cutMultiColumns, placeMultiColumnBoxes, shiftRunsIntoColumns, settleCutBoxes, multiColumnSignature };
