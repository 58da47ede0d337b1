// XML 1.0 with namespaces into the node tree: documents for DOMParser and fragments for markup
// set on elements of XML documents. A document keeps what was parsed before the first fatal
// error and receives an error block; a fragment parse throws. Only the internal subset of a
// document type is read: nothing external is ever loaded.
import './entry-points.js'; // evaluated before this module
import { ArrayJoin, HTML_NAMESPACE, MapCtor, MapGet, MapHas, MapSet, MathMax, MathMin, ObjectSetPrototypeOf,
  RegExpCtor, RegExpExec, SVG_NAMESPACE_URI, SetAdd, SetHas, StringCharCodeAt, StringFromCharCode, StringIncludes,
  StringIndexOf, StringSlice, XMLNS_NAMESPACE, XML_NAMESPACE, asciiLower, mutationArrayIndexOf, mutationArrayPush,
  newList, newListOf, utf8Length, webIdlUsvString } from '../frame/intrinsics.js';
import { domException } from '../frame/bootstrap.js';
import { ELEMENT_NODE, documentElementState, firstChildState, noAttributes } from '../tree/node-state.js';
import { placeNode, removeNode } from '../tree/mutation.js';
import { createAttributeRecord, setAttributeValue, xmlNameChar, xmlNameStart } from '../tree/attributes.js';
import { createCDataState, createCommentState, createDocumentFragmentState, createDocumentTypeState,
  createProcessingInstructionState, createTextState } from '../interfaces/character-data.js';
import { createElementState } from '../interfaces/element.js';
import { namedCharacterReferences } from 'generated/markup/entities.js';
import { NumberParseInt, StringReplace, nameSet } from './tokenizer.js';
import { codePointString } from '../selectors/parser.js';
import { markParserCreatedScript } from '../components/scripts.js';
const XML_NESTING_LIMIT = 5000;
const XML_FRAGMENT_DEPTH_LIMIT = 2048;
const XML_CONTENT_MODEL_DEPTH_LIMIT = 2048;
const XML_ENTITY_NESTING_LIMIT = 39;
const XML_ENTITY_WORK_LIMIT = 8388608;
const XML_ENTITY_FIXED_COST = 20;
const XML_AMPLIFICATION_FLOOR = 1000000;
const XML_AMPLIFICATION_FACTOR = 5;
const XML_REPORT_LIMIT = 25;
const XML_EXCERPT_BYTES = 50;
const xmlPredefinedEntities = { __proto__: null, lt: '<', gt: '>', amp: '&', apos: "'", quot: '"' };
const xmlNameScanner = new RegExpCtor('[:' + xmlNameStart + '\\u{10000}-\\u{EFFFF}][:' + xmlNameChar +
  '\\u{10000}-\\u{EFFFF}]*', 'uy');
const xmlNmtokenScanner = new RegExpCtor('[:' + xmlNameChar + '\\u{10000}-\\u{EFFFF}]+', 'uy');
const xmlUriPattern = new RegExpCtor('^(?:[A-Za-z0-9\\-._~:/?#\\[\\]@!$&\'()*+,;=\\u0080-\\u{10FFFF}]|%[0-9A-Fa-f]{2})*$', 'u');
const xmlSchemePattern = new RegExpCtor('^[A-Za-z][A-Za-z0-9+.\\-]*:');
const xmlPubidPattern = new RegExpCtor('^[ \\r\\na-zA-Z0-9\\-\'()+,./:=?;!*#@$_%]*$');
const xmlVersionPattern = new RegExpCtor('^[0-9]+\\.[0-9]+$');
const xmlEncodingPattern = new RegExpCtor('^[A-Za-z][A-Za-z0-9._\\-]*$');
const xmlAttributeTypes = ['CDATA', 'IDREFS', 'IDREF', 'ID', 'ENTITIES', 'ENTITY', 'NMTOKENS', 'NMTOKEN'];
ObjectSetPrototypeOf(xmlAttributeTypes, null);
// Public identifiers of the XHTML and MathML document types whose documents know HTML's named
// character references without declaring them.
const xhtmlPublicIdentifiers = nameSet('');
for (const id of ['-//W3C//DTD XHTML 1.0 Transitional//EN', '-//W3C//DTD XHTML 1.1//EN', '-//W3C//DTD XHTML 1.0 Strict//EN',
  '-//W3C//DTD XHTML 1.0 Frameset//EN', '-//W3C//DTD XHTML Basic 1.0//EN', '-//W3C//DTD XHTML 1.1 plus MathML 2.0//EN',
  '-//W3C//DTD XHTML 1.1 plus MathML 2.0 plus SVG 1.1//EN', '-//W3C//DTD MathML 2.0//EN', '-//WAPFORUM//DTD XHTML Mobile 1.0//EN',
  '-//WAPFORUM//DTD XHTML Mobile 1.1//EN', '-//WAPFORUM//DTD XHTML Mobile 1.2//EN']) SetAdd(xhtmlPublicIdentifiers, id);

function isXmlChar(code) {
  return code === 9 || code === 10 || code === 13 || (code >= 0x20 && code <= 0xd7ff) ||
    (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
}
function isXmlSpaceCode(code) {
  return code === 0x20 || code === 9 || code === 10 || code === 13;
}
// At most `limit` UTF-8 bytes of the text, never cutting a character.
function xmlUtf8Prefix(text, limit) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    const size = c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c <= 0xdbff ? 4 : 3;
    if (bytes + size > limit) return StringSlice(text, 0, i);
    bytes += size;
    if (size === 4) i++;
  }
  return text;
}
function xmlCollapseSpaces(value) {
  let out = '';
  let pendingSpace = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (c === ' ') { pendingSpace = out !== ''; continue; }
    if (pendingSpace) { out += ' '; pendingSpace = false; }
    out += c;
  }
  return out;
}
class XmlStop {
  constructor() { this.stopped = true; }
}
ObjectSetPrototypeOf(XmlStop.prototype, null);
const xmlStopMarker = new XmlStop();

class XmlDocumentParser {
  constructor(documentState, source, context = null) {
    this.document = documentState;
    this.context = context;
    this.fragment = context === null ? null : createDocumentFragmentState(documentState);
    this.fragmentException = null;
    this.fragmentRawText = context !== null && context.namespace === HTML_NAMESPACE &&
      (context.localName === 'script' || context.localName === 'style');
    this.source = source;
    this.position = 0;
    this.line = 1;
    this.column = 1;
    this.stack = newList();
    this.namespaces = { __proto__: null, xml: XML_NAMESPACE };
    this.contextNamespaces = { __proto__: null };
    this.entities = new MapCtor();
    this.attributeDeclarations = new MapCtor();
    this.attributeDefaults = new MapCtor();
    this.inputs = newList();
    this.activeEntities = newList();
    this.expansionBase = 0;
    this.expansionSize = 0;
    this.expansionWork = 0;
    this.consumedBytes = 0;
    this.consumedPosition = 0;
    this.attributePosition = null;
    this.xhtml = false;
    this.hasExternalSubset = false;
    this.hasPErefs = false;
    this.standalone = false;
    this.root = null;
    this.doctype = null;
    this.error = '';
    this.sawError = false;
    this.fatal = false;
    this.errorCount = 0;
    this.lastErrorLine = -1;
    this.lastErrorColumn = -1;
    this.pendingText = newList();
    if (context !== null) {
      // the bindings of the context and its ancestors, outermost first so inner ones win
      const chain = newList();
      for (let e = context; e !== null && e.type === ELEMENT_NODE; e = e.parent) chain[chain.length] = e;
      for (let i = chain.length - 1; i >= 0; i--) {
        const e = chain[i];
        const attributes = e.attributes;
        for (let j = 0; j < attributes.length; j++) {
          const a = attributes[j];
          if (a.namespace === XMLNS_NAMESPACE) this.contextNamespaces[a.prefix === null ? '' : a.localName] = a.value;
        }
        this.contextNamespaces[e.prefix === null ? '' : e.prefix] = e.namespace === null ? '' : e.namespace;
      }
    }
  }

