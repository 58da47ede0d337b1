// Special schemes, percent-encode sets, percent-encoding and -decoding, and UTF-8 for URLs.
import { NumberToString, ObjectHasOwn, StringFromCharCode, callCharCodeAt, callCodePointAt, callPush,
  callToUpperCase, itemsOf } from '../intrinsics.js';
import { global } from '../realm.js';
import { decodeUtf8 } from '../text/codecs.js';

export const special = { 'ftp': 21, 'file': null, 'http': 80, 'https': 443, 'ws': 80, 'wss': 443 };
export const isSpecial = (s) => ObjectHasOwn(special, s);
export const ALPHA = /[A-Za-z]/, ALNUM = /[A-Za-z0-9+\-.]/, DIGIT = /[0-9]/, HEX = /[0-9A-Fa-f]/;

const sets = {};
const c0 = (c) => c < 0x20 || c > 0x7e;
const fragmentSet = (c) => c0(c) || c === 0x20 || c === 0x22 || c === 0x3c || c === 0x3e || c === 0x60;
const querySet = (c) => c0(c) || c === 0x20 || c === 0x22 || c === 0x23 || c === 0x3c || c === 0x3e;
const specialQuerySet = (c) => querySet(c) || c === 0x27;
const pathSet = (c) => querySet(c) || c === 0x3f || c === 0x60 || c === 0x7b || c === 0x7d;
const userinfoSet = (c) => pathSet(c) || c === 0x2f || c === 0x3a || c === 0x3b || c === 0x3d || c === 0x40 ||
  (c >= 0x5b && c <= 0x5e) || c === 0x7c;
const componentSet = (c) => userinfoSet(c) || (c >= 0x24 && c <= 0x26) || c === 0x2b || c === 0x2c;
const formSet = (c) => componentSet(c) || c === 0x21 || (c >= 0x27 && c <= 0x29) || c === 0x7e;
sets.c0 = c0; sets.fragment = fragmentSet; sets.query = querySet; sets['special-query'] = specialQuerySet;
sets.path = pathSet; sets.userinfo = userinfoSet; sets.component = componentSet; sets.form = formSet;

const encoder = new (global.TextEncoder || class {
  encode(s) { return Uint8Array.from(unescape(encodeURIComponent(s)), (ch) => callCharCodeAt(ch, 0)); }
})();
const hexByte = (b) => '%' + (b < 16 ? '0' : '') + callToUpperCase(NumberToString(b, 16));
export function percentEncode(value, set, spaceAsPlus) {
  const test = sets[set];
  let out = '';
  for (const ch of itemsOf(value)) {
    const c = callCodePointAt(ch, 0);
    if (spaceAsPlus && c === 0x20) { out += '+'; continue; }
    if (c < 0x80 && !test(c)) { out += ch; continue; }
    if (c >= 0xd800 && c <= 0xdfff) { out += '%EF%BF%BD'; continue; }
    for (const b of itemsOf(utf8(ch))) out += hexByte(b);
  }
  return out;
}
function utf8(s) {
  const out = [];
  for (const ch of itemsOf(s)) {
    let c = callCodePointAt(ch, 0);
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (c < 0x80) callPush(out, c);
    else if (c < 0x800) callPush(out, 0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) callPush(out, 0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else callPush(out, 0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return out;
}
export function percentDecodeBytes(s) {
  const bytes = utf8(s), out = [];
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 0x25 && i + 2 < bytes.length && isHexByte(bytes[i + 1]) && isHexByte(bytes[i + 2])) {
      callPush(out, parseInt(StringFromCharCode(bytes[i + 1], bytes[i + 2]), 16));
      i += 2;
    } else callPush(out, b);
  }
  return out;
}
const isHexByte = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
// UTF-8 decode without BOM, by the text codecs' decoder: null for ill-formed input when fatal.
export function decodeUrlUtf8(bytes, fatal) {
  if (!fatal) return decodeUtf8(bytes, false);
  try {
    return decodeUtf8(bytes, true);
  } catch (illFormed) {
    return null;
  }
}
