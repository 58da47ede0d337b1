// XML 1.0 with namespaces into the node tree: documents for DOMParser and fragments for markup
// set on elements of XML documents. A document keeps what was parsed before the first fatal
// error and receives an error block; a fragment parse throws.
const XML_NESTING_LIMIT = 5000;
const XML_ENTITY_NESTING_LIMIT = 39;
const XML_ENTITY_WORK_LIMIT = 8388608;
const xmlPredefinedEntities = { __proto__: null, lt: '<', gt: '>', amp: '&', apos: "'", quot: '"' };
const xmlNameStartPattern = new RegExpCtor('^[:' + xmlNameStart + ']');
const xmlNameCharPattern = new RegExpCtor('[' + xmlNameChar + ':]');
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
    this.source = source;
    this.position = 0;
    this.line = 1;
    this.column = 1;
    this.stack = newList();
    this.errors = '';
    this.reports = 0;
    this.lastLine = -1;
    this.lastColumn = -1;
    this.sawError = false;
    this.rootSeen = false;
    this.entities = new MapCtor();
    this.expanding = newList();
    this.work = 0;
    this.text = '';
    this.xhtml = documentState.contentType === 'application/xhtml+xml';
    this.namespaces = { __proto__: null, xml: XML_NAMESPACE };
    if (context !== null) {
      // the bindings in scope at the context element, outermost first
      const chain = newList();
      for (let e = context; e !== null && e.type === ELEMENT_NODE; e = e.parent) chain[chain.length] = e;
      for (let i = chain.length - 1; i >= 0; i--) {
        const e = chain[i];
        if (e.namespace !== null) this.namespaces[e.prefix === null ? '' : e.prefix] = e.namespace;
        const attributes = e.attributes;
        for (let j = 0; j < attributes.length; j++) {
          const a = attributes[j];
          if (a.namespace !== XMLNS_NAMESPACE) continue;
          this.namespaces[a.prefix === null ? '' : a.localName] = a.value;
        }
      }
    }
  }
  // -- positions and reports
  advance(count) {
    for (let i = 0; i < count; i++) {
      if (this.source[this.position] === '\n') { this.line++; this.column = 1; } else this.column++;
      this.position++;
    }
  }
  startsWith(text) {
    return StringSlice(this.source, this.position, this.position + text.length) === text;
  }
  report(message, warning = false, noNewline = false) {
    const always = message === 'Excessive node nesting.';
    if (!warning) this.sawError = true;
    if (!always && (this.reports >= 25 || (this.line === this.lastLine || this.column === this.lastColumn))) return;
    this.reports++;
    this.lastLine = this.line;
    this.lastColumn = this.column;
    this.errors += (warning ? 'warning' : 'error') + ' on line ' + this.line + ' at column ' + this.column + ': ' + message + (noNewline ? '' : '\n');
  }
  fatal(message, noNewline = false) {
    this.report(message, false, noNewline);
    throw xmlStopMarker;
  }
  skipSpace() {
    let skipped = false;
    while (this.position < this.source.length) {
      const c = this.source[this.position];
      if (c !== ' ' && c !== '\t' && c !== '\n' && c !== '\r') break;
      this.advance(1);
      skipped = true;
    }
    return skipped;
  }
  name() {
    const start = this.position;
    if (start >= this.source.length || RegExpExec(xmlNameStartPattern, this.source[start]) === null) return null;
    let end = start + 1;
    while (end < this.source.length && RegExpExec(xmlNameCharPattern, this.source[end]) !== null) end++;
    this.advance(end - start);
    return StringSlice(this.source, start, end);
  }
  qualifiedName() {
    return this.name();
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
  container() {
    if (this.stack.length > 0) return this.stack[this.stack.length - 1].element;
    return this.fragment !== null ? this.fragment : this.document;
  }
  flushText() {
    if (this.text === '') return;
    const text = this.text;
    this.text = '';
    if (this.stack.length === 0 && this.fragment === null) return;
    const parent = this.container();
    const children = parent.children;
    const last = children.length > 0 ? stateOf(children[children.length - 1]) : undefined;
    if (last !== undefined && last.type === TEXT_NODE) { last.data += text; return; }
    placeNode(parent, createTextState(this.document, text), null);
  }
  // -- the document loop
  parse() {
    let source = this.source;
    if (this.context === null && source[0] === '\ufeff') source = StringSlice(source, 1);
    this.source = StringReplace(StringReplace(webIdlUsvString(source), new RegExpCtor('\\r\\n', 'g'), '\n'), new RegExpCtor('\\r', 'g'), '\n');
    if (this.context !== null && this.context.namespace === HTML_NAMESPACE &&
        (this.context.localName === 'script' || this.context.localName === 'style')) {
      if (this.source !== '') placeNode(this.fragment, createTextState(this.document, this.source), null);
      return this.fragment;
    }
    try {
      if (this.context === null && this.startsWith('<?xml') && asciiWhitespace(this.source[5])) this.xmlDeclaration();
      this.content();
    } catch (stop) {
      if (stop !== xmlStopMarker) throw stop;
    }
    if (this.fragment !== null) {
      if (this.fragmentException !== null) throw this.fragmentException;
      if (this.sawError) {
        throw domException('SyntaxError', 'The provided markup is invalid XML, and therefore cannot be inserted into an XML document.');
      }
      return this.fragment;
    }
    if (this.sawError) this.insertErrorBlock();
    return this.document;
  }
  content() {
    const source = this.source;
    while (this.position < source.length) {
      const c = source[this.position];
      if (c === '<') {
        this.flushText();
        if (this.startsWith('<!--')) this.comment();
        else if (this.startsWith('<?')) this.processingInstruction();
        else if (this.startsWith('<![CDATA[')) this.cdata();
        else if (this.startsWith('<!DOCTYPE')) this.doctype();
        else if (this.startsWith('</')) { if (this.endTag()) return; }
        else this.startTag();
        continue;
      }
      if (this.stack.length === 0 && this.fragment === null) {
        if (c === ' ' || c === '\t' || c === '\n') { this.advance(1); continue; }
        this.fatal(this.rootSeen ? 'Extra content at the end of the document' : "Start tag expected, '<' not found", !this.rootSeen);
      }
      if (c === '&') { this.reference(); continue; }
      let end = this.position;
      while (end < source.length && source[end] !== '<' && source[end] !== '&') {
        if (source[end] === ']' && source[end + 1] === ']' && source[end + 2] === '>') {
          this.text += StringSlice(source, this.position, end);
          this.advance(end - this.position);
          this.fatal("Sequence ']]>' not allowed in content");
        }
        const code = StringCharCodeAt(source, end);
        if (code === 0) {
          this.text += StringSlice(source, this.position, end);
          this.advance(end - this.position);
          this.fatal('Invalid character: Char 0x0 out of allowed range');
        }
        if (code < 0x20 && code !== 9 && code !== 10 && code !== 13) {
          this.text += StringSlice(source, this.position, end);
          this.advance(end - this.position);
          this.fatal('PCDATA invalid Char value ' + code);
        }
        end++;
      }
      this.text += StringSlice(source, this.position, end);
      this.advance(end - this.position);
    }
    this.flushText();
    if (this.stack.length > 0) {
      const top = this.stack[this.stack.length - 1];
      this.fatal('Premature end of data in tag ' + top.qname + ' line ' + top.line);
    }
    if (this.fragment === null && !this.rootSeen) {
      this.fatal(this.source.length === 0 ? 'Document is empty' : "Start tag expected, '<' not found", this.source.length !== 0);
    }
  }
  xmlDeclaration() {
    this.advance(5);
    const declaration = { __proto__: null, version: '1.0', encoding: null, standalone: null };
    let first = true;
    for (;;) {
      const spaced = this.skipSpace();
      if (this.startsWith('?>')) { this.advance(2); break; }
      if (!spaced && !first) this.fatal('Blank needed here');
      const name = this.name();
      if (name === null) this.fatal("parsing XML declaration: '?>' expected");
      this.skipSpace();
      if (this.source[this.position] !== '=') this.fatal("expected '='");
      this.advance(1);
      this.skipSpace();
      const value = this.quotedValue();
      if (value === null) this.fatal(first ? 'Malformed declaration expecting version' : 'String not closed expecting " or \'');
      if (first && name !== 'version') this.fatal('Malformed declaration expecting version');
      if (name === 'version') {
        if (RegExpExec(new RegExpCtor('^1\\.[0-9]+$'), value) === null) this.fatal("Unsupported version '" + value + "'");
        if (value !== '1.0') this.report("Unsupported version '" + value + "'", true);
        declaration.version = value;
      } else if (name === 'encoding') {
        if (RegExpExec(new RegExpCtor('^[A-Za-z][A-Za-z0-9._-]*$'), value) === null) this.fatal('Invalid XML encoding name');
        declaration.encoding = value;
      } else if (name === 'standalone') {
        if (value !== 'yes' && value !== 'no') this.fatal("standalone accepts only 'yes' or 'no'");
        declaration.standalone = value;
      } else {
        this.fatal("parsing XML declaration: '?>' expected");
      }
      first = false;
    }
    this.document.xmlDeclaration = declaration;
  }
  comment() {
    const start = this.position + 4;
    const end = StringIndexOf(this.source, '-->', start);
    if (end < 0) { this.advance(this.source.length - this.position); this.fatal('Comment not terminated'); }
    const data = StringSlice(this.source, start, end);
    const doubleHyphen = StringIndexOf(data, '--');
    this.advance(end + 3 - this.position);
    if (this.stack.length > 0 || this.fragment !== null || this.context === null) {
      placeNode(this.stack.length === 0 && this.fragment === null ? this.document : this.container(), createCommentState(this.document, data), null);
    }
    if (doubleHyphen >= 0) this.fatal('Double hyphen within comment: <!--' + StringSlice(data, 0, 50));
  }
  processingInstruction() {
    this.advance(2);
    const target = this.name();
    if (target === null) this.fatal('xmlParsePI : no target name');
    if (target === 'xml') this.fatal('XML declaration allowed only at the start of the document');
    if (asciiLower(target) === 'xml') this.fatal('Invalid PI name');
    if (StringIncludes(target, ':')) this.report("colons are forbidden from PI names '" + target + "'");
    if (!this.skipSpace() && !this.startsWith('?>')) this.fatal('ParsePI: PI ' + target + ' space expected');
    const end = StringIndexOf(this.source, '?>', this.position);
    if (end < 0) { this.advance(this.source.length - this.position); this.fatal('ParsePI: PI ' + target + ' never end ...'); }
    const data = StringSlice(this.source, this.position, end);
    this.advance(end + 2 - this.position);
    placeNode(this.stack.length === 0 && this.fragment === null ? this.document : this.container(),
      createProcessingInstructionState(this.document, target, data), null);
  }
  cdata() {
    if (this.stack.length === 0 && this.fragment === null) this.fatal(this.rootSeen ? 'Extra content at the end of the document' : "Start tag expected, '<' not found", !this.rootSeen);
    const start = this.position + 9;
    const end = StringIndexOf(this.source, ']]>', start);
    if (end < 0) { this.advance(this.source.length - this.position); this.fatal('CData section not finished'); }
    const data = StringSlice(this.source, start, end);
    this.advance(end + 3 - this.position);
    placeNode(this.container(), createCDataState(this.document, data), null);
  }
  doctype() {
    if (this.rootSeen || this.fragment !== null || this.stack.length > 0) this.fatal(this.rootSeen ? 'Extra content at the end of the document' : 'StartTag: invalid element name');
    this.advance(9);
    if (!this.skipSpace()) this.fatal("Space required after 'DOCTYPE'");
    const name = this.name();
    if (name === null) this.fatal('xmlParseDocTypeDecl : no DOCTYPE name !');
    const spaced = this.skipSpace();
    let publicId = '';
    let systemId = '';
    if (this.startsWith('PUBLIC')) {
      if (!spaced) this.fatal('Space required after the document type name');
      this.advance(6);
      if (!this.skipSpace()) this.fatal("Space required after 'PUBLIC'");
      const value = this.quotedValue();
      if (value === null) this.fatal('PUBLIC, the Public Identifier is missing');
      publicId = value;
      if (!this.skipSpace()) this.fatal('Space required after the Public Identifier');
      const system = this.quotedValue();
      if (system === null) this.fatal('SystemLiteral " or \' expected');
      systemId = system;
      this.skipSpace();
    } else if (this.startsWith('SYSTEM')) {
      this.advance(6);
      if (!this.skipSpace()) this.fatal("Space required after 'SYSTEM'");
      const system = this.quotedValue();
      if (system === null) this.fatal('SystemLiteral " or \' expected');
      systemId = system;
      this.skipSpace();
    }
    if (this.source[this.position] === '[') {
      this.advance(1);
      this.internalSubset();
      this.skipSpace();
    }
    if (this.source[this.position] !== '>') this.fatal('DOCTYPE improperly terminated');
    this.advance(1);
    placeNode(this.document, createDocumentTypeState(this.document, name, publicId, systemId), null);
  }
  internalSubset() {
    for (;;) {
      this.skipSpace();
      if (this.position >= this.source.length) this.fatal('Content error in the internal subset');
      if (this.source[this.position] === ']') { this.advance(1); return; }
      if (this.startsWith('<!--')) {
        const end = StringIndexOf(this.source, '-->', this.position + 4);
        if (end < 0) this.fatal('Comment not terminated');
        this.advance(end + 3 - this.position);
        continue;
      }
      if (this.startsWith('<?')) {
        const end = StringIndexOf(this.source, '?>', this.position + 2);
        if (end < 0) this.fatal('Content error in the internal subset');
        this.advance(end + 2 - this.position);
        continue;
      }
      if (this.source[this.position] === '%') {
        const end = StringIndexOf(this.source, ';', this.position);
        if (end < 0) this.fatal('Content error in the internal subset');
        this.advance(end + 1 - this.position);
        continue;
      }
      if (this.startsWith('<!ENTITY')) { this.entityDeclaration(); continue; }
      if (this.startsWith('<!ATTLIST') || this.startsWith('<!ELEMENT') || this.startsWith('<!NOTATION')) {
        this.skipDeclaration();
        continue;
      }
      this.fatal('Content error in the internal subset');
    }
  }
  skipDeclaration() {
    while (this.position < this.source.length && this.source[this.position] !== '>') {
      const c = this.source[this.position];
      if (c === '"' || c === "'") {
        const end = StringIndexOf(this.source, c, this.position + 1);
        if (end < 0) this.fatal('Content error in the internal subset');
        this.advance(end + 1 - this.position);
        continue;
      }
      this.advance(1);
    }
    if (this.position >= this.source.length) this.fatal('Content error in the internal subset');
    this.advance(1);
  }
  entityDeclaration() {
    this.advance(8);
    if (!this.skipSpace()) this.fatal("Space required after '<!ENTITY'");
    let parameter = false;
    if (this.source[this.position] === '%') { parameter = true; this.advance(1); this.skipSpace(); }
    const name = this.name();
    if (name === null) this.fatal('xmlParseEntityDecl: no name');
    this.skipSpace();
    let value = null;
    let external = false;
    if (this.source[this.position] === '"' || this.source[this.position] === "'") {
      value = this.quotedValue();
      if (value === null) this.fatal('EntityValue: " or \' expected');
    } else {
      external = true;
    }
    this.skipDeclaration();
    if (!parameter && !MapHas(this.entities, name)) {
      MapSet(this.entities, name, { __proto__: null, value: value === null ? '' : this.replaceCharacterReferences(value), external });
    }
  }
  replaceCharacterReferences(text) {
    return StringReplace(text, new RegExpCtor('&#(x[0-9A-Fa-f]+|[0-9]+);', 'g'), (match, body) => {
      const code = body[0] === 'x' ? NumberCtor.parseInt(StringSlice(body, 1), 16) : NumberCtor.parseInt(body, 10);
      return code > 0 && code <= 0x10ffff ? codePointString(code) : match;
    });
  }
  // An entity's replacement text with nested references expanded, guarded against loops and
  // runaway amplification.
  expandEntity(name, depth) {
    if (depth > XML_ENTITY_NESTING_LIMIT) this.fatal('Maximum entity nesting depth exceeded');
    if (mutationArrayIndexOf(this.expanding, name) >= 0) this.fatal('Detected an entity reference loop');
    const entity = MapGet(this.entities, name);
    if (entity.external) return '';
    this.work += entity.value.length + 20;
    if (this.work > XML_ENTITY_WORK_LIMIT) this.fatal('Maximum entity expansion work exceeded');
    this.expanding[this.expanding.length] = name;
    try {
      return StringReplace(entity.value, new RegExpCtor('&([^;&<]+);', 'g'), (match, inner) => {
        if (xmlPredefinedEntities[inner] !== undefined) return xmlPredefinedEntities[inner];
        if (MapHas(this.entities, inner)) return this.expandEntity(inner, depth + 1);
        this.fatal("Entity '" + inner + "' not defined");
        return '';
      });
    } finally {
      this.expanding.length--;
    }
  }
  // A reference in content, or (attribute) its text.
  referenceText(inAttribute = false) {
    const source = this.source;
    if (source[this.position + 1] === '#') {
      const hex = source[this.position + 2] === 'x';
      let end = this.position + (hex ? 3 : 2);
      const digitsStart = end;
      while (end < source.length && (hex ? RegExpExec(new RegExpCtor('[0-9A-Fa-f]'), source[end]) !== null : asciiDigit(source[end]))) end++;
      if (end === digitsStart || source[end] !== ';') {
        this.advance(end - this.position);
        this.fatal(hex ? 'CharRef: invalid hexadecimal value' : 'CharRef: invalid decimal value');
      }
      const digits = StringSlice(source, digitsStart, end);
      let code = NumberCtor.parseInt(digits, hex ? 16 : 10);
      this.advance(end + 1 - this.position);
      if (code > 0x10ffff) { code = 0x110000; this.fatal('xmlParseCharRef: character reference out of bounds'); }
      if (!(code === 9 || code === 10 || code === 13 || (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) || code >= 0x10000)) {
        this.fatal('xmlParseCharRef: invalid xmlChar value ' + code);
      }
      return codePointString(code);
    }
    this.advance(1);
    const name = this.name();
    if (name === null) this.fatal('xmlParseEntityRef: no name');
    if (source[this.position] !== ';') this.fatal('EntityRef: expecting \';\'');
    this.advance(1);
    if (xmlPredefinedEntities[name] !== undefined) return xmlPredefinedEntities[name];
    if (MapHas(this.entities, name)) {
      // in attribute values the replacement text stands as it is
      if (inAttribute) { const entity = MapGet(this.entities, name); return entity.external ? '' : entity.value; }
      return this.expandEntity(name, 1);
    }
    if (this.xhtml && MapHas(namedCharacterReferences, name)) return MapGet(namedCharacterReferences, name);
    this.fatal("Entity '" + name + "' not defined");
    return '';
  }
  reference() {
    const start = this.position;
    const nameEnd = StringIndexOf(this.source, ';', start);
    const name = nameEnd > start ? StringSlice(this.source, start + 1, nameEnd) : '';
    const text = this.referenceText();
    const entity = name[0] !== '#' ? MapGet(this.entities, name) : undefined;
    if (entity !== undefined && StringIncludes(text, '<')) {
      // replacement text holding markup is parsed in place
      this.source = StringSlice(this.source, 0, this.position) + text + StringSlice(this.source, this.position);
      return;
    }
    this.text += text;
  }
  attributeValue() {
    const quote = this.source[this.position];
    if (quote !== '"' && quote !== "'") this.fatal('AttValue: " or \' expected');
    this.advance(1);
    let value = '';
    for (;;) {
      if (this.position >= this.source.length) this.fatal("AttValue: ' expected");
      const c = this.source[this.position];
      if (c === quote) { this.advance(1); return value; }
      if (c === '<') this.fatal("Unescaped '<' not allowed in attributes values");
      if (c === '&') {
        const text = this.referenceText(true);
        value += text;
        continue;
      }
      value += c === '\t' || c === '\n' ? ' ' : c;
      this.advance(1);
    }
  }
  startTag() {
    if (this.stack.length === 0 && this.fragment === null && this.rootSeen) this.fatal('Extra content at the end of the document');
    this.advance(1);
    const qname = this.name();
    if (qname === null) this.fatal('StartTag: invalid element name');
    const attributes = newList();
    for (;;) {
      const spaced = this.skipSpace();
      const c = this.source[this.position];
      if (c === '>' || this.startsWith('/>') || this.position >= this.source.length) break;
      if (!spaced) this.fatal('attributes construct error');
      const name = this.name();
      if (name === null) this.fatal('error parsing attribute name');
      this.skipSpace();
      if (this.source[this.position] !== '=') this.fatal('Specification mandates value for attribute ' + name);
      this.advance(1);
      this.skipSpace();
      const value = this.attributeValue();
      for (let i = 0; i < attributes.length; i++) if (attributes[i].name === name) this.fatal('Attribute ' + name + ' redefined');
      attributes[attributes.length] = { __proto__: null, name, value };
    }
    let selfClosing = false;
    if (this.startsWith('/>')) { selfClosing = true; this.advance(2); }
    else if (this.source[this.position] === '>') this.advance(1);
    else this.fatal("Couldn't find end of Start Tag " + qname + ' line ' + this.line);
    // namespace declarations of this element
    const saved = this.namespaces;
    const scope = { __proto__: saved };
    for (let i = 0; i < attributes.length; i++) {
      const a = attributes[i];
      if (a.name === 'xmlns') {
        if (a.value === XML_NAMESPACE) { this.report('xml namespace URI cannot be the default namespace'); continue; }
        scope[''] = a.value;
      } else if (StringSlice(a.name, 0, 6) === 'xmlns:') {
        const prefix = StringSlice(a.name, 6);
        if (prefix === 'xmlns') { this.report('redefinition of the xmlns prefix is forbidden'); continue; }
        if (prefix === 'xml') { if (a.value !== XML_NAMESPACE) this.report('xml namespace prefix mapped to wrong URI'); continue; }
        if (a.value === '') { this.report('xmlns:' + prefix + ': Empty XML namespace is not allowed'); continue; }
        if (a.value === XML_NAMESPACE) { this.report('xml namespace URI mapped to wrong prefix'); continue; }
        scope[prefix] = a.value;
      }
    }
    const colon = StringIndexOf(qname, ':');
    let prefix = null;
    let localName = qname;
    if (colon >= 0) {
      prefix = StringSlice(qname, 0, colon);
      localName = StringSlice(qname, colon + 1);
      if (prefix === '' || localName === '' || StringIncludes(localName, ':')) {
        this.report("Failed to parse QName '" + qname + "'");
        prefix = null;
        localName = qname;
      }
    }
    let namespace = prefix === null ? (scope[''] === undefined || scope[''] === '' ? null : scope['']) : scope[prefix];
    if (prefix !== null && namespace === undefined) {
      if (this.fragment === null) this.report('Namespace prefix ' + prefix + ' on ' + localName + ' is not defined');
      namespace = null;
      prefix = null;
      localName = qname;
    }
    if (this.stack.length >= XML_NESTING_LIMIT) this.fatal('Excessive node nesting.');
    const element = createElementState(this.document, localName, namespace ?? null, prefix);
    const seen = newList();
    // namespace declarations first (the default one before prefixed ones), then the others
    const ordered = newList();
    for (let i = 0; i < attributes.length; i++) if (attributes[i].name === 'xmlns') ordered[ordered.length] = attributes[i];
    for (let i = 0; i < attributes.length; i++) if (StringSlice(attributes[i].name, 0, 6) === 'xmlns:') ordered[ordered.length] = attributes[i];
    for (let i = 0; i < attributes.length; i++) {
      if (attributes[i].name !== 'xmlns' && StringSlice(attributes[i].name, 0, 6) !== 'xmlns:') ordered[ordered.length] = attributes[i];
    }
    for (let i = 0; i < ordered.length; i++) {
      const a = ordered[i];
      let ns = null;
      let attrPrefix = null;
      let local = a.name;
      if (a.name === 'xmlns') {
        ns = XMLNS_NAMESPACE;
      } else {
        const at = StringIndexOf(a.name, ':');
        if (at >= 0) {
          attrPrefix = StringSlice(a.name, 0, at);
          local = StringSlice(a.name, at + 1);
          if (attrPrefix === 'xmlns') {
            ns = XMLNS_NAMESPACE;
          } else {
            ns = scope[attrPrefix];
            if (ns === undefined) {
              this.report('Namespace prefix ' + attrPrefix + ' for ' + local + ' on ' + localName + ' is not defined');
              if (this.fragment !== null && this.fragmentException === null) {
                this.fragmentException = domException('NamespaceError', 'Namespace prefix ' + attrPrefix + ' for attribute ' + local + ' is not declared.');
                throw xmlStopMarker;
              }
              ns = null;
              attrPrefix = null;
              local = a.name;
            }
          }
        }
      }
      for (let j = 0; j < seen.length; j++) {
        if (seen[j].ns === ns && seen[j].local === local) {
          this.fatal('Namespaced Attribute ' + local + " in '" + ns + "' redefined");
        }
      }
      seen[seen.length] = { __proto__: null, ns, local };
      if (element.attributes === noAttributes) element.attributes = newList();
      mutationArrayPush(element.attributes, createAttributeRecord(element, ns, attrPrefix, local, a.value));
    }
    placeNode(this.container(), element, null);
    if (this.stack.length === 0) this.rootSeen = true;
    if (selfClosing) {
      this.namespaces = saved;
      return;
    }
    this.stack[this.stack.length] = { __proto__: null, element, qname, line: this.line, saved };
    this.namespaces = scope;
  }
  // true when a fragment's parse ends here
  endTag() {
    this.advance(2);
    const name = this.name();
    this.skipSpace();
    if (this.source[this.position] !== '>') this.fatal("expected '>'");
    this.advance(1);
    if (this.stack.length === 0) {
      if (this.fragment !== null && !this.sawError) this.fatal('chunk is not well balanced');
      this.fatal('Extra content at the end of the document');
    }
    const top = this.stack[this.stack.length - 1];
    if (name !== top.qname) this.fatal('Opening and ending tag mismatch: ' + top.qname + ' line ' + top.line + ' and ' + name);
    this.stack.length--;
    this.namespaces = top.saved;
    return false;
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
    placeNode(text, createTextState(documentState, this.errors), null);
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
