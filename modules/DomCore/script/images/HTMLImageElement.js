// Image elements: each image of the rendering document is registered with the native image
// natives once (an identity and a WeakRef), every change of its source starts a load with a new,
// larger load generation, and the decode result comes back through the applyImageResult hook,
// which sets the natural size, settles decode() and fires load or error. Results of superseded
// loads carry an old generation and are dropped.
import '../forms/media.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { diagnostics } from '../frame/diagnostics.js';
import { FinalizationRegistryCtor, FinalizationRegistryRegister, FunctionCall, HTML_NAMESPACE, MapCtor, MapDelete,
  MapForEach, MapGet, MapSet, PromiseCtor, SetAdd, SetCtor, SetDelete, SetForEach, StringCtor, StringIndexOf,
  StringSlice, StringToLowerCase, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, WeakRefCtor, WeakRefDeref,
  defineProperty, newList, trimCssWhitespace, webIdlUnsignedLong } from '../frame/intrinsics.js';
import { clearTimeoutInternal, domException, events, imageReleaseNative, imageRequestDeadlineMs, native,
  privateSvgImageSources, queueMicrotaskInternal, setTimeoutInternal } from '../frame/bootstrap.js';
import { createWalker, isConnectedState, stateOf, walkNext } from '../tree/node-state.js';
import { ownerDocumentFor } from '../tree/mutation.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { createElementState } from '../interfaces/element.js';
import { htmlInterfaces } from '../interfaces/html-elements.js';
import { delayDocumentLoad, releaseDocumentLoad } from '../interfaces/document-scripts.js';
import { dispatchTrustedAt } from '../components/event-paths.js';
import { resolveInternedUrl } from '../style/StyleRows.js';
import { layoutTreeChanged } from '../style/StyleClient.js';
import { ArrayPush, MathRound } from '../core/Intrinsics.js';
import { MapSize } from '../layout/LayoutDriver.js';
import { htmlTagIs } from '../forms/tables.js';
import { elementBaseURL, parseHtmlInteger, reflectURL, removeAttributeNamed } from '../forms/reflection.js';
import { defineGetter } from '../window/viewport.js';
import { markPaintDirty } from '../paint/PaintState.js';
import { geometryBoxOf } from '../layout/ElementGeometry.js';
import { mainDocument } from '../window/hooks.js';
const imageRegisterNative = typeof native.imageRegister === 'function' ? native.imageRegister : undefined;
const imageLoadNative = typeof native.imageLoad === 'function' ? native.imageLoad : undefined;
const imageCancelNative = typeof native.imageCancel === 'function' ? native.imageCancel : undefined;
const imageStates = new WeakMapCtor();
const pendingImageDecodeStates = new SetCtor();
let imageDecodeRealmActive = true;
const imageAttachmentNative = typeof native.imageAttachment === 'function' ? native.imageAttachment : undefined;
const imageFinalization = new FinalizationRegistryCtor((identity) => {
  treeState.registeredImageCount--;
  if (imageReleaseNative === undefined) return;
  try { FunctionCall(imageReleaseNative, native, identity); } catch (error) { /* the realm is closing */ }
});

