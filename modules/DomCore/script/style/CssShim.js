// Properties the engine's CSS library lacks travel as custom properties ("carriers"): the rewrite
// turns each author declaration of a shimmed property into its carrier with a canonical value, and
// the row reader turns the carrier back into the property's computed value.
import './CssColors.js'; // evaluated before this module
import { ArrayJoin, ErrorCtor, FunctionCall, MapCtor, MapGet, MapSet, MathMax, MathMin, MathObject, NumberCtor,
  NumberIsFinite, ObjectCreate, ObjectFreeze, RegExpCtor, RegExpExec, SetAdd, SetCtor, SetHas, StringCtor,
  StringSlice, asciiLower, asciiWhitespace, newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { styleEndsWith, styleJsonParse, styleJsonStringify, styleListPush, styleMapClear, styleMapSize,
  styleMathRound, styleNumberToPrecision, styleObjectKeys, styleRegExpTest, styleReplaceMatches, styleSetOf,
  styleSplit, styleSplitTopLevelWhitespace, styleSplitWhitespace, styleStartsWith } from './StyleIntrinsics.js';
import { cssDeclarationBody, cssDeclarationName, cssDeclarationValueEnd, cssIdentifierTokens, cssInertEnd,
  reportStyleUnsupportedCss, splitStyleTopLevel, stripCssComments } from './CssScanner.js';
import { parseCssColor } from './CssColors.js';
import { enginePropertyNames } from './UserAgentSheet.js';
import { mapLegacyMaskComposite } from './InlineStyle.js';
import { styleComputeNative } from './StyleClient.js';
import { viewportState } from '../window/globals.js';
const shimmedCssCustomPrefix = '--tovarin-';
function cssOneKeyword(allowed) {
  const set = styleSetOf(styleSplit(allowed, ' '));
  return (text) => {
    const tokens = cssIdentifierTokens(text);
    return tokens !== null && tokens.length === 1 && SetHas(set, tokens[0]) ? tokens[0] : null;
  };
}
function svgKeyword(allowed) {
  const set = styleSetOf(styleSplit(allowed, ' '));
  return (text) => {
    const word = asciiLower(trimCssWhitespace(text));
    return SetHas(set, word) ? word : null;
  };
}
const CSS_PLAIN_NUMBER = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[+-]?[0-9]+)?$/;
function canonicalSvgUnit(text) {
  let value = trimCssWhitespace(text);
  let scale = 1;
  if (styleEndsWith(value, '%')) {
    value = StringSlice(value, 0, value.length - 1);
    scale = 100;
  }
  if (!styleRegExpTest(CSS_PLAIN_NUMBER, value)) return null;
  const number = NumberCtor(value) / scale;
  if (!NumberIsFinite(number)) return null;
  return StringCtor(MathMin(1, MathMax(0, number)));
}
function canonicalSvgLength(text) {
  const value = trimCssWhitespace(text);
  const number = styleEndsWith(value, 'px') ? StringSlice(value, 0, value.length - 2) : value;
  if (!styleRegExpTest(CSS_PLAIN_NUMBER, number)) return null;
  const parsed = NumberCtor(number);
  return NumberIsFinite(parsed) && parsed >= 0 ? value : null;
}
const SVG_DASH_LENGTH = /^([+-]?(?:\d*\.\d+|\d+\.?\d*)(?:[eE][+-]?\d+)?)(%|px)?$/;
function svgDashLength(text, negative) {
  const match = RegExpExec(SVG_DASH_LENGTH, text);
  if (match === null) return null;
  const number = NumberCtor(match[1]);
  return NumberIsFinite(number) && (negative || number >= 0) ? text : null;
}
function canonicalSvgDasharray(text) {
  const value = trimCssWhitespace(text);
  if (asciiLower(value) === 'none') return 'none';
  if (styleRegExpTest(/^,|,$|,\s*,/, value)) return null;
  const parts = styleSplitWhitespace(value, true);
  const out = newList();
  for (let i = 0; i < parts.length; i++) {
    if (parts[i] === '') continue;
    if (svgDashLength(parts[i], false) === null) return null;
    styleListPush(out, parts[i]);
  }
  return out.length === 0 ? null : ArrayJoin(out, ' ');
}
// A paint: none, a colour, or a paint server's url() (any URL: one that does not resolve paints its
// fallback, else nothing) with an optional fallback of none or a colour.
function canonicalSvgPaint(text) {
  const value = trimCssWhitespace(text);
  if (value === 'none' || asciiLower(value) === 'currentcolor' || parseCssColor(value) !== null) return value;
  const reference = svgPaintReference(value);
  if (reference === null) return null;
  const fallback = reference.fallback;
  if (fallback === '' || fallback === 'none' || asciiLower(fallback) === 'currentcolor' || parseCssColor(fallback) !== null) {
    return value;
  }
  return null;
}
// A paint's url() as { url, fallback } (the text after it), or null when it starts with none.
function svgPaintReference(value) {
  const match = RegExpExec(/^url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s'"]*))\s*\)([\s\S]*)$/i, value);
  if (match === null) return null;
  return { __proto__: null, url: match[1] ?? match[2] ?? match[3], fallback: trimCssWhitespace(match[4]) };
}
function cssRgbText(colour) {
  const r = styleMathRound(colour[0] * 255);
  const g = styleMathRound(colour[1] * 255);
  const b = styleMathRound(colour[2] * 255);
  return colour[3] < 1 ? 'rgba(' + r + ', ' + g + ', ' + b + ', ' + colour[3] + ')' : 'rgb(' + r + ', ' + g + ', ' + b + ')';
}
function canonicalAccentColor(text) {
  const value = asciiLower(trimCssWhitespace(text));
  if (value === 'auto' || value === 'currentcolor') return value;
  const colour = parseCssColor(value);
  return colour === null ? null : cssRgbText(colour);
}
function canonicalTextStroke(text) {
  const tokens = styleSplitTopLevelWhitespace(trimCssWhitespace(text));
  let width = null;
  let colour = null;
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token === '') continue;
    if (width === null && styleRegExpTest(/^(?:0|(?:\d*\.)?\d+(?:px|em|rem))$/i, token)) width = token;
    else if (colour === null && (asciiLower(token) === 'currentcolor' || parseCssColor(token) !== null)) colour = token;
    else return null;
  }
  if (width === null && colour === null) return null;
  return (width === null ? '0' : width) + ' ' + (colour === null ? 'currentcolor' : colour);
}
function canonicalPaintOrder(text) {
  const tokens = cssIdentifierTokens(text);
  if (tokens === null || tokens.length === 0) return null;
  if (tokens.length === 1 && tokens[0] === 'normal') return 'normal';
  const seen = new SetCtor();
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if ((t !== 'fill' && t !== 'stroke' && t !== 'markers') || SetHas(seen, t) || tokens.length > 3) return null;
    SetAdd(seen, t);
  }
  return ArrayJoin(tokens, ' ');
}
function canonicalBackgroundClip(text) {
  if (text === 'border-box') return text;
  const items = splitStyleTopLevel(text, ',');
  const out = newList();
  for (let i = 0; i < items.length; i++) {
    const item = asciiLower(items[i]);
    if (item !== 'border-box' && item !== 'padding-box' && item !== 'content-box' && item !== 'text') return null;
    styleListPush(out, item);
  }
  return ArrayJoin(out, ', ');
}
function canonicalTouchAction(text) {
  const tokens = cssIdentifierTokens(text);
  if (tokens === null || tokens.length === 0) return null;
  if (tokens.length === 1 && (tokens[0] === 'auto' || tokens[0] === 'none' || tokens[0] === 'manipulation')) return tokens[0];
  let x = null;
  let y = null;
  let zoom = null;
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t === 'pan-x' || t === 'pan-left' || t === 'pan-right') { if (x !== null) return null; x = t; }
    else if (t === 'pan-y' || t === 'pan-up' || t === 'pan-down') { if (y !== null) return null; y = t; }
    else if (t === 'pinch-zoom') { if (zoom !== null) return null; zoom = t; }
    else return null;
  }
  const out = newList();
  if (x !== null) styleListPush(out, x);
  if (y !== null) styleListPush(out, y);
  if (zoom !== null) styleListPush(out, zoom);
  return ArrayJoin(out, ' ');
}
const BACKDROP_FUNCTIONS = new SetCtor(['blur', 'hue-rotate', 'brightness', 'contrast', 'grayscale', 'invert',
  'opacity', 'saturate', 'sepia']);
