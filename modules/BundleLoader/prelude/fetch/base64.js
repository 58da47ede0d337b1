// atob and btoa: forgiving base64 over Latin-1 strings.
import { StringFromCharCode, callCharCodeAt, callIndexOf, callReplace } from '../intrinsics.js';
const base64Alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
export function btoa(data) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'btoa' on 'Window': 1 argument required, but only 0 present.");
  data = String(data);
  let out = '';
  for (let i = 0; i < data.length; i += 3) {
    const a = callCharCodeAt(data, i), b = callCharCodeAt(data, i + 1), c = callCharCodeAt(data, i + 2);
    if (a > 255 || b > 255 || c > 255) {
      throw new DOMException("Failed to execute 'btoa' on 'Window': The string to be encoded contains characters outside of the Latin1 range.", 'InvalidCharacterError');
    }
    const n = (a << 16) | ((b || 0) << 8) | (c || 0);
    out += base64Alphabet[n >> 18] + base64Alphabet[(n >> 12) & 63] +
      (i + 1 < data.length ? base64Alphabet[(n >> 6) & 63] : '=') + (i + 2 < data.length ? base64Alphabet[n & 63] : '=');
  }
  return out;
}
export function atob(data) {
  if (arguments.length < 1) throw new TypeError("Failed to execute 'atob' on 'Window': 1 argument required, but only 0 present.");
  let s = callReplace(String(data), /[\t\n\f\r ]+/g, '');
  if (s.length % 4 === 0) s = callReplace(s, /==?$/, '');
  if (s.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(s)) {
    throw new DOMException("Failed to execute 'atob' on 'Window': The string to be decoded is not correctly encoded.", 'InvalidCharacterError');
  }
  let out = '', buffer = 0, bits = 0;
  for (let i = 0; i < s.length; i++) {
    buffer = (buffer << 6) | callIndexOf(base64Alphabet, s[i]);
    bits += 6;
    if (bits >= 8) { bits -= 8; out += StringFromCharCode((buffer >> bits) & 255); }
  }
  return out;
}
