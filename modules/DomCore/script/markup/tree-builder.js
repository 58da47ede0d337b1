// HTML tree construction: builds parser-inserted nodes from the tokenizer's tokens into a
// document or a fragment, with implied elements, formatting reconstruction and the adoption agency.
const formattingElements = nameSet('a b big code em font i nobr s small strike strong tt u');
const defaultScopeBoundaries = nameSet('applet caption html marquee object table td template th select');
const impliedEndTags = nameSet('dd dt li optgroup option p rb rp rt rtc');
const headElements = nameSet('base basefont bgsound link meta noframes script style template title');
const paragraphClosers = nameSet('address article aside blockquote center details dialog dir div dl fieldset ' +
  'figcaption figure footer header hgroup main menu nav ol p search section summary ul');
const specialElements = nameSet('address applet area article aside base basefont bgsound blockquote body br button ' +
  'caption center col colgroup dd details dir div dl dt embed fieldset figcaption figure footer form frame frameset ' +
  'h1 h2 h3 h4 h5 h6 head header hgroup hr html iframe img input li link listing main marquee menu meta nav ' +
  'noembed noframes noscript object ol p param plaintext pre script section select style summary table tbody td ' +
  'template textarea tfoot th thead title tr ul wbr xmp');
const blockEndTags = nameSet('address article aside blockquote button center details dialog dir div dl fieldset ' +
  'figcaption figure footer header hgroup listing main menu nav ol pre search section summary ul');
const tableStructure = nameSet('table tbody thead tfoot tr td th caption colgroup col');
const headingElements = nameSet('h1 h2 h3 h4 h5 h6');
const tableSections = nameSet('tbody thead tfoot');
const fosterTargets = nameSet('table tbody thead tfoot tr');
const foreignBreakout = nameSet('b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head ' +
  'hr i img li listing menu meta nobr ol p pre ruby s small span strong strike sub sup table tt u ul var');
const svgTagNames = new MapCtor();
{
  const names = splitSpaces('altGlyph altGlyphDef altGlyphItem animateColor animateMotion animateTransform clipPath ' +
    'feBlend feColorMatrix feComponentTransfer feComposite feConvolveMatrix feDiffuseLighting feDisplacementMap ' +
    'feDistantLight feDropShadow feFlood feFuncA feFuncB feFuncG feFuncR feGaussianBlur feImage feMerge feMergeNode ' +
    'feMorphology feOffset fePointLight feSpecularLighting feSpotLight feTile feTurbulence foreignObject glyphRef ' +
    'linearGradient radialGradient textPath');
  for (let i = 0; i < names.length; i++) MapSet(svgTagNames, asciiLower(names[i]), names[i]);
}
const svgAttributeNames = new MapCtor();
{
  const names = splitSpaces('attributeName attributeType baseFrequency baseProfile calcMode clipPathUnits ' +
    'diffuseConstant edgeMode filterUnits glyphRef gradientTransform gradientUnits kernelMatrix kernelUnitLength ' +
    'keyPoints keySplines keyTimes lengthAdjust limitingConeAngle markerHeight markerUnits markerWidth maskContentUnits ' +
    'maskUnits numOctaves pathLength patternContentUnits patternTransform patternUnits pointsAtX pointsAtY pointsAtZ ' +
    'preserveAlpha preserveAspectRatio primitiveUnits refX refY repeatCount repeatDur requiredExtensions ' +
    'requiredFeatures specularConstant specularExponent spreadMethod startOffset stdDeviation stitchTiles ' +
    'surfaceScale systemLanguage tableValues targetX targetY textLength viewBox viewTarget xChannelSelector ' +
    'yChannelSelector zoomAndPan');
  for (let i = 0; i < names.length; i++) MapSet(svgAttributeNames, asciiLower(names[i]), names[i]);
}
const foreignAttributes = new MapCtor();
{
  const table = [
  ['xlink:actuate', ['xlink', 'actuate', XLINK_NAMESPACE]], ['xlink:arcrole', ['xlink', 'arcrole', XLINK_NAMESPACE]],
  ['xlink:href', ['xlink', 'href', XLINK_NAMESPACE]], ['xlink:role', ['xlink', 'role', XLINK_NAMESPACE]],
  ['xlink:show', ['xlink', 'show', XLINK_NAMESPACE]], ['xlink:title', ['xlink', 'title', XLINK_NAMESPACE]],
  ['xlink:type', ['xlink', 'type', XLINK_NAMESPACE]], ['xml:lang', ['xml', 'lang', XML_NAMESPACE]],
  ['xml:space', ['xml', 'space', XML_NAMESPACE]], ['xmlns', [null, 'xmlns', XMLNS_NAMESPACE]],
  ['xmlns:xlink', ['xmlns', 'xlink', XMLNS_NAMESPACE]],
  ];
  for (let i = 0; i < table.length; i++) MapSet(foreignAttributes, table[i][0], table[i][1]);
}
// Elements nest at most this deep below a fragment (one more below a document, for `html`).
const htmlParserDepthLimit = 512;

