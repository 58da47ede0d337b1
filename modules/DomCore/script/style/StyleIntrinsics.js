// The few intrinsics the style side needs beyond the frame's, captured before guest code runs.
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
