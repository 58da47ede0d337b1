// The sheets of <style> elements as objects: their top-level rules, style rules with a
// declaration object that keeps shorthands as longhands like an element's style does, and
// insertRule/deleteRule. A sheet changed through these objects is what the engine is sent until
// the element's text changes, which builds the sheet anew.
import './InlineStyle.js'; // evaluated before this module
import { ArrayJoin, HTML_NAMESPACE, MapCtor, NumberCtor, ObjectFreeze, ProxyCtor, ReflectGet,
  ReflectGetOwnPropertyDescriptor, ReflectHas, ReflectOwnKeys, StringIncludes, StringIndexOf, StringSlice,
  WeakMapCtor, WeakMapGet, WeakMapSet, asciiLower, defineProperty, newList, publicArray, requireArguments,
  trimCssWhitespace, webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, nodeToken } from '../frame/bootstrap.js';
import { ELEMENT_NODE, createWalker, descendantTextContent, documentElementState, isConnectedState, walkNext } from '../tree/node-state.js';
import { nodeOrNull } from '../interfaces/node.js';
import { parseSelector } from '../selectors/parser.js';
import { styleListPush, styleRegExpTest, styleSplitWhitespace } from './StyleIntrinsics.js';
import { cssIdentifierRunEnd, cssInertEnd } from './CssScanner.js';
import { cssomDeclarationsText } from './CssomDeclarations.js';
import { CSS_DECLARATION_INDEX, replaceStyleText, styleDeclarationObject } from './InlineStyle.js';
import { styleSheetChanged } from './StyleClient.js';
import { mainDocument } from '../window/hooks.js';
const cssomSheetStates = new WeakMapCtor();
const cssomRuleStates = new WeakMapCtor();
const cssomRuleListStates = new WeakMapCtor();
const CSSOM_RULE_TYPES = ObjectFreeze({ __proto__: null, charset: 2, import: 3, media: 4, 'font-face': 5, page: 6,
  keyframes: 7, '-webkit-keyframes': 7, namespace: 10, supports: 12, 'counter-style': 11, 'font-feature-values': 14 });
