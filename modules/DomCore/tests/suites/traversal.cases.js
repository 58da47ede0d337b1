//# case tree-walker-order-and-filters
document.body.innerHTML = '<div id="r"><p id="a">t1<b id="b">t2</b></p><!--c--><p id="c"><i id="d"></i></p>t3</div>';
const r = document.getElementById('r');
const all = document.createTreeWalker(r);
const order = [];
for (let n = all.nextNode(); n; n = all.nextNode()) order.push(__describe(n));
const back = [];
for (let n = all.previousNode(); n; n = all.previousNode()) back.push(__describe(n));
const elements = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, { acceptNode: (n) => n.id === 'a' ? NodeFilter.FILTER_SKIP : NodeFilter.FILTER_ACCEPT });
const skipped = [];
for (let n = elements.nextNode(); n; n = elements.nextNode()) skipped.push(__describe(n));
const rejecting = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, (n) => n.id === 'a' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT);
const rejected = [];
for (let n = rejecting.nextNode(); n; n = rejecting.nextNode()) rejected.push(__describe(n));
return [order, back, skipped, rejected, all.currentNode === r, all.root === r, all.whatToShow, elements.whatToShow];
//# case tree-walker-relatives
document.body.innerHTML = '<div id="r"><p id="a"><b id="b"></b><i id="i"></i></p><p id="c"></p></div>';
const r = document.getElementById('r');
const w = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT);
const out = [__describe(w.firstChild()), __describe(w.firstChild()), __describe(w.nextSibling()), __describe(w.nextSibling()),
  __describe(w.parentNode()), __describe(w.nextSibling()), __describe(w.previousSibling()), __describe(w.lastChild()),
  __describe(w.parentNode()), __describe(w.parentNode()), __describe(w.parentNode())];
w.currentNode = document.getElementById('i');
out.push(__describe(w.previousNode()), __describe(w.previousNode()), __describe(w.previousNode()), __describe(w.previousNode()));
const skip = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, (n) => n.id === 'a' ? NodeFilter.FILTER_SKIP : NodeFilter.FILTER_ACCEPT);
out.push(__describe(skip.firstChild()), __describe(skip.nextSibling()), __describe(skip.nextSibling()));
return out;
//# case node-iterator-traversal-and-removal
document.body.innerHTML = '<div id="r"><p id="a"></p><p id="b"><i id="i"></i></p><p id="c"></p></div>';
const r = document.getElementById('r');
const it = document.createNodeIterator(r, NodeFilter.SHOW_ELEMENT);
const out = [__describe(it.nextNode()), __describe(it.nextNode()), __describe(it.nextNode()), __describe(it.referenceNode), it.pointerBeforeReferenceNode];
document.getElementById('b').remove();
out.push(__describe(it.referenceNode), it.pointerBeforeReferenceNode, __describe(it.nextNode()), __describe(it.nextNode()), __describe(it.previousNode()));
const it2 = document.createNodeIterator(r, NodeFilter.SHOW_ELEMENT);
it2.nextNode();
it2.nextNode();
document.getElementById('a').remove();
out.push(__describe(it2.referenceNode), it2.pointerBeforeReferenceNode, __describe(it2.nextNode()));
return out;
//# case filter-reentry-and-errors
document.body.innerHTML = '<p id="a"></p><p id="b"></p>';
const out = [];
let walker;
walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT, () => { walker.nextNode(); return 1; });
try { walker.nextNode(); out.push('no error'); } catch (e) { out.push(e.name); }
const thrower = document.createTreeWalker(document.body, NodeFilter.SHOW_ALL, () => { throw new RangeError('x'); });
try { thrower.nextNode(); } catch (e) { out.push(e.name); }
const noAccept = document.createNodeIterator(document.body, NodeFilter.SHOW_ALL, {});
try { noAccept.nextNode(); } catch (e) { out.push(e.name); }
out.push(NodeFilter.SHOW_ALL, NodeFilter.SHOW_TEXT, NodeFilter.FILTER_SKIP, typeof NodeFilter);
try { document.createTreeWalker(); } catch (e) { out.push(e.name); }
try { new TreeWalker(); } catch (e) { out.push(e.name); }
return out;
//# case range-boundaries
document.body.innerHTML = '<p id="p">hello <b id="b">big</b> world</p>';
const r = new Range();
const out = [r.startContainer === document, r.startOffset, r.collapsed];
try { r.setEnd(document, 5); } catch (e) { out.push(e.name); }
try { r.setStart(document.implementation.createDocumentType('html', '', ''), 0); } catch (e) { out.push(e.name); }
const p = document.getElementById('p');
r.setStart(p.firstChild, 2);
r.setEnd(p.lastChild, 3);
out.push(r.toString(), __describe(r.commonAncestorContainer), r.collapsed);
const detached = document.createElement('div');
r.setStart(detached, 0);
out.push(r.endContainer === detached, r.collapsed);
r.selectNode(document.getElementById('b'));
out.push(__describe(r.startContainer), r.startOffset, r.endOffset, r.toString());
r.selectNodeContents(p);
out.push(r.endOffset, r.toString());
r.collapse(true);
out.push(r.collapsed, r.endOffset);
try { r.setStartBefore(document.createElement('x')); } catch (e) { out.push(e.name); }
return out;
//# case range-comparisons
document.body.innerHTML = '<div id="d"><p id="a">aa</p><p id="b">bb</p></div>';
const a = document.getElementById('a');
const b = document.getElementById('b');
const r1 = document.createRange();
r1.selectNode(a);
const r2 = document.createRange();
r2.selectNode(b);
const out = [r1.compareBoundaryPoints(Range.START_TO_START, r2), r1.compareBoundaryPoints(Range.END_TO_START, r2),
  r2.compareBoundaryPoints(Range.START_TO_END, r1), r1.compareBoundaryPoints(65536, r2)];
