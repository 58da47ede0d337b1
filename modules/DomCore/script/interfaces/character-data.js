// Character data, text splitting, normalization, cloning and the child-node and parent-node mixins.
import './node.js'; // evaluated before this module
import { noteLayoutTreeDirt, treeState } from '../tree/TreeState.js';
import { noteLayoutDetachedRevision } from '../layout/LayoutPass.js';
import { ArrayJoin, ArrayPop, BooleanCtor, DOCUMENT_FRAGMENT_NODE, HTML_NAMESPACE, MapCtor, MapDelete, MapForEach,
  MapGet, MapHas, MapSet, ReflectOwnKeys, StringSlice, WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty,
  mutationArrayIndexOf, mutationArrayPush, newList, newListOf, reflectDescriptor, requireArguments, webIdlDomString,
  webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, invalidateNativeDisplayList, nodeToken, textControlsEnabled } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, CDATA_SECTION_NODE, COMMENT_NODE, DOCUMENT_NODE, DOCUMENT_TYPE_NODE, ELEMENT_NODE,
  PROCESSING_INSTRUCTION_NODE, TEXT_NODE, createNodeState, createWalker, firstChildState, firstElementChildState,
  isCharacterData, newNodeObject, nextSiblingState, noAttributes, noChildren, nodeArgument, previousSiblingState,
  requireNode, requireNodeOfTypes, stateOf, walkNext } from '../tree/node-state.js';
import { blurBeforeRemoving, convertNodesIntoNode, ensurePreInsertionValidity, insertNode, insertNodes,
  moveNodeBefore, ownerDocumentFor, removeNode, replaceAll, replaceNode } from '../tree/mutation.js';
