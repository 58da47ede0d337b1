// Live collections and node lists: a collection recomputes its items only when the tree changed
// since it last looked (one realm-wide revision), and answers indexed access through a proxy whose
// traps use internal state only.
import './attributes.js'; // evaluated before this module
import { treeState } from './TreeState.js';
import { ArrayPrototype, ArrayPrototypeValues, FunctionCall, HTML_NAMESPACE, MapCtor, MapGet, MapSet, NumberCtor,
  ObjectCreate, ObjectGetPrototypeOf, ObjectHasOwn, ProxyCtor, ReflectDeleteProperty, ReflectGet, ReflectHas,
  ReflectOwnKeys, ReflectSet, SetAdd, SetCtor, SetHas, StringCtor, StringIncludes, SymbolIterator, TypeErrorCtor,
  WeakMapCtor, WeakMapGet, WeakMapSet, WeakRefCtor, WeakRefDeref, asciiDigit, asciiLower, defineProperty,
  mutationArrayIndexOf, mutationArraySet, newList, reflectDefine, reflectDescriptor, requireArguments,
  webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { illegalConstructor, illegalInvocation, markUncloneable, nodeToken } from '../frame/bootstrap.js';
import { ELEMENT_NODE, createWalker, extraOf, stateOf, walkNext } from './node-state.js';
import { attrNodeFor, attributeName, elementInHtmlDocument, findAttributeByName, getAttributeValue, parseOrderedSet } from './attributes.js';
import { classPositions, queryIndexFor, tagPositions } from '../selectors/matcher.js';
const listStates = new WeakMapCtor();
const listTargets = new WeakMapCtor();

function isArrayIndexKey(key) {
  if (typeof key !== 'string' || key.length === 0 || key.length > 10) return false;
  if (key.length > 1 && key[0] === '0') return false;
  for (let i = 0; i < key.length; i++) if (!asciiDigit(key[i])) return false;
  return NumberCtor(key) < 4294967295;
}
function listItems(list) {
  if (list.kind === 'static') return list.items;
  if (list.revision !== treeState.treeRevision) {
    list.items = list.compute(list.root);
    list.revision = treeState.treeRevision;
  }
  return list.items;
}
function listState(receiver, interfaceName) {
  const list = receiver !== null && typeof receiver === 'object' ? WeakMapGet(listStates, receiver) : undefined;
  if (list === undefined || list.interfaceName !== interfaceName) throw illegalInvocation(interfaceName);
  return list;
}
function namedItemState(list, name) {
  if (list.interfaceName === 'NamedNodeMap') {
    const record = findAttributeByName(list.root, name);
    return record === null ? undefined : { __proto__: null, node: attrNodeFor(record, list.root.document) };
  }
  if (name === '') return undefined;
  const items = listItems(list);
  // ids first: an element whose id matches wins over an earlier one whose name does
  for (let i = 0; i < items.length; i++) {
    if (getAttributeValue(items[i], 'id') === name) return items[i];
  }
  for (let i = 0; i < items.length; i++) {
    const state = items[i];
    if (state.namespace === HTML_NAMESPACE && getAttributeValue(state, 'name') === name) return state;
  }
  return undefined;
}
function supportedNames(list) {
  const names = newList();
  if (list.interfaceName === 'NamedNodeMap') {
    const attributes = list.root.attributes;
    const html = elementInHtmlDocument(list.root);
    for (let i = 0; i < attributes.length; i++) {
      const name = attributeName(attributes[i]);
      if ((!html || asciiLower(name) === name) && mutationArrayIndexOf(names, name) < 0) names[names.length] = name;
    }
    return names;
  }
  const seen = new SetCtor();
  const items = listItems(list);
  for (let i = 0; i < items.length; i++) {
    const state = items[i];
    const id = getAttributeValue(state, 'id');
    if (id !== null && id !== '' && !SetHas(seen, id)) { SetAdd(seen, id); names[names.length] = id; }
    if (state.namespace === HTML_NAMESPACE) {
      const name = getAttributeValue(state, 'name');
      if (name !== null && name !== '' && !SetHas(seen, name)) { SetAdd(seen, name); names[names.length] = name; }
    }
  }
  return names;
}
function itemValue(list, index) {
  const items = listItems(list);
  if (index >= items.length) return undefined;
  const item = items[index];
  return list.holdsStates ? item.node : item;
}
function hasNamedProperties(list) {
  return list.interfaceName === 'HTMLCollection' || list.interfaceName === 'NamedNodeMap';
}
function namedPropertyVisible(target, list, key) {
  if (typeof key !== 'string' || !hasNamedProperties(list)) return false;
  if (ObjectHasOwn(target, key)) return false;
  for (let proto = ObjectGetPrototypeOf(target); proto !== null; proto = ObjectGetPrototypeOf(proto)) {
    if (ObjectHasOwn(proto, key)) return false;
  }
  return namedItemState(list, key) !== undefined;
}
// A named property's value: a list may answer it itself (a form's controls give a RadioNodeList
// for a shared name).
function namedPropertyValue(list, key) {
  if (list.namedValue !== undefined) return list.namedValue(list, key);
  return namedItemState(list, key).node;
}
const listProxyHandler = {
  __proto__: null,
  get(target, key, receiver) {
    const list = WeakMapGet(listTargets, target);
    if (isArrayIndexKey(key)) return itemValue(list, NumberCtor(key));
    if (namedPropertyVisible(target, list, key)) return namedPropertyValue(list, key);
    return ReflectGet(target, key, receiver);
  },
  has(target, key) {
    const list = WeakMapGet(listTargets, target);
    if (isArrayIndexKey(key)) return NumberCtor(key) < listItems(list).length;
    if (namedPropertyVisible(target, list, key)) return true;
    return ReflectHas(target, key);
  },
  getOwnPropertyDescriptor(target, key) {
    const list = WeakMapGet(listTargets, target);
    if (isArrayIndexKey(key)) {
      const value = itemValue(list, NumberCtor(key));
      if (value === undefined) return undefined;
      return { __proto__: null, value, writable: false, enumerable: true, configurable: true };
    }
    if (namedPropertyVisible(target, list, key)) {
      return { __proto__: null, value: namedPropertyValue(list, key), writable: false, enumerable: false, configurable: true };
    }
    return reflectDescriptor(target, key);
  },
  ownKeys(target) {
    const list = WeakMapGet(listTargets, target);
    const keys = [];
    const length = listItems(list).length;
    for (let i = 0; i < length; i++) mutationArraySet(keys, keys.length, StringCtor(i));
    if (hasNamedProperties(list)) {
      const names = supportedNames(list);
      for (let i = 0; i < names.length; i++) {
        if (!ObjectHasOwn(target, names[i])) mutationArraySet(keys, keys.length, names[i]);
      }
    }
    const own = ReflectOwnKeys(target);
    for (let i = 0; i < own.length; i++) mutationArraySet(keys, keys.length, own[i]);
    return keys;
  },
  defineProperty(target, key, descriptor) {
    if (isArrayIndexKey(key)) return false;
    if (namedPropertyVisible(target, WeakMapGet(listTargets, target), key)) return false;
    return reflectDefine(target, key, descriptor);
  },
  set(target, key, value, receiver) {
    if (isArrayIndexKey(key)) {
      const list = WeakMapGet(listTargets, target);
      if (list.indexedSetter === undefined) return false;
      list.indexedSetter(list, NumberCtor(key), value);
      return true;
    }
    if (namedPropertyVisible(target, WeakMapGet(listTargets, target), key)) return false;
    return ReflectSet(target, key, value, receiver);
  },
  deleteProperty(target, key) {
    if (isArrayIndexKey(key)) return NumberCtor(key) >= listItems(WeakMapGet(listTargets, target)).length;
    if (namedPropertyVisible(target, WeakMapGet(listTargets, target), key)) return false;
    return ReflectDeleteProperty(target, key);
  },
  preventExtensions() {
    return false;
  },
};
// The proxy target is a plain object of the interface's prototype; only the proxy is handed out.
function createListObject(interfaceName, prototype, list) {
  const target = ObjectCreate(prototype);
  WeakMapSet(listTargets, target, list);
  const proxy = new ProxyCtor(target, listProxyHandler);
  list.interfaceName = interfaceName;
  WeakMapSet(listStates, proxy, list);
  markUncloneable(proxy);
  return proxy;
}
function createLiveList(interfaceName, prototype, root, compute, holdsStates) {
  return createListObject(interfaceName, prototype,
    { __proto__: null, kind: 'live', root, compute, items: null, revision: -1, holdsStates, interfaceName });
}
function createStaticNodeList(nodes) {
  return createListObject('NodeList', NodeListInterface.prototype,
    { __proto__: null, kind: 'static', root: null, compute: null, items: nodes, revision: 0, holdsStates: false, interfaceName: 'NodeList' });
}
function computeChildNodes(root) {
  return root.children;
}
function computeElementChildren(root) {
  const result = newList();
  const children = root.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === ELEMENT_NODE) result[result.length] = child;
  }
  return result;
}
function collectDescendantElements(root, predicate) {
  const result = newList();
  const walker = createWalker(root);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type === ELEMENT_NODE && predicate(node)) result[result.length] = node;
  }
  return result;
}
function childNodesOf(state) {
  if (extraOf(state).childNodesList === null) {
    extraOf(state).childNodesList = state.children === null
      ? createStaticNodeList(newList())
      : createLiveList('NodeList', NodeListInterface.prototype, state, computeChildNodes, false);
  }
  return extraOf(state).childNodesList;
}
function childrenOf(state) {
  if (extraOf(state).childrenCollection === null) {
    extraOf(state).childrenCollection = createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, state,
      computeElementChildren, true);
  }
  return extraOf(state).childrenCollection;
}
// One collection per root and key while it lives: asking twice gives the same object.
function cachedCollection(root, key, make) {
  const extra = extraOf(root);
  if (extra.collections === undefined) extra.collections = new MapCtor();
  const held = MapGet(extra.collections, key);
  const live = held === undefined ? undefined : WeakRefDeref(held);
  if (live !== undefined) return live;
  const made = make();
  MapSet(extra.collections, key, new WeakRefCtor(made));
  return made;
}
// A live collection's items from the root's query index when there is one at this revision: the
// bucket gives the candidates in tree order and the predicate decides.
function indexedDescendantElements(root, bucket, predicate) {
  const index = queryIndexFor(root);
  if (index === null) return collectDescendantElements(root, predicate);
  const elements = index.elements;
  const positions = bucket(index);
  const result = newList();
  for (let i = 0; i < positions.length; i++) {
    const state = elements[positions[i]];
    if (predicate(state)) result[result.length] = state;
  }
  return result;
}
function elementsByTagName(root, qualifiedName) {
  return cachedCollection(root, 'tag ' + qualifiedName, () => elementsByTagNameUncached(root, qualifiedName));
}
function elementsByTagNameUncached(root, qualifiedName) {
  if (qualifiedName === '*') return createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, root,
    (r) => collectDescendantElements(r, () => true), true);
  const lower = asciiLower(qualifiedName);
  const matches = (state) => {
    const name = state.prefix === null ? state.localName : state.prefix + ':' + state.localName;
    return elementInHtmlDocument(state) ? name === lower : name === qualifiedName;
  };
  // the tag buckets are keyed by lowercased local names: only a name without a prefix fits them
  const prefixed = StringIncludes(qualifiedName, ':');
  return createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, root,
    (r) => prefixed ? collectDescendantElements(r, matches)
      : indexedDescendantElements(r, (index) => tagPositions(index, lower), matches), true);
}
function elementsByTagNameNS(root, namespace, localName) {
  if (namespace === '') namespace = null;
  return cachedCollection(root, 'ns ' + (namespace === null ? '' : 'n' + namespace) + ' ' + localName,
    () => elementsByTagNameNSUncached(root, namespace, localName));
}
function elementsByTagNameNSUncached(root, namespace, localName) {
  return createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, root,
    (r) => collectDescendantElements(r, (state) =>
      (namespace === '*' || state.namespace === namespace) && (localName === '*' || state.localName === localName)), true);
}
function elementsByClassName(root, names) {
  return cachedCollection(root, 'class ' + names, () => elementsByClassNameUncached(root, names));
}
function elementsByClassNameUncached(root, names) {
  const wanted = parseOrderedSet(names);
  return createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, root, (r) => {
    if (wanted.length === 0) return newList();
    const quirks = false;
    return indexedDescendantElements(r, (index) => classPositions(index, wanted[0]), (state) => {
      const value = getAttributeValue(state, 'class');
      if (value === null) return false;
      const have = parseOrderedSet(quirks ? asciiLower(value) : value);
      for (let i = 0; i < wanted.length; i++) if (mutationArrayIndexOf(have, wanted[i]) < 0) return false;
      return true;
    });
  }, true);
}

class NodeListInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get length() {
    return listItems(listState(this, 'NodeList')).length;
  }
  item(index) {
    const list = listState(this, 'NodeList');
    requireArguments('item', arguments.length, 1);
    const value = itemValue(list, webIdlUnsignedLong(index));
    return value === undefined ? null : value;
  }
  forEach(callback, thisArg = undefined) {
    const list = listState(this, 'NodeList');
    requireArguments('forEach', arguments.length, 1);
    if (typeof callback !== 'function') throw new TypeErrorCtor('The callback provided as parameter 1 is not a function.');
    for (let i = 0; i < listItems(list).length; i++) FunctionCall(callback, thisArg, itemValue(list, i), i, this);
  }
}
class HTMLCollectionInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get length() {
    return listItems(listState(this, 'HTMLCollection')).length;
  }
  item(index) {
    const list = listState(this, 'HTMLCollection');
    requireArguments('item', arguments.length, 1);
    const value = itemValue(list, webIdlUnsignedLong(index));
    return value === undefined ? null : value;
  }
  namedItem(name) {
    const list = listState(this, 'HTMLCollection');
    requireArguments('namedItem', arguments.length, 1);
    const key = webIdlDomString(name);
    const state = namedItemState(list, key);
    if (state === undefined) return null;
    return list.namedValue !== undefined ? list.namedValue(list, key) : state.node;
  }
}
// Iteration uses the captured Array iterator, as Web IDL's iterable declarations do.
defineProperty(NodeListInterface.prototype, SymbolIterator,
  { value: ArrayPrototypeValues, writable: true, enumerable: false, configurable: true });
defineProperty(NodeListInterface.prototype, 'keys',
  { value: ArrayPrototype.keys, writable: true, enumerable: true, configurable: true });
defineProperty(NodeListInterface.prototype, 'values',
  { value: ArrayPrototypeValues, writable: true, enumerable: true, configurable: true });
defineProperty(NodeListInterface.prototype, 'entries',
  { value: ArrayPrototype.entries, writable: true, enumerable: true, configurable: true });
defineProperty(HTMLCollectionInterface.prototype, SymbolIterator,
  { value: ArrayPrototypeValues, writable: true, enumerable: false, configurable: true });

export { listStates, isArrayIndexKey, listItems, listState, createLiveList, createStaticNodeList,
  collectDescendantElements, childNodesOf, childrenOf, cachedCollection, elementsByTagName, elementsByTagNameNS,
  elementsByClassName, NodeListInterface, HTMLCollectionInterface };
