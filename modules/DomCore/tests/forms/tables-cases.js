// Table operations: sections, live row and cell collections, insertion, deletion and indexes.
//# case table-insert-row-into-empty-table
const t = document.createElement('table');
const r = t.insertRow();
const r2 = t.insertRow();
return [t.innerHTML, r.parentNode === t.tBodies[0], r2.previousSibling === r, t.rows.length, r.rowIndex, r2.sectionRowIndex];
//# case table-insert-row-only-head-rows
const t = document.createElement('table');
t.append(h('thead', h('tr', h('td', 'h'))));
t.insertRow(-1);
return t.innerHTML;
//# case table-rows-order-and-row-index
const t = document.createElement('table');
t.append(h('tfoot', h('tr#f')), h('tbody', h('tr#b1')), h('tr#d'), h('thead', h('tr#h')), h('tbody', h('tr#b2')));
const rows = Array.from(t.rows, (r) => r.id);
return [rows, Array.from(t.rows, (r) => r.rowIndex), Array.from(t.rows, (r) => r.sectionRowIndex), t.tBodies.length];
//# case table-insert-row-at-index
const t = document.createElement('table');
t.append(h('tbody', h('tr#a'), h('tr#b'), h('tr#c')));
const appended = t.insertRow(3);
appended.id = 'd';
const first = t.insertRow(0);
first.id = 'z';
return Array.from(t.rows, (r) => r.id);
//# case table-insert-row-past-end
const t = document.createElement('table');
t.append(h('tbody', h('tr'), h('tr'), h('tr')));
t.insertRow(5);
//# case table-insert-row-below-minus-one
document.createElement('table').insertRow(-2);
//# case table-delete-row-minus-one-empty
const t = document.createElement('table');
t.deleteRow(-1);
return t.innerHTML;
//# case table-delete-row-zero-empty
document.createElement('table').deleteRow(0);
//# case table-delete-row-needs-argument
document.createElement('table').deleteRow();
//# case table-delete-row-last-and-index
const t = document.createElement('table');
t.append(h('tbody', h('tr#a'), h('tr#b'), h('tr#c')));
t.deleteRow(-1);
t.deleteRow(0);
return Array.from(t.rows, (r) => r.id);
//# case table-delete-row-at-count
const t = document.createElement('table');
t.append(h('tbody', h('tr')));
t.deleteRow(1);
//# case table-thead-setter-wrong-tag
document.createElement('table').tHead = document.createElement('tbody');
//# case table-thead-setter-not-section
document.createElement('table').tHead = document.createElement('div');
//# case table-thead-setter-null-removes
const t = document.createElement('table');
t.append(h('thead#one'), h('tbody'), h('thead#two'));
t.tHead = null;
return [t.innerHTML, t.tHead.id];
//# case table-thead-setter-placement
const t = document.createElement('table');
t.append(h('caption'), h('colgroup'), h('tbody'));
const h = document.createElement('thead');
t.tHead = h;
const f = document.createElement('tfoot');
t.tFoot = f;
const c = document.createElement('caption');
c.id = 'new';
t.caption = c;
return [t.innerHTML, t.tHead === h, t.tFoot === f, t.caption === c];
//# case table-caption-setter-wrong-interface
document.createElement('table').caption = document.createElement('thead');
//# case table-live-collections
const t = document.createElement('table');
const rows = t.rows;
const bodies = t.tBodies;
t.insertRow();
const before = [rows.length, bodies.length, rows === t.rows, bodies === t.tBodies];
t.tBodies[0].insertRow(0);
return [before, rows.length, t.tBodies[0].rows.length, Object.prototype.toString.call(rows)];
//# case table-row-cells
const r = document.createElement('tr');
r.append(h('td', 'a'), h('th', 'b'), h('td', 'c'));
const cells = r.cells;
const made = r.insertCell(1);
made.textContent = 'x';
r.deleteCell(-1);
const appended = r.insertCell();
return [Array.from(cells, (c) => c.outerHTML), cells.length, made.tagName, appended.cellIndex === undefined ? null : appended.cellIndex];
//# case table-insert-cell-past-end
document.createElement('tr').insertCell(1);
//# case table-row-index-detached
const r = document.createElement('tr');
const d = document.createElement('div');
d.appendChild(r);
const lone = document.createElement('tr');
return [r.rowIndex, r.sectionRowIndex, lone.rowIndex, lone.sectionRowIndex];
//# case table-row-directly-in-table
const t = document.createElement('table');
t.append(h('thead', h('tr')));
const r = document.createElement('tr');
t.appendChild(r);
return [r.rowIndex, r.sectionRowIndex];
//# case table-only-html-namespace-children
const t = document.createElement('table');
t.appendChild(document.createElementNS('http://www.w3.org/2000/svg', 'tr'));
t.appendChild(document.createElementNS('http://www.w3.org/2000/svg', 'tbody'));
return [t.rows.length, t.tBodies.length, t.tHead];
//# case table-section-insert-row
const s = document.createElement('tbody');
s.insertRow();
s.insertRow(0).id = 'first';
s.deleteRow(-1);
return s.innerHTML;
//# case table-index-conversion
const t = document.createElement('table');
t.append(h('tbody', h('tr#a'), h('tr#b')));
t.insertRow(4294967296).id = 'wrapped';
t.insertRow(1.9).id = 'truncated';
return Array.from(t.rows, (r) => r.id);
//# case table-member-on-wrong-receiver
HTMLTableElement.prototype.insertRow.call(document.createElement('tbody'));
//# case table-members-enumerable
const keys = [];
for (const k in HTMLTableElement.prototype) if (['caption', 'tHead', 'tFoot', 'tBodies', 'rows', 'insertRow', 'deleteRow'].includes(k)) keys.push(k);
return keys.sort();