import { attrNodeFor, createAttributeRecord, getAttributeValue } from '../tree/attributes.js';
import { childrenOf } from '../tree/collections.js';
import { NodeInterface, nodeOrNull } from './node.js';
import { createElementState } from './element.js';
import { cloneDocumentState } from './document.js';
import { escapeAttribute } from '../markup/serialize.js';
import { XmlDocumentParser } from '../markup/xml-parser.js';
import { escapeXmlAttribute } from '../markup/xml-serialize.js';
import { scriptChildDataChanged, scriptElementCount } from '../components/scripts.js';
import { isShadowRootState } from '../components/event-paths.js';
import { queueCharacterDataMutationRecord, treeMutationConsumerCount } from '../components/mutation-observers.js';
import { assignSlottablesOfHost, cloneClonableShadowRoot, cloneTemplateContents } from '../components/shadow.js';
import { liveRangeCount, rangesNormalizeSteps, rangesReplacedDataSteps, rangesSplitSteps } from '../traversal/ranges.js';
import { cloneInputFormState } from '../forms/controls.js';
import { cloneTextControlState, textControlContentChanged } from '../forms/TextControls.js';
import { styleTextChanged } from '../style/StyleGlobals.js';
function createTextState(documentState, data) {
  const state = createNodeState(newNodeObject(TextInterface), TEXT_NODE, documentState);
  state.data = data;
  return state;
}
function createCommentState(documentState, data) {
  const comment = new CommentInterface(nodeToken);
  const state = createNodeState(comment, COMMENT_NODE, documentState);
  state.data = data;
  return state;
}
function createDocumentFragmentState(documentState) {
  return createNodeState(new DocumentFragmentInterface(nodeToken), DOCUMENT_FRAGMENT_NODE, documentState);
}
function characterDataChanged(state, oldValue) {
  treeState.treeRevision++;
  noteLayoutTreeDirt(state, true);
  if (treeMutationConsumerCount > 0) queueCharacterDataMutationRecord(state, oldValue);
  if (scriptElementCount > 0 && state.parent !== null) scriptChildDataChanged(state);
  if (state.document !== null && state.document.rendering && state.parent !== null) invalidateNativeDisplayList();
  styleTextChanged(state);
  if (textControlsEnabled && state.parent !== null) textControlContentChanged(state.parent);
}
function replaceData(state, offset, count, data) {
  const length = state.data.length;
  if (offset > length) throw domException('IndexSizeError', 'The offset ' + offset + ' is larger than the data length ' + length + '.');
  if (offset + count > length) count = length - offset;
  const oldValue = state.data;
  if (liveRangeCount > 0) rangesReplacedDataSteps(state, offset, count, data.length);
  state.data = StringSlice(state.data, 0, offset) + data + StringSlice(state.data, offset + count);
  characterDataChanged(state, oldValue);
}
function substringData(state, offset, count) {
  const length = state.data.length;
  if (offset > length) throw domException('IndexSizeError', 'The offset ' + offset + ' is larger than the data length ' + length + '.');
  return StringSlice(state.data, offset, offset + count > length ? length : offset + count);
}
function splitText(state, offset) {
  const length = state.data.length;
  if (offset > length) throw domException('IndexSizeError', 'The offset ' + offset + ' is larger than the text length ' + length + '.');
  const newData = StringSlice(state.data, offset);
  const created = state.type === CDATA_SECTION_NODE ? createCDataState(state.document, newData)
    : createTextState(state.document, newData);
  const parent = state.parent;
  if (parent !== null) insertNodes(created, parent, nextSiblingState(state) ?? null);
  if (liveRangeCount > 0) rangesSplitSteps(state, offset, created);
  replaceData(state, offset, length - offset, '');
  return created;
}
function createCDataState(documentState, data) {
  const node = new CDATASectionInterface(nodeToken);
  const state = createNodeState(node, CDATA_SECTION_NODE, documentState);
  state.data = data;
  return state;
}
function isTextType(type) {
  return type === TEXT_NODE || type === CDATA_SECTION_NODE;
}
function wholeText(state) {
  let first = state;
  for (let p = previousSiblingState(first); p !== undefined && isTextType(p.type); p = previousSiblingState(first)) first = p;
  let text = '';
  for (let n = first; n !== undefined && isTextType(n.type); n = nextSiblingState(n)) text += n.data;
  return text;
}
// Removes empty text nodes and merges adjacent ones, over the whole subtree without recursion.
function normalizeState(root) {
  const work = newList();
  work[0] = root;
  while (work.length > 0) {
    const parent = ArrayPop(work);
    const children = parent.children;
    if (children === null) continue;
    let i = 0;
    while (i < children.length) {
      const child = stateOf(children[i]);
      if (child.type === TEXT_NODE) {
        if (child.data === '') { removeNode(child); continue; }
        let data = child.data;
        while (i + 1 < children.length && stateOf(children[i + 1]).type === TEXT_NODE) {
          const next = stateOf(children[i + 1]);
          // Live ranges in or at the merged node move into the node that keeps the text.
          rangesNormalizeSteps(child, next, i + 1, data.length);
          data += next.data;
          removeNode(next);
        }
        if (data !== child.data) { const oldValue = child.data; child.data = data; characterDataChanged(child, oldValue); }
      } else if (child.children !== null && child.children.length > 0) {
        work[work.length] = child;
      }
      i++;
    }
  }
}
// Clone: one node, or its subtree when deep, built with an explicit stack.
function cloneSingle(state, documentState) {
  const doc = documentState ?? state.document;
  switch (state.type) {
    case ELEMENT_NODE: {
      const copy = createElementState(doc, state.localName, state.namespace, state.prefix, state.isValue ?? null);
      const attributes = state.attributes;
      for (let i = 0; i < attributes.length; i++) {
        const a = attributes[i];
        const record = createAttributeRecord(copy, a.namespace, a.prefix, a.localName, a.value);
        if (copy.attributes === noAttributes) copy.attributes = newListOf(record);
        else mutationArrayPush(copy.attributes, record);
      }
      if (textControlsEnabled) cloneTextControlState(state, copy);
      elementCloningSteps(state, copy);
      return copy;
    }
    case TEXT_NODE: return createTextState(doc, state.data);
    case CDATA_SECTION_NODE: return createCDataState(doc, state.data);
    case COMMENT_NODE: return createCommentState(doc, state.data);
    case PROCESSING_INSTRUCTION_NODE: return createProcessingInstructionState(doc, state.target, state.data);
    case DOCUMENT_TYPE_NODE: return createDocumentTypeState(doc, state.name, state.publicId, state.systemId);
    case DOCUMENT_FRAGMENT_NODE: return createDocumentFragmentState(doc);
    case ATTRIBUTE_NODE: {
      const r = state.record;
      const record = createAttributeRecord(null, r.namespace, r.prefix, r.localName, r.value);
      return stateOf(attrNodeFor(record, doc));
    }
    default: return cloneDocumentState(state);
  }
}
// What a copy keeps besides attributes: a script's "already started", an input's value and
// checkedness with their dirty flags.
function elementCloningSteps(source, copy) {
  if (source.script !== undefined && copy.script !== undefined) copy.script.alreadyStarted = source.script.alreadyStarted;
  if (source.namespace === HTML_NAMESPACE && source.localName === 'input') cloneInputFormState(source, copy);
}
function cloneNodeState(state, documentState, deep) {
  if (isShadowRootState(state)) throw domException('NotSupportedError', 'ShadowRoot cannot be cloned.');
  const root = cloneSingle(state, documentState);
  if (deep) cloneTemplateContents(state, root, documentState);
  const targetDocument = root.type === DOCUMENT_NODE ? root : root.document;
  const hosts = cloneClonableShadowRoot(state, root, targetDocument, null);
  if (!deep || state.children === null) {
    if (hosts !== null) assignSlottablesOfHost(root);
    return root;
  }
  let clonedHosts = hosts;
  const sources = newList();
  const copies = newList();
  sources[0] = state;
  copies[0] = root;
  while (sources.length > 0) {
    const source = ArrayPop(sources);
    const copy = ArrayPop(copies);
    const children = source.children;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      const childCopy = cloneSingle(child, targetDocument);
      cloneTemplateContents(child, childCopy, targetDocument);
      clonedHosts = cloneClonableShadowRoot(child, childCopy, targetDocument, clonedHosts);
      if (copy.children === noChildren) copy.children = newList();
      mutationArrayPush(copy.children, childCopy.node);
      childCopy.parent = copy;
      if (child.children !== null && child.children.length > 0) {
        sources[sources.length] = child;
        copies[copies.length] = childCopy;
      }
    }
  }
  treeState.treeRevision++;
  // The copy stands outside the document: layout meets it through the insertion that brings it in.
  noteLayoutDetachedRevision();
  // The light children were placed without the insertion steps, so the copies' slots are filled now.
  if (clonedHosts !== null) for (let i = 0; i < clonedHosts.length; i++) assignSlottablesOfHost(clonedHosts[i]);
  return root;
}

