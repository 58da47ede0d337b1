// What a canvas hands to others: an OffscreenCanvas's frame as an ImageBitmap, a canvas element's
// control to an OffscreenCanvas drawn in the same realm, and captureStream's MediaStream with its
// one video track. The stream carries no frames here: nothing in this runtime consumes a
// MediaStream (no recorder, no peer connection, no video element source).
import './CanvasElement.js'; // evaluated before this module
import { ArrayCtor, ArrayPrototype, FunctionCall, MapGet, MathObject, MathTrunc, NumberCtor, NumberIsFinite,
  ObjectCreate, ObjectGetPrototypeOf, ObjectSetPrototypeOf, PromiseCtor, TypeErrorCtor, WeakMapCtor, WeakMapGet,
  WeakMapSet, defineProperty, uncurry, webIdlDomString } from '../frame/intrinsics.js';
import { EventTargetCtor, domException, illegalConstructor, illegalInvocation, native, nodeToken } from '../frame/bootstrap.js';
import { htmlInterfaces } from '../interfaces/html-elements.js';
import { installInterface } from '../window/globals.js';
import { defineGetter } from '../window/viewport.js';
import { ImageBitmapInterface, adoptImageBitmap } from '../images/ImageBitmap.js';
import { canvasFillOpaque, canvasHeightOf, canvasRasterClearNative, canvasRasterIdentityFor, canvasWidthOf,
  requireCanvas } from './CanvasSurfaces.js';
import { canvasInstallMethods } from './CanvasPath.js';
import { OffscreenCanvasInterface, canvasBitmapPixels, offscreenCanvasSurfaces, requireOffscreenCanvas } from './CanvasElement.js';

// transferToImageBitmap: the canvas's pixels as a bitmap; the canvas starts again transparent
// (opaque black for an opaque context) with its drawing state kept.
{
  const proto = OffscreenCanvasInterface.prototype;
  canvasInstallMethods(proto, {
    transferToImageBitmap() {
      const surface = requireOffscreenCanvas(this);
      if (surface.contextKind === null) {
        throw domException('InvalidStateError', 'Cannot transfer an ImageBitmap from an OffscreenCanvas with no context');
      }
      if (surface.contextKind !== '2d') {
        throw domException('InvalidStateError', 'Cannot transfer an ImageBitmap from an OffscreenCanvas without a 2D context');
      }
      if (canvasWidthOf(surface) === 0 || canvasHeightOf(surface) === 0) {
        throw domException('UnknownError', 'Cannot transfer an ImageBitmap from an OffscreenCanvas without area');
      }
      const bitmap = adoptImageBitmap(canvasBitmapPixels(surface, ImageBitmapInterface.prototype));
      const identity = canvasRasterIdentityFor(surface);
      FunctionCall(canvasRasterClearNative, native, identity, 0, 0, canvasWidthOf(surface), canvasHeightOf(surface));
      canvasFillOpaque(surface);
      return bitmap;
    },
  });
}

// transferControlToOffscreen: the element keeps showing its backing store, which the returned
// OffscreenCanvas now draws and sizes; the element itself takes no context and no new size. The
// OffscreenCanvas is drawn in this realm (it is not sent to a worker).
{
  const proto = MapGet(htmlInterfaces, 'HTMLCanvasElement').prototype;
  canvasInstallMethods(proto, {
    transferControlToOffscreen() {
      const surface = requireCanvas(this);
      if (surface.transferred === true) {
        throw domException('InvalidStateError', 'Cannot transfer control from a canvas for more than one time.');
      }
      if (surface.contextKind !== null) {
        throw domException('InvalidStateError', 'Cannot transfer control from a canvas that has a rendering context.');
      }
      surface.width = canvasWidthOf(surface);
      surface.height = canvasHeightOf(surface);
      surface.transferred = true;
      const offscreen = ObjectCreate(OffscreenCanvasInterface.prototype);
      surface.offscreenOwner = offscreen;
      WeakMapSet(offscreenCanvasSurfaces, offscreen, surface);
      return offscreen;
    },
    captureStream(frameRate = undefined) {
      const surface = requireCanvas(this);
      if (frameRate !== undefined) {
        const rate = NumberCtor(frameRate);
        if (!NumberIsFinite(rate)) {
          throw new TypeErrorCtor("Failed to execute 'captureStream' on 'HTMLCanvasElement': The provided double value is non-finite.");
        }
        if (rate < 0) throw domException('NotSupportedError', 'Given frame rate is not supported.');
      }
      const track = newMediaStreamTrack(CanvasCaptureMediaStreamTrackInterface.prototype, 'video', surface.owner);
      return newMediaStream([track]);
    },
  });
}

