// The markup entry points: innerHTML, outerHTML, insertAdjacentHTML and DOMParser.
import './serialize.js'; // evaluated before this module
import { DOCUMENT_FRAGMENT_NODE, HTML_NAMESPACE, ObjectPrototype, ObjectSetPrototypeOf, ReflectOwnKeys,
  TypeErrorCtor, WeakSetCtor, asciiLower, defineProperty, reflectDescriptor, requireArguments, webIdlDomString } from '../frame/intrinsics.js';
import { domException, markUncloneable } from '../frame/bootstrap.js';
import { DOCUMENT_NODE, ELEMENT_NODE } from '../tree/node-state.js';
import { replaceAll, replaceNode } from '../tree/mutation.js';
import { ElementInterface, createElementState, insertAdjacent, requireElement } from '../interfaces/element.js';
import { newDocument } from '../interfaces/document.js';
import { WeakSetAdd, WeakSetHas } from '../interfaces/document-scripts.js';
import { HtmlFragmentParser } from './tree-builder.js';
import { HtmlDocumentParser } from './document-parser.js';
import { serializeChildren, serializeNode } from './serialize.js';
import { XmlDocumentParser } from './xml-parser.js';
import { serializeXml } from './xml-serialize.js';
import { templateContentState } from '../components/shadow.js';
import { mainDocument } from '../window/hooks.js';
function parseMarkupFragment(context, source, consume) {
  const documentState = context.document;
  if (!documentState.isHtmlDocument) return consume(new XmlDocumentParser(documentState, source, context).parse());
  const fragment = context.namespace === HTML_NAMESPACE && context.localName === 'html'
    ? new HtmlDocumentParser(documentState, source, context).parse()
    : new HtmlFragmentParser(documentState, context, source).parse();
  return consume(fragment);
}
function markupArgument(value) {
  return value === null ? '' : webIdlDomString(value);
}
function serializeInner(state) {
  return state.document.isHtmlDocument ? serializeChildren(state) : serializeXml(state, true);
}
function serializeOuter(state) {
  return state.document.isHtmlDocument ? serializeNode(state) : serializeXml(state);
}
const elementMarkupMembers = {
  get innerHTML() { return serializeInner(requireElement(this)); },
  set innerHTML(value) {
    const state = requireElement(this);
    const source = markupArgument(value);
    const target = state.namespace === HTML_NAMESPACE && state.localName === 'template' ? templateContentState(state) : state;
    parseMarkupFragment(state, source, (fragment) => replaceAll(fragment, target));
  },
  get outerHTML() { return serializeOuter(requireElement(this)); },
  set outerHTML(value) {
    const state = requireElement(this);
    const source = markupArgument(value);
    const parent = state.parent;
    if (parent === null) return;
    if (parent.type === DOCUMENT_NODE) {
      throw domException('NoModificationAllowedError', "Failed to set the 'outerHTML' property on 'Element': This element's parent is of type '#document', which is not an element node.");
    }
    const context = parent.type === DOCUMENT_FRAGMENT_NODE ? createElementState(state.document, 'body', HTML_NAMESPACE, null) : parent;
    parseMarkupFragment(context, source, (fragment) => replaceNode(parent, state, fragment));
  },
  insertAdjacentHTML(position, text) {
    const state = requireElement(this);
    requireArguments('insertAdjacentHTML', arguments.length, 2);
    const where = asciiLower(webIdlDomString(position));
    const source = webIdlDomString(text);
    let context;
    if (where === 'beforebegin' || where === 'afterend') {
      context = state.parent;
      if (context === null || context.type === DOCUMENT_NODE) {
        throw domException('NoModificationAllowedError', "Failed to execute 'insertAdjacentHTML' on 'Element': The element has no parent.");
      }
    } else if (where === 'afterbegin' || where === 'beforeend') {
      context = state;
    } else {
      throw domException('SyntaxError', "Failed to execute 'insertAdjacentHTML' on 'Element': The value provided ('" + position + "') is not one of 'beforeBegin', 'afterBegin', 'beforeEnd', or 'afterEnd'.");
    }
    if (context.type !== ELEMENT_NODE || (context.document.isHtmlDocument && context.localName === 'html' &&
        context.namespace === HTML_NAMESPACE)) {
      context = createElementState(state.document, 'body', HTML_NAMESPACE, null);
    }
    parseMarkupFragment(context, source, (fragment) => insertAdjacent(state, where, fragment));
  },
};
{
  const keys = ReflectOwnKeys(elementMarkupMembers);
  for (let i = 0; i < keys.length; i++) {
    const descriptor = reflectDescriptor(elementMarkupMembers, keys[i]);
    descriptor.enumerable = true;
    defineProperty(ElementInterface.prototype, keys[i], descriptor);
  }
}

const domParserInstances = new WeakSetCtor();
class DOMParserInterface {
  constructor() {
    WeakSetAdd(domParserInstances, this);
    markUncloneable(this);
  }
  parseFromString(input, type) {
    if (!WeakSetHas(domParserInstances, this)) throw new TypeErrorCtor('Illegal invocation');
    requireArguments('parseFromString', arguments.length, 2);
    const source = webIdlDomString(input);
    const mimeType = webIdlDomString(type);
    if (mimeType === 'text/html') {
      const documentState = newDocument('html', 'text/html');
      documentState.url = mainDocument.url;
      new HtmlDocumentParser(documentState, source).parse();
      return documentState.node;
    }
    if (mimeType === 'application/xhtml+xml' || mimeType === 'image/svg+xml' || mimeType === 'application/xml' ||
        mimeType === 'text/xml') {
      const documentState = newDocument('xml', mimeType);
      documentState.url = mainDocument.url;
      new XmlDocumentParser(documentState, source).parse();
      return documentState.node;
    }
    throw new TypeErrorCtor('Invalid DOMParser MIME type');
  }
}
ObjectSetPrototypeOf(DOMParserInterface.prototype, ObjectPrototype);

export { parseMarkupFragment, DOMParserInterface };
