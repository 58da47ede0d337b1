// The realm's web fonts: the faces the style pass collects from @font-face rules and the faces
// scripts make with FontFace reach the text engine's registry; faces the engine asks for are loaded
// through the packaged fetch; text whose face is still in its font-display block period is not
// painted. `document.fonts` reports the faces and their loading.
import './WebFontLoading.js'; // evaluated before this module
import { layoutState } from '../layout/LayoutState.js';
import { styleState } from '../style/StyleState.js';
import { arrayItems, ArrayBufferCtor, ArrayJoin, ArrayPrototypeValues, FunctionCall, FunctionPrototypeBind, MapCtor, MapGet,
  MapSet, MathMax, MathMin, NumberCtor, ObjectCreate, PromiseCtor, RegExpExec, SetAdd, SetCtor, SetHas, StringCtor,
  StringIndexOf, StringSlice, StringToLowerCase, SymbolIterator, SymbolToStringTag, TypeErrorCtor, Uint8ArrayCtor,
  WeakMapCtor, defineProperty, newList } from '../frame/intrinsics.js';
import { EventTargetCtor, consoleWarnInternal, domException, invalidateNativeDisplayList, native,
  queueMicrotaskInternal, setTimeoutInternal } from '../frame/bootstrap.js';
import { DocumentInterface } from '../interfaces/document.js';
import { EventCtor, EventTargetDispatchEvent } from '../interfaces/document-scripts.js';
import { NumberParseInt } from '../markup/tokenizer.js';
import { ArrayPush, FloatArray64, JSONStringify, StringReplaceAll, StringTrim, uncurryThis } from '../core/Intrinsics.js';
import { FONT_STRETCH_KEYWORDS } from '../text/TextMeasuring.js';
import { flushLayout } from '../layout/LayoutPass.js';
import { createWebFontClient } from './WebFontClient.js';
import { webFontFetch, webFontURL } from './WebFontLoading.js';
import { ArrayIsArray } from '../storage/web-storage.js';
import { StringSplit } from '../window/viewport.js';
import { paintSplitWhitespace } from '../paint/PaintGeometry.js';
import { mainDocument } from '../window/hooks.js';

const webFontsThen = uncurryThis(PromiseCtor.prototype.then);
const webFontsResolved = FunctionCall(FunctionPrototypeBind, PromiseCtor.resolve, PromiseCtor);
const webFontsRejected = FunctionCall(FunctionPrototypeBind, PromiseCtor.reject, PromiseCtor);
const webFontsAll = FunctionCall(FunctionPrototypeBind, PromiseCtor.all, PromiseCtor);
const webFontsSplice = uncurryThis(Array.prototype.splice);
const webFontsKeys = Object.keys;
const webFontsIsView = ArrayBuffer.isView;
const webFontsAddListener = uncurryThis(EventTargetCtor.prototype.addEventListener);
const webFontsRemoveListener = uncurryThis(EventTargetCtor.prototype.removeEventListener);
const webFontNative = typeof native.webFont === 'function' ? native.webFont : null;
let webFontClient = null;
let webFontDemandView = null;
let webFontDemandSeen = 0;
let webFontsSeenObject = null;
let webFontsSeenRevision = -1;
let webFontsStyleFaces = newList();
let webFontsPublished = null;
let webFontsLimitWarned = false;
let webFontsRefusalWarned = false;

function webFontsWarn(text) {
  if (consoleWarnInternal !== null) consoleWarnInternal(text);
}

function webFontsRequestLayout() {
  webFontsSettle();
  layoutState.layoutStyleRevision++;
  invalidateNativeDisplayList();
}

function webFontClientOf() {
  if (webFontNative === null) return null;
  if (webFontClient === null) {
    webFontClient = createWebFontClient({
      webFont: (operation, text, bytes) => bytes === undefined
        ? FunctionCall(webFontNative, native, operation, text)
        : FunctionCall(webFontNative, native, operation, text, bytes),
      get fetchPackaged() {
        const fetch = webFontFetch;
        return fetch === null ? undefined : (url) => FunctionCall(fetch, undefined, url);
      },
      get URL() { return webFontURL; },
      get documentUrl() { return mainDocument.url; },
      console: { warn: webFontsWarn },
      requestLayout: webFontsRequestLayout,
      setTimeout: setTimeoutInternal,
    });
  }
  return webFontClient;
}

