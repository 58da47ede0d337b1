// NodeFilter, NodeIterator and TreeWalker, after the DOM standard's traversal algorithms.
import '../components/shadow.js'; // evaluated before this module
import { FinalizationRegistryCtor, FinalizationRegistryRegister, FunctionCall, MathTrunc, NumberCtor, NumberIsFinite,
  ReflectDeleteProperty, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, WeakRefCtor, WeakRefDeref,
  defineProperty, newList, requireArguments, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, markUncloneable, nodeToken } from '../frame/bootstrap.js';
import { firstChildState, isInclusiveAncestor, nextSiblingState, nodeArgument, previousSiblingState, rootState,
  stateOf } from '../tree/node-state.js';
import { mixIn } from '../interfaces/character-data.js';
import { DocumentInterface, requireDocument } from '../interfaces/document.js';
import { registerTreeMutationConsumer } from '../components/mutation-observers.js';
import { installInterface } from '../window/globals.js';
import { windowGlobal } from '../window/window.js';
const FILTER_ACCEPT = 1;
const FILTER_REJECT = 2;
const FILTER_SKIP = 3;
// NodeFilter is a callback interface: a function object carrying the constants.
const NodeFilterObject = function NodeFilter() { throw illegalConstructor(); };
ReflectDeleteProperty(NodeFilterObject, 'prototype');
{
  const constants = [['FILTER_ACCEPT', 1], ['FILTER_REJECT', 2], ['FILTER_SKIP', 3], ['SHOW_ALL', 0xffffffff],
    ['SHOW_ELEMENT', 0x1], ['SHOW_ATTRIBUTE', 0x2], ['SHOW_TEXT', 0x4], ['SHOW_CDATA_SECTION', 0x8],
    ['SHOW_ENTITY_REFERENCE', 0x10], ['SHOW_ENTITY', 0x20], ['SHOW_PROCESSING_INSTRUCTION', 0x40], ['SHOW_COMMENT', 0x80],
    ['SHOW_DOCUMENT', 0x100], ['SHOW_DOCUMENT_TYPE', 0x200], ['SHOW_DOCUMENT_FRAGMENT', 0x400], ['SHOW_NOTATION', 0x800]];
  for (let i = 0; i < constants.length; i++) {
    defineProperty(NodeFilterObject, constants[i][0], { value: constants[i][1], writable: false, enumerable: true, configurable: false });
  }
  defineProperty(windowGlobal, 'NodeFilter', { value: NodeFilterObject, writable: true, enumerable: false, configurable: true });
}
const traversalStates = new WeakMapCtor();
function requireTraversal(receiver, interfaceName) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(traversalStates, receiver) : undefined;
  if (state === undefined || state.interfaceName !== interfaceName) throw illegalInvocation(interfaceName);
  return state;
}
// The filter steps: whatToShow first, then the guest filter, guarded against re-entry.
function traversalFilter(traverser, node) {
  if (traverser.active) throw domException('InvalidStateError', 'The traversal filter is already running.');
  const bit = 1 << (node.type - 1);
  if ((traverser.whatToShow & bit) === 0) return FILTER_SKIP;
  const filter = traverser.filter;
  if (filter === null) return FILTER_ACCEPT;
  traverser.active = true;
  try {
    let result;
    if (typeof filter === 'function') {
      result = FunctionCall(filter, undefined, node.node);
    } else {
      const acceptNode = filter.acceptNode;
      if (typeof acceptNode !== 'function') throw new TypeErrorCtor("The provided filter has no callable 'acceptNode'.");
      result = FunctionCall(acceptNode, filter, node.node);
    }
    return webIdlUnsignedShort(result);
  } finally {
    traverser.active = false;
  }
}
function webIdlUnsignedShort(value) {
  const number = NumberCtor(value);
  if (!NumberIsFinite(number)) return 0;
  const truncated = MathTrunc(number) % 65536;
  return truncated < 0 ? truncated + 65536 : truncated;
}
function createTraverser(interfaceName, root, whatToShow, filter) {
  return {
    __proto__: null, interfaceName, root, whatToShow: webIdlUnsignedLong(whatToShow),
    filter: filter === undefined ? null : filter, active: false, reference: root, pointerBeforeReference: true, current: root,
  };
}
// Tree order within `root`, forwards and backwards.
function followingState(node, root) {
  const first = firstChildState(node);
  if (first !== undefined) return first;
  for (let n = node; n !== null && n !== root; n = n.parent) {
    const next = nextSiblingState(n);
    if (next !== undefined) return next;
  }
  return null;
}
function lastInclusiveDescendant(node) {
  let n = node;
  while (n.children !== null && n.children.length > 0) n = stateOf(n.children[n.children.length - 1]);
  return n;
}
function precedingState(node, root) {
  if (node === root) return null;
  const previous = previousSiblingState(node);
  if (previous !== undefined) return lastInclusiveDescendant(previous);
  return node.parent;
}