// Frames and formatting entries are class instances with a null-ended chain: fast shapes, where
// null-prototype literals would start out as dictionaries.
class ParserFrame {
  constructor(state, container, tagName, textMode) {
    this.state = state;
    this.container = container;
    this.tagName = tagName;
    this.textMode = textMode;
    this.namespace = state === null ? null : state.namespace;
    this.localName = state === null ? null : state.localName;
    this.htmlIntegration = false;
    this.scopeBoundary = false;
  }
}
ObjectSetPrototypeOf(ParserFrame.prototype, null);
function parserFrame(state, container, tagName, textMode) {
  return new ParserFrame(state, container, tagName, textMode);
}
class FormattingEntry {
  constructor(state, tagName, attributes) {
    this.state = state;
    this.tagName = tagName;
    this.attributes = attributes;
  }
}
ObjectSetPrototypeOf(FormattingEntry.prototype, null);
class TokenAttribute {
  constructor(name, value) {
    this.name = name;
    this.value = value;
  }
}
ObjectSetPrototypeOf(TokenAttribute.prototype, null);
const cellBoundaries = nameSet('tr tbody thead tfoot table template html');
const rowBoundaries = nameSet('tbody thead tfoot table template html');
const sectionBoundaries = nameSet('table template html');
function isWhitespaceText(text) {
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c !== 0x09 && c !== 0x0A && c !== 0x0C && c !== 0x0D && c !== 0x20) return false;
  }
  return true;
}
function leadingWhitespaceLength(text) {
  let i = 0;
  while (i < text.length && isWhitespaceText(text[i])) i++;
  return i;
}

