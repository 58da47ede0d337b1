// The scroll model: the viewport and every scroll container as uniform scrollers with a position,
// a limit and the axes user input may move, the scroll chains gestures spend their deltas along,
// the page-facing scroll interfaces and the re-clamping of offsets after layout.
// Offsets are CSS pixels; the viewport's live in `viewportScroll` (window.js), the others in
// `elementScrollOffsets` and on the element's layout box, where paint reads them.
import './ClickActivation.js'; // evaluated before this module
import { inputState } from './InputState.js';
import { arrayItems, DOCUMENT_FRAGMENT_NODE, HTML_NAMESPACE, MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathMax, MathMin,
  NumberCtor, NumberIsFinite, SetCtor, SetHas, StringCtor, defineProperty, newList } from '../frame/intrinsics.js';
import { textControlsEnabled } from '../frame/bootstrap.js';
import { ELEMENT_NODE } from '../tree/node-state.js';
import { currentDocumentHolder } from '../interfaces/character-data.js';
import { ElementInterface, requireElement } from '../interfaces/element.js';
import { MathRound } from '../core/Intrinsics.js';
import { finiteLength } from '../style/CssValues.js';
import { layoutFlushListeners } from '../layout/LayoutPass.js';
import { viewportState } from '../window/globals.js';
import { defineWindowProperty, viewportScroll } from '../window/window.js';
import { isTextEditable, textControlState } from '../forms/TextControls.js';
import { identityMatrix, invertAffine, isIdentityMatrix, listAppend, mapPoint, mapRectBounds, multiplyAffine,
  paintLength, scrolledRect } from '../paint/PaintGeometry.js';
import { elementStateOf, emptyPaintValues, nodeIsConnected, notePaintDirty, paintBoxOf, paintLayoutSource,
  paintValuesOf } from '../paint/PaintState.js';
import { paintFontSize } from '../paint/Transforms.js';
import { refreshInputGeometry, refreshTextareaVisualLines, textControlPixelGrid } from '../paint/TextControlPaint.js';
import { notePaintScroll, notePaintViewportScroll } from '../paint/RetainedPaint.js';
import { defineMethods } from './UiEvents.js';
import { focusIsDisabledControl } from './Focus.js';
import { queueScrollTarget } from './ScrollEvents.js';
import { reclampOverscroll } from './OverscrollBands.js';
import { stopTouchPanPhysicsFor } from './TouchPanning.js';
import { screenGeometryOf } from '../layout/ElementGeometry.js';

const elementScrollOffsets = new MapCtor();
let propertyTreeScrollRevision = 0;
const DELTA_EPSILON = 1e-9;

function absoluteValue(value) {
  return value < 0 ? -value : value;
}
function clampScroll(value, limit) {
  return value < 0 ? 0 : value > limit ? limit : value;
}
function finiteOrZero(value) {
  return NumberIsFinite(value) ? value : 0;
}

function scrollDocumentState() {
  return currentDocumentHolder.state;
}
function scrollRootState() {
  const document = scrollDocumentState();
  if (document === null || document === undefined || document.children === null) return null;
  for (let i = 0; i < document.children.length; i++) {
    const child = elementStateOf(document.children[i]);
    if (child !== null) return child;
  }
  return null;
}
function scrollBodyState(root) {
  if (root === null || root.children === null) return null;
  for (let i = 0; i < root.children.length; i++) {
    const child = elementStateOf(root.children[i]);
    if (child !== null && child.localName === 'body' && child.namespace === HTML_NAMESPACE) return child;
  }
  return null;
}

function overflowValue(values, axis) {
  const value = values[axis === 'x' ? 'overflow-x' : 'overflow-y'];
  return value === undefined ? 'visible' : value;
}
function overflowScrollsAxis(value) {
  return value === 'auto' || value === 'scroll' || value === 'hidden';
}
function overflowAxisTakesInput(value) {
  return value === 'auto' || value === 'scroll';
}

// The element whose overflow the viewport uses: the root's, or the body's when the root's is
// visible on both axes and the body has a box.
function viewportOverflowSource() {
  const root = scrollRootState();
  if (root === null) return null;
  const values = paintValuesOf(root);
  if (overflowValue(values, 'x') === 'visible' && overflowValue(values, 'y') === 'visible') {
    const body = scrollBodyState(root);
    if (body !== null && paintBoxOf(body) !== undefined) return body;
  }
  return root;
}
function viewportOwnsOverflowOf(state) {
  if (state === scrollRootState()) return true;
  return state.localName === 'body' && viewportOverflowSource() === state;
}

function isScrollContainer(state, values) {
  if (viewportOwnsOverflowOf(state)) return false;
  const x = overflowValue(values, 'x');
  const y = overflowValue(values, 'y');
  return (x !== 'visible' && x !== 'clip') || (y !== 'visible' && y !== 'clip');
}

