// The script's own cascade over author rules, for elements the engine did not style (a host
// without the engine, disconnected elements): style elements' rules with a small selector
// matcher, inline style, inheritance and element defaults.
import './StyleClient.js'; // evaluated before this module
import { MapCtor, MapForEach, MapGet, MapSet, MathMax, MathMin, NumberCtor, NumberIsFinite, ObjectFreeze, RegExpExec,
  StringCtor, StringIndexOf, StringSlice, asciiLower, asciiWhitespace, mutationArrayIndexOf, mutationArraySlice,
  newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { DOCUMENT_NODE, ELEMENT_NODE, isConnectedState, nextSiblingState, previousSiblingState } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { styleEndsWith, styleListPush, styleMapClear, styleMapSize, styleReplaceMatches, styleSplitWhitespace,
  styleStartsWith } from './StyleIntrinsics.js';
import { cssIdentifierChar, cssIdentifierRunEnd, cssInertEnd, cssPriorityStart, splitStyleTopLevel, stripCssComments,
  unescapeCssIdentifier } from './CssScanner.js';
import { styleClassesOf } from './StyleSnapshot.js';
import { styleDeclarationName } from './InlineStyle.js';
import { cssomStyleElementText, documentStyleElements } from './CssomSheets.js';
import { viewportState } from '../window/globals.js';
const fallbackRuleCache = new MapCtor();
// A compound: { type, id, classes, attributes: [{ name, op, value }], pseudos } ; an arm is a list of
// [compound, combinator-to-the-left] from right to left.
function parseFallbackCompound(text) {
  const compound = { __proto__: null, type: null, id: null, classes: newList(), attributes: newList(), pseudos: newList() };
  let i = 0;
  const ident = () => {
    const end = cssIdentifierRunEnd(text, i);
    const name = unescapeCssIdentifier(StringSlice(text, i, end));
    i = end;
    return name;
  };
  if (text[i] === '*') i++;
  else if (cssIdentifierChar(text[i])) compound.type = asciiLower(ident());
  while (i < text.length) {
    const c = text[i];
    if (c === '#') { i++; compound.id = ident(); }
    else if (c === '.') { i++; styleListPush(compound.classes, ident()); }
    else if (c === '[') {
      const close = StringIndexOf(text, ']', i);
      if (close < 0) return null;
      const match = RegExpExec(/^\[\s*([-\w]+)\s*(?:([~^$*|]?=)\s*(?:"([^"]*)"|'([^']*)'|([-\w]+))\s*)?\]$/, StringSlice(text, i, close + 1));
      if (match === null) return null;
      styleListPush(compound.attributes, { __proto__: null, name: asciiLower(match[1]), op: match[2] ?? null,
        value: match[3] ?? match[4] ?? match[5] ?? null });
      i = close + 1;
    } else if (c === ':') {
      i++;
      const name = asciiLower(ident());
      if (name !== 'root' && name !== 'first-child' && name !== 'last-child' && name !== 'only-child') return null;
      styleListPush(compound.pseudos, name);
    } else return null;
  }
  return compound;
}
function parseFallbackSelector(text) {
  const arms = newList();
  const items = splitStyleTopLevel(text, ',');
  for (let a = 0; a < items.length; a++) {
    const parts = newList();
    const source = styleReplaceMatches(/\s*([>+~])\s*/g, items[a], (whole, combinator) => ' ' + combinator + ' ');
    const tokens = styleSplitWhitespace(trimCssWhitespace(source));
    let combinator = null;
    let ok = tokens.length > 0 && tokens[0] !== '';
    let ids = 0;
    let classes = 0;
    let types = 0;
    for (let t = 0; ok && t < tokens.length; t++) {
      const token = tokens[t];
      if (token === '>' || token === '+' || token === '~') { combinator = token; continue; }
      const compound = parseFallbackCompound(token);
      if (compound === null) { ok = false; break; }
      if (compound.id !== null) ids++;
      classes += compound.classes.length + compound.attributes.length + compound.pseudos.length;
      if (compound.type !== null) types++;
      styleListPush(parts, { __proto__: null, compound, combinator: parts.length === 0 ? null : (combinator ?? ' ') });
      combinator = null;
    }
    if (ok && parts.length > 0) styleListPush(arms, { __proto__: null, parts, specificity: ids * 10000 + classes * 100 + types });
  }
  return arms;
}
function fallbackCompoundMatches(state, compound) {
  if (state === null || state.type !== ELEMENT_NODE) return false;
  if (compound.type !== null && state.localName !== compound.type) return false;
  if (compound.id !== null && getAttributeValue(state, 'id') !== compound.id) return false;
  if (compound.classes.length > 0) {
    const classes = styleClassesOf(state);
    for (let i = 0; i < compound.classes.length; i++) if (mutationArrayIndexOf(classes, compound.classes[i]) < 0) return false;
  }
  for (let i = 0; i < compound.attributes.length; i++) {
    const test = compound.attributes[i];
    const value = getAttributeValue(state, test.name);
    if (value === null) return false;
    if (test.op === '=' && value !== test.value) return false;
    if (test.op === '~=' && mutationArrayIndexOf(styleSplitWhitespace(value), test.value) < 0) return false;
    if (test.op === '^=' && !(test.value !== '' && styleStartsWith(value, test.value))) return false;
    if (test.op === '$=' && !(test.value !== '' && styleEndsWith(value, test.value))) return false;
    if (test.op === '*=' && !(test.value !== '' && StringIndexOf(value, test.value) >= 0)) return false;
    if (test.op === '|=' && !(value === test.value || styleStartsWith(value, test.value + '-'))) return false;
  }
  for (let i = 0; i < compound.pseudos.length; i++) {
    const name = compound.pseudos[i];
    if (name === 'root' && !(state.parent !== null && state.parent.type === DOCUMENT_NODE)) return false;
    const previous = fallbackPreviousElementSibling(state);
    const next = fallbackNextElementSibling(state);
    if ((name === 'first-child' || name === 'only-child') && previous !== undefined) return false;
    if ((name === 'last-child' || name === 'only-child') && next !== undefined) return false;
  }
  return true;
}
function fallbackPreviousElementSibling(state) {
  for (let node = previousSiblingState(state); node !== undefined; node = previousSiblingState(node)) if (node.type === ELEMENT_NODE) return node;
  return undefined;
}
function fallbackNextElementSibling(state) {
  for (let node = nextSiblingState(state); node !== undefined; node = nextSiblingState(node)) if (node.type === ELEMENT_NODE) return node;
  return undefined;
}
// Right to left: part 0 is the subject; each part's combinator joins it to the part after it.
function fallbackArmMatches(arm, state, index = 0) {
  const part = arm.parts[arm.parts.length - 1 - index];
  if (!fallbackCompoundMatches(state, part.compound)) return false;
  if (index === arm.parts.length - 1) return true;
  const combinator = part.combinator;
  if (combinator === '>') return state.parent !== null && fallbackArmMatches(arm, state.parent, index + 1);
  if (combinator === '+') { const p = fallbackPreviousElementSibling(state); return p !== undefined && fallbackArmMatches(arm, p, index + 1); }
  if (combinator === '~') {
    for (let p = fallbackPreviousElementSibling(state); p !== undefined; p = fallbackPreviousElementSibling(p)) if (fallbackArmMatches(arm, p, index + 1)) return true;
    return false;
  }
  for (let p = state.parent; p !== null && p.type === ELEMENT_NODE; p = p.parent) if (fallbackArmMatches(arm, p, index + 1)) return true;
  return false;
}
// The rule entries of one sheet text: { arms, declarations, media } in order.
// The style rules of a sheet's text, each with its selector arms as `selectorsOf` reads the
// header (the fallback's small matcher by default; null or none for a rule it cannot read).
function parseCssRules(text, selectorsOf = parseFallbackSelector) {
  const cache = selectorsOf === parseFallbackSelector ? fallbackRuleCache : null;
  const cached = cache === null ? undefined : MapGet(cache, text);
  if (cached !== undefined) return cached;
  const rules = newList();
  const source = stripCssComments(text);
  const parse = (body, media) => {
    let i = 0;
    while (i < body.length) {
      while (i < body.length && asciiWhitespace(body[i])) i++;
      if (i >= body.length) break;
      const open = StringIndexOf(body, '{', i);
      const semicolon = StringIndexOf(body, ';', i);
      if (body[i] === '@' && semicolon >= 0 && (open < 0 || semicolon < open)) { i = semicolon + 1; continue; }
      if (open < 0) break;
      let depth = 1;
      let close = open + 1;
      while (close < body.length && depth > 0) {
        const inert = cssInertEnd(body, close);
        if (inert >= 0) { close = inert; continue; }
        if (body[close] === '{') depth++;
        else if (body[close] === '}') depth--;
        close++;
      }
      if (depth !== 0) break;
      const header = trimCssWhitespace(StringSlice(body, i, open));
      const inner = StringSlice(body, open + 1, close - 1);
      if (header[0] === '@') {
        const lower = asciiLower(header);
        if (styleStartsWith(lower, '@media')) {
          const nested = mutationArraySlice(media);
          styleListPush(nested, trimCssWhitespace(StringSlice(header, 6)));
          parse(inner, nested);
        }
      } else {
        const arms = selectorsOf(header);
        if (arms !== null && arms.length > 0) {
          styleListPush(rules, { __proto__: null, arms, declarations: fallbackDeclarations(inner), media });
        }
      }
      i = close;
    }
  };
  parse(source, newList());
  if (cache === null) return rules;
  if (styleMapSize(cache) >= 1024) styleMapClear(cache);
  if (text.length <= 65536) MapSet(cache, text, rules);
  return rules;
}
function fallbackDeclarations(body) {
  const out = newList();
  const parts = splitStyleTopLevel(body, ';');
  for (let i = 0; i < parts.length; i++) {
    const colon = StringIndexOf(parts[i], ':');
    if (colon <= 0) continue;
    const rawName = trimCssWhitespace(StringSlice(parts[i], 0, colon));
    const name = styleStartsWith(rawName, '--') ? rawName : styleDeclarationName(rawName);
    let value = trimCssWhitespace(StringSlice(parts[i], colon + 1));
    const bang = cssPriorityStart(value);
    const important = bang >= 0;
    if (important) value = trimCssWhitespace(StringSlice(value, 0, bang));
    if (value === '') continue;
    styleListPush(out, { __proto__: null, name, value, important });
  }
  return out;
}
// A media condition the fallback understands: screen, all, and min/max-width/height in px, over
// the page's viewport or the one given.
function fallbackCssMediaMatches(condition, viewportWidth = viewportState.width, viewportHeight = viewportState.height) {
  const text = asciiLower(trimCssWhitespace(condition));
  if (text === '' || text === 'all' || text === 'screen') return true;
  const match = RegExpExec(/^(?:(?:only\s+)?(?:screen|all)\s+and\s+)?\(\s*(min|max)-(width|height)\s*:\s*([0-9.]+)px\s*\)$/, text);
  if (match === null) return false;
  const size = match[2] === 'width' ? viewportWidth : viewportHeight;
  const limit = NumberCtor(match[3]);
  return match[1] === 'min' ? size >= limit : size <= limit;
}
function collectCssRules() {
  const rules = newList();
  const elements = documentStyleElements();
  for (let e = 0; e < elements.length; e++) {
    const parsed = parseCssRules(cssomStyleElementText(elements[e]));
    for (let i = 0; i < parsed.length; i++) styleListPush(rules, parsed[i]);
  }
  return rules;
}
// The winning declarations of the element's matching rules, in cascade order, then inline style.
function fallbackCascadedDeclarations(state) {
  const candidates = newList();
  const rules = isConnectedState(state) ? collectCssRules() : newList();
  for (let r = 0; r < rules.length; r++) {
    const rule = rules[r];
    let mediaOk = true;
    for (let m = 0; m < rule.media.length; m++) if (!fallbackCssMediaMatches(rule.media[m])) mediaOk = false;
    if (!mediaOk) continue;
    let specificity = -1;
    for (let a = 0; a < rule.arms.length; a++) {
      if (rule.arms[a].specificity > specificity && fallbackArmMatches(rule.arms[a], state)) specificity = rule.arms[a].specificity;
    }
    if (specificity < 0) continue;
    for (let d = 0; d < rule.declarations.length; d++) {
      const declaration = rule.declarations[d];
      styleListPush(candidates, { __proto__: null, name: declaration.name, value: declaration.value,
        important: declaration.important, inline: false, specificity, order: candidates.length });
    }
  }
  const style = state.inlineStyle;
  if (style !== undefined) {
    MapForEach(style.declarations, (entry, name) => {
      // A longhand waiting for a shorthand's substitution has no value of its own here.
      if (entry.pending !== undefined) return;
      styleListPush(candidates, { __proto__: null, name, value: entry.value, important: entry.priority === 'important',
        inline: true, specificity: 0, order: candidates.length });
    });
  }
  const winners = new MapCtor();
  for (let i = 0; i < candidates.length; i++) {
    const candidate = candidates[i];
    const previous = MapGet(winners, candidate.name);
    if (previous === undefined || declarationWins(candidate, previous)) MapSet(winners, candidate.name, candidate);
  }
  return winners;
}
function declarationWins(candidate, previous) {
  if (candidate.important !== previous.important) return candidate.important;
  if (candidate.inline !== previous.inline) return candidate.inline;
  if (candidate.specificity !== previous.specificity) return candidate.specificity > previous.specificity;
  return candidate.order >= previous.order;
}
function resolveFallbackFontWeight(value, parentWeight) {
  const parent = NumberCtor(parentWeight);
  const p = NumberIsFinite(parent) ? parent : 400;
  if (value === 'bolder') return StringCtor(p < 350 ? 400 : p < 550 ? 700 : MathMax(900, p));
  if (value === 'lighter') return StringCtor(p < 550 ? MathMin(100, p) : p < 750 ? 400 : 700);
  if (value === 'bold') return '700';
  if (value === 'normal') return '400';
  return value;
}
const fallbackFontSizeKeywords = ObjectFreeze({ __proto__: null, 'xx-small': 9.6, 'x-small': 12, small: 13.333333333333334,
  medium: 16, large: 18, 'x-large': 24, 'xx-large': 32, 'xxx-large': 48 });
function resolveFallbackFontSize(value, parentSize) {
  const parsedParent = NumberCtor(StringSlice(parentSize, 0, parentSize.length - 2));
  const parent = NumberIsFinite(parsedParent) ? parsedParent : 16;
  const keyword = fallbackFontSizeKeywords[value];
  if (keyword !== undefined) return keyword + 'px';
  if (value === 'smaller') return parent / 1.2 + 'px';
  if (value === 'larger') return parent * 1.2 + 'px';
  const match = RegExpExec(/^([0-9.]+)(px|em|rem|%)$/, value);
  if (match === null) return parent + 'px';
  const n = NumberCtor(match[1]);
  const px = match[2] === 'px' ? n : match[2] === 'em' ? n * parent : match[2] === 'rem' ? n * 16 : n * parent / 100;
  return px + 'px';
}

export { parseCssRules, fallbackDeclarations, fallbackCssMediaMatches, fallbackCascadedDeclarations, declarationWins,
  resolveFallbackFontWeight, resolveFallbackFontSize };
