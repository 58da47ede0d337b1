// Node state: every node's internal record lives in one private weak map keyed by the node.
// Nothing of it is a property of the guest-visible object.
import '../frame/bootstrap.js'; // evaluated before this module
import { treeState } from './TreeState.js';
import { SlotStamp } from '../frame/slot-stamp.js';
import { DOCUMENT_FRAGMENT_NODE, ObjectFreeze, ObjectSetPrototypeOf, ReflectConstruct, TypeErrorCtor,
  childArrayIndexOf, defineProperty, newList } from '../frame/intrinsics.js';
import { EventTargetCtor, illegalInvocation, markUncloneable } from '../frame/bootstrap.js';
const ELEMENT_NODE = 1;
const ATTRIBUTE_NODE = 2;
const TEXT_NODE = 3;
const CDATA_SECTION_NODE = 4;
const PROCESSING_INSTRUCTION_NODE = 7;
const COMMENT_NODE = 8;
const DOCUMENT_NODE = 9;
const DOCUMENT_TYPE_NODE = 10;

// The node-state map: a private slot stamped on each node, read with a brand check. It behaves as
// a weak map keyed by the node (nothing outside the node holds the record) without the cost of a
// realm-wide ephemeron table that every collection has to trace.
class NodeStateSlot extends SlotStamp {
  #state;
  constructor(object, state) {
    super(object);
    this.#state = state;
  }
  static read(object) {
    return #state in object ? object.#state : undefined;
  }
}
const noAttributes = ObjectFreeze(newList());
// The child list of every document, fragment and element without children: the first insertion
// gives the node a list of its own (most elements of a large page are leaves).
const noChildren = ObjectFreeze(newList());
function extraOf(state) {
  if (state.extra === null) {
    state.extra = { __proto__: null, childNodesList: null, childrenCollection: null, attributeMap: null, classList: null };
  }
  return state.extra;
}
// Bumped by every change a live collection or node list could see.

// Records are class instances whose prototype chain ends at once: fast object shapes, and no
// guest-patchable prototype anywhere on the chain. Kind-specific fields are added by the creating
// code; the common ones stay few, since a record exists for every node. A field most nodes of a kind
// leave at its default is read from the kind's prototype and becomes an own field only where a node
// sets it (an element's prefix, a text's name fields), so it takes no room in the rest.
class NodeStateRecord {
  constructor(node, type, documentNode) {
    this.node = node;
    this.type = type;
    this.document = documentNode; // the node document (a document's own is itself)
    this.parent = null;
    if (type === DOCUMENT_NODE || type === DOCUMENT_FRAGMENT_NODE) this.children = noChildren; // others: null
    this.indexHint = 0; // the last known index among the parent's children
    this.data = '';
    this.extra = null; // views made on first use: child list, children collection, attribute map, class list
  }
}
// Text, comments and the like: their own class, so that their records are sized to their few
// fields and not to a document's many (one class's records share the room its largest shapes took).
class CharacterDataStateRecord {
  constructor(node, type, documentNode) {
    this.node = node;
    this.type = type;
    this.document = documentNode;
    this.parent = null;
    this.indexHint = 0;
    this.data = '';
    this.extra = null;
  }
}
class ElementStateRecord {
  constructor(node, documentNode, namespace, localName) {
    this.node = node;
    this.type = ELEMENT_NODE;
    this.document = documentNode;
    this.parent = null;
    this.children = noChildren;
    this.indexHint = 0;
    this.namespace = namespace;
    this.localName = localName;
    this.qualifiedName = null;
    this.attributes = noAttributes; // attribute records, a list of its own from the first one
    this.extra = null;
  }
}
// Defined, not assigned: the prototypes stay plain data holders, and an assignment to a record
// makes an own field as on any object.
function defineStateDefault(prototype, key, value) {
  defineProperty(prototype, key, { value, writable: true, enumerable: false, configurable: true });
}
// What a record that is not an element's leaves at its defaults.
function defineNonElementDefaults(prototype) {
  ObjectSetPrototypeOf(prototype, null);
  defineStateDefault(prototype, 'children', null);
  defineStateDefault(prototype, 'namespace', null);
  defineStateDefault(prototype, 'prefix', null);
  defineStateDefault(prototype, 'localName', null);
  defineStateDefault(prototype, 'qualifiedName', null);
  defineStateDefault(prototype, 'attributes', noAttributes);
}
defineNonElementDefaults(NodeStateRecord.prototype);
defineNonElementDefaults(CharacterDataStateRecord.prototype);
ObjectSetPrototypeOf(ElementStateRecord.prototype, null);
defineStateDefault(ElementStateRecord.prototype, 'data', '');
defineStateDefault(ElementStateRecord.prototype, 'prefix', null);
// A node object of an interface whose constructors do nothing but pass the token up to the event
// target's: the event target's constructor alone runs, with the interface as the new target (the
// object is the one the whole chain makes, without a frame for each class of it).
const noConstructArguments = ObjectFreeze(newList());
function newNodeObject(interfaceClass) {
  return ReflectConstruct(EventTargetCtor, noConstructArguments, interfaceClass);
}
function createNodeState(node, type, documentNode) {
  const state = isCharacterData(type) ? new CharacterDataStateRecord(node, type, documentNode)
    : new NodeStateRecord(node, type, documentNode);
  new NodeStateSlot(node, state);
  markUncloneable(node);
  return state;
}
function createElementNodeState(node, documentNode, namespace, prefix, localName) {
  const state = new ElementStateRecord(node, documentNode, namespace, localName);
  if (prefix !== null) state.prefix = prefix;
  new NodeStateSlot(node, state);
  markUncloneable(node);
  return state;
}
function stateOf(node) {
  return node !== null && (typeof node === 'object' || typeof node === 'function')
    ? NodeStateSlot.read(node) : undefined;
}
function requireNode(receiver, interfaceName) {
  const state = stateOf(receiver);
  if (state === undefined || state.type === ATTRIBUTE_NODE && interfaceName !== 'Node' && interfaceName !== 'Attr') {
    throw illegalInvocation(interfaceName);
  }
  return state;
}
function requireNodeOfTypes(receiver, interfaceName, types) {
  const state = stateOf(receiver);
  if (state === undefined || !types(state.type)) throw illegalInvocation(interfaceName);
  return state;
}
function nodeArgument(value, operation, position) {
  const state = stateOf(value);
  if (state === undefined) {
    throw new TypeErrorCtor("Failed to execute '" + operation + "' on 'Node': parameter " + position +
      " is not of type 'Node'.");
  }
  return state;
}
function isCharacterData(type) {
  return type === TEXT_NODE || type === COMMENT_NODE || type === CDATA_SECTION_NODE ||
    type === PROCESSING_INSTRUCTION_NODE;
}
function isElementState(state) {
  return state !== undefined && state.type === ELEMENT_NODE;
}