function overscrollBehaviorOf(values) {
  const x = values['overscroll-behavior-x'] ?? 'auto';
  const y = values['overscroll-behavior-y'] ?? 'auto';
  return { x, y };
}

// The parent an element scrolls with: its containing block when it is out of flow, else its
// parent, a shadow root's host standing in for the root.
function shadowIncludingParentState(state) {
  const parent = state.parent;
  if (parent !== null && parent !== undefined && parent.type === DOCUMENT_FRAGMENT_NODE && parent.host !== undefined) {
    return parent.host;
  }
  return parent;
}
function scrollParentState(state) {
  const box = paintBoxOf(state);
  if (box !== undefined && box.outOfFlow === true && box.containingBlock !== null && box.containingBlock !== undefined) {
    return box.containingBlock;
  }
  return shadowIncludingParentState(state);
}

// The scroll offset the ancestors of a box add before it reaches the screen: the scrolling
// ancestors' offsets and the viewport's (none for a fixed box).
function geometryScrollOffsetOf(state) {
  let x = 0;
  let y = 0;
  let node = state;
  while (node !== null && node !== undefined && node.type === ELEMENT_NODE) {
    const box = paintBoxOf(node);
    if (box !== undefined && box.fixedToViewport === true) return { x, y };
    // A stuck box moves against the scroll it would otherwise follow.
    if (box !== undefined) {
      const stuck = stickyShiftOf(node, box);
      if (stuck !== null) { x -= stuck.x; y -= stuck.y; }
    }
    node = scrollParentState(node);
    if (node === null || node === undefined || node.type !== ELEMENT_NODE) break;
    const offset = MapGet(elementScrollOffsets, node);
    if (offset !== undefined) { x += offset.x; y += offset.y; }
  }
  return { x: x + viewportScroll.x, y: y + viewportScroll.y };
}

// The sum of the sticky shifts of an element and the boxes it scrolls with, in layout space.
function stickyShiftAbove(state) {
  let x = 0;
  let y = 0;
  for (let node = state; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = scrollParentState(node)) {
    const box = paintBoxOf(node);
    if (box === undefined) continue;
    if (box.fixedToViewport === true) break;
    const stuck = stickyShiftOf(node, box);
    if (stuck !== null) { x += stuck.x; y += stuck.y; }
  }
  return { x, y };
}

// The box whose content a sticky box must stay inside: its parent's, but a table cell's or row's
// is its table's, as Chromium takes it (a cell may stick far beyond its own row).
function stickyContainingBlockState(state, values) {
  const parent = shadowIncludingParentState(state);
  if (values.display !== 'table-cell' && values.display !== 'table-row') return parent;
  for (let node = parent; node !== null && node !== undefined && node.type === ELEMENT_NODE;
       node = shadowIncludingParentState(node)) {
    const display = paintValuesOf(node).display;
    if (display === 'table' || display === 'inline-table') return node;
  }
  return parent;
}

