// Document, XMLDocument, DOMImplementation, node import and adoption.
import '../svg/SvgElements.js'; // evaluated before this module
import { BooleanCtor, HTML_NAMESPACE, MapCtor, MapGet, MapSet, ObjectSetPrototypeOf, SVG_NAMESPACE_URI,
  StringIncludes, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, asciiLower, requireArguments, webIdlDomString,
  webIdlNullableDomString } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, markUncloneable, nodeToken } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, DOCUMENT_NODE, DOCUMENT_TYPE_NODE, ELEMENT_NODE, createElementNodeState, createNodeState,
  documentElementState, newNodeObject, nodeArgument, stateOf } from '../tree/node-state.js';
import { adoptNodeValue, insertNode } from '../tree/mutation.js';
import { attrNodeFor, createAttributeRecord, invalidCharacter, isValidDoctypeName, removeAttributeRecord,
  validateAndExtract, validateAttributeLocalName, validateElementLocalName, validateName } from '../tree/attributes.js';
import { elementsByClassName, elementsByTagName, elementsByTagNameNS } from '../tree/collections.js';
import { NodeInterface, nodeOrNull } from './node.js';
import { cloneNodeState, createCDataState, createCommentState, createDocumentFragmentState, createDocumentTypeState,
  createProcessingInstructionState, createTextState, elementByIdState, mixIn, parentNodeMembers } from './character-data.js';
import { createElementState } from './element.js';
import { elementInterfaceFor, isValidCustomElementName } from './html-elements.js';
function createDocumentState(documentObject, type, contentType) {
  const state = createNodeState(documentObject, DOCUMENT_NODE, null);
  state.document = state;
  state.isHtmlDocument = type === 'html';
  state.contentType = contentType;
  state.implementation = null;
  state.rendering = false;
  state.url = 'about:blank';
  state.mode = 'no-quirks';
  return state;
}
function newDocument(type, contentType) {
  const documentObject = type === 'html' ? new DocumentInterface(nodeToken) : new XMLDocumentInterface(nodeToken);
  return createDocumentState(documentObject, type, contentType);
}
function requireDocument(receiver) {
  const state = stateOf(receiver);
  if (state === undefined || state.type !== DOCUMENT_NODE) throw illegalInvocation('Document');
  return state;
}
// The `is` member of createElement's options (a string, or a dictionary member).
function elementCreationIsValue(options) {
  if (options === null || options === undefined || typeof options !== 'object') return null;
  const value = options.is;
  return value === undefined ? null : webIdlDomString(value);
}
// HTML documents' createElement names as given, each with its folded name, interface and tag
// name: a page makes most of its elements under a few names, each checked and folded once. Only
// names whose creation has no steps of its own (no script, no custom element) are kept.
class KnownCreatedElement {
  constructor(localName, interfaceClass, qualifiedName) {
    this.localName = localName;
    this.interfaceClass = interfaceClass;
    this.qualifiedName = qualifiedName;
  }
}
ObjectSetPrototypeOf(KnownCreatedElement.prototype, null);
const knownCreatedElements = new MapCtor();
let knownCreatedElementCount = 0;
function createElementSteps(documentState, localName, isValue = null) {
  const html = documentState.isHtmlDocument;
  if (html && isValue === null) {
    const known = MapGet(knownCreatedElements, localName);
    if (known !== undefined) {
      const state = createElementNodeState(newNodeObject(known.interfaceClass), documentState, HTML_NAMESPACE, null,
        known.localName);
      state.qualifiedName = known.qualifiedName;
      return state;
    }
  }
  validateElementLocalName(localName);
  const name = html ? asciiLower(localName) : localName;
  const namespace = html || documentState.contentType === 'application/xhtml+xml' ? HTML_NAMESPACE : null;
  const state = createElementState(documentState, name, namespace, null, isValue);
  if (html && isValue === null && name !== 'script' && !isValidCustomElementName(name) &&
      knownCreatedElementCount < 256) {
    knownCreatedElementCount++;
    MapSet(knownCreatedElements, localName,
      new KnownCreatedElement(name, elementInterfaceFor(name, HTML_NAMESPACE), state.qualifiedName));
  }
  return state;
}
function childElementByName(parent, localName) {
  if (parent === undefined || parent === null) return undefined;
  const children = parent.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === ELEMENT_NODE && child.namespace === HTML_NAMESPACE && child.localName === localName) return child;
  }
  return undefined;
}
function bodyState(documentState) {
  const html = documentElementState(documentState);
  if (html === undefined || html.localName !== 'html' || html.namespace !== HTML_NAMESPACE) return undefined;
  const children = html.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === ELEMENT_NODE && child.namespace === HTML_NAMESPACE &&
        (child.localName === 'body' || child.localName === 'frameset')) return child;
  }
  return undefined;
}
function cloneDocumentState(state) {
  const copy = newDocument(state.isHtmlDocument ? 'html' : 'xml', state.contentType);
  return copy;
}