function webFontsUsable() {
  const client = webFontClientOf();
  return client !== null && !client.failed ? client : null;
}

// The registry holds the style pass's faces and the script faces of document.fonts, as one list.
function publishWebFaces() {
  const client = webFontsUsable();
  if (client === null) return false;
  const faces = newList();
  for (let i = 0; i < webFontsStyleFaces.length; i++) ArrayPush(faces, webFontsStyleFaces[i]);
  for (let i = 0; i < fontFaceSetMembers.length; i++) {
    const member = fontFaceSetMembers[i];
    if (member.descriptor !== null) ArrayPush(faces, member.descriptor);
  }
  const text = JSONStringify(faces);
  if (text === webFontsPublished) return true;
  let accepted = false;
  try {
    accepted = client.syncFaces(faces);
  } catch (error) {
    accepted = false;
  }
  if (accepted) {
    webFontsPublished = text;
  } else if (!webFontsRefusalWarned) {
    webFontsRefusalWarned = true;
    webFontsWarn('[web-font] descriptor snapshot refused or font provider unavailable');
  }
  return accepted;
}

// Called with the fontFaces member of every adopted full style response.
function reconcileWebFonts(fontFaces) {
  if (webFontsUsable() === null) return;
  if (fontFaces === null || typeof fontFaces !== 'object') return;
  if (fontFaces === webFontsSeenObject || fontFaces.revision === webFontsSeenRevision) return;
  webFontsSeenObject = fontFaces;
  webFontsSeenRevision = fontFaces.revision;
  if (fontFaces.rejected !== 0 && fontFaces.rejected !== undefined && !webFontsLimitWarned) {
    webFontsLimitWarned = true;
    webFontsWarn('[web-font] face limit: ' + fontFaces.rejected + ' declarations refused');
  }
  webFontsStyleFaces = ArrayIsArray(fontFaces.faces) ? fontFaces.faces : newList();
  publishWebFaces();
  webFontsSettle();
}
styleState.styleAdoptFontFaces = reconcileWebFonts;

// After every measure and paragraph layout: loads the faces the engine asked for since last time.
function noteWebFontDemands() {
  if (webFontClient === null || webFontClient.failed) return;
  if (webFontDemandView === null) {
    let cell;
    try {
      cell = FunctionCall(webFontNative, native, 8, '');
    } catch (error) {
      return;
    }
    if (!(cell instanceof ArrayBufferCtor)) return;
    webFontDemandView = new FloatArray64(cell);
  }
  const generation = webFontDemandView[0];
  if (generation === webFontDemandSeen) return;
  webFontDemandSeen = generation;
  let started;
  try {
    started = webFontClient.pollDemands();
  } catch (error) {
    return;
  }
  if (started.length > 0) fontFaceSetBeginLoading();
}

// True while a web face the text would use is in its font-display block period.
function webFontBlocked(text, family, style) {
  if (webFontClient === null || webFontClient.failed || !webFontClient.anyLoading()) return false;
  const query = JSONStringify({
    text, family, size: style.fontSize, weight: style.fontWeight, lineHeight: style.lineHeight,
    letterSpacing: style.letterSpacing, style: style.fontStyle, stretch: style.fontStretch,
    oblique: style.obliqueAngle, opticalSize: style.opticalSize,
  });
  try {
    return FunctionCall(webFontNative, native, 6, query) === '1';
  } catch (error) {
    return false;
  }
}

// -- FontFace

const fontFacePrivate = new WeakMapCtor();
const fontFaceSetMembers = newList();
let fontFaceSerial = 0;

function fontFaceSyntaxError(what) {
  return domException('SyntaxError', "Failed to set the '" + what + "' property on 'FontFace': Invalid value");
}

function fontFaceWeightRange(text) {
  const parts = paintSplitWhitespace(StringTrim(text));
  const one = (word) => word === 'normal' ? 400 : word === 'bold' ? 700 : NumberCtor(word);
  const low = one(parts[0]);
  const high = parts.length > 1 ? one(parts[1]) : low;
  if (parts.length > 2 || !(low >= 1 && low <= 1000) || !(high >= 1 && high <= 1000)) return null;
  return [MathMin(low, high), MathMax(low, high)];
}

