// The geometry members of elements: client rectangles in viewport CSS pixels (the scroll offsets
// of the scrolling ancestors and the viewport applied, then the transforms of the element and of
// its containing chain), the CSSOM View metrics of the layout box (which transforms leave alone)
// and the offset parent.
import '../input/SelectionGestures.js'; // evaluated before this module
import { paintState } from '../paint/PaintShared.js';
import { layoutState } from './LayoutState.js';
import { HTML_NAMESPACE, MapCtor, MapGet, MathMax, MathMin, NumberCtor, NumberIsFinite, SVG_NAMESPACE_URI, SetAdd,
  SetCtor, SetHas, StringIncludes, StringSlice, defineProperty, newList } from '../frame/intrinsics.js';
import { CDATA_SECTION_NODE, DOCUMENT_NODE, ELEMENT_NODE, TEXT_NODE, createWalker, isCharacterData,
  isInclusiveAncestor, stateOf, walkNext } from '../tree/node-state.js';
import { ElementInterface, requireElement } from '../interfaces/element.js';
import { HTMLElementInterface } from '../interfaces/html-elements.js';
import { ArrayPush, MathRound, StringTrim, stringEndsWith } from '../core/Intrinsics.js';
import { hasIndividualTransform, layoutOffsetRectOf } from './BoxTreeHelpers.js';
import { collapseLeafSpaces } from './LayoutCollection.js';
import { roundedFontExtent } from './LayoutBoxes.js';
import { measureTextWidth } from '../text/TextMeasuring.js';
import { flushLayout } from './LayoutPass.js';
import { viewportState } from '../window/globals.js';
import { RangeInterface, commonAncestorState, isContainedIn, requireRange } from '../traversal/ranges.js';
import { defineGetter, makeRect, makeRectList } from '../window/viewport.js';
import { identityMatrix, mapRectBounds, multiplyAffine, paintRect, scrolledRect, unionRects } from '../paint/PaintGeometry.js';
import { nodeIsConnected, paintBoxOf, paintValuesOf } from '../paint/PaintState.js';
import { scrollConjugatedTransform, updateLocalTransform } from '../paint/Transforms.js';
import { svgMultiply } from '../svg/SvgPathData.js';
import { buildSvgSceneCommands } from '../svg/SvgScene.js';
import { nearestSvgRoot, svgRootRecord } from '../svg/SvgRaster.js';
import { defineMethods } from '../input/UiEvents.js';
import { geometryScrollOffsetOf, scrollParentState, shadowIncludingParentState, stickyShiftAbove, viewportScrollLimit } from '../input/Scrolling.js';

// The element's layout box after a flush, or undefined when it generates none.
function geometryBoxOf(state, site) {
  if (!nodeIsConnected(state)) return undefined;
  flushLayout(site);
  const box = paintBoxOf(state);
  return box === undefined || box.hidden === true ? undefined : box;
}

// Whether a box is an inline box (the rectangles of its line fragments, no client area).
function geometryIsInlineBox(box) {
  return box.inlineFragments !== undefined && box.inlineFragments !== null;
}

// A box's own transform in its layout space, or null: non-atomic inline boxes are not transformable.
function geometryLocalTransform(state, box) {
  if (geometryIsInlineBox(box)) return null;
  return updateLocalTransform(state, box, paintValuesOf(state));
}

// The screen geometry of an element: `scroll`, the offset its scrolling ancestors and the viewport
// subtract, and `matrix`, taking the scrolled layout space to the viewport. The matrix is the
// product of the transforms met walking up the chain the element scrolls with (each conjugated by
// the scroll above its box, as the transform spaces are), ending at a box fixed to the viewport.
function screenGeometryOf(state) {
  const scroll = geometryScrollOffsetOf(state);
  let matrix = identityMatrix;
  for (let node = state; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = scrollParentState(node)) {
    const box = paintBoxOf(node);
    if (box === undefined) continue;
    const local = geometryLocalTransform(node, box);
    if (local !== null) {
      matrix = multiplyAffine(scrollConjugatedTransform(local, node === state ? scroll : geometryScrollOffsetOf(node)), matrix);
    }
    if (box.fixedToViewport === true) break;
  }
  return { matrix, scroll };
}

// The bounds on the screen of a rectangle of the element's layout space.
function screenRectOf(state, rect, geometry = screenGeometryOf(state)) {
  return mapRectBounds(geometry.matrix, scrolledRect(rect, geometry.scroll.x, geometry.scroll.y));
}