class DocumentInterface extends NodeInterface {
  constructor(token = undefined) {
    const internal = token === nodeToken;
    super(nodeToken);
    if (!internal) createDocumentState(this, 'xml', 'application/xml');
  }
  get implementation() {
    const state = requireDocument(this);
    if (state.implementation === null) {
      const implementation = new DOMImplementationInterface(nodeToken);
      WeakMapSet(implementationStates, implementation, state);
      markUncloneable(implementation);
      state.implementation = implementation;
    }
    return state.implementation;
  }
  get URL() { return requireDocument(this).url; }
  get documentURI() { return requireDocument(this).url; }
  get compatMode() { return requireDocument(this).mode === 'quirks' ? 'BackCompat' : 'CSS1Compat'; }
  get characterSet() { requireDocument(this); return 'UTF-8'; }
  get charset() { requireDocument(this); return 'UTF-8'; }
  get inputEncoding() { requireDocument(this); return 'UTF-8'; }
  get contentType() { return requireDocument(this).contentType; }
  get doctype() {
    const children = requireDocument(this).children;
    for (let i = 0; i < children.length; i++) if (stateOf(children[i]).type === DOCUMENT_TYPE_NODE) return children[i];
    return null;
  }
  get documentElement() { return nodeOrNull(documentElementState(requireDocument(this))); }
  get head() {
    const state = requireDocument(this);
    const html = documentElementState(state);
    return html !== undefined && html.localName === 'html' && html.namespace === HTML_NAMESPACE
      ? nodeOrNull(childElementByName(html, 'head')) : null;
  }
  get body() { return nodeOrNull(bodyState(requireDocument(this))); }
  getElementById(id) {
    const state = requireDocument(this);
    requireArguments('getElementById', arguments.length, 1);
    return nodeOrNull(elementByIdState(state, webIdlDomString(id)));
  }
  getElementsByTagName(qualifiedName) {
    const state = requireDocument(this);
    requireArguments('getElementsByTagName', arguments.length, 1);
    return elementsByTagName(state, webIdlDomString(qualifiedName));
  }
  getElementsByTagNameNS(namespace, localName) {
    const state = requireDocument(this);
    requireArguments('getElementsByTagNameNS', arguments.length, 2);
    return elementsByTagNameNS(state, webIdlNullableDomString(namespace), webIdlDomString(localName));
  }
  getElementsByClassName(classNames) {
    const state = requireDocument(this);
    requireArguments('getElementsByClassName', arguments.length, 1);
    return elementsByClassName(state, webIdlDomString(classNames));
  }
  createElement(localName, options = undefined) {
    const state = requireDocument(this);
    requireArguments('createElement', arguments.length, 1);
    return createElementSteps(state, webIdlDomString(localName), elementCreationIsValue(options)).node;
  }
  createElementNS(namespace, qualifiedName, options = undefined) {
    const state = requireDocument(this);
    requireArguments('createElementNS', arguments.length, 2);
    const parts = validateAndExtract(webIdlNullableDomString(namespace), webIdlDomString(qualifiedName));
    return createElementState(state, parts.localName, parts.namespace, parts.prefix, elementCreationIsValue(options)).node;
  }
  createDocumentFragment() { return createDocumentFragmentState(requireDocument(this)).node; }
  createTextNode(data) {
    const state = requireDocument(this);
    requireArguments('createTextNode', arguments.length, 1);
    return createTextState(state, webIdlDomString(data)).node;
  }
  createCDATASection(data) {
    const state = requireDocument(this);
    requireArguments('createCDATASection', arguments.length, 1);
    if (state.isHtmlDocument) throw domException('NotSupportedError', 'This operation is not supported for HTML documents.');
    const text = webIdlDomString(data);
    if (StringIncludes(text, ']]>')) throw domException('InvalidCharacterError', "CDATA section data cannot contain ']]>'.");
    return createCDataState(state, text).node;
  }
  createComment(data) {
    const state = requireDocument(this);
    requireArguments('createComment', arguments.length, 1);
    return createCommentState(state, webIdlDomString(data)).node;
  }
  createProcessingInstruction(target, data) {
    const state = requireDocument(this);
    requireArguments('createProcessingInstruction', arguments.length, 2);
    const name = webIdlDomString(target);
    const text = webIdlDomString(data);
    validateName(name);
    if (StringIncludes(text, '?>')) throw domException('InvalidCharacterError', "Processing instruction data cannot contain '?>'.");
    return createProcessingInstructionState(state, name, text).node;
  }
  createAttribute(localName) {
    const state = requireDocument(this);
    requireArguments('createAttribute', arguments.length, 1);
    let name = webIdlDomString(localName);
    validateAttributeLocalName(name);
    if (state.isHtmlDocument) name = asciiLower(name);
    return attrNodeFor(createAttributeRecord(null, null, null, name, ''), state);
  }
  createAttributeNS(namespace, qualifiedName) {
    const state = requireDocument(this);
    requireArguments('createAttributeNS', arguments.length, 2);
    const parts = validateAndExtract(webIdlNullableDomString(namespace), webIdlDomString(qualifiedName), 'attribute');
    return attrNodeFor(createAttributeRecord(null, parts.namespace, parts.prefix, parts.localName, ''), state);
  }
  importNode(node, options = false) {
    const state = requireDocument(this);
    requireArguments('importNode', arguments.length, 1);
    const source = nodeArgument(node, 'importNode', 1);
    // a boolean says deep; a dictionary (null included) clones deeply unless it asks for selfOnly
    const deep = typeof options === 'boolean' ? options
      : options === undefined ? false
      : options === null || typeof options !== 'object' ? BooleanCtor(options)
      : !BooleanCtor(options.selfOnly);
    if (source.type === DOCUMENT_NODE) throw domException('NotSupportedError', 'Documents cannot be imported.');
    return cloneNodeState(source, state, deep).node;
  }
  adoptNode(node) {
    const state = requireDocument(this);
    requireArguments('adoptNode', arguments.length, 1);
    const source = nodeArgument(node, 'adoptNode', 1);
    if (source.type === DOCUMENT_NODE) throw domException('NotSupportedError', 'Documents cannot be adopted.');
    if (source.type === ATTRIBUTE_NODE) {
      if (source.record.element !== null) removeAttributeRecord(source.record.element, source.record);
      source.document = state;
      return node;
    }
    adoptNodeValue(source, state);
    return node;
  }
}
mixIn(DocumentInterface, parentNodeMembers('Document'));
class XMLDocumentInterface extends DocumentInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
}

