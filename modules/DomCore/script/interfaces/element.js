// Element, Attr, NamedNodeMap and DOMTokenList.
import './character-data.js'; // evaluated before this module
import { ArrayPrototypeValues, BooleanCtor, HTML_NAMESPACE, NumberCtor, ObjectCreate, ProxyCtor, ReflectGet,
  ReflectHas, ReflectOwnKeys, ReflectSet, SetHas, StringCtor, SymbolIterator, TypeErrorCtor, WeakMapCtor, WeakMapGet,
  WeakMapSet, asciiLower, defineProperty, mutationArrayIndexOf, mutationArraySet, mutationArraySlice,
  mutationArraySplice, newList, publicArray, reflectDefine, reflectDescriptor, requireArguments, webIdlDomString,
  webIdlNullableDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, markUncloneable, nodeToken } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, ELEMENT_NODE, createElementNodeState, extraOf, firstChildState, isElementState,
  newNodeObject, nextSiblingState, requireNodeOfTypes, stateOf } from '../tree/node-state.js';
import { computeQualifiedName, insertNode } from '../tree/mutation.js';
import { appendAttribute, attrNodeFor, attributeName, changeAttribute, createAttributeRecord, elementInHtmlDocument,
  findAttributeByName, findAttributeByNamespace, getAttributeValue, removeAttributeRecord, setAttributeNodeSteps,
  setAttributeValue, tokenListState, tokenListStates, tokenListTokens, tokenListWrite, validateAndExtract,
  validateAttributeLocalName, validateToken } from '../tree/attributes.js';
import { createLiveList, elementsByClassName, elementsByTagName, elementsByTagNameNS, isArrayIndexKey, listStates } from '../tree/collections.js';
import { NodeInterface, nodeOrNull, setAttrValue } from './node.js';
import { childNodeMembers, createTextState, mixIn, nonDocumentTypeChildNodeMembers, parentNodeMembers } from './character-data.js';
import { elementInterfaceFor } from './html-elements.js';
import { elementCreatedSteps } from '../components/scripts.js';
import { customElementDefinitionCount, mayRunGuestCode, ownReactionScope } from '../components/custom-elements.js';
function createElementState(documentState, localName, namespace, prefix, isValue = null) {
  const element = newNodeObject(elementInterfaceFor(localName, namespace));
  const state = createElementNodeState(element, documentState, namespace, prefix, localName);
  if (isValue !== null) state.isValue = isValue;
  state.qualifiedName = computeQualifiedName(state);
  if (namespace === HTML_NAMESPACE) elementCreatedSteps(state);
  return state;
}
function isElementType(type) {
  return type === ELEMENT_NODE;
}
function requireElement(receiver) {
  return requireNodeOfTypes(receiver, 'Element', isElementType);
}
function requireAttr(receiver) {
  return requireNodeOfTypes(receiver, 'Attr', (t) => t === ATTRIBUTE_NODE);
}
function attrArgument(value, operation) {
  const state = stateOf(value);
  if (state === undefined || state.type !== ATTRIBUTE_NODE) {
    throw new TypeErrorCtor("Failed to execute '" + operation + "' on 'Element': parameter 1 is not of type 'Attr'.");
  }
  return state;
}
function insertAdjacent(state, where, nodeState) {
  switch (asciiLower(where)) {
    case 'beforebegin':
      if (state.parent === null) return null;
      insertNode(state.parent, nodeState, state);
      return nodeState;
    case 'afterbegin':
      insertNode(state, nodeState, firstChildState(state) ?? null);
      return nodeState;
    case 'beforeend':
      insertNode(state, nodeState, null);
      return nodeState;
    case 'afterend':
      if (state.parent === null) return null;
      insertNode(state.parent, nodeState, nextSiblingState(state) ?? null);
      return nodeState;
    default:
      throw domException('SyntaxError', "The value provided ('" + where + "') is not one of 'beforeBegin', 'afterBegin', 'beforeEnd', or 'afterEnd'.");
  }
}

