// Tables: a table paints the backgrounds of its column groups, columns, row groups, rows and cells
// (the layers layout reports), all but the cells' once per cell area, clipped to it, so that the border
// spacing stays unpainted, and in the collapsing model the solved border segments, each once, in the colour of
// the part that won it.
import './OverlayScrollbars.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { MapCtor, MapGet, MapSet, MathMax, MathMin, ObjectHasOwn, SetCtor, SetHas, WeakMapCtor, WeakMapGet, WeakMapSet } from '../frame/intrinsics.js';
import { ArraySlice, stringStartsWith } from '../core/Intrinsics.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { tableCellAreasOf } from '../layout/LayoutBoxes.js';
import { intersectRect, listAppend, paintCssColor, paintRect, rectIsEmpty, scrolledRect, zeroRadii } from './PaintGeometry.js';
import { PaintSubtreeRecord, elementStateOf, paintBoxOf, paintValuesOf, reportPaintUnsupported } from './PaintState.js';
import { boxPaint } from './Transforms.js';
import { boxGeneratesBox } from './Effects.js';
import { appendBackgroundItems, backgroundPaintsSomething, paintRadii } from './Backgrounds.js';
import { collect, createPaintBox, displayItem, establishesStackingContext, paintingRoot } from './PaintWalk.js';
import { layoutBoxValuesEqual } from './StylePatch.js';
import { atUnscrolledPlace } from './RetainedPaint.js';

const tableLayerRoleNames = { __proto__: null, 'table-row-group': 3, 'table-header-group': 4, 'table-footer-group': 5,
  'table-row': 6, 'table-cell': 7 };

// The paint state of an element layout names (a node, or already its state).
function tablePartState(element) {
  const state = stateOf(element);
  return state !== undefined ? state : element;
}

function tableLayerNumber(box, values) {
  if (typeof box.tableLayer === 'number' && box.tableLayer > 0) return box.tableLayer;
  const role = tableLayerRoleNames[values['display']];
  return role === undefined ? 0 : role;
}

function isTableBox(box) {
  return box.tableLayers !== null && box.tableLayers !== undefined;
}

// What paint leaves out of a table part and reports; true when the part paints nothing at all
// (columns and column groups, whose children are not painted either).
function tablePartPaintsNothing(state, box, values) {
  const display = values['display'];
  const tablePart = isTableBox(box) || tableLayerNumber(box, values) > 0 || display === 'table-column' ||
    display === 'table-column-group' || display === 'table-caption';
  if (!tablePart) return false;
  if (values['visibility'] === 'collapse') reportPaintUnsupported('table-visibility-collapse', display);
  if (isTableBox(box) && values['direction'] === 'rtl') reportPaintUnsupported('table-rtl-columns', 'rtl');
  return display === 'table-column' || display === 'table-column-group';
}

// Column groups, then columns, as the table lists them (a column group's own columns inside it).
function tableColumnLayers(state) {
  const groups = [];
  const columns = [];
  const children = state.children;
  for (let i = 0; i < children.length; i++) {
    const child = elementStateOf(children[i]);
    if (child === null) continue;
    const display = paintValuesOf(child)['display'];
    if (display === 'table-column') listAppend(columns, child);
    if (display !== 'table-column-group') continue;
    listAppend(groups, child);
    const inner = child.children;
    for (let k = 0; k < inner.length; k++) {
      const column = elementStateOf(inner[k]);
      if (column !== null && paintValuesOf(column)['display'] === 'table-column') listAppend(columns, column);
    }
  }
  for (let i = 0; i < columns.length; i++) listAppend(groups, columns[i]);
  return groups;
}