// How far a sticky box moves from its place in the flow at the current scroll offsets: enough
// that its border box keeps its insets from the edges of its nearest scrollport, no further than
// its margin box stays inside its containing block (the scrolled extent, where that is the
// scroller itself). Null for a box that is not sticky. Every box here is in unscrolled layout
// space, so scrolling needs no layout, only this.
function stickyShiftOf(state, box) {
  if (box.inlineFragments !== undefined) return null;
  const values = paintValuesOf(state);
  if (values.position !== 'sticky') return null;
  let scroller = null;
  for (let node = scrollParentState(state); node !== null && node !== undefined && node.type === ELEMENT_NODE;
       node = scrollParentState(node)) {
    const nodeBox = paintBoxOf(node);
    if (nodeBox === undefined) continue;
    if (isScrollContainer(node, paintValuesOf(node))) { scroller = node; break; }
    if (nodeBox.fixedToViewport === true) return null;
  }
  let portX = 0;
  let portY = 0;
  let portWidth = viewportState.width;
  let portHeight = viewportState.height;
  let scroll = viewportScroll;
  if (scroller !== null) {
    const port = paintBoxOf(scroller);
    portX = port.x + port.borderLeftWidth;
    portY = port.y + port.borderTopWidth;
    portWidth = port.clientWidth;
    portHeight = port.clientHeight;
    const offset = MapGet(elementScrollOffsets, scroller);
    scroll = offset === undefined ? { x: 0, y: 0 } : offset;
  }
  const parent = stickyContainingBlockState(state, values);
  const block = parent === null || parent === undefined || parent.type !== ELEMENT_NODE ? undefined : paintBoxOf(parent);
  let blockLeft = -Infinity;
  let blockTop = -Infinity;
  let blockRight = Infinity;
  let blockBottom = Infinity;
  if (block !== undefined) {
    blockLeft = block.contentX;
    blockTop = block.contentY;
    blockRight = block.contentX + block.contentWidth;
    blockBottom = block.contentY + block.contentHeight;
    if (parent === scroller) {
      const originX = block.x + block.borderLeftWidth;
      const originY = block.y + block.borderTopWidth;
      blockRight = originX + MathMax(block.clientWidth, block.scrollWidth) -
        (block.clientWidth - block.contentWidth - (block.contentX - originX));
      blockBottom = originY + MathMax(block.clientHeight, block.scrollHeight) -
        (block.clientHeight - block.contentHeight - (block.contentY - originY));
    }
  }
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  const inset = (name, basis) => {
    const text = values[name];
    return text === undefined || text === 'auto' ? NaN : finiteLength(text, basis, NaN, fontSize);
  };
  const margin = (name) => {
    const length = finiteLength(values[name], 0, 0, fontSize);
    return NumberIsFinite(length) ? length : 0;
  };
  // One axis: `start`/`end` are the box's edges in layout space, the port's edges scrolled.
  const axis = (start, size, before, after, portStart, portSize, offset, low, high, marginBefore, marginAfter) => {
    const near = portStart + offset;
    const far = near + portSize;
    let shift = 0;
    // The end inset first: the start inset wins where the two disagree.
    if (NumberIsFinite(after) && start + size > far - after) {
      shift = MathMin(0, MathMax(far - after - (start + size), low - (start - marginBefore)));
    }
    if (NumberIsFinite(before) && start + shift < near + before) {
      shift = MathMax(0, MathMin(near + before - start, high - (start + size + marginAfter)));
    }
    return shift;
  };
  const x = axis(box.x, box.width, inset('left', portWidth), inset('right', portWidth), portX, portWidth, scroll.x,
    blockLeft, blockRight, margin('margin-left'), margin('margin-right'));
  const y = axis(box.y, box.height, inset('top', portHeight), inset('bottom', portHeight), portY, portHeight, scroll.y,
    blockTop, blockBottom, margin('margin-top'), margin('margin-bottom'));
  return x === 0 && y === 0 ? null : { x, y };
}

// A client point in the element's layout space: through the inverse of its screen matrix (its and
// its chain's transforms), then the scroll its ancestors subtract added back; null when singular.
function toLayoutPoint(state, clientX, clientY, geometry = screenGeometryOf(state)) {
  if (!NumberIsFinite(clientX) || !NumberIsFinite(clientY)) return null;
  const inverse = invertAffine(geometry.matrix);
  if (inverse === null) return null;
  const p = mapPoint(inverse, clientX, clientY);
  return { x: p.x + geometry.scroll.x, y: p.y + geometry.scroll.y };
}
// A layout point of the element on the screen.
function toScreenPoint(state, x, y, geometry = screenGeometryOf(state)) {
  return mapPoint(geometry.matrix, x - geometry.scroll.x, y - geometry.scroll.y);
}
// A screen vector in the element's layout space (null when singular), and back.
function toLayoutVector(matrix, x, y) {
  const inverse = invertAffine(matrix);
  if (inverse === null) return null;
  return { x: inverse.a * x + inverse.c * y, y: inverse.b * x + inverse.d * y };
}
function toScreenVector(matrix, x, y) {
  return { x: matrix.a * x + matrix.c * y, y: matrix.b * x + matrix.d * y };
}

// `matrix` takes the scroller's space (where its offsets and limits are) to the screen.
function makeScroller(owner, position, limit, inputX, inputY, overscroll, pageExtent, port, apply, matrix = identityMatrix) {
  return { owner, position, limit, inputAxes: { x: inputX, y: inputY }, overscroll, pageExtent, port, apply, matrix };
}
// A screen delta in the scroller's space, or null when its transforms are singular.
function scrollerLocalDelta(scroller, x, y) {
  return isIdentityMatrix(scroller.matrix) ? { x, y } : toLayoutVector(scroller.matrix, x, y);
}
function scrollerScreenDelta(scroller, x, y) {
  return isIdentityMatrix(scroller.matrix) ? { x, y } : toScreenVector(scroller.matrix, x, y);
}

function viewportScrollLimit() {
  const width = viewportState.width;
  const height = viewportState.height;
  const root = scrollRootState();
  const box = root === null ? undefined : paintBoxOf(root);
  let areaX = 0;
  let areaY = 0;
  if (box !== undefined && paintValuesOf(root).visibility !== 'hidden') {
    areaX = MathMax(box.x + box.width, box.x + box.borderLeftWidth + box.scrollWidth);
    areaY = MathMax(box.y + box.height, box.y + box.borderTopWidth + box.scrollHeight);
  }
  return {
    x: MathMax(0, MathRound(MathMax(width, areaX)) - MathRound(width)),
    y: MathMax(0, MathRound(MathMax(height, areaY)) - MathRound(height)),
  };
}

