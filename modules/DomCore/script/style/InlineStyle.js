// The `style` attribute as a CSSStyleDeclaration: an ordered map of declarations kept in step with
// the attribute both ways, behind a proxy that answers script property names.
import './CssomDeclarations.js'; // evaluated before this module
import { ArrayJoin, FunctionCall, HTML_NAMESPACE, MATHML_NAMESPACE, MapCtor, MapDelete, MapForEach, MapGet, MapSet,
  NumberCtor, ObjectHasOwn, ObjectPrototype, ProxyCtor, ReflectDeleteProperty, ReflectGet,
  ReflectGetOwnPropertyDescriptor, ReflectHas, ReflectOwnKeys, ReflectSet, SVG_NAMESPACE_URI, SetAdd, SetCtor,
  SetHas, StringCharCodeAt, StringIncludes, StringSlice, WeakMapCtor, WeakMapGet, WeakMapSet, asciiLower, newList,
  publicArray, requireArguments, trimCssWhitespace, webIdlDomString, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, native, nodeToken } from '../frame/bootstrap.js';
import { ELEMENT_NODE } from '../tree/node-state.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { isFormAssociatedCustom } from '../selectors/matcher.js';
import { styleListPush, styleMapClear, styleMapSize, styleRegExpTest, styleSetOf, styleSplit, styleStartsWith,
  styleStringToUpperCase } from './StyleIntrinsics.js';
import { cssIdentifierChar, cssIdentifierRunEnd, cssInertEnd, cssPriorityStart, reportStyleUnsupportedCss,
  splitStyleTopLevel, stripCssComments } from './CssScanner.js';
import { SHIM_NAME_ALIASES, cssValueUsesVariable, cssWideKeywordOf, shimmedCssByProperty, shimmedCssDeclarationValue,
  validBackgroundDeclaration } from './CssShim.js';
import { noteButtonTypeChanged, noteCheckednessChanged, noteDisabledChanged, noteFormStateChanged, noteValidityInputsChanged,
  validitySelectorsPresent } from './StyleSnapshot.js';
import { cssomDeclarationPriority, cssomDeclarationValue, cssomDeclarationsText, cssomExpandShorthand,
  cssomLegacyAliases, cssomSerializeValue, cssomShorthands, engineExpandDeclaration } from './CssomDeclarations.js';
import { cssomRuleChanged } from './CssomSheets.js';
import { layoutElementInputChanged } from './StyleClient.js';
import { computedPropertyValue } from './ComputedStyle.js';
import { attributeChangeCause } from '../layout/LayoutPass.js';
const cssAsciiEdgeProperties = styleSetOf(styleSplit('width height min-width min-height max-width max-height ' +
  'inline-size block-size min-inline-size min-block-size max-inline-size max-block-size top right bottom left inset ' +
  'inset-block inset-inline inset-block-start inset-block-end inset-inline-start inset-inline-end margin margin-top ' +
  'margin-right margin-bottom margin-left margin-block margin-inline margin-block-start margin-block-end ' +
  'margin-inline-start margin-inline-end padding padding-top padding-right padding-bottom padding-left padding-block ' +
  'padding-inline padding-block-start padding-block-end padding-inline-start padding-inline-end color background-color ' +
  'border-color border-top-color border-right-color border-bottom-color border-left-color outline-color ' +
  'text-decoration-color caret-color accent-color column-rule-color', ' '));