function classNameSteps(receiver, value) {
  setAttributeValue(requireElement(receiver), 'class', webIdlDomString(value));
}
class ElementInterface extends NodeInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
  get namespaceURI() { return requireElement(this).namespace; }
  get prefix() { return requireElement(this).prefix; }
  get localName() { return requireElement(this).localName; }
  get tagName() { return requireElement(this).qualifiedName; }
  get id() { const v = getAttributeValue(requireElement(this), 'id'); return v === null ? '' : v; }
  set id(value) { setAttributeValue(requireElement(this), 'id', webIdlDomString(value)); }
  get className() { const v = getAttributeValue(requireElement(this), 'class'); return v === null ? '' : v; }
  set className(value) {
    if (customElementDefinitionCount > 0 || mayRunGuestCode(value)) ownReactionScope(classNameSteps, this, value);
    else classNameSteps(this, value);
  }
  get classList() {
    const state = requireElement(this);
    if (extraOf(state).classList === null) extraOf(state).classList = createTokenList(state, 'class');
    return extraOf(state).classList.object;
  }
  set classList(value) {
    const state = requireElement(this);
    setAttributeValue(state, 'class', webIdlDomString(value));
  }
  get slot() { const v = getAttributeValue(requireElement(this), 'slot'); return v === null ? '' : v; }
  set slot(value) { setAttributeValue(requireElement(this), 'slot', webIdlDomString(value)); }
  hasAttributes() { return requireElement(this).attributes.length > 0; }
  get attributes() {
    const state = requireElement(this);
    if (extraOf(state).attributeMap === null) extraOf(state).attributeMap = createNamedNodeMap(state);
    return extraOf(state).attributeMap;
  }
  getAttributeNames() {
    const attributes = requireElement(this).attributes;
    const names = newList();
    for (let i = 0; i < attributes.length; i++) names[i] = attributeName(attributes[i]);
    return publicArray(names);
  }
  getAttribute(qualifiedName) {
    const state = requireElement(this);
    requireArguments('getAttribute', arguments.length, 1);
    const record = findAttributeByName(state, webIdlDomString(qualifiedName));
    return record === null ? null : record.value;
  }
  getAttributeNS(namespace, localName) {
    const state = requireElement(this);
    requireArguments('getAttributeNS', arguments.length, 2);
    const record = findAttributeByNamespace(state, webIdlNullableDomString(namespace), webIdlDomString(localName));
    return record === null ? null : record.value;
  }
  setAttribute(qualifiedName, value) {
    const state = requireElement(this);
    requireArguments('setAttribute', arguments.length, 2);
    let name = webIdlDomString(qualifiedName);
    const text = webIdlDomString(value);
    validateAttributeLocalName(name);
    if (elementInHtmlDocument(state)) name = asciiLower(name);
    const record = findAttributeByName(state, name);
    if (record === null) appendAttribute(state, createAttributeRecord(state, null, null, name, text));
    else changeAttribute(state, record, text);
  }
  setAttributeNS(namespace, qualifiedName, value) {
    const state = requireElement(this);
    requireArguments('setAttributeNS', arguments.length, 3);
    const parts = validateAndExtract(webIdlNullableDomString(namespace), webIdlDomString(qualifiedName), 'attribute');
    setAttributeValue(state, parts.localName, webIdlDomString(value), parts.prefix, parts.namespace);
  }
  removeAttribute(qualifiedName) {
    const state = requireElement(this);
    requireArguments('removeAttribute', arguments.length, 1);
    const record = findAttributeByName(state, webIdlDomString(qualifiedName));
    if (record !== null) removeAttributeRecord(state, record);
  }
  removeAttributeNS(namespace, localName) {
    const state = requireElement(this);
    requireArguments('removeAttributeNS', arguments.length, 2);
    const record = findAttributeByNamespace(state, webIdlNullableDomString(namespace), webIdlDomString(localName));
    if (record !== null) removeAttributeRecord(state, record);
  }
  toggleAttribute(qualifiedName, force = undefined) {
    const state = requireElement(this);
    requireArguments('toggleAttribute', arguments.length, 1);
    let name = webIdlDomString(qualifiedName);
    validateAttributeLocalName(name);
    if (elementInHtmlDocument(state)) name = asciiLower(name);
    const record = findAttributeByName(state, name);
    if (record === null) {
      if (force === undefined || BooleanCtor(force)) {
        appendAttribute(state, createAttributeRecord(state, null, null, name, ''));
        return true;
      }
      return false;
    }
    if (force === undefined || !BooleanCtor(force)) {
      removeAttributeRecord(state, record);
      return false;
    }
    return true;
  }
  hasAttribute(qualifiedName) {
    const state = requireElement(this);
    requireArguments('hasAttribute', arguments.length, 1);
    return findAttributeByName(state, webIdlDomString(qualifiedName)) !== null;
  }
  hasAttributeNS(namespace, localName) {
    const state = requireElement(this);
    requireArguments('hasAttributeNS', arguments.length, 2);
    return findAttributeByNamespace(state, webIdlNullableDomString(namespace), webIdlDomString(localName)) !== null;
  }
  getAttributeNode(qualifiedName) {
    const state = requireElement(this);
    requireArguments('getAttributeNode', arguments.length, 1);
    const record = findAttributeByName(state, webIdlDomString(qualifiedName));
    return record === null ? null : attrNodeFor(record, state.document);
  }
  getAttributeNodeNS(namespace, localName) {
    const state = requireElement(this);
    requireArguments('getAttributeNodeNS', arguments.length, 2);
    const record = findAttributeByNamespace(state, webIdlNullableDomString(namespace), webIdlDomString(localName));
    return record === null ? null : attrNodeFor(record, state.document);
  }
  setAttributeNode(attr) {
    const state = requireElement(this);
    requireArguments('setAttributeNode', arguments.length, 1);
    return setAttributeNodeSteps(state, attrArgument(attr, 'setAttributeNode'));
  }
  setAttributeNodeNS(attr) {
    const state = requireElement(this);
    requireArguments('setAttributeNodeNS', arguments.length, 1);
    return setAttributeNodeSteps(state, attrArgument(attr, 'setAttributeNodeNS'));
  }
  removeAttributeNode(attr) {
    const state = requireElement(this);
    requireArguments('removeAttributeNode', arguments.length, 1);
    const attrState = attrArgument(attr, 'removeAttributeNode');
    if (attrState.record.element !== state) {
      throw domException('NotFoundError', 'The attribute is not owned by this element.');
    }
    removeAttributeRecord(state, attrState.record);
    return attr;
  }
  getElementsByTagName(qualifiedName) {
    const state = requireElement(this);
    requireArguments('getElementsByTagName', arguments.length, 1);
    return elementsByTagName(state, webIdlDomString(qualifiedName));
  }
  getElementsByTagNameNS(namespace, localName) {
    const state = requireElement(this);
    requireArguments('getElementsByTagNameNS', arguments.length, 2);
    return elementsByTagNameNS(state, webIdlNullableDomString(namespace), webIdlDomString(localName));
  }
  getElementsByClassName(classNames) {
    const state = requireElement(this);
    requireArguments('getElementsByClassName', arguments.length, 1);
    return elementsByClassName(state, webIdlDomString(classNames));
  }
  insertAdjacentElement(where, element) {
    const state = requireElement(this);
    requireArguments('insertAdjacentElement', arguments.length, 2);
    const target = stateOf(element);
    if (!isElementState(target)) {
      throw new TypeErrorCtor("Failed to execute 'insertAdjacentElement' on 'Element': parameter 2 is not of type 'Element'.");
    }
    return nodeOrNull(insertAdjacent(state, webIdlDomString(where), target));
  }
  insertAdjacentText(where, data) {
    const state = requireElement(this);
    requireArguments('insertAdjacentText', arguments.length, 2);
    const position = webIdlDomString(where);
    const text = createTextState(state.document, webIdlDomString(data));
    insertAdjacent(state, position, text);
  }
}
mixIn(ElementInterface, childNodeMembers('Element'));
mixIn(ElementInterface, nonDocumentTypeChildNodeMembers('Element'));
mixIn(ElementInterface, parentNodeMembers('Element'));