function offsetArgument(value) {
  return webIdlUnsignedLong(value);
}
class CharacterDataInterface extends NodeInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
  get data() { return requireNodeOfTypes(this, 'CharacterData', isCharacterData).data; }
  set data(value) {
    const state = requireNodeOfTypes(this, 'CharacterData', isCharacterData);
    replaceData(state, 0, state.data.length, value === null ? '' : webIdlDomString(value));
  }
  get length() { return requireNodeOfTypes(this, 'CharacterData', isCharacterData).data.length; }
  substringData(offset, count) {
    const state = requireNodeOfTypes(this, 'CharacterData', isCharacterData);
    requireArguments('substringData', arguments.length, 2);
    return substringData(state, offsetArgument(offset), offsetArgument(count));
  }
  appendData(data) {
    const state = requireNodeOfTypes(this, 'CharacterData', isCharacterData);
    requireArguments('appendData', arguments.length, 1);
    replaceData(state, state.data.length, 0, webIdlDomString(data));
  }
  insertData(offset, data) {
    const state = requireNodeOfTypes(this, 'CharacterData', isCharacterData);
    requireArguments('insertData', arguments.length, 2);
    replaceData(state, offsetArgument(offset), 0, webIdlDomString(data));
  }
  deleteData(offset, count) {
    const state = requireNodeOfTypes(this, 'CharacterData', isCharacterData);
    requireArguments('deleteData', arguments.length, 2);
    replaceData(state, offsetArgument(offset), offsetArgument(count), '');
  }
  replaceData(offset, count, data) {
    const state = requireNodeOfTypes(this, 'CharacterData', isCharacterData);
    requireArguments('replaceData', arguments.length, 3);
    replaceData(state, offsetArgument(offset), offsetArgument(count), webIdlDomString(data));
  }
}
const currentDocumentHolder = { __proto__: null, state: null };
class TextInterface extends CharacterDataInterface {
  constructor(data = '') {
    const internal = data === nodeToken;
    super(nodeToken);
    if (!internal) {
      const state = createNodeState(this, TEXT_NODE, currentDocumentHolder.state);
      state.data = webIdlDomString(data);
    }
  }
  splitText(offset) {
    const state = requireNodeOfTypes(this, 'Text', isTextType);
    requireArguments('splitText', arguments.length, 1);
    return splitText(state, offsetArgument(offset)).node;
  }
  get wholeText() { return wholeText(requireNodeOfTypes(this, 'Text', isTextType)); }
}
class CDATASectionInterface extends TextInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
}
class CommentInterface extends CharacterDataInterface {
  constructor(data = '') {
    const internal = data === nodeToken;
    super(nodeToken);
    if (!internal) {
      const state = createNodeState(this, COMMENT_NODE, currentDocumentHolder.state);
      state.data = webIdlDomString(data);
    }
  }
}
class ProcessingInstructionInterface extends CharacterDataInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
  get target() { return requireProcessingInstruction(this).target; }
  get sheet() { requireProcessingInstruction(this); return null; }
  // Pseudo-attributes written in the data, as xml-stylesheet instructions carry them.
  hasAttributes() { return processingInstructionAttributes(requireProcessingInstruction(this)).size > 0; }
  getAttributeNames() {
    const names = [];
    MapForEach(processingInstructionAttributes(requireProcessingInstruction(this)), (value, name) => mutationArrayPush(names, name));
    return names;
  }
  getAttribute(name) {
    const state = requireProcessingInstruction(this);
    requireArguments('getAttribute', arguments.length, 1);
    return MapGet(processingInstructionAttributes(state), webIdlDomString(name)) ?? null;
  }
  hasAttribute(name) {
    const state = requireProcessingInstruction(this);
    requireArguments('hasAttribute', arguments.length, 1);
    return MapHas(processingInstructionAttributes(state), webIdlDomString(name));
  }
  setAttribute(name, value) {
    const state = requireProcessingInstruction(this);
    requireArguments('setAttribute', arguments.length, 2);
    const key = processingInstructionAttributeName(name);
    const map = processingInstructionAttributes(state);
    MapSet(map, key, webIdlDomString(value));
    writeProcessingInstructionAttributes(state, map);
  }
  removeAttribute(name) {
    const state = requireProcessingInstruction(this);
    requireArguments('removeAttribute', arguments.length, 1);
    const map = processingInstructionAttributes(state);
    if (MapDelete(map, webIdlDomString(name))) writeProcessingInstructionAttributes(state, map);
  }
  toggleAttribute(name, force = undefined) {
    const state = requireProcessingInstruction(this);
    requireArguments('toggleAttribute', arguments.length, 1);
    const key = processingInstructionAttributeName(name);
    const map = processingInstructionAttributes(state);
    const present = MapHas(map, key);
    const want = force === undefined ? !present : BooleanCtor(force);
    if (want === present) return present;
    if (want) MapSet(map, key, ''); else MapDelete(map, key);
    writeProcessingInstructionAttributes(state, map);
    return want;
  }
}
function requireProcessingInstruction(receiver) {
  return requireNodeOfTypes(receiver, 'ProcessingInstruction', (t) => t === PROCESSING_INSTRUCTION_NODE);
}
function processingInstructionAttributeName(name) {
  const key = webIdlDomString(name);
  if (key === '') throw domException('InvalidCharacterError', 'The attribute name must not be empty.');
  for (let i = 0; i < key.length; i++) {
    const c = key[i];
    if (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\0' || c === '>' || c === '/' || c === '=') {
      throw domException('InvalidCharacterError', 'The attribute name contains an invalid character.');
    }
  }
  return key;
}
// The pseudo-attributes of the data, read with the XML scanner and cached while the data stays;
// data that is not a clean list of name="value" pairs has none.
function processingInstructionAttributes(state) {
  if (state.piAttributeData === state.data && state.piAttributes !== undefined) return state.piAttributes;
  const map = new MapCtor();
  const scanner = new XmlDocumentParser(state.document, state.data);
  const source = state.data;
  let clean = true;
  scanner.skipSpace();
  while (scanner.position < source.length) {
    const name = scanner.qualifiedName();
    if (name === null || MapHas(map, name)) { clean = false; break; }
    scanner.skipSpace();
    if (source[scanner.position] !== '=') { clean = false; break; }
    scanner.advance(1);
    scanner.skipSpace();
    const value = scanner.quotedValue();
    if (value === null) { clean = false; break; }
    MapSet(map, name, value);
    if (scanner.position < source.length && !scanner.skipSpace()) { clean = false; break; }
  }
  state.piAttributes = clean ? map : new MapCtor();
  state.piAttributeData = state.data;
  return state.piAttributes;
}
function writeProcessingInstructionAttributes(state, map) {
  const html = state.document !== null && state.document.isHtmlDocument;
  const parts = newList();
  MapForEach(map, (value, name) => {
    parts[parts.length] = name + '="' + (html ? escapeAttribute(value) : escapeXmlAttribute(value)) + '"';
  });
  const text = ArrayJoin(parts, ' ');
  replaceData(state, 0, state.data.length, text);
  state.piAttributes = map;
  state.piAttributeData = text;
}
function createProcessingInstructionState(documentState, target, data) {
  const state = createNodeState(new ProcessingInstructionInterface(nodeToken), PROCESSING_INSTRUCTION_NODE, documentState);
  state.target = target;
  state.data = data;
  return state;
}
class DocumentFragmentInterface extends NodeInterface {
  constructor(token = undefined) {
    const internal = token === nodeToken;
    super(nodeToken);
    if (!internal) createNodeState(this, DOCUMENT_FRAGMENT_NODE, currentDocumentHolder.state);
  }
  getElementById(id) {
    const state = requireNodeOfTypes(this, 'DocumentFragment', (t) => t === DOCUMENT_FRAGMENT_NODE);
    requireArguments('getElementById', arguments.length, 1);
    return nodeOrNull(elementByIdState(state, webIdlDomString(id)));
  }
}
class DocumentTypeInterface extends NodeInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
  get name() { return requireNodeOfTypes(this, 'DocumentType', (t) => t === DOCUMENT_TYPE_NODE).name; }
  get publicId() { return requireNodeOfTypes(this, 'DocumentType', (t) => t === DOCUMENT_TYPE_NODE).publicId; }
  get systemId() { return requireNodeOfTypes(this, 'DocumentType', (t) => t === DOCUMENT_TYPE_NODE).systemId; }
}
function createDocumentTypeState(documentState, name, publicId, systemId) {
  const state = createNodeState(new DocumentTypeInterface(nodeToken), DOCUMENT_TYPE_NODE, documentState);
  state.name = name;
  state.publicId = publicId;
  state.systemId = systemId;
  return state;
}
// Lookups by id: the first at a tree revision walks the tree; a second at the same revision builds
// an index of the root's ids (first element per id, in tree order) that answers until the tree
// or any attribute changes.
const idIndexes = new WeakMapCtor();
function elementByIdState(root, id) {
  if (id === '') return undefined;
  const held = WeakMapGet(idIndexes, root);
  if (held !== undefined && held.revision === treeState.treeRevision) {
    if (held.map === null) {
      held.map = new MapCtor();
      const walker = createWalker(root);
      for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
        if (node.type !== ELEMENT_NODE) continue;
        const value = getAttributeValue(node, 'id');
        if (value !== null && value !== '' && !MapHas(held.map, value)) MapSet(held.map, value, node);
      }
    }
    return MapGet(held.map, id);
  }
  WeakMapSet(idIndexes, root, { __proto__: null, revision: treeState.treeRevision, map: null });
  const walker = createWalker(root);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type === ELEMENT_NODE && getAttributeValue(node, 'id') === id) return node;
  }
  return undefined;
}

