// HTML tree construction: builds parser-inserted nodes from the tokenizer's tokens into a
// document or a fragment, with implied elements, formatting reconstruction and the adoption agency.
import './tokenizer.js'; // evaluated before this module
import { ArrayPop, HTML_NAMESPACE, MATHML_NAMESPACE, MapCtor, MapGet, MapSet, ObjectSetPrototypeOf,
  SVG_NAMESPACE_URI, SetHas, StringCharCodeAt, StringSlice, XLINK_NAMESPACE, XMLNS_NAMESPACE, XML_NAMESPACE,
  asciiLower, childArrayIndexOf, mutationArrayPush, mutationArraySlice, mutationArraySplice, newList } from '../frame/intrinsics.js';
import { ELEMENT_NODE, TEXT_NODE, stateOf } from '../tree/node-state.js';
import { ownerDocumentFor, placeNode, removeNode } from '../tree/mutation.js';
import { appendAttribute, createAttributeRecord, findAttributeByName } from '../tree/attributes.js';
import { createCommentState, createDocumentFragmentState, createProcessingInstructionState, createTextState } from '../interfaces/character-data.js';
import { createElementState } from '../interfaces/element.js';
import { splitSpaces } from '../interfaces/html-elements.js';
import { HtmlTokenizer, decodeEntities, htmlNulls, htmlTextMode, htmlVoidElements, nameSet, noTokenAttributes } from './tokenizer.js';
import { markParserCreatedScript } from '../components/scripts.js';
import { templateContentState } from '../components/shadow.js';
import { mainDocument } from '../window/hooks.js';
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
    // Whether a `p` is in button scope while this frame is the current one: kept per frame, so
    // the check on every start tag does not walk a deep stack.
    this.paragraphInScope = false;
  }
}
ObjectSetPrototypeOf(ParserFrame.prototype, null);
function paragraphInScopeOver(frame, below) {
  if (frame.namespace === HTML_NAMESPACE) {
    if (frame.localName === 'p') return true;
    if (SetHas(defaultScopeBoundaries, frame.localName) || SetHas(buttonScope, frame.localName)) return false;
  } else if (frame.scopeBoundary) {
    return false;
  }
  return below.paragraphInScope;
}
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
const tableContext = nameSet('table template html');
const tableBodyContext = nameSet('tbody tfoot thead template html');
const rowContext = nameSet('tr template html');
const tableTextTargets = nameSet('table tbody template tfoot thead tr');
const tablePartStarts = nameSet('caption col colgroup tbody td tfoot th thead tr');
const thoroughImpliedEndTags = nameSet('caption colgroup dd dt li optgroup option p rb rp rt rtc tbody td tfoot th ' +
  'thead tr');