function imageStateFor(state) {
  let record = WeakMapGet(imageStates, state);
  if (record === undefined) {
    record = { __proto__: null, elementState: state, identity: 0, loadGeneration: 0, needsLoad: false,
      request: 'unavailable', complete: true, naturalWidth: 0, naturalHeight: 0, decodeWaiters: newList(),
      currentSrc: '', imageSrcCache: undefined, quietReload: false, deadline: undefined };
    WeakMapSet(imageStates, state, record);
    diagnostics.imageElementsConstructed++;
  }
  return record;
}
function requireImage(value) {
  const state = stateOf(value);
  if (!htmlTagIs(state, 'img')) throw new TypeErrorCtor('Illegal invocation');
  return imageStateFor(state);
}
function imageRenders(state) {
  return ownerDocumentFor(state).rendering === true;
}
function settleImageDecodeWaiters(record, succeeded) {
  const waiters = record.decodeWaiters;
  if (waiters.length === 0) return;
  record.decodeWaiters = newList();
  SetDelete(pendingImageDecodeStates, record);
  for (let i = 0; i < waiters.length; i++) {
    if (succeeded) waiters[i].resolve(undefined);
    else waiters[i].reject(domException('EncodingError', 'The source image cannot be decoded.'));
  }
}
function clearImageDeadline(record) {
  if (record.deadline === undefined) return;
  clearTimeoutInternal(record.deadline);
  record.deadline = undefined;
}
// A load still pending when its deadline passes is abandoned: the element turns broken and fires
// error, and whatever the abandoned request delivers later carries a stale generation.
function armImageDeadline(image, record) {
  clearImageDeadline(record);
  if (imageRequestDeadlineMs === 0) return;
  const generation = record.loadGeneration;
  record.deadline = setTimeoutInternal(() => {
    record.deadline = undefined;
    if (record.loadGeneration !== generation || record.request !== 'loading') return;
    record.loadGeneration++;
    if (record.identity !== 0 && imageCancelNative !== undefined) {
      FunctionCall(imageCancelNative, native, record.identity, image, record.loadGeneration);
    }
    applyImageResult(image, record.loadGeneration, false, 0, 0);
  }, imageRequestDeadlineMs);
}
// The element lets go of its native request: a later result of it is stale.
function cancelImageRequestOwnership(image, record) {
  clearImageDeadline(record);
  record.loadGeneration++;
  releaseDocumentLoad(record);
  if (record.identity !== 0 && imageCancelNative !== undefined) {
    FunctionCall(imageCancelNative, native, record.identity, image, record.loadGeneration);
  }
}
function queueImageEvent(record, type) {
  const generation = record.loadGeneration;
  setTimeoutInternal(() => {
    if (record.loadGeneration !== generation) return;
    dispatchTrustedAt(record.elementState.node, new events.Event(type));
  }, 0);
}
function registerImage(record) {
  if (record.identity !== 0 || imageRegisterNative === undefined) return record.identity;
  const node = record.elementState.node;
  record.identity = FunctionCall(imageRegisterNative, native, node, new WeakRefCtor(node));
  FinalizationRegistryRegister(imageFinalization, node, record.identity);
  treeState.registeredImageCount++;
  return record.identity;
}
// A change of an image element's src: the load restarts for the new source, or ends without one.
function imageAttributeChanged(state) {
  const record = imageStateFor(state);
  record.imageSrcCache = undefined;
  const image = state.node;
  const value = getAttributeValue(state, 'src');
  if (!imageRenders(state)) {
    // Documents that do not render load nothing; adopting the element into one starts the load.
    record.needsLoad = value !== null;
    record.loadGeneration++;
    return;
  }
  record.needsLoad = false;
  if (value === null || value === '') {
    cancelImageRequestOwnership(image, record);
    record.request = value === null ? 'unavailable' : 'broken';
    record.complete = true;
    record.naturalWidth = 0;
    record.naturalHeight = 0;
    record.currentSrc = '';
    settleImageDecodeWaiters(record, false);
    if (value === '') queueImageEvent(record, 'error');
    return;
  }
  const url = reflectURL(value, elementBaseURL(state));
  if (registerImage(record) === 0 || imageLoadNative === undefined) {
    record.loadGeneration++;
    record.request = 'broken';
    record.complete = true;
    settleImageDecodeWaiters(record, false);
    queueImageEvent(record, 'error');
    return;
  }
  record.loadGeneration++;
  record.quietReload = false;
  record.request = 'loading';
  record.complete = false;
  record.currentSrc = url;
  if (ownerDocumentFor(state) === mainDocument) delayDocumentLoad(record);
  FunctionCall(imageLoadNative, native, record.identity, image, record.loadGeneration, url);
  armImageDeadline(image, record);
}
function applyImageResult(image, loadGeneration, succeeded, width, height) {
  const state = stateOf(image);
  if (!htmlTagIs(state, 'img')) return;
  const record = WeakMapGet(imageStates, state);
  if (record === undefined || record.loadGeneration !== loadGeneration || !imageRenders(state)) return;
  clearImageDeadline(record);
  if (record.quietReload) {
    // Pixels given back while the element was out of the document, fetched again on its return:
    // the element already announced its load once.
    record.quietReload = false;
    if (!succeeded) {
      record.request = 'broken';
      record.naturalWidth = 0;
      record.naturalHeight = 0;
    }
    if (isConnectedState(state)) {
      layoutTreeChanged(state, 'image-load');
      markPaintDirty();
    }
    return;
  }
  record.complete = true;
  record.request = succeeded ? 'decoded' : 'broken';
  record.naturalWidth = succeeded ? width : 0;
  record.naturalHeight = succeeded ? height : 0;
  settleImageDecodeWaiters(record, succeeded);
  if (isConnectedState(state)) {
    layoutTreeChanged(state, 'image-load');
    markPaintDirty();
  } else if (svgBackgroundsByIdentity !== undefined && MapSize(svgBackgroundsByIdentity) > 0) {
    // A hidden image behind SVG backgrounds: the boxes showing it paint again.
    markPaintDirty();
  }
  // A failure's decode() rejections are seen before its error event, as in Chromium. The event
  // follows them as a microtask: a timer could let a later image's decode result, delivered as a
  // completion, overtake it.
  if (succeeded) dispatchTrustedAt(image, new events.Event('load'));
  else {
    const generation = record.loadGeneration;
    queueMicrotaskInternal(() => {
      if (record.loadGeneration === generation) dispatchTrustedAt(image, new events.Event('error'));
    });
  }
  releaseDocumentLoad(record);
}
// A subtree entering (attached) or leaving the document: its images take or give back their hold
// on the decoded pixels (a load in flight goes on either way), and elements leaving let go of
// their CSS backgrounds. An image whose pixels were evicted meanwhile loads them again, quietly.
// With `renders` false nothing is attached.
function updateImageAttachmentsInSubtree(root, attached, renders) {
  if (imageAttachmentNative === undefined) return;
  const walker = createWalker(root);
  for (let state = root; state !== undefined; state = walkNext(walker)) {
    if (!attached) releaseBackgroundImagesOf(state);
    if (!htmlTagIs(state, 'img')) continue;
    const record = WeakMapGet(imageStates, state);
    if (record === undefined || record.identity === 0) continue;
    if (!attached || !renders) {
      FunctionCall(imageAttachmentNative, native, record.identity, state.node, false);
      continue;
    }
    const held = FunctionCall(imageAttachmentNative, native, record.identity, state.node, true);
    if (!held && record.request === 'decoded' && imageLoadNative !== undefined) {
      record.loadGeneration++;
      record.quietReload = true;
      FunctionCall(imageLoadNative, native, record.identity, state.node, record.loadGeneration, record.currentSrc);
    }
  }
}
// Page hide: pending decode() promises reject and no new one waits.
function endImageDecodes() {
  imageDecodeRealmActive = false;
  const states = newList();
  SetForEach(pendingImageDecodeStates, (record) => { ArrayPush(states, record); });
  for (let i = 0; i < states.length; i++) settleImageDecodeWaiters(states[i], false);
}
const imageHookImplementations = {
  __proto__: null,
  applyImageResult,
  imageWeakDeref(weakRef) {
    return WeakRefDeref(weakRef);
  },
  releaseImageSvgLease() {},
};