function fontFaceStretchRange(text) {
  const parts = paintSplitWhitespace(StringTrim(text));
  const one = (word) => {
    if (FONT_STRETCH_KEYWORDS[word] !== undefined) return FONT_STRETCH_KEYWORDS[word];
    return word.length > 1 && word[word.length - 1] === '%' ? NumberCtor(StringSlice(word, 0, word.length - 1)) : NaN;
  };
  const low = one(parts[0]);
  const high = parts.length > 1 ? one(parts[1]) : low;
  if (parts.length > 2 || !(low >= 0) || !(high >= 0)) return null;
  return [MathMin(low, high), MathMax(low, high)];
}

// [style code, oblique low, oblique high]
function fontFaceStyleFields(text) {
  const parts = paintSplitWhitespace(StringTrim(text));
  if (parts.length === 1 && parts[0] === 'normal') return [0, 0, 0];
  if (parts.length === 1 && parts[0] === 'italic') return [1, 0, 0];
  if (parts[0] !== 'oblique' || parts.length > 3) return null;
  if (parts.length === 1) return [2, 14, 14];
  const angle = (word) => StringSlice(word, word.length - 3) === 'deg' ? NumberCtor(StringSlice(word, 0, word.length - 3)) : NaN;
  const low = angle(parts[1]);
  const high = parts.length > 2 ? angle(parts[2]) : low;
  if (!(low >= -90 && low <= 90) || !(high >= -90 && high <= 90)) return null;
  return [2, MathMin(low, high), MathMax(low, high)];
}

function fontFaceUnicodeRanges(text) {
  const ranges = newList();
  const items = StringSplit(text, ',');
  for (let i = 0; i < items.length; i++) {
    const item = StringToLowerCase(StringTrim(items[i]));
    if (StringSlice(item, 0, 2) !== 'u+') return null;
    const body = StringSlice(item, 2);
    const dash = StringIndexOf(body, '-');
    let low;
    let high;
    if (dash >= 0) {
      low = NumberParseInt(StringSlice(body, 0, dash), 16);
      high = NumberParseInt(StringSlice(body, dash + 1), 16);
    } else if (StringIndexOf(body, '?') >= 0) {
      low = NumberParseInt(StringReplaceAll(body, '?', '0'), 16);
      high = NumberParseInt(StringReplaceAll(body, '?', 'f'), 16);
    } else {
      low = high = NumberParseInt(body, 16);
    }
    if (!(low >= 0 && high >= low && high <= 0x10ffff)) return null;
    ArrayPush(ranges, [low, high]);
  }
  return ranges;
}

// The sources of a CSS src value: url(...) with an optional format(...), or local(...).
function fontFaceSources(text) {
  const sources = newList();
  const items = StringSplit(text, ',');
  for (let i = 0; i < items.length; i++) {
    const item = StringTrim(items[i]);
    const call = (name, from) => {
      if (StringToLowerCase(StringSlice(item, from, from + name.length + 1)) !== name + '(') return null;
      const close = StringIndexOf(item, ')', from);
      if (close < 0) return null;
      let value = StringTrim(StringSlice(item, from + name.length + 1, close));
      if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value[value.length - 1] === value[0]) {
        value = StringSlice(value, 1, value.length - 1);
      }
      return { value, end: close + 1 };
    };
    const local = call('local', 0);
    if (local !== null) {
      ArrayPush(sources, { local: local.value, tech: 0 });
      continue;
    }
    const url = call('url', 0);
    if (url === null) return null;
    const source = { url: url.value, tech: 0 };
    const rest = StringTrim(StringSlice(item, url.end));
    if (rest !== '') {
      const format = call('format', item.length - rest.length);
      if (format === null) return null;
      source.format = format.value;
    }
    ArrayPush(sources, source);
  }
  return sources.length === 0 ? null : sources;
}

function fontFaceFields(self) {
  const fields = fontFacePrivate.get(self);
  if (fields === undefined) throw new TypeErrorCtor('Illegal invocation');
  return fields;
}

function fontFaceDescriptor(fields) {
  const style = fontFaceStyleFields(fields.style);
  return {
    id: fields.id, scope: -1, baseUrl: mainDocument.url, family: fields.family,
    sources: fields.sources === null ? newList() : fields.sources,
    weight: fontFaceWeightRange(fields.weight), stretch: fontFaceStretchRange(fields.stretch),
    oblique: [style[1], style[2]], style: style[0], unicode: fontFaceUnicodeRanges(fields.unicodeRange),
    display: fields.display,
  };
}

