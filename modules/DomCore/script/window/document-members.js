// Document members games and routers read (title, defaultView, location, visibility, names and
// points), innerText and outerText, and the location and session history a page gets when the
// host hands the realm no location object of its own.
import '../paint/HitTest.js'; // evaluated before this module
import { FunctionCall, HTML_NAMESPACE, ReflectGetOwnPropertyDescriptor, ReflectOwnKeys, SVG_NAMESPACE_URI,
  StringIncludes, StringIndexOf, StringSlice, TypeErrorCtor, WeakSetCtor, defineProperty, newList, reflectDescriptor,
  requireArguments, webIdlDomString, webIdlUsvString } from '../frame/intrinsics.js';
import { domException, events, illegalConstructor, illegalInvocation, nodeToken } from '../frame/bootstrap.js';
import { ELEMENT_NODE, TEXT_NODE, createWalker, documentElementState, isConnectedState, nextSiblingState,
  previousSiblingState, stateOf, walkNext } from '../tree/node-state.js';
import { insertNode, ownerDocumentFor, placeNode, removeNode, replaceAll, replaceNode } from '../tree/mutation.js';
import { getAttributeValue } from '../tree/attributes.js';
import { HTMLCollectionInterface, NodeListInterface, cachedCollection, collectDescendantElements, createLiveList } from '../tree/collections.js';
import { nodeOrNull, textContentOf } from '../interfaces/node.js';
import { createDocumentFragmentState, createTextState, currentDocumentHolder, replaceData } from '../interfaces/character-data.js';
import { createElementState, requireElement } from '../interfaces/element.js';
import { HTMLElementInterface } from '../interfaces/html-elements.js';
import { DocumentInterface, childElementByName, requireDocument } from '../interfaces/document.js';
import { WeakSetAdd, WeakSetHas } from '../interfaces/document-scripts.js';
import { childTextOf } from '../components/scripts.js';
import { styleLayoutSeam } from '../style/StyleClient.js';
import { computedStyleForQuery } from '../style/ComputedStyle.js';
import { ArrayPush } from '../core/Intrinsics.js';
import { renderedTextOf } from '../layout/RenderedText.js';
import { installInterface, viewportState } from './globals.js';
import { defineWindowProperty } from './window.js';
import { webIdlLongValue } from '../forms/reflection.js';
import { hitTestAll, webIdlDouble } from '../paint/HitTest.js';
import { defineMethods } from '../input/UiEvents.js';
import { mainDocument } from './hooks.js';

// -- title
function isSvgRootElement(state) {
  return state !== null && state !== undefined && state.namespace === SVG_NAMESPACE_URI && state.localName === 'svg';
}
function firstHtmlTitle(documentState) {
  const walker = createWalker(documentState);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type === ELEMENT_NODE && node.namespace === HTML_NAMESPACE && node.localName === 'title') return node;
  }
  return null;
}
function svgRootTitle(root) {
  const children = root.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === ELEMENT_NODE && child.namespace === SVG_NAMESPACE_URI && child.localName === 'title') return child;
  }
  return null;
}
function stripAndCollapseWhitespace(text) {
  let out = '';
  let space = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === ' ' || c === '\t' || c === '\n' || c === '\f' || c === '\r') {
      space = out !== '';
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}
function replaceChildrenWithText(state, text) {
  const node = text === '' ? null : createTextState(ownerDocumentFor(state), text);
  replaceAll(node, state);
}

