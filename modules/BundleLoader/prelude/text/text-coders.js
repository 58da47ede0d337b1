// TextEncoder and TextDecoder, installed on the global, and TextEncoderStream and
// TextDecoderStream over the realm's TransformStream where it has one. Owns the decoders' states.
import {
  ObjectCreate, ObjectDefineProperty, ReflectApply, callCharCodeAt, callCodePointAt, callIncludes, callReplace,
  callSlice, callToLowerCase,
} from '../intrinsics.js';
import { global } from '../realm.js';
import { bufferSourceView, decodeUtf8Chunk, decodeWindows1252, encodeUtf8, utf8DecoderState } from './codecs.js';

const utf8Labels = ['unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'utf-8', 'utf8', 'x-unicode20utf8'];
const latinLabels = ['ansi_x3.4-1968', 'ascii', 'cp1252', 'cp819', 'csisolatin1', 'ibm819', 'iso-8859-1',
  'iso-ir-100', 'iso8859-1', 'iso88591', 'iso_8859-1', 'iso_8859-1:1987', 'l1', 'latin1', 'us-ascii',
  'windows-1252', 'x-cp1252'];
// Each decoder's encoding, options and the state a streaming decode carries between calls, out of
// the script's reach as in browsers.
const decoders = new WeakMap();
const weakMapGet = WeakMap.prototype.get;
const weakMapSet = WeakMap.prototype.set;
const decoderState = (decoder) => {
  const state = typeof decoder === 'object' && decoder !== null ? ReflectApply(weakMapGet, decoders, [decoder]) : undefined;
  if (state === undefined) throw new TypeError('Illegal invocation');
  return state;
};
// A dictionary argument is undefined, null or an object (a function too); any other value is refused.
const isDictionary = (value) => value === undefined || value === null || typeof value === 'object' || typeof value === 'function';
function newDecoderState(label, options, interfaceName) {
  const name = callReplace(callReplace(String(label), /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, ''), /[A-Z]/g, (c) => callToLowerCase(c));
  let encoding;
  if (callIncludes(utf8Labels, name)) encoding = 'utf-8';
  else if (callIncludes(latinLabels, name)) encoding = 'windows-1252';
  else throw new RangeError("TextDecoder supports 'utf-8' and 'windows-1252' labels only");
  if (!isDictionary(options)) {
    throw new TypeError(`Failed to construct '${interfaceName}': The provided value is not of type 'TextDecoderOptions'.`);
  }
  return {
    __proto__: null, encoding, fatal: Boolean(options && options.fatal), ignoreBOM: Boolean(options && options.ignoreBOM),
    utf8: utf8DecoderState(), bomSeen: false, doNotFlush: false,
  };
}
// One chunk through a decoder's state; `flush` ends the stream, and the next chunk starts a new one.
function decodeChunk(state, bytes, flush) {
  // Every byte has a windows-1252 code point, so fatal never throws there.
  if (state.encoding === 'windows-1252') return decodeWindows1252(bytes);
  let text = decodeUtf8Chunk(state.utf8, bytes, state.fatal, flush);
  // The byte order mark is dropped only where the stream's text starts.
  if (!state.ignoreBOM && !state.bomSeen && text.length > 0) {
    state.bomSeen = true;
    if (callCharCodeAt(text, 0) === 0xfeff) text = callSlice(text, 1);
  }
  if (flush) state.bomSeen = false;
  return text;
}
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
    ReflectApply(weakMapSet, decoders, [this, newDecoderState(label, options, 'TextDecoder')]);
  }
  get encoding() { return decoderState(this).encoding; }
  get fatal() { return decoderState(this).fatal; }
  get ignoreBOM() { return decoderState(this).ignoreBOM; }
  decode(input = undefined, options = undefined) {
    const state = decoderState(this);
    let bytes = emptyBytes;
    if (input !== undefined) {
      bytes = bufferSourceView(input);
      if (bytes === null) throw new TypeError('TextDecoder input must be a buffer source');
    }
    if (!isDictionary(options)) {
      throw new TypeError("Failed to execute 'decode' on 'TextDecoder': The provided value is not of type 'TextDecodeOptions'.");
    }
    const stream = Boolean(options && options.stream);
    // A call after one that ended its stream starts a new stream.
    if (!state.doNotFlush) {
      state.utf8 = utf8DecoderState();
      state.bomSeen = false;
    }
    state.doNotFlush = stream;
    return decodeChunk(state, bytes, !stream);
  }
}
const emptyBytes = new global.Uint8Array(0);
for (const c of [TextEncoder, TextDecoder]) {
  Object.defineProperty(global, c.name, { value: c, writable: true, configurable: true });
}

