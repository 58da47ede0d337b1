// Ranges: static and live boundary pairs, comparisons, content operations and the live updates
// that follow tree and text changes.
import './node-iterators.js'; // evaluated before this module
import { BooleanCtor, DOCUMENT_FRAGMENT_NODE, FinalizationRegistryCtor, FinalizationRegistryRegister, HTML_NAMESPACE,
  MathMax, ObjectCreate, ObjectSetPrototypeOf, StringSlice, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet,
  WeakRefCtor, WeakRefDeref, defineProperty, newList, requireArguments, webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, markUncloneable, nodeToken } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, CDATA_SECTION_NODE, COMMENT_NODE, DOCUMENT_NODE, DOCUMENT_TYPE_NODE, ELEMENT_NODE,
  PROCESSING_INSTRUCTION_NODE, TEXT_NODE, createWalker, indexOfState, isCharacterData, isInclusiveAncestor,
  nextSiblingState, nodeArgument, rootState, stateOf, walkNext } from '../tree/node-state.js';
import { ensurePreInsertionValidity, hierarchyError, insertNode, ownerDocumentFor, removeNode, replaceAll } from '../tree/mutation.js';
import { precedesInTreeOrder } from '../interfaces/node.js';
import { cloneNodeState, createDocumentFragmentState, currentDocumentHolder, mixIn, replaceData, splitText,
  substringData } from '../interfaces/character-data.js';