// -- the rendered text of innerText and outerText
function renderedTextChildren(state) {
  const out = newList();
  const children = state.children;
  if (children === null) return out;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === ELEMENT_NODE || child.type === TEXT_NODE) out[out.length] = child;
  }
  return out;
}
const renderedTextDom = {
  __proto__: null,
  isText: (node) => node.type === TEXT_NODE,
  data: (node) => node.data,
  localName: (element) => element.localName,
  children: renderedTextChildren,
  parent: (node) => (node.parent !== null && node.parent.type === ELEMENT_NODE ? node.parent : null),
  valuesOf: (element) => {
    const record = computedStyleForQuery(element, () => {}, false);
    return record === undefined || record === null ? null : record.values;
  },
  textContent: (node) => textContentOf(node),
};
function innerTextOf(state) {
  if (!isConnectedState(state) || state.document === null || state.document.rendering !== true) return textContentOf(state);
  styleLayoutSeam.flush('inner-text');
  return renderedTextOf(state, renderedTextDom);
}
// The fragment innerText and outerText insert: text runs with a `br` for each line break.
function renderedTextFragment(documentState, text) {
  const fragment = createDocumentFragmentState(documentState);
  let run = '';
  const flush = () => {
    if (run !== '') placeNode(fragment, createTextState(documentState, run), null);
    run = '';
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\n' || c === '\r') {
      flush();
      placeNode(fragment, createElementState(documentState, 'br', HTML_NAMESPACE, null), null);
      if (c === '\r' && text[i + 1] === '\n') i++;
      continue;
    }
    run += c;
  }
  flush();
  return fragment;
}
function mergeWithNextText(node) {
  if (node === null || node === undefined || node.type !== TEXT_NODE) return;
  const next = nextSiblingState(node);
  if (next === undefined || next === null || next.type !== TEXT_NODE) return;
  replaceData(node, node.data.length, 0, next.data);
  removeNode(next);
}
function setOuterText(state, value) {
  const parent = state.parent;
  if (parent === null) {
    throw domException('NoModificationAllowedError', "Failed to set the 'outerText' property on 'HTMLElement': The element has no parent.");
  }
  const text = webIdlDomString(value);
  const documentState = ownerDocumentFor(state);
  const previous = previousSiblingState(state) ?? null;
  const next = nextSiblingState(state) ?? null;
  const fragment = renderedTextFragment(documentState, text);
  if (fragment.children.length === 0) placeNode(fragment, createTextState(documentState, ''), null);
  replaceNode(parent, state, fragment);
  if (next !== null && next.type === TEXT_NODE) mergeWithNextText(previousSiblingState(next) ?? null);
  if (previous !== null) mergeWithNextText(previous);
}
{
  const textMembers = {
    get innerText() { return innerTextOf(requireElement(this)); },
    set innerText(value) {
      const state = requireElement(this);
      const text = value === null ? '' : webIdlDomString(value);
      const fragment = renderedTextFragment(ownerDocumentFor(state), text);
      replaceAll(fragment.children.length === 0 ? null : fragment, state);
    },
    get outerText() { return innerTextOf(requireElement(this)); },
    set outerText(value) { setOuterText(requireElement(this), value === null ? '' : value); },
  };
  const keys = ReflectOwnKeys(textMembers);
  for (let i = 0; i < keys.length; i++) {
    const descriptor = reflectDescriptor(textMembers, keys[i]);
    descriptor.enumerable = true;
    defineProperty(HTMLElementInterface.prototype, keys[i], descriptor);
  }
}