function fontFaceSettle(fields, ok, error) {
  if (fields.status !== 'loading') return;
  fields.status = ok ? 'loaded' : 'error';
  if (ok) fields.resolve(fields.self);
  else fields.reject(error);
  webFontsSettle();
}

function fontFaceError(detail) {
  return domException('NetworkError', 'A network error occurred' + (detail ? ': ' + detail : ''));
}

// Loads a script face: its bytes are prepared and activated with the face published, and the face
// stays published only while it belongs to document.fonts.
function fontFaceStartLoad(fields) {
  if (fields.css) {
    const client = webFontsUsable();
    if (client !== null && client.loadFace(fields.id) !== null) fontFaceSetBeginLoading();
    return;
  }
  if (fields.status !== 'unloaded') return;
  fields.status = 'loading';
  fontFaceSetBeginLoading();
  const client = webFontsUsable();
  if (client === null) {
    fontFaceSettle(fields, false, fontFaceError('web fonts are unavailable'));
    return;
  }
  const member = fontFaceSetMemberOf(fields.self);
  const publishWith = () => {
    if (member === null) ArrayPush(fontFaceSetMembers, { self: fields.self, descriptor: fields.descriptor, loading: true });
    return publishWebFaces();
  };
  const unpublish = () => {
    if (member !== null) return;
    for (let i = 0; i < fontFaceSetMembers.length; i++) {
      if (fontFaceSetMembers[i].self === fields.self && fontFaceSetMembers[i].loading) {
        webFontsSplice(fontFaceSetMembers, i, 1);
        break;
      }
    }
    publishWebFaces();
  };
  const activate = (bytes) => {
    if (!publishWith()) return 'Font registry refused the face';
    let answer = 'Font preparation refused (invalid font or storage budget)';
    try {
      if (client.webFontOperation(1, fields.id, bytes) === '1') {
        answer = client.webFontOperation(2, fields.id) === '1' ? null : 'Font activation refused (display policy or registration)';
      }
    } catch (error) {
      answer = 'Font provider failed';
    }
    if (answer === null) fields.bytes = bytes;
    unpublish();
    return answer;
  };
  if (fields.bufferBytes !== null) {
    const refused = activate(fields.bufferBytes);
    fontFaceSettle(fields, refused === null, refused === null ? null : domException('SyntaxError', refused));
    if (refused === null) webFontsRequestLayout();
    return;
  }
  const sources = fields.sources;
  const failures = newList();
  const attempt = (index) => {
    if (index >= sources.length) {
      fontFaceSettle(fields, false, fontFaceError(ArrayJoin(failures, '; ')));
      return;
    }
    webFontsThen(client.sourceBytes(sources[index], fields.descriptor), (result) => {
      if (result.refused) {
        ArrayPush(failures, result.refused);
        attempt(index + 1);
        return;
      }
      const refused = activate(result.bytes);
      if (refused !== null) {
        ArrayPush(failures, refused);
        attempt(index + 1);
        return;
      }
      fontFaceSettle(fields, true, null);
      webFontsRequestLayout();
    }, () => {
      ArrayPush(failures, 'Packaged font unavailable');
      attempt(index + 1);
    });
  };
  attempt(0);
}

// The private record of a face, with its loaded promise (a rejection nobody awaits is not reported).
function fontFaceRecord(self, id, family, options) {
  const text = (name, fallback) => (options[name] === undefined ? fallback : StringCtor(options[name]));
  const fields = {
    self, css: false, id, family, style: text('style', 'normal'), weight: text('weight', 'normal'),
    stretch: text('stretch', 'normal'), unicodeRange: text('unicodeRange', 'U+0-10FFFF'),
    display: text('display', 'auto'), status: 'unloaded', sources: null, bufferBytes: null, bytes: null,
    descriptor: null, descriptorText: null, resolve: null, reject: null, loaded: null,
  };
  fields.loaded = new PromiseCtor((resolve, reject) => { fields.resolve = resolve; fields.reject = reject; });
  webFontsThen(fields.loaded, undefined, () => undefined);
  fontFacePrivate.set(self, fields);
  return fields;
}

