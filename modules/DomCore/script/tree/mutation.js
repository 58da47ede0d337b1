// Tree mutation: pre-insert, insert, remove, replace, replace all and adopt. Every check of an
// operation runs before anything changes, so a refused operation leaves the tree as it was.
import './node-state.js'; // evaluated before this module
import { noteLayoutTreeDirt, treeState } from './TreeState.js';
import { DOCUMENT_FRAGMENT_NODE, HTML_NAMESPACE, MapCtor, MapGet, MapSet, StringCtor, TypeErrorCtor, asciiUpper,
  childArrayIndexOf, mutationArraySet, mutationArraySlice, mutationArraySplice, newList, newListOf } from '../frame/intrinsics.js';
import { domException, invalidateNativeDisplayList, textControlsEnabled } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, CDATA_SECTION_NODE, COMMENT_NODE, DOCUMENT_NODE, DOCUMENT_TYPE_NODE, ELEMENT_NODE,
  TEXT_NODE, childIndexOf, createWalker, nextSiblingState, noChildren, rootState, stateOf, walkNext } from './node-state.js';
import { createDocumentFragmentState, createTextState } from '../interfaces/character-data.js';
import { statesOf } from '../components/scripts.js';
import { treeMutationHooksActive } from '../components/mutation-observers.js';
import { beginReplaceRecord, endReplaceRecord, treeInsertedSteps, treeRemovedFromFragmentSteps, treeRemovedSteps,
  treeRemovingAllSteps, treeRemovingSteps } from '../components/tree-hooks.js';