function viewportScroller() {
  const source = viewportOverflowSource();
  const values = source === null ? emptyPaintValues : paintValuesOf(source);
  const x = overflowValue(values, 'x');
  const y = overflowValue(values, 'y');
  const root = scrollRootState();
  return makeScroller(null, { x: viewportScroll.x, y: viewportScroll.y }, viewportScrollLimit(),
    x !== 'hidden' && x !== 'clip', y !== 'hidden' && y !== 'clip',
    overscrollBehaviorOf(root === null ? emptyPaintValues : paintValuesOf(root)),
    { x: viewportState.width, y: viewportState.height },
    { x: 0, y: 0, width: viewportState.width, height: viewportState.height },
    (position) => applyViewportScroll(position.x, position.y));
}

// An editable text control scrolls its own text: a textarea its lines, an input its one line.
function scrollingTextControl(state) {
  return textControlsEnabled && isTextEditable(state) && textControlState(state) !== undefined;
}
function ownsScrollport(state, values) {
  return scrollingTextControl(state) || isScrollContainer(state, values);
}
function textControlScroller(state, box, values) {
  const record = textControlState(state);
  const geometry = screenGeometryOf(state);
  const scroll = geometry.scroll;
  const port = { x: box.contentX - scroll.x, y: box.contentY - scroll.y, width: box.contentWidth, height: box.contentHeight };
  const extent = { x: box.contentWidth, y: box.contentHeight };
  if (record.kind === 'textarea') {
    const refreshed = refreshTextareaVisualLines(state, record, { ...box, values });
    if (refreshed === null) return null;
    const limit = MathMax(0, refreshed.map.lines.length * refreshed.style.lineHeight - box.contentHeight);
    const scroller = makeScroller(state, { x: 0, y: record.verticalOffset }, { x: 0, y: limit }, false,
      !focusIsDisabledControl(state), overscrollBehaviorOf(values), extent, port,
      (next) => writeTextControlScroll(state, record, 'y', next.y), geometry.matrix);
    scroller.lineHeight = refreshed.style.lineHeight;
    return scroller;
  }
  // The caret and the page move an input's text; user input does not.
  const measured = refreshInputGeometry(state, record, box);
  const limit = MathMax(0, measured.textWidth - box.contentWidth + textControlPixelGrid(box, true).x);
  return makeScroller(state, { x: record.horizontalPaintOffset, y: 0 }, { x: limit, y: 0 }, false, false,
    overscrollBehaviorOf(values), extent, port, (next) => writeTextControlScroll(state, record, 'x', next.x), geometry.matrix);
}
// A text control's offsets live in its record; paint reads them from there.
function writeTextControlScroll(state, record, axis, value) {
  const field = axis === 'x' ? 'horizontalPaintOffset' : 'verticalOffset';
  if (record[field] === value) return false;
  record[field] = value;
  inputState.scrollOffsetRevision++;
  notePaintScroll(null);
  queueScrollTarget(state.node);
  return true;
}

function elementScroller(state) {
  if (state === null || state === undefined) return viewportScroller();
  if (!nodeIsConnected(state)) return null;
  const box = paintBoxOf(state);
  if (box === undefined) return null;
  const values = paintValuesOf(state);
  if (values.visibility === 'hidden') return null;
  if (scrollingTextControl(state)) return box.hidden === true ? null : textControlScroller(state, box, values);
  if (!isScrollContainer(state, values)) return null;
  const ox = overflowValue(values, 'x');
  const oy = overflowValue(values, 'y');
  const stored = MapGet(elementScrollOffsets, state);
  const limit = {
    x: overflowScrollsAxis(ox) ? MathMax(0, MathRound(box.scrollWidth) - MathRound(box.clientWidth)) : 0,
    y: overflowScrollsAxis(oy) ? MathMax(0, MathRound(box.scrollHeight) - MathRound(box.clientHeight)) : 0,
  };
  const geometry = screenGeometryOf(state);
  const scroll = geometry.scroll;
  const position = stored === undefined ? { x: 0, y: 0 } : { x: stored.x, y: stored.y };
  return makeScroller(state, position, limit, overflowAxisTakesInput(ox), overflowAxisTakesInput(oy),
    overscrollBehaviorOf(values), { x: box.clientWidth, y: box.clientHeight },
    // The padding box, scrolled by the ancestors (the screen without transforms).
    { x: box.x + box.borderLeftWidth - scroll.x, y: box.y + box.borderTopWidth - scroll.y,
      width: box.clientWidth, height: box.clientHeight },
    (next) => writeElementScroll(state, next), geometry.matrix);
}

// Paint reads an element's offset from its layout box.
function stampBoxScroll(state, offset) {
  const box = paintBoxOf(state);
  if (box === undefined) return;
  box.scrollLeft = offset === undefined ? 0 : offset.x;
  box.scrollTop = offset === undefined ? 0 : offset.y;
}

