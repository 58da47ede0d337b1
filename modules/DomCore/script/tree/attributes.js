// Attributes: each element keeps a list of attribute records; an Attr node is made only when a
// guest asks for one and then stays bound to its record.
import './mutation.js'; // evaluated before this module
import { treeState } from './TreeState.js';
import { ArrayJoin, HTML_NAMESPACE, ObjectSetPrototypeOf, RegExpCtor, RegExpExec, SetAdd, SetCtor, SetHas,
  StringCharCodeAt, StringIndexOf, StringSlice, WeakMapCtor, WeakMapGet, XMLNS_NAMESPACE, XML_NAMESPACE, asciiAlpha,
  asciiAlphaNumeric, asciiLower, asciiWhitespace, mutationArrayIndexOf, mutationArrayPush, mutationArraySplice,
  newList, newListOf } from '../frame/intrinsics.js';
import { domException, illegalInvocation, invalidateNativeDisplayList, nodeToken, textControlsEnabled } from '../frame/bootstrap.js';
import { ATTRIBUTE_NODE, createNodeState, defineStateDefault, isConnectedState, noAttributes } from './node-state.js';
import { ownerDocumentFor } from './mutation.js';
import { AttrInterface } from '../interfaces/element.js';
import { componentAttributeChanged, scriptElementCount } from '../components/scripts.js';
import { treeMutationConsumerCount } from '../components/mutation-observers.js';
import { styleAttributeChanged } from '../style/InlineStyle.js';
import { noteLayoutAttributeChange } from '../layout/LayoutPass.js';
import { windowNamesActive } from '../window/window.js';
import { inputTypeChanged, selectBecameMultiple } from '../forms/controls.js';
import { textControlAttributeChanged } from '../forms/TextControls.js';
import { imageAttributeChanged } from '../images/HTMLImageElement.js';
import { canvasAttributeChanged } from '../canvas/CanvasSurfaces.js';
import { svgAttributeShortcut } from '../svg/SvgLayers.js';
const xmlNameStart = 'A-Z_a-z\\u00C0-\\u00D6\\u00D8-\\u00F6\\u00F8-\\u02FF\\u0370-\\u037D\\u037F-\\u1FFF' +
  '\\u200C-\\u200D\\u2070-\\u218F\\u2C00-\\u2FEF\\u3001-\\uD7FF\\uF900-\\uFDCF\\uFDF0-\\uFFFD';
const xmlNameChar = xmlNameStart + '\\-.0-9\\u00B7\\u0300-\\u036F\\u203F-\\u2040';
const xmlNamePattern = new RegExpCtor('^[:' + xmlNameStart + '][:' + xmlNameChar + ']*$');

function isValidXmlName(name) {
  return RegExpExec(xmlNamePattern, name) !== null;
}
// The current DOM standard's name rules: attribute local names and namespace prefixes exclude only
// a few characters; element local names keep a stricter form when they do not start with a letter.
function isValidAttributeLocalName(name) {
  if (name.length === 0) return false;
  for (let i = 0; i < name.length; i++) {
    const c = name[i];
    if (asciiWhitespace(c) || c === '\0' || c === '/' || c === '=' || c === '>') return false;
  }
  return true;
}
function isValidNamespacePrefix(name) {
  if (name.length === 0) return false;
  for (let i = 0; i < name.length; i++) {
    const c = name[i];
    if (asciiWhitespace(c) || c === '\0' || c === '/' || c === '>') return false;
  }
  return true;
}
function isValidElementLocalName(name) {
  if (name.length === 0) return false;
  if (asciiAlpha(name[0])) return isValidNamespacePrefix(name);
  const first = StringCharCodeAt(name, 0);
  if (!(name[0] === ':' || name[0] === '_' || first >= 0x80)) return false;
  for (let i = 1; i < name.length; i++) {
    const c = name[i];
    if (!(asciiAlphaNumeric(c) || c === '-' || c === '.' || c === ':' || c === '_' || StringCharCodeAt(name, i) >= 0x80)) return false;
  }
  return true;
}
function isValidDoctypeName(name) {
  for (let i = 0; i < name.length; i++) {
    const c = name[i];
    if (asciiWhitespace(c) || c === '\0' || c === '>') return false;
  }
  return true;
}
function invalidCharacter(name) {
  return domException('InvalidCharacterError', "'" + name + "' is not a valid name.");
}
function validateName(name) {
  if (!isValidXmlName(name)) throw invalidCharacter(name);
}
function validateAttributeLocalName(name) {
  if (!isValidAttributeLocalName(name)) throw invalidCharacter(name);
}
function validateElementLocalName(name) {
  if (!isValidElementLocalName(name)) throw invalidCharacter(name);
}
// validate and extract: namespace, prefix and local name of a qualified name, for an element or
// an attribute.
function validateAndExtract(namespace, qualifiedName, context = 'element') {
  if (namespace === '') namespace = null;
  let prefix = null;
  let localName = qualifiedName;
  const colon = StringIndexOf(qualifiedName, ':');
  if (colon >= 0) {
    // strictly split on ':': the local name ends at a second colon
    prefix = StringSlice(qualifiedName, 0, colon);
    const second = StringIndexOf(qualifiedName, ':', colon + 1);
    localName = StringSlice(qualifiedName, colon + 1, second < 0 ? qualifiedName.length : second);
    if (!isValidNamespacePrefix(prefix)) throw invalidCharacter(qualifiedName);
  }
  if (context === 'attribute' ? !isValidAttributeLocalName(localName) : !isValidElementLocalName(localName)) {
    throw invalidCharacter(qualifiedName);
  }
  if (prefix !== null && namespace === null) {
    throw domException('NamespaceError', 'A prefix needs a namespace.');
  }
  if (prefix === 'xml' && namespace !== XML_NAMESPACE) {
    throw domException('NamespaceError', "The prefix 'xml' needs the XML namespace.");
  }
  if ((qualifiedName === 'xmlns' || prefix === 'xmlns') && namespace !== XMLNS_NAMESPACE) {
    throw domException('NamespaceError', "The name 'xmlns' needs the XMLNS namespace.");
  }
  if (namespace === XMLNS_NAMESPACE && qualifiedName !== 'xmlns' && prefix !== 'xmlns') {
    throw domException('NamespaceError', "The XMLNS namespace needs the prefix 'xmlns'.");
  }
  return { __proto__: null, namespace, prefix, localName };
}