const styleDeclarationStates = new WeakMapCtor();
let styleAttributeWriting = false;
function styleDeclarationName(name) {
  const text = '' + name;
  if (styleStartsWith(text, '--')) return text;
  const lower = asciiLower(text);
  if (styleStartsWith(lower, '-webkit-mask-')) return StringSlice(lower, 8);
  const alias = SHIM_NAME_ALIASES[lower] ?? cssomLegacyAliases[lower];
  return alias !== undefined ? alias : lower;
}
function directStyleName(property) {
  const text = '' + property;
  if (styleStartsWith(text, '--')) return text;
  if (styleStartsWith(text, 'webkitMask') || styleStartsWith(text, 'WebkitMask')) {
    return directStyleName('m' + StringSlice(text, 7));
  }
  if (styleStartsWith(text, '-webkit-mask-')) return StringSlice(text, 8);
  if (text === 'cssFloat') return 'float';
  if (text === 'webkitTextFillColor' || text === 'WebkitTextFillColor') return '-webkit-text-fill-color';
  let dashed = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    dashed += c >= 'A' && c <= 'Z' ? '-' + asciiLower(c) : c;
  }
  if (styleStartsWith(dashed, 'webkit-')) dashed = '-' + dashed;
  const lower = asciiLower(dashed);
  const alias = SHIM_NAME_ALIASES[lower] ?? cssomLegacyAliases[lower];
  return alias !== undefined ? alias : lower;
}
function stylePropertyName(name) {
  if (name === 'float') return 'cssFloat';
  if (styleStartsWith(name, '--')) return name;
  let out = '';
  for (let i = 0; i < name.length; i++) {
    if (name[i] === '-' && i + 1 < name.length) out += styleStringToUpperCase(name[++i]);
    else out += name[i];
  }
  return out;
}
function serializeStyleDeclarations(style, forEngine = false) {
  return cssomDeclarationsText(style.declarations, forEngine);
}
// A colon at the top level (outside strings, comments, brackets and function calls) refuses a value,
// unless a var(), env() or attr() comes first.
function styleValueHasTopLevelColon(value) {
  let depth = 0;
  for (let i = 0; i < value.length;) {
    const inert = cssInertEnd(value, i);
    if (inert >= 0) { i = inert; continue; }
    const c = value[i];
    if (cssIdentifierChar(c) || c === '\\') {
      const end = cssIdentifierRunEnd(value, i);
      const name = asciiLower(StringSlice(value, i, end));
      if (value[end] === '(' && (name === 'var' || name === 'env' || name === 'attr')) return false;
      i = end > i ? end : i + 1;
      continue;
    }
    if (c === '(' || c === '[') depth++;
    else if ((c === ')' || c === ']') && depth > 0) depth--;
    else if (c === ':' && depth === 0) return true;
    i++;
  }
  return false;
}
function normalizeStyleValue(name, value) {
  const trimmed = trimCssWhitespace(value);
  if (styleStartsWith(name, '--')) {
    // A value the engine's parser refuses (a second declaration, a stray closer, a priority) is dropped.
    if (trimmed !== '' && typeof engineDeclarationValid === 'function' &&
        FunctionCall(engineDeclarationValid, native, name, trimmed) === 0) return null;
    return trimmed === '' ? ' ' : trimmed;
  }
  if (trimmed === '') return null;
  if (styleValueHasTopLevelColon(trimmed)) return null;
  if (name === 'background' && !validBackgroundDeclaration(trimmed)) return null;
  if (name === 'appearance') {
    if (cssPriorityStart(trimmed) >= 0) return null;
    if (shimmedCssDeclarationValue(MapGet(shimmedCssByProperty, 'appearance'), trimmed) === null) return null;
  }
  if (SetHas(cssAsciiEdgeProperties, name)) {
    const first = StringCharCodeAt(trimmed, 0);
    const last = StringCharCodeAt(trimmed, trimmed.length - 1);
    if (first < 32 || first > 126 || last < 32 || last > 126) return null;
  }
  // A value the engine's grammar refuses is dropped, as a sheet drops it; properties the engine
  // does not know keep the script's own checks.
  if (typeof engineDeclarationValid === 'function' && FunctionCall(engineDeclarationValid, native, name, trimmed) === 0) return null;
  return trimmed;
}
const engineDeclarationValid = native.styleDeclarationValid;
// The legacy -webkit-mask-composite operators mapped onto mask-composite; null refuses.
function mapLegacyMaskComposite(text) {
  const value = trimCssWhitespace(stripCssComments(text));
  if (cssWideKeywordOf(value) !== null) return value;
  if (styleRegExpTest(/var\(/i, value)) {
    reportStyleUnsupportedCss('webkit-mask-composite-var', value);
    return value;
  }
  const layers = splitStyleTopLevel(asciiLower(value), ',');
  const out = newList();
  const map = { __proto__: null, xor: 'exclude', 'source-over': 'add', 'source-in': 'intersect', 'source-out': 'subtract' };
  for (let i = 0; i < layers.length; i++) {
    const word = map[layers[i]] !== undefined ? map[layers[i]] : layers[i];
    if (word !== 'add' && word !== 'subtract' && word !== 'intersect' && word !== 'exclude') {
      reportStyleUnsupportedCss('webkit-mask-composite', value);
      return null;
    }
    styleListPush(out, word);
  }
  return ArrayJoin(out, ', ');
}
function syncStyleAttribute(style, transformOnly = false) {
  if (style.rule !== undefined) {
    cssomRuleChanged(style.rule);
    return;
  }
  styleAttributeWriting = true;
  try {
    setAttributeValue(style.element, 'style', serializeStyleDeclarations(style));
  } finally {
    styleAttributeWriting = false;
  }
  layoutElementInputChanged(style.element, 'inline-style');
}
function setStyleProperty(style, name, value, priority) {
  let key = styleDeclarationName(name);
  let text = value === null ? '' : webIdlDomString(value);
  const lowered = asciiLower('' + name);
  if (text !== '' && (lowered === '-webkit-mask-composite')) {
    const mapped = mapLegacyMaskComposite(text);
    if (mapped === null) return;
    text = mapped;
    key = 'mask-composite';
  }
  if (key === '') return;
  if (trimCssWhitespace(text) === '' && !styleStartsWith(key, '--') || (styleStartsWith(key, '--') && text === '')) {
    removeStyleProperty(style, key);
    return;
  }
  let level = priority === null || priority === undefined ? '' : asciiLower(webIdlDomString(priority));
  if (level !== '' && level !== 'important') return;
  // A value left to substitution is parsed as a declaration, so a priority inside it counts.
  const bang = StringIncludes(text, '!') && !styleStartsWith(key, '--') && cssValueUsesVariable(text) ? cssPriorityStart(text) : -1;
  if (bang >= 0) {
    text = trimCssWhitespace(StringSlice(text, 0, bang));
    level = 'important';
  }
  const normalized = normalizeStyleValue(key, text);
  if (normalized === null) return;
  // OPTIMIZATION: the text a longhand was last set from, written again, changes nothing.
  const current = MapGet(style.declarations, key);
  if (current !== undefined && current.source === normalized && current.priority === level) return;
  const longhands = styleLonghandsOf(key, normalized);
  if (longhands === null) return;
  let changed = false;
  for (let i = 0; i < longhands.length; i++) {
    const name = longhands[i][0];
    const value = longhands[i][1];
    const pending = longhands[i][2];
    const old = MapGet(style.declarations, name);
    if (old !== undefined && old.value === value && old.priority === level && old.pending === pending) continue;
    changed = true;
    const source = name === key ? normalized : undefined;
    if (old !== undefined) {
      // A declaration set again keeps its place.
      old.value = value;
      old.priority = level;
      old.pending = pending;
      old.source = source;
    } else {
      MapSet(style.declarations, name, { __proto__: null, value, priority: level, pending, source });
    }
  }
  if (changed) syncStyleAttribute(style, key === 'transform');
}
// The stored longhands of a declared value as [name, value, pending] triples: a shorthand's own,
// with a shorthand holding var() left to substitution (its longhands read empty); null refuses.
function styleLonghandsOf(name, value) {
  const entry = typeof engineExpandDeclaration === 'function' ? MapGet(cssomShorthands, name) : undefined;
  if (entry === undefined) return [[name, cssomSerializeValue(name, value), undefined]];
  const expanded = cssomExpandShorthand(entry, value);
  if (expanded === null) {
    // A shorthand the engine does not know is kept whole, as written.
    const known = typeof engineDeclarationValid !== 'function' || FunctionCall(engineDeclarationValid, native, name, value) >= 0;
    return known ? null : [[name, cssomSerializeValue(name, value), undefined]];
  }
  const pending = cssWideKeywordOf(value) === null && cssValueUsesVariable(value) ?
    { __proto__: null, shorthand: name, text: cssomSerializeValue(name, value) } : undefined;
  const out = newList();
  for (let i = 0; i < expanded.length; i++) styleListPush(out, [expanded[i][0], expanded[i][1], pending]);
  return out;
}
function removeStyleProperty(style, name) {
  const key = styleDeclarationName(name);
  const entry = MapGet(cssomShorthands, key);
  if (entry !== undefined) {
    // The browser gives back no text for a removed shorthand.
    let removed = false;
    for (let i = 0; i < entry.longhands.length; i++) {
      if (MapDelete(style.declarations, entry.longhands[i])) removed = true;
    }
    if (removed) syncStyleAttribute(style);
    return '';
  }
  const old = MapGet(style.declarations, key);
  if (old === undefined) return '';
  MapDelete(style.declarations, key);
  syncStyleAttribute(style);
  return old.value;
}
function replaceStyleText(style, source, sync = true) {
  styleMapClear(style.declarations);
  const text = source === null ? '' : '' + source;
  const parts = newList();
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length;) {
    const inert = cssInertEnd(text, i);
    if (inert >= 0) { i = inert; continue; }
    const c = text[i];
    if (c === '\\') { i += 2; continue; }
    if (c === '(') depth++;
    else if (c === ')' && depth > 0) depth--;
    else if (c === ';' && depth === 0) { styleListPush(parts, StringSlice(text, start, i)); start = i + 1; }
    i++;
  }
  styleListPush(parts, StringSlice(text, start));
  const parsed = newList();
  for (let i = 0; i < parts.length; i++) {
    const declaration = trimCssWhitespace(parts[i]);
    let colon = -1;
    let parens = 0;
    for (let j = 0; j < declaration.length;) {
      const inert = cssInertEnd(declaration, j);
      if (inert >= 0) { j = inert; continue; }
      const c = declaration[j];
      if (c === '(') parens++;
      else if (c === ')' && parens > 0) parens--;
      else if (c === ':' && parens === 0) { colon = j; break; }
      j++;
    }
    if (colon < 0) continue;
    const rawName = trimCssWhitespace(StringSlice(declaration, 0, colon));
    let name = styleDeclarationName(rawName);
    if (name === '') continue;
    let value = trimCssWhitespace(StringSlice(declaration, colon + 1));
    let priority = '';
    const bang = cssPriorityStart(value);
    if (bang >= 0) {
      priority = 'important';
      value = trimCssWhitespace(StringSlice(value, 0, bang));
    }
    if (asciiLower(rawName) === '-webkit-mask-composite') {
      const mapped = mapLegacyMaskComposite(value);
      if (mapped === null) continue;
      value = mapped;
      name = 'mask-composite';
    }
    const normalized = normalizeStyleValue(name, value);
    if (normalized === null) continue;
    const longhands = styleLonghandsOf(name, normalized);
    if (longhands === null) continue;
    for (let j = 0; j < longhands.length; j++) {
      styleListPush(parsed, [longhands[j][0], longhands[j][1], priority, longhands[j][2]]);
    }
  }
  // As the browser keeps a parsed block: the last declaration of each name wins, an important one
  // over any normal one; normal declarations come first, each group in the order of its winners.
  const seen = new SetCtor();
  const winners = newList();
  for (let pass = 0; pass < 2; pass++) {
    const important = pass === 0;
    for (let i = parsed.length - 1; i >= 0; i--) {
      const item = parsed[i];
      if ((item[2] === 'important') !== important || SetHas(seen, item[0])) continue;
      SetAdd(seen, item[0]);
      styleListPush(winners, item);
    }
  }
  for (let i = winners.length - 1; i >= 0; i--) {
    const item = winners[i];
    MapSet(style.declarations, item[0], { __proto__: null, value: item[1], priority: item[2], pending: item[3] });
  }
  if (sync) syncStyleAttribute(style);
}
function requireStyleDeclaration(receiver) {
  const style = receiver !== null && typeof receiver === 'object' ? WeakMapGet(styleDeclarationStates, receiver) : undefined;
  if (style === undefined) throw illegalInvocation('CSSStyleDeclaration');
  return style;
}
class CSSStyleDeclarationInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get cssText() {
    const style = requireStyleDeclaration(this);
    return style.computed !== undefined ? '' : serializeStyleDeclarations(style);
  }
  set cssText(value) {
    const style = requireStyleDeclaration(this);
    if (style.computed !== undefined) {
      throw domException('NoModificationAllowedError',
        "Failed to set the 'cssText' property on 'CSSStyleDeclaration': These styles are computed, and therefore read-only.");
    }
    replaceStyleText(style, value === null ? '' : webIdlDomString(value));
  }
  get length() {
    const style = requireStyleDeclaration(this);
    return style.computed !== undefined ? style.current(style.computed).names.length : styleMapSize(style.declarations);
  }
  item(index) {
    const style = requireStyleDeclaration(this);
    requireArguments("'item' on 'CSSStyleDeclaration'", arguments.length, 1);
    return styleDeclarationItem(style, webIdlUnsignedLong(index));
  }
  getPropertyValue(name) {
    const style = requireStyleDeclaration(this);
    requireArguments("'getPropertyValue' on 'CSSStyleDeclaration'", arguments.length, 1);
    if (style.computed !== undefined) return computedPropertyValue(style.current(style.computed), webIdlDomString(name));
    return cssomDeclarationValue(style.declarations, styleDeclarationName(webIdlDomString(name)));
  }
  getPropertyPriority(name) {
    const style = requireStyleDeclaration(this);
    requireArguments("'getPropertyPriority' on 'CSSStyleDeclaration'", arguments.length, 1);
    if (style.computed !== undefined) return '';
    return cssomDeclarationPriority(style.declarations, styleDeclarationName(webIdlDomString(name)));
  }
  setProperty(name, value, priority = '') {
    const style = requireStyleDeclaration(this);
    requireArguments("'setProperty' on 'CSSStyleDeclaration'", arguments.length, 2);
    if (style.computed !== undefined) throw computedReadOnly("execute 'setProperty'", styleDeclarationName(webIdlDomString(name)));
    setStyleProperty(style, webIdlDomString(name), value === null ? '' : webIdlDomString(value), priority);
  }
  removeProperty(name) {
    const style = requireStyleDeclaration(this);
    requireArguments("'removeProperty' on 'CSSStyleDeclaration'", arguments.length, 1);
    if (style.computed !== undefined) throw computedReadOnly("execute 'removeProperty'", styleDeclarationName(webIdlDomString(name)));
    return removeStyleProperty(style, webIdlDomString(name));
  }
  get parentRule() {
    const style = requireStyleDeclaration(this);
    return style.rule !== undefined ? style.rule.object : null;
  }
}
function computedReadOnly(operation, name) {
  return domException('NoModificationAllowedError', 'Failed to ' + operation + " on 'CSSStyleDeclaration': These styles are " +
    "computed, and therefore the '" + name + "' property is read-only.");
}
// Whether a script name (marginTop, cssFloat, webkitTransform) names a property the engine knows.
function knownStyleName(name) {
  return !styleStartsWith(name, '--') && typeof engineDeclarationValid === 'function' &&
    FunctionCall(engineDeclarationValid, native, name, 'inherit') === 1;
}
const cssStyleDeclarationMembers = new SetCtor(ReflectOwnKeys(CSSStyleDeclarationInterface.prototype));
const CSS_DECLARATION_INDEX = /^(?:0|[1-9][0-9]*)$/;
function styleDeclarationItem(style, index) {
  if (style.computed !== undefined) {
    const names = style.current(style.computed).names;
    return index < names.length ? names[index] : '';
  }
  let found = '';
  let at = 0;
  MapForEach(style.declarations, (entry, name) => {
    if (at++ === index) found = name;
  });
  return found;
}
function isStyleMember(target, key) {
  return typeof key === 'symbol' || SetHas(cssStyleDeclarationMembers, key) || ReflectHas(ObjectPrototype, key) ||
    ObjectHasOwn(target, key);
}
// The declaration object of an element's inline style, made on first use.
function inlineStyleOf(state) {
  if (state.inlineStyle !== undefined) return state.inlineStyle;
  const style = { __proto__: null, element: state, declarations: new MapCtor(), object: null, rule: undefined };
  styleDeclarationObject(style);
  state.inlineStyle = style;
  const attribute = getAttributeValue(state, 'style');
  if (attribute !== null) replaceStyleText(style, attribute, false);
  return style;
}
// One handler for every declaration object: the block is the one its target maps to, so an
// element's style object carries no closures of its own.
const styleDeclarationHandler = {
  __proto__: null,
  get(object, key, receiver) {
    if (isStyleMember(object, key)) return ReflectGet(object, key, receiver);
    const style = WeakMapGet(styleDeclarationStates, object);
    if (styleRegExpTest(CSS_DECLARATION_INDEX, key)) {
      const name = styleDeclarationItem(style, NumberCtor(key));
      return name === '' ? undefined : name;
    }
    return cssomDeclarationValue(style.declarations, directStyleName(key));
  },
  set(object, key, value, receiver) {
    if (isStyleMember(object, key)) return ReflectSet(object, key, value, receiver);
    const name = key === 'webkitMaskComposite' || key === 'WebkitMaskComposite' ? '-webkit-mask-composite' : directStyleName(key);
    setStyleProperty(WeakMapGet(styleDeclarationStates, object), name, value === null ? '' : webIdlDomString(value), '');
    return true;
  },
  deleteProperty(object, key) {
    if (isStyleMember(object, key)) return ReflectDeleteProperty(object, key);
    removeStyleProperty(WeakMapGet(styleDeclarationStates, object), directStyleName(key));
    return true;
  },
  has(object, key) {
    if (isStyleMember(object, key)) return true;
    return cssomDeclarationValue(WeakMapGet(styleDeclarationStates, object).declarations, directStyleName(key)) !== '';
  },
  ownKeys(object) {
    const style = WeakMapGet(styleDeclarationStates, object);
    const keys = newList();
    let index = 0;
    MapForEach(style.declarations, () => { styleListPush(keys, '' + index++); });
    MapForEach(style.declarations, (entry, name) => { styleListPush(keys, stylePropertyName(name)); });
    const own = ReflectOwnKeys(object);
    for (let i = 0; i < own.length; i++) styleListPush(keys, own[i]);
    return publicArray(keys);
  },
  getOwnPropertyDescriptor(object, key) {
    if (typeof key === 'symbol' || ObjectHasOwn(object, key)) return ReflectGetOwnPropertyDescriptor(object, key);
    const style = WeakMapGet(styleDeclarationStates, object);
    let value;
    if (styleRegExpTest(CSS_DECLARATION_INDEX, key)) {
      const name = styleDeclarationItem(style, NumberCtor(key));
      if (name === '') return undefined;
      value = name;
    } else {
      value = cssomDeclarationValue(style.declarations, directStyleName(key));
      if (value === '') return undefined;
    }
    return { value, writable: true, enumerable: true, configurable: true };
  },
};
// The script-visible object of a declaration block (an element's or a style rule's).
function styleDeclarationObject(style) {
  const target = new CSSStyleDeclarationInterface(nodeToken);
  const proxy = new ProxyCtor(target, styleDeclarationHandler);
  WeakMapSet(styleDeclarationStates, proxy, style);
  WeakMapSet(styleDeclarationStates, target, style);
  style.object = proxy;
  return proxy;
}
const validityAttributeOwners = new SetCtor(['input', 'textarea', 'select', 'option', 'optgroup', 'button', 'fieldset', 'form',
  'output', 'object']);