const implementationStates = new WeakMapCtor();
function requireImplementation(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(implementationStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('DOMImplementation');
  return state;
}
class DOMImplementationInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  createDocumentType(qualifiedName, publicId, systemId) {
    const state = requireImplementation(this);
    requireArguments('createDocumentType', arguments.length, 3);
    const name = webIdlDomString(qualifiedName);
    if (!isValidDoctypeName(name)) throw invalidCharacter(name);
    return createDocumentTypeState(state, name, webIdlDomString(publicId), webIdlDomString(systemId)).node;
  }
  createDocument(namespace, qualifiedName, doctype = null) {
    requireImplementation(this);
    requireArguments('createDocument', arguments.length, 2);
    const ns = webIdlNullableDomString(namespace);
    const name = qualifiedName === null ? '' : webIdlDomString(qualifiedName);
    let doctypeState = null;
    if (doctype !== null && doctype !== undefined) {
      doctypeState = stateOf(doctype);
      if (doctypeState === undefined || doctypeState.type !== DOCUMENT_TYPE_NODE) {
        throw new TypeErrorCtor("Failed to execute 'createDocument' on 'DOMImplementation': parameter 3 is not of type 'DocumentType'.");
      }
    }
    const contentType = ns === HTML_NAMESPACE ? 'application/xhtml+xml'
      : ns === SVG_NAMESPACE_URI ? 'image/svg+xml' : 'application/xml';
    const documentState = newDocument('xml', contentType);
    let element = null;
    if (name !== '') {
      const parts = validateAndExtract(ns, name);
      element = createElementState(documentState, parts.localName, parts.namespace, parts.prefix);
    }
    if (doctypeState !== null) insertNode(documentState, doctypeState, null);
    if (element !== null) insertNode(documentState, element, null);
    return documentState.node;
  }
  createHTMLDocument(title = undefined) {
    requireImplementation(this);
    const documentState = newDocument('html', 'text/html');
    insertNode(documentState, createDocumentTypeState(documentState, 'html', '', ''), null);
    const html = createElementState(documentState, 'html', HTML_NAMESPACE, null);
    insertNode(documentState, html, null);
    const head = createElementState(documentState, 'head', HTML_NAMESPACE, null);
    insertNode(html, head, null);
    if (title !== undefined) {
      const titleElement = createElementState(documentState, 'title', HTML_NAMESPACE, null);
      insertNode(head, titleElement, null);
      insertNode(titleElement, createTextState(documentState, webIdlDomString(title)), null);
    }
    insertNode(html, createElementState(documentState, 'body', HTML_NAMESPACE, null), null);
    return documentState.node;
  }
  hasFeature() { requireImplementation(this); return true; }
}

export { newDocument, requireDocument, elementCreationIsValue, createElementSteps, childElementByName, bodyState,
  cloneDocumentState, DocumentInterface, XMLDocumentInterface, DOMImplementationInterface };