// -- mixins, defined on each interface's prototype
function childNodeMembers(interfaceName) {
  return {
    before(...nodes) {
      const state = requireNode(this, interfaceName);
      const parent = state.parent;
      if (parent === null) return;
      let viable = previousSiblingState(state);
      while (viable !== undefined && mutationArrayIndexOf(nodes, viable.node) >= 0) viable = previousSiblingState(viable);
      const node = convertNodesIntoNode(nodes, state.document);
      const reference = viable === undefined ? firstChildState(parent) ?? null : nextSiblingState(viable) ?? null;
      insertNode(parent, node, reference);
    },
    after(...nodes) {
      const state = requireNode(this, interfaceName);
      const parent = state.parent;
      if (parent === null) return;
      let viable = nextSiblingState(state);
      while (viable !== undefined && mutationArrayIndexOf(nodes, viable.node) >= 0) viable = nextSiblingState(viable);
      const node = convertNodesIntoNode(nodes, state.document);
      insertNode(parent, node, viable ?? null);
    },
    replaceWith(...nodes) {
      const state = requireNode(this, interfaceName);
      const parent = state.parent;
      if (parent === null) return;
      let viable = nextSiblingState(state);
      while (viable !== undefined && mutationArrayIndexOf(nodes, viable.node) >= 0) viable = nextSiblingState(viable);
      const node = convertNodesIntoNode(nodes, state.document);
      if (state.parent === parent) replaceNode(parent, state, node);
      else insertNode(parent, node, viable ?? null);
    },
    remove() {
      const state = requireNode(this, interfaceName);
      if (state.parent !== null) blurBeforeRemoving(state, false);
      removeNode(state);
    },
  };
}
function nonDocumentTypeChildNodeMembers(interfaceName) {
  return {
    get previousElementSibling() {
      let s = previousSiblingState(requireNode(this, interfaceName));
      while (s !== undefined && s.type !== ELEMENT_NODE) s = previousSiblingState(s);
      return nodeOrNull(s);
    },
    get nextElementSibling() {
      let s = nextSiblingState(requireNode(this, interfaceName));
      while (s !== undefined && s.type !== ELEMENT_NODE) s = nextSiblingState(s);
      return nodeOrNull(s);
    },
  };
}
function parentNodeMembers(interfaceName) {
  return {
    get children() { return childrenOf(requireNode(this, interfaceName)); },
    get firstElementChild() { return nodeOrNull(firstElementChildState(requireNode(this, interfaceName))); },
    get lastElementChild() {
      const children = requireNode(this, interfaceName).children;
      for (let i = children.length - 1; i >= 0; i--) if (stateOf(children[i]).type === ELEMENT_NODE) return children[i];
      return null;
    },
    get childElementCount() {
      const children = requireNode(this, interfaceName).children;
      let count = 0;
      for (let i = 0; i < children.length; i++) if (stateOf(children[i]).type === ELEMENT_NODE) count++;
      return count;
    },
    prepend(...nodes) {
      const state = requireNode(this, interfaceName);
      const node = convertNodesIntoNode(nodes, ownerDocumentFor(state));
      insertNode(state, node, firstChildState(state) ?? null);
    },
    append(...nodes) {
      const state = requireNode(this, interfaceName);
      const node = convertNodesIntoNode(nodes, ownerDocumentFor(state));
      insertNode(state, node, null);
    },
    moveBefore(node, child) {
      const state = requireNode(this, interfaceName);
      requireArguments('moveBefore', arguments.length, 2);
      const moved = nodeArgument(node, 'moveBefore', 1);
      const reference = child === null ? null : nodeArgument(child, 'moveBefore', 2);
      moveNodeBefore(state, moved, reference);
    },
    replaceChildren(...nodes) {
      const state = requireNode(this, interfaceName);
      const node = convertNodesIntoNode(nodes, ownerDocumentFor(state));
      ensurePreInsertionValidity(state, node, null);
      replaceAll(node, state);
    },
  };
}
function mixIn(target, members) {
  const keys = ReflectOwnKeys(members);
  for (let i = 0; i < keys.length; i++) {
    const descriptor = reflectDescriptor(members, keys[i]);
    descriptor.enumerable = true;
    defineProperty(target.prototype, keys[i], descriptor);
  }
}
mixIn(CharacterDataInterface, childNodeMembers('CharacterData'));
mixIn(CharacterDataInterface, nonDocumentTypeChildNodeMembers('CharacterData'));
mixIn(DocumentTypeInterface, childNodeMembers('DocumentType'));
mixIn(DocumentFragmentInterface, parentNodeMembers('DocumentFragment'));

export { createTextState, createCommentState, createDocumentFragmentState, replaceData, substringData, splitText,
  createCDataState, isTextType, normalizeState, cloneNodeState, CharacterDataInterface, currentDocumentHolder,
  TextInterface, CDATASectionInterface, CommentInterface, ProcessingInstructionInterface,
  createProcessingInstructionState, DocumentFragmentInterface, DocumentTypeInterface, createDocumentTypeState,
  elementByIdState, childNodeMembers, nonDocumentTypeChildNodeMembers, parentNodeMembers, mixIn };