// -- location and session history
// The host may hand the realm a location object; otherwise the document's URL backs one here.
// Only same-document navigations (the fragment, pushState, replaceState) move it: a game has no
// other document to go to.
const sessionHistory = { __proto__: null, entries: newList(), index: 0 };
function documentUrlRecord() {
  const URLCtor = globalThis.URL;
  if (typeof URLCtor !== 'function') return null;
  try { return new URLCtor(mainDocument.url); } catch (ignored) { return null; }
}
function resolveAgainstDocument(url) {
  const URLCtor = globalThis.URL;
  if (typeof URLCtor !== 'function') throw domException('SyntaxError', "'" + url + "' is not a valid URL.");
  try { return new URLCtor(url, mainDocument.url); } catch (ignored) {
    throw domException('SyntaxError', "'" + url + "' is not a valid URL.");
  }
}
function sameDocumentUrl(target) {
  const current = documentUrlRecord();
  return current !== null && target.origin === current.origin && target.pathname === current.pathname &&
    target.search === current.search;
}
function setDocumentUrl(href) {
  mainDocument.url = href;
}
function navigateToFragment(target) {
  const oldURL = mainDocument.url;
  const newURL = target.href;
  if (oldURL === newURL) return;
  setDocumentUrl(newURL);
  sessionHistory.index++;
  sessionHistory.entries.length = sessionHistory.index;
  sessionHistory.entries[sessionHistory.index] = { __proto__: null, url: newURL, state: null };
  const HashChange = globalThis.HashChangeEvent;
  queueHostTask(() => {
    if (typeof HashChange === 'function') FunctionCall(dispatchEventMethod, globalThis, new HashChange('hashchange', { oldURL, newURL }));
  });
}
function navigateLocation(url, replace) {
  const target = resolveAgainstDocument(webIdlUsvString(url));
  // Loading another document (or this one again) is not something a game realm can do: only
  // fragment navigations move.
  if (!sameDocumentUrl(target) || !StringIncludes(target.href, '#')) return;
  if (replace) {
    setDocumentUrl(target.href);
    sessionHistory.entries[sessionHistory.index] = { __proto__: null, url: target.href, state: null };
    return;
  }
  navigateToFragment(target);
}
const dispatchEventMethod = events.EventTarget.prototype.dispatchEvent;
function queueHostTask(callback) {
  const timeout = globalThis.setTimeout;
  if (typeof timeout === 'function') FunctionCall(timeout, globalThis, callback, 0);
  else callback();
}
const locationBrand = new WeakSetCtor();
class LocationInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    WeakSetAdd(locationBrand, this);
  }
}
function requireLocation(receiver) {
  if (receiver === null || typeof receiver !== 'object' || !WeakSetHas(locationBrand, receiver)) {
    throw illegalInvocation('Location');
  }
  const url = documentUrlRecord();
  return url;
}
function locationPart(name) {
  return function () {
    const url = requireLocation(this);
    return url === null ? (name === 'href' ? mainDocument.url : '') : url[name];
  };
}
{
  const prototype = LocationInterface.prototype;
  const parts = ['origin', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];
  defineProperty(prototype, 'href', {
    get: locationPart('href'),
    set: function href(value) { requireLocation(this); navigateLocation(value, false); },
    enumerable: true, configurable: true,
  });
  for (let i = 0; i < parts.length; i++) {
    const name = parts[i];
    const descriptor = { get: locationPart(name), enumerable: true, configurable: true };
    if (name === 'hash') {
      descriptor.set = function hash(value) {
        requireLocation(this);
        let text = webIdlUsvString(value);
        if (text[0] === '#') text = StringSlice(text, 1);
        const current = documentUrlRecord();
        if (current === null) return;
        current.hash = text;
        navigateToFragment(current);
      };
    } else if (name !== 'origin') {
      // Changing anything but the fragment would load another document.
      descriptor.set = function (value) { requireLocation(this); webIdlUsvString(value); };
    }
    defineProperty(prototype, name, descriptor);
  }
  defineMethods(prototype, {
    assign(url) { requireLocation(this); requireArguments('assign', arguments.length, 1); navigateLocation(url, false); },
    replace(url) { requireLocation(this); requireArguments('replace', arguments.length, 1); navigateLocation(url, true); },
    reload() { requireLocation(this); },
    toString() { return FunctionCall(locationPart('href'), this); },
  });
}
const historyBrand = new WeakSetCtor();
class HistoryInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    WeakSetAdd(historyBrand, this);
  }
}
function requireHistory(receiver) {
  if (receiver === null || typeof receiver !== 'object' || !WeakSetHas(historyBrand, receiver)) {
    throw illegalInvocation('History');
  }
}
function currentHistoryEntry() {
  if (sessionHistory.entries.length === 0) {
    sessionHistory.entries[0] = { __proto__: null, url: mainDocument.url, state: null };
  }
  return sessionHistory.entries[sessionHistory.index];
}
function pushOrReplaceState(data, url, replace, operation) {
  const serialized = structuredCloneValue(data, operation);
  let href = mainDocument.url;
  if (url !== undefined && url !== null) {
    const target = resolveAgainstDocument(webIdlUsvString(url));
    const current = documentUrlRecord();
    if (current !== null && target.origin !== current.origin) {
      throw domException('SecurityError', "Failed to execute '" + operation + "' on 'History': A history state object with URL '" +
        target.href + "' cannot be created in a document with origin '" + current.origin + "'.");
    }
    href = target.href;
  }
  currentHistoryEntry();
  const entry = { __proto__: null, url: href, state: serialized };
  if (replace) {
    sessionHistory.entries[sessionHistory.index] = entry;
  } else {
    sessionHistory.index++;
    sessionHistory.entries.length = sessionHistory.index;
    sessionHistory.entries[sessionHistory.index] = entry;
  }
  setDocumentUrl(href);
}
function structuredCloneValue(data, operation) {
  const clone = globalThis.structuredClone;
  if (data === undefined || data === null || typeof clone !== 'function') return data === undefined ? null : data;
  try {
    return FunctionCall(clone, globalThis, data);
  } catch (error) {
    throw domException('DataCloneError', "Failed to execute '" + operation + "' on 'History': " +
      (error && error.message ? error.message : 'The object could not be cloned.'));
  }
}
function traverseHistory(delta) {
  currentHistoryEntry();
  const target = sessionHistory.index + delta;
  if (delta === 0 || target < 0 || target >= sessionHistory.entries.length) return;
  queueHostTask(() => {
    const from = sessionHistory.entries[sessionHistory.index];
    const to = sessionHistory.entries[target];
    if (to === undefined) return;
    sessionHistory.index = target;
    setDocumentUrl(to.url);
    const PopState = globalThis.PopStateEvent;
    if (typeof PopState === 'function') FunctionCall(dispatchEventMethod, globalThis, new PopState('popstate', { state: to.state }));
    const HashChange = globalThis.HashChangeEvent;
    if (from !== undefined && documentHashOf(from.url) !== documentHashOf(to.url) && typeof HashChange === 'function') {
      FunctionCall(dispatchEventMethod, globalThis, new HashChange('hashchange', { oldURL: from.url, newURL: to.url }));
    }
  });
}
function documentHashOf(url) {
  const index = StringIndexOf(url, '#');
  return index < 0 ? '' : StringSlice(url, index);
}
{
  const prototype = HistoryInterface.prototype;
  defineProperty(prototype, 'length', {
    get: function length() { requireHistory(this); currentHistoryEntry(); return sessionHistory.entries.length; },
    enumerable: true, configurable: true,
  });
  defineProperty(prototype, 'state', {
    get: function state() { requireHistory(this); return currentHistoryEntry().state; },
    enumerable: true, configurable: true,
  });
  defineProperty(prototype, 'scrollRestoration', {
    get: function scrollRestoration() { requireHistory(this); return 'auto'; },
    set: function scrollRestoration(value) { requireHistory(this); },
    enumerable: true, configurable: true,
  });
  defineMethods(prototype, {
    pushState(data, unused, url = undefined) {
      requireHistory(this);
      requireArguments('pushState', arguments.length, 2);
      pushOrReplaceState(data, url, false, 'pushState');
    },
    replaceState(data, unused, url = undefined) {
      requireHistory(this);
      requireArguments('replaceState', arguments.length, 2);
      pushOrReplaceState(data, url, true, 'replaceState');
    },
    go(delta = 0) { requireHistory(this); traverseHistory(webIdlLongValue(delta)); },
    back() { requireHistory(this); traverseHistory(-1); },
    forward() { requireHistory(this); traverseHistory(1); },
  });
}
installInterface('History', HistoryInterface);
const historyObject = new HistoryInterface(nodeToken);
{
  defineWindowProperty('history', { get: function history() { return historyObject; }, enumerable: true, configurable: true });
}
const windowLocation = ReflectGetOwnPropertyDescriptor(globalThis, 'location');
if (windowLocation === undefined) {
  installInterface('Location', LocationInterface);
  const locationObject = new LocationInterface(nodeToken);
  defineWindowProperty('location', {
    get: function location() { return locationObject; },
    set: function location(value) { FunctionCall(ReflectGetOwnPropertyDescriptor(LocationInterface.prototype, 'href').set, locationObject, value); },
    // Configurable: a host module that serves the bundle's own location replaces it.
    enumerable: true, configurable: true,
  });
}