// -- NodeIterator
let nodeIteratorCount = 0;
let nodeIteratorRelease = null;
const liveNodeIterators = newList();
class NodeIteratorInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get root() { return requireTraversal(this, 'NodeIterator').root.node; }
  get referenceNode() { return requireTraversal(this, 'NodeIterator').reference.node; }
  get pointerBeforeReferenceNode() { return requireTraversal(this, 'NodeIterator').pointerBeforeReference; }
  get whatToShow() { return requireTraversal(this, 'NodeIterator').whatToShow; }
  get filter() { return requireTraversal(this, 'NodeIterator').filter; }
  nextNode() { return nodeIteratorTraverse(requireTraversal(this, 'NodeIterator'), true); }
  previousNode() { return nodeIteratorTraverse(requireTraversal(this, 'NodeIterator'), false); }
  detach() { requireTraversal(this, 'NodeIterator'); }
}
function nodeIteratorTraverse(iterator, next) {
  let node = iterator.reference;
  let before = iterator.pointerBeforeReference;
  for (;;) {
    if (next) {
      if (!before) {
        const following = followingState(node, iterator.root);
        if (following === null) return null;
        node = following;
      } else {
        before = false;
      }
    } else if (before) {
      const preceding = precedingState(node, iterator.root);
      if (preceding === null) return null;
      node = preceding;
    } else {
      before = true;
    }
    const result = traversalFilter(iterator, node);
    if (result === FILTER_ACCEPT) break;
  }
  iterator.reference = node;
  iterator.pointerBeforeReference = before;
  return node.node;
}
// The pre-removal steps: an iterator whose reference is inside the removed subtree moves out of it.
function nodeIteratorsRemovingSteps(toBeRemoved) {
  for (let i = 0; i < liveNodeIterators.length; i++) {
    const iterator = WeakRefDeref(liveNodeIterators[i]);
    if (iterator === undefined) continue;
    if (!isInclusiveAncestor(toBeRemoved, iterator.reference) || toBeRemoved === iterator.root) continue;
    if (rootState(toBeRemoved) !== rootState(iterator.root)) continue;
    if (iterator.pointerBeforeReference) {
      let next = null;
      for (let n = toBeRemoved; n !== null && n !== iterator.root; n = n.parent) {
        const sibling = nextSiblingState(n);
        if (sibling !== undefined) { next = sibling; break; }
      }
      if (next !== null) { iterator.reference = next; continue; }
      iterator.pointerBeforeReference = false;
    }
    const previous = previousSiblingState(toBeRemoved);
    iterator.reference = previous === undefined ? toBeRemoved.parent : lastInclusiveDescendant(previous);
  }
}
const nodeIteratorSweep = new FinalizationRegistryCtor(() => {
  let kept = 0;
  for (let i = 0; i < liveNodeIterators.length; i++) {
    if (WeakRefDeref(liveNodeIterators[i]) !== undefined) liveNodeIterators[kept++] = liveNodeIterators[i];
  }
  liveNodeIterators.length = kept;
  if (kept === 0 && nodeIteratorRelease !== null) { nodeIteratorRelease(); nodeIteratorRelease = null; }
});