function bumpScrollRevisions() {
  inputState.scrollOffsetRevision++;
  propertyTreeScrollRevision++;
}

function applyViewportScroll(left, top) {
  const limit = viewportScrollLimit();
  const x = clampScroll(finiteOrZero(left), limit.x);
  const y = clampScroll(finiteOrZero(top), limit.y);
  if (x === viewportScroll.x && y === viewportScroll.y) return false;
  viewportScroll.x = x;
  viewportScroll.y = y;
  bumpScrollRevisions();
  notePaintViewportScroll();
  queueScrollTarget(scrollDocumentState().node);
  return true;
}

function writeElementScroll(state, position) {
  const previous = MapGet(elementScrollOffsets, state);
  const px = previous === undefined ? 0 : previous.x;
  const py = previous === undefined ? 0 : previous.y;
  if (position.x === px && position.y === py) return false;
  if (position.x === 0 && position.y === 0) MapDelete(elementScrollOffsets, state);
  else MapSet(elementScrollOffsets, state, { x: position.x, y: position.y });
  stampBoxScroll(state, MapGet(elementScrollOffsets, state));
  bumpScrollRevisions();
  notePaintScroll(state);
  queueScrollTarget(state.node);
  return true;
}

function viewportScrollPosition() {
  paintLayoutSource.flush('viewport-scroll-position');
  return { x: viewportScroll.x, y: viewportScroll.y };
}

function movedAxes(before, after) {
  return { x: before.x !== after.x, y: before.y !== after.y };
}
// A page write that moved stops a fling holding the scroller and clears its bands on the moved axes.
function scrollViewportForPage(left, top) {
  paintLayoutSource.flush('page-scroll');
  const before = { x: viewportScroll.x, y: viewportScroll.y };
  if (!applyViewportScroll(left, top)) return false;
  stopTouchPanPhysicsFor(null, movedAxes(before, viewportScroll));
  notePaintDirty(true);
  return true;
}

function elementRendered(state) {
  return state !== undefined && state.type === ELEMENT_NODE && nodeIsConnected(state);
}

function elementScrollAxisPosition(state, axis) {
  if (!elementRendered(state)) return 0;
  if (state === scrollRootState()) return viewportScrollPosition()[axis];
  // Nothing to flush for an element that cannot hold an offset on this axis.
  const stored = MapGet(elementScrollOffsets, state);
  if (scrollingTextControl(state)) {
    // A text control scrolls only along its one axis.
    if (axis !== (textControlState(state).kind === 'textarea' ? 'y' : 'x')) return 0;
  } else if (stored === undefined && !overflowScrollsAxis(overflowValue(paintValuesOf(state), axis))) {
    return 0;
  }
  paintLayoutSource.flush('element-scroll-position');
  const scroller = elementScroller(state);
  return scroller === null ? 0 : scroller.position[axis];
}

function applyElementScroll(state, position) {
  if (!elementRendered(state)) return false;
  if (state === scrollRootState()) return scrollViewportForPage(position.x, position.y);
  paintLayoutSource.flush('element-scroll');
  const scroller = elementScroller(state);
  if (scroller === null) return false;
  const next = {
    x: clampScroll(finiteOrZero(position.x), scroller.limit.x), y: clampScroll(finiteOrZero(position.y), scroller.limit.y),
  };
  if (!scroller.apply(next)) return false;
  stopTouchPanPhysicsFor(state, movedAxes(scroller.position, next));
  notePaintDirty(true);
  return true;
}

// `scrollTo`/`scrollBy` arguments: one options dictionary, or left and top.
function scrollArgumentsPosition(args, current, relative) {
  let left;
  let top;
  if (args.length === 0) return { x: current.x, y: current.y };
  if (args.length === 1) {
    const options = args[0];
    if ((typeof options !== 'object' || options === null) && typeof options !== 'function') {
      return { x: current.x, y: current.y };
    }
    left = options.left;
    top = options.top;
  } else {
    left = args[0];
    top = args[1];
  }
  const read = (value, base) => {
    if (value === undefined) return base;
    const number = finiteOrZero(NumberCtor(value));
    return relative ? base + number : number;
  };
  return { x: read(left, current.x), y: read(top, current.y) };
}

function windowScrollTo(args) {
  const current = viewportScrollPosition();
  const target = scrollArgumentsPosition(args, current, false);
  scrollViewportForPage(target.x, target.y);
}
function windowScrollBy(args) {
  const current = viewportScrollPosition();
  const target = scrollArgumentsPosition(args, current, true);
  scrollViewportForPage(target.x, target.y);
}

function scrollElementArguments(state, args, relative) {
  if (!elementRendered(state)) return;
  const current = { x: elementScrollAxisPosition(state, 'x'), y: elementScrollAxisPosition(state, 'y') };
  applyElementScroll(state, scrollArgumentsPosition(args, current, relative));
}