// -- the document members
// The document's live collections of forms, images and links (a and area elements with an href).
function isHtmlForm(state) {
  return state.namespace === HTML_NAMESPACE && state.localName === 'form';
}
function isHtmlImage(state) {
  return state.namespace === HTML_NAMESPACE && state.localName === 'img';
}
function isHtmlLink(state) {
  return state.namespace === HTML_NAMESPACE && (state.localName === 'a' || state.localName === 'area') &&
    getAttributeValue(state, 'href') !== null;
}
function documentElementCollection(state, key, predicate) {
  return cachedCollection(state, key, () => createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, state,
    (root) => collectDescendantElements(root, predicate), true));
}
function renderingDocument(state) {
  return state === mainDocument;
}
{
  const documentMembers = {
    get title() {
      const state = requireDocument(this);
      const root = documentElementState(state);
      let element;
      if (isSvgRootElement(root)) element = svgRootTitle(root);
      else element = firstHtmlTitle(state);
      return element === null ? '' : stripAndCollapseWhitespace(childTextOf(element));
    },
    set title(value) {
      const state = requireDocument(this);
      const text = webIdlDomString(value);
      const root = documentElementState(state);
      if (isSvgRootElement(root)) {
        let element = svgRootTitle(root);
        if (element === null) {
          element = createElementState(state, 'title', SVG_NAMESPACE_URI, null);
          insertNode(root, element, root.children.length === 0 ? null : stateOf(root.children[0]));
        }
        replaceChildrenWithText(element, text);
        return;
      }
      if (root === null || root === undefined || root.namespace !== HTML_NAMESPACE) return;
      let element = firstHtmlTitle(state);
      if (element === null) {
        const head = childElementByName(root, 'head');
        if (head === undefined || head === null) return;
        element = createElementState(state, 'title', HTML_NAMESPACE, null);
        insertNode(head, element, null);
      }
      replaceChildrenWithText(element, text);
    },
    get defaultView() { return renderingDocument(requireDocument(this)) ? globalThis : null; },
    get location() { return renderingDocument(requireDocument(this)) ? globalThis.location ?? null : null; },
    set location(value) {
      if (renderingDocument(requireDocument(this)) && globalThis.location !== undefined) globalThis.location.href = value;
    },
    get scrollingElement() { return nodeOrNull(documentElementState(requireDocument(this))); },
    get forms() { return documentElementCollection(requireDocument(this), 'document:forms', isHtmlForm); },
    get images() { return documentElementCollection(requireDocument(this), 'document:images', isHtmlImage); },
    get links() { return documentElementCollection(requireDocument(this), 'document:links', isHtmlLink); },
    get visibilityState() {
      return renderingDocument(requireDocument(this)) ? viewportState.visibility : 'hidden';
    },
    get hidden() {
      const state = requireDocument(this);
      return !renderingDocument(state) || viewportState.visibility === 'hidden';
    },
    get rootElement() {
      const root = documentElementState(requireDocument(this));
      return isSvgRootElement(root) ? root.node : null;
    },
    getElementsByName(name) {
      const state = requireDocument(this);
      requireArguments('getElementsByName', arguments.length, 1);
      const key = webIdlDomString(name);
      return cachedCollection(state, 'name ' + key, () => createLiveList('NodeList', NodeListInterface.prototype, state,
        (root) => collectDescendantElements(root, (node) => node.namespace === HTML_NAMESPACE &&
          getAttributeValue(node, 'name') === key), true));
    },
    elementsFromPoint(x, y) {
      const state = requireDocument(this);
      if (arguments.length < 2) {
        throw new TypeErrorCtor("Failed to execute 'elementsFromPoint' on 'Document': 2 arguments required, but only " +
          arguments.length + ' present.');
      }
      const out = [];
      if (state !== currentDocumentHolder.state) return out;
      const hits = hitTestAll(webIdlDouble(x), webIdlDouble(y));
      for (let i = 0; i < hits.length; i++) ArrayPush(out, hits[i]);
      return out;
    },
  };
  const keys = ReflectOwnKeys(documentMembers);
  for (let i = 0; i < keys.length; i++) {
    const descriptor = reflectDescriptor(documentMembers, keys[i]);
    descriptor.enumerable = true;
    if (descriptor.value !== undefined) descriptor.writable = true;
    defineProperty(DocumentInterface.prototype, keys[i], descriptor);
  }
}
