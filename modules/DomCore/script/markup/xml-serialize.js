// XML serialization with namespace fix-ups, for XMLSerializer and for markup read from elements of
// XML documents. No well-formedness checks: document content is written as it is.
import './xml-parser.js'; // evaluated before this module
import { HTML_NAMESPACE, MapCtor, MapForEach, MapGet, MapSet, RegExpCtor, SetHas, StringIncludes, TypeErrorCtor,
  WeakSetCtor, XMLNS_NAMESPACE, XML_NAMESPACE, mutationArrayIndexOf, mutationArraySlice, newList } from '../frame/intrinsics.js';
import { markUncloneable } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, CDATA_SECTION_NODE, COMMENT_NODE, DOCUMENT_NODE, DOCUMENT_TYPE_NODE, ELEMENT_NODE,
  PROCESSING_INSTRUCTION_NODE, TEXT_NODE, nodeArgument, stateOf } from '../tree/node-state.js';
import { WeakSetAdd, WeakSetHas } from '../interfaces/document-scripts.js';
import { StringReplace } from './tokenizer.js';
import { serializedVoidElements } from './serialize.js';
import { installInterface } from '../window/globals.js';
const xmlAmpPattern = new RegExpCtor('&', 'g');
const xmlLtPattern = new RegExpCtor('<', 'g');
const xmlGtPattern = new RegExpCtor('>', 'g');
const xmlQuotPattern = new RegExpCtor('"', 'g');
const xmlTabPattern = new RegExpCtor('\\t', 'g');
const xmlLfPattern = new RegExpCtor('\\n', 'g');
const xmlCrPattern = new RegExpCtor('\\r', 'g');
function escapeXmlText(value) {
  return StringReplace(StringReplace(StringReplace(value, xmlAmpPattern, '&amp;'), xmlLtPattern, '&lt;'), xmlGtPattern, '&gt;');
}
function escapeXmlAttribute(value) {
  let out = escapeXmlText(value);
  out = StringReplace(out, xmlQuotPattern, '&quot;');
  out = StringReplace(out, xmlTabPattern, '&#9;');
  out = StringReplace(out, xmlLfPattern, '&#10;');
  return StringReplace(out, xmlCrPattern, '&#13;');
}
// The namespace prefix map: namespace -> list of prefixes, most recent last.
function copyPrefixMap(map) {
  const copy = new MapCtor();
  MapForEach(map, (list, namespace) => MapSet(copy, namespace, mutationArraySlice(list)));
  return copy;
}
function addPrefix(map, prefix, namespace) {
  let list = MapGet(map, namespace);
  if (list === undefined) { list = newList(); MapSet(map, namespace, list); }
  list[list.length] = prefix;
}
function preferredPrefix(map, namespace, preferred) {
  const list = MapGet(map, namespace);
  if (list === undefined || list.length === 0) return null;
  if (preferred !== null && mutationArrayIndexOf(list, preferred) >= 0) return preferred;
  return list[list.length - 1];
}
function prefixBound(map, prefix) {
  let bound = false;
  MapForEach(map, (list) => { if (mutationArrayIndexOf(list, prefix) >= 0) bound = true; });
  return bound;
}
function serializeXml(root, childrenOnly = false) {
  const map = new MapCtor();
  addPrefix(map, 'xml', XML_NAMESPACE);
  const counter = { __proto__: null, value: 1 };
  let out = '';
  if (childrenOnly) {
    const children = root.templateContent !== undefined ? root.templateContent.children : root.children;
    if (children !== null) {
      const inherited = null;
      for (let i = 0; i < children.length; i++) out += serializeXmlNode(stateOf(children[i]), inherited, map, counter);
    }
    return out;
  }
  return serializeXmlNode(root, null, map, counter);
}
function generatePrefix(map, namespace, counter) {
  let prefix;
  do { prefix = 'ns' + counter.value++; } while (prefixBound(map, prefix));
  addPrefix(map, prefix, namespace);
  return prefix;
}
function serializeXmlNode(node, inherited, map, counter) {
  switch (node.type) {
    case ELEMENT_NODE: return serializeXmlElement(node, inherited, map, counter);
    case TEXT_NODE: return escapeXmlText(node.data);
    case CDATA_SECTION_NODE: return '<![CDATA[' + node.data + ']]>';
    case COMMENT_NODE: return '<!--' + node.data + '-->';
    case PROCESSING_INSTRUCTION_NODE: return '<?' + node.target + ' ' + node.data + '?>';
    case ATTRIBUTE_NODE: return escapeXmlAttribute(node.record.value);
    case DOCUMENT_TYPE_NODE: {
      if (node.name === '') return '';
      let out = '<!DOCTYPE ' + node.name;
      if (node.publicId !== '') {
        out += ' PUBLIC "' + node.publicId + '"';
        if (node.systemId !== '') out += ' "' + node.systemId + '"';
      } else if (node.systemId !== '') {
        out += ' SYSTEM "' + node.systemId + '"';
      }
      return out + '>';
    }
    case DOCUMENT_NODE: {
      let out = '';
      const declaration = node.xmlDeclaration;
      if (declaration !== undefined && declaration !== null) {
        out += '<?xml version="' + declaration.version + '"';
        if (declaration.encoding !== null) out += ' encoding="' + declaration.encoding + '"';
        if (declaration.standalone !== null) out += ' standalone="' + declaration.standalone + '"';
        out += '?>';
      }
      for (let i = 0; i < node.children.length; i++) out += serializeXmlNode(stateOf(node.children[i]), inherited, map, counter);
      return out;
    }
    default: {
      let out = '';
      const children = node.children;
      if (children !== null) for (let i = 0; i < children.length; i++) out += serializeXmlNode(stateOf(children[i]), inherited, map, counter);
      return out;
    }
  }
}
// The start tag of an element with its namespace fix-ups, and what its children inherit.
function openXmlElement(element, inherited, parentMap, counter) {
  const map = copyPrefixMap(parentMap);
  const attributes = element.attributes;
  let localDefault = null;
  let hasLocalDefault = false;
  for (let i = 0; i < attributes.length; i++) {
    const a = attributes[i];
    if (a.namespace !== XMLNS_NAMESPACE) continue;
    if (a.prefix === null && a.localName === 'xmlns') { localDefault = a.value === '' ? null : a.value; hasLocalDefault = true; }
    else if (a.prefix === 'xmlns') addPrefix(map, a.localName, a.value);
  }
  const namespace = element.namespace;
  let qualified;
  let declarations = '';
  let skipDefault = false;
  let defaultNamespace = inherited;
  if (inherited === namespace) {
    skipDefault = hasLocalDefault;
    qualified = element.localName;
  } else {
    const candidate = namespace !== null && (element.prefix !== null || namespace !== localDefault)
      ? preferredPrefix(map, namespace, element.prefix) : null;
    if (candidate !== null && candidate !== 'xmlns') {
      qualified = candidate + ':' + element.localName;
      if (hasLocalDefault && localDefault !== XML_NAMESPACE) defaultNamespace = localDefault;
    } else if (element.prefix !== null) {
      let prefix = element.prefix;
      if (prefixBound(map, prefix)) prefix = generatePrefix(map, namespace, counter);
      else addPrefix(map, prefix, namespace);
      qualified = prefix + ':' + element.localName;
      declarations += ' xmlns:' + prefix + '="' + escapeXmlAttribute(namespace ?? '') + '"';
      if (hasLocalDefault) defaultNamespace = localDefault;
    } else if (!hasLocalDefault || localDefault !== namespace) {
      skipDefault = true;
      qualified = element.localName;
      defaultNamespace = namespace;
      declarations += ' xmlns="' + escapeXmlAttribute(namespace ?? '') + '"';
    } else {
      qualified = element.localName;
      defaultNamespace = namespace;
    }
  }
  let out = '<' + qualified + declarations;
  for (let i = 0; i < attributes.length; i++) {
    const a = attributes[i];
    if (a.namespace === XMLNS_NAMESPACE && a.prefix === null && a.localName === 'xmlns' && skipDefault) continue;
    if (a.namespace === XMLNS_NAMESPACE && a.prefix === 'xmlns' && StringIncludes(declarations, ' xmlns:' + a.localName + '=')) continue;
    let name;
    if (a.namespace === null) {
      name = a.localName;
    } else if (a.namespace === XMLNS_NAMESPACE) {
      name = a.localName === 'xmlns' && a.prefix === null ? 'xmlns' : 'xmlns:' + a.localName;
    } else if (a.namespace === XML_NAMESPACE) {
      name = 'xml:' + a.localName;
    } else {
      let prefix = preferredPrefix(map, a.namespace, a.prefix);
      if (prefix === null) {
        if (a.prefix !== null && !prefixBound(map, a.prefix)) { prefix = a.prefix; addPrefix(map, prefix, a.namespace); }
        else prefix = generatePrefix(map, a.namespace, counter);
        out += ' xmlns:' + prefix + '="' + escapeXmlAttribute(a.namespace) + '"';
      }
      name = prefix + ':' + a.localName;
    }
    out += ' ' + name + '="' + escapeXmlAttribute(a.value) + '"';
  }
  const children = element.templateContent !== undefined ? element.templateContent.children : element.children;
  const record = { __proto__: null, text: '', closing: null, children, map, defaultNamespace, index: 0 };
  if (children.length === 0 && (namespace !== HTML_NAMESPACE || SetHas(serializedVoidElements, element.localName))) {
    record.text = out + (namespace !== HTML_NAMESPACE ? '/>' : ' />');
    return record;
  }
  record.text = out + '>';
  if (namespace === HTML_NAMESPACE && SetHas(serializedVoidElements, element.localName)) return record;
  record.closing = '</' + qualified + '>';
  return record;
}
// Elements are serialized over an explicit stack, so deep trees cannot exhaust the call stack.
function serializeXmlElement(element, inherited, parentMap, counter) {
  const first = openXmlElement(element, inherited, parentMap, counter);
  if (first.closing === null) return first.text;
  let out = first.text;
  const stack = newList();
  stack[0] = first;
  let depth = 1;
  while (depth > 0) {
    const frame = stack[depth - 1];
    if (frame.index >= frame.children.length) {
      out += frame.closing;
      depth--;
      continue;
    }
    const child = stateOf(frame.children[frame.index++]);
    if (child.type !== ELEMENT_NODE) {
      out += serializeXmlNode(child, frame.defaultNamespace, frame.map, counter);
      continue;
    }
    const opened = openXmlElement(child, frame.defaultNamespace, frame.map, counter);
    out += opened.text;
    if (opened.closing !== null) stack[depth++] = opened;
  }
  return out;
}
const xmlSerializerInstances = new WeakSetCtor();
class XMLSerializerInterface {
  constructor() {
    WeakSetAdd(xmlSerializerInstances, this);
    markUncloneable(this);
  }
  serializeToString(root) {
    if (!WeakSetHas(xmlSerializerInstances, this)) throw new TypeErrorCtor('Illegal invocation');
    if (arguments.length === 0) throw new TypeErrorCtor('serializeToString requires 1 argument');
    const state = nodeArgument(root, 'serializeToString', 1);
    return serializeXml(state);
  }
}
installInterface('XMLSerializer', XMLSerializerInterface);

export { escapeXmlAttribute, serializeXml };