function FontFace(family, source, descriptors) {
  if (new.target === undefined) throw new TypeErrorCtor("Failed to construct 'FontFace': Please use the 'new' operator");
  if (arguments.length < 2) throw new TypeErrorCtor("Failed to construct 'FontFace': 2 arguments required");
  const options = descriptors === undefined || descriptors === null ? {} : descriptors;
  const fields = fontFaceRecord(this, 'script-face-' + (++fontFaceSerial), StringCtor(family), options);
  let invalid = null;
  if (fontFaceWeightRange(fields.weight) === null) invalid = 'weight';
  else if (fontFaceStretchRange(fields.stretch) === null) invalid = 'stretch';
  else if (fontFaceStyleFields(fields.style) === null) invalid = 'style';
  else if (fontFaceUnicodeRanges(fields.unicodeRange) === null) invalid = 'unicodeRange';
  if (typeof source === 'string' || !(source instanceof ArrayBufferCtor || webFontsIsView(source))) {
    fields.sources = fontFaceSources(StringCtor(source));
    if (fields.sources === null && invalid === null) invalid = 'source';
  } else {
    const view = source instanceof ArrayBufferCtor ? new Uint8ArrayCtor(source)
      : new Uint8ArrayCtor(source.buffer, source.byteOffset, source.byteLength);
    fields.bufferBytes = new Uint8ArrayCtor(view);
  }
  if (invalid !== null) {
    fields.status = 'loading';
    fontFaceSettle(fields, false, fontFaceSyntaxError(invalid));
    return;
  }
  fields.descriptor = fontFaceDescriptor(fields);
  // A face made from bytes starts loading at once.
  if (fields.bufferBytes !== null) fontFaceStartLoad(fields);
}

{
  const proto = FontFace.prototype;
  for (const name of arrayItems(['family', 'style', 'weight', 'stretch', 'unicodeRange', 'display'])) {
    defineProperty(proto, name, {
      get() { return fontFaceFields(this)[name]; },
      set(value) {
        const fields = fontFaceFields(this);
        fields[name] = StringCtor(value);
        if (fields.descriptor !== null) fields.descriptor = fontFaceDescriptor(fields);
      },
      enumerable: true, configurable: true,
    });
  }
  defineProperty(proto, 'status', { get() { return fontFaceStatusOf(fontFaceFields(this)); }, enumerable: true, configurable: true });
  defineProperty(proto, 'loaded', { get() { return fontFaceFields(this).loaded; }, enumerable: true, configurable: true });
  defineProperty(proto, 'load', {
    value: function load() {
      const fields = fontFaceFields(this);
      fontFaceStartLoad(fields);
      return fields.loaded;
    },
    writable: true, enumerable: true, configurable: true,
  });
  defineProperty(proto, SymbolToStringTag, { value: 'FontFace', configurable: true });
  defineProperty(globalThis, 'FontFace', { value: FontFace, writable: true, configurable: true });
}

// -- document.fonts

let fontFaceSetStatus = 'loaded';
let fontFaceSetReady = null;
let fontFaceSetReadyResolve = null;
class FontFaceSet extends EventTargetCtor {
  constructor(token) {
    if (token !== fontFacePrivate) throw new TypeErrorCtor('Illegal constructor');
    super();
  }
}
defineProperty(globalThis, 'FontFaceSet', { value: FontFaceSet, writable: true, configurable: true });
const fontsObject = new FontFaceSet(fontFacePrivate);

function fontFaceSetMemberOf(face) {
  for (let i = 0; i < fontFaceSetMembers.length; i++) {
    if (fontFaceSetMembers[i].self === face && !fontFaceSetMembers[i].loading) return fontFaceSetMembers[i];
  }
  return null;
}

function fontFaceSetBeginLoading() {
  if (fontFaceSetStatus === 'loading') return;
  fontFaceSetStatus = 'loading';
  // A new load after ready settled makes a new ready promise; a pending one is kept.
  if (fontFaceSetReadyResolve === null) fontFaceSetPendingReady();
  queueMicrotaskInternal(() => dispatchFontFaceSetEvent('loading'));
}
function fontFaceSetPendingReady() {
  fontFaceSetReady = new PromiseCtor((resolve) => { fontFaceSetReadyResolve = resolve; });
}

// The FontFace of a face the style pass declared; its state is the registry's.
const cssFontFaces = new MapCtor();
function cssFontFaceFor(descriptor) {
  let face = MapGet(cssFontFaces, descriptor.id);
  const text = JSONStringify(descriptor);
  if (face !== undefined && fontFaceFields(face).descriptorText === text) return face;
  face = ObjectCreate(FontFace.prototype);
  const fields = fontFaceRecord(face, descriptor.id, descriptor.family, { display: descriptor.display || undefined });
  fields.css = true;
  fields.sources = descriptor.sources;
  fields.descriptor = descriptor;
  fields.descriptorText = text;
  MapSet(cssFontFaces, descriptor.id, face);
  return face;
}