// Owners a gesture or `scrollIntoView` walks, innermost first; null (the viewport) ends the list
// unless a fixed element without a containing-block owner stopped the walk.
function scrollChainOwners(state, stopAtFixed = false, includeSelf = true) {
  const owners = newList();
  let node = state;
  while (node !== null && node !== undefined && node.type === ELEMENT_NODE) {
    const box = paintBoxOf(node);
    if ((includeSelf || node !== state) && box !== undefined && ownsScrollport(node, paintValuesOf(node))) {
      listAppend(owners, node);
    }
    if (stopAtFixed && box !== undefined && box.fixedToViewport === true) return { owners, stopped: true };
    node = scrollParentState(node);
  }
  listAppend(owners, null);
  return { owners, stopped: false };
}
function gestureScrollChainOwners(state) {
  const chain = scrollChainOwners(state, true, true);
  if (chain.stopped) listAppend(chain.owners, null);
  return chain.owners;
}

function resolveScrollChain(owners) {
  paintLayoutSource.flush('scroll-chain');
  const chain = newList();
  for (let i = 0; i < owners.length; i++) {
    const owner = owners[i];
    if (owner !== null && !nodeIsConnected(owner)) break;
    const scroller = owner === null ? viewportScroller() : elementScroller(owner);
    if (scroller !== null) listAppend(chain, scroller);
  }
  return chain;
}

function scrollerCanConsume(scroller, axis, delta) {
  if (!scroller.inputAxes[axis]) return false;
  if (delta < 0) return scroller.position[axis] > 0;
  if (delta > 0) return scroller.position[axis] < scroller.limit[axis];
  return scroller.limit[axis] > 0;
}
// Whether the screen axis, seen in the scroller's space, has a part the scroller can move.
function scrollerHasScreenAxis(scroller, axis) {
  const unit = scrollerLocalDelta(scroller, axis === 'x' ? 1 : 0, axis === 'y' ? 1 : 0);
  if (unit === null) return false;
  return (absoluteValue(unit.x) > 1e-6 && scrollerCanConsume(scroller, 'x', 0)) ||
    (absoluteValue(unit.y) > 1e-6 && scrollerCanConsume(scroller, 'y', 0));
}
function scrollerLineHeight(scroller) {
  if (scroller.lineHeight !== undefined) return scroller.lineHeight;
  const state = scroller.owner === null ? scrollRootState() : scroller.owner;
  if (state === null) return 19.2;
  const values = paintValuesOf(state);
  const fontSize = paintFontSize(values);
  const lineHeight = paintLength(values['line-height'], fontSize, fontSize);
  return NumberIsFinite(lineHeight) && lineHeight > 0 ? lineHeight : values['font-size'] === undefined ? 19.2 : fontSize * 1.2;
}

// Spends a screen-space delta along a resolved chain, each scroller taking it in its own space;
// residuals a containing scroller stops end the chain on that axis.
function applyScrollChainDelta(chain, deltaX, deltaY) {
  let remaining = { x: finiteOrZero(deltaX), y: finiteOrZero(deltaY) };
  const residuals = newList();
  const visited = newList();
  let moved = false;
  for (let i = 0; i < chain.length; i++) {
    if (!(absoluteValue(remaining.x) > DELTA_EPSILON) && !(absoluteValue(remaining.y) > DELTA_EPSILON)) break;
    const scroller = chain[i];
    const local = scrollerLocalDelta(scroller, remaining.x, remaining.y);
    // A singular transform cannot take the delta: it passes on unchanged.
    if (local === null) continue;
    const request = { x: scroller.position.x, y: scroller.position.y };
    const residual = { x: 0, y: 0 };
    for (const axis of arrayItems(['x', 'y'])) {
      const delta = local[axis];
      if (!(absoluteValue(delta) > DELTA_EPSILON)) continue;
      if (!scrollerCanConsume(scroller, axis, delta)) { residual[axis] = delta; continue; }
      const wanted = scroller.position[axis] + delta;
      request[axis] = clampScroll(wanted, scroller.limit[axis]);
      residual[axis] = wanted - request[axis];
    }
    if (request.x !== scroller.position.x || request.y !== scroller.position.y) {
      if (scroller.apply(request)) moved = true;
      scroller.position = request;
    }
    listAppend(visited, scroller);
    for (const axis of arrayItems(['x', 'y'])) {
      if (absoluteValue(residual[axis]) > DELTA_EPSILON && scroller.overscroll[axis] !== 'auto') {
        // A containing scroller shows the overscroll itself when it can move on the axis; else the
        // nearest scroller inside it that can does; else it is lost here.
        if (scroller.inputAxes[axis] && scroller.limit[axis] > 0) {
          listAppend(residuals, { scroller, axis, value: residual[axis], owns: true });
        } else if (!offerResidual(residuals, visited, visited.length - 2,
          scrollerScreenDelta(scroller, axis === 'x' ? residual.x : 0, axis === 'y' ? residual.y : 0))) {
          listAppend(residuals, { scroller, axis, value: residual[axis], owns: false });
        }
        residual[axis] = 0;
      }
    }
    remaining = scrollerScreenDelta(scroller, residual.x, residual.y);
  }
  // What is left after the chain is offered to the scrollers it visited, outermost first: one that
  // takes input and has room on the axis shows it as its own overscroll.
  for (const axis of arrayItems(['x', 'y'])) {
    if (!(absoluteValue(remaining[axis]) > DELTA_EPSILON)) continue;
    if (offerResidual(residuals, visited, visited.length - 1, { x: axis === 'x' ? remaining.x : 0, y: axis === 'y' ? remaining.y : 0 })) {
      remaining[axis] = 0;
    }
  }
  if (moved) notePaintDirty(true);
  return { moved, residuals, unowned: remaining };
}