// The screen rectangles of a laid-out box: one per line fragment of an inline box, else one.
function screenFragmentsOf(state, box) {
  const rects = newList();
  const geometry = screenGeometryOf(state);
  // A box cut across columns answers a rectangle per column.
  const fragments = geometryIsInlineBox(box) ? box.inlineFragments
    : box.columnFragments !== undefined ? box.columnFragments : [box];
  for (let i = 0; i < fragments.length; i++) ArrayPush(rects, screenRectOf(state, fragments[i], geometry));
  return rects;
}

function geometryClientRects(state) {
  if (state.namespace === SVG_NAMESPACE_URI && paintState.svgRootsConstructed !== 0) {
    const rects = svgElementClientRects(state);
    if (rects !== null) return rects;
  }
  const box = geometryBoxOf(state, 'getClientRects');
  return box === undefined ? newList() : screenFragmentsOf(state, box);
}

// An element inside an SVG root has no box of its own: its rectangle is its shapes' bounding
// boxes taken through their transforms (strokes left out), the union for a group or a nested
// svg, as Chromium answers; none for an element that draws no shape. Null outside an SVG root.
function svgElementClientRects(state) {
  const root = nearestSvgRoot(state);
  if (root === null || root === state) return null;
  const rootBox = geometryBoxOf(root, 'getClientRects');
  if (rootBox === undefined) return newList();
  const rootRects = screenFragmentsOf(root, rootBox);
  if (rootRects.length === 0) return newList();
  const geometry = svgGeometryShapesOf(root, rootBox);
  const dx = rootRects[0].x + rootBox.contentX - rootBox.x;
  const dy = rootRects[0].y + rootBox.contentY - rootBox.y;
  // A container's box is its children's boxes met in its own user space, then taken through its
  // transform; a shape's is its own bounds through its transform.
  const own = MapGet(geometry.containers, state.node);
  const toOwn = own === undefined ? null : svgInverseMatrix(own);
  if (own !== undefined && toOwn === null) return newList();
  let union = null;
  const shapes = geometry.shapes;
  for (let i = 0; i < shapes.length; i++) {
    const shape = shapes[i];
    const owner = stateOf(shape.element);
    if (owner === undefined || !isInclusiveAncestor(state, owner)) continue;
    const m = toOwn === null ? shape.matrix : svgMultiply(toOwn, shape.matrix);
    union = unionRects(union, svgMappedBounds(m, shape.bounds));
  }
  if (union !== null && own !== undefined) union = svgMappedBounds(own, union);
  if (union !== null && (!NumberIsFinite(union.x) || !NumberIsFinite(union.y) || !NumberIsFinite(union.width) ||
      !NumberIsFinite(union.height))) union = null;
  if (union !== null) union = paintRect(union.x + dx, union.y + dy, union.width, union.height);
  const rects = newList();
  if (union !== null) rects[0] = union;
  return rects;
}

// The axis-aligned bounds of a rectangle taken through an affine matrix [a, b, c, d, e, f].
function svgMappedBounds(m, b) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let corner = 0; corner < 4; corner++) {
    const x = b.x + ((corner & 1) !== 0 ? b.width : 0);
    const y = b.y + ((corner & 2) !== 0 ? b.height : 0);
    const px = m[0] * x + m[2] * y + m[4];
    const py = m[1] * x + m[3] * y + m[5];
    minX = MathMin(minX, px);
    minY = MathMin(minY, py);
    maxX = MathMax(maxX, px);
    maxY = MathMax(maxY, py);
  }
  return paintRect(minX, minY, maxX - minX, maxY - minY);
}
function svgInverseMatrix(m) {
  const det = m[0] * m[3] - m[1] * m[2];
  if (det === 0 || !NumberIsFinite(det)) return null;
  return [m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det,
    (m[1] * m[4] - m[0] * m[5]) / det];
}

// An SVG root's shapes and its containers' matrices in CSS pixels from its content box, built
// again only when what it draws or the layout changed since they were taken.
function svgGeometryShapesOf(root, box) {
  const record = svgRootRecord(root);
  const kept = record.geometryShapes;
  if (kept !== undefined && kept.revision === record.revision && kept.layoutRevision === layoutState.layoutRevision &&
      kept.width === box.contentWidth && kept.height === box.contentHeight) {
    return kept;
  }
  const shapes = [];
  const containers = new MapCtor();
  if (box.contentWidth > 0 && box.contentHeight > 0) {
    try {
      buildSvgSceneCommands(root, box, box.contentWidth, box.contentHeight, 'black', null, null, null, shapes,
        paintValuesOf, null, containers);
    } catch (error) {
      // A scene the builder cannot express has no shapes here, as it paints none.
      shapes.length = 0;
    }
  }
  record.geometryShapes = { __proto__: null, revision: record.revision, layoutRevision: layoutState.layoutRevision, width: box.contentWidth,
    height: box.contentHeight, shapes, containers };
  return record.geometryShapes;
}