class AttrInterface extends NodeInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
  get namespaceURI() { return requireAttr(this).record.namespace; }
  get prefix() { return requireAttr(this).record.prefix; }
  get localName() { return requireAttr(this).record.localName; }
  get name() { return attributeName(requireAttr(this).record); }
  get value() { return requireAttr(this).record.value; }
  set value(value) { setAttrValue(requireAttr(this), webIdlDomString(value)); }
  get ownerElement() { return nodeOrNull(requireAttr(this).record.element); }
  get specified() { requireAttr(this); return true; }
}

// -- NamedNodeMap: indexed and named access through the collection proxy machinery
class NamedNodeMapInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get length() { return namedNodeMapElement(this).attributes.length; }
  item(index) {
    const state = namedNodeMapElement(this);
    requireArguments('item', arguments.length, 1);
    const record = state.attributes[webIdlUnsignedLong(index)];
    return record === undefined ? null : attrNodeFor(record, state.document);
  }
  getNamedItem(qualifiedName) {
    const state = namedNodeMapElement(this);
    requireArguments('getNamedItem', arguments.length, 1);
    const record = findAttributeByName(state, webIdlDomString(qualifiedName));
    return record === null ? null : attrNodeFor(record, state.document);
  }
  getNamedItemNS(namespace, localName) {
    const state = namedNodeMapElement(this);
    requireArguments('getNamedItemNS', arguments.length, 2);
    const record = findAttributeByNamespace(state, webIdlNullableDomString(namespace), webIdlDomString(localName));
    return record === null ? null : attrNodeFor(record, state.document);
  }
  setNamedItem(attr) {
    const state = namedNodeMapElement(this);
    requireArguments('setNamedItem', arguments.length, 1);
    return setAttributeNodeSteps(state, attrArgument(attr, 'setNamedItem'));
  }
  setNamedItemNS(attr) {
    const state = namedNodeMapElement(this);
    requireArguments('setNamedItemNS', arguments.length, 1);
    return setAttributeNodeSteps(state, attrArgument(attr, 'setNamedItemNS'));
  }
  removeNamedItem(qualifiedName) {
    const state = namedNodeMapElement(this);
    requireArguments('removeNamedItem', arguments.length, 1);
    const record = findAttributeByName(state, webIdlDomString(qualifiedName));
    if (record === null) throw domException('NotFoundError', "No item with name '" + qualifiedName + "' was found.");
    const attr = attrNodeFor(record, state.document);
    removeAttributeRecord(state, record);
    return attr;
  }
  removeNamedItemNS(namespace, localName) {
    const state = namedNodeMapElement(this);
    requireArguments('removeNamedItemNS', arguments.length, 2);
    const record = findAttributeByNamespace(state, webIdlNullableDomString(namespace), webIdlDomString(localName));
    if (record === null) throw domException('NotFoundError', "No item with the given namespace and local name was found.");
    const attr = attrNodeFor(record, state.document);
    removeAttributeRecord(state, record);
    return attr;
  }
}
defineProperty(NamedNodeMapInterface.prototype, SymbolIterator,
  { value: ArrayPrototypeValues, writable: true, enumerable: false, configurable: true });
