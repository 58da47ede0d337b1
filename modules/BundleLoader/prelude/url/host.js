// Host parsing: domains to ASCII by IDNA and Punycode, IPv4 and IPv6 addresses.
import { NumberToString, ReflectApply, StringFromCharCode, StringFromCodePoint, callCharCodeAt, callCodePointAt,
  callEndsWith, callFilter, callIncludes, callJoin, callLastIndexOf, callMap, callNormalize, callPop, callPush,
  callReplace, callSlice, callSplice, callSplit, callStartsWith, callToLowerCase, callUnshift, codePoints, itemsOf } from '../intrinsics.js';
import { DIGIT, HEX, decodeUrlUtf8, percentDecodeBytes, percentEncode } from './encoding.js';

// RFC 3492.
const base = 36, tMin = 1, tMax = 26, skew = 38, damp = 700;
function adapt(delta, count, first) {
  delta = first ? Math.floor(delta / damp) : delta >> 1;
  delta += Math.floor(delta / count);
  let k = 0;
  for (; delta > ((base - tMin) * tMax) >> 1; k += base) delta = Math.floor(delta / (base - tMin));
  return k + Math.floor(((base - tMin + 1) * delta) / (delta + skew));
}
const digit = (d) => StringFromCharCode(d < 26 ? d + 97 : d + 22);
function punyEncode(input) {
  const cps = callMap(codePoints(input), (ch) => callCodePointAt(ch, 0));
  let out = callJoin(callMap(callFilter(cps, (c) => c < 0x80), (c) => StringFromCharCode(c)), '');
  let h = out.length; const b = h;
  if (b > 0) out += '-';
  let n = 128, delta = 0, bias = 72;
  while (h < cps.length) {
    let m = Infinity;
    for (const c of itemsOf(cps)) if (c >= n && c < m) m = c;
    delta += (m - n) * (h + 1); n = m;
    for (const c of itemsOf(cps)) {
      if (c < n) ++delta;
      if (c === n) {
        let q = delta;
        for (let k = base; ; k += base) {
          const t = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
          if (q < t) break;
          out += digit(t + ((q - t) % (base - t)));
          q = Math.floor((q - t) / (base - t));
        }
        out += digit(q); bias = adapt(delta, h + 1, h === b); delta = 0; ++h;
      }
    }
    ++delta; ++n;
  }
  return out;
}
function punyDecode(input) {
  const out = [];
  let basic = callLastIndexOf(input, '-');
  if (basic < 0) basic = 0;
  for (let j = 0; j < basic; ++j) { const c = callCharCodeAt(input, j); if (c >= 0x80) return null; callPush(out, c); }
  let n = 128, i = 0, bias = 72;
  for (let index = basic > 0 ? basic + 1 : 0; index < input.length;) {
    const oldi = i;
    for (let w = 1, k = base; ; k += base) {
      if (index >= input.length) return null;
      const c = callCharCodeAt(input, index++);
      const d = c - 48 < 10 ? c - 22 : c - 65 < 26 ? c - 65 : c - 97 < 26 ? c - 97 : base;
      if (d >= base) return null;
      i += d * w;
      const t = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
      if (d < t) break;
      w *= base - t;
      if (i > 0x7fffffff) return null;
    }
    bias = adapt(i - oldi, out.length + 1, oldi === 0);
    n += Math.floor(i / (out.length + 1)); i %= out.length + 1;
    if (n > 0x10ffff) return null;
    callSplice(out, i++, 0, n);
  }
  return ReflectApply(StringFromCodePoint, undefined, out);
}