import { prepareStyleSheetAhead } from '../style/StyleSnapshot.js';
import { customElementDefinitionCount, enqueueCallbackReaction, withOwnCustomElementReactions } from '../components/custom-elements.js';
import { textControlContentChanged } from '../forms/TextControls.js';
import { isStyleSheetElement, styleChildrenChanged } from '../style/StyleGlobals.js';
function hierarchyError(message) {
  return domException('HierarchyRequestError', message);
}
function isParentType(type) {
  return type === ELEMENT_NODE || type === DOCUMENT_NODE || type === DOCUMENT_FRAGMENT_NODE;
}
function childArrayChanged(state) {
  treeState.treeRevision++;
  noteLayoutTreeDirt(state, childrenTextAlone(state));
  if (state.document !== null && state.document.rendering) invalidateNativeDisplayList();
  styleChildrenChanged(state);
  if (textControlsEnabled) textControlContentChanged(state);
}
// Whether an element's children are a few texts alone (none, or texts and comments): past a few,
// its change is not taken as a text's.
function childrenTextAlone(state) {
  const children = state.children;
  if (state.type !== ELEMENT_NODE || children === null || children.length > 4) return false;
  for (let i = 0; i < children.length; i++) {
    const type = stateOf(children[i]).type;
    if (type !== TEXT_NODE && type !== COMMENT_NODE && type !== CDATA_SECTION_NODE) return false;
  }
  return true;
}
function validateInsertionAncestry(parent, node) {
  if (!isParentType(parent.type)) throw hierarchyError('This node cannot have children.');
  // A node with no children, shadow root or template contents can only be a host-including
  // inclusive ancestor of the parent by being it.
  const mayContain = node === parent || (node.children !== null && node.children.length > 0) ||
    (node.shadowRootState !== undefined && node.shadowRootState !== null) || node.templateContent !== undefined;
  if (mayContain && isHostIncludingInclusiveAncestor(node, parent)) {
    throw hierarchyError('The operation would yield an incorrect node tree.');
  }
}
// Up through parents, shadow hosts and template hosts.
function isHostIncludingInclusiveAncestor(ancestor, state) {
  for (let node = state; node !== null && node !== undefined;) {
    if (node === ancestor) return true;
    if (node.parent !== null) { node = node.parent; continue; }
    if (node.type !== DOCUMENT_FRAGMENT_NODE) return false;
    if (node.host !== undefined && node.host !== null) node = node.host;
    else if (node.templateHost !== undefined) node = node.templateHost;
    else return false;
  }
  return false;
}
function validateInsertionNode(parent, node) {
  if (node.type === DOCUMENT_NODE || node.type === ATTRIBUTE_NODE) {
    throw hierarchyError('This node type cannot be inserted.');
  }
  if (node.type === DOCUMENT_TYPE_NODE && parent.type !== DOCUMENT_NODE) {
    throw hierarchyError('DocumentType requires a Document parent.');
  }
}
// Simulates the document's resulting child list: the incoming nodes before `reference` (or at the
// end), `replaced` left out, or the incoming nodes alone for replace-all.
function validateDocumentChild(documentState, node, reference, replaced, replaceAll) {
  const incoming = node.type === DOCUMENT_FRAGMENT_NODE ? node.children : null;
  const list = newList();
  const addIncoming = () => {
    if (incoming === null) list[list.length] = node;
    else for (let i = 0; i < incoming.length; i++) list[list.length] = stateOf(incoming[i]);
  };
  if (!replaceAll) {
    const children = documentState.children;
    let placed = false;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (!placed && reference !== null && child === reference) { addIncoming(); placed = true; }
      if (child !== replaced) list[list.length] = child;
    }
    if (!placed) addIncoming();
  } else {
    addIncoming();
  }
  let elements = 0;
  let sawDoctype = false;
  for (let i = 0; i < list.length; i++) {
    const type = list[i].type;
    if (type === TEXT_NODE || type === CDATA_SECTION_NODE) {
      throw hierarchyError('The operation would yield an incorrect document tree.');
    }
    if (type === ELEMENT_NODE) {
      if (++elements > 1) throw hierarchyError('The operation would yield an incorrect document tree.');
    } else if (type === DOCUMENT_TYPE_NODE) {
      if (sawDoctype || elements > 0) throw hierarchyError('The operation would yield an incorrect document tree.');
      sawDoctype = true;
    }
  }
}
function validateFragmentChildren(parent, node) {
  if (node.type !== DOCUMENT_FRAGMENT_NODE) return;
  const children = node.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    validateInsertionAncestry(parent, child);
    validateInsertionNode(parent, child);
  }
}
function ensurePreInsertionValidity(parent, node, reference) {
  validateInsertionAncestry(parent, node);
  if (reference !== null && reference.parent !== parent) {
    throw domException('NotFoundError', 'The node before which the new node is to be inserted is not a child of this node.');
  }
  validateInsertionNode(parent, node);
  if (parent.type === DOCUMENT_NODE) validateDocumentChild(parent, node, reference, null, false);
  validateFragmentChildren(parent, node);
}
function ownerDocumentFor(state) {
  return state.type === DOCUMENT_NODE ? state : state.document;
}
// Adopt: the subtree gets the new node document (walked iteratively; attribute records too).
function adoptNodeValue(state, documentState) {
  if (state.parent !== null) removeNode(state);
  if (state.document === documentState) return;
  const oldDocument = state.document;
  const adopted = customElementDefinitionCount > 0 ? newList() : null;
  const walker = createWalker(state);
  for (let node = state; node !== undefined; node = walkNext(walker)) {
    node.document = documentState;
    if (adopted !== null && node.customElementState === 'custom') adopted[adopted.length] = node;
    if (node.type === ELEMENT_NODE) {
      node.qualifiedName = computeQualifiedName(node);
      const attributes = node.attributes;
      for (let i = 0; i < attributes.length; i++) {
        const attr = attributes[i];
        if (attr.node !== null) stateOf(attr.node).document = documentState;
      }
    }
  }
  treeState.treeRevision++;
  if (adopted !== null && adopted.length > 0) {
    withOwnCustomElementReactions(() => {
      for (let i = 0; i < adopted.length; i++) enqueueCallbackReaction(adopted[i], 'adoptedCallback', [oldDocument.node, documentState.node]);
    });
  }
}
// Elements of one name share its upper-case string (a large page kept one "DIV" an element); the
// table stops growing at a bound a document of made-up names could otherwise pass.
const upperQualifiedNames = new MapCtor();
let upperQualifiedNameCount = 0;
function computeQualifiedName(state) {
  const qualified = state.prefix === null ? state.localName : state.prefix + ':' + state.localName;
  if (!(state.namespace === HTML_NAMESPACE && state.document !== null && state.document.isHtmlDocument)) return qualified;
  let upper = MapGet(upperQualifiedNames, qualified);
  if (upper === undefined) {
    upper = asciiUpper(qualified);
    if (upperQualifiedNameCount < 4096) {
      MapSet(upperQualifiedNames, qualified, upper);
      upperQualifiedNameCount++;
    }
  }
  return upper;
}
// Puts one validated node (not a fragment) before `anchor` (a state or null).
function placeNode(parent, node, anchor) {
  const children = parent.children;
  if (anchor === null) {
    node.indexHint = children.length;
    // A first child starts a list of its own size (most elements of a large page have one); the
    // views over the list read it from the state.
    if (children.length === 0) parent.children = newListOf(node.node);
    else mutationArraySet(children, children.length, node.node);
  } else {
    const index = childArrayIndexOf(children, anchor.node);
    if (index < 0) throw domException('NotFoundError', 'The insertion reference is no longer a child.');
    mutationArraySplice(children, index, 0, node.node);
    node.indexHint = index;
  }
  node.parent = parent;
  childArrayChanged(parent);
}
function insertNode(parent, node, reference) {
  ensurePreInsertionValidity(parent, node, reference);
  let anchor = reference;
  if (anchor === node) anchor = nextSiblingState(node) ?? null;
  insertNodes(node, parent, anchor);
  return node;
}
function insertNodes(node, parent, anchor) {
  const documentState = ownerDocumentFor(parent);
  if (node.type === DOCUMENT_FRAGMENT_NODE) {
    const taken = mutationArraySlice(node.children);
    if (taken.length === 0) return;
    node.children.length = 0;
    childArrayChanged(node);
    if (parent.children === noChildren) parent.children = newList();
    const children = parent.children;
    let index = anchor === null ? children.length : childArrayIndexOf(children, anchor.node);
    if (index < 0) throw domException('NotFoundError', 'The insertion reference is no longer a child.');
    // One gap-opening pass for the whole run.
    const count = taken.length;
    const oldLength = children.length;
    for (let i = 0; i < count; i++) mutationArraySet(children, oldLength + i, undefined);
    for (let i = oldLength - 1; i >= index; i--) children[i + count] = children[i];
    for (let i = 0; i < count; i++) {
      const child = stateOf(taken[i]);
      child.parent = null;
      if (child.document !== documentState) adoptNodeValue(child, documentState);
      children[index + i] = taken[i];
      child.parent = parent;
    }
    childArrayChanged(parent);
    for (let i = 0; i < count; i++) {
      const child = stateOf(taken[i]);
      if (isStyleSheetElement(child)) prepareStyleSheetAhead(child);
    }
    if (treeMutationHooksActive()) treeRemovedFromFragmentSteps(node, taken);
    if (treeMutationHooksActive()) treeInsertedSteps(parent, statesOf(taken));
    return;
  }
  focusFixupHold++;
  try {
    if (node.document !== documentState && node.type !== DOCUMENT_NODE) adoptNodeValue(node, documentState);
    else if (node.parent !== null) removeNode(node);
    placeNode(parent, node, anchor);
    if (isStyleSheetElement(node)) prepareStyleSheetAhead(node);
    if (treeMutationHooksActive()) treeInsertedSteps(parent, [node]);
  } finally {
    focusFixupHold--;
  }
  if (focusFixupHold === 0) runFocusFixup();
}
// Input gestures that hold nodes (slider drags) hear every removed subtree; set by the input side.
// A removal that takes the focused element out of the document blurs it once the operation that
// removed it is complete (a replace or a move finishes first, so blur listeners see a whole tree).
// Set by the focus side: whether focus is inside a removed root, and the blur itself.
// Chromium blurs a focused element that a removal takes out while it is still in the tree, so its
// blur and focusout travel through the document; the public removals call this first. Set by the
// focus side: blurs now when focus is inside `root` (inside its children only, with `childrenOnly`)
// and gives whether it did.
function blurBeforeRemoving(root, childrenOnly) {
  return treeState.blurFocusBeforeRemoval !== null && treeState.blurFocusBeforeRemoval(root, childrenOnly);
}
let focusFixupHold = 0;
let focusFixupDue = false;
function noteRemovalForFocus(root) {
  if (treeState.removalTakesFocus !== null && treeState.removalTakesFocus(root)) focusFixupDue = true;
  if (focusFixupHold === 0) runFocusFixup();
}
function runFocusFixup() {
  if (!focusFixupDue) return;
  focusFixupDue = false;
  if (treeState.blurRemovedFocus !== null) treeState.blurRemovedFocus();
}
function withFocusFixupHeld(operation) {
  focusFixupHold++;
  try {
    return operation();
  } finally {
    focusFixupHold--;
    if (focusFixupHold === 0) runFocusFixup();
  }
}
function removeNode(node) {
  const parent = node.parent;
  if (parent === null) return;
  const children = parent.children;
  const index = childIndexOf(node);
  const removal = treeMutationHooksActive() ? treeRemovingSteps(parent, node, index) : null;
  mutationArraySplice(children, index, 1);
  node.parent = null;
  childArrayChanged(parent);
  if (treeState.removedSubtreeInputWatch !== null) treeState.removedSubtreeInputWatch(node);
  if (removal !== null) treeRemovedSteps(parent, [node], removal);
  noteRemovalForFocus(node);
}
function removeChild(parent, child) {
  if (child.parent !== parent) {
    throw domException('NotFoundError', 'The node to be removed is not a child of this node.');
  }
  if (blurBeforeRemoving(child, false) && child.parent !== parent) {
    throw domException('NotFoundError', "The node to be removed is no longer a child of this node. Perhaps it was moved in a 'blur' event handler?");
  }
  removeNode(child);
  return child;
}
function replaceNode(parent, child, node, blurred = false) {
  validateInsertionAncestry(parent, node);
  if (child.parent !== parent) {
    throw domException('NotFoundError', 'The node to be replaced is not a child of this node.');
  }
  validateInsertionNode(parent, node);
  if (parent.type === DOCUMENT_NODE) validateDocumentChild(parent, node, child, child, false);
  validateFragmentChildren(parent, node);
  // The blur's listeners may change the tree: the checks are made again on what they left.
  if (!blurred && blurBeforeRemoving(child, false)) return replaceNode(parent, child, node, true);
  let reference = nextSiblingState(child) ?? null;
  if (reference === node) reference = nextSiblingState(node) ?? null;
  withFocusFixupHeld(() => {
    if (node.parent !== null && node !== child) removeNode(node);
    const merge = beginReplaceRecord(parent);
    if (child.parent !== null && child !== node) removeNode(child);
    else if (child === node) removeNode(child);
    insertNodes(node, parent, reference);
    endReplaceRecord(merge);
  });
  return child;
}
function removeAllChildren(parent) {
  const children = parent.children;
  if (children.length === 0) return;
  const removed = treeMutationHooksActive() ? statesOf(children) : null;
  const removal = removed !== null ? treeRemovingAllSteps(parent, removed) : null;
  for (let i = 0; i < children.length; i++) stateOf(children[i]).parent = null;
  const watched = treeState.removedSubtreeInputWatch !== null || treeState.removalTakesFocus !== null ? statesOf(children) : null;
  children.length = 0;
  childArrayChanged(parent);
  if (watched !== null && treeState.removedSubtreeInputWatch !== null) {
    for (let i = 0; i < watched.length; i++) treeState.removedSubtreeInputWatch(watched[i]);
  }
  if (removal !== null) treeRemovedSteps(parent, removed, removal);
  if (watched !== null) {
    focusFixupHold++;
    for (let i = 0; i < watched.length; i++) noteRemovalForFocus(watched[i]);
    focusFixupHold--;
    if (focusFixupHold === 0) runFocusFixup();
  }
}
// replace all: `node` may be null.
function replaceAll(node, parent, blurred = false) {
  if (node !== null && parent.type === DOCUMENT_NODE) validateDocumentChild(parent, node, null, null, true);
  if (!blurred && blurBeforeRemoving(parent, true)) return replaceAll(node, parent, true);
  withFocusFixupHeld(() => {
    if (node !== null) {
      if (node.document !== ownerDocumentFor(parent)) adoptNodeValue(node, ownerDocumentFor(parent));
      else if (node.parent !== null && node.parent !== parent) removeNode(node);
    }
    const merge = beginReplaceRecord(parent);
    removeAllChildren(parent);
    if (node !== null) insertNodes(node, parent, null);
    endReplaceRecord(merge);
  });
}
// The variadic ParentNode/ChildNode argument conversion: nodes stay, other values become text.
function convertNodesIntoNode(args, documentState) {
  if (args.length === 1) {
    const only = stateOf(args[0]);
    if (only !== undefined) return only;
  }
  const fragment = createDocumentFragmentState(documentState);
  for (let i = 0; i < args.length; i++) {
    const value = args[i];
    let state = stateOf(value);
    if (state === undefined) {
      if (typeof value === 'symbol') throw new TypeErrorCtor('Cannot convert a Symbol to a string');
      state = createTextState(documentState, StringCtor(value));
    }
    if (args.length === 1) return state;
    ensurePreInsertionValidity(fragment, state, null);
    insertNodes(state, fragment, null);
  }
  return fragment;
}
// moveBefore: the state-preserving move within one tree; nothing is adopted or released.
function moveNodeBefore(parent, node, reference) {
  if (!(node.type === ELEMENT_NODE || node.type === TEXT_NODE || node.type === COMMENT_NODE) ||
      rootState(node) !== rootState(parent)) {
    throw hierarchyError('The node cannot be moved within this tree.');
  }
  validateInsertionAncestry(parent, node);
  if (reference !== null && reference.parent !== parent) {
    throw domException('NotFoundError', 'The reference is not a child of this node.');
  }
  validateInsertionNode(parent, node);
  if (parent.type === DOCUMENT_NODE) validateDocumentChild(parent, node, reference, null, false);
  let anchor = reference;
  if (anchor === node) anchor = nextSiblingState(node) ?? null;
  // The moved node keeps its focus: the fixup looks only once it is back in the tree.
  withFocusFixupHeld(() => {
    removeNode(node);
    placeNode(parent, node, anchor);
  });
}

export { hierarchyError, isParentType, ensurePreInsertionValidity, ownerDocumentFor, adoptNodeValue,
  computeQualifiedName, placeNode, insertNode, insertNodes, blurBeforeRemoving, removeNode, removeChild, replaceNode,
  replaceAll, convertNodesIntoNode, moveNodeBefore };