// The union of the rectangles; all zeros for none.
function geometryUnion(rects) {
  let union = null;
  for (let i = 0; i < rects.length; i++) union = unionRects(union, rects[i]);
  return union === null ? paintRect(0, 0, 0, 0) : union;
}

// The bounds on the screen of a laid-out box (the layout snapshot's rectangle).
function screenBoundsOf(state, box) {
  const rects = screenFragmentsOf(state, box);
  return rects.length === 0 ? screenRectOf(state, box) : geometryUnion(rects);
}

// The CSSOM View metric `name` of the element's box, a whole number.
// A line break's box answers client rectangles only: its metrics read 0, as Chromium's do.
function geometryIsLineBreak(state) {
  return state.namespace === HTML_NAMESPACE && state.localName === 'br';
}
function layoutMetric(state, name) {
  const box = geometryBoxOf(state, name);
  if (box === undefined || geometryIsLineBreak(state)) return 0;
  const isRoot = state.parent !== null && state.parent !== undefined && state.parent.type === DOCUMENT_NODE;
  if (name === 'offsetWidth' || name === 'offsetHeight') {
    const rect = geometryIsInlineBox(box) ? geometryUnion(box.inlineFragments) : layoutOffsetRectOf(box);
    return MathRound(name === 'offsetWidth' ? rect.width : rect.height);
  }
  if (isRoot && (name === 'clientWidth' || name === 'clientHeight')) {
    return MathRound(name === 'clientWidth' ? viewportState.width : viewportState.height);
  }
  if (isRoot && (name === 'scrollWidth' || name === 'scrollHeight')) {
    const limit = viewportScrollLimit();
    return name === 'scrollWidth' ? MathRound(viewportState.width) + limit.x : MathRound(viewportState.height) + limit.y;
  }
  // Inline boxes have no client or scroll area.
  if (geometryIsInlineBox(box)) return 0;
  if (name === 'clientTop') return MathRound(box.borderTopWidth);
  if (name === 'clientLeft') return MathRound(box.borderLeftWidth);
  return MathRound(box[name]);
}

function geometryPositioned(values) {
  const position = values.position;
  return position !== undefined && position !== 'static';
}

// Whether the element is a containing block for fixed descendants.
function geometryContainsFixed(values) {
  const transform = values.transform;
  const filter = values.filter;
  const perspective = values.perspective;
  return (transform !== undefined && transform !== 'none') || hasIndividualTransform(values) ||
    (filter !== undefined && filter !== 'none') ||
    (perspective !== undefined && perspective !== 'none');
}

function geometryOffsetParent(state) {
  const box = geometryBoxOf(state, 'offsetParent');
  if (box === undefined || box.fixedToViewport === true) return null;
  if (state.localName === 'body' || state.localName === 'html') return null;
  const position = paintValuesOf(state).position;
  let fixed = position === 'fixed';
  // A statically positioned element's offsets are also taken against its table cell or table.
  const tableParts = position === 'static';
  for (let parent = shadowIncludingParentState(state); parent !== null && parent !== undefined;
       parent = shadowIncludingParentState(parent)) {
    if (parent.type !== ELEMENT_NODE) return null;
    if (parent.localName === 'html') return null;
    if (paintBoxOf(parent) === undefined) continue;
    const values = paintValuesOf(parent);
    if (fixed) {
      if (geometryContainsFixed(values)) return parent;
      continue;
    }
    if (parent.localName === 'body' || geometryPositioned(values) || geometryContainsFixed(values)) return parent;
    if (tableParts && parent.namespace === HTML_NAMESPACE &&
        (parent.localName === 'td' || parent.localName === 'th' || parent.localName === 'table')) {
      return parent;
    }
  }
  return null;
}