// -- tree order, without recursion: a walk keeps only the current node
function firstChildState(state) {
  return state.children !== null && state.children.length > 0 ? stateOf(state.children[0]) : undefined;
}
// The index of a child among its siblings: the remembered one when it still holds, else a
// two-ended search. Walks along siblings hand the hint on, so they stay constant time per step.
function childIndexOf(state) {
  const siblings = state.parent.children;
  const hint = state.indexHint;
  if (hint < siblings.length && siblings[hint] === state.node) return hint;
  const index = childArrayIndexOf(siblings, state.node);
  state.indexHint = index;
  return index;
}
function nextSiblingState(state) {
  const parent = state.parent;
  if (parent === null) return undefined;
  const siblings = parent.children;
  const index = childIndexOf(state);
  if (index + 1 >= siblings.length) return undefined;
  const next = stateOf(siblings[index + 1]);
  next.indexHint = index + 1;
  return next;
}
function previousSiblingState(state) {
  const parent = state.parent;
  if (parent === null) return undefined;
  const siblings = parent.children;
  const index = childIndexOf(state);
  if (index === 0) return undefined;
  const previous = stateOf(siblings[index - 1]);
  previous.indexHint = index - 1;
  return previous;
}
function indexOfState(state) {
  return state.parent === null ? 0 : childIndexOf(state);
}
// The node following `state` in tree order within `root`'s subtree, or undefined. Siblings are
// found through a per-walk index stack so a wide tree stays linear.
function createWalker(root) {
  return { __proto__: null, root, current: root, indexes: newList() };
}
function walkNext(walker) {
  const current = walker.current;
  if (current.children !== null && current.children.length > 0) {
    walker.indexes[walker.indexes.length] = 0;
    walker.current = stateOf(current.children[0]);
    return walker.current;
  }
  return walkPastChildren(walker);
}
// The node following the current one's subtree, leaving its descendants out.
function walkPastChildren(walker) {
  let node = walker.current;
  while (node !== walker.root && walker.indexes.length > 0) {
    const parent = node.parent;
    const next = walker.indexes[walker.indexes.length - 1] + 1;
    if (next < parent.children.length) {
      walker.indexes[walker.indexes.length - 1] = next;
      walker.current = stateOf(parent.children[next]);
      return walker.current;
    }
    walker.indexes.length = walker.indexes.length - 1;
    node = parent;
  }
  walker.current = undefined;
  return undefined;
}
function rootState(state) {
  let node = state;
  while (node.parent !== null) node = node.parent;
  return node;
}
function isInclusiveAncestor(ancestor, state) {
  for (let node = state; node !== null; node = node.parent) if (node === ancestor) return true;
  return false;
}
// Connected: the shadow-including root is a document (a shadow tree is connected with its host).
function isConnectedState(state) {
  let root = rootState(state);
  while (root.type === DOCUMENT_FRAGMENT_NODE && root.host !== undefined && root.host !== null) root = rootState(root.host);
  return root.type === DOCUMENT_NODE;
}
function ancestorChain(state) {
  const chain = newList();
  for (let node = state; node !== null; node = node.parent) chain[chain.length] = node;
  return chain;
}
// The concatenated data of the text descendants in tree order.
function descendantTextContent(state) {
  let text = '';
  const walker = createWalker(state);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type === TEXT_NODE || node.type === CDATA_SECTION_NODE) text += node.data;
  }
  return text;
}
function firstElementChildState(state) {
  const children = state.children;
  if (children === null) return undefined;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === ELEMENT_NODE) return child;
  }
  return undefined;
}
function documentElementState(documentState) {
  return firstElementChildState(documentState);
}

export { ELEMENT_NODE, ATTRIBUTE_NODE, TEXT_NODE, CDATA_SECTION_NODE, PROCESSING_INSTRUCTION_NODE, COMMENT_NODE,
  DOCUMENT_NODE, DOCUMENT_TYPE_NODE, SlotStamp, noAttributes, noChildren, extraOf, NodeStateRecord,
  defineStateDefault, newNodeObject, createNodeState, createElementNodeState, stateOf, requireNode,
  requireNodeOfTypes, nodeArgument, isCharacterData, isElementState, firstChildState, childIndexOf, nextSiblingState,
  previousSiblingState, indexOfState, createWalker, walkNext, walkPastChildren, rootState, isInclusiveAncestor,
  isConnectedState, ancestorChain, descendantTextContent, firstElementChildState, documentElementState };