import { createElementState } from '../interfaces/element.js';
import { DocumentInterface, bodyState, requireDocument } from '../interfaces/document.js';
import { parseMarkupFragment } from '../markup/entry-points.js';
import { registerTreeMutationConsumer } from '../components/mutation-observers.js';
import { installInterface } from '../window/globals.js';
const rangeStates = new WeakMapCtor();
const liveRangeRefs = newList();
let liveRangeCount = 0;
const liveRangeSweep = new FinalizationRegistryCtor((lease) => {
  lease();
  liveRangeCount--;
  let kept = 0;
  for (let i = 0; i < liveRangeRefs.length; i++) {
    if (WeakRefDeref(liveRangeRefs[i]) !== undefined) liveRangeRefs[kept++] = liveRangeRefs[i];
  }
  liveRangeRefs.length = kept;
});
function nodeLength(state) {
  if (state.type === DOCUMENT_TYPE_NODE || state.type === ATTRIBUTE_NODE) return 0;
  if (isCharacterData(state.type)) return state.data.length;
  return state.children.length;
}
function isTextLike(state) {
  return isCharacterData(state.type);
}
function requireAbstractRange(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(rangeStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('AbstractRange');
  return state;
}
function requireRange(receiver) {
  const state = requireAbstractRange(receiver);
  if (!state.live) throw illegalInvocation('Range');
  return state;
}
function point(node, offset) {
  return { __proto__: null, node, offset };
}
// -1, 0 or 1 for boundary points of one tree.
function compareBoundary(aNode, aOffset, bNode, bOffset) {
  if (aNode === bNode) return aOffset === bOffset ? 0 : aOffset < bOffset ? -1 : 1;
  if (precedesInTreeOrder(bNode, aNode)) return -compareBoundary(bNode, bOffset, aNode, aOffset);
  if (isInclusiveAncestor(aNode, bNode)) {
    let child = bNode;
    while (child.parent !== aNode) child = child.parent;
    return indexOfState(child) < aOffset ? 1 : -1;
  }
  return -1;
}
function checkBoundary(node, offset) {
  if (node.type === DOCUMENT_TYPE_NODE) throw domException('InvalidNodeTypeError', 'DocumentType cannot be a boundary container.');
  if (offset > nodeLength(node)) throw domException('IndexSizeError', 'Offset exceeds node length.');
}
function setRangeStart(range, node, offset) {
  checkBoundary(node, offset);
  if (rootState(node) !== rootState(range.end.node) || compareBoundary(node, offset, range.end.node, range.end.offset) > 0) {
    range.end = point(node, offset);
  }
  range.start = point(node, offset);
}
function setRangeEnd(range, node, offset) {
  checkBoundary(node, offset);
  if (rootState(node) !== rootState(range.start.node) || compareBoundary(node, offset, range.start.node, range.start.offset) < 0) {
    range.start = point(node, offset);
  }
  range.end = point(node, offset);
}
function parentOrThrow(node) {
  if (node.parent === null) throw domException('InvalidNodeTypeError', 'The node has no parent.');
  return node.parent;
}
class AbstractRangeInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get startContainer() { return requireAbstractRange(this).start.node.node; }
  get startOffset() { return requireAbstractRange(this).start.offset; }
  get endContainer() { return requireAbstractRange(this).end.node.node; }
  get endOffset() { return requireAbstractRange(this).end.offset; }
  get collapsed() {
    const state = requireAbstractRange(this);
    return state.start.node === state.end.node && state.start.offset === state.end.offset;
  }
}
class StaticRangeInterface extends AbstractRangeInterface {
  constructor(init) {
    super(nodeToken);
    if (init === null || (typeof init !== 'object' && typeof init !== 'function')) {
      throw new TypeErrorCtor('StaticRange requires a boundary dictionary');
    }
    const endContainer = init.endContainer;
    const endOffset = init.endOffset;
    const startContainer = init.startContainer;
    const startOffset = init.startOffset;
    const end = nodeArgument(endContainer, 'StaticRange', 1);
    if (endOffset === undefined) throw new TypeErrorCtor('endOffset is required');
    const start = nodeArgument(startContainer, 'StaticRange', 1);
    if (startOffset === undefined) throw new TypeErrorCtor('startOffset is required');
    if (start.type === DOCUMENT_TYPE_NODE || start.type === ATTRIBUTE_NODE || end.type === DOCUMENT_TYPE_NODE || end.type === ATTRIBUTE_NODE) {
      throw domException('InvalidNodeTypeError', 'Invalid static boundary container.');
    }
    WeakMapSet(rangeStates, this, {
      __proto__: null, live: false, start: point(start, webIdlUnsignedLong(startOffset)), end: point(end, webIdlUnsignedLong(endOffset)),
    });
    markUncloneable(this);
  }
}
function createLiveRange(object, documentState) {
  const state = { __proto__: null, live: true, start: point(documentState, 0), end: point(documentState, 0), object };
  WeakMapSet(rangeStates, object, state);
  markUncloneable(object);
  liveRangeRefs[liveRangeRefs.length] = new WeakRefCtor(state);
  liveRangeCount++;
  FinalizationRegistryRegister(liveRangeSweep, object, registerTreeMutationConsumer());
  return state;
}
class RangeInterface extends AbstractRangeInterface {
  constructor() {
    super(nodeToken);
    createLiveRange(this, currentDocumentHolder.state);
  }
  get commonAncestorContainer() {
    const state = requireRange(this);
    let node = state.start.node;
    while (!isInclusiveAncestor(node, state.end.node)) node = node.parent;
    return node.node;
  }
  setStart(node, offset) {
    const state = requireRange(this);
    if (arguments.length < 2) throw new TypeErrorCtor('Two boundary arguments are required');
    setRangeStart(state, nodeArgument(node, 'setStart', 1), webIdlUnsignedLong(offset));
  }
  setEnd(node, offset) {
    const state = requireRange(this);
    if (arguments.length < 2) throw new TypeErrorCtor('Two boundary arguments are required');
    setRangeEnd(state, nodeArgument(node, 'setEnd', 1), webIdlUnsignedLong(offset));
  }
  setStartBefore(node) {
    const state = requireRange(this);
    requireArguments('setStartBefore', arguments.length, 1);
    const target = nodeArgument(node, 'setStartBefore', 1);
    setRangeStart(state, parentOrThrow(target), indexOfState(target));
  }
  setStartAfter(node) {
    const state = requireRange(this);
    requireArguments('setStartAfter', arguments.length, 1);
    const target = nodeArgument(node, 'setStartAfter', 1);
    setRangeStart(state, parentOrThrow(target), indexOfState(target) + 1);
  }
  setEndBefore(node) {
    const state = requireRange(this);
    requireArguments('setEndBefore', arguments.length, 1);
    const target = nodeArgument(node, 'setEndBefore', 1);
    setRangeEnd(state, parentOrThrow(target), indexOfState(target));
  }
  setEndAfter(node) {
    const state = requireRange(this);
    requireArguments('setEndAfter', arguments.length, 1);
    const target = nodeArgument(node, 'setEndAfter', 1);
    setRangeEnd(state, parentOrThrow(target), indexOfState(target) + 1);
  }
  collapse(toStart = false) {
    const state = requireRange(this);
    if (BooleanCtor(toStart)) state.end = point(state.start.node, state.start.offset);
    else state.start = point(state.end.node, state.end.offset);
  }
  selectNode(node) {
    const state = requireRange(this);
    requireArguments('selectNode', arguments.length, 1);
    const target = nodeArgument(node, 'selectNode', 1);
    const parent = parentOrThrow(target);
    const index = indexOfState(target);
    state.start = point(parent, index);
    state.end = point(parent, index + 1);
  }
  selectNodeContents(node) {
    const state = requireRange(this);
    requireArguments('selectNodeContents', arguments.length, 1);
    const target = nodeArgument(node, 'selectNodeContents', 1);
    if (target.type === DOCUMENT_TYPE_NODE) throw domException('InvalidNodeTypeError', 'DocumentType cannot be a boundary container.');
    state.start = point(target, 0);
    state.end = point(target, nodeLength(target));
  }
  compareBoundaryPoints(how, sourceRange) {
    const state = requireRange(this);
    if (arguments.length < 2) throw new TypeErrorCtor('Two arguments are required');
    const mode = webIdlUnsignedLong(how) % 65536;
    const source = requireRange(sourceRange);
    if (mode > 3) throw domException('NotSupportedError', 'Unknown comparison mode.');
    if (rootState(state.start.node) !== rootState(source.start.node)) throw domException('WrongDocumentError', 'Ranges have different roots.');
    const mine = mode === 0 || mode === 3 ? state.start : state.end;
    const theirs = mode === 0 || mode === 1 ? source.start : source.end;
    return compareBoundary(mine.node, mine.offset, theirs.node, theirs.offset);
  }
  isPointInRange(node, offset) {
    const state = requireRange(this);
    if (arguments.length < 2) throw new TypeErrorCtor('Two boundary arguments are required');
    const target = nodeArgument(node, 'isPointInRange', 1);
    const at = webIdlUnsignedLong(offset);
    if (rootState(target) !== rootState(state.start.node)) return false;
    checkBoundary(target, at);
    return compareBoundary(target, at, state.start.node, state.start.offset) >= 0 &&
      compareBoundary(target, at, state.end.node, state.end.offset) <= 0;
  }
  comparePoint(node, offset) {
    const state = requireRange(this);
    if (arguments.length < 2) throw new TypeErrorCtor('Two boundary arguments are required');
    const target = nodeArgument(node, 'comparePoint', 1);
    const at = webIdlUnsignedLong(offset);
    if (rootState(target) !== rootState(state.start.node)) throw domException('WrongDocumentError', 'Point has a different root.');
    checkBoundary(target, at);
    if (compareBoundary(target, at, state.start.node, state.start.offset) < 0) return -1;
    if (compareBoundary(target, at, state.end.node, state.end.offset) > 0) return 1;
    return 0;
  }
  intersectsNode(node) {
    const state = requireRange(this);
    requireArguments('intersectsNode', arguments.length, 1);
    const target = nodeArgument(node, 'intersectsNode', 1);
    if (rootState(target) !== rootState(state.start.node)) return false;
    const parent = target.parent;
    if (parent === null) return true;
    const index = indexOfState(target);
    return compareBoundary(parent, index, state.end.node, state.end.offset) < 0 &&
      compareBoundary(parent, index + 1, state.start.node, state.start.offset) > 0;
  }
  cloneRange() {
    const state = requireRange(this);
    const copy = ObjectCreate(RangeInterface.prototype);
    const copyState = createLiveRange(copy, state.start.node.document ?? state.start.node);
    copyState.start = point(state.start.node, state.start.offset);
    copyState.end = point(state.end.node, state.end.offset);
    return copy;
  }
  detach() { requireRange(this); }
  toString() {
    const state = requireRange(this);
    const start = state.start;
    const end = state.end;
    if (start.node === end.node && (start.node.type === TEXT_NODE || start.node.type === CDATA_SECTION_NODE)) {
      return StringSlice(start.node.data, start.offset, end.offset);
    }
    let out = '';
    if (start.node.type === TEXT_NODE || start.node.type === CDATA_SECTION_NODE) out += StringSlice(start.node.data, start.offset);
    const root = rootState(start.node);
    const walker = createWalker(root);
    for (let node = root; node !== undefined; node = walkNext(walker)) {
      if ((node.type === TEXT_NODE || node.type === CDATA_SECTION_NODE) && isContainedIn(node, state)) out += node.data;
    }
    if (end.node.type === TEXT_NODE || end.node.type === CDATA_SECTION_NODE) out += StringSlice(end.node.data, 0, end.offset);
    return out;
  }
  deleteContents() { deleteRangeContents(requireRange(this)); }
  extractContents() { return extractRangeContents(requireRange(this), true).node; }
  cloneContents() { return extractRangeContents(requireRange(this), false).node; }
  insertNode(node) {
    const state = requireRange(this);
    requireArguments('insertNode', arguments.length, 1);
    insertIntoRange(state, nodeArgument(node, 'insertNode', 1));
  }
  surroundContents(newParent) {
    const state = requireRange(this);
    requireArguments('surroundContents', arguments.length, 1);
    const parent = nodeArgument(newParent, 'surroundContents', 1);
    const common = commonAncestorState(state);
    for (let n = state.start.node; n !== common; n = n.parent) {
      if (n.type !== TEXT_NODE && n !== state.start.node) throw domException('InvalidStateError', 'A non-Text node is partially contained.');
      if (n.type !== TEXT_NODE && n === state.start.node && n !== common) throw domException('InvalidStateError', 'A non-Text node is partially contained.');
    }
    for (let n = state.end.node; n !== common; n = n.parent) {
      if (n.type !== TEXT_NODE) throw domException('InvalidStateError', 'A non-Text node is partially contained.');
    }
    if (parent.type === DOCUMENT_NODE || parent.type === DOCUMENT_TYPE_NODE || parent.type === DOCUMENT_FRAGMENT_NODE) {
      throw domException('InvalidNodeTypeError', 'Invalid surrounding node.');
    }
    const fragment = extractRangeContents(state, true);
    if (parent.children !== null && parent.children.length > 0) replaceAll(null, parent);
    insertIntoRange(state, parent);
    insertNode(parent, fragment, null);
    const p = parentOrThrow(parent);
    const index = indexOfState(parent);
    state.start = point(p, index);
    state.end = point(p, index + 1);
  }
  createContextualFragment(markup) {
    const state = requireRange(this);
    if (arguments.length === 0) throw new TypeErrorCtor('Markup is required');
    const source = webIdlDomString(markup);
    const start = state.start.node;
    let context = start.type === ELEMENT_NODE ? start : start.parent !== null && start.parent.type === ELEMENT_NODE ? start.parent : null;
    const documentState = ownerDocumentFor(start);
    if (context === null || (context.localName === 'html' && context.namespace === HTML_NAMESPACE)) {
      context = bodyState(documentState) ?? createElementState(documentState, 'body', HTML_NAMESPACE, null);
    }
    let result = null;
    parseMarkupFragment(context, source, (fragment) => { result = fragment; });
    return result.node;
  }
}
function commonAncestorState(range) {
  let node = range.start.node;
  while (!isInclusiveAncestor(node, range.end.node)) node = node.parent;
  return node;
}
function isContainedIn(node, range) {
  if (rootState(node) !== rootState(range.start.node)) return false;
  return compareBoundary(node, 0, range.start.node, range.start.offset) > 0 &&
    compareBoundary(node, nodeLength(node), range.end.node, range.end.offset) < 0;
}
function isPartiallyContained(node, range) {
  return isInclusiveAncestor(node, range.start.node) !== isInclusiveAncestor(node, range.end.node);
}
function deleteRangeContents(range) {
  const start = range.start;
  const end = range.end;
  if (start.node === end.node && start.offset === end.offset) return;
  if (start.node === end.node && isTextLike(start.node)) {
    replaceData(start.node, start.offset, end.offset - start.offset, '');
    return;
  }
  const remove = newList();
  const common = commonAncestorState(range);
  const walker = createWalker(common);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (isContainedIn(node, range) && !isContainedIn(node.parent, range)) remove[remove.length] = node;
  }
  let newNode;
  let newOffset;
  if (isInclusiveAncestor(start.node, end.node)) {
    newNode = start.node;
    newOffset = start.offset;
  } else {
    let reference = start.node;
    while (reference.parent !== null && !isInclusiveAncestor(reference.parent, end.node)) reference = reference.parent;
    newNode = reference.parent;
    newOffset = indexOfState(reference) + 1;
  }
  const startNode = start.node;
  const startOffset = start.offset;
  const endNode = end.node;
  const endOffset = end.offset;
  if (isTextLike(startNode)) replaceData(startNode, startOffset, nodeLength(startNode) - startOffset, '');
  for (let i = 0; i < remove.length; i++) removeNode(remove[i]);
  if (isTextLike(endNode)) replaceData(endNode, 0, endOffset, '');
  range.start = point(newNode, newOffset);
  range.end = point(newNode, newOffset);
}
// Partially contained elements are copied one level per nested step; a deeper boundary than this is
// refused before anything changes.
const RANGE_PARTIAL_DEPTH_LIMIT = 2048;
function partialDepth(range) {
  const common = commonAncestorState(range);
  let depth = 0;
  for (let n = range.start.node; n !== common && n !== null; n = n.parent) depth++;
  let endDepth = 0;
  for (let n = range.end.node; n !== common && n !== null; n = n.parent) endDepth++;
  return MathMax(depth, endDepth);
}
function extractRangeContents(range, extract) {
  if (range.live && partialDepth(range) > RANGE_PARTIAL_DEPTH_LIMIT) {
    throw domException('NotSupportedError', 'The range boundaries are nested too deeply to copy.');
  }
  const documentState = ownerDocumentFor(range.start.node);
  const fragment = createDocumentFragmentState(documentState);
  const start = range.start;
  const end = range.end;
  if (start.node === end.node && start.offset === end.offset) return fragment;
  const startNode = start.node;
  const startOffset = start.offset;
  const endNode = end.node;
  const endOffset = end.offset;
  if (startNode === endNode && isTextLike(startNode)) {
    const clone = cloneNodeState(startNode, null, false);
    clone.data = substringData(startNode, startOffset, endOffset - startOffset);
    insertNode(fragment, clone, null);
    if (extract) replaceData(startNode, startOffset, endOffset - startOffset, '');
    return fragment;
  }
  const common = commonAncestorState(range);
  let firstPartial = null;
  if (!isInclusiveAncestor(startNode, endNode)) {
    for (let i = 0; i < common.children.length; i++) {
      const child = stateOf(common.children[i]);
      if (isPartiallyContained(child, range)) { firstPartial = child; break; }
    }
  }
  let lastPartial = null;
  if (!isInclusiveAncestor(endNode, startNode)) {
    for (let i = common.children.length - 1; i >= 0; i--) {
      const child = stateOf(common.children[i]);
      if (isPartiallyContained(child, range)) { lastPartial = child; break; }
    }
  }
  const contained = newList();
  for (let i = 0; i < common.children.length; i++) {
    const child = stateOf(common.children[i]);
    if (isContainedIn(child, range)) {
      if (child.type === DOCUMENT_TYPE_NODE) throw hierarchyError('A fragment cannot contain a doctype.');
      contained[contained.length] = child;
    }
  }
  let newNode;
  let newOffset;
  if (extract) {
    if (isInclusiveAncestor(startNode, endNode)) {
      newNode = startNode;
      newOffset = startOffset;
    } else {
      let reference = startNode;
      while (reference.parent !== null && !isInclusiveAncestor(reference.parent, endNode)) reference = reference.parent;
      newNode = reference.parent;
      newOffset = indexOfState(reference) + 1;
    }
  }
  if (firstPartial !== null) {
    if (isTextLike(firstPartial)) {
      const clone = cloneNodeState(startNode, null, false);
      clone.data = substringData(startNode, startOffset, nodeLength(startNode) - startOffset);
      insertNode(fragment, clone, null);
      if (extract) replaceData(startNode, startOffset, nodeLength(startNode) - startOffset, '');
    } else {
      const clone = cloneNodeState(firstPartial, null, false);
      insertNode(fragment, clone, null);
      const sub = { __proto__: null, live: false, start: point(startNode, startOffset), end: point(firstPartial, nodeLength(firstPartial)) };
      const subFragment = extractRangeContents(sub, extract);
      insertNode(clone, subFragment, null);
    }
  }
  for (let i = 0; i < contained.length; i++) {
    if (extract) insertNode(fragment, contained[i], null);
    else insertNode(fragment, cloneNodeState(contained[i], null, true), null);
  }
  if (lastPartial !== null) {
    if (isTextLike(lastPartial)) {
      const clone = cloneNodeState(endNode, null, false);
      clone.data = substringData(endNode, 0, endOffset);
      insertNode(fragment, clone, null);
      if (extract) replaceData(endNode, 0, endOffset, '');
    } else {
      const clone = cloneNodeState(lastPartial, null, false);
      insertNode(fragment, clone, null);
      const sub = { __proto__: null, live: false, start: point(lastPartial, 0), end: point(endNode, endOffset) };
      const subFragment = extractRangeContents(sub, extract);
      insertNode(clone, subFragment, null);
    }
  }
  if (extract) {
    range.start = point(newNode, newOffset);
    range.end = point(newNode, newOffset);
  }
  return fragment;
}
function insertIntoRange(range, node) {
  const startNode = range.start.node;
  if (startNode.type === PROCESSING_INSTRUCTION_NODE || startNode.type === COMMENT_NODE ||
      (startNode.type === TEXT_NODE && startNode.parent === null) || startNode === node) {
    throw hierarchyError('Cannot insert at this boundary.');
  }
  let reference = null;
  if (startNode.type === TEXT_NODE) reference = startNode;
  else if (range.start.offset < startNode.children.length) reference = stateOf(startNode.children[range.start.offset]);
  const parent = reference === null ? startNode : reference.parent;
  ensurePreInsertionValidity(parent, node, reference);
  if (startNode.type === TEXT_NODE) reference = splitText(startNode, range.start.offset);
  if (node === reference) reference = nextSiblingState(reference) ?? null;
  if (node.parent !== null) removeNode(node);
  let newOffset = reference === null ? nodeLength(parent) : indexOfState(reference);
  newOffset += node.type === DOCUMENT_FRAGMENT_NODE ? node.children.length : 1;
  const wasCollapsed = range.start.node === range.end.node && range.start.offset === range.end.offset;
  insertNode(parent, node, reference);
  if (wasCollapsed) range.end = point(parent, newOffset);
}
const rangeConstants = [['START_TO_START', 0], ['START_TO_END', 1], ['END_TO_END', 2], ['END_TO_START', 3]];
for (let i = 0; i < rangeConstants.length; i++) {
  const entry = rangeConstants[i];
  defineProperty(RangeInterface, entry[0], { value: entry[1], writable: false, enumerable: true, configurable: false });
  defineProperty(RangeInterface.prototype, entry[0], { value: entry[1], writable: false, enumerable: true, configurable: false });
}
mixIn(DocumentInterface, {
  createRange() {
    const documentState = requireDocument(this);
    const range = ObjectCreate(RangeInterface.prototype);
    createLiveRange(range, documentState);
    return range;
  },
});