function geometryOffsetPosition(state, axis) {
  const box = geometryBoxOf(state, axis === 'x' ? 'offsetLeft' : 'offsetTop');
  if (box === undefined || geometryIsLineBreak(state)) return 0;
  // A box cut across columns is placed by its first piece.
  const rect = box.columnFragments !== undefined ? box.columnFragments[0] : layoutOffsetRectOf(box, true);
  const stuck = stickyShiftAbove(state);
  const own = axis === 'x' ? rect.x + stuck.x : rect.y + stuck.y;
  const parent = geometryOffsetParent(state);
  // Offsets against a static body are taken from the document's origin, as browsers answer
  // them; a positioned (or transformed, filtered) body is an offset parent like any box.
  if (parent === null) return MathRound(own);
  if (parent.localName === 'body') {
    const bodyValues = paintValuesOf(parent);
    if (!geometryPositioned(bodyValues) && !geometryContainsFixed(bodyValues)) return MathRound(own);
  }
  const parentBox = paintBoxOf(parent);
  const parentRect = layoutOffsetRectOf(parentBox, true);
  // Chromium measures from an inline offset parent's border edge, a box's padding edge.
  const inline = parentBox.inlineFragments !== undefined;
  const parentStuck = stickyShiftAbove(parent);
  const parentEdge = axis === 'x' ? parentRect.x + parentStuck.x + (inline ? 0 : parentBox.borderLeftWidth)
    : parentRect.y + parentStuck.y + (inline ? 0 : parentBox.borderTopWidth);
  return MathRound(own - parentEdge);
}

function geometryRectObject(rect) {
  return makeRect(true, rect.x, rect.y, rect.width, rect.height);
}

defineMethods(ElementInterface.prototype, {
  getBoundingClientRect() {
    return geometryRectObject(geometryUnion(geometryClientRects(requireElement(this))));
  },
  getClientRects() {
    return clientRectList(geometryClientRects(requireElement(this)));
  },
});
// The rectangles as a DOMRectList.
function clientRectList(rects) {
  const list = newList();
  for (let i = 0; i < rects.length; i++) list[i] = geometryRectObject(rects[i]);
  return makeRectList(list);
}
for (const name of ['clientWidth', 'clientHeight', 'clientTop', 'clientLeft', 'scrollWidth', 'scrollHeight']) {
  defineGetter(ElementInterface.prototype, name, { [name]() { return layoutMetric(requireElement(this), name); } }[name]);
}
for (const name of ['offsetWidth', 'offsetHeight']) {
  defineGetter(HTMLElementInterface.prototype, name, { [name]() { return layoutMetric(requireElement(this), name); } }[name]);
}
{
  defineGetter(HTMLElementInterface.prototype, 'offsetParent', function offsetParent() {
    const parent = geometryOffsetParent(requireElement(this));
    return parent === null ? null : parent.node;
  });
}
{
  defineGetter(HTMLElementInterface.prototype, 'offsetLeft', function offsetLeft() {
    return geometryOffsetPosition(requireElement(this), 'x');
  });
}
{
  defineGetter(HTMLElementInterface.prototype, 'offsetTop', function offsetTop() {
    return geometryOffsetPosition(requireElement(this), 'y');
  });
}

// -- the geometry of ranges: the client rectangles of the selected text of each text node, line
// by line, and the boxes of the elements the range holds whole (only the outermost of them).