// Offers a screen residual to the visited scrollers from index `from` down to the innermost: the
// first that takes input and has room along the residual's direction in its space shows it as its
// own overscroll.
function offerResidual(residuals, visited, from, screen) {
  for (let i = from; i >= 0; i--) {
    const scroller = visited[i];
    const local = scrollerLocalDelta(scroller, screen.x, screen.y);
    if (local === null) continue;
    const along = absoluteValue(local.x) >= absoluteValue(local.y) ? 'x' : 'y';
    if (!(absoluteValue(local[along]) > DELTA_EPSILON) || !scroller.inputAxes[along] || !(scroller.limit[along] > 0)) continue;
    listAppend(residuals, { scroller, axis: along, value: local[along], owns: true });
    return true;
  }
  return false;
}

// A holder (a pan, a fling) keeps its resolved chain while nothing else changed it: layout and
// other writers make it resolve again.
function applyHeldScrollChainDelta(holder, deltaX, deltaY) {
  paintLayoutSource.flush('held-scroll-chain');
  const layout = paintLayoutSource.revision();
  if (holder.chain === null || holder.chain === undefined || holder.chainRevision !== layout ||
      holder.offsetRevision !== inputState.scrollOffsetRevision) {
    holder.chain = resolveScrollChain(holder.owners);
    holder.chainRevision = paintLayoutSource.revision();
  }
  const result = applyScrollChainDelta(holder.chain, deltaX, deltaY);
  holder.offsetRevision = inputState.scrollOffsetRevision;
  return result;
}

const scrollIntoViewBlocks = new SetCtor(['start', 'center', 'end', 'nearest']);
function scrollIntoViewOptions(args) {
  if (args.length === 0 || args[0] === undefined || args[0] === null) return { block: 'start', inline: 'nearest' };
  const arg = args[0];
  if (typeof arg !== 'object' && typeof arg !== 'function') return { block: arg ? 'start' : 'end', inline: 'nearest' };
  const block = arg.block === undefined ? 'start' : StringCtor(arg.block);
  const inline = arg.inline === undefined ? 'nearest' : StringCtor(arg.inline);
  return {
    block: SetHas(scrollIntoViewBlocks, block) ? block : 'start', inline: SetHas(scrollIntoViewBlocks, inline) ? inline : 'nearest',
  };
}
function alignmentDelta(alignment, start, end, portStart, portEnd) {
  switch (alignment) {
    case 'start': return start - portStart;
    case 'end': return end - portEnd;
    case 'center': return (start + end) / 2 - (portStart + portEnd) / 2;
    default: {
      if (start <= portStart && end >= portEnd) return 0;
      if (start < portStart) return start - portStart;
      if (end > portEnd) return MathMin(end - portEnd, start - portStart);
      return 0;
    }
  }
}

function scrollElementIntoView(state, args) {
  const options = scrollIntoViewOptions(args);
  if (!elementRendered(state)) return;
  paintLayoutSource.flush('scroll-into-view');
  const box = paintBoxOf(state);
  if (box === undefined || paintValuesOf(state).visibility === 'hidden') return;
  const owners = scrollChainOwners(state, true, false).owners;
  let movedAny = false;
  for (let i = 0; i < owners.length; i++) {
    const owner = owners[i];
    const scroller = owner === null ? viewportScroller() : elementScroller(owner);
    if (scroller === null) continue;
    // The element in the scroller's space (the inverse of the scroller's screen matrix times the
    // element's), re-read after each container moved.
    const inverse = invertAffine(scroller.matrix);
    if (inverse === null) continue;
    const geometry = screenGeometryOf(state);
    const rect = mapRectBounds(multiplyAffine(inverse, geometry.matrix), scrolledRect(box, geometry.scroll.x, geometry.scroll.y));
    const portX = scroller.port.x;
    const portY = scroller.port.y;
    const dx = alignmentDelta(options.inline, rect.x, rect.x + rect.width, portX, portX + scroller.port.width);
    const dy = alignmentDelta(options.block, rect.y, rect.y + rect.height, portY, portY + scroller.port.height);
    // Whole pixels, as the browser lands an aligned scroll.
    const next = {
      x: clampScroll(MathRound(scroller.position.x + dx), scroller.limit.x),
      y: clampScroll(MathRound(scroller.position.y + dy), scroller.limit.y),
    };
    if ((next.x !== scroller.position.x || next.y !== scroller.position.y) && scroller.apply(next)) {
      movedAny = true;
      stopTouchPanPhysicsFor(owner, movedAxes(scroller.position, next));
    }
  }
  if (movedAny) notePaintDirty(true);
}

