// TextEncoder and TextDecoder, installed on the global. Owns the decoders' states.
import { callCharCodeAt, callCodePointAt, callIncludes, callReplace, callSlice, callToLowerCase } from '../intrinsics.js';
import { global } from '../realm.js';
import { bufferSourceView, decodeUtf8, decodeWindows1252, encodeUtf8 } from './codecs.js';

const utf8Labels = ['unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'utf-8', 'utf8', 'x-unicode20utf8'];
const latinLabels = ['ansi_x3.4-1968', 'ascii', 'cp1252', 'cp819', 'csisolatin1', 'ibm819', 'iso-8859-1',
  'iso-ir-100', 'iso8859-1', 'iso88591', 'iso_8859-1', 'iso_8859-1:1987', 'l1', 'latin1', 'us-ascii',
  'windows-1252', 'x-cp1252'];
// Each decoder's encoding and options, out of the script's reach as in browsers.
const decoders = new WeakMap();
const decoderState = (decoder) => {
  const state = decoders.get(decoder);
  if (state === undefined) throw new TypeError('Illegal invocation');
  return state;
};
class TextEncoder {
  get encoding() { return 'utf-8'; }
  encode(input = '') { return encodeUtf8(input); }
  encodeInto(source, destination) {
    const bytes = encodeUtf8(source);
    let read = 0, written = 0;
    const s = String(source);
    for (let i = 0; i < s.length;) {
      const c = callCodePointAt(s, i), width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (written + width > destination.length) break;
      destination.set(bytes.subarray(written, written + width), written);
      written += width; const units = c > 0xffff ? 2 : 1; read += units; i += units;
    }
    return { read, written };
  }
}
class TextDecoder {
  constructor(label = 'utf-8', options = {}) {
    const name = callReplace(callReplace(String(label), /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, ''), /[A-Z]/g, (c) => callToLowerCase(c));
    let encoding;
    if (callIncludes(utf8Labels, name)) encoding = 'utf-8';
    else if (callIncludes(latinLabels, name)) encoding = 'windows-1252';
    else throw new RangeError("TextDecoder supports 'utf-8' and 'windows-1252' labels only");
    decoders.set(this, { encoding, fatal: Boolean(options && options.fatal), ignoreBOM: Boolean(options && options.ignoreBOM) });
  }
  get encoding() { return decoderState(this).encoding; }
  get fatal() { return decoderState(this).fatal; }
  get ignoreBOM() { return decoderState(this).ignoreBOM; }
  decode(input = undefined, options = undefined) {
    const state = decoderState(this);
    if (options && options.stream) throw new TypeError('TextDecoder streaming decode is unsupported');
    if (input === undefined) return '';
    const bytes = bufferSourceView(input);
    if (bytes === null) throw new TypeError('TextDecoder input must be a buffer source');
    // Every byte has a windows-1252 code point, so fatal never throws there.
    if (state.encoding === 'windows-1252') return decodeWindows1252(bytes);
    const text = decodeUtf8(bytes, state.fatal);
    return !state.ignoreBOM && callCharCodeAt(text, 0) === 0xfeff ? callSlice(text, 1) : text;
  }
}
for (const c of [TextEncoder, TextDecoder]) {
  Object.defineProperty(global, c.name, { value: c, writable: true, configurable: true });
}