// -- live updates
function forEachLiveRange(visit) {
  for (let i = 0; i < liveRangeRefs.length; i++) {
    const range = WeakRefDeref(liveRangeRefs[i]);
    if (range !== undefined) visit(range);
  }
}
function rangesInsertedSteps(parent, inserted) {
  if (liveRangeCount === 0) return;
  const index = indexOfState(inserted[0]);
  const count = inserted.length;
  forEachLiveRange((range) => {
    if (range.start.node === parent && range.start.offset > index) range.start = point(parent, range.start.offset + count);
    if (range.end.node === parent && range.end.offset > index) range.end = point(parent, range.end.offset + count);
  });
}
function rangesRemovingSteps(parent, node, index) {
  if (liveRangeCount === 0) return;
  forEachLiveRange((range) => {
    if (isInclusiveAncestor(node, range.start.node)) range.start = point(parent, index);
    if (isInclusiveAncestor(node, range.end.node)) range.end = point(parent, index);
    if (range.start.node === parent && range.start.offset > index) range.start = point(parent, range.start.offset - 1);
    if (range.end.node === parent && range.end.offset > index) range.end = point(parent, range.end.offset - 1);
  });
}
function rangesRemovingAllSteps(parent) {
  if (liveRangeCount === 0) return;
  forEachLiveRange((range) => {
    if (isInclusiveAncestor(parent, range.start.node)) range.start = point(parent, 0);
    if (isInclusiveAncestor(parent, range.end.node)) range.end = point(parent, 0);
  });
}
function rangesReplacedDataSteps(node, offset, count, length) {
  if (liveRangeCount === 0) return;
  const adjust = (p) => {
    if (p.node !== node || p.offset <= offset) return p;
    return point(node, p.offset <= offset + count ? offset : p.offset + length - count);
  };
  forEachLiveRange((range) => {
    range.start = adjust(range.start);
    range.end = adjust(range.end);
  });
}
function rangesNormalizeSteps(kept, merged, mergedIndex, length) {
  if (liveRangeCount === 0) return;
  const parent = merged.parent;
  const adjust = (p) => {
    if (p.node === merged) return point(kept, p.offset + length);
    if (p.node === parent && p.offset === mergedIndex) return point(kept, length);
    return p;
  };
  forEachLiveRange((range) => {
    range.start = adjust(range.start);
    range.end = adjust(range.end);
  });
}
function rangesSplitSteps(node, offset, created) {
  if (liveRangeCount === 0 || node.parent === null) return;
  const parent = node.parent;
  const index = indexOfState(node);
  const adjust = (p) => {
    if (p.node === node && p.offset > offset) return point(created, p.offset - offset);
    if (p.node === parent && p.offset === index + 1) return point(parent, p.offset + 1);
    return p;
  };
  forEachLiveRange((range) => {
    range.start = adjust(range.start);
    range.end = adjust(range.end);
  });
}
ObjectSetPrototypeOf(StaticRangeInterface, AbstractRangeInterface);
installInterface('AbstractRange', AbstractRangeInterface);
installInterface('StaticRange', StaticRangeInterface);
installInterface('Range', RangeInterface);

export { rangeStates, liveRangeCount, nodeLength, requireRange, point, compareBoundary, checkBoundary,
  createLiveRange, RangeInterface, commonAncestorState, isContainedIn, deleteRangeContents, rangesInsertedSteps,
  rangesRemovingSteps, rangesRemovingAllSteps, rangesReplacedDataSteps, rangesNormalizeSteps, rangesSplitSteps };