// The attribute seam: a `style` attribute written by anything but the declaration reparses it.
// `svgShortcut`: the attribute seam found the change reaches paint without a layout.
function styleAttributeChanged(state, name, svgShortcut) {
  if (state.type !== ELEMENT_NODE) return;
  if (name === 'style') {
    if (!styleAttributeWriting) {
      if (state.inlineStyle !== undefined) replaceStyleText(state.inlineStyle, getAttributeValue(state, 'style') ?? '', false);
      else if (state.namespace === HTML_NAMESPACE || state.namespace === SVG_NAMESPACE_URI || state.namespace === MATHML_NAMESPACE) {
        inlineStyleOf(state);
      }
    }
    if (styleAttributeWriting) return;
    layoutElementInputChanged(state, 'attribute:style');
    return;
  }
  // The attributes give the default checkedness and selectedness, which other controls' follow.
  // Attributes that move a control between radio groups or forms, or editable content that reaches
  // the descendants, can turn elements the control's reach no longer names: every element then.
  // A <button>'s type moves it in no group; it turns its form's default button, named apart.
  const buttonType = name === 'type' && state.namespace === HTML_NAMESPACE && state.localName === 'button';
  const reach = (name === 'type' && !buttonType) || name === 'name' || name === 'form' || name === 'id' ||
    name === 'contenteditable' ? null : state;
  if (buttonType) noteButtonTypeChanged(state);
  if (name === 'checked' || name === 'selected' || name === 'multiple' || name === 'type') noteCheckednessChanged(reach);
  if (name === 'disabled') noteDisabledChanged(reach);
  if (name === 'required' || name === 'readonly' || name === 'disabled' || name === 'type' || name === 'contenteditable' ||
    name === 'checked' || name === 'selected' || (name === 'value' && state.localName === 'progress')) noteFormStateChanged(reach);
  // Any attribute of a form part may be a constraint (min, pattern, form, name of a radio group...).
  if (validitySelectorsPresent && state.namespace === HTML_NAMESPACE &&
    (SetHas(validityAttributeOwners, state.localName) || isFormAssociatedCustom(state))) noteValidityInputsChanged(reach);
  // Layer transforms and SVG geometry reach paint through the style pass without a layout.
  layoutElementInputChanged(state, svgShortcut ? 'svg-transform' : attributeChangeCause(name));
}

export { styleDeclarationStates, styleDeclarationName, directStyleName, serializeStyleDeclarations,
  engineDeclarationValid, mapLegacyMaskComposite, replaceStyleText, CSSStyleDeclarationInterface, computedReadOnly, knownStyleName,
  CSS_DECLARATION_INDEX, isStyleMember, inlineStyleOf, styleDeclarationObject, styleAttributeChanged };