// -- TreeWalker
class TreeWalkerInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get root() { return requireTraversal(this, 'TreeWalker').root.node; }
  get whatToShow() { return requireTraversal(this, 'TreeWalker').whatToShow; }
  get filter() { return requireTraversal(this, 'TreeWalker').filter; }
  get currentNode() { return requireTraversal(this, 'TreeWalker').current.node; }
  set currentNode(value) {
    const walker = requireTraversal(this, 'TreeWalker');
    const state = stateOf(value);
    if (state === undefined) throw new TypeErrorCtor("Failed to set the 'currentNode' property on 'TreeWalker': The provided value is not of type 'Node'.");
    walker.current = state;
  }
  parentNode() {
    const walker = requireTraversal(this, 'TreeWalker');
    let node = walker.current;
    while (node !== null && node !== walker.root) {
      node = node.parent;
      if (node !== null && traversalFilter(walker, node) === FILTER_ACCEPT) {
        walker.current = node;
        return node.node;
      }
    }
    return null;
  }
  firstChild() { return treeWalkerChildren(requireTraversal(this, 'TreeWalker'), true); }
  lastChild() { return treeWalkerChildren(requireTraversal(this, 'TreeWalker'), false); }
  nextSibling() { return treeWalkerSiblings(requireTraversal(this, 'TreeWalker'), true); }
  previousSibling() { return treeWalkerSiblings(requireTraversal(this, 'TreeWalker'), false); }
  previousNode() {
    const walker = requireTraversal(this, 'TreeWalker');
    let node = walker.current;
    while (node !== walker.root) {
      let sibling = previousSiblingState(node);
      while (sibling !== undefined) {
        node = sibling;
        let result = traversalFilter(walker, node);
        while (result !== FILTER_REJECT && node.children !== null && node.children.length > 0) {
          node = stateOf(node.children[node.children.length - 1]);
          result = traversalFilter(walker, node);
        }
        if (result === FILTER_ACCEPT) {
          walker.current = node;
          return node.node;
        }
        sibling = previousSiblingState(node);
      }
      if (node === walker.root || node.parent === null) return null;
      node = node.parent;
      if (traversalFilter(walker, node) === FILTER_ACCEPT) {
        walker.current = node;
        return node.node;
      }
    }
    return null;
  }
  nextNode() {
    const walker = requireTraversal(this, 'TreeWalker');
    let node = walker.current;
    let result = FILTER_ACCEPT;
    for (;;) {
      while (result !== FILTER_REJECT && node.children !== null && node.children.length > 0) {
        node = stateOf(node.children[0]);
        result = traversalFilter(walker, node);
        if (result === FILTER_ACCEPT) {
          walker.current = node;
          return node.node;
        }
      }
      let sibling = null;
      for (let temporary = node; temporary !== null; temporary = temporary.parent) {
        if (temporary === walker.root) return null;
        const next = nextSiblingState(temporary);
        if (next !== undefined) { sibling = next; break; }
      }
      if (sibling === null) return null;
      node = sibling;
      result = traversalFilter(walker, node);
      if (result === FILTER_ACCEPT) {
        walker.current = node;
        return node.node;
      }
    }
  }
}
function treeWalkerChildren(walker, first) {
  let node = walker.current.children !== null && walker.current.children.length > 0
    ? stateOf(walker.current.children[first ? 0 : walker.current.children.length - 1]) : undefined;
  while (node !== undefined) {
    const result = traversalFilter(walker, node);
    if (result === FILTER_ACCEPT) {
      walker.current = node;
      return node.node;
    }
    if (result === FILTER_SKIP && node.children !== null && node.children.length > 0) {
      node = stateOf(node.children[first ? 0 : node.children.length - 1]);
      continue;
    }
    for (;;) {
      const sibling = first ? nextSiblingState(node) : previousSiblingState(node);
      if (sibling !== undefined) { node = sibling; break; }
      const parent = node.parent;
      if (parent === null || parent === walker.root || parent === walker.current) return null;
      node = parent;
    }
  }
  return null;
}
function treeWalkerSiblings(walker, next) {
  let node = walker.current;
  if (node === walker.root) return null;
  for (;;) {
    let sibling = next ? nextSiblingState(node) : previousSiblingState(node);
    while (sibling !== undefined) {
      node = sibling;
      const result = traversalFilter(walker, node);
      if (result === FILTER_ACCEPT) {
        walker.current = node;
        return node.node;
      }
      sibling = node.children !== null && node.children.length > 0
        ? stateOf(node.children[next ? 0 : node.children.length - 1]) : undefined;
      if (result === FILTER_REJECT || sibling === undefined) sibling = next ? nextSiblingState(node) : previousSiblingState(node);
    }
    node = node.parent;
    if (node === null || node === walker.root) return null;
    if (traversalFilter(walker, node) === FILTER_ACCEPT) return null;
  }
}
mixIn(DocumentInterface, {
  createNodeIterator(root, whatToShow = 0xffffffff, filter = null) {
    requireDocument(this);
    requireArguments('createNodeIterator', arguments.length, 1);
    const state = nodeArgument(root, 'createNodeIterator', 1);
    const iterator = new NodeIteratorInterface(nodeToken);
    const traverser = createTraverser('NodeIterator', state, whatToShow, filter);
    WeakMapSet(traversalStates, iterator, traverser);
    markUncloneable(iterator);
    liveNodeIterators[liveNodeIterators.length] = new WeakRefCtor(traverser);
    FinalizationRegistryRegister(nodeIteratorSweep, iterator, 0);
    if (nodeIteratorRelease === null) nodeIteratorRelease = registerTreeMutationConsumer();
    return iterator;
  },
  createTreeWalker(root, whatToShow = 0xffffffff, filter = null) {
    requireDocument(this);
    requireArguments('createTreeWalker', arguments.length, 1);
    const state = nodeArgument(root, 'createTreeWalker', 1);
    const walker = new TreeWalkerInterface(nodeToken);
    WeakMapSet(traversalStates, walker, createTraverser('TreeWalker', state, whatToShow, filter));
    markUncloneable(walker);
    return walker;
  },
});
installInterface('NodeIterator', NodeIteratorInterface);
installInterface('TreeWalker', TreeWalkerInterface);

export { nodeIteratorsRemovingSteps };