// Top-level rules of a sheet's text as { prelude, body } (body null for a statement at-rule),
// comments and strings skipped; an unterminated block runs to the end of the text.
function cssomSplitRules(text) {
  const rules = newList();
  let start = -1;
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '*') {
      const end = StringIndexOf(text, '*/', i + 2);
      i = end < 0 ? text.length : end + 2;
      continue;
    }
    if (start < 0) {
      if (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f') { i++; continue; }
      start = i;
    }
    if (c === '"' || c === "'") { i = cssInertEnd(text, i); continue; }
    if (c === '\\') { i += 2; continue; }
    if (c === ';' && text[start] === '@') {
      styleListPush(rules, { __proto__: null, prelude: trimCssWhitespace(StringSlice(text, start, i)), body: null });
      start = -1;
      i++;
      continue;
    }
    if (c === '{') {
      let depth = 1;
      let j = i + 1;
      while (j < text.length && depth > 0) {
        const d = text[j];
        if (d === '/' && text[j + 1] === '*') {
          const end = StringIndexOf(text, '*/', j + 2);
          j = end < 0 ? text.length : end + 2;
          continue;
        }
        if (d === '"' || d === "'") { j = cssInertEnd(text, j); continue; }
        if (d === '\\') { j += 2; continue; }
        if (d === '{') depth++;
        else if (d === '}') depth--;
        j++;
      }
      const bodyEnd = depth === 0 ? j - 1 : j;
      styleListPush(rules, { __proto__: null, prelude: trimCssWhitespace(StringSlice(text, start, i)),
        body: StringSlice(text, i + 1, bodyEnd) });
      start = -1;
      i = j;
      continue;
    }
    i++;
  }
  // The end of the text ends an at-rule statement.
  if (start >= 0 && text[start] === '@') {
    styleListPush(rules, { __proto__: null, prelude: trimCssWhitespace(StringSlice(text, start)), body: null });
  }
  return rules;
}
function cssomSelectorValid(text) {
  if (text === '') return false;
  try {
    parseSelector(text);
    return true;
  } catch (error) {
    return false;
  }
}
function cssomMakeRule(sheet, parsed) {
  const rule = { __proto__: null, sheet, type: 0, selectorText: '', style: undefined, text: '', nested: '', object: null };
  if (parsed.prelude[0] !== '@') {
    if (parsed.body === null || !cssomSelectorValid(parsed.prelude)) return null;
    rule.type = 1;
    rule.selectorText = ArrayJoin(styleSplitWhitespace(parsed.prelude), ' ');
    const style = { __proto__: null, element: null, declarations: new MapCtor(), object: null, rule };
    styleDeclarationObject(style);
    const body = cssomSplitNested(parsed.body);
    rule.nested = body.nested;
    replaceStyleText(style, body.declarations, false);
    rule.style = style;
    rule.object = new CSSStyleRuleInterface(nodeToken);
  } else {
    const name = asciiLower(StringSlice(parsed.prelude, 1, cssIdentifierRunEnd(parsed.prelude, 1)));
    rule.type = CSSOM_RULE_TYPES[name] ?? 0;
    rule.text = parsed.body === null ? parsed.prelude + ';' : parsed.prelude + ' {' + parsed.body + '}';
    rule.object = new CSSRuleInterface(nodeToken);
  }
  WeakMapSet(cssomRuleStates, rule.object, rule);
  return rule;
}
// Where a rule may stand: a sheet holds its layer statements, then its imports, then its
// namespaces, before any other rule (a later layer statement counts as any other rule).
function cssomRuleKind(rule) {
  if (rule.type === 3) return 'import';
  if (rule.type === 10) return 'namespace';
  if (rule.type === 0 && cssomIsLayerStatement(rule)) return 'layer';
  return 'other';
}
function cssomIsLayerStatement(rule) {
  const text = rule.text;
  return text[text.length - 1] === ';' && asciiLower(StringSlice(text, 0, cssIdentifierRunEnd(text, 1))) === '@layer';
}
const cssomRulePlaces = ObjectFreeze({ __proto__: null, layer: 0, import: 1, namespace: 2, other: 3 });
// The place of a rule that follows rules up to place `after`.
function cssomRulePlace(rule, after) {
  const kind = cssomRuleKind(rule);
  return kind === 'layer' && after > 0 ? 3 : cssomRulePlaces[kind];
}
// Whether the rules in this order keep that layout.
function cssomRulesInPlace(rules) {
  let place = 0;
  for (let i = 0; i < rules.length; i++) {
    const next = cssomRulePlace(rules[i], place);
    if (next < place) return false;
    place = next;
  }
  return true;
}
function cssomRuleText(rule, forEngine = false) {
  if (rule.type !== 1) return rule.text;
  let body = cssomDeclarationsText(rule.style.declarations, forEngine);
  if (rule.nested !== '') body = body === '' ? rule.nested : body + ' ' + rule.nested;
  return rule.selectorText + (body === '' ? ' { }' : ' { ' + body + ' }');
}
// A style rule's body split into its declarations and the rules nested in it (kept as written).
function cssomSplitNested(body) {
  if (!StringIncludes(body, '{')) return { __proto__: null, declarations: body, nested: '' };
  let declarations = '';
  const kept = newList();
  let from = 0;
  // Declarations run up to a nested rule's prelude; a nested rule ends at its closing brace.
  for (let i = 0; i < body.length;) {
    const c = body[i];
    if (c === '"' || c === "'") { i = cssInertEnd(body, i); continue; }
    if (c === '/' && body[i + 1] === '*') {
      const end = StringIndexOf(body, '*/', i + 2);
      i = end < 0 ? body.length : end + 2;
      continue;
    }
    if (c === ';') { declarations += StringSlice(body, from, i + 1); from = i + 1; i++; continue; }
    if (c === '{') {
      let depth = 1;
      let j = i + 1;
      while (j < body.length && depth > 0) {
        const d = body[j];
        if (d === '"' || d === "'") { j = cssInertEnd(body, j); continue; }
        if (d === '{') depth++;
        else if (d === '}') depth--;
        j++;
      }
      styleListPush(kept, trimCssWhitespace(StringSlice(body, from, j)));
      from = j;
      i = j;
      continue;
    }
    i++;
  }
  declarations += StringSlice(body, from);
  return { __proto__: null, declarations, nested: ArrayJoin(kept, ' ') };
}
function cssomSheetText(sheet) {
  const parts = newList();
  for (let i = 0; i < sheet.rules.length; i++) styleListPush(parts, cssomRuleText(sheet.rules[i], true));
  return ArrayJoin(parts, '\n');
}
// A rule's declarations or the rule list changed through the objects: the engine gets the sheet's
// own text from now on.
function cssomRuleChanged(rule) {
  cssomSheetChanged(rule.sheet);
}
function cssomSheetChanged(sheet) {
  sheet.modified = true;
  if (sheet.element !== null) styleSheetChanged(sheet.element, 'cssom-sheet');
}
// The sheet object of a connected <style> element, made anew when its text changed.
function cssomSheetOf(state) {
  if (!isConnectedState(state)) return null;
  const source = descendantTextContent(state);
  const existing = state.cssomSheet;
  if (existing !== undefined && existing.source === source) return existing;
  const sheet = { __proto__: null, element: state, source, rules: newList(), modified: false, object: null, list: null };
  const parsed = cssomSplitRules(source);
  let place = 0;
  for (let i = 0; i < parsed.length; i++) {
    const rule = cssomMakeRule(sheet, parsed[i]);
    // @charset is no rule; an @import or @namespace out of its place at the head is dropped.
    if (rule === null || rule.type === 2) continue;
    const next = cssomRulePlace(rule, place);
    if (next < place) continue;
    place = next;
    styleListPush(sheet.rules, rule);
  }
  sheet.object = new CSSStyleSheetInterface(nodeToken);
  WeakMapSet(cssomSheetStates, sheet.object, sheet);
  state.cssomSheet = sheet;
  return sheet;
}
// The text the style pass reads for a <style> element.
function cssomStyleElementText(state) {
  const source = descendantTextContent(state);
  const sheet = state.cssomSheet;
  return sheet !== undefined && sheet.modified && sheet.source === source ? cssomSheetText(sheet) : source;
}
function requireCssomSheet(receiver) {
  const sheet = receiver !== null && typeof receiver === 'object' ? WeakMapGet(cssomSheetStates, receiver) : undefined;
  if (sheet === undefined) throw illegalInvocation('CSSStyleSheet');
  return sheet;
}
function requireCssomRule(receiver, name) {
  const rule = receiver !== null && typeof receiver === 'object' ? WeakMapGet(cssomRuleStates, receiver) : undefined;
  if (rule === undefined || (name === 'CSSStyleRule' && rule.type !== 1)) throw illegalInvocation(name);
  return rule;
}
class CSSRuleListInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get length() {
    return cssomRuleListSheet(this).rules.length;
  }
  item(index) {
    const sheet = cssomRuleListSheet(this);
    requireArguments("'item' on 'CSSRuleList'", arguments.length, 1);
    const at = webIdlUnsignedLong(index);
    return at < sheet.rules.length ? sheet.rules[at].object : null;
  }
}
function cssomRuleListSheet(receiver) {
  const sheet = receiver !== null && typeof receiver === 'object' ? WeakMapGet(cssomRuleListStates, receiver) : undefined;
  if (sheet === undefined) throw illegalInvocation('CSSRuleList');
  return sheet;
}
// The rule list answers indices as a live array-like.
function cssomRuleListOf(sheet) {
  if (sheet.list !== null) return sheet.list;
  const target = new CSSRuleListInterface(nodeToken);
  const index = (key) => typeof key === 'string' && styleRegExpTest(CSS_DECLARATION_INDEX, key) ? NumberCtor(key) : -1;
  const proxy = new ProxyCtor(target, {
    __proto__: null,
    get(object, key, receiver) {
      const at = index(key);
      if (at < 0) return ReflectGet(object, key, receiver);
      return at < sheet.rules.length ? sheet.rules[at].object : undefined;
    },
    has(object, key) {
      const at = index(key);
      return at < 0 ? ReflectHas(object, key) : at < sheet.rules.length;
    },
    ownKeys(object) {
      const keys = newList();
      for (let i = 0; i < sheet.rules.length; i++) styleListPush(keys, '' + i);
      const own = ReflectOwnKeys(object);
      for (let i = 0; i < own.length; i++) styleListPush(keys, own[i]);
      return publicArray(keys);
    },
    getOwnPropertyDescriptor(object, key) {
      const at = index(key);
      if (at < 0) return ReflectGetOwnPropertyDescriptor(object, key);
      if (at >= sheet.rules.length) return undefined;
      return { value: sheet.rules[at].object, writable: false, enumerable: true, configurable: true };
    },
  });
  WeakMapSet(cssomRuleListStates, proxy, sheet);
  WeakMapSet(cssomRuleListStates, target, sheet);
  sheet.list = proxy;
  return proxy;
}
class CSSStyleSheetInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get cssRules() {
    return cssomRuleListOf(requireCssomSheet(this));
  }
  get rules() {
    return cssomRuleListOf(requireCssomSheet(this));
  }
  get ownerNode() {
    const sheet = requireCssomSheet(this);
    return nodeOrNull(sheet.element);
  }
  get type() {
    requireCssomSheet(this);
    return 'text/css';
  }
  get href() {
    requireCssomSheet(this);
    return null;
  }
  get parentStyleSheet() {
    requireCssomSheet(this);
    return null;
  }
  insertRule(text, index = 0) {
    const sheet = requireCssomSheet(this);
    requireArguments("'insertRule' on 'CSSStyleSheet'", arguments.length, 1);
    const source = webIdlDomString(text);
    const at = webIdlUnsignedLong(index);
    if (at > sheet.rules.length) {
      throw domException('IndexSizeError', "Failed to execute 'insertRule' on 'CSSStyleSheet': The index provided (" + at +
        ') is larger than the maximum index (' + sheet.rules.length + ').');
    }
    const parsed = cssomSplitRules(source);
    const rule = parsed.length === 1 ? cssomMakeRule(sheet, parsed[0]) : null;
    if (rule === null || rule.type === 2) {
      throw domException('SyntaxError', "Failed to execute 'insertRule' on 'CSSStyleSheet': Failed to parse the rule '" + source + "'.");
    }
    if (rule.type === 10) {
      for (let i = 0; i < sheet.rules.length; i++) {
        const kind = cssomRuleKind(sheet.rules[i]);
        if (kind !== 'import' && kind !== 'namespace') {
          throw domException('InvalidStateError', "Failed to execute 'insertRule' on 'CSSStyleSheet': Failed to insert the rule.");
        }
      }
    }
    const placed = newList();
    for (let i = 0; i < at; i++) styleListPush(placed, sheet.rules[i]);
    styleListPush(placed, rule);
    for (let i = at; i < sheet.rules.length; i++) styleListPush(placed, sheet.rules[i]);
    if (!cssomRulesInPlace(placed)) {
      throw domException('HierarchyRequestError', "Failed to execute 'insertRule' on 'CSSStyleSheet': Failed to insert the rule.");
    }
    for (let i = sheet.rules.length; i > at; i--) sheet.rules[i] = sheet.rules[i - 1];
    sheet.rules[at] = rule;
    cssomSheetChanged(sheet);
    return at;
  }
  deleteRule(index) {
    const sheet = requireCssomSheet(this);
    requireArguments("'deleteRule' on 'CSSStyleSheet'", arguments.length, 1);
    const at = webIdlUnsignedLong(index);
    if (at >= sheet.rules.length) {
      throw domException('IndexSizeError', "Failed to execute 'deleteRule' on 'CSSStyleSheet': The index provided (" + at +
        ') is larger than the maximum index (' + (sheet.rules.length - 1) + ').');
    }
    for (let i = at; i < sheet.rules.length - 1; i++) sheet.rules[i] = sheet.rules[i + 1];
    sheet.rules.length--;
    cssomSheetChanged(sheet);
  }
}
class CSSRuleInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get type() {
    return requireCssomRule(this, 'CSSRule').type;
  }
  get cssText() {
    return cssomRuleText(requireCssomRule(this, 'CSSRule'));
  }
  set cssText(value) {
    // Setting a rule's text does nothing, as in browsers.
    requireCssomRule(this, 'CSSRule');
  }
  get parentStyleSheet() {
    return requireCssomRule(this, 'CSSRule').sheet.object;
  }
  get parentRule() {
    requireCssomRule(this, 'CSSRule');
    return null;
  }
}
class CSSStyleRuleInterface extends CSSRuleInterface {
  constructor(token) {
    super(token);
  }
  get selectorText() {
    return requireCssomRule(this, 'CSSStyleRule').selectorText;
  }
  set selectorText(value) {
    const rule = requireCssomRule(this, 'CSSStyleRule');
    const text = trimCssWhitespace(webIdlDomString(value));
    // A selector that does not parse leaves the rule as it was.
    if (!cssomSelectorValid(text)) return;
    rule.selectorText = ArrayJoin(styleSplitWhitespace(text), ' ');
    cssomRuleChanged(rule);
  }
  get style() {
    return requireCssomRule(this, 'CSSStyleRule').style.object;
  }
  set style(value) {
    const rule = requireCssomRule(this, 'CSSStyleRule');
    replaceStyleText(rule.style, value === null ? '' : webIdlDomString(value));
  }
}
// document.styleSheets: the sheets of the document's connected <style> elements in tree order.
class StyleSheetListInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
}
// The document's HTML <style> elements in tree order.
function documentStyleElements() {
  const elements = newList();
  const root = documentElementState(mainDocument);
  if (root === undefined) return elements;
  const walker = createWalker(root);
  for (let node = root; node !== undefined; node = walkNext(walker)) {
    if (node.type === ELEMENT_NODE && node.localName === 'style' && node.namespace === HTML_NAMESPACE) styleListPush(elements, node);
  }
  return elements;
}
function cssomDocumentSheets() {
  const sheets = newList();
  const elements = documentStyleElements();
  for (let i = 0; i < elements.length; i++) {
    const sheet = cssomSheetOf(elements[i]);
    if (sheet !== null) styleListPush(sheets, sheet.object);
  }
  return sheets;
}
function cssomStyleSheetList() {
  const sheets = cssomDocumentSheets();
  const list = new StyleSheetListInterface(nodeToken);
  for (let i = 0; i < sheets.length; i++) {
    defineProperty(list, '' + i, { value: sheets[i], writable: false, enumerable: true, configurable: false });
  }
  defineProperty(list, 'length', { value: sheets.length, writable: false, enumerable: false, configurable: false });
  defineProperty(list, 'item', {
    value: function item(index) {
      const at = webIdlUnsignedLong(index);
      return at < sheets.length ? sheets[at] : null;
    },
    writable: true, enumerable: false, configurable: true,
  });
  return list;
}

export { cssomRuleChanged, cssomSheetOf, cssomStyleElementText, CSSRuleListInterface, CSSStyleSheetInterface,
  CSSRuleInterface, CSSStyleRuleInterface, StyleSheetListInterface, documentStyleElements, cssomStyleSheetList };