{
  const imageInterface = MapGet(htmlInterfaces, 'HTMLImageElement');
  const proto = imageInterface.prototype;
  defineGetter(proto, 'complete', function complete() {
    const record = requireImage(this);
    return record.needsLoad ? false : record.complete;
  });
  // Whole pixels, as the IDL's unsigned long: an SVG's natural size may be fractional.
  defineGetter(proto, 'naturalWidth', function naturalWidth() { return MathRound(requireImage(this).naturalWidth); });
  defineGetter(proto, 'naturalHeight', function naturalHeight() { return MathRound(requireImage(this).naturalHeight); });
  defineGetter(proto, 'currentSrc', function currentSrc() { return requireImage(this).currentSrc; });
  // A rendered image answers its content box; others the attribute, else the natural size.
  const dimension = (name, natural) => {
    // Made once: engines read an image's size at every draw of it.
    const site = 'image-' + name;
    return {
      get: { [name]() {
        const record = requireImage(this);
        const box = geometryBoxOf(record.elementState, site);
        if (box !== undefined) return MathRound(name === 'width' ? box.contentWidth : box.contentHeight);
        const value = getAttributeValue(record.elementState, name);
        if (value !== null) {
          const parsed = parseHtmlInteger(value);
          if (parsed !== null && parsed >= 0) return parsed;
        }
        return MathRound(record[natural]);
      } }[name],
      set: { [name](value) {
        const record = requireImage(this);
        setAttributeValue(record.elementState, name, StringCtor(webIdlUnsignedLong(value)));
      } }[name],
      enumerable: true, configurable: true,
    };
  };
  defineProperty(proto, 'width', dimension('width', 'naturalWidth'));
  defineProperty(proto, 'height', dimension('height', 'naturalHeight'));
  const decodeMethod = {
    decode() {
      let record;
      try {
        record = requireImage(this);
      } catch (error) {
        return new PromiseCtor((resolve, reject) => { reject(error); });
      }
      return new PromiseCtor((resolve, reject) => {
        if (!imageDecodeRealmActive || record.request === 'broken' || record.request === 'unavailable') {
          reject(domException('EncodingError', 'The source image cannot be decoded.'));
        } else if (record.request === 'decoded') {
          resolve(undefined);
        } else {
          ArrayPush(record.decodeWaiters, { __proto__: null, resolve, reject });
          SetAdd(pendingImageDecodeStates, record);
        }
      });
    },
  }.decode;
  defineProperty(proto, 'decode', { value: decodeMethod, writable: true, enumerable: true, configurable: true });
}
// Paint's view of an image element: the identity its display-list item names (the native side
// answers that identity with the element's pixels) and its natural size, once decoded.
function imagePaintSource(state) {
  const record = WeakMapGet(imageStates, state);
  if (record === undefined || record.request !== 'decoded' || record.identity === 0) return null;
  return { __proto__: null, identity: record.identity, naturalWidth: record.naturalWidth, naturalHeight: record.naturalHeight };
}