// A column or column group paints its backgrounds under its cells only: over each cell area of
// a row, cut to the column's own extent.
function appendTableColumnBackgrounds(context, state, paintBox, rowAreas) {
  const columns = tableColumnLayers(state);
  for (let i = 0; i < columns.length; i++) {
    const column = columns[i];
    const box = paintBoxOf(column);
    if (box === undefined || box.hidden === true || !(box.width > 0 && box.height > 0)) continue;
    const values = paintValuesOf(column);
    if (values['visibility'] !== undefined && values['visibility'] !== 'visible') continue;
    const record = boxPaint(box);
    const columnPaint = createPaintBox(box, record.paintScroll, record.childPaintScroll, paintBox.paintClip,
      paintBox.paintClipNode, record.transformNode, record.effectNode, record.omittedOpacity, paintBox.paintLevel, zeroRadii);
    const extent = scrolledRect(paintRect(box.x, box.y, box.width, box.height), record.paintScroll.x, record.paintScroll.y);
    const color = paintCssColor(values['color']) || [0, 0, 0, 1];
    for (let a = 0; a < rowAreas.length; a++) {
      const area = intersectRect(scrolledRect(rowAreas[a], paintBox.paintScrollX, paintBox.paintScrollY), extent);
      if (rectIsEmpty(area)) continue;
      appendBackgroundItems(context, 'displayBlock', column, columnPaint, values, color,
        { clip: intersectRect(paintBox.paintClip, area) }, area);
    }
  }
}

// A cell of the separated model with `empty-cells: hide` and nothing in it draws no background
// and no border.
function tableCellHidden(state, box, values) {
  if (values['empty-cells'] !== 'hide' || box.collapsedTable === true) return false;
  if (tableLayerNumber(box, values) !== 7) return false;
  if (box.textRuns !== undefined && box.textRuns !== null && box.textRuns.length > 0) return false;
  const children = state.children;
  for (let i = 0; i < children.length; i++) {
    const child = elementStateOf(children[i]);
    if (child === null) continue;
    const childBox = paintBoxOf(child);
    if (childBox !== undefined && childBox.hidden !== true && boxGeneratesBox(paintValuesOf(child))) return false;
  }
  return true;
}

// The build in which a table last painted a layer's backgrounds.
const tableLayerPaintedIn = new WeakMapCtor();
// The background items a table last made for a part (only parts that made some): a row put in
// later finds where its own go beside them.
const tableLayerItems = new WeakMapCtor();
// The cell of a part's layer items (see appendTableLayerBackground).
const tableLayerCells = new WeakMapCtor();
// Whether a table's last paint may have drawn anything for its parts (backgrounds, edges).
const tablePaintedForParts = new WeakMapCtor();

// Row groups, rows and cells leave their backgrounds to the table that lists them; one that no
// table lists (a lone cell in an anonymous table) paints its own.
function tablePaintsOwnBackground(state, box, values) {
  return tableLayerNumber(box, values) === 0 || WeakMapGet(tableLayerPaintedIn, state) !== paintState.paintListBuildCount;
}

// No part of a collapsing table paints its own border (the table paints the solved edges); rows
// and row groups never do.
function tablePaintsOwnBorder(state, box, values) {
  if (box.collapsedTable === true && values['display'] !== 'table-caption') return false;
  const layer = tableLayerNumber(box, values);
  if (layer >= 3 && layer <= 6) return false;
  return !(layer === 7 && tableCellHidden(state, box, values));
}

// Rows and row groups are never hit themselves (a point over a cell that lets it through, or in
// the spacing, hits the table), nor is a hidden empty cell.
function tablePartHitsItself(state, box, values) {
  const layer = tableLayerNumber(box, values);
  if (layer >= 3 && layer <= 6) return false;
  return !(layer === 7 && tableCellHidden(state, box, values));
}

// A table with captions paints its own box over its grid only.
function tableGridBox(box, paintBox) {
  if (!isTableBox(box) || !(box.tableGridHeight > 0)) return paintBox;
  const offset = box.tableGridOffset > 0 ? box.tableGridOffset : 0;
  if (offset === 0 && box.tableGridHeight >= box.height) return paintBox;
  const grid = {};
  for (const key in paintBox) if (ObjectHasOwn(paintBox, key)) grid[key] = paintBox[key];
  grid.y = paintBox.y + offset;
  grid.height = box.tableGridHeight;
  grid.contentY = paintBox.contentY + offset;
  grid.contentHeight = MathMax(0, MathMin(paintBox.contentHeight, box.tableGridHeight - (paintBox.contentY - paintBox.y) -
    paintBox.borderBottomWidth));
  return grid;
}