// The streams: each instance's transform stream, and the interfaces only where the realm has the
// streams to build them on, taken now.
const TransformStreamCtor = global.TransformStream;
if (typeof TransformStreamCtor === 'function' && typeof global.TransformStreamDefaultController === 'function') {
  const getter = (proto, key) => Object.getOwnPropertyDescriptor(proto, key).get;
  const readableOf = getter(TransformStreamCtor.prototype, 'readable');
  const writableOf = getter(TransformStreamCtor.prototype, 'writable');
  const enqueue = global.TransformStreamDefaultController.prototype.enqueue;
  const Uint8ArrayCtor = global.Uint8Array;
  // One map per interface: an encoder stream is no decoder stream to the other's getters.
  const encoderStreams = new WeakMap();
  const decoderStreams = new WeakMap();
  const streamOf = (streams, instance, name) => {
    const record = typeof instance === 'object' && instance !== null ? ReflectApply(weakMapGet, streams, [instance]) : undefined;
    if (record === undefined) throw new TypeError('Illegal invocation on ' + name);
    return record;
  };
  const encoderOf = (instance) => streamOf(encoderStreams, instance, 'TextEncoderStream');
  const decoderOf = (instance) => streamOf(decoderStreams, instance, 'TextDecoderStream');
  const makeTransform = (streams, instance, record, transform, flush) => {
    const transformer = ObjectCreate(null);
    transformer.transform = transform;
    transformer.flush = flush;
    record.stream = new TransformStreamCtor(transformer, ObjectCreate(null), ObjectCreate(null));
    ReflectApply(weakMapSet, streams, [instance, record]);
  };
  class TextEncoderStream {
    constructor() {
      // A lead surrogate that ends a chunk waits for the trail that may start the next one.
      const record = { __proto__: null, stream: undefined, pending: '' };
      makeTransform(encoderStreams, this, record, (chunk, controller) => {
        // A chunk is a DOMString: a symbol is refused where String() would describe it.
        if (typeof chunk === 'symbol') throw new TypeError('Cannot convert a Symbol value to a string');
        let text = record.pending + String(chunk);
        record.pending = '';
        const last = text.length > 0 ? callCharCodeAt(text, text.length - 1) : 0;
        if (last >= 0xd800 && last <= 0xdbff) {
          record.pending = callSlice(text, text.length - 1);
          text = callSlice(text, 0, text.length - 1);
        }
        if (text.length > 0) ReflectApply(enqueue, controller, [encodeUtf8(text)]);
      }, (controller) => {
        if (record.pending !== '') ReflectApply(enqueue, controller, [new Uint8ArrayCtor([0xef, 0xbf, 0xbd])]);
        record.pending = '';
      });
    }
    get encoding() { encoderOf(this); return 'utf-8'; }
    get readable() { return ReflectApply(readableOf, encoderOf(this).stream, []); }
    get writable() { return ReflectApply(writableOf, encoderOf(this).stream, []); }
  }
  class TextDecoderStream {
    constructor(label = 'utf-8', options = {}) {
      const record = { __proto__: null, stream: undefined, decoder: newDecoderState(label, options, 'TextDecoderStream') };
      makeTransform(decoderStreams, this, record, (chunk, controller) => {
        const bytes = bufferSourceView(chunk);
        if (bytes === null) throw new TypeError("Failed to execute 'transform' on 'TextDecoderStream': chunk is not a buffer source");
        const text = decodeChunk(record.decoder, bytes, false);
        if (text.length > 0) ReflectApply(enqueue, controller, [text]);
      }, (controller) => {
        const text = decodeChunk(record.decoder, emptyBytes, true);
        if (text.length > 0) ReflectApply(enqueue, controller, [text]);
      });
    }
    get encoding() { return decoderOf(this).decoder.encoding; }
    get fatal() { return decoderOf(this).decoder.fatal; }
    get ignoreBOM() { return decoderOf(this).decoder.ignoreBOM; }
    get readable() { return ReflectApply(readableOf, decoderOf(this).stream, []); }
    get writable() { return ReflectApply(writableOf, decoderOf(this).stream, []); }
  }
  for (const c of [TextEncoderStream, TextDecoderStream]) {
    ObjectDefineProperty(c.prototype, Symbol.toStringTag, { value: c.name, configurable: true });
    ObjectDefineProperty(global, c.name, { value: c, writable: true, configurable: true });
  }
}