try { r1.compareBoundaryPoints(4, r2); } catch (e) { out.push(e.name); }
const other = document.createRange();
other.selectNodeContents(document.createElement('div'));
try { r1.compareBoundaryPoints(0, other); } catch (e) { out.push(e.name); }
out.push(r1.isPointInRange(a, 0), r1.isPointInRange(b, 0), r1.isPointInRange(document.createElement('q'), 0),
  r1.comparePoint(document.getElementById('d'), 0), r1.comparePoint(b.firstChild, 1), r1.comparePoint(a.firstChild, 1),
  r1.intersectsNode(a), r1.intersectsNode(b), r1.intersectsNode(document.getElementById('d')), r1.intersectsNode(document.createElement('z')));
try { r1.comparePoint(document.createElement('q'), 0); } catch (e) { out.push(e.name); }
out.push(Range.START_TO_END, Range.prototype.END_TO_START);
return out;
//# case range-live-updates
document.body.innerHTML = '<div id="d"><p id="a">abcdef</p><p id="b">x</p><p id="c">y</p></div>';
const d = document.getElementById('d');
const text = document.getElementById('a').firstChild;
const r = document.createRange();
r.setStart(text, 2);
r.setEnd(d, 3);
d.insertBefore(document.createElement('hr'), d.firstChild);
const afterInsert = [r.endOffset];
text.insertData(0, 'ZZ');
const afterInsertData = [r.startOffset];
text.deleteData(1, 5);
const afterDelete = [r.startOffset];
const b = document.getElementById('b');
const r2 = document.createRange();
r2.setStart(b.firstChild, 1);
r2.collapse(true);
b.remove();
const afterRemove = [__describe(r2.startContainer), r2.startOffset, r.endOffset];
const t2 = document.getElementById('c').firstChild;
t2.data = 'split-me';
const r3 = document.createRange();
r3.setStart(t2, 6);
r3.collapse(true);
t2.splitText(3);
const afterSplit = [r3.startContainer === t2, r3.startContainer.data, r3.startOffset];
d.textContent = 'gone';
return [afterInsert, afterInsertData, afterDelete, afterRemove, afterSplit, __describe(r.startContainer), r.startOffset, r.endOffset];
//# case range-contents
document.body.innerHTML = '<div id="d"><p id="a">one<b id="b">two</b></p><p id="c">three</p><!--x--></div>';
const a = document.getElementById('a');
const c = document.getElementById('c');
const r = document.createRange();
r.setStart(a.firstChild, 1);
r.setEnd(c.firstChild, 2);
const cloned = r.cloneContents();
const clonedHtml = Array.from(cloned.childNodes, (n) => n.outerHTML || n.data);
const text = r.toString();
const extracted = r.extractContents();
const extractedHtml = Array.from(extracted.childNodes, (n) => n.outerHTML || n.data);
const left = document.getElementById('d').innerHTML;
const collapsed = [r.collapsed, __describe(r.startContainer), r.startOffset];
const r2 = document.createRange();
r2.selectNodeContents(document.getElementById('d'));
const all = r2.toString();
r2.deleteContents();
return [clonedHtml, text, extractedHtml, left, collapsed, all, document.getElementById('d').childNodes.length];
//# case range-insert-and-surround
document.body.innerHTML = '<p id="p">abcdef</p><div id="x"><b id="b">1</b>2</div>';
const p = document.getElementById('p');
const r = document.createRange();
r.setStart(p.firstChild, 3);
r.collapse(true);
const span = document.createElement('span');
span.id = 's';
r.insertNode(span);
const afterInsert = [p.innerHTML, __describe(r.startContainer), r.startOffset, __describe(r.endContainer), r.endOffset];
const r2 = document.createRange();
r2.setStart(p.firstChild, 1);
r2.setEnd(p.firstChild, 2);
const em = document.createElement('em');
r2.surroundContents(em);
const afterSurround = [p.innerHTML, __describe(r2.startContainer), r2.startOffset, r2.endOffset];
const x = document.getElementById('x');
const r3 = document.createRange();
r3.setStart(document.getElementById('b').firstChild, 0);
r3.setEnd(x.lastChild, 1);
let surroundError = null;
try { r3.surroundContents(document.createElement('u')); } catch (e) { surroundError = e.name; }
const comment = document.createComment('c');
const r4 = document.createRange();
r4.setStart(comment, 0);
let insertError = null;
try { r4.insertNode(document.createElement('i')); } catch (e) { insertError = e.name; }
return [afterInsert, afterSurround, surroundError, insertError];
//# case static-ranges
const t = document.createTextNode('abc');
const s = new StaticRange({ startContainer: t, startOffset: 1, endContainer: t, endOffset: 10 });
const out = [s.startOffset, s.endOffset, s.collapsed, s instanceof AbstractRange, Object.prototype.toString.call(s)];
try { new StaticRange({ startContainer: t, endContainer: t, endOffset: 1 }); } catch (e) { out.push(e.name); }
try { new StaticRange({ startContainer: document.createDocumentType('a', '', ''), startOffset: 0, endContainer: t, endOffset: 0 }); } catch (e) { out.push(e.name); }
try { new StaticRange(); } catch (e) { out.push(e.name); }
try { new AbstractRange(); } catch (e) { out.push(e.name); }
t.data = 'a';
out.push(s.endOffset, new Range() instanceof AbstractRange);
return out;
//# case contextual-fragment
document.body.innerHTML = '<table id="t"><tbody id="tb"></tbody></table>';
const r = document.createRange();
r.selectNodeContents(document.getElementById('tb'));
const f = r.createContextualFragment('<tr><td>x</td></tr>');
const r2 = document.createRange();
r2.selectNodeContents(document.body);
const f2 = r2.createContextualFragment('<p>a</p><td>b</td>');
return [Array.from(f.childNodes, (n) => n.nodeName), f.firstChild.outerHTML, Array.from(f2.childNodes, (n) => n.nodeName)];
//# case selection-basics
document.body.innerHTML = '<p id="p">hello <b id="b">big</b> world</p>';
const s = window.getSelection();
s.removeAllRanges();
const out = [s === document.getSelection(), s.rangeCount, s.type, s.anchorNode, s.isCollapsed, Object.prototype.toString.call(s)];
const p = document.getElementById('p');
s.collapse(p.firstChild, 2);
out.push(s.type, s.rangeCount, s.anchorOffset, s.isCollapsed, s.direction);
s.extend(p.lastChild, 3);
out.push(s.type, s.toString(), __describe(s.focusNode.parentNode), s.focusOffset, s.direction, s.containsNode(document.getElementById('b')));
s.extend(p.firstChild, 0);
out.push(s.toString(), s.anchorOffset, s.focusOffset, s.direction);
s.selectAllChildren(document.getElementById('b'));
out.push(s.toString(), s.anchorOffset, s.focusOffset);
s.setBaseAndExtent(p.lastChild, 2, p.firstChild, 1);
out.push(s.toString(), s.direction, s.anchorOffset);
s.collapseToStart();
out.push(s.isCollapsed, s.anchorOffset);
const r = document.createRange();
r.selectNode(document.getElementById('b'));
s.removeAllRanges();
s.addRange(r);
out.push(s.getRangeAt(0) === r, s.toString());
try { s.getRangeAt(1); } catch (e) { out.push(e.name); }
s.deleteFromDocument();
out.push(p.innerHTML, s.isCollapsed);
s.removeAllRanges();
try { s.collapseToEnd(); } catch (e) { out.push(e.name); }
return out;
//# case range-geometry-without-boxes
//# realm-only
const rects = (r) => { const list = r.getClientRects(); const b = r.getBoundingClientRect(); return [list.length, list.item(0), [b.x, b.y, b.width, b.height]]; };
const out = [];
const detached = document.createElement('p');
detached.textContent = 'detached text';
let r = new Range();
r.selectNodeContents(detached);
out.push(rects(r));
const inert = document.implementation.createHTMLDocument('');
inert.body.textContent = 'inert text';
r = inert.createRange();
r.selectNodeContents(inert.body);
out.push(rects(r));
document.body.innerHTML = '<div style="display:none">hidden <b>text</b></div><p>shown</p>';
r = new Range();
r.selectNodeContents(document.body.firstChild);
out.push(rects(r));
r = new Range();
r.selectNodeContents(document.body.lastChild);
out.push([r.getClientRects().length, typeof r.getClientRects().item, r.getClientRects().item(3)]);
r.collapse(true);
out.push(r.getClientRects().length);
return out;