// A changed table part repaints from its table, which paints its backgrounds and edges, unless
// the table paints none of them (`quiet` keeps that answer per table for one patch).
function tablePaintOwner(state, quiet = null) {
  const box = paintBoxOf(state);
  if (box === undefined) return state;
  const values = paintValuesOf(state);
  const display = values['display'];
  if (tableLayerNumber(box, values) === 0 && display !== 'table-column' && display !== 'table-column-group') return state;
  for (let node = state.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
    const owner = paintBoxOf(node);
    if (owner === undefined || !isTableBox(owner)) continue;
    return display !== 'table-column' && display !== 'table-column-group' && quiet !== null &&
      tableLayersPaintNothing(node, owner, quiet) ? state : node;
  }
  return state;
}

// Whether a table paints nothing for its parts: separated borders, no columns, and no row group,
// row or cell with a background. Its own items then read none of its parts' boxes, and a moved
// or resized part repaints alone. `quiet` keeps the answer per table.
function tableLayersPaintNothing(state, box, quiet) {
  const known = MapGet(quiet, state);
  if (known !== undefined) return known;
  // Nor did its last paint: what it drew then is in its own items.
  let nothing = WeakMapGet(tablePaintedForParts, state) === false && box.collapsedTable !== true &&
    tableColumnLayers(state).length === 0;
  const layers = box.tableLayers;
  // Parts of one style share their values: each is read once in a row of them.
  let plain = null;
  for (let i = 0; nothing && i < layers.length; i++) {
    const values = paintValuesOf(tablePartState(layers[i]));
    if (values === plain) continue;
    plain = values;
    const image = values['background-image'];
    const color = values['background-color'];
    if ((image === undefined || image === 'none' || image === '') &&
        (color === undefined || color === 'transparent' || color === 'rgba(0, 0, 0, 0)')) continue;
    nothing = !backgroundPaintsSomething(values, paintCssColor(values['color']) || [0, 0, 0, 1]);
  }
  MapSet(quiet, state, nothing);
  return nothing;
}

// Whether a part of a table that paints nothing for its parts only changed its size in place and
// paints nothing of its own that reads it: no background, border, outline or shadow, and a cell's
// lines stay where they were. Its subtree's items then stay; only its own hit follows the box.
// 0 for no, 1 for a box without lines, 2 for a cell whose lines stay.
function quietTablePartResized(state, before, after, quiet, owners, plainValues = null) {
  if (before.x !== after.x || before.y !== after.y || before.contentX !== after.contentX || before.contentY !== after.contentY ||
      before.collapsedTable === true || after.collapsedTable === true || before.inlineFragments !== undefined ||
      after.inlineFragments !== undefined || after.borderWidth !== 0 || before.borderWidth !== 0) return 0;
  const values = paintValuesOf(state);
  // Parts of one style share their values: `plainValues` keeps each one's answer for one plan.
  let plain = plainValues === null ? undefined : MapGet(plainValues, values);
  if (plain === undefined) {
    plain = valuesPaintNothingOfTheirOwn(values);
    if (plainValues !== null) MapSet(plainValues, values, plain);
  }
  if (!plain) return 0;
  const layer = tableLayerNumber(after, values);
  const lines = before.textRuns.length !== 0 || after.textRuns.length !== 0;
  let table = null;
  if (isTableBox(after)) {
    if (!isTableBox(before) || lines) return 0;
    table = state;
  } else if (layer >= 3 && layer <= 7) {
    const x = values['overflow-x'];
    const y = values['overflow-y'];
    if ((x !== undefined && x !== 'visible') || (y !== undefined && y !== 'visible')) return 0;
    // The nearest table above, looked up once for the parts of one parent.
    const parent = state.parent;
    table = parent === null || parent === undefined ? undefined : MapGet(owners, parent);
    if (table === undefined) {
      table = null;
      for (let node = parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
        const owner = paintBoxOf(node);
        if (owner !== undefined && isTableBox(owner)) { table = node; break; }
      }
      if (parent !== null && parent !== undefined) MapSet(owners, parent, table);
    }
  }
  if (table === null || !tableLayersPaintNothing(table, paintBoxOf(table), quiet)) return 0;
  if (lines && (layer !== 7 || !layoutBoxValuesEqual(before.textRuns, after.textRuns, 0))) return 0;
  return lines ? 2 : 1;
}

