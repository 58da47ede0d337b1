// Whole-document HTML parsing: the modes before the body, the doctype and the document mode.
import './tree-builder.js'; // evaluated before this module
import { ArrayPop, SetHas, StringCtor, StringSlice, asciiLower, mutationArrayPush, mutationArraySlice,
  mutationArraySplice, newList, uncurry } from '../frame/intrinsics.js';
import { TEXT_NODE, stateOf } from '../tree/node-state.js';
import { placeNode, removeNode } from '../tree/mutation.js';
import { createDocumentFragmentState, createDocumentTypeState, createTextState } from '../interfaces/character-data.js';
import { splitSpaces } from '../interfaces/html-elements.js';
import { HtmlFragmentParser, headElements, htmlParserDepthLimit, isWhitespaceText, leadingWhitespaceLength,
  parserFrame } from './tree-builder.js';
import { StringReplaceAll } from '../core/Intrinsics.js';
const quirkyPublicPrefixes = splitSpaces(
  '+//silmaril//dtd_html_pro_v0r11_19970101// -//as//dtd_html_3.0_aswedit_+_extensions// ' +
  '-//advasoft_ltd//dtd_html_3.0_aswedit_+_extensions// -//ietf//dtd_html_2.0_level_1// -//ietf//dtd_html_2.0_level_2// ' +
  '-//ietf//dtd_html_2.0_strict_level_1// -//ietf//dtd_html_2.0_strict_level_2// -//ietf//dtd_html_2.0_strict// ' +
  '-//ietf//dtd_html_2.0// -//ietf//dtd_html_2.1e// -//ietf//dtd_html_3.0// -//ietf//dtd_html_3.2_final// ' +
  '-//ietf//dtd_html_3.2// -//ietf//dtd_html_3// -//ietf//dtd_html_level_0// -//ietf//dtd_html_level_1// ' +
  '-//ietf//dtd_html_level_2// -//ietf//dtd_html_level_3// -//ietf//dtd_html_strict_level_0// ' +
  '-//ietf//dtd_html_strict_level_1// -//ietf//dtd_html_strict_level_2// -//ietf//dtd_html_strict_level_3// ' +
  '-//ietf//dtd_html_strict// -//ietf//dtd_html// -//metrius//dtd_metrius_presentational// ' +
  '-//microsoft//dtd_internet_explorer_2.0_html_strict// -//microsoft//dtd_internet_explorer_2.0_html// ' +
  '-//microsoft//dtd_internet_explorer_2.0_tables// -//microsoft//dtd_internet_explorer_3.0_html_strict// ' +
  '-//microsoft//dtd_internet_explorer_3.0_html// -//microsoft//dtd_internet_explorer_3.0_tables// ' +
  '-//netscape_comm._corp.//dtd_html// -//netscape_comm._corp.//dtd_strict_html// ' +
  "-//o'reilly_and_associates//dtd_html_2.0// -//o'reilly_and_associates//dtd_html_extended_1.0// " +
  "-//o'reilly_and_associates//dtd_html_extended_relaxed_1.0// " +
  '-//sq//dtd_html_2.0_hotmetal_+_extensions// -//softquad_software//dtd_hotmetal_pro_6.0::19990601::extensions_to_html_4.0// ' +
  '-//softquad//dtd_hotmetal_pro_4.0::19971010::extensions_to_html_4.0// -//spyglass//dtd_html_2.0_extended// ' +
  '-//sun_microsystems_corp.//dtd_hotjava_html// -//sun_microsystems_corp.//dtd_hotjava_strict_html// ' +
  '-//w3c//dtd_html_3_1995-03-24// -//w3c//dtd_html_3.2_draft// -//w3c//dtd_html_3.2_final// -//w3c//dtd_html_3.2// ' +
  '-//w3c//dtd_html_3.2s_draft// -//w3c//dtd_html_4.0_frameset// -//w3c//dtd_html_4.0_transitional// ' +
  '-//w3c//dtd_html_experimental_19960712// -//w3c//dtd_html_experimental_970421// -//w3c//dtd_w3_html// ' +
  '-//w3o//dtd_w3_html_3.0// -//webtechs//dtd_mozilla_html_2.0// -//webtechs//dtd_mozilla_html//');
