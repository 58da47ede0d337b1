// Node: the members every node has.
import '../tree/collections.js'; // evaluated before this module
import { ArrayPop, BooleanCtor, DOCUMENT_FRAGMENT_NODE, WeakMapCtor, WeakMapGet, WeakMapSet, XMLNS_NAMESPACE,
  XML_NAMESPACE, childArrayIndexOf, defineProperty, newList, requireArguments, webIdlDomString,
  webIdlNullableDomString } from '../frame/intrinsics.js';
import { EventTargetCtor, illegalConstructor, nodeToken } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, CDATA_SECTION_NODE, COMMENT_NODE, DOCUMENT_NODE, DOCUMENT_TYPE_NODE, ELEMENT_NODE,
  PROCESSING_INSTRUCTION_NODE, TEXT_NODE, ancestorChain, descendantTextContent, documentElementState,
  isCharacterData, isConnectedState, isInclusiveAncestor, nextSiblingState, nodeArgument, previousSiblingState,
  requireNode, rootState, stateOf } from '../tree/node-state.js';
import { insertNode, insertNodes, ownerDocumentFor, removeChild, replaceAll, replaceNode } from '../tree/mutation.js';
import { attributeName, changeAttribute, findAttributeByNamespace } from '../tree/attributes.js';
import { childNodesOf } from '../tree/collections.js';
import { cloneNodeState, createTextState, normalizeState, replaceData } from './character-data.js';
import { customElementDefinitionCount, mayRunGuestCode, ownReactionScope, withCustomElementReactions } from '../components/custom-elements.js';
function nodeOrNull(state) {
  return state === undefined || state === null ? null : state.node;
}
function nodeName(state) {
  switch (state.type) {
    case ELEMENT_NODE: return state.qualifiedName;
    case ATTRIBUTE_NODE: return attributeName(state.record);
    case TEXT_NODE: return '#text';
    case CDATA_SECTION_NODE: return '#cdata-section';
    case PROCESSING_INSTRUCTION_NODE: return state.target;
    case COMMENT_NODE: return '#comment';
    case DOCUMENT_NODE: return '#document';
    case DOCUMENT_TYPE_NODE: return state.name;
    default: return '#document-fragment';
  }
}
function textContentOf(state) {
  switch (state.type) {
    case ELEMENT_NODE:
    case DOCUMENT_FRAGMENT_NODE:
      return descendantTextContent(state);
    case ATTRIBUTE_NODE:
      return state.record.value;
    case TEXT_NODE: case CDATA_SECTION_NODE: case COMMENT_NODE: case PROCESSING_INSTRUCTION_NODE:
      return state.data;
    default:
      return null;
  }
}
function setTextContent(state, value) {
  switch (state.type) {
    case ELEMENT_NODE:
    case DOCUMENT_FRAGMENT_NODE: {
      const text = value === null ? '' : webIdlDomString(value);
      if (state.children.length === 0 && (state.shadowRootState === undefined || state.shadowRootState === null)) {
        // Nothing to remove or blur (an element being built): replace all is the text's insertion alone.
        if (text !== '') insertNodes(createTextState(ownerDocumentFor(state), text), state, null);
        return;
      }
      replaceAll(text === '' ? null : createTextState(ownerDocumentFor(state), text), state);
      return;
    }
    case ATTRIBUTE_NODE:
      setAttrValue(state, value === null ? '' : webIdlDomString(value));
      return;
    case TEXT_NODE: case CDATA_SECTION_NODE: case COMMENT_NODE: case PROCESSING_INSTRUCTION_NODE:
      replaceData(state, 0, state.data.length, value === null ? '' : webIdlDomString(value));
      return;
    default:
  }
}
function setAttrValue(attrState, value) {
  const record = attrState.record;
  if (record.element === null) record.value = value;
  else changeAttribute(record.element, record, value);
}
const DOCUMENT_POSITION_DISCONNECTED = 0x01;
const DOCUMENT_POSITION_PRECEDING = 0x02;
const DOCUMENT_POSITION_FOLLOWING = 0x04;
const DOCUMENT_POSITION_CONTAINS = 0x08;
const DOCUMENT_POSITION_CONTAINED_BY = 0x10;
const DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC = 0x20;
// compareDocumentPosition as the DOM standard defines it, attributes included.
function compareDocumentPosition(reference, other) {
  if (reference === other) return 0;
  let node1 = other;
  let node2 = reference;
  let attr1 = null;
  let attr2 = null;
  if (node1.type === ATTRIBUTE_NODE) { attr1 = node1; node1 = attr1.record.element; }
  if (node2.type === ATTRIBUTE_NODE) {
    attr2 = node2;
    node2 = attr2.record.element;
    if (attr1 !== null && node1 !== null && node2 === node1) {
      const attributes = node2.attributes;
      for (let i = 0; i < attributes.length; i++) {
        if (attributes[i] === attr1.record) return DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC | DOCUMENT_POSITION_PRECEDING;
        if (attributes[i] === attr2.record) return DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC | DOCUMENT_POSITION_FOLLOWING;
      }
    }
  }
  if (node1 === null || node2 === null || rootState(node1) !== rootState(node2)) {
    return DOCUMENT_POSITION_DISCONNECTED | DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC |
      (comparePointerOrder(node1 ?? attr1, node2 ?? attr2) ? DOCUMENT_POSITION_PRECEDING : DOCUMENT_POSITION_FOLLOWING);
  }
  if ((attr1 === null && isInclusiveAncestor(node1, node2) && node1 !== node2) || (attr2 !== null && node1 === node2 && attr1 === null)) {
    return DOCUMENT_POSITION_CONTAINS | DOCUMENT_POSITION_PRECEDING;
  }
  if ((attr2 === null && isInclusiveAncestor(node2, node1) && node1 !== node2) || (attr1 !== null && node1 === node2 && attr2 === null)) {
    return DOCUMENT_POSITION_CONTAINED_BY | DOCUMENT_POSITION_FOLLOWING;
  }
  return precedesInTreeOrder(node1, node2) ? DOCUMENT_POSITION_PRECEDING : DOCUMENT_POSITION_FOLLOWING;
}
// A stable order between disconnected trees.
const pointerOrder = new WeakMapCtor();
let nextPointerOrder = 1;
function pointerOrderOf(state) {
  let order = WeakMapGet(pointerOrder, state);
  if (order === undefined) { order = nextPointerOrder++; WeakMapSet(pointerOrder, state, order); }
  return order;
}
function comparePointerOrder(a, b) {
  return pointerOrderOf(rootState(a)) < pointerOrderOf(rootState(b));
}
// True when `a` precedes `b` in tree order (both in one tree; an ancestor precedes).
function precedesInTreeOrder(a, b) {
  if (isInclusiveAncestor(a, b)) return a !== b;
  if (isInclusiveAncestor(b, a)) return false;
  const chainA = ancestorChain(a);
  const chainB = ancestorChain(b);
  let i = chainA.length - 1;
  let j = chainB.length - 1;
  // chainA[i] and chainB[j] are the common root; walk down while the paths agree.
  while (i > 0 && j > 0 && chainA[i - 1] === chainB[j - 1]) { i--; j--; }
  const parent = chainA[i];
  return childArrayIndexOf(parent.children, chainA[i - 1].node) < childArrayIndexOf(parent.children, chainB[j - 1].node);
}
function isEqualNodeState(a, b) {
  // Iterative pairwise walk of both subtrees.
  const stackA = newList();
  const stackB = newList();
  stackA[0] = a;
  stackB[0] = b;
  while (stackA.length > 0) {
    const x = ArrayPop(stackA);
    const y = ArrayPop(stackB);
    if (x.type !== y.type) return false;
    switch (x.type) {
      case DOCUMENT_TYPE_NODE:
        if (x.name !== y.name || x.publicId !== y.publicId || x.systemId !== y.systemId) return false;
        break;
      case ELEMENT_NODE: {
        if (x.namespace !== y.namespace || x.prefix !== y.prefix || x.localName !== y.localName ||
            x.attributes.length !== y.attributes.length) return false;
        for (let i = 0; i < x.attributes.length; i++) {
          const record = x.attributes[i];
          const match = findAttributeByNamespace(y, record.namespace, record.localName);
          if (match === null || match.value !== record.value) return false;
        }
        break;
      }
      case ATTRIBUTE_NODE:
        if (x.record.namespace !== y.record.namespace || x.record.localName !== y.record.localName ||
            x.record.value !== y.record.value) return false;
        break;
      case PROCESSING_INSTRUCTION_NODE:
        if (x.target !== y.target || x.data !== y.data) return false;
        break;
      case TEXT_NODE: case CDATA_SECTION_NODE: case COMMENT_NODE:
        if (x.data !== y.data) return false;
        break;
      default:
    }
    const cx = x.children;
    const cy = y.children;
    if ((cx === null ? 0 : cx.length) !== (cy === null ? 0 : cy.length)) return false;
    if (cx !== null) {
      for (let i = 0; i < cx.length; i++) {
        stackA[stackA.length] = stateOf(cx[i]);
        stackB[stackB.length] = stateOf(cy[i]);
      }
    }
  }
  return true;
}
function lookupNamespacePrefix(state, prefix) {
  // locate a namespace, walking up the element chain
  let element = state.type === DOCUMENT_NODE ? documentElementState(state) ?? null
    : state.type === ELEMENT_NODE ? state
    : state.type === ATTRIBUTE_NODE ? state.record.element
    : state.type === DOCUMENT_TYPE_NODE || state.type === DOCUMENT_FRAGMENT_NODE ? null
    : state.parent !== null && state.parent.type === ELEMENT_NODE ? state.parent : null;
  for (; element !== null && element !== undefined; element = element.parent !== null && element.parent.type === ELEMENT_NODE ? element.parent : null) {
    if (prefix === 'xml') return XML_NAMESPACE;
    if (prefix === 'xmlns') return XMLNS_NAMESPACE;
    if (element.namespace !== null && element.prefix === prefix) return element.namespace;
    const attributes = element.attributes;
    for (let i = 0; i < attributes.length; i++) {
      const record = attributes[i];
      if (record.namespace === XMLNS_NAMESPACE &&
          ((record.prefix === 'xmlns' && record.localName === prefix) || (prefix === null && record.prefix === null && record.localName === 'xmlns'))) {
        return record.value === '' ? null : record.value;
      }
    }
  }
  return null;
}