// The paragraph leaf that holds a text node's characters, with its laid-out block: { box, element,
// leafIndex, start, last } (`last` is the character the node's collapsible spaces follow, null
// when they are kept), or null.
function textNodeLeaf(text) {
  const target = text.node;
  for (let element = shadowIncludingParentState(text); element !== null && element !== undefined;
       element = shadowIncludingParentState(element)) {
    if (element.type !== ELEMENT_NODE) return null;
    const box = paintBoxOf(element);
    if (box === undefined || box.textRuns === undefined || box.textRuns === null || box.textRuns.length === 0) continue;
    let seen = -1;
    for (let r = 0; r < box.textRuns.length; r++) {
      const leafIndex = box.textRuns[r].leaf;
      if (leafIndex === undefined || leafIndex === seen) continue;
      seen = leafIndex;
      const nodes = layoutState.layoutTextLeaves[leafIndex] === undefined ? undefined : layoutState.layoutTextLeaves[leafIndex].textNodes;
      if (nodes === undefined) continue;
      for (let k = 0; k < nodes.length; k += 3) {
        if (nodes[k] === target) return { box, element, leafIndex, start: nodes[k + 1], last: nodes[k + 2] };
      }
    }
  }
  return null;
}
// The layout rectangles of characters [from, to) of a text node.
function textRangeRects(text, from, to, out) {
  const found = textNodeLeaf(text);
  if (found === null) return;
  const leaf = layoutState.layoutTextLeaves[found.leafIndex];
  let start = found.start + from;
  let end = found.start + to;
  if (found.last !== null) {
    const offsets = newList();
    collapseLeafSpaces(text.data, found.last, offsets);
    start = found.start + offsets[from];
    end = found.start + offsets[to];
  }
  start = MathMin(start, leaf.text.length);
  end = MathMin(end, leaf.text.length);
  const geometry = screenGeometryOf(found.element);
  const runs = found.box.textRuns;
  const at = (run, offset) => (offset === run.start ? 0 : offset === run.start + run.text.length ? run.width
    : measureTextWidth(StringSlice(run.text, 0, offset - run.start), run.style));
  // One rectangle per line: the pieces of one line join, as tall as the font from its baseline.
  let line = null;
  const flush = () => {
    if (line !== null) ArrayPush(out, screenRectOf(found.element, paintRect(line.left, line.top, line.right - line.left, line.height), geometry));
    line = null;
  };
  const push = (run, left, right) => {
    const extent = roundedFontExtent(run.style);
    const top = (run.lineBaseline ?? run.y + run.baseline) - extent.ascent;
    if (line !== null && line.line === run.line && line.right >= run.x + left - 0.01) {
      line.right = MathMax(line.right, run.x + right);
      return;
    }
    flush();
    line = { line: run.line, left: run.x + left, right: run.x + right, top, height: extent.ascent + extent.descent };
  };
  // A run's text without the kept line break that ends it.
  const textEnd = (run) => run.start + run.text.length - (stringEndsWith(run.text, '\n') ? 1 : 0);
  let previous = null;
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (run.leaf !== found.leafIndex || run.start === undefined) continue;
    const runEnd = textEnd(run);
    // A kept line break between two lines is a caret-wide rectangle at the end of the first.
    if (previous !== null && start < run.start && end > textEnd(previous) &&
        StringIncludes(StringSlice(leaf.text, textEnd(previous), run.start), '\n')) {
      flush();
      const x = at(previous, textEnd(previous));
      push(previous, x, x);
      flush();
    }
    previous = run;
    if (start === end) {
      // A collapsed range is a caret: no width, at its place in the first run that holds it.
      if (start >= run.start && start <= runEnd) {
        const x = at(run, start);
        push(run, x, x);
        break;
      }
      continue;
    }
    const a = MathMax(start, run.start);
    const b = MathMin(end, runEnd);
    if (b <= a) continue;
    const left = at(run, a);
    const right = at(run, b);
    // A space that hangs at a line's end, collapsed to nothing, has no rectangle.
    if (right > left || StringTrim(StringSlice(run.text, a - run.start, b - run.start)) !== '') push(run, left, right);
  }
  flush();
}
function rangeClientRects(range) {
  const rects = newList();
  const start = range.start;
  const end = range.end;
  if (!nodeIsConnected(start.node)) return rects;
  flushLayout('getClientRects');
  if (start.node === end.node && isCharacterData(start.node.type)) {
    if (start.node.type === TEXT_NODE || start.node.type === CDATA_SECTION_NODE) textRangeRects(start.node, start.offset, end.offset, rects);
    return rects;
  }
  const whole = new SetCtor();
  const walker = createWalker(commonAncestorState(range));
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type === TEXT_NODE || node.type === CDATA_SECTION_NODE) {
      const from = node === start.node ? start.offset : 0;
      const to = node === end.node ? end.offset : node.data.length;
      if (node === start.node || node === end.node || isContainedIn(node, range)) textRangeRects(node, from, to, rects);
    } else if (node.type === ELEMENT_NODE && isContainedIn(node, range)) {
      SetAdd(whole, node);
      if (SetHas(whole, node.parent)) continue;
      const box = paintBoxOf(node);
      if (box === undefined || box.hidden === true) continue;
      if (geometryIsInlineBox(box)) {
        // An inline element's rectangles are those of the text it holds, as Chromium gives them.
        const inner = createWalker(node);
        for (let t = walkNext(inner); t !== undefined; t = walkNext(inner)) {
          if (t.type === TEXT_NODE || t.type === CDATA_SECTION_NODE) textRangeRects(t, 0, t.data.length, rects);
        }
        continue;
      }
      const fragments = screenFragmentsOf(node, box);
      for (let i = 0; i < fragments.length; i++) ArrayPush(rects, fragments[i]);
    }
  }
  return rects;
}
defineMethods(RangeInterface.prototype, {
  getBoundingClientRect() {
    return geometryRectObject(geometryUnion(rangeClientRects(requireRange(this))));
  },
  getClientRects() {
    return clientRectList(rangeClientRects(requireRange(this)));
  },
});

export { geometryBoxOf, screenGeometryOf, screenRectOf, screenBoundsOf };