const columnGroupOnly = nameSet('colgroup');
const framesetOnly = nameSet('frameset');
const htmlOnly = nameSet('html');
function isWhitespaceText(text) {
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c !== 0x09 && c !== 0x0A && c !== 0x0C && c !== 0x0D && c !== 0x20) return false;
  }
  return true;
}
function whitespaceCharacters(text) {
  let kept = '';
  for (let i = 0; i < text.length; i++) if (isWhitespaceText(text[i])) kept += text[i];
  return kept;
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
    // Insertion-mode state of the tree builder.
    this.templateModes = newList();
    this.form = null;
    this.fostering = false;
    this.framesetRoot = false;
  }
  current() { return this.stack[this.stack.length - 1]; }
  // Pushes an open element; the bottom frame never counts for scope.
  pushFrame(frame) {
    const stack = this.stack;
    frame.paragraphInScope = stack.length > 0 && paragraphInScopeOver(frame, stack[stack.length - 1]);
    mutationArrayPush(stack, frame);
  }
  // After frames were removed or inserted at `index`, the frames above it take their scope again.
  restackFrom(index) {
    const stack = this.stack;
    for (let i = index > 1 ? index : 1; i < stack.length; i++) {
      stack[i].paragraphInScope = paragraphInScopeOver(stack[i], stack[i - 1]);
    }
  }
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
    if (context.namespace === HTML_NAMESPACE && context.localName === 'template') {
      mutationArrayPush(this.templateModes, 'in-template');
    }
    for (let node = context; node !== null; node = node.parent) {
      if (node.type === ELEMENT_NODE && node.namespace === HTML_NAMESPACE && node.localName === 'form') {
        this.form = node;
        break;
      }
    }
    this.resetInsertionMode();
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
  finish() {
    this.closeOpenTemplates();
    return this.fragment;
  }
  processToken(token) {
    switch (token.type) {
      case 'text': this.appendText(token.decode ? decodeEntities(token.data) : token.data); return;
      case 'ignored': return;
    }
    this.skipLeadingNewline = false;
    switch (token.type) {
      case 'start': this.startTag(token); return;
      case 'end': this.endTag(token.name); return;
      case 'comment': this.insertComment(token.data); return;
      case 'pi': this.insertCharacterNode(createProcessingInstructionState(this.insertionDocument(false), token.name, token.data)); return;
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
  // Where a new node goes: [parent, anchor], foster-parented out of a table while that is on.
  insertionPlace(opensElement) {
    if (this.fostering && this.fosterParent()) return this.fosterPlace();
    return [this.insertionParent(opensElement), null];
  }
  fosterPlace() {
    const stack = this.stack;
    let table = -1;
    let template = -1;
    for (let i = stack.length - 1; i > 0; i--) {
      const frame = stack[i];
      if (frame.namespace !== HTML_NAMESPACE) continue;
      if (template < 0 && frame.localName === 'template') template = i;
      if (table < 0 && frame.localName === 'table') table = i;
    }
    if (template > table) return [stack[template].container, null];
    if (table < 0) return [stack[0].container, null];
    const tableState = stack[table].state;
    if (tableState.parent !== null) return [tableState.parent, tableState];
    return [stack[table - 1].container, null];
  }
  // Nodes are created in the document of the place they go to (template contents have their own).
  insertionDocument(opensElement) {
    const place = this.insertionPlace(opensElement);
    return ownerDocumentFor(place[0]);
  }
  place(node, opensElement) {
    const place = this.insertionPlace(opensElement);
    placeNode(place[0], node, place[1]);
  }
  insertCharacterNode(node) {
    placeNode(this.insertionParent(false), node, null);
  }
  insertComment(data) {
    this.insertCharacterNode(createCommentState(this.insertionDocument(false), data));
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
    if (current.textMode === null && !foreign) {
      switch (this.mode) {
        case 'in-table': case 'in-table-body': case 'in-row':
          if (this.currentIs(tableTextTargets)) {
            if (isWhitespaceText(text)) { this.insertText(text); return; }
            this.framesetOk = false;
            this.fostering = true;
            this.reconstructFormatting();
            this.insertText(text);
            this.fostering = false;
            return;
          }
          break;
        case 'in-column-group': {
          const keep = leadingWhitespaceLength(text);
          if (keep > 0) this.insertText(StringSlice(text, 0, keep));
          if (keep === text.length) return;
          const rest = StringSlice(text, keep);
          if (!this.currentIs(columnGroupOnly)) {
            const spaces = whitespaceCharacters(rest);
            if (spaces !== '') this.insertText(spaces);
            return;
          }
          ArrayPop(this.stack);
          this.mode = 'in-table';
          this.appendText(rest);
          return;
        }
        case 'in-frameset': case 'after-frameset': case 'after-after-frameset': {
          const spaces = whitespaceCharacters(text);
          if (spaces !== '') this.insertText(spaces);
          return;
        }
      }
      this.reconstructFormatting();
      if (!isWhitespaceText(text)) this.framesetOk = false;
    }
    this.insertText(text);
  }
  insertText(text) {
    const place = this.insertionPlace(false);
    const parent = place[0];
    const anchor = place[1];
    const previous = anchor === null ? parent.children[parent.children.length - 1]
      : parent.children[childArrayIndexOf(parent.children, anchor.node) - 1];
    const previousState = previous === undefined ? undefined : stateOf(previous);
    if (previousState !== undefined && previousState.type === TEXT_NODE) {
      previousState.data += text;
      return;
    }
    placeNode(parent, createTextState(ownerDocumentFor(parent), text), anchor);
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
  createElementFor(localName, namespace, attributes, documentState = this.document) {
    let isValue = null;
    if (namespace === HTML_NAMESPACE) {
      for (let i = 0; i < attributes.length; i++) if (attributes[i].name === 'is') isValue = attributes[i].value;
    }
    const element = createElementState(documentState, localName, namespace, null, isValue);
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
    const element = this.createElementFor(name, namespace, attributes, this.insertionDocument(!noPush));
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
    this.pushFrame(frame);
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
    if (name === 'p' && extra === buttonScope) return this.current().paragraphInScope;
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
    this.startTagInMode(token, name);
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
      case 'html':
        if (this.templateModes.length === 0) this.addMissingAttributes(this.html, token);
        return;
      case 'body':
        if (this.templateModes.length > 0 || this.body === null || this.stack.length < 3 ||
            this.stack[2].state !== this.body) return;
        this.framesetOk = false;
        this.addMissingAttributes(this.body, token);
        return;
      case 'image': name = 'img'; break;
      case 'caption': case 'col': case 'colgroup': case 'frame': case 'head':
      case 'tbody': case 'td': case 'tfoot': case 'th': case 'thead': case 'tr':
        return;
      case 'template': this.startTagInHead(token, name); return;
      case 'frameset': this.startFrameset(token); return;
      case 'form':
        if (this.form !== null && this.templateModes.length === 0) return;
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
      // A rule inside a select ends its open options and groups.
      if (name === 'hr' && this.inScope('select', null)) this.generateImpliedEndTags(null);
    } else if (name === 'option' || name === 'optgroup') {
      if (this.inScope('select', null)) {
        // Inside a select an option ends the open option, a group ends the open group as well.
        this.generateImpliedEndTags(name === 'option' ? 'optgroup' : null);
      } else {
        const current = this.current();
        if (current.localName === 'option' && current.namespace === HTML_NAMESPACE) ArrayPop(this.stack);
      }
    } else if (name === 'button') {
      // Buttons never nest: a new one ends the open one.
      if (this.inScope('button', null)) {
        this.generateImpliedEndTags(null);
        this.popUntil('button');
      }
      this.framesetOk = false;
    } else if (name === 'rb' || name === 'rtc' || name === 'rp' || name === 'rt') {
      // Ruby annotations end the open base or text; rt and rp stay inside an open text container.
      if (this.inScope('ruby', null)) this.generateImpliedEndTags(name === 'rp' || name === 'rt' ? 'rtc' : null);
    } else if (name === 'select') {
      if (this.inScope('select', null)) { this.popUntil('select'); return; }
    } else if (name === 'input' && this.inScope('select', null)) {
      this.popUntil('select');
    }
    if (name === 'a') {
      const open = this.formattingEntry('a');
      if (open !== null) {
        this.adoptionAgency('a');
        this.removeFormattingEntry(open.state);
        const index = this.stackIndexOf(open.state);
        if (index > 0) {
          mutationArraySplice(this.stack, index, 1);
          this.restackFrom(index);
        }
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
    if (name === 'form' && this.templateModes.length === 0) this.form = frame.state;
    if (name === 'table') {
      this.framesetOk = false;
      this.mode = 'in-table';
    }
    if (name === 'plaintext') this.tokenizer.plaintext = true;
    if (SetHas(formattingElements, name) && !this.tokenHasAttribute(token, 'is', 'is', 'is')) {
      this.pushFormatting(frame.state, name, attributes);
    }
    if (name === 'applet' || name === 'object' || name === 'marquee') mutationArrayPush(this.activeFormatting, null);
  }
  isHiddenInput(attributes) {
    for (let i = 0; i < attributes.length; i++) {
      if (attributes[i].name === 'type') return asciiLower(attributes[i].value) === 'hidden';
    }
    return false;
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
        const replacement = this.createElementFor(entry.tagName, HTML_NAMESPACE, entry.attributes,
          ownerDocumentFor(commonAncestor.container));
        list[entryIndex] = new FormattingEntry(replacement, entry.tagName, entry.attributes);
        const replacementFrame = parserFrame(replacement, replacement, entry.tagName, null);
        stack[nodeIndex] = replacementFrame;
        if (lastNode === furthestFrame.state) bookmark = entryIndex + 1;
        this.moveNode(lastNode, replacement);
        lastNode = replacement;
      }
      removeNode(lastNode);
      if (this.fostering && commonAncestor.namespace === HTML_NAMESPACE && commonAncestor.state !== null &&
          SetHas(fosterTargets, commonAncestor.localName)) {
        const place = this.fosterPlace();
        placeNode(place[0], lastNode, place[1]);
      } else {
        placeNode(commonAncestor.container, lastNode, null);
      }
      const copy = this.createElementFor(formatting.tagName, HTML_NAMESPACE, formatting.attributes,
        ownerDocumentFor(furthestFrame.container));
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
      this.restackFrom(formattingIndex);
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
    this.endTagInMode(name);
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
    if (name === 'template') { this.endTemplate(); return; }
    if (name === 'form') { this.endForm(); return; }
    if (name === 'applet' || name === 'object' || name === 'marquee') {
      if (!this.inScope(name, null)) return;
      this.generateImpliedEndTags(null);
      this.popUntil(name);
      this.clearFormattingToMarker();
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
  // -- insertion modes beside "in body"
  currentIs(names) {
    const current = this.current();
    if (current.state === null) return SetHas(names, 'html');
    return current.namespace === HTML_NAMESPACE && SetHas(names, current.localName);
  }
  // Pops to the nearest of `names`; the bottom frame stands for `html`.
  clearStackBackTo(names) {
    while (this.stack.length > 1 && !this.currentIs(names)) ArrayPop(this.stack);
  }
  inTableScope(name) {
    const stack = this.stack;
    for (let i = stack.length - 1; i > 0; i--) {
      const frame = stack[i];
      if (frame.namespace !== HTML_NAMESPACE) continue;
      if (frame.localName === name) return true;
      if (frame.localName === 'table' || frame.localName === 'template' || frame.localName === 'html') return false;
    }
    return false;
  }
  startTagInMode(token, name) {
    switch (this.mode) {
      case 'in-table': this.startTagInTable(token, name); return;
      case 'in-table-body': this.startTagInTableBody(token, name); return;
      case 'in-row': this.startTagInRow(token, name); return;
      case 'in-cell': this.startTagInCell(token, name); return;
      case 'in-caption': this.startTagInCaption(token, name); return;
      case 'in-column-group': this.startTagInColumnGroup(token, name); return;
      case 'in-template': this.startTagInTemplate(token, name); return;
      case 'in-frameset': case 'after-frameset': case 'after-after-frameset':
        this.startTagInFrameset(token, name);
        return;
    }
    this.startTagInBody(token, name);
  }
  endTagInMode(name) {
    switch (this.mode) {
      case 'in-table': this.endTagInTable(name); return;
      case 'in-table-body': this.endTagInTableBody(name); return;
      case 'in-row': this.endTagInRow(name); return;
      case 'in-cell': this.endTagInCell(name); return;
      case 'in-caption': this.endTagInCaption(name); return;
      case 'in-column-group': this.endTagInColumnGroup(name); return;
      case 'in-template': if (name === 'template') this.endTemplate(); return;
      case 'in-frameset': case 'after-frameset': case 'after-after-frameset':
        this.endTagInFrameset(name);
        return;
    }
    this.endTagInBody(name);
  }
  resetInsertionMode() {
    const stack = this.stack;
    for (let i = stack.length - 1; i >= 0; i--) {
      const last = i === 0;
      let namespace = stack[i].namespace;
      let name = stack[i].localName;
      if (last) {
        if (this.context === null) break;
        namespace = this.context.namespace;
        name = this.context.localName;
      }
      if (namespace === HTML_NAMESPACE) {
        switch (name) {
          case 'td': case 'th': if (!last) { this.mode = 'in-cell'; return; } break;
          case 'tr': this.mode = 'in-row'; return;
          case 'tbody': case 'thead': case 'tfoot': this.mode = 'in-table-body'; return;
          case 'caption': this.mode = 'in-caption'; return;
          case 'colgroup': this.mode = 'in-column-group'; return;
          case 'table': this.mode = 'in-table'; return;
          case 'template': this.mode = this.templateModes[this.templateModes.length - 1] ?? 'in-body'; return;
          case 'head': if (!last) { this.mode = 'in-head'; return; } break;
          case 'body': this.mode = 'in-body'; return;
          case 'frameset': this.mode = 'in-frameset'; return;
          case 'html': this.mode = this.head === null ? 'before-head' : 'after-head'; return;
        }
      }
    }
    this.mode = 'in-body';
  }
  // Head elements met in the other modes.
  startTagInHead(token, name) {
    if (name !== 'template') { this.startTagInBody(token, name); return; }
    this.insertHtmlElement('template', this.tokenAttributes(token), false);
    mutationArrayPush(this.activeFormatting, null);
    this.framesetOk = false;
    this.mode = 'in-template';
    mutationArrayPush(this.templateModes, 'in-template');
  }
  endTemplate() {
    if (this.findOpen('template') === null) return;
    const stack = this.stack;
    while (stack.length > 1 && this.currentIs(thoroughImpliedEndTags)) ArrayPop(stack);
    this.popUntil('template');
    this.clearFormattingToMarker();
    ArrayPop(this.templateModes);
    this.resetInsertionMode();
  }
  endForm() {
    const stack = this.stack;
    if (this.templateModes.length === 0) {
      const form = this.form;
      this.form = null;
      if (form === null) return;
      const index = this.stackIndexOf(form);
      if (index < 0 || !this.inScope('form', null)) return;
      this.generateImpliedEndTags(null);
      const formIndex = this.stackIndexOf(form);
      mutationArraySplice(stack, formIndex, 1);
      this.restackFrom(formIndex);
      return;
    }
    if (!this.inScope('form', null)) return;
    this.generateImpliedEndTags(null);
    this.popUntil('form');
  }
  startFrameset(token) {
    const stack = this.stack;
    const body = this.body;
    if (body === null || !this.framesetOk || this.templateModes.length > 0 || stack.length < 3 ||
        stack[2].state !== body) return;
    removeNode(body);
    while (stack.length > 2) ArrayPop(stack);
    this.insertHtmlElement('frameset', this.tokenAttributes(token), false);
    this.framesetRoot = true;
    this.mode = 'in-frameset';
  }
  startTagInTable(token, name) {
    switch (name) {
      case 'caption':
        this.clearStackBackTo(tableContext);
        mutationArrayPush(this.activeFormatting, null);
        this.insertHtmlElement('caption', this.tokenAttributes(token), false);
        this.mode = 'in-caption';
        return;
      case 'colgroup':
        this.clearStackBackTo(tableContext);
        this.insertHtmlElement('colgroup', this.tokenAttributes(token), false);
        this.mode = 'in-column-group';
        return;
      case 'col':
        this.clearStackBackTo(tableContext);
        this.insertHtmlElement('colgroup', newList(), false);
        this.mode = 'in-column-group';
        this.startTagInMode(token, name);
        return;
      case 'tbody': case 'tfoot': case 'thead':
        this.clearStackBackTo(tableContext);
        this.insertHtmlElement(name, this.tokenAttributes(token), false);
        this.mode = 'in-table-body';
        return;
      case 'td': case 'th': case 'tr':
        this.clearStackBackTo(tableContext);
        this.insertHtmlElement('tbody', newList(), false);
        this.mode = 'in-table-body';
        this.startTagInMode(token, name);
        return;
      case 'table':
        if (!this.inTableScope('table')) return;
        this.popUntil('table');
        this.resetInsertionMode();
        this.startTagInMode(token, name);
        return;
      case 'style': case 'script': case 'template':
        this.startTagInHead(token, name);
        return;
      case 'input': {
        const attributes = this.tokenAttributes(token);
        if (!this.isHiddenInput(attributes)) break;
        this.insertHtmlElement('input', attributes, true);
        return;
      }
      case 'form': {
        if (this.form !== null || this.findOpen('template') !== null) return;
        const frame = this.insertHtmlElement('form', this.tokenAttributes(token), false);
        this.form = frame.state;
        ArrayPop(this.stack);
        return;
      }
    }
    this.fostering = true;
    this.startTagInBody(token, name);
    this.fostering = false;
  }
  endTagInTable(name) {
    switch (name) {
      case 'table':
        if (!this.inTableScope('table')) return;
        this.popUntil('table');
        this.resetInsertionMode();
        return;
      case 'body': case 'caption': case 'col': case 'colgroup': case 'html': case 'tbody': case 'td': case 'tfoot':
      case 'th': case 'thead': case 'tr':
        return;
      case 'template': this.endTemplate(); return;
    }
    this.fostering = true;
    this.endTagInBody(name);
    this.fostering = false;
  }
  closeCaption() {
    if (!this.inTableScope('caption')) return false;
    this.generateImpliedEndTags(null);
    this.popUntil('caption');
    this.clearFormattingToMarker();
    this.mode = 'in-table';
    return true;
  }
  startTagInCaption(token, name) {
    if (SetHas(tablePartStarts, name)) {
      if (this.closeCaption()) this.startTagInMode(token, name);
      return;
    }
    this.startTagInBody(token, name);
  }
  endTagInCaption(name) {
    if (name === 'caption') { this.closeCaption(); return; }
    if (name === 'table') {
      if (this.closeCaption()) this.endTagInMode(name);
      return;
    }
    if (name === 'body' || name === 'col' || name === 'colgroup' || name === 'html' || SetHas(tableSections, name) ||
        name === 'td' || name === 'th' || name === 'tr') return;
    this.endTagInBody(name);
  }
  startTagInColumnGroup(token, name) {
    switch (name) {
      case 'html': this.startTagInBody(token, name); return;
      case 'col': this.insertHtmlElement('col', this.tokenAttributes(token), true); return;
      case 'template': this.startTagInHead(token, name); return;
    }
    if (!this.currentIs(columnGroupOnly)) return;
    ArrayPop(this.stack);
    this.mode = 'in-table';
    this.startTagInMode(token, name);
  }
  endTagInColumnGroup(name) {
    if (name === 'col') return;
    if (name === 'template') { this.endTemplate(); return; }
    if (!this.currentIs(columnGroupOnly)) return;
    ArrayPop(this.stack);
    this.mode = 'in-table';
    if (name !== 'colgroup') this.endTagInMode(name);
  }
  anySectionInTableScope() {
    return this.inTableScope('tbody') || this.inTableScope('thead') || this.inTableScope('tfoot');
  }
  startTagInTableBody(token, name) {
    switch (name) {
      case 'tr':
        this.clearStackBackTo(tableBodyContext);
        this.insertHtmlElement('tr', this.tokenAttributes(token), false);
        this.mode = 'in-row';
        return;
      case 'th': case 'td':
        this.clearStackBackTo(tableBodyContext);
        this.insertHtmlElement('tr', newList(), false);
        this.mode = 'in-row';
        this.startTagInMode(token, name);
        return;
      case 'caption': case 'col': case 'colgroup': case 'tbody': case 'tfoot': case 'thead':
        if (!this.anySectionInTableScope()) return;
        this.clearStackBackTo(tableBodyContext);
        ArrayPop(this.stack);
        this.mode = 'in-table';
        this.startTagInMode(token, name);
        return;
    }
    this.startTagInTable(token, name);
  }
  endTagInTableBody(name) {
    switch (name) {
      case 'tbody': case 'tfoot': case 'thead':
        if (!this.inTableScope(name)) return;
        this.clearStackBackTo(tableBodyContext);
        ArrayPop(this.stack);
        this.mode = 'in-table';
        return;
      case 'table':
        if (!this.anySectionInTableScope()) return;
        this.clearStackBackTo(tableBodyContext);
        ArrayPop(this.stack);
        this.mode = 'in-table';
        this.endTagInMode(name);
        return;
      case 'body': case 'caption': case 'col': case 'colgroup': case 'html': case 'td': case 'th': case 'tr':
        return;
    }
    this.endTagInTable(name);
  }
  closeRow() {
    if (!this.inTableScope('tr')) return false;
    this.clearStackBackTo(rowContext);
    ArrayPop(this.stack);
    this.mode = 'in-table-body';
    return true;
  }
  startTagInRow(token, name) {
    switch (name) {
      case 'td': case 'th':
        this.clearStackBackTo(rowContext);
        this.insertHtmlElement(name, this.tokenAttributes(token), false);
        this.mode = 'in-cell';
        mutationArrayPush(this.activeFormatting, null);
        return;
      case 'caption': case 'col': case 'colgroup': case 'tbody': case 'tfoot': case 'thead': case 'tr':
        if (this.closeRow()) this.startTagInMode(token, name);
        return;
    }
    this.startTagInTable(token, name);
  }
  endTagInRow(name) {
    switch (name) {
      case 'tr': this.closeRow(); return;
      case 'table':
        if (this.closeRow()) this.endTagInMode(name);
        return;
      case 'tbody': case 'tfoot': case 'thead':
        if (!this.inTableScope(name)) return;
        if (this.closeRow()) this.endTagInMode(name);
        return;
      case 'body': case 'caption': case 'col': case 'colgroup': case 'html': case 'td': case 'th':
        return;
    }
    this.endTagInTable(name);
  }
  closeCellMode() {
    this.closeCell();
    this.mode = 'in-row';
  }
  startTagInCell(token, name) {
    if (SetHas(tablePartStarts, name)) {
      if (!this.inTableScope('td') && !this.inTableScope('th')) return;
      this.closeCellMode();
      this.startTagInMode(token, name);
      return;
    }
    this.startTagInBody(token, name);
  }
  endTagInCell(name) {
    switch (name) {
      case 'td': case 'th':
        if (!this.inTableScope(name)) return;
        this.generateImpliedEndTags(null);
        this.popUntil(name);
        this.clearFormattingToMarker();
        this.mode = 'in-row';
        return;
      case 'body': case 'caption': case 'col': case 'colgroup': case 'html':
        return;
      case 'table': case 'tbody': case 'tfoot': case 'thead': case 'tr':
        if (!this.inTableScope(name)) return;
        this.closeCellMode();
        this.endTagInMode(name);
        return;
    }
    this.endTagInBody(name);
  }
  startTagInTemplate(token, name) {
    if (SetHas(headElements, name)) { this.startTagInHead(token, name); return; }
    let mode;
    switch (name) {
      case 'caption': case 'colgroup': case 'tbody': case 'tfoot': case 'thead': mode = 'in-table'; break;
      case 'col': mode = 'in-column-group'; break;
      case 'tr': mode = 'in-table-body'; break;
      case 'td': case 'th': mode = 'in-row'; break;
      default: mode = 'in-body';
    }
    this.templateModes[this.templateModes.length - 1] = mode;
    this.mode = mode;
    this.startTagInMode(token, name);
  }
  startTagInFrameset(token, name) {
    if (name === 'html') { this.startTagInBody(token, name); return; }
    if (name === 'noframes') { this.startTagInBody(token, name); return; }
    if (this.mode !== 'in-frameset') return;
    if (name === 'frameset') this.insertHtmlElement('frameset', this.tokenAttributes(token), false);
    else if (name === 'frame') this.insertHtmlElement('frame', this.tokenAttributes(token), true);
  }
  endTagInFrameset(name) {
    if (this.mode === 'in-frameset') {
      if (name !== 'frameset' || this.currentIs(htmlOnly)) return;
      ArrayPop(this.stack);
      if (this.context === null && !this.currentIs(framesetOnly)) this.mode = 'after-frameset';
      return;
    }
    if (this.mode === 'after-frameset' && name === 'html') this.mode = 'after-after-frameset';
  }
  // End of input closes the templates still open.
  closeOpenTemplates() {
    while (this.templateModes.length > 0 && this.findOpen('template') !== null) {
      this.popUntil('template');
      this.clearFormattingToMarker();
      ArrayPop(this.templateModes);
      this.resetInsertionMode();
    }
    if (this.templateModes.length > 0) this.templateModes.length = 0;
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

export { headElements, htmlParserDepthLimit, parserFrame, TokenAttribute, isWhitespaceText, leadingWhitespaceLength,
  HtmlFragmentParser };