const forbiddenHost = /[\u0000\t\n\r #/:<>?@[\\\]^|]/;
const forbiddenDomain = /[\u0000-\u0020\u007f-\u009f%#/:<>?@[\\\]^|]/;
function domainToASCII(domain) {
  let text = callReplace(callReplace(domain, /[\u3002\uff0e\uff61]/g, '.'), /\u00ad/g, '');
  text = callNormalize(callToLowerCase(callNormalize(callToLowerCase(text), 'NFKC')), 'NFC');
  const labels = callMap(callSplit(text, '.'), (label) => {
    if (callStartsWith(label, 'xn--')) {
      const decoded = punyDecode(callSlice(label, 4));
      if (decoded === null || !/[^\u0000-\u007f]/.test(decoded) || callNormalize(decoded, 'NFC') !== decoded ||
          /[\u0000-\u001f\u007f-\u009f]/.test(decoded)) return null;
      return label;
    }
    if (forbiddenDomain.test(label)) return null;
    return /[^\u0000-\u007f]/.test(label) ? 'xn--' + punyEncode(label) : label;
  });
  if (callIncludes(labels, null)) return null;
  const result = callJoin(labels, '.');
  if (result === '' || forbiddenDomain.test(callReplace(result, /\./g, ''))) return null;
  return result;
}
function endsInNumber(domain) {
  const parts = callSplit(domain, '.');
  if (parts[parts.length - 1] === '') { if (parts.length === 1) return false; callPop(parts); }
  const last = parts[parts.length - 1];
  if (last !== '' && /^[0-9]+$/.test(last)) return true;
  return parseIPv4Number(last) !== null;
}
function parseIPv4Number(s) {
  if (s === '') return null;
  let radix = 10;
  if (s.length >= 2 && (callStartsWith(s, '0x') || callStartsWith(s, '0X'))) { s = callSlice(s, 2); radix = 16; }
  else if (s.length >= 2 && s[0] === '0') { s = callSlice(s, 1); radix = 8; }
  if (s === '') return 0;
  const re = radix === 10 ? /^[0-9]+$/ : radix === 16 ? /^[0-9A-Fa-f]+$/ : /^[0-7]+$/;
  if (!re.test(s)) return null;
  return parseInt(s, radix);
}
function parseIPv4(input) {
  const parts = callSplit(input, '.');
  if (parts[parts.length - 1] === '' && parts.length > 1) callPop(parts);
  if (parts.length > 4) return null;
  const numbers = [];
  for (const part of itemsOf(parts)) { const n = parseIPv4Number(part); if (n === null) return null; callPush(numbers, n); }
  for (let i = 0; i < numbers.length - 1; ++i) if (numbers[i] > 255) return null;
  if (numbers[numbers.length - 1] >= Math.pow(256, 5 - numbers.length)) return null;
  let ipv4 = numbers[numbers.length - 1];
  for (let i = 0; i < numbers.length - 1; ++i) ipv4 += numbers[i] * Math.pow(256, 3 - i);
  const out = [];
  for (let i = 0; i < 4; ++i) { callUnshift(out, String(ipv4 % 256)); ipv4 = Math.floor(ipv4 / 256); }
  return callJoin(out, '.');
}
function parseIPv6(input) {
  const address = [0, 0, 0, 0, 0, 0, 0, 0];
  let piece = 0, compress = null, p = 0;
  const c = () => input[p];
  if (c() === ':') { if (input[p + 1] !== ':') return null; p += 2; compress = ++piece; }
  while (p < input.length) {
    if (piece === 8) return null;
    if (c() === ':') { if (compress !== null) return null; ++p; compress = ++piece; continue; }
    let value = 0, length = 0;
    while (length < 4 && p < input.length && HEX.test(c())) { value = value * 16 + parseInt(c(), 16); ++p; ++length; }
    if (c() === '.') {
      if (length === 0) return null;
      p -= length;
      if (piece > 6) return null;
      let seen = 0;
      while (p < input.length) {
        let v4 = null;
        if (seen > 0) { if (c() === '.' && seen < 4) ++p; else return null; }
        if (!DIGIT.test(c() || '')) return null;
        while (p < input.length && DIGIT.test(c())) {
          const n = parseInt(c(), 10);
          if (v4 === null) v4 = n; else if (v4 === 0) return null; else v4 = v4 * 10 + n;
          if (v4 > 255) return null;
          ++p;
        }
        address[piece] = address[piece] * 256 + v4;
        ++seen;
        if (seen === 2 || seen === 4) ++piece;
      }
      if (seen !== 4) return null;
      break;
    } else if (c() === ':') { ++p; if (p >= input.length) return null; }
    else if (p < input.length) return null;
    address[piece++] = value;
  }
  if (compress !== null) {
    let swaps = piece - compress; piece = 7;
    while (piece !== 0 && swaps > 0) {
      const t = address[compress + swaps - 1]; address[compress + swaps - 1] = address[piece]; address[piece] = t;
      --piece; --swaps;
    }
  } else if (piece !== 8) return null;
  return address;
}
function serializeIPv6(a) {
  let best = -1, bestLen = 1;
  for (let i = 0; i < 8;) {
    if (a[i] !== 0) { ++i; continue; }
    let j = i; while (j < 8 && a[j] === 0) ++j;
    if (j - i > bestLen) { best = i; bestLen = j - i; }
    i = j;
  }
  let out = '[';
  for (let i = 0; i < 8; ++i) {
    if (i === best) { out += i === 0 ? '::' : ':'; i += bestLen - 1; continue; }
    out += NumberToString(a[i], 16);
    if (i !== 7) out += ':';
  }
  return out + ']';
}
export function parseHost(input, opaque) {
  if (callStartsWith(input, '[')) {
    if (!callEndsWith(input, ']')) return null;
    const a = parseIPv6(callSlice(input, 1, -1));
    return a === null ? null : serializeIPv6(a);
  }
  if (opaque) return forbiddenHost.test(input) ? null : percentEncode(input, 'c0');
  const domain = decodeUrlUtf8(percentDecodeBytes(input), true);
  if (domain === null) return null;
  const ascii = domainToASCII(domain);
  if (ascii === null) return null;
  if (endsInNumber(ascii)) return parseIPv4(ascii);
  return ascii;
}