function textContentSteps(receiver, value) {
  setTextContent(requireNode(receiver, 'Node'), value);
}
function appendChildSteps(receiver, count, node) {
  const parent = requireNode(receiver, 'Node');
  requireArguments('appendChild', count, 1);
  return insertNode(parent, nodeArgument(node, 'appendChild', 1), null).node;
}
class NodeInterface extends EventTargetCtor {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super();
  }
  get nodeType() { return requireNode(this, 'Node').type; }
  get nodeName() { return nodeName(requireNode(this, 'Node')); }
  get baseURI() { return ownerDocumentFor(requireNode(this, 'Node')).url; }
  get isConnected() { const s = requireNode(this, 'Node'); return s.type !== ATTRIBUTE_NODE && isConnectedState(s); }
  get ownerDocument() {
    const state = requireNode(this, 'Node');
    return state.type === DOCUMENT_NODE ? null : state.document.node;
  }
  getRootNode(options = undefined) { return rootState(requireNode(this, 'Node')).node; }
  get parentNode() { return nodeOrNull(requireNode(this, 'Node').parent); }
  get parentElement() {
    const parent = requireNode(this, 'Node').parent;
    return parent !== null && parent.type === ELEMENT_NODE ? parent.node : null;
  }
  hasChildNodes() { const c = requireNode(this, 'Node').children; return c !== null && c.length > 0; }
  get childNodes() { return childNodesOf(requireNode(this, 'Node')); }
  get firstChild() {
    const c = requireNode(this, 'Node').children;
    return c !== null && c.length > 0 ? c[0] : null;
  }
  get lastChild() {
    const c = requireNode(this, 'Node').children;
    return c !== null && c.length > 0 ? c[c.length - 1] : null;
  }
  get previousSibling() { return nodeOrNull(previousSiblingState(requireNode(this, 'Node'))); }
  get nextSibling() { return nodeOrNull(nextSiblingState(requireNode(this, 'Node'))); }
  get nodeValue() {
    const state = requireNode(this, 'Node');
    if (state.type === ATTRIBUTE_NODE) return state.record.value;
    return isCharacterData(state.type) ? state.data : null;
  }
  set nodeValue(value) {
    const state = requireNode(this, 'Node');
    const text = value === null ? '' : webIdlDomString(value);
    if (state.type === ATTRIBUTE_NODE) setAttrValue(state, text);
    else if (isCharacterData(state.type)) replaceData(state, 0, state.data.length, text);
  }
  get textContent() { return textContentOf(requireNode(this, 'Node')); }
  // Opens its own reaction scope where the wrapper would (see ownReactionScope), without a frame for it.
  set textContent(value) {
    if (customElementDefinitionCount > 0 || mayRunGuestCode(value)) ownReactionScope(textContentSteps, this, value);
    else textContentSteps(this, value);
  }
  normalize() { normalizeState(requireNode(this, 'Node')); }
  cloneNode(deep = false) {
    const state = requireNode(this, 'Node');
    return cloneNodeState(state, null, deep === true || (deep !== false && BooleanCtor(deep))).node;
  }
  isEqualNode(other) {
    const state = requireNode(this, 'Node');
    requireArguments('isEqualNode', arguments.length, 1);
    if (other === null) return false;
    return isEqualNodeState(state, nodeArgument(other, 'isEqualNode', 1));
  }
  isSameNode(other) {
    requireNode(this, 'Node');
    requireArguments('isSameNode', arguments.length, 1);
    if (other !== null) nodeArgument(other, 'isSameNode', 1);
    return this === other;
  }
  compareDocumentPosition(other) {
    const state = requireNode(this, 'Node');
    requireArguments('compareDocumentPosition', arguments.length, 1);
    return compareDocumentPosition(state, nodeArgument(other, 'compareDocumentPosition', 1));
  }
  contains(other) {
    const state = requireNode(this, 'Node');
    requireArguments('contains', arguments.length, 1);
    if (other === null) return false;
    return isInclusiveAncestor(state, nodeArgument(other, 'contains', 1));
  }
  lookupPrefix(namespace) {
    const state = requireNode(this, 'Node');
    namespace = webIdlNullableDomString(namespace);
    if (namespace === null || namespace === '') return null;
    let element = state.type === ELEMENT_NODE ? state : state.type === DOCUMENT_NODE ? documentElementState(state) ?? null
      : state.type === ATTRIBUTE_NODE ? state.record.element : state.parent !== null && state.parent.type === ELEMENT_NODE ? state.parent : null;
    for (; element !== null; element = element.parent !== null && element.parent.type === ELEMENT_NODE ? element.parent : null) {
      if (element.namespace === namespace && element.prefix !== null) return element.prefix;
      const attributes = element.attributes;
      for (let i = 0; i < attributes.length; i++) {
        const record = attributes[i];
        if (record.prefix === 'xmlns' && record.value === namespace) return record.localName;
      }
    }
    return null;
  }
  lookupNamespaceURI(prefix) {
    const state = requireNode(this, 'Node');
    prefix = webIdlNullableDomString(prefix);
    return lookupNamespacePrefix(state, prefix === '' ? null : prefix);
  }
  isDefaultNamespace(namespace) {
    const state = requireNode(this, 'Node');
    namespace = webIdlNullableDomString(namespace);
    return (namespace === '' ? null : namespace) === lookupNamespacePrefix(state, null);
  }
  insertBefore(node, child) {
    const parent = requireNode(this, 'Node');
    requireArguments('insertBefore', arguments.length, 2);
    const nodeState = nodeArgument(node, 'insertBefore', 1);
    const reference = child === null ? null : nodeArgument(child, 'insertBefore', 2);
    return insertNode(parent, nodeState, reference).node;
  }
  appendChild(node) {
    const count = arguments.length;
    if (customElementDefinitionCount > 0) {
      const self = this;
      return withCustomElementReactions(() => appendChildSteps(self, count, node));
    }
    return appendChildSteps(this, count, node);
  }
  replaceChild(node, child) {
    const parent = requireNode(this, 'Node');
    requireArguments('replaceChild', arguments.length, 2);
    return replaceNode(parent, nodeArgument(child, 'replaceChild', 2), nodeArgument(node, 'replaceChild', 1)).node;
  }
  removeChild(child) {
    const parent = requireNode(this, 'Node');
    requireArguments('removeChild', arguments.length, 1);
    return removeChild(parent, nodeArgument(child, 'removeChild', 1)).node;
  }
}
const nodeTypeConstants = [
  ['ELEMENT_NODE', 1], ['ATTRIBUTE_NODE', 2], ['TEXT_NODE', 3], ['CDATA_SECTION_NODE', 4],
  ['ENTITY_REFERENCE_NODE', 5], ['ENTITY_NODE', 6], ['PROCESSING_INSTRUCTION_NODE', 7], ['COMMENT_NODE', 8],
  ['DOCUMENT_NODE', 9], ['DOCUMENT_TYPE_NODE', 10], ['DOCUMENT_FRAGMENT_NODE', 11], ['NOTATION_NODE', 12],
  ['DOCUMENT_POSITION_DISCONNECTED', 1], ['DOCUMENT_POSITION_PRECEDING', 2], ['DOCUMENT_POSITION_FOLLOWING', 4],
  ['DOCUMENT_POSITION_CONTAINS', 8], ['DOCUMENT_POSITION_CONTAINED_BY', 16],
  ['DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC', 32],
];
for (let i = 0; i < nodeTypeConstants.length; i++) {
  const entry = nodeTypeConstants[i];
  const descriptor = { value: entry[1], writable: false, enumerable: true, configurable: false };
  defineProperty(NodeInterface, entry[0], descriptor);
  defineProperty(NodeInterface.prototype, entry[0], { value: entry[1], writable: false, enumerable: true, configurable: false });
}

export { nodeOrNull, nodeName, textContentOf, setTextContent, setAttrValue, pointerOrderOf, precedesInTreeOrder,
  NodeInterface };