// No outline, shadow or background that paints.
function valuesPaintNothingOfTheirOwn(values) {
  const outline = values['outline-style'];
  const shadow = values['box-shadow'];
  if ((outline !== undefined && outline !== 'none') || (shadow !== undefined && shadow !== 'none')) return false;
  const image = values['background-image'];
  const color = values['background-color'];
  return !(((image !== undefined && image !== 'none' && image !== '') ||
            (color !== undefined && color !== 'transparent' && color !== 'rgba(0, 0, 0, 0)')) &&
           backgroundPaintsSomething(values, paintCssColor(values['color']) || [0, 0, 0, 1]));
}

// The layer backgrounds and collapsed edges of a table box, into the context its cells paint in.
function appendTableLayers(context, state, box, paintBox) {
  if (!isTableBox(box)) return;
  const layers = box.tableLayers;
  // The cells' areas by the part that owns them, gathered only once a column, row group or row
  // paints a background (a table of plain cells reads none of them, nor makes them after a relayout).
  let areas = null;
  let rowAreas = null;
  const gatherAreas = () => {
    areas = new MapCtor();
    rowAreas = [];
    const listed = tableCellAreasOf(box);
    const cellAreas = listed === null || listed === undefined ? [] : listed;
    for (let i = 0; i < cellAreas.length; i++) {
      const area = cellAreas[i];
      const owner = tablePartState(area.element);
      let list = MapGet(areas, owner);
      if (list === undefined) { list = []; MapSet(areas, owner, list); }
      listAppend(list, area.rect);
      const ownerBox = paintBoxOf(owner);
      if (ownerBox !== undefined && tableLayerNumber(ownerBox, paintValuesOf(owner)) === 6) listAppend(rowAreas, area.rect);
    }
  };
  const columnCount = tableColumnLayers(state).length;
  if (columnCount > 0) {
    gatherAreas();
    appendTableColumnBackgrounds(context, state, paintBox, rowAreas);
  }
  let painted = box.collapsedTable === true || columnCount > 0;
  const sx = paintBox.paintScrollX;
  const sy = paintBox.paintScrollY;
  // Each part is looked up once, into the list of the pass that paints it: row groups, then rows,
  // then cells, each in the table's order.
  const passes = [[], [], []];
  for (let i = 0; i < layers.length; i++) {
    const layerState = tablePartState(layers[i]);
    const layerBox = paintBoxOf(layerState);
    if (layerBox === undefined || layerBox.hidden === true) continue;
    const values = paintValuesOf(layerState);
    if (!boxGeneratesBox(values)) continue;
    const number = tableLayerNumber(layerBox, values);
    const list = passes[number <= 5 ? 0 : number === 6 ? 1 : 2];
    listAppend(list, layerState);
    listAppend(list, layerBox);
    listAppend(list, values);
    listAppend(list, number);
  }
  for (let pass = 0; pass < 3; pass++) {
    const list = passes[pass];
    // Parts of one style share their values: what the values alone decide is read once in a row.
    let plain = null;
    let ownContext = false;
    let visible = true;
    let color = null;
    let paints = false;
    for (let i = 0; i < list.length; i += 4) {
      const layerState = list[i];
      const layerBox = list[i + 1];
      const values = list[i + 2];
      const number = list[i + 3];
      if (values !== plain || layerState === paintingRoot) {
        // A cell with a paint context of its own paints its background in it, under its content.
        ownContext = number === 7 && ((values['position'] !== undefined && values['position'] !== 'static') ||
          establishesStackingContext(layerState, values, 'table-row'));
        visible = values['visibility'] === undefined || values['visibility'] === 'visible';
        color = paintCssColor(values['color']) || [0, 0, 0, 1];
        // Most parts paint no background: their paint box is not made.
        paints = backgroundPaintsSomething(values, color);
        plain = layerState === paintingRoot ? null : values;
      }
      if (ownContext) continue;
      WeakMapSet(tableLayerPaintedIn, layerState, paintState.paintListBuildCount);
      if (!visible || !paints) {
        // Items of an earlier paint are no longer in the lists.
        if (WeakMapGet(tableLayerItems, layerState) !== undefined) forgetTableLayerItems(layerState);
        continue;
      }
      painted = true;
      if (number <= 6 && areas === null) gatherAreas();
      appendTableLayerBackground(context, layerState, layerBox, values, number, color, paintBox, areas);
    }
  }
  appendCollapsedTableEdges(context, state, box, paintBox);
  WeakMapSet(tablePaintedForParts, state, painted);
}

