// The HTML table API: caption and section accessors, the live row, body and cell collections,
// row and cell insertion and deletion, and row indexes. Only HTML-namespace children count.
import '../xpath/evaluate.js'; // evaluated before this module
import { HTML_NAMESPACE, MapGet, MathTrunc, NumberCtor, NumberIsFinite, defineProperty, newList, requireArguments } from '../frame/intrinsics.js';
import { domException, illegalInvocation } from '../frame/bootstrap.js';
import { ELEMENT_NODE, firstChildState, stateOf } from '../tree/node-state.js';
import { insertNode, ownerDocumentFor, removeNode } from '../tree/mutation.js';
import { HTMLCollectionInterface, cachedCollection, createLiveList } from '../tree/collections.js';
import { createElementState } from '../interfaces/element.js';
import { htmlInterfaces, htmlTagInterfaces } from '../interfaces/html-elements.js';
import { appendAll } from '../paint/PaintWalk.js';
function htmlTagIs(state, localName) {
  return state !== undefined && state.type === ELEMENT_NODE && state.namespace === HTML_NAMESPACE &&
    state.localName === localName;
}
// The receiver's element state when its interface is the named one.
function requireHtmlIdentity(receiver, interfaceName) {
  const state = stateOf(receiver);
  if (state === undefined || state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE ||
      MapGet(htmlTagInterfaces, state.localName) !== MapGet(htmlInterfaces, interfaceName)) {
    throw illegalInvocation(interfaceName);
  }
  return state;
}
function tableChildStates(state) {
  const out = newList();
  const children = state.children;
  for (let i = 0; i < children.length; i++) out[out.length] = stateOf(children[i]);
  return out;
}
function childrenTagged(state, tags) {
  const out = newList();
  const children = state.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    for (let j = 0; j < tags.length; j++) {
      if (htmlTagIs(child, tags[j])) { out[out.length] = child; break; }
    }
  }
  return out;
}
function firstChildTagged(state, localName) {
  const children = state.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (htmlTagIs(child, localName)) return child;
  }
  return null;
}
function collectTableItems(element, mode) {
  if (mode === 'tableBodies') return childrenTagged(element, ['tbody']);
  if (mode === 'sectionRows') return childrenTagged(element, ['tr']);
  if (mode === 'rowCells') return childrenTagged(element, ['td', 'th']);
  const out = newList();
  const children = tableChildStates(element);
  for (let i = 0; i < children.length; i++) {
    if (htmlTagIs(children[i], 'thead')) appendAll(out, childrenTagged(children[i], ['tr']));
  }
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (htmlTagIs(child, 'tbody')) appendAll(out, childrenTagged(child, ['tr']));
    else if (htmlTagIs(child, 'tr')) out[out.length] = child;
  }
  for (let i = 0; i < children.length; i++) {
    if (htmlTagIs(children[i], 'tfoot')) appendAll(out, childrenTagged(children[i], ['tr']));
  }
  return out;
}
function tableCollection(state, mode) {
  return cachedCollection(state, 'table:' + mode, () => createLiveList('HTMLCollection', HTMLCollectionInterface.prototype,
    state, (root) => collectTableItems(root, mode), true));
}
function webIdlLong(value) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) return 0;
  const truncated = MathTrunc(number) % 4294967296;
  const unsigned = truncated < 0 ? truncated + 4294967296 : truncated;
  return unsigned >= 2147483648 ? unsigned - 4294967296 : unsigned;
}
function tableIndex(index, count, deleting) {
  if (index < -1 || index > count || deleting && index === count) {
    throw domException('IndexSizeError', 'The index is outside the collection.');
  }
  if (index === -1) return deleting ? count - 1 : count;
  return index;
}
function lastRowOf(section) {
  const rows = childrenTagged(section, ['tr']);
  return rows.length === 0 ? null : rows[rows.length - 1];
}
function lastTableRow(table) {
  const children = tableChildStates(table);
  for (let i = children.length - 1; i >= 0; i--) {
    if (htmlTagIs(children[i], 'tfoot')) {
      const row = lastRowOf(children[i]);
      if (row !== null) return row;
    }
  }
  for (let i = children.length - 1; i >= 0; i--) {
    const child = children[i];
    if (htmlTagIs(child, 'tr')) return child;
    if (htmlTagIs(child, 'tbody')) {
      const row = lastRowOf(child);
      if (row !== null) return row;
    }
  }
  for (let i = children.length - 1; i >= 0; i--) {
    if (htmlTagIs(children[i], 'thead')) {
      const row = lastRowOf(children[i]);
      if (row !== null) return row;
    }
  }
  return null;
}
function insertTableItem(element, mode, index, tag) {
  let reference = null;
  let lastRow = null;
  if (mode === 'tableRows' && index === -1) {
    lastRow = lastTableRow(element);
  } else {
    const items = collectTableItems(element, mode);
    const position = tableIndex(index, items.length, false);
    reference = position < items.length ? items[position] : null;
    lastRow = items.length === 0 ? null : items[items.length - 1];
  }
  const created = createElementState(ownerDocumentFor(element), tag, HTML_NAMESPACE, null);
  if (mode !== 'tableRows') {
    insertNode(element, created, reference);
    return created.node;
  }
  if (lastRow !== null) {
    insertNode((reference ?? lastRow).parent, created, reference);
    return created.node;
  }
  const bodies = childrenTagged(element, ['tbody']);
  if (bodies.length > 0) {
    insertNode(bodies[bodies.length - 1], created, null);
  } else {
    const body = createElementState(ownerDocumentFor(element), 'tbody', HTML_NAMESPACE, null);
    insertNode(body, created, null);
    insertNode(element, body, null);
  }
  return created.node;
}
function deleteTableItem(element, mode, index) {
  const items = collectTableItems(element, mode);
  if (index === -1 && items.length === 0) return;
  const position = tableIndex(index, items.length, true);
  removeNode(items[position]);
}
function tableSectionSetter(state, value, tag, interfaceName) {
  let valueState = null;
  if (value !== null && value !== undefined) {
    valueState = requireHtmlIdentity(value, interfaceName);
    if (valueState.localName !== tag) {
      throw domException('HierarchyRequestError', 'The table section has the wrong tag.');
    }
  }
  const existing = firstChildTagged(state, tag);
  if (existing !== null) removeNode(existing);
  if (valueState === null) return;
  if (tag === 'caption') {
    insertNode(state, valueState, firstChildState(state) ?? null);
  } else if (tag === 'thead') {
    const children = tableChildStates(state);
    let reference = null;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type === ELEMENT_NODE && child.namespace === HTML_NAMESPACE && child !== valueState &&
          child.localName !== 'caption' && child.localName !== 'colgroup') {
        reference = child;
        break;
      }
    }
    insertNode(state, valueState, reference);
  } else {
    insertNode(state, valueState, null);
  }
}
function defineTableMember(interfaceName, name, value) {
  defineProperty(MapGet(htmlInterfaces, interfaceName).prototype, name,
    { value, writable: true, enumerable: true, configurable: true });
}
function defineTableAccessor(interfaceName, name, get, set) {
  defineProperty(MapGet(htmlInterfaces, interfaceName).prototype, name,
    { get, set, enumerable: true, configurable: true });
}
{
  const sectionAccessor = (name, tag, valueInterface) => defineTableAccessor('HTMLTableElement', name,
    function () {
      const found = firstChildTagged(requireHtmlIdentity(this, 'HTMLTableElement'), tag);
      return found === null ? null : found.node;
    },
    function (value) {
      tableSectionSetter(requireHtmlIdentity(this, 'HTMLTableElement'), value, tag, valueInterface);
    });
  sectionAccessor('caption', 'caption', 'HTMLTableCaptionElement');
  sectionAccessor('tHead', 'thead', 'HTMLTableSectionElement');
  sectionAccessor('tFoot', 'tfoot', 'HTMLTableSectionElement');
  defineTableAccessor('HTMLTableElement', 'tBodies', function tBodies() {
    return tableCollection(requireHtmlIdentity(this, 'HTMLTableElement'), 'tableBodies');
  }, undefined);
  defineTableAccessor('HTMLTableElement', 'rows', function rows() {
    return tableCollection(requireHtmlIdentity(this, 'HTMLTableElement'), 'tableRows');
  }, undefined);
  defineTableAccessor('HTMLTableSectionElement', 'rows', function rows() {
    return tableCollection(requireHtmlIdentity(this, 'HTMLTableSectionElement'), 'sectionRows');
  }, undefined);
  defineTableAccessor('HTMLTableRowElement', 'cells', function cells() {
    return tableCollection(requireHtmlIdentity(this, 'HTMLTableRowElement'), 'rowCells');
  }, undefined);
  const insertion = (interfaceName, name, mode, tag) => defineTableMember(interfaceName, name,
    { [name](index = -1) {
      const state = requireHtmlIdentity(this, interfaceName);
      return insertTableItem(state, mode, webIdlLong(index), tag);
    } }[name]);
  const deletion = (interfaceName, name, mode) => defineTableMember(interfaceName, name,
    { [name](index) {
      const state = requireHtmlIdentity(this, interfaceName);
      requireArguments(name, arguments.length, 1);
      deleteTableItem(state, mode, webIdlLong(index));
    } }[name]);
  insertion('HTMLTableElement', 'insertRow', 'tableRows', 'tr');
  deletion('HTMLTableElement', 'deleteRow', 'tableRows');
  insertion('HTMLTableSectionElement', 'insertRow', 'sectionRows', 'tr');
  deletion('HTMLTableSectionElement', 'deleteRow', 'sectionRows');
  insertion('HTMLTableRowElement', 'insertCell', 'rowCells', 'td');
  deletion('HTMLTableRowElement', 'deleteCell', 'rowCells');
}
function isTableSection(state) {
  return htmlTagIs(state, 'thead') || htmlTagIs(state, 'tbody') || htmlTagIs(state, 'tfoot');
}
function tableRank(state) {
  if (htmlTagIs(state, 'thead')) return 0;
  if (htmlTagIs(state, 'tfoot')) return 2;
  return 1;
}
function rowIndexOf(row) {
  const parent = row.parent;
  if (parent === null) return -1;
  const group = isTableSection(parent) ? parent : row;
  const table = group === row ? parent : parent.parent;
  if (table === null || !htmlTagIs(table, 'table')) return -1;
  const rank = tableRank(group);
  const children = tableChildStates(table);
  let count = 0;
  const rowsOf = (child) => (htmlTagIs(child, 'tr') ? 1 : isTableSection(child) ? childrenTagged(child, ['tr']).length : 0);
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child === group) break;
    if (!htmlTagIs(child, 'tr') && !isTableSection(child)) continue;
    if (tableRank(child) <= rank) count += rowsOf(child);
  }
  let groupIndex = -1;
  for (let i = 0; i < children.length; i++) if (children[i] === group) groupIndex = i;
  for (let i = groupIndex + 1; i < children.length; i++) {
    const child = children[i];
    if ((htmlTagIs(child, 'tr') || isTableSection(child)) && tableRank(child) < rank) count += rowsOf(child);
  }
  if (group !== row) {
    const rows = childrenTagged(group, ['tr']);
    for (let i = 0; i < rows.length && rows[i] !== row; i++) count++;
  }
  return count;
}
{
  defineTableAccessor('HTMLTableRowElement', 'rowIndex', function rowIndex() {
    return rowIndexOf(requireHtmlIdentity(this, 'HTMLTableRowElement'));
  }, undefined);
}
{
  defineTableAccessor('HTMLTableRowElement', 'sectionRowIndex', function sectionRowIndex() {
    const row = requireHtmlIdentity(this, 'HTMLTableRowElement');
    const parent = row.parent;
    if (parent === null) return -1;
    if (!isTableSection(parent)) return rowIndexOf(row);
    const rows = childrenTagged(parent, ['tr']);
    for (let i = 0; i < rows.length; i++) if (rows[i] === row) return i;
    return -1;
  });
}
{
  defineTableAccessor('HTMLTableCellElement', 'cellIndex', function cellIndex() {
    const cell = requireHtmlIdentity(this, 'HTMLTableCellElement');
    const parent = cell.parent;
    if (parent === null || !htmlTagIs(parent, 'tr')) return -1;
    const cells = childrenTagged(parent, ['td', 'th']);
    for (let i = 0; i < cells.length; i++) if (cells[i] === cell) return i;
    return -1;
  });
}

export { htmlTagIs, requireHtmlIdentity, firstChildTagged, webIdlLong };