function fontFaceStatusOf(fields) {
  if (!fields.css) return fields.status;
  const state = webFontClient === null ? undefined : webFontClient.stateOf(fields.id);
  return state === undefined ? 'unloaded' : state === 'failed' ? 'error' : state;
}

// When nothing loads any more, document.fonts becomes loaded and its ready promise settles.
function webFontsSettle() {
  for (let i = 0; i < webFontsStyleFaces.length; i++) {
    const face = MapGet(cssFontFaces, webFontsStyleFaces[i].id);
    if (face === undefined) continue;
    const fields = fontFaceFields(face);
    const status = fontFaceStatusOf(fields);
    if (status === 'loaded' && fields.resolve !== null) fields.resolve(face);
    else if (status === 'error' && fields.reject !== null) fields.reject(domException('NetworkError', 'A network error occurred.'));
    if (status === 'loaded' || status === 'error') fields.resolve = fields.reject = null;
  }
  if (fontFaceSetStatus !== 'loading' || fontFacesLoading()) return;
  fontFaceSetCheckReady();
}

function fontFacesLoading() {
  if (webFontClient !== null && !webFontClient.failed && webFontClient.anyLoading()) return true;
  for (let i = 0; i < fontFaceSetMembers.length; i++) {
    if (fontFaceFields(fontFaceSetMembers[i].self).status === 'loading') return true;
  }
  return false;
}

// The set is pending on its environment while a layout is owed: the layout's text may ask for
// faces not yet loading. So ready settles only after a flush that started no load (the flush
// returns at once when nothing changed), and a load it starts checks again when it ends.
let fontFaceSetCheckQueued = false;
function fontFaceSetCheckReady() {
  if (fontFaceSetCheckQueued) return;
  fontFaceSetCheckQueued = true;
  queueMicrotaskInternal(() => {
    fontFaceSetCheckQueued = false;
    try {
      flushLayout('fonts-ready');
    } catch (error) {
      // A failed layout asks for nothing more: ready settles on the faces already asked for.
    }
    noteWebFontDemands();
    if (fontFacesLoading() || fontFaceSetReadyResolve === null) return;
    const wasLoading = fontFaceSetStatus === 'loading';
    fontFaceSetStatus = 'loaded';
    const resolve = fontFaceSetReadyResolve;
    fontFaceSetReadyResolve = null;
    if (wasLoading) dispatchFontFaceSetEvent('loadingdone');
    resolve(fontsObject);
  });
}

function dispatchFontFaceSetEvent(type) {
  const event = new EventCtor(type);
  FunctionCall(EventTargetDispatchEvent, fontsObject, event);
}