const StringStartsWith = uncurry(StringCtor.prototype.startsWith);
function doctypeMode(token) {
  if (token.forceQuirks || token.name !== 'html') return 'quirks';
  const publicId = token.publicId === null ? '' : asciiLower(token.publicId);
  const systemId = token.systemId === null ? null : asciiLower(token.systemId);
  if (publicId === '-//w3o//dtd w3 html strict 3.0//en//' || publicId === '-/w3c/dtd html 4.0 transitional/en' ||
      publicId === 'html' || systemId === 'http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd') return 'quirks';
  for (let i = 0; i < quirkyPublicPrefixes.length; i++) {
    if (StringStartsWith(publicId, StringReplaceAll(quirkyPublicPrefixes[i], '_', ' '))) return 'quirks';
  }
  const html401 = StringStartsWith(publicId, '-//w3c//dtd html 4.01 frameset//') ||
    StringStartsWith(publicId, '-//w3c//dtd html 4.01 transitional//');
  if (html401 && systemId === null) return 'quirks';
  if (StringStartsWith(publicId, '-//w3c//dtd xhtml 1.0 frameset//') ||
      StringStartsWith(publicId, '-//w3c//dtd xhtml 1.0 transitional//') || html401) return 'limited-quirks';
  return 'no-quirks';
}