function namedNodeMapElement(receiver) {
  const list = receiver !== null && typeof receiver === 'object' ? WeakMapGet(listStates, receiver) : undefined;
  if (list === undefined || list.interfaceName !== 'NamedNodeMap') throw illegalInvocation('NamedNodeMap');
  return list.root;
}
function computeAttributeNodes(root) {
  const result = newList();
  const attributes = root.attributes;
  for (let i = 0; i < attributes.length; i++) result[i] = attrNodeFor(attributes[i], root.document);
  return result;
}
function createNamedNodeMap(state) {
  return createLiveList('NamedNodeMap', NamedNodeMapInterface.prototype, state, computeAttributeNodes, false);
}

// -- DOMTokenList
class DOMTokenListInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get length() { return tokenListTokens(tokenListState(this)).length; }
  get value() {
    const list = tokenListState(this);
    const value = getAttributeValue(list.element, list.attribute);
    return value === null ? '' : value;
  }
  set value(value) {
    const list = tokenListState(this);
    setAttributeValue(list.element, list.attribute, webIdlDomString(value));
  }
  item(index) {
    const list = tokenListState(this);
    requireArguments('item', arguments.length, 1);
    const token = tokenListTokens(list)[webIdlUnsignedLong(index)];
    return token === undefined ? null : token;
  }
  contains(token) {
    const list = tokenListState(this);
    requireArguments('contains', arguments.length, 1);
    return mutationArrayIndexOf(tokenListTokens(list), webIdlDomString(token)) >= 0;
  }
  add(...tokens) {
    const list = tokenListState(this);
    const converted = newList();
    for (let i = 0; i < tokens.length; i++) {
      converted[i] = webIdlDomString(tokens[i]);
      validateToken(converted[i], 'add');
    }
    const current = mutationArraySlice(tokenListTokens(list));
    for (let i = 0; i < converted.length; i++) {
      if (mutationArrayIndexOf(current, converted[i]) < 0) current[current.length] = converted[i];
    }
    tokenListWrite(list, current);
  }
  remove(...tokens) {
    const list = tokenListState(this);
    const converted = newList();
    for (let i = 0; i < tokens.length; i++) {
      converted[i] = webIdlDomString(tokens[i]);
      validateToken(converted[i], 'remove');
    }
    const current = tokenListTokens(list);
    const kept = newList();
    for (let i = 0; i < current.length; i++) {
      if (mutationArrayIndexOf(converted, current[i]) < 0) kept[kept.length] = current[i];
    }
    tokenListWrite(list, kept);
  }
  toggle(token, force = undefined) {
    const list = tokenListState(this);
    requireArguments('toggle', arguments.length, 1);
    const value = webIdlDomString(token);
    validateToken(value, 'toggle');
    const current = tokenListTokens(list);
    const index = mutationArrayIndexOf(current, value);
    if (index >= 0) {
      if (force === undefined || !BooleanCtor(force)) {
        const kept = mutationArraySlice(current);
        mutationArraySplice(kept, index, 1);
        tokenListWrite(list, kept);
        return false;
      }
      return true;
    }
    if (force === undefined || BooleanCtor(force)) {
      const added = mutationArraySlice(current);
      added[added.length] = value;
      tokenListWrite(list, added);
      return true;
    }
    return false;
  }
  replace(token, newToken) {
    const list = tokenListState(this);
    requireArguments('replace', arguments.length, 2);
    const oldValue = webIdlDomString(token);
    const newValue = webIdlDomString(newToken);
    validateToken(oldValue, 'replace');
    validateToken(newValue, 'replace');
    const current = tokenListTokens(list);
    const index = mutationArrayIndexOf(current, oldValue);
    if (index < 0) return false;
    const next = newList();
    for (let i = 0; i < current.length; i++) {
      const t = i === index ? newValue : current[i];
      if (mutationArrayIndexOf(next, t) < 0) next[next.length] = t;
    }
    tokenListWrite(list, next);
    return true;
  }
  supports(token) {
    const list = tokenListState(this);
    requireArguments('supports', arguments.length, 1);
    if (list.supported === undefined) throw new TypeErrorCtor("DOMTokenList has no supported tokens.");
    return SetHas(list.supported, asciiLower(webIdlDomString(token)));
  }
  toString() { return this.value; }
}
defineProperty(DOMTokenListInterface.prototype, SymbolIterator,
  { value: ArrayPrototypeValues, writable: true, enumerable: false, configurable: true });
