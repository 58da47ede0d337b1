// Intrinsics captured once, before any guest code runs: the DOM script never looks a method up on
// an object a guest can reach, so a game that patches String.prototype or Math changes nothing.
// These follow the frame's intrinsics (frame/intrinsics.js), which they extend.
// Function.prototype.call bound as a function of (this, ...arguments).
import 'layout-host/style/ComputedStyle.js'; // evaluated before this module
import { RegExpExec, StringIndexOf, StringSlice } from '../frame/intrinsics.js';
const uncurryThis = Function.prototype.bind.bind(Function.prototype.call);
const ArrayPush = uncurryThis(Array.prototype.push);
// A copy whose storage is its length: a list built by pushes keeps room for 17 or more entries.
const ArraySlice = uncurryThis(Array.prototype.slice);
const StringTrim = uncurryThis(String.prototype.trim);
const StringToUpperCase = uncurryThis(String.prototype.toUpperCase);
const MathFloor = Math.floor;
const MathRound = Math.round;
const NumberIsNaN = Number.isNaN;
const NumberParseFloat = Number.parseFloat;
const JSONStringify = JSON.stringify;
const FloatArray64 = Float64Array;

function stringEndsWith(text, suffix) {
  return text.length >= suffix.length && StringSlice(text, text.length - suffix.length) === suffix;
}

function stringStartsWith(text, prefix) {
  return text.length >= prefix.length && StringSlice(text, 0, prefix.length) === prefix;
}

// RegExp.prototype.test looks exec up on the object; the captured exec does not.
function RegExpTest(pattern, text) {
  return RegExpExec(pattern, text) !== null;
}

// Replaces every occurrence of a plain text (no patterns).
function StringReplaceAll(text, search, replacement) {
  let out = '';
  let from = 0;
  for (;;) {
    const at = StringIndexOf(text, search, from);
    if (at < 0) return out + StringSlice(text, from);
    out += StringSlice(text, from, at) + replacement;
    from = at + search.length;
  }
}

export { uncurryThis, ArrayPush, ArraySlice, StringTrim, StringToUpperCase, MathFloor, MathRound, NumberIsNaN,
  NumberParseFloat, JSONStringify, FloatArray64, stringEndsWith, stringStartsWith, RegExpTest, StringReplaceAll };