{
  const members = () => {
    const list = newList();
    for (let i = 0; i < webFontsStyleFaces.length; i++) ArrayPush(list, cssFontFaceFor(webFontsStyleFaces[i]));
    for (let i = 0; i < fontFaceSetMembers.length; i++) {
      if (!fontFaceSetMembers[i].loading) ArrayPush(list, fontFaceSetMembers[i].self);
    }
    return list;
  };
  const methods = {
    add(face) {
      const fields = fontFaceFields(face);
      if (fontFaceSetMemberOf(face) !== null) return this;
      ArrayPush(fontFaceSetMembers, { self: face, descriptor: fields.descriptor, loading: false });
      publishWebFaces();
      if (fields.status === 'loaded' && fields.bytes !== null) {
        const client = webFontsUsable();
        try {
          if (client !== null && client.webFontOperation(1, fields.id, fields.bytes) === '1') client.webFontOperation(2, fields.id);
        } catch (error) {
          // The provider failed; the face stays declared but unused.
        }
        webFontsRequestLayout();
      }
      return this;
    },
    delete(face) {
      for (let i = 0; i < fontFaceSetMembers.length; i++) {
        if (fontFaceSetMembers[i].self === face && !fontFaceSetMembers[i].loading) {
          webFontsSplice(fontFaceSetMembers, i, 1);
          publishWebFaces();
          webFontsRequestLayout();
          return true;
        }
      }
      return false;
    },
    has(face) {
      return fontFaceSetMemberOf(face) !== null;
    },
    clear() {
      for (let i = fontFaceSetMembers.length - 1; i >= 0; i--) {
        if (!fontFaceSetMembers[i].loading) webFontsSplice(fontFaceSetMembers, i, 1);
      }
      publishWebFaces();
      webFontsRequestLayout();
    },
    forEach(callback, thisArg) {
      if (typeof callback !== 'function') {
        throw new TypeErrorCtor("Failed to execute 'forEach' on 'FontFaceSet': The callback provided as parameter 1 is not a function.");
      }
      const list = members();
      for (let i = 0; i < list.length; i++) FunctionCall(callback, thisArg, list[i], list[i], this);
    },
    values() {
      return FunctionCall(ArrayPrototypeValues, members());
    },
    // Loads the script faces the font would use; CSS faces load when text asks for them.
    load(font, text) {
      const family = fontShorthandFamilies(font);
      if (family === null) return webFontsRejected(domException('SyntaxError', 'Could not resolve \'' + font + '\' as a font.'));
      const list = members();
      const matching = [];
      for (let i = 0; i < list.length; i++) {
        const fields = fontFaceFields(list[i]);
        if (SetHas(family, StringToLowerCase(fields.family))) {
          fontFaceStartLoad(fields);
          matching[matching.length] = fields.loaded;
        }
      }
      return webFontsAll(matching);
    },
    check(font, text) {
      const family = fontShorthandFamilies(font);
      if (family === null) throw domException('SyntaxError', 'Could not resolve \'' + font + '\' as a font.');
      const list = members();
      for (let i = 0; i < list.length; i++) {
        const fields = fontFaceFields(list[i]);
        if (SetHas(family, StringToLowerCase(fields.family)) && fontFaceStatusOf(fields) !== 'loaded') return false;
      }
      return true;
    },
  };
  const setPrototype = FontFaceSet.prototype;
  for (const name of arrayItems(webFontsKeys(methods))) {
    defineProperty(setPrototype, name, { value: methods[name], writable: true, enumerable: false, configurable: true });
  }
  defineProperty(setPrototype, SymbolIterator, { value: methods.values, writable: true, configurable: true });
  defineProperty(setPrototype, 'size', { get() { return members().length; }, enumerable: true, configurable: true });
  defineProperty(setPrototype, 'status', { get() { return fontFaceSetStatus; }, enumerable: true, configurable: true });
  defineProperty(setPrototype, 'ready', {
    get() {
      // The first ask waits for the layout the page owes, as the faces it asks for may not be loading yet.
      if (fontFaceSetReady === null) {
        fontFaceSetPendingReady();
        fontFaceSetCheckReady();
      }
      return fontFaceSetReady;
    },
    enumerable: true, configurable: true,
  });
  for (const type of arrayItems(['loading', 'loadingdone', 'loadingerror'])) {
    let handler = null;
    defineProperty(setPrototype, 'on' + type, {
      get() { return handler; },
      set(value) {
        if (handler !== null) webFontsRemoveListener(fontsObject, type, handler);
        handler = typeof value === 'function' ? value : null;
        if (handler !== null) webFontsAddListener(fontsObject, type, handler);
      },
      enumerable: true, configurable: true,
    });
  }
  defineProperty(setPrototype, SymbolToStringTag, { value: 'FontFaceSet', configurable: true });
}

// The lower-cased family names of a CSS font shorthand ("16px Game, serif"), or null.
function fontShorthandFamilies(font) {
  const text = StringTrim(StringCtor(font));
  const match = RegExpExec(/(?:^|\s)(?:[\d.]+(?:px|pt|em|rem|%)|xx-small|x-small|small|medium|large|x-large|xx-large)(?:\/\S+)?\s+(.+)$/i, text);
  if (match === null) return null;
  const families = new SetCtor();
  const items = StringSplit(match[1], ',');
  for (let i = 0; i < items.length; i++) {
    let name = StringTrim(items[i]);
    if (name.length >= 2 && (name[0] === '"' || name[0] === "'") && name[name.length - 1] === name[0]) {
      name = StringSlice(name, 1, name.length - 1);
    }
    if (name !== '') SetAdd(families, StringToLowerCase(name));
  }
  return families;
}

defineProperty(DocumentInterface.prototype, 'fonts', {
  get() { return fontsObject; },
  enumerable: true, configurable: true,
});

export { webFontsStyleFaces, noteWebFontDemands, webFontBlocked, fontFaceSetMembers };
