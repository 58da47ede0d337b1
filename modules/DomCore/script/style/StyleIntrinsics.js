// The few intrinsics the style side needs beyond the frame's, captured before guest code runs.
import '../components/tree-hooks.js'; // evaluated before this module
import { ArrayCtor, Float64ArrayCtor, JSONObject, MapCtor, MathObject, NumberCtor, ObjectCreate, ObjectCtor,
  ObjectGetPrototypeOf, ReflectApply, ReflectGetOwnPropertyDescriptor, RegExpExec, SetAdd, SetCtor, StringCtor,
  StringIndexOf, StringSlice, WeakMapCtor, newList, uncurry } from '../frame/intrinsics.js';
const styleJsonParse = JSONObject.parse;
const styleJsonStringify = JSONObject.stringify;
const styleNumberIsSafeInteger = NumberCtor.isSafeInteger;
const styleStringTrim = uncurry(StringCtor.prototype.trim);
const styleStringReplace = uncurry(StringCtor.prototype.replace);
const styleStringToUpperCase = uncurry(StringCtor.prototype.toUpperCase);
const styleStringSplit = uncurry(StringCtor.prototype.split);
const styleRegExpTest = (pattern, text) => RegExpExec(pattern, text) !== null;
const styleArrayIsArray = ArrayCtor.isArray;
const styleObjectKeys = ObjectCtor.keys;
const styleMathRound = MathObject.round;
const styleMapSize = uncurry(ReflectGetOwnPropertyDescriptor(MapCtor.prototype, 'size').get);
const styleMapClear = uncurry(MapCtor.prototype.clear);
const styleTypedArraySet = uncurry(ObjectGetPrototypeOf(Float64ArrayCtor.prototype).set);
function styleListPush(list, value) {
  list[list.length] = value;
}
function styleStartsWith(text, prefix) {
  return text.length >= prefix.length && StringSlice(text, 0, prefix.length) === prefix;
}
function styleEndsWith(text, suffix) {
  return text.length >= suffix.length && StringSlice(text, text.length - suffix.length) === suffix;
}
// A plain object with no prototype, from [key, value] pairs.
function styleRecord() {
  return ObjectCreate(null);
}
function styleCopyRecord(source) {
  const copy = ObjectCreate(null);
  const keys = styleObjectKeys(source);
  for (let i = 0; i < keys.length; i++) copy[keys[i]] = source[keys[i]];
  return copy;
}
const styleStringFromCodePoint = StringCtor.fromCodePoint;
const styleNumberToPrecision = uncurry(NumberCtor.prototype.toPrecision);
const styleWeakMapDelete = uncurry(WeakMapCtor.prototype.delete);
const styleNumberIsNaN = NumberCtor.isNaN;
const styleMathPow = MathObject.pow;
// Splitting and replacing without String.prototype.split/replace, which consult guest-patchable
// Symbol.split/Symbol.replace methods.
function styleSplit(text, separator) {
  const out = newList();
  let from = 0;
  for (;;) {
    const at = StringIndexOf(text, separator, from);
    if (at < 0) {
      styleListPush(out, StringSlice(text, from));
      return out;
    }
    styleListPush(out, StringSlice(text, from, at));
    from = at + separator.length;
  }
}
// Items between runs of ASCII white space (and commas when asked); an empty text gives [''].
function styleSplitWhitespace(text, commas = false) {
  const out = newList();
  let start = -1;
  for (let i = 0; i <= text.length; i++) {
    const c = text[i];
    const gap = c === undefined || c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || (commas && c === ',');
    if (gap) {
      if (start >= 0) styleListPush(out, StringSlice(text, start, i));
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  if (out.length === 0) styleListPush(out, '');
  return out;
}
// Replaces every match of a global pattern with replacer(...match).
function styleReplaceMatches(pattern, text, replacer) {
  let out = '';
  let from = 0;
  pattern.lastIndex = 0;
  for (;;) {
    const match = RegExpExec(pattern, text);
    if (match === null) return out + StringSlice(text, from);
    const args = newList();
    for (let i = 0; i < match.length; i++) styleListPush(args, match[i]);
    out += StringSlice(text, from, match.index) + ReflectApply(replacer, undefined, args);
    from = match.index + match[0].length;
    if (match[0].length === 0) pattern.lastIndex++;
  }
}
function styleSetOf(list) {
  const set = new SetCtor();
  for (let i = 0; i < list.length; i++) SetAdd(set, list[i]);
  return set;
}
// Items between top-level runs of ASCII white space: brackets and quoted text stay together.
function styleSplitTopLevelWhitespace(text) {
  const out = newList();
  let depth = 0;
  let quote = '';
  let start = -1;
  for (let i = 0; i <= text.length; i++) {
    const c = text[i];
    if (quote !== '') {
      if (c === '\\') i++;
      else if (c === quote) quote = '';
      continue;
    }
    const gap = c === undefined || (depth === 0 && (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f'));
    if (gap) {
      if (start >= 0) styleListPush(out, StringSlice(text, start, i));
      start = -1;
      continue;
    }
    if (start < 0) start = i;
    if (c === '"' || c === "'") quote = c;
    else if (c === '(' || c === '[') depth++;
    else if ((c === ')' || c === ']') && depth > 0) depth--;
  }
  if (out.length === 0) styleListPush(out, '');
  return out;
}

export { styleJsonParse, styleJsonStringify, styleNumberIsSafeInteger, styleStringTrim, styleStringToUpperCase,
  styleRegExpTest, styleArrayIsArray, styleObjectKeys, styleMathRound, styleMapSize, styleMapClear,
  styleTypedArraySet, styleListPush, styleStartsWith, styleEndsWith, styleCopyRecord, styleStringFromCodePoint,
  styleNumberToPrecision, styleWeakMapDelete, styleNumberIsNaN, styleMathPow, styleSplit, styleSplitWhitespace,
  styleReplaceMatches, styleSetOf, styleSplitTopLevelWhitespace };