function attributeName(record) {
  return record.prefix === null ? record.localName : record.prefix + ':' + record.localName;
}
// A record keeps its element, name and value; a namespace and a prefix are fields of their own only
// on a namespaced record, and the Attr node only once made: the rest read the prototype's null.
class AttributeRecord {
  constructor(element, localName, value) {
    this.element = element;
    this.localName = localName;
    this.value = value;
  }
}
class NamespacedAttributeRecord {
  constructor(element, namespace, prefix, localName, value) {
    this.element = element;
    this.namespace = namespace;
    this.prefix = prefix;
    this.localName = localName;
    this.value = value;
    this.node = null;
  }
}
ObjectSetPrototypeOf(AttributeRecord.prototype, null);
defineStateDefault(AttributeRecord.prototype, 'namespace', null);
defineStateDefault(AttributeRecord.prototype, 'prefix', null);
defineStateDefault(AttributeRecord.prototype, 'node', null);
ObjectSetPrototypeOf(NamespacedAttributeRecord.prototype, null);
// Set once an attribute that can give a window name exists (every record is made here): until
// then no insertion or removal has window names to look for.
let windowNameAttributesSeen = false;
function createAttributeRecord(element, namespace, prefix, localName, value) {
  if (localName === 'id' || localName === 'name') windowNameAttributesSeen = true;
  return namespace === null && prefix === null ? new AttributeRecord(element, localName, value)
    : new NamespacedAttributeRecord(element, namespace, prefix, localName, value);
}
function elementInHtmlDocument(state) {
  return state.namespace === HTML_NAMESPACE && state.document !== null && state.document.isHtmlDocument;
}
function findAttributeByName(state, name) {
  const qualified = elementInHtmlDocument(state) ? asciiLower(name) : name;
  const attributes = state.attributes;
  for (let i = 0; i < attributes.length; i++) {
    if (attributeName(attributes[i]) === qualified) return attributes[i];
  }
  return null;
}
function findAttributeByNamespace(state, namespace, localName) {
  if (namespace === '') namespace = null;
  const attributes = state.attributes;
  for (let i = 0; i < attributes.length; i++) {
    const record = attributes[i];
    if (record.namespace === namespace && record.localName === localName) return record;
  }
  return null;
}
// Input gestures that hold an input (slider drags) hear its type changes; set by the input side.
// Set once an autofocus attribute exists: insertions then look for autofocus candidates.
let autofocusAttributesSeen = false;
// Every attribute change passes here: the one seam for change effects.
function attributeChanged(state, record, oldValue) {
  treeState.treeRevision++;
  const name = record.namespace === null ? record.localName : null;
  if (name === 'autofocus') autofocusAttributesSeen = true;
  // Decided once: the layout note and the style invalidation must agree.
  const svgShortcut = name !== null && svgAttributeShortcut(state, name);
  if (name !== null) noteLayoutAttributeChange(svgShortcut ? 'svg-transform' : name, isConnectedState(state));
  if (name === 'class' && state.extra !== null && state.extra.classList !== null) state.extra.classList.tokensRevision = -1;
  if (state.document !== null && state.document.rendering && isConnectedState(state)) invalidateNativeDisplayList();
  if (name !== null) styleAttributeChanged(state, name, svgShortcut);
  if (name === 'type' && state.localName === 'input' && state.namespace === HTML_NAMESPACE) inputTypeChanged(state, oldValue);
  if (name === 'type' && treeState.inputTypeChangeWatch !== null && state.localName === 'input') treeState.inputTypeChangeWatch(state);
  if (name === 'multiple' && oldValue === null && state.localName === 'select' && state.namespace === HTML_NAMESPACE) {
    selectBecameMultiple(state);
  }
  if (name === 'src' && state.localName === 'img' && state.namespace === HTML_NAMESPACE) imageAttributeChanged(state);
  if ((name === 'width' || name === 'height') && state.localName === 'canvas' && state.namespace === HTML_NAMESPACE) {
    canvasAttributeChanged(state, name);
  }
  if (name !== null && textControlsEnabled && state.namespace === HTML_NAMESPACE &&
      (state.localName === 'input' || state.localName === 'textarea')) {
    const value = getAttributeValue(state, name);
    textControlAttributeChanged(state, name, value, value !== null);
  }
  if (treeMutationConsumerCount > 0 || scriptElementCount > 0 || treeState.shadowRootsEverCreated || windowNamesActive() ||
      name !== null && name[0] === 'o') componentAttributeChanged(state, record, oldValue);
}
function changeAttribute(state, record, value) {
  const oldValue = record.value;
  record.value = value;
  attributeChanged(state, record, oldValue);
}
function appendAttribute(state, record) {
  record.element = state;
  if (state.attributes === noAttributes) state.attributes = newListOf(record);
  else mutationArrayPush(state.attributes, record);
  attributeChanged(state, record, null);
}
function removeAttributeRecord(state, record) {
  const attributes = state.attributes;
  const index = mutationArrayIndexOf(attributes, record);
  mutationArraySplice(attributes, index, 1);
  record.element = null;
  attributeChanged(state, record, record.value);
}
function setAttributeValue(state, localName, value, prefix = null, namespace = null) {
  const record = findAttributeByNamespace(state, namespace, localName);
  if (record === null) {
    appendAttribute(state, createAttributeRecord(state, namespace, prefix, localName, value));
  } else {
    changeAttribute(state, record, value);
  }
}
function getAttributeValue(state, localName) {
  const record = findAttributeByNamespace(state, null, localName);
  return record === null ? null : record.value;
}
// Attr nodes: created on demand, one per record.
function attrNodeFor(record, documentState) {
  if (record.node === null) {
    const attr = new AttrInterface(nodeToken);
    const attrState = createNodeState(attr, ATTRIBUTE_NODE, documentState);
    attrState.record = record;
    record.node = attr;
  }
  return record.node;
}
function setAttributeNodeSteps(state, attrState) {
  const record = attrState.record;
  if (record.element !== null && record.element !== state) {
    throw domException('InUseAttributeError', 'The attribute is in use by another element.');
  }
  const old = findAttributeByNamespace(state, record.namespace, record.localName);
  if (old === record) return record.node;
  if (attrState.document !== ownerDocumentFor(state)) attrState.document = ownerDocumentFor(state);
  if (old !== null) {
    // replace in place, keeping the position
    const attributes = state.attributes;
    const index = mutationArrayIndexOf(attributes, old);
    attributes[index] = record;
    record.element = state;
    old.element = null;
    attributeChanged(state, record, old.value);
    return old.node === null ? null : old.node;
  }
  appendAttribute(state, record);
  return null;
}

