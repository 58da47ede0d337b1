// UTF-8 and windows-1252 codecs, shared by TextEncoder, TextDecoder and the fetch bodies.
import { ReflectApply, StringFromCharCode, callCharCodeAt, callSlice } from '../intrinsics.js';
import { global } from '../realm.js';

// Taken now: a game that replaces these globals later does not change the codecs.
const Uint8Array = global.Uint8Array;
const Uint16Array = global.Uint16Array;
const ArrayBuffer = global.ArrayBuffer;
export function encodeUtf8(value) {
  const s = String(value), out = new Uint8Array(s.length * 3);
  let n = 0;
  for (let i = 0; i < s.length; ++i) {
    let c = callCharCodeAt(s, i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = callCharCodeAt(s, i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) { c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00); ++i; }
    }
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (c < 0x80) out[n++] = c;
    else if (c < 0x800) { out[n++] = 0xc0 | (c >> 6); out[n++] = 0x80 | (c & 63); }
    else if (c < 0x10000) { out[n++] = 0xe0 | (c >> 12); out[n++] = 0x80 | ((c >> 6) & 63); out[n++] = 0x80 | (c & 63); }
    else {
      out[n++] = 0xf0 | (c >> 18); out[n++] = 0x80 | ((c >> 12) & 63);
      out[n++] = 0x80 | ((c >> 6) & 63); out[n++] = 0x80 | (c & 63);
    }
  }
  return callSlice(out, 0, n);
}
const invalidData = "Failed to execute 'decode' on 'TextDecoder': The encoded data was not valid.";
// The state of a UTF-8 decode carried from one chunk to the next: the bytes a sequence still needs,
// those it has, its code point so far and the range its next byte must fall in.
export function utf8DecoderState() {
  return { needed: 0, seen: 0, cp: 0, lower: 0x80, upper: 0xbf };
}
// The Encoding Standard's UTF-8 decoder over one chunk: one U+FFFD per ill-formed subpart, or a
// TypeError when fatal. Without `flush` a sequence cut at the chunk's end waits in `state` for the
// next chunk; with it the cut sequence is an error and the state starts afresh.
export function decodeUtf8Chunk(state, bytes, fatal, flush) {
  const units = new Uint16Array(bytes.length + 1);
  let n = 0, needed = state.needed, seen = state.seen, cp = state.cp, lower = state.lower, upper = state.upper;
  const error = () => {
    if (fatal) {
      state.needed = state.seen = state.cp = 0; state.lower = 0x80; state.upper = 0xbf;
      throw new TypeError(invalidData);
    }
    units[n++] = 0xfffd;
  };
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (needed === 0) {
      if (b < 0x80) units[n++] = b;
      else if (b >= 0xc2 && b <= 0xdf) { needed = 1; cp = b & 0x1f; }
      else if (b >= 0xe0 && b <= 0xef) {
        if (b === 0xe0) lower = 0xa0; if (b === 0xed) upper = 0x9f; needed = 2; cp = b & 0xf;
      } else if (b >= 0xf0 && b <= 0xf4) {
        if (b === 0xf0) lower = 0x90; if (b === 0xf4) upper = 0x8f; needed = 3; cp = b & 7;
      } else error();
      continue;
    }
    if (b < lower || b > upper) {
      cp = needed = seen = 0; lower = 0x80; upper = 0xbf; error(); --i; continue;
    }
    lower = 0x80; upper = 0xbf; cp = (cp << 6) | (b & 0x3f);
    if (++seen !== needed) continue;
    if (cp > 0xffff) { cp -= 0x10000; units[n++] = 0xd800 + (cp >> 10); units[n++] = 0xdc00 + (cp & 0x3ff); }
    else units[n++] = cp;
    cp = needed = seen = 0;
  }
  if (flush) {
    const cut = needed !== 0;
    state.needed = state.seen = state.cp = 0; state.lower = 0x80; state.upper = 0xbf;
    if (cut) error();
  } else {
    state.needed = needed; state.seen = seen; state.cp = cp; state.lower = lower; state.upper = upper;
  }
  return unitsToString(units, n);
}
export function decodeUtf8(bytes, fatal) { return decodeUtf8Chunk(utf8DecoderState(), bytes, fatal, true); }
function unitsToString(units, n) {
  let out = '';
  for (let i = 0; i < n; i += 8192) out += ReflectApply(StringFromCharCode, null, units.subarray(i, Math.min(n, i + 8192)));
  return out;
}
const cp1252 = [0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152,
  0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a,
  0x153, 0x9d, 0x17e, 0x178];
export function decodeWindows1252(bytes) {
  const units = new Uint16Array(bytes.length);
  for (let i = 0; i < bytes.length; ++i) { const b = bytes[i]; units[i] = b >= 0x80 && b <= 0x9f ? cp1252[b - 0x80] : b; }
  return unitsToString(units, units.length);
}
export function bufferSourceView(input) {
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return null;
}
// UTF-8 text with a leading byte order mark dropped, as bodies decode it.
export function decodeUtf8Text(bytes) { const t = decodeUtf8(bytes, false); return callCharCodeAt(t, 0) === 0xfeff ? callSlice(t, 1) : t; }