const tokenListProxyHandler = {
  __proto__: null,
  get(target, key, receiver) {
    if (isArrayIndexKey(key)) {
      const list = WeakMapGet(tokenListStates, receiver) ?? WeakMapGet(tokenListTargets, target);
      return tokenListTokens(list)[NumberCtor(key)];
    }
    return ReflectGet(target, key, receiver);
  },
  has(target, key) {
    if (isArrayIndexKey(key)) return NumberCtor(key) < tokenListTokens(WeakMapGet(tokenListTargets, target)).length;
    return ReflectHas(target, key);
  },
  getOwnPropertyDescriptor(target, key) {
    if (isArrayIndexKey(key)) {
      const token = tokenListTokens(WeakMapGet(tokenListTargets, target))[NumberCtor(key)];
      return token === undefined ? undefined
        : { __proto__: null, value: token, writable: false, enumerable: true, configurable: true };
    }
    return reflectDescriptor(target, key);
  },
  ownKeys(target) {
    const keys = [];
    const length = tokenListTokens(WeakMapGet(tokenListTargets, target)).length;
    for (let i = 0; i < length; i++) mutationArraySet(keys, keys.length, StringCtor(i));
    const own = ReflectOwnKeys(target);
    for (let i = 0; i < own.length; i++) mutationArraySet(keys, keys.length, own[i]);
    return keys;
  },
  defineProperty(target, key, descriptor) {
    return isArrayIndexKey(key) ? false : reflectDefine(target, key, descriptor);
  },
  set(target, key, value, receiver) {
    return isArrayIndexKey(key) ? false : ReflectSet(target, key, value, receiver);
  },
  preventExtensions() { return false; },
};
const tokenListTargets = new WeakMapCtor();
function createTokenList(element, attribute) {
  const list = { __proto__: null, element, attribute, tokens: newList(), tokensRevision: -1, object: null };
  const target = ObjectCreate(DOMTokenListInterface.prototype);
  WeakMapSet(tokenListTargets, target, list);
  const proxy = new ProxyCtor(target, tokenListProxyHandler);
  list.object = proxy;
  WeakMapSet(tokenListStates, proxy, list);
  markUncloneable(proxy);
  return list;
}

export { createElementState, isElementType, requireElement, insertAdjacent, ElementInterface, AttrInterface,
  NamedNodeMapInterface, DOMTokenListInterface, createTokenList };