// -- DOMTokenList over an element's attribute
const tokenListStates = new WeakMapCtor();
function tokenListState(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(tokenListStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('DOMTokenList');
  return state;
}
function parseOrderedSet(text) {
  const tokens = newList();
  const seen = new SetCtor();
  let i = 0;
  while (i < text.length) {
    while (i < text.length && asciiWhitespace(text[i])) i++;
    const start = i;
    while (i < text.length && !asciiWhitespace(text[i])) i++;
    if (i > start) {
      const token = StringSlice(text, start, i);
      if (!SetHas(seen, token)) {
        SetAdd(seen, token);
        tokens[tokens.length] = token;
      }
    }
  }
  return tokens;
}
function tokenListTokens(list) {
  if (list.tokensRevision !== 0) {
    const value = getAttributeValue(list.element, list.attribute);
    list.tokens = parseOrderedSet(value === null ? '' : value);
    list.tokensRevision = 0;
  }
  return list.tokens;
}
function tokenListWrite(list, tokens) {
  const value = ArrayJoin(tokens, ' ');
  if (getAttributeValue(list.element, list.attribute) === null && value === '') return;
  setAttributeValue(list.element, list.attribute, value);
  list.tokens = tokens;
  list.tokensRevision = 0;
}
function validateToken(token, operation) {
  if (token === '') throw domException('SyntaxError', "The token provided to '" + operation + "' is empty.");
  for (let i = 0; i < token.length; i++) {
    if (asciiWhitespace(token[i])) {
      throw domException('InvalidCharacterError', "The token provided ('" + token + "') contains whitespace.");
    }
  }
}

export { xmlNameStart, xmlNameChar, isValidDoctypeName, invalidCharacter, validateName, validateAttributeLocalName,
  validateElementLocalName, validateAndExtract, attributeName, windowNameAttributesSeen, createAttributeRecord,
  elementInHtmlDocument, findAttributeByName, findAttributeByNamespace, autofocusAttributesSeen, changeAttribute,
  appendAttribute, removeAttributeRecord, setAttributeValue, getAttributeValue, attrNodeFor, setAttributeNodeSteps,
  tokenListStates, tokenListState, parseOrderedSet, tokenListTokens, tokenListWrite, validateToken };
