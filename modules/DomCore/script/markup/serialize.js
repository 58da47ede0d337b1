// HTML fragment serialization.
// One scan: most texts need no escape, and those that do are copied once between the escapes.
import './document-parser.js'; // evaluated before this module
import { HTML_NAMESPACE, MATHML_NAMESPACE, SVG_NAMESPACE_URI, SetHas, StringCharCodeAt, StringSlice, XLINK_NAMESPACE,
  XMLNS_NAMESPACE, XML_NAMESPACE, newList } from '../frame/intrinsics.js';
import { CDATA_SECTION_NODE, COMMENT_NODE, DOCUMENT_TYPE_NODE, ELEMENT_NODE, PROCESSING_INSTRUCTION_NODE, TEXT_NODE,
  stateOf } from '../tree/node-state.js';
import { findAttributeByName } from '../tree/attributes.js';
import { nameSet } from './tokenizer.js';
function escapeMarkup(value, attribute) {
  let out = '';
  let from = 0;
  for (let i = 0; i < value.length; i++) {
    const unit = StringCharCodeAt(value, i);
    let escape;
    if (unit === 0x26) escape = '&amp;';
    else if (unit === 0xa0) escape = '&nbsp;';
    else if (unit === 0x3c) escape = '&lt;';
    else if (unit === 0x3e) escape = '&gt;';
    else if (unit === 0x22 && attribute) escape = '&quot;';
    else continue;
    out += StringSlice(value, from, i) + escape;
    from = i + 1;
  }
  return from === 0 ? value : out + StringSlice(value, from);
}
function escapeText(value) {
  return escapeMarkup(value, false);
}
function escapeAttribute(value) {
  return escapeMarkup(value, true);
}
const rawTextParents = nameSet('script style xmp iframe noembed noframes noscript plaintext');
const serializedVoidElements = nameSet('area base basefont bgsound br col embed frame hr img input keygen link meta param source track wbr');
function serializedAttributeName(record) {
  if (record.namespace === null) return record.localName;
  if (record.namespace === XML_NAMESPACE) return 'xml:' + record.localName;
  if (record.namespace === XMLNS_NAMESPACE) return record.localName === 'xmlns' ? 'xmlns' : 'xmlns:' + record.localName;
  if (record.namespace === XLINK_NAMESPACE) return 'xlink:' + record.localName;
  return record.prefix === null ? record.localName : record.prefix + ':' + record.localName;
}
function serializedTagName(state) {
  const html = state.namespace === HTML_NAMESPACE || state.namespace === SVG_NAMESPACE_URI || state.namespace === MATHML_NAMESPACE;
  return html ? state.localName : state.prefix === null ? state.localName : state.prefix + ':' + state.localName;
}
function serializeStartTag(state, name) {
  let out = '<' + name;
  const attributes = state.attributes;
  if (state.isValue !== undefined && state.isValue !== null && findAttributeByName(state, 'is') === null) {
    out += ' is="' + escapeAttribute(state.isValue) + '"';
  }
  for (let i = 0; i < attributes.length; i++) {
    out += ' ' + serializedAttributeName(attributes[i]) + '="' + escapeAttribute(attributes[i].value) + '"';
  }
  return out + '>';
}
function serializeNode(state) {
  switch (state.type) {
    case ELEMENT_NODE: {
      const name = serializedTagName(state);
      const out = serializeStartTag(state, name);
      if (state.namespace === HTML_NAMESPACE && SetHas(serializedVoidElements, state.localName)) return out;
      return out + serializeChildren(state) + '</' + name + '>';
    }
    case TEXT_NODE: case CDATA_SECTION_NODE: {
      const parent = state.parent;
      if (parent !== null && parent.type === ELEMENT_NODE && parent.namespace === HTML_NAMESPACE &&
          SetHas(rawTextParents, parent.localName)) return state.data;
      return escapeText(state.data);
    }
    case COMMENT_NODE: return '<!--' + state.data + '-->';
    case PROCESSING_INSTRUCTION_NODE: return '<?' + state.target + ' ' + state.data + '?>';
    case DOCUMENT_TYPE_NODE: return '<!DOCTYPE ' + state.name + '>';
    default: return serializeChildren(state);
  }
}
// Elements are descended over an explicit stack, so deep trees cannot exhaust the call stack.
function serializeChildren(state) {
  const first = state.templateContent !== undefined ? state.templateContent.children : state.children;
  if (first === null) return '';
  let out = '';
  const arrays = newList();
  const indexes = newList();
  const closings = newList();
  let depth = 0;
  let children = first;
  let index = 0;
  for (;;) {
    if (index >= children.length) {
      if (depth === 0) return out;
      depth--;
      out += closings[depth];
      children = arrays[depth];
      index = indexes[depth];
      continue;
    }
    const child = stateOf(children[index++]);
    if (child.type !== ELEMENT_NODE) {
      out += serializeNode(child);
      continue;
    }
    const name = serializedTagName(child);
    out += serializeStartTag(child, name);
    if (child.namespace === HTML_NAMESPACE && SetHas(serializedVoidElements, child.localName)) continue;
    const inner = child.templateContent !== undefined ? child.templateContent.children : child.children;
    arrays[depth] = children;
    indexes[depth] = index;
    closings[depth] = '</' + name + '>';
    depth++;
    children = inner;
    index = 0;
  }
}

export { escapeAttribute, serializedVoidElements, serializeNode, serializeChildren };