// MediaStream and MediaStreamTrack: the members a game reads to find its capture's track.
const mediaStreamStates = new WeakMapCtor();
const mediaStreamTrackStates = new WeakMapCtor();
const mediaStreamRandom = MathObject.random;
const mediaPush = uncurry(ArrayPrototype.push);
const mediaIndexOf = uncurry(ArrayPrototype.indexOf);
const mediaSplice = uncurry(ArrayPrototype.splice);
const mediaFrom = ArrayCtor.from;
const mediaHexDigit = uncurry(NumberCtor.prototype.toString);
function mediaStreamUuid() {
  let text = '';
  for (let i = 0; i < 36; i++) {
    if (i === 8 || i === 13 || i === 18 || i === 23) { text += '-'; continue; }
    const digit = i === 14 ? 4 : i === 19 ? 8 + MathTrunc(mediaStreamRandom() * 4) : MathTrunc(mediaStreamRandom() * 16);
    text += mediaHexDigit(digit, 16);
  }
  return text;
}
function requireMediaStream(value) {
  const state = value !== null && typeof value === 'object' ? WeakMapGet(mediaStreamStates, value) : undefined;
  if (state === undefined) throw illegalInvocation('MediaStream');
  return state;
}
function requireMediaStreamTrack(value) {
  const state = value !== null && typeof value === 'object' ? WeakMapGet(mediaStreamTrackStates, value) : undefined;
  if (state === undefined) throw illegalInvocation('MediaStreamTrack');
  return state;
}
class MediaStreamInterface extends EventTargetCtor {
  constructor(tracks = undefined) {
    super();
    const list = [];
    if (tracks !== undefined && tracks !== null && typeof tracks === 'object') {
      const source = WeakMapGet(mediaStreamStates, tracks);
      const given = source !== undefined ? source.tracks : FunctionCall(mediaFrom, ArrayCtor, tracks);
      for (let i = 0; i < given.length; i++) {
        requireMediaStreamTrack(given[i]);
        if (mediaIndexOf(list, given[i]) < 0) mediaPush(list, given[i]);
      }
    } else if (tracks !== undefined) {
      throw new TypeErrorCtor("Failed to construct 'MediaStream': The provided value cannot be converted to a sequence.");
    }
    WeakMapSet(mediaStreamStates, this, { __proto__: null, id: mediaStreamUuid(), tracks: list });
  }
}
function newMediaStream(tracks) {
  return new MediaStreamInterface(tracks);
}
class MediaStreamTrackInterface extends EventTargetCtor {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super();
  }
}
class CanvasCaptureMediaStreamTrackInterface extends MediaStreamTrackInterface {}
function newMediaStreamTrack(prototype, kind, canvas) {
  const track = new MediaStreamTrackInterface(nodeToken);
  ObjectSetPrototypeOf(track, prototype);
  WeakMapSet(mediaStreamTrackStates, track, { __proto__: null, id: mediaStreamUuid(), kind, canvas, enabled: true,
    readyState: 'live' });
  return track;
}
{
  const proto = MediaStreamInterface.prototype;
  const tracksOf = (stream, kind) => {
    const out = [];
    const tracks = requireMediaStream(stream).tracks;
    for (let i = 0; i < tracks.length; i++) {
      if (kind === null || WeakMapGet(mediaStreamTrackStates, tracks[i]).kind === kind) mediaPush(out, tracks[i]);
    }
    return out;
  };
  defineGetter(proto, 'id', function id() { return requireMediaStream(this).id; });
  defineGetter(proto, 'active', function active() {
    const tracks = requireMediaStream(this).tracks;
    for (let i = 0; i < tracks.length; i++) if (WeakMapGet(mediaStreamTrackStates, tracks[i]).readyState === 'live') return true;
    return false;
  });
  canvasInstallMethods(proto, {
    getTracks() { return tracksOf(this, null); },
    getVideoTracks() { return tracksOf(this, 'video'); },
    getAudioTracks() { return tracksOf(this, 'audio'); },
    getTrackById(trackId) {
      const tracks = requireMediaStream(this).tracks;
      const wanted = webIdlDomString(trackId);
      for (let i = 0; i < tracks.length; i++) if (WeakMapGet(mediaStreamTrackStates, tracks[i]).id === wanted) return tracks[i];
      return null;
    },
    addTrack(track) {
      const state = requireMediaStream(this);
      requireMediaStreamTrack(track);
      if (mediaIndexOf(state.tracks, track) < 0) mediaPush(state.tracks, track);
    },
    removeTrack(track) {
      const state = requireMediaStream(this);
      requireMediaStreamTrack(track);
      const at = mediaIndexOf(state.tracks, track);
      if (at >= 0) mediaSplice(state.tracks, at, 1);
    },
    clone() {
      const tracks = tracksOf(this, null);
      const copies = [];
      for (let i = 0; i < tracks.length; i++) mediaPush(copies, FunctionCall(MediaStreamTrackInterface.prototype.clone, tracks[i]));
      return newMediaStream(copies);
    },
  });
  installInterface('MediaStream', MediaStreamInterface);
}
{
  const proto = MediaStreamTrackInterface.prototype;
  defineGetter(proto, 'id', function id() { return requireMediaStreamTrack(this).id; });
  defineGetter(proto, 'kind', function kind() { return requireMediaStreamTrack(this).kind; });
  defineGetter(proto, 'label', function label() { requireMediaStreamTrack(this); return ''; });
  defineGetter(proto, 'muted', function muted() { requireMediaStreamTrack(this); return false; });
  defineGetter(proto, 'readyState', function readyState() { return requireMediaStreamTrack(this).readyState; });
  defineProperty(proto, 'enabled', {
    get: function enabled() { return requireMediaStreamTrack(this).enabled; },
    set: function enabled(value) { requireMediaStreamTrack(this).enabled = !!value; },
    enumerable: true, configurable: true,
  });
  canvasInstallMethods(proto, {
    stop() { requireMediaStreamTrack(this).readyState = 'ended'; },
    clone() {
      const state = requireMediaStreamTrack(this);
      const copy = newMediaStreamTrack(ObjectGetPrototypeOf(this), state.kind, state.canvas);
      const copied = WeakMapGet(mediaStreamTrackStates, copy);
      copied.enabled = state.enabled;
      copied.readyState = state.readyState;
      return copy;
    },
    getSettings() { requireMediaStreamTrack(this); return {}; },
    getConstraints() { requireMediaStreamTrack(this); return {}; },
    getCapabilities() { requireMediaStreamTrack(this); return {}; },
    applyConstraints(constraints = undefined) {
      const receiver = this;
      return new PromiseCtor((resolve) => { requireMediaStreamTrack(receiver); resolve(undefined); });
    },
  });
  installInterface('MediaStreamTrack', MediaStreamTrackInterface);
  const captureProto = CanvasCaptureMediaStreamTrackInterface.prototype;
  defineGetter(captureProto, 'canvas', function canvas() { return requireMediaStreamTrack(this).canvas; });
  // Frames are not captured, so a requested one is nowhere to go.
  canvasInstallMethods(captureProto, { requestFrame() { requireMediaStreamTrack(this); } });
  installInterface('CanvasCaptureMediaStreamTrack', CanvasCaptureMediaStreamTrackInterface);
}