// One part's backgrounds in its table's layer run: a row group's or row's over each of its cell
// areas (`areas`, by owner), a cell's over its box. Notes the items it made for the part.
// The items are made in a cell of the part's own: a move of the part moves that cell, so that a run
// of moved rows carries its stripes without finding them in the list. The cell is exact when every
// item is a colour over the table's own clip at its unscrolled places (a colour fills its area
// alone, so it needs no clip to the area; an image layer keeps one, which the move rewrites).
function appendTableLayerBackground(context, layerState, layerBox, values, number, color, paintBox, areas) {
  const made = context.displayBlock === null ? 0 : context.displayBlock.length;
  const record = boxPaint(layerBox);
  const layerPaint = createPaintBox(layerBox, record.paintScroll, record.childPaintScroll, paintBox.paintClip,
    paintBox.paintClipNode, record.transformNode, record.effectNode, record.omittedOpacity, paintBox.paintLevel,
    number <= 6 ? zeroRadii : paintRadii(layerBox, values));
  const cellBefore = paintState.paintCell;
  const cell = new PaintSubtreeRecord(null);
  WeakMapSet(tableLayerRunCells, cell, true);
  paintState.paintCell = cell;
  if (number <= 6) {
    const own = MapGet(areas, layerState);
    if (own === undefined) {
      paintState.paintCell = cellBefore;
      forgetTableLayerItems(layerState);
      return;
    }
    const image = values['background-image'];
    const colourOnly = image === undefined || image === 'none' || image === '';
    for (let a = 0; a < own.length; a++) {
      const area = scrolledRect(own[a], paintBox.paintScrollX, paintBox.paintScrollY);
      if (rectIsEmpty(area)) continue;
      appendBackgroundItems(context, 'displayBlock', layerState, layerPaint, values, color,
        colourOnly ? null : { clip: intersectRect(paintBox.paintClip, area) }, area);
    }
  } else if (layerBox.width > 0 && layerBox.height > 0 && !tableCellHidden(layerState, layerBox, values)) {
    appendBackgroundItems(context, 'displayBlock', layerState, layerPaint, values, color, null);
  }
  paintState.paintCell = cellBefore;
  const list = context.displayBlock;
  if (list === null || list.length <= made) {
    forgetTableLayerItems(layerState);
    return;
  }
  let exact = true;
  for (let k = made; k < list.length && exact; k++) {
    const item = list[k];
    exact = item.kind === 'solid' && item.effectNode === 0 && item.clip === paintBox.paintClip &&
      atUnscrolledPlace(item.transformNode, item.roundedClipNode, item.clip);
  }
  cell.exact = exact;
  WeakMapSet(tableLayerItems, layerState, ArraySlice(list, made));
  WeakMapSet(tableLayerCells, layerState, cell);
}

// Why a row put into the table `state` cannot have its parts' backgrounds painted alone (a name),
// or null when it can: the collapsing model solves each edge across the rows beside it, and a
// column or column group paints over every row's cell areas.
function tableRowLayersRefusal(state, box) {
  if (!isTableBox(box)) return 'row-outside-a-table-box';
  if (box.collapsedTable === true) return 'collapsed-edges-solved-across-rows';
  if (tableColumnLayers(state).length > 0) return 'column-backgrounds-over-every-row';
  return null;
}