class HtmlDocumentParser extends HtmlFragmentParser {
  // With `htmlContext` (an `html` element) the result is a fragment parsed as that element's content.
  constructor(documentState, source, htmlContext = null) {
    super(documentState, htmlContext, source);
    this.documentParse = htmlContext === null;
    this.mode = 'initial';
    this.documentMode = htmlContext === null ? 'quirks' : documentState.mode;
  }
  setUp() {
    this.fragment = this.documentParse ? this.document : createDocumentFragmentState(this.document);
    mutationArrayPush(this.stack, parserFrame(null, this.fragment, null, null));
    this.stack[0].namespace = null;
    if (!this.documentParse) this.ensureHtml(newList());
  }
  depthLimit() { return htmlParserDepthLimit + (this.documentParse ? 1 : 2); }
  finish() {
    this.closeOpenTemplates();
    if (!this.framesetRoot) this.ensureBody();
    if (!this.documentParse) {
      // The `html` element only stood for the context: its children become the fragment.
      const html = this.html;
      removeNode(html);
      const children = mutationArraySlice(html.children);
      for (let i = 0; i < children.length; i++) {
        const child = stateOf(children[i]);
        removeNode(child);
        placeNode(this.fragment, child, null);
      }
      return this.fragment;
    }
    this.document.mode = this.documentMode;
    return this.document;
  }
  doctype(token) {
    if (this.mode !== 'initial' || !this.documentParse) return;
    placeNode(this.document, createDocumentTypeState(this.document, token.name,
      token.publicId ?? '', token.systemId ?? ''), null);
    this.documentMode = doctypeMode(token);
    this.mode = 'before-html';
  }
  insertCharacterNode(node) {
    if (this.mode === 'initial' || this.mode === 'before-html' || this.mode === 'after-after-body' ||
        this.mode === 'after-after-frameset') {
      placeNode(this.documentParse ? this.document : this.html, node, null);
    } else if (this.mode === 'after-body' && this.html !== null) {
      placeNode(this.html, node, null);
    } else {
      super.insertCharacterNode(node);
    }
  }
  ensureHtml(attributes) {
    if (this.html !== null) return;
    this.mode = 'before-head';
    const frame = this.insertHtmlElement('html', attributes, false);
    this.html = frame.state;
  }
  ensureHead(attributes) {
    this.ensureHtml(newList());
    if (this.head !== null) return;
    const frame = this.insertHtmlElement('head', attributes, false);
    this.head = frame.state;
    this.mode = 'in-head';
  }
  leaveHead() {
    if (this.mode === 'in-head') {
      while (this.stack.length > 2) ArrayPop(this.stack);
      this.mode = 'after-head';
    }
  }
  ensureBody(attributes = newList()) {
    if (this.body !== null) return;
    this.ensureHead(newList());
    this.leaveHead();
    const frame = this.insertHtmlElement('body', attributes, false);
    this.body = frame.state;
    this.mode = 'in-body';
  }
  beforeBodyText(text) {
    const afterBody = this.mode === 'after-body' || this.mode === 'after-after-body';
    if ((this.body !== null && !afterBody) || this.current().textMode !== null || this.insideBodyModes()) return true;
    if (afterBody) {
      if (isWhitespaceText(text)) return true;
      this.mode = 'in-body';
      return true;
    }
    const keep = leadingWhitespaceLength(text);
    if (this.mode === 'in-head' || this.mode === 'after-head') {
      if (keep > 0) this.appendRaw(StringSlice(text, 0, keep));
    }
    const rest = StringSlice(text, keep);
    if (rest === '') return false;
    this.ensureBody();
    this.appendText(rest);
    return false;
  }
  appendRaw(text) {
    const parent = this.current().container;
    const last = stateOf(parent.children[parent.children.length - 1]);
    if (last !== undefined && last.type === TEXT_NODE) last.data += text;
    else placeNode(parent, createTextState(this.document, text), null);
  }
  // Templates and framesets run the shared insertion modes even before a body exists.
  insideBodyModes() {
    return this.templateModes.length > 0 || this.framesetRoot;
  }
  startTag(token) {
    const name = token.name;
    if (this.mode === 'after-body' || this.mode === 'after-after-body') this.mode = 'in-body';
    if (this.body === null && !this.insideBodyModes()) {
      if (name === 'html') {
        if (this.html === null) { this.ensureHtml(this.tokenAttributes(token)); return; }
        this.addMissingAttributes(this.html, token);
        return;
      }
      if (name === 'head' && this.head === null) { this.ensureHead(this.tokenAttributes(token)); return; }
      if (SetHas(headElements, name) || (name === 'noscript' && !this.scriptingDisabled)) {
        this.ensureHead(newList());
        if (this.mode === 'after-head') {
          // A head element after the head goes into the head all the same.
          this.pushFrame(parserFrame(this.head, this.head, 'head', null));
          const depth = this.stack.length;
          this.startTagInBody(token, name);
          mutationArraySplice(this.stack, depth - 1, 1);
          this.restackFrom(depth - 1);
          return;
        }
        this.startTagInBody(token, name);
        return;
      }
      if (name === 'head') return;
      if (name === 'frameset') {
        this.ensureHead(newList());
        this.leaveHead();
        this.insertHtmlElement('frameset', this.tokenAttributes(token), false);
        this.framesetRoot = true;
        this.mode = 'in-frameset';
        return;
      }
      if (name === 'body') { this.ensureBody(this.tokenAttributes(token)); this.framesetOk = false; return; }
      this.ensureBody();
    }
    super.startTag(token);
  }
  endTag(name) {
    if (this.body === null && !this.insideBodyModes()) {
      const current = this.current();
      if (current.textMode !== null && current.state !== null) { ArrayPop(this.stack); return; }
      if (name === 'head' && this.mode === 'in-head') { this.leaveHead(); return; }
      if (name !== 'body' && name !== 'html' && name !== 'br') {
        if (this.mode === 'in-head' && this.current().state !== this.head) { super.endTag(name); }
        return;
      }
      this.ensureBody();
    }
    super.endTag(name);
  }
  endBody(name) {
    if (this.mode === 'after-body' || this.mode === 'after-after-body') {
      if (name === 'html') this.mode = 'after-after-body';
      return;
    }
    if (this.inScope('body', null)) this.mode = name === 'html' ? 'after-after-body' : 'after-body';
  }
}

export { StringStartsWith, HtmlDocumentParser };