  // -- positions and reports
  get inExpansion() { return this.inputs.length > 0; }
  advance(count) {
    const source = this.source;
    const end = this.position + count;
    for (let i = this.position; i < end; i++) {
      const c = StringCharCodeAt(source, i);
      if (c === 10 || c === 13) { this.line++; this.column = 1; continue; }
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < end) i++;
      this.column++;
    }
    this.position = end;
  }
  startsWith(text) {
    return StringSlice(this.source, this.position, this.position + text.length) === text;
  }
  code(offset = 0) {
    const i = this.position + offset;
    return i < this.source.length ? StringCharCodeAt(this.source, i) : -1;
  }
  codePointAt(i) {
    const c = StringCharCodeAt(this.source, i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < this.source.length) {
      const d = StringCharCodeAt(this.source, i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) return (c - 0xd800) * 0x400 + (d - 0xdc00) + 0x10000;
    }
    return c;
  }
  report(message, warning = false, noNewline = false) {
    if (!warning) this.sawError = true;
    let line = this.line;
    let column = this.column;
    if (this.attributePosition !== null) { line = this.attributePosition.line; column = this.attributePosition.column; }
    const always = message === 'Excessive node nesting.';
    if (!always && (this.errorCount >= XML_REPORT_LIMIT || line === this.lastErrorLine || column === this.lastErrorColumn)) return;
    this.errorCount++;
    this.lastErrorLine = line;
    this.lastErrorColumn = column;
    this.error += (warning ? 'warning' : 'error') + ' on line ' + line + ' at column ' + column + ': ' + message + (noNewline ? '' : '\n');
  }
  warn(message) {
    this.report(message, true);
  }
  fail(message, noNewline = false) {
    this.report(message, false, noNewline);
    this.fatal = true;
    throw xmlStopMarker;
  }
  skipSpace() {
    const source = this.source;
    let end = this.position;
    while (end < source.length && isXmlSpaceCode(StringCharCodeAt(source, end))) end++;
    if (end === this.position) return false;
    this.advance(end - this.position);
    return true;
  }
  name() {
    xmlNameScanner.lastIndex = this.position;
    const match = RegExpExec(xmlNameScanner, this.source);
    if (match === null) return null;
    this.advance(match[0].length);
    return match[0];
  }
  qualifiedName() {
    return this.name();
  }
  nmtoken() {
    xmlNmtokenScanner.lastIndex = this.position;
    const match = RegExpExec(xmlNmtokenScanner, this.source);
    if (match === null) return null;
    this.advance(match[0].length);
    return match[0];
  }
  quotedValue() {
    const quote = this.source[this.position];
    if (quote !== '"' && quote !== "'") return null;
    const end = StringIndexOf(this.source, quote, this.position + 1);
    if (end < 0) return null;
    const value = StringSlice(this.source, this.position + 1, end);
    this.advance(end + 1 - this.position);
    return value;
  }
  get stopped() { return this.fatal; }
  // UTF-8 bytes of the document's own input read so far, counted on from the last question.
  consumed() {
    const top = this.inputs.length > 0 ? this.inputs[0] : null;
    const source = top === null ? this.source : top.source;
    const position = top === null ? this.position : top.position;
    if (position > this.consumedPosition) {
      this.consumedBytes += utf8Length(StringSlice(source, this.consumedPosition, position));
      this.consumedPosition = position;
    }
    return this.consumedBytes;
  }
  // Every expansion is paid for; those that produce document content count against the
  // amplification allowance too.
  chargeExpansion(value, amplifies) {
    const cost = utf8Length(value) + XML_ENTITY_FIXED_COST;
    this.expansionWork += cost;
    if (this.expansionWork > XML_ENTITY_WORK_LIMIT) this.fail('Maximum entity expansion work exceeded');
    if (!amplifies) return;
    this.expansionSize += cost;
    if (this.expansionSize > XML_AMPLIFICATION_FLOOR && this.expansionSize / XML_AMPLIFICATION_FACTOR > this.consumed()) {
      this.fail('Maximum entity amplification factor exceeded, see xmlCtxtSetMaxAmplification.');
    }
  }

  // -- the tree
  container() {
    if (this.stack.length > 0) return this.stack[this.stack.length - 1].element;
    return this.fragment !== null ? this.fragment : this.document;
  }
  outsideRoot() {
    return this.stack.length === 0 && this.fragment === null;
  }
  addText(text) {
    if (text !== '') this.pendingText[this.pendingText.length] = text;
  }
  flushText() {
    const parts = this.pendingText;
    if (parts.length === 0) return;
    const text = parts.length === 1 ? parts[0] : ArrayJoin(parts, '');
    this.pendingText = newList();
    if (this.outsideRoot()) return;
    placeNode(this.container(), createTextState(this.document, text), null);
  }
  placeMarkup(node) {
    placeNode(this.outsideRoot() ? this.document : this.container(), node, null);
  }
  closeElement() {
    const entry = this.stack[this.stack.length - 1];
    this.stack.length--;
    this.namespaces = entry.saved;
    placeNode(entry.container, entry.element, null);
  }

  // -- the document loop
  parse() {
    if (this.fragmentRawText) {
      if (this.source !== '') placeNode(this.fragment, createTextState(this.document, this.source), null);
      return this.fragment;
    }
    let source = webIdlUsvString(this.source);
    if (this.fragment === null && source[0] === '\ufeff') { source = StringSlice(source, 1); this.consumedBytes = 3; }
    this.source = StringReplace(source, new RegExpCtor('\\r\\n', 'g'), '\n');
    const empty = this.source.length === 0;
    try {
      if (this.fragment === null && this.startsWith('<?xml') && isXmlSpaceCode(this.code(5))) this.xmlDeclaration();
      this.content();
      this.flushText();
      if (this.stack.length > 0) {
        const top = this.stack[this.stack.length - 1];
        this.fail('Premature end of data in tag ' + top.localName + ' line ' + top.line);
      }
      if (this.fragment === null && this.root === null) {
        if (empty) this.fail('Document is empty');
        this.fail("Start tag expected, '<' not found", true);
      }
    } catch (stop) {
      if (stop !== xmlStopMarker) throw stop;
    }
    this.pendingText = newList();
    while (this.stack.length > 0) this.closeElement();
    if (this.fragment !== null) {
      if (this.fragmentException !== null) throw this.fragmentException;
      if (this.fatal) {
        throw domException('SyntaxError', 'The provided markup is invalid XML, and therefore cannot be inserted into an XML document.');
      }
      return this.fragment;
    }
    if (this.sawError) this.insertErrorBlock();
    return this.document;
  }
  // Content of the current input: the document, or one entity's replacement text.
  content() {
    const source = this.source;
    while (this.position < source.length) {
      const c = StringCharCodeAt(source, this.position);
      if (c === 0x3c) {
        this.flushText();
        if (this.startsWith('<!--')) this.comment();
        else if (this.startsWith('<?')) this.processingInstruction();
        else if (this.startsWith('<![CDATA[')) this.cdata();
        else if (this.startsWith("<!DOCTYPE")) this.documentType();
        else if (this.code(1) === 0x2f) this.endTag();
        else this.startTag();
        continue;
      }
      if (this.outsideRoot()) {
        if (isXmlSpaceCode(c)) { this.advance(1); continue; }
        if (this.root === null) this.fail("Start tag expected, '<' not found", true);
        this.fail('Extra content at the end of the document');
      }
      if (c === 0x26) { this.contentReference(); continue; }
      this.characterData();
    }
  }
  characterData() {
    const source = this.source;
    const start = this.position;
    let end = start;
    let carriageReturn = false;
    while (end < source.length) {
      const c = StringCharCodeAt(source, end);
      if (c === 0x3c || c === 0x26) break;
      if (c === 0x5d && StringCharCodeAt(source, end + 1) === 0x5d && StringCharCodeAt(source, end + 2) === 0x3e) {
        this.takeText(start, end, carriageReturn);
        this.fail("Sequence ']]>' not allowed in content");
      }
      if (c < 0x20 && c !== 9 && c !== 10) {
        if (c === 13) { carriageReturn = true; end++; continue; }
        this.takeText(start, end, carriageReturn);
        if (c === 0) this.fail('Invalid character: Char 0x0 out of allowed range');
        this.fail('PCDATA invalid Char value ' + c);
      }
      if (c === 0xfffe || c === 0xffff) {
        this.takeText(start, end, carriageReturn);
        this.fail('PCDATA invalid Char value ' + c);
      }
      end++;
    }
    this.takeText(start, end, carriageReturn);
  }
  takeText(start, end, carriageReturn) {
    let text = StringSlice(this.source, start, end);
    if (carriageReturn) text = StringReplace(text, new RegExpCtor('\\r', 'g'), '\n');
    this.addText(text);
    this.advance(end - this.position);
  }

  // -- the XML declaration
  xmlDeclaration() {
    this.advance(5);
    const declaration = { __proto__: null, version: '1.0', encoding: null, standalone: null };
    const order = ['version', 'encoding', 'standalone'];
    let next = 0;
    for (;;) {
      const spaced = this.skipSpace();
      if (this.startsWith('?>')) { this.advance(2); break; }
      if (next === 0 && !this.startsWith('version')) this.fail('Malformed declaration expecting version');
      if (!spaced) this.fail('Blank needed here');
      const name = this.name();
      let index = -1;
      for (let i = next; i < order.length; i++) if (order[i] === name) index = i;
      if (index < 0) this.fail("parsing XML declaration: '?>' expected");
      next = index + 1;
      this.skipSpace();
      if (this.code() !== 0x3d) this.fail("expected '='");
      this.advance(1);
      this.skipSpace();
      const quote = this.code();
      if (quote !== 0x22 && quote !== 0x27) this.fail('String not started expecting \' or "');
      const end = StringIndexOf(this.source, this.source[this.position], this.position + 1);
      if (end < 0) this.fail('String not closed expecting " or \'');
      const value = StringSlice(this.source, this.position + 1, end);
      if (name === 'version') {
        if (RegExpExec(xmlVersionPattern, value) === null || StringSlice(value, 0, 2) !== '1.') this.fail("Unsupported version '" + value + "'");
        if (value !== '1.0') this.warn("Unsupported version '" + value + "'");
        declaration.version = '1.0';
      } else if (name === 'encoding') {
        if (RegExpExec(xmlEncodingPattern, value) === null) this.fail('Invalid XML encoding name');
        declaration.encoding = value;
      } else {
        if (value !== 'yes' && value !== 'no') this.fail("standalone accepts only 'yes' or 'no'");
        declaration.standalone = value;
        this.standalone = value === 'yes';
      }
      this.advance(end + 1 - this.position);
      if (next === order.length) {
        this.skipSpace();
        if (!this.startsWith('?>')) this.fail("parsing XML declaration: '?>' expected");
      }
    }
    this.document.xmlDeclaration = declaration;
  }

  // -- comments, processing instructions and CDATA sections
  comment() {
    const source = this.source;
    const start = this.position + 4;
    this.advance(4);
    let wide = -1;
    let doubleHyphen = false;
    let i = start;
    for (;;) {
      if (i >= source.length) {
        this.advance(i - this.position);
        if (wide >= 0 && source.length - wide - 1 > 2) {
          this.fail('Comment not terminated \n<!--' + xmlUtf8Prefix(StringSlice(source, start, MathMax(start, source.length - 2)), XML_EXCERPT_BYTES));
        }
        this.fail('Comment not terminated');
      }
      const c = StringCharCodeAt(source, i);
      if (c === 0x2d && StringCharCodeAt(source, i + 1) === 0x2d) {
        if (StringCharCodeAt(source, i + 2) === 0x3e) break;
        if (!doubleHyphen) {
          doubleHyphen = true;
          this.advance(i - this.position);
          const sofar = StringSlice(source, start, i);
          this.report(wide >= 0 ? "Comment must not contain '--' (double-hyphen)"
            : 'Double hyphen within comment' + (sofar === '' ? '' : ': <!--' + xmlUtf8Prefix(sofar, XML_EXCERPT_BYTES)));
        }
        i += 2;
        continue;
      }
      if (c > 0x7f || c === 13) { if (wide < 0) wide = i; }
      const code = this.codePointAt(i);
      if (!isXmlChar(code)) {
        this.advance(i - this.position);
        this.fail('xmlParseComment: invalid xmlChar value ' + code);
      }
      i += code > 0xffff ? 2 : 1;
    }
    let data = StringSlice(source, start, i);
    if (wide >= 0) data = StringReplace(data, new RegExpCtor('\\r', 'g'), '\n');
    this.advance(i + 3 - this.position);
    this.placeMarkup(createCommentState(this.document, data));
    if (doubleHyphen) { this.fatal = true; throw xmlStopMarker; }
  }
  processingInstruction() {
    this.advance(2);
    const target = this.name();
    if (target === null) this.fail('xmlParsePI : no target name');
    if (target === 'xml') this.fail('XML declaration allowed only at the start of the document');
    const lower = asciiLower(target);
    if (lower === 'xml') this.fail('Invalid PI name');
    if (StringSlice(lower, 0, 3) === 'xml' && target !== 'xml-stylesheet' && target !== 'xml-model') {
      this.warn("xmlParsePITarget: invalid name prefix 'xml'");
    }
    if (StringIncludes(target, ':')) this.report("colons are forbidden from PI names '" + target + "'");
    if (!this.skipSpace() && !this.startsWith('?>')) this.fail('ParsePI: PI ' + target + ' space expected');
    const start = this.position;
    const end = StringIndexOf(this.source, '?>', start);
    if (end < 0) { this.advance(this.source.length - this.position); this.fail('ParsePI: PI ' + target + ' never end ...'); }
    for (let i = start; i < end; i++) {
      const code = this.codePointAt(i);
      if (!isXmlChar(code)) { this.advance(i - this.position); this.fail('ParsePI: PI ' + target + ' never end ...'); }
      if (code > 0xffff) i++;
    }
    const data = StringReplace(StringSlice(this.source, start, end), new RegExpCtor('\\r', 'g'), '\n');
    this.advance(end + 2 - this.position);
    this.placeMarkup(createProcessingInstructionState(this.document, target, data));
  }
  cdata() {
    if (this.outsideRoot()) {
      if (this.root === null) this.fail("Start tag expected, '<' not found", true);
      this.fail('Extra content at the end of the document');
    }
    this.advance(9);
    const start = this.position;
    const end = StringIndexOf(this.source, ']]>', start);
    if (end < 0) {
      if (this.source.length - start < 2) { this.advance(this.source.length - start); this.fail('Unregistered error message'); }
      const excerpt = xmlUtf8Prefix(StringSlice(this.source, start), XML_EXCERPT_BYTES);
      this.advance(this.source.length - start);
      this.fail('CData section not finished\n' + excerpt);
    }
    for (let i = start; i < end; i++) {
      const code = this.codePointAt(i);
      if (!isXmlChar(code)) { this.advance(i - start); this.fail('PCDATA invalid Char value ' + code); }
      if (code > 0xffff) i++;
    }
    const data = StringReplace(StringSlice(this.source, start, end), new RegExpCtor('\\r', 'g'), '\n');
    this.advance(end + 3 - start);
    placeNode(this.container(), createCDataState(this.document, data), null);
  }

  // -- references
  // A character reference at the position ("&#"); `inEntityValue` names the parsing step in errors.
  characterReference(inEntityValue) {
    const parser = inEntityValue ? 'xmlParseStringCharRef' : 'xmlParseCharRef';
    const source = this.source;
    const hex = source[this.position + 2] === 'x';
    let i = this.position + (hex ? 3 : 2);
    const digitsStart = i;
    let value = 0;
    for (;;) {
      const c = i < source.length ? StringCharCodeAt(source, i) : -1;
      let digit = -1;
      if (c >= 0x30 && c <= 0x39) digit = c - 0x30;
      else if (hex && c >= 0x61 && c <= 0x66) digit = c - 0x57;
      else if (hex && c >= 0x41 && c <= 0x46) digit = c - 0x37;
      if (digit < 0) break;
      // every eleventh digit of one reference may not be a letter
      if (!inEntityValue && hex && digit > 9 && (i - digitsStart + 1) % 11 === 0) break;
      value = MathMin(value * (hex ? 16 : 10) + digit, 0x110000);
      i++;
    }
    if (i === digitsStart || source[i] !== ';') {
      this.advance(i - this.position);
      this.fail(hex ? 'CharRef: invalid hexadecimal value' : 'CharRef: invalid decimal value');
    }
    this.advance(i + 1 - this.position);
    if (value >= 0x110000) this.fail(parser + ': character reference out of bounds');
    if (!isXmlChar(value)) this.fail(parser + ': invalid xmlChar value ' + value);
    return codePointString(value);
  }
  // "&name;" at the position: the name, after the reference's syntax is checked.
  entityReferenceName() {
    this.advance(1);
    const name = this.name();
    if (name === null) this.fail('xmlParseEntityRef: no name');
    if (this.code() !== 0x3b) this.fail("EntityRef: expecting ';'");
    this.advance(1);
    return name;
  }
  // The replacement of a name no declaration gives: HTML's named references in XHTML documents,
  // else an error or (with declarations that could not be read) a warning.
  undeclaredEntity(name) {
    if (this.xhtml && MapHas(namedCharacterReferences, name)) return MapGet(namedCharacterReferences, name);
    if (this.standalone || (!this.hasExternalSubset && !this.hasPErefs)) this.fail("Entity '" + name + "' not defined");
    this.warn("Entity '" + name + "' not defined");
    return '';
  }
  enterEntity(name) {
    if (this.activeEntities.length >= XML_ENTITY_NESTING_LIMIT) this.fail('Maximum entity nesting depth exceeded');
    if (mutationArrayIndexOf(this.activeEntities, name) >= 0) this.fail('Detected an entity reference loop');
    this.activeEntities[this.activeEntities.length] = name;
  }
  contentReference() {
    if (this.code(1) === 0x23) { this.addText(this.characterReference(false)); return; }
    const name = this.entityReferenceName();
    const predefined = xmlPredefinedEntities[name];
    if (predefined !== undefined) { this.addText(predefined); return; }
    const entity = MapGet(this.entities, name);
    if (entity === undefined) { this.addText(this.undeclaredEntity(name)); return; }
    if (entity.external) return;
    this.enterEntity(name);
    this.chargeExpansion(entity.value, true);
    if (StringIndexOf(entity.value, '<') < 0 && StringIndexOf(entity.value, '&') < 0) {
      this.addText(entity.value);
    } else {
      this.expandInContent(entity.value);
    }
    this.activeEntities.length--;
  }
  // Replacement text holding markup is parsed as content with its own line numbers; elements it
  // opens must close within it.
  expandInContent(value) {
    const saved = { __proto__: null, source: this.source, position: this.position, line: this.line, column: this.column,
      base: this.expansionBase };
    this.inputs[this.inputs.length] = saved;
    this.source = value;
    this.position = 0;
    this.line = 1;
    this.column = 1;
    this.expansionBase = this.stack.length;
    this.content();
    if (this.stack.length > this.expansionBase) this.fail('chunk is not well balanced');
    this.inputs.length--;
    this.source = saved.source;
    this.position = saved.position;
    this.line = saved.line;
    this.column = saved.column;
    this.expansionBase = saved.base;
  }
  // An entity's replacement text as it stands in an attribute value: taken as text (references
  // it holds stay as they are), white space as spaces, markup refused.
  entityAttributeText(name, entity) {
    if (entity.external) this.fail("Attribute references external entity '" + name + "'");
    this.enterEntity(name);
    this.chargeExpansion(entity.value, true);
    const value = entity.value;
    if (StringIndexOf(value, '<') >= 0) this.fail("'<' in entity '" + name + "' is not allowed in attributes values");
    this.activeEntities.length--;
    return StringReplace(value, new RegExpCtor('[\\t\\n\\r]', 'g'), ' ');
  }
  attributeUndeclared(name) {
    const text = this.undeclaredEntity(name);
    return StringReplace(text, new RegExpCtor('[\\t\\n\\r]', 'g'), ' ');
  }
  // A quoted attribute value at the position, references replaced and white space normalised.
  attributeValue() {
    const quote = this.code();
    if (quote !== 0x22 && quote !== 0x27) this.fail('AttValue: " or \' expected');
    this.attributePosition = { __proto__: null, line: this.line, column: this.column };
    this.advance(1);
    const source = this.source;
    let value = '';
    for (;;) {
      const start = this.position;
      let i = start;
      while (i < source.length) {
        const c = StringCharCodeAt(source, i);
        if (c === quote || c === 0x3c || c === 0x26 || c < 0x20 || c >= 0xfffe) break;
        i++;
      }
      if (i > start) { value += StringSlice(source, start, i); this.advance(i - start); }
      if (i >= source.length) this.fail("AttValue: ' expected");
      const c = StringCharCodeAt(source, i);
      if (c === quote) { this.advance(1); break; }
      if (c === 0x3c) this.fail("Unescaped '<' not allowed in attributes values");
      if (c === 9 || c === 10 || c === 13) { value += ' '; this.advance(1); continue; }
      if (c === 0x26) {
        if (this.code(1) === 0x23) { value += this.characterReference(false); continue; }
        const name = this.entityReferenceName();
        const predefined = xmlPredefinedEntities[name];
        if (predefined !== undefined) { value += predefined; continue; }
        const entity = MapGet(this.entities, name);
        value += entity === undefined ? this.attributeUndeclared(name) : this.entityAttributeText(name, entity);
        continue;
      }
      const code = this.codePointAt(i);
      if (!isXmlChar(code)) this.fail('invalid character in attribute value');
      value += codePointString(code);
      this.advance(code > 0xffff ? 2 : 1);
    }
    this.attributePosition = null;
    return value;
  }

  // -- elements
  startTag() {
    if (this.outsideRoot() && this.root !== null) this.fail('Extra content at the end of the document');
    const line = this.line;
    this.advance(1);
    const qname = this.qualifiedName();
    if (qname === null) this.fail('StartTag: invalid element name');
    const attributes = newList();
    for (;;) {
      const spaced = this.skipSpace();
      const c = this.code();
      if (c === 0x3e || (c === 0x2f && this.code(1) === 0x3e)) break;
      if (c < 0) this.fail("Couldn't find end of Start Tag " + qname);
      if (!spaced) this.fail('attributes construct error');
      const name = this.qualifiedName();
      if (name === null) this.fail('error parsing attribute name');
      this.skipSpace();
      if (this.code() !== 0x3d) this.fail('Specification mandates value for attribute ' + name);
      this.advance(1);
      this.skipSpace();
      let value = this.attributeValue();
      for (let i = 0; i < attributes.length; i++) if (attributes[i].name === name) this.fail('Attribute ' + name + ' redefined');
      const types = MapGet(this.attributeDeclarations, qname);
      const type = types === undefined ? undefined : MapGet(types, name);
      if (type !== undefined && type !== 'CDATA') value = xmlCollapseSpaces(value);
      if (name === 'xml:space' && value !== 'default' && value !== 'preserve') {
        this.warn('Invalid value "' + value + '" for xml:space : "default" or "preserve" expected');
      }
      attributes[attributes.length] = { __proto__: null, name, value };
    }
    const selfClosing = this.code() === 0x2f;
    this.advance(selfClosing ? 2 : 1);
    // declared defaults for what is not given, namespace declarations first
    const defaults = MapGet(this.attributeDefaults, qname);
    if (defaults !== undefined) {
      for (let pass = 0; pass < 2; pass++) {
        for (let i = 0; i < defaults.length; i++) {
          const d = defaults[i];
          const declaration = d.name === 'xmlns' || StringSlice(d.name, 0, 6) === 'xmlns:';
          if (declaration !== (pass === 0)) continue;
          let given = false;
          for (let j = 0; j < attributes.length; j++) if (attributes[j].name === d.name) given = true;
          if (!given) attributes[attributes.length] = { __proto__: null, name: d.name, value: d.value };
        }
      }
    }
    const saved = this.namespaces;
    const scope = { __proto__: saved };
    // the default namespace's declaration comes first, then the prefixed ones in their order
    const declarations = newList();
    for (let i = 0; i < attributes.length; i++) {
      const a = attributes[i];
      if (a.name === 'xmlns' && this.declareNamespace(scope, '', a.value, 'xmlns')) declarations[declarations.length] = a;
    }
    for (let i = 0; i < attributes.length; i++) {
      const a = attributes[i];
      if (StringSlice(a.name, 0, 6) === 'xmlns:' && this.declareNamespace(scope, StringSlice(a.name, 6), a.value, a.name)) {
        declarations[declarations.length] = a;
      }
    }
    const prefixLocalNameEntry = this.splitQualifiedName(qname);
    let prefix = prefixLocalNameEntry[0], localName = prefixLocalNameEntry[1];
    let namespace;
    if (prefix === null) {
      namespace = scope[''];
      if (namespace === undefined && this.fragment !== null) namespace = this.contextNamespaces[''];
      if (namespace === '' || namespace === undefined) namespace = null;
    } else {
      namespace = scope[prefix];
      if (namespace === undefined && this.fragment !== null) namespace = this.contextNamespaces[prefix];
      if (namespace === undefined || namespace === '') {
        this.report('Namespace prefix ' + prefix + ' on ' + localName + ' is not defined');
        namespace = null;
        prefix = null;
        localName = qname;
      }
    }
    // the other attributes against the prefixes in scope
    const resolved = newList();
    for (let i = 0; i < attributes.length; i++) {
      const a = attributes[i];
      if (a.name === 'xmlns' || StringSlice(a.name, 0, 6) === 'xmlns:') continue;
      resolved[resolved.length] = this.resolveAttribute(scope, a, localName);
    }
    for (let i = 0; i < resolved.length; i++) {
      for (let j = 0; j < i; j++) {
        if (resolved[j].namespace === resolved[i].namespace && resolved[j].localName === resolved[i].localName) {
          this.report('Namespaced Attribute ' + resolved[i].localName + " in '" + resolved[i].namespace + "' redefined");
        }
      }
    }
    if (this.stack.length >= XML_NESTING_LIMIT) this.fail('Excessive node nesting.');
    const depth = this.stack.length + this.activeEntities.length;
    if ((this.fragment !== null || this.inputs.length > 0) && depth >= XML_FRAGMENT_DEPTH_LIMIT) {
      this.fail('Excessive depth in document: ' + depth + ' use XML_PARSE_HUGE option');
    }
    const element = createElementState(this.document, localName, namespace, prefix);
    if (element.script !== undefined) markParserCreatedScript(element);
    for (let i = 0; i < declarations.length; i++) {
      const a = declarations[i];
      const local = a.name === 'xmlns' ? 'xmlns' : StringSlice(a.name, 6);
      this.setParsedAttribute(element, XMLNS_NAMESPACE, a.name === 'xmlns' ? null : 'xmlns', local, a.value);
    }
    for (let i = 0; i < resolved.length; i++) {
      const a = resolved[i];
      this.setParsedAttribute(element, a.namespace, a.prefix, a.localName, a.value);
      if (a.namespace === null && a.localName === 'is' && namespace === HTML_NAMESPACE) element.isValue = a.value;
    }
    const container = this.container();
    if (this.outsideRoot()) this.root = element;
    if (selfClosing) {
      placeNode(container, element, null);
      return;
    }
    this.stack[this.stack.length] = { __proto__: null, element, container, qname, prefix, localName, line, saved };
    this.namespaces = scope;
  }
  splitQualifiedName(qname) {
    const colon = StringIndexOf(qname, ':');
    if (colon < 0) return [null, qname];
    const prefix = StringSlice(qname, 0, colon);
    const local = StringSlice(qname, colon + 1);
    if (prefix === '' || local === '' || StringIncludes(local, ':')) {
      this.report("Failed to parse QName '" + qname + "'");
      return [null, qname];
    }
    return [prefix, local];
  }
  // Checks one namespace declaration and binds it in the element's scope; false when refused.
  declareNamespace(scope, prefix, uri, attribute) {
    if (prefix === '') {
      if (uri !== '') {
        if (RegExpExec(xmlUriPattern, uri) === null) this.report("xmlns: '" + uri + "' is not a valid URI");
        else if (RegExpExec(xmlSchemePattern, uri) === null) this.warn('xmlns: URI ' + uri + ' is not absolute');
      }
      if (uri === XML_NAMESPACE) { this.report('xml namespace URI cannot be the default namespace'); return false; }
      if (uri === XMLNS_NAMESPACE) { this.report('reuse of the xmlns namespace name is forbidden'); return false; }
      scope[''] = uri;
      return true;
    }
    if (prefix === 'xml') {
      if (uri !== XML_NAMESPACE) { this.report('xml namespace prefix mapped to wrong URI'); return false; }
      return true;
    }
    if (prefix === 'xmlns') { this.report('redefinition of the xmlns prefix is forbidden'); return false; }
    if (uri === XMLNS_NAMESPACE) { this.report('reuse of the xmlns namespace name is forbidden'); return false; }
    if (uri === '') { this.report(attribute + ': Empty XML namespace is not allowed'); return false; }
    if (uri === XML_NAMESPACE) { this.report('xml namespace URI mapped to wrong prefix'); return false; }
    if (RegExpExec(xmlUriPattern, uri) === null) this.report(attribute + ": '" + uri + "' is not a valid URI");
    scope[prefix] = uri;
    return true;
  }
  // An attribute's namespace, prefix and local name; an attribute no element could carry stops
  // the parse (a fragment keeps the exception it would raise).
  resolveAttribute(scope, attribute, element) {
    const name = attribute.name;
    const colon = StringIndexOf(name, ':');
    let invalid = null;
    let prefix = null;
    let localName = name;
    let namespace = null;
    if (colon >= 0) {
      prefix = StringSlice(name, 0, colon);
      localName = StringSlice(name, colon + 1);
      if (prefix === '') {
        this.report("Failed to parse QName '" + name + "'");
        invalid = domException('InvalidCharacterError', "The qualified name provided ('" + name + "') has an empty namespace prefix.");
      } else if (localName === '') {
        this.report("Failed to parse QName '" + name + "'");
        invalid = domException('InvalidCharacterError', "The qualified name provided ('" + name + "') has an empty local name.");
      } else if (StringIncludes(localName, ':')) {
        this.report("Failed to parse QName '" + name + "'");
        invalid = domException('NamespaceError', "'' is an invalid namespace for attributes.");
      } else {
        namespace = scope[prefix];
        if (namespace === undefined) {
          this.report('Namespace prefix ' + prefix + ' for ' + localName + ' on ' + element + ' is not defined');
          namespace = this.fragment !== null ? this.contextNamespaces[prefix] : undefined;
          if (namespace === undefined) {
            invalid = domException('NamespaceError', 'Namespace prefix ' + prefix + ' for attribute ' + localName + ' is not declared.');
          }
        }
        if (invalid === null && (namespace === '' || namespace === XMLNS_NAMESPACE)) {
          invalid = domException('NamespaceError', "'" + namespace + "' is an invalid namespace for attributes.");
        }
      }
    }
    if (invalid !== null) {
      if (this.fragment !== null && this.fragmentException === null) this.fragmentException = invalid;
      throw xmlStopMarker;
    }
    return { __proto__: null, namespace: namespace ?? null, prefix, localName, value: attribute.value };
  }
  setParsedAttribute(element, namespace, prefix, localName, value) {
    const attributes = element.attributes;
    for (let i = 0; i < attributes.length; i++) {
      if (attributes[i].namespace === namespace && attributes[i].localName === localName) return;
    }
    const record = createAttributeRecord(element, namespace, prefix, localName, value);
    if (element.attributes === noAttributes) element.attributes = newListOf(record);
    else mutationArrayPush(element.attributes, record);
  }
  endTag() {
    this.advance(2);
    const nameStart = this.position;
    const nameColumn = this.column;
    const name = this.name();
    const top = this.stack.length > 0 ? this.stack[this.stack.length - 1] : null;
    if (top !== null && name === top.qname) this.column = nameColumn + utf8Length(StringSlice(this.source, nameStart, this.position));
    this.skipSpace();
    if (this.code() !== 0x3e) this.fail("expected '>'");
    this.advance(1);
    if (this.stack.length <= this.expansionBase && this.inputs.length > 0) this.fail('chunk is not well balanced');
    if (top === null) {
      if (this.fragment !== null) {
        if (!this.sawError) this.fail('chunk is not well balanced');
        throw xmlStopMarker;
      }
      if (this.root === null) this.fail('StartTag: invalid element name');
      this.fail('Extra content at the end of the document');
    }
    if (name !== top.qname) this.fail('Opening and ending tag mismatch: ' + top.localName + ' line ' + top.line + ' and ' + name);
    this.closeElement();
  }

  // -- the document type and its internal subset
  documentType() {
    if (this.root !== null && this.outsideRoot()) this.fail('Extra content at the end of the document');
    if (this.doctype !== null || this.fragment !== null || this.stack.length > 0 || this.inputs.length > 0) {
      this.fail('StartTag: invalid element name');
    }
    this.advance(9);
    if (!this.skipSpace()) this.fail("Space required after 'DOCTYPE'");
    const name = this.name();
    if (name === null) this.fail('xmlParseDocTypeDecl : no DOCTYPE name !');
    const spaced = this.skipSpace();
    let publicId = '';
    let systemId = '';
    if (this.startsWith('PUBLIC') || this.startsWith('SYSTEM')) {
      if (!spaced) this.fail('Space required after the document type name');
      [publicId, systemId] = this.externalId(true);
      this.hasExternalSubset = true;
      this.skipSpace();
    }
    const node = createDocumentTypeState(this.document, name, publicId, systemId);
    this.doctype = node;
    if (SetHas(xhtmlPublicIdentifiers, publicId)) this.xhtml = true;
    if (this.code() === 0x5b) {
      this.advance(1);
      this.internalSubset();
      this.skipSpace();
    }
    if (this.code() !== 0x3e) this.fail('DOCTYPE improperly terminated');
    this.advance(1);
    placeNode(this.document, node, null);
  }
  // "PUBLIC" literal literal or "SYSTEM" literal; a notation may leave out the system literal.
  externalId(systemRequired) {
    if (this.startsWith('SYSTEM')) {
      this.advance(6);
      if (!this.skipSpace()) this.fail("Space required after 'SYSTEM'");
      return ['', this.systemLiteral()];
    }
    this.advance(6);
    if (!this.skipSpace()) this.fail("Space required after 'PUBLIC'");
    const quote = this.source[this.position];
    if (quote !== '"' && quote !== "'") this.fail('Unfinished System or Public ID " or \' expected');
    const end = StringIndexOf(this.source, quote, this.position + 1);
    const publicId = end < 0 ? null : StringSlice(this.source, this.position + 1, end);
    if (publicId === null || RegExpExec(xmlPubidPattern, publicId) === null) this.fail('Unfinished System or Public ID " or \' expected');
    this.advance(end + 1 - this.position);
    const spaced = this.skipSpace();
    const c = this.code();
    if (!systemRequired && c !== 0x22 && c !== 0x27) return [publicId, ''];
    if (!spaced) this.fail('Space required after the Public Identifier');
    return [publicId, this.systemLiteral()];
  }
  systemLiteral() {
    const quote = this.source[this.position];
    if (quote !== '"' && quote !== "'") this.fail('SystemLiteral " or \' expected');
    const end = StringIndexOf(this.source, quote, this.position + 1);
    if (end < 0) this.fail('Unfinished System or Public ID " or \' expected');
    const value = StringSlice(this.source, this.position + 1, end);
    this.advance(end + 1 - this.position);
    return value;
  }
  internalSubset() {
    for (;;) {
      this.skipSpace();
      if (this.position >= this.source.length) this.fail('DOCTYPE improperly terminated');
      const c = this.code();
      if (c === 0x5d) { this.advance(1); return; }
      if (this.startsWith('<!--')) { this.subsetComment(); continue; }
      if (this.startsWith('<?')) { this.subsetProcessingInstruction(); continue; }
      if (c === 0x25) { this.parameterReference(); continue; }
      if (this.startsWith('<!ENTITY')) { this.entityDeclaration(); continue; }
      if (this.startsWith('<!ATTLIST')) { this.attributeListDeclaration(); continue; }
      if (this.startsWith('<!ELEMENT')) { this.elementDeclaration(); continue; }
      if (this.startsWith('<!NOTATION')) { this.notationDeclaration(); continue; }
      this.fail('Content error in the internal subset');
    }
  }
  // Declarations' comments and processing instructions are checked like the document's, and
  // kept out of the tree.
  subsetComment() {
    const parent = this.placeMarkup;
    this.placeMarkup = () => {};
    try { this.comment(); } finally { this.placeMarkup = parent; }
  }
  subsetProcessingInstruction() {
    const parent = this.placeMarkup;
    this.placeMarkup = () => {};
    try { this.processingInstruction(); } finally { this.placeMarkup = parent; }
  }
  parameterReference() {
    this.advance(1);
    if (this.name() === null) this.fail('PEReference: no name');
    if (this.code() !== 0x3b) this.fail("PEReference: expecting ';'");
    this.advance(1);
    // never expanded: declarations it would bring are unknown
    this.hasPErefs = true;
  }
  requireSpace(message) {
    if (!this.skipSpace()) this.fail(message);
  }
  endDeclaration(message) {
    this.skipSpace();
    if (this.code() !== 0x3e) this.fail(message);
    this.advance(1);
  }
  entityDeclaration() {
    this.advance(8);
    this.requireSpace("Space required after '<!ENTITY'");
    let parameter = false;
    if (this.code() === 0x25) {
      parameter = true;
      this.advance(1);
      this.requireSpace("Space required after '%'");
    }
    const name = this.name();
    if (name === null) this.fail('xmlParseEntityDecl: no name');
    if (StringIncludes(name, ':')) this.report("colons are forbidden from entities names '" + name + "'");
    this.requireSpace('Space required after the entity name');
    let value = null;
    let unparsed = false;
    const c = this.code();
    if (c === 0x22 || c === 0x27) {
      value = this.entityValue();
    } else if (this.startsWith('SYSTEM') || this.startsWith('PUBLIC')) {
      const systemIdEntry = this.externalId(true);
      const systemId = systemIdEntry[1];
      if (StringIncludes(systemId, '#')) this.report('Fragment not allowed');
      const spaced = this.skipSpace();
      if (this.startsWith('NDATA')) {
        if (!spaced) this.fail("Space required before 'NDATA'");
        this.advance(5);
        this.requireSpace("Space required after 'NDATA'");
        if (this.name() === null) this.fail('xmlParseEntityDecl: no name');
        unparsed = true;
      }
    } else {
      this.fail('Entity value required');
    }
    this.endDeclaration('xmlParseEntityDecl: entity ' + name + ' not terminated');
    if (parameter || unparsed) return;
    const predefined = xmlPredefinedEntities[name];
    if (predefined !== undefined) {
      const code = StringCharCodeAt(predefined, 0);
      const reference = value === null ? null : RegExpExec(new RegExpCtor('^&#(?:x([0-9A-Fa-f]+)|([0-9]+));$'), value);
      const referenced = reference === null ? -1 : NumberParseInt(reference[1] ?? reference[2], reference[1] !== undefined ? 16 : 10);
      if (value !== predefined && referenced !== code) this.warn("Invalid redeclaration of predefined entity '" + name + "'");
      return;
    }
    if (MapHas(this.entities, name)) return;
    MapSet(this.entities, name, { __proto__: null, value: value === null ? '' : value, external: value === null,
      bytes: value === null ? 0 : utf8Length(value) });
  }
  // A literal entity value: character references replaced now, entity references kept as text,
  // a parameter reference ending the value.
  entityValue() {
    this.attributePosition = { __proto__: null, line: this.line, column: this.column };
    const source = this.source;
    const close = StringIndexOf(source, source[this.position], this.position + 1);
    if (close < 0) {
      this.attributePosition = null;
      this.advance(source.length - this.position);
      this.fail('(null)', true);
    }
    this.advance(1);
    let value = '';
    let ended = false;
    while (this.position < close) {
      const i = this.position;
      const c = StringCharCodeAt(source, i);
      if (c === 0x26 && StringCharCodeAt(source, i + 1) === 0x23) {
        const text = this.characterReference(true);
        if (!ended) value += text;
        continue;
      }
      if (c === 0x26) {
        xmlNameScanner.lastIndex = i + 1;
        const match = RegExpExec(xmlNameScanner, source);
        if (match === null) this.fail("EntityValue: '&' forbidden except for entities references");
        if (source[i + 1 + match[0].length] !== ';') this.fail("EntityRef: expecting ';'");
        if (!ended) value += StringSlice(source, i, i + match[0].length + 2);
        this.advanceBytes(match[0].length + 2);
        continue;
      }
      if (c === 0x25) {
        xmlNameScanner.lastIndex = i + 1;
        const match = RegExpExec(xmlNameScanner, source);
        if (match === null) this.fail('xmlParseStringPEReference: no name');
        if (source[i + 1 + match[0].length] !== ';') this.fail("PEReference: expecting ';'");
        ended = true;
        this.hasPErefs = true;
        this.advanceBytes(match[0].length + 2);
        continue;
      }
      const code = this.codePointAt(i);
      if (!isXmlChar(code)) this.fail('invalid character in entity value');
      const length = code > 0xffff ? 2 : 1;
      if (!ended) value += StringSlice(source, i, i + length);
      this.advanceBytes(length);
    }
    this.advance(1);
    this.attributePosition = null;
    return value;
  }
  // Characters of entity values move the column by their UTF-8 bytes.
  advanceBytes(count) {
    const text = StringSlice(this.source, this.position, this.position + count);
    const line = this.line;
    const column = this.column;
    this.advance(count);
    if (this.line === line) this.column = column + utf8Length(text);
  }
  attributeListDeclaration() {
    this.advance(9);
    this.requireSpace("Space required after '<!ATTLIST'");
    const element = this.name();
    if (element === null) this.fail('ATTLIST: no name for Element');
    let types = MapGet(this.attributeDeclarations, element);
    if (types === undefined) { types = new MapCtor(); MapSet(this.attributeDeclarations, element, types); }
    let defaults = MapGet(this.attributeDefaults, element);
    for (;;) {
      this.skipSpace();
      if (this.code() === 0x3e) { this.advance(1); return; }
      const name = this.name();
      if (name === null) this.fail('ATTLIST: no name for Attribute');
      this.requireSpace('Space required after the attribute name');
      const type = this.attributeType();
      this.requireSpace('Space required after the attribute type');
      let value = null;
      if (this.startsWith('#REQUIRED')) this.advance(9);
      else if (this.startsWith('#IMPLIED')) this.advance(8);
      else {
        if (this.startsWith('#FIXED')) { this.advance(6); this.requireSpace("Space required after '#FIXED'"); }
        value = this.attributeValue();
        if (type !== 'CDATA') value = xmlCollapseSpaces(value);
      }
      if (this.code() !== 0x3e && !isXmlSpaceCode(this.code())) this.fail('Space required after the attribute default value');
      // the first declaration of an attribute wins
      if (MapHas(types, name)) continue;
      MapSet(types, name, type);
      if (value !== null) {
        if (defaults === undefined) { defaults = newList(); MapSet(this.attributeDefaults, element, defaults); }
        const colon = StringIndexOf(name, ':');
        defaults[defaults.length] = { __proto__: null, name, value, prefix: colon < 0 ? null : StringSlice(name, 0, colon),
          localName: colon < 0 ? name : StringSlice(name, colon + 1), bytes: utf8Length(value) };
      }
    }
  }
  attributeType() {
    for (let i = 0; i < xmlAttributeTypes.length; i++) {
      if (this.startsWith(xmlAttributeTypes[i])) { this.advance(xmlAttributeTypes[i].length); return xmlAttributeTypes[i]; }
    }
    if (this.startsWith('NOTATION')) {
      this.advance(8);
      this.requireSpace("Space required after 'NOTATION'");
      if (this.code() !== 0x28) this.fail("'(' required to start ATTLIST enumeration");
      this.enumeration(() => this.name(), 'NOTATION: Name expected here');
      return 'NOTATION';
    }
    if (this.code() !== 0x28) this.fail("'(' required to start ATTLIST enumeration");
    this.enumeration(() => this.nmtoken(), 'NmToken expected in ATTLIST enumeration');
    return 'ENUMERATION';
  }
  enumeration(token, missing) {
    this.advance(1);
    for (;;) {
      this.skipSpace();
      if (token() === null) this.fail(missing);
      this.skipSpace();
      if (this.code() === 0x7c) { this.advance(1); continue; }
      if (this.code() !== 0x29) this.fail("')' required to finish ATTLIST enumeration");
      this.advance(1);
      return;
    }
  }
  elementDeclaration() {
    this.advance(9);
    this.requireSpace("Space required after 'ELEMENT'");
    if (this.name() === null) this.fail('xmlParseElementDecl: no name for Element');
    this.requireSpace('Space required after the element name');
    if (this.startsWith('EMPTY')) this.advance(5);
    else if (this.startsWith('ANY')) this.advance(3);
    else if (this.code() === 0x28) this.contentModel();
    else this.fail("xmlParseElementDecl: 'EMPTY', 'ANY' or '(' expected");
    this.endDeclaration("expected '>'");
  }
  contentModel() {
    this.advance(1);
    this.skipSpace();
    if (this.startsWith('#PCDATA')) {
      this.advance(7);
      let names = 0;
      for (;;) {
        this.skipSpace();
        if (this.code() === 0x7c) {
          this.advance(1);
          this.skipSpace();
          if (this.name() === null) this.fail('xmlParseElementMixedContentDecl : Name expected');
          names++;
          continue;
        }
        if (this.startsWith(')*')) { this.advance(2); return; }
        if (this.code() === 0x29 && names === 0) { this.advance(1); return; }
        this.fail("MixedContentDecl : '|' or ')*' expected");
      }
    }
    // children: groups are walked with an explicit stack of their separators
    const separators = newList();
    separators[0] = 0;
    for (;;) {
      this.skipSpace();
      if (this.code() === 0x28) {
        if (separators.length >= XML_CONTENT_MODEL_DEPTH_LIMIT) {
          this.fail('xmlParseElementChildrenContentDecl : depth ' + separators.length + ' too deep, use XML_PARSE_HUGE');
        }
        this.advance(1);
        separators[separators.length] = 0;
        continue;
      }
      if (this.name() === null) this.fail("ContentDecl : Name or '(' expected");
      this.occurrence();
      for (;;) {
        this.skipSpace();
        const c = this.code();
        const top = separators.length - 1;
        if (c === 0x2c || c === 0x7c) {
          if (separators[top] !== 0 && separators[top] !== c) {
            this.fail("xmlParseElementChildrenContentDecl : '" + StringFromCharCode(separators[top]) + "' expected");
          }
          separators[top] = c;
          this.advance(1);
          break;
        }
        if (c !== 0x29) this.fail("ContentDecl : ',' '|' or ')' expected");
        this.advance(1);
        this.occurrence();
        separators.length--;
        if (separators.length === 0) return;
      }
    }
  }
  occurrence() {
    const c = this.code();
    if (c === 0x3f || c === 0x2a || c === 0x2b) this.advance(1);
  }
  notationDeclaration() {
    this.advance(10);
    this.requireSpace("Space required after '<!NOTATION'");
    const name = this.name();
    if (name === null) this.fail('Name expected in NOTATION declaration');
    if (StringIncludes(name, ':')) this.report("colons are forbidden from notation names '" + name + "'");
    this.requireSpace("Space required after the NOTATION name'");
    if (!this.startsWith('SYSTEM') && !this.startsWith('PUBLIC')) this.fail('NOTATION: Name expected here');
    this.externalId(false);
    this.endDeclaration("'>' required to close NOTATION declaration");
  }

  // The visible error block of a document that had errors.
  insertErrorBlock() {
    const documentState = this.document;
    const make = (name) => createElementState(documentState, name, HTML_NAMESPACE, null);
    const block = make('parsererror');
    setAttributeValue(block, 'style', 'display: block; white-space: pre; border: 2px solid #c77; padding: 0 1em 0 1em; margin: 1em; background-color: #fdd; color: black');
    const heading = make('h3');
    placeNode(heading, createTextState(documentState, 'This page contains the following errors:'), null);
    placeNode(block, heading, null);
    const text = make('div');
    setAttributeValue(text, 'style', 'font-family:monospace;font-size:12px');
    placeNode(text, createTextState(documentState, this.error), null);
    placeNode(block, text, null);
    const tail = make('h3');
    placeNode(tail, createTextState(documentState, 'Below is a rendering of the page up to the first error.'), null);
    placeNode(block, tail, null);
    const root = documentElementState(documentState);
    if (root !== undefined && root.namespace !== SVG_NAMESPACE_URI) {
      placeNode(root, block, firstChildState(root) ?? null);
      return;
    }
    const html = make('html');
    const body = make('body');
    if (root !== undefined) {
      const head = make('head');
      const style = make('style');
      placeNode(style, createTextState(documentState, 'html, body { height: 100% } parsererror + svg { width: 100%; height: 100% }'), null);
      placeNode(head, style, null);
      placeNode(html, head, null);
      removeNode(root);
      placeNode(body, block, null);
      placeNode(body, root, null);
    } else {
      placeNode(body, block, null);
    }
    placeNode(html, body, null);
    placeNode(documentState, html, null);
  }
}

export { XmlDocumentParser };