// The backgrounds a row put in (`row`) and its cells paint in the table `state`, made as the
// table's own pass makes them, into `context`: [the row's items, its cells' items]. The parts are
// marked painted by the table, so that their own walk leaves their backgrounds out.
function appendInsertedRowLayers(context, state, box, paintBox, row) {
  const parts = [row];
  const children = row.children;
  for (let i = 0; i < children.length; i++) {
    const child = elementStateOf(children[i]);
    if (child !== null) listAppend(parts, child);
  }
  const out = [[], []];
  let areas = null;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    const partBox = paintBoxOf(part);
    if (partBox === undefined || partBox.hidden === true) continue;
    const values = paintValuesOf(part);
    if (!boxGeneratesBox(values)) continue;
    const number = tableLayerNumber(partBox, values);
    if (number !== (i === 0 ? 6 : 7)) continue;
    WeakMapSet(tableLayerPaintedIn, part, paintState.paintListBuildCount);
    if (values['visibility'] !== undefined && values['visibility'] !== 'visible') continue;
    const color = paintCssColor(values['color']) || [0, 0, 0, 1];
    if (!backgroundPaintsSomething(values, color)) continue;
    if (number === 6 && areas === null) {
      // The row's own cell areas only.
      areas = new MapCtor();
      const listed = tableCellAreasOf(box);
      const own = [];
      for (let a = 0; listed !== null && listed !== undefined && a < listed.length; a++) {
        if (tablePartState(listed[a].element) === part) listAppend(own, listed[a].rect);
      }
      MapSet(areas, part, own);
    }
    const before = context.displayBlock === null ? 0 : context.displayBlock.length;
    appendTableLayerBackground(context, part, partBox, values, number, color, paintBox, areas);
    const list = context.displayBlock;
    for (let k = before; list !== null && k < list.length; k++) listAppend(out[i === 0 ? 0 : 1], list[k]);
  }
  return out;
}

function forgetTableLayerItems(part) {
  WeakMapSet(tableLayerItems, part, undefined);
  WeakMapSet(tableLayerCells, part, undefined);
}

// Why a restyle of the cell `state` cannot repaint its background alone in its table's layer run
// (a name), or null when it can: `names` are the changed properties. The collapsed edges are
// solved per table and read their colours from the parts' values (a currentColor side among
// them), so a changed border value repaints the table; a cell with a paint context of its own, or
// one that gains or loses one, paints its background in that context.
function restyledCellLayerRefusal(state, box, names) {
  const values = paintValuesOf(state);
  if (box === undefined || box.hidden === true || tableLayerNumber(box, values) !== 7) return 'not-a-table-cell';
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (stringStartsWith(name, 'border')) return 'cell-border-changed';
    if (SetHas(cellLayerStructureProperties, name)) return 'cell-paint-context-changed';
  }
  if ((values['position'] !== undefined && values['position'] !== 'static') ||
      establishesStackingContext(state, values, 'table-row')) return 'cell-paints-in-its-own-context';
  return null;
}
const cellLayerStructureProperties = new SetCtor(['display', 'position', 'z-index', 'visibility', 'empty-cells', 'opacity',
  'filter', 'transform', 'isolation', 'mix-blend-mode', 'will-change', 'contain', 'clip-path', 'mask', 'mask-image',
  'backdrop-filter', 'translate', 'rotate', 'scale', 'perspective', 'content-visibility']);

// Why a restyle of the row `state` cannot repaint its backgrounds alone in its table's layer run (a
// name), or null when it can: only its backgrounds changed (a row paints nothing else of its own,
// and its cells' own items read none of its background values), in a table whose rows may paint
// their layers alone (see tableRowLayersRefusal), and the row paints in no context of its own.
function restyledRowLayerRefusal(state, box, names) {
  if (names.length === 0) return 'row-pseudo-elements-changed';
  for (let i = 0; i < names.length; i++) if (!stringStartsWith(names[i], 'background')) return 'row-change-beyond-backgrounds';
  return rowLayersAloneRefusal(state, box);
}

// Why the row `state` cannot have its backgrounds made again alone in its table's layer run (a
// name), or null when it can: it paints in no context of its own, in a table whose rows may paint
// their layers alone (see tableRowLayersRefusal).
function rowLayersAloneRefusal(state, box) {
  const values = paintValuesOf(state);
  if (box === undefined || box.hidden === true || tableLayerNumber(box, values) !== 6) return 'not-a-table-row';
  if ((values['position'] !== undefined && values['position'] !== 'static') ||
      establishesStackingContext(state, values, 'table-row')) return 'row-paints-in-its-own-context';
  const table = rowTableOf(state);
  if (table === null) return 'row-outside-a-table-box';
  return tableRowLayersRefusal(table, paintBoxOf(table));
}

// The table whose layer run holds a row's backgrounds: its parent, or its row group's parent.
function rowTableOf(row) {
  let node = row.parent;
  for (let depth = 0; depth < 2 && node !== null && node !== undefined && node.type === ELEMENT_NODE; depth++, node = node.parent) {
    const box = paintBoxOf(node);
    if (box !== undefined && isTableBox(box)) return node;
  }
  return null;
}