function backdropAmount(argument, clampOne) {
  let text = trimCssWhitespace(argument);
  if (text === '') return '1';
  let scale = 1;
  if (styleEndsWith(text, '%')) { text = StringSlice(text, 0, text.length - 1); scale = 100; }
  if (!styleRegExpTest(CSS_PLAIN_NUMBER, text)) return null;
  let number = NumberCtor(text) / scale;
  if (!NumberIsFinite(number) || number < 0) return null;
  if (clampOne) number = MathMin(1, number);
  return StringCtor(NumberCtor(styleNumberToPrecision(number, 6)));
}
function canonicalBackdropFilter(text) {
  const value = asciiLower(trimCssWhitespace(text));
  if (value === 'none') return 'none';
  const out = newList();
  let rest = value;
  while (rest !== '') {
    const match = RegExpExec(/^([a-z-]+)\(([^()]*)\)\s*/, rest);
    if (match === null || !SetHas(BACKDROP_FUNCTIONS, match[1]) || out.length >= 32) return null;
    const name = match[1];
    const argument = trimCssWhitespace(match[2]);
    let written;
    if (name === 'blur') {
      const m = RegExpExec(/^([+]?(?:\d*\.\d+|\d+\.?\d*)(?:e[+-]?\d+)?)(px|em|rem)?$/, argument === '' ? '0px' : argument);
      if (m === null || !NumberIsFinite(NumberCtor(m[1])) || (m[2] === undefined && NumberCtor(m[1]) !== 0)) return null;
      written = 'blur(' + StringCtor(NumberCtor(m[1])) + (m[2] === undefined ? 'px' : m[2]) + ')';
    } else if (name === 'hue-rotate') {
      const m = RegExpExec(/^([+-]?(?:\d*\.\d+|\d+\.?\d*))(deg|grad|rad|turn)?$/, argument === '' ? '0' : argument);
      if (m === null) return null;
      const n = NumberCtor(m[1]);
      const degrees = m[2] === 'grad' ? n * 0.9 : m[2] === 'rad' ? n * 180 / MathObject.PI : m[2] === 'turn' ? n * 360 : n;
      written = 'hue-rotate(' + StringCtor(NumberCtor(styleNumberToPrecision(degrees, 6))) + 'deg)';
    } else {
      const amount = backdropAmount(argument, name === 'grayscale' || name === 'invert' || name === 'opacity' || name === 'sepia');
      if (amount === null) return null;
      written = name + '(' + amount + ')';
    }
    styleListPush(out, written);
    rest = StringSlice(rest, match[0].length);
  }
  return out.length === 0 ? null : ArrayJoin(out, ' ');
}
function canonicalSvgMiter(text) {
  const value = trimCssWhitespace(text);
  if (!styleRegExpTest(CSS_PLAIN_NUMBER, value)) return null;
  const number = NumberCtor(value);
  return NumberIsFinite(number) && number >= 1 ? StringCtor(number) : null;
}
function shimEntry(property, initial, inherited, rollback, canonical) {
  return ObjectFreeze({ __proto__: null, property, carrier: shimmedCssCustomPrefix + (property === '-webkit-text-stroke' ? 'text-stroke' : property),
    initial, inherited, rollback, canonical });
}
const shimmedCssProperties = ObjectFreeze([
  shimEntry('appearance', 'none', false, true, cssOneKeyword('none auto checkbox radio button menulist textfield searchfield textarea push-button square-button menulist-button')),
  shimEntry('filter', 'none', false, false, (text) => trimCssWhitespace(text)),
  shimEntry('-webkit-text-stroke', '0 currentcolor', true, false, canonicalTextStroke),
  shimEntry('paint-order', 'normal', true, false, canonicalPaintOrder),
  shimEntry('backdrop-filter', 'none', false, false, canonicalBackdropFilter),
  shimEntry('background-clip', 'border-box', false, false, canonicalBackgroundClip),
  shimEntry('accent-color', 'auto', true, true, canonicalAccentColor),
  shimEntry('touch-action', 'auto', false, false, canonicalTouchAction),
  shimEntry('overscroll-behavior-x', 'auto', false, false, cssOneKeyword('auto contain none')),
  shimEntry('overscroll-behavior-y', 'auto', false, false, cssOneKeyword('auto contain none')),
  shimEntry('fill', 'black', true, false, canonicalSvgPaint),
  shimEntry('fill-opacity', '1', true, false, canonicalSvgUnit),
  shimEntry('fill-rule', 'nonzero', true, false, svgKeyword('nonzero evenodd')),
  shimEntry('stroke', 'none', true, false, canonicalSvgPaint),
  shimEntry('stroke-width', '1', true, false, canonicalSvgLength),
  shimEntry('stroke-opacity', '1', true, false, canonicalSvgUnit),
  shimEntry('stroke-linecap', 'butt', true, false, svgKeyword('butt round square')),
  shimEntry('stroke-linejoin', 'miter', true, false, svgKeyword('miter round bevel')),
  shimEntry('stroke-miterlimit', '4', true, false, canonicalSvgMiter),
  shimEntry('stroke-dasharray', 'none', true, false, canonicalSvgDasharray),
  shimEntry('stroke-dashoffset', '0', true, false, (text) => svgDashLength(trimCssWhitespace(text), true)),
  shimEntry('text-anchor', 'start', true, false, svgKeyword('start middle end')),
  shimEntry('dominant-baseline', 'auto', true, false, svgKeyword('auto middle central hanging alphabetic')),
  shimEntry('stop-color', 'black', false, false, canonicalSvgPaint),
  shimEntry('stop-opacity', '1', false, false, canonicalSvgUnit),
  shimEntry('transform-box', 'view-box', false, false, svgKeyword('content-box border-box fill-box stroke-box view-box')),
]);
const shimmedCssByProperty = new MapCtor();
const shimmedCssPrivateNames = new SetCtor();
const shimmedCssInitialValues = ObjectCreate(null);
for (let i = 0; i < shimmedCssProperties.length; i++) {
  const entry = shimmedCssProperties[i];
  MapSet(shimmedCssByProperty, entry.property, entry);
  SetAdd(shimmedCssPrivateNames, entry.carrier);
  shimmedCssInitialValues[entry.property] = entry.initial;
}
const shimmedCssResetCss = (() => {
  const parts = newList();
  for (let i = 0; i < shimmedCssProperties.length; i++) {
    const entry = shimmedCssProperties[i];
    if (entry.inherited) continue;
    styleListPush(parts, entry.carrier + ': ' + (entry.property === 'background-clip' ? 'initial' : entry.initial) + ';');
  }
  return ' *, ::before, ::after { ' + ArrayJoin(parts, ' ') + ' }';
})();
const cssWideKeywords = new SetCtor(['initial', 'inherit', 'unset', 'revert', 'revert-layer']);
function cssWideKeywordOf(text) {
  const tokens = cssIdentifierTokens(text);
  return tokens !== null && tokens.length === 1 && SetHas(cssWideKeywords, tokens[0]) ? tokens[0] : null;
}
function shimmedCssKeywordValue(entry, keyword) {
  if (entry.rollback && (keyword === 'revert' || keyword === 'revert-layer')) return keyword;
  if (keyword === 'inherit' || (entry.inherited && (keyword === 'unset' || keyword === 'revert'))) return 'inherit';
  return entry.initial;
}
function cssValueUsesVariable(text) {
  return styleRegExpTest(/(?:^|[^\w-])var\(/i, stripCssComments(text));
}
function cssVariableValueValid(text) {
  const stripped = stripCssComments(text);
  let depth = 0;
  for (let i = 0; i < stripped.length; i++) {
    const c = stripped[i];
    if (c === '(') depth++;
    else if (c === ')') { if (--depth < 0) return false; }
    else if ((c === ';' || c === '!') && depth === 0) return false;
  }
  return styleRegExpTest(/var\(\s*--[\w-]+\s*[,)]/i, stripped);
}
function shimmedCssDeclarationValue(entry, source) {
  const { body, priority } = cssDeclarationBody(source);
  const value = trimCssWhitespace(body);
  let result;
  if (cssValueUsesVariable(value)) result = cssVariableValueValid(value) ? value : null;
  else {
    const keyword = cssWideKeywordOf(value);
    result = keyword !== null ? shimmedCssKeywordValue(entry, keyword) : entry.canonical(value);
  }
  return result === null ? null : result + priority;
}
function shimmedCssShorthandDeclarations(source) {
  const { body, priority } = cssDeclarationBody(source);
  const value = trimCssWhitespace(body);
  const x = MapGet(shimmedCssByProperty, 'overscroll-behavior-x');
  const y = MapGet(shimmedCssByProperty, 'overscroll-behavior-y');
  if (cssValueUsesVariable(value)) return null;
  const keyword = cssWideKeywordOf(value);
  let first;
  let second;
  if (keyword !== null) {
    first = keyword === 'inherit' ? 'inherit' : x.initial;
    second = keyword === 'inherit' ? 'inherit' : y.initial;
  } else {
    const tokens = cssIdentifierTokens(value);
    if (tokens === null || tokens.length < 1 || tokens.length > 2) return null;
    first = x.canonical(tokens[0]);
    second = y.canonical(tokens.length > 1 ? tokens[1] : tokens[0]);
    if (first === null || second === null) return null;
  }
  return x.carrier + ': ' + first + priority + '; ' + y.carrier + ': ' + second + priority;
}
function shimmedCssAllResets(source) {
  const { body, priority } = cssDeclarationBody(source);
  const keyword = cssWideKeywordOf(body);
  if (keyword === null) return '';
  let out = '';
  for (let i = 0; i < shimmedCssProperties.length; i++) {
    const entry = shimmedCssProperties[i];
    out += '; ' + entry.carrier + ': ' + shimmedCssKeywordValue(entry, keyword) + priority;
  }
  return out;
}
// The computed value of a shimmed property from its carrier's declared (cascaded) text.
function shimmedCssComputedValue(entry, declared, parentValue = entry.initial, nativeFilter = undefined) {
  if (entry.property === 'filter' && nativeFilter !== undefined) {
    if (typeof declared === 'string' && styleRegExpTest(/url\(/i, declared)) reportStyleUnsupportedCss('svg-filter', trimCssWhitespace(declared));
    return nativeFilter;
  }
  if (typeof declared !== 'string' || trimCssWhitespace(declared) === '') return entry.inherited ? parentValue : entry.initial;
  const text = trimCssWhitespace(declared);
  if (text === 'inherit') return parentValue;
  const canonical = entry.canonical(text);
  if (canonical === null) return entry.inherited ? parentValue : entry.initial;
  return canonical;
}
// Whether a `background` value is valid, as the engine parses it (cached per text); a value with a
// block or a declaration end in it never is, and without the engine every value is.
const backgroundValidityCache = new MapCtor();
function validBackgroundDeclaration(source) {
  const value = trimCssWhitespace('' + source);
  const end = cssDeclarationValueEnd(value, 0);
  if (end.block || end.index !== value.length) return false;
  if (enginePropertyNames.length === 0 || styleComputeNative === null) return true;
  const cached = MapGet(backgroundValidityCache, value);
  if (cached !== undefined) return cached;
  let valid = false;
  try {
    const reply = styleJsonParse(FunctionCall(styleComputeNative, native,
      styleJsonStringify({ __proto__: null, validateBackground: value }), 0));
    valid = reply !== null && typeof reply === 'object' && reply.backgroundValid === true;
  } catch (error) {
    valid = false;
  }
  if (styleMapSize(backgroundValidityCache) >= 256) styleMapClear(backgroundValidityCache);
  MapSet(backgroundValidityCache, value, valid);
  return valid;
}
// -- the rewrite for the cascade
const cascadeSheetCache = new MapCtor();
const cascadeBlockCache = new MapCtor();
function cachedRewrite(cache, text, depth) {
  const hit = MapGet(cache, text);
  if (hit !== undefined) return hit;
  const rewritten = rewriteCssForCascade(text, depth);
  if (styleMapSize(cache) >= 256) styleMapClear(cache);
  MapSet(cache, text, rewritten);
  return rewritten;
}
function styleSheetForCascade(text) { return cachedRewrite(cascadeSheetCache, text, 0); }
function declarationBlockForCascade(text) { return cachedRewrite(cascadeBlockCache, text, 1); }
function clearCascadeCssCache() {
  styleMapClear(cascadeSheetCache);
  styleMapClear(cascadeBlockCache);
}
const SHIM_NAME_ALIASES = ObjectFreeze({ __proto__: null, '-webkit-background-clip': 'background-clip',
  '-webkit-backdrop-filter': 'backdrop-filter', '-webkit-appearance': 'appearance', '-webkit-filter': 'filter' });
function cssEnvironmentValue(name) {
  const insets = { __proto__: null,
    'safe-area-inset-top': 'safeAreaInsetTop', 'safe-area-inset-right': 'safeAreaInsetRight',
    'safe-area-inset-bottom': 'safeAreaInsetBottom', 'safe-area-inset-left': 'safeAreaInsetLeft',
    'keyboard-inset-top': 'keyboardInsetTop', 'keyboard-inset-right': 'keyboardInsetRight',
    'keyboard-inset-bottom': 'keyboardInsetBottom', 'keyboard-inset-left': 'keyboardInsetLeft' };
  const key = insets[name];
  if (key === undefined) return undefined;
  const value = viewportState[key];
  return typeof value === 'number' && NumberIsFinite(value) ? value : 0;
}
function substituteCssEnvironment(text) {
  if (!styleRegExpTest(/env\(/i, text)) return text;
  return styleReplaceMatches(/\benv\(\s*([a-z-]+)\s*(?:,[^()]*)?\)/gi, text, (call, name) => {
    const value = cssEnvironmentValue(asciiLower(name));
    return value === undefined ? call : value + 'px';
  });
}
// Rewrites one sheet (depth 0) or declaration block (depth 1) so that shimmed properties reach the
// engine as carriers. Declarations are found at brace depth above 0, outside strings and comments.
// OPTIMIZATION: the rewrite changes only declarations of these names (written as they are, or with
// escapes) and env() calls; a text holding none of them, in any case, and no backslash is its own
// rewrite.
const cascadeRewriteNames = (() => {
  const names = newList();
  for (let i = 0; i < shimmedCssProperties.length; i++) {
    styleListPush(names, shimmedCssProperties[i].property);
    styleListPush(names, shimmedCssProperties[i].carrier);
  }
  const aliases = styleObjectKeys(SHIM_NAME_ALIASES);
  for (let i = 0; i < aliases.length; i++) styleListPush(names, aliases[i]);
  styleListPush(names, '-webkit-mask-composite');
  styleListPush(names, 'background');
  styleListPush(names, 'overscroll-behavior');
  styleListPush(names, 'all');
  for (let i = 0; i < names.length; i++) {
    if (!styleRegExpTest(/^[-a-z0-9]+$/, names[i])) throw new ErrorCtor('a shimmed CSS name needs escaping: ' + names[i]);
  }
  return new RegExpCtor(ArrayJoin(names, '|') + '|env\\(|\\\\', 'i');
})();
function rewriteCssForCascade(source, braceDepth) {
  if (!styleRegExpTest(cascadeRewriteNames, '' + source)) return '' + source;
  const text = substituteCssEnvironment('' + source);
  let out = '';
  let copied = 0;
  let depth = braceDepth;
  let paren = 0;
  let segment = 0;
  for (let i = 0; i < text.length;) {
    const c = text[i];
    const inert = cssInertEnd(text, i);
    if (inert >= 0) { i = inert; continue; }
    if (c === '(' || c === '[') { paren++; i++; continue; }
    if ((c === ')' || c === ']') && paren > 0) { paren--; i++; continue; }
    if (paren > 0) { i++; continue; }
    if (c === '{') { depth++; i++; segment = i; continue; }
    if (c === '}') { if (depth > 0) depth--; i++; segment = i; continue; }
    if (c === ';') { i++; segment = i; continue; }
    if (c !== ':' || depth === 0) { i++; continue; }
    const name = cssDeclarationName(StringSlice(text, segment, i));
    if (name === '') { i++; continue; }
    const end = cssDeclarationValueEnd(text, i + 1);
    if (end.block) { i++; continue; }
    const value = StringSlice(text, i + 1, end.index);
    let declStart = segment;
    while (declStart < i && asciiWhitespace(text[declStart])) declStart++;
    const declaration = StringSlice(text, declStart, end.index);
    let replacement = null;
    const property = SHIM_NAME_ALIASES[name] !== undefined ? SHIM_NAME_ALIASES[name] : name;
    if (styleStartsWith(name, '--')) {
      if (SetHas(shimmedCssPrivateNames, name)) replacement = '';
    } else if (name === '-webkit-mask-composite') {
      const parts = cssDeclarationBody(value);
      const mapped = mapLegacyMaskComposite(parts.body);
      replacement = mapped === null ? '' : 'mask-composite: ' + mapped + parts.priority;
    } else if (property === 'background') {
      const parts = cssDeclarationBody(value);
      const keyword = cssWideKeywordOf(parts.body);
      const reset = keyword === 'inherit' || keyword === 'revert' || keyword === 'revert-layer' ? keyword : 'initial';
      if (keyword !== null || validBackgroundDeclaration(parts.body)) {
        replacement = declaration + '; --tovarin-background-clip: ' + reset + parts.priority;
      }
    } else if (property === 'overscroll-behavior') {
      const carriers = shimmedCssShorthandDeclarations(value);
      replacement = carriers === null ? '' : carriers;
    } else if (property === 'all') {
      const resets = shimmedCssAllResets(value);
      if (resets !== '') replacement = declaration + resets;
    } else {
      const entry = MapGet(shimmedCssByProperty, property);
      if (entry !== undefined) {
        const carried = shimmedCssDeclarationValue(entry, value);
        if (property === 'filter') {
          replacement = declaration + (carried === null ? '' : '; ' + entry.carrier + ': ' + carried);
        } else {
          replacement = carried === null ? '' : entry.carrier + ': ' + carried;
        }
      }
    }
    if (replacement !== null) {
      out += StringSlice(text, copied, declStart) + replacement;
      copied = end.index;
      // A removed declaration takes its semicolon with it.
      if (replacement === '' && text[copied] === ';') copied++;
    }
    i = end.index;
    segment = i;
  }
  return out + StringSlice(text, copied);
}

export { shimmedCssCustomPrefix, canonicalSvgUnit, svgPaintReference, cssRgbText, shimmedCssProperties,
  shimmedCssByProperty, shimmedCssInitialValues, shimmedCssResetCss, cssWideKeywords, cssWideKeywordOf,
  cssValueUsesVariable, shimmedCssDeclarationValue, shimmedCssComputedValue, validBackgroundDeclaration,
  styleSheetForCascade, declarationBlockForCascade, SHIM_NAME_ALIASES };