// CSS background images: paint names a layer's picture by the background identity of its URL;
// each element showing one holds a reference, so the pixels stay resident while it is shown.
const backgroundImageAcquireNative = typeof native.backgroundImageAcquire === 'function' ? native.backgroundImageAcquire : null;
const backgroundImageReferenceNative = typeof native.backgroundImageReference === 'function' ? native.backgroundImageReference : null;
const backgroundImageReferences = new MapCtor(); // element state -> Map of URL -> identity
let backgroundImageReferenceCount = 0;
// The URL inside a CSS `url(...)` image, unquoted and unescaped; null for anything else.
function cssImageUrl(text) {
  const trimmed = trimCssWhitespace(text);
  if (StringToLowerCase(StringSlice(trimmed, 0, 4)) !== 'url(' || trimmed[trimmed.length - 1] !== ')') return null;
  let inner = trimCssWhitespace(StringSlice(trimmed, 4, trimmed.length - 1));
  const quote = inner[0];
  if (quote === '"' || quote === "'") {
    if (inner.length < 2 || inner[inner.length - 1] !== quote) return null;
    inner = StringSlice(inner, 1, inner.length - 1);
  }
  let out = '';
  for (let i = 0; i < inner.length; i++) {
    if (inner[i] === '\\' && i + 1 < inner.length) i++;
    out += inner[i];
  }
  return out;
}
function backgroundImageIdentityOf(state, image) {
  if (backgroundImageAcquireNative === null || backgroundImageReferenceNative === null) return 0;
  const text = cssImageUrl(image);
  // The style engine hands URLs over interned; its table gives them back.
  const raw = text === null ? null : resolveInternedUrl(text);
  if (raw === null || raw === '') return 0;
  const url = reflectURL(raw, elementBaseURL(state));
  let references = MapGet(backgroundImageReferences, state);
  if (references === undefined) {
    references = new MapCtor();
    MapSet(backgroundImageReferences, state, references);
  }
  const held = MapGet(references, url);
  if (held !== undefined) return held;
  // Removed elements would otherwise stay in the table until the cache runs short.
  if (backgroundImageReferenceCount > 0 && (backgroundImageReferenceCount & 255) === 0) releaseDetachedBackgroundImages();
  const identity = privateSvgImageSources && isSvgImageUrl(url) ? referenceSvgBackground(url)
    : FunctionCall(backgroundImageAcquireNative, native, url);
  if (identity > 0) FunctionCall(backgroundImageReferenceNative, native, identity, true);
  MapSet(references, url, identity);
  backgroundImageReferenceCount++;
  return identity;
}
function dereferenceBackgroundImage(identity) {
  backgroundImageReferenceCount--;
  if (identity < 0) dereferenceSvgBackground(identity);
  else FunctionCall(backgroundImageReferenceNative, native, identity, false);
}
function releaseBackgroundImagesOf(state) {
  const references = MapGet(backgroundImageReferences, state);
  if (references === undefined) return;
  MapDelete(backgroundImageReferences, state);
  MapForEach(references, dereferenceBackgroundImage);
}
// SVG backgrounds: each URL is loaded by a hidden image element of its own and named by a
// negative identity, referenced by the elements that show it.
const svgBackgrounds = new MapCtor(); // URL -> { identity, image, count }
const svgBackgroundsByIdentity = new MapCtor(); // negative identity -> the same record
let nextSvgBackgroundIdentity = -1;
function isSvgImageUrl(url) {
  const lower = StringToLowerCase(url);
  if (StringSlice(lower, 0, 18) === 'data:image/svg+xml') return lower[18] === ';' || lower[18] === ',';
  let end = lower.length;
  const query = StringIndexOf(lower, '?');
  const fragment = StringIndexOf(lower, '#');
  if (query >= 0) end = query;
  if (fragment >= 0 && fragment < end) end = fragment;
  return end >= 4 && StringSlice(lower, end - 4, end) === '.svg';
}
function referenceSvgBackground(url) {
  let record = MapGet(svgBackgrounds, url);
  if (record === undefined) {
    const image = createElementState(mainDocument, 'img', HTML_NAMESPACE, null);
    record = { __proto__: null, identity: nextSvgBackgroundIdentity--, image, count: 0 };
    MapSet(svgBackgrounds, url, record);
    MapSet(svgBackgroundsByIdentity, record.identity, record);
    setAttributeValue(image, 'src', url);
  }
  record.count++;
  return record.identity;
}
function dereferenceSvgBackground(identity) {
  const record = MapGet(svgBackgroundsByIdentity, identity);
  if (record === undefined || --record.count > 0) return;
  MapDelete(svgBackgroundsByIdentity, identity);
  MapForEach(svgBackgrounds, (candidate, url) => { if (candidate === record) MapDelete(svgBackgrounds, url); });
  removeAttributeNamed(record.image, 'src');
}
// The hidden image element of a negative background identity, once it has decoded pixels.
function svgBackgroundImageOf(identity) {
  const record = MapGet(svgBackgroundsByIdentity, identity);
  if (record === undefined) return null;
  const image = WeakMapGet(imageStates, record.image);
  return image !== undefined && image.request === 'decoded' && image.naturalWidth > 0 && image.naturalHeight > 0 ? record.image : null;
}
// Elements that left the tree let go of their backgrounds (the cache asks before making room).
function releaseDetachedBackgroundImages() {
  if (backgroundImageReferenceNative === null) return;
  const gone = newList();
  MapForEach(backgroundImageReferences, (references, state) => { if (!isConnectedState(state)) ArrayPush(gone, state); });
  for (let i = 0; i < gone.length; i++) {
    const references = MapGet(backgroundImageReferences, gone[i]);
    MapDelete(backgroundImageReferences, gone[i]);
    MapForEach(references, dereferenceBackgroundImage);
  }
}

// The natural size of a decoded image element (a layout node), or null.
function imageNaturalSizeOf(node) {
  const state = stateOf(node);
  if (state === undefined || !htmlTagIs(state, 'img')) return null;
  const record = WeakMapGet(imageStates, state);
  if (record === undefined || record.request !== 'decoded' || !(record.naturalWidth > 0 && record.naturalHeight > 0)) return null;
  return { width: record.naturalWidth, height: record.naturalHeight };
}

export { imageStates, imageStateFor, imageRenders, imageAttributeChanged, updateImageAttachmentsInSubtree,
  endImageDecodes, imageHookImplementations, imagePaintSource, cssImageUrl, backgroundImageIdentityOf,
  svgBackgroundImageOf, releaseDetachedBackgroundImages, imageNaturalSizeOf };