// The background items a restyled cell or row `part` paints in the table `state`'s layer run (a
// row over its own cell areas: `box` the table's box), made as the table's own pass makes them,
// into `context`. Noted as that pass notes them.
function appendRestyledPartLayers(context, state, box, paintBox, part) {
  forgetTableLayerItems(part);
  const partBox = paintBoxOf(part);
  if (partBox === undefined || partBox.hidden === true) return [];
  const values = paintValuesOf(part);
  if (!boxGeneratesBox(values)) return [];
  WeakMapSet(tableLayerPaintedIn, part, paintState.paintListBuildCount);
  if (values['visibility'] !== undefined && values['visibility'] !== 'visible') return [];
  const color = paintCssColor(values['color']) || [0, 0, 0, 1];
  if (!backgroundPaintsSomething(values, color)) return [];
  const row = values['display'] === 'table-row';
  appendTableLayerBackground(context, part, partBox, values, row ? 6 : 7, color, paintBox,
    row ? tableAreasByOwner(box) : null);
  const list = context.displayBlock === null ? [] : context.displayBlock;
  if (list.length > 0) WeakMapSet(tablePaintedForParts, state, true);
  return ArraySlice(list, 0);
}

// The cell areas of the table box `box` by the part that owns them, made once for the list layout
// gave (a patch recolouring many rows reads it for each).
const areasByOwnerMemo = new WeakMapCtor();
function tableAreasByOwner(box) {
  const listed = tableCellAreasOf(box);
  if (listed === null || listed === undefined) return new MapCtor();
  const known = WeakMapGet(areasByOwnerMemo, listed);
  if (known !== undefined) return known;
  const areas = new MapCtor();
  for (let a = 0; a < listed.length; a++) {
    const owner = tablePartState(listed[a].element);
    let list = MapGet(areas, owner);
    if (list === undefined) { list = []; MapSet(areas, owner, list); }
    listAppend(list, listed[a].rect);
  }
  WeakMapSet(areasByOwnerMemo, listed, areas);
  return areas;
}

// The cells made for parts' items in their tables' layer runs (see appendTableLayerBackground).
const tableLayerRunCells = new WeakMapCtor();
function isTableLayerCell(cell) {
  return cell !== null && cell !== undefined && WeakMapGet(tableLayerRunCells, cell) === true;
}

// The background items the table last made for `part` (undefined for none), and their cell.
function tableLayerItemsOf(part) {
  return WeakMapGet(tableLayerItems, part);
}
function tableLayerCellOf(part) {
  return WeakMapGet(tableLayerCells, part);
}

// Each solved segment once, in its winner's colour for that side, over every cell background.
function appendCollapsedTableEdges(context, state, box, paintBox) {
  const edges = box.tableEdges;
  if (box.collapsedTable !== true || edges === null || edges === undefined) return;
  for (let i = 0; i < edges.length; i++) {
    const edge = edges[i];
    const rect = scrolledRect(edge.rect, paintBox.paintScrollX, paintBox.paintScrollY);
    if (rectIsEmpty(rect)) continue;
    const source = tablePartState(edge.element);
    const values = paintValuesOf(source);
    if (values['visibility'] !== undefined && values['visibility'] !== 'visible') continue;
    const currentColor = paintCssColor(values['color']) || [0, 0, 0, 1];
    const side = values['border-' + edge.side + '-color'];
    const color = side === undefined ? currentColor : paintCssColor(side, currentColor) || currentColor;
    if (!(color[3] > 0)) continue;
    collect(context, 'displayContent', displayItem('solid', state, paintBox, {
      bounds: rect, radii: zeroRadii, primaryColor: color
    }));
  }
}

export { appendInsertedRowLayers, appendRestyledPartLayers, isTableLayerCell, restyledCellLayerRefusal,
  restyledRowLayerRefusal, rowLayersAloneRefusal, rowTableOf, tableLayerCellOf, tableLayerItemsOf, tableRowLayersRefusal,
  isTableBox, tablePartPaintsNothing, tablePaintsOwnBackground, tablePaintsOwnBorder, tablePartHitsItself,
  tableGridBox, tablePaintOwner, tableLayersPaintNothing, quietTablePartResized, appendTableLayers };
