// The document selection: at most one live range and a direction, announced by selectionchange.
import './ranges.js'; // evaluated before this module
import { BooleanCtor, FunctionCall, ObjectCreate, ReflectApply, WeakMapGet, defineProperty, requireArguments,
  webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, events, illegalConstructor, illegalInvocation, markUncloneable, nodeToken, setTimeoutInternal } from '../frame/bootstrap.js';
import { DOCUMENT_TYPE_NODE, indexOfState, nodeArgument, rootState } from '../tree/node-state.js';
import { ownerDocumentFor } from '../tree/mutation.js';
import { pointerOrderOf } from '../interfaces/node.js';
import { mixIn } from '../interfaces/character-data.js';
import { DocumentInterface, requireDocument } from '../interfaces/document.js';
import { dispatchTrustedAt } from '../components/event-paths.js';
import { installInterface } from '../window/globals.js';
import { windowGlobal } from '../window/window.js';
import { RangeInterface, checkBoundary, compareBoundary, createLiveRange, deleteRangeContents, nodeLength, point,
  rangeStates, requireRange } from './ranges.js';
import { mainDocument } from '../window/hooks.js';
const selectionState = {
  __proto__: null, object: null, range: null, backwards: false, directional: false, pending: false, snapshot: '',
};
function requireSelection(receiver) {
  if (receiver === null || typeof receiver !== 'object' || receiver !== selectionState.object) throw illegalInvocation('Selection');
  return selectionState;
}
function selectionRangeState() {
  const range = selectionState.range;
  return range === null ? null : WeakMapGet(rangeStates, range);
}
function selectionSnapshot() {
  const range = selectionRangeState();
  if (range === null) return '';
  return pointerOrderOf(range.start.node) + ':' + range.start.offset + ':' + pointerOrderOf(range.end.node) + ':' +
    range.end.offset + ':' + selectionState.backwards + ':' + selectionState.directional;
}
// After any change: a selectionchange is queued once when the visible state moved.
function selectionChanged() {
  const snapshot = selectionSnapshot();
  if (snapshot === selectionState.snapshot) return;
  selectionState.snapshot = snapshot;
  if (selectionState.pending) return;
  selectionState.pending = true;
  setTimeoutInternal(() => {
    selectionState.pending = false;
    const EventCtor = events.Event;
    dispatchTrustedAt(mainDocument.node, new EventCtor('selectionchange'));
  }, 0);
}
function selectionEnds() {
  const range = selectionRangeState();
  if (range === null) return null;
  return selectionState.backwards
    ? { __proto__: null, anchor: range.end, focus: range.start }
    : { __proto__: null, anchor: range.start, focus: range.end };
}
function newSelectionRange(node, offset) {
  const object = ObjectCreate(RangeInterface.prototype);
  const state = createLiveRange(object, ownerDocumentFor(node));
  state.start = point(node, offset);
  state.end = point(node, offset);
  return object;
}
function selectionBoundary(nodeValue, offsetValue, operation) {
  const node = nodeArgument(nodeValue, operation, 1);
  const offset = webIdlUnsignedLong(offsetValue);
  checkBoundary(node, offset);
  return { __proto__: null, node, offset };
}
function inMainDocument(node) {
  return rootState(node) === mainDocument;
}
class SelectionInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get anchorNode() { requireSelection(this); const ends = selectionEnds(); return ends === null ? null : ends.anchor.node.node; }
  get anchorOffset() { requireSelection(this); const ends = selectionEnds(); return ends === null ? 0 : ends.anchor.offset; }
  get focusNode() { requireSelection(this); const ends = selectionEnds(); return ends === null ? null : ends.focus.node.node; }
  get focusOffset() { requireSelection(this); const ends = selectionEnds(); return ends === null ? 0 : ends.focus.offset; }
  // The older names of the anchor and focus.
  get baseNode() { requireSelection(this); const ends = selectionEnds(); return ends === null ? null : ends.anchor.node.node; }
  get baseOffset() { requireSelection(this); const ends = selectionEnds(); return ends === null ? 0 : ends.anchor.offset; }
  get extentNode() { requireSelection(this); const ends = selectionEnds(); return ends === null ? null : ends.focus.node.node; }
  get extentOffset() { requireSelection(this); const ends = selectionEnds(); return ends === null ? 0 : ends.focus.offset; }
  get isCollapsed() {
    requireSelection(this);
    const range = selectionRangeState();
    return range === null || (range.start.node === range.end.node && range.start.offset === range.end.offset);
  }
  get rangeCount() { return requireSelection(this).range === null ? 0 : 1; }
  get type() {
    requireSelection(this);
    const range = selectionRangeState();
    if (range === null) return 'None';
    return range.start.node === range.end.node && range.start.offset === range.end.offset ? 'Caret' : 'Range';
  }
  get direction() {
    const state = requireSelection(this);
    if (state.range === null || !state.directional) return 'none';
    return state.backwards ? 'backward' : 'forward';
  }
  getRangeAt(index) {
    const state = requireSelection(this);
    requireArguments('getRangeAt', arguments.length, 1);
    if (webIdlUnsignedLong(index) !== 0 || state.range === null) throw domException('IndexSizeError', 'The index is not in the allowed range.');
    return state.range;
  }
  addRange(range) {
    const state = requireSelection(this);
    requireArguments('addRange', arguments.length, 1);
    const rangeState = requireRange(range);
    if (state.range !== null || !inMainDocument(rangeState.start.node)) return;
    state.range = range;
    state.backwards = false;
    state.directional = true;
    selectionChanged();
  }
  removeRange(range) {
    const state = requireSelection(this);
    requireArguments('removeRange', arguments.length, 1);
    requireRange(range);
    if (range !== state.range) throw domException('NotFoundError', 'The given range is not in the selection.');
    state.range = null;
    selectionChanged();
  }
  removeAllRanges() {
    const state = requireSelection(this);
    state.range = null;
    selectionChanged();
  }
  empty() { this.removeAllRanges(); }
  collapse(node, offset = 0) {
    const state = requireSelection(this);
    requireArguments('collapse', arguments.length, 1);
    if (node === null) { state.range = null; selectionChanged(); return; }
    const at = selectionBoundary(node, offset, 'collapse');
    if (!inMainDocument(at.node)) return;
    state.range = newSelectionRange(at.node, at.offset);
    state.backwards = false;
    state.directional = false;
    selectionChanged();
  }
  setPosition(node, offset = 0) { return ReflectApply(SelectionInterface.prototype.collapse, this, arguments); }
  collapseToStart() {
    const state = requireSelection(this);
    const range = selectionRangeState();
    if (range === null) throw domException('InvalidStateError', 'There is no selection to collapse.');
    state.range = newSelectionRange(range.start.node, range.start.offset);
    state.backwards = false;
    state.directional = false;
    selectionChanged();
  }
  collapseToEnd() {
    const state = requireSelection(this);
    const range = selectionRangeState();
    if (range === null) throw domException('InvalidStateError', 'There is no selection to collapse.');
    state.range = newSelectionRange(range.end.node, range.end.offset);
    state.backwards = false;
    state.directional = false;
    selectionChanged();
  }
  extend(node, offset = 0) {
    const state = requireSelection(this);
    requireArguments('extend', arguments.length, 1);
    const range = selectionRangeState();
    if (range === null) throw domException('InvalidStateError', 'There is no selection to extend.');
    const at = selectionBoundary(node, offset, 'extend');
    if (!inMainDocument(at.node)) return;
    const anchor = state.backwards ? range.end : range.start;
    const fresh = newSelectionRange(anchor.node, anchor.offset);
    const freshState = WeakMapGet(rangeStates, fresh);
    if (rootState(anchor.node) !== rootState(at.node)) {
      freshState.start = point(at.node, at.offset);
      freshState.end = point(at.node, at.offset);
      state.backwards = false;
    } else if (compareBoundary(anchor.node, anchor.offset, at.node, at.offset) <= 0) {
      freshState.end = point(at.node, at.offset);
      state.backwards = false;
    } else {
      freshState.start = point(at.node, at.offset);
      state.backwards = true;
    }
    state.range = fresh;
    state.directional = true;
    selectionChanged();
  }
  setBaseAndExtent(anchorNode, anchorOffset, focusNode, focusOffset) {
    const state = requireSelection(this);
    requireArguments('setBaseAndExtent', arguments.length, 4);
    const anchor = selectionBoundary(anchorNode, anchorOffset, 'setBaseAndExtent');
    const focus = selectionBoundary(focusNode, focusOffset, 'setBaseAndExtent');
    if (!inMainDocument(anchor.node) || !inMainDocument(focus.node)) return;
    const forward = compareBoundary(anchor.node, anchor.offset, focus.node, focus.offset) <= 0;
    const fresh = newSelectionRange(forward ? anchor.node : focus.node, forward ? anchor.offset : focus.offset);
    WeakMapGet(rangeStates, fresh).end = forward ? point(focus.node, focus.offset) : point(anchor.node, anchor.offset);
    state.range = fresh;
    state.backwards = !forward;
    state.directional = true;
    selectionChanged();
  }
  selectAllChildren(node) {
    const state = requireSelection(this);
    requireArguments('selectAllChildren', arguments.length, 1);
    const target = nodeArgument(node, 'selectAllChildren', 1);
    if (target.type === DOCUMENT_TYPE_NODE) throw domException('InvalidNodeTypeError', 'DocumentType cannot be a boundary container.');
    if (!inMainDocument(target)) return;
    const fresh = newSelectionRange(target, 0);
    WeakMapGet(rangeStates, fresh).end = point(target, nodeLength(target));
    state.range = fresh;
    state.backwards = false;
    state.directional = true;
    selectionChanged();
  }
  deleteFromDocument() {
    requireSelection(this);
    const range = selectionRangeState();
    if (range !== null) deleteRangeContents(range);
    selectionChanged();
  }
  containsNode(node, allowPartialContainment = false) {
    requireSelection(this);
    requireArguments('containsNode', arguments.length, 1);
    const target = nodeArgument(node, 'containsNode', 1);
    const range = selectionRangeState();
    if (range === null || rootState(target) !== rootState(range.start.node)) return false;
    const parent = target.parent;
    if (parent === null) return false;
    const index = indexOfState(target);
    const startsBefore = compareBoundary(range.start.node, range.start.offset, parent, index) <= 0;
    const endsAfter = compareBoundary(range.end.node, range.end.offset, parent, index + 1) >= 0;
    if (!BooleanCtor(allowPartialContainment)) return startsBefore && endsAfter;
    return compareBoundary(range.start.node, range.start.offset, parent, index + 1) < 0 &&
      compareBoundary(range.end.node, range.end.offset, parent, index) > 0;
  }
  toString() {
    requireSelection(this);
    return selectionState.range === null ? '' : FunctionCall(RangeInterface.prototype.toString, selectionState.range);
  }
  modify() { requireSelection(this); }
}
function getSelectionObject() {
  if (selectionState.object === null) {
    selectionState.object = new SelectionInterface(nodeToken);
    markUncloneable(selectionState.object);
  }
  return selectionState.object;
}
mixIn(DocumentInterface, {
  getSelection() {
    const state = requireDocument(this);
    return state === mainDocument ? getSelectionObject() : null;
  },
});
{
  defineProperty(windowGlobal, 'getSelection', {
    value: function getSelection() { return getSelectionObject(); }, writable: true, enumerable: true, configurable: true,
  });
}
installInterface('Selection', SelectionInterface);