// After a layout: offsets are clamped to the new areas and stamped on the new boxes.
function reclampScrollers() {
  applyViewportScroll(viewportScroll.x, viewportScroll.y);
  const owners = newList();
  MapForEach(elementScrollOffsets, (offset, state) => listAppend(owners, state));
  for (let i = 0; i < owners.length; i++) {
    const state = owners[i];
    const scroller = elementScroller(state);
    if (scroller === null) {
      MapDelete(elementScrollOffsets, state);
      bumpScrollRevisions();
      if (nodeIsConnected(state)) queueScrollTarget(state.node);
      continue;
    }
    const x = clampScroll(scroller.position.x, scroller.limit.x);
    const y = clampScroll(scroller.position.y, scroller.limit.y);
    if (!writeElementScroll(state, { x, y })) stampBoxScroll(state, MapGet(elementScrollOffsets, state));
  }
  reclampOverscroll();
}
layoutFlushListeners[layoutFlushListeners.length] = reclampScrollers;

function scrollbarScroller(owner) {
  if (owner === null) return viewportScroller();
  if (viewportOwnsOverflowOf(owner) || scrollingTextControl(owner)) return null;
  return elementScroller(owner);
}
function scrollbarOwnerHasBar(owner) {
  const scroller = scrollbarScroller(owner);
  return scroller !== null && ((scroller.inputAxes.x && scroller.limit.x > 0) || (scroller.inputAxes.y && scroller.limit.y > 0));
}

// The page interfaces.
{
  defineWindowProperty('scrollTo', { value: function scrollTo(...args) { windowScrollTo(args); }, writable: true, enumerable: true, configurable: true });
}
{
  defineWindowProperty('scroll', { value: function scroll(...args) { windowScrollTo(args); }, writable: true, enumerable: true, configurable: true });
}
{
  defineWindowProperty('scrollBy', { value: function scrollBy(...args) { windowScrollBy(args); }, writable: true, enumerable: true, configurable: true });
}
function elementScrollSetter(axis) {
  return function set(value) {
    const state = requireElement(this);
    const number = finiteOrZero(NumberCtor(value));
    if (!elementRendered(state)) return;
    const other = axis === 'x' ? 'y' : 'x';
    const position = { x: 0, y: 0 };
    position[axis] = number;
    position[other] = elementScrollAxisPosition(state, other);
    applyElementScroll(state, position);
  };
}
{
  defineProperty(ElementInterface.prototype, 'scrollLeft', {
    get: function scrollLeft() { return elementScrollAxisPosition(requireElement(this), 'x'); },
    set: elementScrollSetter('x'), enumerable: true, configurable: true,
  });
}
{
  defineProperty(ElementInterface.prototype, 'scrollTop', {
    get: function scrollTop() { return elementScrollAxisPosition(requireElement(this), 'y'); },
    set: elementScrollSetter('y'), enumerable: true, configurable: true,
  });
}
defineMethods(ElementInterface.prototype, {
  scrollTo(...args) { scrollElementArguments(requireElement(this), args, false); },
  scroll(...args) { scrollElementArguments(requireElement(this), args, false); },
  scrollBy(...args) { scrollElementArguments(requireElement(this), args, true); },
  scrollIntoView(...args) { scrollElementIntoView(requireElement(this), args); },
});

export { DELTA_EPSILON, absoluteValue, overflowValue, overflowAxisTakesInput, viewportOwnsOverflowOf,
  shadowIncludingParentState, scrollParentState, geometryScrollOffsetOf, stickyShiftAbove, stickyShiftOf,
  stickyContainingBlockState,
  toLayoutPoint, toScreenVector, scrollerLocalDelta, scrollerScreenDelta, viewportScrollLimit, viewportScroller,
  scrollingTextControl, writeTextControlScroll, elementScroller, viewportScrollPosition, gestureScrollChainOwners,
  resolveScrollChain, scrollerCanConsume, scrollerHasScreenAxis, scrollerLineHeight, applyScrollChainDelta,
  applyHeldScrollChainDelta, scrollbarOwnerHasBar, reclampScrollers };