class HtmlFragmentParser {
  constructor(documentState, context, source) {
    this.document = documentState;
    this.context = context;
    this.tokenizer = new HtmlTokenizer(source);
    this.stack = newList();
    this.activeFormatting = newList();
    this.mode = 'in-body';
    this.skipLeadingNewline = false;
    this.framesetOk = true;
    this.scriptingDisabled = documentState !== mainDocument;
    this.documentMode = 'no-quirks';
    this.documentParse = false;
    this.head = null;
    this.html = null;
    this.body = null;
    this.fragment = null;
  }
  current() { return this.stack[this.stack.length - 1]; }
  setUp() {
    this.fragment = createDocumentFragmentState(this.document);
    const context = this.context;
    let textMode = null;
    if (context.namespace === HTML_NAMESPACE) {
      textMode = htmlTextMode(context.localName);
      if (context.localName === 'noscript' && this.scriptingDisabled) textMode = null;
    }
    const frame = parserFrame(null, this.fragment, null, textMode);
    frame.namespace = context.namespace;
    frame.localName = context.localName;
    mutationArrayPush(this.stack, frame);
  }
  parse() {
    this.setUp();
    const tokenizer = this.tokenizer;
    for (;;) {
      const token = tokenizer.readToken(this.current());
      if (token.type === 'eof') break;
      this.processToken(token);
    }
    return this.finish();
  }
  finish() { return this.fragment; }
  processToken(token) {
    switch (token.type) {
      case 'text': this.appendText(token.decode ? decodeEntities(token.data) : token.data); return;
      case 'ignored': return;
    }
    this.skipLeadingNewline = false;
    switch (token.type) {
      case 'start': this.startTag(token); return;
      case 'end': this.endTag(token.name); return;
      case 'comment': this.insertCharacterNode(createCommentState(this.document, token.data)); return;
      case 'pi': this.insertCharacterNode(createProcessingInstructionState(this.document, token.name, token.data)); return;
      case 'doctype': this.doctype(token); return;
    }
  }
  doctype() {}
  // Open elements below the bottom frame.
  openElements() { return this.stack.length - 1; }
  depthLimit() { return htmlParserDepthLimit; }
  // The parent for a new node: the current container, or the one below it past the depth limit.
  insertionParent(opensElement) {
    const limit = this.depthLimit();
    const stack = this.stack;
    const open = this.openElements();
    if (opensElement ? open >= limit : open > limit) {
      const parent = this.current().container.parent;
      if (parent !== null) return parent;
    }
    return this.current().container;
  }
  fosterParent() {
    const current = this.current();
    return current.namespace === HTML_NAMESPACE && current.state !== null && SetHas(fosterTargets, current.localName);
  }
  place(node, opensElement) {
    if (this.fosterParent() && !(node.type === ELEMENT_NODE && node.namespace === HTML_NAMESPACE &&
        SetHas(tableStructure, node.localName))) {
      const table = this.findOpen('table');
      if (table !== null && table.state.parent !== null) {
        placeNode(table.state.parent, node, table.state);
        return;
      }
    }
    placeNode(this.insertionParent(opensElement), node, null);
  }
  insertCharacterNode(node) {
    placeNode(this.insertionParent(false), node, null);
  }
  findOpen(name) {
    const stack = this.stack;
    for (let i = stack.length - 1; i > 0; i--) {
      if (stack[i].localName === name && stack[i].namespace === HTML_NAMESPACE) return stack[i];
    }
    return null;
  }
  appendText(text) {
    if (this.skipLeadingNewline) {
      this.skipLeadingNewline = false;
      if (text[0] === '\n') text = StringSlice(text, 1);
    }
    const current = this.current();
    const foreign = current.namespace !== HTML_NAMESPACE && current.namespace !== null && current.state !== null;
    if (current.textMode !== null || this.tokenizer.plaintext || foreign) text = htmlNulls(text, '\uFFFD');
    else text = htmlNulls(text, '');
    if (text === '') return;
    if (!this.beforeBodyText(text)) return;
    if (current.textMode === null && !foreign) this.reconstructFormatting();
    let parent;
    let anchor = null;
    if (this.current().textMode === null && this.fosterParent() && !isWhitespaceText(text)) {
      const table = this.findOpen('table');
      parent = table.state.parent;
      anchor = table.state;
      if (parent === null) { parent = this.current().container; anchor = null; }
    } else {
      parent = this.insertionParent(false);
    }
    const previous = anchor === null ? parent.children[parent.children.length - 1]
      : parent.children[childArrayIndexOf(parent.children, anchor.node) - 1];
    const previousState = previous === undefined ? undefined : stateOf(previous);
    if (previousState !== undefined && previousState.type === TEXT_NODE) {
      previousState.data += text;
      return;
    }
    placeNode(parent, createTextState(this.document, text), anchor);
  }
  // Document parsing handles text before the body; fragments take all text.
  beforeBodyText() { return true; }
  reconstructFormatting() {
    const list = this.activeFormatting;
    if (list.length === 0) return;
    let index = list.length - 1;
    let entry = list[index];
    if (entry === null || this.stackIndexOf(entry.state) >= 0) return;
    while (index > 0) {
      entry = list[index - 1];
      if (entry === null || this.stackIndexOf(entry.state) >= 0) break;
      index--;
    }
    for (; index < list.length; index++) {
      const old = list[index];
      const frame = this.insertHtmlElement(old.tagName, old.attributes, false);
      list[index] = new FormattingEntry(frame.state, old.tagName, old.attributes);
    }
  }
  stackIndexOf(state) {
    const stack = this.stack;
    for (let i = stack.length - 1; i > 0; i--) if (stack[i].state === state) return i;
    return -1;
  }
  createElementFor(localName, namespace, attributes) {
    const element = createElementState(this.document, localName, namespace, null);
    if (element.script !== undefined) markParserCreatedScript(element);
    for (let i = 0; i < attributes.length; i++) {
      const attribute = attributes[i];
      let prefix = null;
      let name = attribute.name;
      let attributeNamespace = null;
      if (namespace !== HTML_NAMESPACE) {
        const adjusted = MapGet(foreignAttributes, name);
        if (adjusted !== undefined) {
          prefix = adjusted[0];
          name = adjusted[1];
          attributeNamespace = adjusted[2];
        } else if (namespace === SVG_NAMESPACE_URI) {
          name = MapGet(svgAttributeNames, name) ?? name;
        } else if (name === 'definitionurl') {
          name = 'definitionURL';
        }
      }
      appendAttribute(element, createAttributeRecord(element, attributeNamespace, prefix, name, attribute.value));
    }
    return element;
  }
  // Inserts an element for a start tag; void and self-closing foreign elements are not pushed.
  insertHtmlElement(name, attributes, isVoid) {
    return this.insertElement(name, HTML_NAMESPACE, attributes, isVoid);
  }
  insertElement(name, namespace, attributes, noPush) {
    const element = this.createElementFor(name, namespace, attributes);
    this.place(element, !noPush);
    if (noPush) return null;
    const container = namespace === HTML_NAMESPACE && name === 'template' ? templateContentState(element) : element;
    let textMode = namespace === HTML_NAMESPACE ? htmlTextMode(name) : null;
    if (name === 'noscript' && this.scriptingDisabled) textMode = null;
    const frame = parserFrame(element, container, name, textMode);
    if (namespace === SVG_NAMESPACE_URI) {
      frame.htmlIntegration = name === 'foreignObject' || name === 'desc' || name === 'title';
    } else if (namespace === MATHML_NAMESPACE) {
      frame.htmlIntegration = name === 'mi' || name === 'mo' || name === 'mn' || name === 'ms' || name === 'mtext';
      if (name === 'annotation-xml') {
        for (let i = 0; i < attributes.length; i++) {
          if (attributes[i].name !== 'encoding') continue;
          const encoding = asciiLower(attributes[i].value);
          frame.htmlIntegration = encoding === 'text/html' || encoding === 'application/xhtml+xml';
        }
        frame.scopeBoundary = true;
      }
    }
    if (frame.htmlIntegration) frame.scopeBoundary = true;
    mutationArrayPush(this.stack, frame);
    return frame;
  }
  tokenAttributes(token) {
    if (token.attributeCount === 0) return noTokenAttributes;
    const list = newList();
    for (let i = 0; i < token.attributeCount; i++) {
      mutationArrayPush(list, new TokenAttribute(token.attributes[i].name, token.attributes[i].value));
    }
    return list;
  }
  inScope(name, extra) {
    const stack = this.stack;
    for (let i = stack.length - 1; i > 0; i--) {
      const frame = stack[i];
      if (frame.namespace === HTML_NAMESPACE) {
        if (frame.localName === name) return true;
        if (SetHas(defaultScopeBoundaries, frame.localName)) return false;
        if (extra !== null && SetHas(extra, frame.localName)) return false;
      } else if (frame.scopeBoundary) {
        return false;
      }
    }
    return false;
  }
  popUntil(name) {
    const stack = this.stack;
    while (stack.length > 1) {
      const frame = ArrayPop(stack);
      if (frame.namespace === HTML_NAMESPACE && frame.localName === name) return;
    }
  }
  generateImpliedEndTags(except) {
    const stack = this.stack;
    while (stack.length > 1) {
      const frame = this.current();
      if (frame.namespace !== HTML_NAMESPACE || !SetHas(impliedEndTags, frame.localName) || frame.localName === except) return;
      ArrayPop(stack);
    }
  }
  closeParagraph() {
    if (!this.inScope('p', buttonScope)) return;
    this.generateImpliedEndTags('p');
    this.popUntil('p');
  }
  isForeignCurrent() {
    const frame = this.current();
    return frame.state !== null && frame.namespace !== HTML_NAMESPACE && !frame.htmlIntegration;
  }
  startTag(token) {
    let name = token.name;
    if (this.isForeignCurrent() || (this.current().state === null && this.current().namespace !== HTML_NAMESPACE &&
        this.current().namespace !== null)) {
      const breakout = SetHas(foreignBreakout, name) ||
        (name === 'font' && this.tokenHasAttribute(token, 'color', 'face', 'size'));
      if (!breakout) {
        const namespace = this.current().namespace;
        if (namespace === SVG_NAMESPACE_URI) name = MapGet(svgTagNames, name) ?? name;
        this.insertElement(name, namespace, this.tokenAttributes(token), token.selfClosing);
        return;
      }
      while (this.stack.length > 1 && this.isForeignCurrent()) ArrayPop(this.stack);
    }
    this.startTagInBody(token, name);
  }
  tokenHasAttribute(token, a, b, c) {
    for (let i = 0; i < token.attributeCount; i++) {
      const n = token.attributes[i].name;
      if (n === a || n === b || n === c) return true;
    }
    return false;
  }
  addMissingAttributes(element, token) {
    if (element === null) return;
    for (let i = 0; i < token.attributeCount; i++) {
      const attribute = token.attributes[i];
      if (findAttributeByName(element, attribute.name) === null) {
        appendAttribute(element, createAttributeRecord(element, null, null, attribute.name, attribute.value));
      }
    }
  }
  startTagInBody(token, name) {
    const attributes = this.tokenAttributes(token);
    switch (name) {
      case 'html': this.addMissingAttributes(this.html, token); return;
      case 'body': this.framesetOk = false; this.addMissingAttributes(this.body, token); return;
      case 'image': name = 'img'; break;
      case 'caption': case 'col': case 'colgroup': case 'frame': case 'head':
        if (this.findOpen('table') === null) return;
        break;
    }
    if (SetHas(paragraphClosers, name) && name !== 'p' || name === 'p') {
      this.closeParagraph();
    } else if (SetHas(headingElements, name)) {
      this.closeParagraph();
      const current = this.current();
      if (current.namespace === HTML_NAMESPACE && SetHas(headingElements, current.localName)) ArrayPop(this.stack);
    } else if (name === 'li' || name === 'dd' || name === 'dt') {
      this.framesetOk = false;
      const stack = this.stack;
      for (let i = stack.length - 1; i > 0; i--) {
        const frame = stack[i];
        const match = name === 'li' ? frame.localName === 'li' : frame.localName === 'dd' || frame.localName === 'dt';
        if (frame.namespace === HTML_NAMESPACE && match) {
          this.generateImpliedEndTags(frame.localName);
          this.popUntil(frame.localName);
          break;
        }
        if ((frame.namespace === HTML_NAMESPACE && SetHas(specialElements, frame.localName) &&
            frame.localName !== 'address' && frame.localName !== 'div' && frame.localName !== 'p') || frame.scopeBoundary) break;
      }
      this.closeParagraph();
    } else if (name === 'pre' || name === 'listing' || name === 'plaintext' || name === 'hr' || name === 'xmp' ||
        (name === 'table' && this.documentMode !== 'quirks')) {
      this.closeParagraph();
    } else if (name === 'option' || name === 'optgroup') {
      const current = this.current();
      if (current.localName === 'option' && current.namespace === HTML_NAMESPACE) ArrayPop(this.stack);
    } else if (name === 'select') {
      if (this.inScope('select', null)) { this.popUntil('select'); return; }
    } else if (name === 'input' && this.inScope('select', null)) {
      this.popUntil('select');
    } else if (name === 'tr' || name === 'td' || name === 'th' || SetHas(tableSections, name)) {
      if (!this.prepareTablePart(name)) return;
    }
    if (name === 'a') {
      const open = this.formattingEntry('a');
      if (open !== null) {
        this.adoptionAgency('a');
        this.removeFormattingEntry(open.state);
        const index = this.stackIndexOf(open.state);
        if (index > 0) mutationArraySplice(this.stack, index, 1);
      }
    } else if (name === 'nobr' && this.inScope('nobr', null)) {
      this.reconstructFormatting();
      this.adoptionAgency('nobr');
    }
    if (name === 'svg' || name === 'math') {
      this.reconstructFormatting();
      this.insertElement(name, name === 'svg' ? SVG_NAMESPACE_URI : MATHML_NAMESPACE, attributes, token.selfClosing);
      return;
    }
    const isVoid = SetHas(htmlVoidElements, name);
    if (!SetHas(specialElements, name) || isVoid || name === 'select' || name === 'textarea' || name === 'xmp' ||
        name === 'iframe' || name === 'noembed') this.reconstructFormatting();
    const frame = this.insertHtmlElement(name, attributes, isVoid);
    if (frame === null) {
      if (name !== 'input' || !this.isHiddenInput(attributes)) this.framesetOk = false;
      return;
    }
    if (name === 'pre' || name === 'listing' || name === 'textarea') this.skipLeadingNewline = true;
    if (name === 'plaintext') this.tokenizer.plaintext = true;
    if (SetHas(formattingElements, name) && !this.tokenHasAttribute(token, 'is', 'is', 'is')) {
      this.pushFormatting(frame.state, name, attributes);
    }
    if (name === 'td' || name === 'th' || name === 'applet' || name === 'object' || name === 'marquee' ||
        name === 'caption' || name === 'template') mutationArrayPush(this.activeFormatting, null);
  }
  isHiddenInput(attributes) {
    for (let i = 0; i < attributes.length; i++) {
      if (attributes[i].name === 'type') return asciiLower(attributes[i].value) === 'hidden';
    }
    return false;
  }
  // Table parts outside a table are dropped; inside one they imply the sections and rows they need.
  prepareTablePart(name) {
    if (this.findOpen('table') === null) return false;
    const current = () => this.current().namespace === HTML_NAMESPACE ? this.current().localName : null;
    const popTo = (names) => {
      while (this.stack.length > 1 && !SetHas(names, current())) ArrayPop(this.stack);
    };
    if (name === 'td' || name === 'th') {
      if (this.findOpen('td') !== null || this.findOpen('th') !== null) this.closeCell();
      popTo(cellBoundaries);
      if (current() === 'table') this.insertHtmlElement('tbody', newList(), false);
      if (current() !== 'tr') this.insertHtmlElement('tr', newList(), false);
    } else if (name === 'tr') {
      if (this.findOpen('td') !== null || this.findOpen('th') !== null) this.closeCell();
      popTo(rowBoundaries);
      if (current() === 'table') this.insertHtmlElement('tbody', newList(), false);
    } else {
      if (this.findOpen('td') !== null || this.findOpen('th') !== null) this.closeCell();
      popTo(sectionBoundaries);
    }
    return true;
  }
  closeCell() {
    this.generateImpliedEndTags(null);
    const stack = this.stack;
    while (stack.length > 1) {
      const frame = ArrayPop(stack);
      if (frame.namespace === HTML_NAMESPACE && (frame.localName === 'td' || frame.localName === 'th')) break;
    }
    this.clearFormattingToMarker();
  }
  clearFormattingToMarker() {
    const list = this.activeFormatting;
    while (list.length > 0) if (ArrayPop(list) === null) return;
  }
  pushFormatting(state, tagName, attributes) {
    const list = this.activeFormatting;
    // At most three equal entries after the last marker: the earliest one goes.
    let equal = 0;
    let earliest = -1;
    for (let i = list.length - 1; i >= 0; i--) {
      const entry = list[i];
      if (entry === null) break;
      if (entry.tagName === tagName && sameAttributes(entry.attributes, attributes)) {
        equal++;
        earliest = i;
      }
    }
    if (equal >= 3) mutationArraySplice(list, earliest, 1);
    mutationArrayPush(list, new FormattingEntry(state, tagName, attributes));
  }
  formattingEntry(name) {
    const list = this.activeFormatting;
    for (let i = list.length - 1; i >= 0; i--) {
      const entry = list[i];
      if (entry === null) return null;
      if (entry.tagName === name) return entry;
    }
    return null;
  }
  formattingIndexOf(state) {
    const list = this.activeFormatting;
    for (let i = list.length - 1; i >= 0; i--) if (list[i] !== null && list[i].state === state) return i;
    return -1;
  }
  removeFormattingEntry(state) {
    const index = this.formattingIndexOf(state);
    if (index >= 0) mutationArraySplice(this.activeFormatting, index, 1);
  }
  moveNode(node, parent) {
    removeNode(node);
    placeNode(parent, node, null);
  }
  // Returns false when the end tag is to be handled as "any other end tag".
  adoptionAgency(subject) {
    const current = this.current();
    if (current.namespace === HTML_NAMESPACE && current.localName === subject &&
        this.formattingIndexOf(current.state) < 0) {
      ArrayPop(this.stack);
      return true;
    }
    const stack = this.stack;
    const list = this.activeFormatting;
    for (let outer = 0; outer < 8; outer++) {
      const formatting = this.formattingEntry(subject);
      if (formatting === null) return false;
      const formattingIndex = this.stackIndexOf(formatting.state);
      if (formattingIndex < 0) {
        this.removeFormattingEntry(formatting.state);
        return true;
      }
      if (!this.inScope(subject, null)) return true;
      let furthest = -1;
      for (let i = formattingIndex + 1; i < stack.length; i++) {
        const frame = stack[i];
        if ((frame.namespace === HTML_NAMESPACE && SetHas(specialElements, frame.localName)) || frame.scopeBoundary) {
          furthest = i;
          break;
        }
      }
      if (furthest < 0) {
        while (stack.length > formattingIndex) ArrayPop(stack);
        this.removeFormattingEntry(formatting.state);
        return true;
      }
      const commonAncestor = stack[formattingIndex - 1];
      const furthestFrame = stack[furthest];
      let bookmark = this.formattingIndexOf(formatting.state);
      let nodeIndex = furthest;
      let lastNode = furthestFrame.state;
      for (let inner = 1; ; inner++) {
        nodeIndex--;
        const frame = stack[nodeIndex];
        if (frame.state === formatting.state) break;
        let entryIndex = this.formattingIndexOf(frame.state);
        if (inner > 3 && entryIndex >= 0) {
          mutationArraySplice(list, entryIndex, 1);
          if (entryIndex < bookmark) bookmark--;
          entryIndex = -1;
        }
        if (entryIndex < 0) {
          mutationArraySplice(stack, nodeIndex, 1);
          continue;
        }
        const entry = list[entryIndex];
        const replacement = this.createElementFor(entry.tagName, HTML_NAMESPACE, entry.attributes);
        list[entryIndex] = new FormattingEntry(replacement, entry.tagName, entry.attributes);
        const replacementFrame = parserFrame(replacement, replacement, entry.tagName, null);
        stack[nodeIndex] = replacementFrame;
        if (lastNode === furthestFrame.state) bookmark = entryIndex + 1;
        this.moveNode(lastNode, replacement);
        lastNode = replacement;
      }
      removeNode(lastNode);
      if (commonAncestor.namespace === HTML_NAMESPACE && commonAncestor.state !== null &&
          SetHas(fosterTargets, commonAncestor.localName)) {
        const table = this.findOpen('table');
        if (table !== null && table.state.parent !== null) placeNode(table.state.parent, lastNode, table.state);
        else placeNode(commonAncestor.container, lastNode, null);
      } else {
        placeNode(commonAncestor.container, lastNode, null);
      }
      const copy = this.createElementFor(formatting.tagName, HTML_NAMESPACE, formatting.attributes);
      const furthestState = furthestFrame.state;
      const moved = mutationArraySlice(furthestState.children);
      for (let i = 0; i < moved.length; i++) this.moveNode(stateOf(moved[i]), copy);
      placeNode(furthestState, copy, null);
      const oldEntry = this.formattingIndexOf(formatting.state);
      if (oldEntry < bookmark) bookmark--;
      mutationArraySplice(list, oldEntry, 1);
      mutationArraySplice(list, bookmark, 0, new FormattingEntry(copy, formatting.tagName, formatting.attributes));
      mutationArraySplice(stack, this.stackIndexOf(formatting.state), 1);
      mutationArraySplice(stack, this.stackIndexOf(furthestState) + 1, 0, parserFrame(copy, copy, formatting.tagName, null));
    }
    return true;
  }
  endTag(name) {
    const stack = this.stack;
    const current = this.current();
    if (current.textMode !== null && current.state !== null) {
      ArrayPop(stack);
      return;
    }
    if (current.state !== null && current.namespace !== HTML_NAMESPACE && name !== 'p' && name !== 'br') {
      for (let i = stack.length - 1; i > 0; i--) {
        const frame = stack[i];
        if (frame.namespace === HTML_NAMESPACE) break;
        if (asciiLower(frame.localName) === name) {
          while (stack.length > i) ArrayPop(stack);
          return;
        }
      }
    }
    this.endTagInBody(name);
  }
  endTagInBody(name) {
    if (name === 'p') {
      if (!this.inScope('p', buttonScope)) this.insertHtmlElement('p', newList(), false);
      this.closeParagraph();
      return;
    }
    if (name === 'br') {
      this.reconstructFormatting();
      this.insertHtmlElement('br', newList(), true);
      this.framesetOk = false;
      return;
    }
    if (name === 'body' || name === 'html') { this.endBody(name); return; }
    if (name === 'li' || name === 'dd' || name === 'dt') {
      if (!this.inScope(name, name === 'li' ? listItemScope : null)) return;
      this.generateImpliedEndTags(name);
      this.popUntil(name);
      return;
    }
    if (SetHas(headingElements, name)) {
      let open = false;
      const stack = this.stack;
      for (let i = stack.length - 1; i > 0; i--) {
        const frame = stack[i];
        if (frame.namespace === HTML_NAMESPACE && SetHas(headingElements, frame.localName)) { open = true; break; }
        if ((frame.namespace === HTML_NAMESPACE && SetHas(defaultScopeBoundaries, frame.localName)) || frame.scopeBoundary) break;
      }
      if (!open) return;
      this.generateImpliedEndTags(null);
      while (stack.length > 1) {
        const frame = ArrayPop(stack);
        if (frame.namespace === HTML_NAMESPACE && SetHas(headingElements, frame.localName)) return;
      }
      return;
    }
    if (SetHas(formattingElements, name)) {
      if (this.adoptionAgency(name)) return;
    }
    if (name === 'td' || name === 'th' || name === 'applet' || name === 'object' || name === 'marquee' || name === 'caption') {
      if (!this.inScope(name, null)) return;
      this.generateImpliedEndTags(null);
      this.popUntil(name);
      this.clearFormattingToMarker();
      return;
    }
    if (name === 'table' || name === 'tr' || SetHas(tableSections, name)) {
      if (this.findOpen(name) === null) return;
      if (this.findOpen('td') !== null || this.findOpen('th') !== null) {
        const cell = this.findOpen('td') ?? this.findOpen('th');
        if (this.stackIndexOf(cell.state) > this.stackIndexOf(this.findOpen(name).state)) this.closeCell();
      }
      this.popUntil(name);
      return;
    }
    if (SetHas(blockEndTags, name)) {
      if (!this.inScope(name, null)) return;
      this.generateImpliedEndTags(null);
      this.popUntil(name);
      return;
    }
    // Any other end tag.
    const stack = this.stack;
    for (let i = stack.length - 1; i > 0; i--) {
      const frame = stack[i];
      if (frame.namespace === HTML_NAMESPACE && frame.localName === name) {
        this.generateImpliedEndTags(name);
        while (stack.length > i) ArrayPop(stack);
        return;
      }
      if ((frame.namespace === HTML_NAMESPACE && SetHas(specialElements, frame.localName)) || frame.scopeBoundary) return;
    }
  }
  endBody() {}
}
ObjectSetPrototypeOf(HtmlFragmentParser.prototype, null);
const buttonScope = nameSet('button');
const listItemScope = nameSet('ol ul');
function sameAttributes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    let found = false;
    for (let j = 0; j < b.length; j++) {
      if (a[i].name === b[j].name && a[i].value === b[j].value) { found = true; break; }
    }
    if (!found) return false;
  }
  return true;
}
